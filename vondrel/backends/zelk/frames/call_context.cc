// The context of one execution, and the current one of each thread.
#include "vondrel/backends/zelk/frames/call_context.h"

#include <pybind11/pybind11.h>

#include <arrow/array/data.h>
#include <arrow/buffer.h>
#include <arrow/chunked_array.h>
#include <arrow/table.h>

#include "vondrel/backends/zelk/frames/object_origins.h"
#include "vondrel/backends/zelk/frames/python_bridge.h"

namespace zelkbe {
namespace {

// Atomic, because calls begin on several threads at once and must not share an id.
std::atomic<uint64_t> next_call_id{1};

// Null on a thread that runs no call; CurrentCall then falls back to the thread's own context.
thread_local CallContext* current_call = nullptr;

}  // namespace

// Remembers the context it replaces, so contexts can nest on a thread. They must end on that
// thread in reverse order, or the destructor would restore the wrong one.
CallContext::CallContext()
    : id_(next_call_id.fetch_add(1)),
      previous_(current_call),
      installed_(true),
      parquet_reads_(std::make_shared<zelk::ParquetReadsInFlight>()),
      lent_arrays_(std::make_shared<LentArrays>()) {
  current_call = this;
}

// Leaves `current_call` alone and makes no LentArrays, which is how LentToCall recognises that no
// call is running and returns its input as it is.
CallContext::CallContext(ForThread)
    : id_(next_call_id.fetch_add(1)),
      parquet_reads_(std::make_shared<zelk::ParquetReadsInFlight>()) {}

CallContext::~CallContext() {
  ForgetTextOrigins(*this);
  std::vector<PyObject*> objects;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The list is emptied under the mutex but released after it. Dropping a reference can run
    // Python code, and waiting for the interpreter lock with `mu_` held could deadlock with
    // HoldObject, which takes the two in the other order.
    objects.swap(objects_);
  }
  if (!objects.empty()) {
    python::InterpreterLock lock;
    for (PyObject* object : objects) Py_DECREF(object);
  }
  // Buffers that outlive the call still share this object; once closed, it refuses what they offer
  // and they release their memory themselves.
  if (lent_arrays_ != nullptr) lent_arrays_->Close();
  if (installed_) current_call = previous_;
}

// Touches no reference count, so it needs no interpreter lock: ownership simply passes to the list
// when the result is true.
bool LentArrays::TakeOver(PyObject* object) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!open_) return false;
  objects_.push_back(object);
  return true;
}

bool LentArrays::TakeOver(std::shared_ptr<arrow::Buffer>* buffer) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!open_) return false;
  // Moving leaves the caller's pointer empty, so the buffer is not released at that point but in
  // Close.
  buffers_.push_back(std::move(*buffer));
  return true;
}

void LentArrays::Close() {
  std::vector<PyObject*> objects;
  std::vector<std::shared_ptr<arrow::Buffer>> buffers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Closing and emptying happen under one lock, so nothing can be added after the swap and be
    // left behind.
    open_ = false;
    objects.swap(objects_);
    buffers.swap(buffers_);
  }
  if ((objects.empty() && buffers.empty()) || Py_IsInitialized() == 0) return;
  python::InterpreterLock held;
  for (PyObject* object : objects) Py_DECREF(object);
  // Cleared while `held` is still in scope. Left to the end of the function, the buffers would go
  // after the lock, since locals are destroyed in reverse order.
  buffers.clear();
}

namespace {

// A view of a buffer lent by another owner than a memory pool, which leaves
// that buffer to the call when it goes while the call runs.
class CallLentBuffer final : public arrow::Buffer {
 public:
  // Covers the same bytes as `lent`, which the base class keeps alive as `parent_`.
  CallLentBuffer(std::shared_ptr<arrow::Buffer> lent, std::shared_ptr<LentArrays> call)
      : arrow::Buffer(lent, 0, lent->size()), call_(std::move(call)) {}
  ~CallLentBuffer() override {
    // Runs before the base class lets go of `parent_`. If the call has ended, TakeOver leaves the
    // pointer in place and the base releases it in the usual way.
    if (call_ != nullptr) call_->TakeOver(&parent_);
  }

