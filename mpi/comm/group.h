// Groups: ordered lists of task ids, immutable once made except for their reference counts. Rows
// 0, 1 and 2 are the empty, world and self groups; every call that yields an empty group yields
// row 0 and takes no reference on it. Guarded by the global lock.
#pragma once

#include <cstdint>
#include <span>

#include "mpi/core/comm_record.h"

namespace mpi {

inline constexpr int EMPTY_GROUP = 0;
inline constexpr int WORLD_GROUP = 1;
inline constexpr int SELF_GROUP = 2;

inline constexpr int UNDEFINED_RANK = -1;
inline constexpr int PROC_NULL_RANK = -3;

// Most tasks a group made by these calls may hold: the scratch lists of the group, split and
// intercommunicator calls are sized for it.
inline constexpr int max_group_tasks = 16384;

enum class Comparison : int { ident = 0, congruent = 1, similar = 2, unequal = 3 };

inline group_rec& group(int g) { return row<group_rec>(g); }
inline bool valid_group(int g) { return valid_handle(handle_kind_t::group, g); }

// Makes a group of `tasks` (in rank order) held by the application (`user` 1) or by a record.
// No tasks gives the empty group, with no reference taken.
void _make_group(std::span<const std::int32_t> tasks, int* g, int user);

// Start-up: rows 0, 1 and 2, the empty, world and self groups, each held by the application.
void make_predefined_groups();

// Drops the reference that `_make_group` gave a record-held group; the empty group got none.
inline void drop_made_group(int g) {
  if (g != EMPTY_GROUP) drop_ref(handle_kind_t::group, g);
}

// Frees what a group row owns: its rank lists and its node layout.
void release_group(int g);

// Workers shared with the communicator calls; the ranks are already checked.
Comparison _mpi_group_compare(int g1, int g2);
void _mpi_group_union(int g1, int g2, int* g);
void _mpi_group_incl(int g, std::span<const int> ranks, int* ng);
void _mpi_group_excl(int g, std::span<const int> ranks, int* ng);

// The application's group calls: argument checks (reported on communicator 0), then the work.
int group_size(int g, int* size);
int group_rank(int g, int* rank);
int group_translate_ranks(int g1, int n, const int* ranks1, int g2, int* ranks2);
int group_compare(int g1, int g2, int* result);
int group_union(int g1, int g2, int* g);
int group_intersection(int g1, int g2, int* g);
int group_difference(int g1, int g2, int* g);
int group_incl(int g, int n, const int* ranks, int* ng);
int group_excl(int g, int n, const int* ranks, int* ng);
int group_range_incl(int g, int n, const int (*ranges)[3], int* ng);
int group_range_excl(int g, int n, const int (*ranges)[3], int* ng);
int group_free(int* g);

}  // namespace mpi
