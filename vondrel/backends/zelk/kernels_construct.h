// Kernels that build values of the value model from a program's constants:
// scalars, label elements, labels, label lists and tuples, tuples of tables
// and optional strings and tables. None of them fails.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/values/column_name.h"
#include "vondrel/values/scalar.h"

namespace zelkbe {

using ScalarPtr = std::shared_ptr<vondrel::Scalar>;
using ColumnNamePtr = std::shared_ptr<vondrel::ColumnName>;

// --- Scalars ------------------------------------------------------------------

// A valid scalar holding the operand: float, double, bool, int32, int64,
// uint64 or a string (F32, F64, Bool, I32, I64, UI64, String scalars).
template <typename T>
ScalarPtr make_scalar(const T& value);
// A valid binary scalar of the operand's bytes.
ScalarPtr make_scalar_binary(const std::string& bytes);
// Nanoseconds since the epoch (naive), a length in nanoseconds, a time of day
// in microseconds.
ScalarPtr make_scalar_timestamp_ns(const int64_t& value);
ScalarPtr make_scalar_duration_ns(const int64_t& value);
ScalarPtr make_scalar_time64_us(const int64_t& value);
// The null scalar (kind 0).
ScalarPtr make_null_scalar_null();
// An invalid scalar of kind F32, F64, Timestamp or Duration: value 0, unit ns.
template <vondrel::Scalar::Type Kind>
ScalarPtr make_null_scalar();

// --- Labels, tuples and optionals -------------------------------------------------

vondrel::ColumnNameElement make_column_name_element_from_scalar(const ScalarPtr& scalar);
// A nested-list element of the scalars, in operand order.
vondrel::ColumnNameElement make_column_name_element_from_vector(
    tfrt::RepeatedArguments<ScalarPtr> scalars);
// A single-level label of the element.
ColumnNamePtr make_column_name_from_scalar(const vondrel::ColumnNameElement& element);
// A multi-level label, one level per element (also for one element).
ColumnNamePtr make_column_name_from_vector(
    tfrt::RepeatedArguments<vondrel::ColumnNameElement> elements);
std::vector<ColumnNamePtr> make_tuple_column_name(tfrt::RepeatedArguments<ColumnNamePtr> names);
std::vector<ColumnNamePtr> make_tuple_from_vector_or_scalar_of_column_name(
    const vondrel::VectorOrScalarOf<ColumnNamePtr>& names);
std::vector<TableHandle> make_tuple_table(tfrt::RepeatedArguments<TableHandle> tables);
vondrel::VectorOrScalarOf<ColumnNamePtr> make_vector_or_scalar_of_column_name_from_scalar(
    const ColumnNamePtr& name);
vondrel::VectorOrScalarOf<ColumnNamePtr> make_vector_or_scalar_of_column_name_from_vector(
    tfrt::RepeatedArguments<ColumnNamePtr> names);

template <typename T>
std::optional<T> make_nullopt_of() {
  return std::nullopt;
}
template <typename T>
std::optional<T> make_optional(const T& value) {
  return value;
}
// The optional table (sharing the table) and a ready chain.
std::pair<std::optional<TableHandle>, tsl::Chain> make_optional_table(const TableHandle& table);

}  // namespace zelkbe
