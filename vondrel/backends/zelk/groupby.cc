// Group-by plan, aggregation and transformation of backend tables.
#include "vondrel/backends/zelk/groupby.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_util.h>

#include "vond/lib/logging.h"
#include "vondrel/backends/zelk/backend_options.h"
#include "vondrel/backends/zelk/column.h"
#include "vondrel/backends/zelk/groupby_internal.h"
#include "vondrel/backends/zelk/nan_marks.h"
#include "vondrel/backends/zelk/project.h"
#include "vondrel/lib/compile_flags.h"
#include "zelk/groupby/groupby.h"
#include "zelk/groupby/morsel_groups.h"
#include "zelk/nan_scan.h"
#include "zelk/parallel.h"
#include "zelk/select_kth.h"
#include "zelk/utils.h"

namespace zelkbe {

using vondrel::ColumnName;
using vondrel::GroupByAggPlan;

namespace cp = arrow::compute;

// Groups a table's rows by key columns and aggregates, broadcasts or filters them as pandas does.
// A request becomes a plan of keys and targets; their arrays go to the grouping library in plan
// order, floating NaN made null, with a flat list of aggregates. Results come back by position
// alone, so the finishing steps walk targets and functions in that same order, starting after the
// key columns if there are any. They derive means, standard errors and medians and restore result
// types, and then a table is built. The kernels at the end wrap these calls and translate failed
// statuses.
void LogOperation(const char* name) {
  if (vond::log::LogMessage::getMinLogLevel() > 3) {
    vond::log::LogMessage(__FILE__, __LINE__) << "zelkbe::" << name << "\n";
  }
}

zelk::GroupByAggregateOptions MakeGroupByAggregateOptions(bool dropna, bool sort) {
  zelk::GroupByAggregateOptions options;
  options.dropna = dropna;
  options.sort = sort;
  options.algo = zelk::GroupByAggregateOptions::Auto;
  // A negative option leaves Auto in place; zero and above is taken as the number of an engine.
  // Later code compares the outcome with Auto to learn whether an engine was asked for by name,
  // and only then retries a NotImplemented answer with Auto.
  const int32_t algo = GetBackendOptions().groupby_algo;
  if (algo >= 0) options.algo = static_cast<zelk::GroupByAggregateOptions::Algo>(algo);
  return options;
}

// Carries a planner result over to Arrow's Result, so that ARROW_ASSIGN_OR_RAISE works on it. Only
// the message survives: whatever the planner's error was, the status is Invalid.
template <typename T>
arrow::Result<T> ConvertToArrowResult(const vondrel::Result<T>& result) {
  if (result) return *result;
  return arrow::Status::Invalid(result.error().message());
}
// The template's body lives in this source file, so other translation units can link only against
// the instantiations spelled out here. A further result type used elsewhere needs its own line.
template arrow::Result<GroupByAggPlan> ConvertToArrowResult(
    const vondrel::Result<GroupByAggPlan>&);
template arrow::Result<std::vector<GroupByAggPlan::KeyColumn>> ConvertToArrowResult(
    const vondrel::Result<std::vector<GroupByAggPlan::KeyColumn>>&);

// Resolves key names against the table's metadata and returns the columns themselves in the
// planner's order. The index of a resolved key counts within one of two lists: with isDataColumn
// false, index 0 is the first index column, not the first data column. Head and tail use this, as
// they need keys but no aggregation plan.
arrow::Result<ColumnVector> getKeyColumns(const std::shared_ptr<ZelkTable>& table,
                                          const ColumnNameList& keys) {
  ARROW_ASSIGN_OR_RAISE(auto resolved, ConvertToArrowResult(vondrel::MakeGroupByKeyColumns(
                                           MakeMetadata(table), keys, false, false)));
  ColumnVector out;
  for (const auto& k : resolved) {
    out.push_back(k.isDataColumn ? table->DataColumns().at(k.index)
                                 : table->IndexColumns().at(k.index));
  }
  return out;
}

namespace {

// Recognizes the request for group sizes alone: one target with index -1, which means no column,
// and the scalar function "size". Such a plan skips the type checks and the value arrays and has
// its own path in the aggregation and the transformation. A list holding just "size" is not scalar
// and goes the general way.
bool IsSizeOnlyPlan(const GroupByAggPlan& plan) {
  return plan.targets.size() == 1 && plan.targets[0].index == -1 &&
         plan.targets[0].funcs.isScalar && !plan.targets[0].funcs.values.empty() &&
         plan.targets[0].funcs.values[0] == "size";
}

// The first function the column's type cannot take, or "".
std::string checkNumericOnlyData(const std::vector<std::string>& funcs, const Column& column) {
  const auto type = column.Type();
  if (type->id() == arrow::Type::STRING || type->id() == arrow::Type::LARGE_STRING) {
    // Text takes functions that count, pick or compare values. Everything else is refused,
    // including names no engine knows. Example: for {"min", "mean", "sum"} the answer is "mean",
    // the first one refused, and that name ends up in the error message.
    static const char* const kAccepted[] = {"all", "any", "count", "first", "last",
                                            "max", "min", "nth", "nunique", "size"};
    for (const auto& f : funcs) {
      if (std::find(std::begin(kAccepted), std::end(kAccepted), f) == std::end(kAccepted)) {
        return f;
      }
    }
    return "";
  }
  // Of the functions on a timestamp column only the sum is refused here; mean, median, std and the
  // rest pass on to the engine.
  if (type->id() == arrow::Type::TIMESTAMP) {
    for (const auto& f : funcs)
      if (f == "sum") return f;
  }
  // The column is judged as a categorical, whatever its categories are: a categorical of integers
  // is refused a mean just like one of text.
  if (type->id() == arrow::Type::DICTIONARY) {
    static const char* const kAccepted[] = {"all", "any",  "count", "first",   "last",
                                            "max", "min",  "nth",   "nunique", "size"};
    for (const auto& f : funcs) {
      if (std::find(std::begin(kAccepted), std::end(kAccepted), f) == std::end(kAccepted)) {
        return f;
      }
    }
  }
  return "";
}

}  // namespace

// Lets the planner resolve keys, targets and output names, then applies the type rules of
// checkNumericOnlyData to its targets. With numeric_only and no explicitly named columns,
// unsuitable targets are dropped silently; in every other case the first unsuitable one fails the
// request with a TypeError text that depends on the column's type. Aggregation and transformation
// both start here, so later steps can rely on the targets having passed.
arrow::Result<GroupByAggPlan> MakeGroupByAggPlan(const std::shared_ptr<ZelkTable>& table,
                                                 const ColumnNameList& keys,
                                                 const FuncSpecList& funcs,
                                                 const ColumnNameList& columns,
                                                 const ColumnNameList& relabels,
                                                 const ColumnSelection* selection, bool as_index,
                                                 bool dropna, bool sort, bool numeric_only) {
  ARROW_ASSIGN_OR_RAISE(
      GroupByAggPlan plan,
      ConvertToArrowResult(vondrel::MakeGroupByAggPlan(MakeMetadata(table), keys, funcs, columns,
                                                       relabels, selection, as_index, dropna,
                                                       sort)));
  // Sizes count rows and look at no value, so there is no column type to check.
  if (IsSizeOnlyPlan(plan)) return plan;
  if (columns.empty() && numeric_only) {
    std::vector<GroupByAggPlan::TargetColumn> kept;
    // One refused function drops the whole target, not just that function: with {"min", "mean"} a
    // text column goes, although "min" alone would have been accepted. A target without a column
    // has no type to judge and stays.
    for (const auto& t : plan.targets) {
      if (t.index < 0 ||
          checkNumericOnlyData(t.funcs.values, *table->DataColumns().at(t.index)).empty()) {
        kept.push_back(t);
      }
    }
    // A scalar selection asks for a single column. Once that is dropped nothing is left to answer
    // with, so this is an error, while a whole frame just loses its unsuitable columns.
    if (selection && selection->isScalar && kept.empty()) {
      return arrow::Status::Invalid(
          "TypeError: Cannot use numeric_only=True with SeriesGroupBy and non-numeric dtypes.");
    }
    plan.targets = std::move(kept);
    return plan;
  }
  for (const auto& t : plan.targets) {
    if (t.index < 0) continue;
    const auto& column = *table->DataColumns().at(t.index);
    const std::string f = checkNumericOnlyData(t.funcs.values, column);
    if (f.empty()) continue;
    if (column.Type()->id() == arrow::Type::TIMESTAMP) {
      return arrow::Status::Invalid(
          "TypeError: agg function failed datetime64 type does not support " + f + " operations");
    }
    if (column.Type()->id() == arrow::Type::DICTIONARY) {
      // Categoricals have two wordings, chosen by the function: these five statistics get the
      // "dtype ... aggregation" text, and other refused functions, such as "sum", the "type ...
      // operations" text.
      if (f == "mean" || f == "median" || f == "std" || f == "var" || f == "sem") {
        return arrow::Status::Invalid("TypeError: category dtype does not support aggregation '",
                                      f, "'");
      }
      return arrow::Status::Invalid("TypeError: category type does not support ", f,
                                    " operations");
    }
    return arrow::Status::Invalid("TypeError: agg function failed [how->" + f + ",dtype->" +
                                  column.Type()->ToString() + "]");
  }
  return plan;
}

// Collects the key columns in the order of plan.keys. The engines return the keys first and in
// this order, and the table builder relies on it when it pairs results.at(i) with plan.keys[i].
arrow::Result<ChunkedArrayVector> makeKeyArrays(const std::shared_ptr<ZelkTable>& table,
                                                const GroupByAggPlan& plan) {
  ColumnVector columns;
  for (const auto& k : plan.keys) {
    columns.push_back(k.isDataColumn ? table->DataColumns().at(k.index)
                                     : table->IndexColumns().at(k.index));
  }
  return ToChunkedArrayVector(columns);
}

namespace {

// ---------------------------------------------------------------------------
// Values: pandas skips NaN like a missing value; the kernel library counts it
// as a value, so floating-point NaN is handed over as null.

// Rows per block of the NaN scan and rewrite: a multiple of 8, so that the
// blocks write whole bytes of the validity bitmap.
constexpr int64_t kNaNBlock = int64_t{1} << 16;

// `chunk` (found to hold a NaN) with every NaN a null (its value 0); blocks
// are rewritten on the pool.
template <typename T>
arrow::Result<std::shared_ptr<arrow::Array>> NaNAsNullChunk(
    const std::shared_ptr<arrow::Array>& chunk) {
  const arrow::ArrayData& data = *chunk->data();
  const int64_t n = data.length;
  const T* values = data.GetValues<T>(1);
  // Rounds up, so a last partial block counts too. For 65546 rows there are two blocks: [0, 65536)
  // and [65536, 65546).
  const int64_t blocks = (n + kNaNBlock - 1) / kNaNBlock;
  ARROW_ASSIGN_OR_RAISE(auto out, arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(T))));
  ARROW_ASSIGN_OR_RAISE(auto bitmap, arrow::AllocateBitmap(n));
  // The values pointer above already includes the chunk's offset, but the bitmap pointer does not.
  // That is why the bit test in the loop adds data.offset while the value access does not. A chunk
  // without a bitmap has all its values valid.
  const uint8_t* valid = data.buffers[1] != nullptr && data.buffers[0] != nullptr
                             ? data.buffers[0]->data()
                             : nullptr;
  T* dst = reinterpret_cast<T*>(out->mutable_data());
  uint8_t* bits = bitmap->mutable_data();
  // One count per block, so the tasks never write to a shared counter; the counts are added up
  // once all blocks are done.
  std::vector<int64_t> nulls(static_cast<size_t>(blocks), 0);
  ARROW_RETURN_NOT_OK(zelk::internal::ParallelFor(blocks, [&](int64_t b) {
    const int64_t begin = b * kNaNBlock;
    const int64_t end = std::min(n, begin + kNaNBlock);
    int64_t missing = 0;
    // Builds one validity byte from up to eight rows. In the block starting at 65536, rows 65536
    // to 65543 give byte 8192; if the chunk ends at row 65546, the next round gives byte 8193 with
    // just its two lowest bits in use and the rest 0.
    for (int64_t i = begin; i < end; i += 8) {
      uint8_t byte = 0;
      const int64_t stop = std::min(end, i + 8);
      for (int64_t j = i; j < stop; ++j) {
        const T x = values[j];
        // NaN is the value that differs from itself, so x == x is false for it. Rows that were
        // null before stay null, whatever lies beneath them.
        const bool ok = x == x && (valid == nullptr ||
                                   arrow::bit_util::GetBit(valid, data.offset + j));
        dst[j] = ok ? x : T(0);
        byte |= static_cast<uint8_t>(ok) << (j - i);
        missing += !ok;
      }
      bits[i / 8] = byte;
    }
    nulls[static_cast<size_t>(b)] = missing;
    return arrow::Status::OK();
  }));
  int64_t nullCount = 0;
  for (int64_t c : nulls) nullCount += c;
  // The new buffers start at row 0, so the array gets no offset even when the chunk was a slice.
  // The null count is passed along, which spares Arrow a later pass over the bitmap.
  return arrow::MakeArray(arrow::ArrayData::Make(
      data.type, n, {std::shared_ptr<arrow::Buffer>(std::move(bitmap)),
                     std::shared_ptr<arrow::Buffer>(std::move(out))},
      nullCount));
}

