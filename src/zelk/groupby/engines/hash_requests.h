// The aggregations the partitioned engine and the run path serve, and the
// value types each takes: both accumulate them the same way, so they answer
// the same requests.
#pragma once

#include <cstdint>
#include <string>

#include <arrow/type_fwd.h>

#include "zelk/type_dispatch.h"

namespace zelk {
namespace internal {
namespace hash_requests {

enum class Kind { kSum, kMean, kMin, kMax, kCount };

// The kind of a hash aggregate function's name; false for any other name.
inline bool KindOf(const std::string& name, Kind* kind) {
  if (name == "hash_sum") {
    *kind = Kind::kSum;
  } else if (name == "hash_mean") {
    *kind = Kind::kMean;
  } else if (name == "hash_min") {
    *kind = Kind::kMin;
  } else if (name == "hash_max") {
    *kind = Kind::kMax;
  } else if (name == "hash_count") {
    *kind = Kind::kCount;
  } else {
    return false;
  }
  return true;
}

// Whether a request of `kind` takes values of type `id` (after the front
// door's target casts).
inline bool ServesValueType(Kind kind, arrow::Type::type id) {
  switch (kind) {
    case Kind::kCount:  // only the validity bitmap is read
      return id != arrow::Type::NA && id != arrow::Type::SPARSE_UNION &&
             id != arrow::Type::DENSE_UNION && id != arrow::Type::RUN_END_ENCODED &&
             id != arrow::Type::EXTENSION;
    case Kind::kSum:
      return id == arrow::Type::INT64 || id == arrow::Type::UINT64 || id == arrow::Type::DOUBLE;
    case Kind::kMean:
    case Kind::kMin:
    case Kind::kMax:
      return id == arrow::Type::INT32 || id == arrow::Type::INT64 || id == arrow::Type::FLOAT ||
             id == arrow::Type::DOUBLE;
  }
  return false;
}

// The C types of the values read, of those ServesValueType admits; values of
// any other admitted type are read as double:
//   DispatchByType(id, kReadTypes, run, [&] { run(double{}); });
using ReadTypes = TypeSet<int32_t, int64_t, uint64_t, float>;
inline constexpr ReadTypes kReadTypes{};

}  // namespace hash_requests
}  // namespace internal
}  // namespace zelk
