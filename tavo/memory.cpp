/*
 * Serves early-arrival buffers from a preallocated heap and carves pool records from a second,
 * growing one. init_mpi_mm lays out the first heap as quick blocks followed by top blocks, and
 * must succeed before the manager is used. fast_alloc tries the quick stack, then the buddy lists,
 * then the system, and fast_free tells by address and block header which of them gets the block
 * back. The pools and quick stacks live in memory from fix_alloc, so close_tavo_mm invalidates
 * them along with the heap. The MPIR_SB functions use the system allocator instead and do not need
 * init_mpi_mm.
 */
#include "tavo/memory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/roq/messages.h"
#include "tavo/errors.h"
#include "tavo/peers.h"
#include "tavo/statistics.h"

namespace [[gnu::visibility("hidden")]] tavo {

std::int64_t _mp_mem_inuse = 0;
std::int64_t _mp_mem_hwmark = 0;
std::int64_t _mp_mem_used = 0;
std::int64_t _mp_envelope_mem_used = 0;
std::int64_t _mp_prealloc_envelope_mem = 0;

namespace {

// In front of every heap block. A buddy block's class size includes it; a quick block is this
// much longer than its class size.
struct BlockHeader {
  std::uint8_t buddy;  // 1 buddy block, 0 quick block
  // For a buddy block 1 means free and 0 in use; for a quick block it is the class whose stack
  // takes the block back. Read `buddy` first to know which meaning holds.
  std::uint8_t free_or_quick_class;
  std::uint8_t buddy_class;
  std::uint8_t unused[5];
  // Buddy offsets are counted from here, since heap addresses are not aligned to the block size.
  // Null in quick blocks, which are never split or merged.
  BlockHeader* top;  // the top block this one was cut from
};
static_assert(sizeof(BlockHeader) == block_header);

// A free buddy block keeps its list links at the start of its data area.
struct FreeLinks {
  BlockHeader* next;
  BlockHeader* prev;
};
// Valid only while the block is free, because the links share their bytes with the caller's data.
// The smallest block has 64 - 16 = 48 bytes behind its header, enough for both.
FreeLinks& links(BlockHeader* b) { return *reinterpret_cast<FreeLinks*>(b + 1); }

enum class Chunk : int { fixed = 0, buddy = 1 };
struct MallocRecord {
  void* p;
  std::int64_t size;
  Chunk kind;
};

constexpr int units_max = (1 << (largest_class - 1)) + 2;

struct Manager {
  std::int64_t sizetable[largest_class + 1] = {};
  std::uint8_t sizetrans[units_max + 1] = {};
  std::int64_t max_size = 0;
  int max_bucket = 0;
  int flex_count = 0;
  std::int64_t flex_size = 0;
  std::int64_t TAVO_mem_size = 0;
  char* heap = nullptr;
  char* end_heap_ptr = nullptr;
  char* buddy_heap_ptr = nullptr;
  BlockHeader* free_buddy[largest_class + 1] = {};
  // flex_stack[b][flex_sp[b]] is the next ready block of class b; slots below flex_sp are stale.
  // flex_sp runs from 0, all ready, to quick_blocks, none left.
  BlockHeader** flex_stack[quick_classes_max + 1] = {};
  int flex_sp[quick_classes_max + 1] = {};
  char* fix_heap = nullptr;
  char* fix_heap_ptr = nullptr;
  char* end_fix_heap_ptr = nullptr;
  MallocRecord* malloc_list = nullptr;
  int nMallocs = 0;
  mao_pool_t* mao_objects = nullptr;
  int top_blocks = 0;
};
Manager mm;

// The table of system allocations has a fixed size, so the envelope memory can grow only so
// far however much memory is free: say that it is this limit, and which setting moves it, before
// the fatal report's plain "memory is exhausted".
[[gnu::cold]] void say_envelope_memory_full() {
  // The buddy heap and the envelope memory's first chunk hold the first two records.
  constexpr int further_chunks = max_mallocs - 2;
  roq::LockMsg();
  roq::_sayMessage_noX(roq::Severity::error, roq::roq_cat,
                       roq::LauncherMessage::envelope_memory_full,
                       static_cast<long long>(_mp_prealloc_envelope_mem), further_chunks,
                       static_cast<long long>(fixed_chunk));
  roq::UnlockMsg();
}

// False when the table is full, which is fatal; the caller keeps nothing it could not record.
bool record(void* p, std::int64_t size, Chunk kind) {
  if (mm.nMallocs >= max_mallocs) {
    say_envelope_memory_full();
    giveup(rc(Err::no_memory));
    return false;
  }
  mm.malloc_list[mm.nMallocs++] = {p, size, kind};
  return true;
}

std::int64_t round_up(std::int64_t n, std::int64_t to) { return (n + to - 1) / to * to; }

// Carves `bytes` from the fixed heap, taking a new chunk when the current one is too short (its
// rest is abandoned).
void* fix_alloc(std::int64_t bytes) {
  bytes = round_up(bytes, 8);
  if (mm.fix_heap_ptr == nullptr || bytes > mm.end_fix_heap_ptr - mm.fix_heap_ptr) {
    const std::int64_t size = bytes > fixed_chunk ? bytes : fixed_chunk;
    char* chunk = static_cast<char*>(std::malloc(static_cast<std::size_t>(size)));
    if (chunk == nullptr) {
      giveup(rc(Err::no_memory));
      return nullptr;
    }
    // Recorded before the manager switches to it, so a refused chunk can be freed with the old one
    // still current.
    if (!record(chunk, size, Chunk::fixed)) {
      std::free(chunk);
      return nullptr;
    }
    mm.fix_heap = mm.fix_heap_ptr = chunk;
    mm.end_fix_heap_ptr = chunk + size;
  }
  void* p = mm.fix_heap_ptr;
  mm.fix_heap_ptr += bytes;
  return p;
}

void push_free(BlockHeader* b, int cls) {
  b->buddy = 1;
  b->free_or_quick_class = 1;
  b->buddy_class = static_cast<std::uint8_t>(cls);
  links(b).prev = nullptr;
  links(b).next = mm.free_buddy[cls];
  if (mm.free_buddy[cls]) links(mm.free_buddy[cls]).prev = b;
  mm.free_buddy[cls] = b;
}

// Finds the list through buddy_class, so the class may be changed only after this call.
void unlink_free(BlockHeader* b) {
  const int cls = b->buddy_class;
  FreeLinks& l = links(b);
  if (l.prev)
    links(l.prev).next = l.next;
  else
    mm.free_buddy[cls] = l.next;
  if (l.next) links(l.next).prev = l.prev;
  b->free_or_quick_class = 0;
}

// Cuts the next top block from the uncut part of the heap; false when it does not fit.
bool cut_top_block() {
  // The extra header length leaves room for a request of exactly max_size: with 4096 the block is
  // 4112 bytes long, although its class size is 4096.
  const std::int64_t size = mm.max_size + block_header;
  if (mm.end_heap_ptr - mm.buddy_heap_ptr < size) return false;
  BlockHeader* b = reinterpret_cast<BlockHeader*>(mm.buddy_heap_ptr);
  mm.buddy_heap_ptr += size;
  b->top = b;
  push_free(b, mm.max_bucket);
  ++mm.top_blocks;
  return true;
}

bool in_heap(const void* p) {
  return p >= static_cast<const void*>(mm.heap) && p < static_cast<const void*>(mm.end_heap_ptr);
}

void* take_from_system(std::int64_t size) {
  void* p = std::malloc(static_cast<std::size_t>(size));
  if (p == nullptr) {
    giveup(rc(Err::no_memory));
    return nullptr;
  }
  // Counts the class size, not the request: 100 bytes are class 2 and count as 128. fast_free
  // subtracts in the same way, so it must be given the same size. The block is not in malloc_list;
  // fast_free returns it.
  _mp_mem_inuse += mm.sizetable[size_class(size)];
  if (_mp_mem_inuse > _mp_mem_hwmark) _mp_mem_hwmark = _mp_mem_inuse;
  return p;
}

}  // namespace

// The class has to hold data and header: 48 bytes need one unit and give class 1, 49 need two and
// give class 2 if there is one. The result never exceeds max_bucket, whose blocks still take
// max_size bytes.
int size_class(std::int64_t size) {
  const std::int64_t units = (size + block_header + 63) / 64;
  return mm.sizetrans[units < units_max ? units : units_max];
}

int init_mpi_mm(std::int64_t eager_limit, std::int64_t buffer_memory,
                std::int64_t envelope_memory) {
  // Drops any earlier state without freeing it, so close_tavo_mm has to run before a second
  // init_mpi_mm.
  mm = Manager{};
  mm.malloc_list = static_cast<MallocRecord*>(std::calloc(max_mallocs, sizeof(MallocRecord)));
  if (mm.malloc_list == nullptr) return errno;
  _mp_mem_inuse = _mp_mem_hwmark = 0;

  // Clamps the limit to 64..262144, then rounds it up to a power of two: 5000 gives k = 13,
  // max_size 8192 and max_bucket 8.
  const std::int64_t limit = eager_limit < 64 ? 64 : eager_limit > 0x40000 ? 0x40000 : eager_limit;
  int k = smallest_class_shift;
  while ((std::int64_t{1} << k) < limit) ++k;
  mm.max_size = std::int64_t{1} << k;
  mm.max_bucket = k - 5;
  mm.flex_count = mm.max_bucket < quick_classes_max ? mm.max_bucket : quick_classes_max;
  for (int b = 1; b <= largest_class; ++b) mm.sizetable[b] = std::int64_t{1} << (b + 5);
  // Class b holds 2^(b-2) < units <= 2^(b-1); unit 1 is class 1; past the top, the top class.
  for (int n = 0; n <= units_max; ++n) {
    int b = 1;
    while (b < mm.max_bucket && (std::int64_t{1} << (b - 1)) < n) ++b;
    mm.sizetrans[n] = static_cast<std::uint8_t>(b);
  }

  mm.TAVO_mem_size = buffer_memory;
  const std::int64_t heap_size = buffer_memory + heap_slack;
  mm.heap = static_cast<char*>(std::malloc(static_cast<std::size_t>(heap_size)));
  if (mm.heap == nullptr) return errno;
  // Recorded at once, so that close_tavo_mm can free the heap even when the next allocation fails.
  // The table is still empty, so neither record here can be refused.
  record(mm.heap, heap_size, Chunk::buddy);
  mm.end_heap_ptr = mm.heap + heap_size;
  mm.fix_heap = static_cast<char*>(std::malloc(static_cast<std::size_t>(envelope_memory)));
  if (mm.fix_heap == nullptr) return errno;
  record(mm.fix_heap, envelope_memory, Chunk::fixed);
  mm.fix_heap_ptr = mm.fix_heap;
  mm.end_fix_heap_ptr = mm.fix_heap + envelope_memory;
  _mp_prealloc_envelope_mem = envelope_memory;

  char* cut = mm.heap;
  for (int b = 1; b <= mm.flex_count; ++b) {
    mm.flex_stack[b] = static_cast<BlockHeader**>(fix_alloc(quick_blocks * sizeof(void*)));
    for (int i = 0; i < quick_blocks; ++i) {
      BlockHeader* q = reinterpret_cast<BlockHeader*>(cut);
      q->buddy = 0;
      q->free_or_quick_class = static_cast<std::uint8_t>(b);
      q->top = nullptr;
      mm.flex_stack[b][i] = q;
      cut += mm.sizetable[b] + block_header;
    }
  }
  // Headers take 32 * 16 = 512 bytes per class, and the doubling sizes sum to the next size less
  // the first. Five classes give 2560 + 32 * (2048 - 64) = 66048.
  mm.flex_size = std::int64_t(mm.flex_count) * 512 +
                 quick_blocks * (mm.sizetable[mm.flex_count + 1] - mm.sizetable[1]);
  mm.buddy_heap_ptr = cut;

  // Quick blocks take up to 66048 bytes of the 65536 of slack, so the last top block may not fit:
  // only those that fit are cut, and allocation falls back to the system past them.
  std::int64_t n = buffer_memory / (mm.max_size + block_header);
  n = n < 1 ? 1 : n > max_top_blocks ? max_top_blocks : n;
  for (std::int64_t i = 0; i < n && cut_top_block(); ++i) {
  }
  return 0;
}

void close_tavo_mm() {
  if (mm.malloc_list == nullptr) return;
  for (int i = 0; i < mm.nMallocs; ++i) std::free(mm.malloc_list[i].p);
  std::free(mm.malloc_list);
  mm = Manager{};
}

void* fast_alloc(std::int64_t size) {
  if (size > mm.max_size) {
    giveup(rc(Err::internal));
    return take_from_system(size);
  }
  const int cls = size_class(size);
  if (cls <= mm.flex_count && mm.flex_sp[cls] < quick_blocks) {
    BlockHeader* q = mm.flex_stack[cls][mm.flex_sp[cls]++];
    return q + 1;
  }
  if (BlockHeader* b = mm.free_buddy[cls]) {
    unlink_free(b);
    return b + 1;
  }
  for (;;) {
    int j = cls + 1;
    while (j <= mm.max_bucket && mm.free_buddy[j] == nullptr) ++j;
    if (j <= mm.max_bucket) {
      BlockHeader* b = mm.free_buddy[j];
      unlink_free(b);
      // Keeps the lower half each time and frees the upper one. From class 3 down to class 1, the
      // parts at offsets 128 and 64 go to lists 2 and 1, and the first 64 bytes are handed out.
      for (int half = j - 1; half >= cls; --half) {
        BlockHeader* upper =
            reinterpret_cast<BlockHeader*>(reinterpret_cast<char*>(b) + mm.sizetable[half]);
        upper->top = b->top;
        push_free(upper, half);
      }
      b->buddy = 1;
      b->free_or_quick_class = 0;
      b->buddy_class = static_cast<std::uint8_t>(cls);
      return b + 1;
    }
    if (!cut_top_block()) break;
  }
  return take_from_system(size);
}

void fast_free(void* p, std::int64_t size) {
  // The address alone decides this, as a block from the system has no BlockHeader to read.
  if (!in_heap(p)) {
    if (p == nullptr) {
      giveup(rc(Err::internal));
      return;
    }
    _mp_mem_inuse -= mm.sizetable[size_class(size)];
    std::free(p);
    return;
  }
  BlockHeader* b = static_cast<BlockHeader*>(p) - 1;
  if (b->buddy == 0) {
    const int cls = b->free_or_quick_class;
    // Blocks may come back in any order: the slot just below the top is stale and simply receives
    // this one.
    mm.flex_stack[cls][--mm.flex_sp[cls]] = b;
    return;
  }
  int cls = b->buddy_class;
  while (cls < mm.max_bucket) {
    const std::int64_t size_of = mm.sizetable[cls];
    const std::int64_t offset = reinterpret_cast<char*>(b) - reinterpret_cast<char*>(b->top);
    char* at = reinterpret_cast<char*>(b);
    // At offset 192 with size 64 the bit is set, so the buddy lies at 128. The merged 128-byte
    // block starts at 128, and its own buddy is at 0.
    BlockHeader* buddy =
        reinterpret_cast<BlockHeader*>((offset & size_of) ? at - size_of : at + size_of);
    // A buddy that was split starts with a header of a smaller class, and one in use has its free
    // mark cleared; either stops the merge.
    if (buddy->buddy != 1 || buddy->free_or_quick_class != 1 || buddy->buddy_class != cls) break;
    unlink_free(buddy);
    if (buddy < b) b = buddy;
    ++cls;
  }
  push_free(b, cls);
}

void* MPIF_Malloc(std::size_t size) {
  void* p = std::malloc(size);
  // malloc(0) may return null without failing, so size 0 is no error. A real failure does not
  // return to the caller, which lets MPIR_SBinit use the result unchecked.
  if (p == nullptr && size != 0) {
    giveup(rc(Err::no_memory));
    close_tavo_mm();
    std::exit(98);
  }
  return p;
}

void MPIF_Free(void* p) { std::free(p); }

void mm_statistics() {
  std::int64_t starving = 0;
  if (opState && tavo_environment) {
    for (int t = 0; t < tavo_environment->tasks; ++t)
      if (opState[t].token_starvation > starving) starving = opState[t].token_starvation;
  }
  set_counter(Counter::token_starvation, starving);

  std::int64_t fixed = 0;
  char* last_end = nullptr;
  for (int i = 0; i < mm.nMallocs; ++i) {
    if (mm.malloc_list[i].kind != Chunk::fixed) continue;
    fixed += mm.malloc_list[i].size;
    last_end = static_cast<char*>(mm.malloc_list[i].p) + mm.malloc_list[i].size;
  }
  // The last fixed chunk is the current one, so its uncarved rest is taken off. Rests abandoned in
  // earlier chunks stay counted: chunks of 1000 and 1048576 bytes with 48576 left give 1001000.
  if (last_end) fixed -= last_end - mm.fix_heap_ptr;
  _mp_envelope_mem_used = fixed;
  set_counter(Counter::envelope_used, fixed);

  if (_mp_mem_hwmark != 0) {
    set_counter(Counter::ea_high_water_mark, _mp_mem_hwmark);
    _mp_mem_used = _mp_mem_hwmark + mm.TAVO_mem_size;
  } else {
    const std::int64_t cut = (mm.buddy_heap_ptr - mm.heap) + 128 * 1024L;
    _mp_mem_used = _mp_mem_hwmark = cut;
    set_counter(Counter::ea_high_water_mark, cut);
  }
}

MemoryView memory_view() {
  return {mm.max_size,   mm.max_bucket, mm.flex_count, mm.flex_size,
          mm.top_blocks, _mp_mem_inuse, _mp_mem_hwmark};
}

mao_pool_t* MAO_init(const char* name, std::uint64_t object_size, int fill,
                     std::uint32_t per_refill) {
  // The pool record lies in the fixed heap too and is not freed singly. Only the pointer to the
  // name is stored, so the text has to outlive the pool.
  mao_pool_t* pool = static_cast<mao_pool_t*>(fix_alloc(sizeof(mao_pool_t)));
  // Objects hold pointers, so they are kept 8-byte aligned.
  *pool = {nullptr, name, (object_size + 7) / 8 * 8, per_refill, mm.mao_objects};
  mm.mao_objects = pool;
  if (fill) {
    // Taking one object and giving it back forces the first refill now.
    void* o = MAO_malloc(pool);
    MAO_free(pool, o);
  }
  return pool;
}

void* MAO_malloc(mao_pool_t* pool) {
  if (pool->free_list == nullptr) {
    const std::int64_t total =
        round_up(static_cast<std::int64_t>(pool->object_size * pool->per_refill), 8);
    char* block = static_cast<char*>(fix_alloc(total));
    if (block == nullptr) return nullptr;
    // Runs from the last object to the first, so that the list hands them out in ascending address
    // order.
    for (std::uint32_t i = pool->per_refill; i-- > 0;) {
      void* o = block + i * pool->object_size;
      *static_cast<void**>(o) = pool->free_list;
      pool->free_list = o;
    }
  }
  void* o = pool->free_list;
  pool->free_list = *static_cast<void**>(o);
  return o;
}

// The link overwrites the object's first eight bytes. Freeing an object twice or into another pool
// would corrupt the list.
void MAO_free(mao_pool_t* pool, void* object) {
  *static_cast<void**>(object) = pool->free_list;
  pool->free_list = object;
}

namespace {
struct SbChunk {
  SbChunk* next;
  std::uint32_t bytes;
  std::uint32_t count;
  std::uint32_t count_again;
  std::uint32_t unused;
};
static_assert(sizeof(SbChunk) == 24);

bool sb_add_chunk(sb_descr_t* d, std::uint32_t count) {
  const std::size_t bytes = std::size_t{count} * d->block_size + sizeof(SbChunk);
  SbChunk* c = static_cast<SbChunk*>(std::calloc(1, bytes));
  if (c == nullptr) {
    callErrorFunction(0, rc(Err::no_memory));
    return false;
  }
  *c = {static_cast<SbChunk*>(d->chunks), static_cast<std::uint32_t>(bytes), count, count, 0};
  d->chunks = c;
  // Blocks start 24 bytes into the chunk, so 8-byte alignment is all they can count on.
  char* blocks = reinterpret_cast<char*>(c + 1);
  for (std::uint32_t i = count; i-- > 0;) {
    void* b = blocks + std::size_t{i} * d->block_size;
    *static_cast<void**>(b) = d->free_list;
    d->free_list = b;
  }
  d->free_count += count;
  return true;
}
}  // namespace

// Block sizes become a multiple of 8, at least 8, to hold the free-list link: 20 becomes 24. With
// `initial` 0 the first chunk waits for the first MPIR_SBalloc.
sb_descr_t* MPIR_SBinit(std::uint32_t block_size, std::uint32_t initial, std::uint32_t increment) {
  sb_descr_t* d = static_cast<sb_descr_t*>(MPIF_Malloc(sizeof(sb_descr_t)));
  *d = {nullptr, nullptr, 0, 0, block_size < 8 ? 8u : (block_size + 7) / 8 * 8, increment};
  if (initial >= 1 && !sb_add_chunk(d, initial)) {
    MPIF_Free(d);
    return nullptr;
  }
  return d;
}

void* MPIR_SBalloc(sb_descr_t* d) {
  if (d->free_list == nullptr && !sb_add_chunk(d, d->increment ? d->increment : 1)) return nullptr;
  void* b = d->free_list;
  d->free_list = *static_cast<void**>(b);
  --d->free_count;
  ++d->in_use;
  return b;
}

void MPIR_SBfree(sb_descr_t* d, void* block) {
  *static_cast<void**>(block) = d->free_list;
  d->free_list = block;
  ++d->free_count;
  --d->in_use;
}

// Frees whole chunks without looking at in_use, so blocks still held become invalid.
void MPIR_SBdestroy(sb_descr_t* d) {
  for (SbChunk* c = static_cast<SbChunk*>(d->chunks); c;) {
    SbChunk* next = c->next;
    std::free(c);
    c = next;
  }
  MPIF_Free(d);
}

}  // namespace gnu::visibility("hidden")]]tavo
