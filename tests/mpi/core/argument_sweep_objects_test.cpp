// The argument sweep over the routines of objects: datatypes, groups, communicators, topologies,
// attributes, info, errors, windows and files, and the job-control calls.
#include <climits>
#include <string>
#include <vector>

#include "tests/mpi/core/argument_sweep.h"

namespace argument_sweep {
namespace {

// Feeds MPI routines bad handles, counts, ranks and modes and expects an error code back, while
// the shared objects stay usable. Most tests hand sweep a table whose rows give a name, the kinds
// of argument the routine takes, and a lambda that makes one call from an Args; a row may add a
// starting Base and a list of kind and value pairs. The other tests write out their cases, for
// faults that lie inside an array, in a flag or in the order of calls. All of them draw on the
// objects in o and the buffers buf and other, so a row that frees or changes something must leave
// those fit for the rows and tests that follow.
TEST_F(ArgumentSweep, GroupsAndCommunicators) {
  const std::vector<K> g = {K::group};
  const std::vector<K> c = {K::comm};
  sweep({
      {"MPI_Group_size", g,
       [](const Args& a) {
         int n;
         return MPI_Group_size(a.group, &n);
       }},
      {"MPI_Group_rank", g,
       [](const Args& a) {
         int r;
         return MPI_Group_rank(a.group, &r);
       }},
      {"MPI_Group_translate_ranks",
       {K::group, K::count, K::rank},
       [](const Args& a) {
         // The caller's own rank is replaced by 0, which is valid in any group that has members;
         // every other value goes in as it is. So MPI_PROC_NULL reaches the routine unchanged,
         // which the extra pair at the end of this row relies on.
         int from[1] = {a.rank == o.rank ? 0 : a.rank}, to[1];
         return MPI_Group_translate_ranks(a.group, a.count, from, o.world_group, to);
       },
       Base::plain,
       {{K::rank, MPI_PROC_NULL}}},  // the null process translates to itself
      {"MPI_Group_compare", g,
       [](const Args& a) {
         int result;
         return MPI_Group_compare(a.group, o.world_group, &result);
       }},
      {"MPI_Group_union", g,
       [](const Args& a) {
         // The swept group is the second operand here and the first one in the intersection and
         // difference rows, so between them the rows cover both positions.
         MPI_Group out;
         return MPI_Group_union(o.world_group, a.group, &out);
       }},
      {"MPI_Group_intersection", g,
       [](const Args& a) {
         MPI_Group out;
         return MPI_Group_intersection(a.group, o.world_group, &out);
       }},
      {"MPI_Group_difference", g,
       [](const Args& a) {
         MPI_Group out;
         return MPI_Group_difference(a.group, o.world_group, &out);
       }},
      {"MPI_Group_incl",
       {K::group, K::count, K::rank},
       [](const Args& a) {
         // The array has one entry, so a swept count must be 1 or a value that the routine refuses
         // before it reads the ranks. The same holds for the other rows that pass one-element
         // arrays along with a.count.
         int ranks[1] = {a.rank};
         MPI_Group out;
         return MPI_Group_incl(a.group, a.count, ranks, &out);
       }},
      {"MPI_Group_excl",
       {K::group, K::count, K::rank},
       [](const Args& a) {
         int ranks[1] = {a.rank};
         MPI_Group out;
         return MPI_Group_excl(a.group, a.count, ranks, &out);
       }},
      {"MPI_Group_range_incl",
       {K::group, K::count, K::rank},
       [](const Args& a) {
         // A range is first, last and stride, and the swept rank is the last one. Rank 2 gives {0,
         // 2, 1}, that is ranks 0, 1 and 2.
         int ranges[1][3] = {{0, a.rank, 1}};
         MPI_Group out;
         return MPI_Group_range_incl(a.group, a.count, ranges, &out);
       }},
      {"MPI_Group_range_excl",
       {K::group, K::count, K::rank},
       [](const Args& a) {
         // Here the swept rank is the first of the range, and the range runs down to 0, so the
         // stride has to be -1. Rank 2 gives 2, 1, 0, and rank 0 still gives a valid range of one.
         int ranges[1][3] = {{a.rank, 0, -1}};
         MPI_Group out;
         return MPI_Group_range_excl(a.group, a.count, ranges, &out);
       }},
      {"MPI_Group_free", g,
       [](const Args& a) {
         // The world group is swapped for another handle because other rows and tests go on using
         // o.world_group. The call works on a local copy, since MPI overwrites the handle it is
         // given when the free succeeds.
         MPI_Group out = a.group == o.world_group ? o.freed_group : a.group;
         return MPI_Group_free(&out);
       }},
      {"MPI_Comm_size", c,
       [](const Args& a) {
         int n;
         return MPI_Comm_size(a.comm, &n);
       }},
      {"MPI_Comm_rank", c,
       [](const Args& a) {
         int r;
         return MPI_Comm_rank(a.comm, &r);
       }},
      {"MPI_Comm_compare", c,
       [](const Args& a) {
         int result;
         // MPI_COMM_WORLD is the fixed first operand, so the check under test is the one on the
         // second communicator.
         return MPI_Comm_compare(MPI_COMM_WORLD, a.comm, &result);
       }},
      {"MPI_Comm_group", c,
       [](const Args& a) {
         MPI_Group out;
         return MPI_Comm_group(a.comm, &out);
       }},
      {"MPI_Comm_dup", c,
       [](const Args& a) {
         MPI_Comm out;
         return MPI_Comm_dup(a.comm, &out);
       }},
      {"MPI_Comm_create",
       {K::comm, K::group},
       [](const Args& a) {
         MPI_Comm out;
         return MPI_Comm_create(a.comm, a.group, &out);
       }},
      {"MPI_Comm_split", c,
       [](const Args& a) {
         MPI_Comm out;
         // Every task passes the same colour and key, so a good split puts all of them into one
         // communicator in their old order.
         return MPI_Comm_split(a.comm, 0, 0, &out);
       }},
      {"MPI_Comm_free",
       {K::freeable_comm},
       [](const Args& a) {
         // The copy is needed because a is const and MPI_Comm_free sets the handle it is given to
         // MPI_COMM_NULL.
         MPI_Comm out = a.comm;
         return MPI_Comm_free(&out);
       }},
      {"MPI_Comm_test_inter", c,
       [](const Args& a) {
         int flag;
         return MPI_Comm_test_inter(a.comm, &flag);
       }},
      {"MPI_Comm_remote_size",
       {K::comm, K::not_inter},
       [](const Args& a) {
         // Only an intercommunicator has a remote side. That is why this row and the other two
         // like it start from Base::inter and list not_inter, where the rows for ordinary
         // communicators list inter.
         int n;
         return MPI_Comm_remote_size(a.comm, &n);
       },
       Base::inter},
      {"MPI_Comm_remote_group",
       {K::comm, K::not_inter},
       [](const Args& a) {
         MPI_Group out;
         return MPI_Comm_remote_group(a.comm, &out);
       },
       Base::inter},
      // Every task leads its own side, so every task checks the peer communicator, the remote
      // leader and the tag.
      {"MPI_Intercomm_create",
       {K::comm, K::inter, K::root, K::rank, K::send_tag},
       [](const Args& a) {
         MPI_Comm out;
         // MPI_COMM_WORLD cannot be the local side, as both leaders would then lie in the same
         // group. MPI_COMM_SELF makes each task a side of its own, and its only valid leader is
         // rank 0. Any other communicator is passed on as it is.
         const MPI_Comm local = a.comm == MPI_COMM_WORLD ? MPI_COMM_SELF : a.comm;
         // Flipping the lowest bit pairs the tasks: 0 with 1, 2 with 3, and each names the other.
         // Every task has a partner only if the number of tasks is even. A rank other than the
         // caller's own is passed on unchanged.
         const int remote = a.rank == o.rank ? o.rank ^ 1 : a.rank;
         return MPI_Intercomm_create(local, a.root, MPI_COMM_WORLD, remote, a.tag, &out);
       }},
      {"MPI_Intercomm_create peer",
       {K::comm},
       [](const Args& a) {
         MPI_Comm out;
         // The row above fixes the peer communicator and sweeps the local one; this row does the
         // reverse, with the same pairing of neighbouring ranks.
         return MPI_Intercomm_create(MPI_COMM_SELF, 0, a.comm, o.rank ^ 1, 0, &out);
       }},
      {"MPI_Intercomm_merge",
       {K::comm, K::not_inter},
       [](const Args& a) {
         // Both sides pass the same value for the high argument, which the standard allows; the
         // library then picks which group comes first.
         MPI_Comm out;
         return MPI_Intercomm_merge(a.comm, 0, &out);
       },
       Base::inter},
      {"MPI_Comm_set_name", c, [](const Args& a) { return MPI_Comm_set_name(a.comm, "name"); },
       Base::scratch},
      {"MPI_Comm_get_name", c,
       [](const Args& a) {
         // MPI_MAX_OBJECT_NAME is the room the standard asks the caller to give, terminator
         // included, so no length is passed in.
         char name[MPI_MAX_OBJECT_NAME];
         int length;
         return MPI_Comm_get_name(a.comm, name, &length);
       }},
  });
}

// In this table a.count stands in turn for a number of dimensions, a number of nodes and the room
// in an output array. The queries start from Base::cart or Base::graph, because each kind of
// topology answers only its own queries.
TEST_F(ArgumentSweep, Topologies) {
  sweep({
      {"MPI_Cart_create",
       {K::comm, K::inter, K::count},
       [](const Args& a) {
         // With a.count at 1 this is a line of o.size places, one for each task, so neither the
         // extents nor the number of places gives a reason to refuse.
         int dims[1] = {o.size}, periods[1] = {0};
         MPI_Comm out;
         return MPI_Cart_create(a.comm, a.count, dims, periods, 0, &out);
       }},
      {"MPI_Dims_create",
       {K::count},
       [](const Args& a) {
         // A 0 in dims marks an extent the routine may choose. MPI_Dims_create reads the array as
         // well as writing it, so it has to be set before the call.
         int dims[2] = {0, 0};
         return MPI_Dims_create(a.count, 2, dims);
       }},
      {"MPI_Dims_create ndims",
       {K::count},
       [](const Args& a) {
         int dims[2] = {0, 0};
         // The node count stays at 4 and the number of dimensions is swept. With one dimension the
         // whole 4 goes into dims[0].
         return MPI_Dims_create(4, a.count, dims);
       }},
      {"MPI_Graph_create",
       {K::comm, K::inter, K::count},
       [](const Args& a) {
         // The index array holds running totals of neighbours, so {0} describes one node without
         // any. The edge entry is there only to give the call a real array to point to.
         int index[1] = {0}, edges[1] = {0};
         MPI_Comm out;
         return MPI_Graph_create(a.comm, a.count, index, edges, 0, &out);
       }},
      {"MPI_Topo_test",
       {K::comm},
       [](const Args& a) {
         int status;
         return MPI_Topo_test(a.comm, &status);
       }},
      {"MPI_Graphdims_get",
       {K::comm, K::not_graph},
       [](const Args& a) {
         int nnodes, nedges;
         return MPI_Graphdims_get(a.comm, &nnodes, &nedges);
       },
       Base::graph},
      {"MPI_Graph_get",
       {K::comm, K::not_graph, K::count},
       [](const Args& a) {
         // The same a.count limits both output arrays, so one bad count reaches both limits at
         // once.
         int index[64], edges[64];
         return MPI_Graph_get(a.comm, a.count, a.count, index, edges);
       },
       Base::graph},
      {"MPI_Cartdim_get",
       {K::comm, K::not_cart},
       [](const Args& a) {
         int ndims;
         return MPI_Cartdim_get(a.comm, &ndims);
       },
       Base::cart},
      {"MPI_Cart_get",
       {K::comm, K::not_cart, K::count},
       [](const Args& a) {
         int dims[4], periods[4], coords[4];
         return MPI_Cart_get(a.comm, a.count, dims, periods, coords);
       },
       Base::cart},
      {"MPI_Cart_rank",
       {K::comm, K::not_cart, K::rank},
       [](const Args& a) {
         // The swept rank serves as a coordinate. MPI reads as many coordinates as the grid has
         // dimensions, so one entry is enough only for a grid of one dimension.
         int coords[1] = {a.rank}, r;
         return MPI_Cart_rank(a.comm, coords, &r);
       },
       Base::cart},
      {"MPI_Cart_coords",
       {K::comm, K::not_cart, K::rank, K::count},
       [](const Args& a) {
         int coords[4];
         // Two separate arguments are swept here: the rank whose place is asked for, and the
         // number of coordinates there is room for.
         return MPI_Cart_coords(a.comm, a.rank, a.count, coords);
       },
       Base::cart},
      {"MPI_Graph_neighbors_count",
       {K::comm, K::not_graph, K::rank},
       [](const Args& a) {
         int n;
         return MPI_Graph_neighbors_count(a.comm, a.rank, &n);
       },
       Base::graph},
      {"MPI_Graph_neighbors",
       {K::comm, K::not_graph, K::rank, K::count},
       [](const Args& a) {
         int neighbours[64];
         return MPI_Graph_neighbors(a.comm, a.rank, a.count, neighbours);
       },
       Base::graph},
      {"MPI_Cart_shift",
       {K::comm, K::not_cart, K::count},
       [](const Args& a) {
         int from, to;
         // Directions count from 0, so the usual count of 1 would name a second dimension. It is
         // turned into 0, and all other values, such as a negative one, go in as the direction.
         return MPI_Cart_shift(a.comm, a.count == 1 ? 0 : a.count, 1, &from, &to);
       },
       Base::cart},
      {"MPI_Cart_sub",
       {K::comm, K::not_cart},
       [](const Args& a) {
         // A nonzero entry keeps that dimension, so the good call yields a grid of the same single
         // dimension.
         int remain[1] = {1};
         MPI_Comm out;
         return MPI_Cart_sub(a.comm, remain, &out);
       },
       Base::cart},
      {"MPI_Cart_map",
       {K::comm, K::inter, K::count},
       [](const Args& a) {
         // The grid has exactly one place for each task, so r would be a real rank everywhere, not
         // MPI_UNDEFINED.
         int dims[1] = {o.size}, periods[1] = {0}, r;
         return MPI_Cart_map(a.comm, a.count, dims, periods, &r);
       }},
      {"MPI_Graph_map",
       {K::comm, K::inter, K::count},
       [](const Args& a) {
         int index[1] = {0}, edges[1] = {0}, r;
         return MPI_Graph_map(a.comm, a.count, index, edges, &r);
       }},
  });
}

// Keyvals belong to one kind of object, so the type and window rows start from bases of their own.
// The put, set and delete rows on communicators use Base::scratch, since they change what is
// attached to the communicator they are given.
TEST_F(ArgumentSweep, Attributes) {
  sweep({
      {"MPI_Keyval_free",
       {K::comm_keyval, K::predefined_keyval},
       [](const Args& a) {
         // The keyval that the later rows put, get and delete with must survive this call, so
         // another one is passed in its place. The local k takes the MPI_KEYVAL_INVALID that a
         // successful free writes back.
         int k = a.keyval == o.comm_keyval ? o.freed_keyval : a.keyval;
         return MPI_Keyval_free(&k);
       }},
      {"MPI_Comm_free_keyval",
       {K::comm_keyval, K::predefined_keyval},
       [](const Args& a) {
         int k = a.keyval == o.comm_keyval ? o.freed_keyval : a.keyval;
         return MPI_Comm_free_keyval(&k);
       }},
      {"MPI_Type_free_keyval",
       {K::type_keyval},
       [](const Args& a) {
         // The swap is the same as for communicator keyvals, and o.freed_keyval is again the
         // replacement, whatever kind of object the good keyval belongs to.
         int k = a.keyval == o.type_keyval ? o.freed_keyval : a.keyval;
         return MPI_Type_free_keyval(&k);
       },
       Base::type_keyval},
      {"MPI_Win_free_keyval",
       {K::win_keyval},
       [](const Args& a) {
         int k = a.keyval == o.win_keyval ? o.freed_keyval : a.keyval;
         return MPI_Win_free_keyval(&k);
       },
       Base::win_keyval},
      {"MPI_Attr_put",
       {K::comm, K::comm_keyval, K::predefined_keyval},
       [](const Args& a) { return MPI_Attr_put(a.comm, a.keyval, buf); },
       Base::scratch},
      {"MPI_Attr_get",
       {K::comm, K::comm_keyval},
       [](const Args& a) {
         void* v;
         // A key with no value attached is not an error: the call succeeds and flag is 0. The row
         // therefore does not depend on an earlier put. Predefined keyvals are not listed for the
         // get rows, because reading them is allowed while setting or deleting them is not.
         int flag;
         return MPI_Attr_get(a.comm, a.keyval, &v, &flag);
       }},
      {"MPI_Attr_delete",
       {K::comm, K::comm_keyval, K::predefined_keyval},
       [](const Args& a) { return MPI_Attr_delete(a.comm, a.keyval); },
       Base::scratch},
      {"MPI_Comm_set_attr",
       {K::comm, K::comm_keyval, K::predefined_keyval},
       [](const Args& a) { return MPI_Comm_set_attr(a.comm, a.keyval, buf); },
       Base::scratch},
      {"MPI_Comm_get_attr",
       {K::comm, K::comm_keyval},
       [](const Args& a) {
         void* v;
         int flag;
         return MPI_Comm_get_attr(a.comm, a.keyval, &v, &flag);
       }},
      {"MPI_Comm_delete_attr",
       {K::comm, K::comm_keyval, K::predefined_keyval},
       [](const Args& a) { return MPI_Comm_delete_attr(a.comm, a.keyval); },
       Base::scratch},
      {"MPI_Type_set_attr",
       {K::type, K::type_keyval},
       [](const Args& a) { return MPI_Type_set_attr(a.type, a.keyval, buf); },
       Base::type_keyval},
      {"MPI_Type_get_attr",
       {K::type, K::type_keyval},
       [](const Args& a) {
         void* v;
         // As with communicators, the absence of an attribute is reported through flag and not
         // through the return value.
         int flag;
         return MPI_Type_get_attr(a.type, a.keyval, &v, &flag);
       },
       Base::type_keyval},
      {"MPI_Type_delete_attr",
       {K::type, K::type_keyval},
       [](const Args& a) { return MPI_Type_delete_attr(a.type, a.keyval); },
       Base::type_keyval},
      {"MPI_Win_set_attr",
       {K::win, K::win_keyval},
       [](const Args& a) { return MPI_Win_set_attr(a.win, a.keyval, buf); },
       Base::win_keyval},
      {"MPI_Win_get_attr",
       {K::win, K::win_keyval},
       [](const Args& a) {
         void* v;
         int flag;
         return MPI_Win_get_attr(a.win, a.keyval, &v, &flag);
       },
       Base::win_keyval},
      {"MPI_Win_delete_attr",
       {K::win, K::win_keyval},
       [](const Args& a) { return MPI_Win_delete_attr(a.win, a.keyval); },
       Base::win_keyval},
  });
}

// Apart from the last row, these routines work on an info object itself and start from
// Base::info_object. MPI_Alloc_mem takes info only as hints, where MPI_INFO_NULL is a valid
// argument, so it lists K::info and keeps the default base.
TEST_F(ArgumentSweep, Info) {
  const std::vector<K> i = {K::info_object};
  sweep({
      {"MPI_Info_set",
       {K::info_object, K::key, K::value},
       [](const Args& a) { return MPI_Info_set(a.info, a.key, a.value); },
       Base::info_object},
      {"MPI_Info_delete",
       {K::info_object, K::key},
       [](const Args& a) { return MPI_Info_delete(a.info, a.key); },
       Base::info_object},
      {"MPI_Info_get",
       {K::info_object, K::key, K::count},
       [](const Args& a) {
         // The extra byte is for the terminator, which the length passed to MPI_Info_get does not
         // count.
         char value[MPI_MAX_INFO_VAL + 1];
         int flag;
         return MPI_Info_get(a.info, a.key, a.count, value, &flag);
       },
       Base::info_object},
      {"MPI_Info_get_valuelen",
       {K::info_object, K::key},
       [](const Args& a) {
         int length, flag;
         return MPI_Info_get_valuelen(a.info, a.key, &length, &flag);
       },
       Base::info_object},
      {"MPI_Info_get_nkeys", i,
       [](const Args& a) {
         int n;
         return MPI_Info_get_nkeys(a.info, &n);
       },
       Base::info_object},
      {"MPI_Info_get_nthkey",
       {K::info_object, K::count, K::rank},
       [](const Args& a) {
         char key[MPI_MAX_INFO_KEY + 1];
         // Two kinds share one parameter, the index of the key. A count other than 1 wins;
         // otherwise the rank is used, with the caller's own rank turned into 0. So count -1 gives
         // -1, while count 1 gives 0 for the own rank and the rank itself for any other. Index 0
         // names a key only if the object holds at least one.
         const int n = a.count != 1 ? a.count : a.rank == o.rank ? 0 : a.rank;
         return MPI_Info_get_nthkey(a.info, n, key);
       },
       Base::info_object},
      {"MPI_Info_dup", i,
       [](const Args& a) {
         MPI_Info out;
         return MPI_Info_dup(a.info, &out);
       },
       Base::info_object},
      {"MPI_Info_free", i,
       [](const Args& a) {
         // The free writes MPI_INFO_NULL into the handle it is given, and a is const, hence the
         // copy.
         MPI_Info out = a.info;
         return MPI_Info_free(&out);
       },
       Base::info_object},
      {"MPI_Alloc_mem",
       {K::info, K::count},
       [](const Args& a) {
         void* base = nullptr;
         // The usual count of 1 becomes a request for 64 bytes; any other count is passed on as
         // the size.
         const int rc = MPI_Alloc_mem(a.count == 1 ? 64 : a.count, a.info, &base);
         // Memory is given back only when the allocation succeeded, since base is not a block to
         // free otherwise. The function returns the result of the allocation, not that of the
         // free.
         if (rc == MPI_SUCCESS) MPI_Free_mem(base);
         return rc;
       }},
  });
}

// Some rows end with values that look bad but are valid for that routine, such as a predefined
// handler to free or MPI_FILE_NULL for the file handler calls. A new row needs such a list
// wherever MPI gives a meaning to a value that is refused elsewhere.
TEST_F(ArgumentSweep, ErrorsAndErrorHandlers) {
  sweep({
      {"MPI_Error_class",
       {K::error_code},
       [](const Args& a) {
         int c;
         return MPI_Error_class(a.code, &c);
       },
       Base::plain,  // which has no codes to refuse: every unknown code is of the unknown class
       {{K::error_code, -1},
        {K::error_code, MPI_ERR_LASTCODE + 1000},
        {K::error_code, INT_MAX},
        {K::error_code, INT_MIN}}},
      {"MPI_Error_string",
       {K::error_code},
       [](const Args& a) {
         char text[MPI_MAX_ERROR_STRING];
         int length;
         return MPI_Error_string(a.code, text, &length);
       }},
      {"MPI_Add_error_code",
       {K::error_code},
       [](const Args& a) {
         // The code is passed as the error class that the new code is to belong to, so a value
         // that is no class has to be refused.
         int code;
         return MPI_Add_error_code(a.code, &code);
       }},
      {"MPI_Add_error_string",
       {K::error_code, K::value},
       [](const Args& a) {
         // Comparing with a std::string compares the characters and not the pointers. The ordinary
         // "value" becomes "text" and any other string is passed unchanged. The row starts from
         // Base::user_code because MPI lets a program attach text only to codes and classes it has
         // added itself.
         return MPI_Add_error_string(a.code, a.value == std::string("value") ? "text" : a.value);
       },
       Base::user_code},
      {"MPI_Errhandler_free",
       {K::freeable_errhandler},
       [](const Args& a) {
         // On success the free sets the handle to MPI_ERRHANDLER_NULL, so it gets a copy and not
         // the const argument.
         MPI_Errhandler e = a.errhandler;
         return MPI_Errhandler_free(&e);
       },
       Base::plain,  // a predefined handler is only forgotten by the caller
       {{K::freeable_errhandler, MPI_ERRORS_RETURN},
        {K::freeable_errhandler, MPI_ERRORS_ARE_FATAL}}},
      {"MPI_Errhandler_get",
       {K::comm},
       [](const Args& a) {
         MPI_Errhandler e;
         return MPI_Errhandler_get(a.comm, &e);
       }},
      {"MPI_Errhandler_set",
       {K::comm, K::comm_errhandler},
       [](const Args& a) { return MPI_Errhandler_set(a.comm, a.errhandler); },
       Base::scratch},
      {"MPI_Comm_get_errhandler",
       {K::comm},
       [](const Args& a) {
         MPI_Errhandler e;
         return MPI_Comm_get_errhandler(a.comm, &e);
       }},
      {"MPI_Comm_set_errhandler",
       {K::comm, K::comm_errhandler},
       [](const Args& a) { return MPI_Comm_set_errhandler(a.comm, a.errhandler); },
       Base::scratch},
      {"MPI_Comm_call_errhandler",
       {K::comm},
       [](const Args& a) { return MPI_Comm_call_errhandler(a.comm, a.code); }},
      // MPI_FILE_NULL stands for the default handler of files opened later.
      {"MPI_File_get_errhandler",
       {K::file},
       [](const Args& a) {
         MPI_Errhandler e;
         return MPI_File_get_errhandler(a.file, &e);
       },
       Base::plain,
       {{K::file, MPI_FILE_NULL}}},
      {"MPI_File_set_errhandler",
       {K::file, K::file_errhandler},
       [](const Args& a) { return MPI_File_set_errhandler(a.file, a.errhandler); },
       Base::plain,
       {{K::file, MPI_FILE_NULL}}},
      {"MPI_File_call_errhandler",
       {K::file},
       [](const Args& a) { return MPI_File_call_errhandler(a.file, a.code); },
       Base::plain,
       {{K::file, MPI_FILE_NULL}}},
      {"MPI_Win_get_errhandler",
       {K::win},
       [](const Args& a) {
         MPI_Errhandler e;
         return MPI_Win_get_errhandler(a.win, &e);
       }},
      {"MPI_Win_set_errhandler",
       {K::win, K::win_errhandler},
       [](const Args& a) { return MPI_Win_set_errhandler(a.win, a.errhandler); }},
      {"MPI_Win_call_errhandler",
       {K::win},
       [](const Args& a) { return MPI_Win_call_errhandler(a.win, a.code); }},
  });
}

// The test has two tables because communication calls need an open epoch, while the calls in the
// first table create, free, synchronise or query a window. The two fences on o.win around the
// second table open and close that epoch.
TEST_F(ArgumentSweep, Windows) {
  const std::vector<K> w = {K::win};
  // Put and get take the same kinds of argument and share this list. Accumulate writes out its
  // own, as it also takes an operation.
  const std::vector<K> access = {K::win, K::data_type, K::count, K::dest, K::target_disp};
  sweep({
      {"MPI_Win_create",
       {K::comm, K::inter, K::info, K::count, K::block},
       [](const Args& a) {
         MPI_Win out;
         // A count of 1 stands for a window of 64 bytes and other counts are passed as the size.
         // The swept block is the displacement unit, which MPI requires to be positive.
         return MPI_Win_create(other, a.count == 1 ? 64 : a.count, a.block, a.info, a.comm, &out);
       }},
      {"MPI_Win_free", w,
       [](const Args& a) {
         // The shared window is never freed here: the fences and the whole second table below
         // still need it.
         MPI_Win out = a.win == o.win ? o.freed_win : a.win;
         return MPI_Win_free(&out);
       }},
      {"MPI_Win_lock",
       {K::win, K::rank, K::lock_type},
       [](const Args& a) { return MPI_Win_lock(a.lock_type, a.rank, 0, a.win); }},
      {"MPI_Win_unlock",
       {K::win, K::rank},
       [](const Args& a) { return MPI_Win_unlock(a.rank, a.win); }},
      {"MPI_Win_post",
       {K::win, K::group},
       [](const Args& a) { return MPI_Win_post(a.group, 0, a.win); }},
      {"MPI_Win_start",
       {K::win, K::group},
       [](const Args& a) { return MPI_Win_start(a.group, 0, a.win); }},
      {"MPI_Win_complete", w, [](const Args& a) { return MPI_Win_complete(a.win); }},
      {"MPI_Win_wait", w, [](const Args& a) { return MPI_Win_wait(a.win); }},
      {"MPI_Win_test", w,
       [](const Args& a) {
         int flag;
         return MPI_Win_test(a.win, &flag);
       }},
      {"MPI_Win_fence", w, [](const Args& a) { return MPI_Win_fence(0, a.win); }},
      {"MPI_Win_get_group", w,
       [](const Args& a) {
         MPI_Group out;
         return MPI_Win_get_group(a.win, &out);
       }},
      {"MPI_Win_set_name", w, [](const Args& a) { return MPI_Win_set_name(a.win, "name"); }},
      {"MPI_Win_get_name", w,
       [](const Args& a) {
         char name[MPI_MAX_OBJECT_NAME];
         int length;
         return MPI_Win_get_name(a.win, name, &length);
       }},
  });
  // Inside an access epoch, so that only the bad argument stands in the way.
  ASSERT_EQ(MPI_Win_fence(0, o.win), MPI_SUCCESS);
  sweep({
      {"MPI_Put", access,
       [](const Args& a) {
         // Count and type are used for both the origin and the target side, so the two sides
         // always match and a bad value is bad on both.
         return MPI_Put(buf, a.count, a.type, a.rank, a.target_disp, a.count, a.type, a.win);
       }},
      {"MPI_Get", access,
       [](const Args& a) {
         return MPI_Get(other, a.count, a.type, a.rank, a.target_disp, a.count, a.type, a.win);
       }},
      {"MPI_Accumulate",
       {K::win, K::data_type, K::count, K::dest, K::target_disp, K::rma_op},
       [](const Args& a) {
         // MPI allows only predefined operations in an accumulate, so the operation has the kind
         // rma_op here. An operation made by the user, valid in a reduction, is an error in this
         // call.
         return MPI_Accumulate(buf, a.count, a.type, a.rank, a.target_disp, a.count, a.type, a.op,
                               a.win);
       }},
  });
  // This fence completes whatever the table started and has to succeed, which also shows that the
  // refused calls left the window in working order.
  ASSERT_EQ(MPI_Win_fence(0, o.win), MPI_SUCCESS);
}

// Good objects in the wrong state: each call comes out of turn and is refused, and the object is
// still usable afterwards.
// Ranks, sizes and counts out of range inside the arrays that describe a topology, a group range
// or a typed block of an array.
TEST_F(ArgumentSweep, ArraysOutOfRange) {
  // A case is a plain function pointer, so its lambda may not capture anything. Whatever it uses
  // has to be a local, a constant or something with static storage, as o, buf and other are used
  // here.
  struct Case {
    const char* name;
    int (*call)();
  };
  // Several cases are collective, so all tasks must run the list in the same order. Each case is
  // meant to have one thing wrong, with the other arguments valid, so that the refusal can come
  // only from the check it is named after.
  const Case cases[] = {
      {"MPI_Cart_create with more places than tasks",
       [] {
         // One place too many: with 4 tasks the grid asks for 5.
         int dims[1] = {o.size + 1}, periods[1] = {0};
         MPI_Comm out;
         return MPI_Cart_create(MPI_COMM_WORLD, 1, dims, periods, 0, &out);
       }},
      {"MPI_Cart_create with a negative extent",
       [] {
         // The two negative extents multiply to exactly o.size, for example -1 times -4 is 4. A
         // check on the product alone would accept them; each extent has to be looked at.
         int dims[2] = {-1, -o.size}, periods[2] = {0, 0};
         MPI_Comm out;
         return MPI_Cart_create(MPI_COMM_WORLD, 2, dims, periods, 0, &out);
       }},
      {"MPI_Cart_map with more places than tasks",
       [] {
         int dims[1] = {o.size + 1}, periods[1] = {0}, r;
         return MPI_Cart_map(MPI_COMM_WORLD, 1, dims, periods, &r);
       }},
      {"MPI_Dims_create with a fixed extent that does not divide",
       [] {
         // The first extent is fixed at 3 and the second is free, but 4 nodes cannot be split into
         // rows of 3.
         int dims[2] = {3, 0};
         return MPI_Dims_create(4, 2, dims);
       }},
      {"MPI_Graph_create with an edge past the nodes",
       [] {
         // The index gives the single node one neighbour, so the edge is really read. The only
         // valid neighbour would be node 0.
         int index[1] = {1}, edges[1] = {o.size + 5};
         MPI_Comm out;
         return MPI_Graph_create(MPI_COMM_WORLD, 1, index, edges, 0, &out);
       }},
      {"MPI_Graph_create with a negative edge",
       [] {
         int index[1] = {1}, edges[1] = {-1};
         MPI_Comm out;
         return MPI_Graph_create(MPI_COMM_WORLD, 1, index, edges, 0, &out);
       }},
      {"MPI_Graph_create with a falling index",
       [] {
         // The index holds running totals and may not fall. With {1, 0} the second node would have
         // 0 - 1 = -1 neighbours.
         int index[2] = {1, 0}, edges[1] = {0};
         MPI_Comm out;
         return MPI_Graph_create(MPI_COMM_WORLD, 2, index, edges, 0, &out);
       }},
      {"MPI_Graph_create with more nodes than tasks",
       [] {
         // All totals are 0, so the graph has no edges and the number of nodes is the only thing
         // to refuse.
         std::vector<int> index(o.size + 1, 0);
         int edges[1] = {0};
         MPI_Comm out;
         return MPI_Graph_create(MPI_COMM_WORLD, o.size + 1, index.data(), edges, 0, &out);
       }},
      {"MPI_Group_range_incl with stride 0",
       [] {
         // First and last are equal, so the range might pass for the single rank 0, but a stride
         // of 0 is invalid in itself. Working out the length of the range by dividing by the
         // stride would divide by zero.
         int ranges[1][3] = {{0, 0, 0}};
         MPI_Group out;
         return MPI_Group_range_incl(o.world_group, 1, ranges, &out);
       }},
      {"MPI_Group_incl with a rank twice",
       [] {
         // Rank 0 exists, so each entry is good alone and only a comparison between entries finds
         // the fault.
         int ranks[2] = {0, 0};
         MPI_Group out;
         return MPI_Group_incl(o.world_group, 2, ranks, &out);
       }},
      {"MPI_Group_incl with more ranks than the group",
       [] {
         std::vector<int> ranks(o.size + 1, 0);
         // The ranks are all different, so the rule against duplicates does not apply. With 4
         // tasks they are 0 to 4, and only the last lies outside the group.
         for (int i = 0; i <= o.size; ++i) ranks[i] = i;
         MPI_Group out;
         return MPI_Group_incl(o.world_group, o.size + 1, ranks.data(), &out);
       }},
      {"MPI_Type_create_subarray with a block larger than the array",
       [] {
         // The start is valid, but a block of 5 does not fit an array of 4.
         int sizes[1] = {4}, subsizes[1] = {5}, starts[1] = {0};
         MPI_Datatype t;
         return MPI_Type_create_subarray(1, sizes, subsizes, starts, MPI_ORDER_C, MPI_INT, &t);
       }},
      {"MPI_Type_create_subarray with a start past the end",
       [] {
         // Start 3 lies inside the array and a block of 2 would fit it, yet together they end at
         // 5, past the 4 elements. Only a check on the sum catches this.
         int sizes[1] = {4}, subsizes[1] = {2}, starts[1] = {3};
         MPI_Datatype t;
         return MPI_Type_create_subarray(1, sizes, subsizes, starts, MPI_ORDER_C, MPI_INT, &t);
       }},
      {"MPI_Type_create_subarray with a negative start",
       [] {
         int sizes[1] = {4}, subsizes[1] = {2}, starts[1] = {-1};
         MPI_Datatype t;
         return MPI_Type_create_subarray(1, sizes, subsizes, starts, MPI_ORDER_C, MPI_INT, &t);
       }},
      {"MPI_Type_create_subarray with a bad order",
       [] {
         // The block itself is valid, 0 + 2 within 4, so the order is all there is to refuse.
         int sizes[1] = {4}, subsizes[1] = {2}, starts[1] = {0};
         MPI_Datatype t;
         return MPI_Type_create_subarray(1, sizes, subsizes, starts, 77, MPI_INT, &t);
       }},
      {"MPI_Type_create_darray over a grid of another size",
       [] {
         // The process grid must multiply to the number of tasks passed as the first argument.
         // Here it is one larger.
         int gsizes[1] = {8}, distribs[1] = {MPI_DISTRIBUTE_BLOCK},
             dargs[1] = {MPI_DISTRIBUTE_DFLT_DARG}, psizes[1] = {o.size + 1};
         MPI_Datatype t;
         return MPI_Type_create_darray(o.size, 0, 1, gsizes, distribs, dargs, psizes, MPI_ORDER_C,
                                       MPI_INT, &t);
       }},
      {"MPI_Type_create_darray with a bad distribution",
       [] {
         // The grid now matches the number of tasks, which leaves the distribution as the only bad
         // value.
         int gsizes[1] = {8}, distribs[1] = {77}, dargs[1] = {MPI_DISTRIBUTE_DFLT_DARG},
             psizes[1] = {o.size};
         MPI_Datatype t;
         return MPI_Type_create_darray(o.size, 0, 1, gsizes, distribs, dargs, psizes, MPI_ORDER_C,
                                       MPI_INT, &t);
       }},
      {"MPI_Type_indexed with a negative block",
       [] {
         // The first block is good and the lengths add up to 0, so neither a look at the first
         // entry nor one at the total shows the negative length.
         int blocks[2] = {1, -1}, at[2] = {0, 4};
         MPI_Datatype t;
         return MPI_Type_indexed(2, blocks, at, MPI_INT, &t);
       }},
      {"MPI_Type_create_struct with a bad second type",
       [] {
         int blocks[2] = {1, 1};
         MPI_Aint at[2] = {0, 8};
         // The bad handle comes second, so a check of the first type alone would miss it. The t at
         // the end of the line is the output and not part of the array.
         MPI_Datatype ts[2] = {MPI_INT, garbage}, t;
         return MPI_Type_create_struct(2, blocks, at, ts, &t);
       }},
      {"MPI_Alltoallw with one bad type among good",
       [] {
         std::vector<int> c(o.size, 1), d(o.size, 0);
         std::vector<MPI_Datatype> t(o.size, MPI_INT);
         // Every task spoils the entry for the last task. All counts are 1, so no entry could be
         // skipped as empty.
         t.back() = garbage;
         return MPI_Alltoallw(buf, c.data(), d.data(), t.data(), other, c.data(), d.data(),
                              t.data(), MPI_COMM_WORLD);
       }},
      {"MPI_Waitall with one garbage request among null ones",
       [] {
         // Null requests are legal in MPI_Waitall and count as complete, so the call has to get
         // past the first one to meet the bad handle in the middle.
         MPI_Request rs[3] = {MPI_REQUEST_NULL, garbage, MPI_REQUEST_NULL};
         return MPI_Waitall(3, rs, MPI_STATUSES_IGNORE);
       }},
  };
  // EXPECT lets the remaining cases run after a failure, and the name tells which one it was. It
  // also keeps the tasks in step for the collective cases.
  for (const Case& c : cases) EXPECT_NE(c.call(), MPI_SUCCESS) << c.name;

  // The receive counts of a gather matter only at the root, so only the root sees a bad one; the
  // other tasks learn of it from the cross-task check, which only the develop level makes.
  if (!at_develop_level()) return;
  // The arrays have one entry for each task, with all displacements at 0. The next line makes the
  // count for the last task negative.
  std::vector<int> c(o.size, 1), d(o.size, 0);
  c.back() = -1;
  EXPECT_NE(MPI_Gatherv(buf, 1, MPI_INT, other, c.data(), d.data(), MPI_INT, 0, MPI_COMM_WORLD),
            MPI_SUCCESS);
}

// The job-control calls answer a bad transport handle, mode or delay with a nonzero result.
TEST_F(ArgumentSweep, JobControl) {
  mpc_bandwidth_t result{};
  // Handle 0 is kept while the mode varies, and the answer must be exactly -1. Modes 1 and 2 are
  // missing from the list because the calls below use them as valid ones.
  for (int mode : {0, 3, -1, INT_MAX}) EXPECT_EQ(mpc_bandwidth(0, mode, &result), -1) << mode;
  // Now the mode is a valid 1 and the handle varies. Here any nonzero result will do.
  for (int handle : {-1, garbage, INT_MIN, INT_MAX})
    EXPECT_NE(mpc_bandwidth(handle, 1, &result), 0) << handle;
  // A good call after all the refused ones shows that they left nothing behind that would make it
  // fail.
  EXPECT_EQ(mpc_bandwidth(0, 2, &result), 0);
  // The delay is read first so that the test can show that the refused negative value did not
  // change it, whatever the setting was.
  const int delay = mpc_queryintrdelay();
  EXPECT_LT(mpc_setintrdelay(-5), 0);
  EXPECT_EQ(mpc_queryintrdelay(), delay);
}

// Output space smaller than the result: the call either refuses or fills only what it was given,
// and never writes past it. Each output is followed by a guard that must keep its value.
TEST_F(ArgumentSweep, ShortOutputs) {
  constexpr int guard = 0x7e7e7e7e;
  // The fence lies directly behind the eight ints of room, so a write past the end changes it. The
  // room starts as zeros, which also reveals a write that stays inside the array but goes beyond
  // the limit given to the call.
  struct Guarded {
    int room[8] = {};
    int fence = guard;
  };

  // A receive shorter than the message is truncated, and says so.
  Guarded in;
  const int sent[4] = {1, 2, 3, 4};
  MPI_Request r;
  // The message goes to the sender itself, so the send must not block: the matching receive is
  // posted only afterwards by the same task.
  ASSERT_EQ(MPI_Isend(sent, 4, MPI_INT, o.rank, 31, MPI_COMM_WORLD, &r), MPI_SUCCESS);
  // No error class is negative, so -1 would show that MPI_Error_class had not stored a result.
  int error_class = -1;
  // A library may return codes of its own, so the code is first mapped to its class, which can be
  // compared with a standard constant.
  MPI_Error_class(MPI_Recv(in.room, 2, MPI_INT, o.rank, 31, MPI_COMM_WORLD, MPI_STATUS_IGNORE),
                  &error_class);
  EXPECT_EQ(error_class, MPI_ERR_TRUNCATE);
  EXPECT_EQ(MPI_Wait(&r, MPI_STATUS_IGNORE), MPI_SUCCESS);
  // Only two elements were allowed in. Had the third arrived, this would hold 3.
  EXPECT_EQ(in.room[2], 0);

  // Packing into too little space, and unpacking more than the packed bytes hold.
  Guarded packed;
  int position = 0;
  // Sixteen ints take 64 bytes where int has 4, twice the 32 bytes of room.
  EXPECT_NE(MPI_Pack(buf, 16, MPI_INT, packed.room, sizeof packed.room, &position, MPI_COMM_WORLD),
            MPI_SUCCESS);
  EXPECT_EQ(packed.fence, guard);
  // The position now lies 4 bytes past the end of the buffer, so the room left is negative. If it
  // were computed without a sign it would look huge and the single int would seem to fit.
  position = sizeof packed.room + 4;
  EXPECT_NE(MPI_Pack(buf, 1, MPI_INT, packed.room, sizeof packed.room, &position, MPI_COMM_WORLD),
            MPI_SUCCESS);
  EXPECT_EQ(packed.fence, guard);
  Guarded out;
  position = 0;
  // Eight ints fit the output, but the input is said to hold only 8 bytes, enough for two. The
  // limit that matters is the one on the packed data.
  EXPECT_NE(MPI_Unpack(packed.room, 8, &position, out.room, 8, MPI_INT, MPI_COMM_WORLD),
            MPI_SUCCESS);
  EXPECT_EQ(out.fence, guard);
  MPI_Aint at = 0;
  // The external32 format also uses 4 bytes for an MPI_INT, so 16 of them again exceed the room.
  // This call keeps its position in an MPI_Aint, hence the separate variable.
  EXPECT_NE(MPI_Pack_external("external32", buf, 16, MPI_INT, packed.room, sizeof packed.room, &at),
            MPI_SUCCESS);
  EXPECT_EQ(packed.fence, guard);

  // Queries that copy at most what they are given room for.
  Guarded graph_edges, cart_coords, neighbours;
  int index[8];
  // Unlike the pack calls, this one succeeds: the limits of one index and one edge say how much to
  // copy, not how much there is. The second edge slot must still be zero.
  EXPECT_EQ(MPI_Graph_get(o.graph, 1, 1, index, graph_edges.room), MPI_SUCCESS);
  EXPECT_EQ(graph_edges.room[1], 0);
  int dims[1], periods[1];
  // With room for no dimension at all the call still succeeds and may not touch any of the three
  // arrays.
  EXPECT_EQ(MPI_Cart_get(o.cart, 0, dims, periods, cart_coords.room), MPI_SUCCESS);
  EXPECT_EQ(cart_coords.room[0], 0);
  EXPECT_EQ(MPI_Graph_neighbors(o.graph, 0, 0, neighbours.room), MPI_SUCCESS);
  EXPECT_EQ(neighbours.room[0], 0);

  // In the default, filtered mode only the keys the library knows are kept, as parsed values.
  struct GuardedText {
    // Three characters and the terminator fill the text exactly. The int behind it needs no
    // padding, so a fifth byte would land in the fence.
    char text[4];
    int fence = guard;
  } value;
  int flag = 0;
  EXPECT_EQ(MPI_Info_set(o.info, "ORVEK_win_cache", "123456789"), MPI_SUCCESS);
  // The length of 3 leaves out the terminator, so four bytes are written. The nine digits are cut
  // to "123", and flag still reports that the key was found.
  EXPECT_EQ(MPI_Info_get(o.info, "ORVEK_win_cache", 3, value.text, &flag), MPI_SUCCESS);
  EXPECT_EQ(flag, 1);
  EXPECT_STREQ(value.text, "123");
  EXPECT_EQ(value.fence, guard);
  // The info object is shared by the fixture's users, so the key is taken out again.
  EXPECT_EQ(MPI_Info_delete(o.info, "ORVEK_win_cache"), MPI_SUCCESS);

  // A type's contents need more room than given: refused, nothing written.
  MPI_Datatype vector;
  // The type is only inspected and never used to communicate, so it needs no commit.
  ASSERT_EQ(MPI_Type_vector(2, 1, 3, MPI_INT, &vector), MPI_SUCCESS);
  Guarded ints;
  // Zero addresses are offered in the call below, but C++ has no arrays of length 0, so one unused
  // element stands here.
  MPI_Aint addresses[1];
  MPI_Datatype ts[1];
  // A vector type is described by three integers, its count, block length and stride, and by one
  // old type. Room for one type is enough, so the refusal comes from the single integer slot.
  EXPECT_NE(MPI_Type_get_contents(vector, 1, 0, 1, ints.room, addresses, ts), MPI_SUCCESS);
  EXPECT_EQ(ints.room[0], 0);
  EXPECT_EQ(MPI_Type_free(&vector), MPI_SUCCESS);
}

// Modes, asserts, directions and groups that no call accepts, on good objects.
TEST_F(ArgumentSweep, BadModesAndFlags) {
  struct Case {
    const char* name;
    int (*call)();
  };
  const Case cases[] = {
      {"MPI_Win_fence with a start assert", [] { return MPI_Win_fence(MPI_MODE_NOCHECK, o.win); }},
      {"MPI_Win_fence with an unknown assert", [] { return MPI_Win_fence(0x100, o.win); }},
      {"MPI_Win_post with a fence assert",
       [] { return MPI_Win_post(o.world_group, MPI_MODE_NOPRECEDE, o.win); }},
      {"MPI_Win_start with a post assert",
       [] { return MPI_Win_start(o.world_group, MPI_MODE_NOSTORE, o.win); }},
      {"MPI_Win_lock with a fence assert",
       [] { return MPI_Win_lock(MPI_LOCK_SHARED, o.rank, MPI_MODE_NOSUCCEED, o.win); }},
      {"MPI_File_seek from an unknown place", [] { return MPI_File_seek(o.file, 0, 77); }},
      {"MPI_File_seek_shared from an unknown place",
       [] { return MPI_File_seek_shared(o.file, 0, -1); }},
      {"MPI_Comm_create with a group beyond the communicator",
       [] {
         // The group must be part of the communicator's group. MPI_COMM_SELF holds only the
         // caller, so the world group goes beyond it as soon as there are two tasks.
         MPI_Comm out;
         return MPI_Comm_create(MPI_COMM_SELF, o.world_group, &out);
       }},
      {"MPI_Intercomm_create with the caller as its own remote leader",
       [] {
         // The caller leads its local side and is also named as the remote leader. The two groups
         // would overlap, which MPI forbids.
         MPI_Comm out;
         return MPI_Intercomm_create(MPI_COMM_SELF, 0, MPI_COMM_WORLD, o.rank, 0, &out);
       }},
  };
  for (const Case& c : cases) EXPECT_NE(c.call(), MPI_SUCCESS) << c.name;

  // Access modes that contradict themselves, or that create a file that must already exist.
  const std::string name = o.file_name + ".modes";
  // MPI wants exactly one of read-only, write-only and read-write, so 0 has too few and the next
  // two have too many. Creating, or insisting on a new file, does not go with read-only, and
  // sequential access does not go with read-write.
  for (int amode :
       {0, MPI_MODE_RDONLY | MPI_MODE_WRONLY, MPI_MODE_RDONLY | MPI_MODE_RDWR,
        MPI_MODE_RDONLY | MPI_MODE_CREATE, MPI_MODE_RDONLY | MPI_MODE_EXCL,
        MPI_MODE_RDWR | MPI_MODE_SEQUENTIAL | MPI_MODE_APPEND | 0x40000, MPI_MODE_RDWR}) {
    // The handle starts as null so that the check after the open can tell whether a file was
    // opened after all.
    MPI_File f = MPI_FILE_NULL;
    EXPECT_NE(MPI_File_open(MPI_COMM_WORLD, name.c_str(), amode, MPI_INFO_NULL, &f), MPI_SUCCESS)
        << "amode " << amode;
    // If a mode is accepted against expectation, the file is closed so that the failure does not
    // leave an open handle to disturb the next mode.
    if (f != MPI_FILE_NULL) MPI_File_close(&f);
  }
}

TEST_F(ArgumentSweep, CallsOutOfTurn) {
  // A window is outside every epoch only until its first fence: a fence closes one epoch and opens
  // the next.
  static MPI_Win fresh;
  // The window is created after the static declaration, which lets the lambdas below use it
  // without a capture. No fence may be called on it before the cases have run, or its put, get and
  // accumulate would no longer be outside an epoch.
  ASSERT_EQ(MPI_Win_create(other, sizeof other, 1, MPI_INFO_NULL, MPI_COMM_WORLD, &fresh),
            MPI_SUCCESS);
  // A new window starts with MPI_ERRORS_ARE_FATAL, so without this line the first refused call on
  // it would end the job instead of returning a code.
  MPI_Win_set_errhandler(fresh, MPI_ERRORS_RETURN);
  struct Case {
    const char* name;
    int (*call)();
  };
  const Case cases[] = {
      {"MPI_Win_complete without MPI_Win_start", [] { return MPI_Win_complete(o.win); }},
      {"MPI_Win_wait without MPI_Win_post", [] { return MPI_Win_wait(o.win); }},
      {"MPI_Win_test without MPI_Win_post",
       [] {
         int flag;
         return MPI_Win_test(o.win, &flag);
       }},
      {"MPI_Win_unlock without MPI_Win_lock", [] { return MPI_Win_unlock(o.rank, o.win); }},
      {"MPI_Put outside an epoch",
       [] { return MPI_Put(buf, 1, MPI_INT, o.rank, 0, 1, MPI_INT, fresh); }},
      {"MPI_Get outside an epoch",
       [] { return MPI_Get(other, 1, MPI_INT, o.rank, 0, 1, MPI_INT, fresh); }},
      {"MPI_Accumulate outside an epoch",
       [] { return MPI_Accumulate(buf, 1, MPI_INT, o.rank, 0, 1, MPI_INT, MPI_SUM, fresh); }},
      {"MPI_Bsend without a buffer",
       [] { return MPI_Bsend(buf, 4, MPI_INT, o.rank, 21, MPI_COMM_WORLD); }},
      {"MPI_Type_get_contents of a predefined type",
       [] {
         // The arrays are real and have room, so the refusal can only come from the type: MPI does
         // not allow a predefined type to be taken apart.
         int ints[1];
         MPI_Aint addresses[1];
         MPI_Datatype ts[1];
         return MPI_Type_get_contents(MPI_INT, 1, 1, 1, ints, addresses, ts);
       }},
      {"MPI_Op_create without a function",
       [] {
         MPI_Op op;
         return MPI_Op_create(nullptr, 1, &op);
       }},
      {"MPI_Errhandler_create without a function",
       [] {
         MPI_Errhandler e;
         return MPI_Errhandler_create(nullptr, &e);
       }},
      {"MPI_Comm_create_errhandler without a function",
       [] {
         MPI_Errhandler e;
         return MPI_Comm_create_errhandler(nullptr, &e);
       }},
      {"MPI_Win_create_errhandler without a function",
       [] {
         MPI_Errhandler e;
         return MPI_Win_create_errhandler(nullptr, &e);
       }},
      {"MPI_File_create_errhandler without a function",
       [] {
         MPI_Errhandler e;
         return MPI_File_create_errhandler(nullptr, &e);
       }},
      {"MPI_Register_datarep under a name already taken",
       [] {
         // MPI itself defines "native", so the name is taken from the start. The null conversion
         // functions are allowed and the extent callback is well formed, which leaves only the
         // name to refuse.
         return MPI_Register_datarep(
             "native", MPI_CONVERSION_FN_NULL, MPI_CONVERSION_FN_NULL,
             [](MPI_Datatype, MPI_Aint* e, void*) {
               *e = 4;
               return MPI_SUCCESS;
             },
             nullptr);
       }},
      {"MPI_File_read_all_end without a begin",
       [] { return MPI_File_read_all_end(o.file, other, MPI_STATUS_IGNORE); }},
  };
  for (const Case& c : cases) EXPECT_NE(c.call(), MPI_SUCCESS) << c.name;

  // A persistent request started twice, and a split collective begun twice.
  ASSERT_EQ(MPI_Start(&o.persistent), MPI_SUCCESS);
  // The second start must be refused without disturbing the first, which is still active and is
  // completed below.
  EXPECT_NE(MPI_Start(&o.persistent), MPI_SUCCESS) << "MPI_Start of an active request";
  // This message to the task itself lets the active request finish; without it the wait below
  // would have nothing to complete it.
  ASSERT_EQ(MPI_Send(buf, 1, MPI_INT, o.rank, 0, MPI_COMM_WORLD), MPI_SUCCESS);
  // Completing a persistent request makes it inactive but does not free it, so o.persistent can be
  // started again later.
  EXPECT_EQ(MPI_Wait(&o.persistent, MPI_STATUS_IGNORE), MPI_SUCCESS);
  ASSERT_EQ(MPI_File_read_at_all_begin(o.file, 0, other, 1, MPI_INT), MPI_SUCCESS);
  // MPI allows one split collective at a time on a file handle. The first stays under way, and the
  // end below must still complete it.
  EXPECT_NE(MPI_File_read_at_all_begin(o.file, 0, other, 1, MPI_INT), MPI_SUCCESS)
      << "a second split collective on one file";
  EXPECT_EQ(MPI_File_read_at_all_end(o.file, other, MPI_STATUS_IGNORE), MPI_SUCCESS);

  // The free comes after the last case that uses the window. It is collective, so every task has
  // to get here.
  EXPECT_EQ(MPI_Win_free(&fresh), MPI_SUCCESS);

  // The window still opens epochs.
  EXPECT_EQ(MPI_Win_fence(0, o.win), MPI_SUCCESS);
  // The same kind of put that was refused on the fresh window succeeds here, because the fence
  // before it has opened an epoch.
  EXPECT_EQ(MPI_Put(buf, 1, MPI_INT, o.rank, 0, 1, MPI_INT, o.win), MPI_SUCCESS);
  EXPECT_EQ(MPI_Win_fence(0, o.win), MPI_SUCCESS);
}

// Reads go into other and writes come from buf throughout. Bad offsets are swept only for routines
// that take an offset; those that use a file pointer have none to check.
TEST_F(ArgumentSweep, Files) {
  const std::vector<K> f = {K::file};
  const std::vector<K> data = {K::file, K::data_type, K::count};
  // Calls with an explicit offset add K::offset to the kinds in data, which serves the calls that
  // move the individual or the shared file pointer.
  const std::vector<K> at = {K::file, K::data_type, K::count, K::offset};
  sweep({
      {"MPI_File_open",
       {K::comm, K::inter, K::info},
       [](const Args& a) {
         MPI_File out;
         // The mode has no MPI_MODE_CREATE, so the good call depends on the file already being
         // there.
         return MPI_File_open(a.comm, o.file_name.c_str(), MPI_MODE_RDWR, a.info, &out);
       }},
      {"MPI_File_close", f,
       [](const Args& a) {
         // The shared file must stay open for the rest of the table, so another handle is closed
         // in its place, and through a copy that MPI can overwrite.
         MPI_File out = a.file == o.file ? o.freed_file : a.file;
         return MPI_File_close(&out);
       }},
      {"MPI_File_delete",
       {K::info},
       [](const Args& a) { return MPI_File_delete((o.file_name + ".none").c_str(), a.info); }},
      {"MPI_File_set_size",
       {K::file, K::offset},
       [](const Args& a) { return MPI_File_set_size(a.file, a.offset); }},
      {"MPI_File_preallocate",
       {K::file, K::offset},
       [](const Args& a) { return MPI_File_preallocate(a.file, a.offset); }},
      {"MPI_File_get_size", f,
       [](const Args& a) {
         MPI_Offset s;
         return MPI_File_get_size(a.file, &s);
       }},
      {"MPI_File_get_group", f,
       [](const Args& a) {
         MPI_Group out;
         return MPI_File_get_group(a.file, &out);
       }},
      {"MPI_File_get_amode", f,
       [](const Args& a) {
         int mode;
         return MPI_File_get_amode(a.file, &mode);
       }},
      {"MPI_File_set_info",
       {K::file, K::info},
       [](const Args& a) { return MPI_File_set_info(a.file, a.info); }},
      {"MPI_File_get_info", f,
       [](const Args& a) {
         MPI_Info out;
         return MPI_File_get_info(a.file, &out);
       }},
      {"MPI_File_set_view",
       {K::file, K::data_type, K::offset, K::datarep, K::info},
       [](const Args& a) {
         // One type serves as both elementary type and file type. MPI requires the file type to be
         // built from the elementary type, and using the same type for both meets that rule.
         return MPI_File_set_view(a.file, a.offset, a.type, a.type, a.datarep, a.info);
       }},
      {"MPI_File_get_view", f,
       [](const Args& a) {
         MPI_Offset disp;
         MPI_Datatype etype, filetype;
         // MPI_MAX_DATAREP_STRING is the room the standard sets for the name, as the call has no
         // length argument.
         char rep[MPI_MAX_DATAREP_STRING];
         return MPI_File_get_view(a.file, &disp, &etype, &filetype, rep);
       }},
      {"MPI_File_get_type_extent",
       {K::file, K::type},
       [](const Args& a) {
         MPI_Aint e;
         return MPI_File_get_type_extent(a.file, a.type, &e);
       }},
      {"MPI_File_set_atomicity", f,
       [](const Args& a) { return MPI_File_set_atomicity(a.file, 0); }},
      {"MPI_File_get_atomicity", f,
       [](const Args& a) {
         int flag;
         return MPI_File_get_atomicity(a.file, &flag);
       }},
      {"MPI_File_sync", f, [](const Args& a) { return MPI_File_sync(a.file); }},
      {"MPI_File_read_at", at,
       [](const Args& a) {
         return MPI_File_read_at(a.file, a.offset, other, a.count, a.type, MPI_STATUS_IGNORE);
       }},
      {"MPI_File_read_at_all", at,
       [](const Args& a) {
         // The collective form takes the same arguments as the one above but has to be called by
         // all tasks of the file, so every task must reach this row.
         return MPI_File_read_at_all(a.file, a.offset, other, a.count, a.type, MPI_STATUS_IGNORE);
       }},
      {"MPI_File_write_at", at,
       [](const Args& a) {
         return MPI_File_write_at(a.file, a.offset, buf, a.count, a.type, MPI_STATUS_IGNORE);
       }},
      {"MPI_File_write_at_all", at,
       [](const Args& a) {
         return MPI_File_write_at_all(a.file, a.offset, buf, a.count, a.type, MPI_STATUS_IGNORE);
       }},
      {"MPI_File_iread_at", at,
       [](const Args& a) {
         MPI_Request r;
         return MPI_File_iread_at(a.file, a.offset, other, a.count, a.type, &r);
       }},
      {"MPI_File_iwrite_at", at,
       [](const Args& a) {
         MPI_Request r;
         return MPI_File_iwrite_at(a.file, a.offset, buf, a.count, a.type, &r);
       }},
      {"MPI_File_read", data,
       [](const Args& a) {
         return MPI_File_read(a.file, other, a.count, a.type, MPI_STATUS_IGNORE);
       }},
      {"MPI_File_read_all", data,
       [](const Args& a) {
         return MPI_File_read_all(a.file, other, a.count, a.type, MPI_STATUS_IGNORE);
       }},
      {"MPI_File_write", data,
       [](const Args& a) {
         return MPI_File_write(a.file, buf, a.count, a.type, MPI_STATUS_IGNORE);
       }},
      {"MPI_File_write_all", data,
       [](const Args& a) {
         return MPI_File_write_all(a.file, buf, a.count, a.type, MPI_STATUS_IGNORE);
       }},
      {"MPI_File_iread", data,
       [](const Args& a) {
         MPI_Request r;
         return MPI_File_iread(a.file, other, a.count, a.type, &r);
       }},
      {"MPI_File_iwrite", data,
       [](const Args& a) {
         MPI_Request r;
         return MPI_File_iwrite(a.file, buf, a.count, a.type, &r);
       }},
      {"MPI_File_seek",
       {K::file, K::offset},
       [](const Args& a) { return MPI_File_seek(a.file, a.offset, MPI_SEEK_SET); }},
      {"MPI_File_get_position", f,
       [](const Args& a) {
         // The trailing underscore keeps this offset apart from the list of kinds called at.
         MPI_Offset at_;
         return MPI_File_get_position(a.file, &at_);
       }},
      {"MPI_File_get_byte_offset",
       {K::file, K::offset},
       [](const Args& a) {
         MPI_Offset disp;
         return MPI_File_get_byte_offset(a.file, a.offset, &disp);
       }},
      {"MPI_File_read_shared", data,
       [](const Args& a) {
         // The shared file pointer is common to all tasks that opened the file, so an access by
         // one task moves it for the others.
         return MPI_File_read_shared(a.file, other, a.count, a.type, MPI_STATUS_IGNORE);
       }},
      {"MPI_File_write_shared", data,
       [](const Args& a) {
         return MPI_File_write_shared(a.file, buf, a.count, a.type, MPI_STATUS_IGNORE);
       }},
      {"MPI_File_iread_shared", data,
       [](const Args& a) {
         MPI_Request r;
         return MPI_File_iread_shared(a.file, other, a.count, a.type, &r);
       }},
      {"MPI_File_iwrite_shared", data,
       [](const Args& a) {
         MPI_Request r;
         return MPI_File_iwrite_shared(a.file, buf, a.count, a.type, &r);
       }},
      {"MPI_File_read_ordered", data,
       [](const Args& a) {
         // The ordered calls also use the shared pointer, but they are collective and take the
         // tasks in rank order.
         return MPI_File_read_ordered(a.file, other, a.count, a.type, MPI_STATUS_IGNORE);
       }},
      {"MPI_File_write_ordered", data,
       [](const Args& a) {
         return MPI_File_write_ordered(a.file, buf, a.count, a.type, MPI_STATUS_IGNORE);
       }},
      {"MPI_File_seek_shared",
       {K::file, K::offset},
       [](const Args& a) { return MPI_File_seek_shared(a.file, a.offset, MPI_SEEK_SET); }},
      {"MPI_File_get_position_shared", f,
       [](const Args& a) {
         MPI_Offset at_;
         return MPI_File_get_position_shared(a.file, &at_);
       }},
      {"MPI_File_read_at_all_begin", at,
       [](const Args& a) {
         // A begin that succeeded would leave a split operation open on the file. The end rows at
         // the bottom of the table count on there being none.
         return MPI_File_read_at_all_begin(a.file, a.offset, other, a.count, a.type);
       }},
      {"MPI_File_write_at_all_begin", at,
       [](const Args& a) {
         return MPI_File_write_at_all_begin(a.file, a.offset, buf, a.count, a.type);
       }},
      {"MPI_File_read_all_begin", data,
       [](const Args& a) { return MPI_File_read_all_begin(a.file, other, a.count, a.type); }},
      {"MPI_File_write_all_begin", data,
       [](const Args& a) { return MPI_File_write_all_begin(a.file, buf, a.count, a.type); }},
      {"MPI_File_read_ordered_begin", data,
       [](const Args& a) { return MPI_File_read_ordered_begin(a.file, other, a.count, a.type); }},
      {"MPI_File_write_ordered_begin", data,
       [](const Args& a) { return MPI_File_write_ordered_begin(a.file, buf, a.count, a.type); }},
      // No split operation is under way, so an end fails even on the good file.
      {"MPI_File_read_at_all_end", f,
       [](const Args& a) { return MPI_File_read_at_all_end(a.file, other, MPI_STATUS_IGNORE); }},
      {"MPI_File_write_at_all_end", f,
       [](const Args& a) { return MPI_File_write_at_all_end(a.file, buf, MPI_STATUS_IGNORE); }},
      {"MPI_File_read_all_end", f,
       [](const Args& a) { return MPI_File_read_all_end(a.file, other, MPI_STATUS_IGNORE); }},
      {"MPI_File_write_all_end", f,
       [](const Args& a) { return MPI_File_write_all_end(a.file, buf, MPI_STATUS_IGNORE); }},
      {"MPI_File_read_ordered_end", f,
       [](const Args& a) { return MPI_File_read_ordered_end(a.file, other, MPI_STATUS_IGNORE); }},
      {"MPI_File_write_ordered_end", f,
       [](const Args& a) { return MPI_File_write_ordered_end(a.file, buf, MPI_STATUS_IGNORE); }},
  });
}

}  // namespace
}  // namespace argument_sweep
