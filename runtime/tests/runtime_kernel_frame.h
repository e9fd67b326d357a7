// Test support: runs one registered kernel directly on a frame, without a
// program image.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tfrt/host_context.h"
#include "tfrt/kernel.h"

namespace vond::testing {

// An attribute value as a program image would hand it to a kernel.
template <typename T>
tfrt::AttributeValue NumericAttr(tfrt::AttributeKind kind, T value) {
  tfrt::AttributeValue a;
  a.kind = kind;
  std::memcpy(&a.bits, &value, sizeof(T));
  return a;
}

inline tfrt::AttributeValue StringAttr(const std::string& text) {
  tfrt::AttributeValue a;
  a.kind = tfrt::AttributeKind::kString;
  a.data = text.data();
  a.size = static_cast<uint32_t>(text.size());
  return a;
}

// Runs kernel `name` of `host` with operands, attributes and one result slot;
// returns the result.
inline tsl::RCReference<tsl::AsyncValue> RunKernel(tfrt::HostContext& host, const std::string& name,
                                                   std::vector<tsl::AsyncValue*> args,
                                                   std::vector<tfrt::AttributeValue> attrs) {
  tfrt::AsyncKernelImplementation fn = host.GetKernelRegistry()->GetKernel(name);
  EXPECT_NE(fn, nullptr) << name;
  if (fn == nullptr) return {};
  tfrt::ResourceContext resources;
  auto request = tfrt::RequestContextBuilder(&host, &resources).build();
  EXPECT_TRUE(static_cast<bool>(request));
  if (!request) {
    llvm::consumeError(request.takeError());
    return {};
  }
  tfrt::ExecutionContext exec_ctx(std::move(*request));
  tfrt::AsyncKernelFrame frame(exec_ctx);
  std::vector<tsl::RCReference<tsl::AsyncValue>> results(1);
  frame.Reset(name, args.data(), args.size(), attrs.data(), attrs.size(), results.data(),
              results.size());
  fn(&frame);
  return std::move(results[0]);
}

}  // namespace vond::testing
