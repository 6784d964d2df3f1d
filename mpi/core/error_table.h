// The library's error codes. Every code the library reports is one row below: its name, its
// number, its MPI error class, what its value argument is, and its text in the message catalog
// "qarvo.cat". The constants (`Err`), the class lookup and the catalog all come from these rows.
//
// Codes 50 to 98 are the error classes themselves; each is also a code of its own. Codes 101 to 500
// are the library's particular errors. Codes from 501 up are made by the application
// (MPI_Add_error_class, MPI_Add_error_code) and are not here.
//
// A text is the reason, two blanks, then the details: MPI_Error_string shows only the reason. The
// details may show the value the error is reported with, always as argument 1 and never in the
// reason, so that a report without a value can print the reason alone: `%1$lld` for a number
// (Value::number), `%1$s` for a text (Value::text).
//
// Everything here is constant; no lock guards it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/roq/catalog.h"

namespace mpi {

// The catalog that holds the library's texts.
inline constexpr std::string_view error_catalog_name = "qarvo.cat";

// The value an error is reported with when it has none to show.
inline constexpr std::int64_t ERR_NO_VALUE = 1234567890;

// The library's own codes end here; the application's begin after.
inline constexpr int last_library_code = 500;

// The MPI error classes, numbered as in mpi.h.
enum class ErrClass : int {
  // Success is the one class with no row in TAVO_ERRORS, so it is added by hand where the rows are
  // expanded: as Err::success and as entry 0 of library_classes. The row numbered 100 has the text
  // "No errors", yet its class is unknown, so a test for success compares with 0 and not with 100.
  success = 0,
  // From here to keyval the numbers run from 50 to 98 without a gap, and each has a row whose
  // class is itself. Looking up a class as if it were a code therefore gives the same class back:
  // library_error_class(50) is buffer. A new class needs both an enumerator here and such a row;
  // without the row its number would map to unknown.
  buffer = 50,
  // Negative counts and block lengths land here (103, 111, 429, 433), but so does 472, a one-sided
  // operation that moves too many bytes. A count error therefore doesn't imply that a count was
  // negative.
  count = 51,
  // Besides handles that name no datatype (138), this takes real datatypes in the wrong state or
  // place: not committed (109), not allowed in the call (118), without the wanted operator (168),
  // or mixing basic types in an accumulate (440, 441). Datatypes that differ between the tasks of
  // a collective call are not_same (153).
  type = 52,
  // One particular code, 104, leads here. Its text speaks of the range "this call accepts" because
  // a receive may take MPI_ANY_TAG where a send may not.
  tag = 53,
  // Covers valid communicators of the wrong kind (129, 130), predefined ones that cannot be freed
  // (131) and running out of context ids (160), as well as bad handles (136).
  comm = 54,
  // Also holds ranks that are in range but not usable: one named twice (125), a remote leader that
  // is the caller (166), or a target that is not locked (447). A graph edge to a node that does
  // not exist (146) counts as a rank error too.
  rank = 55,
  // Errors in the use of a request. When a callback of a generalized request fails (202 to 204),
  // the class is other, since the request itself was acceptable.
  request = 56,
  // A root that is invalid for the communicator is 148 and lands here. Roots that are each valid
  // but differ between tasks are 128, whose class is not_same.
  root = 57,
  // Codes 156 and 444 concern a group that exists but holds a task outside the communicator or
  // window; only 105 means that the handle names no group.
  group = 58,
  // An operator that does not fit a datatype has two classes, depending on the call: 168 is a type
  // error, while 443, for an accumulate, is an op error.
  op = 59,
  // Only the class's own row uses this. The particular topology errors are spread over other
  // classes: a communicator without a graph or grid is comm (132, 133), a bad index or an
  // asymmetric graph is arg (173, 183), and a bad edge is rank (146).
  topology = 60,
  // Takes bad dimensions (122), a dimension count below 1 (143) and a shift direction that is no
  // dimension of the grid (170). A coordinate outside a non-periodic dimension is arg instead
  // (147).
  dims = 61,
  // Gathers argument errors that the narrower classes do not take, from rank ranges to file
  // offsets. Some sound as if they belonged elsewhere: freeing or setting a predefined keyval
  // (124) is arg, not keyval, and a bad error handler (141) has no class of its own.
  arg = 62,
  // Has two uses. It is the class of a few rows (63, 100 and 191), and it is the answer for a
  // number that has no row, such as 99 or 200. A caller that gets it cannot tell from the class
  // alone whether the code exists.
  unknown = 63,
  // Serves messages longer than the receive buffer (117) and also one-sided transfers: data that
  // overrun the origin or target buffer (435, 436) and target areas that start before or end past
  // the window (437, 438).
  truncate = 64,
  // Holds errors of state rather than of one argument, such as a call before MPI_Init (150), a
  // file closed with operations in progress (305) or a collective mixing its blocking and
  // nonblocking forms (485). Failed user callbacks for attributes and generalized requests are
  // here too.
  other = 65,
  // Failures inside the library or its transport (114, 171). Code 113, out of memory, is also
  // intern, whereas 258, a failed allocation that reports its byte count, is no_mem; a test for
  // no_mem alone does not see 113.
  intern = 66,
  // Calls that complete several requests return this to say that the real codes are in the
  // statuses. Its row is named in_status without the class_ prefix, so the constant is
  // Err::in_status.
  in_status = 67,
  // Marks a request in a status array that has neither failed nor completed. Like in_status, its
  // row has no class_ prefix, and these two are the class rows whose texts have details after the
  // two blanks.
  pending = 68,
  // A key that is too long (280). A well-formed key that the object does not hold is info_nokey,
  // so the two cases can be told apart by class.
  info_key = 69,
  // A value that is too long (281) is the one particular error here; the limit differs from that
  // of a key, 1023 characters against 127.
  info_value = 70,
  // Code 257 leads here. The value it shows is the handle of the info object, not the key, since
  // its argument is a number.
  info_nokey = 71,
  // For a handle that names no info object (283); errors about keys and values inside a valid
  // object have the three classes above. A key number out of range (282) is arg.
  info = 72,
  // Take care with the names: Err::bad_file is 300, an invalid file handle, and its class is this
  // one. ErrClass::bad_file is 80 and means an invalid file name. The two enums are scoped, so the
  // compiler keeps them apart, but a reader may not.
  file = 73,
  // Each task's argument may be valid by itself; the error is that the tasks disagree, as in root
  // (128), datatype (153), access mode (335) or seek offset (343). Code 186, reported when another
  // task found the mismatch, is other, so tasks of one call can get different classes.
  not_same = 74,
  // For a mode that is invalid in itself (302). Valid modes that differ between the tasks of a
  // collective open are not_same (335).
  amode = 75,
  // Code 328 leads here, but an unknown representation name given for packing (394) is other.
  unsupported_datarep = 76,
  // Reached from 304, a call that a file opened with MPI_MODE_SEQUENTIAL does not allow.
  unsupported_operation = 77,
  // Err::class_no_such_file (78) and Err::no_such_file (303) are different codes that both have
  // this class. Code that cares about the meaning should compare classes, since comparing with one
  // constant misses the other.
  no_such_file = 78,
  // As with no_such_file, two constants share this class: 79 for the class itself and 322 for an
  // open with MPI_MODE_CREATE and MPI_MODE_EXCL.
  file_exists = 79,
  // About the name, not the handle: too long (301) or naming a directory (324).
  bad_file = 80,
  access = 81,
  // Has two particular codes: 323 for this task's own failure and 475 when another task's write in
  // the collective call ran out of room.
  no_space = 82,
  // No particular row uses this class; the one code that maps to it is its own number, 83.
  quota = 83,
  // Code 326, a read-only file system, leads here. A refusal because of the file's access mode or
  // permissions is access instead (321).
  read_only = 84,
  file_in_use = 85,
  // Code 348 leads here and repeats the class's own text, so a program that prints only the
  // message cannot tell 86 from 348.
  dup_datarep = 86,
  // Set when a user's conversion function fails on reading (351) or writing (352); the number
  // shown is what that function returned.
  conversion = 87,
  // Codes 400 to 412 are failed file-system calls and show errno as their value. Code 476 is also
  // io but shows no errno, because the failure happened in another task.
  io = 88,
  // Only a handle that names no window (425) is a win error. Bad sizes, displacement units, lock
  // types and assertions have their own classes below, and misuse of epochs is rma_conflict or
  // rma_sync.
  win = 89,
  // No particular row uses this; a NULL address is reported as 471, with class arg.
  base = 90,
  // Means a negative window size (426). A negative file size (340) is arg.
  size = 91,
  // The displacement unit given when the window is made, which must be at least 1 (427). A
  // negative target displacement in a one-sided operation is arg (432).
  disp = 92,
  locktype = 93,
  // This is also the name of the macro in <cassert>. A function-like macro expands only when a
  // parenthesis follows its name, so the enumerator, and ErrClass::assert followed by a comma in
  // the rows, work even where that header is included. Writing it directly before a parenthesis
  // would not.
  assert = 94,
  // The access itself is refused: an operation outside an access epoch (448), one from a task
  // outside the posted group (453), or a lock requested while the window is in another epoch
  // (454).
  rma_conflict = 95,
  // The synchronization call comes at the wrong time: there is no epoch to end (451, 452), the
  // window is locked (456), or it is freed inside an epoch (457, 458). A lock refused because of a
  // fence or post (455) is here, although 454, also a refused lock, is rma_conflict.
  rma_sync = 96,
  // Code 258 leads here and shows the number of bytes asked for.
  no_mem = 97,
  // Last of the classes; 99 has no row, so it maps to unknown. Only a handle that names no keyval
  // (137) is particular to this class, as a keyval made for another kind of object (259) is arg.
  keyval = 98,
};

// What argument 1 of a code's text is.
enum class Value : std::uint8_t {
  // The text must then have no conversion in it, because argument 1 holds nothing meaningful for
  // the row.
  none,      // the text shows no value
  // The conversion in the text is %1$lld, so the argument must really be a long long; std::int64_t
  // is plain long on some platforms and needs a cast. With tag -5, code 104 gives the reason
  // "Invalid tag" and the details "tag -5 is outside the range this call accepts".
  number,    // an integer, passed as long long
  // Used by 114, 171, 468 and 473, whose texts have %1$s. The conversion reads up to the
  // terminating NUL, so a std::string_view that is not terminated cannot be passed as it is.
  text,      // a NUL-terminated string
  // Used by null_address (471). The report carries a number but the text has %1$s, so the number
  // has to be turned into its name before formatting; passed directly, it would be read as a
  // pointer.
  argument,  // the number of an argument (argument_names.h), shown as its name
};

// The rows: X(name, code, class, value, text). A row marked "never reported" keeps a number whose
// class MPI_Error_class must still give.
// clang-format off
#define TAVO_ERRORS(X) \
  /* The classes, each also a code. */ \
  X(class_buffer, 50, buffer, none, "Invalid buffer pointer") \
  X(class_count, 51, count, none, "Invalid count argument") \
  X(class_type, 52, type, none, "Invalid datatype argument") \
  X(class_tag, 53, tag, none, "Invalid tag argument") \
  X(class_comm, 54, comm, none, "Invalid communicator") \
  X(class_rank, 55, rank, none, "Invalid rank") \
  X(class_request, 56, request, none, "Invalid request") \
  X(class_root, 57, root, none, "Invalid root") \
  X(class_group, 58, group, none, "Invalid group") \
  X(class_op, 59, op, none, "Invalid reduction operator") \
  X(class_topology, 60, topology, none, "Invalid topology") \
  X(class_dims, 61, dims, none, "Invalid dimension argument") \
  X(class_arg, 62, arg, none, "Invalid argument") \
  X(class_unknown, 63, unknown, none, "Unknown error") \
  X(class_truncate, 64, truncate, none, "Message truncated") \
  X(class_other, 65, other, none, "Other error") \
  X(class_intern, 66, intern, none, "Internal error") \
  X(in_status, 67, in_status, none, "Error code is in status  look at the MPI_ERROR field of " \
                                    "each status") \
  X(pending, 68, pending, none, "Pending request  the request has not completed") \
  X(class_info_key, 69, info_key, none, "Invalid info key") \
  X(class_info_value, 70, info_value, none, "Invalid info value") \
  X(class_info_nokey, 71, info_nokey, none, "Key not defined in the info object") \
  X(class_info, 72, info, none, "Invalid info object") \
  X(class_file, 73, file, none, "Invalid file handle") \
  X(class_not_same, 74, not_same, none, "Tasks of a collective call differ in their arguments") \
  X(class_amode, 75, amode, none, "Invalid file access mode") \
  X(class_unsupported_datarep, 76, unsupported_datarep, none, "Unsupported data representation") \
  X(class_unsupported_operation, 77, unsupported_operation, none, "Unsupported file operation") \
  X(class_no_such_file, 78, no_such_file, none, "File does not exist") \
  X(class_file_exists, 79, file_exists, none, "File exists") \
  X(class_bad_file, 80, bad_file, none, "Invalid file name") \
  X(class_access, 81, access, none, "Permission denied") \
  X(class_no_space, 82, no_space, none, "No space left on the device") \
  X(class_quota, 83, quota, none, "Quota exceeded") \
  X(class_read_only, 84, read_only, none, "Read-only file or file system") \
  X(class_file_in_use, 85, file_in_use, none, "File in use") \
  X(class_dup_datarep, 86, dup_datarep, none, "Data representation already registered") \
  X(class_conversion, 87, conversion, none, "Data conversion failed") \
  X(class_io, 88, io, none, "I/O error") \
  X(class_win, 89, win, none, "Invalid window") \
  X(class_base, 90, base, none, "Invalid window base") \
  X(class_size, 91, size, none, "Invalid window size") \
  X(class_disp, 92, disp, none, "Invalid displacement unit") \
  X(class_locktype, 93, locktype, none, "Invalid lock type") \
  X(class_assert, 94, assert, none, "Invalid assertion") \
  X(class_rma_conflict, 95, rma_conflict, none, "Conflicting one-sided accesses") \
  X(class_rma_sync, 96, rma_sync, none, "One-sided call outside its synchronization") \
  X(class_no_mem, 97, no_mem, none, "Out of memory") \
  X(class_keyval, 98, keyval, none, "Invalid keyval") \
  /* Point-to-point, requests, datatypes. */ \
  X(success_message, 100, unknown, none, "No errors") \
  X(bad_source, 101, rank, number, "Invalid source rank  %1$lld is neither a rank of the " \
                                   "group, MPI_ANY_SOURCE nor MPI_PROC_NULL") \
  X(bad_dest, 102, rank, number, "Invalid destination rank  %1$lld is neither a rank of the " \
                                 "group nor MPI_PROC_NULL") \
  X(negative_count, 103, count, number, "Invalid count  count %1$lld is negative") \
  X(bad_tag, 104, tag, number, "Invalid tag  tag %1$lld is outside the range this call accepts") \
  X(bad_group, 105, group, number, "Invalid group  handle %1$lld names no group") \
  X(bad_pack_position, 106, arg, number, "Invalid buffer length or position  %1$lld is " \
                                         "negative") \
  X(zero_range_stride, 107, arg, number, "Invalid rank range  the stride is %1$lld; it must " \
                                         "not be 0") \
  X(null_request, 108, request, none, "Null request  MPI_REQUEST_NULL cannot be used here") \
  X(uncommitted_type, 109, type, number, "Datatype not committed  commit datatype %1$lld " \
                                         "before using it") \
  X(predefined_type_free, 110, type, number, "Predefined datatype cannot be freed  datatype " \
                                             "%1$lld") \
  X(negative_blocklength, 111, count, number, "Invalid block length  block length %1$lld is " \
                                              "negative") \
  X(cancel_collective, 112, request, none, "A collective request cannot be cancelled") \
  X(out_of_memory, 113, intern, none, "Out of memory") \
  X(internal_failure, 114, intern, text, "Internal error  %1$s") \
  X(no_host_name, 115, intern, none, "The processor name is not known") \
  X(null_function, 116, other, none, "Null function  the function argument must not be NULL") \
  X(truncated, 117, truncate, number, "Message truncated  the data are longer than the %1$lld " \
                                      "bytes of room") \
  X(marker_type, 118, type, number, "Datatype not allowed here  datatype %1$lld (MPI_LB, " \
                                    "MPI_UB or MPI_PACKED) cannot be used in this call") \
  X(reserved_119, 119, type, none, "Invalid datatype argument") /* never reported */ \
  X(lb_above_ub, 120, arg, number, "Lower bound above upper bound  datatype %1$lld would have " \
                                   "lb > ub") \
  X(rank_out_of_range, 121, rank, number, "Invalid rank  %1$lld is not a rank of the group") \
  X(bad_dims, 122, dims, number, "Invalid dimensions  %1$lld: a dimension is out of range or " \
                                 "the dimensions do not fit the number of nodes") \
  X(null_datatype, 123, type, none, "Null datatype  MPI_DATATYPE_NULL cannot be used here") \
  X(predefined_keyval, 124, arg, number, "Predefined keyval  keyval %1$lld cannot be freed, " \
                                         "set or deleted") \
  X(duplicate_rank, 125, rank, number, "Rank named twice  rank %1$lld") \
  X(bytes_differ, 126, not_same, number, "Tasks of a collective call differ in data size  " \
                                         "%1$lld bytes here") \
  X(ops_differ, 127, not_same, number, "Tasks of a collective call differ in operator  another " \
                                       "task gave operator %1$lld") \
  X(roots_differ, 128, not_same, number, "Tasks of a collective call differ in root  another " \
                                         "task gave root %1$lld") \
  /* Communicators, groups and topologies. */ \
  X(intercomm_not_allowed, 129, comm, number, "Intercommunicator not allowed  communicator " \
                                              "%1$lld is an intercommunicator") \
  X(not_intercomm, 130, comm, number, "Not an intercommunicator  communicator %1$lld is an " \
                                      "intracommunicator") \
  X(predefined_comm_free, 131, comm, number, "Predefined communicator cannot be freed  " \
                                             "communicator %1$lld") \
  X(not_graph, 132, comm, number, "No graph topology  communicator %1$lld has none") \
  X(not_cart, 133, comm, number, "No Cartesian topology  communicator %1$lld has none") \
  X(buffer_attached, 134, other, none, "Buffer already attached  detach it first") \
  X(reserved_135, 135, other, none, "Other error") /* never reported */ \
  X(bad_comm, 136, comm, number, "Invalid communicator  handle %1$lld names no communicator") \
  X(bad_keyval, 137, keyval, number, "Invalid keyval  handle %1$lld names no keyval") \
  X(bad_datatype, 138, type, number, "Invalid datatype  handle %1$lld names no datatype") \
  X(bad_op, 139, op, number, "Invalid reduction operator  handle %1$lld names no operator") \
  X(bad_error_code, 140, arg, number, "Invalid error code  %1$lld is neither a library code " \
                                      "nor a registered user code") \
  X(bad_errhandler, 141, arg, number, "Invalid error handler  handle %1$lld names no error " \
                                      "handler") \
  X(bad_node_count, 142, arg, number, "Invalid number of nodes  %1$lld is negative or more " \
                                      "than the group holds") \
  X(bad_ndims, 143, dims, number, "Invalid number of dimensions  %1$lld is below 1") \
  X(reserved_144, 144, dims, none, "Invalid dimension argument") /* never reported */ \
  X(negative_array_length, 145, arg, number, "Invalid array length  %1$lld is negative") \
  X(edge_out_of_range, 146, rank, number, "Graph edge out of range  %1$lld is not a node of " \
                                          "the graph") \
  X(coord_out_of_range, 147, arg, number, "Coordinate out of range  %1$lld lies outside a " \
                                          "non-periodic dimension") \
  X(bad_root, 148, root, number, "Invalid root  %1$lld is not a valid root for this communicator") \
  X(already_initialized, 149, other, none, "MPI is already initialized") \
  X(not_initialized, 150, other, none, "MPI is not initialized  call MPI_Init first") \
  X(already_finalized, 151, other, none, "MPI has been finalized") \
  X(reserved_152, 152, intern, none, "Internal error") /* never reported */ \
  X(types_differ, 153, not_same, number, "Tasks of a collective call differ in datatype  " \
                                         "datatype %1$lld here") \
  X(not_persistent, 154, request, number, "Request not persistent  request %1$lld was not made " \
                                          "by an _init call") \
  X(bad_rank_count, 155, arg, number, "Invalid number of ranks  %1$lld is negative or more " \
                                      "than the group holds") \
  X(group_not_in_comm, 156, group, number, "Group not part of the communicator  group %1$lld " \
                                           "holds a task outside it") \
  X(bad_request, 157, request, number, "Invalid request  handle %1$lld names no request") \
  X(request_active, 158, request, number, "Request already active  request %1$lld was started " \
                                          "and has not completed") \
  X(active_receive_free, 159, request, number, "An active receive cannot be freed  request " \
                                               "%1$lld") \
  X(context_ids_exhausted, 160, comm, none, "No context id left for a new communicator") \
  X(predefined_op_free, 161, op, number, "Predefined operator cannot be freed  operator %1$lld") \
  X(reserved_162, 162, arg, none, "Invalid argument") /* never reported */ \
  X(copy_callback_failed, 163, other, none, "Attribute copy function failed") \
  X(delete_callback_failed, 164, other, none, "Attribute delete function failed") \
  X(no_buffer_space, 165, other, none, "No buffer space for the message") \
  X(remote_leader_is_self, 166, rank, number, "Remote leader is the calling task  task %1$lld") \
  X(task_in_both_groups, 167, rank, number, "Task in both groups of the intercommunicator  " \
                                            "task %1$lld") \
  X(op_not_for_type, 168, type, number, "Operator not defined for the datatype  datatype %1$lld") \
  X(negative_buffer_size, 169, arg, number, "Invalid buffer size  %1$lld is negative") \
  X(bad_direction, 170, dims, number, "Invalid shift direction  %1$lld is not a dimension of " \
                                      "the grid") \
  X(transport_failure, 171, intern, text, "Communication failure  %1$s") \
  X(bad_color, 172, arg, number, "Invalid color  %1$lld is negative and not MPI_UNDEFINED") \
  X(decreasing_index, 173, arg, number, "Invalid graph index  the entries decrease (degree " \
                                        "%1$lld)") \
  X(too_many_messages, 174, other, none, "Too many outstanding messages") \
  X(ready_send_unmatched, 175, other, none, "Ready send found no posted receive") \
  X(communication_lost, 176, other, none, "The communication subsystem failed") \
  X(reserved_177, 177, other, none, "Other error") /* never reported */ \
  X(negative_range_count, 178, arg, number, "Invalid number of ranges  %1$lld is negative") \
  X(range_wrong_direction, 179, arg, number, "Invalid rank range  stride %1$lld leads away " \
                                             "from the range's last rank") \
  X(cannot_cancel, 180, request, number, "Request cannot be cancelled  request %1$lld") \
  X(reserved_181, 181, other, none, "Other error") /* never reported */ \
  X(high_differs, 182, arg, none, "Tasks of one group differ in the high argument") \
  X(graph_not_symmetric, 183, arg, none, "Graph not symmetric  each edge must be in the lists " \
                                         "of both its nodes") \
  X(finalize_missing, 184, other, none, "The program left without calling MPI_Finalize") \
  X(argument_error_elsewhere, 185, other, none, "Another task of the collective call had an " \
                                                "argument error") \
  X(mismatch_elsewhere, 186, other, none, "Another task of the collective call found its " \
                                          "arguments differ") \
  X(reserved_187, 187, other, none, "Other error") /* never reported */ \
  X(reserved_188, 188, other, none, "Other error") /* never reported */ \
  X(reserved_189, 189, other, none, "Other error") /* never reported */ \
  X(reserved_190, 190, other, none, "Other error") /* never reported */ \
  X(missing_rank_list, 191, unknown, none, "Rank list missing  the ranks argument is NULL") \
  /* Generalized requests, threads, attributes, info. */ \
  X(not_generalized, 201, request, none, "Not a generalized request") \
  X(query_callback_failed, 202, other, number, "Query function of a generalized request failed " \
                                               " it returned %1$lld") \
  X(free_callback_failed, 203, other, number, "Free function of a generalized request failed  " \
                                              "it returned %1$lld") \
  X(cancel_callback_failed, 204, other, number, "Cancel function of a generalized request " \
                                                "failed  it returned %1$lld") \
  X(collective_needs_threads, 250, other, none, "Nonblocking collectives need the thread-safe " \
                                                "library  do not set MP_SINGLE_THREAD") \
  X(file_needs_threads, 251, other, none, "File I/O needs the thread-safe library  do not set " \
                                          "MP_SINGLE_THREAD") \
  X(thread_warning, 252, other, number, "Thread warning  %1$lld") \
  X(concurrent_comm_build, 253, other, none, "Another thread is creating a communicator from " \
                                             "the same parent") \
  X(context_wait_impossible, 254, other, none, "Communicator creation must wait, which the " \
                                               "single-threaded library cannot") \
  X(contents_of_predefined, 255, arg, none, "A predefined datatype has no contents") \
  X(contents_arrays_short, 256, arg, none, "Arrays too short for the datatype's contents") \
  X(info_key_not_held, 257, info_nokey, number, "Key not in the info object  info %1$lld does " \
                                                "not hold it") \
  X(alloc_mem_failed, 258, no_mem, number, "Cannot allocate memory  %1$lld bytes") \
  X(keyval_wrong_kind, 259, arg, number, "Keyval of another kind of object  keyval %1$lld") \
  X(errhandler_wrong_kind, 260, arg, number, "Error handler of another kind of object  handler " \
                                             "%1$lld") \
  X(status_ignore_not_allowed, 270, arg, none, "A status is needed  MPI_STATUS_IGNORE and " \
                                               "MPI_STATUSES_IGNORE cannot be used here") \
  X(reserved_271, 271, intern, none, "Internal error") /* never reported */ \
  X(reserved_272, 272, intern, none, "Internal error") /* never reported */ \
  X(reserved_273, 273, intern, none, "Internal error") /* never reported */ \
  X(reserved_274, 274, intern, none, "Internal error") /* never reported */ \
  X(info_key_too_long, 280, info_key, none, "Info key too long  a key has at most 127 characters") \
  X(info_value_too_long, 281, info_value, none, "Info value too long  a value has at most 1023 " \
                                                "characters") \
  X(bad_key_index, 282, arg, number, "Key number out of range  %1$lld") \
  X(bad_info, 283, info, number, "Invalid info object  handle %1$lld names no info object") \
  X(error_code_predefined, 290, other, none, "The string of a library error code cannot be " \
                                             "changed") \
  X(error_string_too_long, 291, other, none, "Error string too long  it has at most 128 " \
                                             "characters") \
  X(error_code_unregistered, 292, other, none, "Error code not registered  make it with " \
                                               "MPI_Add_error_code") \
  /* Files. */ \
  X(bad_file, 300, file, number, "Invalid file handle  handle %1$lld names no open file") \
  X(file_name_too_long, 301, bad_file, none, "File name too long  a name has at most 1023 " \
                                             "characters") \
  X(bad_amode, 302, amode, number, "Invalid access mode  %1$lld") \
  X(no_such_file, 303, no_such_file, none, "File does not exist") \
  X(sequential_file, 304, unsupported_operation, none, "Not allowed on a file opened with " \
                                                       "MPI_MODE_SEQUENTIAL") \
  X(close_with_requests, 305, other, none, "File has operations in progress  it cannot be closed") \
  X(files_open_at_finalize, 306, other, none, "Files are still open at MPI_Finalize") \
  X(reserved_307, 307, other, none, "Other error") /* never reported */ \
  X(bad_order, 308, arg, number, "Invalid array order  %1$lld is neither MPI_ORDER_C nor " \
                                 "MPI_ORDER_FORTRAN") \
  X(bad_array_size, 309, arg, number, "Invalid array size or start  entry %1$lld") \
  X(bad_distribution, 310, arg, number, "Invalid distribution  %1$lld") \
  X(negative_darg, 311, arg, number, "Invalid distribution argument  %1$lld is negative") \
  X(bad_process_count, 312, arg, number, "Invalid number of processes  %1$lld") \
  X(grid_size_mismatch, 313, arg, number, "Process grid does not match the number of processes " \
                                          " its product is %1$lld") \
  X(undistributed_psize, 314, arg, number, "Undistributed dimension over several processes  " \
                                           "%1$lld processes") \
  X(blocks_too_small, 315, arg, number, "Blocks do not cover the dimension  dimension %1$lld") \
  X(subsize_too_large, 316, arg, number, "Subarray larger than the array  subsize %1$lld") \
  X(start_out_of_range, 317, arg, number, "Subarray start out of range  start %1$lld") \
  X(reserved_318, 318, other, none, "Other error") /* never reported */ \
  X(reserved_319, 319, other, none, "Other error") /* never reported */ \
  X(bad_view_disp, 320, arg, number, "Invalid view displacement  %1$lld") \
  X(access_denied, 321, access, none, "Access denied  the file's access mode or permissions " \
                                      "forbid this") \
  X(file_exists, 322, file_exists, none, "File exists  it was opened with MPI_MODE_CREATE and " \
                                         "MPI_MODE_EXCL") \
  X(no_space, 323, no_space, none, "No space left on the device") \
  X(is_directory, 324, bad_file, none, "File name names a directory") \
  X(read_only_file_system, 326, read_only, none, "Read-only file system") \
  X(view_with_requests, 327, other, none, "File has operations in progress  its view cannot " \
                                          "change") \
  X(external32_unsupported, 328, unsupported_datarep, none, "Data representation not supported  " \
                                                            "files are read and written in " \
                                                            "native alone, and nothing is " \
                                                            "packed in external32") \
  X(resize_with_requests, 329, other, none, "File has operations in progress  its size cannot " \
                                            "change") \
  X(negative_offset, 330, arg, number, "Invalid file offset  %1$lld is negative") \
  X(file_too_large, 332, other, none, "File too large") \
  X(sync_with_requests, 333, other, none, "File has operations in progress  it cannot be " \
                                          "synchronized") \
  X(files_differ, 334, not_same, none, "Tasks of the collective open named different files") \
  X(amodes_differ, 335, not_same, none, "Tasks of the collective open differ in access mode") \
  X(sizes_differ, 336, not_same, none, "Tasks of the collective call differ in file size") \
  X(file_systems_differ, 337, not_same, none, "The tasks serving the file see different file " \
                                              "systems") \
  X(etypes_differ, 338, not_same, none, "Tasks of the collective call differ in etype extent") \
  X(open_failed, 339, other, none, "File could not be opened") \
  X(negative_size, 340, arg, number, "Invalid file size  %1$lld is negative") \
  X(bad_whence, 341, arg, number, "Invalid seek mode  %1$lld is not MPI_SEEK_SET, MPI_SEEK_CUR " \
                                  "or MPI_SEEK_END") \
  X(negative_position, 342, arg, none, "Seek before the start of the file") \
  X(offsets_differ, 343, not_same, none, "Tasks of the collective seek differ in offset") \
  X(whences_differ, 344, not_same, none, "Tasks of the collective seek differ in seek mode") \
  X(split_collective_pending, 345, other, none, "A split collective access is in progress on " \
                                                "the file") \
  X(no_split_collective, 346, other, none, "No split collective access begun on the file") \
  X(preallocate_with_requests, 347, other, none, "File has operations in progress  it cannot " \
                                                 "be preallocated") \
  X(datarep_exists, 348, dup_datarep, none, "Data representation already registered") \
  X(datarep_name_too_long, 349, arg, none, "Data representation name too long  a name has at " \
                                           "most 255 characters") \
  X(etype_outside_filetype, 350, arg, none, "Etype not found in the filetype  a converting " \
                                            "data representation needs it there") \
  X(read_conversion_failed, 351, conversion, number, "Read conversion function failed  it " \
                                                     "returned %1$lld") \
  X(write_conversion_failed, 352, conversion, number, "Write conversion function failed  it " \
                                                      "returned %1$lld") \
  X(atomicity_differs, 353, not_same, none, "Tasks of the collective call differ in atomicity") \
  X(bad_status_ignore, 390, arg, none, "Wrong status constant  a single status cannot be " \
                                       "MPI_STATUSES_IGNORE, nor an array MPI_STATUS_IGNORE") \
  X(finalize_delete_failed, 391, other, number, "Attribute delete function failed during " \
                                                "MPI_Finalize  it returned %1$lld") \
  X(reserved_392, 392, conversion, none, "Data conversion failed") /* never reported */ \
  X(reserved_393, 393, conversion, none, "Data conversion failed") /* never reported */ \
  X(datarep_unknown, 394, other, none, "Unknown data representation  only external32 is " \
                                       "defined for packing") \
  /* File-system calls that failed, with their errno. */ \
  X(stat_failed, 400, io, number, "Cannot get the file status  errno %1$lld") \
  X(unlink_failed, 401, io, number, "Cannot delete the file  errno %1$lld") \
  X(truncate_failed, 402, io, number, "Cannot change the file size  errno %1$lld") \
  X(file_open_failed, 403, io, number, "Cannot open the file  errno %1$lld") \
  X(close_failed, 404, io, number, "Cannot close the file  errno %1$lld") \
  X(fsync_failed, 405, io, number, "Cannot synchronize the file  errno %1$lld") \
  X(lseek_failed, 406, io, number, "Cannot position in the file  errno %1$lld") \
  X(read_failed, 407, io, number, "Cannot read the file  errno %1$lld") \
  X(write_failed, 408, io, number, "Cannot write the file  errno %1$lld") \
  X(fstat_failed, 409, io, number, "Cannot get the status of the open file  errno %1$lld") \
  X(reserved_410, 410, io, none, "I/O error") /* never reported */ \
  X(prealloc_failed, 411, io, number, "Cannot preallocate the file  errno %1$lld") \
  X(fstatfs_failed, 412, io, number, "Cannot get the file system's status  errno %1$lld") \
  /* One-sided communication. */ \
  X(bad_win, 425, win, number, "Invalid window  handle %1$lld names no window") \
  X(bad_win_size, 426, size, number, "Invalid window size  %1$lld is negative") \
  X(bad_disp_unit, 427, disp, number, "Invalid displacement unit  %1$lld is below 1") \
  X(win_needs_threads, 428, other, none, "Windows need the thread-safe library  do not set " \
                                         "MP_SINGLE_THREAD") \
  X(negative_origin_count, 429, count, number, "Invalid origin count  %1$lld is negative") \
  X(bad_origin_type, 430, type, number, "Invalid origin datatype  %1$lld") \
  X(target_out_of_range, 431, rank, number, "Invalid target rank  %1$lld is not a rank of the " \
                                            "window's group") \
  X(negative_target_disp, 432, arg, number, "Invalid target displacement  %1$lld is negative") \
  X(negative_target_count, 433, count, number, "Invalid target count  %1$lld is negative") \
  X(bad_target_type, 434, type, number, "Invalid target datatype  %1$lld") \
  X(origin_too_small, 435, truncate, number, "Data longer than the origin buffer  it holds " \
                                             "%1$lld bytes") \
  X(target_too_small, 436, truncate, number, "Data longer than the target buffer  it holds " \
                                             "%1$lld bytes") \
  X(target_below_window, 437, truncate, number, "Target area starts before the window  at " \
                                                "offset %1$lld") \
  X(target_beyond_window, 438, truncate, number, "Target area ends past the window  at offset " \
                                                 "%1$lld") \
  X(target_not_in_epoch, 439, rank, number, "Target outside the access epoch  rank %1$lld") \
  X(mixed_origin_type, 440, type, number, "Accumulate needs one basic type  origin datatype " \
                                          "%1$lld mixes several") \
  X(mixed_target_type, 441, type, number, "Accumulate needs one basic type  target datatype " \
                                          "%1$lld mixes several") \
  X(basic_types_differ, 442, type, none, "Origin and target datatypes of an accumulate differ " \
                                         "in basic type") \
  X(bad_accumulate_op, 443, op, number, "No accumulate of this operator on this datatype  " \
                                        "operator %1$lld is not predefined, or has no kernel " \
                                        "for the target's basic datatype") \
  X(group_not_in_window, 444, group, number, "Group not part of the window  group %1$lld holds " \
                                             "a task outside it") \
  X(bad_assert, 445, assert, number, "Invalid assertion  %1$lld") \
  X(bad_lock_type, 446, locktype, number, "Invalid lock type  %1$lld") \
  X(rank_not_locked, 447, rank, number, "Window not locked at the rank  rank %1$lld") \
  X(no_access_epoch, 448, rma_conflict, none, "One-sided operation outside an access epoch") \
  X(origin_sync_refused, 449, rma_sync, none, "Synchronization call not allowed in the current " \
                                              "access epoch") \
  X(target_sync_refused, 450, rma_sync, none, "Synchronization call not allowed in the current " \
                                              "exposure epoch") \
  X(origin_end_refused, 451, rma_sync, none, "No access epoch to end") \
  X(target_end_refused, 452, rma_sync, none, "No exposure epoch to end") \
  X(origin_outside_group, 453, rma_conflict, none, "One-sided operation from a task outside " \
                                                   "the posted group") \
  X(illegal_access, 454, rma_conflict, none, "Lock request refused  the window is being " \
                                             "accessed in another epoch") \
  X(lock_while_exposed, 455, rma_sync, none, "Lock request refused  the window is exposed by a " \
                                             "fence or post") \
  X(window_locked, 456, rma_sync, none, "Synchronization call not allowed while the window is " \
                                        "locked") \
  X(free_in_access_epoch, 457, rma_sync, none, "Window freed inside an access epoch") \
  X(free_in_exposure_epoch, 458, rma_sync, none, "Window freed inside an exposure epoch") \
  X(operation_in_progress, 459, other, none, "Another thread is in a one-sided operation on " \
                                             "the window") \
  X(sync_in_progress, 460, other, none, "Another thread is in a synchronization call on the " \
                                        "window") \
  /* Datatype classes, Fortran 90 types, error codes and the rest. */ \
  X(bad_typeclass, 461, type, none, "Invalid type class  use MPI_TYPECLASS_REAL, _INTEGER or " \
                                    "_COMPLEX") \
  X(no_type_of_size, 462, arg, number, "No predefined type of that size in the class  size " \
                                       "%1$lld") \
  X(precision_too_large, 463, arg, number, "No predefined type has that precision or range  " \
                                           "%1$lld") \
  X(range_too_large, 464, arg, number, "No predefined type has that exponent range  %1$lld") \
  X(f90_all_undefined, 465, arg, none, "Precision and range are both MPI_UNDEFINED") \
  X(f90_type_free, 466, type, none, "A Fortran 90 parameterized datatype cannot be freed") \
  X(sizeof_unsupported, 467, other, none, "MPI_SIZEOF is not supported") \
  X(user_error, 468, other, text, "User error  %1$s") \
  X(bad_error_class, 469, other, number, "Invalid error class  %1$lld is neither a library " \
                                         "class nor a user class") \
  X(in_place_not_allowed, 470, arg, none, "MPI_IN_PLACE not allowed here") \
  X(null_address, 471, arg, argument, "Null address  the argument %1$s is NULL where an " \
                                      "object is required") \
  X(operation_too_long, 472, count, number, "One-sided operation longer than 2147483647 bytes  " \
                                            "it moves %1$lld") \
  X(log_file_refused, 473, other, text, "Cannot use a log file  %1$s") \
  X(no_space_elsewhere, 475, no_space, none, "Another task's write of the collective call " \
                                             "failed  no space left on the device") \
  X(io_failed_elsewhere, 476, io, none, "Another task's read or write of the collective call " \
                                        "failed") \
  X(reserved_480, 480, other, none, "Other error") /* never reported */ \
  X(reserved_481, 481, other, none, "Other error") /* never reported */ \
  X(blocking_differs, 485, other, none, "Tasks of a collective call mix its blocking and " \
                                        "nonblocking forms")
// clang-format on

enum class Err : int {
  // Written out because the table has no row for 0; the constants that follow come from the
  // expansion.
  success = 0,
// A row has five fields and this macro uses two, so class, value and text are dropped here. Rows
// marked "never reported" still get a constant, such as Err::reserved_119, which keeps their
// numbers visibly taken.
#define TAVO_ERROR_CONSTANT(name, code, cls, value, text) name = code,
  // Each row becomes one enumerator, for example bad_tag = 104. The numbers are written in the
  // rows, not counted, so inserting or moving a row renumbers nothing. A repeated name fails to
  // compile, but a repeated number does not: the enum would simply have two names for one value,
  // so a new row needs a number checked by hand.
  TAVO_ERRORS(TAVO_ERROR_CONSTANT)
#undef TAVO_ERROR_CONSTANT
};

// An aggregate filled by position from TAVO_ERROR_ROW. The order of the fields must stay in step
// with that macro.
struct ErrorRow {
  // Serves as the key of the row, since a row's place in error_rows is not its number.
  Err code;
  // Stored because it cannot be worked out from the number: neighbours such as 257 (info_nokey),
  // 258 (no_mem) and 259 (arg) have different classes.
  ErrClass cls;
  // Tells the code that formats the text which type argument 1 has. It must agree with the
  // conversion in the text, and nothing in these definitions compares the two, so both are to be
  // changed together.
  Value value;
  // Refers to a string literal, so it stays valid for the whole run and needs no owner. Long texts
  // are written as adjacent literals that the compiler joins, and the two blanks may be split
  // between them: in 202 the first piece ends with one blank and the next begins with the other.
  std::string_view text;
};

// One element per row, in the order of the table. The index is not the code: the first element is
// 50, the 49 class rows fill indexes 0 to 48, and 100 is at index 49 because 99 has no row. For
// 114 the expansion gives Err::internal_failure, ErrClass::intern, Value::text and the string; the
// macro parameter named text does not replace the word text that comes in with the value field.
inline constexpr ErrorRow error_rows[] = {
#define TAVO_ERROR_ROW(name, code, cls, value, text) {Err::name, ErrClass::cls, Value::value, text},
    TAVO_ERRORS(TAVO_ERROR_ROW)
#undef TAVO_ERROR_ROW
};

// The class of every code 0 to 500: its row's class, or unknown for a number without a row.
inline constexpr auto library_classes = [] {
  // The size is 501, so that 500 is itself a valid index. The braces set every entry to zero,
  // which is ErrClass::success, and that is why the fill must follow.
  std::array<ErrClass, last_library_code + 1> classes{};
  // Without this, a number that has no row, such as 99 or 200, would keep the zero and be taken
  // for success.
  classes.fill(ErrClass::unknown);
  // Must come after the fill, which has just overwritten entry 0, and is needed because no row
  // would set it.
  classes[0] = ErrClass::success;
  // Puts each row's class at the index of its code, so entry 104 becomes tag and entry 258 no_mem.
  // If two rows had the same number, the later one would win silently. The cast is needed because
  // Err is a scoped enum. Since this runs in a constant expression, a row numbered above 500 would
  // index past the array and stop the build.
  for (const ErrorRow& row : error_rows) classes[static_cast<int>(row.code)] = row.cls;
  // The lambda is called where it is defined and its result initializes a constexpr variable, so
  // the compiler builds the whole table. Nothing runs when the library loads, and a lookup works
  // even from another object's static initializer.
  return classes;
}();

// The class of a library code (0 to 500); unknown for any other number, negative ones included.
// Codes above 500 belong to the application and are looked up in its list instead.
constexpr ErrClass library_error_class(int code) {
  // This has to precede the indexing, as -1 or 501 would read outside the array. Both limits are
  // inside the range: 0 gives success, and 500, which has no row, passes the test and gets unknown
  // from the table.
  if (code < 0 || code > last_library_code) return ErrClass::unknown;
  // One array read, with no search through the rows. For example 117 gives truncate, 78 gives
  // no_such_file, and 49 gives unknown from the fill. Being constexpr, the function can also be
  // used in a static_assert to check a row's class.
  return library_classes[code];
}

// The row of a library code, or null when the number has none.
const ErrorRow* error_row(int code);

// The catalog texts of every row, as they are registered in "qarvo.cat" when the library loads.
std::span<const roq::CatalogText> error_catalog();

}  // namespace mpi
