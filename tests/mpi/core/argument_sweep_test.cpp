// Every C routine that takes a handle, a count, a rank, a tag, a root, an operator or an info key,
// called with each bad value of each such argument while the others stay good. Under
// MPI_ERRORS_RETURN each call returns an error code and neither crashes nor hangs, and the job
// still sends, reduces and finalizes afterwards.
//
// The argument checks run from the normal develop level up; the sweep also runs at the debug level,
// where blocking calls make a shadow request before they look at their arguments, and at the
// develop level, where the collectives carry their argument errors through the cross-task check.
// Every task makes the same calls in the same order, so a collective meets the same bad value
// everywhere.
#include <gmock/gmock.h>

#include <array>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mpi.h"

namespace {

// What a row varies. Some kinds share an argument and differ only in what counts as bad: a source
// may be MPI_ANY_SOURCE and a destination may not, a receive tag may be MPI_ANY_TAG, a datatype
// for data must be committed while one for a constructor need not be.
enum class Kind {
  comm,           // any communicator argument
  not_inter,      // an intracommunicator where an intercommunicator belongs
  not_cart,       // a communicator without a Cartesian topology
  not_graph,      // a communicator without a graph topology
  inter,          // an intercommunicator where an intracommunicator belongs
  freeable_comm,  // also the predefined communicators
  type,           // a datatype described or built upon
  data_type,      // a datatype that lays out data: also uncommitted ones and the bound markers
  freeable_type,  // also a predefined datatype
  count,
  block,  // a block length, stride unit or displacement unit
  dest,
  source,
  rank,  // a rank in a group or topology, where MPI_PROC_NULL is no rank
  send_tag,
  recv_tag,
  root,
  op,
  freeable_op,  // also a predefined operator
  rma_op,       // also a user's operator, which one-sided accumulation refuses
  group,
  request,
  not_grequest,  // a request that is not a generalized one
  info,          // an info argument, where MPI_INFO_NULL is good
  info_object,   // an info object itself, where MPI_INFO_NULL is bad
  key,
  value,
  datarep,
  win,
  file,
  comm_errhandler,
  win_errhandler,
  file_errhandler,
  freeable_errhandler,
  comm_keyval,
  type_keyval,
  win_keyval,
  predefined_keyval,
  error_code,
  precision,
  offset,
  target_disp,  // a displacement into the target's window
  lock_type,
  status,        // a status to read or fill: neither ignore constant is one
  one_status,    // the status of one completion, where MPI_STATUS_IGNORE is good
  // This has to stay the last enumerator, because the size of the name table is computed from it.
  // A kind added below it would index past the end of that table.
  status_array,  // the statuses of several, where MPI_STATUSES_IGNORE is good
};

// The enumerators count up from 0, so the last one has the value 45 and the table needs 46
// entries.
constexpr int kinds = static_cast<int>(Kind::status_array) + 1;
// The names stand in the order of the enumerators, because name_of uses the enumerator's number as
// the index. Kind::count, for example, has the value 9 and must find its name in the tenth place.
// A name in the wrong place still compiles and mislabels the trace and the failure messages.
constexpr std::array<const char*, kinds> kind_names = {"comm",
                                                       "not_inter",
                                                       "not_cart",
                                                       "not_graph",
                                                       "inter",
                                                       "freeable_comm",
                                                       "type",
                                                       "data_type",
                                                       "freeable_type",
                                                       "count",
                                                       "block",
                                                       "dest",
                                                       "source",
                                                       "rank",
                                                       "send_tag",
                                                       "recv_tag",
                                                       "root",
                                                       "op",
                                                       "freeable_op",
                                                       "rma_op",
                                                       "group",
                                                       "request",
                                                       "not_grequest",
                                                       "info",
                                                       "info_object",
                                                       "key",
                                                       "value",
                                                       "datarep",
                                                       "win",
                                                       "file",
                                                       "comm_errhandler",
                                                       "win_errhandler",
                                                       "file_errhandler",
                                                       "freeable_errhandler",
                                                       "comm_keyval",
                                                       "type_keyval",
                                                       "win_keyval",
                                                       "predefined_keyval",
                                                       "error_code",
                                                       "precision",
                                                       "offset",
                                                       "target_disp",
                                                       "lock_type",
                                                       "status",
                                                       "one_status",
                                                       "status_array"};
// An array given fewer initializers than elements is filled up with null pointers, so a kind added
// without a name leaves the last slot null and stops the build here. A surplus name fails to
// compile on its own. The order of the names is not checked.
static_assert(kind_names[kinds - 1] != nullptr, "every kind has its name");

// The cast is needed because an enum class does not convert to int by itself. The result is a
// string literal and stays valid for the whole run.
const char* name_of(Kind k) { return kind_names[static_cast<int>(k)]; }

// The arguments of one call. A row reads the fields it needs; the sweep puts one bad value into the
// field of the kind it varies.
struct Args {
  // The handle types take plain int values here: apply assigns a bad int straight to any of them.
  // That is what lets lists of ints describe the bad values of nearly every kind.
  MPI_Comm comm;
  MPI_Datatype type;
  int count;
  // Doubles as the displacement unit in the MPI_Win_create row.
  int block;
  int rank;  // destination, target or a rank in a group
  // Kept apart from rank, as recv_tag is from tag, so that a call with both directions, such as
  // MPI_Sendrecv, can have one side bad while the other stays good.
  int source;
  int tag;
  int recv_tag;
  int root;
  MPI_Op op;
  MPI_Group group;
  MPI_Request request;
  MPI_Info info;
  MPI_Win win;
  MPI_File file;
  MPI_Errhandler errhandler;
  // One field serves communicator, datatype and window keyvals. The base of the row decides which
  // of the three good ones it starts with.
  int keyval;
  int code;
  // A number of decimal digits for the f90 constructors, and a size in bytes for
  // MPI_Type_match_size.
  int precision;
  MPI_Offset offset;
  MPI_Aint target_disp;
  int lock_type;
  const char* key;
  const char* value;
  const char* datarep;
  // Null means that the row supplies its own storage through st or sts. A value other than null is
  // one of the two ignore constants, put here by apply.
  MPI_Status* status;
};

using Call = int (*)(const Args&);

// The good value a row starts from, where it differs from the plain one.
enum class Base {
  // The defaults set at the top of good: MPI_COMM_WORLD, MPI_INT, a count of 1 and the task's own
  // rank. Each of the other bases replaces a single field of these.
  plain,
  // For rows that would change the communicator they are given, so that an attribute, a name or an
  // error handler does not land on MPI_COMM_WORLD.
  scratch,
  cart,
  graph,
  inter,
  type_keyval,
  win_keyval,
  grequest,
  user_code,
  info_object
};

// A value the routine takes although it is bad for other routines of its kind.
struct Accepted {
  Kind kind;
  // Compared with the int that the sweep hands to apply, so for the string and status kinds this
  // would be a table index and not the value itself.
  int value;
};

// One routine under test. Each kind in vary is swept by itself while the other arguments keep the
// values of the base. The row for MPI_Send tries 8 communicators, 10 datatypes, 3 counts, 8
// destinations and 6 tags, which makes 35 calls. The call is a plain function pointer, so the
// lambdas in the tables cannot capture and reach the shared objects through the global o.
struct Row {
  const char* name;
  std::vector<Kind> vary;
  Call call;
  Base base = Base::plain;
  // An entry has an effect only if bad_values also produces that value for that kind, because the
  // sweep asks about a value just before it judges the call made with it.
  std::vector<Accepted> accepted = {};
};

// Both the kind and the value must match, since the same number may be fine for one argument and
// bad for another. An empty list gives false, so a row without exceptions expects every value to
// be refused.
bool accepts(const Row& row, Kind k, int v) {
  for (const Accepted& a : row.accepted)
    if (a.kind == k && a.value == v) return true;
  return false;
}

// The objects the rows work on, made once for the whole job, and the dead handles, freed after all
// the live ones were made so that no live object takes a freed slot.
struct Objects {
  int rank = 0;
  int size = 1;
  // The largest tag the library allows, read from the MPI_TAG_UB attribute during set-up. One more
  // than this is the smallest tag that is too large.
  int tag_ub = 0;
  MPI_Comm scratch = MPI_COMM_NULL;
  MPI_Comm cart = MPI_COMM_NULL;
  MPI_Comm graph = MPI_COMM_NULL;
  MPI_Comm inter = MPI_COMM_NULL;
  MPI_Datatype uncommitted = MPI_DATATYPE_NULL;
  MPI_Group world_group = MPI_GROUP_NULL;
  MPI_Op user_op = MPI_OP_NULL;
  // A persistent receive from the task itself with tag 0, left inactive between tests. Waiting for
  // an inactive persistent request returns at once, so it can serve as the good request in the
  // completion rows. A test that starts it must also complete it.
  MPI_Request persistent = MPI_REQUEST_NULL;
  // Started in the set-up and completed in the tear-down, so it is still pending while the tests
  // run.
  MPI_Request grequest = MPI_REQUEST_NULL;
  MPI_Info info = MPI_INFO_NULL;
  MPI_Win win = MPI_WIN_NULL;
  MPI_File file = MPI_FILE_NULL;
  MPI_Errhandler comm_errhandler = MPI_ERRHANDLER_NULL;
  MPI_Errhandler win_errhandler = MPI_ERRHANDLER_NULL;
  MPI_Errhandler file_errhandler = MPI_ERRHANDLER_NULL;
  int user_code = MPI_ERR_OTHER;
  int comm_keyval = MPI_KEYVAL_INVALID;
  int type_keyval = MPI_KEYVAL_INVALID;
  int win_keyval = MPI_KEYVAL_INVALID;
  std::string file_name;

  // Freed by the application but still held by a live record: the row stays, the handle is dead.
  MPI_Comm keeper = MPI_COMM_NULL;
  MPI_Datatype child_type = MPI_DATATYPE_NULL;
  MPI_Request comm_holder = MPI_REQUEST_NULL;
  // The numbers are copied before the free call, because MPI sets the caller's handle to the null
  // handle when it frees the object.
  int held_comm = 0, held_type = 0, held_errhandler = 0;

