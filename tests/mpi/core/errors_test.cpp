// Error classes, the application's own classes, codes and strings, error handlers and the
// thread-model queries, through the public interface of a running job.
#include <gmock/gmock.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "mpi.h"
#include "tests/harness/mpi_helpers.h"

namespace {

// Calls return the library's own codes; the standard names their classes.
using harness::class_of;

// The expected class is a plain number, so a renumbered class constant in the header cannot hide a
// changed table.
struct ClassCase {
  int code;
  int error_class;
};

class ErrorClass : public testing::TestWithParam<ClassCase> {};

TEST_P(ErrorClass, FollowsTheFixedTable) {
  // Starting from -1, which no row expects, makes a call that reports success without writing its
  // output fail the test.
  int c = -1;
  EXPECT_EQ(MPI_Error_class(GetParam().code, &c), MPI_SUCCESS);
  EXPECT_EQ(c, GetParam().error_class);
}

// 75 is a class and maps to itself, while 117 is a code that maps to another number. 10, -5 and
// 600 lie below, under and above the library's codes and all give 63, the class for unknown codes,
// with MPI_SUCCESS as the call's result.
INSTANTIATE_TEST_SUITE_P(Codes, ErrorClass,
                         testing::Values(ClassCase{0, 0}, ClassCase{117, 64}, ClassCase{75, 75},
                                         ClassCase{10, 63}, ClassCase{-5, 63}, ClassCase{600, 63},
                                         ClassCase{136, 54}, ClassCase{467, 65}));

// Also checks that the reported length leaves out the terminating NUL. The buffer is zeroed so
// that the text ends somewhere even if the call writes nothing. The checks are EXPECT because
// ASSERT cannot be used in a function that returns a value.
std::string error_string(int code) {
  char text[MPI_MAX_ERROR_STRING] = {};
  int length = -1;
  EXPECT_EQ(MPI_Error_string(code, text, &length), MPI_SUCCESS);
  EXPECT_EQ(length, int(std::string(text).size()));
  return text;
}

TEST(ErrorStrings, GiveTheReasonWithoutItsDetails) {
  const std::string truncated = error_string(117);
  EXPECT_FALSE(truncated.empty());
  // In the catalog two spaces separate the reason from its details, so finding them here would
  // mean that the text was not cut.
  EXPECT_EQ(truncated.find("  "), std::string::npos);
  EXPECT_FALSE(error_string(0).empty());
}

// The application's classes and codes continue after the library's, and are never reused.
// The reason of an error that a call returns, as MPI_Error_string gives it.
std::string reason_of(int code) {
  // The result is built from the reported length rather than up to a NUL, and is empty if the call
  // leaves the length at 0.
  char text[MPI_MAX_ERROR_STRING];
  int length = 0;
  MPI_Error_string(code, text, &length);
  return {text, std::size_t(length)};
}

// Calls whose error code is right, and whose text must say what went wrong, not what another
// call that reports the same code meets.
struct TextCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  // Provokes one error and returns its code, after releasing whatever it created.
  int (*call)();
  int error_class;
  const char* says;
  // A fragment of the wrong text, which must not appear in the reason.
  const char* never;
};

int info_get_negative_length() {
  MPI_Info info;
  MPI_Info_create(&info);
  char value[8];
  int flag = 0;
  // The info is empty, so the key is absent; the negative length must be reported all the same,
  // not passed over as a key that was not found.
  const int rc = MPI_Info_get(info, "file_perm", -5, value, &flag);
  MPI_Info_free(&info);
  return rc;
}

int view_in_unknown_representation() {
  MPI_File fh;
  // A writable array, since mkstemp replaces the X's in place. It also creates the file, which the
  // open below needs because it does not pass MPI_MODE_CREATE.
  char name[] = "/tmp/tavo_errors_view.XXXXXX";
  const int fd = mkstemp(name);
  if (fd >= 0) close(fd);
  MPI_File_open(MPI_COMM_SELF, name, MPI_MODE_RDWR, MPI_INFO_NULL, &fh);
  // Errors on a file go to the file's own handler, not to that of the communicator it was opened
  // on.
  MPI_File_set_errhandler(fh, MPI_ERRORS_RETURN);
  const int rc =
      MPI_File_set_view(fh, 0, MPI_INT, MPI_INT, "no_such_representation", MPI_INFO_NULL);
  MPI_File_close(&fh);
  unlink(name);
  return rc;
}

