/*
 * Turns a printf-style text and a list of typed arguments into a terminated line in the caller's
 * buffer. The loop in render copies plain text, has parse read each directive, fetches star widths
 * and precisions, and has fits compare the conversion with the kind of the argument it names. A
 * match goes to render_value, which builds a new directive for snprintf from the parsed parts; a
 * mismatch goes to placeholder. The text's own directive never reaches snprintf, and all output
 * passes through Output, which keeps it within the buffer.
 */
#include "platform/roq/message_format.h"

#include <algorithm>
#include <cstdio>

namespace roq {
namespace {

// Output that stops quietly at the end of its buffer, keeping room for the terminator.
class Output {
 public:
  explicit Output(std::span<char> out) : out_(out) {}

  void put(std::string_view text) {
    const std::size_t n = std::min(text.size(), room());
    std::memcpy(out_.data() + length_, text.data(), n);
    length_ += n;
  }

  // snprintf of one value straight into the rest of the buffer.
  template <class V>
  void print(const char* directive, V value) {
    // Needed for an empty buffer above all: room() + 1 would tell snprintf that there is one byte
    // for a terminator when there is none.
    if (room() == 0) return;
    const int n = std::snprintf(out_.data() + length_, room() + 1, directive, value);
    // snprintf returns the length it wanted, not the length it stored: with room for 4, the value
    // 123456 returns 6 but length_ may advance only by 4.
    if (n > 0) length_ += std::min(static_cast<std::size_t>(n), room());
  }

  void print_text(const char* directive, int width, int precision, const char* text) {
    if (room() == 0) return;
    const int n =
        std::snprintf(out_.data() + length_, room() + 1, directive, width, precision, text);
    if (n > 0) length_ += std::min(static_cast<std::size_t>(n), room());
  }

  std::size_t finish() {
    if (!out_.empty()) out_[length_] = '\0';
    return length_;
  }

 private:
  // The terminator's byte is never counted as room, so length_ stays at most size() - 1 and finish
  // can write there. A buffer of 10 bytes with 4 used has room for 5.
  std::size_t room() const { return out_.empty() ? 0 : out_.size() - 1 - length_; }

  std::span<char> out_;
  std::size_t length_ = 0;
};

constexpr int no_precision = -1;
// Nine digits reach 999999999 at most, which fits an int, so read_number cannot overflow.
constexpr std::size_t most_digits = 9;  // a width, precision or position of more is no directive
// Wider fields than any line we print would only make snprintf pad in vain.
constexpr int widest_field = 1024;

struct Directive {
  int position = 0;  // 1-based argument, 0 for the next one in turn
  char flags[6] = {};
  int width = 0;
  bool width_from_argument = false;
  int precision = no_precision;
  bool precision_from_argument = false;
  char conversion = 0;
};

// Reads a decimal number of at most `most_digits` digits at `at`; -1 when there is none.
int read_number(std::string_view format, std::size_t& at) {
  const std::size_t first = at;
  int value = 0;
  while (at < format.size() && format[at] >= '0' && format[at] <= '9' && at - first < most_digits) {
    value = value * 10 + (format[at] - '0');
    ++at;
  }
  // A tenth digit fails the number and leaves `at` after the ninth. For "%1234567890d" render then
  // copies "%123456789" as it stands and goes on with "0d" as plain text.
  if (at < format.size() && format[at] >= '0' && format[at] <= '9') return -1;
  return at == first ? -1 : value;
}

// Parses the directive whose '%' is at format[at - 1]; leaves `at` after it. False when the text
// there is no directive.
bool parse(std::string_view format, std::size_t& at, Directive& d) {
  // Digits are a position only if a '$' follows, so they are read through a copy of `at`. "%2$s"
  // moves `at` past the '$'; "%12d" leaves it at the 1, to be read again as a width.
  std::size_t probe = at;
  if (const int n = read_number(format, probe);
      n > 0 && probe < format.size() && format[probe] == '$') {
    d.position = n;
    at = probe + 1;
  }
  std::size_t flag_count = 0;
  while (at < format.size() &&
         std::string_view("-+ #0").find(format[at]) != std::string_view::npos) {
    // Flags past the fifth are skipped but not kept, so the array's last byte stays zero and ends
    // the string.
    if (flag_count + 1 < sizeof d.flags) d.flags[flag_count++] = format[at];
    ++at;
  }
  if (at < format.size() && format[at] == '*') {
    d.width_from_argument = true;
    ++at;
  } else if (at < format.size() && format[at] >= '1' && format[at] <= '9') {
    d.width = read_number(format, at);
    if (d.width < 0) return false;
  }
  if (at < format.size() && format[at] == '.') {
    ++at;
    if (at < format.size() && format[at] == '*') {
      d.precision_from_argument = true;
      ++at;
    } else {
      // A dot without digits means precision 0, which is not the same as no precision: %.f prints
      // no decimals, %f prints six.
      d.precision = 0;
      if (at < format.size() && format[at] >= '0' && format[at] <= '9') {
        d.precision = read_number(format, at);
        if (d.precision < 0) return false;
      }
    }
  }
  while (at < format.size() &&
         std::string_view("hlLqjzt").find(format[at]) != std::string_view::npos)
    ++at;
  if (at >= format.size()) return false;
  // Consumed even if it is no conversion, so that render copies an unknown "%y" whole.
  d.conversion = format[at++];
  return std::string_view("diuoxXcspfFeEgGaAn").find(d.conversion) != std::string_view::npos;
}

bool is_integer(const MessageArg& a) {
  return a.kind == ArgKind::signed_integer || a.kind == ArgKind::unsigned_integer;
}

const char* kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::signed_integer:
    case ArgKind::unsigned_integer: return "an integer";
    case ArgKind::real: return "a real";
    case ArgKind::text: return "a text";
    case ArgKind::pointer: return "a pointer";
  }
  return "unknown";
}

