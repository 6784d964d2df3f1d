// File I/O as the application sees it, in real jobs: every task writes its own pattern through a
// view and an engine, and the file, read back with plain POSIX calls, must hold exactly what a
// byte model of the views says; reads through the same engine must give the pattern back.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "mpi.h"
#include "tests/harness/mpi_helpers.h"
#include "tests/harness/trace_tool.h"

namespace {

// The library's own codes for the failures tested here.
constexpr int err_file = 300, err_amode = 302, err_no_such_file = 303, err_negative_offset = 330,
              err_whence = 341, err_negative_position = 342, err_split_pending = 345,
              err_no_split = 346, err_negative_size = 340, err_elsewhere = 185,
              err_write_conversion = 352, err_status_ignore = 390, err_count = 103,
              err_too_large = 332, err_access = 321, err_exists = 322, err_offsets_differ = 343,
              err_whences_differ = 344, err_mismatch_elsewhere = 186, err_no_space = 323,
              err_no_space_elsewhere = 475, err_io_elsewhere = 476;

int rank() { return harness::world_rank(); }
int size() { return harness::world_size(); }

// One directory that every task sees: rank 0 makes it and names it to the others.
class SharedDir {
 public:
  SharedDir() {
    char name[256] = {};
    if (rank() == 0) {
      std::string pattern = (std::filesystem::temp_directory_path() / "tavo-file-XXXXXX").string();
      std::strncpy(name, pattern.c_str(), sizeof name - 1);
      if (mkdtemp(name) == nullptr) std::abort();
    }
    MPI_Bcast(name, sizeof name, MPI_CHAR, 0, MPI_COMM_WORLD);
    root_ = name;
  }
  ~SharedDir() {
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank() == 0) std::filesystem::remove_all(root_);
  }
  std::string path(const std::string& name) const { return root_ + "/" + name; }

 private:
  std::string root_;
};

// Task r's k-th int.
int pattern(int r, int k) { return r * 100000 + k + 1; }

std::vector<char> posix_contents(const std::string& name) {
  std::vector<char> bytes;
  const int fd = open(name.c_str(), O_RDONLY);
  if (fd < 0) return bytes;
  struct stat st;
  fstat(fd, &st);
  bytes.resize(std::size_t(st.st_size));
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = pread(fd, bytes.data() + at, bytes.size() - at, off_t(at));
    if (n <= 0) break;
    at += std::size_t(n);
  }
  close(fd);
  return bytes;
}

// How each task sees the file: where its k-th int lands, in file bytes.
struct Layout {
  const char* name;
  int (*set_view)(MPI_File fh, int ints, const char* datarep);
  long long (*file_offset)(int r, int k, int ints, int tasks);
};

void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

// Each task's ints one after another, task after task: the displacement does the placing.
int contiguous_view(MPI_File fh, int ints, const char* datarep) {
  return MPI_File_set_view(fh, MPI_Offset(rank()) * ints * 4, MPI_INT, MPI_INT, datarep,
                           MPI_INFO_NULL);
}
long long contiguous_offset(int r, int k, int ints, int) { return (long long)(r)*ints * 4 + k * 4; }

// Blocks of 16 ints dealt round the tasks: a filetype with a hole for every other task.
constexpr int block_ints = 16;
int interleaved_view(MPI_File fh, int, const char* datarep) {
  MPI_Datatype block, tile;
  MPI_Type_contiguous(block_ints, MPI_INT, &block);
  MPI_Type_create_resized(block, 0, MPI_Aint(size()) * block_ints * 4, &tile);
  MPI_Type_commit(&tile);
  const int rc = MPI_File_set_view(fh, MPI_Offset(rank()) * block_ints * 4, MPI_INT, tile, datarep,
                                   MPI_INFO_NULL);
  MPI_Type_free(&block);
  MPI_Type_free(&tile);
  return rc;
}
long long interleaved_offset(int r, int k, int, int tasks) {
  return ((long long)(k / block_ints) * tasks + r) * block_ints * 4 + (k % block_ints) * 4;
}

// Single ints with three-int holes after a 12-byte displacement: small pieces everywhere.
int strided_view(MPI_File fh, int, const char* datarep) {
  // The int as a component of the tile, so that a converting view finds its etype in it.
  MPI_Datatype one, tile;
  const int len = 1;
  const MPI_Aint at = 0;
  const MPI_Datatype in = MPI_INT;
  MPI_Type_create_struct(1, &len, &at, &in, &one);
  MPI_Type_create_resized(one, 0, MPI_Aint(size()) * 16, &tile);
  MPI_Type_free(&one);
  MPI_Type_commit(&tile);
  const int rc =
      MPI_File_set_view(fh, 12 + MPI_Offset(rank()) * 16, MPI_INT, tile, datarep, MPI_INFO_NULL);
  MPI_Type_free(&tile);
  return rc;
}
long long strided_offset(int r, int k, int, int tasks) {
  return 12 + (long long)(k)*tasks * 16 + r * 16;
}

// Runs of 16 ints that jump back and forth by 1 MiB, further than any stripe reaches: each tile
// puts its first run high and its second low, so that the pieces of an access go backward in
// the file every other run.
constexpr long long jump_bytes = 1 << 20;
int backward_view(MPI_File fh, int, const char* datarep) {
  MPI_Datatype pair, tile;
  const int lens[2] = {block_ints, block_ints};
  const MPI_Aint at[2] = {jump_bytes, 0};
  const MPI_Datatype in[2] = {MPI_INT, MPI_INT};
  MPI_Type_create_struct(2, lens, at, in, &pair);
  MPI_Type_create_resized(pair, 0, MPI_Aint(size()) * block_ints * 4, &tile);
  MPI_Type_free(&pair);
  MPI_Type_commit(&tile);
  const int rc = MPI_File_set_view(fh, MPI_Offset(rank()) * block_ints * 4, MPI_INT, tile, datarep,
                                   MPI_INFO_NULL);
  MPI_Type_free(&tile);
  return rc;
}
long long backward_offset(int r, int k, int, int tasks) {
  const int run = k / block_ints;
  return (long long)(run / 2) * tasks * block_ints * 4 + r * block_ints * 4 + (k % block_ints) * 4 +
         (run % 2 == 0 ? jump_bytes : 0);
}

const Layout layouts[] = {{"contiguous", contiguous_view, contiguous_offset},
                          {"interleaved", interleaved_view, interleaved_offset},
                          {"strided", strided_view, strided_offset},
                          {"backward", backward_view, backward_offset}};

// A registered representation that keeps ints byte-reversed in the file, and one that keeps
// every byte as it is, so that a converting engine can read files written by POSIX calls.
int swap_bytes(int v) { return int(__builtin_bswap32(unsigned(v))); }
int read_swapped(void* user, MPI_Datatype, int count, void* file, MPI_Offset position, void*) {
  for (int i = 0; i < count; ++i)
    static_cast<int*>(user)[position + i] = swap_bytes(static_cast<const int*>(file)[i]);
  return MPI_SUCCESS;
}
int write_swapped(void* user, MPI_Datatype, int count, void* file, MPI_Offset position, void*) {
  for (int i = 0; i < count; ++i)
    static_cast<int*>(file)[i] = swap_bytes(static_cast<const int*>(user)[position + i]);
  return MPI_SUCCESS;
}
int swapped_extent(MPI_Datatype, MPI_Aint* extent, void*) {
  *extent = 4;
  return MPI_SUCCESS;
}
int element_size(MPI_Datatype t) {
  int n = 0;
  MPI_Type_size(t, &n);
  return n;
}
int read_identity(void* user, MPI_Datatype t, int count, void* file, MPI_Offset position, void*) {
  const int e = element_size(t);
  std::memcpy(static_cast<char*>(user) + position * e, file, std::size_t(count) * e);
  return MPI_SUCCESS;
}
int write_identity(void* user, MPI_Datatype t, int count, void* file, MPI_Offset position, void*) {
  const int e = element_size(t);
  std::memcpy(file, static_cast<const char*>(user) + position * e, std::size_t(count) * e);
  return MPI_SUCCESS;
}
int identity_extent(MPI_Datatype t, MPI_Aint* extent, void*) {
  *extent = element_size(t);
  return MPI_SUCCESS;
}

void register_representations() {
  static bool registered = false;
  if (registered) return;
  ASSERT_EQ(MPI_Register_datarep("swapped", read_swapped, write_swapped, swapped_extent, nullptr),
            MPI_SUCCESS);
  ASSERT_EQ(
      MPI_Register_datarep("identity", read_identity, write_identity, identity_extent, nullptr),
      MPI_SUCCESS);
  registered = true;
}

// One way of moving data; every task's access starts at offset 0 of its own view.
struct Engine {
  const char* name;
  const char* hints;  // "key=value" or none
  bool atomic;
  bool collective;  // the members move their data in common cycles
  int (*write)(MPI_File fh, const int* buf, int n, MPI_Status* status);
  int (*read)(MPI_File fh, int* buf, int n, MPI_Status* status);
  const char* datarep = "native";  // "swapped" keeps every int byte-reversed in the file
  bool many_stripes = false;       // a collective with the small buffer: many cycles deep
};

void PrintTo(const Engine& e, std::ostream* os) { *os << e.name; }

int wait_for(MPI_Request r, MPI_Status* status) { return MPI_Wait(&r, status); }

