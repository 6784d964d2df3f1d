// The error codes that communicators, groups, topologies, attributes and info report. The
// library's one error table (name, number, class, message) owns these numbers; this list names
// the ones this room uses until that table is in the tree, and must then give way to it.
#pragma once

namespace mpi {

enum class Err : int {
  success = 0,
  invalid_tag = 104,
  invalid_group = 105,
  negative_valuelen = 106,
  zero_stride = 107,
  fatal_internal = 114,
  rank_out_of_range = 121,
  bad_dims = 122,
  predefined_keyval = 124,
  rank_repeated = 125,
  is_intercomm = 129,
  not_intercomm = 130,
  predefined_comm = 131,
  not_graph = 132,
  not_cart = 133,
  invalid_comm = 136,
  invalid_keyval = 137,
  bad_nnodes = 142,
  bad_ndims = 143,
  negative_length = 145,
  edge_out_of_range = 146,
  coord_out_of_range = 147,
  finalized = 151,
  bad_count = 155,
  group_outside_comm = 156,
  no_context = 160,
  copy_failed = 163,
  delete_failed = 164,
  leader_is_self = 166,
  groups_overlap = 167,
  bad_direction = 170,
  bad_color = 172,
  negative_degree = 173,
  negative_ranges = 178,
  range_backward = 179,
  high_differs = 182,
  graph_not_symmetric = 183,
  null_rank_list = 191,
  concurrent_construction = 253,
  commit_wait_unthreaded = 254,
  info_key_absent = 257,
  keyval_wrong_kind = 259,
  info_key_too_long = 280,
  info_value_too_long = 281,
  info_nth_out_of_range = 282,
  invalid_info = 283,
  finalize_delete_failed = 391,
};

}  // namespace mpi
