// Parsers for the values of settings: sizes with an optional K, M or G suffix (binary factors:
// 64K is 65536), and bounded integers. Every parser refuses an empty text, junk, a negative size
// and a value that does not fit, and leaves its result untouched when it does. Blanks around a
// value are allowed.
#pragma once

#include <cstdint>
#include <span>

#include "platform/roq/messages.h"

namespace roq {

// 0 is success, as callers test it.
enum ParseResult : int {
  parse_ok = 0,
  parse_empty = 1,
  parse_junk = 2,
  parse_negative = 3,
  parse_overflow = 4,
  parse_out_of_range = 5,
};

// Upper-cases `text` in place and returns it.
char* uppers(char* text);

// A size in bytes: digits and an optional K, M or G, either case.
ParseResult pm_atoi(const char* text, int* bytes);
ParseResult pm_atoll(const char* text, std::int64_t* bytes);

// A decimal integer (a sign allowed, no suffix) in [min, max].
ParseResult pm_parse_int(const char* text, int min, int max, int* value);
// The same, and on failure it prints `message` of the launcher's catalog with (name, shown)
// itself: shown is the value as the user typed it.
ParseResult pm_check_int(const char* text, int min, int max, int* value, MessageNumber message,
                         const char* name, const char* shown);

// Splits "<digits><letter>", the letter `first` or `second` in either case, into the digits (a
// terminated text in `digits`) and the letter (in `suffix`, upper case; '\0' when there is
// none).
ParseResult pm_scan_str(const char* text, char first, char second, char* suffix,
                        std::span<char> digits);

// `number` times the factor of `suffix` ('\0', K, M or G, either case), as an i32.
ParseResult pm_checkit(std::int64_t number, char suffix, int* bytes);

}  // namespace roq
