#include "mpi/comm/context_id.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <vector>

#include "mpi/comm/comm.h"
#include "mpi/comm/services.h"
#include "mpi/core/global_lock.h"
#include "mpi/core/memory.h"

namespace mpi {

int _min_context = 4;
int _max_context = context_bits;
std::uint32_t _context_list[context_words];
int _first_comm = 1;
unsigned seed = 0;

namespace {

using Map = std::int32_t[context_words];

constexpr int no_id = -1;
constexpr std::int32_t all_ones = -1;

// A construction in progress in this task. Entries live in the frames of the constructing threads
// and are kept in ascending order of parent id, at most one per parent.
struct context_contender_t {
  enum State : std::int32_t { agreeing = -1, agreed = 1 };
  std::int32_t parent_id;
  State state;
  context_contender_t* next;
};
context_contender_t* _context_contenders = nullptr;

pthread_mutex_t commit_context_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t commit_context_cond = PTHREAD_COND_INITIALIZER;

bool is_free(int id) { return _context_list[id / 32] >> (id % 32) & 1u; }
void take(int id) { _context_list[id / 32] &= ~(1u << (id % 32)); }

// The lowest id whose bit is set in the map, or `no_id`.
int scan_contexts(const std::int32_t* map) {
  for (int w = 0; w < context_words; ++w)
    if (map[w] != 0) return 32 * w + std::countr_zero(std::uint32_t(map[w]));
  return no_id;
}

int report_no_context(int comm) {
  return _do_error(comm, int(Err::context_ids_exhausted), _max_context - _min_context + 2, 1);
}

void check_pthread(int rc, int line) {
  if (rc != 0) _exit_error(int(Err::internal_failure), line, __FILE__, rc);
}

void wake_contenders() {
  check_pthread(pthread_mutex_lock(&commit_context_lock), __LINE__);
  check_pthread(pthread_cond_broadcast(&commit_context_cond), __LINE__);
  check_pthread(pthread_mutex_unlock(&commit_context_lock), __LINE__);
}

// Waits for a contender with a smaller parent id to commit. The commit lock is taken before the
// global lock is released, so a commit's broadcast cannot fall between the two.
void wait_for_commit(int parent) {
  if (!_mpi_multithreaded) fatal_error_now(parent, int(Err::context_wait_impossible));
  check_pthread(pthread_mutex_lock(&commit_context_lock), __LINE__);
  _mpi_unlock();
  check_pthread(pthread_cond_wait(&commit_context_cond, &commit_context_lock), __LINE__);
  check_pthread(pthread_mutex_unlock(&commit_context_lock), __LINE__);
  _mpi_lock();
}

// Combines a map (64 words) or a flag (1 word) over both groups of an intercommunicator: each
// leader ANDs the other group's contributions and the two leaders exchange their results. Returns
// the lowest id free everywhere (a map; `no_id` when none) or the AND of the flags.
int reduce_inter_context(std::int32_t* buf, int n, int c) {
  constexpr int leader = 0;
  const int remote_size = group(comm(c).remote_group).size;
  const bool is_leader = local_group(c).my_rank == leader;
  std::vector<std::int32_t> gathered;
  std::vector<int> requests;
  if (is_leader) {
    gathered.resize(std::size_t(remote_size) * n);
    requests.resize(remote_size);
    for (int r = 0; r < remote_size; ++r)
      irecv_ints(&gathered[std::size_t(r) * n], n, r, _systag, c, &requests[r]);
  }
  send_ints(buf, n, leader, _systag, c);
  std::int32_t result;
  if (!is_leader) {
    recv_ints(&result, 1, leader, _systag, c);
    return result;
  }
  wait_all(remote_size, requests.data());
  std::vector<std::int32_t> acc(n, all_ones), other(n);
  for (int r = 0; r < remote_size; ++r)
    for (int k = 0; k < n; ++k) acc[k] &= gathered[std::size_t(r) * n + k];
  sendrecv_ints(acc.data(), n, other.data(), n, leader, _systag, c);
  for (int k = 0; k < n; ++k) acc[k] &= other[k];
  result = n == context_words ? scan_contexts(acc.data()) : acc[0];
  for (int r = 0; r < remote_size; ++r)
    if (r != leader) send_ints(&result, 1, r, _systag, c);
  return result;
}

// One agreement pass: the lowest id free on every task of the parent, or `no_id`.
int agreement_pass(int parent, const std::int32_t* map) {
  if (is_inter(parent)) {
    Map copy;
    std::copy_n(map, context_words, copy);
    return reduce_inter_context(copy, context_words, parent);
  }
  Map all;
  allreduce_band_ints(map, all, context_words, parent);
  return scan_contexts(all);
}

// One confirmation pass: whether every task could take the id.
bool confirmation_pass(int parent, std::int32_t flag) {
  if (is_inter(parent)) return reduce_inter_context(&flag, 1, parent) != 0;
  std::int32_t all;
  allreduce_band_ints(&flag, &all, 1, parent);
  return all != 0;
}

// A task outside the new communicator takes part in every pass with a full map and a yes.
int agree_as_outsider(int parent) {
  Map ones;
  std::fill_n(ones, context_words, all_ones);
  for (;;) {
    if (agreement_pass(parent, ones) == no_id) return report_no_context(parent);
    if (confirmation_pass(parent, 1)) return 0;
  }
}

void unlink(context_contender_t* own) {
  context_contender_t** link = &_context_contenders;
  while (*link != own) link = &(*link)->next;
  *link = own->next;
}

// Whether a contender with a smaller parent id has agreed and must commit before `own`.
bool must_wait(const context_contender_t* own) {
  const context_contender_t* e = _context_contenders;
  while (e != own && e->state != context_contender_t::agreed) e = e->next;
  return e != own;
}

int agree_as_member(int parent, int* id) {
  const std::int32_t parent_id = comm(parent).context_id;
  context_contender_t** link = &_context_contenders;
  while (*link != nullptr && (*link)->parent_id < parent_id) link = &(*link)->next;
  if (*link != nullptr && (*link)->parent_id == parent_id)
    return _do_error(parent, int(Err::concurrent_comm_build), ERR_NO_VALUE, 1);
  context_contender_t own{parent_id, context_contender_t::agreeing, *link};
  *link = &own;

  for (;;) {
    Map map;
    std::copy_n(reinterpret_cast<const std::int32_t*>(_context_list), context_words, map);
    const int agreed = agreement_pass(parent, map);
    if (agreed == no_id) {
      unlink(&own);
      wake_contenders();
      return report_no_context(parent);
    }
    own.state = context_contender_t::agreed;
    // Another thread of this task may have taken the id while the lock was given up.
    bool still_free;
    while ((still_free = is_free(agreed)) && must_wait(&own)) wait_for_commit(parent);
    if (!still_free) {
      confirmation_pass(parent, 0);
      continue;
    }
    take(agreed);
    if (!confirmation_pass(parent, 1)) {
      give_back_context(agreed);
      wake_contenders();
      continue;
    }
    unlink(&own);
    wake_contenders();
    *id = agreed;
    return 0;
  }
}

}  // namespace

void init_context_list() {
  for (int id = 0; id < context_bits; ++id) {
    const bool carried = id >= _min_context && id < _max_context;
    std::uint32_t& word = _context_list[id / 32];
    word = carried ? word | 1u << (id % 32) : word & ~(1u << (id % 32));
  }
  _first_comm = 1;
  _context_contenders = nullptr;
}

void give_back_context(int id) { _context_list[id / 32] |= 1u << (id % 32); }

int agree_context(int parent, bool member, int* id) {
  *id = no_id;
  if (_first_comm) {
    _first_comm = 0;
    *id = _min_context;
    take(_min_context);
    return 0;
  }
  if (!is_inter(parent) && local_group(parent).size == 1) {
    if (!member) return 0;
    const int free_id = scan_contexts(reinterpret_cast<const std::int32_t*>(_context_list));
    if (free_id == no_id) return report_no_context(parent);
    take(free_id);
    *id = free_id;
    return 0;
  }
  return member ? agree_as_member(parent, id) : agree_as_outsider(parent);
}

int _get_inter_context(int c, int local_leader, int peer, int remote_leader, int tag, int* id) {
  const bool is_leader = local_group(c).my_rank == local_leader;
  for (;;) {
    std::uint32_t backoff = 0;
    if (is_leader) backoff = _log2(local_group(c).size) * (rand_r(&seed) % 5 + 6) * 30;

    Map map, red;
    std::copy_n(reinterpret_cast<const std::int32_t*>(_context_list), context_words, map);
    reduce_band_ints(map, red, context_words, local_leader, c);
    std::int32_t agreed = no_id;
    if (is_leader) {
      Map other;
      sendrecv_ints(red, context_words, other, context_words, remote_leader, tag, peer);
      for (int k = 0; k < context_words; ++k) red[k] &= other[k];
      agreed = scan_contexts(red);
    }
    bcast_ints(&agreed, 1, local_leader, c);
    if (agreed == no_id) return report_no_context(c);

    const std::int32_t took = is_free(agreed);
    if (took) take(agreed);
    std::int32_t pair[2] = {0, 0}, rpair[2] = {0, 0};
    reduce_band_ints(&took, &pair[0], 1, local_leader, c);
    if (is_leader) {
      pair[1] = std::int32_t(backoff);
      sendrecv_ints(pair, 2, rpair, 2, remote_leader, tag, peer);
      rpair[1] = std::int32_t(std::max(std::uint32_t(rpair[1]), backoff));
      rpair[0] &= pair[0];
    }
    bcast_ints(rpair, 2, local_leader, c);
    if (rpair[0] != 0) {
      *id = agreed;
      return 0;
    }
    if (took) give_back_context(agreed);
    // Both groups sleep the same, larger back-off; the global lock stays held.
    usleep(std::uint32_t(rpair[1]));
  }
}

}  // namespace mpi
