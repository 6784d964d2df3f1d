// Batching of small one-sided operations. A window with a cache collects operations of at most
// `batch_bytes` per target in pairs of streams, one for the origin side and one for the target
// side, and sends each pair as one operation whose data on both sides is described by a layout
// program generated here from the collected pieces: a COPY for each run of a dense datatype, a
// GOSUB into the datatype's program for any other, and an accumulate instruction wherever the
// operator or the basic type changes. Adjacent pieces of one datatype merge into one record; up to
// `listed_types` non-dense datatypes per stream share one copy of their program.
//
// The generator is plain logic over the records; it learns what it needs of a datatype through
// `BatchTypes`. Guarded by the window mutex.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/vorn/vorn.h"

namespace mpi::win {

inline constexpr std::int64_t batch_bytes = 4096;
inline constexpr int listed_types = 5;
inline constexpr int default_cache_records = 2048;
inline constexpr int max_cache_records_per_rank = 1000;

// What the generator asks of a datatype handle. The window room fills it from the datatype table;
// a record holds one reference on its datatype from its append to its flush.
struct BatchTypes {
  const vorn::dgsp_descr_t* (*program)(int type);  // the registered program; its code is readable
  int (*basic_type)(int type);                     // -1 when the type mixes basic types
  void (*hold)(int type);
  void (*drop)(int type);
};

struct concat_rec_t {
  std::uint64_t address;  // origin: the buffer address; target: bytes from the window's base
  std::int32_t count;
  std::int32_t type;
  std::uint16_t shared;     // the datatype's program is placed earlier in the same program
  std::uint16_t op_change;  // an accumulate instruction precedes the record
  std::int32_t op;          // -1 for put and get
  std::int32_t next;        // -1 for the last record
};
static_assert(sizeof(concat_rec_t) == 32);

struct concat_stream_t {
  std::int32_t first = -1;
  std::int32_t last = -1;
  std::int32_t words = 0;  // program words needed so far, without the closing ITERATE
  std::int32_t depth = 1;
  std::int64_t bytes = 0;
  std::int32_t op = -1;  // of the last record
  std::int32_t basic = -1;
  std::int32_t type = -1;
  std::int32_t listed[listed_types] = {};  // datatypes whose program is already in the stream
  std::int32_t nlisted = 0;

  bool empty() const { return first < 0; }
};

enum class StreamSide : int { origin = 0, target = 1 };

// The four stream arrays of a cache, one stream per target rank in each.
enum class StreamSet : int {
  put_origin = 0,  // puts and accumulates
  put_target = 1,
  get_origin = 2,
  get_target = 3,
};

class win_cache_t {
 public:
  // `records` at least 2.
  win_cache_t(int ranks, int records);

  concat_stream_t& stream(StreamSet set, int rank) { return streams_[int(set)][rank]; }
  int ranks() const { return ranks_; }
  int free_records() const { return nfree_; }

  // The element size of the accumulates batched now; 0 while puts or gets are batched.
  std::int32_t element_size = 0;

  // Adds one side of an operation of `bytes` bytes to `stream`. The caller made sure that two
  // records are free.
  void append(concat_stream_t& stream, StreamSide side, bool accumulate, int op, std::int64_t bytes,
              std::uint64_t address, std::int32_t count, int type, const BatchTypes& types);

  // Writes the stream's program, closing ITERATE included, into `code`, describes it in `descr`
  // (whose code pointer is left for the caller) and empties the stream, dropping the records'
  // datatype references. The stream's words must already count the ITERATE.
  void flush(concat_stream_t& stream, const BatchTypes& types, std::vector<std::uint32_t>& code,
             vorn::dgsp_descr_t& descr);

 private:
  int take_record();
  void give_back(int record);

  int ranks_;
  std::array<std::vector<concat_stream_t>, 4> streams_;
  std::vector<concat_rec_t> pool_;
  std::int32_t free_head_ = 0;
  std::int32_t nfree_ = 0;
};

// Records of a new window's cache: `hint_kib` is the "ORVEK_win_cache" hint in kilobytes, or -1
// without it. 0 means no cache.
int cache_records(std::int64_t hint_kib, int ranks);

// Appends a datatype's program to `code` for data under `op` (-1 for plain data); an accumulate of
// MPI_SHORT_INT pairs moves each pair's whole 8 bytes as one piece.
void append_program(std::vector<std::uint32_t>& code, const vorn::dgsp_descr_t& program, int op,
                    int basic_type);

}  // namespace mpi::win
