// Serial stable sort of a set of rows: the kernel every parallel sort path
// runs on its own range or partition.
//
// The first key is ordered by an order-preserving 64-bit image (radix sort)
// for fixed-width keys and by an 8-byte prefix plus the full bytes for string
// keys; rows tied on it are ordered by the later keys through typed
// comparators. Nulls and NaNs follow the null placement: nulls, NaNs, values
// at the start; values, NaNs, nulls at the end. Key types without a typed
// comparator go to Arrow's sort.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>

#include <arrow/api.h>
#include <arrow/compute/api_vector.h>
#include <arrow/compute/exec.h>

#include "zelk/sort/histogram.h"
#include "zelk/sort/sort_internal.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {

using ::arrow::Array;
using ::arrow::Result;
using ::arrow::Status;

namespace {

struct Item {
  uint64_t key;
  uint64_t pos;
};

// Stable LSD passes over the 8-bit digits `digits` (ascending); the result
// ends in `a` or `tmp`, which is returned.
Item* LsdPasses(Item* a, Item* tmp, size_t n, const int* digits, int num_digits,
                uint32_t (*hist)[256]) {
  for (int i = 0; i < num_digits; ++i) {
    const int d = digits[i];
    uint32_t* h = hist[d];
    uint32_t sum = 0;
    for (int b = 0; b < 256; ++b) {
      const uint32_t c = h[b];
      h[b] = sum;
      sum += c;
    }
    const int shift = 8 * d;
    for (size_t k = 0; k < n; ++k) {
      const Item it = a[k];
      tmp[h[(it.key >> shift) & 0xFF]++] = it;
    }
    std::swap(a, tmp);
  }
  return a;
}

// Histograms of the digits below `limit` of items; returns the digits
// (ascending) on which the items differ.
int VaryingDigits(const Item* a, size_t n, int limit, uint32_t (*hist)[256], int* digits) {
  std::memset(hist, 0, sizeof(uint32_t) * 256 * static_cast<size_t>(limit));
  auto count = [&](auto digits_counted) {
    for (size_t k = 0; k < n; ++k) {
      uint64_t key = a[k].key;
      for (int d = 0; d < digits_counted; ++d) {
        ++hist[d][key & 0xFF];
        key >>= 8;
      }
    }
  };
  // Every digit (the whole input) with the count known to the compiler.
  if (limit == 8) {
    count(std::integral_constant<int, 8>{});
  } else {
    count(limit);
  }
  int m = 0;
  for (int d = 0; d < limit; ++d) {
    if (hist[d][(a[0].key >> (8 * d)) & 0xFF] != n) digits[m++] = d;
  }
  return m;
}

// Items up to this many are sorted by LSD passes alone: the items and their
// scratch (512 KB together) stay in a core's own cache through the passes.
constexpr size_t kInCache = size_t{1} << 14;

// Stable radix sort of the n items at `a`, which agree on every digit from
// `limit` up; `b` is scratch of n items, and the result ends in `b` when
// `into_b`, else in `a`. `top_hist`, when given, is the histogram of digit
// `limit - 1`, which varies.
//
// Items that fit in cache are sorted by LSD passes. Larger ones take one pass
// on their highest varying digit, which also counts each bucket's next digit,
// and each bucket is sorted the same way: every bucket ends up sorted by its
// lower digits while it sits in cache, however few values the top digits
// take (floating-point and small integer keys vary little there).
void SortItems(Item* a, Item* b, size_t n, int limit, const uint32_t* top_hist, bool into_b) {
  Item* const target = into_b ? b : a;
  if (n < 64) {
    std::stable_sort(a, a + n, [](const Item& x, const Item& y) { return x.key < y.key; });
    if (into_b) std::memcpy(b, a, n * sizeof(Item));
    return;
  }
  uint32_t hist[8][256];
  int top = limit - 1;
  if (top_hist == nullptr || n <= kInCache) {
    int digits[8];
    const int m = VaryingDigits(a, n, limit, hist, digits);
    if (m == 0) {
      if (into_b) std::memcpy(b, a, n * sizeof(Item));
      return;
    }
    if (n <= kInCache || m == 1) {
      Item* out = LsdPasses(a, b, n, digits, m, hist);
      if (out != target) std::memcpy(target, out, n * sizeof(Item));
      return;
    }
    top = digits[m - 1];
    top_hist = hist[top];
  }
  uint32_t start[257];
  uint32_t sum = 0;
  bool large_bucket = false;
  for (int d = 0; d < 256; ++d) {
    start[d] = sum;
    sum += top_hist[d];
    large_bucket |= top_hist[d] > kInCache;
  }
  start[256] = sum;
  const int shift = 8 * top;
  // Each bucket's histogram of the digit below, where a bucket will need it
  // (without the memory for it, each large bucket counts its own digits).
  std::unique_ptr<uint32_t[]> next;
  if (large_bucket && top > 0) next.reset(new (std::nothrow) uint32_t[256 * 256]());
  {
    uint32_t cursor[256];
    std::memcpy(cursor, start, sizeof(cursor));
    if (next != nullptr) {
      uint32_t* const counts = next.get();
      for (size_t k = 0; k < n; ++k) {
        const Item it = a[k];
        const uint64_t bucket = (it.key >> shift) & 0xFF;
        ++counts[(bucket << 8) | ((it.key >> (shift - 8)) & 0xFF)];
        b[cursor[bucket]++] = it;
      }
    } else {
      for (size_t k = 0; k < n; ++k) {
        const Item it = a[k];
        b[cursor[(it.key >> shift) & 0xFF]++] = it;
      }
    }
  }
  // Each bucket now sits in b; its result goes to b when `into_b`.
  for (int d = 0; d < 256; ++d) {
    const size_t lo = start[d], len = start[d + 1] - start[d];
    if (len == 0) continue;
    if (top == 0) {
      if (!into_b) std::memcpy(a + lo, b + lo, len * sizeof(Item));
      continue;
    }
    const uint32_t* below = nullptr;
    if (next != nullptr && len > kInCache) {
      below = next.get() + 256 * d;
      // A digit on which the whole bucket agrees is passed over by counting.
      if (std::count(below, below + 256, 0u) == 255) below = nullptr;
    }
    SortItems(b + lo, a + lo, len, top, below, !into_b);
  }
}

// Stable radix sort of items by key; `scratch` holds n items.
void RadixSort(Item* items, size_t n, Item* scratch) {
  if (n < 2) return;
  SortItems(items, scratch, n, /*limit=*/8, /*top_hist=*/nullptr, /*into_b=*/false);
}

// ---------------------------------------------------------------------------
// Typed access to one key
// ---------------------------------------------------------------------------
enum class KeyKind {
  kUnsupported,
  kSigned,
  kUnsigned,
  kFloat,
  kDouble,
  kBool,
  kString,
  kLargeString
};

// Keys of fixed-width numbers: an image of each value, and the value back from
// its image.
bool IsNumber(KeyKind kind) {
  return kind == KeyKind::kSigned || kind == KeyKind::kUnsigned || kind == KeyKind::kFloat ||
         kind == KeyKind::kDouble;
}

struct KeyInfo {
  KeyKind kind = KeyKind::kUnsupported;
  int width = 0;  // bytes of a fixed-width value
};

KeyInfo Classify(const ::arrow::DataType& t) {
  using ::arrow::Type;
  switch (t.id()) {
    case Type::INT8:
      return {KeyKind::kSigned, 1};
    case Type::INT16:
      return {KeyKind::kSigned, 2};
    case Type::INT32:
    case Type::DATE32:
    case Type::TIME32:
      return {KeyKind::kSigned, 4};
    case Type::INT64:
    case Type::DATE64:
    case Type::TIME64:
    case Type::TIMESTAMP:
    case Type::DURATION:
      return {KeyKind::kSigned, 8};
    case Type::UINT8:
      return {KeyKind::kUnsigned, 1};
    case Type::UINT16:
      return {KeyKind::kUnsigned, 2};
    case Type::UINT32:
      return {KeyKind::kUnsigned, 4};
    case Type::UINT64:
      return {KeyKind::kUnsigned, 8};
    case Type::FLOAT:
      return {KeyKind::kFloat, 4};
    case Type::DOUBLE:
      return {KeyKind::kDouble, 8};
    case Type::BOOL:
      return {KeyKind::kBool, 0};
    case Type::STRING:
    case Type::BINARY:
      return {KeyKind::kString, 0};
    case Type::LARGE_STRING:
    case Type::LARGE_BINARY:
      return {KeyKind::kLargeString, 0};
    default:
      return {};
  }
}

// Value class of a row: null, NaN or an ordinary value.
enum Class : int { kValue = 0, kNaN = 1, kNull = 2 };

// One key with its order and the placement of nulls and NaNs.
class KeyAccess {
 public:
  KeyAccess(const Array& array, KeyInfo info, bool descending, bool nulls_last)
      : data_(*array.data()), info_(info), desc_(descending), nulls_last_(nulls_last) {
    valid_ = array.null_count() > 0 ? data_.buffers[0]->data() : nullptr;
  }