  // Numbers of objects that were freed while nothing else referred to them, unlike the held ones
  // above. These are what bad_values hands to dead.
  int freed_comm = 0, freed_type = 0, freed_group = 0, freed_op = 0, freed_request = 0,
      freed_info = 0, freed_win = 0, freed_file = 0, freed_errhandler = 0, freed_keyval = 0;
};

// The row callbacks cannot capture, so the objects need static storage to be within their reach.
// The set-up of the suite must have run before good or bad_values is called: until then the freed
// handles are all 0 and the job size is 1, and the lists would not hold what they promise.
Objects o;

// The window is laid over buf with a displacement unit of one int, so good displacements run from
// 0 to 4095 and 4096 is the first one past the end. The bad values of target_disp are derived from
// this constant.
constexpr int window_ints = 4096;
// Also the memory behind o.win, so a put or accumulate to that window lands here.
int buf[window_ints];
int other[4096];
// The v and w collectives read one entry for each task, so these fixed arrays limit the job to 64
// tasks. Their static storage also keeps them valid while a nonblocking collective is still
// running after its start call has returned.
int counts[64];
int displs[64];
MPI_Datatype types[64];

// A handle far past every table, a negative one, the extremes of an int, and a predefined datatype
// whose number no table of another kind reaches: a datatype passed where something else belongs.
constexpr int garbage = 0x5eed1e;
constexpr int wrong_kind = MPI_INTEGER8;

// The given freed number together with six fixed values, in a list of seven. It suits a kind for
// which all of them are bad. Where one of them would be good, as the datatype at the end is for a
// datatype argument, bad_values writes out a list of its own.
std::vector<int> dead(int freed) { return {-1, freed, garbage, -7, INT_MIN, INT_MAX, wrong_kind}; }

// The vector is taken by value, so a temporary from dead can be extended and returned without
// touching anything the caller keeps.
std::vector<int> plus(std::vector<int> v, std::initializer_list<int> more) {
  v.insert(v.end(), more);
  return v;
}

// Eight characters over the limit. The table below keeps a pointer into this string, so the string
// must be defined before the table, as objects of one source file are initialized in order, and
// must not be changed afterwards.
const std::string long_key(MPI_MAX_INFO_KEY + 8, 'k');
const std::string long_value(MPI_MAX_INFO_VAL + 8, 'v');
// An empty key names no row of the key table: it is accepted and ignored like any unknown key.
const char* const keys[] = {long_key.c_str()};
const char* const values[] = {long_value.c_str()};
const char* const datareps[] = {"no_such_representation", ""};
// The positions matter, because bad_values refers to them by number: 0 is the constant for a
// single status and 1 the one for an array. A single status is tried with 1, an array of statuses
// with 0, and an argument that takes neither with both.
MPI_Status* const statuses[] = {MPI_STATUS_IGNORE, MPI_STATUSES_IGNORE};

// The bad values of each kind. For the string and status kinds a value is an index into the
// table above.
std::vector<int> bad_values(Kind k) {
  // The limits depend on the job, so the lists are built anew on each call. In a job of 4 tasks
  // the first bad ranks are 4 and 5.
  const int n = o.size;
  switch (k) {
    case Kind::comm: return plus(dead(o.freed_comm), {o.held_comm});
    case Kind::not_inter: return {MPI_COMM_WORLD, MPI_COMM_SELF};
    // The second value does have a topology, but of the other sort, so a check that merely asks
    // whether there is any topology would let it through. The graph case below does the same with
    // the Cartesian communicator.
    case Kind::not_cart: return {MPI_COMM_WORLD, o.graph};
    case Kind::not_graph: return {MPI_COMM_WORLD, o.cart};
    case Kind::inter: return {o.inter};
    case Kind::freeable_comm:
      return plus(dead(o.freed_comm), {o.held_comm, MPI_COMM_WORLD, MPI_COMM_SELF});
    case Kind::type:
      // Written out instead of using dead, because the list from dead ends in MPI_INTEGER8, which
      // is a perfectly good datatype here.
      return {MPI_DATATYPE_NULL, o.freed_type, o.held_type, garbage, -7, INT_MIN, INT_MAX};
    // The seven values of the plain kind and three more, ten in all. The uncommitted type is a
    // good argument for a constructor and a bad one for a transfer, which is why the two kinds are
    // separate.
    case Kind::data_type: return plus(bad_values(Kind::type), {o.uncommitted, MPI_LB, MPI_UB});
    case Kind::freeable_type: return plus(bad_values(Kind::type), {MPI_INT, MPI_LB});
    case Kind::count:
    case Kind::block: return {-1, -1000, INT_MIN};
    // MPI_PROC_NULL is missing because it is a legal destination. MPI_ANY_SOURCE is in the list
    // because it is legal for a receive alone, and so the source list leaves it out.
    case Kind::dest: return {n, n + 1, MPI_ANY_SOURCE, -2, -7, MPI_ROOT, INT_MAX, INT_MIN};
    case Kind::source: return {n, n + 1, -2, -7, MPI_ROOT, INT_MAX, INT_MIN};
    // The ranks of a group run from 0 to n - 1, so n is the first one past the end. Here
    // MPI_PROC_NULL does belong in the list; the one routine that takes it,
    // MPI_Group_translate_ranks, says so in its row.
    case Kind::rank: return {n, n + 1, -1, MPI_PROC_NULL, -7, INT_MAX, INT_MIN};
    case Kind::send_tag: return {MPI_ANY_TAG, -2, -7, o.tag_ub + 1, INT_MAX, INT_MIN};
    // MPI_ANY_TAG is legal in a receive, so it is missing here while the list for sends has it.
    case Kind::recv_tag: return {-2, -7, o.tag_ub + 1, INT_MAX, INT_MIN};
    // MPI_PROC_NULL and MPI_ROOT are roots in the intercommunicator form of a collective alone.
    // The rows work on intracommunicators, where both must be refused.
    case Kind::root: return {-1, MPI_PROC_NULL, MPI_ROOT, n, n + 1, INT_MAX, INT_MIN};
    // MPI_MAXLOC is a valid operator, but it works on pairs of a value and an index. The good
    // datatype of the rows is MPI_INT, which is no such pair, so the combination must be refused.
    case Kind::op: return plus(dead(o.freed_op), {MPI_MAXLOC});
    case Kind::freeable_op: return plus(dead(o.freed_op), {MPI_SUM});
    case Kind::rma_op: return plus(bad_values(Kind::op), {o.user_op});
    case Kind::group: return dead(o.freed_group);
    // The null request is not in the list, because the wait and test routines accept it as a
    // request that is already complete.
    case Kind::request: return {o.freed_request, garbage, -7, INT_MIN, INT_MAX};
    case Kind::not_grequest: return {o.persistent};
    // Differs from the list of an info object by the -1 that dead puts first, since a null info is
    // a good argument wherever this kind is used.
    case Kind::info: return {o.freed_info, garbage, -7, INT_MIN, INT_MAX, wrong_kind};
    case Kind::info_object: return dead(o.freed_info);
    case Kind::key: return {0};
    case Kind::value: return {0};
    case Kind::datarep: return {0, 1};
    case Kind::win: return dead(o.freed_win);
    case Kind::file: return dead(o.freed_file);
    case Kind::comm_errhandler:
      // The last value is a live error handler made for windows. It has to be refused for a
      // communicator, as the corresponding mismatches in the next two cases have to be for windows
      // and files.
      return plus(dead(o.freed_errhandler), {o.held_errhandler, o.win_errhandler});
    case Kind::win_errhandler:
      return plus(dead(o.freed_errhandler), {o.held_errhandler, o.file_errhandler});
    case Kind::file_errhandler:
      return plus(dead(o.freed_errhandler), {o.held_errhandler, o.win_errhandler});
    case Kind::freeable_errhandler:
      return plus(dead(o.freed_errhandler),
                  {o.held_errhandler, MPI_ERRORS_RETURN, MPI_ERRORS_ARE_FATAL});
    // The type keyval is alive but was created for another sort of object, so a lookup that
    // ignores the sort would wrongly accept it.
    case Kind::comm_keyval: return plus(dead(o.freed_keyval), {o.type_keyval});
    case Kind::type_keyval: return plus(dead(o.freed_keyval), {o.comm_keyval});
    case Kind::win_keyval: return plus(dead(o.freed_keyval), {o.comm_keyval});
    case Kind::predefined_keyval: return {MPI_TAG_UB, MPI_HOST, MPI_IO, MPI_WTIME_IS_GLOBAL};
    // The set-up registers an error class and a code of its own, and MPI numbers those from
    // MPI_ERR_LASTCODE upward. The distance of 1000 keeps this value clear of them.
    case Kind::error_code: return {-1, MPI_ERR_LASTCODE + 1000, INT_MAX, INT_MIN};
    // No real or integer type has 1000 decimal digits, and no integer type is 1000 bytes long, so
    // both values are bad in either reading of the field.
    case Kind::precision: return {1000, INT_MAX};
    case Kind::offset: return {-1, -1000};
    // In units of the window's displacement unit. With 4096 ints in the window, 4096 is the first
    // place past the end and 4097 the next.
    case Kind::target_disp: return {-1, window_ints, window_ints + 1, INT_MAX, INT_MIN};
    case Kind::lock_type: return {-1, 2, 77};
    case Kind::status: return {0, 1};
    case Kind::one_status: return {1};
    case Kind::status_array: return {0};
  }
  // Reached by a kind that has no case above. The sweep would then make no call at all for that
  // kind, and its rows would pass without testing it, so a new kind needs its case here first.
  return {};
}

// The error classes a refusal of each kind may carry, so that a row refused for another reason
// than the bad value (a baseline that is itself bad) does not pass unseen.
std::vector<int> classes_of(Kind k) {
  // The sweep takes a refusal as right when its class is any one of those listed. Where a kind has
  // several classes, its rows cover routines that may name the same mistake differently.
  switch (k) {
    case Kind::comm:
    case Kind::not_inter:
    case Kind::not_cart:
    case Kind::not_graph:
    case Kind::inter:
    case Kind::freeable_comm: return {MPI_ERR_COMM};
    case Kind::type:
    case Kind::data_type:
    case Kind::freeable_type: return {MPI_ERR_TYPE};
    // Topology sizes are dimensions; a window size or unit and a memory size have their own.
    case Kind::count:
      return {MPI_ERR_COUNT, MPI_ERR_ARG, MPI_ERR_DIMS, MPI_ERR_SIZE, MPI_ERR_NO_MEM};
    // The displacement class is for the row that passes the block value as the displacement unit
    // of a window; the datatype constructors take it as a block length.
    case Kind::block: return {MPI_ERR_COUNT, MPI_ERR_DISP};
    case Kind::dest:
    case Kind::source:
    case Kind::rank: return {MPI_ERR_RANK, MPI_ERR_ARG};
    case Kind::send_tag:
    case Kind::recv_tag: return {MPI_ERR_TAG};
    case Kind::root:
      return {MPI_ERR_ROOT, MPI_ERR_RANK};  // a leader is a rank
    // An operator that does not fit the datatype may be laid at either's door.
    case Kind::op:
    case Kind::freeable_op:
    case Kind::rma_op: return {MPI_ERR_OP, MPI_ERR_TYPE};
    case Kind::group: return {MPI_ERR_GROUP};
    case Kind::request:
    case Kind::not_grequest: return {MPI_ERR_REQUEST};
    case Kind::info:
    case Kind::info_object: return {MPI_ERR_INFO};
    case Kind::key: return {MPI_ERR_INFO_KEY};
    case Kind::value: return {MPI_ERR_INFO_VALUE, MPI_ERR_OTHER};
    case Kind::datarep: return {MPI_ERR_UNSUPPORTED_DATAREP, MPI_ERR_OTHER};
    case Kind::win: return {MPI_ERR_WIN};
    case Kind::file: return {MPI_ERR_FILE};
    case Kind::comm_errhandler:
    case Kind::win_errhandler:
    case Kind::file_errhandler:
    case Kind::freeable_errhandler:
    case Kind::comm_keyval:
    case Kind::type_keyval:
    case Kind::win_keyval:
    case Kind::predefined_keyval: return {MPI_ERR_ARG, MPI_ERR_KEYVAL};
    case Kind::error_code: return {MPI_ERR_ARG, MPI_ERR_OTHER};
    case Kind::precision:
    case Kind::offset: return {MPI_ERR_ARG};
    case Kind::target_disp: return {MPI_ERR_ARG, MPI_ERR_DISP, MPI_ERR_TRUNCATE};
    case Kind::lock_type: return {MPI_ERR_LOCKTYPE};
    case Kind::status:
    case Kind::one_status:
    case Kind::status_array: return {MPI_ERR_ARG};
  }
  // An empty list matches no class, so a kind forgotten here makes its rows fail instead of
  // passing unseen.
  return {};
}

// Writes the value into the one field that the rows of this kind read. Kinds that differ merely in
// what counts as bad share a field. The arguments must have been filled by good beforehand, since
// everything else in them is left as it is.
void apply(Args& a, Kind k, int v) {
  switch (k) {
    case Kind::comm:
    case Kind::not_inter:
    case Kind::not_cart:
    case Kind::not_graph:
    case Kind::inter:
    case Kind::freeable_comm: a.comm = v; break;
    case Kind::type:
    case Kind::data_type:
    case Kind::freeable_type: a.type = v; break;
    case Kind::count: a.count = v; break;
    case Kind::block: a.block = v; break;
    case Kind::dest:
    // A destination and a rank in a group share this field, so one row cannot vary both of them
    // independently.
    case Kind::rank: a.rank = v; break;
    case Kind::source: a.source = v; break;
    case Kind::send_tag: a.tag = v; break;
    case Kind::recv_tag: a.recv_tag = v; break;
    case Kind::root: a.root = v; break;
    case Kind::op:
    case Kind::freeable_op:
    case Kind::rma_op: a.op = v; break;
    case Kind::group: a.group = v; break;
    case Kind::request:
    case Kind::not_grequest: a.request = v; break;
    case Kind::info:
    case Kind::info_object: a.info = v; break;
    // For the strings, as for the statuses at the end, v is an index into a table, so bad_values
    // may name just the positions that exist there.
    case Kind::key: a.key = keys[v]; break;
    case Kind::value: a.value = values[v]; break;
    case Kind::datarep: a.datarep = datareps[v]; break;
    case Kind::win: a.win = v; break;
    case Kind::file: a.file = v; break;
    case Kind::comm_errhandler:
    case Kind::win_errhandler:
    case Kind::file_errhandler:
    case Kind::freeable_errhandler: a.errhandler = v; break;
    case Kind::comm_keyval:
    case Kind::type_keyval:
    case Kind::win_keyval:
    case Kind::predefined_keyval: a.keyval = v; break;
    case Kind::error_code: a.code = v; break;
    case Kind::precision: a.precision = v; break;
    case Kind::offset: a.offset = v; break;
    case Kind::target_disp: a.target_disp = v; break;
    case Kind::lock_type: a.lock_type = v; break;
    case Kind::status:
    case Kind::one_status:
    case Kind::status_array: a.status = statuses[v]; break;
  }
}

// Sets every field to a value that is right for most rows, then lets the base replace one. The
// sweep calls this afresh for each bad value, so nothing that apply wrote for one call carries
// over to the next.
Args good(Base base) {
  Args a{};
  a.comm = MPI_COMM_WORLD;
  a.type = MPI_INT;
  a.count = 1;
  a.block = 1;
  // The task talks to itself by default. A point-to-point or one-sided call then involves no other
  // task, whatever the size of the job. Several rows also compare with this value to recognize the
  // default and replace it by one that suits them better.
  a.rank = o.rank;
  a.source = o.rank;
  a.tag = 0;
  a.recv_tag = 0;
  a.root = 0;
  a.op = MPI_SUM;
  a.group = o.world_group;
  a.request = o.persistent;
  a.info = MPI_INFO_NULL;
  a.win = o.win;
  a.file = o.file;
  // This is the handler the set-up installs as well. Where a row sets a handler and the call is
  // accepted, as with MPI_FILE_NULL, the default in force stays one that returns errors.
  a.errhandler = MPI_ERRORS_RETURN;
  a.keyval = o.comm_keyval;
  a.code = MPI_ERR_OTHER;
  a.precision = 4;
  a.offset = 0;
  a.target_disp = 0;
  a.lock_type = MPI_LOCK_SHARED;
  a.key = "key";
  a.value = "value";
  // Good for a file view but not for the external packing routines, whose rows replace it by the
  // representation they require.
  a.datarep = "native";
  a.status = nullptr;
  switch (base) {
    case Base::plain: break;
    case Base::scratch: a.comm = o.scratch; break;
    case Base::cart: a.comm = o.cart; break;
    case Base::graph: a.comm = o.graph; break;
    case Base::inter: a.comm = o.inter; break;
    case Base::type_keyval: a.keyval = o.type_keyval; break;
    case Base::win_keyval: a.keyval = o.win_keyval; break;
    case Base::grequest: a.request = o.grequest; break;
    case Base::user_code: a.code = o.user_code; break;
    case Base::info_object: a.info = o.info; break;
  }
  return a;
}

// Turns a return code into its class, so that the sweep can compare it with classes whatever
// detailed code the library gives. If the conversion itself failed, the result would stay
// MPI_SUCCESS, which is in none of the lists, and the check would fail.
int class_of(int code) {
  int c = MPI_SUCCESS;
  MPI_Error_class(code, &c);
  return c;
}

// Makes one call for each row, each of its kinds and each bad value of that kind, in an order
// fixed by the tables. The failed checks do not end the loop: a task that left early would no
// longer take part in the collective calls the other tasks go on to make.
void sweep(const std::vector<Row>& rows) {
  for (const Row& row : rows)
    for (Kind k : row.vary)
      for (int v : bad_values(k)) {
        // The call is not made with the untouched defaults. That matters for routines such as
        // MPI_Recv and MPI_Probe, which with good arguments would block here for a message that
        // nobody sends.
        Args a = good(row.base);
        apply(a, k, v);
        // With ARGUMENT_SWEEP_TRACE set each call is named before it is made: a crash names it.
        if (std::getenv("ARGUMENT_SWEEP_TRACE") != nullptr)
          std::fprintf(stderr, "%s %s %d\n", row.name, name_of(k), v);
        const int rc = row.call(a);
        // An accepted value must give plain success. Any other one must give an error of a fitting
        // class: a call that returns MPI_SUCCESS fails the second check too, because no list
        // contains that class.
        if (accepts(row, k, v))
          EXPECT_EQ(rc, MPI_SUCCESS) << row.name << " with " << name_of(k) << " " << v;
        else
          EXPECT_THAT(class_of(rc), testing::AnyOfArray(classes_of(k)))
              << row.name << " with " << name_of(k) << " " << v << " gave " << rc;
      }
}

// Counts and displacements of the v and w forms, every entry `count`, over one int each.
const int* filled(int count) {
  // All 64 entries are written on each call, so a bad count of an earlier call cannot linger. The
  // array is shared, and a later call changes what an earlier caller still points to.
  for (int i = 0; i < 64; ++i) counts[i] = count;
  return counts;
}
const int* spaced() {
  // The entries are 0, 1, 2 and so on, counted in elements, so with one int for each task the
  // blocks lie side by side without overlapping.
  for (int i = 0; i < 64; ++i) displs[i] = i;
  return displs;
}
const MPI_Datatype* typed(MPI_Datatype t) {
  // Meant for the w form, which takes a datatype for each task. All tasks get the same one, good
  // or bad.
  for (auto& slot : types) slot = t;
  return types;
}

MPI_Status status_out;
// Two entries, to match the arrays of two requests that the completion rows pass.
MPI_Status statuses_out[2];
// Picks the status under test if there is one and real storage otherwise. This relies on both
// ignore constants being different from null: a null one would be taken for the default and
// replaced by good storage.
MPI_Status* st(const Args& a) { return a.status != nullptr ? a.status : &status_out; }
MPI_Status* sts(const Args& a) { return a.status != nullptr ? a.status : statuses_out; }

// Copy callback for the communicator keyval. A flag of 0 tells MPI not to carry the attribute over
// to a duplicate, so duplicating a communicator leaves nothing behind to clean up. The next two do
// the same for datatypes and windows.
int no_copy(MPI_Comm, int, void*, void*, void*, int* flag) {
  *flag = 0;
  return MPI_SUCCESS;
}
int no_type_copy(MPI_Datatype, int, void*, void*, void*, int* flag) {
  *flag = 0;
  return MPI_SUCCESS;
}
int no_win_copy(MPI_Win, int, void*, void*, void*, int* flag) {
  *flag = 0;
  return MPI_SUCCESS;
}
// These handlers do nothing. They exist so that there are live handlers of each of the three sorts
// to pass, free and mix up.
void quiet_comm(MPI_Comm*, int*, ...) {}
void quiet_win(MPI_Win*, int*, ...) {}
void quiet_file(MPI_File*, int*, ...) {}
// Called by MPI to fill in the status when the generalized request is waited for in the tear-down.
// It reports no elements, no cancellation and no source or tag, since no message is behind the
// request.
int query_status(void*, MPI_Status* s) {
  MPI_Status_set_elements(s, MPI_BYTE, 0);
  MPI_Status_set_cancelled(s, 0);
  s->MPI_SOURCE = MPI_UNDEFINED;
  s->MPI_TAG = MPI_UNDEFINED;
  return MPI_SUCCESS;
}
int free_nothing(void*) { return MPI_SUCCESS; }
int cancel_nothing(void*, int) { return MPI_SUCCESS; }

// Tells whether the job runs at the level where the tasks compare their collective arguments. It
// is decided from the environment variable alone: an unset variable or any other word means no,
// and the case of the letters does not matter, so "dev" and "DEV" are the same.
bool at_develop_level() {
  const char* level = std::getenv("MP_ZAMDEVELOP");
  if (level == nullptr) return false;
  std::string word(level);
  // The inner cast is required because toupper is undefined for negative values, which a plain
  // char can have.
  for (char& ch : word) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return word == "DEV" || word == "DEVELOP" || word == "YES";
}

// One directory that every task sees: task 0 makes it and names it to the others.
std::string shared_dir() {
  // Zeroed and of a fixed size, so that all tasks broadcast the same number of bytes and the
  // unused rest of the name is defined on each of them.
  char name[256] = {};
  if (o.rank == 0) {
    const std::string pattern =
        (std::filesystem::temp_directory_path() / "tavo-sweep-XXXXXX").string();
    // Copying at most 255 characters leaves the last byte 0, so the name stays terminated even if
    // it is cut.
    std::strncpy(name, pattern.c_str(), sizeof name - 1);
    // The call replaces the six X characters in place, so the broadcast below sends the real name.
    // Failure ends the job, because a task 0 that merely returned would leave the others waiting
    // in the broadcast.
    if (mkdtemp(name) == nullptr) std::abort();
  }
  // Collective, so every task has to call this function at the same point. The temporary directory
  // must also be on a file system that all tasks see, as they open the file in it together.
  MPI_Bcast(name, sizeof name, MPI_CHAR, 0, MPI_COMM_WORLD);
  return name;
}

// GoogleTest runs the two suite functions once, before the first test and after the last, so all
// the tests work on the same objects and each has to leave them usable for the next. TearDown runs
// after each test, which ties damage to the job to the test that caused it.
class ArgumentSweep : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // This has to come first. Errors on communicators are fatal by default, and a call with an
    // invalid handle has no object of its own whose handler could be used. Communicators made from
    // these two later inherit the setting.
    for (MPI_Comm c : {MPI_COMM_WORLD, MPI_COMM_SELF})
      MPI_Comm_set_errhandler(c, MPI_ERRORS_RETURN);
    // On the null file handle this sets the default for files opened afterwards.
    MPI_File_set_errhandler(MPI_FILE_NULL, MPI_ERRORS_RETURN);
    MPI_Comm_rank(MPI_COMM_WORLD, &o.rank);
    MPI_Comm_size(MPI_COMM_WORLD, &o.size);
    // The attribute comes back as a pointer to the value and not as the value itself, which is why
    // the address of a pointer is passed and then followed.
    int* ub = nullptr;
    int flag = 0;
    MPI_Comm_get_attr(MPI_COMM_WORLD, MPI_TAG_UB, &ub, &flag);
    o.tag_ub = *ub;
    // The order of these two calls matters. Were the dead handles made first, a live object
    // created later could be given one of their numbers, and a test would then pass a good handle
    // where it means a bad one.
    make_live_objects();
    make_dead_handles();
  }

  static void TearDownTestSuite() {
    // The first three calls release what still refers to the held communicator, datatype and error
    // handler. Until then these objects live on although their handles were freed in the set-up.
    MPI_Request_free(&o.comm_holder);
    MPI_Type_free(&o.child_type);
    MPI_Comm_free(&o.keeper);
    MPI_Request_free(&o.persistent);
    // A generalized request completes when the application says so. Without this call the wait
    // below would block for good.
    MPI_Grequest_complete(o.grequest);
    MPI_Wait(&o.grequest, MPI_STATUS_IGNORE);
    MPI_File_close(&o.file);
    MPI_Win_free(&o.win);
    for (int* k : {&o.comm_keyval}) MPI_Comm_free_keyval(k);
    MPI_Type_free_keyval(&o.type_keyval);
    MPI_Win_free_keyval(&o.win_keyval);
    for (MPI_Errhandler* e : {&o.comm_errhandler, &o.win_errhandler, &o.file_errhandler})
      MPI_Errhandler_free(e);
    MPI_Info_free(&o.info);
    MPI_Op_free(&o.user_op);
    MPI_Group_free(&o.world_group);
    MPI_Type_free(&o.uncommitted);
    for (MPI_Comm* c : {&o.scratch, &o.cart, &o.graph, &o.inter}) MPI_Comm_free(c);
    // All tasks must be done with the shared file before task 0 removes its directory.
    MPI_Barrier(MPI_COMM_WORLD);
    if (o.rank == 0) std::filesystem::remove_all(std::filesystem::path(o.file_name).parent_path());
  }

  // The job still works: a ring of sends and an allreduce over every task.
  void TearDown() override {
    // In a job of 4, task 0 sends to 1 and receives from 3. Adding the size before subtracting 1
    // keeps the left neighbour from becoming -1 on task 0. In a job of one task both neighbours
    // are the task itself.
    const int right = (o.rank + 1) % o.size, left = (o.rank + o.size - 1) % o.size;
    int sent = o.rank, got = -1;
    ASSERT_EQ(MPI_Sendrecv(&sent, 1, MPI_INT, right, 5, &got, 1, MPI_INT, left, 5, MPI_COMM_WORLD,
                           MPI_STATUS_IGNORE),
              MPI_SUCCESS);
    // Every task receives its left neighbour's rank. Any other number would mean that a message
    // left over from the test, or from another sender, was matched instead.
    EXPECT_EQ(got, left);
    int one = 1, sum = 0;
    ASSERT_EQ(MPI_Allreduce(&one, &sum, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD), MPI_SUCCESS);
    EXPECT_EQ(sum, o.size);
  }

 private:
  // Most of these calls are collective over the whole job, so all tasks must make them in this
  // same order.
  static void make_live_objects() {
    MPI_Comm_dup(MPI_COMM_WORLD, &o.scratch);
    // The grid is not periodic. The rows for MPI_Cart_rank depend on that: on a periodic grid a
    // coordinate past the end would wrap around and be accepted.
    const int dims[1] = {o.size}, periods[1] = {0};
    MPI_Cart_create(MPI_COMM_WORLD, 1, dims, periods, 0, &o.cart);
    // The index array holds running totals of neighbours. With one edge for each node in a job of
    // 4, index is 1, 2, 3, 4 and edges is 1, 2, 3, 0.
    std::vector<int> index, edges;  // a ring
    for (int i = 0; i < o.size; ++i) {
      edges.push_back((i + 1) % o.size);
      index.push_back(i + 1);
    }
    MPI_Graph_create(MPI_COMM_WORLD, o.size, index.data(), edges.data(), 0, &o.graph);
    // Each task alone on its side, the next task on the other: every task is a leader.
    MPI_Intercomm_create(MPI_COMM_SELF, 0, MPI_COMM_WORLD, o.rank ^ 1, 9, &o.inter);
    // Deliberately left without a commit, since it serves as the bad value for transfers. Queries
    // and constructors may use it as it is.
    MPI_Type_contiguous(2, MPI_INT, &o.uncommitted);
    MPI_Comm_group(MPI_COMM_WORLD, &o.world_group);
    MPI_Op_create([](void*, void*, int*, MPI_Datatype*) {}, 1, &o.user_op);
    // Initialized but not started, so no receive is pending and no message of another test can be
    // caught by it.
    MPI_Recv_init(buf, 1, MPI_INT, o.rank, 0, MPI_COMM_WORLD, &o.persistent);
    MPI_Grequest_start(query_status, free_nothing, cancel_nothing, nullptr, &o.grequest);
    MPI_Info_create(&o.info);
    MPI_Info_set(o.info, "key", "value");
    MPI_Win_create(buf, sizeof buf, sizeof(int), MPI_INFO_NULL, MPI_COMM_WORLD, &o.win);
    // Windows start out with the fatal handler and do not take over the one of their communicator,
    // so it has to be set for each window.
    MPI_Win_set_errhandler(o.win, MPI_ERRORS_RETURN);
    o.file_name = shared_dir() + "/data";
    MPI_File_open(MPI_COMM_WORLD, o.file_name.c_str(), MPI_MODE_RDWR | MPI_MODE_CREATE,
                  MPI_INFO_NULL, &o.file);
    MPI_File_set_errhandler(o.file, MPI_ERRORS_RETURN);
    MPI_Comm_create_errhandler(quiet_comm, &o.comm_errhandler);
    MPI_Win_create_errhandler(quiet_win, &o.win_errhandler);
    MPI_File_create_errhandler(quiet_file, &o.file_errhandler);
    int user_class;
    // The class has to exist before a code can be added to it. The resulting code is what the row
    // for MPI_Add_error_string needs, since the text of a predefined code may not be changed.
    MPI_Add_error_class(&user_class);
    MPI_Add_error_code(user_class, &o.user_code);
    MPI_Comm_create_keyval(no_copy, MPI_COMM_NULL_DELETE_FN, &o.comm_keyval, nullptr);
    MPI_Type_create_keyval(no_type_copy, MPI_TYPE_NULL_DELETE_FN, &o.type_keyval, nullptr);
    MPI_Win_create_keyval(no_win_copy, MPI_WIN_NULL_DELETE_FN, &o.win_keyval, nullptr);
  }

  // Makes the dead handles in two groups. The first objects are freed while something still uses
  // them; the others have no user left. The holders of the first group stay alive, so they are
  // made before anything in the second group is freed and cannot take one of its numbers.
  static void make_dead_handles() {
    MPI_Comm_dup(MPI_COMM_WORLD, &o.keeper);
    MPI_Comm held;
    MPI_Comm_dup(MPI_COMM_WORLD, &held);
    // The persistent receive refers to the communicator, and MPI keeps a freed communicator in
    // existence until the operations that use it are gone.
    MPI_Recv_init(buf, 1, MPI_INT, o.rank, 0, held, &o.comm_holder);
    // Saved before the free, which overwrites the local variable with the null handle. The same
    // order is kept for each handle below.
    o.held_comm = held;
    MPI_Comm_free(&held);
    MPI_Datatype parent;
    MPI_Type_contiguous(2, MPI_INT, &parent);
    // A type built from another remains valid when the first is freed.
    MPI_Type_vector(2, 1, 2, parent, &o.child_type);
    o.held_type = parent;
    MPI_Type_free(&parent);
    MPI_Errhandler handler;
    MPI_Comm_create_errhandler(quiet_comm, &handler);
    // The communicator goes on using the handler after its handle is freed, which is what makes
    // the freed number a held one.
    MPI_Comm_set_errhandler(o.keeper, handler);
    o.held_errhandler = handler;
    MPI_Errhandler_free(&handler);

    MPI_Comm c;
    MPI_Comm_dup(MPI_COMM_WORLD, &c);
    o.freed_comm = c;
    MPI_Comm_free(&c);
    MPI_Datatype t;
    MPI_Type_contiguous(3, MPI_INT, &t);
    o.freed_type = t;
    MPI_Type_free(&t);
    MPI_Group g;
    MPI_Group_incl(o.world_group, 1, std::vector<int>{0}.data(), &g);
    o.freed_group = g;
    MPI_Group_free(&g);
    MPI_Op op;
    MPI_Op_create([](void*, void*, int*, MPI_Datatype*) {}, 0, &op);
    o.freed_op = op;
    MPI_Op_free(&op);
    MPI_Request r;
    MPI_Send_init(buf, 1, MPI_INT, o.rank, 0, MPI_COMM_WORLD, &r);
    o.freed_request = r;
    MPI_Request_free(&r);
    MPI_Info i;
    MPI_Info_create(&i);
    o.freed_info = i;
    MPI_Info_free(&i);
    MPI_Win w;
    // Creating and freeing a window are both collective, as are opening and closing the file
    // below, so the dead handles too must be made by all tasks together.
    MPI_Win_create(other, sizeof other, 1, MPI_INFO_NULL, MPI_COMM_WORLD, &w);
    o.freed_win = w;
    MPI_Win_free(&w);
    MPI_File f;
    // A file of its own, removed again by the close, so that the shared data file is not affected.
    MPI_File_open(MPI_COMM_WORLD, (o.file_name + ".gone").c_str(),
                  MPI_MODE_RDWR | MPI_MODE_CREATE | MPI_MODE_DELETE_ON_CLOSE, MPI_INFO_NULL, &f);
    o.freed_file = f;
    MPI_File_close(&f);
    MPI_Errhandler e;
    MPI_Comm_create_errhandler(quiet_comm, &e);
    o.freed_errhandler = e;
    MPI_Errhandler_free(&e);
    int k;
    MPI_Comm_create_keyval(no_copy, MPI_COMM_NULL_DELETE_FN, &k, nullptr);
    o.freed_keyval = k;
    MPI_Comm_free_keyval(&k);
  }
};

