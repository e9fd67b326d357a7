// Scalars between the value model and Arrow (scalar.h).
#include "vondrel/backends/zelk/table/scalar.h"

#include <arrow/api.h>
#include <arrow/visit_type_inline.h>

namespace zelkbe {

using arrow::Result;
using arrow::Status;
using vondrel::Scalar;

namespace {

// 3 - u for ns, us, ms; seconds for anything else.
arrow::TimeUnit::type ArrowUnit(Scalar::TimeUnit unit) {
  switch (unit) {
    case Scalar::TimeUnit::Nanosecond:
      return arrow::TimeUnit::NANO;
    case Scalar::TimeUnit::Microsecond:
      return arrow::TimeUnit::MICRO;
    case Scalar::TimeUnit::Millisecond:
      return arrow::TimeUnit::MILLI;
    // Seconds share this branch with unknown units, so a bad unit is not reported here; a caller
    // that can't accept seconds has to check the result, as the Time64 case of ToArrow does.
    default:
      return arrow::TimeUnit::SECOND;
  }
}

// 3 - a for MILLI, MICRO, NANO; seconds for anything else.
Scalar::TimeUnit VondrelUnit(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::NANO:
      return Scalar::TimeUnit::Nanosecond;
    case arrow::TimeUnit::MICRO:
      return Scalar::TimeUnit::Microsecond;
    case arrow::TimeUnit::MILLI:
      return Scalar::TimeUnit::Millisecond;
    // The fallback to seconds is silent here too; ToVondrelTimeUnit checks the unit first for
    // callers that need an error.
    default:
      return Scalar::TimeUnit::Second;
  }
}

// The caller picks VondrelScalar to match the scalar's type(), because the downcast is unchecked.
// A missing scalar becomes a null of the requested type, so its type is not lost, and its stored
// value is never read.
template <typename VondrelScalar>
Result<std::shared_ptr<arrow::Scalar>> Make(const Scalar& scalar,
                                            std::shared_ptr<arrow::DataType> type) {
  if (!scalar.is_valid) return arrow::MakeNullScalar(std::move(type));
  return arrow::MakeScalar(std::move(type), static_cast<const VondrelScalar&>(scalar).value);
}

// The count is handed over without any conversion, so `type` must carry the scalar's own unit:
// 1500 in milliseconds stays 1500 and is right only under a millisecond type.
Result<std::shared_ptr<arrow::Scalar>> MakeTemporal(const Scalar& scalar,
                                                    std::shared_ptr<arrow::DataType> type) {
  if (!scalar.is_valid) return arrow::MakeNullScalar(std::move(type));
  return arrow::MakeScalar(std::move(type),
                           static_cast<const vondrel::TemporalScalar&>(scalar).value);
}

// Turns one Arrow scalar into its counterpart: VisitTypeInline picks the Visit overload by the
// scalar's type, the overload fills result_, and result() hands it out. A missing input still
// gives a scalar of the matching class, with is_valid false and a zero or empty value.
class ToVondrelVisitor {
 public:
  // Keeps a reference only, so the scalar must outlive the visitor.
  explicit ToVondrelVisitor(const arrow::Scalar& scalar) : scalar_(scalar) {}

