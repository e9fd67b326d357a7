// Building BEF images. Used by ConvertMLIRToBEF and by tests; the writer does
// not validate what it is given (the loader does).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "tfrt/bef.h"
#include "tfrt/kernel.h"

namespace tfrt {

class BefWriter {
 public:
  struct Kernel {
    std::string name;
    std::vector<uint32_t> operands;    // registers read
    std::vector<uint32_t> results;     // registers defined
    std::vector<uint32_t> attributes;  // indices from Add*Attribute
    std::string location;              // op location for the debug section
  };
  struct Function {
    std::string name;
    uint32_t num_registers = 0;
    std::vector<uint32_t> arguments;  // registers defined by the arguments
    std::vector<uint32_t> results;    // registers returned
    std::vector<Kernel> kernels;
  };

  // Attribute table entries; each returns the attribute's index.
  uint32_t AddScalarAttribute(AttributeKind kind, uint64_t bits);
  uint32_t AddBoolAttribute(bool value) {
    return AddScalarAttribute(AttributeKind::kI1, value ? 1 : 0);
  }
  template <typename T>
  uint32_t AddIntAttribute(AttributeKind kind, T value) {
    static_assert(std::is_integral_v<T> && sizeof(T) <= sizeof(uint64_t),
                  "an integer attribute takes an integer type of at most 8 bytes");
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(T));
    return AddScalarAttribute(kind, bits);
  }
  uint32_t AddF32Attribute(float value);
  uint32_t AddF64Attribute(double value);
  uint32_t AddStringAttribute(std::string_view value);
  uint32_t AddUnsupportedAttribute(std::string_view description);

  void AddFunction(Function function) { functions_.push_back(std::move(function)); }

  // The image; the debug section is written when asked and some kernel has a
  // location.
  BefBuffer Finish(bool with_debug_info = true);

 private:
  uint32_t AddString(std::string_view s);
  uint32_t AddKernelName(std::string_view name);

  struct Attr {
    AttributeKind kind;
    uint32_t size;
    uint64_t payload;
  };
  std::vector<std::string> strings_;
  std::unordered_map<std::string, uint32_t> string_index_;
  std::vector<Attr> attributes_;
  std::vector<uint32_t> kernel_names_;
  std::unordered_map<uint32_t, uint32_t> kernel_name_index_;
  std::vector<Function> functions_;
};

}  // namespace tfrt