// A split access reports a failure at its begin when the begin ran it, else at its end.
const Engine engines[] = {
    {"independent", nullptr, false, false,
     [](MPI_File fh, const int* b, int n, MPI_Status* s) {
       return MPI_File_write_at(fh, 0, b, n, MPI_INT, s);
     },
     [](MPI_File fh, int* b, int n, MPI_Status* s) {
       return MPI_File_read_at(fh, 0, b, n, MPI_INT, s);
     }},
    {"collective", nullptr, false, true,
     [](MPI_File fh, const int* b, int n, MPI_Status* s) {
       return MPI_File_write_at_all(fh, 0, b, n, MPI_INT, s);
     },
     [](MPI_File fh, int* b, int n, MPI_Status* s) {
       return MPI_File_read_at_all(fh, 0, b, n, MPI_INT, s);
     }},
    {"individual_pointer", nullptr, false, true,
     [](MPI_File fh, const int* b, int n, MPI_Status* s) {
       return MPI_File_write_all(fh, b, n, MPI_INT, s);
     },
     [](MPI_File fh, int* b, int n, MPI_Status* s) {
       MPI_File_seek(fh, 0, MPI_SEEK_SET);
       return MPI_File_read(fh, b, n, MPI_INT, s);
     }},
    {"nonblocking", nullptr, false, false,
     [](MPI_File fh, const int* b, int n, MPI_Status* s) {
       MPI_Request r;
       MPI_File_iwrite_at(fh, 0, b, n, MPI_INT, &r);
       return wait_for(r, s);
     },
     [](MPI_File fh, int* b, int n, MPI_Status* s) {
       MPI_Request r;
       MPI_File_iread_at(fh, 0, b, n, MPI_INT, &r);
       int done = 0;
       int rc = MPI_SUCCESS;
       while (!done && rc == MPI_SUCCESS) rc = MPI_Test(&r, &done, s);
       return rc;
     }},
    {"split", nullptr, false, true,
     [](MPI_File fh, const int* b, int n, MPI_Status* s) {
       const int begun = MPI_File_write_at_all_begin(fh, 0, b, n, MPI_INT);
       const int ended = MPI_File_write_at_all_end(fh, b, s);
       return begun != MPI_SUCCESS ? begun : ended;
     },
     [](MPI_File fh, int* b, int n, MPI_Status* s) {
       const int begun = MPI_File_read_at_all_begin(fh, 0, b, n, MPI_INT);
       const int ended = MPI_File_read_at_all_end(fh, b, s);
       return begun != MPI_SUCCESS ? begun : ended;
     }},
    {"atomic", nullptr, true, false,
     [](MPI_File fh, const int* b, int n, MPI_Status* s) {
       return MPI_File_write_at_all(fh, 0, b, n, MPI_INT, s);
     },
     [](MPI_File fh, int* b, int n, MPI_Status* s) {
       return MPI_File_read_at(fh, 0, b, n, MPI_INT, s);
     }},
    {"largeblock", "ORVEK_largeblock_io=true", false, false,
     [](MPI_File fh, const int* b, int n, MPI_Status* s) {
       return MPI_File_write_at_all(fh, 0, b, n, MPI_INT, s);
     },
     [](MPI_File fh, int* b, int n, MPI_Status* s) {
       return MPI_File_read_at_all(fh, 0, b, n, MPI_INT, s);
     }},
    {"sparse", "ORVEK_sparse_access=true", false, true,
     [](MPI_File fh, const int* b, int n, MPI_Status* s) {
       return MPI_File_write_at_all(fh, 0, b, n, MPI_INT, s);
     },
     [](MPI_File fh, int* b, int n, MPI_Status* s) {
       return MPI_File_read_at_all(fh, 0, b, n, MPI_INT, s);
     },
     "native", true},
    {"sparse_split", "ORVEK_sparse_access=true", false, true,
     [](MPI_File fh, const int* b, int n, MPI_Status* s) {
       const int begun = MPI_File_write_at_all_begin(fh, 0, b, n, MPI_INT);
       const int ended = MPI_File_write_at_all_end(fh, b, s);
       return begun != MPI_SUCCESS ? begun : ended;
     },
     [](MPI_File fh, int* b, int n, MPI_Status* s) {
       const int begun = MPI_File_read_at_all_begin(fh, 0, b, n, MPI_INT);
       const int ended = MPI_File_read_at_all_end(fh, b, s);
       return begun != MPI_SUCCESS ? begun : ended;
     },
     "native", true},
    {"converting", nullptr, false, true,
     [](MPI_File fh, const int* b, int n, MPI_Status* s) {
       return MPI_File_write_at_all(fh, 0, b, n, MPI_INT, s);
     },
     [](MPI_File fh, int* b, int n, MPI_Status* s) {
       return MPI_File_read_at_all(fh, 0, b, n, MPI_INT, s);
     },
     "swapped", true},
    {"converting_split", nullptr, false, true,
     [](MPI_File fh, const int* b, int n, MPI_Status* s) {
       const int begun = MPI_File_write_all_begin(fh, b, n, MPI_INT);
       const int ended = MPI_File_write_all_end(fh, b, s);
       return begun != MPI_SUCCESS ? begun : ended;
     },
     [](MPI_File fh, int* b, int n, MPI_Status* s) {
       MPI_File_seek(fh, 0, MPI_SEEK_SET);
       const int begun = MPI_File_read_all_begin(fh, b, n, MPI_INT);
       const int ended = MPI_File_read_all_end(fh, b, s);
       return begun != MPI_SUCCESS ? begun : ended;
     },
     "swapped", true},
    // Conversion round the independent engine in its ordered and its own-descriptor forms.
    {"atomic_converting", nullptr, true, false,
     [](MPI_File fh, const int* b, int n, MPI_Status* s) {
       return MPI_File_write_at(fh, 0, b, n, MPI_INT, s);
     },
     [](MPI_File fh, int* b, int n, MPI_Status* s) {
       return MPI_File_read_at_all(fh, 0, b, n, MPI_INT, s);
     },
     "swapped"},
    {"largeblock_converting", "ORVEK_largeblock_io=true", false, false,
     [](MPI_File fh, const int* b, int n, MPI_Status* s) {
       return MPI_File_write_at_all(fh, 0, b, n, MPI_INT, s);
     },
     [](MPI_File fh, int* b, int n, MPI_Status* s) {
       return MPI_File_read_at(fh, 0, b, n, MPI_INT, s);
     },
     "swapped"},
};

MPI_Info info_of(const char* hints, bool small_buffer = true) {
  MPI_Info info;
  MPI_Info_create(&info);
  // A buffer of one block, so that every access runs many passes.
  if (small_buffer) MPI_Info_set(info, "ORVEK_io_buffer_size", "4096");
  if (hints != nullptr) {
    std::string h = hints;
    const auto eq = h.find('=');
    MPI_Info_set(info, h.substr(0, eq).c_str(), h.substr(eq + 1).c_str());
  }
  return info;
}

// `name`, created if new, open for reading and writing on every task of `comm`. A failed open
// fails the test and gives MPI_FILE_NULL, on which the calls after it return errors.
MPI_File open_rdwr(const std::string& name, MPI_Info info = MPI_INFO_NULL,
                   MPI_Comm comm = MPI_COMM_WORLD) {
  MPI_File fh = MPI_FILE_NULL;
  EXPECT_EQ(MPI_File_open(comm, name.c_str(), MPI_MODE_RDWR | MPI_MODE_CREATE, info, &fh),
            MPI_SUCCESS)
      << name;
  return fh;
}

// The data buffer the agents gave a file, as its information names it; 0 when it names none.
int buffer_size_of(MPI_File fh) {
  MPI_Info used;
  if (MPI_File_get_info(fh, &used) != MPI_SUCCESS) return 0;
  char text[32] = {};
  int found = 0;
  MPI_Info_get(used, "ORVEK_io_buffer_size", sizeof text - 1, text, &found);
  MPI_Info_free(&used);
  return found ? std::atoi(text) : 0;
}

int bytes_of(const MPI_Status& s) {
  int n = -1;
  MPI_Get_count(&s, MPI_BYTE, &n);
  return n;
}

class ViewsAndEngines : public testing::TestWithParam<std::tuple<Layout, Engine, int>> {};

TEST_P(ViewsAndEngines, FileMatchesTheByteModel) {
  const auto& [layout, engine, ints] = GetParam();
  SharedDir dir;
  const std::string name = dir.path("data");
  register_representations();
  // Collective accesses keep the default buffer, their cycles one stripe deep, unless the
  // engine asks for many stripes.
  MPI_Info info = info_of(engine.hints, !engine.collective || engine.many_stripes);
  MPI_File fh = open_rdwr(name, info);
  MPI_Info_free(&info);
  if (engine.atomic) {
    ASSERT_EQ(MPI_File_set_atomicity(fh, 1), MPI_SUCCESS);
  }
  ASSERT_EQ(layout.set_view(fh, ints, engine.datarep), MPI_SUCCESS);
  std::vector<int> mine(static_cast<std::size_t>(ints));
  for (int k = 0; k < ints; ++k) mine[std::size_t(k)] = pattern(rank(), k);
  MPI_Status status;
  ASSERT_EQ(engine.write(fh, mine.data(), ints, &status), MPI_SUCCESS);
  EXPECT_EQ(bytes_of(status), ints * 4);
  ASSERT_EQ(MPI_File_sync(fh), MPI_SUCCESS);
  MPI_Barrier(MPI_COMM_WORLD);

  std::vector<int> back(static_cast<std::size_t>(ints), -1);
  ASSERT_EQ(engine.read(fh, back.data(), ints, &status), MPI_SUCCESS);
  EXPECT_EQ(bytes_of(status), ints * 4);
  EXPECT_EQ(back, mine);
  ASSERT_EQ(MPI_File_close(&fh), MPI_SUCCESS);
  EXPECT_EQ(fh, MPI_FILE_NULL);

  if (rank() == 0) {
    const std::vector<char> file = posix_contents(name);
    std::vector<char> model;
    for (int r = 0; r < size(); ++r)
      for (int k = 0; k < ints; ++k) {
        const auto at = std::size_t(layout.file_offset(r, k, ints, size()));
        if (model.size() < at + 4) model.resize(at + 4, 0);
        const int v =
            std::strcmp(engine.datarep, "swapped") == 0 ? swap_bytes(pattern(r, k)) : pattern(r, k);
        std::memcpy(model.data() + at, &v, 4);
      }
    EXPECT_EQ(file, model);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ViewsAndEngines,
    testing::Combine(testing::ValuesIn(layouts), testing::ValuesIn(engines),
                     testing::Values(1, 3000)),  // one piece; many passes across the responders
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name + "_" +
             std::to_string(std::get<2>(info.param));
    });

