#include "mpi/io/agent/collective_cycle.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "mpi/core/global_lock.h"
#include "mpi/io/agent/agent.h"
#include "mpi/io/agent/buffer_pool.h"
#include "mpi/io/agent/disk_loop.h"
#include "mpi/io/agent/kirz.h"
#include "mpi/io/io_config.h"
#include "mpi/io/io_failure.h"
#include "mpi/io/io_transport.h"
#include "mpi/io/protocol.h"
#include "mpi/io/transfer_layouts.h"

namespace mpi {

// The answers a finished cycle leaves to its successor's thread.
struct handoff_record {
  std::vector<std::uint64_t> sends;  // read data still in flight
  std::vector<std::int32_t> tags, tasks;
  buffer_slot buffer;  // read: the cycle buffer the sends come from
  io_reply_t reply;
};

namespace {

// One arrival of the current cycle: kept in the item until the cycle is detached.
struct Arrival {
  iolist* list = nullptr;
  std::int32_t tag = 0, task = 0, state = 0;
  tavo::tavo_type_t read_layout = nullptr;
  std::uint64_t write_receive = 0;
  std::atomic<int> placed{-1};  // -1 not arrived, 0 waiting for placement, 1 placed
};

struct Cycle {
  std::vector<Arrival> arrivals;
  iolist* merged = nullptr;
  std::int64_t base = 0;
  buffer_slot buffer;
  std::uint32_t direction = 0;
  std::uint32_t ticket = 0;  // the cycle's place among the item's detached cycles
};

// The item's cycle in progress, kept beside it (one per item, made at the first arrival).
std::unique_ptr<Cycle>& cycle_of(file_item_t& item) {
  static_assert(sizeof(void*) == sizeof(item.arrival_lists));
  return *reinterpret_cast<std::unique_ptr<Cycle>*>(&item.arrival_lists);
}

// Places one arrival into the cycle: a receive of its data into the buffer (write), or its layout
// for the data it will get (read); its pieces join the merged list. Collective mutex held.
void place(Cycle& c, Arrival& a) {
  if (a.list->cnt != 0) {
    tavo::tavo_type_t layout = nullptr;
    if (_iolist_2_tavotype(*a.list, &layout, std::uint64_t(c.base), false, 0) != 0)
      io_internal_failure(a.tag);
    if (c.direction == std::uint32_t(Direction::write)) {
      if (io_irecv_layout(c.buffer.data, layout, a.task, data_in_tag(a.tag), &a.write_receive) != 0)
        io_internal_failure(a.tag);
    }
    a.read_layout = layout;  // a write's layout is freed once its receive is done
    if (c.merged == nullptr) {
      c.merged = _iolist_new(std::max<std::int64_t>(a.list->cnt, 1));
      for (std::int64_t i = 0; i < a.list->cnt; ++i)
        iolist_append(c.merged, a.list->entries()[i].offset, a.list->entries()[i].len);
    } else {
      iolist* m = _iolist_merge(c.merged, a.list);
      std::free(c.merged);
      c.merged = m;
    }
  }
  a.placed.store(1, std::memory_order_release);
}

void place_waiting(Cycle& c) {
  for (Arrival& a : c.arrivals)
    if (a.placed.load(std::memory_order_acquire) == 0) place(c, a);
}

void send_replies(const std::vector<std::int32_t>& tags, const std::vector<std::int32_t>& tasks,
                  const io_reply_t& reply) {
  std::vector<std::uint64_t> handles;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    std::uint64_t h = 0;
    if (tavo::tavo_send(&reply, sizeof reply, vorn::VORN_BYTE, tasks[i], data_out_tag(tags[i]),
                        io_config().io_context, nullptr, &h, tavo::Mode::standard, nullptr, 0, 0,
                        0) != 0)
      io_internal_failure(tags[i]);
    if (h != 0) handles.push_back(h);
  }
  io_wait_all(int(handles.size()), handles.data());
}

// A finished cycle's buffer stays with the item for its next cycle, or goes back to the pool when
// the item keeps one already. Global lock held.
void keep_or_return(file_item_t& item, buffer_slot& buffer) {
  if (item.cycle_buffer == nullptr) {
    item.cycle_buffer = buffer.data;
    item.cycle_buffer_size = buffer.size;
  } else {
    _return_buffer(item.buffer_size, &buffer);
  }
}

void finish_record(file_item_t& item, handoff_record& r) {
  io_wait_all(int(r.sends.size()), r.sends.data());
  if (r.buffer.data != nullptr) {
    Locked hold;
    keep_or_return(item, r.buffer);
  }
  send_replies(r.tags, r.tasks, r.reply);
}

// A write's data are all in the buffer once their receives are done; their layouts go with them.
void wait_for_written_data(Cycle& c) {
  std::vector<std::uint64_t> receives;
  for (Arrival& a : c.arrivals)
    if (a.write_receive != 0) receives.push_back(a.write_receive);
  io_wait_all(int(receives.size()), receives.data());
  for (Arrival& a : c.arrivals)
    if (a.read_layout != nullptr) tavo::tavo_type_free(&a.read_layout);
}

// The cycle's turn in the item's pipeline: the early acknowledgements of the clients that begin
// with it, then the predecessor's answers when it left them to this thread.
std::unique_ptr<handoff_record> take_turn(file_item_t& item, const Cycle& c, std::int32_t state) {
  // Cycles look up their predecessors in the order they were detached. Clients of a sparse
  // access need not wait for a cycle before they complete the next one at the same responder,
  // so a later cycle may come here first; were it to wait for its predecessor's publication
  // inside the section, the predecessor could never pass it.
  std::unique_lock pipeline(item.pipeline_mutex);
  item.pipeline_cond.wait(pipeline, [&] { return item.pipeline_turn == c.ticket; });
  for (const Arrival& a : c.arrivals)
    if (a.state == std::int32_t(CycleState::first))
      io_send_detached(nullptr, 0, a.task, data_out_tag(a.tag));
  std::unique_ptr<handoff_record> predecessor;
  if (state == std::int32_t(CycleState::middle) || state == std::int32_t(CycleState::last)) {
    std::unique_lock handoff(item.handoff_mutex);
    if (!item.ready) {
      item.waiting_successor = 1;
      item.handoff_cond.wait(handoff, [&] { return item.ready != 0; });
    }
    item.ready = 0;
    item.waiting_successor = 0;
    predecessor.reset(item.handoff);
    item.handoff = nullptr;
  }
  ++item.pipeline_turn;
  item.pipeline_cond.notify_all();
  return predecessor;
}

// The disk: one access per merged piece, at its place in the block's buffer.
DiskOutcome access_disk(file_item_t& item, const Cycle& c) {
  DiskOutcome out;
  if (c.merged == nullptr || c.merged->cnt == 0) return out;
  if (io_config().kirz_mar != 0 && item.fs_type == int(FsType::parallel) && kirz_loaded() &&
      _kirz_use_mar(*c.merged)) {
    return windowed_disk_loop(item.fd, *c.merged, c.buffer.data, Direction(c.direction),
                              item.descriptor_mutex, item.block_size, c.base);
  }
  for (std::int64_t i = 0; i < c.merged->cnt && out.error == Err::success; ++i) {
    const iolist_entry& e = c.merged->entries()[i];
    // Past the end nothing more is there; a piece of a view going backward may still lie
    // before it.
    if (out.truncated && e.offset >= out.truncated_at) continue;
    const DiskOutcome one = disk_transfer(item.fd, e.offset, c.buffer.data + (e.offset - c.base),
                                          e.len, Direction(c.direction), item.descriptor_mutex);
    out.bytes += one.bytes;
    if (one.error != Err::success) {
      out.error = one.error;
      out.saved_errno = one.saved_errno;
      out.truncated = true;
      out.truncated_at = e.offset + one.bytes;  // read data stop at the failure too
    } else if (one.truncated) {
      out.truncated = true;
      out.truncated_at = one.truncated_at;
    }
  }
  return out;
}

// Read: each client's data from the buffer, starting at this responder's place. The sends still
// in flight go to `sends`, the layouts they hold to `layouts`.
void send_read_data(Cycle& c, const DiskOutcome& out, std::vector<std::uint64_t>& sends,
                    std::vector<tavo::tavo_type_t>& layouts) {
  const int n = int(c.arrivals.size());
  const std::int64_t limit = out.truncated ? out.truncated_at - c.base : INT64_MAX;
  // In arrival order from the client at this responder's own index, so that the responders'
  // first sends go to different clients.
  const int first = n > 0 ? std::max(own_responder_index(), 0) % n : 0;
  for (int k = 0; k < n; ++k) {
    Arrival& a = c.arrivals[std::size_t((first + k) % n)];
    if (a.list->cnt == 0) continue;
    std::uint64_t h = 0;
    int rc;
    if (out.truncated && bytes_below(*a.list, std::uint64_t(c.base), limit) == 0) {
      // Nothing of this client's before the end: an empty message ends its receive.
      rc = tavo::tavo_send(nullptr, 0, vorn::VORN_BYTE, a.task, data_out_tag(a.tag),
                           io_config().io_context, nullptr, &h, tavo::Mode::standard, nullptr, 0, 0,
                           0);
    } else {
      tavo::tavo_type_t layout = a.read_layout;
      if (out.truncated) {
        tavo::tavo_type_free(&a.read_layout);
        if (_iolist_2_tavotype(*a.list, &layout, std::uint64_t(c.base), true, limit) != 0)
          io_internal_failure(a.tag);
      }
      a.read_layout = nullptr;
      rc = io_isend_layout(c.buffer.data, layout, a.task, data_out_tag(a.tag), &h);
      layouts.push_back(layout);
    }
    if (rc != 0) io_internal_failure(rc);
    if (h != 0) sends.push_back(h);
  }
  for (Arrival& a : c.arrivals)
    if (a.read_layout != nullptr) tavo::tavo_type_free(&a.read_layout);
}

// Publish: a cycle that has a successor leaves its answers to it when the successor is not yet
// waiting. True when it did, and took `answers` with it.
bool hand_off(file_item_t& item, std::int32_t state, handoff_record& answers) {
  std::lock_guard publish(item.publish_mutex);
  if (state != std::int32_t(CycleState::first) && state != std::int32_t(CycleState::middle))
    return false;
  std::lock_guard handoff(item.handoff_mutex);
  item.ready = 1;
  const bool stored = !item.waiting_successor;
  if (stored) item.handoff = new handoff_record(std::move(answers));
  item.handoff_cond.notify_all();
  return stored;
}

// The cycle's buffer is kept or returned; the item's last cycle gives back the one it kept.
void keep_or_return_buffer(file_item_t& item, Cycle& c, std::int32_t state) {
  Locked hold;
  keep_or_return(item, c.buffer);
  if (state == std::int32_t(CycleState::last) || state == std::int32_t(CycleState::single)) {
    buffer_slot spare{item.cycle_buffer, item.cycle_buffer_size};
    item.cycle_buffer = nullptr;
    item.cycle_buffer_size = 0;
    if (spare.data != nullptr) _return_buffer(item.buffer_size, &spare);
  }
}

void complete_cycle(file_item_t& item, std::unique_ptr<Cycle> cycle, std::int32_t state) {
  Cycle& c = *cycle;
  const bool write = c.direction == std::uint32_t(Direction::write);
  // What the cycle owes its clients: the replies and, for a read, the sends of their data.
  handoff_record answers{.buffer = write ? buffer_slot{} : c.buffer,
                         .reply = {.saved_errno = no_errno}};
  for (const Arrival& a : c.arrivals) {
    answers.tags.push_back(a.tag);
    answers.tasks.push_back(a.task);
  }
  if (write) wait_for_written_data(c);
  if (std::unique_ptr<handoff_record> predecessor = take_turn(item, c, state))
    finish_record(item, *predecessor);

  const DiskOutcome out = access_disk(item, c);
  if (out.error != Err::success) {
    answers.reply = {
        .error = 1, .error_class = std::uint32_t(out.error), .saved_errno = out.saved_errno};
  }
  std::vector<tavo::tavo_type_t> layouts;
  if (!write) send_read_data(c, out, answers.sends, layouts);

  const bool stored = hand_off(item, state, answers);
  if (!stored) io_wait_all(int(answers.sends.size()), answers.sends.data());
  for (tavo::tavo_type_t& l : layouts) tavo::tavo_type_free(&l);  // reserved by their sends
  if (!stored || write) keep_or_return_buffer(item, c, state);
  for (Arrival& a : c.arrivals) std::free(a.list);
  std::free(c.merged);
  if (!stored) send_replies(answers.tags, answers.tasks, answers.reply);
}

// The access list of a cycle command: inline, or on t + 1 from the client.
iolist* receive_list(int client, const io_rdwr_cmd_t& cmd, const std::byte* command) {
  iolist* list = _iolist_new(std::max<std::int64_t>(cmd.entries, 1));
  if (cmd.entries != 0) {
    const std::int64_t bytes = iolist_wire_bytes(cmd.entries);
    if (cmd.inline_list) {
      std::memcpy(static_cast<void*>(list), command + rdwr_list_offset, std::size_t(bytes));
    } else if (io_recv(list, bytes, client, data_in_tag(int(cmd.tag))) != 0) {
      io_internal_failure(cmd.tag);
    }
    list->max_cnt = cmd.entries;
  }
  return list;
}

// A sparse command's block: the grid block of its first piece, counted in this responder's
// blocks from the access's first stripe, whose first byte the command carries.
std::int64_t sparse_index(const file_item_t& item, const io_rdwr_cmd_t& cmd, const iolist& list) {
  if (list.cnt == 0) return item.current_block;  // brings no data: any cycle serves
  const std::int64_t B = item.buffer_size;
  const std::int64_t block = list.entries()[0].offset / B;
  const std::int64_t k = (block - cmd.base / B) / responder_count();
  if (block < cmd.base / B || k >= item.block_list_length || item.block_list[k] == 0)
    io_internal_failure(block);
  return k;
}

// At the detach of a sparse cycle, global lock held: its state follows from its neighbours in
// the block list, and the next nonzero block becomes the current one, or the access ends.
std::int32_t advance_sparse(file_item_t& item) {
  const std::int32_t k = item.current_block;
  const bool before = k > 0 && item.block_list[k - 1] != 0;
  const bool after = k + 1 < item.block_list_length && item.block_list[k + 1] != 0;
  const CycleState state = !before && !after ? CycleState::single
                           : !after          ? CycleState::last
                           : !before         ? CycleState::first
                                             : CycleState::middle;
  if (++item.blocks_served == item.nonzero_blocks) {
    item.members = item.saved_members;
    delete[] item.block_list;
    item.block_list = nullptr;
    item.current_block = item.block_list_length = -1;
  } else {
    std::int32_t next = k + 1;
    while (next < item.block_list_length && item.block_list[next] == 0) ++next;
    if (next == item.block_list_length) io_internal_failure(item.blocks_served);
    item.current_block = next;
    item.members = item.block_list[next];
  }
  return std::int32_t(state);
}

// One arrival: joins the item's current cycle and returns it detached when it is the last one.
// A sparse command of a later block is set aside instead, with no thread waiting for it; the
// thread that detaches the cycle before it brings it in. Takes the global lock as it goes.
std::unique_ptr<Cycle> arrive(file_item_t& item, int client, const io_rdwr_cmd_t& cmd, iolist* list,
                              bool sparse, std::int32_t* state) {
  std::unique_ptr<Cycle> detached;
  std::unique_lock<std::mutex> collective(item.collective_mutex, std::defer_lock);
  Arrival* mine;
  Cycle* c;
  {
    Locked hold;
    std::int64_t base = cmd.base;
    if (sparse) {
      if (item.block_list == nullptr) io_internal_failure(cmd.fd);
      const std::int64_t k = sparse_index(item, cmd, *list);
      if (k < item.current_block) io_internal_failure(k);
      if (k > item.current_block) {
        auto* a =
            new sparse_arrival{.next = nullptr, .client = client, .command = cmd, .list = list};
        sparse_arrival** at = &item.set_aside;
        while (*at != nullptr) at = &(*at)->next;
        *at = a;
        return nullptr;
      }
      if (list->cnt != 0) base = list->entries()[0].offset / item.buffer_size * item.buffer_size;
    }
    auto& cycle = cycle_of(item);
    if (item.arrivals <= 0) {
      cycle.reset(new Cycle);
      cycle->arrivals = std::vector<Arrival>(std::size_t(item.members));
      cycle->base = base;
      cycle->direction = cmd.direction;
      if (item.cycle_buffer != nullptr) {
        cycle->buffer = {item.cycle_buffer, item.cycle_buffer_size};
        item.cycle_buffer = nullptr;
        item.cycle_buffer_size = 0;
      } else {
        _assign_buffer(item.buffer_size, &cycle->buffer);
      }
      item.arrivals = 0;
    } else if (sparse && list->cnt != 0 && cycle->arrivals[0].list->cnt == 0) {
      cycle->base = base;  // the first arrival brought no piece to place the buffer by
    }
    c = cycle.get();
    // The buffer holds the cycle's block from its base on: a piece outside it is a client's
    // fault that would otherwise land beyond the buffer.
    if (list->cnt != 0 &&
        (list->first_byte < c->base || list->last_byte > c->base + item.buffer_size))
      io_internal_failure(list->first_byte);
    const int i = item.arrivals;
    if (i >= item.members) io_internal_failure(i);
    mine = &c->arrivals[std::size_t(i)];
    mine->list = list;
    mine->tag = std::int32_t(cmd.tag);
    mine->task = client;
    mine->state = cmd.state;
    const bool last = i == item.members - 1;
    if (last) {
      // Detached at once: the next cycle's commands may arrive while this one is placed.
      detached = std::move(cycle);
      detached->ticket = item.cycles_detached++;
      item.arrivals = 0;
      *state = sparse ? advance_sparse(item) : cmd.state;
      LockReleased released;
      collective.lock();
    } else if (!collective.try_lock()) {
      // The holder of the mutex, or at the latest the last arrival, places this one.
      mine->placed.store(0, std::memory_order_release);
      ++item.arrivals;
      mine = nullptr;
    } else {
      ++item.arrivals;
    }
  }
  if (mine != nullptr) {
    place(*c, *mine);
    place_waiting(*c);
  }
  return detached;
}

// The first command set aside for the current block, taken from the list; none when none is.
sparse_arrival* take_set_aside(file_item_t& item) {
  Locked hold;
  for (sparse_arrival** at = &item.set_aside; *at != nullptr; at = &(*at)->next) {
    sparse_arrival* a = *at;
    if (item.block_list == nullptr ||
        sparse_index(item, a->command, *a->list) != item.current_block)
      continue;
    *at = a->next;
    return a;
  }
  return nullptr;
}

void serve_cycle(int client, const std::byte* command, bool sparse) {
  io_rdwr_cmd_t cmd;
  std::memcpy(&cmd, command, sizeof cmd);
  iolist* list = receive_list(client, cmd, command);
  file_item_t* item;
  {
    Locked hold;
    item = _find_file_item(&_mpi_io_file_table, cmd.fd);
  }
  if (item == nullptr) io_internal_failure(cmd.fd);
  std::int32_t state = 0;
  std::unique_ptr<Cycle> detached = arrive(*item, client, cmd, list, sparse, &state);
  while (detached) {
    complete_cycle(*item, std::move(detached), state);
    // Commands that came early for the block that is current now join it here.
    while (sparse && !detached) {
      sparse_arrival* a = take_set_aside(*item);
      if (a == nullptr) break;
      detached = arrive(*item, a->client, a->command, a->list, true, &state);
      delete a;
    }
  }
  Locked hold;
  _release_file_item(&_mpi_io_file_table, item);
}

}  // namespace

