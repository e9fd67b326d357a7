// Immutable typed values of the value model: eighteen scalar kinds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace vondrel {

class Scalar {
 public:
  enum class Type : int32_t {
    Null = 0,
    String = 1,
    F32 = 2,
    F64 = 3,
    I8 = 4,
    I16 = 5,
    I32 = 6,
    I64 = 7,
    UI8 = 8,
    UI16 = 9,
    UI32 = 10,
    UI64 = 11,
    Bool = 12,
    Timestamp = 13,
    Duration = 14,
    Time64 = 15,
    Binary = 16,
    Date32 = 17,
  };
  // A finer unit has the smaller number; neighbours differ by a factor 1000.
  enum class TimeUnit : int32_t {
    Nanosecond = 0,
    Microsecond = 1,
    Millisecond = 2,
    Second = 3,
  };

  explicit Scalar(bool is_valid) : is_valid(is_valid) {}
  virtual ~Scalar() = default;
  virtual Type type() const = 0;
  virtual std::string ToString() const = 0;
  virtual std::string TypeName() const = 0;

  // A new NullScalar (invalid); never cached.
  static std::shared_ptr<Scalar> Null();
  // "ns", "us", "ms", anything else "s".
  static std::string ToUnitStr(const TimeUnit& unit);

  bool is_valid;
  // A missing value computed from pandas' nullable kinds (the maximum of an
  // Int64 column of NA only, the mean of no Float64 values): pandas' NA, not
  // NaN. Set where the scalar is made, before it is shared.
  bool pandas_na = false;
};

class NullScalar : public Scalar {
 public:
  explicit NullScalar(bool is_valid = false) : Scalar(is_valid) {}
  Type type() const override { return Type::Null; }
  std::string ToString() const override { return "Null"; }
  std::string TypeName() const override { return "null"; }
};

namespace internal {
template <Scalar::Type T>
struct ScalarValueType;
template <>
struct ScalarValueType<Scalar::Type::String> {
  using type = std::string;
};
template <>
struct ScalarValueType<Scalar::Type::F32> {
  using type = float;
};
template <>
struct ScalarValueType<Scalar::Type::F64> {
  using type = double;
};
template <>
struct ScalarValueType<Scalar::Type::I8> {
  using type = int8_t;
};
template <>
struct ScalarValueType<Scalar::Type::I16> {
  using type = int16_t;
};
template <>
struct ScalarValueType<Scalar::Type::I32> {
  using type = int32_t;
};
template <>
struct ScalarValueType<Scalar::Type::I64> {
  using type = int64_t;
};
template <>
struct ScalarValueType<Scalar::Type::UI8> {
  using type = uint8_t;
};
template <>
struct ScalarValueType<Scalar::Type::UI16> {
  using type = uint16_t;
};
template <>
struct ScalarValueType<Scalar::Type::UI32> {
  using type = uint32_t;
};
template <>
struct ScalarValueType<Scalar::Type::UI64> {
  using type = uint64_t;
};
template <>
struct ScalarValueType<Scalar::Type::Bool> {
  using type = bool;
};

std::string PrimitiveToString(const std::string& v);
std::string PrimitiveToString(double v);
std::string PrimitiveToString(int64_t v);
std::string PrimitiveToString(uint64_t v);
}  // namespace internal

template <Scalar::Type T>
class PrimitiveScalarBase : public Scalar {
 public:
  using ValueType = typename internal::ScalarValueType<T>::type;
  static constexpr Type kType = T;

  explicit PrimitiveScalarBase(ValueType value, bool is_valid = true)
      : Scalar(is_valid), value(std::move(value)) {}
  Type type() const override { return T; }
  std::string ToString() const override {
    if (!is_valid) return "invalid";
    if constexpr (std::is_same_v<ValueType, std::string>) {
      return internal::PrimitiveToString(value);
    } else if constexpr (std::is_floating_point_v<ValueType>) {
      return internal::PrimitiveToString(static_cast<double>(value));
    } else if constexpr (std::is_signed_v<ValueType>) {
      return internal::PrimitiveToString(static_cast<int64_t>(value));
    } else {
      return internal::PrimitiveToString(static_cast<uint64_t>(value));
    }
  }

  ValueType value;
};

#define VONDREL_PRIMITIVE_SCALAR(Class, Tag, Name)                     \
  class Class : public PrimitiveScalarBase<Scalar::Type::Tag> {        \
   public:                                                             \
    using PrimitiveScalarBase<Scalar::Type::Tag>::PrimitiveScalarBase; \
    std::string TypeName() const override { return Name; }             \
  };

