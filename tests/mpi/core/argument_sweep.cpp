// The bad values of each kind of argument, the good objects the rows start from, and the loop that
// puts one into the other.
#include "tests/mpi/core/argument_sweep.h"

#include <array>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace argument_sweep {

// The count comes from the last enumerator, so status_array has to stay last in Kind.
constexpr int kinds = static_cast<int>(Kind::status_array) + 1;
// The names stand in the order of Kind, because name_of uses the enumerator as the index. A new
// kind needs its name at the same position.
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
                                                       "inter_root",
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
// A short initializer leaves null pointers at the end of the array, so testing the last slot finds
// a missing name. It does not notice two names that changed places.
static_assert(kind_names[kinds - 1] != nullptr, "every kind has its name");

const char* name_of(Kind k) { return kind_names[static_cast<int>(k)]; }

// An exception is one exact pair of kind and value. The other bad values of that kind must still
// be refused by the row.
bool accepts(const Row& row, Kind k, int v) {
  for (const Accepted& a : row.accepted)
    if (a.kind == k && a.value == v) return true;
  return false;
}

// The state shared by the whole suite. SetUpTestSuite fills it, and both bad_values and good read
// it, so neither gives useful handles before that has run.
Objects o;

// This memory backs the live window and also serves the persistent receive and the sends made
// during setup, so it has to outlive them all.
int buf[window_ints];
int other[4096];
// One set of argument arrays for the v and w forms, refilled in place by filled, spaced and typed.
// Those calls read one entry per task, so 64 entries serve jobs of up to 64 tasks.
int counts[64];
int displs[64];
MPI_Datatype types[64];

// A predefined datatype whose number no table of another kind reaches: a datatype passed where
// something else belongs.
constexpr int wrong_kind = MPI_INTEGER8;

// The send in make_dead_handles and the receive in TearDownTestSuite must agree on this tag. It
// differs from the tag 0 of the baseline arguments, so a receive with that tag does not take the
// held message.
constexpr int held_request_tag = 77;

// The dead handles of a kind: null, freed, far past every table, negative, the extremes of an int
// and one of the wrong kind.
std::vector<int> dead(int freed) { return {-1, freed, garbage, -7, INT_MIN, INT_MAX, wrong_kind}; }

// Works on its own copy of the list, so a kind can extend the values of another without changing
// them.
std::vector<int> plus(std::vector<int> v, std::initializer_list<int> more) {
  v.insert(v.end(), more);
  return v;
}

// Both strings are 8 characters longer than the MPI limit. They must be defined before the tables
// below, which keep pointers into them, and must not be modified afterwards.
const std::string long_key(MPI_MAX_INFO_KEY + 8, 'k');
const std::string long_value(MPI_MAX_INFO_VAL + 8, 'v');
// An empty key names no row of the key table: it is accepted and ignored like any unknown key.
const char* const keys[] = {long_key.c_str()};
const char* const values[] = {long_value.c_str()};
const char* const datareps[] = {"no_such_representation", ""};
// Slot 0 is the constant for a single status and slot 1 the one for an array of them. A call that
// takes one status is given slot 1 as the wrong constant, and a call that takes an array is given
// slot 0.
MPI_Status* const statuses[] = {MPI_STATUS_IGNORE, MPI_STATUSES_IGNORE};

