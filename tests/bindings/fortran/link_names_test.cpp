// Every Fortran entry point is exported under each name a Fortran compiler may give it: the
// routines under eight, the typed size routines and the MPI-2 duplicate functions under the six
// user names only, the sentinels under six, and the job-control routines with and without their
// underscore. A Fortran profiling layer built with -fsecond-underscore reaches the pmpi_ forms.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The routines with a profiling form, in upper case.
// clang-format off
const char* const routines[] = {
    "MPI_SEND", "MPI_RECV", "MPI_GET_COUNT", "MPI_BSEND", "MPI_SSEND", "MPI_RSEND",
    "MPI_BUFFER_ATTACH", "MPI_BUFFER_DETACH", "MPI_ISEND", "MPI_IBSEND", "MPI_ISSEND", "MPI_IRSEND",
    "MPI_IRECV", "MPI_WAIT", "MPI_TEST", "MPI_REQUEST_FREE", "MPI_WAITANY", "MPI_TESTANY",
    "MPI_WAITALL", "MPI_TESTALL", "MPI_WAITSOME", "MPI_TESTSOME", "MPI_IPROBE", "MPI_PROBE",
    "MPI_CANCEL", "MPI_TEST_CANCELLED", "MPI_SEND_INIT", "MPI_BSEND_INIT", "MPI_SSEND_INIT",
    "MPI_RSEND_INIT", "MPI_RECV_INIT", "MPI_START", "MPI_STARTALL", "MPI_SENDRECV",
    "MPI_SENDRECV_REPLACE", "MPI_TYPE_CONTIGUOUS", "MPI_TYPE_VECTOR", "MPI_TYPE_HVECTOR",
    "MPI_TYPE_INDEXED", "MPI_TYPE_HINDEXED", "MPI_TYPE_STRUCT", "MPI_TYPE_GET_ENVELOPE",
    "MPI_TYPE_GET_CONTENTS", "MPI_TYPE_CREATE_SUBARRAY", "MPI_TYPE_CREATE_DARRAY", "MPI_TYPE_DUP",
    "MPI_TYPE_CREATE_KEYVAL", "MPI_TYPE_FREE_KEYVAL", "MPI_TYPE_SET_ATTR", "MPI_TYPE_GET_ATTR",
    "MPI_TYPE_DELETE_ATTR", "MPI_TYPE_NULL_COPY_FN", "MPI_TYPE_NULL_DELETE_FN", "MPI_ADDRESS",
    "MPI_TYPE_EXTENT", "MPI_TYPE_SIZE", "MPI_TYPE_LB", "MPI_TYPE_UB", "MPI_TYPE_COMMIT",
    "MPI_TYPE_FREE", "MPI_GET_ELEMENTS", "MPI_PACK", "MPI_UNPACK", "MPI_PACK_SIZE", "MPI_BARRIER",
    "MPI_BCAST", "MPI_GATHER", "MPI_GATHERV", "MPI_SCATTER", "MPI_SCATTERV", "MPI_ALLGATHER",
    "MPI_ALLGATHERV", "MPI_ALLTOALL", "MPI_ALLTOALLV", "MPI_REDUCE", "MPI_OP_CREATE", "MPI_OP_FREE",
    "MPI_ALLREDUCE", "MPI_REDUCE_SCATTER", "MPI_SCAN", "MPE_IBARRIER", "MPE_IBCAST", "MPE_IGATHER",
    "MPE_IGATHERV", "MPE_ISCATTER", "MPE_ISCATTERV", "MPE_IALLGATHER", "MPE_IALLGATHERV",
    "MPE_IALLTOALL", "MPE_IALLTOALLV", "MPE_IREDUCE", "MPE_IALLREDUCE", "MPE_IREDUCE_SCATTER",
    "MPE_ISCAN", "MPI_GROUP_SIZE", "MPI_GROUP_RANK", "MPI_GROUP_TRANSLATE_RANKS",
    "MPI_GROUP_COMPARE", "MPI_COMM_GROUP", "MPI_GROUP_UNION", "MPI_GROUP_INTERSECTION",
    "MPI_GROUP_DIFFERENCE", "MPI_GROUP_INCL", "MPI_GROUP_EXCL", "MPI_GROUP_RANGE_INCL",
    "MPI_GROUP_RANGE_EXCL", "MPI_GROUP_FREE", "MPI_COMM_SIZE", "MPI_COMM_RANK", "MPI_COMM_COMPARE",
    "MPI_COMM_DUP", "MPI_COMM_CREATE", "MPI_COMM_SPLIT", "MPI_COMM_FREE", "MPI_COMM_TEST_INTER",
    "MPI_COMM_REMOTE_SIZE", "MPI_COMM_REMOTE_GROUP", "MPI_INTERCOMM_CREATE", "MPI_INTERCOMM_MERGE",
    "MPI_KEYVAL_CREATE", "MPI_KEYVAL_FREE", "MPI_ATTR_PUT", "MPI_ATTR_GET", "MPI_ATTR_DELETE",
    "MPI_NULL_COPY_FN", "MPI_NULL_DELETE_FN", "MPI_DUP_FN", "MPI_COMM_CREATE_KEYVAL",
    "MPI_COMM_FREE_KEYVAL", "MPI_COMM_SET_ATTR", "MPI_COMM_GET_ATTR", "MPI_COMM_DELETE_ATTR",
    "MPI_COMM_NULL_COPY_FN", "MPI_COMM_NULL_DELETE_FN", "MPI_COMM_CREATE_ERRHANDLER",
    "MPI_COMM_SET_ERRHANDLER", "MPI_COMM_GET_ERRHANDLER", "MPI_CART_CREATE", "MPI_DIMS_CREATE",
    "MPI_GRAPH_CREATE", "MPI_TOPO_TEST", "MPI_GRAPHDIMS_GET", "MPI_GRAPH_GET", "MPI_CARTDIM_GET",
    "MPI_CART_GET", "MPI_CART_RANK", "MPI_CART_COORDS", "MPI_GRAPH_NEIGHBORS_COUNT",
    "MPI_GRAPH_NEIGHBORS", "MPI_CART_SHIFT", "MPI_CART_SUB", "MPI_CART_MAP", "MPI_GRAPH_MAP",
    "MPI_GET_VERSION", "MPI_GET_PROCESSOR_NAME", "MPI_ERRHANDLER_CREATE", "MPI_ERRHANDLER_SET",
    "MPI_ERRHANDLER_GET", "MPI_ERRHANDLER_FREE", "MPI_FILE_CREATE_ERRHANDLER",
    "MPI_FILE_SET_ERRHANDLER", "MPI_FILE_GET_ERRHANDLER", "MPI_WIN_CREATE_ERRHANDLER",
    "MPI_WIN_SET_ERRHANDLER", "MPI_WIN_GET_ERRHANDLER", "MPI_ALLOC_MEM", "MPI_FREE_MEM",
    "MPI_ERROR_STRING", "MPI_ERROR_CLASS", "MPI_WTIME", "MPI_WTICK", "MPI_INIT", "MPI_FINALIZE",
    "MPI_INITIALIZED", "MPI_ABORT", "MPI_PCONTROL", "MPI_WIN_CREATE", "MPI_WIN_FREE",
    "MPI_WIN_GET_GROUP", "MPI_PUT", "MPI_GET", "MPI_ACCUMULATE", "MPI_WIN_FENCE", "MPI_WIN_START",
    "MPI_WIN_COMPLETE", "MPI_WIN_POST", "MPI_WIN_WAIT", "MPI_WIN_TEST", "MPI_WIN_LOCK",
    "MPI_WIN_UNLOCK", "MPI_WIN_GET_ATTR", "MPI_WIN_CREATE_KEYVAL", "MPI_WIN_FREE_KEYVAL",
    "MPI_WIN_SET_ATTR", "MPI_WIN_DELETE_ATTR", "MPI_WIN_NULL_COPY_FN", "MPI_WIN_NULL_DELETE_FN",
    "MPI_INFO_CREATE", "MPI_INFO_SET", "MPI_INFO_DELETE", "MPI_INFO_GET", "MPI_INFO_GET_VALUELEN",
    "MPI_INFO_GET_NKEYS", "MPI_INFO_GET_NTHKEY", "MPI_INFO_DUP", "MPI_INFO_FREE", "MPI_FILE_OPEN",
    "MPI_FILE_CLOSE", "MPI_FILE_DELETE", "MPI_FILE_SET_SIZE", "MPI_FILE_PREALLOCATE",
    "MPI_FILE_GET_SIZE", "MPI_FILE_GET_GROUP", "MPI_FILE_GET_AMODE", "MPI_FILE_SET_INFO",
    "MPI_FILE_GET_INFO", "MPI_FILE_SET_VIEW", "MPI_FILE_GET_VIEW", "MPI_FILE_READ_AT",
    "MPI_FILE_READ_AT_ALL", "MPI_FILE_WRITE_AT", "MPI_FILE_WRITE_AT_ALL", "MPI_FILE_IREAD_AT",
    "MPI_FILE_IWRITE_AT", "MPI_FILE_READ", "MPI_FILE_READ_ALL", "MPI_FILE_WRITE",
    "MPI_FILE_WRITE_ALL", "MPI_FILE_IREAD", "MPI_FILE_IWRITE", "MPI_FILE_SEEK",
    "MPI_FILE_GET_POSITION", "MPI_FILE_GET_BYTE_OFFSET", "MPI_FILE_READ_SHARED",
    "MPI_FILE_WRITE_SHARED", "MPI_FILE_IREAD_SHARED", "MPI_FILE_IWRITE_SHARED",
    "MPI_FILE_READ_ORDERED", "MPI_FILE_WRITE_ORDERED", "MPI_FILE_SEEK_SHARED",
    "MPI_FILE_GET_POSITION_SHARED", "MPI_FILE_READ_AT_ALL_BEGIN", "MPI_FILE_READ_AT_ALL_END",
    "MPI_FILE_WRITE_AT_ALL_BEGIN", "MPI_FILE_WRITE_AT_ALL_END", "MPI_FILE_READ_ALL_BEGIN",
    "MPI_FILE_READ_ALL_END", "MPI_FILE_WRITE_ALL_BEGIN", "MPI_FILE_WRITE_ALL_END",
    "MPI_FILE_READ_ORDERED_BEGIN", "MPI_FILE_READ_ORDERED_END", "MPI_FILE_WRITE_ORDERED_BEGIN",
    "MPI_FILE_WRITE_ORDERED_END", "MPI_FILE_GET_TYPE_EXTENT", "MPI_REGISTER_DATAREP",
    "MPI_FILE_SET_ATOMICITY", "MPI_FILE_GET_ATOMICITY", "MPI_FILE_SYNC", "MPI_ADD_ERROR_CLASS",
    "MPI_ADD_ERROR_CODE", "MPI_ADD_ERROR_STRING", "MPI_COMM_CALL_ERRHANDLER", "MPI_COMM_SET_NAME",
    "MPI_COMM_GET_NAME", "MPI_FILE_CALL_ERRHANDLER", "MPI_FINALIZED",
    "MPI_TYPE_CREATE_INDEXED_BLOCK", "MPI_TYPE_SET_NAME", "MPI_TYPE_GET_NAME",
    "MPI_WIN_CALL_ERRHANDLER", "MPI_WIN_SET_NAME", "MPI_WIN_GET_NAME", "MPI_REQUEST_GET_STATUS",
    "MPI_INIT_THREAD", "MPI_QUERY_THREAD", "MPI_IS_THREAD_MAIN", "MPI_GREQUEST_START",
    "MPI_GREQUEST_COMPLETE", "MPI_STATUS_SET_ELEMENTS", "MPI_STATUS_SET_CANCELLED",
    "MPI_PACK_EXTERNAL", "MPI_UNPACK_EXTERNAL", "MPI_PACK_EXTERNAL_SIZE", "MPI_TYPE_CREATE_HVECTOR",
    "MPI_TYPE_CREATE_HINDEXED", "MPI_TYPE_CREATE_STRUCT", "MPI_TYPE_GET_EXTENT",
    "MPI_TYPE_GET_TRUE_EXTENT", "MPI_GET_ADDRESS", "MPI_TYPE_CREATE_RESIZED",
    "MPI_TYPE_CREATE_F90_REAL", "MPI_TYPE_CREATE_F90_COMPLEX", "MPI_TYPE_CREATE_F90_INTEGER",
    "MPI_TYPE_MATCH_SIZE", "MPI_ALLTOALLW", "MPI_EXSCAN", "MPI_SIZEOF",
};
// clang-format on