  Status Visit(const arrow::NullType&) {
    result_ = Scalar::Null();
    return Status::OK();
  }
  Status Visit(const arrow::BooleanType&) { return Primitive<vondrel::BoolScalar>(); }
  Status Visit(const arrow::Int8Type&) { return Primitive<vondrel::I8Scalar>(); }
  Status Visit(const arrow::Int16Type&) { return Primitive<vondrel::I16Scalar>(); }
  Status Visit(const arrow::Int32Type&) { return Primitive<vondrel::I32Scalar>(); }
  Status Visit(const arrow::Int64Type&) { return Primitive<vondrel::I64Scalar>(); }
  Status Visit(const arrow::UInt8Type&) { return Primitive<vondrel::UI8Scalar>(); }
  Status Visit(const arrow::UInt16Type&) { return Primitive<vondrel::UI16Scalar>(); }
  Status Visit(const arrow::UInt32Type&) { return Primitive<vondrel::UI32Scalar>(); }
  Status Visit(const arrow::UInt64Type&) { return Primitive<vondrel::UI64Scalar>(); }
  Status Visit(const arrow::FloatType&) { return Primitive<vondrel::F32Scalar>(); }
  Status Visit(const arrow::DoubleType&) { return Primitive<vondrel::F64Scalar>(); }
  // StringType derives from BinaryType in Arrow, so without this overload text would be taken by
  // the binary one and come out as a BinaryScalar.
  Status Visit(const arrow::StringType&) {
    result_ = std::make_shared<vondrel::StringScalar>(Bytes(), scalar_.is_valid);
    return Status::OK();
  }
  // pandas' string[pyarrow] text.
  Status Visit(const arrow::LargeStringType&) {
    result_ = std::make_shared<vondrel::StringScalar>(Bytes(), scalar_.is_valid);
    return Status::OK();
  }
  Status Visit(const arrow::BinaryType&) {
    result_ = std::make_shared<vondrel::BinaryScalar>(Bytes(), scalar_.is_valid);
    return Status::OK();
  }
  // Primitive finds Arrow's class from the C type alone, and a 32-bit integer would lead it to
  // Int32Scalar, so a date is read through its own class here.
  Status Visit(const arrow::Date32Type&) {
    const auto& s = static_cast<const arrow::Date32Scalar&>(scalar_);
    result_ = std::make_shared<vondrel::Date32Scalar>(s.is_valid ? s.value : 0, s.is_valid);
    return Status::OK();
  }
  // Unit and time zone come from the type, not the value, so a missing timestamp keeps both.
  Status Visit(const arrow::TimestampType& type) {
    result_ = std::make_shared<vondrel::TimestampScalar>(TemporalValue<arrow::TimestampScalar>(),
                                                         VondrelUnit(type.unit()), scalar_.is_valid,
                                                         type.timezone());
    return Status::OK();
  }
  Status Visit(const arrow::Time64Type& type) {
    result_ = std::make_shared<vondrel::Time64Scalar>(TemporalValue<arrow::Time64Scalar>(),
                                                      VondrelUnit(type.unit()), scalar_.is_valid);
    return Status::OK();
  }
  Status Visit(const arrow::DurationType& type) {
    result_ = std::make_shared<vondrel::DurationScalar>(TemporalValue<arrow::DurationScalar>(),
                                                        VondrelUnit(type.unit()), scalar_.is_valid);
    return Status::OK();
  }
  // A categorical's cell is its category; a missing one is NaN, whatever the
  // categories, as pandas reads one.
  Status Visit(const arrow::DictionaryType&) {
    // The scalar holds an index into its dictionary, and GetEncodedValue looks it up: index 1 over
    // the categories a, b gives the text b.
    const auto& s = static_cast<const arrow::DictionaryScalar&>(scalar_);
    std::shared_ptr<arrow::Scalar> value;
    if (s.is_valid) {
      ARROW_ASSIGN_OR_RAISE(value, s.GetEncodedValue());
    } else {
      value = arrow::MakeNullScalar(arrow::float64());
    }
    // Goes round once more with the category's own type, so a categorical of int64 yields an
    // I64Scalar, and a category type without an overload fails with the error below.
    ARROW_ASSIGN_OR_RAISE(result_, ToVondrel(std::move(value)));
    return Status::OK();
  }
  // Takes the types that have no closer overload, such as decimals, lists, time32 and
  // large_binary, and reports them as an error instead of guessing a conversion.
  Status Visit(const arrow::DataType& type) {
    return Status::NotImplemented("a value of type ", type.ToString(),
                                  " is not supported as a scalar");
  }

  // Moves the result out, hence callable only on an expiring visitor; it is null unless a Visit
  // has succeeded.
  std::shared_ptr<Scalar> result() && { return std::move(result_); }

 private:
  // One C type links both sides: VondrelScalar names it, and CTypeTraits gives the Arrow scalar
  // class to cast to, for example double to DoubleScalar. That works only for types whose Arrow
  // class follows from the C type.
  template <typename VondrelScalar>
  Status Primitive() {
    using CType = typename VondrelScalar::ValueType;
    using ArrowScalar = typename arrow::CTypeTraits<CType>::ScalarType;
    // A missing scalar's stored value means nothing, so zero (or false) is written instead of
    // copying it.
    const CType value = scalar_.is_valid ? static_cast<const ArrowScalar&>(scalar_).value : CType{};
    result_ = std::make_shared<VondrelScalar>(value, scalar_.is_valid);
    return Status::OK();
  }

  // Arrow keeps these counts as 64-bit integers; the unit is passed separately by the caller.
  template <typename ArrowScalar>
  int64_t TemporalValue() const {
    return scalar_.is_valid ? static_cast<const ArrowScalar&>(scalar_).value : 0;
  }

  // BaseBinaryScalar is the common base of the string, large_string and binary scalars, so one
  // reader serves all three. The bytes are copied, and the result does not depend on Arrow's
  // buffer.
  std::string Bytes() const {
    const auto& s = static_cast<const arrow::BaseBinaryScalar&>(scalar_);
    // A null scalar may have no buffer at all, so this has to come before the value is
    // dereferenced.
    if (!s.is_valid || s.value == nullptr) return std::string();
    return std::string(reinterpret_cast<const char*>(s.value->data()),
                       static_cast<size_t>(s.value->size()));
  }

  const arrow::Scalar& scalar_;
  std::shared_ptr<Scalar> result_;
};

}  // namespace

