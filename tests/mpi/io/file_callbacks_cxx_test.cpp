// File callbacks written in C++: a file's error handler is called with the File that failed, and a
// representation registered through the classes has its extent and conversion functions called
// with Datatype objects. Each task works on a file of its own through MPI::COMM_SELF.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <typeinfo>
#include <vector>

#include "mpi.h"

namespace {

constexpr int err_negative_offset = 330, err_statuses_ignore = 390, err_handler_kind = 260;

std::string scratch_name(const char* leaf) {
  return (std::filesystem::temp_directory_path() /
          ("tavo-cxx-file-" + std::to_string(getpid()) + "-" + leaf))
      .string();
}

std::vector<char> posix_contents(const std::string& name) {
  std::vector<char> bytes(std::filesystem::file_size(name));
  const int fd = open(name.c_str(), O_RDONLY);
  std::size_t at = 0;
  while (fd >= 0 && at < bytes.size()) {
    const ssize_t n = pread(fd, bytes.data() + at, bytes.size() - at, off_t(at));
    if (n <= 0) break;
    at += std::size_t(n);
  }
  if (fd >= 0) close(fd);
  return bytes;
}

struct Failure {
  MPI_File file = MPI_FILE_NULL;
  int code = 0;
  bool as_file = false;  // the handler's object is a File, not some other class
} failure;

void on_file_error(MPI::File& file, int* code, ...) {
  failure = {MPI_File(file), *code, typeid(file) == typeid(MPI::File)};
}

void on_comm_error(MPI::Comm&, int*, ...) {}

TEST(FileCallbacks, TheErrorHandlerGetsTheFileThatFailed) {
  const std::string name = scratch_name("errors");
  MPI::File f = MPI::File::Open(MPI::COMM_SELF, name.c_str(), MPI::MODE_RDWR | MPI::MODE_CREATE,
                                MPI::INFO_NULL);
  f.Set_errhandler(MPI::File::Create_errhandler(on_file_error));
  struct Case {
    MPI_Offset offset;
    MPI_Status* status;
    int code;
  };
  // A negative offset, and a status array where one status is taken, checked before the file.
  const Case cases[] = {{-1, MPI_STATUS_IGNORE, err_negative_offset},
                        {0, MPI_STATUSES_IGNORE, err_statuses_ignore}};
  for (const Case& c : cases) {
    failure = {};
    int v = 0;
    EXPECT_EQ(MPI_File_read_at(f, c.offset, &v, 1, MPI_INT, c.status), c.code);
    EXPECT_EQ(failure.code, c.code);
    EXPECT_TRUE(failure.as_file);
    EXPECT_EQ(failure.file, MPI_File(f));
  }
  // A handler of another kind of object is refused to the file's own handler.
  MPI::Errhandler comm_handler = MPI::Comm::Create_errhandler(on_comm_error);
  failure = {};
  EXPECT_EQ(f.Set_errhandler(comm_handler), err_handler_kind);
  EXPECT_EQ(failure.code, err_handler_kind);
  EXPECT_TRUE(failure.as_file);
  EXPECT_EQ(failure.file, MPI_File(f));
  comm_handler.Free();
  f.Close();
  std::filesystem::remove(name);
}

// "wide" keeps every int as an 8-byte integer in the file.
struct Calls {
  int extent = 0, writes = 0, reads = 0;
  bool only_ints = true;
} calls;

int wide_extent(const MPI::Datatype& type, MPI::Aint& extent, void*) {
  ++calls.extent;
  calls.only_ints = calls.only_ints && MPI_Datatype(type) == MPI_INT;
  extent = 8;
  return MPI_SUCCESS;
}

int write_wide(void* user, MPI::Datatype& type, int count, void* file, MPI::Offset position,
               void*) {
  ++calls.writes;
  calls.only_ints = calls.only_ints && MPI_Datatype(type) == MPI_INT;
  for (int i = 0; i < count; ++i) {
    const std::int64_t v = static_cast<const int*>(user)[position + i];
    std::memcpy(static_cast<char*>(file) + 8 * i, &v, 8);
  }
  return MPI_SUCCESS;
}

int read_wide(void* user, MPI::Datatype& type, int count, void* file, MPI::Offset position, void*) {
  ++calls.reads;
  calls.only_ints = calls.only_ints && MPI_Datatype(type) == MPI_INT;
  for (int i = 0; i < count; ++i) {
    std::int64_t v;
    std::memcpy(&v, static_cast<const char*>(file) + 8 * i, 8);
    static_cast<int*>(user)[position + i] = int(v);
  }
  return MPI_SUCCESS;
}

TEST(FileCallbacks, ARepresentationRegisteredInCxxConvertsThroughObjects) {
  ASSERT_EQ(MPI::Register_datarep("wide", read_wide, write_wide, wide_extent, nullptr),
            MPI_SUCCESS);
  const std::string name = scratch_name("wide");
  MPI::File f = MPI::File::Open(MPI::COMM_SELF, name.c_str(), MPI::MODE_RDWR | MPI::MODE_CREATE,
                                MPI::INFO_NULL);
  f.Set_view(0, MPI::INT, MPI::INT, "wide", MPI::INFO_NULL);
  EXPECT_EQ(f.Get_type_extent(MPI::INT), 8);
  constexpr int ints = 3000;
  std::vector<int> mine(ints);
  for (int k = 0; k < ints; ++k) mine[std::size_t(k)] = (k % 2 ? -1 : 1) * (k + 1);
  ASSERT_EQ(MPI_File_write_at(f, 0, mine.data(), ints, MPI_INT, MPI_STATUS_IGNORE), MPI_SUCCESS);
  std::vector<int> back(ints, 0);
  ASSERT_EQ(MPI_File_read_at(f, 0, back.data(), ints, MPI_INT, MPI_STATUS_IGNORE), MPI_SUCCESS);
  f.Close();
  EXPECT_EQ(back, mine);
  EXPECT_GT(calls.extent, 0);
  EXPECT_GT(calls.writes, 0);
  EXPECT_GT(calls.reads, 0);
  EXPECT_TRUE(calls.only_ints);
  const std::vector<char> file = posix_contents(name);
  ASSERT_EQ(file.size(), std::size_t(ints) * 8);
  for (int k = 0; k < ints; ++k) {
    std::int64_t v;
    std::memcpy(&v, file.data() + std::size_t(k) * 8, 8);
    ASSERT_EQ(v, mine[std::size_t(k)]) << k;
  }
  std::filesystem::remove(name);
}

}  // namespace