using K = Kind;

TEST_F(ArgumentSweep, PointToPoint) {
  // The sixteen-odd send and receive rows differ in mode alone, so they share these lists. A send
  // has no status argument, and the status matters just for the blocking receive.
  const std::vector<K> send = {K::comm, K::data_type, K::count, K::dest, K::send_tag};
  const std::vector<K> recv = {K::comm, K::data_type, K::count, K::source, K::recv_tag};
  const std::vector<K> recv_status = {K::comm,   K::data_type, K::count,
                                      K::source, K::recv_tag,  K::one_status};
  sweep({
      {"MPI_Send", send,
       [](const Args& a) { return MPI_Send(buf, a.count, a.type, a.rank, a.tag, a.comm); }},
      {"MPI_Bsend", send,
       [](const Args& a) { return MPI_Bsend(buf, a.count, a.type, a.rank, a.tag, a.comm); }},
      {"MPI_Ssend", send,
       [](const Args& a) { return MPI_Ssend(buf, a.count, a.type, a.rank, a.tag, a.comm); }},
      {"MPI_Rsend", send,
       [](const Args& a) { return MPI_Rsend(buf, a.count, a.type, a.rank, a.tag, a.comm); }},
      {"MPI_Recv", recv_status,
       [](const Args& a) {
         return MPI_Recv(buf, a.count, a.type, a.source, a.recv_tag, a.comm, st(a));
       }},
      {"MPI_Isend", send,
       [](const Args& a) {
         // The request is dropped without a wait. The sweep expects each of these calls to be
         // refused, and a refused call starts nothing that would have to be completed.
         MPI_Request r;
         return MPI_Isend(buf, a.count, a.type, a.rank, a.tag, a.comm, &r);
       }},
      {"MPI_Ibsend", send,
       [](const Args& a) {
         MPI_Request r;
         return MPI_Ibsend(buf, a.count, a.type, a.rank, a.tag, a.comm, &r);
       }},
      {"MPI_Issend", send,
       [](const Args& a) {
         MPI_Request r;
         return MPI_Issend(buf, a.count, a.type, a.rank, a.tag, a.comm, &r);
       }},
      {"MPI_Irsend", send,
       [](const Args& a) {
         MPI_Request r;
         return MPI_Irsend(buf, a.count, a.type, a.rank, a.tag, a.comm, &r);
       }},
      {"MPI_Irecv", recv,
       [](const Args& a) {
         MPI_Request r;
         return MPI_Irecv(buf, a.count, a.type, a.source, a.recv_tag, a.comm, &r);
       }},
      {"MPI_Send_init", send,
       [](const Args& a) {
         MPI_Request r;
         return MPI_Send_init(buf, a.count, a.type, a.rank, a.tag, a.comm, &r);
       }},
      {"MPI_Bsend_init", send,
       [](const Args& a) {
         MPI_Request r;
         return MPI_Bsend_init(buf, a.count, a.type, a.rank, a.tag, a.comm, &r);
       }},
      {"MPI_Ssend_init", send,
       [](const Args& a) {
         MPI_Request r;
         return MPI_Ssend_init(buf, a.count, a.type, a.rank, a.tag, a.comm, &r);
       }},
      {"MPI_Rsend_init", send,
       [](const Args& a) {
         MPI_Request r;
         return MPI_Rsend_init(buf, a.count, a.type, a.rank, a.tag, a.comm, &r);
       }},
      {"MPI_Recv_init", recv,
       [](const Args& a) {
         MPI_Request r;
         return MPI_Recv_init(buf, a.count, a.type, a.source, a.recv_tag, a.comm, &r);
       }},
      {"MPI_Sendrecv",
       {K::comm, K::data_type, K::count, K::dest, K::send_tag, K::source, K::recv_tag,
        K::one_status},
       [](const Args& a) {
         // Separate buffers for the two directions, because MPI does not allow the send and
         // receive areas of this call to overlap. Count and datatype are shared, so a bad one is
         // bad on both sides at once.
         return MPI_Sendrecv(buf, a.count, a.type, a.rank, a.tag, other, a.count, a.type, a.source,
                             a.recv_tag, a.comm, st(a));
       }},
      {"MPI_Sendrecv_replace",
       {K::comm, K::data_type, K::count, K::dest, K::send_tag, K::source, K::recv_tag,
        K::one_status},
       [](const Args& a) {
         return MPI_Sendrecv_replace(buf, a.count, a.type, a.rank, a.tag, a.source, a.recv_tag,
                                     a.comm, st(a));
       }},
      {"MPI_Probe",
       {K::comm, K::source, K::recv_tag, K::one_status},
       [](const Args& a) { return MPI_Probe(a.source, a.recv_tag, a.comm, st(a)); }},
      {"MPI_Iprobe",
       {K::comm, K::source, K::recv_tag, K::one_status},
       [](const Args& a) {
         // The output is not looked at, since the sweep judges the return code alone. The same
         // holds for the other output variables in these rows.
         int flag;
         return MPI_Iprobe(a.source, a.recv_tag, a.comm, &flag, st(a));
       }},
      {"MPI_Buffer_attach",
       {K::count},
       [](const Args& a) { return MPI_Buffer_attach(other, a.count); }},
      {"MPI_Get_count",
       {K::type, K::status},
       [](const Args& a) {
         // With a bad datatype the status passed here is the global one, which need not describe a
         // message: the datatype has to be refused before the status matters.
         int n;
         return MPI_Get_count(st(a), a.type, &n);
       }},
      {"MPI_Get_elements",
       {K::type, K::status},
       [](const Args& a) {
         int n;
         return MPI_Get_elements(st(a), a.type, &n);
       }},
      {"MPI_Test_cancelled",
       {K::status},
       [](const Args& a) {
         int flag;
         return MPI_Test_cancelled(st(a), &flag);
       }},
  });
}

