// File writes through the library against plain pwrite of the same bytes, by every task of the
// job into one file: large contiguous blocks by default and in large-block mode, and interleaved
// 64-byte pieces written collectively against one pwrite per piece. Collective writes of each
// task's own region compare the sparse hint against the plain cycles, and a small collective
// write of each task's own kilobyte is set against the independent write of the same bytes. Task
// 0 prints the rows in the benchmark table's JSON form; each figure is the best of a few rounds,
// every round timed from a barrier to the slowest task's end.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mpi.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int rounds = 3;
constexpr std::size_t block_bytes = 32 << 20;  // each task's contiguous block
constexpr int piece_bytes = 64;
constexpr int pieces = 16384;                  // each task's interleaved pieces
constexpr std::size_t region_bytes = 8 << 20;  // each task's region of the sparse comparison
constexpr int small_bytes = 1024;              // each task's piece of the small writes
constexpr int small_writes = 200;              // small writes in one round

int rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}

int tasks() {
  int n = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  return n;
}

// The slowest task's time for `body`, started together.
template <class Body>
double timed(Body&& body) {
  MPI_Barrier(MPI_COMM_WORLD);
  const auto start = Clock::now();
  body();
  double mine = std::chrono::duration<double>(Clock::now() - start).count(), slowest = 0;
  MPI_Allreduce(&mine, &slowest, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return slowest;
}

template <class Body>
double best_of_rounds(Body&& body) {
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) best = std::min(best, timed(body));
  return best;
}

// A file name every task knows, fresh for each measurement.
std::string shared_name(const char* leaf) {
  char name[512] = {};
  if (rank() == 0) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("tavo-file-bench-" + std::to_string(getpid()) + "-" + leaf))
                                 .string();
    std::strncpy(name, path.c_str(), sizeof name - 1);
    std::filesystem::remove(path);
  }
  MPI_Bcast(name, sizeof name, MPI_CHAR, 0, MPI_COMM_WORLD);
  return name;
}

void remove_file(const std::string& name) {
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank() == 0) std::filesystem::remove(name);
}

// pwrite until every byte is written.
void write_fully(int fd, const char* data, std::size_t bytes, off_t at) {
  while (bytes > 0) {
    const ssize_t n = pwrite(fd, data, bytes, at);
    if (n <= 0) {
      std::perror("pwrite");
      MPI_Abort(MPI_COMM_WORLD, 1);
    }
    data += n;
    bytes -= std::size_t(n);
    at += n;
  }
}

int open_plain(const std::string& name) {
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT, 0644);
  if (fd < 0) {
    std::perror("open");
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
  return fd;
}

MPI_File open_file(const std::string& name, const char* key, const char* value) {
  MPI_Info info;
  MPI_Info_create(&info);
  if (key != nullptr) MPI_Info_set(info, key, value);
  MPI_File fh;
  if (MPI_File_open(MPI_COMM_WORLD, name.c_str(), MPI_MODE_WRONLY | MPI_MODE_CREATE, info, &fh) !=
      MPI_SUCCESS)
    MPI_Abort(MPI_COMM_WORLD, 1);
  MPI_Info_free(&info);
  return fh;
}

// Bytes per second of all tasks together.
struct Pair {
  double ours, limit;
};

Pair contiguous(const char* key, const char* value) {
  std::vector<char> data(block_bytes, char('a' + rank() % 26));
  const auto at = MPI_Offset(rank()) * MPI_Offset(block_bytes);
  const double total = double(block_bytes) * tasks();
  const std::string plain = shared_name("plain");
  const double limit = best_of_rounds([&] {
    const int fd = open_plain(plain);
    write_fully(fd, data.data(), data.size(), off_t(at));
    close(fd);
  });
  remove_file(plain);
  const std::string name = shared_name("ours");
  MPI_File fh = open_file(name, key, value);
  const double ours = best_of_rounds([&] {
    if (MPI_File_write_at_all(fh, at, data.data(), int(data.size()), MPI_BYTE, MPI_STATUS_IGNORE) !=
        MPI_SUCCESS)
      MPI_Abort(MPI_COMM_WORLD, 1);
  });
  MPI_File_close(&fh);
  remove_file(name);
  return {total / ours, total / limit};
}

// Piece k of task r lies at (k * tasks + r) * 64: the view's tile says so once, the plain writer
// makes one call per piece.
Pair interleaved() {
  const int n = tasks();
  std::vector<char> data(std::size_t(pieces) * piece_bytes, char('a' + rank() % 26));
  const double total = double(data.size()) * n;
  const std::string plain = shared_name("pieces-plain");
  const double limit = best_of_rounds([&] {
    const int fd = open_plain(plain);
    for (int k = 0; k < pieces; ++k)
      write_fully(fd, data.data() + std::size_t(k) * piece_bytes, piece_bytes,
                  off_t((std::int64_t(k) * n + rank()) * piece_bytes));
    close(fd);
  });
  remove_file(plain);
  const std::string name = shared_name("pieces-ours");
  MPI_File fh = open_file(name, nullptr, nullptr);
  MPI_Datatype piece, tile;
  MPI_Type_contiguous(piece_bytes, MPI_BYTE, &piece);
  MPI_Type_create_resized(piece, 0, MPI_Aint(n) * piece_bytes, &tile);
  MPI_Type_commit(&tile);
  MPI_File_set_view(fh, MPI_Offset(rank()) * piece_bytes, MPI_BYTE, tile, "native", MPI_INFO_NULL);
  const double ours = best_of_rounds([&] {
    if (MPI_File_write_at_all(fh, 0, data.data(), int(data.size()), MPI_BYTE, MPI_STATUS_IGNORE) !=
        MPI_SUCCESS)
      MPI_Abort(MPI_COMM_WORLD, 1);
  });
  MPI_File_close(&fh);
  MPI_Type_free(&piece);
  MPI_Type_free(&tile);
  remove_file(name);
  return {total / ours, total / limit};
}

