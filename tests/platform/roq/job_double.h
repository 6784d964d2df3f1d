// A stand-in for the job link, so that the runtime can be tested without a launcher. Its
// definitions are weak: once the real job link is in the archive and pulled in, it wins.
#pragma once

#include "platform/roq/job.h"

namespace roq::test {

// The place that place() reports; a job of one task on one node until a test changes it.
Place& job_place();

// Whether note_finalizing was called.
bool finalizing_noted();

}  // namespace roq::test