// A null buffer is the bottom address here, so with a nonzero count it is good wherever nothing is
// read or written: a transfer with MPI_PROC_NULL returns at once, and an argument check that fails
// comes before any data are touched.
TEST_F(ArgumentSweep, NullBuffersWithCounts) {
  EXPECT_EQ(MPI_Send(nullptr, 8, MPI_INT, MPI_PROC_NULL, 0, MPI_COMM_WORLD), MPI_SUCCESS);
  EXPECT_EQ(MPI_Recv(nullptr, 8, MPI_INT, MPI_PROC_NULL, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE),
            MPI_SUCCESS);
  EXPECT_EQ(MPI_Sendrecv(nullptr, 8, MPI_INT, MPI_PROC_NULL, 0, nullptr, 8, MPI_INT, MPI_PROC_NULL,
                         0, MPI_COMM_WORLD, MPI_STATUS_IGNORE),
            MPI_SUCCESS);
  MPI_Request r;
  ASSERT_EQ(MPI_Irecv(nullptr, 8, MPI_INT, MPI_PROC_NULL, 0, MPI_COMM_WORLD, &r), MPI_SUCCESS);
  EXPECT_EQ(MPI_Wait(&r, MPI_STATUS_IGNORE), MPI_SUCCESS);
  // The count is fixed at 8 and not varied, so a library that refused null buffers as such would
  // show an error of the wrong class here.
  sweep({
      {"MPI_Send",
       {K::comm, K::data_type, K::dest, K::send_tag},
       [](const Args& a) { return MPI_Send(nullptr, 8, a.type, a.rank, a.tag, a.comm); }},
      {"MPI_Isend",
       {K::comm, K::data_type, K::dest, K::send_tag},
       [](const Args& a) {
         MPI_Request r;
         return MPI_Isend(nullptr, 8, a.type, a.rank, a.tag, a.comm, &r);
       }},
      {"MPI_Bcast",
       {K::comm, K::data_type, K::root},
       [](const Args& a) { return MPI_Bcast(nullptr, 8, a.type, a.root, a.comm); }},
      {"MPI_Allreduce",
       {K::comm, K::data_type, K::op},
       [](const Args& a) { return MPI_Allreduce(nullptr, nullptr, 8, a.type, a.op, a.comm); }},
      {"MPI_Pack",
       {K::comm, K::data_type},
       [](const Args& a) {
         // The claimed 64 bytes are enough for 8 ints, which take 32, so a lack of space cannot be
         // the reason for the refusal. The sizes describe no real memory; the call has to stop
         // before it uses either pointer.
         int position = 0;
         return MPI_Pack(nullptr, 8, a.type, nullptr, 64, &position, a.comm);
       }},
      {"MPI_File_write_at",
       {K::file, K::data_type},
       [](const Args& a) {
         return MPI_File_write_at(a.file, 0, nullptr, 8, a.type, MPI_STATUS_IGNORE);
       }},
  });
}