// A file of `bytes` bytes, made by rank 0 with POSIX calls: byte i holds i mod 251.
void make_file(const std::string& name, int bytes) {
  if (rank() == 0) {
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<unsigned char> b(static_cast<std::size_t>(bytes));
    for (int i = 0; i < bytes; ++i) b[std::size_t(i)] = static_cast<unsigned char>(i % 251);
    EXPECT_EQ(write(fd, b.data(), b.size()), ssize_t(b.size()));
    close(fd);
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

// The collective engines: dense cycles, sparse cycles, and cycles round a conversion buffer.
struct Collective {
  const char* name;
  const char* hints;
  const char* datarep;
};

void PrintTo(const Collective& c, std::ostream* os) { *os << c.name; }

const Collective collectives[] = {{"dense", nullptr, "native"},
                                  {"sparse", "ORVEK_sparse_access=true", "native"},
                                  {"converting", nullptr, "identity"}};

class CollectiveEngines : public testing::TestWithParam<Collective> {
 protected:
  // Opened with the small buffer, so that the data span many stripes.
  MPI_File open_file(const std::string& name, int amode) {
    register_representations();
    MPI_Info info = info_of(GetParam().hints);
    MPI_File fh = MPI_FILE_NULL;
    EXPECT_EQ(MPI_File_open(MPI_COMM_WORLD, name.c_str(), amode, info, &fh), MPI_SUCCESS);
    MPI_Info_free(&info);
    return fh;
  }
  void byte_view(MPI_File fh, MPI_Offset disp, MPI_Datatype filetype) {
    ASSERT_EQ(MPI_File_set_view(fh, disp, MPI_BYTE, filetype, GetParam().datarep, MPI_INFO_NULL),
              MPI_SUCCESS);
  }
};

// A collective read where the other tasks move nothing from far beyond the data, and one that
// runs over the end of the file: the data that exist arrive and the count says how much.
TEST_P(CollectiveEngines, EmptyTasksAtHighOffsetsAndTheEndOfTheFile) {
  SharedDir dir;
  const std::string name = dir.path("short");
  make_file(name, 120);
  MPI_File fh = open_file(name, MPI_MODE_RDONLY);
  byte_view(fh, 0, MPI_BYTE);
  struct Case {
    int offset, want, got;
  };
  // Rank 0 reads; the others read nothing at a million, or 200 bytes from 0 of 120.
  for (const Case c : {Case{0, 100, 100}, Case{0, 200, 120}, Case{100, 50, 20}}) {
    std::vector<unsigned char> b(std::size_t(c.want), 0);
    MPI_Status status;
    const bool reader = rank() == 0;
    ASSERT_EQ(MPI_File_read_at_all(fh, reader ? c.offset : 1000000, b.data(), reader ? c.want : 0,
                                   MPI_BYTE, &status),
              MPI_SUCCESS);
    if (!reader) continue;
    EXPECT_EQ(bytes_of(status), c.got) << c.offset << "+" << c.want;
    for (int i = 0; i < c.got; ++i) ASSERT_EQ(b[std::size_t(i)], (c.offset + i) % 251) << i;
  }
  // Every task across the end.
  std::vector<unsigned char> b(200, 0);
  MPI_Status status;
  ASSERT_EQ(MPI_File_read_at_all(fh, 0, b.data(), 200, MPI_BYTE, &status), MPI_SUCCESS);
  EXPECT_EQ(bytes_of(status), 120);
  // Rank 0 across the end, the others wholly beyond it in the same block: they get nothing.
  ASSERT_EQ(MPI_File_read_at_all(fh, rank() == 0 ? 0 : 200, b.data(), 200, MPI_BYTE, &status),
            MPI_SUCCESS);
  EXPECT_EQ(bytes_of(status), rank() == 0 ? 120 : 0);
  MPI_File_close(&fh);
}

// Pieces far apart, at offsets counted in stripes of the small buffer: one task runs over
// stripes 0 and 1 and alone over stripe 5, another over stripes 1 and 2, another has nothing
// at a high offset; holes wider than a block lie between. What is written is read back, and a
// read of twice as much runs over the end of the file and gets the bytes below it.
TEST_P(CollectiveEngines, PiecesFarApartWithSilentStripes) {
  SharedDir dir;
  const std::string name = dir.path("scattered");
  MPI_File fh = open_file(name, MPI_MODE_RDWR | MPI_MODE_CREATE);
  constexpr MPI_Offset B = 4096;
  const MPI_Offset S = B * size();  // every task is a responder
  struct Piece {
    MPI_Offset stripe, at, len;
  };
  std::vector<Piece> pieces;
  MPI_Offset disp = 0;
  switch (rank() % 3) {
    case 0: pieces = {{0, 100, 200}, {1, B - 50, 100}, {5, 10, 300}}; break;
    case 1: disp = MPI_Offset(1) << 40; break;  // nothing, far beyond everybody
    case 2: pieces = {{1, B + 100, 300}, {2, 5, 50}}; break;
  }
  std::vector<int> lengths;
  std::vector<MPI_Aint> offsets;
  std::vector<MPI_Offset> where;  // the file offset of each byte of the access
  for (const Piece& p : pieces) {
    lengths.push_back(int(p.len));
    offsets.push_back(MPI_Aint(p.stripe * S + p.at));
    for (MPI_Offset i = 0; i < p.len; ++i) where.push_back(p.stripe * S + p.at + i);
  }
  MPI_Datatype filetype = MPI_BYTE;
  if (!pieces.empty()) {
    MPI_Type_create_hindexed(int(pieces.size()), lengths.data(), offsets.data(), MPI_BYTE,
                             &filetype);
    MPI_Type_commit(&filetype);
  }
  byte_view(fh, disp, filetype);
  const int n = int(where.size());
  std::vector<unsigned char> mine(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) mine[std::size_t(i)] = static_cast<unsigned char>(rank() * 7 + i);
  MPI_Status status;
  ASSERT_EQ(MPI_File_write_at_all(fh, 0, mine.data(), n, MPI_BYTE, &status), MPI_SUCCESS);
  EXPECT_EQ(bytes_of(status), n);
  ASSERT_EQ(MPI_File_sync(fh), MPI_SUCCESS);
  MPI_Barrier(MPI_COMM_WORLD);
  const std::vector<char> file = posix_contents(name);
  for (int i = 0; i < n; ++i)
    ASSERT_EQ(static_cast<unsigned char>(file.at(std::size_t(where[std::size_t(i)]))),
              mine[std::size_t(i)])
        << i;

  // The second instance of the filetype follows at its extent; what lies below the end of the
  // file comes back, in order, and nothing else.
  std::vector<unsigned char> back(2 * std::size_t(n), 0);
  ASSERT_EQ(MPI_File_read_at_all(fh, 0, back.data(), 2 * n, MPI_BYTE, &status), MPI_SUCCESS);
  MPI_Aint lb = 0, extent = 0;
  MPI_Type_get_extent(filetype, &lb, &extent);
  std::vector<unsigned char> expected;
  for (int copy = 0; copy < 2; ++copy)
    for (const MPI_Offset w : where) {
      const auto at = std::size_t(w + copy * extent);
      if (at >= file.size()) break;
      expected.push_back(static_cast<unsigned char>(file[at]));
    }
  EXPECT_EQ(bytes_of(status), int(expected.size()));
  back.resize(expected.size());
  EXPECT_EQ(back, expected);
  if (filetype != MPI_BYTE) MPI_Type_free(&filetype);
  MPI_File_close(&fh);
}

// Memory in many small pieces: every other int of the buffer, more pieces within one block than
// a pooled memory list holds when the job asks for small lists. The file gets the ints in order
// and a read puts them back in their places, leaving the others alone.
TEST_P(CollectiveEngines, MemoryInManyPiecesPerBlock) {
  if (std::strcmp(GetParam().datarep, "native") != 0)
    GTEST_SKIP() << "the test representation converts contiguous memory only";
  SharedDir dir;
  const std::string name = dir.path("fragmented");
  MPI_File fh = open_file(name, MPI_MODE_RDWR | MPI_MODE_CREATE);
  constexpr int ints = 1500;  // two blocks of the small buffer
  ASSERT_EQ(MPI_File_set_view(fh, MPI_Offset(rank()) * ints * 4, MPI_INT, MPI_INT, "native",
                              MPI_INFO_NULL),
            MPI_SUCCESS);
  MPI_Datatype every_other;
  MPI_Type_vector(ints, 1, 2, MPI_INT, &every_other);
  MPI_Type_commit(&every_other);
  std::vector<int> mine(2 * ints, -1);
  for (int k = 0; k < ints; ++k) mine[std::size_t(2 * k)] = pattern(rank(), k);
  MPI_Status status;
  ASSERT_EQ(MPI_File_write_at_all(fh, 0, mine.data(), 1, every_other, &status), MPI_SUCCESS);
  EXPECT_EQ(bytes_of(status), ints * 4);
  ASSERT_EQ(MPI_File_sync(fh), MPI_SUCCESS);
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank() == 0) {
    const std::vector<char> file = posix_contents(name);
    ASSERT_EQ(file.size(), std::size_t(size()) * ints * 4);
    for (int r = 0; r < size(); ++r)
      for (int k = 0; k < ints; ++k) {
        int v;
        std::memcpy(&v, file.data() + (std::size_t(r) * ints + std::size_t(k)) * 4, 4);
        ASSERT_EQ(v, pattern(r, k)) << r << " " << k;
      }
  }
  std::vector<int> back(2 * ints, -1);
  ASSERT_EQ(MPI_File_read_at_all(fh, 0, back.data(), 1, every_other, &status), MPI_SUCCESS);
  EXPECT_EQ(bytes_of(status), ints * 4);
  EXPECT_EQ(back, mine);
  MPI_Type_free(&every_other);
  MPI_File_close(&fh);
}

// Two tasks' data more than 2^31 blocks of the small buffer apart, so that block numbers and
// the number of blocks in the access's range need more than 32 bits.
TEST_P(CollectiveEngines, DataMoreThanTwoToThe31BlocksApart) {
  SharedDir dir;
  const std::string name = dir.path("far");
  MPI_File fh = open_file(name, MPI_MODE_RDWR | MPI_MODE_CREATE);
  constexpr MPI_Offset B = 4096, far = ((MPI_Offset(1) << 31) + 16) * B + 100;
  constexpr int bytes = 64;
  const bool first = rank() == 0, last = rank() == size() - 1;
  const MPI_Offset at = first ? 0 : far;
  const int n = first || last ? bytes : 0;
  byte_view(fh, 0, MPI_BYTE);
  std::vector<unsigned char> mine(bytes);
  for (int i = 0; i < bytes; ++i) mine[std::size_t(i)] = static_cast<unsigned char>(rank() + i);
  MPI_Status status;
  ASSERT_EQ(MPI_File_write_at_all(fh, at, mine.data(), n, MPI_BYTE, &status), MPI_SUCCESS);
  EXPECT_EQ(bytes_of(status), n);
  ASSERT_EQ(MPI_File_sync(fh), MPI_SUCCESS);
  MPI_Barrier(MPI_COMM_WORLD);
  if (first || last) {
    const int fd = open(name.c_str(), O_RDONLY);
    std::vector<unsigned char> file(bytes, 0);
    EXPECT_EQ(pread(fd, file.data(), bytes, off_t(at)), bytes);
    close(fd);
    EXPECT_EQ(file, mine);
  }
  std::vector<unsigned char> back(bytes, 0);
  ASSERT_EQ(MPI_File_read_at_all(fh, at, back.data(), n, MPI_BYTE, &status), MPI_SUCCESS);
  EXPECT_EQ(bytes_of(status), n);
  if (n > 0) {
    EXPECT_EQ(back, mine);
  }
  MPI_File_close(&fh);
}

// The most common tiled view: each task's blocks of one buffer's size dealt round the tasks, a
// contiguous filetype resized to the tasks' share, so that a task's pieces have whole blocks of
// others' data between them. Every block holds one task's data, and only that task's.
TEST_P(CollectiveEngines, BlocksOfOneBufferDealtRoundTheTasks) {
  SharedDir dir;
  const std::string name = dir.path("tiled");
  MPI_File fh = open_file(name, MPI_MODE_RDWR | MPI_MODE_CREATE);
  const int B = buffer_size_of(fh), per_block = B / 4, tiles = 2;
  ASSERT_GT(B, 0);
  MPI_Datatype block, tile;
  MPI_Type_contiguous(per_block, MPI_INT, &block);
  MPI_Type_create_resized(block, 0, MPI_Aint(size()) * B, &tile);
  MPI_Type_commit(&tile);
  ASSERT_EQ(MPI_File_set_view(fh, MPI_Offset(rank()) * B, MPI_INT, tile, GetParam().datarep,
                              MPI_INFO_NULL),
            MPI_SUCCESS);
  const int n = tiles * per_block;
  std::vector<int> mine(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) mine[std::size_t(k)] = pattern(rank(), k);
  MPI_Status status;
  ASSERT_EQ(MPI_File_write_all(fh, mine.data(), n, MPI_INT, &status), MPI_SUCCESS);
  EXPECT_EQ(bytes_of(status), n * 4);
  ASSERT_EQ(MPI_File_sync(fh), MPI_SUCCESS);
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank() == 0) {
    const std::vector<char> file = posix_contents(name);
    ASSERT_EQ(file.size(), std::size_t(tiles) * size() * B);
    for (int b = 0; b < tiles * size(); ++b)
      for (int k = 0; k < per_block; ++k) {
        int v;
        std::memcpy(&v, file.data() + std::size_t(b) * B + std::size_t(k) * 4, 4);
        ASSERT_EQ(v, pattern(b % size(), b / size() * per_block + k)) << b << " " << k;
      }
  }
  std::vector<int> back(static_cast<std::size_t>(n), -1);
  ASSERT_EQ(MPI_File_seek(fh, 0, MPI_SEEK_SET), MPI_SUCCESS);
  ASSERT_EQ(MPI_File_read_all(fh, back.data(), n, MPI_INT, &status), MPI_SUCCESS);
  EXPECT_EQ(bytes_of(status), n * 4);
  EXPECT_EQ(back, mine);
  MPI_Type_free(&block);
  MPI_Type_free(&tile);
  MPI_File_close(&fh);
}

