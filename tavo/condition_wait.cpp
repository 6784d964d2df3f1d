// Condition waits for one-sided communication: the caller's words are changed by the one-sided
// handlers, not by any handle, and the call keeps the transport moving until its condition holds.
// The words are read afresh for every test, each with one atomic load.
#include <atomic>

#include "tavo/engine.h"
#include "tavo/errors.h"
#include "tavo/tavo.h"

namespace [[gnu::visibility("hidden")]] tavo {

namespace {

std::int32_t read(const std::int32_t* w) {
  return std::atomic_ref<const std::int32_t>(*w).load(std::memory_order_acquire);
}

bool holds(Condition kind, const std::int32_t* a, const std::int32_t* b, const std::int32_t* c,
           const std::int32_t* d) {
  switch (kind) {
    case Condition::low_bit_clear_or_all_set: {
      const std::int32_t v = read(a);
      return (v & 1) == 0 || v == -1;
    }
    case Condition::low_bit_clear: return (read(a) & 1) == 0;
    case Condition::low_bit_clear_and_equal: return (read(a) & 1) == 0 && read(b) == read(c);
    case Condition::equal: return read(a) == read(b);
    case Condition::both_equal: return read(a) == read(b) && read(c) == read(d);
    case Condition::greater: return read(a) > read(b);
  }
  return true;
}

// Callers rely on the call returning only when its condition holds: every failure is fatal.
int fail(int code) {
  giveup(rc(Err::internal));
  return code;
}

}  // namespace

int tavo_wait_loop(Condition kind, const std::int32_t* a, const std::int32_t* b,
                   const std::int32_t* c, const std::int32_t* d) {
  const auto k = static_cast<std::uint32_t>(kind);
  if (k < static_cast<std::uint32_t>(Condition::low_bit_clear_or_all_set) ||
      k > static_cast<std::uint32_t>(Condition::greater)) {
    giveup(rc(Err::internal));
    return 0;
  }
  Guard g{Take::entry, Guard::Unlocked{}};
  if (holds(kind, a, b, c, d)) return 0;
  if (int code = first_poll("x_wait")) return fail(code);
  if (!connected()) return fail(rc(Err::not_connected));
  if (holds(kind, a, b, c, d)) return 0;
  g.retake();
  waiter_t* w = my_waiter();
  w->want_signal = 0;
  const int code = waiting_loop(WaitPlan{.quiet_while_queued = true}, w,
                                [&] { return holds(kind, a, b, c, d); });
  if (code) return fail(code);
  return 0;
}

}  // namespace gnu::visibility("hidden")]]tavo