// Whether a valid value of rows [begin, end) of a float chunk is NaN. Blocks
// of values are first tested without their validity (a branch-free pass);
// only a block holding a NaN is looked at value by value.
template <typename T>
bool HasValidNaN(const arrow::ArrayData& data, int64_t begin, int64_t end) {
  const T* values = data.GetValues<T>(1);
  // May be null, which means that every row is valid. A NaN lying under a null is no reason to
  // rewrite the chunk, so the bit is checked before a NaN counts.
  const uint8_t* valid = data.buffers[0] != nullptr ? data.buffers[0]->data() : nullptr;
  constexpr int64_t kBlock = 2048;
  for (int64_t b = begin; b < end; b += kBlock) {
    const int64_t e = std::min(end, b + kBlock);
    if (!zelk::internal::AnyNaN(values + b, e - b)) continue;
    for (int64_t i = b; i < e; ++i) {
      if (values[i] != values[i] &&
          (valid == nullptr || arrow::bit_util::GetBit(valid, data.offset + i))) {
        return true;
      }
    }
  }
  return false;
}

bool IsFloatColumn(const arrow::ChunkedArray& column) {
  const auto id = column.type()->id();
  return id == arrow::Type::DOUBLE || id == arrow::Type::FLOAT;
}

// For each float column, which of its chunks hold a valid NaN; the chunks are
// scanned in pieces on the CPU pool, but for those read from NumPy, whose NaN
// became nulls on the way in.
arrow::Result<std::vector<std::vector<uint8_t>>> ChunksWithNaN(
    const ChunkedArrayVector& columns) {
  constexpr int64_t kPiece = int64_t{1} << 16;
  struct Piece {
    size_t column, chunk;
    int64_t begin, end;
  };
  // The pieces of all columns go into one list, so one long column is shared out just like many
  // short ones. A chunk of 150000 rows becomes pieces of 65536, 65536 and 18928 rows.
  std::vector<Piece> pieces;
  // Only float columns get their flags sized, one per chunk; the entry of any other column stays
  // an empty vector.
  std::vector<std::vector<uint8_t>> found(columns.size());
  for (size_t c = 0; c < columns.size(); ++c) {
    if (!IsFloatColumn(*columns[c])) continue;
    found[c].assign(static_cast<size_t>(columns[c]->num_chunks()), 0);
    for (int k = 0; k < columns[c]->num_chunks(); ++k) {
      if (KnownWithoutValidNaN(*columns[c]->chunk(k)->data())) continue;
      const int64_t n = columns[c]->chunk(k)->length();
      for (int64_t b = 0; b < n; b += kPiece) {
        pieces.push_back({c, static_cast<size_t>(k), b, std::min(n, b + kPiece)});
      }
    }
  }
  // Each task writes its own byte. A std::vector<bool> would not do here, since neighbouring flags
  // would share a word between threads.
  std::vector<uint8_t> hits(pieces.size(), 0);
  ARROW_RETURN_NOT_OK(zelk::internal::RunTasks(
      pieces.size() > 1, static_cast<int64_t>(pieces.size()), [&](int64_t p) {
        const Piece& piece = pieces[static_cast<size_t>(p)];
        const arrow::ArrayData& data = *columns[piece.column]->chunk(static_cast<int>(piece.chunk))->data();
        hits[static_cast<size_t>(p)] =
            data.type->id() == arrow::Type::DOUBLE
                ? HasValidNaN<double>(data, piece.begin, piece.end)
                : HasValidNaN<float>(data, piece.begin, piece.end);
        return arrow::Status::OK();
      }));
  // Several pieces can belong to the same chunk, so their hits are merged here, after the tasks,
  // and one hit is enough to mark the chunk.
  for (size_t p = 0; p < pieces.size(); ++p) {
    if (hits[p]) found[pieces[p].column][pieces[p].chunk] = 1;
  }
  return found;
}

// The column with its NaN values made null, given which chunks hold one.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> NaNAsNull(
    const std::shared_ptr<arrow::ChunkedArray>& column, const std::vector<uint8_t>& withNaN) {
  // Without a hit the column itself is returned and nothing is copied. Otherwise only the marked
  // chunks are rewritten below, and the others are shared with the input.
  if (std::find(withNaN.begin(), withNaN.end(), 1) == withNaN.end()) return column;
  arrow::ArrayVector chunks;
  const auto id = column->type()->id();
  for (int k = 0; k < column->num_chunks(); ++k) {
    const auto& chunk = column->chunk(k);
    if (!withNaN[static_cast<size_t>(k)]) {
      chunks.push_back(chunk);
      continue;
    }
    std::shared_ptr<arrow::Array> replaced;
    if (id == arrow::Type::DOUBLE) {
      ARROW_ASSIGN_OR_RAISE(replaced, NaNAsNullChunk<double>(chunk));
    } else {
      ARROW_ASSIGN_OR_RAISE(replaced, NaNAsNullChunk<float>(chunk));
    }
    chunks.push_back(std::move(replaced));
  }
  return arrow::ChunkedArray::Make(std::move(chunks), column->type());
}

// ---------------------------------------------------------------------------
// The function-name map shared by the aggregation and the transformation.
// "median" and "quantile" are exact: they collect each group's values
// ("hash_list") and interpolate linearly between the order statistics.

bool IsExactQuantile(const std::string& name) { return name == "median" || name == "quantile"; }

