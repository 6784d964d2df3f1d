/*
 * Collects pieces of data as records in per-rank streams and turns each stream into one layout
 * program. All streams draw their records from one pool, whose unused entries form a free list.
 * Appending either extends the stream's last record or links a new one, and keeps a running count
 * of the program words needed. Flushing walks the chain in order, emits the instructions, and
 * gives records and datatype references back. Both must take the same decisions about sharing and
 * operator changes, or the word count no longer fits the program.
 */
#include "mpi/win/batch.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "mpi/core/type_record.h"

namespace mpi::win {

namespace {

// A record is 32 bytes; the hint counts kilobytes.
constexpr std::int64_t records_per_kib = 1024 / sizeof(concat_rec_t);
// One operation may need a new record on the origin side and another on the target side, so a
// smaller cache could not hold even one.
constexpr int min_cache_records = 2;

void put64(std::vector<std::uint32_t>& code, std::int64_t v) {
  std::uint32_t w[2];
  std::memcpy(w, &v, sizeof v);
  code.push_back(w[0]);
  code.push_back(w[1]);
}

bool is_dense(const vorn::dgsp_descr_t& p) { return p.density == vorn::Density::dense; }

// The first and one past the last byte that `count` items starting at `address` touch.
struct Span {
  std::int64_t low, high;
};
// Looks at both the first and the last item, so a negative extent works too. For address 1000,
// count 3, extent 16 and bounds 0 to 12, the last item is shifted by 32 and the span is 1000 to
// 1044. The count must be at least 1.
Span span_of(const vorn::dgsp_descr_t& p, std::uint64_t address, std::int32_t count) {
  const std::int64_t base = std::int64_t(address);
  const std::int64_t last = std::int64_t(count - 1) * p.extent;
  return {base + std::min<std::int64_t>(p.left_extent, p.left_extent + last),
          base + std::max<std::int64_t>(p.right_extent, p.right_extent + last)};
}

}  // namespace

int cache_records(std::int64_t hint_kib, int ranks) {
  std::int64_t records = hint_kib < 0 ? default_cache_records : hint_kib * records_per_kib;
  if (records < min_cache_records) return 0;
  // The cap applies to the default as well: 2048 records shrink to 1000 for one rank but stay 2048
  // for four. A hint of 1 gives 32 records.
  records = std::min<std::int64_t>(records, std::int64_t(max_cache_records_per_rank) * ranks);
  return int(std::min<std::int64_t>(records, std::numeric_limits<int>::max()));
}

win_cache_t::win_cache_t(int ranks, int records) : ranks_(ranks), pool_(std::size_t(records)) {
  for (auto& set : streams_) set.assign(std::size_t(ranks), concat_stream_t{});
  // Threads all records into the free list through `next`; -1 ends it.
  for (int r = 0; r < records; ++r) pool_[std::size_t(r)].next = r + 1 < records ? r + 1 : -1;
  free_head_ = 0;
  nfree_ = records;
}

// Does not test for an empty pool, where the head is -1 and no valid index; append relies on its
// caller for free records.
int win_cache_t::take_record() {
  const int r = free_head_;
  free_head_ = pool_[std::size_t(r)].next;
  --nfree_;
  return r;
}

void win_cache_t::give_back(int record) {
  pool_[std::size_t(record)].next = free_head_;
  free_head_ = record;
  ++nfree_;
}

void win_cache_t::append(concat_stream_t& s, StreamSide side, bool accumulate, int op,
                         std::int64_t bytes, std::uint64_t address, std::int32_t count, int type,
                         const BatchTypes& types) {
  const vorn::dgsp_descr_t& p = *types.program(type);
  const int basic = types.basic_type(type);
  // A new stream starts with operator and basic type -1, so its first accumulate on the target
  // side counts as a change and gets its instruction.
  const bool op_change =
      accumulate && side == StreamSide::target && (op != s.op || basic != s.basic);
  s.bytes += bytes;

  if (!s.empty() && !op_change && type == s.type) {
    concat_rec_t& last = pool_[std::size_t(s.last)];
    // The new piece starts exactly where the last record ends: two items of extent 8 at 1000 are
    // continued at 1016. The merged record needs no further program words and no second datatype
    // reference.
    if (address == last.address + std::uint64_t(std::int64_t(last.count) * p.extent)) {
      last.count += count;
      return;
    }
  }

  const int r = take_record();
  if (s.empty()) {
    s.first = r;
  } else {
    pool_[std::size_t(s.last)].next = r;
  }
  s.last = r;
  s.type = type;
  s.op = op;
  s.basic = basic;

  bool shared = false;
  if (op_change) s.words += vorn::accumulate_words;
  if (is_dense(p)) {
    s.words += vorn::copy_words;
  } else {
    s.words += vorn::gosub_words;
    // Only the first listed use of a datatype pays for its program. Once the list is full, a
    // further datatype is never found here, so each of its records counts a full copy.
    shared = std::find(s.listed, s.listed + s.nlisted, type) != s.listed + s.nlisted;
    if (!shared) {
      s.words += p.code_words;
      s.depth = std::max(s.depth, p.depth);
      if (s.nlisted < listed_types) s.listed[s.nlisted++] = type;
    }
  }
  pool_[std::size_t(r)] = {.address = address,
                           .count = count,
                           .type = type,
                           .shared = std::uint16_t(shared),
                           .op_change = std::uint16_t(op_change),
                           .op = op,
                           .next = -1};
  types.hold(type);
}

void win_cache_t::flush(concat_stream_t& s, const BatchTypes& types,
                        std::vector<std::uint32_t>& code, vorn::dgsp_descr_t& descr) {
  code.clear();
  code.reserve(std::size_t(s.words));
  // Where each listed datatype's program was placed in this program.
  std::int32_t placed_at[listed_types];
  std::fill(placed_at, placed_at + listed_types, -1);
  std::int64_t low = std::numeric_limits<std::int64_t>::max();
  std::int64_t high = std::numeric_limits<std::int64_t>::min();

  for (int r = s.first; r >= 0;) {
    // A copy, so that rec.next still leads onward after give_back has relinked the pool entry.
    const concat_rec_t rec = pool_[std::size_t(r)];
    const vorn::dgsp_descr_t& p = *types.program(rec.type);
    const Span span = span_of(p, rec.address, rec.count);
    low = std::min(low, span.low);
    high = std::max(high, span.high);

    if (rec.op_change) {
      code.push_back(std::uint32_t(vorn::Op::accumulate));
      code.push_back(std::uint32_t(rec.op));
      code.push_back(std::uint32_t(types.basic_type(rec.type)));
    }
    const std::int32_t w = std::int32_t(code.size());
    if (is_dense(p)) {
      code.push_back(std::uint32_t(vorn::Op::copy));
      code.push_back(0);
      put64(code, std::int64_t(rec.count) * p.size);
      put64(code, std::int64_t(rec.address) + p.left_extent);
    } else {
      const std::int32_t* listed = std::find(s.listed, s.listed + s.nlisted, rec.type);
      const std::int32_t slot = std::int32_t(listed - s.listed);
      const bool placed = slot < s.nlisted && placed_at[slot] >= 0;
      // Offsets count from the GOSUB's own first word. With a 20-word program, a first GOSUB at
      // word 0 has target 10 and resume 30, past the program that follows it. A second at word 30
      // jumps back with target -20 and resumes at 10, right behind itself.
      const std::int32_t target = placed ? placed_at[slot] - w : vorn::gosub_words;
      const std::int32_t resume = placed ? vorn::gosub_words : vorn::gosub_words + p.code_words;
      code.push_back(std::uint32_t(vorn::Op::gosub));
      code.push_back(std::uint32_t(target));
      code.push_back(std::uint32_t(resume));
      code.push_back(0);
      put64(code, rec.count);
      put64(code, std::int64_t(rec.address));
      put64(code, p.extent);
      if (!placed) {
        if (slot < s.nlisted) placed_at[slot] = w + vorn::gosub_words;
        append_program(code, p, rec.op, types.basic_type(rec.type));
      }
    }
    // Dropped only now, because the datatype's program was read and perhaps copied above.
    types.drop(rec.type);
    const int next = rec.next;
    give_back(r);
    r = next;
  }
  const std::int32_t w = std::int32_t(code.size());
  code.push_back(std::uint32_t(vorn::Op::iterate));
  // Leads back to the first word of the program, as w is the offset of the ITERATE itself.
  code.push_back(std::uint32_t(-w));

  descr = {};
  descr.code_words = std::int32_t(code.size());
  descr.depth = s.depth + 1;
  descr.density = vorn::Density::general;
  descr.size = s.bytes;
  descr.extent = 0;
  descr.left_extent = low;
  descr.right_extent = high;
  // Also forgets the listed datatypes, whose positions were valid only inside the program just
  // written.
  s = concat_stream_t{};
}

void append_program(std::vector<std::uint32_t>& code, const vorn::dgsp_descr_t& program, int op,
                    int basic_type) {
  const std::size_t start = code.size();
  code.insert(code.end(), program.code, program.code + program.code_words);
  if (op < 0 || basic_type != dt::short_int) return;
  // Each pair's 6 data bytes travel as its whole 8-byte extent: the first piece of every pair
  // grows to 8 bytes and the second shrinks to nothing.
  constexpr std::int64_t pair_bytes = 8;
  // Steps over whole instructions until the first MCOPY. Only lengths in the copy are overwritten,
  // so the registered program and the word count stay as they are.
  for (std::size_t pc = start; pc < code.size();) {
    switch (vorn::Op(code[pc])) {
      case vorn::Op::mcopy: {
        const std::uint32_t pieces = code[pc + 1];
        // Each piece takes four words, with its length at pc + 4 for piece 0 and pc + 8 for piece
        // 1. An unpaired last piece is left alone.
        for (std::uint32_t k = 0; k + 1 < pieces; k += 2) {
          const std::int64_t lengths[2] = {pair_bytes, 0};
          for (int j = 0; j < 2; ++j)
            std::memcpy(&code[pc + 4 + 4 * std::size_t(k + j)], &lengths[j], sizeof(std::int64_t));
        }
        return;
      }
      case vorn::Op::gosub: pc += vorn::gosub_words; break;
      case vorn::Op::iterate: pc += vorn::iterate_words; break;
      case vorn::Op::accumulate: pc += vorn::accumulate_words; break;
      default: return;  // a COPY first: nothing to widen
    }
  }
}

}  // namespace mpi::win