INSTANTIATE_TEST_SUITE_P(Engines, CollectiveEngines, testing::ValuesIn(collectives),
                         [](const auto& info) { return std::string(info.param.name); });

// The shared pointer hands out distinct ranges; ordered access places them in rank order.
TEST(SharedPointer, OrderedThenSharedWritesTileTheFile) {
  SharedDir dir;
  const std::string name = dir.path("shared");
  MPI_File fh = open_rdwr(name);
  MPI_File_set_view(fh, 0, MPI_INT, MPI_INT, "native", MPI_INFO_NULL);
  // Rank r writes r + 1 ints in order: rank r starts after r(r+1)/2 ints.
  std::vector<int> mine(static_cast<std::size_t>(rank() + 1));
  for (int k = 0; k <= rank(); ++k) mine[std::size_t(k)] = pattern(rank(), k);
  MPI_Status status;
  ASSERT_EQ(MPI_File_write_ordered(fh, mine.data(), rank() + 1, MPI_INT, &status), MPI_SUCCESS);
  const int n = size();
  MPI_Offset position = -1;
  ASSERT_EQ(MPI_File_get_position_shared(fh, &position), MPI_SUCCESS);
  EXPECT_EQ(position, n * (n + 1) / 2);
  MPI_Barrier(MPI_COMM_WORLD);  // nobody moves the pointer before everybody has seen it
  // Then one int each through the shared pointer, in whatever order the tasks come.
  const int one = pattern(rank(), 99);
  ASSERT_EQ(MPI_File_write_shared(fh, &one, 1, MPI_INT, &status), MPI_SUCCESS);
  MPI_Barrier(MPI_COMM_WORLD);
  std::vector<int> back(static_cast<std::size_t>(rank() + 1), -1);
  ASSERT_EQ(MPI_File_seek_shared(fh, 0, MPI_SEEK_SET), MPI_SUCCESS);
  ASSERT_EQ(MPI_File_read_ordered(fh, back.data(), rank() + 1, MPI_INT, &status), MPI_SUCCESS);
  EXPECT_EQ(back, mine);
  ASSERT_EQ(MPI_File_close(&fh), MPI_SUCCESS);
  if (rank() == 0) {
    const std::vector<char> file = posix_contents(name);
    ASSERT_EQ(file.size(), std::size_t(n * (n + 1) / 2 + n) * 4);
    std::vector<int> ints(file.size() / 4);
    std::memcpy(ints.data(), file.data(), file.size());
    int at = 0;
    for (int r = 0; r < n; ++r)
      for (int k = 0; k <= r; ++k) EXPECT_EQ(ints[std::size_t(at++)], pattern(r, k));
    std::vector<int> tail(ints.begin() + at, ints.end()), expected;
    for (int r = 0; r < n; ++r) expected.push_back(pattern(r, 99));
    EXPECT_THAT(tail, testing::UnorderedElementsAreArray(expected));
  }
}

// Positions through views with holes: the end of the file counts only view data below the size,
// and MPI_DISPLACEMENT_CURRENT turns the shared pointer into the byte it names.
TEST(Positions, EndOfFileAndCurrentDisplacementFollowTheView) {
  SharedDir dir;
  const std::string name = dir.path("positions");
  make_file(name, 8);
  MPI_File fh;
  ASSERT_EQ(MPI_File_open(MPI_COMM_SELF, name.c_str(), MPI_MODE_RDWR, MPI_INFO_NULL, &fh),
            MPI_SUCCESS);
  MPI_Datatype holes;
  MPI_Type_vector(2, 1, 4, MPI_INT, &holes);
  MPI_Type_commit(&holes);
  MPI_File_set_view(fh, 0, MPI_INT, holes, "native", MPI_INFO_NULL);
  MPI_Offset at = -1;
  ASSERT_EQ(MPI_File_seek(fh, 0, MPI_SEEK_END), MPI_SUCCESS);
  MPI_File_get_position(fh, &at);
  EXPECT_EQ(at, 1);  // only the first int lies below byte 8
  MPI_Offset byte = -1;
  MPI_File_get_byte_offset(fh, 1, &byte);
  EXPECT_EQ(byte, 16);
  MPI_File_set_view(fh, 12, MPI_INT, holes, "native", MPI_INFO_NULL);
  ASSERT_EQ(MPI_File_seek(fh, 0, MPI_SEEK_END), MPI_SUCCESS);
  MPI_File_get_position(fh, &at);
  EXPECT_EQ(at, 0);  // a file shorter than the displacement ends at 0
  EXPECT_EQ(MPI_File_seek(fh, -1, MPI_SEEK_CUR), err_negative_position);
  int dummy = 0;
  MPI_Status status;
  EXPECT_EQ(MPI_File_read(fh, &dummy, 1, MPI_INT, &status), err_negative_offset);
  // A seek past 64 bits wraps to a negative position, from the end as from the current one.
  const MPI_Offset far = std::numeric_limits<MPI_Offset>::max();
  ASSERT_EQ(MPI_File_seek(fh, far, MPI_SEEK_SET), MPI_SUCCESS);
  EXPECT_EQ(MPI_File_seek(fh, 2, MPI_SEEK_CUR), err_negative_position);
  EXPECT_EQ(MPI_File_read(fh, &dummy, 1, MPI_INT, &status), err_negative_offset);
  MPI_File_set_view(fh, 0, MPI_INT, holes, "native", MPI_INFO_NULL);
  EXPECT_EQ(MPI_File_seek(fh, far, MPI_SEEK_END), err_negative_position);
  MPI_Type_free(&holes);
  MPI_File_close(&fh);

  if (rank() != 0) return;
  const std::string seq = dir.path("sequential");
  ASSERT_EQ(
      MPI_File_open(MPI_COMM_SELF, seq.c_str(),
                    MPI_MODE_WRONLY | MPI_MODE_CREATE | MPI_MODE_SEQUENTIAL, MPI_INFO_NULL, &fh),
      MPI_SUCCESS);
  ASSERT_EQ(
      MPI_File_set_view(fh, MPI_DISPLACEMENT_CURRENT, MPI_INT, MPI_INT, "native", MPI_INFO_NULL),
      MPI_SUCCESS);
  int ten[10] = {};
  ASSERT_EQ(MPI_File_write_shared(fh, ten, 10, MPI_INT, &status), MPI_SUCCESS);
  ASSERT_EQ(
      MPI_File_set_view(fh, MPI_DISPLACEMENT_CURRENT, MPI_INT, MPI_INT, "native", MPI_INFO_NULL),
      MPI_SUCCESS);
  MPI_Offset disp = -1;
  MPI_Datatype e, f;
  char rep[MPI_MAX_DATAREP_STRING];
  MPI_File_get_view(fh, &disp, &e, &f, rep);
  EXPECT_EQ(disp, 40);
  EXPECT_STREQ(rep, "native");
  MPI_File_close(&fh);
}

