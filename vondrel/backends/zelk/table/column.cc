/*
 * Implements the kinds of column a table is made of: Arrow arrays with marks for their pandas
 * kind, integer ranges kept as start, stop and step, and columns that carry an error in place of
 * values. Operations such as renaming and slicing do not alter a column; they return another one
 * and share the underlying arrays where they can. Marks are checked against the value type when a
 * column is made, and a frequency text is attached afterwards by WithFreq. Missing values that are
 * still pending are settled once, and renamed columns share that work. Ranges answer lengths,
 * elements and slices by arithmetic alone.
 */
#include "vondrel/backends/zelk/table/column.h"

#include <limits>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/byte_size.h>

#include "zelk/dictionary/dict.h"
#include "zelk/groupby/groupby.h"
#include "zelk/lent_memory.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelkbe {

using arrow::ChunkedArray;
using arrow::Result;
using arrow::Status;

namespace {

// Wrapping arithmetic: ranges near the int64 limits are outside what callers
// build, but must not be undefined behaviour.
int64_t WrapAdd(int64_t a, int64_t b) {
  // Unsigned sums wrap modulo 2^64, and the cast back reads the bits as signed: the largest int64
  // plus 1 gives the smallest.
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t WrapMul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

std::string NameText(const std::shared_ptr<vondrel::ColumnName>& name) {
  return name ? name->ToString() : std::string();
}

// Compares a chunk with the run of labels that starts at *expected and moves *expected past each
// match, so that the next chunk continues where this one ended. Validity is not consulted, so the
// caller must have ruled out nulls.
template <typename ArrowType>
bool ChunkMatchesRange(const arrow::Array& chunk, int64_t* expected, int64_t step) {
  using CType = typename ArrowType::c_type;
  // The pointer already accounts for the chunk's offset, so index 0 is the first value of a sliced
  // chunk too.
  const CType* values = static_cast<const arrow::NumericArray<ArrowType>&>(chunk).raw_values();
  for (int64_t i = 0; i < chunk.length(); ++i) {
    const CType v = values[i];
    if constexpr (std::is_unsigned_v<CType>) {
      // Without this test a large uint64 would turn negative in the cast below: 2^64 - 1 would
      // pass for the label -1.
      if (static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return false;
      }
    }
    if (static_cast<int64_t>(v) != *expected) return false;
    *expected = WrapAdd(*expected, step);
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Range

int64_t Range::Length() const {
  // A step of zero counts as empty, which also keeps it away from the divisions below.
  if (step == 0 || start == stop) return 0;
  if (start < stop) {
    if (step < 0) return 0;
    // The distance is taken in unsigned arithmetic because a range from near the smallest to near
    // the largest int64 would overflow a signed difference.
    const uint64_t distance = static_cast<uint64_t>(stop) - static_cast<uint64_t>(start);
    const uint64_t magnitude = static_cast<uint64_t>(step);
    // Rounds up by testing the remainder, since adding to the distance first could wrap. From 0 to
    // 10 by 3, 10 / 3 is 3 with remainder 1, giving 4 elements: 0, 3, 6, 9.
    return static_cast<int64_t>(distance / magnitude + (distance % magnitude != 0));
  }
  if (step > 0) return 0;
  const uint64_t distance = static_cast<uint64_t>(start) - static_cast<uint64_t>(stop);
  // Negating as unsigned also works for the smallest int64, which has no positive counterpart.
  // From 5 to 0 by -2, the distance 5 and magnitude 2 give 3 elements: 5, 3, 1.
  const uint64_t magnitude = uint64_t{0} - static_cast<uint64_t>(step);
  return static_cast<int64_t>(distance / magnitude + (distance % magnitude != 0));
}

Result<std::shared_ptr<ChunkedArray>> Range::ToChunkedArray() const {
  return zelk::MakeChunkedArrayOfRange(Length(), start, step, /*parallel=*/true);
}

std::string Range::ToString() const {
  return "Range(start=" + std::to_string(start) + ",stop=" + std::to_string(stop) +
         ",step=" + std::to_string(step) + ")";
}

Column::~Column() = default;

// ---------------------------------------------------------------------------
// ChunkedArrayColumn

ChunkedArrayColumn::ChunkedArrayColumn(std::shared_ptr<vondrel::ColumnName> name,
                                       std::shared_ptr<ChunkedArray> array)
    : Column(std::move(name)), array_(std::move(array)) {}

// Types outside the list, half floats among them, give null, so the result must be tested before
// it is used as text.
const char* MaskedDtypeName(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::BOOL:
      return "boolean";
    case arrow::Type::INT8:
      return "Int8";
    case arrow::Type::INT16:
      return "Int16";
    case arrow::Type::INT32:
      return "Int32";
    case arrow::Type::INT64:
      return "Int64";
    case arrow::Type::UINT8:
      return "UInt8";
    case arrow::Type::UINT16:
      return "UInt16";
    case arrow::Type::UINT32:
      return "UInt32";
    case arrow::Type::UINT64:
      return "UInt64";
    case arrow::Type::FLOAT:
      return "Float32";
    case arrow::Type::DOUBLE:
      return "Float64";
    default:
      return nullptr;
  }
}

std::shared_ptr<Column> ChunkedArrayColumn::Make(std::shared_ptr<vondrel::ColumnName> name,
                                                 std::shared_ptr<ChunkedArray> array) {
  return std::make_shared<ChunkedArrayColumn>(std::move(name), std::move(array));
}

// Runs settle_ at the first call and returns the stored result afterwards. The release store
// follows the write of settled_, so a thread whose acquire load sees done_ also sees the finished
// pointer without locking. The second check is needed because another thread may have settled
// while this one waited for the mutex. If settle_ throws, done_ stays false and the next call
// tries again.
const std::shared_ptr<ChunkedArray>& PendingMissing::Settled() const {
  if (!done_.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!done_.load(std::memory_order_relaxed)) {
      settled_ = settle_();
      done_.store(true, std::memory_order_release);
    }
  }
  return settled_;
}

std::shared_ptr<Column> ChunkedArrayColumn::MakePending(
    std::shared_ptr<vondrel::ColumnName> name, std::shared_ptr<const PendingMissing> pending) {
  // The raw array becomes array_, from which Type and Length answer without settling anything. The
  // settled array must therefore keep the raw one's type and length.
  auto column = std::make_shared<ChunkedArrayColumn>(std::move(name), pending->raw());
  column->pending_ = std::move(pending);
  return column;
}

bool HasMaskedKind(const arrow::DataType& type) {
  return arrow::is_integer(type.id()) || arrow::is_floating(type.id()) ||
         type.id() == arrow::Type::BOOL;
}

bool HasObjectKind(const arrow::DataType& type) {
  return HasMaskedKind(type) || type.id() == arrow::Type::TIMESTAMP ||
         type.id() == arrow::Type::DURATION;
}

// Looks at the type of the dictionary's values, not of its indices: int64 categories qualify,
// while text categories with int32 indices do not. The id is tested first because the cast is
// valid for dictionary types alone.
bool HasMaskedCategoryKind(const arrow::DataType& type) {
  return type.id() == arrow::Type::DICTIONARY &&
         HasMaskedKind(*static_cast<const arrow::DictionaryType&>(type).value_type());
}

namespace {

// Whether the mark of pandas' kinds applies to values of `type`.
bool TakesPandasKind(const arrow::DataType& type) {
  return HasMaskedKind(type) || arrow::is_string(type) || HasMaskedCategoryKind(type);
}

}  // namespace

std::shared_ptr<Column> ChunkedArrayColumn::Make(std::shared_ptr<vondrel::ColumnName> name,
                                                 std::shared_ptr<ChunkedArray> array, bool masked) {
  auto column = std::make_shared<ChunkedArrayColumn>(std::move(name), std::move(array));
  // Read through the column because the array parameter has been moved from. A mark that does not
  // apply to this type is dropped without an error.
  const arrow::DataType& type = *column->array_->type();
  column->masked_ = masked && TakesPandasKind(type);
  return column;
}

std::shared_ptr<Column> ChunkedArrayColumn::Make(std::shared_ptr<vondrel::ColumnName> name,
                                                 std::shared_ptr<ChunkedArray> array, bool masked,
                                                 bool objects) {
  auto column = std::make_shared<ChunkedArrayColumn>(std::move(name), std::move(array));
  const arrow::DataType& type = *column->array_->type();
  column->masked_ = masked && TakesPandasKind(type);
  // The masked mark wins when both are asked for: an int64 column ends up masked only. A timestamp
  // cannot be masked, so it keeps the objects mark.
  column->objects_ = objects && !column->masked_ && HasObjectKind(type);
  return column;
}

// The one flag masked_ has three readings, told apart by type here and in the two methods below:
// plain values, dictionary categories, and text. At most one of the three is true for a column.
bool ChunkedArrayColumn::HoldsMaskedValues() const {
  return masked_ && HasMaskedKind(*array_->type());
}

bool ChunkedArrayColumn::HoldsMaskedCategories() const {
  return masked_ && HasMaskedCategoryKind(*array_->type());
}

bool ChunkedArrayColumn::TextNullsAreNone() const {
  return masked_ && arrow::is_string(*array_->type());
}

Result<std::shared_ptr<Column>> ChunkedArrayColumn::MakeEmpty(
    std::shared_ptr<vondrel::ColumnName> name, std::shared_ptr<arrow::DataType> type) {
  // Refused here because building the empty array needs a real type.
  if (type == nullptr) return Status::Invalid("an empty column needs a type");
  ARROW_ASSIGN_OR_RAISE(auto array,
                        ChunkedArray::MakeEmpty(std::move(type), arrow::default_memory_pool()));
  return Make(std::move(name), std::move(array));
}

Result<std::shared_ptr<arrow::Scalar>> ChunkedArrayColumn::GetScalar(int64_t i) const {
  if (i < 0) {
    // Arrow resolves a negative position to memory outside the chunks.
    return Status::IndexError("index with value of ", i,
                              " is out-of-bounds for chunked array of length ", array_->length());
  }
  // A position at or past the end is left to Arrow, which returns an IndexError of its own.
  return chunked_array()->GetScalar(i);
}

int64_t ChunkedArrayColumn::Length() const { return array_->length(); }

int64_t ChunkedArrayColumn::NullCount() const { return chunked_array()->null_count(); }

Result<int64_t> ChunkedArrayColumn::MemoryUsage(bool deep) const {
  // A shallow count charges text and list columns 8 bytes a row whatever they contain, so 1,000
  // strings count as 8,000 bytes. Other types are measured by their buffers in both modes.
  if (!deep) {
    switch (array_->type()->id()) {
      case arrow::Type::STRING:
      case arrow::Type::LARGE_STRING:
      case arrow::Type::LIST:
      case arrow::Type::LARGE_LIST:
      case arrow::Type::FIXED_SIZE_LIST:
        return 8 * Length();
      default:
        break;
    }
  }
  // Counts the parts of the buffers that the array refers to, so a slice is not charged for the
  // whole of its parent.
  return arrow::util::ReferencedBufferSize(*chunked_array());
}

Result<std::shared_ptr<Column>> ChunkedArrayColumn::Slice(int64_t offset, int64_t length) const {
  if (offset < 0 || length < 0) {
    return Status::IndexError("slice of offset ", offset, " and length ", length,
                              " is out of bounds");
  }
  // Arrow aborts the process on an offset beyond the end, so that case yields an empty column of
  // the same type. A length that is too long is merely cut: with 5 rows, offset 3 and length 10
  // give 2 rows.
  if (offset > Length()) {
    ARROW_ASSIGN_OR_RAISE(auto empty,
                          ChunkedArray::MakeEmpty(array_->type(), arrow::default_memory_pool()));
    return WithFreq(Make(Name(), std::move(empty), masked_, objects_), freq_);
  }
  // Make takes the marks but no frequency, hence the extra WithFreq around it.
  return WithFreq(Make(Name(), chunked_array()->Slice(offset, length), masked_, objects_), freq_);
}

std::shared_ptr<Column> ChunkedArrayColumn::Rename(
    std::shared_ptr<vondrel::ColumnName> name) const {
  // Hands on the pending object itself rather than its result, so renaming does not trigger the
  // settling, and one settling serves both columns.
  if (pending_ != nullptr) return WithFreq(MakePending(std::move(name), pending_), freq_);
  return WithFreq(Make(std::move(name), array_, masked_, objects_), freq_);
}

namespace {

// The length of the multiple at the front of a frequency text.
size_t FreqMultipleLength(const std::string& freq) {
  // A leading minus counts even without digits after it: "-2D" gives 2, "-D" gives 1 and "D" gives
  // 0.
  size_t i = freq.empty() || freq[0] != '-' ? 0 : 1;
  while (i < freq.size() && freq[i] >= '0' && freq[i] <= '9') ++i;
  return i;
}

}  // namespace

int64_t FreqMultiple(const std::string& freq) {
  const size_t n = FreqMultipleLength(freq);
  if (n == 0) return 1;
  // A bare minus stands for -1; strtoll would read it as 0.
  if (n == 1 && freq[0] == '-') return -1;
  return std::strtoll(freq.substr(0, n).c_str(), nullptr, 10);
}

// Multiplies the number in front and keeps the name: "2D" by 3 gives "6D". A result of 1 is left
// unwritten, so "-D" by -1 gives "D", whereas "D" by -1 gives "-1D". An empty text or a factor of
// zero gives an empty text.
std::string ScaleFreq(const std::string& freq, int64_t k) {
  if (freq.empty() || k == 0) return {};
  const int64_t n = FreqMultiple(freq) * k;
  const std::string name = freq.substr(FreqMultipleLength(freq));
  return n == 1 ? name : std::to_string(n) + name;
}

std::shared_ptr<Column> UnmadeColumn::Make(std::shared_ptr<vondrel::ColumnName> name,
                                           int64_t length, int64_t null_count,
                                           arrow::Status error) {
  return std::make_shared<UnmadeColumn>(std::move(name), length, null_count, std::move(error));
}

std::shared_ptr<Column> UnmadeColumn::Rename(std::shared_ptr<vondrel::ColumnName> name) const {
  // The copy keeps the length, null count and error, so renaming neither hides the failure nor
  // changes the column's size.
  return Make(std::move(name), length_, null_count_, error_);
}

std::string UnmadeColumn::ToString() const {
  return "UnmadeColumn(name=" + NameText(Name()) + ",error=" + error_.ToString() + ")";
}

// There are no values to take a type from, so the answer is text whatever the column was meant to
// hold.
std::shared_ptr<arrow::DataType> UnmadeColumn::Type() const { return arrow::utf8(); }

// Returns a borrowed pointer that is valid only while its column lives, or null when no column is
// unmade.
const UnmadeColumn* FirstUnmade(const std::vector<std::shared_ptr<Column>>& columns) {
  for (const auto& c : columns) {
    if (auto* unmade = dynamic_cast<const UnmadeColumn*>(c.get())) return unmade;
  }
  return nullptr;
}

const std::string& Column::Freq() const {
  // Static because the method returns a reference, which must outlive the call.
  static const std::string none;
  return none;
}

std::shared_ptr<Column> ChunkedArrayColumn::WithFreq(const std::shared_ptr<Column>& column,
                                                     std::string freq) {
  auto* arrays = dynamic_cast<const ChunkedArrayColumn*>(column.get());
  // Columns that are not array columns come back unchanged and without the frequency, and an equal
  // frequency needs no copy.
  if (arrays == nullptr || arrays->freq_ == freq) return column;
  // Copies array_ and pending_ as they stand, so attaching a frequency does not settle missing
  // values.
  auto out = std::make_shared<ChunkedArrayColumn>(column->Name(), arrays->array_);
  out->pending_ = arrays->pending_;
  out->masked_ = arrays->masked_;
  out->objects_ = arrays->objects_;
  out->freq_ = std::move(freq);
  return out;
}

Result<std::shared_ptr<Column>> SteadyColumn(const std::shared_ptr<Column>& column) {
  auto* arrays = dynamic_cast<const ChunkedArrayColumn*>(column.get());
  if (arrays == nullptr) return column;
  const auto& values = arrays->chunked_array();
  ARROW_ASSIGN_OR_RAISE(auto steady, zelk::Steady(values));
  // Compares pointers, not contents: getting the same array back means there is nothing to
  // replace, and the column itself is returned.
  if (steady == values) return column;
  auto out = std::make_shared<ChunkedArrayColumn>(column->Name(), std::move(steady));
  out->masked_ = arrays->masked_;
  out->freq_ = arrays->freq_;
  return out;
}

std::string ChunkedArrayColumn::ToString() const {
  return "ChunkedArrayColumn(name=" + NameText(Name()) + ",dtype=" + array_->type()->ToString() +
         ")";
}

Result<std::shared_ptr<ChunkedArray>> ChunkedArrayColumn::ToChunkedArray() const {
  return chunked_array();
}

std::shared_ptr<arrow::DataType> ChunkedArrayColumn::Type() const { return array_->type(); }

Result<bool> ChunkedArrayColumn::is_unique() const {
  // Builds the full set of distinct values just to count it, so this costs as much as unique.
  ARROW_ASSIGN_OR_RAISE(int64_t n, nunique());
  return n == Length();
}

Result<int64_t> ChunkedArrayColumn::nunique() const {
  ARROW_ASSIGN_OR_RAISE(auto distinct, unique(false));
  return distinct->length();
}

Result<std::shared_ptr<ChunkedArray>> ChunkedArrayColumn::unique(bool sort) const {
  return zelk::get_unique_elements(chunked_array(), sort);
}

// ---------------------------------------------------------------------------
// RangeColumn

std::shared_ptr<Column> RangeColumn::Make(const Range& range) {
  return std::make_shared<RangeColumn>(vondrel::ColumnName::None(), range);
}

std::shared_ptr<Column> RangeColumn::Make(std::shared_ptr<vondrel::ColumnName> name,
                                          const Range& range) {
  return std::make_shared<RangeColumn>(std::move(name), range);
}

Result<std::shared_ptr<arrow::Scalar>> RangeColumn::GetScalar(int64_t i) const {
  const int64_t length = Length();
  if (i >= length) {
    return Status::IndexError("index with value of ", i,
                              " is out-of-bounds for chunked array of length ", length);
  }
  // With start 10 and step -2, position 3 gives 10 + 3 * -2 = 4.
  return arrow::MakeScalar(WrapAdd(range_.start, WrapMul(i, range_.step)));
}

int64_t RangeColumn::Length() const { return range_.Length(); }

Result<std::shared_ptr<Column>> RangeColumn::Slice(int64_t offset, int64_t length) const {
  const Range& r = range_;
  int64_t start = WrapAdd(r.start, WrapMul(offset, r.step));
  int64_t stop = WrapAdd(r.start, WrapMul(WrapAdd(offset, length), r.step));
  // Both ends are held at the range's own stop, on the side the step moves towards. Slicing 0 to
  // 10 by 3 at offset 1 for 5 rows gives start 3 and stop 18, cut to 10: the rows 3, 6, 9. An
  // offset past the end puts both at stop, which is an empty range.
  if (r.step >= 0) {
    start = std::min(start, r.stop);
    stop = std::min(stop, r.stop);
  } else {
    start = std::max(start, r.stop);
    stop = std::max(stop, r.stop);
  }
  return std::shared_ptr<Column>(std::make_shared<RangeColumn>(Name(), Range{start, stop, r.step}));
}

std::shared_ptr<Column> RangeColumn::Rename(std::shared_ptr<vondrel::ColumnName> name) const {
  return std::make_shared<RangeColumn>(std::move(name), range_);
}

std::string RangeColumn::ToString() const {
  return "RangeColumn(name=" + NameText(Name()) + "," + range_.ToString() + ")";
}

Result<std::shared_ptr<ChunkedArray>> RangeColumn::ToChunkedArray() const {
  return range_.ToChunkedArray();
}

std::shared_ptr<arrow::DataType> RangeColumn::Type() const { return arrow::int64(); }

Result<std::shared_ptr<ChunkedArray>> RangeColumn::unique(bool sort) const {
  const int64_t n = Length();
  // The elements of a range are already distinct, so only the order can need work. A descending
  // range is sorted by starting from its last element: 10 to 0 by -3 holds 10, 7, 4, 1 and becomes
  // 1, 4, 7, 10. An empty range has no last element and takes the path below.
  if (sort && range_.step < 0 && n > 0) {
    const int64_t last = WrapAdd(range_.start, WrapMul(n - 1, range_.step));
    return zelk::MakeChunkedArrayOfRange(n, last, -range_.step, /*parallel=*/false);
  }
  return zelk::MakeChunkedArrayOfRange(n, range_.start, range_.step, /*parallel=*/false);
}

// ---------------------------------------------------------------------------

bool IsEquivalentToRange(std::shared_ptr<ChunkedArray> array, const Range& range) {
  // Comparing lengths first is cheap and settles the end of the range, so stop itself is not
  // compared: 0, 3, 6, 9 matches both 0 to 10 by 3 and 0 to 12 by 3. An array without chunks
  // matches an empty range whatever its type.
  if (array == nullptr || array->length() != range.Length()) return false;
  // Carried across the chunks, so that [0, 1] followed by [2] is checked as one sequence.
  int64_t expected = range.start;
  for (const auto& chunk : array->chunks()) {
    // The value under a null slot is not a label: such a column is never a
    // range, or alignment on it would be skipped wrongly.
    if (chunk->null_count() > 0) return false;
    // A chunk whose type is outside kInts takes the second function and counts as no match.
    const bool match = zelk::DispatchByType(
        chunk->type_id(), zelk::kInts,
        [&](auto tag) {
          return ChunkMatchesRange<zelk::ArrowTypeOf<decltype(tag)>>(*chunk, &expected, range.step);
        },
        [] { return false; });
    if (!match) return false;
  }
  return true;
}

}  // namespace zelkbe
