// File I/O on the thread's communicator: each task writes a block at its own offset, from a
// derived memory layout, alone or collectively; after sync, barrier, sync, it reads its right
// neighbour's block back into the same layout.
#include "tests/soak/soak.h"

namespace soak {

namespace {
// Cuts the 262145-byte edge and the 1 MiB far draw alike to 262144 bytes.
constexpr std::size_t most_block_bytes = 256 * 1024;
}  // namespace

void use_files(Round& round, const std::string& folder) {
  round.part = "files";
  Draws& d = round.draws;
  // Layout, count and access mode must be equal on every task: the offsets and the collective
  // calls rest on it.
  const Layout& l = layouts()[std::size_t(d.below(int(layouts().size())))];
  const int count = draw_count(d, l, most_block_bytes);
  const bool collective = d.chance(50);
  const std::string path =
      folder + "/thread" + std::to_string(round.thread) + "-round" + std::to_string(round.number);
  // The span is memory with gaps; the block is data alone, packed in the file. Three items of
  // 'every other int' span 24 bytes but take 12 in the file, so rank 2 writes at byte 24.
  const std::size_t span = std::size_t(count) * std::size_t(l.extent);
  const MPI_Offset block = MPI_Offset(count) * MPI_Offset(l.size);
  const int right = (round.rank + 1) % round.size;

  MPI_File file;
  check_call(round, "MPI_File_open",
             MPI_File_open(round.comm, path.c_str(), MPI_MODE_CREATE | MPI_MODE_RDWR, MPI_INFO_NULL,
                           &file));
  std::vector<std::byte> mine(span);
  fill_seeded(mine, key_of(round.key, std::uint64_t(round.rank)));
  MPI_Status status;
  const MPI_Offset at = block * round.rank;
  check_call(round, collective ? "MPI_File_write_at_all" : "MPI_File_write_at",
             collective ? MPI_File_write_at_all(file, at, mine.data(), count, l.type, &status)
                        : MPI_File_write_at(file, at, mine.data(), count, l.type, &status));
  int done = -1;
  MPI_Get_count(&status, l.type, &done);
  const std::string what = std::string(collective ? "collective " : "") + "file access of " +
                           std::to_string(count) + " '" + l.name + "'";
  expect(done == count, round, what + ": the write's status counts " + std::to_string(done));

  // The first sync hands over this task's writes, the barrier puts them before any read, and the
  // second lets this task see the others'. Without all three MPI does not promise that the read
  // finds the neighbour's block.
  check_call(round, "MPI_File_sync", MPI_File_sync(file));
  check_call(round, "MPI_Barrier", MPI_Barrier(round.comm));
  check_call(round, "MPI_File_sync", MPI_File_sync(file));

  std::vector<std::byte> back(span, untouched);
  const MPI_Offset theirs = block * right;
  check_call(round, collective ? "MPI_File_read_at_all" : "MPI_File_read_at",
             collective ? MPI_File_read_at_all(file, theirs, back.data(), count, l.type, &status)
                        : MPI_File_read_at(file, theirs, back.data(), count, l.type, &status));
  MPI_Get_count(&status, l.type, &done);
  expect(done == count, round, what + ": the read's status counts " + std::to_string(done));
  // The neighbour's bytes are rebuilt from its rank and the round's key, so nobody has to send
  // them.
  std::vector<std::byte> sent(span);
  fill_seeded(sent, key_of(round.key, std::uint64_t(right)));
  expect_bytes(round, what + " read back from task " + std::to_string(right), back,
               expected_items(l, count, sent));

  check_call(round, "MPI_File_close", MPI_File_close(&file));
  // A close need not wait for the other tasks; the barrier keeps task 0 from deleting a file still
  // open elsewhere.
  check_call(round, "MPI_Barrier", MPI_Barrier(round.comm));
  if (round.rank == 0)
    check_call(round, "MPI_File_delete", MPI_File_delete(path.c_str(), MPI_INFO_NULL));
}

}  // namespace soak