bool fits(char conversion, const MessageArg& a) {
  switch (conversion) {
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
    case 'c': return is_integer(a);
    case 's': return a.kind == ArgKind::text;
    // message_arg captures a char pointer as a text, so %p has to accept texts as well.
    case 'p': return a.kind == ArgKind::pointer || a.kind == ArgKind::text;
    case 'n': return false;
    default: return a.kind == ArgKind::real;
  }
}

// The directive for snprintf: the caller's flags, width and precision, and the length modifier
// that matches the value actually passed.
void build(const Directive& d, const char* length, char conversion, char* out, std::size_t size) {
  char precision[16] = "";
  if (d.precision != no_precision) std::snprintf(precision, sizeof precision, ".%d", d.precision);
  char width[16] = "";
  if (d.width > 0) std::snprintf(width, sizeof width, "%d", d.width);
  // Flag '-', width 8, precision 3, "ll" and 'd' give "%-8.3lld". Width and precision are added
  // only when set.
  std::snprintf(out, size, "%%%s%s%s%s%c", d.flags, width, precision, length, conversion);
}

std::uint64_t as_unsigned(const MessageArg& a) {
  // Cuts the sign extension back to the argument's own width: an int of -1 has 64 one bits, and %x
  // must show ffffffff. Eight bytes return early because a shift by 64 is undefined.
  if (a.bytes >= sizeof(std::uint64_t)) return a.bits;
  return a.bits & ((std::uint64_t{1} << (8 * a.bytes)) - 1);
}