int accumulate_without_kernel() {
  signed char cell = 0, one = 1;
  MPI_Win win;
  MPI_Win_create(&cell, 1, 1, MPI_INFO_NULL, MPI_COMM_SELF, &win);
  // A window has its own handler as well, and the handlers that the test sets on the communicators
  // do not cover it.
  MPI_Win_set_errhandler(win, MPI_ERRORS_RETURN);
  MPI_Win_fence(0, win);
  const int rc = MPI_Accumulate(&one, 1, MPI_SIGNED_CHAR, 0, 0, 1, MPI_SIGNED_CHAR, MPI_SUM, win);
  // The epoch is closed even though the accumulate failed, because the window may be freed only
  // after it.
  MPI_Win_fence(0, win);
  MPI_Win_free(&win);
  return rc;
}

// 12345 stands for a keyval that was never created. The error is raised on MPI_COMM_SELF, which is
// why the test changes that communicator's handler too.
int attribute_of_no_keyval() {
  void* value = nullptr;
  int flag = 0;
  return MPI_Comm_get_attr(MPI_COMM_SELF, 12345, &value, &flag);
}

class ErrorText : public testing::TestWithParam<TextCase> {};

TEST_P(ErrorText, SaysWhatWentWrong) {
  const TextCase& c = GetParam();
  // Calls without a communicator of their own report on the world.
  for (MPI_Comm comm : {MPI_COMM_WORLD, MPI_COMM_SELF})
    MPI_Comm_set_errhandler(comm, MPI_ERRORS_RETURN);
  const int rc = c.call();
  // The fatal handlers come back before the first assertion: a failing ASSERT leaves the test at
  // once and would otherwise leave them changed for the tests that follow.
  for (MPI_Comm comm : {MPI_COMM_WORLD, MPI_COMM_SELF})
    MPI_Comm_set_errhandler(comm, MPI_ERRORS_ARE_FATAL);
  ASSERT_NE(rc, MPI_SUCCESS);
  EXPECT_EQ(class_of(rc), c.error_class);
  const std::string reason = reason_of(rc);
  EXPECT_THAT(reason, testing::HasSubstr(c.says));
  EXPECT_THAT(reason, testing::Not(testing::HasSubstr(c.never)));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ErrorText,
    testing::Values(TextCase{"InfoGetWithANegativeLength", info_get_negative_length, MPI_ERR_ARG,
                             "buffer length", "pack"},
                    TextCase{"ViewInAnUnknownRepresentation", view_in_unknown_representation,
                             MPI_ERR_UNSUPPORTED_DATAREP, "not supported", "external32 is"},
                    TextCase{"AccumulateOfATypeWithoutKernel", accumulate_without_kernel,
                             MPI_ERR_OP, "on this datatype", "Invalid accumulate operator"},
                    TextCase{"AttributeOfNoKeyval", attribute_of_no_keyval, MPI_ERR_KEYVAL,
                             "Invalid keyval", "pack"}),
    [](const auto& info) { return std::string{info.param.name}; });

