// List element and list length: Arrow's functions first, the library's own
// per-chunk computation where Arrow refuses.
#include <cstring>
#include <functional>

#include <arrow/array/array_nested.h>
#include <arrow/array/data.h>
#include <arrow/array/util.h>
#include <arrow/buffer.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_util.h>

#include "zelk/compute/function.h"
#include "zelk/compute/internal.h"
#include "zelk/compute/parallel_run.h"
#include "zelk/errors.h"
#include "zelk/utils.h"

namespace zelk {

namespace cp = arrow::compute;
using arrow::Datum;
using arrow::Result;
using arrow::Status;

namespace {

// One task per chunk; chunk results joined in chunk order.
Result<std::shared_ptr<arrow::ChunkedArray>> PerChunk(
    const arrow::ChunkedArray& column, const std::shared_ptr<arrow::DataType>& type,
    const std::function<Result<std::shared_ptr<arrow::Array>>(const arrow::Array&)>& fn) {
  const int k = column.num_chunks();
  arrow::ArrayVector out(k);
  // Each task writes only its own slot of `out`, which was sized beforehand, so tasks need no lock
  // and chunk i of the result matches chunk i of the input whatever order they finish in.
  auto task = [&](int i) -> Status {
    ARROW_ASSIGN_OR_RAISE(out[i], fn(*column.chunk(i)));
    return Status::OK();
  };
  // The choice to use the pool depends on the column's total rows, not on its number of chunks.
  ARROW_RETURN_NOT_OK(internal::RunTasks(internal::ShouldRunOnPool(column.length()), k, task));
  // The type is passed explicitly because a column without chunks has no array to take it from.
  return arrow::ChunkedArray::Make(std::move(out), type);
}

// Turns each row into an absolute position in the chunk's child values, then gathers them all with
// one take. A row that is null, or too short for `index`, gets a null position and so a null
// result instead of an error. With offsets 0, 3, 3, 5 and index -1, the positions are 2, null and
// 4.
template <typename ListArrayT>
Result<std::shared_ptr<arrow::ChunkedArray>> get_variable_size_list_elem_index(
    const arrow::ChunkedArray& lists, int64_t index) {
  const auto& value_type = static_cast<const arrow::BaseListType&>(*lists.type()).value_type();
  return PerChunk(
      lists, value_type, [&](const arrow::Array& chunk) -> Result<std::shared_ptr<arrow::Array>> {
        const auto& list = static_cast<const ListArrayT&>(chunk);
        const int64_t n = list.length();
        ARROW_ASSIGN_OR_RAISE(auto validity, internal::AllocateUninitialised(n / 8 + (n % 8 != 0)));
        ARROW_ASSIGN_OR_RAISE(auto positions, internal::AllocateUninitialised(n * sizeof(int64_t)));
        uint8_t* valid = validity->mutable_data();
        // All bits start as valid and the loop only clears some, so this must come before it. An
        // empty chunk has no bytes to set, and its data pointer may be null.
        if (validity->size() > 0) std::memset(valid, 0xff, validity->size());
        auto* pos = reinterpret_cast<int64_t*>(positions->mutable_data());
        // These offsets already allow for a slice of the list array, and they count from the start
        // of the unsliced child that values() returns, so the two must be used together.
        const auto* offsets = list.raw_value_offsets();
        for (int64_t i = 0; i < n; ++i) {
          const int64_t start = offsets[i];
          const int64_t len = static_cast<int64_t>(offsets[i + 1]) - start;
          // A negative index counts from the row's end: -1 in a row of 3 gives 2, while -4 gives
          // -1 and fails the range test below. An empty row fails for every index.
          const int64_t k = index >= 0 ? index : index + len;
          if (list.IsNull(i) || k < 0 || k >= len) {
            arrow::bit_util::ClearBit(valid, i);
            // The buffer was not initialised, so a null row still needs a defined position; 0 is a
            // placeholder that its cleared bit masks.
            pos[i] = 0;
          } else {
            pos[i] = start + k;
          }
        }
        // The loop does not count the bits it clears, so the null count is left for Arrow to work
        // out when needed.
        auto position_array = arrow::MakeArray(
            arrow::ArrayData::Make(arrow::int64(), n, {std::move(validity), std::move(positions)},
                                   arrow::kUnknownNullCount));
        cp::ExecContext sc(internal::KernelMemoryPool());
        // Keeps the take on the thread already running this chunk's task.
        sc.set_use_threads(false);
        // Bounds checks can be skipped because every valid position satisfies 0 <= k < len within
        // its own row.
        cp::TakeOptions take_options(/*boundscheck=*/false);
        ARROW_ASSIGN_OR_RAISE(
            Datum taken,
            cp::CallFunction("array_take", {list.values(), position_array}, &take_options, &sc));
        return taken.make_array();
      });
}

// Subtracts neighbouring offsets without touching the child values: offsets 0, 3, 3, 5 give
// lengths 3, 0 and 2. A null row gets a number too, but the copied validity hides it, whereas an
// empty list stays a valid 0.
template <typename ListArrayT>
Result<std::shared_ptr<arrow::ChunkedArray>> get_variable_size_list_length(
    const arrow::ChunkedArray& lists) {
  return PerChunk(lists, arrow::int64(),
                  [](const arrow::Array& chunk) -> Result<std::shared_ptr<arrow::Array>> {
                    const auto& list = static_cast<const ListArrayT&>(chunk);
                    const int64_t n = list.length();
                    ARROW_ASSIGN_OR_RAISE(auto values,
                                          internal::AllocateUninitialised(n * sizeof(int64_t)));
                    auto* out = reinterpret_cast<int64_t*>(values->mutable_data());
                    const auto* offsets = list.raw_value_offsets();
                    for (int64_t i = 0; i < n; ++i)
                      out[i] = static_cast<int64_t>(offsets[i + 1]) - offsets[i];
                    ARROW_ASSIGN_OR_RAISE(auto validity, internal::CopyValidity(list));
                    // Must be read before `validity` is moved into the array below. A null bitmap
                    // means that no row is null, so the count is known to be 0.
                    const int64_t nulls = validity ? arrow::kUnknownNullCount : 0;
                    return arrow::MakeArray(arrow::ArrayData::Make(
                        arrow::int64(), n, {std::move(validity), std::move(values)}, nulls));
                  });
}

// The length comes from the type, so every row gets the same number and only the validity differs
// from row to row.
Result<std::shared_ptr<arrow::ChunkedArray>> get_fixed_size_list_length(
    const arrow::ChunkedArray& lists) {
  const int64_t size = static_cast<const arrow::FixedSizeListType&>(*lists.type()).list_size();
  return PerChunk(lists, arrow::int64(),
                  [size](const arrow::Array& chunk) -> Result<std::shared_ptr<arrow::Array>> {
                    const int64_t n = chunk.length();
                    ARROW_ASSIGN_OR_RAISE(auto values,
                                          internal::AllocateUninitialised(n * sizeof(int64_t)));
                    auto* out = reinterpret_cast<int64_t*>(values->mutable_data());
                    for (int64_t i = 0; i < n; ++i) out[i] = size;
                    ARROW_ASSIGN_OR_RAISE(auto validity, internal::CopyValidity(chunk));
                    const int64_t nulls = validity ? arrow::kUnknownNullCount : 0;
                    return arrow::MakeArray(arrow::ArrayData::Make(
                        arrow::int64(), n, {std::move(validity), std::move(values)}, nulls));
                  });
}

// Gives callers one shape to handle: a plain array becomes a column of a single chunk.
std::shared_ptr<arrow::ChunkedArray> AsColumn(const Datum& d) {
  if (d.is_chunked_array()) return d.chunked_array();
  return std::make_shared<arrow::ChunkedArray>(d.make_array());
}

// Goes through the library's own CallFunction with the index as an int64 scalar. Errors are
// returned unchanged, and the caller decides whether to fall back.
Result<std::shared_ptr<arrow::ChunkedArray>> ArrowListElement(
    const std::shared_ptr<arrow::ChunkedArray>& lists, int64_t index) {
  ARROW_ASSIGN_OR_RAISE(
      Datum r,
      zelk::CallFunction("list_element",
                         {Datum(lists), Datum(std::make_shared<arrow::Int64Scalar>(index))},
                         nullptr, nullptr));
  return AsColumn(r);
}

}  // namespace

// Fixed-size lists have their range settled from the type before Arrow is called, while
// variable-size lists try Arrow first and use the per-chunk code if it fails. Either way, an index
// outside a row yields null.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GetListElementByIndex(
    std::shared_ptr<arrow::ChunkedArray> lists, int64_t index) {
  const auto& type = lists->type();
  switch (type->id()) {
    case arrow::Type::FIXED_SIZE_LIST: {
      ZELK_COMPUTE_DEBUG("falling back to get_fixed_size_list_elem_index()"
                         << " for list-type: " << type->ToString() << " with index: " << index
                         << "\n");
      const auto& fixed = static_cast<const arrow::FixedSizeListType&>(*type);
      const int64_t size = fixed.list_size();
      // One test serves the whole column, as all rows have the same size. For size 3, indexes -3
      // to 2 pass; 3 and -4 give a column of nulls in the child type.
      if (index >= size || (index < 0 && index + size < 0)) {
        return MakeChunkedArrayOfNull(lists, fixed.value_type(), /*parallel=*/true);
      }
      // Arrow takes no negative positions: count them from the end here.
      return ArrowListElement(lists, index < 0 ? index + size : index);
    }
    case arrow::Type::LIST:
    case arrow::Type::LARGE_LIST: {
      // Arrow rejects a negative index, and also one that is past the end of some row. Any failure
      // leads to the per-chunk code, so Arrow's error is logged nowhere and not returned.
      auto r = ArrowListElement(lists, index);
      if (r.ok()) return r;
      ZELK_COMPUTE_DEBUG("falling back to get_variable_size_list_elem_index()"
                         << " for list-type: " << type->ToString() << " with index: " << index
                         << "\n");
      if (type->id() == arrow::Type::LIST) {
        return get_variable_size_list_elem_index<arrow::ListArray>(*lists, index);
      }
      return get_variable_size_list_elem_index<arrow::LargeListArray>(*lists, index);
    }
    default:
      return TypeError("Unknown list type: ", type->name());
  }
}

