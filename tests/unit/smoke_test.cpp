/*
 * Checks that resetting the fake state leaves its allocation count zero.
 */
#include <gtest/gtest.h>
#include "fake/fake_os.h"
TEST(Smoke, Builds) { fake::Reset(); EXPECT_EQ(fake::S().allocCount, 0); }
