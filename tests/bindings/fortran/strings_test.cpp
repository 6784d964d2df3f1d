// The Fortran routines with character arguments and the data-representation adapters, called by
// their link names over C routines that the test defines itself in place of the library's.
#include <gmock/gmock.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "mpi.h"

namespace {

// Copies and not pointers, since the C strings made from Fortran arguments need not outlive the
// call.
std::string key_seen, value_seen;
const char* name_to_give = "";
int result_to_give = MPI_SUCCESS;

struct Registered {
  MPI_Datarep_conversion_function* read = nullptr;
  MPI_Datarep_conversion_function* write = nullptr;
  MPI_Datarep_extent_function* extent = nullptr;
  void* extra_state = nullptr;
};
Registered registered;

}  // namespace

extern "C" {
int MPI_Info_set(MPI_Info, const char* key, const char* value) {
  key_seen = key;
  value_seen = value;
  // A key must leave room for its terminating null, so a length equal to MPI_MAX_INFO_KEY is
  // already too long. The key is recorded before it is refused, which lets the test see it whole.
  return key_seen.size() >= MPI_MAX_INFO_KEY ? MPI_ERR_INFO_KEY : result_to_give;
}
int MPI_Comm_get_name(MPI_Comm, char* name, int* length) {
  std::strcpy(name, name_to_give);
  *length = int(std::strlen(name_to_give));
  return result_to_give;
}
// Writes as much as the C interface allows, whatever the Fortran variable holds.
int MPI_Get_processor_name(char* name, int* length) {
  std::memset(name, 'h', MPI_MAX_PROCESSOR_NAME - 1);
  name[MPI_MAX_PROCESSOR_NAME - 1] = '\0';
  *length = MPI_MAX_PROCESSOR_NAME - 1;
  return MPI_SUCCESS;
}
int MPI_Register_datarep(const char*, MPI_Datarep_conversion_function* read,
                         MPI_Datarep_conversion_function* write,
                         MPI_Datarep_extent_function* extent, void* extra_state) {
  registered = {read, write, extent, extra_state};
  return result_to_give;
}

// The ints at the end are the lengths of the character arguments, passed by value after all the
// others and in the order of the strings: here the key's, then the value's.
void info_set_(const int*, const char*, const char*, int*, int, int) asm("mpi_info_set_");
void comm_get_name_(const int*, char*, int*, int*, int) asm("mpi_comm_get_name_");
void get_processor_name_(char*, int*, int*, int) asm("mpi_get_processor_name_");
void register_datarep_(const char*, void (*)(), void (*)(), void (*)(), const std::int64_t*, int*,
                       int) asm("mpi_register_datarep_");
void conversion_fn_null_() asm("mpi_conversion_fn_null_");
}