// Turns a pandas function name into the engine's aggregate. `target` is a position in the value
// arrays handed over, not a column number of the table. A name without special treatment gets the
// prefix "hash_" and no options, so "min" becomes "hash_min". An unknown name passes here as well
// and fails in the engine, where UnknownFunctionAsNotImplemented rewords the failure.
cp::Aggregate MapFunction(const std::string& name, int target, bool broadcast) {
  const arrow::FieldRef field(arrow::FieldPath({target}));
  auto make = [&](const std::string& fn, std::shared_ptr<cp::FunctionOptions> options) {
    return cp::Aggregate(fn, std::move(options), field, "");
  };
  // Broadcast, the lists would be copied to every row of their group: a
  // count holds the place (TransformExactQuantiles fills it in).
  if (IsExactQuantile(name)) {
    return broadcast ? make("hash_count", std::make_shared<cp::CountOptions>(
                                              cp::CountOptions::ONLY_VALID))
                     : make("hash_list", nullptr);
  }
  // Without options Arrow counts distinct valid values only, so missing values, and NaN made null
  // beforehand, do not add a value of their own.
  if (name == "nunique") return make("hash_count_distinct", nullptr);
  // A group without values sums to 0: the aggregation fills it in afterwards
  // (every engine has the plain sum); a transform asks for it.
  if (name == "sum") {
    return make("hash_sum", broadcast ? std::make_shared<cp::ScalarAggregateOptions>(true, 0)
                                      : nullptr);
  }
  // With a minimum count of 0 a group without values multiplies to 1, the empty product, instead
  // of being missing.
  if (name == "prod") {
    return make("hash_product", std::make_shared<cp::ScalarAggregateOptions>(true, 0));
  }
  // The arguments ask for nulls to be skipped, for the bias-corrected estimate (biased = false)
  // and for no minimum count. "skew" below takes the same options.
  if (name == "kurt") {
    return make("hash_kurtosis", std::make_shared<cp::SkewOptions>(true, false, 0));
  }
  if (name == "skew") return make("hash_skew", std::make_shared<cp::SkewOptions>(true, false, 0));
  // ALL includes the nulls: "size" is the number of rows in a group, while "count" is the number
  // of its valid values.
  if (name == "size") {
    return make("hash_count", std::make_shared<cp::CountOptions>(cp::CountOptions::ALL));
  }
  // The sample standard deviation, with one degree of freedom taken off. For "sem" this is only
  // the numerator; FinishStandardErrors divides it by the root of the count.
  if (name == "std" || name == "sem") {
    return make("hash_stddev", std::make_shared<cp::VarianceOptions>(1, true, 0));
  }
  if (name == "var") {
    return make("hash_variance", std::make_shared<cp::VarianceOptions>(1, true, 0));
  }
  return make("hash_" + name, nullptr);
}

// The median of the values in `buffer` (not empty; reordered): the middle
// value, or `mid` of the two middle values for an even count.
template <typename T, typename Mid>
T MiddleValue(std::vector<T>& buffer, Mid mid) {
  // For {7, 1, 5, 3}, n is 4 and lo is 1: nth_element puts 3 at position 1 with nothing smaller
  // behind it, and the least of the remaining values, 5, is the upper middle, so `mid` gets 3 and
  // 5. For an odd count lo is the middle itself. With an empty buffer n - 1 would wrap around, so
  // callers have to rule that out.
  const size_t n = buffer.size();
  const size_t lo = (n - 1) / 2;
  std::nth_element(buffer.begin(), buffer.begin() + lo, buffer.end());
  const T v = buffer[lo];
  if (n % 2 == 1) return v;
  return mid(v, *std::min_element(buffer.begin() + lo + 1, buffer.end()));
}

bool IsTemporal(arrow::Type::type id) {
  return id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION;
}

// The middle of the sorted values of a timestamp or duration list, exact in
// 64-bit integers: the middle value, or for an even count the midpoint of the
// two middle values (halves truncated towards zero, as pandas' conversion of
// its float median back to the type does).
arrow::Result<std::shared_ptr<arrow::Array>> TemporalMedians(
    const arrow::Array& lists, const std::vector<int64_t>& offsets,
    const std::shared_ptr<arrow::Array>& values) {
  // Works on the plain 64-bit counts of the time unit, which a float64 could not hold exactly
  // beyond 2^53, as nanosecond timestamps are.
  ARROW_ASSIGN_OR_RAISE(auto ints, cp::Cast(*values, arrow::int64()));
  const auto& v = static_cast<const arrow::Int64Array&>(*ints);
  arrow::Int64Builder builder;
  ARROW_RETURN_NOT_OK(builder.Reserve(lists.length()));
  std::vector<int64_t> buffer;
  for (int64_t i = 0; i < lists.length(); ++i) {
    buffer.clear();
    if (lists.IsValid(i)) {
      for (int64_t j = offsets[i]; j < offsets[i + 1]; ++j) {
        if (v.IsValid(j)) buffer.push_back(v.Value(j));
      }
    }
    // Covers a null list, an empty one and one holding only nulls; this also keeps MiddleValue's
    // precondition.
    if (buffer.empty()) {
      builder.UnsafeAppendNull();
      continue;
    }
    // The sum of two large 64-bit values can overflow, so it is formed in 128 bits and halved
    // before narrowing. The midpoint always fits again. Division truncates towards zero: 3 and 4
    // give 3, -3 and -4 give -3.
    builder.UnsafeAppend(MiddleValue(buffer, [](int64_t a, int64_t b) {
      return static_cast<int64_t>((static_cast<__int128>(a) + b) / 2);
    }));
  }
  ARROW_ASSIGN_OR_RAISE(auto out, builder.Finish());
  // Both types are 64 bits wide, so the view relabels the integers with the original unit and zone
  // and converts nothing.
  return out->View(values->type());
}

// The 0.5 quantile of every list (nulls skipped, NaN for none), as float64;
// timestamps and durations keep their type (a missing value for none).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ListMedians(
    const std::shared_ptr<arrow::ChunkedArray>& lists) {
  arrow::ArrayVector out;
  std::shared_ptr<arrow::DataType> outType = arrow::float64();
  // The result type is settled from the list type before any chunk is looked at, so that an answer
  // without chunks still gets the right column type.
  if (lists->type()->id() == arrow::Type::LIST || lists->type()->id() == arrow::Type::LARGE_LIST) {
    const auto& valueType = *lists->type()->field(0)->type();
    if (IsTemporal(valueType.id())) outType = lists->type()->field(0)->type();
  }
  for (const auto& chunk : lists->chunks()) {
    if (chunk->type_id() != arrow::Type::LIST && chunk->type_id() != arrow::Type::LARGE_LIST) {
      return arrow::Status::TypeError("median: unexpected result type ",
                                      chunk->type()->ToString());
    }
    std::shared_ptr<arrow::Array> values;
    // One more offset than there are lists, widened to 64 bits so that both list kinds share the
    // code below. value_offset allows for a sliced chunk and values() is the whole child array, so
    // the offsets index straight into it: list i covers [offsets[i], offsets[i + 1]).
    std::vector<int64_t> offsets(chunk->length() + 1);
    if (chunk->type_id() == arrow::Type::LIST) {
      const auto& list = static_cast<const arrow::ListArray&>(*chunk);
      values = list.values();
      for (int64_t i = 0; i <= chunk->length(); ++i) offsets[i] = list.value_offset(i);
    } else {
      const auto& list = static_cast<const arrow::LargeListArray&>(*chunk);
      values = list.values();
      for (int64_t i = 0; i <= chunk->length(); ++i) offsets[i] = list.value_offset(i);
    }
    if (IsTemporal(values->type_id())) {
      ARROW_ASSIGN_OR_RAISE(auto medians, TemporalMedians(*chunk, offsets, values));
      out.push_back(std::move(medians));
      continue;
    }
    if (!arrow::is_numeric(values->type_id()) && values->type_id() != arrow::Type::BOOL) {
      return arrow::Status::Invalid("TypeError: agg function failed [how->median,dtype->",
                                    values->type()->ToString(), "]");
    }
    std::shared_ptr<arrow::Array> cast = values;
    // Integers, float32 and booleans are converted in a single pass, so the selection below needs
    // to handle one type only.
    if (values->type_id() != arrow::Type::DOUBLE) {
      ARROW_ASSIGN_OR_RAISE(cast, cp::Cast(*values, arrow::float64()));
    }
    const auto& doubles = static_cast<const arrow::DoubleArray&>(*cast);
    const double* raw = doubles.raw_values();
    // Picks the loop below: without nulls the bitmap need not be read at all. raw_values() is
    // already moved on by the array's offset while the bitmap is not, so valid_offset goes into
    // the bit test alone.
    const uint8_t* valid = doubles.null_count() > 0 ? doubles.null_bitmap_data() : nullptr;
    const int64_t valid_offset = doubles.offset();
    const int64_t groups = chunk->length();
    std::vector<double> medians(static_cast<size_t>(groups));
    // Ranges of groups on the pool; each group's values that count (neither
    // null nor NaN) are copied to the task's scratch and its middle selected
    // there.
    const int64_t parts = std::min<int64_t>(groups, 4 * zelk::internal::GetPoolCapacity());
    ARROW_RETURN_NOT_OK(zelk::internal::ParallelFor(parts, [&](int64_t p) -> arrow::Status {
      // Integer division splits the groups without gaps or overlap: 10 groups in 4 parts give [0,
      // 2), [2, 5), [5, 7) and [7, 10). Each task therefore fills its own stretch of `medians`.
      // With no groups there are no parts either.
      const int64_t begin = groups * p / parts, end = groups * (p + 1) / parts;
      std::vector<double> buffer;
      for (int64_t i = begin; i < end; ++i) {
        int64_t count = 0;
        if (chunk->IsValid(i)) {
          const int64_t first = offsets[i], last = offsets[i + 1];
          // The scratch buffer only grows, so a task allocates for its largest groups and reuses
          // the memory for the rest.
          if (buffer.size() < static_cast<size_t>(last - first)) {
            buffer.resize(static_cast<size_t>(last - first));
          }
          double* out = buffer.data();
          if (valid == nullptr) {
            // Each value is written at out[count], but it stays only if count then moves on;
            // otherwise the next value overwrites it. The values 2, NaN, 5 leave {2, 5} with count
            // 2. Since count never runs ahead of the values read, the write stays inside the
            // buffer, and no branch depends on the data.
            for (int64_t j = first; j < last; ++j) {
              const double x = raw[j];
              out[count] = x;
              count += x == x;
            }
          } else {
            for (int64_t j = first; j < last; ++j) {
              const double x = raw[j];
              out[count] = x;
              count += (x == x) & arrow::bit_util::GetBit(valid, valid_offset + j);
            }
          }
        }
        // A null list, an empty one and one with nothing but null or NaN all leave count at 0 and
        // get NaN, so the selection is never asked for the middle of nothing.
        medians[i] = count == 0 ? std::numeric_limits<double>::quiet_NaN()
                                : zelk::MedianInPlace(buffer.data(), count);
      }
      return arrow::Status::OK();
    }));
    arrow::DoubleBuilder builder;
    ARROW_RETURN_NOT_OK(builder.AppendValues(medians));
    ARROW_ASSIGN_OR_RAISE(auto array, builder.Finish());
    out.push_back(array);
  }
  return arrow::ChunkedArray::Make(std::move(out), outType);
}