// A count is an int but the sizes it makes are 64-bit: a huge count builds a type and receives a
// short message as a small one does, a size no int holds reads MPI_UNDEFINED, and a bad argument
// beside a huge count is found before a byte is touched.
TEST_F(ArgumentSweep, HugeCounts) {
  // INT_MAX doubles take 8 * 2147483647 = 17179869176 bytes. That fits 64 bits but no int, which
  // is the case the checks below are about.
  MPI_Datatype huge;
  ASSERT_EQ(MPI_Type_contiguous(INT_MAX, MPI_DOUBLE, &huge), MPI_SUCCESS);
  EXPECT_EQ(MPI_Type_commit(&huge), MPI_SUCCESS);
  int size = 0;
  EXPECT_EQ(MPI_Type_size(huge, &size), MPI_SUCCESS);
  EXPECT_EQ(size, MPI_UNDEFINED);
  MPI_Aint lb = -1, extent = 0;
  EXPECT_EQ(MPI_Type_get_extent(huge, &lb, &extent), MPI_SUCCESS);
  // The factor is written as an MPI_Aint so that the product is computed in that width. A plain
  // int product would overflow.
  EXPECT_EQ(extent, MPI_Aint{8} * INT_MAX);
  EXPECT_EQ(MPI_Pack_size(INT_MAX, MPI_DOUBLE, MPI_COMM_WORLD, &size), MPI_SUCCESS);
  EXPECT_EQ(size, MPI_UNDEFINED);

  MPI_Status s;
  // The status is made to describe INT_MAX doubles without sending any. Counted in doubles the
  // answer still fits an int; counted in bytes it does not, and MPI_UNDEFINED is the defined
  // answer.
  EXPECT_EQ(MPI_Status_set_elements(&s, MPI_DOUBLE, INT_MAX), MPI_SUCCESS);
  int n = 0;
  EXPECT_EQ(MPI_Get_count(&s, MPI_DOUBLE, &n), MPI_SUCCESS);
  EXPECT_EQ(n, INT_MAX);
  EXPECT_EQ(MPI_Get_count(&s, MPI_BYTE, &n), MPI_SUCCESS);
  EXPECT_EQ(n, MPI_UNDEFINED);
  // One item of the huge type consists of INT_MAX basic elements, so the number of elements fits
  // although the number of bytes does not.
  EXPECT_EQ(MPI_Get_elements(&s, huge, &n), MPI_SUCCESS);
  EXPECT_EQ(n, INT_MAX);

  const int sent = 7;
  int got = 0;
  MPI_Request r;
  // Nonblocking, because the same task receives the message next; a blocking send to oneself may
  // wait for a receive that is never reached.
  ASSERT_EQ(MPI_Isend(&sent, 1, MPI_INT, o.rank, 3, MPI_COMM_WORLD, &r), MPI_SUCCESS);
  // The count states how much may arrive, not how much will. The message has one int, so only that
  // much of the single variable is written, in spite of the claimed capacity.
  EXPECT_EQ(MPI_Recv(&got, INT_MAX, MPI_INT, o.rank, 3, MPI_COMM_WORLD, &s), MPI_SUCCESS);
  EXPECT_EQ(MPI_Wait(&r, MPI_STATUS_IGNORE), MPI_SUCCESS);
  EXPECT_EQ(got, sent);
  EXPECT_EQ(MPI_Get_count(&s, MPI_INT, &n), MPI_SUCCESS);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(MPI_Recv(buf, INT_MAX, MPI_INT, MPI_PROC_NULL, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE),
            MPI_SUCCESS);
  EXPECT_EQ(MPI_Type_free(&huge), MPI_SUCCESS);

  // The count is fixed at INT_MAX in these rows and never reaches the buffers, which are far
  // smaller: a call that moved data before checking its arguments would run off their end.
  sweep({
      {"MPI_Send",
       {K::comm, K::dest, K::send_tag},
       [](const Args& a) { return MPI_Send(buf, INT_MAX, MPI_DOUBLE, a.rank, a.tag, a.comm); }},
      {"MPI_Isend",
       {K::comm, K::dest, K::send_tag},
       [](const Args& a) {
         MPI_Request r;
         return MPI_Isend(buf, INT_MAX, MPI_DOUBLE, a.rank, a.tag, a.comm, &r);
       }},
      {"MPI_Bcast",
       {K::comm, K::root},
       [](const Args& a) { return MPI_Bcast(buf, INT_MAX, MPI_DOUBLE, a.root, a.comm); }},
      {"MPI_Allreduce",
       {K::comm, K::op},
       [](const Args& a) { return MPI_Allreduce(buf, other, INT_MAX, MPI_DOUBLE, a.op, a.comm); }},
      {"MPI_Gather",
       {K::comm, K::root},
       [](const Args& a) {
         return MPI_Gather(buf, INT_MAX, MPI_DOUBLE, other, INT_MAX, MPI_DOUBLE, a.root, a.comm);
       }},
      {"MPI_Put",
       {K::win, K::dest},
       [](const Args& a) {
         return MPI_Put(buf, INT_MAX, MPI_DOUBLE, a.rank, 0, INT_MAX, MPI_DOUBLE, a.win);
       }},
      {"MPI_File_write_at",
       {K::file, K::offset},
       [](const Args& a) {
         return MPI_File_write_at(a.file, a.offset, buf, INT_MAX, MPI_DOUBLE, MPI_STATUS_IGNORE);
       }},
  });
}

TEST_F(ArgumentSweep, Requests) {
  const std::vector<K> one = {K::request};
  const std::vector<K> one_completion = {K::request, K::one_status};
  sweep({
      {"MPI_Start", one,
       [](const Args& a) {
         // The routine takes a pointer and may overwrite the handle, so it gets a copy. The shared
         // request keeps its number whatever the call does.
         MPI_Request r = a.request;
         return MPI_Start(&r);
       }},
      {"MPI_Startall",
       {K::request, K::count},
       [](const Args& a) {
         // The bad one first: the requests before the first bad one are started.
         MPI_Request rs[2] = {a.request, o.persistent};
         // The default count of 1 stands for the full array of two. A bad count such as -1 is
         // passed on unchanged. The other rows with arrays of requests use the same device.
         return MPI_Startall(a.count == 1 ? 2 : a.count, rs);
       }},
      {"MPI_Wait", one_completion,
       [](const Args& a) {
         // When the status is varied, the request is the inactive persistent one, so the wait
         // cannot block even if the bad status goes unnoticed.
         MPI_Request r = a.request;
         return MPI_Wait(&r, st(a));
       }},
      {"MPI_Test", one_completion,
       [](const Args& a) {
         MPI_Request r = a.request;
         int flag;
         return MPI_Test(&r, &flag, st(a));
       }},
      {"MPI_Request_free", one,
       [](const Args& a) {
         MPI_Request r = a.request;
         return MPI_Request_free(&r);
       }},
      {"MPI_Request_get_status", one_completion,
       [](const Args& a) {
         int flag;
         return MPI_Request_get_status(a.request, &flag, st(a));
       }},
      {"MPI_Cancel", one,
       [](const Args& a) {
         MPI_Request r = a.request;
         return MPI_Cancel(&r);
       }},
      {"MPI_Waitany",
       {K::request, K::count, K::one_status},
       [](const Args& a) {
         // The null request in front is legal and has to be skipped, so the routine must look at
         // the second entry to find the bad one.
         MPI_Request rs[2] = {MPI_REQUEST_NULL, a.request};
         int index;
         return MPI_Waitany(a.count == 1 ? 2 : a.count, rs, &index, st(a));
       }},
      {"MPI_Testany",
       {K::request, K::count, K::one_status},
       [](const Args& a) {
         MPI_Request rs[2] = {MPI_REQUEST_NULL, a.request};
         int index, flag;
         return MPI_Testany(a.count == 1 ? 2 : a.count, rs, &index, &flag, st(a));
       }},
      {"MPI_Waitall",
       {K::request, K::count, K::status_array},
       [](const Args& a) {
         MPI_Request rs[2] = {MPI_REQUEST_NULL, a.request};
         return MPI_Waitall(a.count == 1 ? 2 : a.count, rs, sts(a));
       }},
      {"MPI_Testall",
       {K::request, K::count, K::status_array},
       [](const Args& a) {
         MPI_Request rs[2] = {MPI_REQUEST_NULL, a.request};
         int flag;
         return MPI_Testall(a.count == 1 ? 2 : a.count, rs, &flag, sts(a));
       }},
      {"MPI_Waitsome",
       {K::request, K::count, K::status_array},
       [](const Args& a) {
         MPI_Request rs[2] = {MPI_REQUEST_NULL, a.request};
         int outcount, indices[2];
         return MPI_Waitsome(a.count == 1 ? 2 : a.count, rs, &outcount, indices, sts(a));
       }},
      {"MPI_Testsome",
       {K::request, K::count, K::status_array},
       [](const Args& a) {
         MPI_Request rs[2] = {MPI_REQUEST_NULL, a.request};
         int outcount, indices[2];
         return MPI_Testsome(a.count == 1 ? 2 : a.count, rs, &outcount, indices, sts(a));
       }},
      {"MPI_Grequest_complete",
       {K::request, K::not_grequest},
       [](const Args& a) { return MPI_Grequest_complete(a.request); },
       Base::grequest},
      {"MPI_Status_set_elements",
       {K::type, K::count, K::status},
       [](const Args& a) { return MPI_Status_set_elements(st(a), a.type, a.count); }},
      {"MPI_Status_set_cancelled",
       {K::status},
       [](const Args& a) { return MPI_Status_set_cancelled(st(a), 1); }},
  });
}

TEST_F(ArgumentSweep, DatatypeConstructors) {
  const std::vector<K> built = {K::type, K::count};
  sweep({
      {"MPI_Type_contiguous", built,
       [](const Args& a) {
         // No type is freed in these rows, because each call is expected to fail and so to create
         // none.
         MPI_Datatype t;
         return MPI_Type_contiguous(a.count, a.type, &t);
       }},
      {"MPI_Type_vector",
       {K::type, K::count, K::block},
       [](const Args& a) {
         MPI_Datatype t;
         return MPI_Type_vector(a.count, a.block, 2, a.type, &t);
       }},
      {"MPI_Type_hvector",
       {K::type, K::count, K::block},
       [](const Args& a) {
         MPI_Datatype t;
         return MPI_Type_hvector(a.count, a.block, 8, a.type, &t);
       }},
      {"MPI_Type_create_hvector",
       {K::type, K::count, K::block},
       [](const Args& a) {
         MPI_Datatype t;
         return MPI_Type_create_hvector(a.count, a.block, 8, a.type, &t);
       }},
      {"MPI_Type_indexed",
       {K::type, K::count, K::block},
       [](const Args& a) {
         // One entry is enough: the default count is 1, and the bad counts are negative, so they
         // ask for no entries at all.
         int blocks[1] = {a.block}, at[1] = {0};
         MPI_Datatype t;
         return MPI_Type_indexed(a.count, blocks, at, a.type, &t);
       }},
      {"MPI_Type_hindexed",
       {K::type, K::count, K::block},
       [](const Args& a) {
         int blocks[1] = {a.block};
         MPI_Aint at[1] = {0};
         MPI_Datatype t;
         return MPI_Type_hindexed(a.count, blocks, at, a.type, &t);
       }},
      {"MPI_Type_create_hindexed",
       {K::type, K::count, K::block},
       [](const Args& a) {
         int blocks[1] = {a.block};
         MPI_Aint at[1] = {0};
         MPI_Datatype t;
         return MPI_Type_create_hindexed(a.count, blocks, at, a.type, &t);
       }},
      {"MPI_Type_create_indexed_block",
       {K::type, K::count, K::block},
       [](const Args& a) {
         int at[1] = {0};
         MPI_Datatype t;
         return MPI_Type_create_indexed_block(a.count, a.block, at, a.type, &t);
       }},
      {"MPI_Type_struct",
       {K::type, K::count, K::block},
       [](const Args& a) {
         int blocks[1] = {a.block};
         MPI_Aint at[1] = {0};
         MPI_Datatype ts[1] = {a.type}, t;
         return MPI_Type_struct(a.count, blocks, at, ts, &t);
       }},
      {"MPI_Type_create_struct",
       {K::type, K::count, K::block},
       [](const Args& a) {
         int blocks[1] = {a.block};
         MPI_Aint at[1] = {0};
         MPI_Datatype ts[1] = {a.type}, t;
         return MPI_Type_create_struct(a.count, blocks, at, ts, &t);
       }},
      {"MPI_Type_create_subarray", built,
       [](const Args& a) {
         // A valid block of 2 elements starting at 1 in an array of 4. The count is the number of
         // dimensions here, so one entry in each array is enough.
         int sizes[1] = {4}, subsizes[1] = {2}, starts[1] = {1};
         MPI_Datatype t;
         return MPI_Type_create_subarray(a.count, sizes, subsizes, starts, MPI_ORDER_C, a.type, &t);
       }},
      {"MPI_Type_create_darray",
       {K::type, K::count, K::rank},
       [](const Args& a) {
         // The single grid extent equals the number of tasks, as MPI requires of the product of
         // the extents. Only the varied argument is then wrong.
         int gsizes[1] = {8}, distribs[1] = {MPI_DISTRIBUTE_BLOCK},
             dargs[1] = {MPI_DISTRIBUTE_DFLT_DARG}, psizes[1] = {o.size};
         MPI_Datatype t;
         return MPI_Type_create_darray(o.size, a.rank, a.count, gsizes, distribs, dargs, psizes,
                                       MPI_ORDER_C, a.type, &t);
       }},
      {"MPI_Type_create_resized",
       {K::type},
       [](const Args& a) {
         MPI_Datatype t;
         return MPI_Type_create_resized(a.type, 0, 16, &t);
       }},
      {"MPI_Type_dup",
       {K::type},
       [](const Args& a) {
         MPI_Datatype t;
         return MPI_Type_dup(a.type, &t);
       }},
      {"MPI_Type_create_f90_real",
       {K::precision},
       [](const Args& a) {
         // MPI_UNDEFINED for the exponent range leaves the precision as the one thing that
         // decides. The default of 4 digits can be met, while 1000 cannot.
         MPI_Datatype t;
         return MPI_Type_create_f90_real(a.precision, MPI_UNDEFINED, &t);
       }},
      {"MPI_Type_create_f90_complex",
       {K::precision},
       [](const Args& a) {
         MPI_Datatype t;
         return MPI_Type_create_f90_complex(a.precision, MPI_UNDEFINED, &t);
       }},
      {"MPI_Type_create_f90_integer",
       {K::precision},
       [](const Args& a) {
         MPI_Datatype t;
         return MPI_Type_create_f90_integer(a.precision, &t);
       }},
      {"MPI_Type_match_size",
       {K::precision},
       [](const Args& a) {
         // Here the value is a size in bytes. There is an integer type of 4 bytes, the default,
         // and none of 1000.
         MPI_Datatype t;
         return MPI_Type_match_size(MPI_TYPECLASS_INTEGER, a.precision, &t);
       }},
  });
}

