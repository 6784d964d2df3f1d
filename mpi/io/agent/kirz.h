// The parallel file system's companion library, loaded at run time when a file lives on that file
// system: preallocation, data shipping and access-range hints, which announce the byte ranges the
// next disk accesses touch and release those already done. Every caller falls back to plain
// POSIX calls when the library is missing. The hints are advice: they never change which bytes
// move.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "mpi/io/agent/disk_loop.h"
#include "mpi/io/iolist.h"

namespace mpi {

// The magic number the parallel file system reports through fstatfs; no other file system has it.
inline constexpr long kirz_magic = 0x4b49525a;
inline constexpr int kirz_max_ranges = 8;

struct kirz_functions {
  void* handle;
  int (*fcntl)(int fd, void* block);
  int (*prealloc)(int fd, long long start, long long size);
};

extern kirz_functions _mpi_kirz_fn;
extern int _mpi_kirz_fn_loaded;  // 0 not tried, 1 loaded, -1 failed (never retried)

// 1 when the library and both functions were found, else -1.
int _mpi_kirz_fn_load(kirz_functions* fn);
// 0, or -1 when dlclose failed.
int _mpi_kirz_fn_unload(kirz_functions* fn);
// The library, loaded on first use; false when it is missing.
bool kirz_loaded();

// Data shipping, asked for a descriptor of a file on the parallel file system: the start block
// (8240 bytes, all zero but the file's buffer size as a 32-bit word at byte 40) is offered up to
// three times; true when the file system took it. The stop block is all zero. Failures are the
// caller's to keep silent. The library must be loaded.
inline constexpr std::size_t kirz_shipping_block_bytes = 8240;
inline constexpr std::size_t kirz_shipping_size_at = 40;
inline constexpr int kirz_shipping_tries = 3;
// Whether an open may ask for data shipping: 1 at load; start-up clears it and nothing sets it
// again, so no file asks.
extern int KIRZ_ds_useable;
bool kirz_start_shipping(int fd, std::int32_t buffer_size);
void kirz_stop_shipping(int fd);

struct kirz_range {
  std::int64_t block;
  std::int32_t start;  // within the block
  std::int32_t length;
  std::int32_t write;
  std::int32_t pad;
};
static_assert(sizeof(kirz_range) == 24);

struct KIRZ_mar {
  std::int32_t total_length;  // 416
  std::int32_t version;       // 1
  std::int32_t error_offset;  // -1
  std::int32_t reserved;
  std::int32_t range_length;    // 400
  std::int32_t structure_type;  // 1003: multiple access ranges
  std::int32_t requested;       // in; the file system lowers it to what it accepted
  std::int32_t released;
  kirz_range access[kirz_max_ranges];
  kirz_range release[kirz_max_ranges];
};
static_assert(sizeof(KIRZ_mar) == 416 && offsetof(KIRZ_mar, access) == 32 &&
              offsetof(KIRZ_mar, release) == 224);

KIRZ_mar kirz_mar_template();

// The ranges announced and not yet released.
struct kirz_ring {
  kirz_range entries[kirz_max_ranges];
};

// Whether the access is irregular enough to be worth hints.
bool _kirz_use_mar(const iolist& l);

void _kirz_release_prefetch(kirz_ring& ring, int read_position, int release_count,
                            int write_position, int* range_count, std::int64_t block_size,
                            std::int64_t* iolist_index, std::int64_t* offset, const iolist& l,
                            KIRZ_mar* block, int write, int fd, int* done);

// The disk loop with hints announced ahead of the transfers and released after them. The data
// lie packed in list order in `buffer`, or, with `placed_base`, each piece at its file offset
// minus that base, as a collective cycle's buffer holds its block; there a failure also ends the
// data that a read delivers.
DiskOutcome windowed_disk_loop(int fd, const iolist& list, std::byte* buffer, Direction direction,
                               std::mutex& descriptor_mutex, std::int64_t block_size,
                               std::optional<std::int64_t> placed_base = std::nullopt);

}  // namespace mpi