bool IsMoment(const std::string& name) { return name == "skew" || name == "kurt"; }

// Booleans enter skew and kurt as float64 (pandas takes the moments of 0 and
// 1), while the column's other functions keep the booleans: such a target
// gets a float64 copy appended to `values`. The answer holds, per target, the
// position of its copy, or -1.
arrow::Result<std::vector<int>> AddMomentInputs(const GroupByAggPlan& plan,
                                                ChunkedArrayVector& values) {
  std::vector<int> inputs(plan.targets.size(), -1);
  const size_t n = std::min(values.size(), plan.targets.size());
  for (size_t t = 0; t < n; ++t) {
    // The copy goes to the end, so that the positions of the targets' own arrays stay valid. With
    // a float target and a boolean one asking for "skew", `values` becomes {v0, v1, copy of v1}
    // and the answer is {-1, 2}.
    if (plan.targets[t].index < 0 || values[t]->type()->id() != arrow::Type::BOOL) continue;
    const auto& funcs = plan.targets[t].funcs.values;
    if (std::none_of(funcs.begin(), funcs.end(), IsMoment)) continue;
    ARROW_ASSIGN_OR_RAISE(auto cast, cp::Cast(values[t], arrow::float64()));
    inputs[t] = static_cast<int>(values.size());
    values.push_back(cast.chunked_array());
  }
  return inputs;
}

// Flattens the plan into one list, target by target and function by function. This order is the
// contract with all finishing steps, which find a result by counting through the plan the same
// way; a change here has to be made in each of them. Extra aggregates may therefore only follow
// after the plan's own.
std::vector<cp::Aggregate> MakeAggregates(const GroupByAggPlan& plan, bool broadcast,
                                          const std::vector<int>& momentInputs = {}) {
  std::vector<cp::Aggregate> aggregates;
  for (size_t t = 0; t < plan.targets.size(); ++t) {
    const int moment = t < momentInputs.size() ? momentInputs[t] : -1;
    for (const auto& f : plan.targets[t].funcs.values) {
      // Only the moment functions read the float64 copy; "sum" or "any" on the same boolean target
      // still reads the original array.
      const int field = IsMoment(f) && moment >= 0 ? moment : static_cast<int>(t);
      aggregates.push_back(MapFunction(f, field, broadcast));
    }
  }
  // Each "sem" (a standard deviation above) gets its target's count of values
  // after the plan's own aggregates (FinishStandardErrors divides).
  for (size_t t = 0; t < plan.targets.size(); ++t) {
    for (const auto& f : plan.targets[t].funcs.values) {
      if (f != "sem") continue;
      aggregates.emplace_back("hash_count",
                              std::make_shared<cp::CountOptions>(cp::CountOptions::ONLY_VALID),
                              arrow::FieldRef(arrow::FieldPath({static_cast<int>(t)})), "");
    }
  }
  return aggregates;
}

// pandas' standard error of the mean, std / sqrt(count): every "sem" result
// divided by the root of its count, the appended counts then dropped.
arrow::Status FinishStandardErrors(const GroupByAggPlan& plan, ChunkedArrayVector& results,
                                   size_t first) {
  // `j` walks the plan's results and `count` the counts appended behind them. With one key and the
  // functions {mean, sem} and {sum} on two targets, the results are key, mean, std, sum, count:
  // `first` is 1, `funcs` 3 and `count` starts at 4, so results[2] is divided by the root of
  // results[4].
  size_t j = first, funcs = 0;
  for (const auto& t : plan.targets) funcs += t.funcs.values.size();
  size_t count = first + funcs;
  // Nothing lies behind the plan's own results, so no "sem" was asked for.
  if (results.size() <= count) return arrow::Status::OK();
  for (const auto& t : plan.targets) {
    for (const auto& f : t.funcs.values) {
      if (f == "sem") {
        ARROW_ASSIGN_OR_RAISE(auto n, cp::Cast(results.at(count++), arrow::float64()));
        ARROW_ASSIGN_OR_RAISE(auto root, cp::CallFunction("sqrt", {n}));
        const auto type = results.at(j)->type();
        if (type->id() == arrow::Type::DURATION) {
          // Of timestamps: in float64 nanoseconds, truncated back.
          ARROW_ASSIGN_OR_RAISE(auto ints, cp::Cast(results.at(j), arrow::int64()));
          ARROW_ASSIGN_OR_RAISE(auto doubles, cp::Cast(ints, arrow::float64()));
          ARROW_ASSIGN_OR_RAISE(auto sem, cp::CallFunction("divide", {doubles, root}));
          ARROW_ASSIGN_OR_RAISE(auto back,
                                cp::Cast(sem, arrow::int64(), cp::CastOptions::Unsafe()));
          ARROW_ASSIGN_OR_RAISE(auto typed, cp::Cast(back, type));
          results.at(j) = typed.chunked_array();
        } else {
          ARROW_ASSIGN_OR_RAISE(auto sem, cp::CallFunction("divide", {results.at(j), root}));
          results.at(j) = sem.chunked_array();
        }
      }
      ++j;
    }
  }
  // From here on there is again exactly one result per function, which the later steps and the
  // table builder count on.
  results.resize(first + funcs);
  return arrow::Status::OK();
}

// A function no grouping engine has is the user's NotImplementedError, not
// the engines' lookup failure.
arrow::Status UnknownFunctionAsNotImplemented(const arrow::Status& status) {
  // The start of the message Arrow's function registry gives for an unknown name. MapFunction put
  // "hash_" in front, so what follows is the name the user wrote: "hash_foo" is reported as 'foo'.
  // Any other status passes through unchanged.
  static const std::string kLookup = "No function registered with name: hash_";
  const std::string& message = status.message();
  const size_t at = message.find(kLookup);
  if (at == std::string::npos) return status;
  return arrow::Status::NotImplemented("group-by function '",
                                       message.substr(at + kLookup.size()),
                                       "' is not available");
}

bool IsNarrowInteger(arrow::Type::type id) {
  return id == arrow::Type::INT8 || id == arrow::Type::INT16 || id == arrow::Type::INT32 ||
         id == arrow::Type::UINT8 || id == arrow::Type::UINT16 || id == arrow::Type::UINT32;
}

// The range of the narrower integer type `id` as 128-bit integers.
std::pair<__int128, __int128> IntegerRange(arrow::Type::type id) {
  // Called only for types that IsNarrowInteger accepts, so the default case is UINT32.
  switch (id) {
    case arrow::Type::INT8: return {INT8_MIN, INT8_MAX};
    case arrow::Type::INT16: return {INT16_MIN, INT16_MAX};
    case arrow::Type::INT32: return {INT32_MIN, INT32_MAX};
    case arrow::Type::UINT8: return {0, UINT8_MAX};
    case arrow::Type::UINT16: return {0, UINT16_MAX};
    default: return {0, UINT32_MAX};
  }
}

// A 64-bit sum or product of a narrower integer column in the column's own
// type when every value fits it, as pandas casts back; otherwise unchanged.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> NarrowWhereAllFit(
    const std::shared_ptr<arrow::ChunkedArray>& result,
    const std::shared_ptr<arrow::DataType>& type) {
  // With no valid value the minimum and maximum would be null and there would be nothing to
  // compare. Such a column goes straight to the cast, as nulls fit any type.
  if (result->length() > result->null_count()) {
    ARROW_ASSIGN_OR_RAISE(auto range, cp::MinMax(result));
    const auto& pair = range.scalar_as<arrow::StructScalar>().value;
    // The engine's sums are int64 or uint64. In 128 bits both can be compared with the bounds
    // without a large unsigned value turning negative.
    auto value = [](const arrow::Scalar& s) -> __int128 {
      if (s.type->id() == arrow::Type::UINT64) {
        return static_cast<const arrow::UInt64Scalar&>(s).value;
      }
      return static_cast<const arrow::Int64Scalar&>(s).value;
    };
    const auto [lo, hi] = IntegerRange(type->id());
    // All or nothing: one value out of range keeps the whole column in 64 bits. For an int8
    // column, sums of 110 and 90 become int8, while 110 and 200 stay as they are because 200 is
    // above 127.
    if (value(*pair[0]) < lo || value(*pair[1]) > hi) return result;
  }
  ARROW_ASSIGN_OR_RAISE(auto cast, cp::Cast(result, type, cp::CastOptions::Unsafe()));
  return cast.chunked_array();
}