// A tracing tool sees the file's context on every call, and on a collective one also the negated
// collective sequence word of the file's communicator, which moves on from one collective call to
// the next; an independent call leaves that word alone. Open names the communicator it was given
// and the file's new one.
TEST(Tracing, CollectiveAccessesNameTheirSequenceWord) {
  SharedDir dir;
  const std::string name = dir.path("traced");
  MPI_File fh = open_rdwr(name);
  trace_rec_t record;
  TraceTool tool(&record);
  constexpr std::uint32_t untouched = 0xffffffffu;
  int x = rank();
  MPI_Status status;
  std::memset(&record, 0xff, sizeof record);
  EXPECT_EQ(MPI_File_write_at(fh, rank(), &x, 1, MPI_INT, &status), MPI_SUCCESS);
  const std::int32_t context = record.context_id;
  EXPECT_NE(context, -1);
  EXPECT_EQ(record.sequence, untouched);
  struct Call {
    const char* name;
    int (*run)(MPI_File fh, int* x);
  };
  const Call calls[] = {
      {"MPI_File_write_at_all",
       [](MPI_File f, int* v) {
         return MPI_File_write_at_all(f, 0, v, 1, MPI_INT, MPI_STATUS_IGNORE);
       }},
      {"MPI_File_read_ordered",
       [](MPI_File f, int* v) {
         return MPI_File_read_ordered(f, v, 1, MPI_INT, MPI_STATUS_IGNORE);
       }},
      {"MPI_File_set_view",
       [](MPI_File f, int*) {
         return MPI_File_set_view(f, 0, MPI_BYTE, MPI_BYTE, "native", MPI_INFO_NULL);
       }},
      {"MPI_File_set_info", [](MPI_File f, int*) { return MPI_File_set_info(f, MPI_INFO_NULL); }},
      {"MPI_File_set_atomicity", [](MPI_File f, int*) { return MPI_File_set_atomicity(f, 0); }},
      {"MPI_File_preallocate", [](MPI_File f, int*) { return MPI_File_preallocate(f, 64); }},
      {"MPI_File_set_size", [](MPI_File f, int*) { return MPI_File_set_size(f, 64); }},
      {"MPI_File_sync", [](MPI_File f, int*) { return MPI_File_sync(f); }},
      {"MPI_File_seek_shared", [](MPI_File f, int*) { return MPI_File_seek_shared(f, 0, 0); }},
      {"MPI_File_read_all_begin",
       [](MPI_File f, int* v) { return MPI_File_read_all_begin(f, v, 1, MPI_INT); }},
  };
  std::uint32_t before = untouched;
  for (const Call& c : calls) {
    std::memset(&record, 0xff, sizeof record);
    EXPECT_EQ(c.run(fh, &x), MPI_SUCCESS) << c.name;
    EXPECT_EQ(record.context_id, context) << c.name;
    EXPECT_NE(record.sequence, untouched) << c.name;
    EXPECT_NE(record.sequence, before) << c.name << ": the word moved on";
    before = record.sequence;
  }
  tool.off();
  EXPECT_EQ(MPI_File_read_all_end(fh, &x, &status), MPI_SUCCESS);
  // Calls of this task alone name the context and leave the word alone.
  tool.on();
  int flag = 0;
  MPI_Offset at = 0;
  const std::pair<const char*, int (*)(MPI_File, int*, MPI_Offset*)> local[] = {
      {"MPI_File_get_atomicity",
       [](MPI_File f, int* v, MPI_Offset*) { return MPI_File_get_atomicity(f, v); }},
      {"MPI_File_get_position",
       [](MPI_File f, int*, MPI_Offset* o) { return MPI_File_get_position(f, o); }},
      {"MPI_File_get_byte_offset",
       [](MPI_File f, int*, MPI_Offset* o) { return MPI_File_get_byte_offset(f, 0, o); }},
  };
  for (const auto& [what, run] : local) {
    std::memset(&record, 0xff, sizeof record);
    EXPECT_EQ(run(fh, &flag, &at), MPI_SUCCESS) << what;
    EXPECT_EQ(record.context_id, context) << what;
    EXPECT_EQ(record.sequence, untouched) << what;
  }
  // Open names the communicator it was given with its word as found, and the file's new one.
  MPI_File other;
  std::memset(&record, 0xff, sizeof record);
  ASSERT_EQ(MPI_File_open(MPI_COMM_WORLD, dir.path("traced_other").c_str(),
                          MPI_MODE_RDWR | MPI_MODE_CREATE, MPI_INFO_NULL, &other),
            MPI_SUCCESS);
  EXPECT_NE(record.context_id, -1);
  EXPECT_NE(record.context_id, context);
  EXPECT_NE(record.sequence, untouched);
  EXPECT_NE(record.kind, -1);
  EXPECT_NE(record.kind, record.context_id);
  std::memset(&record, 0xff, sizeof record);
  EXPECT_EQ(MPI_File_close(&other), MPI_SUCCESS);
  EXPECT_NE(record.sequence, untouched) << "MPI_File_close";
  tool.off();
  EXPECT_EQ(MPI_File_close(&fh), MPI_SUCCESS);
}

// Argument errors: the call's own code where the fault is, 185 on the other members of a
// collective call, and the file stays usable.
TEST(Errors, ArgumentsAreRefusedTogether) {
  SharedDir dir;
  const std::string name = dir.path("errors");
  MPI_File fh;
  struct Amode {
    int amode, code;
  };
  // A handle the checks refused is left alone; one whose record was made and released is null.
  constexpr MPI_File untouched = MPI_File(12345);
  for (const Amode a : {Amode{0, err_amode}, Amode{MPI_MODE_RDONLY | MPI_MODE_CREATE, err_amode},
                        Amode{MPI_MODE_RDWR | MPI_MODE_SEQUENTIAL, err_amode},
                        Amode{MPI_MODE_WRONLY | MPI_MODE_RDWR, err_amode},
                        Amode{MPI_MODE_RDONLY, err_no_such_file}}) {
    fh = untouched;
    EXPECT_EQ(MPI_File_open(MPI_COMM_WORLD, name.c_str(), a.amode, MPI_INFO_NULL, &fh), a.code)
        << a.amode;
    EXPECT_EQ(fh, a.code == err_amode ? untouched : MPI_FILE_NULL) << a.amode;
  }
  fh = open_rdwr(name);
  const int bad = rank() == size() - 1;
  EXPECT_EQ(MPI_File_set_size(fh, bad ? -1 : 10), bad ? err_negative_size : err_elsewhere);
  int x = 0;
  MPI_Status status;
  EXPECT_EQ(MPI_File_read_at_all(fh, 0, &x, bad ? -1 : 1, MPI_INT, &status),
            bad ? err_count : err_elsewhere);
  EXPECT_EQ(MPI_File_read_at(fh, 0, &x, 1, MPI_INT, MPI_STATUSES_IGNORE), err_status_ignore);
  EXPECT_EQ(MPI_File_read_at(fh, -1, &x, 1, MPI_INT, &status), err_negative_offset);
  // An access whose last byte lies beyond 64 bits moves nothing, alone or with the others.
  constexpr MPI_Offset near_end = std::numeric_limits<MPI_Offset>::max() - 2;
  char eight[8] = {};
  EXPECT_EQ(MPI_File_read_at(fh, near_end, eight, 8, MPI_BYTE, &status), err_negative_offset);
  EXPECT_EQ(MPI_File_read_at_all(fh, bad ? near_end : 0, eight, bad ? 8 : 1, MPI_BYTE, &status),
            bad ? err_negative_offset : err_elsewhere);
  // The same through a registered representation, whose engines convert a buffer at a time.
  register_representations();
  ASSERT_EQ(MPI_File_set_view(fh, 0, MPI_BYTE, MPI_BYTE, "identity", MPI_INFO_NULL), MPI_SUCCESS);
  EXPECT_EQ(MPI_File_write_at(fh, near_end, eight, 8, MPI_BYTE, &status), err_negative_offset);
  EXPECT_EQ(MPI_File_write_at_all(fh, bad ? near_end : 0, eight, bad ? 8 : 1, MPI_BYTE, &status),
            bad ? err_negative_offset : err_elsewhere);
  ASSERT_EQ(MPI_File_set_view(fh, 0, MPI_BYTE, MPI_BYTE, "native", MPI_INFO_NULL), MPI_SUCCESS);
  EXPECT_EQ(MPI_File_seek(fh, 0, 3), err_whence);
  // Under the cross-task checks a member compares its shared seek with its right neighbour's,
  // offset and whence in one exchange, whichever of the two differs; the members that saw no
  // difference learn of one elsewhere.
  if (const char* level = std::getenv("MP_ZAMDEVELOP"); level && std::string(level) == "DEVELOP") {
    const bool right_bad = (rank() + 1) % size() == size() - 1;
    const auto expect = [&](int code) { return bad != right_bad ? code : err_mismatch_elsewhere; };
    EXPECT_EQ(MPI_File_seek_shared(fh, bad ? 8 : 0, MPI_SEEK_SET), expect(err_offsets_differ));
    EXPECT_EQ(MPI_File_seek_shared(fh, 0, bad ? MPI_SEEK_CUR : MPI_SEEK_SET),
              expect(err_whences_differ));
  }
  EXPECT_EQ(MPI_File_read_at(fh + 100, 0, &x, 1, MPI_INT, &status), err_file);
  EXPECT_EQ(MPI_File_read_all_end(fh, &x, &status), err_no_split);
  ASSERT_EQ(MPI_File_read_at_all_begin(fh, 0, &x, 1, MPI_INT), MPI_SUCCESS);
  EXPECT_EQ(MPI_File_read_at_all_begin(fh, 0, &x, 1, MPI_INT), err_split_pending);
  EXPECT_EQ(MPI_File_write_at_all(fh, 0, &x, 1, MPI_INT, &status), err_split_pending);
  EXPECT_EQ(MPI_File_write_all_end(fh, &x, &status), MPI_SUCCESS);  // any end ends it
  MPI_Offset s = -1;
  EXPECT_EQ(MPI_File_set_size(fh, 64), MPI_SUCCESS);
  EXPECT_EQ(MPI_File_get_size(fh, &s), MPI_SUCCESS);
  EXPECT_EQ(s, 64);
  EXPECT_EQ(MPI_File_close(&fh), MPI_SUCCESS);
  EXPECT_EQ(MPI_File_open(MPI_COMM_WORLD, name.c_str(),
                          MPI_MODE_WRONLY | MPI_MODE_CREATE | MPI_MODE_EXCL, MPI_INFO_NULL, &fh),
            err_exists);
  ASSERT_EQ(MPI_File_open(MPI_COMM_WORLD, name.c_str(), MPI_MODE_RDONLY, MPI_INFO_NULL, &fh),
            MPI_SUCCESS);
  EXPECT_EQ(MPI_File_write_at(fh, 0, &x, 1, MPI_INT, &status), err_access);
  EXPECT_EQ(MPI_File_close(&fh), MPI_SUCCESS);
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank() == 0) {
    EXPECT_EQ(MPI_File_delete(name.c_str(), MPI_INFO_NULL), MPI_SUCCESS);
    EXPECT_EQ(MPI_File_delete(name.c_str(), MPI_INFO_NULL), err_no_such_file);
  }
}

