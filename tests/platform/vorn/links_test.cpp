#include <gtest/gtest.h>

#include "platform/vorn/vorn.h"
#include "tests/platform/vorn/fixtures/job_double.h"

TEST(Links, Placeholder) { EXPECT_TRUE(true); }