  int ClassOf(uint64_t r) const {
    if (valid_ != nullptr && !::arrow::bit_util::GetBit(valid_, data_.offset + r)) return kNull;
    if (info_.kind == KeyKind::kFloat && std::isnan(data_.GetValues<float>(1)[r])) return kNaN;
    if (info_.kind == KeyKind::kDouble && std::isnan(data_.GetValues<double>(1)[r])) return kNaN;
    return kValue;
  }

  // Order-preserving image of a value (class kValue), reversed when descending.
  uint64_t Image(uint64_t r) const {
    uint64_t k = 0;
    switch (info_.kind) {
      case KeyKind::kSigned:
        switch (info_.width) {
          case 1:
            k = static_cast<uint64_t>(static_cast<int64_t>(data_.GetValues<int8_t>(1)[r]));
            break;
          case 2:
            k = static_cast<uint64_t>(static_cast<int64_t>(data_.GetValues<int16_t>(1)[r]));
            break;
          case 4:
            k = static_cast<uint64_t>(static_cast<int64_t>(data_.GetValues<int32_t>(1)[r]));
            break;
          default:
            k = static_cast<uint64_t>(data_.GetValues<int64_t>(1)[r]);
            break;
        }
        k ^= uint64_t{1} << 63;
        break;
      case KeyKind::kUnsigned:
        switch (info_.width) {
          case 1:
            k = data_.GetValues<uint8_t>(1)[r];
            break;
          case 2:
            k = data_.GetValues<uint16_t>(1)[r];
            break;
          case 4:
            k = data_.GetValues<uint32_t>(1)[r];
            break;
          default:
            k = data_.GetValues<uint64_t>(1)[r];
            break;
        }
        break;
      case KeyKind::kFloat:
        k = histogram::KeyTraits<float>::NumberImage(data_.GetValues<float>(1)[r]);
        break;
      case KeyKind::kDouble:
        k = histogram::KeyTraits<double>::NumberImage(data_.GetValues<double>(1)[r]);
        break;
      case KeyKind::kBool:
        k = ::arrow::bit_util::GetBit(data_.buffers[1]->data(), data_.offset + r) ? 1 : 0;
        break;
      default:
        break;
    }
    return desc_ ? ~k : k;
  }

