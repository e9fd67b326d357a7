// Buffer allocation, type questions, array makers, slicing and rechunking,
// dictionary type correction.
#include "zelk/utils.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <limits>

#include <arrow/api.h>
#include <arrow/array/util.h>
#include <arrow/util/align_util.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include "zelk/log.h"
#include "zelk/parallel.h"
#include "zelk/type_dispatch.h"

namespace zelk {

using ::arrow::Array;
using ::arrow::ArrayData;
using ::arrow::Buffer;
using ::arrow::ChunkedArray;
using ::arrow::DataType;
using ::arrow::Result;
using ::arrow::Status;

namespace internal {

// ---------------------------------------------------------------------------
// Bitmap slicing
// ---------------------------------------------------------------------------
Result<std::shared_ptr<Buffer>> SliceBitmapBuffer(const std::shared_ptr<Buffer>& bitmap,
                                                  int64_t offset, int64_t length) {
  if (bitmap == nullptr) return Status::Invalid("SliceBitmapBuffer: no bitmap given");
  // The end of the range is rounded up to whole bytes before the comparison: offset 3 with length
  // 10 gives (3 + 10 + 7) / 8 = 2, so the bitmap must hold at least two bytes.
  if (offset < 0 || length < 0 || (offset + length + 7) / 8 > bitmap->size()) {
    return Status::Invalid("SliceBitmapBuffer: bit range ", offset, "+", length,
                           " outside a bitmap of ", bitmap->size(), " bytes");
  }
  const int64_t nbytes = ::arrow::bit_util::BytesForBits(length);
  // A range that begins at bit 0 needs no shifting, so the result is a view of the first bytes
  // that keeps `bitmap` alive as its parent. Bits past `length` in the last byte are then whatever
  // the parent holds, unlike in the copy below, where they are 0.
  if (offset == 0) return std::make_shared<Buffer>(bitmap, 0, nbytes);
  ::arrow::BufferBuilder builder(internal::KernelMemoryPool());
  ARROW_RETURN_NOT_OK(builder.Reserve(nbytes));
  uint8_t* out = builder.mutable_data();
  // Clears the whole capacity, which may be larger than `nbytes`, so that the bits after `length`
  // and the padding bytes have a defined value of 0. The next call sets the first `length` bits to
  // 1, and the loop then only has to clear the ones that are 0 in the source.
  std::memset(out, 0, static_cast<size_t>(builder.capacity()));
  ::arrow::bit_util::SetBitmap(out, 0, length);
  const uint8_t* in = bitmap->data();
  for (int64_t i = 0; i < length; ++i) {
    if (!::arrow::bit_util::GetBit(in, offset + i)) ::arrow::bit_util::ClearBit(out, i);
  }
  // The bits were written through the raw pointer, so the builder still counts its size as 0.
  // Without this step Finish would hand back an empty buffer.
  builder.UnsafeAdvance(nbytes);
  std::shared_ptr<Buffer> result;
  ARROW_RETURN_NOT_OK(builder.Finish(&result, /*shrink_to_fit=*/true));
  return result;
}

// Seconds within the current local minute, with a fraction in microseconds: at 12:34:56.789012 it
// gives 56.789012. The value starts again from 0 at each minute, so the difference of two calls is
// a duration only when both fall in the same minute.
double get_dtime() {
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  std::time_t secs = static_cast<std::time_t>(ns / 1000000000);
  std::tm tm_buf{};
  localtime_r(&secs, &tm_buf);
  // Dividing by 1000 turns nanoseconds into microseconds, and the remainder by 1000000 drops the
  // whole seconds, which `tm_sec` supplies instead.
  return tm_buf.tm_sec + static_cast<double>((ns / 1000) % 1000000) / 1000000.0;
}

}  // namespace internal

namespace {
// Widths are in bits. Anything but 8, 16 and 32 falls to int64, so a caller must not pass a width
// above 64 and expect an error.
std::shared_ptr<DataType> SignedOfWidth(int bits) {
  switch (bits) {
    case 8:
      return ::arrow::int8();
    case 16:
      return ::arrow::int16();
    case 32:
      return ::arrow::int32();
    default:
      return ::arrow::int64();
  }
}
std::shared_ptr<DataType> UnsignedOfWidth(int bits) {
  switch (bits) {
    case 8:
      return ::arrow::uint8();
    case 16:
      return ::arrow::uint16();
    case 32:
      return ::arrow::uint32();
    default:
      return ::arrow::uint64();
  }
}
::arrow::TimeUnit::type FinerUnit(::arrow::TimeUnit::type a, ::arrow::TimeUnit::type b) {
  // Relies on the order of Arrow's TimeUnit values, SECOND, MILLI, MICRO, NANO, which run from
  // coarse to fine: the larger number is the finer unit.
  return static_cast<int>(a) >= static_cast<int>(b) ? a : b;
}
}  // namespace

// Finds the common type to which two columns can be brought before they are concatenated. The
// tests run from special to general, and their order matters: dictionaries are refused first, then
// timestamps and durations settle their units, then equal types and the null type return early, so
// the width rules at the end see two different numeric types only.
Result<std::shared_ptr<DataType>> ReduceDataTypes(
    const std::vector<std::shared_ptr<DataType>>& types) {
  if (types.empty()) return Status::Invalid("ReduceDataTypes: no type given");
  // A single type is returned before any check, so a lone dictionary type is accepted here
  // although a pair that contains one is refused below.
  if (types.size() == 1) return types[0];
  if (types.size() > 2) return Status::NotImplemented("ReduceDataTypes: size of types is not 2");
  const auto& t0 = types[0];
  const auto& t1 = types[1];
  auto message = [&]() {
    return "can not concatenate " + t0->ToString() + " and " + t1->ToString();
  };
  const auto id0 = t0->id();
  const auto id1 = t1->id();
  // Refused even when both dictionary types are equal, which is why this test stands before the
  // equality test.
  if (id0 == ::arrow::Type::DICTIONARY || id1 == ::arrow::Type::DICTIONARY) {
    return Status::Invalid(message());
  }
  if (id0 == id1 && id0 == ::arrow::Type::TIMESTAMP) {
    const auto& a = static_cast<const ::arrow::TimestampType&>(*t0);
    const auto& b = static_cast<const ::arrow::TimestampType&>(*t1);
    // Time zones must match exactly, and a timestamp with a zone does not combine with one that
    // has none. With equal zones the finer unit wins: seconds with milliseconds gives
    // milliseconds.
    if (a.timezone() != b.timezone()) return Status::Invalid(message());
    if (a.unit() == b.unit()) return t0;
    return ::arrow::timestamp(FinerUnit(a.unit(), b.unit()), a.timezone());
  }
  if (id0 == id1 && id0 == ::arrow::Type::DURATION) {
    const auto& a = static_cast<const ::arrow::DurationType&>(*t0);
    const auto& b = static_cast<const ::arrow::DurationType&>(*t1);
    if (a.unit() == b.unit()) return t0;
    return ::arrow::duration(FinerUnit(a.unit(), b.unit()));
  }
  if (t0->Equals(*t1, /*check_metadata=*/false)) return t0;
  // The null type yields to the other type whatever that is, strings and temporal types included,
  // since a column of nulls can take on any of them. Two null types have already returned as
  // equal.
  if (id0 == ::arrow::Type::NA) return t1;
  if (id1 == ::arrow::Type::NA) return t0;
  if (!::arrow::is_numeric(id0) || !::arrow::is_numeric(id1)) {
    // Dictionaries were refused above, so this is utf8 with large_utf8, in either order. Other
    // pairs with a non-numeric member, such as boolean with int8 or date32 with a timestamp, end
    // in NotImplemented.
    if (IsStringLike(*t0) && IsStringLike(*t1)) {
      if (id0 == ::arrow::Type::LARGE_STRING || id1 == ::arrow::Type::LARGE_STRING) {
        return ::arrow::large_utf8();
      }
      return ::arrow::utf8();
    }
    return Status::NotImplemented(message());
  }
  // Two different numeric types.
  int F = 0, S = 0, U = 0;
  // Collects the greatest width in bits among the floating-point, unsigned and signed types; 0
  // means that the kind does not occur. For int16 with uint32 this leaves F = 0, S = 16, U = 32.
  for (const auto& t : types) {
    const int w = t->bit_width();
    if (::arrow::is_floating(t->id())) {
      F = std::max(F, w);
    } else if (::arrow::is_unsigned_integer(t->id())) {
      U = std::max(U, w);
    } else {
      S = std::max(S, w);
    }
  }
  if (F > 0) {
    // A 32-bit or 64-bit integer does not fit the 24-bit significand of float32, so float32 with
    // int32 becomes float64, while float32 with int16 stays float32. A half float with int8 also
    // becomes float32.
    if (F == 64 || std::max(S, U) > 31) return ::arrow::float64();
    return ::arrow::float32();
  }
  // No signed integer type here covers both uint64 and negative values, so the pair goes to
  // float64, which holds integers exactly only up to 2^53.
  if (U == 64 && S > 0) return ::arrow::float64();
  if (S == 0) return UnsignedOfWidth(U);
  if (U == 0) return SignedOfWidth(S);
  // Signed with unsigned: a signed type wide enough for both.
  if (U < S) return SignedOfWidth(S);
  // Here the unsigned width is at least the signed one, so the signed result needs twice the
  // unsigned width: uint8 with int8 gives int16, and uint32 with int16 gives int64. When the
  // signed type is already wider, as in uint8 with int32, the line above keeps it.
  if (U < 64) return SignedOfWidth(2 * U);
  return Status::Invalid("can not reduce numeric data types");
}

// ---------------------------------------------------------------------------
// Makers
// ---------------------------------------------------------------------------
namespace {

// Declared without a general definition: only the three specializations below exist. A range maker
// for a further C type needs its own specialization here as well as explicit instantiations
// further down.
template <typename T>
std::shared_ptr<DataType> TypeOf();
template <>
std::shared_ptr<DataType> TypeOf<int8_t>() {
  return ::arrow::int8();
}
template <>
std::shared_ptr<DataType> TypeOf<int64_t>() {
  return ::arrow::int64();
}
template <>
std::shared_ptr<DataType> TypeOf<uint64_t>() {
  return ::arrow::uint64();
}

template <typename T>
using Unsigned = typename std::make_unsigned<T>::type;

// Fills one array without nulls with start, start + step, start + 2 * step and so on. Values that
// leave the range of T wrap around instead of failing: int8 from 126 with step 1 gives 126, 127,
// -128.
template <typename T>
Result<std::shared_ptr<Array>> MakeRangeArray(size_t length, T start, int64_t step) {
  auto type = TypeOf<T>();
  if (length == 0) return ::arrow::MakeEmptyArray(type, internal::KernelMemoryPool());
  // Bounds the length so that the byte count below neither overflows nor turns negative when it is
  // converted to int64.
  if (length > static_cast<size_t>(std::numeric_limits<int64_t>::max() / sizeof(T))) {
    return Status::Invalid("array length ", length, " too large");
  }
  const int64_t nbytes = static_cast<int64_t>(length * sizeof(T));
  ::arrow::BufferBuilder builder(internal::KernelMemoryPool());
  ARROW_RETURN_NOT_OK(builder.Reserve(nbytes));
  T* out = reinterpret_cast<T*>(builder.mutable_data());
  // Wrap-around arithmetic in the unsigned counterpart (no signed overflow).
  Unsigned<T> v = static_cast<Unsigned<T>>(start);
  // A negative step becomes its value modulo 2 to the width of T, and adding that equals
  // subtracting. For int8, step -1 becomes 255, and 5 + 255 = 260 is cut to 4.
  const Unsigned<T> inc = static_cast<Unsigned<T>>(static_cast<uint64_t>(step));
  for (size_t i = 0; i < length; ++i) {
    out[i] = static_cast<T>(v);
    v = static_cast<Unsigned<T>>(v + inc);
  }
  builder.UnsafeAdvance(nbytes);
  std::shared_ptr<Buffer> data;
  ARROW_RETURN_NOT_OK(builder.Finish(&data, /*shrink_to_fit=*/true));
  return ::arrow::MakeArray(ArrayData::Make(type, static_cast<int64_t>(length), {nullptr, data},
                                            /*null_count=*/0, /*offset=*/0));
}

// Builds an int64 range as one chunk, or, when `parallel`, as one chunk per thread of the pool, so
// the chunk layout of the result depends on the pool's capacity while its values do not.
Result<std::shared_ptr<ChunkedArray>> MakeSlicedRange(int64_t length, int64_t start, int64_t step,
                                                      bool parallel) {
  if (length < 0) return Status::Invalid("negative length ", length);
  if (!parallel) {
    ARROW_ASSIGN_OR_RAISE(auto a,
                          MakeArrayOfRange<int64_t>(static_cast<size_t>(length), start, step));
    return std::make_shared<ChunkedArray>(::arrow::ArrayVector{a}, ::arrow::int64());
  }
  const int P = internal::GetPoolCapacity();
  const int64_t L = internal::SliceLength(length, P);
  ::arrow::ArrayVector chunks(P);
  ARROW_RETURN_NOT_OK(internal::ParallelFor(P, [&](int64_t i) -> Status {
    const int64_t begin = i * L;
    // Slices that begin at or past the end get length 0 and become empty arrays, so that every
    // slot of `chunks` is filled. For length 10, P = 4 and L = 3 the lengths are 3, 3, 3 and 1.
    const int64_t len = begin < length ? std::min(L, length - begin) : 0;
    // Each task works out its own first value from its position, so no task waits for another.
    // With start 100, step 2 and begin 3 it is 106. The arithmetic is unsigned so that it wraps
    // exactly as the element loop of MakeRangeArray does.
    const uint64_t first =
        static_cast<uint64_t>(start) + static_cast<uint64_t>(begin) * static_cast<uint64_t>(step);
    ARROW_ASSIGN_OR_RAISE(chunks[i], MakeArrayOfRange<int64_t>(static_cast<size_t>(len),
                                                               static_cast<int64_t>(first), step));
    return Status::OK();
  }));
  return std::make_shared<ChunkedArray>(std::move(chunks), ::arrow::int64());
}

// Builds a column with the chunk lengths of `templ`, calling `make_chunk(index, length)` once per
// chunk. The calls may run at the same time when `parallel`, so the callable must not change
// shared state; each result goes to its own slot. A null `type` means that the type is taken from
// the chunks made.
template <typename MakeChunk>
Result<std::shared_ptr<ChunkedArray>> MakeByTemplate(const std::shared_ptr<ChunkedArray>& templ,
                                                     bool parallel, std::shared_ptr<DataType> type,
                                                     MakeChunk&& make_chunk) {
  if (templ == nullptr) return Status::Invalid("no template column given");
  const int k = templ->num_chunks();
  // With a type given, a template of no chunks yields a result of no chunks, since the type is
  // known without one.
  if (k == 0 && type == nullptr) {
    // A template of no chunks (a column of no rows): one empty chunk, which
    // gives the result its type.
    ARROW_ASSIGN_OR_RAISE(auto empty, make_chunk(0, 0));
    return ChunkedArray::Make({std::move(empty)});
  }
  ::arrow::ArrayVector chunks(k);
  ARROW_RETURN_NOT_OK(internal::RunTasks(parallel, k, [&](int64_t i) -> Status {
    ARROW_ASSIGN_OR_RAISE(chunks[i], make_chunk(i, templ->chunk(static_cast<int>(i))->length()));
    return Status::OK();
  }));
  return ChunkedArray::Make(std::move(chunks), std::move(type));
}

}  // namespace

template <typename T>
Result<std::shared_ptr<Array>> MakeArrayIota(size_t length, T start) {
  return MakeRangeArray<T>(length, start, 1);
}
template <typename T>
Result<std::shared_ptr<Array>> MakeArrayOfRange(size_t length, T start, int64_t step) {
  return MakeRangeArray<T>(length, start, step);
}
// The template bodies live in this source file, so other sources can link only against the
// instantiations listed here. They match the specializations of TypeOf.
template Result<std::shared_ptr<Array>> MakeArrayIota<int8_t>(size_t, int8_t);
template Result<std::shared_ptr<Array>> MakeArrayIota<int64_t>(size_t, int64_t);
template Result<std::shared_ptr<Array>> MakeArrayIota<uint64_t>(size_t, uint64_t);
template Result<std::shared_ptr<Array>> MakeArrayOfRange<int8_t>(size_t, int8_t, int64_t);
template Result<std::shared_ptr<Array>> MakeArrayOfRange<int64_t>(size_t, int64_t, int64_t);
template Result<std::shared_ptr<Array>> MakeArrayOfRange<uint64_t>(size_t, uint64_t, int64_t);

// Builds a boolean array from values and the positions that are null. The positions may come in
// any order and may repeat, as clearing a bit twice changes nothing. The value at a null position
// is still written to the data bitmap.
template <>
Result<std::shared_ptr<Array>> MakeArray<bool>(const std::vector<bool>& values,
                                               const std::vector<int64_t>& null_positions) {
  const int64_t n = static_cast<int64_t>(values.size());
  const int64_t nbytes = ::arrow::bit_util::BytesForBits(n);
  // All positions are checked before anything is allocated or written, because ClearBit does no
  // bounds check of its own.
  for (int64_t p : null_positions) {
    if (p < 0 || p >= n) return Status::IndexError("null position ", p, " outside [0, ", n, ")");
  }
  ::arrow::BufferBuilder vbuilder(internal::KernelMemoryPool());
  ::arrow::BufferBuilder dbuilder(internal::KernelMemoryPool());
  ARROW_RETURN_NOT_OK(vbuilder.Reserve(nbytes));
  ARROW_RETURN_NOT_OK(dbuilder.Reserve(nbytes));
  uint8_t* validity = vbuilder.mutable_data();
  uint8_t* data = dbuilder.mutable_data();
  if (nbytes > 0) {
    // Fill whole bytes so that no exposed byte is left undefined.
    std::memset(validity, 0, nbytes);
    std::memset(data, 0, nbytes);
  }
  ::arrow::bit_util::SetBitsTo(validity, 0, n, true);
  // For n = 10 the validity bitmap starts as the bytes FF 03; a null at position 1 makes it FD 03.
  for (int64_t p : null_positions) ::arrow::bit_util::ClearBit(validity, p);
  for (int64_t i = 0; i < n; ++i) ::arrow::bit_util::SetBitTo(data, i, values[i]);
  vbuilder.UnsafeAdvance(nbytes);
  dbuilder.UnsafeAdvance(nbytes);
  std::shared_ptr<Buffer> vbuf, dbuf;
  ARROW_RETURN_NOT_OK(vbuilder.Finish(&vbuf, true));
  ARROW_RETURN_NOT_OK(dbuilder.Finish(&dbuf, true));
  // The null count is left for Arrow to compute from the bitmap when it is asked for, as the size
  // of `null_positions` would be too high when a position repeats.
  return ::arrow::MakeArray(
      ArrayData::Make(::arrow::boolean(), n, {vbuf, dbuf}, ::arrow::kUnknownNullCount, 0));
}

Result<std::shared_ptr<ChunkedArray>> MakeChunkedArrayIota(int64_t length, int64_t start,
                                                           bool parallel) {
  return MakeSlicedRange(length, start, 1, parallel);
}

Result<std::shared_ptr<ChunkedArray>> MakeChunkedArrayOfRange(int64_t length, int64_t start,
                                                              int64_t step, bool parallel) {
  return MakeSlicedRange(length, start, step, parallel);
}

// Numbers the rows on across the chunks of the template. The first value of each chunk is a
// running sum of the lengths before it, computed up front so that the chunks can be filled
// independently: lengths 3, 0, 4 with start 10 give the starts 10, 13, 13.
Result<std::shared_ptr<ChunkedArray>> MakeChunkedArrayIota(std::shared_ptr<ChunkedArray> templ,
                                                           int64_t start, bool parallel) {
  // Checked here as well as in MakeByTemplate, since the template is read before that call.
  if (templ == nullptr) return Status::Invalid("no template column given");
  std::vector<int64_t> starts(templ->num_chunks());
  uint64_t s = static_cast<uint64_t>(start);
  for (int i = 0; i < templ->num_chunks(); ++i) {
    starts[i] = static_cast<int64_t>(s);
    s += static_cast<uint64_t>(templ->chunk(i)->length());
  }
  return MakeByTemplate(
      templ, parallel, nullptr, [&](int64_t i, int64_t len) -> Result<std::shared_ptr<Array>> {
        // `starts` is empty when the template has no chunks, yet MakeByTemplate still asks for one
        // empty chunk to learn the type; `starts[0]` would then be out of bounds.
        return MakeArrayIota<int64_t>(static_cast<size_t>(len), starts.empty() ? start : starts[i]);
      });
}

Result<std::shared_ptr<ChunkedArray>> MakeChunkedArrayOfNull(std::shared_ptr<ChunkedArray> templ,
                                                             std::shared_ptr<DataType> type,
                                                             bool parallel) {
  if (type == nullptr) type = ::arrow::null();
  // `type` is handed over as a copy, not moved, because the callable holds a reference to it and
  // reads it for each chunk.
  return MakeByTemplate(templ, parallel, type,
                        [&](int64_t, int64_t len) -> Result<std::shared_ptr<Array>> {
                          return ::arrow::MakeArrayOfNull(type, len, internal::KernelMemoryPool());
                        });
}

Result<std::shared_ptr<ChunkedArray>> MakeChunkedArrayFromScalar(
    const ::arrow::Scalar& scalar, std::shared_ptr<ChunkedArray> templ, bool parallel) {
  // No type is passed, so the chunks made from the scalar supply it, even for a template without
  // chunks.
  return MakeByTemplate(
      templ, parallel, nullptr, [&](int64_t, int64_t len) -> Result<std::shared_ptr<Array>> {
        return ::arrow::MakeArrayFromScalar(scalar, len, internal::KernelMemoryPool());
      });
}

Result<std::shared_ptr<ChunkedArray>> MakeChunkedArrayOfNull(int64_t length,
                                                             std::shared_ptr<DataType> type) {
  if (type == nullptr) type = ::arrow::null();
  ARROW_ASSIGN_OR_RAISE(auto a,
                        ::arrow::MakeArrayOfNull(type, length, internal::KernelMemoryPool()));
  return ChunkedArray::Make({a}, type);
}

Result<std::shared_ptr<ChunkedArray>> MakeChunkedArrayFromScalar(const ::arrow::Scalar& scalar,
                                                                 int64_t length) {
  ARROW_ASSIGN_OR_RAISE(auto a,
                        ::arrow::MakeArrayFromScalar(scalar, length, internal::KernelMemoryPool()));
  return ChunkedArray::Make({a});
}

// ---------------------------------------------------------------------------
// Slicing and rechunking
// ---------------------------------------------------------------------------
std::shared_ptr<ChunkedArray> SliceChunkedArray(const std::shared_ptr<ChunkedArray>& column,
                                                int64_t offset, int64_t length) {
  const int n = column->num_chunks();
  const int64_t total = column->length();
  // Out-of-range arguments are clamped rather than refused: a negative offset becomes 0, one past
  // the end becomes the end, and a negative length becomes 0.
  offset = std::min(std::max<int64_t>(offset, 0), total);
  length = std::max<int64_t>(length, 0);
  // Must be taken before the loop below, which turns `offset` from a row of the column into a row
  // of chunk `c`.
  const bool at_end = offset == total;
  int c = 0;
  // Skips whole chunks before the offset, empty ones included. With chunks of 3, 4 and 5 rows,
  // offset 4 stops at c = 1 with offset 1.
  while (c < n && offset >= column->chunk(c)->length()) {
    offset -= column->chunk(c)->length();
    ++c;
  }
  ::arrow::ArrayVector pieces;
  // An empty result of a column that has chunks still gets one chunk of no rows. It is cut from a
  // real chunk, so a dictionary column keeps a dictionary. At the end of the column `c` has run
  // past the last chunk, which is then used instead.
  if (n > 0 && (length == 0 || at_end)) {
    const auto& chunk = column->chunk(c < n ? c : n - 1);
    pieces.push_back(chunk->Slice(0, 0));
  } else {
    while (c < n && length > 0) {
      const auto& chunk = column->chunk(c);
      if (offset == 0 && chunk->length() <= length) {
        pieces.push_back(chunk);
      } else {
        // Arrow's Slice cuts `length` at the end of the chunk, so the full remainder can be
        // passed. For chunks of 3, 4 and 5 rows, offset 4 and length 6, this takes 3 rows of the
        // second chunk and then 3 of the third.
        pieces.push_back(chunk->Slice(offset, length));
      }
      // May drop below 0 when the last chunk has more rows than were wanted, which is why the loop
      // tests for `length > 0` and not for inequality with 0.
      length -= chunk->length() - offset;
      offset = 0;
      ++c;
    }
  }
  return std::make_shared<ChunkedArray>(std::move(pieces), column->type());
}

// Returns the dictionary of chunk 0 without looking at the other chunks. A column of no chunks
// gives an empty array of the dictionary's value type, so callers get a usable array in both
// cases.
Result<std::shared_ptr<Array>> FirstDictionary(const ChunkedArray& column) {
  if (column.type()->id() != ::arrow::Type::DICTIONARY) {
    return Status::TypeError("column of type ", column.type()->ToString(),
                             " is not dictionary-encoded");
  }
  if (column.num_chunks() == 0) {
    const auto& dict_type = static_cast<const ::arrow::DictionaryType&>(*column.type());
    return ::arrow::MakeEmptyArray(dict_type.value_type(), internal::KernelMemoryPool());
  }
  return static_cast<const ::arrow::DictionaryArray&>(*column.chunk(0)).dictionary();
}

namespace internal {

// Called for its side effect: asking each chunk for its dictionary makes Arrow build and keep the
// array object. Run it on one thread before several threads read the same chunks. Columns of other
// types are left untouched.
void FetchDictionaries(const ChunkedArray& column) {
  if (column.type()->id() != ::arrow::Type::DICTIONARY) return;
  for (const auto& chunk : column.chunks()) {
    if (chunk->type_id() == ::arrow::Type::DICTIONARY) {
      (void)static_cast<const ::arrow::DictionaryArray&>(*chunk).dictionary();
    }
  }
}

Result<std::shared_ptr<Array>> MakeEmptyDictionaryArray(const std::shared_ptr<DataType>& type,
                                                        std::shared_ptr<Array> dictionary) {
  if (type == nullptr || type->id() != ::arrow::Type::DICTIONARY) {
    return Status::Invalid("MakeEmptyDictionaryArray: not a dictionary type");
  }
  const auto& dict_type = static_cast<const ::arrow::DictionaryType&>(*type);
  ARROW_ASSIGN_OR_RAISE(
      auto indices, ::arrow::MakeEmptyArray(dict_type.index_type(), internal::KernelMemoryPool()));
  return ::arrow::DictionaryArray::FromArrays(type, indices, dictionary);
}

namespace {

// An empty chunk that fits into `column`. For a dictionary column it carries the column's first
// dictionary, whereas MakeEmptyArray alone would attach an empty one.
Result<std::shared_ptr<Array>> MakeEmptyChunkOf(const std::shared_ptr<ChunkedArray>& column) {
  if (column->type()->id() == ::arrow::Type::DICTIONARY) {
    ARROW_ASSIGN_OR_RAISE(auto dict, FirstDictionary(*column));
    return MakeEmptyDictionaryArray(column->type(), dict);
  }
  return ::arrow::MakeEmptyArray(column->type(), internal::KernelMemoryPool());
}

}  // namespace

// Gives columns of equal length the same chunk boundaries, so that chunk i of each covers the same
// rows, with at least `min_chunks` chunks. Steps: align the buffers if asked, pre-cut into slices,
// cut at the union of all boundaries, then pad with empty chunks.
Result<std::vector<std::shared_ptr<ChunkedArray>>> RechunkChunkedArraysConsistently(
    const std::vector<std::shared_ptr<ChunkedArray>>& columns, int64_t min_chunks, bool align,
    bool parallel) {
  if (columns.empty()) return std::vector<std::shared_ptr<ChunkedArray>>{};
  if (columns.size() == 1 && min_chunks <= 0 && !align) return columns;
  if (min_chunks < 0) min_chunks = 0;
  const int64_t L = columns[0]->length();
  for (const auto& c : columns) {
    if (c->length() != L) {
      return Status::NotImplemented("All ChunkedArrays in groups must have the same length.");
    }
  }
  if (parallel) {
    ZELK_LOG(3) << "RechunkChunkedArraysConsistently" << " length=" << L
                << " min_chunks=" << min_chunks << "\n";
  }
  std::vector<std::shared_ptr<ChunkedArray>> work = columns;
  // Columns of no rows with no minimum end up with exactly one empty chunk each, whether they had
  // none or several, so that their layouts agree.
  if (min_chunks == 0 && L == 0) {
    for (auto& c : work) {
      if (c->num_chunks() == 1) continue;
      if (c->type()->id() == ::arrow::Type::DICTIONARY) {
        ARROW_ASSIGN_OR_RAISE(auto chunk, MakeEmptyChunkOf(c));
        ARROW_ASSIGN_OR_RAISE(c, ChunkedArray::Make({chunk}, c->type()));
      } else {
        ARROW_ASSIGN_OR_RAISE(c, ChunkedArray::MakeEmpty(c->type(), internal::KernelMemoryPool()));
      }
    }
    return work;
  }
  if (align) {
    for (auto& c : work) {
      // Types without a fixed width, such as strings, report a negative bit width and are skipped.
      // A dictionary type reports the width of its indices and is aligned.
      if (c->type()->bit_width() > 0) {
        ARROW_ASSIGN_OR_RAISE(c, EnsureAlignment(c, 64, parallel));
      }
    }
  }
  std::vector<::arrow::ArrayVector> lists(work.size());
  for (size_t i = 0; i < work.size(); ++i) {
    if (min_chunks == 0) {
      lists[i] = work[i]->chunks();
    } else {
      // The quotient is rounded down, so there may be more slices than `min_chunks`: L = 10 with 3
      // gives s = 3 and slices of 3, 3, 3 and 1. The lower bound of 1 keeps the loop advancing
      // when L is smaller than `min_chunks`.
      const int64_t s = std::max<int64_t>(1, L / min_chunks);
      for (int64_t off = 0; off < L; off += s) {
        auto piece = SliceChunkedArray(work[i], off, std::min(s, L - off));
        for (const auto& ch : piece->chunks()) lists[i].push_back(ch);
      }
    }
  }
  // Cuts each list wherever one of them has a boundary: chunks of 3 and 4 rows beside chunks of 5
  // and 2 become 3, 2, 2 in both. Afterwards the lists have equal counts, so the first one speaks
  // for all.
  lists = ::arrow::internal::RechunkArraysConsistently(lists);
  const int64_t c = lists.empty() ? 0 : static_cast<int64_t>(lists[0].size());
  // Reached with too few rows: L = 2 with a minimum of 5 gives 2 chunks of one row and 3 empty
  // ones. The same empty array is appended repeatedly, which is fine because arrays are shared and
  // not modified.
  if (c < min_chunks) {
    for (size_t i = 0; i < work.size(); ++i) {
      ARROW_ASSIGN_OR_RAISE(auto empty, MakeEmptyChunkOf(work[i]));
      for (int64_t k = c; k < min_chunks; ++k) lists[i].push_back(empty);
    }
  }
  std::vector<std::shared_ptr<ChunkedArray>> result(work.size());
  for (size_t i = 0; i < work.size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(result[i], ChunkedArray::Make(std::move(lists[i]), work[i]->type()));
  }
  return result;
}

// Returns the column with its buffers at addresses that are multiples of `alignment`, chunk by
// chunk and with the layout kept. For dictionary chunks the indices and the dictionary are aligned
// separately and then joined again under the chunk's own type.
Result<std::shared_ptr<ChunkedArray>> EnsureAlignment(std::shared_ptr<ChunkedArray> column,
                                                      int64_t alignment, bool parallel) {
  const int k = column->num_chunks();
  ::arrow::ArrayVector slots(k);
  const bool is_dict = column->type()->id() == ::arrow::Type::DICTIONARY;
  // Dictionaries are fetched here: their lazy initialisation is not thread-safe.
  std::vector<std::shared_ptr<Array>> dicts(k);
  if (is_dict) {
    for (int i = 0; i < k; ++i) {
      const auto& chunk = column->chunk(i);
      if (chunk->type_id() != ::arrow::Type::DICTIONARY) {
        return Status::Invalid("chunk of a dictionary column is not a dictionary array");
      }
      dicts[i] = static_cast<const ::arrow::DictionaryArray&>(*chunk).dictionary();
    }
  }
  ARROW_RETURN_NOT_OK(internal::RunTasks(parallel, k, [&](int64_t i) -> Status {
    const auto& chunk = column->chunk(static_cast<int>(i));
    if (!is_dict) {
      ARROW_ASSIGN_OR_RAISE(
          slots[i], ::arrow::util::EnsureAlignment(chunk, alignment, internal::KernelMemoryPool()));
      return Status::OK();
    }
    const auto& dict_array = static_cast<const ::arrow::DictionaryArray&>(*chunk);
    ARROW_ASSIGN_OR_RAISE(auto indices,
                          ::arrow::util::EnsureAlignment(dict_array.indices(), alignment,
                                                         internal::KernelMemoryPool()));
    ARROW_ASSIGN_OR_RAISE(auto dict, ::arrow::util::EnsureAlignment(dicts[i], alignment,
                                                                    internal::KernelMemoryPool()));
    // Copy makes a new ArrayData that shares the buffers, so changing its type and dictionary
    // leaves the `indices` array as it was.
    auto data = indices->data()->Copy();
    data->type = chunk->type();
    data->dictionary = dict->data();
    slots[i] = ::arrow::MakeArray(data);
    return Status::OK();
  }));
  return ChunkedArray::Make(std::move(slots), column->type());
}

// Compares pointers, not contents: two equal columns held by different objects are both kept.
// Columns x, y, x give the result x, y and the positions 0, 1, 0. The search is linear in the
// columns kept, so the cost grows with the square of their number.
std::vector<std::shared_ptr<ChunkedArray>> RemoveDuplicatedChunkedArrays(
    const std::vector<std::shared_ptr<ChunkedArray>>& columns, std::vector<uint64_t>& positions) {
  positions.resize(columns.size());
  std::vector<std::shared_ptr<ChunkedArray>> kept;
  for (size_t i = 0; i < columns.size(); ++i) {
    auto it = std::find(kept.begin(), kept.end(), columns[i]);
    if (it != kept.end()) {
      positions[i] = static_cast<uint64_t>(it - kept.begin());
    } else {
      positions[i] = kept.size();
      kept.push_back(columns[i]);
    }
  }
  return kept;
}

// Reverses RemoveDuplicatedChunkedArrays after the kept columns were processed: positions 0, 1, 0
// spread two results over three places, the first one shared. It needs the order of the kept
// columns unchanged. A position past the end gives a null pointer instead of an error.
std::vector<std::shared_ptr<ChunkedArray>> ReduplicateChunkedArrays(
    const std::vector<std::shared_ptr<ChunkedArray>>& columns,
    const std::vector<uint64_t>& positions) {
  std::vector<std::shared_ptr<ChunkedArray>> out;
  out.reserve(positions.size());
  for (uint64_t p : positions) out.push_back(p < columns.size() ? columns[p] : nullptr);
  return out;
}

}  // namespace internal

// ---------------------------------------------------------------------------
// Dictionary type correction
// ---------------------------------------------------------------------------
namespace {

// Brings the chunks' `ordered` flag in line with the flag of the column's type. Precondition: a
// dictionary column with at least one chunk, as chunk 0 is read at once.
Result<std::shared_ptr<ChunkedArray>> alignOrdered(const std::shared_ptr<ChunkedArray>& column,
                                                   bool parallel) {
  const bool F = static_cast<const ::arrow::DictionaryType&>(*column->type()).ordered();
  const auto& first = column->chunk(0);
  if (first->type_id() != ::arrow::Type::DICTIONARY) {
    return Status::Invalid("CorrectDictType: chunk 0 is not a dictionary array");
  }
  const auto& first_type = static_cast<const ::arrow::DictionaryType&>(*first->type());
  // When chunk 0 already agrees, the column itself is returned and nothing is copied.
  if (first_type.ordered() == F) return column;
  const int k = column->num_chunks();
  for (int i = 1; i < k; ++i) {
    const auto& chunk = column->chunk(i);
    // The index buffers are kept as they are and read under one new type, so each chunk must have
    // chunk 0's index type; int8 indices read as int32 would give wrong positions.
    if (chunk->type_id() != ::arrow::Type::DICTIONARY ||
        !static_cast<const ::arrow::DictionaryType&>(*chunk->type())
             .index_type()
             ->Equals(*first_type.index_type())) {
      return Status::Invalid("CorrectDictType: chunk ", i,
                             " is not a dictionary array with the index type of chunk 0");
    }
  }
  auto N = ::arrow::dictionary(first_type.index_type(), first_type.value_type(), F);
  // Fetched on the calling thread (lazy initialisation is not thread-safe).
  auto D = static_cast<const ::arrow::DictionaryArray&>(*first).dictionary();
  ::arrow::ArrayVector chunks(k);
  ARROW_RETURN_NOT_OK(internal::RunTasks(parallel, k, [&](int64_t i) -> Status {
    auto data = column->chunk(static_cast<int>(i))->data()->Copy();
    data->type = N;
    data->dictionary = D->data();
    chunks[i] = ::arrow::MakeArray(data);
    return Status::OK();
  }));
  // The result's type is N, made of chunk 0's index and value types with the column's flag, so the
  // column and its chunks agree on one type.
  return std::make_shared<ChunkedArray>(std::move(chunks), N);
}

}  // namespace

// The result has one entry per input column, in the same order. Columns that are not dictionaries
// are passed on as the same pointer, as are dictionary columns without chunks, which alignOrdered
// could not handle. The first column that fails ends the call with its error.
Result<std::vector<std::shared_ptr<ChunkedArray>>> CorrectDictType(
    const std::vector<std::shared_ptr<ChunkedArray>>& columns, bool parallel) {
  std::vector<std::shared_ptr<ChunkedArray>> out;
  out.reserve(columns.size());
  for (const auto& c : columns) {
    if (c->type()->id() == ::arrow::Type::DICTIONARY && c->num_chunks() > 0) {
      ARROW_ASSIGN_OR_RAISE(auto fixed, alignOrdered(c, parallel));
      out.push_back(std::move(fixed));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace zelk
