/*
 * Keeps file items and list sets in two kinds of linked pool, and the queues that hang from a file
 * item. take_element and give_back apply one policy to both: an element in use stays linked with
 * its free flag cleared, so the header's counts must move together with the flags. A file item is
 * taken by _get_file_item, used between paired _find_file_item and _release_file_item calls, and
 * retired; the release that then brings its users to zero empties and resets it. Pending entries
 * and waiting requests are separate heap nodes.
 */
#include "mpi/io/agent/file_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mpi/io/agent/buffer_pool.h"

namespace mpi {

namespace {

// The chunk policy shared by the file table and the list pools. Element types have `next` and
// `free` members; `make` builds one free element, `destroy` deletes one.
template <class T, class Make, class Destroy>
T* take_element(pool_header* p, Make make) {
  // Growth happens only when no element is free. An empty pool gets the initial chunk, a later
  // shortage the growth chunk, appended at the tail so that existing elements keep their
  // addresses.
  if (p->free == 0) {
    const std::uint32_t chunk = p->head == nullptr ? p->initial : p->growth;
    for (std::uint32_t i = 0; i < chunk; ++i) {
      T* e = make();
      e->next = nullptr;
      if (p->head == nullptr) {
        p->head = p->tail = e;
      } else {
        static_cast<T*>(p->tail)->next = e;
        p->tail = e;
      }
    }
    p->free += chunk;
    p->total += chunk;
  }
  for (T* e = static_cast<T*>(p->head); e != nullptr; e = e->next) {
    if (!e->free) continue;
    e->free = false;
    --p->free;
    return e;
  }
  return nullptr;
}

// The caller must have set the element's free flag already, since the trim goes by the flags. With
// initial 4, threshold 6 and total 8, the sixth free element starts a trim that deletes four and
// leaves total 4, free 2. The element just given back may be among those deleted.
template <class T, class Destroy>
void give_back(pool_header* p, Destroy destroy) {
  ++p->free;
  if (p->free != p->threshold || p->total == p->initial) return;
  T* prev = nullptr;
  for (T* e = static_cast<T*>(p->head); e != nullptr && p->total > p->initial;) {
    T* next = e->next;
    if (e->free) {
      if (prev == nullptr) {
        p->head = next;
      } else {
        prev->next = next;
      }
      // When the last element goes, the tail falls back to the last one kept, so the next chunk is
      // not linked behind freed memory.
      if (p->tail == e) p->tail = prev;
      destroy(e);
      --p->free;
      --p->total;
    } else {
      prev = e;
    }
    e = next;
  }
}

// Destroys elements in use as well as free ones, so no borrower may still hold one. With the head
// null again, a later request starts over with the initial chunk.
template <class T, class Destroy>
void empty_all(pool_header* p, Destroy destroy) {
  for (T* e = static_cast<T*>(p->head); e != nullptr;) {
    T* next = e->next;
    destroy(e);
    e = next;
  }
  p->head = p->tail = nullptr;
  p->free = p->total = 0;
}

file_item_t* new_item() {
  auto* item = new file_item_t;
  reset_file_item(*item);
  return item;
}

// A cycle that finishes after the last one of its pipeline has tidied up parks its buffer for a
// next cycle that never comes: the item takes it back when it goes.
void give_back_parked_buffer(file_item_t& item) {
  // The fields are cleared before the buffer is returned, so a second call finds nothing to give
  // back. buffer_size must still be set here, hence this runs before reset_file_item.
  buffer_slot parked{item.cycle_buffer, item.cycle_buffer_size};
  item.cycle_buffer = nullptr;
  item.cycle_buffer_size = 0;
  if (parked.data != nullptr) _return_buffer(item.buffer_size, &parked);
}

// For an item that was already reset the three clean-up calls find nothing; they matter when the
// whole table is emptied with files still open.
void delete_item(file_item_t* item) {
  empty_pending_table(*item);
  give_back_parked_buffer(*item);
  drop_sparse_state(*item);
  delete item;
}

list_set* new_set(std::uint32_t width, std::int64_t entries) {
  auto* s = new list_set{.free = true, .width = width};
  s->disk = new iolist*[width];
  s->memory = new iovec*[width];
  for (std::uint32_t k = 0; k < width; ++k) {
    s->disk[k] = _iolist_new(entries);
    s->memory[k] = _iovec_new(entries);
  }
  return s;
}

}  // namespace

// The nodes come from new but their lists are released with std::free, so the two must not be
// swapped. Both fields end null, which makes a repeated call harmless.
void drop_sparse_state(file_item_t& item) {
  delete[] item.block_list;
  item.block_list = nullptr;
  while (sparse_arrival* a = item.set_aside) {
    item.set_aside = a->next;
    std::free(a->list);
    delete a;
  }
}

// Pointers are overwritten here, not freed, so the pending table, the parked buffer and the sparse
// state must be released first.
void reset_file_item(file_item_t& item) {
  // The link survives the reset because a free item stays in the table's list.
  file_item_t* const next = item.next;
  // The mutexes and the condition stay: an item is only reset when nothing holds them.
  item.fd = -1;
  item.shared_pointer = -1;
  item.next_to_execute = item.next_to_issue = -1;
  item.members = item.saved_members = item.arrivals = -1;
  item.data_shipping = 0;
  item.block_size = 0;
  item.fs_type = -1;
  item.buffer_size = 0;
  item.cycle_buffer = nullptr;
  item.cycle_buffer_size = 0;
  item.arrival_lists = nullptr;
  item.merged = nullptr;
  item.arrival_tags = item.arrival_tasks = nullptr;
  item.read_layouts = nullptr;
  item.write_receives = nullptr;
  item.write_receive_count = 0;
  item.processed = nullptr;
  item.ordered_amounts = nullptr;
  item.pending = nullptr;
  item.ring_successor = -1;
  item.shared_holders = item.exclusive_holders = 0;
  item.waiting = nullptr;
  item.nonzero_blocks = item.blocks_served = 0;
  item.block_list = nullptr;
  item.early_acks = -1;
  item.arrival_states = nullptr;
  item.current_block = item.block_list_length = -1;
  item.set_aside = nullptr;
  item.ready = item.waiting_successor = 0;
  item.cycles_detached = item.pipeline_turn = 0;
  item.handoff = nullptr;
  item.users = 0;
  item.findable = false;
  item.free = true;
  item.next = next;
}

void _init_file_table(pool_header* table, std::uint32_t initial, std::uint32_t threshold,
                      std::uint32_t growth, std::uint32_t width) {
  *table = {.initial = initial, .threshold = threshold, .growth = growth, .width = width};
}

file_item_t* _get_file_item(pool_header* table) {
  file_item_t* item =
      take_element<file_item_t, decltype(&new_item), decltype(&delete_item)>(table, &new_item);
  item->findable = true;
  item->users = 1;
  return item;
}

file_item_t* _find_file_item(pool_header* table, std::int32_t fd) {
  for (auto* e = static_cast<file_item_t*>(table->head); e != nullptr; e = e->next) {
    if (e->free || !e->findable || e->fd != fd) continue;
    ++e->users;
    return e;
  }
  return nullptr;
}

// The caller must still count as a user: the reset is left to _release_file_item, and this call
// does not trigger it.
void retire_file_item(file_item_t* item) { item->findable = false; }

// The pointer is looked up in the table before it is dereferenced, because a trim may have deleted
// the item.
int _release_file_item(pool_header* table, file_item_t* item) {
  bool found = false;
  for (auto* e = static_cast<file_item_t*>(table->head); e != nullptr && !found; e = e->next)
    found = e == item;
  if (!found || item->free) return -1;
  // Zero users on a findable item just means an open file with no command running. If a read and a
  // close both hold the item and the close retires it, the close's release leaves 1 user and the
  // read's release, reaching 0, resets it.
  if (--item->users > 0 || item->findable) return 0;
  empty_pending_table(*item);
  give_back_parked_buffer(*item);
  drop_sparse_state(*item);
  reset_file_item(*item);
  // The reset above has set the free flag this call relies on. The item may be deleted inside it
  // and must not be touched afterwards.
  give_back<file_item_t>(table, &delete_item);
  return 0;
}

void _empty_file_table(pool_header* table) { empty_all<file_item_t>(table, &delete_item); }

void _init_list_pool(pool_header* pool, std::uint32_t initial, std::uint32_t threshold,
                     std::uint32_t growth, std::uint32_t width, std::int64_t entries) {
  *pool = {.initial = initial,
           .threshold = threshold,
           .growth = growth,
           .width = width,
           .entries = entries};
}

std::int32_t* _mpi_io_fstype_table = nullptr;

// The old table is deleted first, so the pointer must be null or come from an earlier call.
void _init_fstype_table(std::int32_t** table, int size) {
  delete[] * table;
  *table = new std::int32_t[std::size_t(size)];
  std::fill_n(*table, size, -1);
}

void _free_fstype_table(std::int32_t** table) {
  delete[] * table;
  *table = nullptr;
}

// A reused set still holds what its last borrower left in the lists; nothing here clears them.
list_set* _get_lists(pool_header* pool) {
  auto make = [pool] { return new_set(pool->width, pool->entries); };
  return take_element<list_set, decltype(make), void (*)(list_set*)>(pool, make);
}

namespace {
void delete_set(list_set* s) {
  for (std::uint32_t k = 0; k < s->width; ++k) {
    std::free(s->disk[k]);
    std::free(s->memory[k]);
  }
  delete[] s->disk;
  delete[] s->memory;
  delete s;
}
}  // namespace

// To be called once per borrowed set, as a second call would count it free twice. The trim may
// delete the set.
void _release_lists(pool_header* pool, list_set* set) {
  set->free = true;
  give_back<list_set>(pool, &delete_set);
}

void _empty_list_pool(pool_header* pool) { empty_all<list_set>(pool, &delete_set); }

void _append_waiting_task(waiting_request** head, std::int32_t client, std::int32_t exclusive,
                          std::int32_t tag) {
  auto* w = new waiting_request{nullptr, client, exclusive, tag};
  waiting_request** at = head;
  while (*at != nullptr) at = &(*at)->next;
  *at = w;
}

// Takes the oldest request, since new ones join at the end; returns null when none waits.
waiting_request* _remove_1st_waiting_task(waiting_request** head) {
  waiting_request* w = *head;
  if (w != nullptr) *head = w->next;
  return w;
}

// The entry takes ownership of command and token, which are later freed with delete[]. An equal
// sequence number goes in front of the existing one, so get_pending would find the newer entry.
pending_entry* insert_pending(pending_entry** head, std::int32_t sequence, std::int32_t client,
                              std::int32_t tag, std::byte* command, std::byte* token) {
  auto* e = new pending_entry{.sequence = sequence,
                              .client = client,
                              .ack_tag = tag,
                              .token_arrived = false,
                              .in_progress = false,
                              .done = false,
                              .command = command,
                              .token = token};
  pending_entry** at = head;
  while (*at != nullptr && (*at)->sequence < sequence) at = &(*at)->next;
  e->next = *at;
  *at = e;
  return e;
}

pending_entry* get_pending(pending_entry* head, std::int32_t sequence) {
  for (; head != nullptr; head = head->next)
    if (head->sequence == sequence) return head;
  return nullptr;
}

// The command is freed at once, but the entry and its token stay until garbage collection finds
// the token acknowledged. The null keeps that later delete[] harmless; an unknown sequence is
// ignored.
void mark_done_pending(pending_entry* head, std::int32_t sequence) {
  pending_entry* e = get_pending(head, sequence);
  if (e == nullptr) return;
  e->done = true;
  delete[] e->command;
  e->command = nullptr;
}

// Drops entries whether done or not, and the queue of lock waiters too, without answering any
// client.
void empty_pending_table(file_item_t& item) {
  for (pending_entry* e = item.pending; e != nullptr;) {
    pending_entry* next = e->next;
    delete[] e->command;
    delete[] e->token;
    delete e;
    e = next;
  }
  item.pending = nullptr;
  for (waiting_request* w = item.waiting; w != nullptr;) {
    waiting_request* next = w->next;
    delete w;
    w = next;
  }
  item.waiting = nullptr;
}

// The header is copied out first because the length depends on it: the access list is included
// only when it travels inline. The caller owns the copy and frees it with delete[].
std::byte* rdwr_msg_copy(const std::byte* command) {
  io_rdwr_cmd_t head;
  std::memcpy(&head, command, sizeof head);
  const std::int64_t bytes = head.inline_list ? rdwr_inline_bytes(head.entries) : rdwr_bare_bytes;
  auto* copy = new std::byte[std::size_t(bytes)];
  std::memcpy(copy, command, std::size_t(bytes));
  return copy;
}

// The length follows from the responder count alone, so the command must have been built for the
// same count.
std::byte* token_msg_copy(const std::byte* command, int responders) {
  const std::uint32_t bytes = token_command_bytes(responders);
  auto* copy = new std::byte[bytes];
  std::memcpy(copy, command, bytes);
  return copy;
}

}  // namespace mpi
