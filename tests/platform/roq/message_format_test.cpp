/*
 * Checks the rendering of printf-like formats whose arguments carry their own kind, so that a
 * wrong or missing argument turns into a readable note instead of undefined behaviour. A helper
 * captures the arguments and renders them into a local buffer, a table pairs such calls with the
 * expected texts, and a last test covers output that does not fit.
 */
#include "platform/roq/message_format.h"

#include <gmock/gmock.h>

#include <array>
#include <climits>
#include <cstdint>
#include <string>

namespace roq {
namespace {

template <class... Args>
std::string rendered(std::string_view format, const Args&... args) {
  // With no arguments this is an array of size zero, which std::array allows and a plain array
  // does not.
  const std::array<MessageArg, sizeof...(Args)> captured{message_arg(args)...};
  // Room for 255 characters and the NUL; a longer expected text would be cut here and never match.
  char out[256];
  const std::size_t length = render(format, captured, out);
  return std::string(out, length);
}

struct Case {
  // Owns its text, since the buffer it was rendered into is gone when the helper returns; the
  // expected text merely views a literal.
  std::string got;
  std::string_view expected;
};

TEST(Render, ChecksEveryDirectiveAgainstItsArgument) {
  // There is no NUL at the end, so the text has to stop at the bound of the array.
  const char unterminated[3] = {'a', 'b', 'c'};
  const char* none = nullptr;
  int cell = 0;
  // The argument's own type decides how an integer prints, not the length letters of the
  // directive: %hhd prints 300 whole, and a short of -1 under %u gives 65535. A star uses up an
  // argument of its own, so "%*d" with 4 and 7 gives "   7", and a text in the star's place is
  // reported as argument 1.
  const Case cases[] = {
      // a value, no value, no arguments at all
      {rendered("count %d is negative", -4), "count -4 is negative"},
      {rendered("count %d is negative"), "count <argument 1 missing> is negative"},
      {rendered("no directive"), "no directive"},
      {rendered("%1$lld bytes in %2$s, task %3$d", "MPI_Recv", 3),
       "<argument 1 is a text, not %d> bytes in <argument 2 is an integer, not %s>, task "
       "<argument 3 missing>"},
      {rendered("%1$lld bytes in %2$s, task %3$d", 0, 0, 0),
       "0 bytes in <argument 2 is an integer, not %s>, task 0"},
      // each kind, and a mismatch of each
      {rendered("%s", 42), "<argument 1 is an integer, not %s>"},
      {rendered("%d", "x"), "<argument 1 is a text, not %d>"},
      {rendered("%f", 1), "<argument 1 is an integer, not %f>"},
      {rendered("%d", 2.5), "<argument 1 is a real, not %d>"},
      {rendered("%s", &cell), "<argument 1 is a pointer, not %s>"},
      {rendered("%5.2f|%e", 3.14159, 1e3), " 3.14|1.000000e+03"},
      {rendered("%p", nullptr), "(nil)"},
      {rendered("%c%c", 'O', 'K'), "OK"},
      // integers print as their own type holds them
      {rendered("%lld %d", INT64_MAX, INT64_MIN), "9223372036854775807 -9223372036854775808"},
      {rendered("%x %u", -1, static_cast<short>(-1)), "ffffffff 65535"},
      {rendered("%hhd %d", 300, UINT64_MAX), "300 18446744073709551615"},
      {rendered("%05d|%-4d|%+d", 42, 7, 1), "00042|7   |+1"},
      // positions, stars and texts
      {rendered("%2$s on %1$d", 3, "node"), "node on 3"},
      {rendered("%*d|%-*s|%.*s", 4, 7, 3, "a", 2, "xyz"), "   7|a  |xy"},
      {rendered("%*d", "wide", 7), "<argument 1 is a text, not %d>"},
      {rendered("%.3s|%-5s|%s", "abcdef", "ab", none), "abc|ab   |(null)"},
      {rendered("%s", unterminated), "abc"},
      {rendered("%s", std::string_view("hello").substr(0, 2)), "he"},
      // what is no directive, or never honoured
      {rendered("100%% done %q %", 1), "100% done %q %"},
      {rendered("%n", &cell), "<%n refused>"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
  EXPECT_EQ(cell, 0);
}

TEST(Render, CutsToTheBufferAndTerminates) {
  char out[8];
  const std::array args{message_arg(123456789)};
  // Eight bytes hold seven characters and the NUL, so "abc 123456789" is cut inside the number.
  // The result is the 7 characters stored, not the 13 wanted, which is what snprintf would return.
  EXPECT_EQ(render("abc %d", args, out), 7u);
  EXPECT_STREQ(out, "abc 123");
  EXPECT_EQ(render("abcdefghijk", {}, out), 7u);
  EXPECT_STREQ(out, "abcdefg");
}

}  // namespace
}  // namespace roq
