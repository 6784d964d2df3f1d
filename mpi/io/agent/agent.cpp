/*
 * Serves the file commands that client tasks send to this responder and answers each on a tag the
 * client supplied. A standing receive triggers the callback, which copies the command, reposts the
 * receive and passes the copy to a serve function. That function finds the open file's item and
 * does the system calls or the bookkeeping. Shared pointers, access locks and ordered sets are
 * guarded by the global lock; pending sequenced accesses also need the item's pending mutex, taken
 * first. Atomic accesses run in the order of numbers issued by the last responder, each number's
 * token passing through the responders. The tables must exist before the receives are posted.
 */
#include "mpi/io/agent/agent.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "mpi/core/entry.h"
#include "mpi/core/error_table.h"
#include "mpi/core/global_lock.h"
#include "mpi/core/thread_registry.h"
#include "mpi/io/agent/buffer_pool.h"
#include "mpi/io/agent/collective_cycle.h"
#include "mpi/io/agent/disk_loop.h"
#include "mpi/io/agent/io_log.h"
#include "mpi/io/agent/kirz.h"
#include "mpi/io/buffer_size.h"
#include "mpi/io/client/nonblocking.h"
#include "mpi/io/io_config.h"
#include "mpi/io/io_failure.h"
#include "mpi/io/io_transport.h"
#include "mpi/io/protocol.h"
#include "mpi/io/view_position.h"

namespace mpi {

// Commands look up, add and release items here under the global lock; start_agent_tables and
// empty_agent_tables take no lock themselves.
pool_header _mpi_io_file_table;
pool_header _mpi_io_list_pool;

namespace {

constexpr std::uint32_t amode_rdonly = 1, amode_wronly = 2, amode_rdwr = 4, amode_create = 8,
                        amode_append = 16;
constexpr int file_table_initial = 32, file_table_threshold = 64, file_table_growth = 32;
constexpr int list_pool_initial = 2, list_pool_threshold = 8, list_pool_growth = 2;

// The standing receives: one 32 KiB buffer and one handle slot each.
std::vector<std::unique_ptr<std::byte[]>> control_buffers;
// Each standing receive keeps the address of its slot, so this vector must not be resized once
// receives are posted.
std::vector<std::uint64_t> control_handles;

// A found item, handed back to the table when the command is done with it.
class ItemUse {
 public:
  // Takes the global lock itself, so the caller must not hold it yet. A descriptor that has no
  // item ends in io_internal_failure, and the members below rely on that call not returning.
  ItemUse(std::int32_t fd) {
    Locked hold;
    item_ = _find_file_item(&_mpi_io_file_table, fd);
    if (item_ == nullptr) io_internal_failure(fd);
  }
  // Declare the ItemUse before any Locked in the same scope: destruction runs in reverse, so the
  // lock is free again when this destructor takes it.
  ~ItemUse() {
    Locked hold;
    if (_release_file_item(&_mpi_io_file_table, item_) != 0) io_internal_failure(item_->fd);
  }
  // A copy would release the same item twice.
  ItemUse(const ItemUse&) = delete;
  ItemUse& operator=(const ItemUse&) = delete;
  file_item_t& operator*() const { return *item_; }
  file_item_t* operator->() const { return item_; }

