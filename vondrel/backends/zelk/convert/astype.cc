// Casting with the backend's rules and the pandas / NumPy dtype names (astype.h).
#include "vondrel/backends/zelk/convert/astype.h"

#include <unordered_map>

#include <arrow/api.h>
#include <arrow/extension_type.h>
#include <nlohmann/json.hpp>

#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/backends/zelk/table/label_lookup.h"
#include "zelk/compute/function.h"
#include "zelk/compute/categories_kept.h"
#include "zelk/dictionary/dict.h"
#include "zelk/errors.h"
#include "zelk/extension_values.h"
#include "zelk/text/time_units.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelkbe {

using arrow::Datum;
using arrow::Result;
using arrow::Status;

Result<Datum> AsType(Datum datum, std::shared_ptr<arrow::DataType> type, bool safe,
                     bool use_threads) {
  const std::shared_ptr<arrow::DataType> source = datum.type();
  if (source == nullptr) return Status::Invalid("AsType: the value has no type");
  if (zelk::IsNumericOrString(*source) && source->id() == type->id()) return datum;
  if (type->id() == arrow::Type::DICTIONARY) {
    // A categorical stays itself (its categories, their order and
    // `ordered`); other values get their categories in ascending order, as
    // pandas gives them.
    if (source->id() == arrow::Type::DICTIONARY) return datum;
    if (!datum.is_chunked_array()) {
      return Status::NotImplemented(
          "Currently, only ChunkedArray is supported for casting to dictionary types");
    }
    if (source->id() == arrow::Type::EXTENSION) {
      // Values of an extension type (periods) are encoded by their storage.
      ARROW_ASSIGN_OR_RAISE(auto encoded, zelk::EncodeExtensionValues(datum.chunked_array()));
      return Datum(std::move(encoded));
    }
    ARROW_ASSIGN_OR_RAISE(auto encoded, zelk::DictionaryEncode(datum.chunked_array(), true));
    ARROW_ASSIGN_OR_RAISE(encoded, zelk::SortCategories(encoded));
    return Datum(std::move(encoded));
  }
  if (source->id() == arrow::Type::BOOL &&
      (type->id() == arrow::Type::STRING || type->id() == arrow::Type::LARGE_STRING)) {
    // pandas' text of a boolean is Python's: True and False.
    ARROW_ASSIGN_OR_RAISE(
        auto text, zelk::CallFunction("if_else",
                                      {datum, Datum(std::make_shared<arrow::StringScalar>("True")),
                                       Datum(std::make_shared<arrow::StringScalar>("False"))},
                                      nullptr));
    if (type->id() == arrow::Type::STRING) return text;
    return zelk::CastTo(std::move(text), std::move(type), safe, use_threads);
  }
  if (arrow::is_floating(*source) && type->id() == arrow::Type::TIMESTAMP) {
    ARROW_ASSIGN_OR_RAISE(datum, zelk::CastTo(std::move(datum), arrow::int64(), safe, use_threads));
  }
  return zelk::CastTo(std::move(datum), std::move(type), safe, use_threads);
}

Result<std::shared_ptr<Column>> AsType(std::shared_ptr<Column> column,
                                       std::shared_ptr<arrow::DataType> type, bool safe,
                                       bool use_threads) {
  const auto source = column->Type();
  if (zelk::IsNumericOrString(*source) && source->id() == type->id()) return column;
  if (dynamic_cast<const RangeColumn*>(column.get()) != nullptr) {
    return Status::Invalid("Casting RangeColumn is currently not supported");
  }
  ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto cast,
                        AsType(Datum(std::move(array)), std::move(type), safe, use_threads));
  return ChunkedArrayColumn::Make(column->Name(), cast.chunked_array());
}

Result<std::shared_ptr<arrow::DataType>> toArrowDataType(const std::string& name) {
  static const auto* const arrowTypes =
      new std::unordered_map<std::string, std::shared_ptr<arrow::DataType>>{
          {"category", arrow::dictionary(arrow::int32(), arrow::null(), false)},
          {"uint8", arrow::uint8()},
          {"uint16", arrow::uint16()},
          {"uint32", arrow::uint32()},
          {"uint64", arrow::uint64()},
          {"int8", arrow::int8()},
          {"int16", arrow::int16()},
          {"bool", arrow::boolean()},
          {"int32", arrow::int32()},
          {"int64", arrow::int64()},
          {"float32", arrow::float32()},
          {"float64", arrow::float64()},
          {"str", arrow::utf8()},
          {"datetime64[ns]", arrow::timestamp(arrow::TimeUnit::NANO)},
          {"datetime64[us]", arrow::timestamp(arrow::TimeUnit::MICRO)},
          {"datetime64[ms]", arrow::timestamp(arrow::TimeUnit::MILLI)},
          {"datetime64[s]", arrow::timestamp(arrow::TimeUnit::SECOND)},
      };
  auto it = arrowTypes->find(name);
  if (it == arrowTypes->end()) {
    return zelk::TypeError("data type '", name, "' not understood");
  }
  return it->second;
}

std::string PandasDtypeName(const std::shared_ptr<arrow::DataType>& type) {
  auto unit = [](arrow::TimeUnit::type u) { return std::string(zelk::TimeUnitText(u)); };
  if (arrow::is_integer(type->id())) return type->ToString();
  switch (type->id()) {
    case arrow::Type::HALF_FLOAT:
      return "float16";
    case arrow::Type::FLOAT:
      return "float32";
    case arrow::Type::DOUBLE:
      return "float64";
    case arrow::Type::BOOL:
      return "bool";
    case arrow::Type::DICTIONARY:
      return "category";
    case arrow::Type::TIMESTAMP: {
      const auto& t = static_cast<const arrow::TimestampType&>(*type);
      if (t.timezone().empty()) return "datetime64[" + unit(t.unit()) + "]";
      return "datetime64[" + unit(t.unit()) + ", " + t.timezone() + "]";
    }
    case arrow::Type::DURATION:
      return "timedelta64[" + unit(static_cast<const arrow::DurationType&>(*type).unit()) + "]";
    case arrow::Type::EXTENSION: {
      // Periods and intervals by what their type keeps of itself (its
      // serialized form: the frequency, the closed side), never its text,
      // which asks Python.
      const auto& extension = static_cast<const arrow::ExtensionType&>(*type);
      const auto meta =
          nlohmann::json::parse(extension.Serialize(), nullptr, /*allow_exceptions=*/false);
      auto field = [&](const char* key, const char* otherwise) {
        return meta.is_object() && meta.contains(key) && meta[key].is_string()
                   ? meta[key].get<std::string>()
                   : std::string(otherwise);
      };
      if (zelk::IsExtensionOverIntegers(*type)) return "period[" + field("freq", "") + "]";
      if (zelk::IsIntervalType(*type)) {
        return "interval[" + PandasDtypeName(extension.storage_type()->field(0)->type()) + ", " +
               field("closed", "right") + "]";
      }
      return "object";
    }
    default:
      return "object";
  }
}

}  // namespace zelkbe
