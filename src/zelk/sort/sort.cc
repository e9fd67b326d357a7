// Multi-column sort: the entries, the split of null first-key rows, key
// decoding, the permutation dispatcher and the sort through Arrow.
#include "zelk/sort/sort.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <arrow/api.h>
#include <arrow/compute/api_scalar.h>
#include <arrow/compute/api_vector.h>
#include <arrow/compute/exec.h>
#include <arrow/compute/cast.h>

#include "zelk/concatenate.h"
#include "zelk/dictionary/dict.h"
#include "zelk/errors.h"
#include "zelk/extension_values.h"
#include "zelk/lent_memory.h"
#include "zelk/log.h"
#include "zelk/parallel.h"
#include "zelk/selection/selection.h"
#include "zelk/sort/sort_internal.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelk {

using ::arrow::Array;
using ::arrow::ChunkedArray;
using ::arrow::Result;
using ::arrow::Status;
using ::arrow::compute::SortOrder;

namespace internal {
namespace {

const SortOptions& DefaultSortOptions() {
  static const SortOptions options;
  return options;
}

Result<std::shared_ptr<Array>> EmptyPermutation() {
  return ::arrow::MakeEmptyArray(::arrow::uint64());
}

// 0, 1, ..., n-1 as a uint64 column (the permutation of fewer than two rows).
Result<std::shared_ptr<ChunkedArray>> IdentityPermutation(int64_t n) {
  ARROW_ASSIGN_OR_RAISE(auto a, MakeArrayIota<uint64_t>(static_cast<size_t>(n), 0));
  return std::make_shared<ChunkedArray>(::arrow::ArrayVector{a}, ::arrow::uint64());
}

Status CheckColumnLengths(const ChunkedArrayList& values, const ChunkedArrayList& keys) {
  // Reads keys[0], so callers must deal with an empty key list first.
  const int64_t n = keys[0]->length();
  for (const auto& k : keys) {
    if (k->length() != n) return Status::Invalid("SortColumns: keys have different lengths");
  }
  for (const auto& v : values) {
    if (v->length() != n) {
      return Status::Invalid("SortColumns: value columns and keys have different lengths");
    }
  }
  return Status::OK();
}

// Whether a float or double column holds a NaN (nulls are not NaN).
bool HasNaN(const ChunkedArray& column) {
  // Only the tag's type is used, not its value. Columns that are neither float nor double take the
  // fallback and count as having no NaN.
  auto scan = [&](auto tag) {
    using T = decltype(tag);
    for (const auto& chunk : column.chunks()) {
      const auto& d = *chunk->data();
      const T* v = d.GetValues<T>(1);
      const bool nulls = chunk->null_count() > 0;
      for (int64_t i = 0; i < d.length; ++i) {
        // A slot under a null can hold any bits, NaN included, so validity decides. It is looked
        // up only once a NaN is seen.
        if (std::isnan(v[i]) && (!nulls || chunk->IsValid(i))) return true;
      }
    }
    return false;
  };
  return DispatchByType(column.type()->id(), TypeSet<float, double>{}, scan, [] { return false; });
}

// The rows of `columns` where `mask` is true, every column at once.
Result<ChunkedArrayList> FilterByMask(const ChunkedArrayList& columns, const ::arrow::Datum& mask,
                                      bool parallel) {
  FilterOptions options;
  options.parallel = parallel;
  return FilterColumns(columns, mask.chunked_array(), &options);
}

ChunkedArrayList Tail(const ChunkedArrayList& v, size_t from) {
  return ChunkedArrayList(v.begin() + std::min(from, v.size()), v.end());
}

// Joins the permutation pieces into one array; pieces that lie back to back
// in one buffer become one slice of it without a copy.
Result<std::shared_ptr<Array>> JoinPermutation(ArrayList pieces, bool parallel) {
  // Empty pieces go first: one with a buffer of its own would fail the back-to-back test and force
  // a copy although it adds no rows.
  pieces.erase(std::remove_if(pieces.begin(), pieces.end(),
                              [](const std::shared_ptr<Array>& a) { return a->length() == 0; }),
               pieces.end());
  if (pieces.empty()) return EmptyPermutation();
  if (pieces.size() == 1) return pieces[0];
  bool contiguous = true;
  const auto& first = *pieces[0]->data();
  for (size_t i = 1; i < pieces.size() && contiguous; ++i) {
    const auto& prev = *pieces[i - 1]->data();
    const auto& cur = *pieces[i]->data();
    // Each piece must share the first one's values buffer, have no validity bitmap and start where
    // the previous piece ends. Offsets 0 and 3 with lengths 3 and 2 become one slice at offset 0
    // of length 5.
    contiguous = cur.buffers[1] == first.buffers[1] && cur.buffers[0] == nullptr &&
                 prev.buffers[0] == nullptr && cur.offset == prev.offset + prev.length;
  }
  if (contiguous) {
    int64_t total = 0;
    for (const auto& p : pieces) total += p->length();
    return ::arrow::MakeArray(::arrow::ArrayData::Make(
        ::arrow::uint64(), total, {nullptr, first.buffers[1]}, 0, first.offset));
  }
  return zelk::Concatenate(pieces, parallel);
}

// The dispatcher: the permutation as a list of pieces, from the own paths or
// from Arrow's sort as the options and the first key decide.
Result<ArrayList> sortIndices(const ChunkedArrayList& keys, const OrderList& orders,
                              const SortOptions& options) {
  if (keys.empty()) return Status::Invalid("SortIndices: no key column");
  if (orders.size() < keys.size()) return Status::Invalid("orders is less than keys");
  for (const auto& k : keys) {
    if (k->length() != keys[0]->length()) {
      return Status::Invalid("SortIndices: keys have different lengths");
    }
  }
  if (keys[0]->length() == 0) {
    ARROW_ASSIGN_OR_RAISE(auto empty, EmptyPermutation());
    return ArrayList{empty};
  }
  // With useOwnSort off, or an algorithm other than these two, the keys go straight to Arrow's
  // sort.
  const bool try_own = options.useOwnSort && (options.algorithm == SortOptions::kAuto ||
                                              options.algorithm == SortOptions::kOwnOnly);
  if (try_own) {
    Result<ArrayList> own = Declined("");
    const auto& key0 = *keys[0];
    // Only the first key is tested for nulls here; nulls in later keys are left to the chosen
    // path.
    if (key0.null_count() > 0) {
      own = Declined("SortIndicesZelk: keys[0] has null");
    } else {
      switch (key0.type()->id()) {
        case ::arrow::Type::UINT32:
        case ::arrow::Type::INT32:
        case ::arrow::Type::UINT64:
        case ::arrow::Type::INT64:
        case ::arrow::Type::DOUBLE:
          own = SortIndicesZelkNumeric(keys, orders, options);
          break;
        case ::arrow::Type::STRING:
          own = SortIndicesZelkString(keys, orders, options);
          break;
        default:
          // A float first key ends here, for instance: under kAuto it goes on to Arrow's sort,
          // under kOwnOnly the decline is returned.
          own = Declined("SortIndicesZelk: Unsupported key[0] type: ", key0.type()->ToString());
      }
    }
    if (own.ok()) return own;
    ZELK_LOG(3) << "SortIndices: Failed to use zelk: " << own.status().message() << "\n";
    // A decline leaves the work to Arrow, unless only the own paths are allowed. Any other error
    // is returned, since falling back would hide it.
    if (!IsDeclined(own.status()) || options.algorithm == SortOptions::kOwnOnly) {
      return own.status();
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto perm, SortIndicesArrow(keys, orders, options));
  return ArrayList{std::move(perm)};
}

}  // namespace

// ---------------------------------------------------------------------------
// Sort through Arrow
// ---------------------------------------------------------------------------
Result<std::shared_ptr<Array>> SortIndicesArrow(const ChunkedArrayList& keys,
                                                const OrderList& orders,
                                                const SortOptions& options) {
  if (orders.size() < keys.size()) return Status::Invalid("orders is less than keys");
  std::vector<::arrow::compute::SortKey> sort_keys;
  ::arrow::FieldVector fields;
  for (size_t i = 0; i < keys.size(); ++i) {
    // The fields all have empty names, so a key can only be told apart by its position. The size
    // check above covers orders[i]; surplus orders are ignored.
    sort_keys.emplace_back(::arrow::FieldRef(::arrow::FieldPath({static_cast<int>(i)})), orders[i]);
    fields.push_back(::arrow::field("", keys[i]->type()));
  }
  auto table = ::arrow::Table::Make(::arrow::schema(std::move(fields)), keys);
  ::arrow::compute::SortOptions sort_options(
      std::move(sort_keys), static_cast<::arrow::compute::NullPlacement>(options.nullPlacement));
  // nullPlacement is handed to Arrow by number: 0 is the start and 1 the end in its enum, the same
  // 1 that SortColumns compares with.
  return ::arrow::compute::SortIndices(::arrow::Datum(table), sort_options,
                                       internal::KernelExecContext());
}

// ---------------------------------------------------------------------------
// Null separation, chunk concatenation, key decoding
// ---------------------------------------------------------------------------
Status split_into_null_notnull_data(const ChunkedArrayList& values, const ChunkedArrayList& keys,
                                    ChunkedArrayList& nullValues, ChunkedArrayList& nullKeys,
                                    ChunkedArrayList& values2, ChunkedArrayList& keys2,
                                    bool parallel) {
  ::arrow::compute::ExecContext ctx(internal::KernelMemoryPool());
  ctx.set_use_threads(parallel);
  // is_null gives true or false for every row and by default does not count NaN, so NaN rows land
  // in the not-null part. The inverted mask is then the exact complement: no row is lost or taken
  // twice.
  ARROW_ASSIGN_OR_RAISE(auto is_null,
                        ::arrow::compute::CallFunction("is_null", {::arrow::Datum(keys[0])}, &ctx));
  ARROW_ASSIGN_OR_RAISE(auto not_null, ::arrow::compute::CallFunction("invert", {is_null}, &ctx));
  // Values and keys are filtered as one list, values first, and cut apart again at nv. With 3
  // values and 2 keys, columns 0 to 2 are values and 3 to 4 are keys, so this order and the slices
  // below must stay in step.
  ChunkedArrayList combined = values;
  combined.insert(combined.end(), keys.begin(), keys.end());
  ARROW_ASSIGN_OR_RAISE(auto null_part, FilterByMask(combined, is_null, parallel));
  ARROW_ASSIGN_OR_RAISE(auto rest_part, FilterByMask(combined, not_null, parallel));
  const size_t nv = values.size();
  nullValues.insert(nullValues.end(), null_part.begin(), null_part.begin() + nv);
  nullKeys.insert(nullKeys.end(), null_part.begin() + nv, null_part.end());
  values2.insert(values2.end(), rest_part.begin(), rest_part.begin() + nv);
  keys2.insert(keys2.end(), rest_part.begin() + nv, rest_part.end());
  return Status::OK();
}

Result<ChunkedArrayList> concat_chunks(const ChunkedArrayList& first,
                                       const ChunkedArrayList& second) {
  ChunkedArrayList out;
  out.reserve(first.size());
  for (size_t i = 0; i < first.size(); ++i) {
    ::arrow::ArrayVector chunks = first[i]->chunks();
    const auto& more = second[i]->chunks();
    chunks.insert(chunks.end(), more.begin(), more.end());
    // The type is passed so that a column without chunks can be made too. The chunks are shared,
    // not copied.
    ARROW_ASSIGN_OR_RAISE(auto c, ChunkedArray::Make(std::move(chunks), first[i]->type()));
    out.push_back(std::move(c));
  }
  return out;
}

namespace {

// Keys of pandas' periods and intervals as the columns that order them (the
// ordinals; the left bound, then the right one), each in the key's order.
Status ExpandExtensionKeys(ChunkedArrayList* keys, OrderList* orders) {
  bool any = false;
  for (const auto& k : *keys) any = any || k->type()->id() == ::arrow::Type::EXTENSION;
  if (!any) return Status::OK();
  // The new lists are built aside and replace the old ones only after every key is expanded, so an
  // error leaves the caller's lists unchanged.
  ChunkedArrayList expanded;
  OrderList expandedOrders;
  for (size_t i = 0; i < keys->size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(auto columns, ComparableColumns((*keys)[i]));
    for (auto& c : columns) {
      expanded.push_back(std::move(c));
      // An interval key in descending order before an ascending int64 key turns orders [desc, asc]
      // into [desc, desc, asc]. A key without an order adds none, so the list stays too short and
      // the later size check still reports it.
      if (i < orders->size()) expandedOrders.push_back((*orders)[i]);
    }
  }
  *keys = std::move(expanded);
  *orders = std::move(expandedOrders);
  return Status::OK();
}

}  // namespace

Result<std::shared_ptr<ChunkedArray>> decodeArray(std::shared_ptr<ChunkedArray> key) {
  switch (key->type()->id()) {
    case ::arrow::Type::DICTIONARY: {
      // ChunkedArray::Make without a type needs at least one chunk to learn it from, so a column
      // without chunks leaves early.
      if (key->num_chunks() == 0) return ChunkedArray::MakeEmpty(::arrow::null());
      // Codes compare only within one dictionary: unify first.
      ARROW_ASSIGN_OR_RAISE(auto unified, UnifyDictionaryChunkedArray(key, nullptr, true));
      ::arrow::ArrayVector indices;
      for (const auto& chunk : unified->chunks()) {
        // Only the indices go on to the sort, which then compares integers instead of dictionary
        // values.
        indices.push_back(static_cast<const ::arrow::DictionaryArray&>(*chunk).indices());
      }
      return ChunkedArray::Make(std::move(indices));
    }
    case ::arrow::Type::TIMESTAMP:
    case ::arrow::Type::DURATION: {
      ::arrow::compute::CastOptions cast_options(/*safe=*/false);
      // Both types are stored as int64, so the cast keeps values and order. It lets them use the
      // own numeric path as a first key: sortIndices lists INT64 there but not these types.
      cast_options.to_type = ::arrow::int64();
      ARROW_ASSIGN_OR_RAISE(
          auto d, ::arrow::compute::CallFunction("cast", {::arrow::Datum(key)}, &cast_options,
                                                 internal::KernelExecContext()));
      return d.chunked_array();
    }
    default:
      return key;
  }
}

// ---------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------
Result<ChunkedArrayList> SortColumnsImpl(const ChunkedArrayList& values,
                                         const ChunkedArrayList& keysIn, const OrderList& ordersIn,
                                         const SortOptions* options_ptr) {
  const SortOptions& options = options_ptr ? *options_ptr : DefaultSortOptions();
  ChunkedArrayList keys = keysIn;
  OrderList orders = ordersIn;
  ARROW_RETURN_NOT_OK(ExpandExtensionKeys(&keys, &orders));
  if (options.useOwnSort) ZELK_LOG(3) << "SortColumnsImpl" << "\n";
  // This has to come before the length check, which reads keys[0].
  if (keys.empty()) return values;
  ARROW_RETURN_NOT_OK(CheckColumnLengths(values, keys));
  const int64_t n = keys[0]->length();
  // With outputIndices, 0 or 1 rows get the permutation [] or [0]. One row without outputIndices
  // is not returned here; it runs through the order check and a sort path like longer input.
  if (n < 2 && (n == 0 || options.outputIndices)) {
    if (!options.outputIndices) return values;
    ChunkedArrayList out = values;
    ARROW_ASSIGN_OR_RAISE(auto perm, IdentityPermutation(n));
    out.push_back(std::move(perm));
    return out;
  }
  if (orders.size() < keys.size()) return Status::Invalid("orders is less than keys");
  // The split path serves only calls that want no permutation and whose first key has no null or
  // NaN. HasNaN stands last because it reads the data, so the cheaper tests can rule a column out
  // first.
  if (options.useOwnSort && !options.outputIndices && keys[0]->null_count() == 0 &&
      IsSplittableArray(keys[0]) && !HasNaN(*keys[0])) {
    return SortColumnsSplitByFirst(values, keys, orders, options);
  }
  ChunkedArrayList decoded;
  decoded.reserve(keys.size());
  for (const auto& k : keys) {
    // Only the keys are decoded. The value columns are gathered as they came and keep their types.
    ARROW_ASSIGN_OR_RAISE(auto d, decodeArray(k));
    decoded.push_back(std::move(d));
  }
  ARROW_ASSIGN_OR_RAISE(auto pieces, sortIndices(decoded, orders, options));
  ARROW_ASSIGN_OR_RAISE(auto perm, ChunkedArray::Make(std::move(pieces), ::arrow::uint64()));
  if (options.useOwnSort) ZELK_LOG(3) << "SortColumnsImpl" << ": Take\n";
  // One permutation gathers every value column, so rows stay together. For the key [30, 10, 20]
  // ascending it is [1, 2, 0], and values [a, b, c] become [b, c, a].
  ARROW_ASSIGN_OR_RAISE(auto out,
                        TakeRandom(values, perm, options.useOwnSort, false, false, false));
  if (options.outputIndices) out.push_back(std::move(perm));
  if (options.useOwnSort) ZELK_LOG(3) << "SortColumnsImpl" << ": done\n";
  return out;
}

Result<std::shared_ptr<Array>> SortIndices(const ChunkedArrayList& lent_keys,
                                           const OrderList& ordersIn, const SortOptions* options) {
  // Keys are compared and counted more than once: read once.
  ARROW_ASSIGN_OR_RAISE(const ChunkedArrayList keysIn, Steady(lent_keys));
  const SortOptions& record = options ? *options : DefaultSortOptions();
  ChunkedArrayList keys = keysIn;
  OrderList orders = ordersIn;
  ARROW_RETURN_NOT_OK(ExpandExtensionKeys(&keys, &orders));
  ARROW_ASSIGN_OR_RAISE(auto pieces, sortIndices(keys, orders, record));
  // useOwnSort serves as the parallel flag of the join. Arrow's sort gives a single piece, which
  // is returned as it is.
  return JoinPermutation(std::move(pieces), record.useOwnSort);
}

Result<std::shared_ptr<Array>> SortIndices(std::shared_ptr<Array> array, SortOrder order,
                                           const SortOptions* options) {
  ARROW_ASSIGN_OR_RAISE(auto column, ChunkedArray::Make({std::move(array)}));
  return SortIndices(ChunkedArrayList{std::move(column)}, OrderList{order}, options);
}

}  // namespace internal

Result<ChunkedArrayList> SortColumns(const ChunkedArrayList& lent_values,
                                     const ChunkedArrayList& lent_keys,
                                     const std::vector<SortOrder>& ordersIn,
                                     const SortOptions* options) {
  using namespace internal;  // NOLINT
  // No key is an error here, though SortColumnsImpl returns the values for it. The code below
  // relies on keys[0].
  if (lent_keys.empty()) return Status::Invalid("SortColumns: no key column");
  // Keys are compared, counted and split more than once: read once (a value
  // column that is a key takes the key's copy).
  ChunkedArrayList values = lent_values;
  ARROW_ASSIGN_OR_RAISE(ChunkedArrayList keys, SteadyKeys(lent_keys, &values));
  std::vector<SortOrder> orders = ordersIn;
  ARROW_RETURN_NOT_OK(ExpandExtensionKeys(&keys, &orders));
  ARROW_RETURN_NOT_OK(CheckColumnLengths(values, keys));
  SortOptions opts = options ? *options : DefaultSortOptions();
  // Set on a local copy, so the caller's options stay unchanged; whatever the caller chose here is
  // overridden.
  opts.splitByOptions.splitBySecondKey = true;
  // A reference into `keys`, which therefore must not be changed below; the parts get lists of
  // their own.
  const auto& key0 = keys[0];
  if (opts.useOwnSort) {
    ZELK_LOG(3) << "SortColumns" << " keys[0]->length=" << key0->length()
                << " keys[0]->null_count=" << key0->null_count() << "\n";
  }
  if (key0->length() < 2 && !opts.outputIndices) return values;
  if (orders.size() < keys.size()) return Status::Invalid("orders is less than keys");
  // With outputIndices the rows must not be split: a part sorted apart would give positions within
  // that part, not within the input.
  if (!opts.useOwnSort || opts.outputIndices) return SortColumnsImpl(values, keys, orders, &opts);
  const bool has_nan = HasNaN(*key0);
  if (key0->null_count() == 0 && !has_nan) return SortColumnsImpl(values, keys, orders, &opts);
  // The joining loop at the end reads column 0 of each part, so there must be at least one value
  // column.
  if (values.empty()) return values;
  // The parts below are rows taken out of the input: no column holds their
  // positions any more.
  opts.positionColumns.clear();

  // Rows whose first key is null (and NaN rows) are sorted apart by the later
  // keys and placed by the null placement: nulls, NaNs, values at the start;
  // values, NaNs, nulls at the end.
  ChunkedArrayList null_values, null_keys, rest_values, rest_keys;
  if (key0->null_count() > 0) {
    ARROW_RETURN_NOT_OK(split_into_null_notnull_data(values, keys, null_values, null_keys,
                                                     rest_values, rest_keys, true));
  } else {
    rest_values = values;
    rest_keys = keys;
  }
  ChunkedArrayList nan_values, nan_keys;
  // has_nan was found on the whole first key, but HasNaN skips nulls, so it also holds for the
  // rows left after the null split.
  if (has_nan) {
    ::arrow::compute::ExecContext ctx(internal::KernelMemoryPool());
    // The null rows must be gone by now: is_nan of a null is null, and so is its inverse, which
    // would put the row in neither part.
    ARROW_ASSIGN_OR_RAISE(auto is_nan, ::arrow::compute::CallFunction(
                                           "is_nan", {::arrow::Datum(rest_keys[0])}, &ctx));
    ARROW_ASSIGN_OR_RAISE(auto not_nan, ::arrow::compute::CallFunction("invert", {is_nan}, &ctx));
    ChunkedArrayList combined = rest_values;
    combined.insert(combined.end(), rest_keys.begin(), rest_keys.end());
    ARROW_ASSIGN_OR_RAISE(auto nan_part, FilterByMask(combined, is_nan, true));
    ARROW_ASSIGN_OR_RAISE(auto value_part, FilterByMask(combined, not_nan, true));
    const size_t nv = values.size();
    nan_values.assign(nan_part.begin(), nan_part.begin() + nv);
    nan_keys.assign(nan_part.begin() + nv, nan_part.end());
    rest_values.assign(value_part.begin(), value_part.begin() + nv);
    rest_keys.assign(value_part.begin() + nv, value_part.end());
  }
  // The first key now has neither null nor NaN, so the split path and the own permutation paths
  // are open to it. With no rows left, SortColumnsImpl hands back the empty columns.
  ARROW_ASSIGN_OR_RAISE(auto sorted, SortColumnsImpl(rest_values, rest_keys, orders, &opts));
  // The special parts tie on the first key: they follow the later keys.
  auto sort_part = [&](const ChunkedArrayList& part_values,
                       const ChunkedArrayList& part_keys) -> Result<ChunkedArrayList> {
    // With a single key the whole part is one tie, and a stable sort leaves it in input order, as
    // the filter did.
    if (keys.size() < 2 || part_keys.empty() || part_keys[0]->length() < 2) return part_values;
    // The first key and its order are dropped together, so the others stay paired. The size check
    // above guarantees that begin() + 1 is in range.
    return SortColumnsImpl(part_values, Tail(part_keys, 1),
                           OrderList(orders.begin() + 1, orders.end()), &opts);
  };
  std::vector<ChunkedArrayList> parts;  // in output order
  const bool has_nulls = key0->null_count() > 0;
  // For the first key [3, null, NaN, 1] ascending, the input rows come out as 1, 2, 3, 0 here and
  // as 3, 0, 2, 1 in the other branch. A descending order swaps only the values 3 and 1; the
  // special parts stay where they are.
  if (opts.nullPlacement != 1) {
    if (has_nulls) {
      ARROW_ASSIGN_OR_RAISE(auto p, sort_part(null_values, null_keys));
      parts.push_back(std::move(p));
    }
    if (has_nan) {
      ARROW_ASSIGN_OR_RAISE(auto p, sort_part(nan_values, nan_keys));
      parts.push_back(std::move(p));
    }
    parts.push_back(std::move(sorted));
  } else {
    parts.push_back(std::move(sorted));
    if (has_nan) {
      ARROW_ASSIGN_OR_RAISE(auto p, sort_part(nan_values, nan_keys));
      parts.push_back(std::move(p));
    }
    if (has_nulls) {
      ARROW_ASSIGN_OR_RAISE(auto p, sort_part(null_values, null_keys));
      parts.push_back(std::move(p));
    }
  }
  // Parts without rows add nothing (an all-null first key gives the null part alone).
  ChunkedArrayList result;
  // concat_chunks runs over the columns of its first argument, so joining onto the still empty
  // result would lose every column. The first part with rows is moved in instead.
  bool first = true;
  for (auto& p : parts) {
    // Inputs under two rows returned earlier, so at least one part has rows and the result gets
    // its columns.
    if (p[0]->length() == 0) continue;
    if (first) {
      result = std::move(p);
      first = false;
    } else {
      ARROW_ASSIGN_OR_RAISE(result, concat_chunks(result, p));
    }
  }
  return result;
}

}  // namespace zelk