// A null pointer is an error, not a missing value; missing values arrive as scalars with is_valid
// false or of type Null. Missing typed scalars keep their type, so a missing I64 becomes an int64
// null and not one of Arrow's null type.
Result<std::shared_ptr<arrow::Scalar>> ToArrow(const std::shared_ptr<Scalar>& scalar) {
  if (scalar == nullptr) return Status::Invalid("unexpected type");
  const Scalar& s = *scalar;
  switch (s.type()) {
    case Scalar::Type::Null:
      return arrow::MakeNullScalar(arrow::null());
    case Scalar::Type::String: {
      if (!s.is_valid) return arrow::MakeNullScalar(arrow::utf8());
      return std::shared_ptr<arrow::Scalar>(std::make_shared<arrow::StringScalar>(
          static_cast<const vondrel::StringScalar&>(s).value));
    }
    case Scalar::Type::F32:
      return Make<vondrel::F32Scalar>(s, arrow::float32());
    case Scalar::Type::F64:
      return Make<vondrel::F64Scalar>(s, arrow::float64());
    case Scalar::Type::I8:
      return Make<vondrel::I8Scalar>(s, arrow::int8());
    case Scalar::Type::I16:
      return Make<vondrel::I16Scalar>(s, arrow::int16());
    case Scalar::Type::I32:
      return Make<vondrel::I32Scalar>(s, arrow::int32());
    case Scalar::Type::I64:
      return Make<vondrel::I64Scalar>(s, arrow::int64());
    case Scalar::Type::UI8:
      return Make<vondrel::UI8Scalar>(s, arrow::uint8());
    case Scalar::Type::UI16:
      return Make<vondrel::UI16Scalar>(s, arrow::uint16());
    case Scalar::Type::UI32:
      return Make<vondrel::UI32Scalar>(s, arrow::uint32());
    case Scalar::Type::UI64:
      return Make<vondrel::UI64Scalar>(s, arrow::uint64());
    case Scalar::Type::Bool:
      return Make<vondrel::BoolScalar>(s, arrow::boolean());
    case Scalar::Type::Timestamp: {
      // The type is built from the scalar's own unit and zone before validity is looked at, so a
      // missing timestamp keeps them too.
      const auto& ts = static_cast<const vondrel::TimestampScalar&>(s);
      return MakeTemporal(s, arrow::timestamp(ArrowUnit(ts.unit), ts.tz));
    }
    case Scalar::Type::Duration:
      return MakeTemporal(
          s, arrow::duration(ArrowUnit(static_cast<const vondrel::TemporalScalar&>(s).unit)));
    case Scalar::Type::Time64: {
      // Arrow's time64 holds microseconds or nanoseconds only (other units
      // stop the process inside Arrow).
      const arrow::TimeUnit::type unit =
          ArrowUnit(static_cast<const vondrel::TemporalScalar&>(s).unit);
      // Has to run before arrow::time64 is called. It applies to missing scalars as well, and a
      // unit that ArrowUnit does not know arrives here as seconds and is refused.
      if (unit != arrow::TimeUnit::MICRO && unit != arrow::TimeUnit::NANO) {
        return Status::Invalid(
            "time64 scalar needs a unit of us or ns, not ",
            Scalar::ToUnitStr(static_cast<const vondrel::TemporalScalar&>(s).unit));
      }
      return MakeTemporal(s, arrow::time64(unit));
    }
    case Scalar::Type::Binary: {
      auto type = arrow::binary();
      if (!s.is_valid) return arrow::MakeNullScalar(type);
      return std::shared_ptr<arrow::Scalar>(std::make_shared<arrow::BinaryScalar>(
          static_cast<const vondrel::BinaryScalar&>(s).value));
    }
    case Scalar::Type::Date32:
      return Make<vondrel::Date32Scalar>(s, arrow::date32());
  }
  // The switch has no default, so a type value outside its cases ends here.
  return Status::Invalid("unexpected type");
}

// Holding the shared pointer for the whole call keeps the visitor's reference valid. A null
// pointer is refused, while an invalid scalar is converted to a missing one.
Result<std::shared_ptr<Scalar>> ToVondrel(std::shared_ptr<arrow::Scalar> scalar) {
  if (scalar == nullptr) {
    return Status::Invalid("no scalar to read");
  }
  ToVondrelVisitor visitor(*scalar);
  ARROW_RETURN_NOT_OK(arrow::VisitTypeInline(*scalar->type, &visitor));
  return std::move(visitor).result();
}

// The checked form of VondrelUnit: the four known units are listed so that any other number, say
// from a cast, gives an error and not seconds.
Result<Scalar::TimeUnit> ToVondrelTimeUnit(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::NANO:
    case arrow::TimeUnit::MICRO:
    case arrow::TimeUnit::MILLI:
    case arrow::TimeUnit::SECOND:
      return VondrelUnit(unit);
  }
  return Status::Invalid("Unknown arrow::TimeUnit::type: ", static_cast<int>(unit));
}

}  // namespace zelkbe