// The bad values of each kind. For the string and status kinds a value is an index into the
// table above.
std::vector<int> bad_values(Kind k) {
  // Valid ranks are 0 to n - 1, so n is the first one past the end: with 4 tasks, rank 4.
  const int n = o.size;
  switch (k) {
    // A held object is one whose handle was freed while something else still refers to it. The
    // handle must be refused although the object behind it is still in use.
    case Kind::comm: return plus(dead(o.freed_comm), {o.held_comm});
    case Kind::not_inter: return {MPI_COMM_WORLD, MPI_COMM_SELF};
    case Kind::not_cart: return {MPI_COMM_WORLD, o.graph};
    case Kind::not_graph: return {MPI_COMM_WORLD, o.cart};
    case Kind::inter: return {o.inter};
    case Kind::freeable_comm:
      return plus(dead(o.freed_comm), {o.held_comm, MPI_COMM_WORLD, MPI_COMM_SELF});
    case Kind::type:
      // Written out instead of taken from dead, because wrong_kind is itself a datatype and would
      // be a good value here.
      return {MPI_DATATYPE_NULL, o.freed_type, o.held_type, garbage, -7, INT_MIN, INT_MAX};
    // These exist as datatypes but can't describe data in a transfer: one was not committed, and
    // the two markers carry bounds rather than elements.
    case Kind::data_type: return plus(bad_values(Kind::type), {o.uncommitted, MPI_LB, MPI_UB});
    case Kind::freeable_type: return plus(bad_values(Kind::type), {MPI_INT, MPI_LB});
    case Kind::count:
    case Kind::block: return {-1, -1000, INT_MIN};
    // MPI_PROC_NULL is left out since sending to it is legal. MPI_ANY_SOURCE is included because a
    // wildcard has a meaning for receives alone, and so it is missing from the source list below.
    case Kind::dest: return {n, n + 1, MPI_ANY_SOURCE, -2, -7, MPI_ROOT, INT_MAX, INT_MIN};
    case Kind::source: return {n, n + 1, -2, -7, MPI_ROOT, INT_MAX, INT_MIN};
    // Here the rank has to name a real task, so MPI_PROC_NULL counts as bad too.
    case Kind::rank: return {n, n + 1, -1, MPI_PROC_NULL, -7, INT_MAX, INT_MIN};
    // MPI_ANY_TAG is bad for a send but legal for a receive. The step past the upper bound is
    // computed in int, so tag_ub has to be below INT_MAX.
    case Kind::send_tag: return {MPI_ANY_TAG, -2, -7, o.tag_ub + 1, INT_MAX, INT_MIN};
    case Kind::recv_tag: return {-2, -7, o.tag_ub + 1, INT_MAX, INT_MIN};
    case Kind::root: return {-1, MPI_PROC_NULL, MPI_ROOT, n, n + 1, INT_MAX, INT_MIN};
    // MPI_ROOT and MPI_PROC_NULL are legal roots on an intercommunicator and are therefore not
    // listed. With a single remote task, 0 is the one valid rank and 1 the first bad one.
    case Kind::inter_root: return {-1, -2, -7, 1, INT_MAX, INT_MIN};  // the remote side is one task
    // MPI_MAXLOC is a live operator, but it works on pairs of value and index and does not fit the
    // baseline type MPI_INT.
    case Kind::op: return plus(dead(o.freed_op), {MPI_MAXLOC});
    case Kind::freeable_op: return plus(dead(o.freed_op), {MPI_SUM});
    // One-sided accumulation takes predefined operators, so even a live user operator is bad here.
    case Kind::rma_op: return plus(bad_values(Kind::op), {o.user_op});
    case Kind::group: return plus(dead(o.freed_group), {o.held_group});
    // The null request is not in the list because completion calls such as MPI_Wait accept it.
    case Kind::request: return {o.freed_request, o.held_request, garbage, -7, INT_MIN, INT_MAX};
    case Kind::not_grequest: return {o.persistent};
    // MPI_INFO_NULL is a legal hint argument and is what the baseline passes. The info_object list
    // covers calls that need a real object, and there null is bad as well.
    case Kind::info: return {o.freed_info, garbage, -7, INT_MIN, INT_MAX, wrong_kind};
    case Kind::info_object: return dead(o.freed_info);
    case Kind::key: return {0};
    case Kind::value: return {0};
    case Kind::datarep: return {0, 1};
    case Kind::win: return dead(o.freed_win);
    case Kind::file: return dead(o.freed_file);
    case Kind::comm_errhandler:
      // A live handler made for another class of object has to be refused like a dead one.
      return plus(dead(o.freed_errhandler), {o.held_errhandler, o.win_errhandler});
    case Kind::win_errhandler:
      return plus(dead(o.freed_errhandler), {o.held_errhandler, o.file_errhandler});
    case Kind::file_errhandler:
      return plus(dead(o.freed_errhandler), {o.held_errhandler, o.win_errhandler});
    case Kind::freeable_errhandler:
      return plus(dead(o.freed_errhandler),
                  {o.held_errhandler, MPI_ERRORS_RETURN, MPI_ERRORS_ARE_FATAL});
    // A key made for datatypes is live but belongs to the wrong class. The next two lists cross
    // the classes in the same way.
    case Kind::comm_keyval: return plus(dead(o.freed_keyval), {o.type_keyval});
    case Kind::type_keyval: return plus(dead(o.freed_keyval), {o.comm_keyval});
    case Kind::win_keyval: return plus(dead(o.freed_keyval), {o.comm_keyval});
    case Kind::predefined_keyval: return {MPI_TAG_UB, MPI_HOST, MPI_IO, MPI_WTIME_IS_GLOBAL};
    case Kind::error_code: return {-1, MPI_ERR_LASTCODE + 1000, INT_MAX, INT_MIN};
    case Kind::precision: return {1000, INT_MAX};
    case Kind::offset: return {-1, -1000};
    // The window is addressed in units of one int, so displacements 0 to window_ints - 1 lie
    // inside and window_ints is the first outside.
    case Kind::target_disp: return {-1, window_ints, window_ints + 1, INT_MAX, INT_MIN};
    case Kind::lock_type: return {-1, 2, 77};
    case Kind::status: return {0, 1};
    case Kind::one_status: return {1};
    case Kind::status_array: return {0};
  }
  // A kind that reaches this point has no bad values, so sweep makes no call for it and reports
  // nothing.
  return {};
}

