// A stream of frames to and from another process of the job, over descriptors that never block.
// The launcher's processes each run one poll loop; a channel queues what it cannot write at once
// and collects partial frames until they are whole, so no process waits on a slow peer.
//
// A channel belongs to one thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/roq/job_wire.h"

namespace roq::launcher {

struct Message {
  Frame frame;
  std::string payload;
};

class Channel {
 public:
  Channel() = default;
  // Makes both descriptors nonblocking; the channel closes them. They may be one descriptor.
  Channel(int in, int out);
  Channel(Channel&& other) noexcept;
  Channel& operator=(Channel&& other) noexcept;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel();

  int in() const { return in_; }
  int out() const { return out_; }
  bool readable() const { return in_ >= 0; }
  bool writable() const { return out_ >= 0; }

  void send(FrameKind kind, int task, int value, std::string_view payload = {});

  // Reads what has arrived. False at end of stream or on error; the input side is then closed.
  bool receive();
  // The next whole frame received, if any. A frame too long to be real closes the input.
  std::optional<Message> next();

  // Drops what was received before the first occurrence of `mark` and returns it; all of it, but
  // for a tail that may begin the mark, while the mark has not come.
  std::string skip_to(std::string_view mark);

  // Writes what it can of the queue. False when the peer is gone; the output side is then closed
  // and later frames are dropped.
  bool flush();
  // Writes the whole queue, waiting at most `milliseconds` for the peer to take it.
  void drain(int milliseconds);
  bool wants_to_write() const { return out_ >= 0 && queued() > 0; }
  std::size_t queued() const { return output_.size() - written_; }

  void close_input();
  void close_output();

 private:
  int in_ = -1;
  int out_ = -1;
  std::string input_;
  std::size_t consumed_ = 0;
  std::string output_;
  std::size_t written_ = 0;
};

}  // namespace roq::launcher
