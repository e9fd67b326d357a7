// Dictionary unification entry points, the native unification driver, the
// index transposition, the identical-dictionary test, dictionary encoding and
// rebuild, and the swap of dictionary columns for their index columns.
#include "zelk/dictionary/dict.h"

#include <atomic>
#include <cstring>
#include <limits>
#include <type_traits>

#include <arrow/api.h>
#include <arrow/array/concatenate.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include "zelk/dictionary/dict_internal.h"
#include "zelk/dictionary/categories.h"
#include "zelk/concatenate.h"
#include "zelk/errors.h"
#include "zelk/log.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelk {

using arrow::Array;
using arrow::ChunkedArray;
using arrow::DictionaryArray;
using arrow::Status;

namespace internal {
namespace dictmerge {

namespace {
// Gives the chunks of a dictionary column one shared dictionary, encodes plain columns into that
// form, and swaps dictionary columns for their indices and back. Unification first returns columns
// that need no work, then picks a route by index and value type: the native merge, the ordered
// category merge, or Arrow's unifier. The native route merges the chunk dictionaries, gets one
// table per chunk from old to new positions, and rewrites the indices through it, widening the
// index type if needed. Encoding works on row slices separately and then relies on unification to
// reconcile their dictionaries.
std::atomic<int64_t> g_string_widening_threshold{2147483646};
}  // namespace

// The default is one below the limit at which zelk::Concatenate itself widens, so both agree:
// 2,147,483,646 bytes stay utf8 and one more byte gives large_utf8.
int64_t StringWideningThreshold() { return g_string_widening_threshold.load(); }

arrow::Result<std::shared_ptr<Array>> JoinPartitions(
    const std::vector<std::shared_ptr<Array>>& parts, bool parallel) {
  if (parts.size() == 1) return parts[0];
  return zelk::Concatenate(parts, parallel);
}

arrow::Result<std::shared_ptr<Array>> JoinStringPartitions(
    const std::vector<std::shared_ptr<Array>>& parts, bool parallel) {
  // The parts must be utf8 arrays, as the cast is unchecked. The sum is kept in 64 bits because
  // parts that each fit 32-bit offsets may not fit them together.
  int64_t bytes = 0;
  for (const auto& part : parts) {
    const auto& s = static_cast<const arrow::StringArray&>(*part);
    if (s.length() > 0) bytes += s.value_offset(s.length()) - s.value_offset(0);
  }
  if (bytes <= StringWideningThreshold()) return JoinPartitions(parts, parallel);
  // Too many value bytes for 32-bit offsets: the merged dictionary becomes
  // large_string, whatever the number of partitions.
  std::vector<std::shared_ptr<Array>> wide;
  wide.reserve(parts.size());
  arrow::compute::ExecContext ctx(internal::KernelMemoryPool());
  ctx.set_use_threads(false);
  // Each part is widened before joining, so the concatenation already works with 64-bit offsets.
  // This branch runs on the calling thread whatever `parallel` says.
  for (const auto& part : parts) {
    ARROW_ASSIGN_OR_RAISE(auto w, arrow::compute::Cast(*part, arrow::large_utf8(),
                                                       arrow::compute::CastOptions::Safe(), &ctx));
    wide.push_back(std::move(w));
  }
  if (wide.size() == 1) return wide[0];
  return arrow::Concatenate(wide, internal::KernelMemoryPool());
}

}  // namespace dictmerge

// Returns the previous threshold, so that a caller can put it back.
int64_t SetStringDictionaryWideningThresholdForTesting(int64_t bytes) {
  return dictmerge::g_string_widening_threshold.exchange(bytes);
}

}  // namespace internal

