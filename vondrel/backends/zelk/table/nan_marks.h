// Floating-point values whose NaN are known to lie under nulls.
//
// pandas counts NaN as missing, the kernel library as a value, so the NaN of
// NumPy float columns are made nulls (missing_values.h). A column read from
// NumPy was already scanned for NaN on the way in (each NaN became a null),
// and a column settled once is known too: its values buffer carries that
// knowledge, so the scan is not repeated. The mark belongs to the buffer
// object, not to its memory: a slice of the array keeps it, a copy or rewrite
// of the values is a new buffer, unmarked.
#pragma once

#include <cstdint>
#include <memory>

#include <arrow/array/data.h>
#include <arrow/buffer.h>
#include <arrow/type.h>

#include "zelk/nan_scan.h"

namespace zelkbe {

// A values buffer that may be marked: every NaN among its values lies under
// an unset bit of one validity buffer, or the values hold no NaN at all.
class NaNMarkedBuffer : public arrow::Buffer {
 public:
  NaNMarkedBuffer(const uint8_t* data, int64_t size) : arrow::Buffer(data, size) {}
  // A view of all of `parent`'s bytes, which it keeps alive.
  explicit NaNMarkedBuffer(const std::shared_ptr<arrow::Buffer>& parent)
      : arrow::Buffer(parent, 0, parent->size()) {}

  // Set once, before the buffer is shared: read as `type`, the values have
  // every NaN under an unset bit of `validity` (null: the values hold none).
  void MarkNaNsUnder(arrow::Type::type type, const std::shared_ptr<arrow::Buffer>& validity) {
    marked_ = true;
    type_ = type;
    has_validity_ = validity != nullptr;
    validity_ = validity;
  }

  // Whether `data`'s valid values (its validity, its values this buffer) are
  // free of NaN.
  bool NoValidNaN(const arrow::ArrayData& data) const {
    if (!marked_ || data.type == nullptr || data.type->id() != type_) return false;
    if (!has_validity_) return true;
    if (data.buffers.empty() || data.buffers[0] == nullptr) return false;
    const std::shared_ptr<arrow::Buffer> validity = validity_.lock();
    return validity != nullptr && validity.get() == data.buffers[0].get();
  }

 private:
  bool marked_ = false;
  arrow::Type::type type_ = arrow::Type::NA;
  bool has_validity_ = false;
  std::weak_ptr<arrow::Buffer> validity_;
};

// Whether the float array `data` is known to hold no NaN at a valid position:
// marked here, or written by a kernel of the library that found none as it
// wrote them (zelk::internal::NaNFreeValues).
inline bool KnownWithoutValidNaN(const arrow::ArrayData& data) {
  if (data.buffers.size() < 2 || data.buffers[1] == nullptr) return false;
  if (const auto* free =
          dynamic_cast<const zelk::internal::NaNFreeValues*>(data.buffers[1].get())) {
    return data.type != nullptr && data.type->id() == free->type();
  }
  const auto* marked = dynamic_cast<const NaNMarkedBuffer*>(data.buffers[1].get());
  return marked != nullptr && marked->NoValidNaN(data);
}

}  // namespace zelkbe
