// Calls outside the MPI standard that switch the transport's interrupt mode, query and set the
// interrupt delay, write or zero the transport statistics and read the bandwidth counters. Each
// has an internal form (_mp_), a C form (mpc_) and two Fortran forms (mp_ and mp_..._), which
// take every argument by reference and also store the result through the last one.
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "mpi/env/job_control.h"
#include "platform/roq/job_stop.h"
#include "platform/roq/messages.h"
#include "platform/vorn/vorn.h"
#include "tavo/tavo.h"

namespace mpi {

// MPI_Init sets it from whether MP_CSS_INTERRUPT exists, whatever its value; the C switches below
// only raise it to 1.
int _mp_int_user_in_charge = 0;
// The file agents' callback in init.cpp keeps this count even while the application is in charge;
// only the switching itself is skipped then.
int _mp_int_nb_clients = 0;

namespace {

enum class LaunchMsg : int { write_failed = 5, zero_failed = 6, bandwidth_failed = 9, bad = 309 };
// With given_handle the caller's handle is queried; with own_transport that argument is ignored
// and replaced by the library's handle.
enum class BandwidthMode : int { given_handle = 1, own_transport = 2 };
constexpr int statistics_words = 7;
// The two counters handed out are words 5 and 6, the last of the seven in the statistics block.
constexpr int first_counter_word = 5;

template <class... A>
void launcher_message(LaunchMsg number, A... args) {
  roq::_sayMessage_noX(roq::Severity::error, roq::roq_cat, int(number), args...);
}

}  // namespace

// These four hand the transport's result straight back and print nothing, unlike the setter and
// the statistics calls below.
int _mp_disableintr() { return tavo::tavo_disableintr(); }
int _mp_enableintr() { return tavo::tavo_enableintr(); }
int _mp_queryintr() { return tavo::tavo_queryintr(); }
int _mp_queryintrdelay() { return tavo::tavo_queryintrdelay(); }

int _mp_setintrdelay(int delay) {
  const int rc = tavo::tavo_setintrdelay(delay);
  if (rc < 0) {
    // The message takes the delay as text; the longest int, -2147483648, needs 11 characters and
    // the terminator, so 16 bytes suffice.
    char text[16];
    std::snprintf(text, sizeof text, "%d", delay);
    launcher_message(LaunchMsg::bad, "mp_setintrdelay", text);
  }
  return rc;
}

int _mp_statistics_write(std::FILE* stream) {
  const int rc = tavo::tavo_statistics_write(stream);
  if (rc < 0) launcher_message(LaunchMsg::write_failed, "mp_statistics_write");
  return rc;
}

int _mp_statistics_zero() {
  const int rc = tavo::tavo_statistics_zero();
  if (rc < 0) launcher_message(LaunchMsg::zero_failed, "mp_statistics_zero");
  return rc;
}

// `*result` is written only on success. An unknown mode returns -1 without a message, while a
// failed query is reported and its own code returned.
int _mp_bandwidth(int handle, int mode, mpc_bandwidth_t* result) {
  if (mode != int(BandwidthMode::given_handle) && mode != int(BandwidthMode::own_transport))
    return -1;
  // The time is taken right before the counters, so the difference between two results gives bytes
  // over elapsed time.
  timeval now{};
  gettimeofday(&now, nullptr);
  std::uint64_t block[statistics_words] = {};
  // `handle` is a by-value parameter, so replacing it does not touch the caller's variable.
  if (mode == int(BandwidthMode::own_transport))
    tavo::tavo_env_get(int(tavo::EnvItem::transport_handle), &handle);
  const int rc = vorn::VORN_Qenv(handle, vorn::Query::statistics, block);
  if (rc != 0) {
    roq::_sayDebug_noX(2, "_mp_bandwidth failed, return code: %d", rc);
    launcher_message(LaunchMsg::bandwidth_failed, rc);
    return rc;
  }
  *result = {.first_bytes = MPI_Offset(block[first_counter_word]),
             .second_bytes = MPI_Offset(block[first_counter_word + 1]),
             .seconds = MPI_Offset(now.tv_sec),
             .microseconds = int(now.tv_usec)};
  return rc;
}

}  // namespace mpi

