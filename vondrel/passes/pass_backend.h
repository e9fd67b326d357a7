// The view of a backend that optimisation passes are given (the backend
// interface, vondrel/driver/backend.h, extends it).
#pragma once

#include <memory>

namespace tsl {
class AsyncValue;
}

namespace vondrel {

class Metadata;

// The view of a backend that optimisation passes are given.
class PassBackendInterface {
 public:
  virtual ~PassBackendInterface();
  // Table metadata of an input value that holds a table of this backend.
  virtual std::shared_ptr<Metadata> GetMetadata(tsl::AsyncValue* value) const = 0;
};

}  // namespace vondrel
