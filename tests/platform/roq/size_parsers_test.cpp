/*
 * Checks the functions that read sizes and counts from text, scale them by a suffix and report why
 * an input was refused. Tables pair each input with its result code and output. Outputs are preset
 * before each call, because a refused input must leave them as they were and a caller can then
 * keep a default in place.
 */
#include "platform/roq/size_parsers.h"

#include <gmock/gmock.h>

#include <cstdint>
#include <string>

namespace roq {
namespace {

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Negative, so no accepted input can produce it; an output that still holds it was not written.
constexpr std::int64_t untouched = -77;

struct SizeCase {
  const char* text;
  ParseResult result;
  std::int64_t bytes;  // untouched when refused
};

TEST(SizeParsers, AtoiTakesSuffixesAndRefusesJunkNegativesAndOverflow) {
  // Suffixes are powers of 1024 in either case: 2m is 2 * 1048576 = 2097152. 2G is 2147483648, one
  // more than an int holds, and is refused rather than wrapped. Blanks may surround the number but
  // not split it.
  const SizeCase cases[] = {
      {"64", parse_ok, 64},
      {"64K", parse_ok, 65536},
      {"2m", parse_ok, 2097152},
      {" 1G ", parse_ok, 1073741824},
      {"2147483647", parse_ok, 2147483647},
      {"0K", parse_ok, 0},
      {"2G", parse_overflow, untouched},
      {"2147483648", parse_overflow, untouched},
      {"99999999999999999999", parse_overflow, untouched},
      {"-1", parse_negative, untouched},
      {"", parse_empty, untouched},
      {"  ", parse_empty, untouched},
      {"12x", parse_junk, untouched},
      {"12KB", parse_junk, untouched},
      {"K", parse_junk, untouched},
      {"1 2", parse_junk, untouched},
      {"+5", parse_junk, untouched},
  };
  for (const SizeCase& c : cases) {
    int bytes = untouched;
    EXPECT_EQ(pm_atoi(c.text, &bytes), c.result) << '"' << c.text << '"';
    EXPECT_EQ(bytes, c.bytes) << '"' << c.text << '"';
  }
  int bytes = untouched;
  // A null text counts as empty, so the result of getenv can be passed on without a check.
  EXPECT_EQ(pm_atoi(nullptr, &bytes), parse_empty);
}

TEST(SizeParsers, AtollReachesSixtyFourBits) {
  // In 8589934592G the number itself fits, but 2^33 * 2^30 is 2^63, one past the largest value.
  // The product has to be checked for overflow as well as the digits.
  const SizeCase cases[] = {
      {"8G", parse_ok, 8589934592},
      {"9223372036854775807", parse_ok, INT64_MAX},
      {"8589934592G", parse_overflow, untouched},
      {"9223372036854775808", parse_overflow, untouched},
      {"-8G", parse_negative, untouched},
  };
  for (const SizeCase& c : cases) {
    std::int64_t bytes = untouched;
    EXPECT_EQ(pm_atoll(c.text, &bytes), c.result) << c.text;
    EXPECT_EQ(bytes, c.bytes) << c.text;
  }
}

TEST(SizeParsers, CheckIntPrintsItsMessageOnFailure) {
  struct Case {
    const char* text;
    ParseResult result;
  };
  // The limits in the call are 1 and 2147483647, so 0 and -3 are both out of range and a negative
  // number has no code of its own here. A leading plus is accepted, unlike in pm_atoi.
  const Case cases[] = {
      {"400000", parse_ok},
      {"+1", parse_ok},
      {"0", parse_out_of_range},
      {"-3", parse_out_of_range},
      {"2147483648", parse_overflow},
      {"10us", parse_junk},
      {"", parse_empty},
  };
  for (const Case& c : cases) {
    int value = untouched;
    CaptureStderr();
    EXPECT_EQ(pm_check_int(c.text, 1, 2147483647, &value, LauncherMessage::bad_setting,
                           "MP_POLLING_INTERVAL", c.text),
              c.result)
        << c.text;
    // Fetched for accepted inputs too, as one capture must end before the next round can start
    // another.
    const std::string said = GetCapturedStderr();
    if (c.result == parse_ok) {
      EXPECT_EQ(said, "");
      EXPECT_NE(value, untouched);
    } else {
      EXPECT_THAT(said, HasSubstr("ROQ-309 Invalid setting  MP_POLLING_INTERVAL does not accept "
                                  "the value \"" +
                                  std::string(c.text) + "\""));
      EXPECT_EQ(value, untouched);
    }
  }
}

TEST(SizeParsers, ScanSplitsDigitsFromOneOfTwoLetters) {
  struct Case {
    const char* text;
    ParseResult result;
    const char* digits;
    char suffix;
  };
  // The two letters given in the call are the only suffixes allowed, so G is junk here. A small
  // letter comes back as a capital, and a number without a letter gives NUL as its suffix.
  const Case cases[] = {
      {"64K", parse_ok, "64", 'K'},  {"200m", parse_ok, "200", 'M'},
      {"64", parse_ok, "64", '\0'},  {"64G", parse_junk, "", '?'},
      {"64KK", parse_junk, "", '?'}, {"-5K", parse_negative, "", '?'},
      {"M", parse_junk, "", '?'},    {"123456789012K", parse_overflow, "", '?'},
  };
  for (const Case& c : cases) {
    // Holds seven digits and the NUL; the twelve digits of 123456789012K cannot be stored and give
    // parse_overflow.
    char digits[8] = "";
    char suffix = '?';
    EXPECT_EQ(pm_scan_str(c.text, 'M', 'K', &suffix, digits), c.result) << c.text;
    EXPECT_STREQ(digits, c.digits) << c.text;
    EXPECT_EQ(suffix, c.suffix) << c.text;
  }
}

TEST(SizeParsers, CheckitScalesWithinThirtyTwoBits) {
  struct Case {
    std::int64_t number;
    char suffix;
    ParseResult result;
    int bytes;
  };
  // 200 * 1048576 = 209715200 still fits in an int, while 2 with G is 2^31 and does not. A NUL
  // suffix means no scaling, so 7 stays 7.
  const Case cases[] = {
      {200, 'M', parse_ok, 209715200}, {200000, 'k', parse_ok, 204800000},
      {0, 'K', parse_ok, 0},           {7, '\0', parse_ok, 7},
      {2, 'G', parse_overflow, -77},   {-1, 'K', parse_negative, -77},
      {5, 'Q', parse_junk, -77},
  };
  for (const Case& c : cases) {
    int bytes = untouched;
    EXPECT_EQ(pm_checkit(c.number, c.suffix, &bytes), c.result) << c.number << c.suffix;
    EXPECT_EQ(bytes, c.bytes) << c.number << c.suffix;
  }
}

TEST(SizeParsers, UppersInPlace) {
  // An array rather than a pointer to a literal, because the text is changed in place. The same
  // pointer comes back, so the call can be used inside an expression; digits and the hyphen stay
  // as they are.
  char text[] = "poll-9y";
  EXPECT_EQ(uppers(text), text);
  EXPECT_STREQ(text, "POLL-9Y");
}

}  // namespace
}  // namespace roq