  std::string_view View(uint64_t r) const {
    if (info_.kind == KeyKind::kString) {
      const int32_t* o = data_.GetValues<int32_t>(1);
      return std::string_view(reinterpret_cast<const char*>(data_.buffers[2]->data()) + o[r],
                              o[r + 1] - o[r]);
    }
    const int64_t* o = data_.GetValues<int64_t>(1);
    return std::string_view(reinterpret_cast<const char*>(data_.buffers[2]->data()) + o[r],
                            o[r + 1] - o[r]);
  }

  bool NumberKind() const { return IsNumber(info_.kind); }

  // Images of items[k].pos for a key without nulls, typed loops. False (and
  // the items unusable) when a floating-point key holds a NaN.
  bool FillImages(Item* items, int64_t n) const {
    const uint64_t flip = desc_ ? ~uint64_t{0} : 0;
    auto fill_float = [&](auto tag) {
      using T = decltype(tag);
      const T* v = data_.GetValues<T>(1);
      bool nan = false;
      for (int64_t k = 0; k < n; ++k) {
        const T x = v[items[k].pos];
        nan |= std::isnan(x);
        items[k].key = static_cast<uint64_t>(histogram::KeyTraits<T>::NumberImage(x)) ^ flip;
      }
      return !nan;
    };
    if (info_.kind == KeyKind::kFloat) return fill_float(float{});
    if (info_.kind == KeyKind::kDouble) return fill_float(double{});
    auto fill = [&](auto tag, uint64_t bias) {
      using T = decltype(tag);
      const T* v = data_.GetValues<T>(1);
      for (int64_t k = 0; k < n; ++k) {
        items[k].key = (static_cast<uint64_t>(static_cast<int64_t>(v[items[k].pos])) ^ bias) ^ flip;
      }
    };
    auto fill_unsigned = [&](auto tag) {
      using T = decltype(tag);
      const T* v = data_.GetValues<T>(1);
      for (int64_t k = 0; k < n; ++k) items[k].key = static_cast<uint64_t>(v[items[k].pos]) ^ flip;
    };
    const uint64_t sign = uint64_t{1} << 63;
    if (info_.kind == KeyKind::kSigned) {
      switch (info_.width) {
        case 1:
          fill(int8_t{}, sign);
          break;
        case 2:
          fill(int16_t{}, sign);
          break;
        case 4:
          fill(int32_t{}, sign);
          break;
        default:
          fill(int64_t{}, sign);
          break;
      }
    } else {
      switch (info_.width) {
        case 1:
          fill_unsigned(uint8_t{});
          break;
        case 2:
          fill_unsigned(uint16_t{});
          break;
        case 4:
          fill_unsigned(uint32_t{});
          break;
        default:
          fill_unsigned(uint64_t{});
          break;
      }
    }
    return true;
  }