// Classes and codes added here stay for the rest of the process, so the test compares numbers
// relative to the ones it was given and fixes only the lower bound.
TEST(UserErrors, ClassesCodesAndStrings) {
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
  int cls = 0, code = 0, c = 0;
  ASSERT_EQ(MPI_Add_error_class(&cls), MPI_SUCCESS);
  EXPECT_GT(cls, 500);
  ASSERT_EQ(MPI_Add_error_code(cls, &code), MPI_SUCCESS);
  // Classes and codes draw from one sequence: if the class is 501, the next code is 502, and
  // MPI_Error_class(502) gives 501.
  EXPECT_EQ(code, cls + 1);
  MPI_Error_class(code, &c);
  EXPECT_EQ(c, cls);
  // A library class can take new codes too, as 63 does, but 49 and 0 must be refused.
  EXPECT_EQ(MPI_Add_error_code(63, &c), MPI_SUCCESS);
  EXPECT_NE(MPI_Add_error_code(49, &c), MPI_SUCCESS);
  EXPECT_NE(MPI_Add_error_code(0, &c), MPI_SUCCESS);

  // A code that has no string yet is still valid: the call succeeds with an empty text of length
  // 0.
  EXPECT_EQ(error_string(code), "");
  // 128 characters are accepted, though reading them back may give fewer; 129 are refused.
  const std::string longest(128, 'x');
  EXPECT_EQ(MPI_Add_error_string(code, longest.c_str()), MPI_SUCCESS);
  EXPECT_EQ(error_string(code), std::string(MPI_MAX_ERROR_STRING - 1, 'x'));  // room for the NUL
  EXPECT_NE(MPI_Add_error_string(code, (longest + "x").c_str()), MPI_SUCCESS);
  EXPECT_EQ(MPI_Add_error_string(code, "short"), MPI_SUCCESS);
  EXPECT_EQ(error_string(code), "short");
  // Strings can be attached only to numbers the application has added: 117 belongs to the library,
  // and code + 1000 was never handed out.
  EXPECT_NE(MPI_Add_error_string(117, "library code"), MPI_SUCCESS);
  EXPECT_NE(MPI_Add_error_string(code + 1000, "unknown"), MPI_SUCCESS);
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_ARE_FATAL);
}

// Written by count_calls and shared by several tests, so each of them sets calls to 0 before it
// counts.
int calls = 0;
int last_code = 0;
// Returns normally, so the call that failed goes on to return its error code to the test.
void count_calls(MPI_Comm*, int* code, ...) {
  ++calls;
  last_code = *code;
}

TEST(ErrorHandlers, AUserHandlerSeesTheCodeAndOutlivesItsHandle) {
  MPI_Comm dup;
  MPI_Comm_dup(MPI_COMM_WORLD, &dup);
  MPI_Errhandler h;
  ASSERT_EQ(MPI_Comm_create_errhandler(count_calls, &h), MPI_SUCCESS);
  MPI_Comm_set_errhandler(dup, h);
  // Frees only the handle; the communicator still holds the handler, and the calls below must
  // reach it.
  MPI_Errhandler_free(&h);
  EXPECT_EQ(h, MPI_ERRHANDLER_NULL);

  calls = 0;
  EXPECT_EQ(MPI_Comm_call_errhandler(dup, MPI_ERR_TAG), MPI_SUCCESS);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(last_code, MPI_ERR_TAG);
  int bad = 0;
  // The tag -7 is rejected before anything is sent, so no matching receive is needed. The handler
  // runs a second time, and the code still comes back as the result.
  EXPECT_EQ(class_of(MPI_Send(&bad, 1, MPI_INT, 0, -7, dup)), MPI_ERR_TAG);
  EXPECT_EQ(calls, 2);

  MPI_Errhandler fetched;
  MPI_Comm_get_errhandler(dup, &fetched);
  EXPECT_NE(fetched, MPI_ERRHANDLER_NULL);
  // Fetching gave the test a handle of its own, which it has to free although the original was
  // freed earlier.
  MPI_Errhandler_free(&fetched);
  MPI_Comm_free(&dup);
}

// MPI_SUCCESS is a code the application may hand to a handler, though no message has its number.
TEST(ErrorHandlers, AWarningForSuccessPrintsALineWithoutACatalogId) {
  // Working on a duplicate leaves the handler of MPI_COMM_WORLD untouched.
  MPI_Comm dup;
  MPI_Comm_dup(MPI_COMM_WORLD, &dup);
  MPI_Comm_set_errhandler(dup, MPE_ERRORS_WARN);
  testing::internal::CaptureStderr();
  EXPECT_EQ(MPI_Comm_call_errhandler(dup, MPI_SUCCESS), MPI_SUCCESS);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_THAT(printed, testing::StartsWith("ERROR: (no id) "));
  EXPECT_THAT(printed, testing::HasSubstr("in MPI_Comm_call_errhandler"));
  MPI_Comm_free(&dup);
}

