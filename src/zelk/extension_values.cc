// Values of pandas' extension types as the kernels take them
// (extension_values.h).
#include "zelk/extension_values.h"

#include <cstring>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api_scalar.h>
#include <arrow/compute/cast.h>
#include <arrow/extension_type.h>
#include <nlohmann/json.hpp>

#include "zelk/hash_mix.h"

namespace zelk {

namespace {

// Lets kernels work on two kinds of extension column: those stored as integers, and
// pandas.interval columns stored as a struct of two bounds. The type predicates tell them apart.
// For the first kind ExtensionStorage strips the wrapper, Arrow computes on the plain storage, and
// WrapExtension puts a type back where the result needs one, as in CastExtension. Intervals are
// split into their two bounds instead, and IndexIn looks them up as pairs of bit patterns through
// IntervalIndexIn. Type parameters such as a frequency or closed side are read from the type's
// serialized JSON text. No state is kept between calls.
const arrow::ExtensionType* AsExtension(const arrow::DataType& type) {
  if (type.id() != arrow::Type::EXTENSION) return nullptr;
  return &static_cast<const arrow::ExtensionType&>(type);
}

// The 64 bits of a fixed-width bound at row i (0 for a missing one), or
// nullopt for a type of another width.
struct BoundBits {
  // Borrowed from the array's values buffer, so the array must outlive this struct. It points at
  // the start of the buffer, before the slice offset is applied, and is null when the array has no
  // such buffer; At must not be called then.
  const uint8_t* data = nullptr;
  int width = 0;
  int64_t offset = 0;
  uint64_t At(int64_t i) const {
    uint64_t bits = 0;
    // Starting from zero keeps the unread bytes equal for equal narrow values. With width 4,
    // offset 2 and i = 3, this copies the 4 bytes from byte 20 on.
    std::memcpy(&bits, data + (offset + i) * width, static_cast<size_t>(width));
    return bits;
  }
};

// Accepts widths of 1, 2, 4 or 8 bytes, which fit the 64-bit key. Variable-width types fail the
// cast and count as 0 bits; booleans (1 bit) and 128-bit decimals are refused by their width.
arrow::Result<BoundBits> BitsOf(const arrow::Array& bound) {
  const auto* fixed = dynamic_cast<const arrow::FixedWidthType*>(bound.type().get());
  const int bits = fixed != nullptr ? fixed->bit_width() : 0;
  if (bits != 8 && bits != 16 && bits != 32 && bits != 64) {
    return arrow::Status::NotImplemented("intervals with bounds of type ",
                                         bound.type()->ToString());
  }
  const auto& values = bound.data()->buffers[1];
  return BoundBits{values != nullptr ? values->data() : nullptr, bits / 8, bound.offset()};
}

struct PairHash {
  size_t operator()(const std::pair<uint64_t, uint64_t>& p) const {
    // The multiplication happens before the XOR and makes the order of the bounds count. A plain
    // XOR of the two would send each pair (x, x) to 0.
    return std::hash<uint64_t>()(p.first * zelk::internal::kGoldenRatio64 ^ p.second);
  }
};

// index_in over the two bounds of intervals: equal bounds bit for bit (a
// float bound's -0.0 taken as 0.0).
arrow::Result<std::shared_ptr<arrow::Array>> IntervalIndexIn(
    const std::shared_ptr<arrow::Array>& values, const std::shared_ptr<arrow::Array>& categories) {
  auto bounds = [](const std::shared_ptr<arrow::Array>& a)
      -> arrow::Result<std::pair<std::shared_ptr<arrow::Array>, std::shared_ptr<arrow::Array>>> {
    const std::shared_ptr<arrow::Array> storage = ExtensionStorage(a);
    if (storage->type_id() != arrow::Type::STRUCT) {
      return arrow::Status::TypeError("intervals held as ", storage->type()->ToString(), " in ",
                                      a->type()->ToString(), " array kind ", typeid(*a).name());
    }
    const auto& s = static_cast<const arrow::StructArray&>(*storage);
    // Flattening merges the struct's own validity and slice offset into the child, so row i of a
    // bound is row i of the interval array even for a slice.
    ARROW_ASSIGN_OR_RAISE(auto l, s.GetFlattenedField(0));
    ARROW_ASSIGN_OR_RAISE(auto r, s.GetFlattenedField(1));
    return std::make_pair(std::move(l), std::move(r));
  };
  ARROW_ASSIGN_OR_RAISE(auto v, bounds(values));
  ARROW_ASSIGN_OR_RAISE(auto c, bounds(categories));
  // Bit patterns can be compared only within one type: the same bits mean different numbers as
  // int64 and as double.
  if (!v.first->type()->Equals(*c.first->type()) || !v.second->type()->Equals(*c.second->type())) {
    return arrow::Status::TypeError("intervals of other bounds: ", values->type()->ToString());
  }
  const bool floating = arrow::is_floating(v.first->type_id());
  auto key = [floating](const BoundBits& l, const BoundBits& r, int64_t i) {
    uint64_t a = l.At(i), b = r.At(i);
    if (floating && l.width == 8) {
      // This is the bit pattern of -0.0 in a double. Mapping it to 0 gives (-0.0, 1.0) and (0.0,
      // 1.0) the same key, as their numeric equality asks.
      if (a == (uint64_t{1} << 63)) a = 0;
      if (b == (uint64_t{1} << 63)) b = 0;
    }
    return std::make_pair(a, b);
  };
  ARROW_ASSIGN_OR_RAISE(auto cl, BitsOf(*c.first));
  ARROW_ASSIGN_OR_RAISE(auto cr, BitsOf(*c.second));
  std::unordered_map<std::pair<uint64_t, uint64_t>, int32_t, PairHash> positions;
  // Position of the first null category, or -1 if there is none. Nulls stay out of the map because
  // the bits beneath a null row carry no meaning.
  int32_t nullCategory = -1;
  for (int64_t i = 0; i < categories->length(); ++i) {
    if (categories->IsNull(i)) {
      if (nullCategory < 0) nullCategory = static_cast<int32_t>(i);
      continue;
    }
    // emplace leaves an existing entry alone, so a repeated category keeps its first position.
    positions.emplace(key(cl, cr, i), static_cast<int32_t>(i));
  }
  ARROW_ASSIGN_OR_RAISE(auto vl, BitsOf(*v.first));
  ARROW_ASSIGN_OR_RAISE(auto vr, BitsOf(*v.second));
  arrow::Int32Builder out;
  // The loop appends exactly one slot per row, which is what lets it use the unchecked appends.
  ARROW_RETURN_NOT_OK(out.Reserve(values->length()));
  for (int64_t i = 0; i < values->length(); ++i) {
    if (values->IsNull(i)) {
      if (nullCategory >= 0) {
        out.UnsafeAppend(nullCategory);
      } else {
        out.UnsafeAppendNull();
      }
      continue;
    }
    // With categories [(0, 1), (1, 2), null], the values [(1, 2), null, (5, 6)] give [1, 2, null]:
    // a hit, the null category, and a miss.
    const auto it = positions.find(key(vl, vr, i));
    if (it == positions.end()) {
      out.UnsafeAppendNull();
    } else {
      out.UnsafeAppend(it->second);
    }
  }
  return out.Finish();
}

}  // namespace

bool IsExtensionOverIntegers(const arrow::DataType& type) {
  const auto* extension = AsExtension(type);
  // Judged by the storage alone; the extension's name is not looked at.
  return extension != nullptr && arrow::is_integer(extension->storage_type()->id());
}

std::string PeriodFrequencyText(const arrow::DataType& type) {
  if (!IsExtensionOverIntegers(type)) return "";
  const auto& extension = static_cast<const arrow::ExtensionType&>(type);
  // The last argument turns parse exceptions off, so text that is not JSON comes back as a
  // discarded value and ends in the empty result below. The text {"freq": "M"} yields M.
  const nlohmann::json parsed = nlohmann::json::parse(extension.Serialize(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("freq") ||
      !parsed["freq"].is_string()) {
    return "";
  }
  return parsed["freq"].get<std::string>();
}

bool IsIntervalType(const arrow::DataType& type) {
  const auto* extension = AsExtension(type);
  // Both the name and the two-field struct are required, so code that has passed this test may
  // read storage fields 0 and 1 without checking again.
  if (extension == nullptr || extension->extension_name() != "pandas.interval") return false;
  const auto& storage = *extension->storage_type();
  return storage.id() == arrow::Type::STRUCT && storage.num_fields() == 2;
}

bool HoldsExtensionValues(const arrow::DataType& type) {
  if (type.id() == arrow::Type::DICTIONARY) {
    // A dictionary is judged by what it encodes, so a categorical of intervals counts as well.
    return HoldsExtensionValues(*static_cast<const arrow::DictionaryType&>(type).value_type());
  }
  return IsExtensionOverIntegers(type) || IsIntervalType(type);
}

bool SameValueType(const arrow::DataType& a, const arrow::DataType& b) {
  if (a.id() != b.id()) return false;
  if (a.id() == arrow::Type::DICTIONARY) {
    const auto& da = static_cast<const arrow::DictionaryType&>(a);
    const auto& db = static_cast<const arrow::DictionaryType&>(b);
    // Recurses so that extension types inside a dictionary are compared by the rule below too.
    return da.ordered() == db.ordered() && da.index_type()->Equals(*db.index_type()) &&
           SameValueType(*da.value_type(), *db.value_type());
  }
  const auto* ea = AsExtension(a);
  const auto* eb = AsExtension(b);
  // The ids are equal here, so either both are extensions or neither is.
  if (ea == nullptr || eb == nullptr) return a.Equals(b, false);
  // Compares name, storage and serialized parameters rather than asking the types' own equality.
  // The parameters are compared as text, so the same JSON fields in another order count as
  // different.
  return ea->extension_name() == eb->extension_name() &&
         ea->storage_type()->Equals(*eb->storage_type(), false) &&
         ea->Serialize() == eb->Serialize();
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ExtensionStorage(
    const std::shared_ptr<arrow::ChunkedArray>& column) {
  const auto* extension = AsExtension(*column->type());
  if (extension == nullptr) return column;
  arrow::ArrayVector storage;
  storage.reserve(static_cast<size_t>(column->num_chunks()));
  for (const auto& chunk : column->chunks()) storage.push_back(ExtensionStorage(chunk));
  // The type is passed explicitly so that a column with no chunks still gets one.
  return arrow::ChunkedArray::Make(std::move(storage), extension->storage_type());
}

std::shared_ptr<arrow::Array> ExtensionStorage(const std::shared_ptr<arrow::Array>& array) {
  if (array->type_id() != arrow::Type::EXTENSION) return array;
  // The storage array shares the input's buffers; no values are copied.
  return static_cast<const arrow::ExtensionArray&>(*array).storage();
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> WrapExtension(
    const std::shared_ptr<arrow::DataType>& type,
    const std::shared_ptr<arrow::ChunkedArray>& storage) {
  const auto* extension = AsExtension(*type);
  // A column that is already of an extension type is returned as it is, without comparing that
  // type to the requested one.
  if (extension == nullptr || storage->type()->id() == arrow::Type::EXTENSION) return storage;
  // Wrapping relabels values and converts none, so the storage must match exactly: int32 values
  // are refused for a type over int64.
  if (!extension->storage_type()->Equals(*storage->type())) {
    return arrow::Status::Invalid("values of ", storage->type()->ToString(),
                                  " cannot be wrapped in an extension type over ",
                                  extension->storage_type()->ToString());
  }
  arrow::ArrayVector chunks;
  chunks.reserve(static_cast<size_t>(storage->num_chunks()));
  for (const auto& chunk : storage->chunks()) {
    chunks.push_back(arrow::ExtensionType::WrapArray(type, chunk));
  }
  return arrow::ChunkedArray::Make(std::move(chunks), type);
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> CastExtension(
    const std::shared_ptr<arrow::ChunkedArray>& values,
    const std::shared_ptr<arrow::DataType>& type) {
  const auto* from = AsExtension(*values->type());
  const auto* to = AsExtension(*type);
  if (from == nullptr || to == nullptr || from->extension_name() != to->extension_name()) {
    return arrow::Status::TypeError("cannot cast ", values->type()->ToString(), " to ",
                                    type->ToString());
  }
  ARROW_ASSIGN_OR_RAISE(auto storage, ExtensionStorage(values));
  // Only the storage is converted, and without overflow or truncation errors. Numbers are not
  // rescaled when the two types differ in parameters such as a frequency.
  ARROW_ASSIGN_OR_RAISE(arrow::Datum cast,
                        arrow::compute::Cast(arrow::Datum(storage), to->storage_type(),
                                             arrow::compute::CastOptions::Unsafe()));
  return WrapExtension(type, cast.chunked_array());
}

arrow::Result<std::shared_ptr<arrow::DataType>> IntervalTypeOverFloats(
    const std::shared_ptr<arrow::DataType>& interval) {
  if (!IsIntervalType(*interval)) {
    return arrow::Status::TypeError("not an interval type: ", interval->ToString());
  }
  const auto& extension = static_cast<const arrow::ExtensionType&>(*interval);
  const auto& storage = extension.storage_type();
  // The first bound decides; float32 bounds also count as floating and are kept.
  if (arrow::is_floating(storage->field(0)->type()->id())) return interval;
  const auto registered = arrow::GetExtensionType(extension.extension_name());
  if (registered == nullptr) {
    return arrow::Status::NotImplemented("no registered type ", extension.extension_name());
  }
  // The serialized form names the bounds' type ("subtype") and the closed
  // side; only the first changes.
  std::string serialized = extension.Serialize();
  const std::string key = "\"subtype\"";
  const size_t at = serialized.find(key);
  if (at == std::string::npos) {
    return arrow::Status::NotImplemented("interval type without its bounds' type: ", serialized);
  }
  // For {"subtype": "int64", "closed": "right"} the key starts at 1 and is 9 long, so the search
  // from 10 finds the opening quote at 12 and the closing one at 18. The 5 characters from 13
  // become double.
  const size_t open = serialized.find('"', at + key.size());
  const size_t close = open == std::string::npos ? open : serialized.find('"', open + 1);
  if (close == std::string::npos) {
    return arrow::Status::NotImplemented("interval type without its bounds' type: ", serialized);
  }
  serialized.replace(open + 1, close - open - 1, "double");
  arrow::FieldVector fields;
  // WithType changes only the type, so the bounds keep their field names and nullability.
  for (const auto& f : storage->fields()) fields.push_back(f->WithType(arrow::float64()));
  return registered->Deserialize(arrow::struct_(fields), serialized);
}

std::string IntervalClosed(const arrow::DataType& type) {
  if (!IsIntervalType(type)) return "";
  const std::string serialized = static_cast<const arrow::ExtensionType&>(type).Serialize();
  const std::string key = "\"closed\"";
  // Scans as IntervalTypeOverFloats does: the text between the next two quotes after the key is
  // the answer, such as right. A missing key or unfinished value gives an empty string.
  const size_t at = serialized.find(key);
  if (at == std::string::npos) return "";
  const size_t open = serialized.find('"', at + key.size());
  const size_t close = open == std::string::npos ? open : serialized.find('"', open + 1);
  if (close == std::string::npos) return "";
  return serialized.substr(open + 1, close - open - 1);
}

arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> IntervalBounds(
    const std::shared_ptr<arrow::ChunkedArray>& intervals) {
  ARROW_ASSIGN_OR_RAISE(auto storage, ExtensionStorage(intervals));
  // Only the shape is checked, so a plain struct column with two fields is accepted as well.
  if (storage->type()->id() != arrow::Type::STRUCT || storage->type()->num_fields() != 2) {
    return arrow::Status::TypeError("not an interval column: ", storage->type()->ToString());
  }
  std::vector<std::shared_ptr<arrow::ChunkedArray>> bounds;
  for (int f = 0; f < 2; ++f) {
    arrow::ArrayVector chunks;
    for (const auto& chunk : storage->chunks()) {
      // A null interval becomes a null in both bounds, which reading the raw child would miss.
      ARROW_ASSIGN_OR_RAISE(auto bound,
                            static_cast<const arrow::StructArray&>(*chunk).GetFlattenedField(f));
      chunks.push_back(std::move(bound));
    }
    ARROW_ASSIGN_OR_RAISE(auto column, arrow::ChunkedArray::Make(
                                           std::move(chunks), storage->type()->field(f)->type()));
    bounds.push_back(std::move(column));
  }
  return bounds;
}

arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> ComparableColumns(
    const std::shared_ptr<arrow::ChunkedArray>& column) {
  // Callers must be ready for two columns here and one otherwise; a column of a plain type comes
  // back unchanged.
  if (IsIntervalType(*column->type())) return IntervalBounds(column);
  ARROW_ASSIGN_OR_RAISE(auto storage, ExtensionStorage(column));
  return std::vector<std::shared_ptr<arrow::ChunkedArray>>{std::move(storage)};
}

arrow::Result<arrow::Datum> IndexIn(const arrow::Datum& values,
                                    const std::shared_ptr<arrow::Array>& categories) {
  const auto& type = *values.type();
  if (type.id() != arrow::Type::EXTENSION) {
    arrow::compute::SetLookupOptions lookup(categories);
    return arrow::compute::CallFunction("index_in", {values}, &lookup);
  }
  // Needed because the lookup below sees storage only: without it, periods of different
  // frequencies would match whenever their integers did.
  if (!SameValueType(type, *categories->type())) {
    return arrow::Status::TypeError("index_in: values of ", type.ToString(), " among ",
                                    categories->type()->ToString());
  }
  if (!IsIntervalType(type)) {
    arrow::compute::SetLookupOptions lookup(ExtensionStorage(categories));
    if (values.is_scalar()) {
      const auto& scalar = static_cast<const arrow::ExtensionScalar&>(*values.scalar());
      if (!scalar.is_valid) {
        // The null is made anew in the storage type, so that the lookup gets the same type as its
        // value set.
        auto null =
            arrow::MakeNullScalar(static_cast<const arrow::ExtensionType&>(type).storage_type());
        return arrow::compute::CallFunction("index_in", {arrow::Datum(std::move(null))}, &lookup);
      }
      return arrow::compute::CallFunction("index_in", {arrow::Datum(scalar.value)}, &lookup);
    }
    if (values.is_array()) {
      return arrow::compute::CallFunction("index_in", {ExtensionStorage(values.make_array())},
                                          &lookup);
    }
    ARROW_ASSIGN_OR_RAISE(auto storage, ExtensionStorage(values.chunked_array()));
    return arrow::compute::CallFunction("index_in", {arrow::Datum(storage)}, &lookup);
  }
  if (values.is_scalar()) {
    // A one-row array lets a scalar take the same path as a column, null handling included.
    ARROW_ASSIGN_OR_RAISE(auto array, arrow::MakeArrayFromScalar(*values.scalar(), 1));
    ARROW_ASSIGN_OR_RAISE(auto found, IntervalIndexIn(array, categories));
    ARROW_ASSIGN_OR_RAISE(auto scalar, found->GetScalar(0));
    return arrow::Datum(std::move(scalar));
  }
  if (values.is_array()) {
    ARROW_ASSIGN_OR_RAISE(auto found, IntervalIndexIn(values.make_array(), categories));
    return arrow::Datum(std::move(found));
  }
  arrow::ArrayVector chunks;
  for (const auto& chunk : values.chunked_array()->chunks()) {
    // The category map is rebuilt for each chunk, so a column of many small chunks pays for the
    // categories each time.
    ARROW_ASSIGN_OR_RAISE(auto found, IntervalIndexIn(chunk, categories));
    chunks.push_back(std::move(found));
  }
  // The explicit int32 gives a column without chunks its result type.
  ARROW_ASSIGN_OR_RAISE(auto out, arrow::ChunkedArray::Make(std::move(chunks), arrow::int32()));
  return arrow::Datum(std::move(out));
}

}  // namespace zelk