// The error classes a refusal of each kind may carry, so that a row refused for another reason
// than the bad value (a baseline that is itself bad) does not pass unseen.
std::vector<int> classes_of(Kind k) {
  // Several classes for one kind mean that calls differ in how they report the same bad value. A
  // wider list hides more: a refusal for an unrelated reason passes if its class is listed.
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
    case Kind::block: return {MPI_ERR_COUNT, MPI_ERR_DISP};
    case Kind::dest:
    case Kind::source:
    case Kind::rank: return {MPI_ERR_RANK, MPI_ERR_ARG};
    case Kind::send_tag:
    case Kind::recv_tag: return {MPI_ERR_TAG};
    case Kind::root:
    case Kind::inter_root:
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
  return {};
}

// Sets a single field and leaves the rest of the baseline good, so a refusal can be traced to that
// value. Related kinds share a field, for instance dest and rank, and the row decides which of
// them it is tested with.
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
    case Kind::rank: a.rank = v; break;
    case Kind::source: a.source = v; break;
    case Kind::send_tag: a.tag = v; break;
    case Kind::recv_tag: a.recv_tag = v; break;
    case Kind::root:
    case Kind::inter_root: a.root = v; break;
    case Kind::op:
    case Kind::freeable_op:
    case Kind::rma_op: a.op = v; break;
    case Kind::group: a.group = v; break;
    case Kind::request:
    case Kind::not_grequest: a.request = v; break;
    case Kind::info:
    case Kind::info_object: a.info = v; break;
    // For this kind and the other string and status kinds v is an index, so bad_values may list no
    // number beyond the end of the matching table.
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

