/*
 * Always succeeds, showing only that the includes compile and link.
 */
#include <gtest/gtest.h>

#include <arrow/api.h>

#include "zelk/compute/function.h"

TEST(Placeholder, Builds) { SUCCEED(); }
