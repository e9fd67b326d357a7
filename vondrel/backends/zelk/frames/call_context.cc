// The context of one execution, and the current one of each thread.
#include "vondrel/backends/zelk/frames/call_context.h"

#include <pybind11/pybind11.h>

#include "vondrel/backends/zelk/frames/object_origins.h"
#include "vondrel/backends/zelk/frames/python_bridge.h"

namespace zelkbe {
namespace {

std::atomic<uint64_t> next_call_id{1};

thread_local CallContext* current_call = nullptr;

}  // namespace

CallContext::CallContext()
    : id_(next_call_id.fetch_add(1)),
      previous_(current_call),
      installed_(true),
      parquet_reads_(std::make_shared<zelk::ParquetReadsInFlight>()),
      lent_arrays_(std::make_shared<LentArrays>()) {
  current_call = this;
}

CallContext::CallContext(ForThread)
    : id_(next_call_id.fetch_add(1)),
      parquet_reads_(std::make_shared<zelk::ParquetReadsInFlight>()) {}

CallContext::~CallContext() {
  ForgetTextOrigins(*this);
  std::vector<PyObject*> objects;
  {
    std::lock_guard<std::mutex> lock(mu_);
    objects.swap(objects_);
  }
  if (!objects.empty()) {
    python::InterpreterLock lock;
    for (PyObject* object : objects) Py_DECREF(object);
  }
  if (lent_arrays_ != nullptr) lent_arrays_->Close();
  if (installed_) current_call = previous_;
}

bool LentArrays::TakeOver(PyObject* object) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!open_) return false;
  objects_.push_back(object);
  return true;
}

void LentArrays::Close() {
  std::vector<PyObject*> objects;
  {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = false;
    objects.swap(objects_);
  }
  if (objects.empty() || Py_IsInitialized() == 0) return;
  python::InterpreterLock held;
  for (PyObject* object : objects) Py_DECREF(object);
}

void CallContext::HoldObject(PyObject* object) {
  python::InterpreterLock held;
  Py_INCREF(object);
  std::lock_guard<std::mutex> lock(mu_);
  objects_.push_back(object);
}

void CallContext::NoteZone(const std::string& name, PyObject* zone) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto found = zones_.find(name);
    if (found != zones_.end()) {
      if (found->second != zone) found->second = nullptr;
      return;
    }
    // (a thread's own context keeps a few names only)
    if (!installed_ && zones_.size() >= 64) return;
    zones_.emplace(name, zone);
  }
  HoldObject(zone);
}

PyObject* CallContext::ZoneNamed(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  auto found = zones_.find(name);
  return found == zones_.end() ? nullptr : found->second;
}

CallContext& CurrentCall() {
  if (current_call != nullptr) return *current_call;
  // Never destroyed: a thread's own context may hold Python objects, which
  // must not be released without the interpreter.
  thread_local CallContext* own = new CallContext(CallContext::ForThread{});
  return *own;
}

}  // namespace zelkbe
