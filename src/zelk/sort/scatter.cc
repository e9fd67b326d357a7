// Scatter: values placed at given row positions of a new column.
#include <arrow/api.h>
#include <arrow/compute/api_vector.h>
#include <arrow/compute/exec.h>
#include <arrow/util/bit_util.h>

#include "zelk/concatenate.h"
#include "zelk/errors.h"
#include "zelk/sort/sort.h"
#include "zelk/utils.h"

namespace zelk {

using ::arrow::ChunkedArray;
using ::arrow::Result;
using ::arrow::Status;

// The output is one gather of the values by the inverse of the positions: row
// p takes the value whose position is p, rows that no position names take a
// null index. Positions are checked while the inverse is built.
Result<std::shared_ptr<ChunkedArray>> Scatter(std::shared_ptr<ChunkedArray> values,
                                              std::shared_ptr<ChunkedArray> indices,
                                              int64_t length) {
  if (values->length() != indices->length()) {
    return Status::Invalid("Scatter: length of values is different of length of indices");
  }
  if (indices->type()->id() != ::arrow::Type::INT64) {
    return Status::NotImplemented("Scatter: indices is not int64");
  }
  if (length < 0) return Status::Invalid("Scatter: length is negative");
  // The loop below reads raw position values and does not look at validity, so a null has to be
  // refused here.
  if (indices->null_count() > 0) {
    return IndexError("Scatter: positions hold a null");
  }
  ARROW_ASSIGN_OR_RAISE(auto inverse, internal::AllocateResizableBufferWithoutZeroPadding(
                                          length * static_cast<int64_t>(sizeof(int64_t)), nullptr));
  ARROW_ASSIGN_OR_RAISE(auto valid,
                        ::arrow::AllocateEmptyBitmap(length, internal::KernelMemoryPool()));
  auto* inv = reinterpret_cast<int64_t*>(inverse->mutable_data());
  // One bitmap does two jobs: it starts all zero and marks the positions already taken, then
  // becomes the validity bitmap of the take indices.
  uint8_t* bits = valid->mutable_data();
  int64_t row = 0;
  int64_t named = 0;
  for (const auto& chunk : indices->chunks()) {
    const int64_t* p = chunk->data()->GetValues<int64_t>(1);
    for (int64_t i = 0; i < chunk->length(); ++i, ++row) {
      const int64_t pos = p[i];
      if (pos < 0) {
        return IndexError("Scatter: position ", pos, " is negative");
      }
      // A dropped position still advances `row`, because the loop header does that, and it is not
      // checked for repeats.
      if (pos >= length) continue;
      if (::arrow::bit_util::GetBit(bits, pos)) {
        return IndexError("Scatter: position ", pos, " is repeated");
      }
      ::arrow::bit_util::SetBit(bits, pos);
      // With positions [2, 0, 5] and length 4, inv[2] = 0, inv[0] = 1 and 5 is dropped, so values
      // [a, b, c] give [b, null, a, null].
      inv[pos] = row;
      ++named;
    }
  }
  for (int64_t p = 0; p < length; ++p) {
    // The loop above wrote nothing to slots without a bit; 0 gives them a defined value under the
    // null.
    if (!::arrow::bit_util::GetBit(bits, p)) inv[p] = 0;
  }
  auto take_indices = ::arrow::MakeArray(::arrow::ArrayData::Make(
      ::arrow::int64(), length, {std::move(valid), std::move(inverse)}, length - named, 0));
  std::shared_ptr<::arrow::Array> source;
  // With no chunks there is nothing to join, so an empty array of the right type is made; every
  // take index is null then.
  if (values->num_chunks() == 0) {
    ARROW_ASSIGN_OR_RAISE(source, ::arrow::MakeEmptyArray(values->type()));
  } else {
    internal::FetchDictionaries(*values);
    ARROW_ASSIGN_OR_RAISE(source, zelk::Concatenate(values->chunks(), true));
  }
  // The bounds check is off: each non-null index is a row number below the common length compared
  // at the top.
  ARROW_ASSIGN_OR_RAISE(
      auto out, ::arrow::compute::Take(*source, *take_indices, ::arrow::compute::TakeOptions(false),
                                       internal::KernelExecContext()));
  return std::make_shared<ChunkedArray>(out);
}

}  // namespace zelk
