// get_dummies: every encoded column goes through the dictionary engine (one
// pass over the rows writes a single 1 per row into zero-filled outputs), for
// numeric columns as well as for text and categorical ones.
#include "vondrel/backends/zelk/reshape/dummies.h"

#include <cmath>
#include <cstring>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_util.h>

#include "vondrel/backends/zelk/convert/astype.h"
#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/table/column_ops.h"
#include "vondrel/backends/zelk/table/scalar.h"
#include "vondrel/backends/zelk/table/table.h"
#include "zelk/compute/function.h"
#include "zelk/dictionary/dict.h"
#include "zelk/errors.h"
#include "zelk/io/category_text.h"
#include "zelk/parallel.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelkbe {

using arrow::Status;
using vondrel::ColumnName;

namespace {

// True for a one-level label whose leaf is absent or an invalid scalar. The size is tested before
// levels[0] is read, so a label without levels is simply not null. GetDummies takes such a label
// as "argument not given".
bool IsNullLabel(const ColumnName& n) {
  return n.single && n.levels.size() == 1 && n.levels[0].IsLeaf() &&
         (n.levels[0].leaf() == nullptr || !n.levels[0].leaf()->is_valid);
}

// The texts pandas gives values in dummy column names: each value as it
// prints alone; a type without such a text as Arrow's cast spells it.
arrow::Result<std::shared_ptr<arrow::StringArray>> ValueTexts(const arrow::Array& values) {
  auto spelt = zelk::CategoryTexts(values, zelk::CategoryTextStyle::kScalar);
  // Only NotImplemented leads to the cast below; any other failure is a real error and is passed
  // on.
  if (!spelt.ok() && !spelt.status().IsNotImplemented()) return spelt.status();
  std::shared_ptr<arrow::Array> texts;
  if (spelt.ok()) {
    texts = *spelt;
  } else {
    arrow::compute::CastOptions options(false);
    options.to_type = arrow::utf8();
    ARROW_ASSIGN_OR_RAISE(auto cast, zelk::CallFunction("cast", {values.data()}, &options));
    texts = cast.make_array();
  }
  return std::static_pointer_cast<arrow::StringArray>(texts);
}

// The text pandas gives a value in a dummy column name.
arrow::Result<std::string> toString(const std::shared_ptr<arrow::Scalar>& value) {
  // A label goes through the same texts as the column values, as an array of one, so a number used
  // as a prefix is spelt as it would be in the value part of the name.
  ARROW_ASSIGN_OR_RAISE(auto one, arrow::MakeArrayFromScalar(*value, 1));
  ARROW_ASSIGN_OR_RAISE(auto texts, ValueTexts(*one));
  return texts->GetString(0);
}

// The text of a label used as a prefix (Python's str of the label).
arrow::Result<std::string> get_string_name(const std::shared_ptr<ColumnName>& label) {
  if (!label->single || label->levels.size() != 1 || !label->levels[0].IsLeaf()) {
    return Status::NotImplemented("MultiLevel column is not yet implemented");
  }
  ARROW_ASSIGN_OR_RAISE(auto s, ToArrow(label->levels[0].leaf()));
  // Reached for a null label inside a list of prefixes, which then gives names such as "None_x". A
  // single null prefix never gets here, as GetDummies handles it first.
  if (!s->is_valid) return std::string("None");
  return toString(s);
}

// A column pandas' default choice encodes: text, categorical or object-like
// (booleans with nulls, all-null columns); never numbers or time values.
bool EncodedByDefault(const std::shared_ptr<Column>& column) {
  const auto type = column->Type();
  switch (type->id()) {
    case arrow::Type::BOOL:
      // Booleans without nulls stay as they are; one null is enough to have the column encoded.
      return column->NullCount() > 0;
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING:
    case arrow::Type::BINARY:
    case arrow::Type::LARGE_BINARY:
    case arrow::Type::DICTIONARY:
    case arrow::Type::NA:
      return true;
    default:
      return false;
  }
}

constexpr int64_t kSliceRows = 1 << 13;  // a multiple of 8 (bitmaps); a slice of every
                                         // output column stays in cache

template <typename T>
Status WriteOneHot(const int32_t* idx, const uint8_t* valid, int64_t offset, int64_t begin,
                   int64_t end, const std::vector<uint8_t*>& out) {
  // out[k] is the output column of dictionary entry k. The buffers arrive uninitialised, so the
  // slice is zeroed in each of them before the ones are set; for indices 2, 0, null the rows get a
  // 1 in column 2, a 1 in column 0, and none.
  const T one = static_cast<T>(1);
  for (auto* p : out) std::memset(p + begin * sizeof(T), 0, (end - begin) * sizeof(T));
  for (int64_t j = begin; j < end; ++j) {
    // The test must come before idx[j] is used, because the index stored under a null is arbitrary
    // and could point past `out`. `idx` already starts at the array's offset, whereas the bitmap
    // does not, hence offset + j here alone.
    if (valid != nullptr && !arrow::bit_util::GetBit(valid, offset + j)) continue;
    reinterpret_cast<T*>(out[idx[j]])[j] = one;
  }
  return Status::OK();
}

Status WriteOneHotBits(const int32_t* idx, const uint8_t* valid, int64_t offset, int64_t begin,
                       int64_t end, const std::vector<uint8_t*>& out) {
  // `begin` is a multiple of 8, so the division is exact and slices written at the same time never
  // share a byte. Rows 8192 to 10000 clear bytes 1024 to 1250. The end is rounded up, which also
  // zeroes the spare bits after the last row.
  const int64_t b0 = begin / 8;
  const int64_t b1 = arrow::bit_util::BytesForBits(end);
  for (auto* p : out) std::memset(p + b0, 0, b1 - b0);
  for (int64_t j = begin; j < end; ++j) {
    if (valid != nullptr && !arrow::bit_util::GetBit(valid, offset + j)) continue;
    arrow::bit_util::SetBit(out[idx[j]], j);
  }
  return Status::OK();
}

// The n one-hot arrays of one chunk's indices, in dictionary-position order.
arrow::Result<arrow::ArrayVector> EncodeUsingIndexArray(
    std::shared_ptr<arrow::Array> indices, const std::shared_ptr<arrow::DataType>& dtype,
    int64_t n) {
  // The writers read int32 indices, while a categorical may store them in another integer width.
  if (indices->type_id() != arrow::Type::INT32) {
    ARROW_ASSIGN_OR_RAISE(auto cast, zelk::CastTo(indices, arrow::int32(), false, false));
    indices = cast.make_array();
  }
  const int64_t len = indices->length();
  const auto& data = *indices->data();
  const int32_t* idx = data.GetValues<int32_t>(1);
  // A null pointer means "no nulls" and spares the writers the bitmap lookup.
  const uint8_t* valid = indices->null_count() > 0 ? data.buffers[0]->data() : nullptr;
  const int64_t offset = data.offset;

  // `built` is the type the buffers are written in. It differs from `dtype` only in the default
  // case, where 0 and 1 are written as uint8 and cast at the end, as for uint32.
  std::shared_ptr<arrow::DataType> built = dtype;
  int width = 0;
  switch (dtype->id()) {
    // Width 0 stands for one bit per row: 10 rows take 2 bytes, against 40 for int32. Every other
    // type given a width here must also be in the TypeSet below, or the dispatch ends in its
    // error.
    case arrow::Type::BOOL:
      width = 0;
      break;
    case arrow::Type::UINT8:
    case arrow::Type::INT8:
      width = 1;
      break;
    case arrow::Type::UINT16:
    case arrow::Type::INT16:
      width = 2;
      break;
    case arrow::Type::INT32:
    case arrow::Type::FLOAT:
      width = 4;
      break;
    case arrow::Type::INT64:
    case arrow::Type::DOUBLE:
      width = 8;
      break;
    default:
      built = arrow::uint8();
      width = 1;
      break;
  }
  const int64_t bytes = width == 0 ? arrow::bit_util::BytesForBits(len) : len * width;
  std::vector<std::shared_ptr<arrow::Buffer>> buffers(n);
  std::vector<uint8_t*> out(n);
  for (int64_t k = 0; k < n; ++k) {
    // AllocateBuffer does not clear the memory; each slice is zeroed by its writer just before its
    // ones are set, while it is in cache.
    ARROW_ASSIGN_OR_RAISE(auto buf, arrow::AllocateBuffer(bytes));
    out[k] = buf->mutable_data();
    buffers[k] = std::move(buf);
  }
  // Rounded up: 10000 rows make two slices, 0 to 8192 and 8192 to 10000. No rows make no slices,
  // and the arrays are then empty.
  const int64_t slices = (len + kSliceRows - 1) / kSliceRows;
  ARROW_RETURN_NOT_OK(zelk::internal::ParallelFor(slices, [&](int64_t s) -> Status {
    const int64_t b = s * kSliceRows;
    const int64_t e = std::min(len, b + kSliceRows);
    if (built->id() == arrow::Type::BOOL) return WriteOneHotBits(idx, valid, offset, b, e, out);
    return zelk::DispatchByType(
        built->id(),
        zelk::TypeSet<uint8_t, int8_t, uint16_t, int16_t, int32_t, float, int64_t, double>{},
        [&](auto tag) { return WriteOneHot<decltype(tag)>(idx, valid, offset, b, e, out); },
        [] { return Status::Invalid("get_dummies: unexpected output type"); });
  }));
  arrow::ArrayVector arrays(n);
  for (int64_t k = 0; k < n; ++k) {
    // No validity bitmap and a null count of 0: a null row reads as 0 in every output column, not
    // as null.
    arrays[k] = arrow::MakeArray(arrow::ArrayData::Make(built, len, {nullptr, buffers[k]}, 0));
    if (!built->Equals(*dtype)) {
      arrow::compute::CastOptions options(false);
      options.to_type = dtype;
      ARROW_ASSIGN_OR_RAISE(auto cast, arrow::compute::CallFunction("cast", {arrays[k]}, &options));
      arrays[k] = cast.make_array();
    }
  }
  return arrays;
}

// Dictionary-encodes the column, builds one output array per dictionary entry and chunk, then
// picks the entries in output order, leaving out missing values and, with `drop_first`, the first
// one that remains. The outputs keep the chunking of the encoded column, less its empty chunks.
arrow::Result<ColumnVector> EncodeColumn(const std::shared_ptr<Column>& column,
                                         const std::string& prefix,
                                         const std::shared_ptr<arrow::DataType>& dtype,
                                         bool drop_first) {
  ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
  const bool categorical = array->type()->id() == arrow::Type::DICTIONARY;
  std::shared_ptr<arrow::ChunkedArray> encoded;
  // Both branches that go on must leave all chunks with one common dictionary, because the entries
  // are read from the first dictionary and position p is then used in every chunk.
  if (categorical) {
    // A categorical keeps its categories and their order.
    ARROW_ASSIGN_OR_RAISE(encoded, zelk::UnifyDictionaryChunkedArray(array, nullptr, true));
  } else if (array->type()->id() == arrow::Type::NA) {
    // No values, so no dummy columns. As GetDummies also leaves encoded columns out of the copied
    // ones, an all-null column of this type disappears from the result.
    return ColumnVector{};
  } else {
    ARROW_ASSIGN_OR_RAISE(encoded, zelk::DictionaryEncode(array, true));
  }
  arrow::ArrayVector chunks;
  for (const auto& c : encoded->chunks()) {
    if (c->length() > 0) chunks.push_back(c);
  }
  // A categorical of no rows still has its categories (an empty chunk).
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Array> dictionary, zelk::FirstDictionary(*encoded));
  const int64_t n = dictionary->length();
  // slots[c][p] is the output of chunk c for dictionary position p, not yet in output order.
  std::vector<arrow::ArrayVector> slots(chunks.size());
  for (size_t c = 0; c < chunks.size(); ++c) {
    const auto& d = static_cast<const arrow::DictionaryArray&>(*chunks[c]);
    ARROW_ASSIGN_OR_RAISE(slots[c], EncodeUsingIndexArray(d.indices(), dtype, n));
  }
  // Value order: ascending, except a categorical's own category order.
  std::vector<int64_t> order(n);
  // order[k] is the dictionary position of the k-th output. For text first seen as "b", "a",
  // sort_indices gives 1, 0, so the "a" column comes first and is taken from slot 1.
  if (categorical) {
    for (int64_t k = 0; k < n; ++k) order[k] = k;
  } else {
    ARROW_ASSIGN_OR_RAISE(auto sorted, zelk::CallFunction("sort_indices", {dictionary}, nullptr));
    // The array outlives the loop (a reference into a temporary would not).
    const std::shared_ptr<arrow::Array> indices = sorted.make_array();
    const auto& s = static_cast<const arrow::UInt64Array&>(*indices);
    for (int64_t k = 0; k < n; ++k) order[k] = static_cast<int64_t>(s.Value(k));
  }
  ARROW_ASSIGN_OR_RAISE(auto texts, ValueTexts(*dictionary));
  ColumnVector result;
  // Starts out true when nothing is to be dropped. Missing entries are passed over before this
  // flag is looked at, so `drop_first` removes the first real value: a, b, c leaves b, c. For a
  // categorical that is its first category, even if no row holds it.
  bool skipped = !drop_first;
  for (int64_t k = 0; k < n; ++k) {
    const int64_t p = order[k];
    if (dictionary->IsNull(p)) continue;
    ARROW_ASSIGN_OR_RAISE(auto value, dictionary->GetScalar(p));
    if (value->type->id() == arrow::Type::DOUBLE &&
        std::isnan(static_cast<const arrow::DoubleScalar&>(*value).value)) {
      continue;  // NaN is a missing value
    }
    if (!skipped) {
      skipped = true;
      continue;
    }
    arrow::ArrayVector pieces;
    for (const auto& slot : slots) pieces.push_back(slot[p]);
    // The type is given explicitly because a categorical of no rows has no pieces to take it from;
    // its categories still become empty columns.
    ARROW_ASSIGN_OR_RAISE(auto chunked, arrow::ChunkedArray::Make(std::move(pieces), dtype));
    const std::string text = texts->GetString(p);
    result.push_back(ChunkedArrayColumn::Make(ColumnName::Single(prefix + text), chunked));
  }
  return result;
}

}  // namespace

