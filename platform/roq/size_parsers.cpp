/*
 * Turns the text of a setting into a number by one route: trim the blanks, read the digits, look
 * at what is left. The size parsers share read_digits, which moves a view past the digits, and
 * scaled, which applies the suffix under the caller's limit. The bounded-integer parser goes its
 * own way, since it takes a sign and no suffix. Results are built in locals and stored only after
 * the last check, which is what leaves a caller's default intact on failure.
 */
#include "platform/roq/size_parsers.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>

namespace roq {
namespace {

constexpr std::int64_t kibi = 1024;

// The factor of a size suffix; 0 for a letter that is none.
std::int64_t factor_of(char suffix) {
  // The cast keeps a char with a negative value out of toupper, whose behavior is undefined for
  // it.
  switch (std::toupper(static_cast<unsigned char>(suffix))) {
    case '\0': return 1;
    case 'K': return kibi;
    case 'M': return kibi * kibi;
    case 'G': return kibi * kibi * kibi;
    default: return 0;
  }
}

// The view points into `text`, so it is valid only as long as that string is. Text of blanks alone
// comes out empty.
std::string_view trimmed(const char* text) {
  std::string_view t(text);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  return t;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the unsigned digits that open `t`, leaving the rest in `t`.
ParseResult read_digits(std::string_view& t, std::int64_t& number) {
  if (t.empty()) return parse_empty;
  // Tested before from_chars, which would accept a minus for a signed type. A leading plus falls
  // to the next test and is junk.
  if (t.front() == '-') return parse_negative;
  if (!is_digit(t.front())) return parse_junk;
  const auto [stop, failure] = std::from_chars(t.data(), t.data() + t.size(), number);
  // With a digit in front, overflow is the one failure left; `t` is then not advanced.
  if (failure == std::errc::result_out_of_range) return parse_overflow;
  t.remove_prefix(static_cast<std::size_t>(stop - t.data()));
  return parse_ok;
}

// pm_checkit comes here without read_digits, so the suffix and the sign are both checked again.
ParseResult scaled(std::int64_t number, char suffix, std::int64_t most, std::int64_t& bytes) {
  const std::int64_t factor = factor_of(suffix);
  if (factor == 0) return parse_junk;
  if (number < 0) return parse_negative;
  // Dividing the limit avoids overflow in the product. With an int limit and G, 2147483647 /
  // 1073741824 is 1, so 1G passes and 2G is refused.
  if (number > most / factor) return parse_overflow;
  bytes = number * factor;
  return parse_ok;
}

ParseResult parse_size(const char* text, std::int64_t most, std::int64_t& bytes) {
  if (text == nullptr) return parse_empty;
  std::string_view t = trimmed(text);
  std::int64_t number = 0;
  if (const ParseResult r = read_digits(t, number); r != parse_ok) return r;
  // At most one character may follow the digits: 64K passes, while 64KB and "64 K" are junk.
  if (t.size() > 1 || (t.size() == 1 && factor_of(t.front()) == 0)) return parse_junk;
  return scaled(number, t.empty() ? '\0' : t.front(), most, bytes);
}

}  // namespace

char* uppers(char* text) {
  for (char* c = text; c != nullptr && *c != '\0'; ++c)
    *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  return text;
}

ParseResult pm_atoi(const char* text, int* bytes) {
  std::int64_t value = 0;
  const ParseResult r = parse_size(text, std::numeric_limits<int>::max(), value);
  if (r == parse_ok) *bytes = static_cast<int>(value);
  return r;
}

ParseResult pm_atoll(const char* text, std::int64_t* bytes) {
  std::int64_t value = 0;
  const ParseResult r = parse_size(text, std::numeric_limits<std::int64_t>::max(), value);
  if (r == parse_ok) *bytes = value;
  return r;
}

ParseResult pm_parse_int(const char* text, int min, int max, int* value) {
  ParseResult r = parse_empty;
  int number = 0;
  if (text != nullptr) {
    std::string_view t = trimmed(text);
    // from_chars takes a minus but no plus, so the plus is dropped first.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    const auto [stop, failure] = std::from_chars(t.data(), t.data() + t.size(), number);
    // The empty case is tested first because from_chars reports it as invalid, which would read as
    // junk. Text left after the digits, as in 12K, is junk too; 3000000000 overflows int before
    // the range is looked at.
    if (t.empty())
      r = parse_empty;
    else if (failure == std::errc::result_out_of_range)
      r = parse_overflow;
    else if (failure != std::errc{} || stop != t.data() + t.size())
      r = parse_junk;
    else if (number < min || number > max)
      r = parse_out_of_range;
    else
      r = parse_ok;
  }
  if (r == parse_ok) *value = number;
  return r;
}

ParseResult pm_check_int(const char* text, int min, int max, int* value, MessageNumber message,
                         const char* name, const char* shown) {
  // On failure the message gets the name, then the value; `text` stands in when `shown` is null.
  const ParseResult r = pm_parse_int(text, min, max, value);
  if (r != parse_ok)
    _sayMessage_noX(Severity::error, roq_cat, message, name == nullptr ? "" : name,
                    shown != nullptr ? shown : text);
  return r;
}

ParseResult pm_scan_str(const char* text, char first, char second, char* suffix,
                        std::span<char> digits) {
  if (text == nullptr) return parse_empty;
  std::string_view t = trimmed(text);
  const std::string_view all = t;
  std::int64_t number = 0;
  // The number itself is dropped; reading it finds where the digits end and refuses those beyond
  // 64 bits.
  if (const ParseResult r = read_digits(t, number); r != parse_ok) return r;
  const auto upper = [](char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  };
  char letter = '\0';
  if (!t.empty()) {
    letter = upper(t.front());
    if (t.size() > 1 || (letter != upper(first) && letter != upper(second))) return parse_junk;
  }
  // `t` still holds the letter, so the difference counts digits alone: for 64k it is 3 - 1 = 2,
  // and `digits` needs 3 bytes with the terminator. Leading zeros are kept.
  const std::size_t count = all.size() - t.size();
  if (count + 1 > digits.size()) return parse_overflow;
  std::memcpy(digits.data(), all.data(), count);
  digits[count] = '\0';
  *suffix = letter;
  return parse_ok;
}

ParseResult pm_checkit(std::int64_t number, char suffix, int* bytes) {
  std::int64_t value = 0;
  const ParseResult r = scaled(number, suffix, std::numeric_limits<int>::max(), value);
  if (r == parse_ok) *bytes = static_cast<int>(value);
  return r;
}

}  // namespace roq