const char* const user_named_only[] = {
    "MPI_I1_SIZEOF",   "MPI_I1A_SIZEOF",  "MPI_I2_SIZEOF",   "MPI_I2A_SIZEOF",  "MPI_I4_SIZEOF",
    "MPI_I4A_SIZEOF",  "MPI_I8_SIZEOF",   "MPI_I8A_SIZEOF",  "MPI_R4_SIZEOF",   "MPI_R4A_SIZEOF",
    "MPI_R8_SIZEOF",   "MPI_R8A_SIZEOF",  "MPI_R16_SIZEOF",  "MPI_R16A_SIZEOF", "MPI_C8_SIZEOF",
    "MPI_C8A_SIZEOF",  "MPI_C16_SIZEOF",  "MPI_C16A_SIZEOF", "MPI_C32_SIZEOF",  "MPI_C32A_SIZEOF",
    "MPI_COMM_DUP_FN", "MPI_TYPE_DUP_FN", "MPI_WIN_DUP_FN",
};

// These are data and not routines, but dlsym looks up both alike.
const char* const sentinels[] = {"MPI_BOTTOM", "MPI_IN_PLACE", "MPI_STATUS_IGNORE",
                                 "MPI_STATUSES_IGNORE"};

// The names without their prefix; the test puts mp_ before them for Fortran and mpc_ for C.
const char* const job_control[] = {"disableintr",     "enableintr",   "queryintr",
                                   "queryintrdelay",  "setintrdelay", "statistics_write",
                                   "statistics_zero", "bandwidth"};