  // The values of `items` (filled by FillImages, then sorted) in their order,
  // each of the key's width, into `out`: the images turned back into values.
  // A floating-point zero is read from its row, whose sign the image drops.
  void WriteValues(const Item* items, size_t n, uint8_t* out) const {
    const uint64_t flip = desc_ ? ~uint64_t{0} : 0;
    auto write_float = [&](auto tag) {
      using T = decltype(tag);
      using Key = typename histogram::KeyTraits<T>::Key;
      const T* v = data_.GetValues<T>(1);
      T* to = reinterpret_cast<T*>(out);
      for (size_t k = 0; k < n; ++k) {
        const T x = histogram::KeyTraits<T>::Value(static_cast<Key>(items[k].key ^ flip));
        to[k] = x == 0 ? v[items[k].pos] : x;
      }
    };
    auto write_signed = [&](auto tag) {
      using T = decltype(tag);
      T* to = reinterpret_cast<T*>(out);
      const uint64_t bias = (uint64_t{1} << 63) ^ flip;
      for (size_t k = 0; k < n; ++k) {
        to[k] = static_cast<T>(static_cast<int64_t>(items[k].key ^ bias));
      }
    };
    auto write_unsigned = [&](auto tag) {
      using T = decltype(tag);
      T* to = reinterpret_cast<T*>(out);
      for (size_t k = 0; k < n; ++k) to[k] = static_cast<T>(items[k].key ^ flip);
    };
    if (info_.kind == KeyKind::kFloat) return write_float(float{});
    if (info_.kind == KeyKind::kDouble) return write_float(double{});
    if (info_.kind == KeyKind::kSigned) {
      switch (info_.width) {
        case 1:
          return write_signed(int8_t{});
        case 2:
          return write_signed(int16_t{});
        case 4:
          return write_signed(int32_t{});
        default:
          return write_signed(int64_t{});
      }
    }
    switch (info_.width) {
      case 1:
        return write_unsigned(uint8_t{});
      case 2:
        return write_unsigned(uint16_t{});
      case 4:
        return write_unsigned(uint32_t{});
      default:
        return write_unsigned(uint64_t{});
    }
  }

  bool IsString() const {
    return info_.kind == KeyKind::kString || info_.kind == KeyKind::kLargeString;
  }
  bool descending() const { return desc_; }

  // Rank of a class in the output: at the start nulls, NaNs, values; at the
  // end values, NaNs, nulls.
  int ClassRank(int c) const { return nulls_last_ ? c : 2 - c; }