// One family of names for the same three operations. Both families must have these exact
// signatures, or the table below does not compile.
struct HandlerCalls {
  const char* names;
  int (*create)(MPI_Comm_errhandler_fn*, MPI_Errhandler*);
  int (*set)(MPI_Comm, MPI_Errhandler);
  int (*get)(MPI_Comm, MPI_Errhandler*);
};

// Lets GoogleTest print the family's name instead of the raw bytes of the struct. It is found by
// argument lookup, so it must stay in the namespace of HandlerCalls.
void PrintTo(const HandlerCalls& c, std::ostream* os) { *os << c.names; }

class HandlerNames : public testing::TestWithParam<HandlerCalls> {};

// The MPI-1 names and the MPI-2 names of the handler calls are one handler model: a handler
// fetched from one communicator works when set on another.
TEST_P(HandlerNames, CreateSetAndGetAgree) {
  const HandlerCalls c = GetParam();
  MPI_Comm first, second;
  MPI_Comm_dup(MPI_COMM_WORLD, &first);
  MPI_Comm_dup(MPI_COMM_WORLD, &second);
  MPI_Errhandler h;
  ASSERT_EQ(c.create(count_calls, &h), MPI_SUCCESS);
  ASSERT_EQ(c.set(first, h), MPI_SUCCESS);
  MPI_Errhandler fetched = MPI_ERRHANDLER_NULL;
  ASSERT_EQ(c.get(first, &fetched), MPI_SUCCESS);
  ASSERT_EQ(c.set(second, fetched), MPI_SUCCESS);
  // With both handles gone, only the two communicators keep the handler alive when the sends below
  // fail.
  MPI_Errhandler_free(&h);
  MPI_Errhandler_free(&fetched);

  calls = 0;
  int bad = 0;
  for (MPI_Comm comm : {first, second})
    EXPECT_EQ(class_of(MPI_Send(&bad, 1, MPI_INT, 0, -7, comm)), MPI_ERR_TAG);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(class_of(last_code), MPI_ERR_TAG);

  ASSERT_EQ(c.set(second, MPI_ERRORS_RETURN), MPI_SUCCESS);
  ASSERT_EQ(c.get(second, &fetched), MPI_SUCCESS);
  // A predefined handler comes back as its own constant, so it can be compared directly.
  EXPECT_EQ(fetched, MPI_ERRORS_RETURN);
  EXPECT_NE(MPI_Send(&bad, 1, MPI_INT, 0, -7, second), MPI_SUCCESS);
  EXPECT_EQ(calls, 2) << "the handler was replaced";
  MPI_Comm_free(&first);
  MPI_Comm_free(&second);
}

INSTANTIATE_TEST_SUITE_P(Both, HandlerNames,
                         testing::Values(HandlerCalls{"MPI-1", MPI_Errhandler_create,
                                                      MPI_Errhandler_set, MPI_Errhandler_get},
                                         HandlerCalls{"MPI-2", MPI_Comm_create_errhandler,
                                                      MPI_Comm_set_errhandler,
                                                      MPI_Comm_get_errhandler}));

// Never expected to run; it only serves to create a handler of the file kind.
void ignore_file_error(MPI_File*, int*, ...) {}

TEST(ErrorHandlers, PredefinedHandlersCannotBeFreedAndFileHandlersDoNotFitCommunicators) {
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
  MPI_Errhandler returns = MPI_ERRORS_RETURN;
  // Freeing a predefined handler succeeds but only resets the variable. The send below shows that
  // MPI_ERRORS_RETURN still works, since it returns instead of ending the job.
  EXPECT_EQ(MPI_Errhandler_free(&returns), MPI_SUCCESS);
  EXPECT_EQ(returns, MPI_ERRHANDLER_NULL);
  int bad = 0;
  EXPECT_EQ(class_of(MPI_Send(&bad, 1, MPI_INT, 0, -7, MPI_COMM_WORLD)), MPI_ERR_TAG);

  MPI_Errhandler file_handler;
  MPI_File_create_errhandler(ignore_file_error, &file_handler);
  EXPECT_NE(MPI_Comm_set_errhandler(MPI_COMM_WORLD, file_handler), MPI_SUCCESS);
  MPI_Errhandler_free(&file_handler);
  // 10 is not a known error code, so the call itself must fail instead of passing the number to
  // the handler.
  EXPECT_NE(MPI_Comm_call_errhandler(MPI_COMM_WORLD, 10), MPI_SUCCESS);
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_ARE_FATAL);
}