// Preallocation keeps the data and extends the file with zeros, never shrinking it: also on a
// file opened write-only, whose data cannot be read back, and in large-block mode, where rank 0
// does it through its own agent's descriptor.
TEST(Preallocate, KeepsTheDataAndExtendsWithZeros) {
  SharedDir dir;
  struct Case {
    const char* name;
    int amode;
    const char* hints;
  };
  for (const Case c :
       {Case{"rdwr", MPI_MODE_RDWR, nullptr}, Case{"wronly", MPI_MODE_WRONLY, nullptr},
        Case{"largeblock", MPI_MODE_RDWR, "ORVEK_largeblock_io=true"},
        Case{"largeblock_wronly", MPI_MODE_WRONLY, "ORVEK_largeblock_io=true"}}) {
    const std::string name = dir.path(c.name);
    make_file(name, 120);
    MPI_Info info = info_of(c.hints);
    MPI_File fh;
    ASSERT_EQ(MPI_File_open(MPI_COMM_WORLD, name.c_str(), c.amode, info, &fh), MPI_SUCCESS);
    MPI_Info_free(&info);
    EXPECT_EQ(MPI_File_preallocate(fh, 10), MPI_SUCCESS) << c.name;
    EXPECT_EQ(MPI_File_preallocate(fh, 10000), MPI_SUCCESS) << c.name;
    MPI_Offset size = -1;
    EXPECT_EQ(MPI_File_get_size(fh, &size), MPI_SUCCESS);
    EXPECT_EQ(size, 10000) << c.name;
    ASSERT_EQ(MPI_File_close(&fh), MPI_SUCCESS);
    if (rank() == 0) {
      const std::vector<char> file = posix_contents(name);
      ASSERT_EQ(file.size(), 10000u) << c.name;
      for (std::size_t i = 0; i < file.size(); ++i)
        ASSERT_EQ(static_cast<unsigned char>(file[i]), i < 120 ? i % 251 : 0) << c.name << " " << i;
    }
  }
}

// Files this process writes may grow to `bytes` and no further while it lives; a write past the
// limit fails instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit cut = old_;
    cut.rlim_cur = bytes;
    if (setrlimit(RLIMIT_FSIZE, &cut) != 0) std::abort();
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_;
};

// A write that reaches the file-size limit midway is reported, in each engine, without claiming
// the bytes that did not arrive; the next access on the handle works.
class SizeLimit : public testing::TestWithParam<Engine> {};