using namespace mpi;

#define TAVO_EXPORT extern "C" __attribute__((visibility("default")))

// The C forms. Switching interrupts puts the application in charge of them from then on.
TAVO_EXPORT int mpc_disableintr() {
  // The flag is raised before the switch and stays raised even if the transport call fails.
  _mp_int_user_in_charge = 1;
  return _mp_disableintr();
}
TAVO_EXPORT int mpc_enableintr() {
  _mp_int_user_in_charge = 1;
  return _mp_enableintr();
}
// Querying, and setting the delay, leave the flag alone: only switching the mode takes charge of
// it.
TAVO_EXPORT int mpc_queryintr() { return _mp_queryintr(); }
TAVO_EXPORT int mpc_queryintrdelay() { return _mp_queryintrdelay(); }
TAVO_EXPORT int mpc_setintrdelay(int delay) { return _mp_setintrdelay(delay); }
TAVO_EXPORT int mpc_statistics_write(std::FILE* stream) { return _mp_statistics_write(stream); }
TAVO_EXPORT int mpc_statistics_zero() { return _mp_statistics_zero(); }
TAVO_EXPORT int mpc_bandwidth(int handle, int mode, mpc_bandwidth_t* result) {
  return _mp_bandwidth(handle, mode, result);
}

// The Fortran forms, each with and without the trailing underscore.
namespace {

// Fortran has no FILE*, so it passes a descriptor. The stream is opened on a duplicate, which lets
// fclose end the stream while the program's own descriptor stays open.
int fortran_statistics_write(int* descriptor) {
  const int copy = dup(*descriptor);
  std::FILE* stream = copy >= 0 ? fdopen(copy, "a") : nullptr;
  // When fdopen fails it has not taken over the duplicate, which would otherwise leak.
  if (!stream && copy >= 0) close(copy);
  // A descriptor that cannot be duplicated or opened sends the statistics to stdout instead of
  // failing the call.
  const int rc = _mp_statistics_write(stream ? stream : stdout);
  // Closing flushes the buffered text. In the stdout case `stream` is null, so stdout is left
  // open.
  if (stream) std::fclose(stream);
  return rc;
}

int fortran_bandwidth(int* handle, int* mode, std::int64_t* first, std::int64_t* second,
                      std::int64_t* seconds, std::int32_t* microseconds) {
  // Starting from the caller's values means that a failed call, which leaves `r` untouched, copies
  // the same values back.
  mpc_bandwidth_t r{.first_bytes = *first,
                    .second_bytes = *second,
                    .seconds = *seconds,
                    .microseconds = *microseconds};
  const int rc = _mp_bandwidth(*handle, *mode, &r);
  *first = r.first_bytes;
  *second = r.second_bytes;
  *seconds = r.seconds;
  *microseconds = r.microseconds;
  return rc;
}

}  // namespace

// Each `params` list must end in a parameter named `rc`, because the macro stores the result
// through that name as well as returning it.
#define FORTRAN_FORMS(name, params, call)                 \
  TAVO_EXPORT int mp_##name params { return *rc = call; } \
  TAVO_EXPORT int mp_##name##_ params { return *rc = call; }

// The two switches go through the C forms, so a Fortran program also takes charge of interrupts;
// the other entries need no such side effect.
FORTRAN_FORMS(disableintr, (int* rc), mpc_disableintr())
FORTRAN_FORMS(enableintr, (int* rc), mpc_enableintr())
FORTRAN_FORMS(queryintr, (int* rc), _mp_queryintr())
FORTRAN_FORMS(queryintrdelay, (int* rc), _mp_queryintrdelay())
FORTRAN_FORMS(setintrdelay, (int* delay, int* rc), _mp_setintrdelay(*delay))
FORTRAN_FORMS(statistics_write, (int* descriptor, int* rc), fortran_statistics_write(descriptor))
FORTRAN_FORMS(statistics_zero, (int* rc), _mp_statistics_zero())
FORTRAN_FORMS(bandwidth,
              (int* handle, int* mode, std::int64_t* first, std::int64_t* second,
               std::int64_t* seconds, std::int32_t* microseconds, int* rc),
              fortran_bandwidth(handle, mode, first, second, seconds, microseconds))
