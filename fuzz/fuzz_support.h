// What the fuzz targets share: a quiet process (no log output per input) and
// a host context with the runtime's own kernels.
#pragma once

#include <memory>
#include <ostream>
#include <streambuf>

#include "tfrt/host_context.h"
#include "tfrt/logging.h"
#include "runtime/logging.h"
#include "runtime/vond_helper.h"
#include "vondrel/driver/basic_kernels.h"

namespace vondrel::fuzz {

// Silences the runtime's and the runtime support's logs once per process.
inline void Quiet() {
  static const bool done = [] {
    struct NullBuffer : std::streambuf {
      int overflow(int c) override { return c; }
    };
    static NullBuffer buffer;
    static std::ostream null(&buffer);
    vond::log::SetStreamSink(null);
    tsl::SetLogSink([](tsl::LogSeverity, std::string_view) {});
    return true;
  }();
  (void)done;
}

// A host context with the constants kernels, the runtime's basic kernel sets
// and the basic value kernels.
inline std::unique_ptr<tfrt::HostContext> NewHost() {
  auto host = vond::CreateHostContext();
  vond::RegisterVondBuiltinKernels(*host->GetKernelRegistry());
  vondrel::RegisterVondrelBasicKernels(*host->GetKernelRegistry());
  return host;
}

}  // namespace vondrel::fuzz
