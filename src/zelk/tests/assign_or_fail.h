// The tests' one assign-or-fail macro: ZELK_ASSIGN(name, expr) evaluates an
// arrow::Result, fails the test with its status when it is an error, and else
// declares `auto name` holding the value.
#pragma once

#include <utility>

#include <gtest/gtest.h>

#define ZELK_ASSIGN(lhs, expr)                                        \
  auto lhs##_result = (expr);                                         \
  ASSERT_TRUE(lhs##_result.ok()) << lhs##_result.status().ToString(); \
  auto lhs = std::move(lhs##_result).ValueOrDie()
