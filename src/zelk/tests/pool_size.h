// Sets the CPU pool's capacity for the lifetime of the object and restores it
// afterwards (tests that run the same work at several pool sizes).
#pragma once

#include <arrow/util/thread_pool.h>
#include <gtest/gtest.h>

namespace zelk::testing {

class PoolSize {
 public:
  explicit PoolSize(int n) : saved_(arrow::GetCpuThreadPoolCapacity()) {
    EXPECT_TRUE(arrow::SetCpuThreadPoolCapacity(n).ok());
  }
  ~PoolSize() { (void)arrow::SetCpuThreadPoolCapacity(saved_); }
  PoolSize(const PoolSize&) = delete;
  PoolSize& operator=(const PoolSize&) = delete;

 private:
  int saved_;
};

}  // namespace zelk::testing
