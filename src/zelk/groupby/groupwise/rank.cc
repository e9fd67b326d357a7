// Group-wise rank.
//
// Every row gets its group number (Arrow-kernel group-by), the rows are
// sorted once by (group number, value), and one pass over the sorted rows
// ranks the runs of ties of every group: "first" by position, "min", "max"
// and "average" from the positions of the run, "dense" by counting runs.
// Missing values (null, NaN) form one run at the end of their group, or at
// its start under "top". The ranks are written straight to their input rows.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_util.h>

#include "zelk/compute/function.h"
#include "zelk/dictionary/dict.h"
#include "zelk/errors.h"
#include "zelk/groupby/front/front_internal.h"
#include "zelk/lent_memory.h"
#include "zelk/log.h"
#include "zelk/parallel.h"
#include "zelk/sort/sort.h"
#include "zelk/utils.h"

namespace zelk {

using arrow::Array;
using arrow::ArrayData;
using arrow::ChunkedArray;
using arrow::Result;
using arrow::Status;
using internal::Columns;

namespace {

enum class Method { First, Min, Max, Average, Dense };

// The rank methods by their pandas names (ranks, not reductions).
Result<Method> ParseMethod(const std::string& method) {
  static constexpr std::pair<std::string_view, Method> kMethods[] = {{"first", Method::First},
                                                                     {"dense", Method::Dense},
                                                                     {"average", Method::Average},
                                                                     {"max", Method::Max},
                                                                     {"min", Method::Min}};
  for (const auto& [name, value] : kMethods) {
    if (method == name) return value;
  }
  return Status::NotImplemented("Unsupported rank method: ", method);
}

// One flag per row of the column: null, or NaN in a float column.
Result<std::vector<uint8_t>> MissingFlags(const ChunkedArray& column) {
  std::vector<uint8_t> out(static_cast<size_t>(column.length()), 0);
  const auto id = column.type()->id();
  int64_t r = 0;
  for (const auto& chunk : column.chunks()) {
    const auto& d = *chunk->data();
    const int64_t n = d.length;
    if (chunk->null_count() > 0) {
      for (int64_t i = 0; i < n; ++i) out[r + i] = chunk->IsNull(i) ? 1 : 0;
    }
    if (id == arrow::Type::FLOAT || id == arrow::Type::DOUBLE) {
      for (int64_t i = 0; i < n; ++i) {
        const bool nan = id == arrow::Type::FLOAT ? std::isnan(d.GetValues<float>(1)[i])
                                                  : std::isnan(d.GetValues<double>(1)[i]);
        if (nan) out[r + i] = 1;
      }
    }
    r += n;
  }
  return out;
}

// flag[k] = 1 when sorted row k + 1 holds the value of sorted row k.
Result<std::vector<uint8_t>> EqualToPrevious(const std::shared_ptr<ChunkedArray>& sorted,
                                             bool use_threads) {
  const int64_t n = sorted->length();
  std::vector<uint8_t> out(static_cast<size_t>(std::max<int64_t>(n, 1)), 0);
  if (n < 2) return out;
  auto a = sorted->Slice(1, n - 1);
  auto b = sorted->Slice(0, n - 1);
  arrow::compute::ExecContext ctx(zelk::internal::KernelMemoryPool());
  ctx.set_use_threads(use_threads);
  ARROW_ASSIGN_OR_RAISE(
      auto eq, zelk::CallFunction("equal", {arrow::Datum(a), arrow::Datum(b)}, nullptr, &ctx));
  int64_t r = 0;
  for (const auto& chunk : eq.chunked_array()->chunks()) {
    const auto& flags = static_cast<const arrow::BooleanArray&>(*chunk);
    for (int64_t i = 0; i < flags.length(); ++i) out[r + i] = flags.IsValid(i) && flags.Value(i);
    r += flags.length();
  }
  return out;
}

// Values of the sorted int64 / uint32 column as one vector.
template <typename T, typename Out>
std::vector<Out> Flatten(const ChunkedArray& column) {
  std::vector<Out> out;
  out.reserve(static_cast<size_t>(column.length()));
  for (const auto& chunk : column.chunks()) {
    const T* v = chunk->data()->GetValues<T>(1);
    for (int64_t i = 0; i < chunk->length(); ++i) out.push_back(static_cast<Out>(v[i]));
  }
  return out;
}

struct SortedRows {
  std::vector<int64_t> row;     // input row of sorted row k
  std::vector<uint32_t> group;  // its group number
  std::vector<uint8_t> missing;
  std::vector<uint8_t> equalNext;
};

// Ranks of the groups that start in [begin, end) of the sorted rows.
void RankRange(const SortedRows& s, int64_t begin, int64_t end, Method method, bool keep,
               double* out) {
  int64_t k = begin;
  while (k < end) {
    const int64_t start = k;
    int64_t stop = k + 1;
    while (stop < end && s.group[stop] == s.group[start]) ++stop;
    int64_t dense = 0;
    for (int64_t a = start; a < stop;) {
      // The run of ties [a, b).
      int64_t b = a + 1;
      while (b < stop && (s.missing[a] ? s.missing[b] : (!s.missing[b] && s.equalNext[b - 1]))) {
        ++b;
      }
      ++dense;
      const int64_t first = a - start + 1, last = b - start;
      for (int64_t i = a; i < b; ++i) {
        double rank;
        if (keep && s.missing[i]) {
          rank = 0;
        } else {
          switch (method) {
            case Method::First:
              rank = static_cast<double>(i - start + 1);
              break;
            case Method::Min:
              rank = static_cast<double>(first);
              break;
            case Method::Max:
              rank = static_cast<double>(last);
              break;
            case Method::Average:
              rank = (static_cast<double>(first) + static_cast<double>(last)) / 2;
              break;
            default:
              rank = static_cast<double>(dense);
              break;
          }
        }
        out[s.row[i]] = rank;
      }
      a = b;
    }
    k = stop;
  }
}

}  // namespace

Result<Columns> GroupByRank(const Columns& lentValues, const Columns& lentKeys,
                            const std::string& method, const std::string& na_option, bool ascending,
                            bool dropna, std::shared_ptr<arrow::DataType> out_type,
                            bool use_threads) {
  // Values are compared while they are sorted, keys grouped: read once.
  ARROW_ASSIGN_OR_RAISE(const Columns inputValues, Steady(lentValues));
  ARROW_ASSIGN_OR_RAISE(const Columns inputKeys, Steady(lentKeys));
  Columns result(inputValues.size());
  if (inputValues.empty()) return result;
  ARROW_ASSIGN_OR_RAISE(const Method m, ParseMethod(method));
  if (inputKeys.empty()) return Status::Invalid("GroupBy keys must not be empty!");
  for (const auto* list : {&inputValues, &inputKeys}) {
    for (const auto& c : *list) {
      if (c == nullptr) return Status::Invalid("group-by column is null");
      if (c->length() != inputKeys[0]->length()) {
        return Status::Invalid(
            "number of length of data array is different from that of key length");
      }
    }
  }
  if (out_type == nullptr) out_type = arrow::float64();
  const int64_t n = inputKeys[0]->length();
  if (n == 0) {
    for (auto& r : result) {
      ARROW_ASSIGN_OR_RAISE(r, ChunkedArray::MakeEmpty(out_type));
    }
    return result;
  }
  ARROW_ASSIGN_OR_RAISE(auto keys, UnifyDictionaryChunkedArrays(inputKeys, nullptr, use_threads));
  // A categorical ranks by the order of its categories (its codes); pandas
  // refuses one that has no order.
  Columns values = inputValues;
  for (auto& v : values) {
    // Half floats rank as float32 (exactly; the sort has no half floats).
    if (v->type()->id() == arrow::Type::HALF_FLOAT) {
      ARROW_ASSIGN_OR_RAISE(v, CastChunkedArray(v, arrow::float32()));
    }
    if (v->type()->id() != arrow::Type::DICTIONARY) continue;
    if (!static_cast<const arrow::DictionaryType&>(*v->type()).ordered()) {
      return TypeError("Cannot perform rank with non-ordered Categorical");
    }
    // Chunks of other categories would be unified in value order, not in
    // the order of the categories.
    if (!IsIdenticalDictionary(v)) {
      return Status::NotImplemented("rank of a categorical whose chunks differ in categories");
    }
  }
  const bool keep = na_option == "keep";
  const bool top = na_option == "top";
  bool missingKeys = false;
  if (dropna) {
    for (const auto& k : keys) missingKeys = missingKeys || internal::HasMissingKey(*k);
  }
  ARROW_ASSIGN_OR_RAISE(auto groups, internal::GroupRowsByKeys(keys, missingKeys, use_threads));
  ARROW_ASSIGN_OR_RAISE(auto groupColumn, ChunkedArray::Make({groups.ids}, arrow::uint32()));
  ARROW_ASSIGN_OR_RAISE(auto rowNumbers, MakeChunkedArrayIota(n, 0, use_threads));

  SortOptions sortOptions;
  sortOptions.nullPlacement = top ? 0 : 1;
  sortOptions.algorithm = SortOptions::kAuto;
  sortOptions.useOwnSort = use_threads;
  sortOptions.splitByOptions.argSplitOptions.parallel = use_threads;
  sortOptions.splitByOptions.argSplitOptions.histogramOptions.parallel = use_threads;
  const std::vector<arrow::compute::SortOrder> orders{
      arrow::compute::SortOrder::Ascending,
      ascending ? arrow::compute::SortOrder::Ascending : arrow::compute::SortOrder::Descending};
  const uint32_t* gid = groups.ids->data()->GetValues<uint32_t>(1);
  const int capacity = internal::GetPoolCapacity();

  for (size_t c = 0; c < values.size(); ++c) {
    const auto& v = values[c];
    // Ties are found on the dictionary codes of a (unified) dictionary column.
    std::shared_ptr<ChunkedArray> compared = v;
    if (v->type()->id() == arrow::Type::DICTIONARY) {
      Columns one{v};
      ARROW_RETURN_NOT_OK(internal::ConvertDictionaryArraysToIndices(one).status());
      compared = one[0];
    }
    ARROW_ASSIGN_OR_RAISE(auto sorted, SortColumns({rowNumbers, groupColumn, compared},
                                                   {groupColumn, v}, orders, &sortOptions));
    SortedRows s;
    s.row = Flatten<int64_t, int64_t>(*sorted[0]);
    s.group = Flatten<uint32_t, uint32_t>(*sorted[1]);
    ARROW_ASSIGN_OR_RAISE(s.missing, MissingFlags(*sorted[2]));
    ARROW_ASSIGN_OR_RAISE(s.equalNext, EqualToPrevious(sorted[2], use_threads));
    sorted.clear();

    ARROW_ASSIGN_OR_RAISE(auto buffer,
                          internal::AllocateMutableBufferWithoutZeroPadding(n * 8, nullptr));
    double* out = reinterpret_cast<double*>(buffer->mutable_data());
    // Ranges of whole groups, one per task.
    const int64_t tasks = use_threads ? std::min<int64_t>(capacity, n) : 1;
    std::vector<int64_t> cuts{0};
    for (int64_t t = 1; t < tasks; ++t) {
      int64_t at = std::max(cuts.back(), n * t / tasks);
      while (at > 0 && at < n && s.group[at] == s.group[at - 1]) ++at;
      if (at > cuts.back() && at < n) cuts.push_back(at);
    }
    cuts.push_back(n);
    ARROW_RETURN_NOT_OK(
        internal::RunTasks(use_threads, static_cast<int64_t>(cuts.size()) - 1, [&](int64_t t) {
          RankRange(s, cuts[t], cuts[t + 1], m, keep, out);
          return Status::OK();
        }));
    // Null ranks: missing values under "keep", rows with a missing key under dropna.
    std::shared_ptr<arrow::Buffer> validity;
    std::vector<uint8_t> inputMissing;
    if (keep) {
      ARROW_ASSIGN_OR_RAISE(inputMissing, MissingFlags(*v));
    }
    const bool anyValueMissing =
        keep && std::find(inputMissing.begin(), inputMissing.end(), 1) != inputMissing.end();
    if (anyValueMissing || missingKeys) {
      ARROW_ASSIGN_OR_RAISE(auto bits, internal::AllocateMutableBufferWithoutZeroPadding(
                                           arrow::bit_util::BytesForBits(n), nullptr));
      uint8_t* b = bits->mutable_data();
      std::memset(b, 0, bits->size());
      for (int64_t r = 0; r < n; ++r) {
        const bool isNull =
            (anyValueMissing && inputMissing[r]) || (missingKeys && groups.missingKey[gid[r]]);
        if (!isNull) arrow::bit_util::SetBit(b, r);
      }
      validity = std::move(bits);
    }
    auto ranks =
        arrow::MakeArray(ArrayData::Make(arrow::float64(), n, {validity, std::move(buffer)},
                                         validity ? arrow::kUnknownNullCount : 0, 0));
    ARROW_ASSIGN_OR_RAISE(auto column, ChunkedArray::Make({ranks}, arrow::float64()));
    if (out_type->id() != arrow::Type::DOUBLE) {
      ARROW_ASSIGN_OR_RAISE(auto cast, CastTo(arrow::Datum(column), out_type, true, use_threads));
      column = cast.chunked_array();
    }
    result[c] = std::move(column);
  }
  return result;
}

}  // namespace zelk
