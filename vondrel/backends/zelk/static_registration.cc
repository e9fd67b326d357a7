// Registers the backend under the target name "zelk" when the module loads.
// Linked as an object file, so the linker cannot drop it.
#include <memory>

#include "vondrel/backends/zelk/zelk_backend.h"
#include "vondrel/driver/backend.h"

namespace {

const bool kZelkBackendRegistered = [] {
  vondrel::RegisterVondrelBackend("zelk", std::make_unique<zelkbe::ZelkBackend>());
  return true;
}();

}  // namespace