// Returns int64 lengths for every list type, whichever path computes them.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> get_list_array_length(
    std::shared_ptr<arrow::ChunkedArray> lists) {
  auto r = zelk::CallFunction("list_value_length", {Datum(lists)}, nullptr, nullptr);
  if (r.ok()) {
    if (r->type()->id() == arrow::Type::INT64) return AsColumn(*r);
    // Arrow gives int32 lengths for lists with 32-bit offsets and for fixed-size lists. Widening
    // them to int64 cannot lose a value, so the cast needs no overflow checks.
    cp::CastOptions cast_options = cp::CastOptions::Unsafe(arrow::int64());
    ARROW_ASSIGN_OR_RAISE(Datum cast, zelk::CallFunction("cast", {*r}, &cast_options, nullptr));
    return AsColumn(cast);
  }
  // Reached only when Arrow's function failed; a type that is not a list ends in the TypeError,
  // which replaces Arrow's message.
  switch (lists->type()->id()) {
    case arrow::Type::FIXED_SIZE_LIST:
      return get_fixed_size_list_length(*lists);
    case arrow::Type::LIST:
      return get_variable_size_list_length<arrow::ListArray>(*lists);
    case arrow::Type::LARGE_LIST:
      return get_variable_size_list_length<arrow::LargeListArray>(*lists);
    default:
      return TypeError("Unknown list type: ", lists->type()->name());
  }
}

}  // namespace zelk