namespace {

using internal::dictmerge::MergeOutput;

// Decides who may enter the native merge. Its answer has to stay in step with the value types
// handled in UnifyDictionaryZelkImple, where a type without a case ends in an error.
bool IsNativeValueType(arrow::Type::type id) {
  return IsInTypeSet(id, kWideNumeric) || arrow::is_string(id);
}

// Number of dictionary positions an index of `width` bytes can address.
int64_t IndexCapacity(int width) {
  switch (width) {
    case 1:
      // Indices are signed, so one byte addresses positions 0 to 127, which is 128 entries.
      return int64_t{1} << 7;
    case 2:
      return int64_t{1} << 15;
    case 4:
      return int64_t{1} << 31;
    default:
      return std::numeric_limits<int64_t>::max();
  }
}

template <typename T>
std::shared_ptr<arrow::DataType> IndexTypeOf() {
  // T must be one of these four signed types; for another type the function has no return value.
  if constexpr (std::is_same<T, int8_t>::value) return arrow::int8();
  if constexpr (std::is_same<T, int16_t>::value) return arrow::int16();
  if constexpr (std::is_same<T, int32_t>::value) return arrow::int32();
  if constexpr (std::is_same<T, int64_t>::value) return arrow::int64();
}

// Rewrites every chunk's indices (of type I) through its transpose buffer
// (entries of type O, -1 for a null dictionary entry) into new indices of
// type O over the merged dictionary.
template <typename I, typename O>
arrow::Result<std::shared_ptr<ChunkedArray>> transposeDictionaries(
    const std::vector<std::shared_ptr<DictionaryArray>>& chunks,
    const std::vector<std::shared_ptr<arrow::Buffer>>& transposes,
    std::shared_ptr<Array> dictionary, bool ordered, bool parallel) {
  const int64_t n = static_cast<int64_t>(chunks.size());
  auto index_type = IndexTypeOf<O>();
  auto type = arrow::dictionary(index_type, dictionary->type(), ordered);
  std::vector<std::shared_ptr<Array>> result(n);

  auto transposeChunkTask = [&](int64_t i) -> Status {
    const DictionaryArray& chunk = *chunks[i];
    const int64_t length = chunk.length();
    // The indices are read through their own array data. GetValues already applies the offset,
    // while the raw validity bitmap does not, which is why bit tests below add in.offset.
    const arrow::ArrayData& in = *chunk.indices()->data();
    const I* old_index = in.GetValues<I>(1);
    const O* tr = transposes[i]->data_as<O>();
    const int64_t dict_length = chunk.dictionary()->length();
    const bool dict_has_nulls = chunk.dictionary()->null_count() > 0;
    const int64_t null_count = chunk.null_count();
    const uint8_t* validity = in.buffers[0] ? in.buffers[0]->data() : nullptr;
    // A bitmap without nulls is ignored, so the loop without bit tests can be used.
    if (null_count == 0) validity = nullptr;

    ARROW_ASSIGN_OR_RAISE(auto values,
                          arrow::AllocateBuffer(length * static_cast<int64_t>(sizeof(O)),
                                                internal::KernelMemoryPool()));
    O* out = reinterpret_cast<O*>(values->mutable_data());
    bool out_of_range = false;
    if (dict_length == 0) {
      // Only null slots can be valid here.
      if (null_count != length) out_of_range = length > 0;
      std::memset(out, 0, length * sizeof(O));
    } else if (validity == nullptr) {
      for (int64_t k = 0; k < length; ++k) {
        // Sign extension followed by the unsigned conversion turns a negative index into a huge
        // number, so one comparison rejects both negative and too large indices.
        const uint64_t v = static_cast<uint64_t>(static_cast<int64_t>(old_index[k]));
        const bool ok = v < static_cast<uint64_t>(dict_length);
        // The loop records the failure and reads entry 0 in its place instead of leaving early.
        // The values written that way are never returned, because the check after the loops fails
        // the whole chunk.
        out_of_range |= !ok;
        out[k] = tr[ok ? v : 0];
      }
    } else {
      for (int64_t k = 0; k < length; ++k) {
        if (arrow::bit_util::GetBit(validity, in.offset + k)) {
          const uint64_t v = static_cast<uint64_t>(static_cast<int64_t>(old_index[k]));
          const bool ok = v < static_cast<uint64_t>(dict_length);
          out_of_range |= !ok;
          out[k] = tr[ok ? v : 0];
        } else {
          // The index under a null slot is not checked and may hold anything, so it is replaced by
          // 0.
          out[k] = 0;
        }
      }
    }
    if (out_of_range) {
      return Status::IndexError("dictionary index out of range in chunk ", i,
                                " (dictionary length ", dict_length, ")");
    }

    std::shared_ptr<arrow::Buffer> new_validity;
    if (dict_has_nulls) {
      // A slot whose index selects a null dictionary entry becomes null.
      ARROW_ASSIGN_OR_RAISE(auto bits,
                            arrow::AllocateEmptyBitmap(length, internal::KernelMemoryPool()));
      uint8_t* b = bits->mutable_data();
      // The transpose gives -1 for a null dictionary entry, so a negative output marks a slot that
      // must become null. For a dictionary a, null, b with transpose 0, -1, 1, the indices 0, 1, 2
      // become 0, null, 1. The -1 is overwritten with 0 so that no negative index stays behind.
      for (int64_t k = 0; k < length; ++k) {
        const bool valid = validity == nullptr || arrow::bit_util::GetBit(validity, in.offset + k);
        if (valid && out[k] >= 0) {
          arrow::bit_util::SetBit(b, k);
        } else {
          out[k] = 0;
        }
      }
      new_validity = std::move(bits);
    } else if (validity != nullptr) {
      // The new indices start at offset 0, so the old bitmap has to be brought to offset 0 as
      // well; reusing it unchanged would shift the nulls of a sliced chunk.
      ARROW_ASSIGN_OR_RAISE(new_validity,
                            zelk::internal::SliceBitmapBuffer(in.buffers[0], in.offset, length));
    }
    auto data =
        arrow::ArrayData::Make(index_type, length, {std::move(new_validity), std::move(values)},
                               arrow::kUnknownNullCount, 0);
    // Every index was checked against its old dictionary and maps into the
    // merged one, so the array is built without a second bounds pass.
    result[i] = std::make_shared<DictionaryArray>(type, arrow::MakeArray(data), dictionary);
    return Status::OK();
  };
  // Each task writes just its own entry of the result, and the transposes and the merged
  // dictionary are only read, so the chunks can be rewritten in any order.
  ARROW_RETURN_NOT_OK(
      internal::RunTasks(internal::dictmerge::UsePool(parallel), n, transposeChunkTask));
  return ChunkedArray::Make(std::move(result), type);
}

// Copies transpose entries of type From into buffers of type To.
template <typename From, typename To>
arrow::Result<std::vector<std::shared_ptr<arrow::Buffer>>> NarrowTransposes(
    const std::vector<std::shared_ptr<arrow::Buffer>>& transposes) {
  std::vector<std::shared_ptr<arrow::Buffer>> out;
  out.reserve(transposes.size());
  for (const auto& buf : transposes) {
    const int64_t count = buf->size() / static_cast<int64_t>(sizeof(From));
    ARROW_ASSIGN_OR_RAISE(auto dst, arrow::AllocateBuffer(count * static_cast<int64_t>(sizeof(To)),
                                                          internal::KernelMemoryPool()));
    const From* src = buf->data_as<From>();
    To* d = reinterpret_cast<To*>(dst->mutable_data());
    // The cast loses nothing as long as To was chosen to hold each position of the merged
    // dictionary; the -1 of a null entry stays -1 in a narrower signed type.
    for (int64_t k = 0; k < count; ++k) d[k] = static_cast<To>(src[k]);
    out.push_back(std::move(dst));
  }
  return out;
}

template <typename I, typename O>
arrow::Result<std::shared_ptr<ChunkedArray>> TransposeInto(
    const std::vector<std::shared_ptr<DictionaryArray>>& chunks, MergeOutput merge,
    int transpose_width, bool ordered, bool parallel) {
  if (transpose_width != static_cast<int>(sizeof(O))) {
    // Wide transpose entries (chosen when the merge could outgrow I) narrow to O.
    ARROW_ASSIGN_OR_RAISE(merge.transposes, (NarrowTransposes<int64_t, O>(merge.transposes)));
  }
  return transposeDictionaries<I, O>(chunks, merge.transposes, std::move(merge.merged), ordered,
                                     parallel);
}

}  // namespace

