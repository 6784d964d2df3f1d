/*
 * Passes stop and finalise requests straight on to the job's functions.
 */
#include "platform/roq/job_stop.h"

#include "platform/roq/job.h"

namespace roq {

void _mp_stopall(int status) { stop_job(status); }

void _mp_finalize_req() { note_finalizing(); }

}  // namespace roq