TEST_P(SizeLimit, AWriteCutShortIsReported) {
  const Engine& engine = GetParam();
  register_representations();
  SharedDir dir;
  const std::string name = dir.path("limited");
  constexpr rlim_t limit = 64 * 1024;
  const FileSizeLimit cut{limit};
  MPI_Info info = info_of(engine.hints);
  MPI_File fh = open_rdwr(name, info);
  MPI_Info_free(&info);
  if (engine.atomic) {
    ASSERT_EQ(MPI_File_set_atomicity(fh, 1), MPI_SUCCESS);
  }
  // Every task writes across the limit: rank r from (r + 1) x limit / 2.
  constexpr int ints = int(limit / 4);
  MPI_File_set_view(fh, MPI_Offset(rank() + 1) * limit / 2, MPI_INT, MPI_INT, engine.datarep,
                    MPI_INFO_NULL);
  std::vector<int> big(ints, 7);
  MPI_Status status;
  // A collective stops at the first failed stripe: the tasks whose pieces failed report the
  // limit, the others that another task's write failed, also an I/O error.
  const int rc = engine.write(fh, big.data(), ints, &status);
  EXPECT_THAT(rc, testing::AnyOf(err_too_large, err_io_elsewhere));
  if (rc == err_io_elsewhere) {
    int cls = 0;
    MPI_Error_class(rc, &cls);
    EXPECT_EQ(cls, MPI_ERR_IO);
  }
  int limited = rc == err_too_large, anyone = 0;
  MPI_Allreduce(&limited, &anyone, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  EXPECT_EQ(anyone, 1);
  EXPECT_LT(bytes_of(status), ints * 4);
  MPI_File_set_view(fh, 0, MPI_BYTE, MPI_BYTE, "native", MPI_INFO_NULL);
  char c = 0;
  EXPECT_EQ(MPI_File_read_at(fh, 0, &c, 1, MPI_BYTE, &status), MPI_SUCCESS);
  EXPECT_EQ(bytes_of(status), 1);  // a hole below everybody's data
  MPI_File_close(&fh);
}

INSTANTIATE_TEST_SUITE_P(Engines, SizeLimit, testing::ValuesIn(engines),
                         [](const auto& info) { return std::string(info.param.name); });

// A collective write to a device that is always full: the tasks whose data met the full device
// report it, and so does every other task, with the class of the cause and a text that says
// that another task's write failed. No task counts a byte as written.
class FullDevice : public testing::TestWithParam<Engine> {};

TEST_P(FullDevice, EveryTaskOfAFailedCollectiveWriteLearnsWhy) {
  const Engine& engine = GetParam();
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  register_representations();
  MPI_Info info = info_of(engine.hints);
  MPI_File fh = MPI_FILE_NULL;
  ASSERT_EQ(MPI_File_open(MPI_COMM_WORLD, "/dev/full", MPI_MODE_WRONLY, info, &fh), MPI_SUCCESS);
  MPI_Info_free(&info);
  ASSERT_EQ(MPI_File_set_view(fh, MPI_Offset(rank()) * 4000, MPI_INT, MPI_INT, engine.datarep,
                              MPI_INFO_NULL),
            MPI_SUCCESS);
  std::vector<int> mine(1000, 7);
  // Only the first task has data, and then every task.
  for (const bool all : {false, true}) {
    const bool writes = all || rank() == 0;
    MPI_Status status;
    const int rc = engine.write(fh, mine.data(), writes ? 1000 : 0, &status);
    EXPECT_EQ(rc, writes ? err_no_space : err_no_space_elsewhere) << all;
    int cls = 0;
    MPI_Error_class(rc, &cls);
    EXPECT_EQ(cls, MPI_ERR_NO_SPACE);
    if (!writes) {
      char text[MPI_MAX_ERROR_STRING];
      int length = 0;
      MPI_Error_string(rc, text, &length);
      EXPECT_THAT(std::string(text), testing::HasSubstr("Another task's write"));
    }
    EXPECT_EQ(bytes_of(status), 0);
  }
  MPI_File_close(&fh);
}

std::vector<Engine> collective_engines() {
  std::vector<Engine> c;
  for (const Engine& e : engines)
    if (e.collective) c.push_back(e);
  return c;
}

INSTANTIATE_TEST_SUITE_P(Engines, FullDevice, testing::ValuesIn(collective_engines()),
                         [](const auto& info) { return std::string(info.param.name); });

// An independent write whose second responder reaches the limit midway: the status counts the
// replies that came back whole before the failed one, in responder order.
TEST(SizeLimit, TheStatusCountsTheRepliesBeforeTheFailure) {
  SharedDir dir;
  const std::string name = dir.path("limited");
  MPI_Info info = info_of(nullptr);
  MPI_File fh = open_rdwr(name, info);
  MPI_Info_free(&info);
  const int block = buffer_size_of(fh);
  ASSERT_GT(block, 0);
  {
    const FileSizeLimit cut{rlim_t(block) + rlim_t(block) / 2};
    // Every responder holds the limit before the write reaches it.
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank() == 0) {
      std::vector<char> data(2 * std::size_t(block), 5);
      MPI_Status status;
      EXPECT_EQ(MPI_File_write_at(fh, 0, data.data(), 2 * block, MPI_BYTE, &status), err_too_large);
      EXPECT_EQ(bytes_of(status), block);
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }
  MPI_File_close(&fh);
}

// A split write that fails: with one callback thread no agent can take it, so the begin runs
// it and reports the failure, and the end only hands over the status; otherwise the agent runs
// it and the end reports.
TEST(SplitCollective, TheCallThatRunsTheAccessReportsItsFailure) {
  const char* threads = std::getenv("MP_S_MAX_CALLBACK_THREADS");
  const bool in_begin = threads != nullptr && std::atoi(threads) == 1;
  SharedDir dir;
  const std::string name = dir.path("split_limited");
  constexpr rlim_t limit = 64 * 1024;
  const FileSizeLimit cut{limit};
  MPI_File fh = open_rdwr(name);
  constexpr int ints = int(limit / 4);
  std::vector<int> big(ints, 7);
  const MPI_Offset at = MPI_Offset(rank() + 1) * limit / 2;
  const int begun = MPI_File_write_at_all_begin(fh, at, big.data(), ints, MPI_INT);
  MPI_Status status;
  const int ended = MPI_File_write_at_all_end(fh, big.data(), &status);
  EXPECT_EQ(in_begin ? ended : begun, MPI_SUCCESS);
  const int failed = in_begin ? begun : ended;
  EXPECT_THAT(failed, testing::AnyOf(err_too_large, err_io_elsewhere));
  int limited = failed == err_too_large, anyone = 0;
  MPI_Allreduce(&limited, &anyone, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  EXPECT_EQ(anyone, 1);
  EXPECT_LT(bytes_of(status), ints * 4);
  MPI_File_close(&fh);
}

// More nonblocking writes than the agent has threads for: a test loop alone brings every one to
// the file, and a request the application lets go still writes before the file closes.
TEST(NonblockingRequests, TestsAloneCompleteEveryWrite) {
  SharedDir dir;
  const std::string name = dir.path("nonblocking");
  MPI_File fh = open_rdwr(name);
  constexpr int pieces = 9, ints = 500;
  std::vector<std::vector<int>> data(pieces);
  std::vector<MPI_Request> requests(pieces);
  const auto at = [&](int i) { return (MPI_Offset(rank()) * pieces + i) * ints * 4; };
  for (int i = 0; i < pieces; ++i) {
    data[std::size_t(i)].resize(ints);
    for (int k = 0; k < ints; ++k)
      data[std::size_t(i)][std::size_t(k)] = pattern(rank(), i * ints + k);
    ASSERT_EQ(MPI_File_iwrite_at(fh, at(i), data[std::size_t(i)].data(), ints, MPI_INT,
                                 &requests[std::size_t(i)]),
              MPI_SUCCESS);
  }
  // The last one is let go; the others are only ever tested.
  ASSERT_EQ(MPI_Request_free(&requests[pieces - 1]), MPI_SUCCESS);
  EXPECT_EQ(requests[pieces - 1], MPI_REQUEST_NULL);
  std::vector<MPI_Status> statuses(pieces - 1);
  int done = 0;
  while (!done)
    ASSERT_EQ(MPI_Testall(pieces - 1, requests.data(), &done, statuses.data()), MPI_SUCCESS);
  for (const MPI_Status& st : statuses) EXPECT_EQ(bytes_of(st), ints * 4);
  // Count 0 is complete at once and moves no pointer.
  MPI_Request empty;
  MPI_Status status;
  ASSERT_EQ(MPI_File_iread(fh, nullptr, 0, MPI_INT, &empty), MPI_SUCCESS);
  ASSERT_EQ(MPI_Wait(&empty, &status), MPI_SUCCESS);
  EXPECT_EQ(empty, MPI_REQUEST_NULL);
  EXPECT_EQ(bytes_of(status), 0);
  ASSERT_EQ(MPI_File_close(&fh), MPI_SUCCESS);
  if (rank() == 0) {
    const std::vector<char> file = posix_contents(name);
    ASSERT_EQ(file.size(), std::size_t(size()) * pieces * ints * 4);
    std::vector<int> ints_back(file.size() / 4);
    std::memcpy(ints_back.data(), file.data(), file.size());
    for (int r = 0; r < size(); ++r)
      for (int k = 0; k < pieces * ints; ++k)
        ASSERT_EQ(ints_back[std::size_t(r * pieces * ints + k)], pattern(r, k)) << r << " " << k;
  }
}

// A nonblocking write past the file-size limit: the status query reports the failure, as the
// wait does after it, and leaves the request to the wait.
TEST(NonblockingRequests, AStatusQueryReportsAFailedWrite) {
  SharedDir dir;
  const std::string name = dir.path("nonblocking_limited");
  MPI_File fh = open_rdwr(name);
  constexpr rlim_t limit = 64 * 1024;
  constexpr int ints = 100;
  {
    const FileSizeLimit cut{limit};
    // Every responder holds the limit before a write reaches it.
    MPI_Barrier(MPI_COMM_WORLD);
    std::vector<int> data(ints, 7);
    MPI_Request request = MPI_REQUEST_NULL;
    ASSERT_EQ(MPI_File_iwrite_at(fh, MPI_Offset(limit) + MPI_Offset(rank()) * ints * 4, data.data(),
                                 ints, MPI_INT, &request),
              MPI_SUCCESS);
    MPI_Status status;
    int flag = 0, rc = MPI_SUCCESS;
    while (!flag && rc == MPI_SUCCESS) rc = MPI_Request_get_status(request, &flag, &status);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(rc, err_too_large);
    ASSERT_NE(request, MPI_REQUEST_NULL);
    EXPECT_EQ(MPI_Wait(&request, &status), err_too_large);
    EXPECT_EQ(request, MPI_REQUEST_NULL);
    MPI_Barrier(MPI_COMM_WORLD);
  }
  MPI_File_close(&fh);
}

// Overlapping atomic writes across several responders' blocks: the region ends up as one task's
// data, never a mix.
TEST(AtomicMode, OverlappingWritesNeverInterleave) {
  SharedDir dir;
  const std::string name = dir.path("atomic");
  MPI_Info info = info_of(nullptr);
  MPI_File fh = open_rdwr(name, info);
  MPI_Info_free(&info);
  ASSERT_EQ(MPI_File_set_atomicity(fh, 1), MPI_SUCCESS);
  int flag = 0;
  MPI_File_get_atomicity(fh, &flag);
  EXPECT_EQ(flag, 1);
  constexpr int ints = 8192;  // eight buffers of 4096 bytes
  std::vector<int> mine(ints, rank() + 1);
  MPI_Status status;
  // Also through a converting representation, whose accesses are ordered the same way.
  register_representations();
  for (const char* datarep : {"native", "swapped"}) {
    ASSERT_EQ(MPI_File_set_view(fh, 0, MPI_INT, MPI_INT, datarep, MPI_INFO_NULL), MPI_SUCCESS);
    for (int round = 0; round < 5; ++round) {
      ASSERT_EQ(MPI_File_write_at(fh, 0, mine.data(), ints, MPI_INT, &status), MPI_SUCCESS);
      MPI_Barrier(MPI_COMM_WORLD);
      std::vector<int> back(ints, 0);
      ASSERT_EQ(MPI_File_read_at(fh, 0, back.data(), ints, MPI_INT, &status), MPI_SUCCESS);
      EXPECT_THAT(back, testing::Each(back[0])) << datarep << " round " << round;
      MPI_Barrier(MPI_COMM_WORLD);
    }
  }
  MPI_File_close(&fh);
}

// Atomic accesses that move nothing (count 0, a datatype or a filetype without data), also
// through the agent as split collectives, take no place in the order of atomic accesses: the
// accesses after them still run.
TEST(AtomicMode, AccessesThatMoveNothingLeaveTheOrderIntact) {
  SharedDir dir;
  const std::string name = dir.path("atomic_empty");
  MPI_File fh = open_rdwr(name);
  ASSERT_EQ(MPI_File_set_atomicity(fh, 1), MPI_SUCCESS);
  MPI_Datatype empty;
  MPI_Type_contiguous(0, MPI_INT, &empty);
  MPI_Type_commit(&empty);
  int x = rank() + 1;
  MPI_Status status;
  EXPECT_EQ(MPI_File_write_at(fh, 0, &x, 0, MPI_INT, &status), MPI_SUCCESS);
  EXPECT_EQ(MPI_File_write_at(fh, 0, &x, 1, empty, &status), MPI_SUCCESS);
  EXPECT_EQ(MPI_File_write_at_all_begin(fh, 0, &x, 0, MPI_INT), MPI_SUCCESS);
  EXPECT_EQ(MPI_File_write_at_all_end(fh, &x, &status), MPI_SUCCESS);
  ASSERT_EQ(MPI_File_set_view(fh, 0, MPI_INT, empty, "native", MPI_INFO_NULL), MPI_SUCCESS);
  EXPECT_EQ(MPI_File_write_at(fh, 0, &x, 1, MPI_INT, &status), MPI_SUCCESS);
  EXPECT_EQ(MPI_File_write_at_all_begin(fh, 0, &x, 1, MPI_INT), MPI_SUCCESS);
  EXPECT_EQ(MPI_File_write_at_all_end(fh, &x, &status), MPI_SUCCESS);
  EXPECT_EQ(bytes_of(status), 0);
  ASSERT_EQ(MPI_File_set_view(fh, 0, MPI_INT, MPI_INT, "native", MPI_INFO_NULL), MPI_SUCCESS);
  ASSERT_EQ(MPI_File_write_at(fh, rank(), &x, 1, MPI_INT, &status), MPI_SUCCESS);
  MPI_Barrier(MPI_COMM_WORLD);
  const auto n = static_cast<std::size_t>(size());
  std::vector<int> back(n, 0), expected(n);
  for (int r = 0; r < size(); ++r) expected[std::size_t(r)] = r + 1;
  ASSERT_EQ(MPI_File_read_at(fh, 0, back.data(), size(), MPI_INT, &status), MPI_SUCCESS);
  EXPECT_EQ(back, expected);
  MPI_Type_free(&empty);
  MPI_File_close(&fh);
}

// A file of one task: its agents on other tasks serve it while those tasks compute outside the
// library.
TEST(Progress, SelfFileFinishesWhileOthersCompute) {
  SharedDir dir;
  const std::string name = dir.path("self");
  const std::string flag = dir.path("written");
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank() == 0) {
    MPI_File fh = open_rdwr(name, MPI_INFO_NULL, MPI_COMM_SELF);
    std::vector<char> data(1 << 20, 'p');  // every responder gets blocks
    MPI_Status status;
    ASSERT_EQ(MPI_File_write_at(fh, 0, data.data(), int(data.size()), MPI_BYTE, &status),
              MPI_SUCCESS);
    ASSERT_EQ(MPI_File_close(&fh), MPI_SUCCESS);
    const int fd = open(flag.c_str(), O_WRONLY | O_CREAT, 0644);
    close(fd);
  } else {
    // Computing, not calling the library, until the write is done (or long past any wait).
    for (int i = 0; i < 3000 && access(flag.c_str(), F_OK) != 0; ++i) usleep(10000);
    EXPECT_EQ(access(flag.c_str(), F_OK), 0);
  }
}

// Hints that every member gives with one value take effect; a hint given by some only does not.
TEST(Hints, OnlyAgreedHintsApply) {
  SharedDir dir;
  struct Case {
    const char* name;
    bool everyone;
    unsigned mode;
  };
  for (const Case c : {Case{"agreed", true, 0600}, Case{"partial", false, 0644}}) {
    MPI_Info info;
    MPI_Info_create(&info);
    if (c.everyone || rank() == 0) MPI_Info_set(info, "file_perm", "600");
    MPI_File fh;
    const std::string name = dir.path(c.name);
    fh = open_rdwr(name, info);
    MPI_Info_free(&info);
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode) << c.name;
    EXPECT_GT(buffer_size_of(fh), 0);
    MPI_File_close(&fh);
  }
}

// A file's information names all five of its hints with their values, also in a job whose I/O
// node file leaves fewer responders than tasks, where large-block I/O cannot be asked for.
TEST(Hints, TheFileInfoNamesEveryHint) {
  SharedDir dir;
  const std::string name = dir.path("named");
  MPI_File fh = open_rdwr(name);
  MPI_Info used;
  ASSERT_EQ(MPI_File_get_info(fh, &used), MPI_SUCCESS);
  auto value = [&](const char* key) {
    char text[1100] = {};
    int found = 0;
    MPI_Info_get(used, key, sizeof text - 1, text, &found);
    return found ? std::string(text) : std::string("(absent)");
  };
  EXPECT_EQ(value("filename"), name);
  EXPECT_EQ(value("file_perm"), "644");
  EXPECT_GT(std::atoi(value("ORVEK_io_buffer_size").c_str()), 0);
  EXPECT_EQ(value("ORVEK_largeblock_io"), "false");
  EXPECT_EQ(value("ORVEK_sparse_access"), "false");
  MPI_Info_free(&used);
  MPI_File_close(&fh);
}

