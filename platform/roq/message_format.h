// Type-safe rendering of catalog texts. A caller's arguments are captured with their types, and
// every printf directive of a text is checked against the argument it names before it is read:
// a directive whose argument is missing or of another kind renders as a visible placeholder, so a
// text given a value, no value or no arguments at all never misreads memory.
//
// Rendering works on the caller's stack and allocates nothing; it is safe on the out-of-memory
// path and from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace roq {

enum class ArgKind : std::uint8_t { signed_integer, unsigned_integer, real, text, pointer };

// One argument as the caller gave it. Integers keep their width so that %x of a negative int
// shows its 32 bits, as printf would.
struct MessageArg {
  ArgKind kind = ArgKind::signed_integer;
  std::uint8_t bytes = 0;
  std::uint64_t bits = 0;         // integers, sign-extended to 64 bits
  double real = 0;                // floating point
  const void* address = nullptr;  // pointers, and the first character of a text (null: none)
  std::size_t length = 0;         // characters of a text
};

template <class T>
inline MessageArg message_arg(const T& value) {
  using D = std::remove_cv_t<T>;
  if constexpr (std::is_array_v<D>) {
    static_assert(std::is_same_v<std::remove_cv_t<std::remove_extent_t<D>>, char>,
                  "an array argument must be a character array");
    // A character array need not be terminated: read no further than its end.
    return {.kind = ArgKind::text, .address = value, .length = strnlen(value, std::extent_v<D>)};
  } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
    return {.kind = ArgKind::text,
            .address = value,
            .length = value == nullptr ? 0 : std::strlen(value)};
  } else if constexpr (std::is_same_v<D, std::string_view> || std::is_same_v<D, std::string>) {
    return {.kind = ArgKind::text, .address = value.data(), .length = value.size()};
  } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
    return {.kind = ArgKind::pointer};
  } else if constexpr (std::is_pointer_v<D>) {
    return {.kind = ArgKind::pointer, .address = static_cast<const void*>(value)};
  } else if constexpr (std::is_enum_v<D>) {
    return message_arg(static_cast<std::underlying_type_t<D>>(value));
  } else if constexpr (std::is_floating_point_v<D>) {
    return {.kind = ArgKind::real, .real = static_cast<double>(value)};
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    return {.kind = ArgKind::signed_integer,
            .bytes = sizeof(D),
            .bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(value))};
  } else if constexpr (std::is_integral_v<D>) {
    return {.kind = ArgKind::unsigned_integer,
            .bytes = sizeof(D),
            .bits = static_cast<std::uint64_t>(value)};
  } else {
    static_assert(!sizeof(T), "a message argument must be a number, a text or a pointer");
  }
}

// Renders `format` with `args` into `out`, cut to out.size() - 1 characters and terminated.
// Returns the characters stored, without the terminator.
//
// Directives: %% and %[n$][flags][width][.precision][length]conversion with the conversions
// d i u o x X c s p f F e E g G a A; width and precision may be `*` (taken from the next
// argument, which must be an integer). The length modifiers are accepted and change nothing: an
// integer prints as its own type holds it. An integer directive takes any integer, %s a text,
// %p a pointer or text, the floating directives a floating-point number. %n is never honoured.
// A directive that cannot be parsed is copied as it stands.
std::size_t render(std::string_view format, std::span<const MessageArg> args, std::span<char> out);

}  // namespace roq