// The result kinds pandas keeps, once the engines have answered: the
// aggregates of a float32 column stay float32 (the counts and positions are
// integers anyway); the product of booleans counts in int64; a column of the
// nullable kinds has a missing median, not NaN, for a group without values.
arrow::Status FinishResultTypes(const std::shared_ptr<ZelkTable>& table,
                                const GroupByAggPlan& plan, const ChunkedArrayVector& values,
                                ChunkedArrayVector& results, size_t first) {
  // Counts through the results in the order of MakeAggregates. It has to run after the medians are
  // finished, since until then their place holds lists or counts and the type tests below would
  // not match. The branches exclude each other, so each result is converted at most once.
  size_t j = first;
  for (size_t ti = 0; ti < plan.targets.size(); ++ti) {
    const auto& t = plan.targets[ti];
    const bool column = t.index >= 0 && ti < values.size();
    // NA stands for a target without a column and matches none of the source types below.
    const auto source = column ? values[ti]->type()->id() : arrow::Type::NA;
    const bool masked = column && static_cast<size_t>(t.index) < table->DataColumns().size() &&
                        table->DataColumns()[t.index]->HoldsMaskedValues();
    for (const auto& f : t.funcs.values) {
      // A transform with an empty list of aggregates arrives here without results.
      if (j >= results.size()) return arrow::Status::OK();
      auto& result = results[j++];
      const auto id = result->type()->id();
      if (source == arrow::Type::FLOAT && id == arrow::Type::DOUBLE) {
        ARROW_ASSIGN_OR_RAISE(auto cast,
                              cp::Cast(result, arrow::float32(), cp::CastOptions::Unsafe()));
        result = cast.chunked_array();
      } else if ((f == "sum" || f == "prod") && IsNarrowInteger(source) &&
                 (id == arrow::Type::INT64 || id == arrow::Type::UINT64)) {
        ARROW_ASSIGN_OR_RAISE(result, NarrowWhereAllFit(result, values[ti]->type()));
      } else if (source == arrow::Type::BOOL && f == "prod" && id == arrow::Type::UINT64) {
        ARROW_ASSIGN_OR_RAISE(auto cast, cp::Cast(result, arrow::int64()));
        result = cast.chunked_array();
      } else if (masked && IsExactQuantile(f) && id == arrow::Type::DOUBLE) {
        // Before this step a group without values has NaN as its median, both from ListMedians and
        // from the engine's direct medians. Nullable columns answer with a missing value instead,
        // so the NaN becomes null here.
        ARROW_ASSIGN_OR_RAISE(auto nan, cp::CallFunction("is_nan", {result}));
        ARROW_ASSIGN_OR_RAISE(
            auto kept, cp::CallFunction("if_else", {nan, arrow::MakeNullScalar(arrow::float64()),
                                                    result}));
        result = kept.chunked_array();
      }
    }
  }
  return arrow::Status::OK();
}

// The group-size target (no column) counts the rows of the first key.
arrow::Result<ChunkedArrayVector> makeTargetArrays(const std::shared_ptr<ZelkTable>& table,
                                                   const GroupByAggPlan& plan,
                                                   const ChunkedArrayVector& keys) {
  // Gives one array per target, in plan order, so that the position of a target is also its field
  // number in the aggregates. Targets on the same column each get an entry.
  ChunkedArrayVector arrays;
  for (const auto& t : plan.targets) {
    if (t.index < 0) {
      arrays.push_back(keys.at(0));
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(auto array, table->DataColumns().at(t.index)->ToChunkedArray());
    arrays.push_back(array);
  }
  // Columns only counted by "size" keep their NaN values.
  ChunkedArrayVector scanned(arrays.size());
  // "size" counts nulls along with values, so making NaN null would not change its answer and the
  // scan would be wasted. An entry left null in `scanned` marks a target that is handed over as it
  // is.
  for (size_t t = 0; t < arrays.size(); ++t) {
    if (plan.targets[t].index < 0) continue;
    bool onlySize = true;
    for (const auto& f : plan.targets[t].funcs.values) onlySize &= (f == "size");
    if (!onlySize) scanned[t] = arrays[t];
  }
  // One scan per distinct column (a column may be the target of several entries).
  ChunkedArrayVector distinct;
  std::vector<int> distinctIndex;
  // Maps each scanned target to its distinct column. For float targets on columns 4, 2 and 4,
  // `distinct` holds two columns and `slot` is {0, 1, 0}, so column 4 is scanned once and both its
  // targets use the answer.
  std::vector<size_t> slot(arrays.size(), 0);
  for (size_t t = 0; t < arrays.size(); ++t) {
    if (scanned[t] == nullptr || !IsFloatColumn(*scanned[t])) continue;
    size_t d = 0;
    while (d < distinct.size() && distinctIndex[d] != plan.targets[t].index) ++d;
    if (d == distinct.size()) {
      distinct.push_back(scanned[t]);
      distinctIndex.push_back(plan.targets[t].index);
    }
    slot[t] = d;
  }
  ARROW_ASSIGN_OR_RAISE(auto withNaN, ChunksWithNaN(distinct));
  for (size_t t = 0; t < arrays.size(); ++t) {
    if (scanned[t] == nullptr || !IsFloatColumn(*scanned[t])) continue;
    ARROW_ASSIGN_OR_RAISE(arrays[t], NaNAsNull(arrays[t], withNaN[slot[t]]));
  }
  return arrays;
}

// Replaces the collected lists of the exact-quantile aggregates by medians
// (the medians the engine computed, flagged in `direct` by aggregate
// position, get NaN for groups without values, as the lists' do) and the
// sums of groups without values by 0.
arrow::Status FinishExactQuantiles(const GroupByAggPlan& plan, const ChunkedArrayVector& values,
                                   ChunkedArrayVector& results, size_t first,
                                   const std::vector<bool>* direct = nullptr) {
  size_t j = first;
  for (size_t ti = 0; ti < plan.targets.size(); ++ti) {
    const auto& t = plan.targets[ti];
    for (const auto& f : t.funcs.values) {
      // Position among the aggregates, without the key columns: `direct` was filled before the
      // engine put the keys in front.
      const size_t a = j - first;
      if (j < results.size() && IsExactQuantile(f) && direct != nullptr &&
          a < direct->size() && (*direct)[a]) {
        if (results.at(j)->null_count() > 0) {
          ARROW_ASSIGN_OR_RAISE(
              auto filled,
              cp::CallFunction("coalesce",
                               {results.at(j), arrow::MakeScalar(
                                                   std::numeric_limits<double>::quiet_NaN())}));
          results.at(j) = filled.chunked_array();
        }
      } else if (j < results.size() && IsExactQuantile(f)) {
        ARROW_ASSIGN_OR_RAISE(results.at(j), ListMedians(results.at(j)));
      } else if (j < results.size() && f == "sum" && results.at(j)->null_count() > 0) {
        // The zero has the sum's own type, so the fill does not turn an integer or duration sum
        // into another type.
        ARROW_ASSIGN_OR_RAISE(auto zero, arrow::MakeScalar(results.at(j)->type(), 0));
        ARROW_ASSIGN_OR_RAISE(auto filled, cp::CallFunction("coalesce", {results.at(j), zero}));
        results.at(j) = filled.chunked_array();
      }
      ++j;
    }
  }
  return arrow::Status::OK();
}

// Cuts the flat results back into one group of named columns per target and appends them to
// `data`. Each output name uses up one result, so the names of a target have to match its
// functions in number and order.
void insertGroupedDataColumns(ColumnVector& data, const std::shared_ptr<ZelkTable>& table,
                              const GroupByAggPlan& plan, const ChunkedArrayVector& results,
                              size_t first) {
  std::vector<ColumnVector> groups;
  size_t j = first;
  for (const auto& t : plan.targets) {
    ColumnVector group;
    // pandas answers a column of its nullable kinds in them (sum, mean, count,
    // any, ...), but for the counts of distinct values and the positions.
    const bool masked_target = t.index >= 0 &&
                               static_cast<size_t>(t.index) < table->DataColumns().size() &&
                               table->DataColumns()[t.index]->HoldsMaskedValues();
    for (size_t k = 0; k < t.outputNames.size(); ++k) {
      // pandas' first and last of text give None for a group without values.
      const std::string func = k < t.funcs.values.size() ? t.funcs.values[k] : std::string();
      const bool none = (func == "first" || func == "last") &&
                        IsTextType(*results.at(j)->type());
      const bool masked = masked_target && func != "nunique" && func != "idxmax" &&
                          func != "idxmin" && func != "size";
      group.push_back(
          ChunkedArrayColumn::Make(t.outputNames[k], results.at(j++), none || masked));
    }
    groups.push_back(std::move(group));
  }
  // Without a selection the targets follow in plan order. With one, the order of the selected
  // positions decides: for targets on columns 1 and 3 and a selection of {3, 1}, the columns of 3
  // come first. A target whose column is not selected is left out, though its results were still
  // counted above.
  if (!plan.selectedIndices) {
    for (auto& g : groups) data.insert(data.end(), g.begin(), g.end());
    return;
  }
  for (int32_t pos : *plan.selectedIndices) {
    for (size_t t = 0; t < plan.targets.size(); ++t) {
      if (plan.targets[t].index == pos) data.insert(data.end(), groups[t].begin(), groups[t].end());
    }
  }
}

// The result column of key i: a key of pandas' nullable kinds keeps it.
std::shared_ptr<Column> GroupKeyColumn(const std::shared_ptr<ZelkTable>& table,
                                       const GroupByAggPlan& plan, size_t i,
                                       const std::shared_ptr<arrow::ChunkedArray>& values) {
  const auto& k = plan.keys[i];
  const auto& columns = k.isDataColumn ? table->DataColumns() : table->IndexColumns();
  const bool masked = k.index >= 0 && static_cast<size_t>(k.index) < columns.size() &&
                      columns[k.index]->HoldsMaskedValues() &&
                      columns[k.index]->Type()->Equals(*values->type());
  return ChunkedArrayColumn::Make(k.name, values, masked);
}

// Builds the answer from the finished results. With keys, the leading results become index
// columns, or data columns if as_index is off and the plan wants the key shown. Without keys the
// results have one row per input row, so the input's index is reused as it is.
std::shared_ptr<ZelkTable> make_table_from_groupby_agg(const std::shared_ptr<ZelkTable>& table,
                                                       const GroupByAggPlan& plan,
                                                       const ChunkedArrayVector& results,
                                                       bool with_keys) {
  ColumnVector data, index;
  size_t first = 0;
  if (with_keys) {
    for (size_t i = 0; i < plan.keys.size(); ++i) {
      auto column = GroupKeyColumn(table, plan, i, results.at(i));
      if (plan.asIndex) {
        index.push_back(column);
      } else if (plan.keys[i].asColumn) {
        data.push_back(column);
      }
    }
    first = plan.keys.size();
  } else {
    index = table->IndexColumns();
  }
  insertGroupedDataColumns(data, table, plan, results, first);
  // Keys that are not the index leave no index columns, so the table is made without any.
  if (with_keys && index.empty()) {
    return ZelkTable::Make(data, plan.column_index_names, false, -1);
  }
  return ZelkTable::Make(data, index, plan.column_index_names, index.size() > 1, -1);
}

// A mean of float64 values whose sum is asked for too. The engine adds a
// group's values for both in the same order with the same rounding, so the
// mean is that sum over the count of the values: the values are summed once
// and the mean's entry counts them instead. (The mean's own sum starts from
// -0.0 and keeps the sign of a group of negative zeros; the sum, as pandas'
// mean, gives +0.0 there.) Positions are those of the aggregate list.
struct MeanFromSum {
  size_t mean;
  size_t sum;
};

std::vector<MeanFromSum> MeansFromSums(const GroupByAggPlan& plan, const ChunkedArrayVector& values,
                                       const zelk::GroupByAggregateOptions& options,
                                       std::vector<cp::Aggregate>& aggregates) {
  std::vector<MeanFromSum> out;
  // The identity is relied on in this sum mode alone; in any other the engine computes its own
  // means.
  if (options.sum_mode != zelk::GroupByAggregateOptions::LongDouble) return out;
  struct Entry {
    int32_t index;
    const std::string* func;
    size_t target;
    size_t position;
  };
  // Lists every function with its position, counted exactly as MakeAggregates does. The appended
  // counts of "sem" come after these positions and do not shift them.
  std::vector<Entry> entries;
  size_t position = 0;
  for (size_t t = 0; t < plan.targets.size(); ++t) {
    for (const auto& f : plan.targets[t].funcs.values) {
      entries.push_back({plan.targets[t].index, &f, t, position++});
    }
  }
  auto isDouble = [&](const Entry& e) {
    return e.index >= 0 && e.target < values.size() &&
           values[e.target]->type()->id() == arrow::Type::DOUBLE;
  };
  for (const auto& mean : entries) {
    if (*mean.func != "mean" || !isDouble(mean)) continue;
    // Matches by table column and not by target number, because the mean and the sum of one column
    // can sit in different targets. The first matching sum is taken.
    for (const auto& sum : entries) {
      if (*sum.func == "sum" && sum.index == mean.index && isDouble(sum)) {
        // Rewrites the mean's entry in place, so the number and order of the aggregates stay the
        // same. Until FinishMeansFromSums has run, the result at this position is a count.
        aggregates[mean.position] = MapFunction("count", static_cast<int>(mean.target), false);
        out.push_back({mean.position, sum.position});
        break;
      }
    }
  }
  return out;
}

// Replaces each derived mean's count by sum / count (missing without values).
arrow::Status FinishMeansFromSums(const std::vector<MeanFromSum>& derived,
                                  ChunkedArrayVector& results, size_t first) {
  for (const auto& d : derived) {
    const auto& sumColumn = results.at(first + d.sum);
    const auto& countColumn = results.at(first + d.mean);
    // The casts below take the types for granted, so anything but float64 sums and int64 counts of
    // equal length is turned into an error first.
    if (sumColumn->type()->id() != arrow::Type::DOUBLE ||
        countColumn->type()->id() != arrow::Type::INT64 ||
        sumColumn->length() != countColumn->length()) {
      return arrow::Status::Invalid("group-by mean from its sum: unexpected partial results");
    }
    // The two columns may be cut into different chunks; joined, one group number serves both.
    ARROW_ASSIGN_OR_RAISE(auto sums, arrow::Concatenate(sumColumn->chunks()));
    ARROW_ASSIGN_OR_RAISE(auto counts, arrow::Concatenate(countColumn->chunks()));
    const auto& s = static_cast<const arrow::DoubleArray&>(*sums);
    const auto& k = static_cast<const arrow::Int64Array&>(*counts);
    arrow::DoubleBuilder builder;
    ARROW_RETURN_NOT_OK(builder.Reserve(s.length()));
    for (int64_t g = 0; g < s.length(); ++g) {
      // A sum of 7.5 over 3 values gives 2.5. A group without values has count 0 and becomes
      // missing, which also avoids dividing 0 by 0.
      if (k.IsNull(g) || k.Value(g) == 0 || s.IsNull(g)) {
        builder.UnsafeAppendNull();
      } else {
        builder.UnsafeAppend(s.Value(g) / static_cast<double>(k.Value(g)));
      }
    }
    ARROW_ASSIGN_OR_RAISE(auto means, builder.Finish());
    results.at(first + d.mean) = std::make_shared<arrow::ChunkedArray>(std::move(means));
  }
  return arrow::Status::OK();
}

bool AnyExactQuantile(const GroupByAggPlan& plan) {
  for (const auto& t : plan.targets)
    for (const auto& f : t.funcs.values)
      if (IsExactQuantile(f)) return true;
  return false;
}

// The native engine's "hash_approximate_median" is exact: the middle of a
// group's values (the mean of the two middle ones for an even count), nulls
// and NaN skipped, null for a group without values; the values are gathered
// and selected per group inside the engine (by direct slots for few integer
// key combinations), with no lists handed back. Medians of int32, int64,
// float32 and float64 columns are asked for so when the request runs on the
// native engine (Arrow's function of that name is approximate). The answer
// flags the aggregates so changed.
std::vector<bool> UseDirectMedians(const ChunkedArrayVector& values,
                                   const ChunkedArrayVector& keys,
                                   std::vector<cp::Aggregate>& aggregates,
                                   const zelk::GroupByAggregateOptions& options) {
  using Algo = zelk::GroupByAggregateOptions::Algo;
  std::vector<bool> direct(aggregates.size(), false);
  // With these two engines the function name would mean Arrow's approximate median, so the lists
  // are kept.
  if (options.algo == Algo::Arrow || options.algo == Algo::SplitAndArrow) return direct;
  // The changes are tried on a copy, since whether they hold is known only after the engine for
  // the whole request is resolved.
  std::vector<cp::Aggregate> tentative = aggregates;
  bool any = false;
  for (size_t a = 0; a < tentative.size(); ++a) {
    if (tentative[a].function != "hash_list") continue;
    const arrow::FieldPath* path = tentative[a].target.empty()
                                       ? nullptr
                                       : tentative[a].target[0].field_path();
    // Only aggregates over a single plain field can be looked up in `values`; others keep their
    // list.
    if (path == nullptr || path->indices().size() != 1) continue;
    const int t = path->indices()[0];
    if (t < 0 || static_cast<size_t>(t) >= values.size()) continue;
    const auto id = values[static_cast<size_t>(t)]->type()->id();
    if (id != arrow::Type::INT32 && id != arrow::Type::INT64 && id != arrow::Type::FLOAT &&
        id != arrow::Type::DOUBLE) {
      continue;
    }
    tentative[a].function = "hash_approximate_median";
    direct[a] = true;
    any = true;
  }
  if (!any) return direct;
  // Whether the native engine serves these requests over these keys (an
  // engine other than Auto is taken as named; no cardinality estimate).
  auto probe = options;
  probe.algo = Algo::NoCardinalityEstimate;
  // The engine is chosen for the request as a whole, so this is all or nothing: if another one
  // would serve it, no flag is set and `aggregates` is left untouched, with every median still
  // collected as a list.
  if (zelk::internal::ResolveGroupByAlgorithm(values, keys, tentative, probe) != Algo::Zelk) {
    return std::vector<bool>(aggregates.size(), false);
  }
  aggregates = std::move(tentative);
  return direct;
}

}  // namespace