VONDREL_PRIMITIVE_SCALAR(StringScalar, String, "utf8")
VONDREL_PRIMITIVE_SCALAR(F32Scalar, F32, "float")
VONDREL_PRIMITIVE_SCALAR(F64Scalar, F64, "double")
VONDREL_PRIMITIVE_SCALAR(I8Scalar, I8, "int8")
VONDREL_PRIMITIVE_SCALAR(I16Scalar, I16, "int16")
VONDREL_PRIMITIVE_SCALAR(I32Scalar, I32, "int32")
VONDREL_PRIMITIVE_SCALAR(I64Scalar, I64, "int64")
VONDREL_PRIMITIVE_SCALAR(UI8Scalar, UI8, "uint8")
VONDREL_PRIMITIVE_SCALAR(UI16Scalar, UI16, "uint16")
VONDREL_PRIMITIVE_SCALAR(UI32Scalar, UI32, "uint32")
VONDREL_PRIMITIVE_SCALAR(UI64Scalar, UI64, "uint64")
VONDREL_PRIMITIVE_SCALAR(BoolScalar, Bool, "bool")
#undef VONDREL_PRIMITIVE_SCALAR

// A signed 64-bit count of `unit`s: since the epoch (timestamp), a length
// (duration) or a time of day (time64).
class TemporalScalar : public Scalar {
 public:
  TemporalScalar(int64_t value, TimeUnit unit, bool is_valid = true)
      : Scalar(is_valid), value(value), unit(unit) {}
  int64_t value;
  TimeUnit unit;
};

// `value` counts units since the epoch in UTC. `tz` is the time zone the
// value is shown in (an IANA name such as "Europe/Berlin", or a fixed offset
// such as "+01:00"); empty for a naive timestamp.
class TimestampScalar : public TemporalScalar {
 public:
  TimestampScalar(int64_t value, TimeUnit unit, bool is_valid = true, std::string tz = {})
      : TemporalScalar(value, unit, is_valid), tz(std::move(tz)) {}
  Type type() const override { return Type::Timestamp; }
  // UTC calendar form "%Y-%m-%d %H:%M:%S" (fraction truncated toward zero),
  // whatever the time zone.
  std::string ToString() const override;
  std::string TypeName() const override { return "timestamp"; }

  std::string tz;
};

class DurationScalar : public TemporalScalar {
 public:
  using TemporalScalar::TemporalScalar;
  Type type() const override { return Type::Duration; }
  std::string ToString() const override;  // e.g. 1500ms
  std::string TypeName() const override { return "duration"; }
};

class Time64Scalar : public TemporalScalar {
 public:
  using TemporalScalar::TemporalScalar;
  Type type() const override { return Type::Time64; }
  std::string ToString() const override;  // e.g. 3600s
  std::string TypeName() const override { return "time64"; }
};

class BinaryScalar : public Scalar {
 public:
  explicit BinaryScalar(std::string value, bool is_valid = true)
      : Scalar(is_valid), value(std::move(value)) {}
  Type type() const override { return Type::Binary; }
  std::string ToString() const override;  // b'\x41\x0a'
  std::string TypeName() const override { return "binary"; }
  std::string value;
};

class Date32Scalar : public Scalar {
 public:
  explicit Date32Scalar(int32_t value, bool is_valid = true) : Scalar(is_valid), value(value) {}
  Type type() const override { return Type::Date32; }
  std::string ToString() const override;
  std::string TypeName() const override { return "date32[day]"; }
  int32_t value;  // days since 1970-01-01
};

// A new scalar of the same class in `unit`. Towards a coarser unit the value
// is divided (truncating toward zero). Towards a finer unit it is multiplied;
// a product outside the signed 64-bit range saturates and marks the result
// invalid. A timestamp keeps its time zone.
template <typename T>
std::shared_ptr<T> ConvertTimeUnit(const std::shared_ptr<T>& scalar, const Scalar::TimeUnit& unit);

extern template std::shared_ptr<TimestampScalar> ConvertTimeUnit(
    const std::shared_ptr<TimestampScalar>&, const Scalar::TimeUnit&);
extern template std::shared_ptr<DurationScalar> ConvertTimeUnit(
    const std::shared_ptr<DurationScalar>&, const Scalar::TimeUnit&);

}  // namespace vondrel
