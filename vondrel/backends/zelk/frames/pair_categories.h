// Categoricals whose categories are pairs (pandas' intervals: an Arrow
// extension type over a struct of bounds): the test for them and the
// NotImplementedError of the kernels that cannot read them, which names the
// operation and the column's type as the join's refusal does.
#ifndef VONDREL_BACKENDS_ZELK_FRAMES_PAIR_CATEGORIES_H_
#define VONDREL_BACKENDS_ZELK_FRAMES_PAIR_CATEGORIES_H_

#include <string_view>

#include <arrow/extension_type.h>
#include <arrow/status.h>
#include <arrow/type.h>
#include <arrow/type_traits.h>

#include "zelk/errors.h"

namespace zelkbe {

// Whether `type` is a dictionary over categories of an extension type with
// nested storage (intervals).
inline bool HasPairCategories(const arrow::DataType& type) {
  if (type.id() != arrow::Type::DICTIONARY) return false;
  const auto& values = *static_cast<const arrow::DictionaryType&>(type).value_type();
  return values.id() == arrow::Type::EXTENSION &&
         arrow::is_nested(
             static_cast<const arrow::ExtensionType&>(values).storage_type()->id());
}

// NotImplementedError "<what> columns of type <type>" when `type` has pair
// categories, else OK.
inline arrow::Status RefusePairCategories(std::string_view what, const arrow::DataType& type) {
  if (!HasPairCategories(type)) return arrow::Status::OK();
  return zelk::NotImplementedError(what, " columns of type ", type.ToString());
}

}  // namespace zelkbe

#endif  // VONDREL_BACKENDS_ZELK_FRAMES_PAIR_CATEGORIES_H_