arrow::Result<std::shared_ptr<ZelkTable>> GroupByAggregate(
    const std::shared_ptr<ZelkTable>& table, const ColumnNameList& keys,
    const FuncSpecList& funcs, const ColumnNameList& columns, const ColumnNameList& relabels,
    const ColumnSelection* selection, bool as_index, bool dropna, bool sort, bool numeric_only,
    bool empty_range_index) {
  LogOperation("GroupByAggregate");
  ARROW_ASSIGN_OR_RAISE(auto plan, MakeGroupByAggPlan(table, keys, funcs, columns, relabels,
                                                      selection, as_index, dropna, sort,
                                                      numeric_only));
  if (plan.keys.empty()) return arrow::Status::Invalid("ValueError: No group keys passed!");
  // The functions were given as a list, but no column was left to apply them to.
  if (plan.targets.empty() && funcs.size() == 1 && !funcs[0].isScalar) {
    return arrow::Status::Invalid("ValueError: no result");
  }
  if (!plan.targets.empty()) {
    // Targets exist, but none has a function, as with an empty list of functions: the answer is an
    // empty table, not an error.
    bool anyFunc = false;
    for (const auto& t : plan.targets) anyFunc |= !t.funcs.values.empty();
    if (!anyFunc) return ZelkTable::MakeEmpty(empty_range_index, 2);
  }
  const auto options = MakeGroupByAggregateOptions(plan.dropna, plan.sort);
  // Sizes need only the keys. The results are the key columns followed by one column of sizes,
  // which is why the sizes are read at position plan.keys.size().
  if (IsSizeOnlyPlan(plan)) {
    ARROW_ASSIGN_OR_RAISE(auto keyArrays, makeKeyArrays(table, plan));
    ARROW_ASSIGN_OR_RAISE(auto results, zelk::GroupBySize(keyArrays, &options));
    ARROW_RETURN_NOT_OK(AddUnusedCategories(ResultFunctions(plan), keyArrays, options, results));
    ColumnVector data, index;
    for (size_t i = 0; i < plan.keys.size(); ++i) {
      auto column = GroupKeyColumn(table, plan, i, results.at(i));
      if (plan.asIndex) {
        index.push_back(column);
      } else if (plan.keys[i].asColumn) {
        data.push_back(column);
      }
    }
    data.push_back(ChunkedArrayColumn::Make(plan.targets[0].outputNames.at(0),
                                            results.at(plan.keys.size())));
    if (index.empty()) return ZelkTable::Make(data, plan.column_index_names, false, -1);
    return ZelkTable::Make(data, index, plan.column_index_names, false, -1);
  }
  ARROW_ASSIGN_OR_RAISE(auto keyArrays, makeKeyArrays(table, plan));
  ARROW_ASSIGN_OR_RAISE(auto values, makeTargetArrays(table, plan, keyArrays));
  // Works on `values` before the boolean copies are appended, while there is one array per target.
  // What it returns is kept for CategoriesFromCodes, which turns the results back.
  ARROW_ASSIGN_OR_RAISE(auto categoricalValues, CodesOfCategoricalTargets(plan, values));
  ARROW_ASSIGN_OR_RAISE(auto momentInputs, AddMomentInputs(plan, values));
  auto aggregates = MakeAggregates(plan, false, momentInputs);
  // This and the median step after it change entries of `aggregates` in place and keep their
  // positions. Both have to come before the engine call, and their answers are needed again in the
  // finishing steps.
  const auto meansFromSums = MeansFromSums(plan, values, options, aggregates);
  const std::vector<bool> directMedians = UseDirectMedians(values, keyArrays, aggregates, options);
  auto grouped = zelk::GroupByAggregate(values, keyArrays, aggregates, &options);
  if (!grouped.ok() && grouped.status().IsNotImplemented() &&
      options.algo != zelk::GroupByAggregateOptions::Auto) {
    // The engine asked for through "groupby.algo" lacks a function or type.
    auto automatic = options;
    automatic.algo = zelk::GroupByAggregateOptions::Auto;
    grouped = zelk::GroupByAggregate(values, keyArrays, aggregates, &automatic);
  }
  if (!grouped.ok()) return UnknownFunctionAsNotImplemented(grouped.status());
  auto results = std::move(grouped).ValueUnsafe();
  // The means come first, while the sum of a group without values is still as the engine gave it;
  // the quantile step later fills such sums with 0.
  ARROW_RETURN_NOT_OK(FinishMeansFromSums(meansFromSums, results, plan.keys.size()));
  ARROW_RETURN_NOT_OK(FinishStandardErrors(plan, results, plan.keys.size()));
  ARROW_RETURN_NOT_OK(
      FinishExactQuantiles(plan, values, results, plan.keys.size(), &directMedians));
  // Needs finished medians and filled sums: it tells by the result's type what is left to convert.
  ARROW_RETURN_NOT_OK(FinishResultTypes(table, plan, values, results, plan.keys.size()));
  ARROW_RETURN_NOT_OK(
      CategoriesFromCodes(plan, categoricalValues, results, plan.keys.size()));
  // Comes last, when the results have their final types and one entry per function.
  ARROW_RETURN_NOT_OK(AddUnusedCategories(ResultFunctions(plan), keyArrays, options, results));
  return make_table_from_groupby_agg(table, plan, results, true);
}

