// Small fixtures for runtime-kit tests: a host context that records
// diagnostics, and a way to run one kernel entry on a hand-made frame.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tfrt/runtime.h"

namespace rtkit_test {

struct TestHost {
  TestHost()
      : host(std::make_unique<tfrt::HostContext>(
            [this](const tfrt::DecodedDiagnostic& d) { diagnostics.emplace_back(d.message()); },
            tfrt::CreateMallocAllocator(), tfrt::CreateSingleThreadedWorkQueue())) {
    auto request = tfrt::RequestContextBuilder(host.get(), &resources).build();
    exec_ctx = std::make_unique<tfrt::ExecutionContext>(std::move(*request));
  }

  // Runs `entry` on the given operands and attributes with `num_results`
  // result slots; returns the slots.
  std::vector<tsl::RCReference<tsl::AsyncValue>> Run(tfrt::AsyncKernelImplementation entry,
                                                     std::vector<tsl::AsyncValue*> args,
                                                     std::vector<tfrt::AttributeValue> attrs,
                                                     size_t num_results,
                                                     const std::string& name = "test.kernel") {
    std::vector<tsl::RCReference<tsl::AsyncValue>> results(num_results);
    tfrt::AsyncKernelFrame frame(*exec_ctx);
    frame.Reset(name, args.data(), args.size(), attrs.data(), attrs.size(), results.data(),
                results.size());
    entry(&frame);
    return results;
  }

  std::vector<std::string> diagnostics;
  std::unique_ptr<tfrt::HostContext> host;
  tfrt::ResourceContext resources;
  std::unique_ptr<tfrt::ExecutionContext> exec_ctx;
};

template <typename T>
tfrt::AttributeValue Scalar(tfrt::AttributeKind kind, T value) {
  tfrt::AttributeValue a;
  a.kind = kind;
  a.size = sizeof(T);
  std::memcpy(&a.bits, &value, sizeof(T));
  return a;
}

inline tfrt::AttributeValue Str(const std::string& s) {
  tfrt::AttributeValue a;
  a.kind = tfrt::AttributeKind::kString;
  a.size = static_cast<uint32_t>(s.size());
  a.data = s.data();
  return a;
}

}  // namespace rtkit_test
