#include "mpi/coll/shm/bcast_shm.h"

#include <cstring>
#include <memory>

#include "mpi/coll/bcast.h"
#include "mpi/coll/driver.h"
#include "mpi/coll/ports.h"
#include "mpi/coll/shm/control_block.h"
#include "mpi/core/comm_record.h"

namespace mpi::coll::shm {

namespace {

constexpr int slots = 8;

// Where the message's bytes are while they pass through the node: the user buffer itself when
// its elements form one run, else a packed copy that the leader fills before the first chunk and
// the others unpack after the last.
class Stream {
 public:
  Stream(ccl_call_t& d, std::int64_t bytes) : d_(d), bytes_(bytes) {
    if (d.sslot.dense) {
      if (d.sendbuf != nullptr) at_ = static_cast<std::byte*>(d.sendbuf) + d.sslot.true_lb;
    } else if (bytes > 0) {
      packed_ = std::make_unique<std::byte[]>(std::size_t(bytes));
      at_ = packed_.get();
    }
  }
  void pack() {
    if (!packed_) return;
    std::int64_t position = 0;
    ports.layouts.pack(d_.sendbuf, d_.count, d_.sslot.layout, at_, bytes_, &position);
  }
  void unpack() {
    if (!packed_) return;
    std::int64_t position = 0;
    ports.layouts.unpack(at_, bytes_, &position, d_.sendbuf, d_.count, d_.sslot.layout);
  }
  std::byte* at(std::int64_t offset) const { return at_ + offset; }

 private:
  ccl_call_t& d_;
  std::int64_t bytes_;
  std::unique_ptr<std::byte[]> packed_;
  std::byte* at_ = nullptr;
};

}  // namespace

int node_leaders_bcast(const ccl_call_t& d, int junior, int junior_root) {
  if (int fin = ports.core.relock()) return fin;
  comm_of(junior).coll_seq = seq_before(d.tag);
  const int rc = _mpi_bcast(d.sendbuf, d.count, d.sslot.type, junior_root, junior, nullptr, 0);
  if (rc != 0) ports.core.fatal(int(Err::internal_failure), __LINE__, "bcast_shm", rc);
  ports.core.unlock();
  return 0;
}

int bcast_shm_chunked(ccl_call_t& d, const NodeBlocks& nb, bool leads, int leader_index, int junior,
                      int junior_root) {
  // What moves is count x size: a type resized to extent 0 still carries its data.
  const std::int64_t bytes = std::int64_t(d.count) * d.sslot.size;
  const std::int64_t chunk = segment_chunk(*nb.segment);
  const std::int64_t nchunks = (bytes + chunk - 1) / chunk;
  const auto length = [&](std::int64_t j) { return std::min(chunk, bytes - j * chunk); };
  const auto slot = [&](ControlBlock& b, std::int64_t j) {
    return b.scratch() + (j % slots) * chunk;
  };
  ControlBlock block{nb.at(leader_index)};
  std::uint32_t& published = block.words().data_length[0];
  const std::uint32_t tag = published_tag(d.tag);

  if (leads) {
    int rc = 0;
    if (d.nnodes > 1) rc = node_leaders_bcast(d, junior, junior_root);
    if (nb.ntasks == 1) return rc;
    Stream stream{d, bytes};
    stream.pack();
    block.publish(tag, [&](shmcc_ctrl_t& c) {
      word(c.mode).store(std::uint32_t(Mode::in_scratch), std::memory_order_relaxed);
      store64(c.data_length, 0);
      if (nchunks > 0) std::memcpy(slot(block, 0), stream.at(0), std::size_t(length(0)));
    });
    for (std::int64_t i = 1; i < nchunks; ++i) {
      if (i % slots == 0) _barrier_onnode(nb);
      std::memcpy(slot(block, i), stream.at(i * chunk), std::size_t(length(i)));
      block.advance(published, std::uint32_t(i + 1));
    }
    _barrier_onnode(nb);
    block.reset();
    return rc;
  }

  Stream stream{d, bytes};
  block.take(tag);
  for (std::int64_t j = 0; j + 1 < nchunks; ++j) {
    std::memcpy(stream.at(j * chunk), slot(block, j), std::size_t(length(j)));
    if ((j + 1) % slots == 0) _barrier_onnode(nb);
    block.wait_above(published, std::uint32_t(j + 1));
  }
  if (nchunks > 0) {
    const std::int64_t last = nchunks - 1;
    std::memcpy(stream.at(last * chunk), slot(block, last), std::size_t(length(last)));
  }
  stream.unpack();
  _barrier_onnode(nb);
  return 0;
}

}  // namespace mpi::coll::shm