 private:
  file_item_t* item_;
};

// From the debug level on, the callback threads that run commands count among the library's
// threads; at this level each one that joins says how many there are.
constexpr int develop_level_thread_report = 10;

void count_agent_thread() {
  // Stays false while the level is below debug, so a thread that served commands earlier is still
  // counted if the level is raised later. Once true, the thread takes the lock for this no more.
  thread_local bool counted = false;
  if (counted || develop_level() < develop_level_debug) return;
  counted = true;
  Locked hold;
  register_thread();
  if (develop_level() >= develop_level_thread_report)
    std::printf("there are %d MPI threads \n", _mpi_thread_count);
}

template <class T>
T field(const std::byte* command) {
  // Command bytes carry no alignment promise for T, hence the copy. It reads sizeof(T) bytes
  // whatever length the command had, so the source must have that much room; the callback's zeroed
  // copy provides it.
  T v;
  std::memcpy(&v, command, sizeof v);
  return v;
}

void answer(const void* data, std::int64_t bytes, int client, int tag) {
  // The send can wait for the client, so callers give up the global lock first. A failed send is
  // fatal, because the client would wait for the answer for good.
  if (io_send(data, bytes, client, tag) != 0) io_internal_failure(tag);
}

// The flag is -1 for the plain commands; execute_rdwr builds its own reply with 1 because it must
// also carry the byte count.
io_reply_t failure(Err cls, int saved, std::int32_t flag = -1) {
  return {.error = flag, .error_class = std::uint32_t(cls), .saved_errno = std::uint32_t(saved)};
}

void sweep_pending(file_item_t& item);

void serve_open(int client, const std::byte* c) {
  const auto cmd = field<io_open_cmd_t>(c);
  const char* name = reinterpret_cast<const char*>(c + offsetof(io_open_cmd_t, name));
  // Counted before the open is tried. A successful open keeps this use until serve_close gives it
  // back.
  if (io_config().interrupt_users != nullptr) io_config().interrupt_users(+1);
  io_open_reply_t reply{.fs_type = int(FsType::failed), .fd = -1, .saved_errno = no_errno};
  int flags = O_RDONLY;
  // The bits are tested in this order, so read-only wins if several are set, and a mode with none
  // of the three opens read-only.
  if (cmd.amode & amode_rdonly) {
    flags = O_RDONLY;
  } else if (cmd.amode & amode_wronly) {
    flags = O_WRONLY;
  } else if (cmd.amode & amode_rdwr) {
    flags = O_RDWR;
  }
  int fd;
  if (cmd.amode & amode_create) {
    fd = ::open(name, flags | O_CREAT, mode_t(cmd.permissions));
    // Creating can be refused where opening an existing file is allowed, so a second try goes
    // without O_CREAT. If both fail, errno, and so the reply, tells of the second attempt.
    if (fd < 0) fd = ::open(name, flags);
  } else {
    fd = ::open(name, flags);
  }
  struct stat st;
  struct statfs fs;
  if (fd < 0) {
    reply.error_class = std::uint32_t(Err::file_open_failed);
    reply.saved_errno = std::uint32_t(errno);
    log_failure("OPEN", -1, errno);
  } else if (log_open(name, fd), ::fstat(fd, &st) != 0) {
    reply.error_class = std::uint32_t(Err::fstat_failed);
    reply.saved_errno = std::uint32_t(errno);
    log_failure("FSTAT", fd, errno);
    ::close(fd);
  } else if (::fstatfs(fd, &fs) != 0) {
    reply.error_class = std::uint32_t(Err::fstatfs_failed);
    reply.saved_errno = std::uint32_t(errno);
    log_failure("FSTATFS", fd, errno);
    ::close(fd);
  } else {
    // Whatever does not carry the parallel file system's magic number is treated as nfs, a local
    // disk included. Close, sync and preallocation choose their path by this type.
    const FsType type = long(fs.f_type) == kirz_magic ? FsType::parallel : FsType::nfs;
    const std::int32_t buffer = effective_buffer_size(cmd.buffer_request, st.st_blksize);
    {
      // The item is filled in under one hold of the lock, so no other command can find it half set
      // up.
      Locked hold;
      file_item_t* item = _get_file_item(&_mpi_io_file_table);
      item->fd = fd;
      // In append mode the shared pointer starts at the current end: a file of 500 bytes starts at
      // 500, otherwise at 0.
      item->shared_pointer = (cmd.amode & amode_append) ? st.st_size : 0;
      // Both counters start at 0, so the first number issued is also the first one due.
      item->next_to_execute = item->next_to_issue = 0;
      item->arrivals = 0;
      item->members = cmd.members;
      item->fs_type = std::int32_t(type);
      item->block_size = std::int32_t(st.st_blksize);
      item->buffer_size = buffer;
      // Balanced by the -1 in serve_close; serve_buffer_size moves the use to another size in
      // between.
      count_buffer_user(buffer, 1);
      _release_file_item(&_mpi_io_file_table, item);  // the open is done; the item stays findable
    }
    // Data shipping, when asked for, on the parallel file system; its failures are silent.
    if (cmd.data_shipping && type == FsType::parallel && kirz_loaded()) {
      // The item is looked up afresh because the block above gave it back. Shipping starts without
      // the global lock, and its outcome is kept so that close and a buffer change know whether
      // there is anything to stop.
      ItemUse item(fd);
      item->data_shipping = kirz_start_shipping(fd, buffer) ? 1 : 0;
    }
    reply = {.fs_type = std::int32_t(type),
             .fd = fd,
             .mode = std::uint32_t(st.st_mode),
             .size = st.st_size,
             .block_size = std::uint32_t(st.st_blksize),
             .buffer_size = buffer,
             .saved_errno = no_errno};
  }
  // An agent whose open failed gives back its interrupt-mode use at once.
  if (reply.fd < 0 && io_config().interrupt_users != nullptr) io_config().interrupt_users(-1);
  answer(&reply, sizeof reply, client, int(cmd.head.tag));
}

void serve_close(int client, const std::byte* c) {
  const auto cmd = field<io_close_cmd_t>(c);
  io_reply_t reply{.saved_errno = no_errno};
  {
    ItemUse item(cmd.fd);
    // On the parallel file system with its library loaded, responder 0 alone syncs for the others.
    // In other cases each responder syncs its own descriptor.
    const bool sync_due =
        item->fs_type != int(FsType::parallel) || !kirz_loaded() || cmd.responder == 0;
    bool closed = false;
    // A descriptor opened read-only has written nothing, so its sync is skipped. The sync comes
    // before the close because it needs the open descriptor.
    if (sync_due && !(cmd.amode & amode_rdonly) && ::fsync(cmd.fd) != 0) {
      reply = failure(Err::fsync_failed, errno);
      log_failure("FSYNC", cmd.fd, errno);
    } else {
      // Shipping is stopped while the descriptor is still open, and only if this item really
      // started it, whatever the client asked for.
      if (cmd.data_shipping && kirz_loaded() && item->data_shipping) kirz_stop_shipping(cmd.fd);
      // Unfindable before the number can be handed out again.
      {
        Locked hold;
        retire_file_item(&*item);
      }
      if (::close(cmd.fd) != 0) {
        reply = failure(Err::close_failed, errno);
        log_failure("CLOSE", cmd.fd, errno);
      }
      closed = true;
    }
    // The pending mutex comes before the global lock here and wherever both are held. Taking them
    // the other way round in one place could deadlock two callback threads.
    std::lock_guard pending(item->pending_mutex);
    Locked hold;
    // Acknowledgements of forwarded tokens that have come are taken, not left to the transport.
    sweep_pending(*item);
    // Comes after the sweep, which still needs the acknowledgement tags stored in the entries.
    empty_pending_table(*item);
    count_buffer_user(item->buffer_size, -1);
    if (!closed) retire_file_item(&*item);
  }
  // Given back whether or not the close succeeded, since the client's use of the file ends here
  // either way.
  if (io_config().interrupt_users != nullptr) io_config().interrupt_users(-1);
  answer(&reply, sizeof reply, client, int(cmd.head.tag));
}

void serve_set_size(int client, const std::byte* c) {
  const auto cmd = field<io_size_cmd_t>(c);
  io_reply_t reply{.saved_errno = no_errno};
  {
    // Nothing is read from the item, but finding it proves that the number belongs to a file in
    // the table before ftruncate acts on it.
    ItemUse item(cmd.fd);
    if (::ftruncate(cmd.fd, cmd.size) != 0) {
      reply = failure(Err::truncate_failed, errno);
      log_failure("FTRUNCATE", cmd.fd, errno);
    }
  }
  answer(&reply, sizeof reply, client, int(cmd.head.tag));
}

void serve_preallocate(int client, const std::byte* c) {
  const auto cmd = field<io_size_cmd_t>(c);
  io_reply_t reply{.saved_errno = no_errno};
  {
    ItemUse item(cmd.fd);
    // Writes the three error fields on failure and leaves them alone on success, so the reply must
    // hold its success values beforehand.
    _mpi_preallocate(cmd.size, *item, &reply.error, &reply.error_class, &reply.saved_errno);
  }
  answer(&reply, sizeof reply, client, int(cmd.head.tag));
}

void serve_name(int client, const std::byte* c, IoCommand code) {
  // Works by name, so it needs no open file and no item. The callback's zeroed copy guarantees
  // that the name ends in a NUL.
  const auto cmd = field<io_name_cmd_t>(c);
  const char* name = reinterpret_cast<const char*>(c + offsetof(io_name_cmd_t, name));
  io_reply_t reply{.saved_errno = no_errno};
  if (code == IoCommand::stat_name) {
    struct stat st;
    if (::stat(name, &st) != 0) {
      reply = failure(Err::stat_failed, errno);
    } else {
      // The inode number travels in the count field, which other commands use for bytes.
      reply.count = std::int64_t(st.st_ino);
    }
  } else if (::unlink(name) != 0) {
    reply = failure(Err::unlink_failed, errno);
  }
  answer(&reply, sizeof reply, client, int(cmd.head.tag));
}

void serve_get_size(int client, const std::byte* c) {
  const auto cmd = field<io_fd_cmd_t>(c);
  io_reply_t reply{.saved_errno = no_errno};
  {
    ItemUse item(cmd.fd);
    struct stat st;
    if (::fstat(cmd.fd, &st) != 0) {
      reply = failure(Err::fstat_failed, errno);
      log_failure("FSTAT", cmd.fd, errno);
    } else {
      reply.count = st.st_size;
    }
  }
  answer(&reply, sizeof reply, client, int(cmd.head.tag));
}

void serve_sync(int client, const std::byte* c) {
  const auto cmd = field<io_sync_cmd_t>(c);
  io_reply_t reply{.saved_errno = no_errno};
  // The file system type comes from the command, so the item is not looked up. As in serve_close,
  // responder 0 alone syncs when the parallel file system's library is loaded; the others just
  // answer success.
  const bool only_first = cmd.fs_type == int(FsType::parallel) && kirz_loaded();
  if ((!only_first || cmd.responder == 0) && ::fsync(cmd.fd) != 0) {
    reply = failure(Err::fsync_failed, errno);
    log_failure("FSYNC", cmd.fd, errno);
  }
  answer(&reply, sizeof reply, client, int(cmd.head.tag));
}

// Code 9 without a sequence number: the list, the data, the disk, the answer.
// Whether the successor's empty acknowledgement of a token sent on `tag` has come; takes it.
bool token_acknowledged(int successor, int tag) {
  int flag = 0;
  tavo::tavo_status_t st;
  // The probe does not wait. A probe that fails counts as not yet acknowledged, so the entry is
  // asked about again in a later sweep.
  if (tavo::tavo_probe(successor, tag, io_config().io_context, 0, &flag, &st) != 0 || !flag)
    return false;
  // The message is empty, but it has to be received or the transport would keep it and the next
  // probe would find it again.
  io_recv(nullptr, 0, successor, tag);
  return true;
}

void sweep_pending(file_item_t& item) {
  // Called with the pending mutex and the global lock held. One successor serves the whole item
  // because a responder passes its tokens of one file to the same neighbour.
  const int successor = item.ring_successor;
  pending_garbage_collection(&item.pending,
                             [&](int tag) { return token_acknowledged(successor, tag); });
}

void execute_rdwr(int client, const std::byte* c, bool sequenced);

void serve_rdwr(int client, const std::byte* c) { execute_rdwr(client, c, false); }

// The disk work of one access, with the file item in use only for as long as it runs.
DiskOutcome rdwr_on_item(int client, const io_rdwr_cmd_t& cmd, const std::byte* c, bool sequenced) {
  const int t = int(cmd.tag);
  ItemUse item(cmd.fd);
  // Allocated for the number of entries the command states, and freed with std::free below.
  iolist* list = _iolist_new(cmd.entries);
  const std::int64_t list_bytes = iolist_wire_bytes(cmd.entries);
  // A short list rides inside the command. Otherwise it comes as its own message on the data tag,
  // ahead of any write data on that same tag, so the two receives must stay in this order.
  if (cmd.inline_list) {
    std::memcpy(static_cast<void*>(list), c + rdwr_list_offset, std::size_t(list_bytes));
  } else if (io_recv(list, list_bytes, client, data_in_tag(t)) != 0) {
    io_internal_failure(t);
  }
  // The bytes just copied overwrote the header with the client's capacity; this puts back the room
  // that was really allocated here.
  list->max_cnt = cmd.entries;
  buffer_slot buffer;
  {
    // The lock covers only the choice of the buffer. The transfers and the disk work run without
    // it, so accesses by other callback threads can go on.
    Locked hold;
    _assign_buffer(item->buffer_size, &buffer);
  }
  // The client sends at most one buffer per pass; a list that claims more is not served.
  if (list->size > buffer.size) io_internal_failure(list->size);
  const auto direction = Direction(cmd.direction);
  // For a write the data must be in the buffer before the disk loop starts. The list gives the
  // byte count, which is why it is received and checked first.
  if (direction == Direction::write &&
      io_recv(buffer.data, list->size, client, data_in_tag(t)) != 0)
    io_internal_failure(t);
  DiskOutcome out;
  // The windowed loop is taken only if the setting is on, the file is on the parallel file system,
  // its library is loaded and the list itself qualifies. It also needs the block size.
  if (io_config().kirz_mar != 0 && item->fs_type == int(FsType::parallel) && kirz_loaded() &&
      _kirz_use_mar(*list)) {
    out = windowed_disk_loop(cmd.fd, *list, buffer.data, direction, item->descriptor_mutex,
                             item->block_size);
  } else {
    out = disk_loop(cmd.fd, *list, buffer.data, direction, item->descriptor_mutex);
  }
  // The data goes before the reply, on the same tag. A read sends this message even when it got 0
  // bytes, so the client can post the same two receives after a failure.
  if (direction == Direction::read && io_send(buffer.data, out.bytes, client, data_out_tag(t)) != 0)
    io_internal_failure(t);
  std::free(list);
  {
    Locked hold;
    _return_buffer(item->buffer_size, &buffer);
  }
  // Only sequenced accesses leave tokens waiting for acknowledgement. This locks the pending mutex
  // itself, so run_sequenced has to let go of it before the access runs.
  if (sequenced) {
    std::lock_guard pending(item->pending_mutex);
    Locked hold;
    sweep_pending(*item);
  }
  return out;
}

// The reply goes once the item is given back: a client that closes the file at once then finds
// nothing of this access still holding the item open.
void execute_rdwr(int client, const std::byte* c, bool sequenced) {
  const auto cmd = field<io_rdwr_cmd_t>(c);
  const int t = int(cmd.tag);
  io_reply_t reply{.saved_errno = no_errno};
  // Nothing to transfer: neither the item nor a buffer is touched and no data message is sent. A
  // sequenced command of this kind still uses up its number in run_sequenced.
  if (cmd.entries == 0) {
    answer(&reply, sizeof reply, client, data_out_tag(t));
    return;
  }
  const DiskOutcome out = rdwr_on_item(client, cmd, c, sequenced);
  // The count is reported even with an error, so the client learns how many bytes went through
  // before it.
  reply.count = out.bytes;
  if (out.error != Err::success)
    reply = {.count = out.bytes,
             .error = 1,
             .error_class = std::uint32_t(out.error),
             .saved_errno = out.saved_errno};
  answer(&reply, sizeof reply, client, data_out_tag(t));
}

void serve_shared(int client, const std::byte* c, IoCommand code) {
  // A reset is the 16-byte form; the copy is zeroed beyond it.
  const auto cmd = field<io_shared_cmd_t>(c);
  const int t = int(cmd.head.tag);
  // These two answer with a bare 8-byte offset, while a seek answers with a full reply.
  if (code == IoCommand::reset_shared || code == IoCommand::fetch_add_shared) {
    std::int64_t old;
    {
      ItemUse item(cmd.fd);
      Locked hold;
      // Reading and changing the pointer under one hold keeps two clients from getting the same
      // range. With the pointer at 40 and a value of 8, the client gets 40 and the pointer is left
      // at 48. A reset answers 0.
      old = item->shared_pointer;
      item->shared_pointer = code == IoCommand::reset_shared ? 0 : old + cmd.value;
    }
    const std::int64_t value = code == IoCommand::reset_shared ? 0 : old;
    answer(&value, sizeof value, client, t);
    return;
  }
  io_reply_t reply{.saved_errno = no_errno};
  {
    ItemUse item(cmd.fd);
    Locked hold;
    // Words 0 and 2 both set the pointer to the value sent; word 1 moves it relative to where it
    // stands.
    if (cmd.word == 0 || cmd.word == 2) item->shared_pointer = cmd.value;
    if (cmd.word == 1) item->shared_pointer = advanced(item->shared_pointer, cmd.value);
    if (item->shared_pointer < 0) reply = failure(Err::negative_position, int(no_errno));
  }
  answer(&reply, sizeof reply, client, t);
}

// Ordered access: a set completes when every member has sent its amount; the set is detached
// before the answers go out, so an early command of the next set starts a fresh one.
void serve_ordered(int client, const std::byte* c) {
  const auto cmd = field<io_shared_cmd_t>(c);
  std::vector<std::int64_t> starts;
  std::vector<std::int32_t> tags, tasks;
  {
    ItemUse item(cmd.fd);
    Locked hold;
    const int n = item->members;
    // The word is the member's place in the set and indexes the arrays below, so it must lie in 0
    // to n-1.
    if (cmd.word < 0 || cmd.word >= n) io_internal_failure(cmd.word);
    // The first arrival of a set allocates its arrays; serve_ordered frees them when the set
    // completes.
    if (item->arrivals <= 0) {
      item->ordered_amounts = new std::int64_t[std::size_t(n)]();
      item->arrival_tags = new std::int32_t[std::size_t(n)]();
      item->arrival_tasks = new std::int32_t[std::size_t(n)]();
      item->arrivals = 0;
    }
    item->ordered_amounts[cmd.word] = cmd.value;
    item->arrival_tags[cmd.word] = std::int32_t(cmd.head.tag);
    item->arrival_tasks[cmd.word] = client;
    // Earlier members get no answer yet: their clients wait until the last one arrives, and that
    // thread answers for the whole set.
    if (++item->arrivals < n) return;
    // Starts follow member order, not arrival order. If advanced() adds plainly, a pointer at 100
    // with amounts 10, 0 and 30 gives starts 100, 110 and 110 and ends at 140.
    for (int r = 0; r < n; ++r) {
      starts.push_back(item->shared_pointer);
      item->shared_pointer = advanced(item->shared_pointer, item->ordered_amounts[r]);
    }
    tags.assign(item->arrival_tags, item->arrival_tags + n);
    tasks.assign(item->arrival_tasks, item->arrival_tasks + n);
    delete[] item->ordered_amounts;
    delete[] item->arrival_tags;
    delete[] item->arrival_tasks;
    item->ordered_amounts = nullptr;
    item->arrival_tags = item->arrival_tasks = nullptr;
    item->arrivals = 0;
  }
  for (std::size_t r = 0; r < starts.size(); ++r)
    answer(&starts[r], sizeof starts[r], tasks[r], tags[r]);
}

// The reader/writer lock of large-block atomic mode; shared requests overtake waiting exclusive
// ones.
void serve_lock(int client, const std::byte* c) {
  const auto cmd = field<io_lock_cmd_t>(c);
  // Collected under the lock and answered after it is released, so a slow client does not hold up
  // the other threads.
  std::vector<std::pair<int, int>> grants;  // (task, tag)
  {
    ItemUse item(cmd.fd);
    Locked hold;
    if (cmd.acquire) {
      // An exclusive request needs the file free of holders; a shared one needs only that no
      // exclusive holder is there.
      const bool free_for = cmd.exclusive
                                ? item->shared_holders == 0 && item->exclusive_holders == 0
                                : item->exclusive_holders == 0;
      if (free_for) {
        (cmd.exclusive ? item->exclusive_holders : item->shared_holders) += 1;
        grants.emplace_back(client, int(cmd.head.tag));
      } else {
        // No answer is sent, so the client stays blocked until a release takes it from the queue.
        _append_waiting_task(&item->waiting, client, std::int32_t(cmd.exclusive),
                             std::int32_t(cmd.head.tag));
      }
    } else {
      (cmd.exclusive ? item->exclusive_holders : item->shared_holders) -= 1;
      // The task that releases is answered too, so it knows the lock is gone before it goes on.
      grants.emplace_back(client, int(cmd.head.tag));
      if (item->shared_holders == 0 && item->exclusive_holders == 0) {
        bool first = true;
        // Wakes either one exclusive request or the run of shared ones at the head. A queue of
        // shared, shared, exclusive, shared grants the first two and stops; the last two wait for
        // a later release.
        while (item->waiting != nullptr) {
          if (item->waiting->exclusive && !first) break;
          waiting_request* w = _remove_1st_waiting_task(&item->waiting);
          grants.emplace_back(w->client, w->tag);
          const bool exclusive = w->exclusive != 0;
          delete w;
          (exclusive ? item->exclusive_holders : item->shared_holders) += 1;
          first = false;
          if (exclusive) break;
        }
      }
    }
  }
  for (auto [task, tag] : grants) answer(nullptr, 0, task, tag);
}

void serve_buffer_size(int client, const std::byte* c) {
  const auto cmd = field<io_buffer_cmd_t>(c);
  {
    ItemUse item(cmd.fd);
    Locked hold;
    // The size as the client sent it: the first responder's, which a responder of another block
    // size keeps too.
    const std::int32_t size = std::int32_t(std::clamp<std::int64_t>(cmd.size, 1, max_buffer_size));
    // The new size gains its user before the old one loses its own, so setting the size already in
    // use never lowers the count in between.
    count_buffer_user(size, 1);
    count_buffer_user(item->buffer_size, -1);
    item->buffer_size = size;
  }
  // Data shipping restarts with the new size.
  if (cmd.data_shipping && kirz_loaded()) {
    // A second use without the global lock, since stopping and starting shipping are calls into
    // the file system's library.
    ItemUse item(cmd.fd);
    if (item->data_shipping) kirz_stop_shipping(cmd.fd);
    item->data_shipping = kirz_start_shipping(cmd.fd, item->buffer_size) ? 1 : 0;
  }
  answer(nullptr, 0, client, int(cmd.head.tag));
}

// Numbers run from 0 to INT32_MAX and wrap to 0. They must never turn negative, because a negative
// sequence marks an access without a number.
std::int32_t next_sequence(std::int32_t s) { return s == INT32_MAX ? 0 : s + 1; }

// Runs the sequenced command of the entry, then, while each finished access lets the next one
// go, the next. Entered with the item's pending mutex held by `pending`.
void run_sequenced(file_item_t& item, pending_entry* e, std::unique_lock<std::mutex>& pending) {
  while (e != nullptr) {
    // Keeps other threads from starting the same entry while the pending mutex is free during the
    // disk work.
    e->in_progress = true;
    // Takes the command out of the entry, so a later pass arriving meanwhile can put its own there
    // without freeing the one being run.
    std::unique_ptr<std::byte[]> command(e->command);
    e->command = nullptr;
    const int client = e->client;
    const std::int32_t s = e->sequence;
    // execute_rdwr sweeps under this same mutex, which is not recursive, and the disk work should
    // not block arriving commands and tokens.
    pending.unlock();
    execute_rdwr(client, command.get(), true);
    pending.lock();
    Locked hold;
    // Looked up again because the table could change while the mutex was free.
    e = get_pending(item.pending, s);
    e->in_progress = false;
    // A state other than 1 means the access has more passes to come. The number then stays due,
    // and no other number may run in between.
    if (field<io_rdwr_cmd_t>(command.get()).state != 1) {
      // A later pass of the same access may have come meanwhile.
      if (e->command == nullptr) return;
      continue;
    }
    mark_done_pending(item.pending, s);
    item.next_to_execute = next_sequence(item.next_to_execute);
    // After number 7, number 8 runs on this thread if both its token and its command are here. If
    // one is missing the loop ends, and the thread that brings the missing part starts it. Both
    // sides check under the pending mutex, so no start is lost.
    pending_entry* next = get_pending(item.pending, item.next_to_execute);
    e = next != nullptr && next->token_arrived && !next->in_progress && next->command != nullptr
            ? next
            : nullptr;
  }
}

// Code 9 of an atomic access: run in sequence-number order, once the number's token is here.
void serve_sequenced_rdwr(int client, const std::byte* c, std::int64_t length) {
  const auto cmd = field<io_rdwr_cmd_t>(c);
  ItemUse item(cmd.fd);
  // Declared after the item so that the mutex is unlocked before the item is given back.
  std::unique_lock pending(item->pending_mutex);
  pending_entry* e;
  {
    Locked hold;
    const int n = responder_count();
    item->ring_successor = responder_task(cmd.responder % n);
    // A bare command is 71 bytes; the copy is read back as a whole header.
    auto* copy = new std::byte[std::max(std::size_t(length), sizeof(io_rdwr_cmd_t))]();
    std::memcpy(copy, c, std::size_t(length));
    e = get_pending(item->pending, cmd.sequence);
    if (e == nullptr) {
      // The command came ahead of its token. It is parked with no acknowledgement tag, and
      // serve_token runs it once the token is here and the number is due.
      insert_pending(&item->pending, cmd.sequence, client, -1, copy, nullptr);
      return;
    }
    delete[] e->command;
    e->command = copy;
    e->client = client;
    // The command stays in the entry if its number is not due; serve_token or run_sequenced picks
    // it up, perhaps on another thread.
    if (!e->token_arrived || e->sequence != item->next_to_execute || e->in_progress) return;
  }
  run_sequenced(*item, e, pending);
}

// Command 19, at the last responder: the next number, and its token sent round the ring.
void serve_get_sequence(int client, const std::byte* c) {
  const auto head = field<io_cmd_t>(c);
  const int n = responder_count();
  // One descriptor per responder, in responder order, because the same file has a different number
  // in each process.
  std::vector<std::int32_t> fds(static_cast<std::size_t>(n));
  std::memcpy(fds.data(), c + sizeof(io_cmd_t), fds.size() * 4);
  const std::uint32_t bytes = token_command_bytes(n);
  std::int32_t s;
  {
    ItemUse item(fds[std::size_t(n - 1)]);
    auto* token = new std::byte[bytes]();
    const int ack = next_io_tag();
    {
      Locked hold;
      s = item->next_to_issue;
      // Read and advanced under the lock, so two clients never get the same number.
      item->next_to_issue = next_sequence(s);
      item->ring_successor = responder_task(0);
    }
    const io_token_cmd_t t{.code = std::uint32_t(IoCommand::sequence_token),
                           .length = bytes,
                           .sequence = s,
                           .client = std::uint32_t(client),
                           .hop = 1,
                           .ack_tag = std::uint32_t(ack)};
    // The fixed part ends where the descriptors begin; the list is copied in behind it.
    std::memcpy(token, &t, offsetof(io_token_cmd_t, fds));
    std::memcpy(token + offsetof(io_token_cmd_t, fds), fds.data(), fds.size() * 4);
    {
      std::lock_guard pending(item->pending_mutex);
      Locked hold;
      // Recorded before the token leaves: it may come back here as the last hop at once, and
      // serve_token must find this entry.
      insert_pending(&item->pending, s, client, ack, nullptr, token);
    }
    // The token stays in the entry until the first responder acknowledges it.
    io_send_detached(token, bytes, responder_task(0), command_tag);
    std::lock_guard pending(item->pending_mutex);
    Locked hold;
    sweep_pending(*item);
  }
  answer(&s, sizeof s, client, int(head.tag));
}

// Command 20, at responder k = hop: acknowledge, pass it on, and run the number when it is due.
void serve_token(int sender, const std::byte* c) {
  const auto t = field<io_token_cmd_t>(c);
  const int n = responder_count();
  const int k = t.hop;
  // The hop indexes the descriptor list below, so it has to lie in 1 to n.
  if (k < 1 || k > n) io_internal_failure(k);
  std::int32_t fd;
  // Hop k reads the descriptor at index k-1. With three responders, hops 1, 2 and 3 run at
  // responders 0, 1 and 2.
  std::memcpy(&fd, c + offsetof(io_token_cmd_t, fds) + 4 * std::size_t(k - 1), 4);
  ItemUse item(fd);
  {
    Locked hold;
    // With n = 3, hop 1 passes on to responder 1, hop 2 to responder 2, and hop 3 wraps to 0,
    // where the last responder sends the tokens of new numbers.
    item->ring_successor = responder_task(k % n);
  }
  // Empty, on the tag the sender stored with its copy of the token: its next sweep finds this and
  // knows the copy is no longer needed for the send.
  io_send_detached(nullptr, 0, sender, int(t.ack_tag));
  std::unique_lock pending(item->pending_mutex);
  pending_entry* e;
  {
    Locked hold;
    e = get_pending(item->pending, t.sequence);
    if (k < n) {
      const std::uint32_t bytes = token_command_bytes(n);
      std::byte* copy = token_msg_copy(c, n);
      io_token_cmd_t next = t;
      next.hop = k + 1;
      // Each hop has its own tag, so an acknowledgement belongs to exactly one neighbour's copy.
      next.ack_tag = std::uint32_t(next_io_tag());
      std::memcpy(copy, &next, offsetof(io_token_cmd_t, fds));
      if (e == nullptr) {
        e = insert_pending(&item->pending, t.sequence, std::int32_t(t.client),
                           std::int32_t(next.ack_tag), nullptr, copy);
      } else {
        // The access's command arrived first. The token joins that entry and leaves the parked
        // command alone.
        delete[] e->token;
        e->token = copy;
        e->ack_tag = std::int32_t(next.ack_tag);
      }
      e->token_arrived = true;
      // The send is detached, so the copy has to outlive it; the entry owns the copy for that
      // time.
      io_send_detached(copy, bytes, item->ring_successor, command_tag);
    } else {
      // The last hop is the responder that issued the number. Its entry still holds the token sent
      // to the first responder and that token's tag, so only the arrival is marked and neither is
      // replaced.
      if (e == nullptr)
        e = insert_pending(&item->pending, t.sequence, std::int32_t(t.client), -1, nullptr,
                           nullptr);
      e->token_arrived = true;
    }
    // Not due, already running, or the command is not here yet: serve_sequenced_rdwr or
    // run_sequenced will start it later.
    if (e->sequence != item->next_to_execute || e->in_progress || e->command == nullptr)
      e = nullptr;
  }
  if (e != nullptr) run_sequenced(*item, e, pending);
  // run_sequenced comes back with the pending mutex held, so the sweep has both locks it needs.
  Locked hold;
  sweep_pending(*item);
}

// The shortest message each code can be; anything shorter is not a command of ours.
std::int64_t minimum_length(IoCommand code) {
  const std::int64_t n = responder_count();
  switch (code) {
    // A name has no fixed length, so the least is the fixed part plus one byte of name.
    case IoCommand::open: return std::int64_t(offsetof(io_open_cmd_t, name)) + 1;
    case IoCommand::close: return sizeof(io_close_cmd_t);
    case IoCommand::set_size:
    case IoCommand::preallocate: return sizeof(io_size_cmd_t);
    case IoCommand::stat_name:
    case IoCommand::remove: return std::int64_t(offsetof(io_name_cmd_t, name)) + 1;
    case IoCommand::get_size:
    case IoCommand::reset_shared: return sizeof(io_fd_cmd_t);
    case IoCommand::sync: return sizeof(io_sync_cmd_t);
    case IoCommand::rdwr:
    case IoCommand::rdwr_cycle:
    case IoCommand::sparse_cycle: return rdwr_bare_bytes;
    case IoCommand::nonblocking:
    case IoCommand::split_collective: return sizeof(io_nb_cmd_t);
    case IoCommand::sparse_blocks: return sparse_bare_bytes;
    case IoCommand::seek_shared:
    case IoCommand::fetch_add_shared:
    case IoCommand::ordered: return sizeof(io_shared_cmd_t);
    // These two carry one descriptor per responder, so their least length grows with the responder
    // count.
    case IoCommand::get_sequence: return sequence_command_bytes(int(n));
    case IoCommand::sequence_token: return token_command_bytes(int(n));
    case IoCommand::access_lock: return sizeof(io_lock_cmd_t);
    case IoCommand::set_buffer_size: return sizeof(io_buffer_cmd_t);
  }
  // A code not listed gets a length one above what the callback accepts, so no message can satisfy
  // it.
  return std::int64_t(command_buffer_bytes) + 1;
}

// Commands on the callback threads. A client may hold a command's last answer before the thread
// that sent it is back from the send (a rendezvous send completes at the sender after its data
// left), and then go on into MPI_Finalize.
std::atomic<int> commands_under_way{0};

constexpr int any_client = -1;

struct UnderWay {
  UnderWay() { commands_under_way.fetch_add(1, std::memory_order_acq_rel); }
  ~UnderWay() { commands_under_way.fetch_sub(1, std::memory_order_acq_rel); }
  UnderWay(const UnderWay&) = delete;
  UnderWay& operator=(const UnderWay&) = delete;
};

// How long MPI_Finalize lets the last commands finish: past it a command is stuck for good (a
// collective access some member never joined), and the job ends on its failure as it would.
constexpr auto commands_finish_limit = std::chrono::seconds(10);

void repost(std::size_t i) {
  std::byte* buf = control_buffers[i].get();
  if (io_irecv_standing(buf, &control_handles[i], i) != 0) io_internal_failure(long(i));
}

}  // namespace

int io_irecv_standing(std::byte* buf, std::uint64_t* slot, std::size_t index) {
  // The buffer address and the index come back to the callback in cb_word[0] and cb_word[1], which
  // is how it knows what to copy and which receive to repost.
  return tavo::tavo_recv(buf, std::int64_t(command_buffer_bytes), vorn::VORN_BYTE, any_client,
                         command_tag, io_config().io_context, slot, nullptr, _mpi_io_cb_func,
                         reinterpret_cast<std::uint64_t>(buf), index);
}

void start_agent_tables() {
  _init_file_table(&_mpi_io_file_table, file_table_initial, file_table_threshold, file_table_growth,
                   std::uint32_t(io_config().tasks));
  // The responder count is raised to 1 if it is 0, so the lists are never sized for none.
  _init_list_pool(&_mpi_io_list_pool, list_pool_initial, list_pool_threshold, list_pool_growth,
                  std::uint32_t(std::max(responder_count(), 1)), io_config().iolist_inc);
  _init_fstype_table(&_mpi_io_fstype_table, fstype_table_size);
}

void empty_agent_tables() {
  _empty_file_table(&_mpi_io_file_table);
  _empty_list_pool(&_mpi_io_list_pool);
}

void post_standing_receives() {
  // At least one receive is posted whatever the setting says, since without one no command could
  // arrive.
  const std::size_t n = std::size_t(std::max(io_config().standing_receives, 1));
  control_handles.assign(n, 0);
  // Every buffer exists before the first receive is posted: a command can arrive at once, and
  // its callback reposts into the table while this loop is still posting.
  control_buffers.clear();
  for (std::size_t i = 0; i < n; ++i)
    control_buffers.push_back(std::make_unique<std::byte[]>(command_buffer_bytes));
  for (std::size_t i = 0; i < n; ++i) repost(i);
}

void finish_agent_commands() {
  const auto until = std::chrono::steady_clock::now() + commands_finish_limit;
  // Ends when no command is running or when the limit is reached, whichever comes first; the
  // caller is not told which.
  while (commands_under_way.load(std::memory_order_acquire) != 0 &&
         std::chrono::steady_clock::now() < until) {
    // One pass of the transport, so that the sends the commands wait for complete.
    int found = 0;
    tavo::tavo_status_t status;
    tavo::tavo_probe(any_client, command_tag, io_config().io_context, 0, &found, &status);
    sched_yield();
  }
}

int open_file_items() {
  Locked hold;
  // Items in use are those allocated but not free: 32 in total with 30 free means 2.
  return int(_mpi_io_file_table.total - _mpi_io_file_table.free);
}

void _mpi_io_cb_func(std::uint64_t* handle_slot) {
  // Declared first so that it is destroyed last, after the answer is sent and the command's copy
  // is freed.
  const UnderWay serving;
  tavo::tavo_status_t status;
  if (tavo::tavo_wait(1, handle_slot, nullptr, &status, 1, 1, 1) != 0) io_internal_failure(0);
  const auto index = std::size_t(status.cb_word[1]);
  const auto* buf = reinterpret_cast<const std::byte*>(status.cb_word[0]);
  const int client = status.source;
  count_agent_thread();
  const auto code = field<std::uint32_t>(buf);
  // These commands hold an 8-byte length at byte 8; the others a 4-byte one at byte 4. The wrong
  // form would read another field as the length.
  const bool long_length = code == std::uint32_t(IoCommand::rdwr) ||
                           code == std::uint32_t(IoCommand::rdwr_cycle) ||
                           code == std::uint32_t(IoCommand::sparse_blocks) ||
                           code == std::uint32_t(IoCommand::sparse_cycle);
  const std::int64_t length =
      long_length ? field<std::int64_t>(buf + 8) : std::int64_t(field<std::uint32_t>(buf + 4));
  // The length is the sender's own claim, so it is held against the buffer and the bytes that
  // really arrived before anything is copied.
  if (length < 0 || length > std::int64_t(command_buffer_bytes) || length > status.bytes)
    io_internal_failure(length);
  if (code == 0 || code > last_io_command || length < minimum_length(IoCommand(code)))
    io_internal_failure(code);
  // Commands live on the heap: callback stacks are small. The copy is zeroed past the command,
  // with a NUL that ends every name it carries and room for the largest fixed layout.
  const std::size_t room = std::max<std::size_t>(std::size_t(length), sizeof(io_rdwr_cmd_t)) + 1;
  std::unique_ptr<std::byte[]> command(new std::byte[room]());
  std::memcpy(command.get(), buf, std::size_t(length));
  // Only after the copy, since a new command may land in the buffer at once. It comes before the
  // serving because that can wait for further messages, and the receive should not be missing
  // meanwhile.
  repost(index);
  const std::byte* c = command.get();
  switch (IoCommand(code)) {
    case IoCommand::open: serve_open(client, c); break;
    case IoCommand::close: serve_close(client, c); break;
    case IoCommand::set_size: serve_set_size(client, c); break;
    case IoCommand::preallocate: serve_preallocate(client, c); break;
    case IoCommand::stat_name:
    case IoCommand::remove: serve_name(client, c, IoCommand(code)); break;
    case IoCommand::get_size: serve_get_size(client, c); break;
    case IoCommand::sync: serve_sync(client, c); break;
    case IoCommand::rdwr:
      // A number of 0 or more marks an atomic access that must wait its turn; a negative one runs
      // at once.
      if (field<io_rdwr_cmd_t>(c).sequence >= 0) {
        serve_sequenced_rdwr(client, c, length);
      } else {
        serve_rdwr(client, c);
      }
      break;
    case IoCommand::get_sequence: serve_get_sequence(client, c); break;
    case IoCommand::nonblocking:
    case IoCommand::split_collective: serve_nonblocking(client, c); break;
    case IoCommand::sequence_token: serve_token(client, c); break;
    case IoCommand::rdwr_cycle: serve_rdwr_cycle(client, c); break;
    case IoCommand::sparse_blocks: serve_sparse_blocks(client, c); break;
    case IoCommand::sparse_cycle: serve_sparse_cycle(client, c); break;
    case IoCommand::reset_shared:
    case IoCommand::seek_shared:
    case IoCommand::fetch_add_shared: serve_shared(client, c, IoCommand(code)); break;
    case IoCommand::ordered: serve_ordered(client, c); break;
    case IoCommand::access_lock: serve_lock(client, c); break;
    case IoCommand::set_buffer_size: serve_buffer_size(client, c); break;
    default: io_internal_failure(code);
  }
}

void _mpi_preallocate(std::int64_t size, file_item_t& item, std::int32_t* result,
                      std::uint32_t* error_class, std::uint32_t* saved_errno) {
  auto fail = [&](Err cls, std::uint32_t e) {
    *result = -1;
    *error_class = std::uint32_t(cls);
    *saved_errno = e;
  };
  if (item.fs_type == int(FsType::parallel) && kirz_loaded()) {
    // The file system's own call covers the range from 0 to size, so the copying below is not
    // needed.
    if (_mpi_kirz_fn.prealloc(item.fd, 0, size) == -1)
      fail(Err::prealloc_failed, std::uint32_t(errno));
    return;
  }
  struct stat st;
  if (::fstat(item.fd, &st) != 0) return fail(Err::fstat_failed, std::uint32_t(errno));
  buffer_slot buffer;
  {
    Locked hold;
    _assign_buffer(item.buffer_size, &buffer);
  }
  // At least 1, because a chunk of 0 would keep the loops below from ever advancing.
  const std::int64_t chunk = std::max<std::int32_t>(buffer.size, 1);
  std::int64_t offset = 0;
  // A write-only descriptor cannot read its data back: the file is only extended.
  const bool readable = (::fcntl(item.fd, F_GETFL) & O_ACCMODE) != O_WRONLY;
  DiskOutcome out;
  // Reads the existing data and writes it back in place, so that holes get storage while the
  // contents stay the same.
  for (std::int64_t left = st.st_size; readable && left > 0 && out.error == Err::success;) {
    const std::int64_t n = std::min(left, chunk);
    out = disk_transfer(item.fd, offset, buffer.data, n, Direction::read, item.descriptor_mutex);
    if (out.error == Err::success && out.bytes > 0)
      out = disk_transfer(item.fd, offset, buffer.data, out.bytes, Direction::write,
                          item.descriptor_mutex);
    // Nothing transferred means the end of the file was reached early or the transfer failed;
    // going on would not advance.
    if (out.bytes == 0) break;
    offset += out.bytes;
    left -= n;
  }
  offset = st.st_size;
  std::memset(buffer.data, 0, std::size_t(chunk));
  // Extends with zeros from the old end. With a file of 10 bytes, a size of 25 and a chunk of 10,
  // it writes 10 bytes at 10 and 5 at 20. A size at or below the old end writes nothing, so the
  // file never shrinks.
  for (std::int64_t left = size - st.st_size; left > 0 && out.error == Err::success;) {
    const std::int64_t n = std::min(left, chunk);
    out = disk_transfer(item.fd, offset, buffer.data, n, Direction::write, item.descriptor_mutex);
    offset += out.bytes;
    left -= n;
  }
  if (out.error != Err::success) fail(out.error, out.saved_errno);
  Locked hold;
  _return_buffer(item.buffer_size, &buffer);
}

}  // namespace mpi