void render_value(const Directive& d, const MessageArg& a, Output& out) {
  char directive[48];
  switch (d.conversion) {
    case 'd':
    case 'i':
      if (a.kind == ArgKind::signed_integer) {
        build(d, "ll", d.conversion, directive, sizeof directive);
        out.print(directive, static_cast<long long>(a.bits));
      } else {
        // An unsigned value prints as such even under %d; one above the largest long long would
        // otherwise come out negative.
        build(d, "ll", 'u', directive, sizeof directive);
        out.print(directive, static_cast<unsigned long long>(a.bits));
      }
      return;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      build(d, "ll", d.conversion, directive, sizeof directive);
      out.print(directive, static_cast<unsigned long long>(as_unsigned(a)));
      return;
    case 'c':
      build(d, "", 'c', directive, sizeof directive);
      out.print(directive, static_cast<int>(static_cast<unsigned char>(a.bits)));
      return;
    case 's': {
      const bool none = a.address == nullptr;
      const char* text = none ? "(null)" : static_cast<const char*>(a.address);
      std::size_t shown = none ? std::strlen(text) : a.length;
      if (d.precision != no_precision)
        shown = std::min(shown, static_cast<std::size_t>(d.precision));
      // The text need not be terminated, so its length always travels as the precision.
      const bool left = std::strchr(d.flags, '-') != nullptr;
      out.print_text(left ? "%-*.*s" : "%*.*s", d.width, static_cast<int>(shown), text);
      return;
    }
    case 'p':
      build(d, "", 'p', directive, sizeof directive);
      out.print(directive, a.address);
      return;
    default:
      build(d, "", d.conversion, directive, sizeof directive);
      out.print(directive, a.real);
      return;
  }
}

void placeholder(Output& out, std::size_t number, const MessageArg* a, char conversion) {
  char text[64];
  // Tested first, so %n gets this answer whether or not it has an argument.
  if (conversion == 'n')
    std::snprintf(text, sizeof text, "<%%n refused>");
  else if (a == nullptr)
    std::snprintf(text, sizeof text, "<argument %zu missing>", number);
  else
    std::snprintf(text, sizeof text, "<argument %zu is %s, not %%%c>", number, kind_name(a->kind),
                  conversion);
  out.put(text);
}

}  // namespace

std::size_t render(std::string_view format, std::span<const MessageArg> args,
                   std::span<char> out_buffer) {
  Output out(out_buffer);
  std::size_t next = 0;  // the argument that a directive without a position takes
  std::size_t at = 0;
  while (at < format.size()) {
    const std::size_t percent = format.find('%', at);
    // Without another '%', percent is npos and substr takes the rest of the text.
    out.put(format.substr(at, percent - at));
    if (percent == std::string_view::npos) break;
    at = percent + 1;
    if (at < format.size() && format[at] == '%') {
      out.put("%");
      ++at;
      continue;
    }
    Directive d;
    if (!parse(format, at, d)) {
      out.put(format.substr(percent, at - percent));
      continue;
    }
    // A star takes an integer argument in turn, before the value.
    bool usable = true;
    auto star = [&](int& field) {
      // Stars and values share one counter: "%*d" takes argument 1 as its width and argument 2 as
      // its value.
      const std::size_t number = ++next;
      if (number > args.size() || !is_integer(args[number - 1])) {
        placeholder(out, number, number > args.size() ? nullptr : &args[number - 1], 'd');
        usable = false;
        return;
      }
      field = static_cast<int>(static_cast<std::int64_t>(args[number - 1].bits));
    };
    if (d.width_from_argument) star(d.width);
    if (usable && d.precision_from_argument) star(d.precision);
    // The star's placeholder replaces the whole directive. Its value is not consumed, so the next
    // directive without a position takes it.
    if (!usable) continue;
    if (d.width < 0) {  // as printf: a negative width from an argument means left-aligned
      d.width = -d.width;
      std::strncat(d.flags, "-", sizeof d.flags - std::strlen(d.flags) - 1);
    }
    // A negative precision from an argument counts as none given, as in printf.
    if (d.precision < 0) d.precision = no_precision;
    d.width = std::min(d.width, widest_field);
    d.precision = std::min(d.precision, widest_field);

    // A position does not move `next`: in "%2$s %d" the %d still takes argument 1.
    const std::size_t number = d.position > 0 ? static_cast<std::size_t>(d.position) : ++next;
    const MessageArg* a = number <= args.size() ? &args[number - 1] : nullptr;
    if (a == nullptr || !fits(d.conversion, *a))
      placeholder(out, number, a, d.conversion);
    else
      render_value(d, *a, out);
  }
  return out.finish();
}

}  // namespace roq
