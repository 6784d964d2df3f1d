// Posted and unexpected queues per context, the handle pools and the delayed completions.
#include <cstdio>
#include <new>

#include "tavo/engine.h"
#include "tavo/errors.h"

namespace [[gnu::visibility("hidden")]] tavo {

mpid_queue_t mpid_posted_recvs[context_count];
mpid_queue_t mpid_unexpected_recvs[context_count];
mpid_queue_t mpid_specials;
int special_pending = 0;
mao_pool_t* mpid_shandles = nullptr;
mao_pool_t* mpid_rhandles = nullptr;
mao_pool_t* handlerq = nullptr;

void init_queues() {
  for (auto& q : mpid_posted_recvs) MPID_Qinit(&q);
  for (auto& q : mpid_unexpected_recvs) MPID_Qinit(&q);
  MPID_Qinit(&mpid_specials);
  special_pending = 0;
}

send_handle_t* new_send_handle() {
  auto* h = new (MAO_malloc(mpid_shandles)) send_handle_t{};
  h->eye = eye_catcher;
  h->kind = HandleKind::send;
  h->layout = vorn::VORN_BYTE;
  return h;
}

recv_handle_t* new_recv_handle() {
  auto* h = new (MAO_malloc(mpid_rhandles)) recv_handle_t{};
  h->eye = eye_catcher;
  h->kind = HandleKind::recv;
  h->layout = vorn::VORN_BYTE;
  h->length = -1;
  return h;
}

// A pooled record keeps nothing that could be mistaken for a live handle.
void free_send_handle(send_handle_t* h) {
  h->eye = 0;
  MAO_free(mpid_shandles, h);
}

void free_recv_handle(recv_handle_t* h) {
  h->eye = 0;
  MAO_free(mpid_rhandles, h);
}

void free_handle(handle_common_t* h) {
  if (h->is_recv())
    free_recv_handle(as_recv(h));
  else
    free_send_handle(as_send(h));
}

bool tag_matches(std::int32_t wanted, std::int32_t tag) {
  return wanted == tag || (wanted == any_tag && tag >= 0);
}

bool source_matches(std::int32_t wanted, std::int32_t source) {
  return source >= 0 && (wanted == source || wanted == any_source);
}

bool arrival_due(const recv_handle_t* a) {
  if (a->source < 0) return true;
  return static_cast<std::int32_t>(ipState[a->source].last_in_order + 1 - a->sequence) >= 0;
}

namespace {
bool in_sequence(const recv_handle_t* a) {
  if (a->source < 0) return true;
  return static_cast<std::int32_t>(ipState[a->source].last_in_order - a->sequence) >= 0;
}
}  // namespace

int MPID_search_unexpected_queue(int source, int tag, int context, int remove,
                                 recv_handle_t** found) {
  mpid_queue_t* m = MPID_Qwalk(&mpid_unexpected_recvs[context], [&](mpid_queue_t* q) {
    const recv_handle_t* a = as_recv(q);
    // An arrival that a receive has taken while its data land belongs to that receive. Only
    // arrivals already in sequence count: one held out of order stays invisible until the
    // out-of-order processing has let it go, even when it is the next one due.
    return a->link == nullptr && tag_matches(tag, a->tag) && in_sequence(a) &&
           (source == any_source || source == a->source);
  });
  if (m == nullptr) {
    *found = nullptr;
    return 0;
  }
  if (remove) MPID_Qdelete(m);
  *found = as_recv(m);
  return 1;
}

int MPID_search_recv_posting_queue(int source, int tag, int context, int remove,
                                   recv_handle_t** found) {
  mpid_queue_t* m = MPID_Qwalk(&mpid_posted_recvs[context], [&](mpid_queue_t* q) {
    const recv_handle_t* r = as_recv(q);
    return r->link == nullptr && tag_matches(r->want_tag, tag) &&
           source_matches(r->want_source, source);
  });
  if (m == nullptr) {
    *found = nullptr;
    return 0;
  }
  if (remove) MPID_Qdelete(m);
  *found = as_recv(m);
  return 1;
}

void MPID_special_compl_recv(recv_handle_t* rh) {
  if (rh->has(hflag::release_on_done))
    free_recv_handle(rh);
  else
    rh->set_flags(0);
}

void MPID_special_compl_send(send_handle_t* sh) {
  if (sh->has(hflag::holds_block)) MPID_release_bufctrl(sh);
  if (sh->has(hflag::release_on_done)) {
    // The user handle of a buffered send must not reach a shadow that has gone.
    if (sh->linked && sh->linked->linked == sh) sh->linked->linked = nullptr;
    free_send_handle(sh);
  } else {
    sh->set_flags(0);
  }
}

void MPID_special_delayed() {
  while (mpid_queue_t* q = MPID_Qoldest(&mpid_specials)) {
    MPID_Qdelete(q);
    handle_common_t* h = static_cast<handle_common_t*>(q);
    if (h->is_recv())
      MPID_special_compl_recv(as_recv(h));
    else
      MPID_special_compl_send(as_send(h));
  }
  special_pending = 0;
}

void MPID_print_unexpected_queue() {
  std::printf("UNEXPECTED QUEUE:\n");
  for (int c = first_data_context; c < context_count; ++c)
    MPID_Qwalk(&mpid_unexpected_recvs[c], [](mpid_queue_t*) { return false; });
}

void MPID_print_receive_queue() {
  std::printf("RECEIVE QUEUE:\n");
  for (int c = first_data_context; c < context_count; ++c)
    MPID_Qwalk(&mpid_posted_recvs[c], [](mpid_queue_t*) { return false; });
}

}  // namespace gnu::visibility("hidden")]]tavo