arrow::Result<std::shared_ptr<ZelkTable>> GetDummies(
    std::shared_ptr<ZelkTable> table,
    const vondrel::VectorOrScalarOf<std::shared_ptr<ColumnName>>& columns,
    const vondrel::VectorOrScalarOf<std::shared_ptr<ColumnName>>& prefix,
    const std::string& separator, std::shared_ptr<arrow::DataType> dtype, bool drop_first) {
  const auto& data = table->DataColumns();
  // Positions in `data`, in the order their dummies are written. `prefixes` runs parallel to it:
  // prefixes[k] belongs to encode[k].
  std::vector<int> encode;
  if (columns.isScalar) {
    // The only single label accepted is the null one, which asks for the default choice; a lone
    // column name must come as a list of one.
    if (!IsNullLabel(*columns.values.at(0))) {
      return zelk::TypeError("Input must be a list-like for parameter `columns`");
    }
    for (int i = 0; i < static_cast<int>(data.size()); ++i) {
      if (EncodedByDefault(data[i])) encode.push_back(i);
    }
  } else {
    for (const auto& label : columns.values) {
      auto found = FindColumnIndicesByName(data, label);
      if (found.empty()) return zelk::KeyError("not in index");
      // Several columns may bear the same label, and all of them are encoded. The order is that of
      // the given list, not of the table.
      encode.insert(encode.end(), found.begin(), found.end());
    }
  }
  std::vector<std::string> prefixes;
  if (prefix.isScalar && IsNullLabel(*prefix.values.at(0))) {
    for (int p : encode) {
      const auto& name = data[p]->Name();
      // An unnamed column gets neither prefix nor separator: value "x" gives "x", while in a
      // column "c" with separator "_" it gives "c_x".
      if (IsNullLabel(*name)) {
        prefixes.push_back("");
      } else {
        ARROW_ASSIGN_OR_RAISE(auto text, get_string_name(name));
        prefixes.push_back(text + separator);
      }
    }
  } else if (prefix.isScalar) {
    const auto& label = prefix.values[0];
    // A label of several levels skips this type check and is turned down by get_string_name with
    // NotImplemented.
    if (label->single && label->levels.size() == 1 && label->levels[0].IsLeaf()) {
      ARROW_ASSIGN_OR_RAISE(auto s, ToArrow(label->levels[0].leaf()));
      if (s->type->id() != arrow::Type::STRING && s->type->id() != arrow::Type::LARGE_STRING) {
        // pandas iterates over a prefix that is neither text nor a list.
        const char* kind = s->type->id() == arrow::Type::BOOL  ? "bool"
                           : arrow::is_floating(s->type->id()) ? "float"
                                                               : "int";
        return zelk::TypeError("'", kind, "' object is not iterable");
      }
    }
    ARROW_ASSIGN_OR_RAISE(auto text, get_string_name(label));
    prefixes.assign(encode.size(), text + separator);
  } else {
    // Compared with the columns found, not the labels given: one label matching two columns needs
    // two prefixes.
    if (prefix.values.size() != encode.size()) {
      return zelk::ValueError("Length of 'prefix' (", prefix.values.size(),
                              ") did not match the length of the columns being encoded (",
                              encode.size(), ").");
    }
    for (const auto& label : prefix.values) {
      ARROW_ASSIGN_OR_RAISE(auto text, get_string_name(label));
      prefixes.push_back(text + separator);
    }
  }
  // With no rows and nothing to encode, the caller gets the same table object back, not a copy.
  if (table->NumRows() == 0 && encode.empty()) return table;
  // Flags by position let the untouched columns be copied in table order, whatever order `encode`
  // has.
  std::vector<bool> encoded(data.size(), false);
  for (int p : encode) encoded[p] = true;
  ColumnVector out;
  for (size_t i = 0; i < data.size(); ++i) {
    if (!encoded[i]) out.push_back(data[i]);
  }
  for (size_t k = 0; k < encode.size(); ++k) {
    ARROW_ASSIGN_OR_RAISE(auto dummies,
                          EncodeColumn(data[encode[k]], prefixes[k], dtype, drop_first));
    out.insert(out.end(), dummies.begin(), dummies.end());
  }
  return ZelkTable::Make(out, table->IndexColumns(), table->ColumnIndexNames(),
                         table->IsMultiLevelRowIndex(), -1);
}

llvm::Expected<std::pair<TableHandle, tsl::Chain>> get_dummies(
    const TableHandle& table, const vondrel::VectorOrScalarOf<std::shared_ptr<ColumnName>>& columns,
    const vondrel::VectorOrScalarOf<std::shared_ptr<ColumnName>>& prefixes,
    const std::string& prefix_sep, const std::string& dtype, tfrt::Attribute<bool> drop_first) {
  ZELKBE_KERNEL_TRACE() << "get_dummies\n";
  if (table.table == nullptr) return tfrt::MakeStringError("get_dummies: no table");
  // Refused before the type lookup so that the caller sees pandas' ValueError for these two
  // spellings.
  if (dtype == "object" || dtype == "O") {
    return TranslateError(zelk::ValueError("dtype=object is not a valid dtype for get_dummies"));
  }
  auto type = toArrowDataType(dtype);
  if (!type.ok()) return TranslateError(type.status());
  auto result = GetDummies(table.table, columns, prefixes, prefix_sep, *type, *drop_first);
  if (!result.ok()) return TranslateError(result.status());
  return NewHandleWithChain(*result);
}

}  // namespace zelkbe
