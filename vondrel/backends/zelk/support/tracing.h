// Names of the trace scopes of the backend's heavier kernels: "kernel:" and
// the kernel name, then key=value parameters as a query string, such as
// "kernel:Join?how=inner&left.shape=100,3". A kernel builds the name only when
// the scope is recorded:
//
//   tfrt::tracing::TracingScope scope(tfrt::tracing::TracingLevel::Default, [&] {
//     return zelkbe::tracing::internal::KernelParams(
//         "Filter", {{"shape", zelkbe::tracing::Shape(table)}});
//   });
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "vondrel/backends/zelk/table/column.h"

namespace zelkbe {

class ZelkTable;

namespace tracing {

// "<rows>,<data columns>".
std::string Shape(std::shared_ptr<ZelkTable> table);
// The data columns' Arrow type names, joined by ",".
std::string DataTypes(std::shared_ptr<ZelkTable> table);
// The data columns' chunk counts (0 for a range column), joined by ",".
std::string NumChunks(std::shared_ptr<ZelkTable> table);
// Null counts joined by ",".
std::string NullCounts(const ColumnVector& columns);
std::string NullCounts(std::shared_ptr<ZelkTable> table);

namespace internal {

// The text of one parameter value.
class AnyStr {
 public:
  AnyStr(std::string text) : text_(std::move(text)) {}  // NOLINT
  AnyStr(const char* text) : text_(text) {}             // NOLINT
  AnyStr(bool value) : text_(value ? "1" : "0") {}      // NOLINT
  template <typename T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  AnyStr(T value) : text_(std::to_string(value)) {}  // NOLINT
  AnyStr(const std::vector<std::string>& texts);     // NOLINT: joined by ","

  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

struct KeyValue {
  std::string key;
  AnyStr value;
};

// "kernel:<name>" then "?k=v&k=v..." (nothing escaped); no "?" without
// parameters.
std::string KernelParams(const std::string& name, const std::vector<KeyValue>& params);

}  // namespace internal
}  // namespace tracing
}  // namespace zelkbe