namespace internal {

template <typename I>
arrow::Result<std::shared_ptr<ChunkedArray>> UnifyDictionaryZelkImple(
    std::shared_ptr<ChunkedArray> array, bool ordered, bool parallel) {
  const int64_t n = array->num_chunks();
  if (n == 0) return Status::Invalid("dictionary unification of a column without chunks");
  auto chunks = zelk::internal::DynamicCastArrayVector<DictionaryArray>(array->chunks());
  std::vector<std::shared_ptr<Array>> dicts(n);
  for (int64_t k = 0; k < n; ++k) {
    if (!chunks[k] || chunks[k]->indices()->type()->byte_width() != static_cast<int>(sizeof(I))) {
      return Status::Invalid("dictionary unification: chunk ", k,
                             " is not a dictionary array of the column's index type");
    }
    dicts[k] = chunks[k]->dictionary();
  }
  const arrow::Type::type value_id = dicts[0]->type_id();
  using MergeFn = arrow::Result<MergeOutput> (*)(arrow::Type::type, int,
                                                 const std::vector<std::shared_ptr<Array>>&, bool);
  // One merge function serves all chunks, chosen by the value type of the first dictionary.
  MergeFn merge = nullptr;
  switch (value_id) {
    case arrow::Type::UINT32:
    case arrow::Type::INT32:
    case arrow::Type::UINT64:
    case arrow::Type::INT64:
      merge = &dictmerge::MergeIntegerDictionaries;
      break;
    case arrow::Type::FLOAT:
    case arrow::Type::DOUBLE:
      merge = &dictmerge::MergeFloatingDictionaries;
      break;
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING:
      merge = &dictmerge::MergeStringDictionaries;
      break;
    default:
      return Status::Invalid("unexpected dictionary value type: ", dicts[0]->ToString());
  }

  // The merged dictionary has at most as many entries as the chunk
  // dictionaries together; when that bound passes what I can address, the
  // merge writes 64-bit positions and the index type is widened after it.
  int64_t bound = 0;
  // Null entries are left out of the bound because they map to -1 and take no position in the
  // merged dictionary.
  for (const auto& d : dicts) bound += d->length() - d->null_count();
  const int transpose_width =
      bound <= IndexCapacity(static_cast<int>(sizeof(I))) ? static_cast<int>(sizeof(I)) : 8;
  ARROW_ASSIGN_OR_RAISE(auto merged, merge(value_id, transpose_width, dicts, parallel));
  const int64_t merged_length = merged.merged->length();
  int out_width = static_cast<int>(sizeof(I));
  while (merged_length > IndexCapacity(out_width)) out_width *= 2;

  switch (out_width) {
    case 1:
      // The output is never narrower than I, so narrowing combinations are not instantiated; the
      // same holds for the cases below.
      if constexpr (sizeof(I) <= 1) {
        return TransposeInto<I, int8_t>(chunks, std::move(merged), transpose_width, ordered,
                                        parallel);
      }
      break;
    case 2:
      if constexpr (sizeof(I) <= 2) {
        return TransposeInto<I, int16_t>(chunks, std::move(merged), transpose_width, ordered,
                                         parallel);
      }
      break;
    case 4:
      if constexpr (sizeof(I) <= 4) {
        return TransposeInto<I, int32_t>(chunks, std::move(merged), transpose_width, ordered,
                                         parallel);
      }
      break;
    default:
      return TransposeInto<I, int64_t>(chunks, std::move(merged), transpose_width, ordered,
                                       parallel);
  }
  // Reached only with an output width below that of I, which the doubling from sizeof(I) rules
  // out.
  return Status::UnknownError("dictionary unification: no index width for ", merged_length,
                              " entries");
}

template arrow::Result<std::shared_ptr<ChunkedArray>> UnifyDictionaryZelkImple<int8_t>(
    std::shared_ptr<ChunkedArray>, bool, bool);
template arrow::Result<std::shared_ptr<ChunkedArray>> UnifyDictionaryZelkImple<int16_t>(
    std::shared_ptr<ChunkedArray>, bool, bool);
template arrow::Result<std::shared_ptr<ChunkedArray>> UnifyDictionaryZelkImple<int32_t>(
    std::shared_ptr<ChunkedArray>, bool, bool);
template arrow::Result<std::shared_ptr<ChunkedArray>> UnifyDictionaryZelkImple<int64_t>(
    std::shared_ptr<ChunkedArray>, bool, bool);

arrow::Result<std::shared_ptr<ChunkedArray>> UnifyDictionaryZelk(
    std::shared_ptr<ChunkedArray> array, bool ordered, bool parallel) {
  if (LogMessage::getMinLogLevel() > 3) {
    LogMessage(__FILE__, __LINE__) << "UnifyDictionaryZelk" << " length=" << array->length()
                                   << " num_chunks=" << array->num_chunks() << "\n";
  }
  // Tested before chunk(0) is read, as the index type is taken from the first chunk.
  if (array->num_chunks() == 0) {
    return Status::Invalid("dictionary unification of a column without chunks");
  }
  auto chunk0 = std::dynamic_pointer_cast<DictionaryArray>(array->chunk(0));
  if (!chunk0)
    return Status::Invalid("dictionary unification of a column that is not a dictionary");
  // Turns the run-time index type into the template argument I. Only signed index types are
  // accepted, and UnifyDictionaryChunkedArray sends no others here.
  return DispatchByType(
      chunk0->indices()->type_id(), kSignedInts,
      [&](auto tag) {
        return UnifyDictionaryZelkImple<DispatchedType<decltype(tag)>>(std::move(array), ordered,
                                                                       parallel);
      },
      [&]() -> arrow::Result<std::shared_ptr<ChunkedArray>> {
        return Status::Invalid("unsupported dictionary index type");
      });
}

}  // namespace internal

