// Object columns of Python strings read into utf8 arrays (see object_strings.h).
#include "vondrel/backends/zelk/frames/text/object_strings.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <string>
#include <utility>

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>

#include <arrow/buffer.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/thread_pool.h>

#include "vondrel/backends/zelk/support/kernel_support.h"
#include "zelk/hash_mix.h"
#include "zelk/parallel.h"

namespace zelkbe {
namespace python {

namespace py = pybind11;

namespace object_strings {
namespace {

template <typename Unit>
int64_t SizeOf(const Unit* s, int64_t n) {
  int64_t size = n;
  bool surrogate = false;
  for (int64_t i = 0; i < n; ++i) {
    const uint32_t c = s[i];
    size += c >= 0x80;
    if constexpr (sizeof(Unit) > 1) {
      size += c >= 0x800;
      surrogate |= (c & ~uint32_t{0x7FF}) == 0xD800;
    }
    if constexpr (sizeof(Unit) == 4) size += c >= 0x10000;
  }
  return surrogate ? -1 : size;
}

template <typename Unit>
uint8_t* Encode(const Unit* s, int64_t n, uint8_t* out) {
  for (int64_t i = 0; i < n; ++i) {
    const uint32_t c = s[i];
    if (c < 0x80) {
      *out++ = static_cast<uint8_t>(c);
    } else if (c < 0x800) {
      *out++ = static_cast<uint8_t>(0xC0 | (c >> 6));
      *out++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *out++ = static_cast<uint8_t>(0xE0 | (c >> 12));
      *out++ = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      *out++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
    } else {
      *out++ = static_cast<uint8_t>(0xF0 | (c >> 18));
      *out++ = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
      *out++ = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      *out++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

int64_t SizeOfUnits(int width, const void* units, int64_t n) {
  switch (width) {
    case 1:
      return SizeOf(static_cast<const uint8_t*>(units), n);
    case 2:
      return SizeOf(static_cast<const uint16_t*>(units), n);
    default:
      return SizeOf(static_cast<const uint32_t*>(units), n);
  }
}

uint8_t* EncodeUnits(int width, const void* units, int64_t n, uint8_t* out) {
  switch (width) {
    case 1:
      return Encode(static_cast<const uint8_t*>(units), n, out);
    case 2:
      return Encode(static_cast<const uint16_t*>(units), n, out);
    default:
      return Encode(static_cast<const uint32_t*>(units), n, out);
  }
}

}  // namespace

int64_t Utf8Size(int width, const void* units, int64_t n) { return SizeOfUnits(width, units, n); }

uint8_t* EncodeUtf8(int width, const void* units, int64_t n, uint8_t* out) {
  return EncodeUnits(width, units, n, out);
}

std::optional<std::vector<int64_t>> BlockStarts(const std::vector<int64_t>& block_bytes) {
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  std::vector<int64_t> starts(block_bytes.size() + 1);
  int64_t at = 0;
  for (size_t k = 0; k < block_bytes.size(); ++k) {
    starts[k] = at;
    if (block_bytes[k] < 0 || block_bytes[k] > kMax - at) return std::nullopt;
    at += block_bytes[k];
  }
  starts.back() = at;
  return starts;
}

}  // namespace object_strings

namespace {

using object_strings::kBlockValues;

// Fewer values than this are read on the calling thread alone.
constexpr int64_t kParallelValues = 4 * kBlockValues;

// What the first pass found in one block.
struct BlockScan {
  int64_t bytes = 0;
  int64_t nulls = 0;
  int64_t nones = 0;
  bool unready = false;    // holds a string not yet in its canonical storage
  bool by_object = false;  // read by object (ScanBlockByObject)
};

// Values ahead whose objects are fetched into the cache: the pass is bound by
// the latency of reading objects scattered over the heap.
constexpr int64_t kPrefetchDistance = 16;

// One conversion's state, shared by the blocks' tasks.
struct TextConversion {
  const uint8_t* base;  // the object pointers
  int64_t stride;
  int64_t n;
  PyObject* pandas_na;
  PyObject* pandas_nat;
  int32_t* sizes;  // offsets + 1: first each value's size, then its end
  uint8_t* bits;   // validity
  uint8_t* data = nullptr;

  PyObject* At(int64_t i) const {
    PyObject* obj;
    std::memcpy(&obj, base + i * stride, sizeof(obj));
    return obj;
  }

  // The first two cache lines of value i (a string's header, and the code
  // units of a short non-ASCII string).
  void Prefetch(int64_t i) const {
    const char* obj = reinterpret_cast<const char*>(At(i));
    __builtin_prefetch(obj);
    __builtin_prefetch(obj + 64);
  }
};

bool Ready(PyObject* str) {
#if PY_VERSION_HEX < 0x030C0000
  return PyUnicode_IS_READY(str);
#else
  (void)str;
  return true;
#endif
}

// The UTF-8 form a non-ASCII string keeps once Python has made it (by
// PyUnicode_AsUTF8 and the like), or nullptr.
const char* CachedUtf8(PyObject* str) {
  if (!PyUnicode_IS_COMPACT(str)) return nullptr;
  return reinterpret_cast<PyCompactUnicodeObject*>(str)->utf8;
}

// The UTF-8 size of a ready string that is not compact ASCII, or -1 when it
// holds a lone surrogate (which UTF-8 cannot encode).
inline int64_t Utf8SizeOfReady(PyObject* str) {
  if (CachedUtf8(str) != nullptr)
    return reinterpret_cast<PyCompactUnicodeObject*>(str)->utf8_length;
  return object_strings::SizeOfUnits(static_cast<int>(PyUnicode_KIND(str)), PyUnicode_DATA(str),
                                     PyUnicode_GET_LENGTH(str));
}

// Whether `obj` is one of the missing values pyarrow's conversion counts.
inline bool IsMissing(const TextConversion& c, PyObject* obj) {
  return obj == Py_None || obj == c.pandas_na || obj == c.pandas_nat ||
         (PyFloat_Check(obj) && std::isnan(PyFloat_AS_DOUBLE(obj)));
}

// First pass over values [r0, r1): sizes, validity, the block's bytes and
// missing values. False when the column cannot be read here. Reads the objects
// only (safe without the interpreter lock while its holder waits).
bool ScanBlock(const TextConversion& shared, int64_t r0, int64_t r1, BlockScan* scan) {
  // A copy held in registers: stores through the byte pointers could
  // otherwise change the shared fields, which would be read again per value.
  const TextConversion c = shared;
  int64_t bytes = 0;
  int64_t nulls = 0;
  int64_t nones = 0;
  bool unready = false;
  // The last non-ASCII string measured: columns of few distinct texts repeat
  // the same objects (pandas shares its categories' texts), which need no
  // second measure. ASCII strings are tested first: a branch that follows
  // the column's kind, where one on "the same object again" would follow its
  // random order.
  PyObject* last = nullptr;
  int32_t last_size = 0;
  // Validity a byte at a time (r0 is a multiple of 8), written once.
  uint8_t byte = 0;
  for (int64_t i = r0; i < r1; ++i) {
    PyObject* obj = c.At(i);
    int32_t size = 0;
    bool valid = false;
    if (i + kPrefetchDistance < r1) c.Prefetch(i + kPrefetchDistance);
    if (obj == nullptr) return false;
    if (Py_IS_TYPE(obj, &PyUnicode_Type)) {
      int64_t length;
      if (PyUnicode_IS_COMPACT_ASCII(obj)) {
        length = PyUnicode_GET_LENGTH(obj);
      } else if (obj == last) {
        length = last_size;
      } else if (!Ready(obj)) {
        // Made through the legacy API: readied on the calling thread, then
        // the block is scanned again.
        unready = true;
        length = -1;
      } else {
        length = Utf8SizeOfReady(obj);
        if (length < 0) return false;  // a lone surrogate: pyarrow reports it
        if (length <= std::numeric_limits<int32_t>::max()) {
          last = obj;
          last_size = static_cast<int32_t>(length);
        }
      }
      // Past 32-bit offsets the column cannot be read here.
      if (length > std::numeric_limits<int32_t>::max()) return false;
      if (length >= 0) {
        size = static_cast<int32_t>(length);
        valid = true;
      }
    } else if (IsMissing(c, obj)) {
      ++nulls;
      nones += obj == Py_None;
    } else {
      return false;
    }
    c.sizes[i] = size;
    bytes += size;
    byte |= static_cast<uint8_t>(valid) << (i & 7);
    if ((i & 7) == 7 || i + 1 == r1) {
      c.bits[i >> 3] = byte;
      byte = 0;
    }
  }
  scan->bytes = bytes;
  scan->nulls = nulls;
  scan->nones = nones;
  scan->unready = unready;
  return true;
}

// Copies size >= 1 bytes; short texts by a few fixed-size moves (a library
// call per value costs more than the copy).
inline void CopyBytes(uint8_t* out, const uint8_t* from, int32_t size) {
  auto pair = [&](auto word) {  // two moves of a word, overlapping
    decltype(word) head, tail;
    std::memcpy(&head, from, sizeof(head));
    std::memcpy(&tail, from + size - sizeof(tail), sizeof(tail));
    std::memcpy(out, &head, sizeof(head));
    std::memcpy(out + size - sizeof(tail), &tail, sizeof(tail));
  };
  if (size == 1) {
    out[0] = from[0];
  } else if (size < 4) {
    out[0] = from[0];
    out[size / 2] = from[size / 2];
    out[size - 1] = from[size - 1];
  } else if (size <= 8) {
    pair(uint32_t{0});
  } else if (size <= 16) {
    pair(uint64_t{0});
  } else {
    std::memcpy(out, from, static_cast<size_t>(size));
  }
}

// Second pass over values [r0, r1): their bytes from `at` on, and their ends.
void WriteBlock(const TextConversion& shared, int64_t r0, int64_t r1, int64_t at) {
  const TextConversion c = shared;  // in registers (see ScanBlock)
  // The last non-ASCII string written, and where its bytes are in the
  // output (ASCII first: see ScanBlock).
  PyObject* last = nullptr;
  const uint8_t* last_bytes = nullptr;
  for (int64_t i = r0; i < r1; ++i) {
    const int32_t size = c.sizes[i];
    if (size > 0) {  // a string: missing values and empty strings have no bytes
      if (i + kPrefetchDistance < r1 && c.sizes[i + kPrefetchDistance] > 0) {
        c.Prefetch(i + kPrefetchDistance);
      }
      PyObject* obj = c.At(i);
      uint8_t* out = c.data + at;
      if (PyUnicode_IS_COMPACT_ASCII(obj)) {
        CopyBytes(out, static_cast<const uint8_t*>(PyUnicode_DATA(obj)), size);
      } else if (obj == last) {
        CopyBytes(out, last_bytes, size);
      } else {
        if (const char* utf8 = CachedUtf8(obj)) {
          CopyBytes(out, reinterpret_cast<const uint8_t*>(utf8), size);
        } else {
          object_strings::EncodeUnits(static_cast<int>(PyUnicode_KIND(obj)), PyUnicode_DATA(obj),
                                      PyUnicode_GET_LENGTH(obj), out);
        }
        last = obj;
        last_bytes = out;
      }
      at += size;
    }
    c.sizes[i] = static_cast<int32_t>(at);
  }
}

// Blocks of few distinct objects (pandas shares one str per distinct text
// when it makes a column from Arrow data, and repeated literals are one
// object) are read by object: the first pass numbers the block's objects in
// a small table and keeps each row's number, so the second pass reads a
// byte per row instead of its object and size, and copies short texts from
// the table in one move.

// Objects a block may number (a number fits a byte), and the bits of the
// table that finds them (twice as many slots).
constexpr int kMemoObjects = 64;
constexpr int kMemoSlotBits = 7;
constexpr uint8_t kNoObject = 0xFF;
// Texts of at most this many bytes are copied from the table.
constexpr int32_t kMemoBytes = 16;

struct MemoEntry {
  PyObject* obj;
  int32_t size;  // UTF-8 bytes; 0 when missing
  bool valid;
  bool none;
  uint8_t bytes[kMemoBytes];  // the text, when it fits (zeros after it)
};

struct BlockMemo {
  int count = 0;
  MemoEntry entries[kMemoObjects];
};

enum class ObjectScan {
  kRead,
  kPlain,   // more objects than the table holds, or a string not ready: ScanBlock reads it
  kFailed,  // ScanBlock's false
};

// Numbers `obj`, an object not yet in `memo`, as entry `memo->count`:
// kRead, or what ScanBlock would make of it (see ObjectScan).
ObjectScan AddObject(const TextConversion& c, PyObject* obj, BlockMemo* memo) {
  if (obj == nullptr) return ObjectScan::kFailed;
  MemoEntry& e = memo->entries[memo->count];
  e.obj = obj;
  e.size = 0;
  e.valid = false;
  e.none = false;
  std::memset(e.bytes, 0, sizeof(e.bytes));
  if (Py_IS_TYPE(obj, &PyUnicode_Type)) {
    int64_t length;
    const void* utf8 = nullptr;
    if (PyUnicode_IS_COMPACT_ASCII(obj)) {
      length = PyUnicode_GET_LENGTH(obj);
      utf8 = PyUnicode_DATA(obj);
    } else if (!Ready(obj)) {
      return ObjectScan::kPlain;
    } else {
      length = Utf8SizeOfReady(obj);
      if (length < 0) return ObjectScan::kFailed;  // a lone surrogate
      utf8 = CachedUtf8(obj);
    }
    if (length > std::numeric_limits<int32_t>::max()) return ObjectScan::kFailed;
    e.size = static_cast<int32_t>(length);
    e.valid = true;
    if (length <= kMemoBytes) {
      if (utf8 != nullptr) {
        std::memcpy(e.bytes, utf8, static_cast<size_t>(length));
      } else {
        object_strings::EncodeUnits(static_cast<int>(PyUnicode_KIND(obj)), PyUnicode_DATA(obj),
                                    PyUnicode_GET_LENGTH(obj), e.bytes);
      }
    }
  } else if (IsMissing(c, obj)) {
    e.none = obj == Py_None;
  } else {
    return ObjectScan::kFailed;
  }
  ++memo->count;
  return ObjectScan::kRead;
}

// First pass over values [r0, r1) by object: each row's number in `ids`,
// its objects in `memo`, the block's bytes and missing values (the second
// pass writes the validity). Reads the objects only, as ScanBlock, and
// refuses what it refuses.
ObjectScan ScanBlockByObject(const TextConversion& c, int64_t r0, int64_t r1, uint8_t* ids,
                             BlockMemo* memo, BlockScan* scan) {
  constexpr size_t kSlots = size_t{1} << kMemoSlotBits;
  uint8_t slots[kSlots];
  std::memset(slots, kNoObject, sizeof(slots));
  // Rows per object, which give the block's bytes and missing values.
  int64_t rows[kMemoObjects] = {};
  const uint8_t* base = c.base;
  const int64_t stride = c.stride;
  const MemoEntry* entries = memo->entries;
  for (int64_t i = r0; i < r1; ++i) {
    PyObject* obj;
    std::memcpy(&obj, base + i * stride, sizeof(obj));
    size_t h = static_cast<size_t>((reinterpret_cast<uintptr_t>(obj) >> 4) *
                                       zelk::internal::kGoldenRatio64 >>
                                   (64 - kMemoSlotBits));
    uint8_t id;
    for (;;) {
      id = slots[h];
      if (id == kNoObject || entries[id].obj == obj) break;
      h = (h + 1) & (kSlots - 1);
    }
    if (__builtin_expect(id == kNoObject, 0)) {
      if (memo->count == kMemoObjects) return ObjectScan::kPlain;
      id = static_cast<uint8_t>(memo->count);
      const ObjectScan added = AddObject(c, obj, memo);
      if (added != ObjectScan::kRead) return added;
      slots[h] = id;
    }
    ids[i] = id;
    ++rows[id];
  }
  int64_t bytes = 0;
  int64_t nulls = 0;
  int64_t nones = 0;
  for (int k = 0; k < memo->count; ++k) {
    const MemoEntry& e = entries[k];
    bytes += rows[k] * e.size;
    nulls += e.valid ? 0 : rows[k];
    nones += e.none ? rows[k] : 0;
  }
  scan->bytes = bytes;
  scan->nulls = nulls;
  scan->nones = nones;
  scan->unready = false;
  scan->by_object = true;
  return ObjectScan::kRead;
}

// Second pass over values [r0, r1) read by object: their bytes from `at` on
// (the block's bytes end at `end`), their ends and their validity.
void WriteBlockByObject(const TextConversion& shared, int64_t r0, int64_t r1, int64_t at,
                        int64_t end, const uint8_t* ids, const BlockMemo& memo) {
  const TextConversion c = shared;  // in registers (see ScanBlock)
  // Where a long text that needs encoding was first written.
  const uint8_t* written[kMemoObjects] = {};
  uint8_t byte = 0;
  for (int64_t i = r0; i < r1; ++i) {
    const uint8_t id = ids[i];
    const MemoEntry& e = memo.entries[id];
    const int32_t size = e.size;
    uint8_t* out = c.data + at;
    if (size <= kMemoBytes) {
      // The whole table entry where the block has room for it (the rows
      // after write over its tail), else the text alone.
      if (at + kMemoBytes <= end) {
        std::memcpy(out, e.bytes, kMemoBytes);
      } else if (size > 0) {
        std::memcpy(out, e.bytes, static_cast<size_t>(size));
      }
    } else if (PyUnicode_IS_COMPACT_ASCII(e.obj)) {
      CopyBytes(out, static_cast<const uint8_t*>(PyUnicode_DATA(e.obj)), size);
    } else if (const char* utf8 = CachedUtf8(e.obj)) {
      CopyBytes(out, reinterpret_cast<const uint8_t*>(utf8), size);
    } else if (written[id] != nullptr) {
      CopyBytes(out, written[id], size);
    } else {
      object_strings::EncodeUnits(static_cast<int>(PyUnicode_KIND(e.obj)), PyUnicode_DATA(e.obj),
                                  PyUnicode_GET_LENGTH(e.obj), out);
      written[id] = out;
    }
    at += size;
    c.sizes[i] = static_cast<int32_t>(at);
    // Validity a byte at a time (r0 is a multiple of 8), written once.
    byte |= static_cast<uint8_t>(e.valid) << (i & 7);
    if ((i & 7) == 7 || i + 1 == r1) {
      c.bits[i >> 3] = byte;
      byte = 0;
    }
  }
}

}  // namespace

std::shared_ptr<arrow::Array> ObjectStringsToArray(const py::array& values, bool* nulls_are_none) {
  if (nulls_are_none != nullptr) *nulls_are_none = false;
  if (values.ndim() != 1 || values.dtype().kind() != 'O') return nullptr;
  const int64_t n = values.shape(0);
  if (n == 0) return nullptr;  // pyarrow gives the null type
  static PyObject* pandas_na = nullptr;
  static PyObject* pandas_nat = nullptr;
  if (pandas_na == nullptr) {
    py::module_ missing = py::module_::import("pandas._libs.missing");
    py::module_ tslibs = py::module_::import("pandas._libs.tslibs");
    pandas_na = py::object(missing.attr("NA")).release().ptr();
    pandas_nat = py::object(tslibs.attr("NaT")).release().ptr();
  }

  auto offsets = arrow::AllocateBuffer((n + 1) * sizeof(int32_t));
  if (!offsets.ok()) ThrowMemoryError(offsets.status());
  auto validity = arrow::AllocateBuffer(arrow::bit_util::BytesForBits(n));
  if (!validity.ok()) ThrowMemoryError(validity.status());
  auto* offset = reinterpret_cast<int32_t*>((*offsets)->mutable_data());
  offset[0] = 0;
  TextConversion c{static_cast<const uint8_t*>(values.data()),
                   values.strides(0),
                   n,
                   pandas_na,
                   pandas_nat,
                   offset + 1,
                   (*validity)->mutable_data()};

  const int64_t blocks = (n + kBlockValues - 1) / kBlockValues;
  const bool parallel = n >= kParallelValues && zelk::internal::GetPoolCapacity() > 1 &&
                        !arrow::internal::GetCpuThreadPool()->OwnsThisThread();
  // The calling thread holds the interpreter lock and takes blocks itself
  // beside the pool's tasks: it never waits for a pool task to start (one
  // queued behind work that needs the lock would never come).
  auto each_block = [&](const std::function<void(int64_t, int64_t, int64_t)>& fn) {
    auto block = [&](int64_t b) {
      const int64_t r0 = b * kBlockValues;
      fn(b, r0, std::min(n, r0 + kBlockValues));
      return arrow::Status::OK();
    };
    if (!parallel) {
      for (int64_t b = 0; b < blocks; ++b) (void)block(b);
      return;
    }
    arrow::Status st =
        zelk::internal::ExecuteClaimedWithCaller(blocks, zelk::internal::GetPoolCapacity(), block);
    if (!st.ok()) throw std::runtime_error(st.ToString());
  };

  std::vector<BlockScan> scans(static_cast<size_t>(blocks));
  // Per row its object's number and per block its objects, for the blocks
  // read by object.
  auto ids_buffer = arrow::AllocateBuffer(n);
  if (!ids_buffer.ok()) ThrowMemoryError(ids_buffer.status());
  uint8_t* ids = (*ids_buffer)->mutable_data();
  std::vector<BlockMemo> memos(static_cast<size_t>(blocks));
  std::atomic<bool> failed{false};
  each_block([&](int64_t b, int64_t r0, int64_t r1) {
    if (failed.load(std::memory_order_relaxed)) return;
    BlockScan& scan = scans[static_cast<size_t>(b)];
    const ObjectScan by_object =
        ScanBlockByObject(c, r0, r1, ids, &memos[static_cast<size_t>(b)], &scan);
    if (by_object == ObjectScan::kFailed ||
        (by_object == ObjectScan::kPlain && !ScanBlock(c, r0, r1, &scan))) {
      failed.store(true, std::memory_order_relaxed);
    }
  });
  if (failed.load()) return nullptr;
  for (int64_t b = 0; b < blocks; ++b) {
    BlockScan& scan = scans[static_cast<size_t>(b)];
    if (!scan.unready) continue;
    const int64_t r0 = b * kBlockValues;
    const int64_t r1 = std::min(n, r0 + kBlockValues);
    for (int64_t i = r0; i < r1; ++i) {
      PyObject* obj = c.At(i);
      if (Py_IS_TYPE(obj, &PyUnicode_Type) && !Ready(obj) && PyUnicode_READY(obj) < 0) {
        PyErr_Clear();
        return nullptr;
      }
    }
    if (!ScanBlock(c, r0, r1, &scan)) return nullptr;
  }

  int64_t nulls = 0;
  int64_t nones = 0;
  std::vector<int64_t> bytes(static_cast<size_t>(blocks));
  for (int64_t b = 0; b < blocks; ++b) {
    nulls += scans[static_cast<size_t>(b)].nulls;
    nones += scans[static_cast<size_t>(b)].nones;
    bytes[static_cast<size_t>(b)] = scans[static_cast<size_t>(b)].bytes;
  }
  if (nulls == n) return nullptr;
  std::optional<std::vector<int64_t>> starts = object_strings::BlockStarts(bytes);
  if (!starts) return nullptr;
  if (nulls_are_none != nullptr) *nulls_are_none = nulls > 0 && nones == nulls;

  auto data = arrow::AllocateBuffer(starts->back());
  if (!data.ok()) ThrowMemoryError(data.status());
  c.data = (*data)->mutable_data();
  each_block([&](int64_t b, int64_t r0, int64_t r1) {
    const size_t k = static_cast<size_t>(b);
    if (scans[k].by_object) {
      WriteBlockByObject(c, r0, r1, (*starts)[k], (*starts)[k + 1], ids, memos[k]);
    } else {
      WriteBlock(c, r0, r1, (*starts)[k]);
    }
  });

  std::shared_ptr<arrow::Buffer> bits;
  if (nulls > 0) bits = std::move(*validity);
  auto array_data =
      arrow::ArrayData::Make(arrow::utf8(), n,
                             {std::move(bits), std::shared_ptr<arrow::Buffer>(std::move(*offsets)),
                              std::shared_ptr<arrow::Buffer>(std::move(*data))},
                             nulls);
  return arrow::MakeArray(array_data);
}

// ---------------------------------------------------------------------------
// Distinct texts of a text column.

namespace {

// A text and its hash, found again by hash first.
struct HashedText {
  uint64_t hash;
  std::string_view text;
};
struct HashedTextHash {
  size_t operator()(const HashedText& t) const { return static_cast<size_t>(t.hash); }
};
struct HashedTextEq {
  bool operator()(const HashedText& a, const HashedText& b) const {
    return a.hash == b.hash && a.text == b.text;
  }
};

// Rows per task of the passes over rows.
constexpr int64_t kPieceRows = int64_t{1} << 16;
// The partition tag of a missing value (partitions number at most 255).
constexpr uint8_t kMissingTag = 255;

using SeenTexts = absl::flat_hash_map<HashedText, int64_t, HashedTextHash, HashedTextEq>;

uint64_t HashText(std::string_view text) { return absl::Hash<std::string_view>{}(text); }

template <typename T>
T* Allocate(int64_t count, std::unique_ptr<arrow::Buffer>* holder) {
  auto buffer = arrow::AllocateBuffer(count * static_cast<int64_t>(sizeof(T)));
  if (!buffer.ok()) throw std::bad_alloc();
  *holder = std::move(*buffer);
  return reinterpret_cast<T*>((*holder)->mutable_data());
}

template <typename ArrayType>
std::unique_ptr<arrow::Buffer> FirstRows(const arrow::ChunkedArray& array) {
  const int64_t n = array.length();
  std::unique_ptr<arrow::Buffer> result;
  int64_t* first = Allocate<int64_t>(n, &result);
  bool parallel = n >= 2 * kPieceRows && zelk::internal::GetPoolCapacity() > 1 &&
                  !arrow::internal::GetCpuThreadPool()->OwnsThisThread();
  // Rows are taken in order on this thread while few distinct texts have
  // been seen (their map stays in the cache, where one thread is fastest);
  // past the first piece with many distinct texts, the pool takes over and
  // starts again from the first row.
  SeenTexts seen;
  int64_t row = 0;
  for (const auto& chunk : array.chunks()) {
    const auto& a = static_cast<const ArrayType&>(*chunk);
    const bool nulls = a.null_count() > 0;
    for (int64_t i = 0; i < a.length(); ++i, ++row) {
      if (parallel && row == kPieceRows) {
        if (static_cast<int64_t>(seen.size()) > kPieceRows / 16) break;
        parallel = false;
      }
      if (nulls && a.IsNull(i)) {
        first[row] = -1;
        continue;
      }
      const std::string_view text = a.GetView(i);
      first[row] = seen.try_emplace(HashedText{HashText(text), text}, row).first->second;
    }
    if (parallel && row == kPieceRows) break;
  }
  if (!parallel) return result;
  seen = SeenTexts();

  // Pieces of rows, and where each row's text is.
  struct Piece {
    const ArrayType* chunk;
    int64_t start;       // the chunk's first row
    int64_t begin, end;  // rows of the chunk
  };
  std::vector<Piece> pieces;
  std::vector<int64_t> chunk_starts;
  std::vector<const ArrayType*> chunks;
  int64_t start = 0;
  for (const auto& chunk : array.chunks()) {
    const auto* a = static_cast<const ArrayType*>(chunk.get());
    if (a->length() == 0) continue;
    chunk_starts.push_back(start);
    chunks.push_back(a);
    for (int64_t b = 0; b < a->length(); b += kPieceRows) {
      pieces.push_back({a, start, b, std::min(a->length(), b + kPieceRows)});
    }
    start += a->length();
  }
  const int parts = std::min(254, 2 * zelk::internal::GetPoolCapacity());
  const size_t count = pieces.size();
  auto run = [&](int64_t tasks, const std::function<void(int64_t)>& fn) {
    arrow::Status st = zelk::internal::ParallelFor(tasks, [&](int64_t k) {
      fn(k);
      return arrow::Status::OK();
    });
    if (!st.ok()) throw std::runtime_error(st.ToString());
  };

  // Each row's partition (by its text's hash), and each piece's count of rows
  // per partition.
  std::unique_ptr<arrow::Buffer> tags_buffer;
  uint8_t* tags = Allocate<uint8_t>(n, &tags_buffer);
  std::vector<int64_t> cursors(count * static_cast<size_t>(parts));
  run(static_cast<int64_t>(count), [&](int64_t k) {
    const Piece& piece = pieces[static_cast<size_t>(k)];
    const ArrayType& a = *piece.chunk;
    const bool nulls = a.null_count() > 0;
    std::vector<int64_t> local(static_cast<size_t>(parts));
    for (int64_t i = piece.begin; i < piece.end; ++i) {
      const int64_t row = piece.start + i;
      if (nulls && a.IsNull(i)) {
        tags[row] = kMissingTag;
        continue;
      }
      const uint8_t tag = static_cast<uint8_t>(
          ((HashText(a.GetView(i)) >> 56) * static_cast<uint64_t>(parts)) >> 8);
      tags[row] = tag;
      ++local[tag];
    }
    std::copy(local.begin(), local.end(), cursors.begin() + k * parts);
  });
  // The rows of each partition together, in row order: piece k's rows of
  // partition p start at cursors[k * parts + p].
  std::vector<int64_t> part_start(static_cast<size_t>(parts) + 1);
  int64_t at = 0;
  for (int p = 0; p < parts; ++p) {
    part_start[p] = at;
    for (size_t k = 0; k < count; ++k) {
      const int64_t c = cursors[k * parts + p];
      cursors[k * parts + p] = at;
      at += c;
    }
  }
  part_start[parts] = at;
  std::unique_ptr<arrow::Buffer> rows_buffer;
  int64_t* rows = Allocate<int64_t>(std::max<int64_t>(at, 1), &rows_buffer);
  run(static_cast<int64_t>(count), [&](int64_t k) {
    const Piece& piece = pieces[static_cast<size_t>(k)];
    std::vector<int64_t> cursor(cursors.begin() + k * parts, cursors.begin() + (k + 1) * parts);
    for (int64_t row = piece.start + piece.begin; row < piece.start + piece.end; ++row) {
      const uint8_t tag = tags[row];
      if (tag != kMissingTag) rows[cursor[tag]++] = row;
    }
  });
  // Each partition's rows in order, each replaced by its text's first row
  // (written in place: rows of different partitions interleave, so writing
  // answers by row would share cache lines between tasks).
  run(parts, [&](int64_t p) {
    SeenTexts seen;
    size_t c = 0;  // the chunk of the rows, which only grow
    for (int64_t e = part_start[p]; e < part_start[p + 1]; ++e) {
      const int64_t row = rows[e];
      while (c + 1 < chunks.size() && chunk_starts[c + 1] <= row) ++c;
      const std::string_view text = chunks[c]->GetView(row - chunk_starts[c]);
      rows[e] = seen.try_emplace(HashedText{HashText(text), text}, row).first->second;
    }
  });
  run(static_cast<int64_t>(count), [&](int64_t k) {
    const Piece& piece = pieces[static_cast<size_t>(k)];
    std::vector<int64_t> cursor(cursors.begin() + k * parts, cursors.begin() + (k + 1) * parts);
    for (int64_t row = piece.start + piece.begin; row < piece.start + piece.end; ++row) {
      const uint8_t tag = tags[row];
      first[row] = tag == kMissingTag ? -1 : rows[cursor[tag]++];
    }
  });
  return result;
}

}  // namespace

std::unique_ptr<arrow::Buffer> FirstRowsOfTexts(const arrow::ChunkedArray& array) {
  return array.type()->id() == arrow::Type::LARGE_STRING ? FirstRows<arrow::LargeStringArray>(array)
                                                         : FirstRows<arrow::StringArray>(array);
}

}  // namespace python
}  // namespace zelkbe
