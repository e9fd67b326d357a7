/*
 * Builds the small values a program needs before it can call table kernels: scalars, column
 * labels, tuples and optionals. Values build on each other: a scalar becomes a label element, one
 * or more elements become a label, and labels are gathered into tuples or vector-or-scalar
 * wrappers. Plain scalars share one template that picks the scalar class from the C++ operand
 * type, while temporal, binary and null scalars have their own functions because the operand type
 * alone cannot tell them apart. The functions keep no state between calls, and the registration
 * function at the end ties each to the name by which programs reach it.
 */
#include "vondrel/backends/zelk/kernels_construct.h"

#include <cstdint>

#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/support/kernel_families.h"
#include "vondrel/backends/zelk/support/kernel_list.h"
#include "vondrel/driver/vondrel_core.h"

namespace zelkbe {

using vondrel::ColumnName;
using vondrel::ColumnNameElement;
using vondrel::Scalar;

namespace {

// Maps an operand type to its scalar class at compile time. The general template is declared but
// has no body, so make_scalar with an unlisted type fails to compile instead of picking a wrong
// class.
template <typename T>
struct ScalarClassOf;
template <>
struct ScalarClassOf<float> {
  using type = vondrel::F32Scalar;
};
template <>
struct ScalarClassOf<double> {
  using type = vondrel::F64Scalar;
};
template <>
struct ScalarClassOf<bool> {
  using type = vondrel::BoolScalar;
};
template <>
struct ScalarClassOf<int32_t> {
  using type = vondrel::I32Scalar;
};
// One C++ type can map to one class only. Timestamps, durations and times of day also arrive as
// int64_t, which is why they have functions of their own below instead of going through
// make_scalar.
template <>
struct ScalarClassOf<int64_t> {
  using type = vondrel::I64Scalar;
};
template <>
struct ScalarClassOf<uint64_t> {
  using type = vondrel::UI64Scalar;
};
// Takes std::string for text; binary data has the same operand type and so goes through
// make_scalar_binary.
template <>
struct ScalarClassOf<std::string> {
  using type = vondrel::StringScalar;
};

// The trace of the temporal and binary constructors: the operand, then the
// scalar made of it.
template <typename From>
void TraceFromTo(int line, const char* name, const From& from, const Scalar& to) {
  // The level is tested before the message is put together, so to.ToString() costs nothing when
  // tracing is off.
  if (vond::log::LogMessage::getMinLogLevel() > 3) {
    // The line comes from the caller's __LINE__, so the log entry points at the constructor and
    // not at this helper.
    vond::log::LogMessage(kKernelsSource, line)
        << name << ": from " << from << " to " << to.ToString() << "\n";
  }
}

}  // namespace

// The second argument marks the scalar as valid; make_null_scalar passes false in that role. The
// body is visible in this source file only, so each operand type needs an explicit instantiation
// below.
template <typename T>
ScalarPtr make_scalar(const T& value) {
  return std::make_shared<typename ScalarClassOf<T>::type>(value, true);
}
// Callers elsewhere see just the declaration in the header and would fail to link without these
// instantiations. Supporting another type takes a ScalarClassOf specialization and a line here.
template ScalarPtr make_scalar(const float&);
template ScalarPtr make_scalar(const double&);
template ScalarPtr make_scalar(const bool&);
template ScalarPtr make_scalar(const int32_t&);
template ScalarPtr make_scalar(const int64_t&);
template ScalarPtr make_scalar(const uint64_t&);
template ScalarPtr make_scalar(const std::string&);

// The value is stored as given and the unit only says how to read it: 3600000000 microseconds is
// 01:00. No range check is made here against the length of a day.
ScalarPtr make_scalar_time64_us(const int64_t& value) {
  auto scalar = std::make_shared<vondrel::Time64Scalar>(value, Scalar::TimeUnit::Microsecond);
  TraceFromTo(__LINE__, "make_scalar_time64_us", value, *scalar);
  return scalar;
}

// The operand must already be in nanoseconds, as nothing is converted here: 1000000000 is one
// second after the epoch.
ScalarPtr make_scalar_timestamp_ns(const int64_t& value) {
  auto scalar = std::make_shared<vondrel::TimestampScalar>(value, Scalar::TimeUnit::Nanosecond);
  TraceFromTo(__LINE__, "make_scalar_timestamp_ns", value, *scalar);
  return scalar;
}

ScalarPtr make_scalar_binary(const std::string& bytes) {
  auto scalar = std::make_shared<vondrel::BinaryScalar>(bytes);
  TraceFromTo(__LINE__, "make_scalar_binary", bytes, *scalar);
  return scalar;
}

// Differs from the timestamp constructor only in the scalar class: the same 1000000000 is here a
// length of one second and not a point in time.
ScalarPtr make_scalar_duration_ns(const int64_t& value) {
  auto scalar = std::make_shared<vondrel::DurationScalar>(value, Scalar::TimeUnit::Nanosecond);
  TraceFromTo(__LINE__, "make_scalar_duration_ns", value, *scalar);
  return scalar;
}

ScalarPtr make_null_scalar_null() { return Scalar::Null(); }

// Picks the class at compile time from the requested kind, so that a missing value still carries
// its type. The zero is only a filler; the false flag is what makes the scalar null.
template <Scalar::Type Kind>
ScalarPtr make_null_scalar() {
  if constexpr (Kind == Scalar::Type::F32) {
    return std::make_shared<vondrel::F32Scalar>(0.0f, false);
  } else if constexpr (Kind == Scalar::Type::F64) {
    return std::make_shared<vondrel::F64Scalar>(0.0, false);
  } else if constexpr (Kind == Scalar::Type::Timestamp) {
    return std::make_shared<vondrel::TimestampScalar>(0, Scalar::TimeUnit::Nanosecond, false);
  } else {
    // The condition depends on Kind, so it is checked only when this branch is instantiated. Any
    // kind without a branch above then stops the build instead of silently becoming a duration.
    static_assert(Kind == Scalar::Type::Duration,
                  "a null scalar of f32, f64, timestamp or duration");
    return std::make_shared<vondrel::DurationScalar>(0, Scalar::TimeUnit::Nanosecond, false);
  }
}
template ScalarPtr make_null_scalar<Scalar::Type::F32>();
template ScalarPtr make_null_scalar<Scalar::Type::F64>();
template ScalarPtr make_null_scalar<Scalar::Type::Timestamp>();
template ScalarPtr make_null_scalar<Scalar::Type::Duration>();

ColumnNameElement make_column_name_element_from_scalar(const ScalarPtr& scalar) {
  ZELKBE_KERNEL_TRACE() << "make_column_name_element_from_scalar\n";
  return ColumnNameElement(scalar);
}

// Wraps each scalar as an item of one nested element, so the result is a single element however
// many operands there are. With no operands it holds an empty list.
ColumnNameElement make_column_name_element_from_vector(tfrt::RepeatedArguments<ScalarPtr> scalars) {
  ZELKBE_KERNEL_TRACE() << "make_column_name_element_from_vector\n";
  ColumnNameElement::Vector items;
  items.reserve(scalars.size());
  for (const ScalarPtr& scalar : scalars) items.emplace_back(scalar);
  return ColumnNameElement(std::move(items));
}

ColumnNamePtr make_column_name_from_scalar(const ColumnNameElement& element) {
  ZELKBE_KERNEL_TRACE() << "make_column_name_from_scalar\n";
  return std::make_shared<ColumnName>(element);
}

// Copies the elements because the operands are only borrowed, then moves the copy into the label.
// It uses the vector constructor even for one element, which keeps that label distinct from the
// one make_column_name_from_scalar builds.
ColumnNamePtr make_column_name_from_vector(tfrt::RepeatedArguments<ColumnNameElement> elements) {
  ZELKBE_KERNEL_TRACE() << "make_column_name_from_vector\n";
  std::vector<ColumnNameElement> levels;
  levels.reserve(elements.size());
  for (const ColumnNameElement& element : elements) levels.push_back(element);
  return std::make_shared<ColumnName>(std::move(levels), false);
}

// The vector holds shared pointers, so the tuple refers to label objects and does not duplicate
// their contents.
std::vector<ColumnNamePtr> make_tuple_column_name(tfrt::RepeatedArguments<ColumnNamePtr> names) {
  ZELKBE_KERNEL_TRACE() << "make_tuple_column_name\n";
  return vond::RepeatedArgumentsToVec<ColumnNamePtr>(names);
}

// Hands back a copy of the stored names only. Whether the operand stood for a single name or for a
// list is not passed on.
std::vector<ColumnNamePtr> make_tuple_from_vector_or_scalar_of_column_name(
    const vondrel::VectorOrScalarOf<ColumnNamePtr>& names) {
  ZELKBE_KERNEL_TRACE() << "make_tuple_from_vector_or_scalar_of_column_name\n";
  return names.values;
}

std::vector<TableHandle> make_tuple_table(tfrt::RepeatedArguments<TableHandle> tables) {
  ZELKBE_KERNEL_TRACE() << "make_tuple_table\n";
  return vond::RepeatedArgumentsToVec<TableHandle>(tables);
}

vondrel::VectorOrScalarOf<ColumnNamePtr> make_vector_or_scalar_of_column_name_from_scalar(
    const ColumnNamePtr& name) {
  return vondrel::VectorOrScalarOf<ColumnNamePtr>(name);
}

// Gathers the names into a vector first, so that the list constructor is chosen even for one name,
// whereas the function above passes the bare name.
vondrel::VectorOrScalarOf<ColumnNamePtr> make_vector_or_scalar_of_column_name_from_vector(
    tfrt::RepeatedArguments<ColumnNamePtr> names) {
  return vondrel::VectorOrScalarOf<ColumnNamePtr>(
      vond::RepeatedArgumentsToVec<ColumnNamePtr>(names));
}

// Gives two results, the optional and a chain, where the header's make_optional gives one. That is
// why the table kernel is registered with this function and the string kernel with the template.
std::pair<std::optional<TableHandle>, tsl::Chain> make_optional_table(const TableHandle& table) {
  return {std::optional<TableHandle>(table), tsl::Chain()};
}

// The general kernel set's values built from a program's constants (kernels.cc).
void RegisterConstructKernels(KernelList& kernels) {
  kernels.Add("vondrel.make_null_scalar.null", TFRT_KERNEL(make_null_scalar_null));
  kernels.Add("vondrel.make_scalar.f32", TFRT_KERNEL(make_scalar<float>));
  kernels.Add("vondrel.make_scalar.f64", TFRT_KERNEL(make_scalar<double>));
  kernels.Add("vondrel.make_scalar.i1", TFRT_KERNEL(make_scalar<bool>));
  kernels.Add("vondrel.make_scalar.i32", TFRT_KERNEL(make_scalar<int>));
  // This and its neighbours rely on int, long and unsigned long being the same types as int32_t,
  // int64_t and uint64_t, as on 64-bit Linux. Otherwise they would not match the specializations
  // and instantiations above.
  kernels.Add("vondrel.make_scalar.i64", TFRT_KERNEL(make_scalar<long>));
  kernels.Add("vondrel.make_scalar.ui64", TFRT_KERNEL(make_scalar<unsigned long>));
  kernels.Add("vondrel.make_scalar.str", TFRT_KERNEL(make_scalar<std::string>));
  kernels.Add("vondrel.make_scalar.time64_us", TFRT_KERNEL(make_scalar_time64_us));
  kernels.Add("vondrel.make_scalar.timestamp_ns", TFRT_KERNEL(make_scalar_timestamp_ns));
  kernels.Add("vondrel.make_scalar.binary", TFRT_KERNEL(make_scalar_binary));
  kernels.Add("vondrel.make_scalar.duration_ns", TFRT_KERNEL(make_scalar_duration_ns));
  kernels.Add("vondrel.make_null_scalar.f32",
              TFRT_KERNEL(make_null_scalar<vondrel::Scalar::Type::F32>));
  kernels.Add("vondrel.make_null_scalar.f64",
              TFRT_KERNEL(make_null_scalar<vondrel::Scalar::Type::F64>));
  kernels.Add("vondrel.make_null_scalar.timestamp_ns",
              TFRT_KERNEL(make_null_scalar<vondrel::Scalar::Type::Timestamp>));
  kernels.Add("vondrel.make_null_scalar.duration_ns",
              TFRT_KERNEL(make_null_scalar<vondrel::Scalar::Type::Duration>));
  // From here on the names belong to the list that is registered after the reduction kernels;
  // those above belong to the one before.
  kernels.Add("vondrel.make_column_name_element.from_scalar",
              TFRT_KERNEL(make_column_name_element_from_scalar));
  kernels.Add("vondrel.make_column_name_element.from_vector",
              TFRT_KERNEL(make_column_name_element_from_vector));
  kernels.Add("vondrel.make_column_name.from_scalar", TFRT_KERNEL(make_column_name_from_scalar));
  kernels.Add("vondrel.make_column_name.from_vector", TFRT_KERNEL(make_column_name_from_vector));
  kernels.Add("vondrel.make_tuple.column_name", TFRT_KERNEL(make_tuple_column_name));
  kernels.Add("vondrel.make_tuple_from_vector_or_scalar_of_column_name",
              TFRT_KERNEL(make_tuple_from_vector_or_scalar_of_column_name));
  kernels.Add("vondrel.make_tuple.table", TFRT_KERNEL(make_tuple_table));
  kernels.Add("vondrel.make_vector_or_scalar_of_column_name.from_scalar",
              TFRT_KERNEL(make_vector_or_scalar_of_column_name_from_scalar));
  kernels.Add("vondrel.make_vector_or_scalar_of_column_name.from_vector",
              TFRT_KERNEL(make_vector_or_scalar_of_column_name_from_vector));
  kernels.Add("vondrel.make_nullopt.string", TFRT_KERNEL(make_nullopt_of<std::string>));
  kernels.Add("vondrel.make_optional.string", TFRT_KERNEL(make_optional<std::string>));
  kernels.Add("vondrel.make_nullopt.table", TFRT_KERNEL(make_nullopt_of<TableHandle>));
  kernels.Add("vondrel.make_optional.table", TFRT_KERNEL(make_optional_table));
}

}  // namespace zelkbe