std::string lower(std::string name) {
  // std::tolower is defined for EOF and the values of an unsigned char only, so a plain char,
  // which may be negative, is converted first.
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// Takes the name in upper case, since it can derive the lower-case forms but not the reverse.
// MPI_SEND gives MPI_SEND, MPI_SEND_, MPI_SEND__, mpi_send, mpi_send_ and mpi_send__.
std::vector<std::string> user_names(const std::string& upper) {
  const std::string l = lower(upper);
  return {upper, upper + "_", upper + "__", l, l + "_", l + "__"};
}

// MPI_SEND gives pmpi_send and pmpi_send__. With the six names above these make the eight of a
// routine. The form with one underscore is left out on purpose, because a test checks that it does
// not exist.
std::vector<std::string> profiling_names(const std::string& upper) {
  return {"p" + lower(upper), "p" + lower(upper) + "__"};
}

// Loads the library once for the whole suite and looks names up at run time. Were the test linked
// against the names instead, one missing name would stop the build; here it is a failed check that
// prints the name.
class LinkNames : public testing::Test {
 protected:
  // RTLD_NOW resolves the library's own undefined functions at once, so one that cannot be found
  // makes the load fail here and not in a later call. RTLD_LOCAL keeps its symbols from serving
  // objects loaded afterwards. A failed load leaves `library` null, which each test checks first.
  static void SetUpTestSuite() { library = dlopen(TAVO_LIBRARY, RTLD_NOW | RTLD_LOCAL); }
  static bool exported(const std::string& name) {
    // The null check comes first because a null handle does not mean "no library" to dlsym: with
    // glibc it is RTLD_DEFAULT, which searches the whole program and could find a name elsewhere.
    return library != nullptr && dlsym(library, name.c_str()) != nullptr;
  }
  static void* library;
};
// A static member that is not inline needs this one definition outside the class.
void* LinkNames::library = nullptr;

TEST_F(LinkNames, EveryRoutineHasItsEightNames) {
  // ASSERT leaves the test here, so that a library that did not load gives one message with the
  // loader's reason and not a failure for each name.
  ASSERT_NE(library, nullptr) << dlerror();
  // Pins the length of the table, so that an entry lost or added by accident is noticed. Whoever
  // changes the table on purpose changes this number too.
  EXPECT_EQ(std::size(routines), 297u);
  for (const char* routine : routines) {
    // EXPECT goes on after a failure, so one run lists all the missing names.
    for (const std::string& name : user_names(routine)) EXPECT_TRUE(exported(name)) << name;
    for (const std::string& name : profiling_names(routine)) EXPECT_TRUE(exported(name)) << name;
    // The one spelling of the profiling name that no compiler asks for.
    EXPECT_FALSE(exported("p" + lower(routine) + "_")) << routine;
  }
}

// Absence counts as much as presence for the first table: a profiling name that appears for one of
// its routines is a failure. For the sentinels the test checks just that the six names exist.
TEST_F(LinkNames, SizeRoutinesDuplicateFunctionsAndSentinelsHaveTheUserNamesOnly) {
  ASSERT_NE(library, nullptr) << dlerror();
  for (const char* routine : user_named_only) {
    for (const std::string& name : user_names(routine)) EXPECT_TRUE(exported(name)) << name;
    // For MPI_COMM_DUP_FN, for example, neither pmpi_comm_dup_fn nor pmpi_comm_dup_fn__ may be
    // found.
    for (const std::string& name : profiling_names(routine)) EXPECT_FALSE(exported(name)) << name;
  }
  for (const char* sentinel : sentinels) {
    for (const std::string& name : user_names(sentinel)) EXPECT_TRUE(exported(name)) << name;
  }
}

// The mpi module declares every routine of the table; a program that calls one must link.
TEST_F(LinkNames, EveryRoutineOfTheModuleTableIsExported) {
  ASSERT_NE(library, nullptr) << dlerror();
  std::ifstream table(TAVO_ROUTINE_TABLE);
  // A stream that failed to open converts to false. Stopping here names the path, where reading on
  // would report only that there were no rows.
  ASSERT_TRUE(table) << TAVO_ROUTINE_TABLE;
  int rows = 0;
  for (std::string line; std::getline(table, line);) {
    std::string routine;
    // The first word of a row is the routine's name and the rest is ignored. Empty lines and lines
    // of blanks alone are skipped, as is a comment, whose # must stand in the first column.
    if (line.empty() || line[0] == '#' || !(std::istringstream(line) >> routine)) continue;
    ++rows;
    // The table has to give its names in upper case, as user_names expects. Only the user names
    // are checked, because this test is about what a program calls directly.
    for (const std::string& name : user_names(routine)) EXPECT_TRUE(exported(name)) << name;
  }
  // Without this check a table with no usable row would pass, the loop having tested nothing.
  EXPECT_GT(rows, 0);
}

TEST_F(LinkNames, JobControlRoutinesHaveTheirTwoFortranNames) {
  ASSERT_NE(library, nullptr) << dlerror();
  // Each entry is made a std::string because "mp_" + operation would not compile with two
  // character pointers.
  for (const std::string operation : job_control) {
    EXPECT_TRUE(exported("mp_" + operation)) << operation;
    EXPECT_TRUE(exported("mp_" + operation + "_")) << operation;
    // The name with two underscores must be absent, unlike for the MPI routines. For bandwidth the
    // Fortran names are mp_bandwidth and mp_bandwidth_, and mp_bandwidth__ must not be found.
    EXPECT_FALSE(exported("mp_" + operation + "__")) << operation;
    // The C routine of the same operation, which has this one name.
    EXPECT_TRUE(exported("mpc_" + operation)) << operation;
  }
}

}  // namespace