  // -1, 0, 1 as row a goes before, ties with or goes after row b.
  int Compare(uint64_t a, uint64_t b) const {
    const int ca = ClassOf(a), cb = ClassOf(b);
    if (ca != cb) return ClassRank(ca) < ClassRank(cb) ? -1 : 1;
    if (ca != kValue) return 0;
    if (IsString()) {
      const int c = View(a).compare(View(b));
      const int s = c < 0 ? -1 : (c > 0 ? 1 : 0);
      return desc_ ? -s : s;
    }
    const uint64_t x = Image(a), y = Image(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }

 private:
  const ::arrow::ArrayData& data_;
  const uint8_t* valid_ = nullptr;
  KeyInfo info_;
  bool desc_;
  bool nulls_last_;
};

uint64_t Prefix(std::string_view s) {
  uint64_t p = 0;
  const size_t n = std::min<size_t>(8, s.size());
  for (size_t i = 0; i < n; ++i)
    p |= static_cast<uint64_t>(static_cast<uint8_t>(s[i])) << (56 - 8 * i);
  return p;
}

Status SortRowsByArrow(const ArrayList& keys, const OrderList& orders, const SortOptions& options,
                       uint64_t* rows, int64_t n) {
  ::arrow::compute::ExecContext ctx(internal::KernelMemoryPool());
  ctx.set_use_threads(false);
  auto positions = std::make_shared<::arrow::UInt64Array>(
      n, ::arrow::Buffer::Wrap(rows, static_cast<size_t>(n)));
  ChunkedArrayList gathered;
  for (const auto& k : keys) {
    ARROW_ASSIGN_OR_RAISE(
        auto g, ::arrow::compute::Take(*k, *positions, ::arrow::compute::TakeOptions(), &ctx));
    gathered.push_back(std::make_shared<::arrow::ChunkedArray>(g));
  }
  ARROW_ASSIGN_OR_RAISE(auto local, SortIndicesArrow(gathered, orders, options));
  const uint64_t* l = local->data()->GetValues<uint64_t>(1);
  std::vector<uint64_t> copy(rows, rows + n);
  for (int64_t i = 0; i < n; ++i) rows[i] = copy[l[i]];
  return Status::OK();
}

}  // namespace

// Sorts `rows` (positions into the single-array keys, any order that should
// be kept for ties) in place.
Status SortRows(const ArrayList& keys, const OrderList& orders, const SortOptions& options,
                uint64_t* rows, int64_t n, uint8_t* first_values, bool* wrote_first_values) {
  if (wrote_first_values != nullptr) *wrote_first_values = false;
  if (orders.size() < keys.size()) return Status::Invalid("orders is less than keys");
  if (n < 2 || keys.empty()) return Status::OK();
  const bool nulls_last = options.nullPlacement == 1;
  std::vector<KeyAccess> access;
  for (size_t i = 0; i < keys.size(); ++i) {
    const KeyInfo info = Classify(*keys[i]->type());
    if (info.kind == KeyKind::kUnsupported) return SortRowsByArrow(keys, orders, options, rows, n);
    access.emplace_back(*keys[i], info, orders[i] == ::arrow::compute::SortOrder::Descending,
                        nulls_last);
  }
  const KeyAccess& first = access[0];
  // Rows by class of the first key, each class in input order.
  std::vector<uint64_t> special[3];
  // Items and radix scratch come from the memory pool, uninitialised.
  ARROW_ASSIGN_OR_RAISE(auto item_buffer, AllocateResizableBufferWithoutZeroPadding(
                                              2 * n * static_cast<int64_t>(sizeof(Item)), nullptr));
  Item* const item_data = reinterpret_cast<Item*>(item_buffer->mutable_data());
  Item* const scratch = item_data + n;
  size_t num_items = 0;
  bool filled = false;
  if (keys[0]->null_count() == 0 && first.NumberKind()) {
    for (int64_t i = 0; i < n; ++i) item_data[i] = Item{0, rows[i]};
    num_items = static_cast<size_t>(n);
    // A NaN among floating-point values sends the rows through the classes below.
    filled = first.FillImages(item_data, n);
    if (!filled) num_items = 0;
  }
  if (!filled) {
    for (int64_t i = 0; i < n; ++i) {
      const uint64_t r = rows[i];
      const int c = first.ClassOf(r);
      if (c == kValue) {
        item_data[num_items++] = Item{first.IsString() ? 0 : first.Image(r), r};
      } else {
        special[c].push_back(r);
      }
    }
  }
  auto later_less = [&](uint64_t a, uint64_t b) {
    for (size_t k = 1; k < access.size(); ++k) {
      const int c = access[k].Compare(a, b);
      if (c != 0) return c < 0;
    }
    return false;
  };
  Item* const items = item_data;
  if (first.IsString()) {
    for (size_t k = 0; k < num_items; ++k) {
      const uint64_t p = Prefix(first.View(items[k].pos));
      items[k].key = first.descending() ? ~p : p;
    }
    // Radix sort on the 8-byte prefix, then the bytes after it within runs of
    // equal prefixes.
    RadixSort(items, num_items, scratch);
    size_t i = 0;
    while (i < num_items) {
      size_t j = i + 1;
      while (j < num_items && items[j].key == items[i].key) ++j;
      if (j - i > 1) {
        std::stable_sort(items + i, items + j, [&](const Item& a, const Item& b) {
          return first.Compare(a.pos, b.pos) < 0;
        });
      }
      i = j;
    }
  } else {
    RadixSort(items, num_items, scratch);
  }
  // Rows tied on the first key, in their input order, are sorted by the later
  // keys: long runs by the same kernel, short ones by the comparators.
  ArrayList later_keys(keys.begin() + 1, keys.end());
  OrderList later_orders(orders.begin() + 1, orders.end());
  std::vector<uint64_t> run;
  auto sort_run = [&](uint64_t* r, int64_t m) -> Status {
    if (m < 2) return Status::OK();
    if (m < 64) {
      std::stable_sort(r, r + m, later_less);
      return Status::OK();
    }
    return SortRows(later_keys, later_orders, options, r, m);
  };
  if (access.size() > 1) {
    size_t i = 0;
    while (i < num_items) {
      size_t j = i + 1;
      const bool is_string = first.IsString();
      while (j < num_items && items[j].key == items[i].key &&
             (!is_string || first.Compare(items[j].pos, items[i].pos) == 0)) {
        ++j;
      }
      if (j - i > 1) {
        run.resize(j - i);
        for (size_t k = i; k < j; ++k) run[k - i] = items[k].pos;
        ARROW_RETURN_NOT_OK(sort_run(run.data(), static_cast<int64_t>(run.size())));
        for (size_t k = i; k < j; ++k) items[k].pos = run[k - i];
      }
      i = j;
    }
    for (auto& s : special) ARROW_RETURN_NOT_OK(sort_run(s.data(), static_cast<int64_t>(s.size())));
  }
  // The first key's values in the sorted order, where every row is a value
  // whose image was filled (no null or NaN).
  if (first_values != nullptr && filled && num_items == static_cast<size_t>(n)) {
    first.WriteValues(items, num_items, first_values);
    *wrote_first_values = true;
  }
  int64_t out = 0;
  auto put_special = [&](int c) {
    for (uint64_t r : special[c]) rows[out++] = r;
  };
  if (!nulls_last) {
    put_special(kNull);
    put_special(kNaN);
  }
  for (size_t k = 0; k < num_items; ++k) rows[out++] = items[k].pos;
  if (nulls_last) {
    put_special(kNaN);
    put_special(kNull);
  }
  return Status::OK();
}

Result<std::shared_ptr<Array>> LocalSortIndices(const ArrayList& keys, const OrderList& orders,
                                                const SortOptions& options,
                                                std::shared_ptr<Array>* sorted_first_key) {
  const int64_t n = keys.empty() ? 0 : keys[0]->length();
  ARROW_ASSIGN_OR_RAISE(
      auto buf, ::arrow::AllocateBuffer(n * sizeof(uint64_t), internal::KernelMemoryPool()));
  auto* rows = reinterpret_cast<uint64_t*>(buf->mutable_data());
  for (int64_t i = 0; i < n; ++i) rows[i] = static_cast<uint64_t>(i);
  std::shared_ptr<::arrow::Buffer> values;
  if (sorted_first_key != nullptr) {
    sorted_first_key->reset();
    const KeyInfo info = keys.empty() ? KeyInfo{} : Classify(*keys[0]->type());
    if (IsNumber(info.kind) && n >= 2 && keys[0]->null_count() == 0) {
      ARROW_ASSIGN_OR_RAISE(values,
                            ::arrow::AllocateBuffer(n * info.width, internal::KernelMemoryPool()));
    }
  }
  bool wrote = false;
  ARROW_RETURN_NOT_OK(SortRows(keys, orders, options, rows, n,
                               values != nullptr ? values->mutable_data() : nullptr, &wrote));
  if (wrote) {
    *sorted_first_key = ::arrow::MakeArray(
        ::arrow::ArrayData::Make(keys[0]->type(), n, {nullptr, std::move(values)}, 0, 0));
  }
  return ::arrow::MakeArray(
      ::arrow::ArrayData::Make(::arrow::uint64(), n, {nullptr, std::move(buf)}, 0, 0));
}

}  // namespace internal
}  // namespace zelk