namespace {

const int handle = 0;

TEST(FortranStrings, InputLosesItsTrailingBlanksAndNothingElse) {
  struct Case {
    std::string fortran;
    std::string c;
  };
  // Blanks at the front and inside are part of the string, so " a b  " becomes " a b"; a string of
  // blanks alone becomes empty, just as one of length 0 does.
  const Case cases[] = {{"k   ", "k"},
                        {"    ", ""},
                        {"", ""},
                        {" a b  ", " a b"},
                        {std::string(200, 'x'), std::string(200, 'x')}};
  for (const Case& c : cases) {
    int error = -1;
    const std::string value = "v  ";
    info_set_(&handle, c.fortran.data(), value.data(), &error, int(c.fortran.size()),
              int(value.size()));
    EXPECT_EQ(key_seen, c.c);
    EXPECT_EQ(value_seen, "v");
    // An over-long key reaches C whole, and C refuses it.
    EXPECT_EQ(error, c.c.size() >= MPI_MAX_INFO_KEY ? MPI_ERR_INFO_KEY : MPI_SUCCESS);
  }
}

TEST(FortranStrings, OutputIsCutAtTheVariableAndBlankFilled) {
  struct Case {
    const char* c;
    int result;
    const char* fortran;  // the ten characters after the call, then the guard
    int length;
  };
  const Case cases[] = {
      {"abc", MPI_SUCCESS, "abc       ", 3},
      {"MPI_COMM_WORLD", MPI_SUCCESS, "MPI_COMM_W", 10},
      {"abc", MPI_ERR_COMM, "##########", -1},  // a failed call leaves the variable alone
  };
  for (const Case& c : cases) {
    char variable[16];
    // Ten marks, the five letters of GUARD and the null fill the 16 bytes. The call is told of
    // ten, so a write past the variable damages the guard.
    std::memcpy(variable, "##########GUARD", 16);
    name_to_give = c.c;
    result_to_give = c.result;
    int length = -1, error = 0;
    comm_get_name_(&handle, variable, &length, &error, 10);
    // "MPI_COMM_WORLD" has 14 characters: ten are kept and the length returned is 10, what was
    // stored and not what C gave. "abc" gets seven blanks and length 3.
    EXPECT_EQ(error, c.result);
    EXPECT_EQ(std::string(variable, 10), c.fortran);
    EXPECT_STREQ(variable + 10, "GUARD");
    EXPECT_EQ(length, c.length);
  }
  result_to_give = MPI_SUCCESS;

  char host[12];
  std::memcpy(host, "????????ABC", 12);
  int length = 0, error = -1;
  // The C routine writes MPI_MAX_PROCESSOR_NAME bytes whatever the length of 8 says, so handing it
  // `host` directly would overwrite ABC and more.
  get_processor_name_(host, &length, &error, 8);
  EXPECT_EQ(std::string(host, 8), "hhhhhhhh");
  EXPECT_STREQ(host + 8, "ABC");
  EXPECT_EQ(length, 8);
}

// Fortran conversion and extent routines, every argument by reference and an error argument.
struct Call {
  void* userbuf;
  int datatype, count;
  MPI_Offset position;
  std::int64_t extra_state;
};
Call call;

void read_routine(void* userbuf, int* datatype, int* count, void*, MPI_Offset* position,
                  std::int64_t* extra_state, int* error) {
  // The values are copied, since the references may point at variables that end with the adapter's
  // call.
  call = {userbuf, *datatype, *count, *position, *extra_state};
  *error = MPI_ERR_CONVERSION;
}
void extent_routine(int* datatype, MPI_Aint* extent, std::int64_t* extra_state, int* error) {
  *extent = *datatype * 10 + *extra_state;
  *error = MPI_SUCCESS;
}

TEST(FortranDatareps, CCallsTheFortranRoutinesByReferenceThroughAdapters) {
  const std::int64_t extra = 5;
  const char name[] = "mine  ";
  int error = -1;
  // The routines travel as plain void (*)() and are called by their real signature later. The
  // closing 6 is the length of `name` with its two blanks.
  register_datarep_(name, reinterpret_cast<void (*)()>(read_routine), &conversion_fn_null_,
                    reinterpret_cast<void (*)()>(extent_routine), &extra, &error, 6);
  ASSERT_EQ(error, MPI_SUCCESS);
  ASSERT_NE(registered.read, nullptr);
  EXPECT_EQ(registered.write, nullptr);  // MPI_CONVERSION_FN_NULL
  int data = 0;
  // This plays the C library: arguments by value, the registered state handed back as it came, and
  // the result returned. The Fortran routine's error argument has to become that result.
  EXPECT_EQ(registered.read(&data, MPI_INT, 3, nullptr, 40, registered.extra_state),
            MPI_ERR_CONVERSION);
  EXPECT_EQ(call.userbuf, &data);
  EXPECT_EQ(call.datatype, MPI_INT);
  EXPECT_EQ(call.count, 3);
  EXPECT_EQ(call.position, 40);
  EXPECT_EQ(call.extra_state, 5);
  MPI_Aint extent = 0;
  EXPECT_EQ(registered.extent(MPI_INT, &extent, registered.extra_state), MPI_SUCCESS);
  // The extent is made from both inputs, so a wrong datatype or a wrong extra state, 5 here, would
  // show.
  EXPECT_EQ(extent, MPI_INT * 10 + 5);
}

}  // namespace