// ---------------------------------------------------------------------------
// Identical-dictionary test
// ---------------------------------------------------------------------------
namespace {

// Same object, or same type, offset and length over the very same buffers.
bool SameDictionaryMemory(const Array& a, const Array& b) {
  if (&a == &b) return true;
  const arrow::ArrayData& x = *a.data();
  const arrow::ArrayData& y = *b.data();
  if (&x == &y) return true;
  // Offset and length have to match as well, because two slices of the same buffers can hold
  // different entries.
  if (x.offset != y.offset || x.length != y.length || !x.type->Equals(*y.type)) return false;
  // Nested values are not followed into their children. The false answer costs only time, since
  // IsIdenticalDictionary then compares the values.
  if (!x.child_data.empty() || !y.child_data.empty() || x.dictionary || y.dictionary) {
    return false;
  }
  if (x.buffers.size() != y.buffers.size()) return false;
  for (size_t i = 0; i < x.buffers.size(); ++i) {
    const auto& bx = x.buffers[i];
    const auto& by = y.buffers[i];
    // Also covers a buffer absent on both sides, such as the bitmap of a dictionary without nulls.
    if (bx.get() == by.get()) continue;
    if (!bx || !by) return false;
    if (bx->address() != by->address()) return false;
  }
  return true;
}

}  // namespace

