// The one intrusive queue of the layer: posted receives and early arrivals per context, the
// delayed completions, the deferred acknowledgements and the callback queue are all made of it.
//
// Every queued record begins with the two links of `mpid_queue_t` (it derives from it). The head's
// next is the newest member and its prev the oldest; a member's next is the one older than it and
// its prev the one younger. An empty head points to itself both ways. Callers hold the lock that
// guards the queue: the TAVO lock for all but the callback queue, which has its own mutex.
#pragma once

namespace [[gnu::visibility("hidden")]] tavo {

// Plain links, so that records made of them can be zeroed and copied; heads are emptied by
// MPID_Qinit before use.
struct mpid_queue_t {
  mpid_queue_t* next;
  mpid_queue_t* prev;
};

inline void MPID_Qinit(mpid_queue_t* head) { head->next = head->prev = head; }

inline bool MPID_Qempty(const mpid_queue_t* head) { return head->next == head; }

// Links `member` as the newest.
inline void MPID_Qappend(mpid_queue_t* head, mpid_queue_t* member) {
  member->next = head->next;
  member->prev = head;
  head->next->prev = member;
  head->next = member;
}

// Links `member` just older than `younger`, so that a walk oldest first meets it right before.
inline void MPID_Qinsert_before(mpid_queue_t* younger, mpid_queue_t* member) {
  member->prev = younger;
  member->next = younger->next;
  younger->next->prev = member;
  younger->next = member;
}

// Unlinks `member` from whatever queue it is on; its links then point to itself, so that a second
// delete is harmless and `MPID_Qlinked` tells whether it is queued.
inline void MPID_Qdelete(mpid_queue_t* member) {
  if (member->next == nullptr) return;
  member->next->prev = member->prev;
  member->prev->next = member->next;
  member->next = member->prev = member;
}

inline bool MPID_Qlinked(const mpid_queue_t* member) {
  return member->next != nullptr && member->next != member;
}

inline mpid_queue_t* MPID_Qoldest(mpid_queue_t* head) {
  return head->prev == head ? nullptr : head->prev;
}

// Walks the members oldest first; `visit(member)` returning true stops the walk and returns that
// member. The visitor may unlink the member it is given, nothing else.
template <class Visit>
mpid_queue_t* MPID_Qwalk(mpid_queue_t* head, Visit visit) {
  for (mpid_queue_t* m = head->prev; m != head;) {
    mpid_queue_t* younger = m->prev;
    if (visit(m)) return m;
    m = younger;
  }
  return nullptr;
}

// Returns `member` when it is on the queue, else null.
inline mpid_queue_t* MPID_Qfind(mpid_queue_t* head, mpid_queue_t* member) {
  return MPID_Qwalk(head, [member](mpid_queue_t* m) { return m == member; });
}

}  // namespace gnu::visibility("hidden")]]tavo
