// The early-arrival heap and the object pools.
//
// The data of eager messages that arrive before their receive come from a heap of the layer's
// own: small buffers from stacks of ready blocks per size (the quick classes), larger ones from a
// buddy heap of blocks 2^k up to the eager limit; past the heap the system allocator takes over
// and the excess is counted. A second, fixed heap (the envelope memory) holds the records of the
// object pools. Every system allocation is recorded, so that `close_tavo_mm` returns them all.
// Everything here runs with the TAVO lock held; the manager has no lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace [[gnu::visibility("hidden")]] tavo {

inline constexpr int smallest_class_shift = 6;  // class 1 holds 64 bytes
inline constexpr int largest_class = 14;        // 524288 bytes
inline constexpr std::int64_t block_header = 16;
inline constexpr int quick_classes_max = 5;
inline constexpr int quick_blocks = 32;  // ready blocks per quick class
inline constexpr int max_mallocs = 100;
inline constexpr int max_top_blocks = 50;
inline constexpr std::int64_t heap_slack = 0x10000;  // the buddy heap's extra over buffer memory
inline constexpr std::int64_t fixed_chunk = 0x100000;

int init_mpi_mm(std::int64_t eager_limit, std::int64_t buffer_memory, std::int64_t envelope_memory);
void close_tavo_mm();
void* fast_alloc(std::int64_t size);
void fast_free(void* p, std::int64_t size);

void* MPIF_Malloc(std::size_t size);
void MPIF_Free(void* p);

// Statistics counters 12 to 14.
void mm_statistics();

// What the manager chose and what it holds, for the statistics and the tests.
struct MemoryView {
  std::int64_t max_size;
  int max_bucket;
  int flex_count;
  std::int64_t flex_size;
  int top_blocks;
  std::int64_t mem_inuse;   // bytes of early-arrival buffers taken from the system now
  std::int64_t mem_hwmark;  // and at most
};
MemoryView memory_view();
int size_class(std::int64_t size);  // the class that fast_alloc picks for a request

// An object pool: records of one size carved from the fixed heap, recycled through a free list
// and never returned to the system.
struct mao_pool_t {
  void* free_list;
  const char* name;
  std::uint64_t object_size;
  std::uint32_t per_refill;
  mao_pool_t* next;
};
mao_pool_t* MAO_init(const char* name, std::uint64_t object_size, int fill,
                     std::uint32_t per_refill);
void* MAO_malloc(mao_pool_t* pool);
void MAO_free(mao_pool_t* pool, void* object);

// The small-block allocator. The layer does not use it itself.
struct sb_descr_t {
  void* chunks;
  void* free_list;
  std::uint32_t free_count;
  std::uint32_t in_use;
  std::uint32_t block_size;
  std::uint32_t increment;
};
sb_descr_t* MPIR_SBinit(std::uint32_t block_size, std::uint32_t initial, std::uint32_t increment);
void* MPIR_SBalloc(sb_descr_t* d);
void MPIR_SBfree(sb_descr_t* d, void* block);
void MPIR_SBdestroy(sb_descr_t* d);

}  // namespace gnu::visibility("hidden")]]tavo
