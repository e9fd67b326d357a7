// Text between Python objects and Arrow: object columns of Python strings
// read into utf8 arrays, in parallel on Arrow's CPU pool while the calling
// thread holds the interpreter lock; and, the other way, the distinct texts of
// a text column found on the pool.
//
// The column's values are read in blocks of a fixed number of values (the
// same blocks at every pool size, so the result never depends on the thread
// count), in two passes: the UTF-8 size of every value and each block's
// bytes and missing values, then, with each block's first byte known from
// the sizes before it, the bytes themselves. The pool's threads only read
// the objects (their type, the string's storage kind, length and code
// units, a float's value, identity with the missing-value singletons): no
// allocation, no reference counts, no Python error; the calling thread holds
// the interpreter lock and waits, so no Python code runs and nothing can
// change or free the objects meanwhile. Strings stored with 1, 2 or 4 bytes
// per code point are encoded to UTF-8 here; a lone surrogate cannot be
// encoded and gives the fallback.
#pragma once

#include <pybind11/numpy.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/chunked_array.h>

namespace zelkbe {
namespace python {

// A 1-D object array as a utf8 array, when every value is an exact `str` or
// missing (None, a float NaN, pandas' NA or NaT, as pyarrow's pandas
// conversion counts them) and at least one is a string. Any other value, a
// string that cannot be encoded to UTF-8, or data too long for 32-bit offsets
// gives nullptr: the caller converts the column with pyarrow, so the result
// is always what pyarrow would give. Called with the interpreter lock held.
// `nulls_are_none` (when given) is set to whether the array has missing
// values and all of them are None.
std::shared_ptr<arrow::Array> ObjectStringsToArray(const pybind11::array& values,
                                                   bool* nulls_are_none = nullptr);

// For each row of `array` (utf8 or large_utf8 chunks): the first row that
// holds the same text, or -1 where the value is missing; what a conversion to
// Python objects needs to make one object per distinct text. Hashing and the
// search for equal texts run on the CPU pool (rows split among hash
// partitions, each partition's rows taken in order, so the answer does not
// depend on the thread count). Touches no Python object: call it without the
// interpreter lock. The answer is `array.length()` int64 values in Arrow
// memory. Raises std::bad_alloc when memory runs out.
std::unique_ptr<arrow::Buffer> FirstRowsOfTexts(const arrow::ChunkedArray& array);

// Remembers `values`, the object array `text` was read from, as the origin of
// `text` for this execution (see object_origins.h). Interpreter lock held.
void RememberObjectSource(const std::shared_ptr<arrow::Array>& text, const pybind11::array& values);

// Each text column of `arrays` whose every row has an origin as an object
// array of those objects: at a missing text the object pandas held there
// (None, NaN, pandas' NA), `missing[k]` (for `arrays[k]`) at a row without a
// source row (one a join added); nothing for a column without a full origin.
// The slots of all the columns are filled in one run on the CPU pool, so that
// a result's text columns share the pool's threads instead of each leaving
// them idle at its end. Interpreter lock held (kept while the pool fills the
// slots).
std::vector<std::optional<pybind11::object>> OriginObjectsOfColumns(
    const std::vector<const arrow::ChunkedArray*>& arrays, const std::vector<PyObject*>& missing);

namespace object_strings {

// Values per block (a multiple of 8: each block writes whole validity bytes).
inline constexpr int64_t kBlockValues = int64_t{1} << 14;

// UTF-8 size of `n` code points stored `width` (1, 2 or 4) bytes each at `units`, or
// -1 when one of them is a surrogate (U+D800..U+DFFF), which has no UTF-8 form.
int64_t Utf8Size(int width, const void* units, int64_t n);

// Writes the UTF-8 form of `n` code points (none a surrogate) stored `width`
// bytes each at `units` to `out`; returns the end of what was written.
uint8_t* EncodeUtf8(int width, const void* units, int64_t n, uint8_t* out);

// Each block's first byte in the data, from the blocks' byte counts; nothing
// when the total does not fit 32-bit offsets.
std::optional<std::vector<int64_t>> BlockStarts(const std::vector<int64_t>& block_bytes);

}  // namespace object_strings
}  // namespace python
}  // namespace zelkbe