 private:
  std::shared_ptr<LentArrays> call_;
};

// A slice has a parent and so does not count as pool-owned, even over pool memory.
bool PoolOwned(const arrow::Buffer& buffer) {
  return buffer.parent() == nullptr && dynamic_cast<const arrow::ResizableBuffer*>(&buffer);
}

// Copies on first change: `out` stays null until a buffer, child or dictionary differs, and
// otherwise the same pointer comes back. Callers compare pointers to see whether anything changed.
// The copy shares the buffers, so no column data is duplicated.
std::shared_ptr<arrow::ArrayData> LentToCall(const std::shared_ptr<arrow::ArrayData>& data,
                                             const std::shared_ptr<LentArrays>& call) {
  if (data == nullptr) return data;
  std::shared_ptr<arrow::ArrayData> out;
  auto copy = [&] {
    if (out == nullptr) out = data->Copy();
    return out.get();
  };
  for (size_t i = 0; i < data->buffers.size(); ++i) {
    const std::shared_ptr<arrow::Buffer>& buffer = data->buffers[i];
    // Buffers already wrapped are skipped, so passing an array through twice does not stack
    // wrappers.
    if (buffer == nullptr || PoolOwned(*buffer) ||
        dynamic_cast<const CallLentBuffer*>(buffer.get()) != nullptr) {
      continue;
    }
    copy()->buffers[i] = std::make_shared<CallLentBuffer>(buffer, call);
  }
  for (size_t i = 0; i < data->child_data.size(); ++i) {
    auto child = LentToCall(data->child_data[i], call);
    if (child != data->child_data[i]) copy()->child_data[i] = std::move(child);
  }
  auto dictionary = LentToCall(data->dictionary, call);
  if (dictionary != data->dictionary) copy()->dictionary = std::move(dictionary);
  return out != nullptr ? out : data;
}

}  // namespace

std::shared_ptr<arrow::ArrayData> LentToCall(const std::shared_ptr<arrow::ArrayData>& data) {
  const std::shared_ptr<LentArrays>& call = CurrentCall().lent_arrays();
  if (call == nullptr) return data;
  return LentToCall(data, call);
}

std::shared_ptr<arrow::ChunkedArray> LentToCall(const std::shared_ptr<arrow::ChunkedArray>& array) {
  const std::shared_ptr<LentArrays>& call = CurrentCall().lent_arrays();
  if (array == nullptr || call == nullptr) return array;
  arrow::ArrayVector chunks;
  chunks.reserve(static_cast<size_t>(array->num_chunks()));
  bool changed = false;
  for (const auto& chunk : array->chunks()) {
    auto data = LentToCall(chunk->data(), call);
    changed = changed || data != chunk->data();
    chunks.push_back(data == chunk->data() ? chunk : arrow::MakeArray(std::move(data)));
  }
  if (!changed) return array;
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), array->type());
}

std::shared_ptr<arrow::Table> LentToCall(const std::shared_ptr<arrow::Table>& table) {
  if (table == nullptr || CurrentCall().lent_arrays() == nullptr) return table;
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns;
  columns.reserve(static_cast<size_t>(table->num_columns()));
  bool changed = false;
  for (const auto& column : table->columns()) {
    columns.push_back(LentToCall(column));
    changed = changed || columns.back() != column;
  }
  if (!changed) return table;
  return arrow::Table::Make(table->schema(), std::move(columns), table->num_rows());
}

// Takes the interpreter lock before `mu_`, the same order as NoteZone, whose caller already holds
// the interpreter lock.
void CallContext::HoldObject(PyObject* object) {
  python::InterpreterLock held;
  Py_INCREF(object);
  std::lock_guard<std::mutex> lock(mu_);
  objects_.push_back(object);
}

// Works in separate locked steps, because comparing two zones can run Python code and must not
// happen with `mu_` held.
void CallContext::NoteZone(const std::string& name, PyObject* zone) {
  PyObject* known = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto found = zones_.find(name);
    if (found != zones_.end()) {
      if (found->second == zone || found->second == nullptr) return;
      known = found->second;
    }
  }
  if (known != nullptr) {
    // Two objects of one zone (each of pandas' Timestamps may carry its own
    // tzlocal()) are one zone when Python finds them equal; the interpreter
    // lock is held, and the compared object is kept by this context.
    const int equal = PyObject_RichCompareBool(known, zone, Py_EQ);
    // A comparison that raises counts as unequal, and its error is cleared so that it does not
    // surface in later Python calls.
    if (equal < 0) PyErr_Clear();
    if (equal == 1) return;
    std::lock_guard<std::mutex> lock(mu_);
    auto found = zones_.find(name);
    // Looked up again, as the entry may have changed while the mutex was free. A null entry is
    // final: the early return above keeps later zones of the name from replacing it.
    if (found != zones_.end() && found->second == known) found->second = nullptr;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto found = zones_.find(name);
    if (found != zones_.end()) return;
    // (a thread's own context keeps a few names only)
    if (!installed_ && zones_.size() >= 64) return;
    zones_.emplace(name, zone);
  }
  // The map holds a bare pointer; this reference keeps the zone alive. It comes after the block
  // because HoldObject locks `mu_` itself, and a std::mutex cannot be locked twice by one thread.
  HoldObject(zone);
}

PyObject* CallContext::ZoneNamed(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  auto found = zones_.find(name);
  return found == zones_.end() ? nullptr : found->second;
}

// The thread's own context is made on first need and not stored in `current_call`, so a call that
// begins later on the thread takes precedence over it.
CallContext& CurrentCall() {
  if (current_call != nullptr) return *current_call;
  // Never destroyed: a thread's own context may hold Python objects, which
  // must not be released without the interpreter.
  thread_local CallContext* own = new CallContext(CallContext::ForThread{});
  return *own;
}

}  // namespace zelkbe