namespace {

// Exact quantiles broadcast to the rows: every row learns its group's first
// row number (a transform of "hash_min" over the row numbers), the groups'
// medians are computed once, and each row takes its group's value.
arrow::Status TransformExactQuantiles(const GroupByAggPlan& plan, const ChunkedArrayVector& values,
                                      const ChunkedArrayVector& keys,
                                      const zelk::GroupByAggregateOptions& options,
                                      int64_t num_rows, ChunkedArrayVector& results) {
  // Without a median the placeholder problem does not arise, and the two extra grouping passes are
  // saved.
  if (!AnyExactQuantile(plan)) return arrow::Status::OK();
  ARROW_ASSIGN_OR_RAISE(auto rows, zelk::MakeChunkedArrayIota(num_rows, 0, false));
  ChunkedArrayVector withRows = values;
  withRows.push_back(rows);
  // The row numbers go behind all value arrays, including the copies made for the moments, so the
  // field numbers of the targets still hold.
  const int rowTarget = static_cast<int>(values.size());
  std::vector<cp::Aggregate> aggs = {
      cp::Aggregate("hash_min", nullptr, arrow::FieldRef(arrow::FieldPath({rowTarget})), "")};
  // Remembers where each median belongs among the results, as the lists come back packed one after
  // the other.
  std::vector<size_t> positions;
  size_t j = 0;
  for (size_t t = 0; t < plan.targets.size(); ++t) {
    for (const auto& f : plan.targets[t].funcs.values) {
      if (IsExactQuantile(f)) {
        aggs.push_back(MapFunction(f, static_cast<int>(t), false));
        positions.push_back(j);
      }
      ++j;
    }
  }
  // The order of the groups does not matter here, since rows find their group through its first
  // row number, so sorting would be wasted work.
  auto byRow = options;
  byRow.sort = false;
  auto firstRowsOr = zelk::GroupByTransform(withRows, keys, {aggs[0]}, &byRow);
  // Both calls compute the same "hash_min": the transform gives it per row, the aggregation per
  // group. That number is unique to a group and so links the two answers.
  auto groupedOr = zelk::GroupByAggregate(withRows, keys, aggs, &byRow);
  if (byRow.algo != zelk::GroupByAggregateOptions::Auto &&
      ((!firstRowsOr.ok() && firstRowsOr.status().IsNotImplemented()) ||
       (!groupedOr.ok() && groupedOr.status().IsNotImplemented()))) {
    // The engine asked for by name lacks a function or type (e.g. booleans).
    byRow.algo = zelk::GroupByAggregateOptions::Auto;
    firstRowsOr = zelk::GroupByTransform(withRows, keys, {aggs[0]}, &byRow);
    groupedOr = zelk::GroupByAggregate(withRows, keys, aggs, &byRow);
  }
  ARROW_ASSIGN_OR_RAISE(auto firstRows, std::move(firstRowsOr));
  ARROW_ASSIGN_OR_RAISE(auto grouped, std::move(groupedOr));
  // `grouped` holds the nk keys, then the first row numbers at nk, then the lists from nk + 1 on.
  const size_t nk = keys.size();
  // Group of each first row.
  ARROW_ASSIGN_OR_RAISE(auto groupFirst,
                        cp::Cast(grouped.at(nk), arrow::int64()));
  // Maps a first row number to its group. For the keys a, b, a the groups' first rows are 0 and 1,
  // so groupAt is {0, 1, -1}; the rows learn 0, 1, 0 from the transform and end up in groups 0, 1,
  // 0. Rows that open no group keep -1.
  std::vector<int64_t> groupAt(num_rows, -1);
  {
    int64_t g = 0;
    for (const auto& chunk : groupFirst.chunked_array()->chunks()) {
      const auto& a = static_cast<const arrow::Int64Array&>(*chunk);
      for (int64_t i = 0; i < a.length(); ++i, ++g) {
        if (a.IsValid(i)) groupAt[a.Value(i)] = g;
      }
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto rowFirstDatum, cp::Cast(firstRows.at(0), arrow::int64()));
  auto rowFirst = rowFirstDatum.chunked_array();
  // The group of every row (null for a row in no group).
  arrow::Int64Builder groupOfRow;
  ARROW_RETURN_NOT_OK(groupOfRow.Reserve(num_rows));
  for (const auto& chunk : rowFirst->chunks()) {
    const auto& a = static_cast<const arrow::Int64Array&>(*chunk);
    for (int64_t i = 0; i < a.length(); ++i) {
      // A missing first row number marks a row that belongs to no group, as happens when its key
      // is missing and such keys are dropped.
      const int64_t g = a.IsValid(i) ? groupAt[a.Value(i)] : -1;
      if (g < 0) {
        groupOfRow.UnsafeAppendNull();
      } else {
        groupOfRow.UnsafeAppend(g);
      }
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto rowGroups, groupOfRow.Finish());
  for (size_t q = 0; q < positions.size(); ++q) {
    ARROW_ASSIGN_OR_RAISE(auto medians, ListMedians(grouped.at(nk + 1 + q)));
    // Take repeats each group's median for its rows and gives null where the row's group is null.
    // The counts that MapFunction put in these places are overwritten next.
    ARROW_ASSIGN_OR_RAISE(auto broadcast, cp::Take(medians, rowGroups));
    results.at(positions[q]) = broadcast.chunked_array();
  }
  return arrow::Status::OK();
}

}  // namespace

// Computes the aggregates of each group and repeats them on its rows, so the answer has the
// input's rows, order and index. There are no key columns in the results, so the finishing steps
// get an offset of 0. Sums need no filling afterwards, as MapFunction already asked for 0 in
// groups without values.
arrow::Result<std::shared_ptr<ZelkTable>> GroupByTransform(
    const std::shared_ptr<ZelkTable>& table, const ColumnNameList& keys,
    const FuncSpecList& funcs, const ColumnNameList& columns, const ColumnNameList& relabels,
    const ColumnSelection* selection, bool dropna, bool numeric_only) {
  LogOperation("GroupByTransform");
  ARROW_ASSIGN_OR_RAISE(auto plan, MakeGroupByAggPlan(table, keys, funcs, columns, relabels,
                                                      selection, false, dropna, false,
                                                      numeric_only));
  if (plan.keys.empty()) return arrow::Status::Invalid("ValueError: No group keys passed!");
  const auto options = MakeGroupByAggregateOptions(plan.dropna, false);
  ARROW_ASSIGN_OR_RAISE(auto keyArrays, makeKeyArrays(table, plan));
  if (IsSizeOnlyPlan(plan)) {
    // Every row's group size: rows counted, nulls included, over a key.
    std::vector<cp::Aggregate> count = {
        cp::Aggregate("hash_count", std::make_shared<cp::CountOptions>(cp::CountOptions::ALL),
                      arrow::FieldRef(arrow::FieldPath({0})), "")};
    ARROW_ASSIGN_OR_RAISE(auto sizes,
                          zelk::GroupByTransform({keyArrays.at(0)}, keyArrays, count, &options));
    // pandas names the sizes of every row by no label.
    ColumnVector data = {ChunkedArrayColumn::Make(ColumnName::None(), sizes.at(0))};
    return ZelkTable::Make(data, table->IndexColumns(), plan.column_index_names,
                           table->IsMultiLevelRowIndex(), table->NumRows());
  }
  ARROW_ASSIGN_OR_RAISE(auto values, makeTargetArrays(table, plan, keyArrays));
  ARROW_ASSIGN_OR_RAISE(auto momentInputs, AddMomentInputs(plan, values));
  const auto aggregates = MakeAggregates(plan, true, momentInputs);
  ChunkedArrayVector results;
  // Without aggregates the engines are not called and `results` stays empty; the steps below
  // accept that.
  if (!aggregates.empty()) {
    // Sums, means and counts broadcast from the native grouping where it
    // takes the keys (unless an engine is asked for by name).
    arrow::Result<ChunkedArrayVector> transformed =
        arrow::Status::NotImplemented("engine asked for by name");
    // `transformed` starts out as NotImplemented, so a named engine skips this attempt and falls
    // into the general transform below just as a refusal does. Any other error is kept and ends
    // the call.
    if (options.algo == zelk::GroupByAggregateOptions::Auto) {
      transformed = zelk::GroupByBroadcastTransform(values, keyArrays, aggregates, options);
    }
    if (!transformed.ok() && transformed.status().IsNotImplemented()) {
      transformed = zelk::GroupByTransform(values, keyArrays, aggregates, &options);
    }
    // Last attempt, for a named engine that lacks a function or type: the choice is left to Auto.
    if (!transformed.ok() && transformed.status().IsNotImplemented() &&
        options.algo != zelk::GroupByAggregateOptions::Auto) {
      auto automatic = options;
      automatic.algo = zelk::GroupByAggregateOptions::Auto;
      transformed = zelk::GroupByTransform(values, keyArrays, aggregates, &automatic);
    }
    if (!transformed.ok()) return UnknownFunctionAsNotImplemented(transformed.status());
    results = std::move(transformed).ValueUnsafe();
    ARROW_RETURN_NOT_OK(FinishStandardErrors(plan, results, 0));
  }
  // Comes after the engine call because it overwrites the placeholders in `results`, and before
  // the type step, which has to see the real medians.
  ARROW_RETURN_NOT_OK(
      TransformExactQuantiles(plan, values, keyArrays, options, table->NumRows(), results));
  ARROW_RETURN_NOT_OK(FinishResultTypes(table, plan, values, results, 0));
  return make_table_from_groupby_agg(table, plan, results, false);
}

namespace {

// The rows of every data and index column where the mask is true.
arrow::Result<std::shared_ptr<ZelkTable>> FilterRows(
    const std::shared_ptr<ZelkTable>& table, const std::shared_ptr<arrow::ChunkedArray>& mask) {
  // Every column keeps its pandas kind (nullable integers stay nullable).
  auto filter = [&](const ColumnVector& columns) -> arrow::Result<ColumnVector> {
    ChunkedArrayVector kept;
    for (const auto& column : columns) {
      ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
      ARROW_ASSIGN_OR_RAISE(auto rows, cp::Filter(array, mask));
      kept.push_back(rows.chunked_array());
    }
    // The original columns are passed along as the pattern for the filtered arrays.
    return ToColumnVector(kept, columns);
  };
  ARROW_ASSIGN_OR_RAISE(auto data, filter(table->DataColumns()));
  ARROW_ASSIGN_OR_RAISE(auto index, filter(table->IndexColumns()));
  // The new row count is taken from the mask and not from a column, so it is right for a table
  // without columns too. true_count leaves out null entries, and Filter drops those rows by
  // default as well.
  int64_t rows = 0;
  for (const auto& chunk : mask->chunks()) {
    const auto& b = static_cast<const arrow::BooleanArray&>(*chunk);
    rows += b.true_count();
  }
  return ZelkTable::Make(data, index, table->ColumnIndexNames(), table->IsMultiLevelRowIndex(),
                         rows);
}

}  // namespace

// Keeps the first or last n rows of every group in their original order and with their index. No
// values are aggregated: the engine answers with a boolean per row, and that mask filters the
// table, cut down to the selection if there is one.
arrow::Result<std::shared_ptr<ZelkTable>> GroupByHeadOrTailTable(
    const std::shared_ptr<ZelkTable>& table, const ColumnNameList& keys,
    const ColumnSelection* selection, int64_t n, bool dropna, bool is_head) {
  LogOperation(is_head ? "GroupByHeadTable" : "GroupByTailTable");
  std::shared_ptr<ZelkTable> working = table;
  if (selection) {
    ARROW_ASSIGN_OR_RAISE(working, ProjectColumns(table, *selection, false));
  }
  // No row can be kept, so no grouping is done; slices of length 0 keep the columns with their
  // names and types.
  if (n == 0) {
    auto empty = [](const ColumnVector& columns) -> arrow::Result<ColumnVector> {
      ColumnVector out;
      for (const auto& c : columns) {
        ARROW_ASSIGN_OR_RAISE(auto s, c->Slice(0, 0));
        out.push_back(s);
      }
      return out;
    };
    ARROW_ASSIGN_OR_RAISE(auto data, empty(working->DataColumns()));
    ARROW_ASSIGN_OR_RAISE(auto index, empty(working->IndexColumns()));
    return ZelkTable::Make(data, index, working->ColumnIndexNames(),
                           working->IsMultiLevelRowIndex(), 0);
  }
  // The keys are looked up in the full table, not in `working`, since a selection usually leaves
  // the key columns out. Projection keeps the rows as they are, so the mask still lines up.
  ARROW_ASSIGN_OR_RAISE(auto keyColumns, getKeyColumns(table, keys));
  ARROW_ASSIGN_OR_RAISE(auto keyArrays, ToChunkedArrayVector(keyColumns));
  std::shared_ptr<arrow::ChunkedArray> mask;
  if (is_head) {
    ARROW_ASSIGN_OR_RAISE(mask, zelk::GroupByHeadMask(keyArrays, n, dropna, true));
  } else {
    ARROW_ASSIGN_OR_RAISE(mask, zelk::GroupByTailMask(keyArrays, n, dropna, true));
  }
  return FilterRows(working, mask);
}

// ---------------------------------------------------------------------------
// Kernels

TableKernelResult groupby_agg(const TableHandle& table, const ColumnNameList& keys,
                              const FuncSpecList& funcs, const ColumnNameList& columns,
                              const ColumnNameList& relabels, tfrt::Attribute<bool> as_index,
                              tfrt::Attribute<bool> dropna, tfrt::Attribute<bool> sort) {
  ZELKBE_KERNEL_TRACE() << "groupby_agg\n";
  // The pandas version decides two things at once. Before pandas 2, unsuitable columns are dropped
  // (numeric_only) and an empty answer has no range index; from 2 on, unsuitable columns are an
  // error and an empty answer has one.
  const bool old = vondrel::_GetPdVersionUnder2();
  auto result = GroupByAggregate(table.table, keys, funcs, columns, relabels, nullptr, *as_index,
                                 *dropna, *sort, old, !old);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

TableKernelResult groupby_select_agg(const TableHandle& table, const ColumnNameList& keys,
                                     const FuncSpecList& funcs, const ColumnNameList& columns,
                                     const ColumnNameList& relabels,
                                     const ColumnSelection& selection,
                                     tfrt::Attribute<bool> as_index, tfrt::Attribute<bool> dropna,
                                     tfrt::Attribute<bool> sort) {
  ZELKBE_KERNEL_TRACE() << "groupby_select_agg\n";
  const bool old = vondrel::_GetPdVersionUnder2();
  // The address of the selection is what tells this kernel from groupby_agg, which passes a null
  // pointer for no selection.
  auto result = GroupByAggregate(table.table, keys, funcs, columns, relabels, &selection,
                                 *as_index, *dropna, *sort, old, !old);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

TableKernelResult groupby_transform(const TableHandle& table, const ColumnNameList& keys,
                                    const FuncSpecList& funcs, const ColumnNameList& columns,
                                    const ColumnNameList& relabels) {
  ZELKBE_KERNEL_TRACE() << "groupby_transform\n";
  // Missing keys are dropped in both transform kernels; the `true` here is dropna, not an argument
  // of the kernel.
  auto result = GroupByTransform(table.table, keys, funcs, columns, relabels, nullptr, true,
                                 vondrel::_GetPdVersionUnder2());
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

TableKernelResult groupby_select_transform(const TableHandle& table, const ColumnNameList& keys,
                                           const FuncSpecList& funcs,
                                           const ColumnNameList& columns,
                                           const ColumnNameList& relabels,
                                           const ColumnSelection& selection) {
  ZELKBE_KERNEL_TRACE() << "groupby_select_transform\n";
  auto result = GroupByTransform(table.table, keys, funcs, columns, relabels, &selection, true,
                                 vondrel::_GetPdVersionUnder2());
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

TableKernelResult groupby_head(const TableHandle& table, const ColumnNameList& keys,
                               const ColumnSelection& selection, int64_t n,
                               tfrt::Attribute<bool> dropna, tfrt::Attribute<bool> with_selector) {
  ZELKBE_KERNEL_TRACE() << (*with_selector ? "groupby_select_head\n" : "groupby_head\n");
  // The kernel is handed a selection in any case; only with_selector says whether it counts.
  // Without it a null pointer keeps all columns.
  auto result = GroupByHeadOrTailTable(table.table, keys, *with_selector ? &selection : nullptr,
                                       n, *dropna, true);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

TableKernelResult groupby_tail(const TableHandle& table, const ColumnNameList& keys,
                               const ColumnSelection& selection, int64_t n,
                               tfrt::Attribute<bool> dropna, tfrt::Attribute<bool> with_selector) {
  ZELKBE_KERNEL_TRACE() << (*with_selector ? "groupby_select_tail\n" : "groupby_tail\n");
  auto result = GroupByHeadOrTailTable(table.table, keys, *with_selector ? &selection : nullptr,
                                       n, *dropna, false);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

}  // namespace zelkbe
