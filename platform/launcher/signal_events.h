// Signals as events of a poll loop. The launcher's processes block the signals they handle and
// read them from a descriptor, so a signal never interrupts a half-done step.
#pragma once

#include <signal.h>

#include <initializer_list>

namespace roq::launcher {

// Blocks `signals`, ignores SIGPIPE (a vanished peer shows as a write error) and returns a
// descriptor that polls readable while one of them is pending, or -1.
int signal_descriptor(std::initializer_list<int> signals);

// The next pending signal of `descriptor`, or 0 when there is none.
int take_signal(int descriptor);

// For a child between fork and exec: a program starts with no signal blocked or ignored.
void restore_signals();

}  // namespace roq::launcher
