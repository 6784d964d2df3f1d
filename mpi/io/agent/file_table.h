// The agent's tables that outlive one command: a file item per descriptor this agent opened, and
// the pools of per-responder access lists that clients borrow for one access. Both grow in
// chunks and give free elements back once many are free. Guarded by the global lock, except the
// item mutexes named below.
//
// A command that found an item holds it as a user until it is done; a close makes the item
// unfindable before it closes the descriptor, and the item is reset for reuse only when its last
// user is done. So a descriptor number that the system hands out again never reaches a stale
// item, and no running command loses its item.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "mpi/io/iolist.h"
#include "mpi/io/protocol.h"

namespace mpi {

// A request waiting for the access lock of large-block atomic mode.
struct waiting_request {
  waiting_request* next;
  std::int32_t client;
  std::int32_t exclusive;
  std::int32_t tag;
};

// Atomic mode: one entry per sequence number this agent has heard of, in ascending order.
struct pending_entry {
  pending_entry* next;
  std::int32_t sequence;
  std::int32_t client;
  std::int32_t ack_tag;  // -1 until a token was forwarded
  bool token_arrived;
  bool in_progress;
  bool done;
  std::byte* command;  // a deferred read/write command, owned
  std::byte* token;    // the forwarded token, owned until acknowledged
};

struct handoff_record;

// A sparse command for a block after the current one, kept with its list until the cycles before
// it are detached and its block is the current one.
struct sparse_arrival {
  sparse_arrival* next;
  std::int32_t client;
  io_rdwr_cmd_t command;
  iolist* list;  // owned
};

struct file_item_t {
  file_item_t* next;
  std::int32_t fd;
  std::int64_t shared_pointer;
  std::int32_t next_to_execute;
  std::int32_t next_to_issue;
  std::int32_t members;
  std::int32_t saved_members;
  std::int32_t arrivals;
  std::int32_t data_shipping;
  std::int32_t block_size;
  std::int32_t fs_type;
  std::int32_t buffer_size;
  std::byte* cycle_buffer;
  std::int32_t cycle_buffer_size;
  iolist** arrival_lists;
  iolist* merged;
  std::int32_t* arrival_tags;
  std::int32_t* arrival_tasks;
  void** read_layouts;
  std::uint64_t* write_receives;
  std::int32_t write_receive_count;
  std::int32_t* processed;
  std::int64_t* ordered_amounts;
  pending_entry* pending;
  std::int32_t ring_successor;
  std::int32_t shared_holders;
  std::int32_t exclusive_holders;
  waiting_request* waiting;
  std::int32_t nonzero_blocks;
  std::int32_t blocks_served;
  std::int32_t* block_list;
  std::int32_t early_acks;
  std::int32_t* arrival_states;
  std::int32_t current_block;
  std::int32_t block_list_length;
  sparse_arrival* set_aside;  // commands of later blocks, oldest first
  std::int32_t ready;
  std::int32_t waiting_successor;
  std::uint32_t cycles_detached;  // collective cycles detached so far; under the global lock
  std::uint32_t pipeline_turn;    // the cycle whose turn it is; under the pipeline mutex
  handoff_record* handoff;
  // Commands running on it; the item is reset only when the last is done.
  std::int32_t users;
  bool findable;
  bool free;

  std::mutex collective_mutex;  // places clients into a cycle
  std::mutex descriptor_mutex;  // one seek with its transfer at a time
  std::mutex pending_mutex;     // the pending table; taken before the global lock
  std::mutex handoff_mutex;
  std::mutex pipeline_mutex;
  std::mutex publish_mutex;
  std::condition_variable handoff_cond;
  std::condition_variable pipeline_cond;  // with the pipeline mutex: the turn moved on
};

// The free state of every field but the mutexes.
void reset_file_item(file_item_t& item);
// Frees a sparse access's block list and the commands set aside for it.
void drop_sparse_state(file_item_t& item);

struct pool_header {
  void* head = nullptr;
  void* tail = nullptr;
  std::uint32_t initial = 0;  // elements made at the first request
  std::uint32_t free = 0;
  std::uint32_t total = 0;
  std::uint32_t threshold = 0;  // free count at which free elements are given back
  std::uint32_t growth = 0;
  std::uint32_t width = 0;   // pools: lists per element
  std::int64_t entries = 0;  // pools: room of each list
};

void _init_file_table(pool_header* table, std::uint32_t initial, std::uint32_t threshold,
                      std::uint32_t growth, std::uint32_t width);

// A free item, made in use and findable, with one user: the open that takes it.
file_item_t* _get_file_item(pool_header* table);
// The item of a descriptor, with one more user; none when no open item has it.
file_item_t* _find_file_item(pool_header* table, std::int32_t fd);
// Makes the item unfindable (a close); it is reset when its last user is done.
void retire_file_item(file_item_t* item);
// A command is done with the item. Returns -1 when the item is not in the table.
int _release_file_item(pool_header* table, file_item_t* item);
void _empty_file_table(pool_header* table);

// The table of file-system type codes: 32 codes, all -1 from start-up to MPI_Finalize, which
// frees it. (The agents learn a file's type at its open and keep it in the file item.)
inline constexpr int fstype_table_size = 32;
extern std::int32_t* _mpi_io_fstype_table;
void _init_fstype_table(std::int32_t** table, int size);
void _free_fstype_table(std::int32_t** table);

// A set of `width` disk lists and memory lists for one access.
struct list_set {
  list_set* next;
  bool free;
  std::uint32_t width;
  iolist** disk;
  iovec** memory;
};
void _init_list_pool(pool_header* pool, std::uint32_t initial, std::uint32_t threshold,
                     std::uint32_t growth, std::uint32_t width, std::int64_t entries);
list_set* _get_lists(pool_header* pool);
void _release_lists(pool_header* pool, list_set* set);
void _empty_list_pool(pool_header* pool);

void _append_waiting_task(waiting_request** head, std::int32_t client, std::int32_t exclusive,
                          std::int32_t tag);
// The caller frees the node.
waiting_request* _remove_1st_waiting_task(waiting_request** head);

pending_entry* insert_pending(pending_entry** head, std::int32_t sequence, std::int32_t client,
                              std::int32_t tag, std::byte* command, std::byte* token);
pending_entry* get_pending(pending_entry* head, std::int32_t sequence);
void mark_done_pending(pending_entry* head, std::int32_t sequence);
// Drops done entries whose forwarded token `acknowledged` says was taken by the successor.
template <class Acknowledged>
void pending_garbage_collection(pending_entry** head, Acknowledged acknowledged);
void empty_pending_table(file_item_t& item);
std::byte* rdwr_msg_copy(const std::byte* command);
std::byte* token_msg_copy(const std::byte* command, int responders);

template <class Acknowledged>
void pending_garbage_collection(pending_entry** head, Acknowledged acknowledged) {
  for (pending_entry** at = head; *at != nullptr;) {
    pending_entry* e = *at;
    if (e->done && (e->ack_tag < 0 || acknowledged(e->ack_tag))) {
      *at = e->next;
      delete[] e->token;
      delete[] e->command;
      delete e;
    } else {
      at = &e->next;
    }
  }
}

}  // namespace mpi