// Builds a set of arguments that a row's call should accept. Base then replaces the one object for
// which the plain choice does not fit, such as a cart communicator for calls that query a grid.
Args good(Base base) {
  Args a{};
  a.comm = MPI_COMM_WORLD;
  a.type = MPI_INT;
  a.count = 1;
  a.block = 1;
  // Destination and source are both the calling task, so a point-to-point row needs no partner.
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
  a.errhandler = MPI_ERRORS_RETURN;
  a.keyval = o.comm_keyval;
  a.code = MPI_ERR_OTHER;
  a.precision = 4;
  a.offset = 0;
  a.target_disp = 0;
  a.lock_type = MPI_LOCK_SHARED;
  // Matches the entry that make_live_objects stores in o.info, so a lookup on that object finds
  // it.
  a.key = "key";
  a.value = "value";
  a.datarep = "native";
  // Null means that no bad status was asked for; st and sts then supply storage of their own.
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

// The start value appears in no list of classes_of. A bad value that is let through, or a code
// whose class can't be found, therefore fails the check in sweep.
int class_of(int code) {
  int c = MPI_SUCCESS;
  MPI_Error_class(code, &c);
  return c;
}

// Runs each row once for each bad value of each kind it varies. The nesting follows the tables
// alone, so tasks given the same rows make their calls in the same order, which collective calls
// rely on.
void sweep(const std::vector<Row>& rows) {
  for (const Row& row : rows)
    for (Kind k : row.vary)
      for (int v : bad_values(k)) {
        // The arguments are rebuilt for each value; otherwise one bad field would carry over into
        // the next call.
        Args a = good(row.base);
        apply(a, k, v);
        // With ARGUMENT_SWEEP_TRACE set each call is named before it is made: a crash names it.
        if (std::getenv("ARGUMENT_SWEEP_TRACE") != nullptr)
          std::fprintf(stderr, "%s %s %d\n", row.name, name_of(k), v);
        const int rc = row.call(a);
        if (accepts(row, k, v))
          EXPECT_EQ(rc, MPI_SUCCESS) << row.name << " with " << name_of(k) << " " << v;
        else
          EXPECT_THAT(class_of(rc), testing::AnyOfArray(classes_of(k)))
              << row.name << " with " << name_of(k) << " " << v << " gave " << rc;
      }
}

// Counts and displacements of the v and w forms, every entry `count`, over one int each.
const int* filled(int count) {
  // The result points to shared storage: a second call overwrites the first, so one MPI call can't
  // use two different fills.
  for (int i = 0; i < 64; ++i) counts[i] = count;
  return counts;
}
const int* spaced() {
  // Block i starts at int i, so blocks of one int lie side by side without overlap.
  for (int i = 0; i < 64; ++i) displs[i] = i;
  return displs;
}
const MPI_Datatype* typed(MPI_Datatype t) {
  for (auto& slot : types) slot = t;
  return types;
}

MPI_Status status_out;
// Two slots, so a call that writes statuses through this array may complete at most two requests.
MPI_Status statuses_out[2];
// A pointer set by apply goes through unchanged. This works as long as the ignore constants are
// not null, since a null would be replaced by real storage and the bad value would not reach the
// call.
MPI_Status* st(const Args& a) { return a.status != nullptr ? a.status : &status_out; }
MPI_Status* sts(const Args& a) { return a.status != nullptr ? a.status : statuses_out; }

// A flag of 0 tells MPI not to carry the attribute over to the duplicate. The two functions below
// do the same for datatypes and windows.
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
// Handlers that do nothing and return, so the call that raised the error goes on to return its
// code.
void quiet_comm(MPI_Comm*, int*, ...) {}
void quiet_win(MPI_Win*, int*, ...) {}
void quiet_file(MPI_File*, int*, ...) {}
// MPI asks for this status when the generalized request completes, which happens in the MPI_Wait
// of TearDownTestSuite. It describes an empty, uncancelled operation with no source or tag.
int query_status(void*, MPI_Status* s) {
  MPI_Status_set_elements(s, MPI_BYTE, 0);
  MPI_Status_set_cancelled(s, 0);
  s->MPI_SOURCE = MPI_UNDEFINED;
  s->MPI_TAG = MPI_UNDEFINED;
  return MPI_SUCCESS;
}
int free_nothing(void*) { return MPI_SUCCESS; }
int cancel_nothing(void*, int) { return MPI_SUCCESS; }

bool at_develop_level() {
  const char* level = std::getenv("MP_ZAMDEVELOP");
  if (level == nullptr) return false;
  std::string word(level);
  // The cast matters because toupper is undefined for negative values, which a plain char may
  // hold. The comparison ignores case, so "dev" counts as "DEV".
  for (char& ch : word) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return word == "DEV" || word == "DEVELOP" || word == "YES";
}

// One directory that every task sees: task 0 makes it and names it to the others.
std::string shared_dir() {
  // The zeroed buffer and the limit of one byte less than its size keep the name terminated even
  // when the path is cut.
  char name[256] = {};
  if (o.rank == 0) {
    const std::string pattern =
        (std::filesystem::temp_directory_path() / "tavo-sweep-XXXXXX").string();
    std::strncpy(name, pattern.c_str(), sizeof name - 1);
    // mkdtemp writes the final name over the X characters in place. Failure ends the job here,
    // before the other tasks are given a directory that does not exist.
    if (mkdtemp(name) == nullptr) std::abort();
  }
  // Collective, so each task has to call this function. The whole buffer is sent, which spares the
  // others from knowing the length.
  MPI_Bcast(name, sizeof name, MPI_CHAR, 0, MPI_COMM_WORLD);
  return name;
}

void ArgumentSweep::SetUpTestSuite() {
  // This comes first because the default handler for communicators ends the job, and the sweep
  // needs errors as return codes.
  for (MPI_Comm c : {MPI_COMM_WORLD, MPI_COMM_SELF}) MPI_Comm_set_errhandler(c, MPI_ERRORS_RETURN);
  // The handler on the null file is the default that later opened files inherit, and it also
  // covers errors that have no open file.
  MPI_File_set_errhandler(MPI_FILE_NULL, MPI_ERRORS_RETURN);
  MPI_Comm_rank(MPI_COMM_WORLD, &o.rank);
  MPI_Comm_size(MPI_COMM_WORLD, &o.size);
  int* ub = nullptr;
  int flag = 0;
  // The attribute is delivered as a pointer to the value, hence the extra level and the
  // dereference below.
  MPI_Comm_get_attr(MPI_COMM_WORLD, MPI_TAG_UB, &ub, &flag);
  o.tag_ub = *ub;
  make_live_objects();
  // Needs the world group and the file name that make_live_objects sets, so the order is fixed.
  make_dead_handles();
}

void ArgumentSweep::TearDownTestSuite() {
  // Takes the message that make_dead_handles sent to its own task, so that no transfer is pending
  // when the job ends.
  MPI_Recv(other, 1, MPI_INT, o.rank, held_request_tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  // This request was made on the held communicator and was what kept it in use after its handle
  // was freed. The frees below release the holders of the datatype, error handler and group.
  MPI_Request_free(&o.comm_holder);
  MPI_Type_free(&o.child_type);
  MPI_Comm_free(&o.keeper);
  MPI_Comm_free(&o.group_keeper);
  MPI_Request_free(&o.persistent);
  // A generalized request completes when the program says so; without this call the wait below
  // would not return. The wait also releases the request.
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
  // Task 0 deletes the shared directory after this point, when the tasks have all closed the file
  // inside it.
  MPI_Barrier(MPI_COMM_WORLD);
  if (o.rank == 0) std::filesystem::remove_all(std::filesystem::path(o.file_name).parent_path());
}

// Runs after each test and shows that the refused calls left the world communicator usable, for a
// message round the ring and for a reduction. A leftover message or a task out of step tends to
// show up here, next to the test that caused it.
void ArgumentSweep::TearDown() {
  // Adding size - 1 instead of subtracting 1 keeps the left operand from going negative: with 4
  // tasks, task 0 has right 1 and left 3.
  const int right = (o.rank + 1) % o.size, left = (o.rank + o.size - 1) % o.size;
  int sent = o.rank, got = -1;
  ASSERT_EQ(MPI_Sendrecv(&sent, 1, MPI_INT, right, 5, &got, 1, MPI_INT, left, 5, MPI_COMM_WORLD,
                         MPI_STATUS_IGNORE),
            MPI_SUCCESS);
  EXPECT_EQ(got, left);
  int one = 1, sum = 0;
  ASSERT_EQ(MPI_Allreduce(&one, &sum, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD), MPI_SUCCESS);
  EXPECT_EQ(sum, o.size);
}

// Many of these calls are collective, so the tasks must make them in one and the same order.
void ArgumentSweep::make_live_objects() {
  MPI_Comm_dup(MPI_COMM_WORLD, &o.scratch);
  const int dims[1] = {o.size}, periods[1] = {0};
  MPI_Cart_create(MPI_COMM_WORLD, 1, dims, periods, 0, &o.cart);
  std::vector<int> index, edges;  // a ring, each node joined to both its neighbours
  // index holds running totals, 2, 4, 6 and so on. With 4 tasks node 0 lists 1 and 3; with 2 tasks
  // both entries name the same neighbour.
  for (int i = 0; i < o.size; ++i) {
    edges.push_back((i + 1) % o.size);
    edges.push_back((i + o.size - 1) % o.size);
    index.push_back(2 * (i + 1));
  }
  MPI_Graph_create(MPI_COMM_WORLD, o.size, index.data(), edges.data(), 0, &o.graph);
  // Each task alone on its side, the next task on the other: every task is a leader.
  MPI_Intercomm_create(MPI_COMM_SELF, 0, MPI_COMM_WORLD, o.rank ^ 1, 9, &o.inter);
  // Left without a commit on purpose, for the data_type kind, and still freed at the end like any
  // other datatype.
  MPI_Type_contiguous(2, MPI_INT, &o.uncommitted);
  MPI_Comm_group(MPI_COMM_WORLD, &o.world_group);
  MPI_Op_create([](void*, void*, int*, MPI_Datatype*) {}, 1, &o.user_op);
  // Set up but not started here, so it stays inactive and can be freed without a matching send.
  MPI_Recv_init(buf, 1, MPI_INT, o.rank, 0, MPI_COMM_WORLD, &o.persistent);
  MPI_Grequest_start(query_status, free_nothing, cancel_nothing, nullptr, &o.grequest);
  MPI_Info_create(&o.info);
  MPI_Info_set(o.info, "key", "value");
  MPI_Win_create(buf, sizeof buf, sizeof(int), MPI_INFO_NULL, MPI_COMM_WORLD, &o.win);
  // Windows start with a handler that ends the job, whatever the communicator's handler is, so
  // this one is set separately.
  MPI_Win_set_errhandler(o.win, MPI_ERRORS_RETURN);
  o.file_name = shared_dir() + "/data";
  MPI_File_open(MPI_COMM_WORLD, o.file_name.c_str(), MPI_MODE_RDWR | MPI_MODE_CREATE, MPI_INFO_NULL,
                &o.file);
  MPI_File_set_errhandler(o.file, MPI_ERRORS_RETURN);
  MPI_Comm_create_errhandler(quiet_comm, &o.comm_errhandler);
  MPI_Win_create_errhandler(quiet_win, &o.win_errhandler);
  MPI_File_create_errhandler(quiet_file, &o.file_errhandler);
  int user_class;
  // A code has to belong to a class, so the class is added first. The result is a valid user code
  // for rows that start from Base::user_code.
  MPI_Add_error_class(&user_class);
  MPI_Add_error_code(user_class, &o.user_code);
  MPI_Comm_create_keyval(no_copy, MPI_COMM_NULL_DELETE_FN, &o.comm_keyval, nullptr);
  MPI_Type_create_keyval(no_type_copy, MPI_TYPE_NULL_DELETE_FN, &o.type_keyval, nullptr);
  MPI_Win_create_keyval(no_win_copy, MPI_WIN_NULL_DELETE_FN, &o.win_keyval, nullptr);
}

// Saves handle numbers that must be refused. The first half frees objects that something still
// refers to, the second half objects with nothing left to hold them. The number is copied before
// each free, because the free call sets its variable to the null handle.
void ArgumentSweep::make_dead_handles() {
  MPI_Comm_dup(MPI_COMM_WORLD, &o.keeper);
  MPI_Comm held;
  MPI_Comm_dup(MPI_COMM_WORLD, &held);
  // The persistent receive refers to the communicator and keeps it in use after the handle is
  // freed below.
  MPI_Recv_init(buf, 1, MPI_INT, o.rank, 0, held, &o.comm_holder);
  o.held_comm = held;
  MPI_Comm_free(&held);
  MPI_Datatype parent;
  MPI_Type_contiguous(2, MPI_INT, &parent);
  // The derived type is built on the parent, which holds on to it once its own handle is gone.
  MPI_Type_vector(2, 1, 2, parent, &o.child_type);
  o.held_type = parent;
  MPI_Type_free(&parent);
  MPI_Errhandler handler;
  MPI_Comm_create_errhandler(quiet_comm, &handler);
  // Attaching the handler to keeper keeps it in use, so keeper must not be freed before the suite
  // ends.
  MPI_Comm_set_errhandler(o.keeper, handler);
  o.held_errhandler = handler;
  MPI_Errhandler_free(&handler);
  std::vector<int> backwards;
  // Lists the ranks from last to first, 3, 2, 1, 0 for 4 tasks, so with more than one task the
  // group differs from the world group in order.
  for (int r = o.size - 1; r >= 0; --r) backwards.push_back(r);
  MPI_Group group;
  MPI_Group_incl(o.world_group, o.size, backwards.data(), &group);
  // Collective over the world, and each task is a member, so each one gets a communicator that
  // goes on using the group.
  MPI_Comm_create(MPI_COMM_WORLD, group, &o.group_keeper);
  o.held_group = group;
  MPI_Group_free(&group);
  // A send that nothing receives yet, freed while it is active: the transfer holds the row.
  MPI_Request active;
  MPI_Isend(buf, 1, MPI_INT, o.rank, held_request_tag, MPI_COMM_WORLD, &active);
  o.held_request = active;
  MPI_Request_free(&active);

  // From here on the free drops the last reference. MPI may hand out a freed number again, so
  // another object of the same kind created later could bring the saved handle back to life.
  MPI_Comm c;
  MPI_Comm_dup(MPI_COMM_WORLD, &c);
  o.freed_comm = c;
  MPI_Comm_free(&c);
  MPI_Datatype t;
  MPI_Type_contiguous(3, MPI_INT, &t);
  o.freed_type = t;
  MPI_Type_free(&t);
  MPI_Group g;
  // The temporary vector lives until the end of the full expression, which is long enough for the
  // call to read its one rank.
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
  // Uses memory apart from the live window, with displacements counted in bytes. Creating and
  // freeing a window are both collective.
  MPI_Win_create(other, sizeof other, 1, MPI_INFO_NULL, MPI_COMM_WORLD, &w);
  o.freed_win = w;
  MPI_Win_free(&w);
  MPI_File f;
  // Opened with delete-on-close beside the shared data file, so the close below also removes it
  // from the directory.
  MPI_File_open(MPI_COMM_WORLD, (o.file_name + ".gone").c_str(),
                MPI_MODE_RDWR | MPI_MODE_CREATE | MPI_MODE_DELETE_ON_CLOSE, MPI_INFO_NULL, &f);
  o.freed_file = f;
  MPI_File_close(&f);
  MPI_Errhandler e;
  MPI_Comm_create_errhandler(quiet_comm, &e);
  o.freed_errhandler = e;
  MPI_Errhandler_free(&e);
  int k;
  // One freed key serves all three keyval kinds, since bad_values hands the same number to the
  // communicator, datatype and window lists.
  MPI_Comm_create_keyval(no_copy, MPI_COMM_NULL_DELETE_FN, &k, nullptr);
  o.freed_keyval = k;
  MPI_Comm_free_keyval(&k);
}

}  // namespace argument_sweep
