// Runs a GoogleTest program as one task of a job.
#pragma once

namespace harness {

// Runs every test. Task 0 names each test as it starts, so that a hang shows where it is; any task
// prints its failures under its own number. A task whose test failed leaves at once with status 1:
// its peers may be waiting for it, and the launcher then ends them.
int run_tests_as_task(int task);

}  // namespace harness