// A job whose MP_IO_BUFFER_SIZE asks for more than the largest buffer, by any amount, gives its
// files the largest, and they work with it. Registered with such settings.
TEST(Hints, ABufferSettingAboveTheLargestGivesTheLargest) {
  if (std::getenv("MP_IO_BUFFER_SIZE") == nullptr) GTEST_SKIP() << "needs MP_IO_BUFFER_SIZE";
  SharedDir dir;
  MPI_File fh = open_rdwr(dir.path("large_buffer"));
  EXPECT_EQ(buffer_size_of(fh), 134217728);
  std::vector<int> mine(1000), back(1000, -1);
  for (int k = 0; k < 1000; ++k) mine[std::size_t(k)] = pattern(rank(), k);
  MPI_Status status;
  const MPI_Offset at = MPI_Offset(rank()) * 4000;
  ASSERT_EQ(MPI_File_write_at_all(fh, at, mine.data(), 1000, MPI_INT, &status), MPI_SUCCESS);
  ASSERT_EQ(MPI_File_read_at_all(fh, at, back.data(), 1000, MPI_INT, &status), MPI_SUCCESS);
  EXPECT_EQ(back, mine);
  MPI_File_close(&fh);
}

// Large-block I/O is on or off, and the file's information says which: a file opened
// switchable is switched later by MPI_File_set_info, any other file keeps what it opened with.
TEST(Hints, LargeBlockModeIsOnOrOff) {
  SharedDir dir;
  auto reported = [](MPI_File fh) {
    MPI_Info used;
    EXPECT_EQ(MPI_File_get_info(fh, &used), MPI_SUCCESS);
    char value[64] = {};
    int found = 0;
    MPI_Info_get(used, "ORVEK_largeblock_io", sizeof value - 1, value, &found);
    MPI_Info_free(&used);
    return found ? std::string(value) : std::string("(absent)");
  };
  struct Case {
    const char* opened;   // the hint given to open, or none
    const char* set;      // then given to MPI_File_set_info
    const char* at_open;  // what the file reports after open, and after set_info
    const char* after;
  };
  for (const Case c :
       {Case{"switchable", "true", "false", "true"},
        Case{"switchable", "switchable", "false", "false"}, Case{"true", "false", "true", "true"},
        Case{nullptr, "true", "false", "false"}}) {
    const std::string name = dir.path("largeblock");
    MPI_Info info;
    MPI_Info_create(&info);
    if (c.opened != nullptr) MPI_Info_set(info, "ORVEK_largeblock_io", c.opened);
    MPI_File fh = open_rdwr(name, info);
    EXPECT_EQ(reported(fh), c.at_open) << (c.opened ? c.opened : "none");
    MPI_Info_set(info, "ORVEK_largeblock_io", c.set);
    ASSERT_EQ(MPI_File_set_info(fh, info), MPI_SUCCESS);
    EXPECT_EQ(reported(fh), c.after) << (c.opened ? c.opened : "none") << " then " << c.set;
    MPI_Info_free(&info);
    MPI_File_close(&fh);
  }
}

// Conversion runs round the plain engines, one buffer at a time: a write larger than several
// buffers lands converted, every engine reads it back as it was.
TEST(Representations, ARegisteredRepresentationConvertsEveryEngine) {
  register_representations();
  EXPECT_EQ(MPI_Register_datarep("native", read_swapped, write_swapped, swapped_extent, nullptr),
            348);
  SharedDir dir;
  const std::string name = dir.path("converted");
  MPI_Info info = info_of(nullptr);
  MPI_File fh = open_rdwr(name, info);
  MPI_Info_free(&info);
  constexpr int ints = 5000;
  ASSERT_EQ(MPI_File_set_view(fh, MPI_Offset(rank()) * ints * 4, MPI_INT, MPI_INT, "swapped",
                              MPI_INFO_NULL),
            MPI_SUCCESS);
  MPI_Aint extent = 0;
  MPI_File_get_type_extent(fh, MPI_INT, &extent);
  EXPECT_EQ(extent, 4);
  std::vector<int> mine(ints);
  for (int k = 0; k < ints; ++k) mine[std::size_t(k)] = pattern(rank(), k);
  MPI_Status status;
  ASSERT_EQ(MPI_File_write_at_all(fh, 0, mine.data(), ints, MPI_INT, &status), MPI_SUCCESS);
  EXPECT_EQ(bytes_of(status), ints * 4);
  MPI_Barrier(MPI_COMM_WORLD);
  std::vector<int> back(ints, 0);
  ASSERT_EQ(MPI_File_read_at(fh, 0, back.data(), ints, MPI_INT, &status), MPI_SUCCESS);
  EXPECT_EQ(back, mine);
  std::fill(back.begin(), back.end(), 0);
  MPI_Request r;
  ASSERT_EQ(MPI_File_iread(fh, back.data(), ints, MPI_INT, &r), MPI_SUCCESS);
  ASSERT_EQ(MPI_Wait(&r, &status), MPI_SUCCESS);
  EXPECT_EQ(back, mine);
  ASSERT_EQ(MPI_File_close(&fh), MPI_SUCCESS);
  if (rank() == 0) {
    const std::vector<char> file = posix_contents(name);
    ASSERT_EQ(file.size(), std::size_t(size()) * ints * 4);
    for (int r = 0; r < size(); ++r)
      for (int k = 0; k < ints; ++k) {
        int v;
        std::memcpy(&v, file.data() + (std::size_t(r) * ints + std::size_t(k)) * 4, 4);
        ASSERT_EQ(v, swap_bytes(pattern(r, k))) << r << " " << k;
      }
  }
}

}  // namespace

namespace {

// "wide" keeps every int as an 8-byte integer in the file, so that a view's types and every
// memory type have converted clones of their own.
int read_wide(void* user, MPI_Datatype, int count, void* file, MPI_Offset position, void*) {
  for (int i = 0; i < count; ++i)
    static_cast<int*>(user)[position + i] = int(static_cast<const long long*>(file)[i]);
  return MPI_SUCCESS;
}
int write_wide(void* user, MPI_Datatype, int count, void* file, MPI_Offset position, void*) {
  for (int i = 0; i < count; ++i)
    static_cast<long long*>(file)[i] = static_cast<const int*>(user)[position + i];
  return MPI_SUCCESS;
}
int wide_extent(MPI_Datatype, MPI_Aint* extent, void*) {
  *extent = 8;
  return MPI_SUCCESS;
}

// The clone of a memory type is kept with the file between accesses. A type freed and another
// built in its place must not find the old one's clone: the second write covers three ints, in
// the file and in the pointer.
TEST(Representations, AFreedMemoryTypeLeavesNoCloneToItsSuccessor) {
  if (rank() != 0) return;
  static bool registered = false;
  if (!registered) {
    ASSERT_EQ(MPI_Register_datarep("wide", read_wide, write_wide, wide_extent, nullptr),
              MPI_SUCCESS);
    registered = true;
  }
  const std::string name =
      (std::filesystem::temp_directory_path() / ("tavo-wide-" + std::to_string(getpid()))).string();
  MPI_File fh = open_rdwr(name, MPI_INFO_NULL, MPI_COMM_SELF);
  ASSERT_EQ(MPI_File_set_view(fh, 0, MPI_INT, MPI_INT, "wide", MPI_INFO_NULL), MPI_SUCCESS);
  const int values[5] = {1, 2, 3, 4, 5};
  MPI_Status status;
  for (const int n : {2, 3}) {
    MPI_Datatype items;
    MPI_Type_contiguous(n, MPI_INT, &items);
    MPI_Type_commit(&items);
    ASSERT_EQ(MPI_File_write(fh, values + (n == 2 ? 0 : 2), 1, items, &status), MPI_SUCCESS);
    EXPECT_EQ(bytes_of(status), n * 4);
    MPI_Type_free(&items);
  }
  MPI_Offset at = -1;
  MPI_File_get_position(fh, &at);
  EXPECT_EQ(at, 5);
  MPI_File_close(&fh);
  std::vector<long long> file(5, 0);
  const std::vector<char> bytes = posix_contents(name);
  ASSERT_EQ(bytes.size(), 40u);
  std::memcpy(file.data(), bytes.data(), 40);
  EXPECT_EQ(file, (std::vector<long long>{1, 2, 3, 4, 5}));
  std::filesystem::remove(name);
}

// A representation whose write function fails from a given element on, per task: the extra
// state says where.
int write_until(void* user, MPI_Datatype t, int count, void* file, MPI_Offset position,
                void* extra) {
  if (position + count > *static_cast<MPI_Offset*>(extra)) return 77;
  return write_identity(user, t, count, file, position, nullptr);
}

// A collective converting write whose write function fails on one task in its second buffer:
// that task reports the failure, the others that another task failed; every task's first buffer
// is in the file and nothing after it, and the status says so.
TEST(Representations, AConversionFailureStopsTheCollectiveAfterItsBuffer) {
  static MPI_Offset fail_from = 0;
  static bool registered = false;
  if (!registered) {
    ASSERT_EQ(
        MPI_Register_datarep("failing", read_identity, write_until, identity_extent, &fail_from),
        MPI_SUCCESS);
    registered = true;
  }
  constexpr int ints = 3000, per_buffer = 4096 / 4;
  fail_from = rank() == 0 ? per_buffer + 10 : ints;
  SharedDir dir;
  const std::string name = dir.path("failing");
  MPI_Info info = info_of(nullptr);
  MPI_File fh = open_rdwr(name, info);
  MPI_Info_free(&info);
  ASSERT_EQ(MPI_File_set_view(fh, MPI_Offset(rank()) * ints * 4, MPI_INT, MPI_INT, "failing",
                              MPI_INFO_NULL),
            MPI_SUCCESS);
  std::vector<int> mine(ints);
  for (int k = 0; k < ints; ++k) mine[std::size_t(k)] = pattern(rank(), k);
  MPI_Status status;
  const int rc = MPI_File_write_at_all(fh, 0, mine.data(), ints, MPI_INT, &status);
  EXPECT_EQ(rc, rank() == 0 ? err_write_conversion : err_elsewhere);
  EXPECT_EQ(bytes_of(status), per_buffer * 4);
  ASSERT_EQ(MPI_File_close(&fh), MPI_SUCCESS);
  if (rank() == 0) {
    const std::vector<char> file = posix_contents(name);
    for (int r = 0; r < size(); ++r)
      for (int k = 0; k < ints; ++k) {
        const std::size_t at = (std::size_t(r) * ints + std::size_t(k)) * 4;
        int v = 0;
        if (at + 4 <= file.size()) std::memcpy(&v, file.data() + at, 4);
        ASSERT_EQ(v, k < per_buffer ? pattern(r, k) : 0) << r << " " << k;
      }
  }
}

}  // namespace