// Each task's own region, written collectively with the sparse hint against without it: in the
// plain cycles every task sends every responder a command in every stripe, with the hint only
// the task whose region it is.
Pair regions() {
  std::vector<char> data(region_bytes, char('a' + rank() % 26));
  const auto at = MPI_Offset(rank()) * MPI_Offset(region_bytes);
  const double total = double(region_bytes) * tasks();
  auto write_with = [&](const char* leaf, const char* sparse) {
    const std::string name = shared_name(leaf);
    MPI_File fh = open_file(name, "ORVEK_sparse_access", sparse);
    const double t = best_of_rounds([&] {
      if (MPI_File_write_at_all(fh, at, data.data(), int(data.size()), MPI_BYTE,
                                MPI_STATUS_IGNORE) != MPI_SUCCESS)
        MPI_Abort(MPI_COMM_WORLD, 1);
    });
    MPI_File_close(&fh);
    remove_file(name);
    return t;
  };
  const double plain = write_with("regions-plain", "false");
  const double sparse = write_with("regions-sparse", "true");
  return {total / sparse, total / plain};
}

// The file's buffer size, the block that one responder serves.
MPI_Offset buffer_size(MPI_File fh) {
  MPI_Info info;
  MPI_File_get_info(fh, &info);
  char text[32] = {};
  int found = 0;
  MPI_Info_get(info, "ORVEK_io_buffer_size", sizeof text - 1, text, &found);
  MPI_Info_free(&info);
  return found ? std::atoll(text) : 0;
}

// Microseconds of one write of each task's own kilobyte at the start of its own block, so that
// one stripe holds them all and each goes to another responder: collective against independent.
Pair small_pieces() {
  std::vector<char> data(small_bytes, char('a' + rank() % 26));
  const std::string name = shared_name("small");
  MPI_File fh = open_file(name, nullptr, nullptr);
  const MPI_Offset at = MPI_Offset(rank()) * buffer_size(fh);
  auto each = [&](auto write) {
    return best_of_rounds([&] {
             for (int i = 0; i < small_writes; ++i)
               if (write(fh, at, data.data(), small_bytes, MPI_BYTE, MPI_STATUS_IGNORE) !=
                   MPI_SUCCESS)
                 MPI_Abort(MPI_COMM_WORLD, 1);
           }) /
           small_writes;
  };
  const double alone = each(MPI_File_write_at);
  const double together = each(MPI_File_write_at_all);
  MPI_File_close(&fh);
  remove_file(name);
  return {together, alone};
}

void print_row(const char* name, const char* label, Pair p, double at_least, bool last) {
  const double mb = 1e-6;
  std::printf(
      "    {\"name\": \"%s\", \"label\": \"%s\", \"ours\": %.3f, \"limit\": %.3f, \"ratio\": %.3f, "
      "\"at_least\": %.2f}%s\n",
      name, label, p.ours * mb, p.limit * mb, p.ours / p.limit, at_least, last ? "" : ",");
}

void print_time_row(const char* name, const char* label, Pair p, double at_most) {
  const double us = 1e6;
  std::printf(
      "    {\"name\": \"%s\", \"label\": \"%s\", \"ours\": %.3f, \"limit\": %.3f, \"ratio\": %.3f, "
      "\"at_most\": %.2f},\n",
      name, label, p.ours * us, p.limit * us, p.ours / p.limit, at_most);
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  const Pair by_default = contiguous(nullptr, nullptr);
  const Pair large_blocks = contiguous("ORVEK_largeblock_io", "true");
  const Pair pieces_together = interleaved();
  const Pair own_regions = regions();
  const Pair small = small_pieces();
  if (rank() == 0) {
    std::printf("{\n  \"benchmarks\": [\n");
    print_time_row("file_write_all/1KiB", "us; write_at", small, 4.0);
    print_row("file_write/contiguous", "MB/s; pwrite", by_default, 0.8, false);
    print_row("file_write/contiguous_largeblock", "MB/s; pwrite", large_blocks, 0.9, false);
    print_row("file_write_all/interleaved_64B", "MB/s; pwrite each", pieces_together, 5.0, false);
    print_row("file_write_all/own_regions_sparse", "MB/s; without the hint", own_regions, 1.0,
              true);
    std::printf("  ]\n}\n");
    std::fflush(stdout);
  }
  MPI_Finalize();
  return 0;
}
