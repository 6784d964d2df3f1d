/*
 * Moves frames over one or two nonblocking descriptors, with a byte buffer for each direction.
 * Outgoing frames are only queued by send and reach the descriptor through flush or drain;
 * incoming bytes are gathered by receive, then taken out by next or passed over by skip_to. An
 * offset into each buffer marks the bytes already used, and -1 stands for a closed side.
 */
#include "platform/launcher/channel.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/launcher/deadline.h"

namespace roq::launcher {
namespace {

constexpr std::size_t read_chunk = 64 * 1024UL;

void set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

Channel::Channel(int in, int out) : in_{in}, out_{out} {
  set_nonblocking(in_);
  if (out_ != in_) set_nonblocking(out_);
}

Channel::Channel(Channel&& other) noexcept { *this = std::move(other); }

Channel& Channel::operator=(Channel&& other) noexcept {
  if (this != &other) {
    close_input();
    close_output();
    in_ = std::exchange(other.in_, -1);
    out_ = std::exchange(other.out_, -1);
    input_ = std::move(other.input_);
    consumed_ = std::exchange(other.consumed_, 0);
    output_ = std::move(other.output_);
    written_ = std::exchange(other.written_, 0);
  }
  return *this;
}

Channel::~Channel() {
  close_input();
  close_output();
}

// With one descriptor for both sides, this only forgets the input's copy; close_output then finds
// the two different and does the closing. The destructor and move assignment rely on this to close
// a shared descriptor exactly once.
void Channel::close_input() {
  if (in_ >= 0 && in_ != out_) ::close(in_);
  in_ = -1;
}

void Channel::close_output() {
  if (out_ >= 0 && out_ != in_) ::close(out_);
  out_ = -1;
  output_.clear();
  written_ = 0;
}

void Channel::send(FrameKind kind, int task, int value, std::string_view payload) {
  if (out_ < 0) return;
  const Frame frame{.kind = kind,
                    .task = task,
                    .bytes = static_cast<std::uint32_t>(payload.size()),
                    .value = value};
  if (written_ > 0 && written_ == output_.size()) {
    output_.clear();
    written_ = 0;
  }
  output_.append(reinterpret_cast<const char*>(&frame), sizeof frame);
  output_.append(payload);
}

// Reads until the descriptor has nothing more, so true can also mean that no byte came. Bytes read
// before the end of the stream stay in the buffer, and next still delivers the whole frames among
// them after a false.
bool Channel::receive() {
  if (in_ < 0) return false;
  for (;;) {
    const std::size_t old = input_.size();
    input_.resize(old + read_chunk);
    const ssize_t n = ::read(in_, input_.data() + old, read_chunk);
    input_.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // The end of the stream: closing the input keeps an end-of-file from polling as readable.
    if (in_ == out_) {
      ::close(in_);
      // A shared descriptor is gone for writing too, so the output side closes with it and its
      // queue is dropped.
      out_ = -1;
      output_.clear();
      written_ = 0;
    } else {
      ::close(in_);
    }
    in_ = -1;
    return false;
  }
}

// Consumes nothing until header and payload are both complete, so a partial frame is looked at
// afresh after the next receive.
std::optional<Message> Channel::next() {
  const std::size_t available = input_.size() - consumed_;
  if (available < sizeof(Frame)) return std::nullopt;
  Message message;
  std::memcpy(&message.frame, input_.data() + consumed_, sizeof(Frame));
  // The length is checked before it is used: past this limit the frame boundaries are lost, and
  // everything buffered is discarded.
  if (message.frame.bytes > max_frame_bytes) {
    input_.clear();
    consumed_ = 0;
    close_input();
    return std::nullopt;
  }
  if (available < sizeof(Frame) + message.frame.bytes) return std::nullopt;
  message.payload.assign(input_.data() + consumed_ + sizeof(Frame), message.frame.bytes);
  consumed_ += sizeof(Frame) + message.frame.bytes;
  if (consumed_ == input_.size()) {
    input_.clear();
    consumed_ = 0;
  } else if (consumed_ > input_.size() / 2) {
    // Erasing only once more than half is consumed moves fewer bytes than were used up: with 60 of
    // 100 consumed, 40 move. Erasing after each frame would shift a long backlog again and again.
    input_.erase(0, consumed_);
    consumed_ = 0;
  }
  return message;
}

// Leaves the mark itself as the next unread bytes. Without a match it holds back one byte less
// than the mark's length: for a 4-byte mark and 10 bytes received, 7 are returned and 3 stay,
// since they may be its beginning.
std::string Channel::skip_to(std::string_view mark) {
  const std::string_view received = std::string_view{input_}.substr(consumed_);
  std::size_t keep = received.find(mark);
  if (keep == std::string_view::npos)
    keep = received.size() >= mark.size() ? received.size() - mark.size() + 1 : 0;
  std::string skipped{received.substr(0, keep)};
  consumed_ += keep;
  return skipped;
}

bool Channel::flush() {
  if (out_ < 0) return false;
  while (written_ < output_.size()) {
    const char* at = output_.data() + written_;
    const std::size_t left = output_.size() - written_;
    // The launcher's processes ignore SIGPIPE: a peer that is gone shows as an error here.
    const ssize_t n = ::write(out_, at, left);
    if (n > 0) {
      written_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A full descriptor is no failure: written_ keeps the place, and the next flush resumes there.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    close_output();
    return false;
  }
  output_.clear();
  written_ = 0;
  return true;
}

void Channel::drain(int milliseconds) {
  const long long deadline = now_milliseconds() + milliseconds;
  // The second test ends the loop when flush has emptied the queue. The result of poll is not
  // needed, as a timeout, a signal and a ready descriptor all lead back to flush and the deadline.
  // Even a zero wait makes one attempt to write.
  while (wants_to_write() && flush() && wants_to_write()) {
    const long long left = deadline - now_milliseconds();
    if (left <= 0) return;
    pollfd entry{.fd = out_, .events = POLLOUT, .revents = 0};
    ::poll(&entry, 1, static_cast<int>(left));
  }
}

}  // namespace roq::launcher
