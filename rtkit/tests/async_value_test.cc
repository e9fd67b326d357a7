/*
 * Checks the type tags, error states and reference counts of async values, and how the malloc
 * allocator treats extreme sizes. Values are built with the Make functions and read back both
 * through typed references and through untyped AsyncValue pointers. A payload that counts its live
 * instances shows when the last reference frees it. Misuse that ends the process is covered by
 * death tests.
 */
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tfrt/async_value.h"
#include "tfrt/host_context.h"

namespace {

using tsl::AsyncValue;
using tsl::RCReference;

// Copies count as well as direct constructions, so live returns to 0 only when each instance has
// been destroyed.
struct Counted {
  static inline int live = 0;
  explicit Counted(int v) : v(v) { ++live; }
  Counted(const Counted& o) : v(o.v) { ++live; }
  ~Counted() { --live; }
  int v;
};

TEST(AsyncValueTest, PayloadKindsRoundTripAndTagsAreDistinct) {
  std::vector<RCReference<AsyncValue>> values;
  values.push_back(tsl::MakeAvailableAsyncValue<int32_t>(-7));
  values.push_back(tsl::MakeAvailableAsyncValue<uint32_t>(7u));
  // 2^40 does not fit in 32 bits, so a payload cut to int32 would read back as 0.
  values.push_back(tsl::MakeAvailableAsyncValue<int64_t>(int64_t{1} << 40));
  // The explicit length keeps the embedded null; from a plain literal the string would end after
  // "a".
  values.push_back(tsl::MakeAvailableAsyncValue<std::string>(std::string("a\0b", 3)));
  values.push_back(tsl::MakeAvailableAsyncValue<std::vector<bool>>(std::vector<bool>{true, false}));
  values.push_back(tsl::MakeAvailableAsyncValue<std::shared_ptr<int>>(std::make_shared<int>(5)));
  values.push_back(tsl::MakeAvailableChain());

  EXPECT_EQ(values[0]->get<int32_t>(), -7);
  EXPECT_EQ(values[1]->get<uint32_t>(), 7u);
  EXPECT_EQ(values[2]->get<int64_t>(), int64_t{1} << 40);
  EXPECT_EQ(values[3]->get<std::string>(), std::string("a\0b", 3));
  EXPECT_EQ(values[4]->get<std::vector<bool>>(), (std::vector<bool>{true, false}));
  EXPECT_EQ(*values[5]->get<std::shared_ptr<int>>(), 5);
  EXPECT_TRUE(values[6]->IsType<tsl::Chain>());

  // Same width, different type: int32 and uint32 must not be confused.
  EXPECT_FALSE(values[0]->IsType<uint32_t>());
  EXPECT_FALSE(values[1]->IsType<int32_t>());
  // GetIfType answers a mismatch with null, whereas get ends the process, as the death test below
  // shows.
  EXPECT_EQ(values[0]->GetIfType<uint32_t>(), nullptr);
  EXPECT_EQ(values[0]->GetIfType<int64_t>(), nullptr);
  // Const and reference qualifiers name the same payload type.
  EXPECT_TRUE(values[3]->IsType<const std::string&>());
  for (auto& v : values) {
    EXPECT_TRUE(v->IsAvailable());
    EXPECT_TRUE(v->IsConcrete());
    EXPECT_FALSE(v->IsError());
    EXPECT_EQ(v->GetErrorIfPresent(), nullptr);
  }
  EXPECT_NE(values[0]->type_name().find("int"), llvm::StringRef::npos);
}

TEST(AsyncValueTest, ErrorValuesCarryStatusAndNoPayloadType) {
  RCReference<AsyncValue> e =
      tsl::MakeErrorAsyncValueRef(absl::InvalidArgumentError("KeyError: 'x'"));
  EXPECT_TRUE(e->IsAvailable());
  EXPECT_TRUE(e->IsError());
  EXPECT_FALSE(e->IsConcrete());
  EXPECT_EQ(e->GetError().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(std::string(e->GetError().message()), "KeyError: 'x'");
  EXPECT_FALSE(e->IsType<int>());
  EXPECT_EQ(e->GetIfType<int>(), nullptr);

  // An OK status cannot make an error value look like a success.
  RCReference<AsyncValue> ok = tsl::MakeErrorAsyncValue(absl::OkStatus());
  EXPECT_TRUE(ok->IsError());
  EXPECT_FALSE(ok->GetError().ok());
}

TEST(AsyncValueTest, ReferencesCountAndReleasePayloads) {
  // The counter is static and shared by the whole program, so the test first makes sure of a zero
  // baseline.
  ASSERT_EQ(Counted::live, 0);
  {
    tsl::AsyncValueRef<Counted> ref = tsl::MakeAvailableAsyncValueRef<Counted>(3);
    EXPECT_EQ(ref->v, 3);
    EXPECT_EQ(ref.GetAsyncValue()->NumRef(), 1u);
    RCReference<AsyncValue> untyped = ref.CopyRCRef();
    EXPECT_EQ(untyped->NumRef(), 2u);
    RCReference<AsyncValue> moved = std::move(untyped);
    EXPECT_EQ(moved->NumRef(), 2u);
    EXPECT_FALSE(untyped);
    // release gives up the pointer without dropping its reference, so the count stays at 2 and raw
    // now carries one that somebody must take over.
    AsyncValue* raw = moved.release();
    EXPECT_EQ(raw->NumRef(), 2u);
    // TakeRef adopts the reference raw carries and leaves the count at 2; FormRef adds its own,
    // giving 3. Swapping one for the other would leak the payload or free it early.
    RCReference<AsyncValue> adopted = tsl::TakeRef(raw);
    RCReference<AsyncValue> formed = tsl::FormRef(raw);
    EXPECT_EQ(raw->NumRef(), 3u);
    EXPECT_EQ(Counted::live, 1);
  }
  EXPECT_EQ(Counted::live, 0);
}

TEST(AsyncValueDeathTest, WrongTypeReadStopsInsteadOfReinterpreting) {
  RCReference<AsyncValue> v = tsl::MakeAvailableAsyncValue<int32_t>(1);
  // The pattern is a regular expression, hence the escaped parentheses. The read runs in a child
  // process, so the test itself carries on.
  EXPECT_DEATH(v->get<float>(), "get<float>\\(\\) on a value holding int");
  RCReference<AsyncValue> e = tsl::MakeErrorAsyncValue("bad");
  EXPECT_DEATH(e->get<int>(), "on an error value");
}

// Sizes whose rounding or element count overflows give null, not a small
// block that would be written past.
TEST(HostAllocatorTest, OverflowingSizesFail) {
  auto allocator = tfrt::CreateMallocAllocator();
  const size_t max = std::numeric_limits<size_t>::max();
  EXPECT_EQ(allocator->AllocateBytes(max, 16), nullptr);
  // With a 64-bit size_t this is 2^64 - 4, and rounding it up to a multiple of 64 would wrap to 0.
  EXPECT_EQ(allocator->AllocateBytes(max - 3, 64), nullptr);
  EXPECT_EQ(allocator->AllocateBytes(64, 48), nullptr);  // not a power of two
  // With a 64-bit size_t the count is 2^61, and 2^61 elements of 8 bytes wrap to 0 bytes.
  EXPECT_EQ(allocator->Allocate<uint64_t>(max / 8 + 1), nullptr);
  EXPECT_EQ(allocator->Allocate<std::string>(max / 2), nullptr);

  uint64_t* ok = allocator->Allocate<uint64_t>(1000);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ok) % alignof(std::max_align_t), 0u);
  ok[999] = 1;
  allocator->Deallocate(ok, 1000);
  // A request for zero bytes succeeds with a non-null pointer, so null stays reserved for failure.
  // The block is still handed back, with the same size of 0.
  void* empty = allocator->AllocateBytes(0, 1);
  EXPECT_NE(empty, nullptr);
  allocator->DeallocateBytes(empty, 0);
}

}  // namespace
