// A memory pool that hands every request to another pool, for pools that
// change one thing about it (how a refused allocation is met) and forward
// the rest.
#pragma once

#include <cstdint>
#include <string>

#include <arrow/memory_pool.h>
#include <arrow/status.h>

namespace zelk {
namespace internal {

class ForwardingPool : public ::arrow::MemoryPool {
 public:
  explicit ForwardingPool(::arrow::MemoryPool* base) : base_(base) {}

  ::arrow::Status Allocate(int64_t size, int64_t alignment, uint8_t** out) override {
    return base_->Allocate(size, alignment, out);
  }
  ::arrow::Status Reallocate(int64_t old_size, int64_t new_size, int64_t alignment,
                             uint8_t** ptr) override {
    return base_->Reallocate(old_size, new_size, alignment, ptr);
  }
  void Free(uint8_t* buffer, int64_t size, int64_t alignment) override {
    base_->Free(buffer, size, alignment);
  }
  void ReleaseUnused() override { base_->ReleaseUnused(); }
  int64_t bytes_allocated() const override { return base_->bytes_allocated(); }
  int64_t max_memory() const override { return base_->max_memory(); }
  int64_t total_bytes_allocated() const override { return base_->total_bytes_allocated(); }
  int64_t num_allocations() const override { return base_->num_allocations(); }
  std::string backend_name() const override { return base_->backend_name(); }

 protected:
  ::arrow::MemoryPool* base() const { return base_; }

 private:
  ::arrow::MemoryPool* const base_;
};

}  // namespace internal
}  // namespace zelk
