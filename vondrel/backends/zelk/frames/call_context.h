// The context of one execution on this backend: what a call of `execute`
// keeps for itself while its kernels run, so that calls on several threads at
// once never see each other's state.
//
// A call's context is made when the request begins (ZelkBackend::BeginCall)
// and is the current context of the request's thread until it ends; kernels
// run on that thread and find it with CurrentCall(). Work a kernel hands to
// the CPU pool takes what it needs of the context with it (a pool thread
// serves many calls and has no current call). The context holds:
//   - the kinds of text the call read in (object_origins.h), which decide
//     whether its text results go back as pandas' Arrow-backed strings;
//   - the object arrays its text columns came from, one reference each, and
//     the origins remembered for them: released when the call ends (the
//     context takes the interpreter lock for that itself);
//   - the NumPy arrays whose memory its columns shared and no longer use
//     (LentArrays), given back when the call ends, with the lock its end
//     holds, rather than each taking the lock mid-run where its last column
//     goes;
//   - its Parquet reads still decoding, which its writers await;
//   - its backend options (backend_options.h): the defaults with the
//     request's own "-B" values applied (ZelkBackend::SetBackendOptions).
// A thread outside any call (a test that runs kernels directly) has a
// context of its own that lasts as long as the thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <arrow/type_fwd.h>

#include "vondrel/backends/zelk/support/backend_options.h"
#include "vondrel/driver/backend.h"
#include "zelk/io/parquet.h"

typedef struct _object PyObject;

namespace zelkbe {

// References to Python objects that memory lent to a call's columns held,
// and buffers of pyarrow's over such memory (which give it back with the
// interpreter lock), given back when the call ends. Shared by the call and
// the memory, which may outlive it: once the call has ended, memory gives its
// reference back itself.
class LentArrays {
 public:
  // Takes over the reference `object` holds while the call runs (true);
  // false once it has ended, the reference left to the caller.
  bool TakeOver(PyObject* object);
  // The same for a buffer whose release takes the interpreter lock.
  bool TakeOver(std::shared_ptr<arrow::Buffer>* buffer);
  // Gives back every reference taken over and takes no more. With the
  // interpreter lock held.
  void Close();

 private:
  std::mutex mu_;
  bool open_ = true;
  std::vector<PyObject*> objects_;
  std::vector<std::shared_ptr<arrow::Buffer>> buffers_;
};

// The array (or every array of the column or table) with each buffer that
// an Arrow memory pool does not own (pyarrow's buffer over a NumPy array or
// another Python object, whose release takes the interpreter lock) seen
// through one that, let go of while the current call runs, leaves it to the
// call (LentArrays): a column dropped mid-run takes no lock. Unchanged
// outside a call, or when every buffer is a pool's. Call with arrays made
// from Python objects (pyarrow's conversions).
std::shared_ptr<arrow::ArrayData> LentToCall(const std::shared_ptr<arrow::ArrayData>& data);
std::shared_ptr<arrow::ChunkedArray> LentToCall(const std::shared_ptr<arrow::ChunkedArray>& array);
std::shared_ptr<arrow::Table> LentToCall(const std::shared_ptr<arrow::Table>& table);

class CallContext final : public vondrel::CallState {
 public:
  // Becomes the current context of this thread.
  CallContext();
  // Releases what the call holds (taking the interpreter lock when it holds
  // Python objects) and gives the thread back the context it had before.
  ~CallContext() override;
  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;

  // Unique within the process for its whole life: tells the origins of this
  // call from those of others.
  uint64_t id() const { return id_; }

  // The kinds of text read in (object_origins.h).
  std::atomic<bool> arrow_strings_read{false};
  std::atomic<bool> python_strings_read{false};
  std::atomic<bool> other_text_read{false};

  // The call's Parquet reads while they decode (shared with the reads, which
  // may outlive the call).
  const std::shared_ptr<zelk::ParquetReadsInFlight>& parquet_reads() const {
    return parquet_reads_;
  }

  // The options the call's kernels run under: the defaults, then the
  // request's own values. Set before the call's kernels run, read-only after.
  BackendOptions backend_options;

  // Keeps one reference to `object` until the call ends (takes the
  // interpreter lock for the count).
  void HoldObject(PyObject* object);

  // The time-zone objects of the zoned columns read in, by the zone's name in
  // the Arrow type (a name pyarrow gives several objects, "UTC" for
  // `tzlocal()` on a machine in UTC, is one entry): a zoned result goes back to
  // pandas with the object its input had (a `zoneinfo` zone, a fixed offset,
  // `tzlocal()`), as pandas keeps it. NoteZone keeps a reference (with the
  // interpreter lock held); ZoneNamed gives it borrowed, or null when the
  // call read no zone of that name or two objects of it that Python finds unequal.
  void NoteZone(const std::string& name, PyObject* zone);
  PyObject* ZoneNamed(const std::string& name);

  // Where memory lent to the call's columns leaves its references when the
  // call no longer uses it; none for a thread's own context, which never
  // ends.
  const std::shared_ptr<LentArrays>& lent_arrays() const { return lent_arrays_; }

 private:
  friend CallContext& CurrentCall();
  struct ForThread {};
  explicit CallContext(ForThread);

  const uint64_t id_;
  CallContext* previous_ = nullptr;
  bool installed_ = false;
  std::shared_ptr<zelk::ParquetReadsInFlight> parquet_reads_;
  std::shared_ptr<LentArrays> lent_arrays_;
  std::mutex mu_;
  std::vector<PyObject*> objects_;
  std::map<std::string, PyObject*> zones_;  // null: several objects of the name
};

// The context of the call this thread runs.
CallContext& CurrentCall();

// The backend options of the call this thread runs (its kernels run on it; a
// task handed to the CPU pool takes the values it needs with it).
inline const BackendOptions& CurrentBackendOptions() { return CurrentCall().backend_options; }

}  // namespace zelkbe