TEST_F(ArgumentSweep, DatatypeQueriesAndPacking) {
  const std::vector<K> t = {K::type};
  sweep({
      {"MPI_Type_commit", t,
       [](const Args& a) {
         MPI_Datatype d = a.type;
         return MPI_Type_commit(&d);
       }},
      {"MPI_Type_free",
       {K::freeable_type},
       [](const Args& a) {
         // For the predefined types the local copy matters as well: the call is given the address
         // of this variable and not of anything shared.
         MPI_Datatype d = a.type;
         return MPI_Type_free(&d);
       }},
      {"MPI_Type_extent", t,
       [](const Args& a) {
         MPI_Aint e;
         return MPI_Type_extent(a.type, &e);
       }},
      {"MPI_Type_size", t,
       [](const Args& a) {
         int s;
         return MPI_Type_size(a.type, &s);
       }},
      {"MPI_Type_lb", t,
       [](const Args& a) {
         MPI_Aint d;
         return MPI_Type_lb(a.type, &d);
       }},
      {"MPI_Type_ub", t,
       [](const Args& a) {
         MPI_Aint d;
         return MPI_Type_ub(a.type, &d);
       }},
      {"MPI_Type_get_extent", t,
       [](const Args& a) {
         MPI_Aint lb, e;
         return MPI_Type_get_extent(a.type, &lb, &e);
       }},
      {"MPI_Type_get_true_extent", t,
       [](const Args& a) {
         MPI_Aint lb, e;
         return MPI_Type_get_true_extent(a.type, &lb, &e);
       }},
      {"MPI_Type_get_envelope", t,
       [](const Args& a) {
         int ni, na, nd, combiner;
         return MPI_Type_get_envelope(a.type, &ni, &na, &nd, &combiner);
       }},
      {"MPI_Type_get_contents",
       {K::type, K::count},
       [](const Args& a) {
         int ints[4];
         MPI_Aint addresses[4];
         MPI_Datatype ts[4];
         // Four entries are ample for the substituted type: a contiguous type is described by one
         // int, no address and one datatype.
         const int n = a.count == 1 ? 4 : a.count;
         // A predefined type has no contents to return and would be refused for that reason, so
         // the default MPI_INT is replaced by the contiguous type. A bad datatype is passed on as
         // it is.
         return MPI_Type_get_contents(a.type == MPI_INT ? o.uncommitted : a.type, n, n, n, ints,
                                      addresses, ts);
       }},
      {"MPI_Type_set_name", t, [](const Args& a) { return MPI_Type_set_name(a.type, "name"); }},
      {"MPI_Type_get_name", t,
       [](const Args& a) {
         char name[MPI_MAX_OBJECT_NAME];
         int length;
         return MPI_Type_get_name(a.type, name, &length);
       }},
      {"MPI_Pack",
       {K::comm, K::data_type, K::count},
       [](const Args& a) {
         // The output area has 16384 bytes, far more than a single int needs, so space is never
         // the reason for a refusal.
         int position = 0;
         return MPI_Pack(buf, a.count, a.type, other, sizeof other, &position, a.comm);
       }},
      {"MPI_Unpack",
       {K::comm, K::data_type, K::count},
       [](const Args& a) {
         int position = 0;
         return MPI_Unpack(other, sizeof other, &position, buf, a.count, a.type, a.comm);
       }},
      {"MPI_Pack_size",
       {K::comm, K::data_type, K::count},
       [](const Args& a) {
         int s;
         return MPI_Pack_size(a.count, a.type, a.comm, &s);
       }},
      {"MPI_Pack_external",
       {K::data_type, K::count, K::datarep},
       [](const Args& a) {
         MPI_Aint position = 0;
         // The external routines demand the name "external32", so the default is exchanged for it.
         // The comparison goes through std::string to compare the text; two char pointers would be
         // compared by address.
         return MPI_Pack_external(a.datarep == std::string("native") ? "external32" : a.datarep,
                                  buf, a.count, a.type, other, sizeof other, &position);
       }},
      {"MPI_Unpack_external",
       {K::data_type, K::count, K::datarep},
       [](const Args& a) {
         MPI_Aint position = 0;
         return MPI_Unpack_external(a.datarep == std::string("native") ? "external32" : a.datarep,
                                    other, sizeof other, &position, buf, a.count, a.type);
       }},
      {"MPI_Pack_external_size",
       {K::data_type, K::count, K::datarep},
       [](const Args& a) {
         MPI_Aint s;
         return MPI_Pack_external_size(
             a.datarep == std::string("native") ? "external32" : a.datarep, a.count, a.type, &s);
       }},
  });
}

TEST_F(ArgumentSweep, Collectives) {
  // The lists name what each family of collectives takes. The bad value is the same on all tasks,
  // apart from handle numbers that may differ between them, so no task enters the operation while
  // another stays out.
  const std::vector<K> rooted = {K::comm, K::data_type, K::count, K::root};
  const std::vector<K> everyone = {K::comm, K::data_type, K::count};
  const std::vector<K> reducing = {K::comm, K::data_type, K::count, K::op};
  // A prefix reduction has no intercommunicator form.
  const std::vector<K> prefix = {K::comm, K::inter, K::data_type, K::count, K::op};
  sweep({
      {"MPI_Barrier", {K::comm}, [](const Args& a) { return MPI_Barrier(a.comm); }},
      {"MPI_Bcast", rooted,
       [](const Args& a) { return MPI_Bcast(buf, a.count, a.type, a.root, a.comm); }},
      {"MPI_Gather", rooted,
       [](const Args& a) {
         return MPI_Gather(buf, a.count, a.type, other, a.count, a.type, a.root, a.comm);
       }},
      {"MPI_Gatherv", rooted,
       [](const Args& a) {
         // The same count is used for the send and for each entry of the receive side, so the two
         // sides agree and a bad count is bad in both.
         return MPI_Gatherv(buf, a.count, a.type, other, filled(a.count), spaced(), a.type, a.root,
                            a.comm);
       }},
      {"MPI_Scatter", rooted,
       [](const Args& a) {
         return MPI_Scatter(buf, a.count, a.type, other, a.count, a.type, a.root, a.comm);
       }},
      {"MPI_Scatterv", rooted,
       [](const Args& a) {
         return MPI_Scatterv(buf, filled(a.count), spaced(), a.type, other, a.count, a.type, a.root,
                             a.comm);
       }},
      {"MPI_Allgather", everyone,
       [](const Args& a) {
         return MPI_Allgather(buf, a.count, a.type, other, a.count, a.type, a.comm);
       }},
      {"MPI_Allgatherv", everyone,
       [](const Args& a) {
         return MPI_Allgatherv(buf, a.count, a.type, other, filled(a.count), spaced(), a.type,
                               a.comm);
       }},
      {"MPI_Alltoall", everyone,
       [](const Args& a) {
         return MPI_Alltoall(buf, a.count, a.type, other, a.count, a.type, a.comm);
       }},
      {"MPI_Alltoallv", everyone,
       [](const Args& a) {
         // The counts are filled once and then used for both directions. This works because all
         // the arguments are evaluated before the call reads through the pointers.
         return MPI_Alltoallv(buf, filled(a.count), spaced(), a.type, other, counts, displs, a.type,
                              a.comm);
       }},
      {"MPI_Alltoallw", everyone,
       [](const Args& a) {
         static int bytes[64];
         // The w form counts displacements in bytes, since each task may have its own datatype.
         // With ints of 4 bytes the places are 0, 4, 8 and so on, where the v form has 0, 1, 2.
         for (int i = 0; i < 64; ++i) bytes[i] = 4 * i;
         // The array filled by typed is named directly for the receive side, in the same way as
         // the counts.
         return MPI_Alltoallw(buf, filled(a.count), bytes, typed(a.type), other, counts, bytes,
                              types, a.comm);
       }},
      {"MPI_Reduce",
       {K::comm, K::data_type, K::count, K::op, K::root},
       [](const Args& a) { return MPI_Reduce(buf, other, a.count, a.type, a.op, a.root, a.comm); }},
      {"MPI_Allreduce", reducing,
       [](const Args& a) { return MPI_Allreduce(buf, other, a.count, a.type, a.op, a.comm); }},
      {"MPI_Reduce_scatter", reducing,
       [](const Args& a) {
         return MPI_Reduce_scatter(buf, other, filled(a.count), a.type, a.op, a.comm);
       }},
      {"MPI_Scan", prefix,
       [](const Args& a) { return MPI_Scan(buf, other, a.count, a.type, a.op, a.comm); }},
      {"MPI_Exscan", prefix,
       [](const Args& a) { return MPI_Exscan(buf, other, a.count, a.type, a.op, a.comm); }},
      {"MPI_Op_free",
       {K::freeable_op},
       [](const Args& a) {
         // Works on a copy, as a successful free would overwrite the handle. The predefined
         // MPI_SUM is among the values tried.
         MPI_Op op = a.op;
         return MPI_Op_free(&op);
       }},
  });
}

// At the develop level a nonblocking collective carries its argument error through the cross-task
// check that its schedule runs, and the completion reports it.
MPI_Request r;
// A start that is refused leaves nothing to wait for, so its code is returned as it is. Otherwise
// the wait gives the code, and the sweep sees one result whichever of the two calls found the
// error. The start call is an argument of this function and so has already set the request when
// the wait reads it.
int finished(int rc) { return rc != MPI_SUCCESS ? rc : MPI_Wait(&r, MPI_STATUS_IGNORE); }

TEST_F(ArgumentSweep, NonblockingCollectives) {
  // The nonblocking forms have no intercommunicator form.
  const std::vector<K> rooted = {K::comm, K::inter, K::data_type, K::count, K::root};
  const std::vector<K> everyone = {K::comm, K::inter, K::data_type, K::count};
  const std::vector<K> reducing = {K::comm, K::inter, K::data_type, K::count, K::op};
  sweep({
      {"MPE_Ibarrier",
       {K::comm, K::inter},
       [](const Args& a) { return finished(MPE_Ibarrier(a.comm, &r)); }},
      {"MPE_Ibcast", rooted,
       [](const Args& a) {
         return finished(MPE_Ibcast(buf, a.count, a.type, a.root, a.comm, &r));
       }},
      {"MPE_Igather", rooted,
       [](const Args& a) {
         return finished(
             MPE_Igather(buf, a.count, a.type, other, a.count, a.type, a.root, a.comm, &r));
       }},
      {"MPE_Igatherv", rooted,
       [](const Args& a) {
         // The counts and displacements must stay untouched until the operation ends. They do,
         // because finished waits before the next row refills the shared arrays.
         return finished(MPE_Igatherv(buf, a.count, a.type, other, filled(a.count), spaced(),
                                      a.type, a.root, a.comm, &r));
       }},
      {"MPE_Iscatter", rooted,
       [](const Args& a) {
         return finished(
             MPE_Iscatter(buf, a.count, a.type, other, a.count, a.type, a.root, a.comm, &r));
       }},
      {"MPE_Iscatterv", rooted,
       [](const Args& a) {
         return finished(MPE_Iscatterv(buf, filled(a.count), spaced(), a.type, other, a.count,
                                       a.type, a.root, a.comm, &r));
       }},
      {"MPE_Iallgather", everyone,
       [](const Args& a) {
         return finished(MPE_Iallgather(buf, a.count, a.type, other, a.count, a.type, a.comm, &r));
       }},
      {"MPE_Iallgatherv", everyone,
       [](const Args& a) {
         return finished(MPE_Iallgatherv(buf, a.count, a.type, other, filled(a.count), spaced(),
                                         a.type, a.comm, &r));
       }},
      {"MPE_Ialltoall", everyone,
       [](const Args& a) {
         return finished(MPE_Ialltoall(buf, a.count, a.type, other, a.count, a.type, a.comm, &r));
       }},
      {"MPE_Ialltoallv", everyone,
       [](const Args& a) {
         return finished(MPE_Ialltoallv(buf, filled(a.count), spaced(), a.type, other, counts,
                                        displs, a.type, a.comm, &r));
       }},
      {"MPE_Ireduce",
       {K::comm, K::inter, K::data_type, K::count, K::op, K::root},
       [](const Args& a) {
         return finished(MPE_Ireduce(buf, other, a.count, a.type, a.op, a.root, a.comm, &r));
       }},
      {"MPE_Iallreduce", reducing,
       [](const Args& a) {
         return finished(MPE_Iallreduce(buf, other, a.count, a.type, a.op, a.comm, &r));
       }},
      {"MPE_Ireduce_scatter", reducing,
       [](const Args& a) {
         return finished(
             MPE_Ireduce_scatter(buf, other, filled(a.count), a.type, a.op, a.comm, &r));
       }},
      {"MPE_Iscan", reducing,
       [](const Args& a) {
         return finished(MPE_Iscan(buf, other, a.count, a.type, a.op, a.comm, &r));
       }},
  });
}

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
         // The default is replaced by rank 0, which is in any group. A bad rank is passed on; for
         // the null process the call is expected to succeed.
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
         // A range is a first rank, a last rank and a stride. The bad value is the last rank here:
         // in a job of 4 the range from 0 to 4 includes a rank 4 that the group does not have.
         int ranges[1][3] = {{0, a.rank, 1}};
         MPI_Group out;
         return MPI_Group_range_incl(a.group, a.count, ranges, &out);
       }},
      {"MPI_Group_range_excl",
       {K::group, K::count, K::rank},
       [](const Args& a) {
         // Here the bad value is the first rank and the range runs downward, so the other end of
         // the range gets checked too. In a job of 4 it would be 4, 3, 2, 1, 0.
         int ranges[1][3] = {{a.rank, 0, -1}};
         MPI_Group out;
         return MPI_Group_range_excl(a.group, a.count, ranges, &out);
       }},
      {"MPI_Group_free", g,
       [](const Args& a) {
         // Should the default ever get here, the freed handle goes in its place, so that the
         // shared group cannot be freed under the other tests. The rows that free keyvals, windows
         // and files guard their shared objects in the same way.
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
         return MPI_Comm_split(a.comm, 0, 0, &out);
       }},
      {"MPI_Comm_free",
       {K::freeable_comm},
       [](const Args& a) {
         // The copy keeps the handle intact, and the values include the two predefined
         // communicators, which MPI does not allow to be freed.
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
         // Asking for the remote side makes sense on an intercommunicator alone, so the row starts
         // from one and tries live intracommunicators as bad values.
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
         // The default communicator becomes the task alone, where the default root 0 is the task
         // itself and so a good local leader.
         const MPI_Comm local = a.comm == MPI_COMM_WORLD ? MPI_COMM_SELF : a.comm;
         // The default becomes the partner used in the set-up. A bad rank is passed on as the
         // remote leader.
         const int remote = a.rank == o.rank ? o.rank ^ 1 : a.rank;
         return MPI_Intercomm_create(local, a.root, MPI_COMM_WORLD, remote, a.tag, &out);
       }},
      {"MPI_Intercomm_create peer",
       {K::comm},
       [](const Args& a) {
         // The same routine again, with the peer communicator as the bad argument in place of the
         // local one.
         MPI_Comm out;
         return MPI_Intercomm_create(MPI_COMM_SELF, 0, a.comm, o.rank ^ 1, 0, &out);
       }},
      {"MPI_Intercomm_merge",
       {K::comm, K::not_inter},
       [](const Args& a) {
         MPI_Comm out;
         return MPI_Intercomm_merge(a.comm, 0, &out);
       },
       Base::inter},
      {"MPI_Comm_set_name", c, [](const Args& a) { return MPI_Comm_set_name(a.comm, "name"); },
       Base::scratch},
      {"MPI_Comm_get_name", c,
       [](const Args& a) {
         char name[MPI_MAX_OBJECT_NAME];
         int length;
         return MPI_Comm_get_name(a.comm, name, &length);
       }},
  });
}