void serve_rdwr_cycle(int client, const std::byte* command) { serve_cycle(client, command, false); }

void serve_sparse_cycle(int client, const std::byte* command) {
  serve_cycle(client, command, true);
}

void serve_sparse_blocks(int client, const std::byte* command) {
  io_sparse_cmd_t head;
  std::memcpy(&head, command, offsetof(io_sparse_cmd_t, list));
  if (head.entries < 1 || head.nonzero < 1) io_internal_failure(head.entries);
  auto list = std::make_unique<std::int32_t[]>(std::size_t(head.entries));
  const std::size_t bytes = 4 * std::size_t(head.entries);
  if (head.inline_list) {
    if (head.length != sparse_inline_bytes(head.entries)) io_internal_failure(head.length);
    std::memcpy(list.get(), command + offsetof(io_sparse_cmd_t, list), bytes);
  } else if (io_recv(list.get(), std::int64_t(bytes), client, data_in_tag(int(head.tag))) != 0) {
    io_internal_failure(head.tag);
  }
  // The agent moves from one nonzero entry to the next and ends the access when it has served
  // them all: a count that does not match the list would leave it waiting or running off it.
  std::int32_t nonzero = 0, first = -1;
  for (std::int32_t k = 0; k < head.entries; ++k) {
    if (list[std::size_t(k)] < 0) io_internal_failure(list[std::size_t(k)]);
    if (list[std::size_t(k)] == 0) continue;
    if (first < 0) first = k;
    ++nonzero;
  }
  if (nonzero != head.nonzero) io_internal_failure(nonzero);
  {
    Locked hold;
    file_item_t* item = _find_file_item(&_mpi_io_file_table, head.fd);
    if (item == nullptr) io_internal_failure(head.fd);
    if (item->block_list != nullptr || item->arrivals > 0) io_internal_failure(head.fd);
    item->block_list = list.release();
    item->block_list_length = head.entries;
    item->nonzero_blocks = nonzero;
    item->blocks_served = 0;
    item->saved_members = item->members;
    item->current_block = first;
    item->members = item->block_list[first];
    item->arrivals = 0;
    _release_file_item(&_mpi_io_file_table, item);
  }
  if (io_send(nullptr, 0, client, data_out_tag(int(head.tag))) != 0) io_internal_failure(head.tag);
}

}  // namespace mpi
