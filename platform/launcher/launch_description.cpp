/*
 * Packs a launch description into one string and unpacks it again. encode writes the fields
 * through Writer, and decode reads them back through Reader in the same order; nothing in the text
 * names a field, so a change to one function needs the same change in the other. decode gives
 * either a complete description or nothing.
 */
#include "platform/launcher/launch_description.h"

#include <cstdint>
#include <cstring>

namespace roq::launcher {
namespace {

// Numbers travel as little-endian 32-bit words, texts as a length word and their bytes.
class Writer {
 public:
  // Keeps the low 32 bits. A negative int survives, because Reader turns the word back into a
  // signed 32-bit value.
  void number(std::int64_t value) {
    const auto word = static_cast<std::uint32_t>(value);
    text_.append(reinterpret_cast<const char*>(&word), sizeof word);
  }
  void text(std::string_view value) {
    number(static_cast<std::int64_t>(value.size()));
    text_.append(value);
  }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

// Consumes the text from the front. The first failure clears ok_, and every later read fails as
// well, so calls can be chained and judged at the end.
class Reader {
 public:
  explicit Reader(std::string_view text) : rest_{text} {}

  bool number(int& value) {
    std::uint32_t word;
    if (!ok_ || rest_.size() < sizeof word) return ok_ = false;
    std::memcpy(&word, rest_.data(), sizeof word);
    rest_.remove_prefix(sizeof word);
    value = static_cast<std::int32_t>(word);
    return true;
  }
  // A number that serves as a length: a negative one would become a huge size once cast.
  bool count(int& value) { return number(value) && (ok_ = value >= 0); }
  bool text(std::string& value) {
    int length;
    if (!count(length) || rest_.size() < static_cast<std::size_t>(length)) return ok_ = false;
    value.assign(rest_.substr(0, static_cast<std::size_t>(length)));
    rest_.remove_prefix(static_cast<std::size_t>(length));
    return true;
  }
  bool texts(std::vector<std::string>& values) {
    int length;
    // Each text takes at least its 4-byte length word, which bounds the count before anything is
    // allocated: with 40 bytes left, more than 10 texts cannot be there.
    if (!count(length) || rest_.size() / sizeof(std::uint32_t) < static_cast<std::size_t>(length))
      return ok_ = false;
    values.resize(static_cast<std::size_t>(length));
    for (std::string& value : values)
      if (!text(value)) return false;
    return true;
  }
  bool finished() const { return ok_ && rest_.empty(); }

 private:
  std::string_view rest_;
  bool ok_ = true;
};

}  // namespace

std::string encode(const LaunchDescription& d) {
  Writer w;
  w.number(d.node);
  w.number(d.nodes);
  w.number(static_cast<std::int64_t>(d.node_of.size()));
  for (int node : d.node_of) w.number(node);
  w.text(d.host);
  w.text(d.program);
  w.number(static_cast<std::int64_t>(d.arguments.size()));
  for (const std::string& argument : d.arguments) w.text(argument);
  w.text(d.directory);
  w.number(static_cast<std::int64_t>(d.environment.size()));
  for (const std::string& setting : d.environment) w.text(setting);
  // The length word, not a terminator, ends a text, so these raw bytes may include zeros.
  w.text(std::string_view{reinterpret_cast<const char*>(d.secret.data()), d.secret.size()});
  w.number(d.partition);
  w.number(d.oversubscribed ? 1 : 0);
  w.text(d.io_task_list);
  return w.take();
}

std::optional<LaunchDescription> decode(std::string_view text) {
  Reader r{text};
  LaunchDescription d;
  int tasks = 0;
  if (!r.number(d.node) || !r.number(d.nodes) || !r.count(tasks)) return std::nullopt;
  // Every task has a 4-byte node number still to come, so a count beyond a quarter of the text is
  // refused before node_of is resized. An empty node_of can be encoded but is refused here.
  if (tasks < 1 || d.nodes < 1 || d.node < 0 || d.node >= d.nodes ||
      static_cast<std::size_t>(tasks) > text.size() / sizeof(std::uint32_t))
    return std::nullopt;
  d.node_of.resize(static_cast<std::size_t>(tasks));
  // Each entry must name one of the job's nodes, 0 to nodes - 1.
  for (int& node : d.node_of)
    if (!r.number(node) || node < 0 || node >= d.nodes) return std::nullopt;
  std::string secret;
  int oversubscribed = 0;
  // finished also refuses bytes left over after the last field. The secret's length is compared
  // here because the copy below writes into storage of a size already set.
  if (!r.text(d.host) || !r.text(d.program) || !r.texts(d.arguments) || !r.text(d.directory) ||
      !r.texts(d.environment) || !r.text(secret) || !r.number(d.partition) ||
      !r.number(oversubscribed) || !r.text(d.io_task_list) || !r.finished() ||
      secret.size() != d.secret.size())
    return std::nullopt;
  std::memcpy(d.secret.data(), secret.data(), secret.size());
  d.oversubscribed = oversubscribed != 0;
  return d;
}

}  // namespace roq::launcher