TEST_F(ArgumentSweep, Topologies) {
  sweep({
      {"MPI_Cart_create",
       {K::comm, K::inter, K::count},
       [](const Args& a) {
         // The count is the number of dimensions. The one extent equals the job size, so the
         // default describes a grid that fits.
         int dims[1] = {o.size}, periods[1] = {0};
         MPI_Comm out;
         return MPI_Cart_create(a.comm, a.count, dims, periods, 0, &out);
       }},
      {"MPI_Dims_create",
       {K::count},
       [](const Args& a) {
         int dims[2] = {0, 0};
         return MPI_Dims_create(a.count, 2, dims);
       }},
      {"MPI_Dims_create ndims",
       {K::count},
       [](const Args& a) {
         // The other argument of the same routine: 4 nodes are to be spread over a bad number of
         // dimensions. The zeros in the array mean that both extents are free to be chosen.
         int dims[2] = {0, 0};
         return MPI_Dims_create(4, a.count, dims);
       }},
      {"MPI_Graph_create",
       {K::comm, K::inter, K::count},
       [](const Args& a) {
         // One node without neighbours, the smallest graph that is well formed for the default
         // count of 1.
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
         // The count limits both arrays at once. They hold 64 entries each, the same limit on the
         // job size as in the collectives.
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
         // The rank serves as a coordinate. Because the grid does not wrap around, a coordinate
         // equal to the job size or a negative one lies outside and has to be refused.
         int coords[1] = {a.rank}, r;
         return MPI_Cart_rank(a.comm, coords, &r);
       },
       Base::cart},
      {"MPI_Cart_coords",
       {K::comm, K::not_cart, K::rank, K::count},
       [](const Args& a) {
         int coords[4];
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
         // The count is used as the direction, which counts dimensions from 0. The grid has one
         // dimension, so the default of 1 becomes 0.
         int from, to;
         return MPI_Cart_shift(a.comm, a.count == 1 ? 0 : a.count, 1, &from, &to);
       },
       Base::cart},
      {"MPI_Cart_sub",
       {K::comm, K::not_cart},
       [](const Args& a) {
         int remain[1] = {1};
         MPI_Comm out;
         return MPI_Cart_sub(a.comm, remain, &out);
       },
       Base::cart},
      {"MPI_Cart_map",
       {K::comm, K::inter, K::count},
       [](const Args& a) {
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

TEST_F(ArgumentSweep, Attributes) {
  sweep({
      {"MPI_Keyval_free",
       {K::comm_keyval, K::predefined_keyval},
       [](const Args& a) {
         // Freeing the shared keyval would break the later rows, so the default is exchanged for a
         // keyval that is already dead.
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
         // Predefined keyvals are not varied for the reading calls, because reading such an
         // attribute is legal; the set-up does so for MPI_TAG_UB. Setting and deleting them is
         // what has to fail.
         void* v;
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
         // The attribute calls for datatypes work on the predefined MPI_INT and vary a keyval made
         // for datatypes. One made for communicators is among the bad values.
         void* v;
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
         // One byte more than the longest value, for the terminating zero that MPI does not
         // include in the length.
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
         // Two kinds share the one index argument. A count other than the default wins, so -1
         // gives -1. Otherwise the task's own rank stands for index 0, and a bad rank is taken as
         // the index, 4 in a job of 4.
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
         // Frees a copy, so that the shared object's handle is not overwritten.
         MPI_Info out = a.info;
         return MPI_Info_free(&out);
       },
       Base::info_object},
      {"MPI_Alloc_mem",
       {K::info, K::count},
       [](const Args& a) {
         void* base = nullptr;
         // The default count becomes a request for 64 bytes, and negative counts are passed on as
         // sizes.
         const int rc = MPI_Alloc_mem(a.count == 1 ? 64 : a.count, a.info, &base);
         // An allocation that succeeds in spite of a bad argument is given back at once, so a
         // failing check does not also leak memory.
         if (rc == MPI_SUCCESS) MPI_Free_mem(base);
         return rc;
       }},
  });
}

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
         // The field is read as an error class here, so the values are classes that were not
         // registered.
         int code;
         return MPI_Add_error_code(a.code, &code);
       }},
      {"MPI_Add_error_string",
       {K::error_code, K::value},
       [](const Args& a) {
         // The row borrows the kind for info values to get an over-long string. The default is
         // replaced by a short text, and the base supplies a code that the application registered
         // itself.
         return MPI_Add_error_string(a.code, a.value == std::string("value") ? "text" : a.value);
       },
       Base::user_code},
      {"MPI_Errhandler_free",
       {K::freeable_errhandler},
       [](const Args& a) {
         // A copy again: for the two predefined handlers the call succeeds and changes this local
         // variable, not the shared arguments.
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
         // For MPI_FILE_NULL, which is among the values tried, the call succeeds and gives the
         // default handler, so the row lists it as accepted.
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

TEST_F(ArgumentSweep, Windows) {
  const std::vector<K> w = {K::win};
  // Put and get take the same arguments, so they share this list. It is used in the second sweep
  // below, which runs between two fences.
  const std::vector<K> access = {K::win, K::data_type, K::count, K::dest, K::target_disp};
  sweep({
      {"MPI_Win_create",
       {K::comm, K::inter, K::info, K::count, K::block},
       [](const Args& a) {
         MPI_Win out;
         // The count is the window size in bytes, with 64 for the default, and the block is the
         // displacement unit. Both are refused when negative.
         return MPI_Win_create(other, a.count == 1 ? 64 : a.count, a.block, a.info, a.comm, &out);
       }},
      {"MPI_Win_free", w,
       [](const Args& a) {
         // The shared window must outlive this test, so the default is exchanged for the dead one.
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
         // Count and datatype describe both the origin and the target side. A displacement of 4096
         // lies just past the end of the target's window.
         return MPI_Put(buf, a.count, a.type, a.rank, a.target_disp, a.count, a.type, a.win);
       }},
      {"MPI_Get", access,
       [](const Args& a) {
         return MPI_Get(other, a.count, a.type, a.rank, a.target_disp, a.count, a.type, a.win);
       }},
      {"MPI_Accumulate",
       {K::win, K::data_type, K::count, K::dest, K::target_disp, K::rma_op},
       [](const Args& a) {
         // Apart from the bad operators of a reduction, this row also tries a live operator made
         // by the application, since an accumulate takes the predefined ones alone.
         return MPI_Accumulate(buf, a.count, a.type, a.rank, a.target_disp, a.count, a.type, a.op,
                               a.win);
       }},
  });
  // Collective, and ends the epoch in which the refused calls were made. Its success shows that
  // they left nothing half done in the window.
  ASSERT_EQ(MPI_Win_fence(0, o.win), MPI_SUCCESS);
}

// Good objects in the wrong state: each call comes out of turn and is refused, and the object is
// still usable afterwards.
// Ranks, sizes and counts out of range inside the arrays that describe a topology, a group range
// or a typed block of an array.
TEST_F(ArgumentSweep, ArraysOutOfRange) {
  // Unlike a row, a case has its bad argument built in and is called once. Its lambda captures
  // nothing, so that it converts to a plain function pointer.
  struct Case {
    const char* name;
    int (*call)();
  };
  const Case cases[] = {
      {"MPI_Cart_create with more places than tasks",
       [] {
         int dims[1] = {o.size + 1}, periods[1] = {0};
         MPI_Comm out;
         return MPI_Cart_create(MPI_COMM_WORLD, 1, dims, periods, 0, &out);
       }},
      {"MPI_Cart_create with a negative extent",
       [] {
         // The product of the two negative extents equals the job size, so a check of the product
         // alone would be satisfied. The extents have to be looked at one by one.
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
         // The first extent is fixed at 3, and 4 nodes cannot be divided by 3, so no second extent
         // fits.
         int dims[2] = {3, 0};
         return MPI_Dims_create(4, 2, dims);
       }},
      {"MPI_Graph_create with an edge past the nodes",
       [] {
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
         // The index holds running totals, so it may not fall. Here node 0 has 1 neighbour and
         // node 1 would have 0 - 1 = -1.
         int index[2] = {1, 0}, edges[1] = {0};
         MPI_Comm out;
         return MPI_Graph_create(MPI_COMM_WORLD, 2, index, edges, 0, &out);
       }},
      {"MPI_Graph_create with more nodes than tasks",
       [] {
         std::vector<int> index(o.size + 1, 0);
         int edges[1] = {0};
         MPI_Comm out;
         return MPI_Graph_create(MPI_COMM_WORLD, o.size + 1, index.data(), edges, 0, &out);
       }},
      {"MPI_Group_range_incl with stride 0",
       [] {
         // First and last rank are valid; the stride of 0 alone is wrong. A loop that stepped by
         // it would make no progress.
         int ranges[1][3] = {{0, 0, 0}};
         MPI_Group out;
         return MPI_Group_range_incl(o.world_group, 1, ranges, &out);
       }},
      {"MPI_Group_incl with a rank twice",
       [] {
         int ranks[2] = {0, 0};
         MPI_Group out;
         return MPI_Group_incl(o.world_group, 2, ranks, &out);
       }},
      {"MPI_Group_incl with more ranks than the group",
       [] {
         std::vector<int> ranks(o.size + 1, 0);
         // The ranks are all different, so it is not a repeated rank that gets refused. The last
         // one, equal to the job size, is past the end.
         for (int i = 0; i <= o.size; ++i) ranks[i] = i;
         MPI_Group out;
         return MPI_Group_incl(o.world_group, o.size + 1, ranks.data(), &out);
       }},
      {"MPI_Type_create_subarray with a block larger than the array",
       [] {
         int sizes[1] = {4}, subsizes[1] = {5}, starts[1] = {0};
         MPI_Datatype t;
         return MPI_Type_create_subarray(1, sizes, subsizes, starts, MPI_ORDER_C, MPI_INT, &t);
       }},
      {"MPI_Type_create_subarray with a start past the end",
       [] {
         // Start and block size are each within the array of 4, but together they reach 3 + 2 = 5.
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
         int sizes[1] = {4}, subsizes[1] = {2}, starts[1] = {0};
         MPI_Datatype t;
         return MPI_Type_create_subarray(1, sizes, subsizes, starts, 77, MPI_INT, &t);
       }},
      {"MPI_Type_create_darray over a grid of another size",
       [] {
         // The grid has one place more than there are tasks, so its size does not match the first
         // argument of the call.
         int gsizes[1] = {8}, distribs[1] = {MPI_DISTRIBUTE_BLOCK},
             dargs[1] = {MPI_DISTRIBUTE_DFLT_DARG}, psizes[1] = {o.size + 1};
         MPI_Datatype t;
         return MPI_Type_create_darray(o.size, 0, 1, gsizes, distribs, dargs, psizes, MPI_ORDER_C,
                                       MPI_INT, &t);
       }},
      {"MPI_Type_create_darray with a bad distribution",
       [] {
         int gsizes[1] = {8}, distribs[1] = {77}, dargs[1] = {MPI_DISTRIBUTE_DFLT_DARG},
             psizes[1] = {o.size};
         MPI_Datatype t;
         return MPI_Type_create_darray(o.size, 0, 1, gsizes, distribs, dargs, psizes, MPI_ORDER_C,
                                       MPI_INT, &t);
       }},
      {"MPI_Type_indexed with a negative block",
       [] {
         // The first block is good and the second is not, so a check of the first entry alone
         // would miss it. The total of the two lengths, 0, would look harmless as well.
         int blocks[2] = {1, -1}, at[2] = {0, 4};
         MPI_Datatype t;
         return MPI_Type_indexed(2, blocks, at, MPI_INT, &t);
       }},
      {"MPI_Type_create_struct with a bad second type",
       [] {
         int blocks[2] = {1, 1};
         MPI_Aint at[2] = {0, 8};
         MPI_Datatype ts[2] = {MPI_INT, garbage}, t;
         return MPI_Type_create_struct(2, blocks, at, ts, &t);
       }},
      {"MPI_Alltoallw with one bad type among good",
       [] {
         std::vector<int> c(o.size, 1), d(o.size, 0);
         std::vector<MPI_Datatype> t(o.size, MPI_INT);
         // Only the entry for the last task is bad, and the calling task must scan the whole array
         // to find it.
         t.back() = garbage;
         return MPI_Alltoallw(buf, c.data(), d.data(), t.data(), other, c.data(), d.data(),
                              t.data(), MPI_COMM_WORLD);
       }},
      {"MPI_Waitall with one garbage request among null ones",
       [] {
         MPI_Request rs[3] = {MPI_REQUEST_NULL, garbage, MPI_REQUEST_NULL};
         return MPI_Waitall(3, rs, MPI_STATUSES_IGNORE);
       }},
  };
  // Any error will do here, without a look at its class. As in the sweep, a failed check does not
  // stop the loop, so the tasks stay in step through the collective cases.
  for (const Case& c : cases) EXPECT_NE(c.call(), MPI_SUCCESS) << c.name;

  // The receive counts of a gather matter only at the root, so only the root sees a bad one; the
  // other tasks learn of it from the cross-task check, which only the develop level makes.
  if (!at_develop_level()) return;
  // One int from each task and a count of 1 for each, all good until the last entry is made
  // negative on the next line. All tasks must fail, including those for which the receive counts
  // have no meaning.
  std::vector<int> c(o.size, 1), d(o.size, 0);
  c.back() = -1;
  EXPECT_NE(MPI_Gatherv(buf, 1, MPI_INT, other, c.data(), d.data(), MPI_INT, 0, MPI_COMM_WORLD),
            MPI_SUCCESS);
}

// The job-control calls answer a bad transport handle, mode or delay with a nonzero result.
TEST_F(ArgumentSweep, JobControl) {
  mpc_bandwidth_t result{};
  // The modes 1 and 2 are the ones used with success or as good arguments below, and 0 and 3 are
  // their immediate neighbours.
  for (int mode : {0, 3, -1, INT_MAX}) EXPECT_EQ(mpc_bandwidth(0, mode, &result), -1) << mode;
  for (int handle : {-1, garbage, INT_MIN, INT_MAX})
    EXPECT_NE(mpc_bandwidth(handle, 1, &result), 0) << handle;
  EXPECT_EQ(mpc_bandwidth(0, 2, &result), 0);
  // Remembered so that the last check can show that the refused delay was not stored: an error
  // code alone would not prove it.
  const int delay = mpc_queryintrdelay();
  EXPECT_LT(mpc_setintrdelay(-5), 0);
  EXPECT_EQ(mpc_queryintrdelay(), delay);
}

// Output space smaller than the result: the call either refuses or fills only what it was given,
// and never writes past it. Each output is followed by a guard that must keep its value.
TEST_F(ArgumentSweep, ShortOutputs) {
  constexpr int guard = 0x7e7e7e7e;
  // The guard follows the array directly, since both are made of ints and need no padding between
  // them. The first int written past the 32 bytes of room changes it.
  struct Guarded {
    int room[8] = {};
    int fence = guard;
  };

  // A receive shorter than the message is truncated, and says so.
  Guarded in;
  // Four ints are sent and space for two is offered. The third place, which is still inside the
  // array, must keep its 0.
  const int sent[4] = {1, 2, 3, 4};
  MPI_Request r;
  // Started without blocking, because the same task receives the message two lines below.
  ASSERT_EQ(MPI_Isend(sent, 4, MPI_INT, o.rank, 31, MPI_COMM_WORLD, &r), MPI_SUCCESS);
  int error_class = -1;
  MPI_Error_class(MPI_Recv(in.room, 2, MPI_INT, o.rank, 31, MPI_COMM_WORLD, MPI_STATUS_IGNORE),
                  &error_class);
  EXPECT_EQ(error_class, MPI_ERR_TRUNCATE);
  EXPECT_EQ(MPI_Wait(&r, MPI_STATUS_IGNORE), MPI_SUCCESS);
  EXPECT_EQ(in.room[2], 0);

  // Packing into too little space, and unpacking more than the packed bytes hold.
  Guarded packed;
  int position = 0;
  // 16 ints need 64 bytes and there are 32.
  EXPECT_NE(MPI_Pack(buf, 16, MPI_INT, packed.room, sizeof packed.room, &position, MPI_COMM_WORLD),
            MPI_SUCCESS);
  EXPECT_EQ(packed.fence, guard);
  // The position is now 36 in an area of 32 bytes. The space left works out as -4, which a
  // careless unsigned comparison would take for a huge amount.
  position = sizeof packed.room + 4;
  EXPECT_NE(MPI_Pack(buf, 1, MPI_INT, packed.room, sizeof packed.room, &position, MPI_COMM_WORLD),
            MPI_SUCCESS);
  EXPECT_EQ(packed.fence, guard);
  Guarded out;
  position = 0;
  // The packed area is said to hold 8 bytes, which is 2 ints, while 8 ints are asked for.
  EXPECT_NE(MPI_Unpack(packed.room, 8, &position, out.room, 8, MPI_INT, MPI_COMM_WORLD),
            MPI_SUCCESS);
  EXPECT_EQ(out.fence, guard);
  MPI_Aint at = 0;
  EXPECT_NE(MPI_Pack_external("external32", buf, 16, MPI_INT, packed.room, sizeof packed.room, &at),
            MPI_SUCCESS);
  EXPECT_EQ(packed.fence, guard);

  // Queries that copy at most what they are given room for.
  Guarded graph_edges, cart_coords, neighbours;
  int index[8];
  // Room for one entry in each array is announced although the ring has one for each task. The
  // call succeeds, and the second place stays 0.
  EXPECT_EQ(MPI_Graph_get(o.graph, 1, 1, index, graph_edges.room), MPI_SUCCESS);
  EXPECT_EQ(graph_edges.room[1], 0);
  int dims[1], periods[1];
  // With room for no dimension, not even the first coordinate may be written.
  EXPECT_EQ(MPI_Cart_get(o.cart, 0, dims, periods, cart_coords.room), MPI_SUCCESS);
  EXPECT_EQ(cart_coords.room[0], 0);
  EXPECT_EQ(MPI_Graph_neighbors(o.graph, 0, 0, neighbours.room), MPI_SUCCESS);
  EXPECT_EQ(neighbours.room[0], 0);

  // In the default, filtered mode only the keys the library knows are kept, as parsed values.
  struct GuardedText {
    // Four bytes, so the int that follows needs no padding and begins right behind the text.
    char text[4];
    int fence = guard;
  } value;
  int flag = 0;
  EXPECT_EQ(MPI_Info_set(o.info, "ORVEK_win_cache", "123456789"), MPI_SUCCESS);
  // The length of 3 does not count the terminating zero, so the nine digits are cut to "123" and
  // the zero takes the fourth byte. With one byte more the guard would change.
  EXPECT_EQ(MPI_Info_get(o.info, "ORVEK_win_cache", 3, value.text, &flag), MPI_SUCCESS);
  EXPECT_EQ(flag, 1);
  EXPECT_STREQ(value.text, "123");
  EXPECT_EQ(value.fence, guard);
  // Removed again, because the info object is shared with the other tests.
  EXPECT_EQ(MPI_Info_delete(o.info, "ORVEK_win_cache"), MPI_SUCCESS);

  // A type's contents need more room than given: refused, nothing written.
  MPI_Datatype vector;
  // Such a type is described by 3 ints, namely count, block length and stride, and by one
  // datatype. The call below offers room for a single int.
  ASSERT_EQ(MPI_Type_vector(2, 1, 3, MPI_INT, &vector), MPI_SUCCESS);
  Guarded ints;
  MPI_Aint addresses[1];
  MPI_Datatype ts[1];
  EXPECT_NE(MPI_Type_get_contents(vector, 1, 0, 1, ints.room, addresses, ts), MPI_SUCCESS);
  EXPECT_EQ(ints.room[0], 0);
  EXPECT_EQ(MPI_Type_free(&vector), MPI_SUCCESS);
}

TEST_F(ArgumentSweep, CallsOutOfTurn) {
  // A window is outside every epoch only until its first fence: a fence closes one epoch and opens
  // the next.
  static MPI_Win fresh;
  ASSERT_EQ(MPI_Win_create(other, sizeof other, 1, MPI_INFO_NULL, MPI_COMM_WORLD, &fresh),
            MPI_SUCCESS);
  // A new window starts with the fatal handler, and the calls outside an epoch would end the job.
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
         // Nothing was posted on the window, so there is no exposure epoch whose end could be
         // tested for.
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
         // The name belongs to a representation that MPI predefines, so it cannot be registered
         // again. The extent callback is valid, which leaves the name as the reason for the
         // refusal.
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
  EXPECT_NE(MPI_Start(&o.persistent), MPI_SUCCESS) << "MPI_Start of an active request";
  // Matches the receive started above, by the task itself and with tag 0. Without it the wait on
  // the next line would not return. After the wait the request is inactive again, as the other
  // tests expect it.
  ASSERT_EQ(MPI_Send(buf, 1, MPI_INT, o.rank, 0, MPI_COMM_WORLD), MPI_SUCCESS);
  EXPECT_EQ(MPI_Wait(&o.persistent, MPI_STATUS_IGNORE), MPI_SUCCESS);
  ASSERT_EQ(MPI_File_read_at_all_begin(o.file, 0, other, 1, MPI_INT), MPI_SUCCESS);
  EXPECT_NE(MPI_File_read_at_all_begin(o.file, 0, other, 1, MPI_INT), MPI_SUCCESS)
      << "a second split collective on one file";
  // Ends the first operation, which must still be under way after the second one was refused. A
  // file can have one split collective at a time, so leaving it open would spoil the later tests
  // on this file.
  EXPECT_EQ(MPI_File_read_at_all_end(o.file, other, MPI_STATUS_IGNORE), MPI_SUCCESS);

  // Collective, so all tasks must get here, and no epoch may be open on the window at this point.
  EXPECT_EQ(MPI_Win_free(&fresh), MPI_SUCCESS);

  // The window still opens epochs.
  EXPECT_EQ(MPI_Win_fence(0, o.win), MPI_SUCCESS);
  // A real transfer of one int, between two fences that open and close its epoch. The refused
  // calls above worked on this same window.
  EXPECT_EQ(MPI_Put(buf, 1, MPI_INT, o.rank, 0, 1, MPI_INT, o.win), MPI_SUCCESS);
  EXPECT_EQ(MPI_Win_fence(0, o.win), MPI_SUCCESS);
}

TEST_F(ArgumentSweep, Files) {
  const std::vector<K> f = {K::file};
  // For the routines that use a file pointer. The list after it adds the explicit offset of the
  // routines that have one.
  const std::vector<K> data = {K::file, K::data_type, K::count};
  const std::vector<K> at = {K::file, K::data_type, K::count, K::offset};
  sweep({
      {"MPI_File_open",
       {K::comm, K::inter, K::info},
       [](const Args& a) {
         // A file opened here would not be closed, but each of these calls is expected to be
         // refused.
         MPI_File out;
         return MPI_File_open(a.comm, o.file_name.c_str(), MPI_MODE_RDWR, a.info, &out);
       }},
      {"MPI_File_close", f,
       [](const Args& a) {
         // Closing the shared file would take it away from all later rows, so the default is
         // replaced by the file that was closed in the set-up.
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
         // The offset is the displacement of the view, and one datatype serves both as the
         // elementary type and as the file type, which makes a valid view for the default.
         return MPI_File_set_view(a.file, a.offset, a.type, a.type, a.datarep, a.info);
       }},
      {"MPI_File_get_view", f,
       [](const Args& a) {
         MPI_Offset disp;
         MPI_Datatype etype, filetype;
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
         // The data go to or from the two large static arrays, so a transfer of the default single
         // int always has room.
         return MPI_File_read_at(a.file, a.offset, other, a.count, a.type, MPI_STATUS_IGNORE);
       }},
      {"MPI_File_read_at_all", at,
       [](const Args& a) {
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
         // Dropped without a wait, as for the nonblocking sends: a refused call leaves no
         // operation under way.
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
         // A refused begin must not count as a split collective in progress. If it did, the next
         // begin on this file would be refused for that reason and with an error of another class.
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