// Only one test uses this counter, and it expects exactly one error from the start of the process.
int file_errors = 0;
void count_file_error(MPI_File*, int*, ...) { ++file_errors; }

// Each file holds its handler once: closing one of two files that share a freed handler leaves
// it to the other.
TEST(ErrorHandlers, AFileHandlerSharedByTwoFilesOutlivesTheFirstClose) {
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  // Process id and rank keep tasks that share /tmp from opening each other's files.
  const std::string stem =
      "/tmp/tavo-errors-" + std::to_string(getpid()) + "-" + std::to_string(rank) + "-";
  MPI_Errhandler h;
  ASSERT_EQ(MPI_File_create_errhandler(count_file_error, &h), MPI_SUCCESS);
  MPI_File files[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(MPI_File_open(MPI_COMM_SELF, (stem + std::to_string(i)).c_str(),
                            MPI_MODE_RDWR | MPI_MODE_CREATE | MPI_MODE_DELETE_ON_CLOSE,
                            MPI_INFO_NULL, &files[i]),
              MPI_SUCCESS);
    MPI_File_set_errhandler(files[i], h);
  }
  // From here the handler has two holders, the files; closing the first leaves one, which must be
  // enough to keep it.
  MPI_Errhandler_free(&h);
  MPI_File_close(&files[0]);
  int v = 0;
  // The offset -1 is invalid, so the read fails and must call the handler through the file that is
  // still open.
  EXPECT_NE(MPI_File_read_at(files[1], -1, &v, 1, MPI_INT, MPI_STATUS_IGNORE), MPI_SUCCESS);
  EXPECT_EQ(file_errors, 1);
  MPI_Errhandler fetched = MPI_ERRHANDLER_NULL;
  MPI_File_get_errhandler(files[1], &fetched);
  EXPECT_NE(fetched, MPI_ERRHANDLER_NULL);
  MPI_Errhandler_free(&fetched);
  MPI_File_close(&files[1]);
}

TEST(Environment, ThreadQueriesVersionAndProcessorName) {
  int flag = 0, provided = 0, version = 0, subversion = 0, length = 0;
  MPI_Initialized(&flag);
  EXPECT_EQ(flag, 1);
  MPI_Finalized(&flag);
  EXPECT_EQ(flag, 0);
  MPI_Query_thread(&provided);
  EXPECT_EQ(provided, MPI_THREAD_MULTIPLE);
  MPI_Is_thread_main(&flag);
  // Holds because the test body runs on the thread that initialized MPI.
  EXPECT_EQ(flag, 1);
  MPI_Get_version(&version, &subversion);
  EXPECT_EQ(version * 10 + subversion, 12);
  char name[MPI_MAX_PROCESSOR_NAME];
  EXPECT_EQ(MPI_Get_processor_name(name, &length), MPI_SUCCESS);
  EXPECT_GT(length, 0);
  EXPECT_GT(MPI_Wtick(), 0.0);
  const double t = MPI_Wtime();
  // Equal values are allowed, since both calls may fall within one clock tick.
  EXPECT_GE(MPI_Wtime(), t);
}

TEST(Environment, AllocMemChecksItsInfo) {
  // The failing allocation below has no communicator and reports on the world, whose fatal handler
  // would end the job.
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
  void* p = nullptr;
  EXPECT_EQ(MPI_Alloc_mem(64, MPI_INFO_NULL, &p), MPI_SUCCESS);
  EXPECT_NE(p, nullptr);
  MPI_Free_mem(p);
  MPI_Info info;
  MPI_Info_create(&info);
  MPI_Info_free(&info);
  // 12345 is not an info handle, and the call must notice this rather than ignore the argument.
  EXPECT_NE(MPI_Alloc_mem(64, 12345, &p), MPI_SUCCESS);
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_ARE_FATAL);
}

}  // namespace