bool IsIdenticalDictionary(std::shared_ptr<ChunkedArray> array) {
  const int n = array->num_chunks();
  // Answered before the type is looked at, so a column with fewer than two chunks counts as
  // identical whatever it holds.
  if (n < 2) return true;
  if (array->type()->id() != arrow::Type::DICTIONARY) return false;
  const auto& d0 = static_cast<const DictionaryArray&>(*array->chunk(0)).dictionary();
  for (int k = 1; k < n; ++k) {
    const auto& dk = static_cast<const DictionaryArray&>(*array->chunk(k)).dictionary();
    // The cheap memory test comes first, so chunks cut from one column do not have their
    // dictionary values compared.
    if (SameDictionaryMemory(*d0, *dk)) continue;
    // Entries must be equal position by position, since equal indices have to mean equal values:
    // a, b and b, a are not identical. NaN does not equal NaN under the default options, so
    // separately stored dictionaries with a NaN are reported as different and simply go through
    // unification.
    if (!d0->Equals(*dk, arrow::EqualOptions::Defaults())) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------
arrow::Result<std::shared_ptr<ChunkedArray>> UnifyDictionaryChunkedArray(
    std::shared_ptr<ChunkedArray> array, UnifyDictionaryOptions* options, bool parallel) {
  static const UnifyDictionaryOptions kDefaults{};
  const UnifyDictionaryOptions& opts = options ? *options : kDefaults;
  if (!array) return Status::Invalid("UnifyDictionaryChunkedArray: null column");
  if (array->type()->id() != arrow::Type::DICTIONARY) {
    return Status::TypeError("UnifyDictionaryChunkedArray: column of type ",
                             array->type()->ToString(), " is not dictionary-encoded");
  }
  const int n = array->num_chunks();
  // Returned even under always_unify, because the native route refuses a column without chunks.
  if (n == 0) return array;
  if (n == 1 && !opts.always_unify) return array;
  if (!opts.always_unify && IsIdenticalDictionary(array)) return array;

  const auto& type = static_cast<const arrow::DictionaryType&>(*array->type());
  // The native merge needs signed indices and a value type it has a merge function for. An
  // `ordered` value in the options wins over the flag of the column.
  if (arrow::is_signed_integer(type.index_type()->id()) &&
      IsNativeValueType(type.value_type()->id())) {
    return internal::UnifyDictionaryZelk(std::move(array), opts.ordered.value_or(type.ordered()),
                                         parallel);
  }
  if (type.value_type()->id() == arrow::Type::EXTENSION ||
      arrow::is_nested(type.value_type()->id())) {
    // Periods, intervals and other values Arrow's unifier does not read: the
    // categories in the order they first come.
    ARROW_ASSIGN_OR_RAISE(auto unified, UnifyCategoriesInOrder(std::move(array)));
    // The ordered merge keeps the column's own flag, so the chunks are rebuilt only when the
    // caller asks for the other one.
    if (!opts.ordered.has_value() || *opts.ordered == type.ordered()) return unified;
    const auto& out = static_cast<const arrow::DictionaryType&>(*unified->type());
    // Rebuilt, not viewed: a view drops the children of nested categories.
    auto flagged = arrow::dictionary(out.index_type(), out.value_type(), *opts.ordered);
    arrow::ArrayVector chunks;
    for (const auto& chunk : unified->chunks()) {
      const auto& d = static_cast<const DictionaryArray&>(*chunk);
      ARROW_ASSIGN_OR_RAISE(auto again,
                            DictionaryArray::FromArrays(flagged, d.indices(), d.dictionary()));
      chunks.push_back(std::move(again));
    }
    return ChunkedArray::Make(std::move(chunks), flagged);
  }
  if (LogMessage::getMinLogLevel() > 1) {
    LogMessage(__FILE__, __LINE__)
        << "When UnifyDictionaryChunkedArray(), the sort order may differ from that of pandas.\n";
  }
  // Takes what is left: flat value types outside the native set, and columns whose indices are not
  // signed.
  return arrow::DictionaryUnifier::UnifyChunkedArray(array, internal::KernelMemoryPool());
}

arrow::Result<std::vector<std::shared_ptr<ChunkedArray>>> UnifyDictionaryChunkedArrays(
    std::vector<std::shared_ptr<ChunkedArray>> arrays, UnifyDictionaryOptions* options,
    bool parallel) {
  if (LogMessage::getMinLogLevel() > 3) {
    LogMessage(__FILE__, __LINE__) << "UnifyDictionaryChunkedArrays" << "\n";
  }
  for (auto& column : arrays) {
    // Null entries and columns of other types keep their place unchanged, so positions in the
    // result match the input. The first failing column ends the call with its error.
    if (column && column->type()->id() == arrow::Type::DICTIONARY) {
      ARROW_ASSIGN_OR_RAISE(column, UnifyDictionaryChunkedArray(column, options, parallel));
    }
  }
  return arrays;
}

// ---------------------------------------------------------------------------
// Dictionary encoding
// ---------------------------------------------------------------------------
arrow::Result<std::shared_ptr<ChunkedArray>> DictionaryEncode(std::shared_ptr<ChunkedArray> column,
                                                              bool parallel) {
  const auto& type = column->type();
  if (type->id() == arrow::Type::EXTENSION) {
    return Status::NotImplemented("DictionaryEncode : source type ", type->ToString(),
                                  " is not supported!");
  }
  if (type->id() == arrow::Type::NA) {
    // A column of the null type has no values to collect: each row becomes a null int32 index over
    // an empty dictionary.
    ARROW_ASSIGN_OR_RAISE(auto indices, arrow::MakeArrayOfNull(arrow::int32(), column->length(),
                                                               internal::KernelMemoryPool()));
    ARROW_ASSIGN_OR_RAISE(auto dictionary,
                          arrow::MakeEmptyArray(arrow::null(), internal::KernelMemoryPool()));
    auto dict_type = arrow::dictionary(arrow::int32(), arrow::null(), false);
    ARROW_ASSIGN_OR_RAISE(auto chunk, DictionaryArray::FromArrays(dict_type, indices, dictionary));
    return ChunkedArray::Make({chunk}, chunk->type());
  }
  const int64_t length = column->length();
  if (length == 0) {
    // No rows to encode: an empty column of the encoded type.
    std::shared_ptr<arrow::DataType> out_type;
    if (type->id() == arrow::Type::DICTIONARY) {
      const auto& dt = static_cast<const arrow::DictionaryType&>(*type);
      out_type = arrow::dictionary(dt.index_type(), dt.value_type(), false);
    } else {
      out_type = arrow::dictionary(arrow::int32(), type, false);
    }
    // The result still has one empty chunk, with `ordered` false as for columns with rows. The
    // slicing below would give no pieces here, and a chunked array cannot take its type from an
    // empty list.
    ARROW_ASSIGN_OR_RAISE(auto empty, arrow::MakeEmptyArray(out_type));
    return ChunkedArray::Make({empty}, out_type);
  }

  const int64_t slices =
      internal::dictmerge::UsePool(parallel) ? internal::dictmerge::PoolCapacity(parallel) : 1;
  // Rounded up so that the slices cover all rows. For 10 rows in 4 slices the length is 3, and the
  // last slice holds 1 row.
  const int64_t slice_length = (length + slices - 1) / slices;
  std::vector<std::vector<std::shared_ptr<Array>>> pieces(slices);
  auto encodeSliceTask = [&](int64_t i) -> Status {
    const int64_t start = i * slice_length;
    const int64_t end = std::min(start + slice_length, length);
    // Rounding up can use up the rows early: 5 rows in 4 slices of 2 start at 0, 2, 4 and 6, and
    // the last one leaves its list empty.
    if (start >= end) return Status::OK();
    auto piece = zelk::SliceChunkedArray(column, start, end - start);
    if (internal::dictmerge::EncodesBytes(*type)) {
      auto bytes = internal::dictmerge::EncodeBytesSlice(*piece);
      if (bytes.ok()) {
        pieces[i] = {std::move(*bytes)};
        return Status::OK();
      }
      // The byte encoder may decline a slice, which then falls through to Arrow's encoder. Another
      // error is real and ends the task.
      if (!IsDeclined(bytes.status())) return bytes.status();
    }
    arrow::compute::ExecContext ctx(internal::KernelMemoryPool());
    ctx.set_use_threads(false);
    ARROW_ASSIGN_OR_RAISE(auto encoded, arrow::compute::CallFunction("dictionary_encode",
                                                                     {arrow::Datum(piece)}, &ctx));
    // A slice can span several chunks of the column and then gives several encoded chunks, hence a
    // list per slice.
    pieces[i] = encoded.chunked_array()->chunks();
    return Status::OK();
  };
  ARROW_RETURN_NOT_OK(
      internal::RunTasks(internal::dictmerge::UsePool(parallel), slices, encodeSliceTask));
  std::vector<std::shared_ptr<Array>> joined;
  // The lists are joined in slice order, which restores the row order however the tasks were
  // scheduled.
  for (auto& list : pieces) {
    for (auto& chunk : list) joined.push_back(std::move(chunk));
  }
  ARROW_ASSIGN_OR_RAISE(auto encoded, ChunkedArray::Make(std::move(joined)));
  UnifyDictionaryOptions options;
  options.ordered = false;
  // Without this, a single chunk, or chunks whose dictionaries happen to be equal, would be
  // returned as encoded and skip the merge.
  options.always_unify = true;
  return UnifyDictionaryChunkedArray(std::move(encoded), &options, parallel);
}

namespace internal {

// ---------------------------------------------------------------------------
// Dictionary columns as index columns
// ---------------------------------------------------------------------------
arrow::Result<std::vector<DictionaryConversionRecord>> ConvertDictionaryArraysToIndices(
    std::vector<std::shared_ptr<ChunkedArray>>& columns) {
  std::vector<DictionaryConversionRecord> records;
  for (size_t i = 0; i < columns.size(); ++i) {
    const auto& column = columns[i];
    if (!column || column->type()->id() != arrow::Type::DICTIONARY) continue;
    auto dict_type = std::static_pointer_cast<arrow::DictionaryType>(column->type());
    std::shared_ptr<Array> dictionary;
    std::vector<std::shared_ptr<Array>> indices;
    indices.reserve(column->num_chunks());
    for (const auto& chunk : column->chunks()) {
      const auto& d = static_cast<const DictionaryArray&>(*chunk);
      // Only the first chunk's dictionary is kept, so the chunks must already share one
      // dictionary; the indices of later chunks would otherwise refer to the wrong entries. A
      // column without chunks is recorded with a null dictionary.
      if (!dictionary) dictionary = d.dictionary();
      indices.push_back(d.indices());
    }
    // The index type is passed explicitly, so that a column without chunks converts too.
    ARROW_ASSIGN_OR_RAISE(auto converted,
                          ChunkedArray::Make(std::move(indices), dict_type->index_type()));
    records.push_back(DictionaryConversionRecord{i, std::move(dict_type), std::move(dictionary)});
    columns[i] = std::move(converted);
  }
  return records;
}

arrow::Result<std::shared_ptr<ChunkedArray>> RevertToDictionaryChunkedArray(
    std::shared_ptr<ChunkedArray> indices, std::shared_ptr<arrow::DataType> type,
    std::shared_ptr<Array> dictionary) {
  if (!indices || !type) return Status::Invalid("RevertToDictionaryChunkedArray: null argument");
  if (type->id() != arrow::Type::DICTIONARY) {
    return Status::Invalid("RevertToDictionaryChunkedArray: ", type->ToString(),
                           " is not a dictionary type");
  }
  const auto& dict_type = static_cast<const arrow::DictionaryType&>(*type);
  // The array constructor used below returns no status, so mismatched types have to be turned into
  // an error beforehand.
  if (!indices->type()->Equals(*dict_type.index_type())) {
    return Status::Invalid("RevertToDictionaryChunkedArray: indices of type ",
                           indices->type()->ToString(), " do not match ", type->ToString());
  }
  std::vector<std::shared_ptr<Array>> chunks;
  chunks.reserve(indices->num_chunks());
  // A null dictionary is accepted when there are no chunks, which matches the record made for a
  // column without chunks.
  if (indices->num_chunks() > 0) {
    if (!dictionary) {
      return Status::Invalid("RevertToDictionaryChunkedArray: no dictionary for ",
                             type->ToString());
    }
    if (!dictionary->type()->Equals(*dict_type.value_type())) {
      return Status::Invalid("RevertToDictionaryChunkedArray: dictionary of type ",
                             dictionary->type()->ToString(), " does not match ", type->ToString());
    }
  }
  for (const auto& chunk : indices->chunks()) {
    // Indices are not compared with the dictionary length here. The caller must pass indices that
    // are valid for this dictionary, such as rows taken from the converted column.
    chunks.push_back(std::make_shared<DictionaryArray>(type, chunk, dictionary));
  }
  return ChunkedArray::Make(std::move(chunks), type);
}

}  // namespace internal
}  // namespace zelk
