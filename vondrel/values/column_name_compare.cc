/*
 * Orders labels, tests them for equality across scalar kinds, and derives hash keys that agree
 * with that equality. A scalar's kind maps to a rank: different ranks settle a comparison at once,
 * and equal ranks choose the routine that reads the values. Numbers are loaded into one tagged
 * struct so that integers, floats and booleans can meet. Ordering compares them exactly while
 * equality may round to the floating-point side, so neither can stand in for the other.
 */
#include "vondrel/values/column_name_compare.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "vondrel/values/log_internal.h"

namespace vondrel {

namespace {

using Type = Scalar::Type;

// Sort rank of a kind; every number kind shares one rank. -1: unknown kind.
int Rank(Type t) {
  // These values fix the order between kinds and reappear as case labels in CompareSameRank,
  // ColumnNameScalarEquals and LabelHashKey, so a changed rank must be changed there too. Callers
  // recognise an unknown kind by a negative result.
  switch (t) {
    case Type::Null:
      return 0;
    case Type::String:
      return 1;
    case Type::F32:
    case Type::F64:
    case Type::I8:
    case Type::I16:
    case Type::I32:
    case Type::I64:
    case Type::UI8:
    case Type::UI16:
    case Type::UI32:
    case Type::UI64:
    case Type::Bool:
      return 2;
    case Type::Timestamp:
      return 13;
    case Type::Duration:
      return 14;
    case Type::Time64:
      return 15;
    case Type::Binary:
      return 16;
    case Type::Date32:
      return 17;
  }
  return -1;
}

int RankOf(const Scalar& s) {
  int r = Rank(s.type());
  if (r < 0) {
    VONDREL_VM_LOG(3) << "visitScalar" << " not implemented type: " << s.TypeName() << "\n";
  }
  return r;
}

// Only the field that matches kind carries the value; the others stay zero. LabelLookupKeys fills
// this struct by position, so the field order matters.
struct Num {
  enum Kind { kSigned, kUnsigned, kF32, kF64 } kind;
  int64_t i = 0;
  uint64_t u = 0;
  float f = 0;
  double d = 0;
};

// t must be s.type() and a number kind, since it selects the downcast and anything unlisted is
// read as a UI64Scalar. Booleans become signed 0 or 1, which is what makes true equal to 1.
Num GetNum(const Scalar& s, Type t) {
  Num n{};
  switch (t) {
    case Type::F32:
      n.kind = Num::kF32;
      n.f = static_cast<const F32Scalar&>(s).value;
      break;
    case Type::F64:
      n.kind = Num::kF64;
      n.d = static_cast<const F64Scalar&>(s).value;
      break;
    case Type::I8:
      n.kind = Num::kSigned;
      n.i = static_cast<const I8Scalar&>(s).value;
      break;
    case Type::I16:
      n.kind = Num::kSigned;
      n.i = static_cast<const I16Scalar&>(s).value;
      break;
    case Type::I32:
      n.kind = Num::kSigned;
      n.i = static_cast<const I32Scalar&>(s).value;
      break;
    case Type::I64:
      n.kind = Num::kSigned;
      n.i = static_cast<const I64Scalar&>(s).value;
      break;
    case Type::Bool:
      n.kind = Num::kSigned;
      n.i = static_cast<const BoolScalar&>(s).value ? 1 : 0;
      break;
    case Type::UI8:
      n.kind = Num::kUnsigned;
      n.u = static_cast<const UI8Scalar&>(s).value;
      break;
    case Type::UI16:
      n.kind = Num::kUnsigned;
      n.u = static_cast<const UI16Scalar&>(s).value;
      break;
    case Type::UI32:
      n.kind = Num::kUnsigned;
      n.u = static_cast<const UI32Scalar&>(s).value;
      break;
    default:  // UI64
      n.kind = Num::kUnsigned;
      n.u = static_cast<const UI64Scalar&>(s).value;
      break;
  }
  return n;
}

// Integers beyond 2^53 may round here: 2^53 + 1 becomes 2^53. CompareNumbers therefore passes only
// floats, while NumbersEqual accepts the rounding.
double ToF64(const Num& n) {
  switch (n.kind) {
    case Num::kSigned:
      return static_cast<double>(n.i);
    case Num::kUnsigned:
      return static_cast<double>(n.u);
    case Num::kF32:
      return static_cast<double>(n.f);
    default:
      return n.d;
  }
}

// Single rounding of the exact value to float32 (never called on float64).
float ToF32(const Num& n) {
  switch (n.kind) {
    case Num::kSigned:
      return static_cast<float>(n.i);
    case Num::kUnsigned:
      return static_cast<float>(n.u);
    default:
      return n.f;
  }
}

template <typename T>
int Cmp3(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

int CmpInts(const Num& a, const Num& b) {
  if (a.kind == Num::kSigned && b.kind == Num::kSigned) return Cmp3(a.i, b.i);
  if (a.kind == Num::kUnsigned && b.kind == Num::kUnsigned) return Cmp3(a.u, b.u);
  // The negative case is settled before the cast to uint64_t, which would turn -1 into 2^64 - 1
  // and place it above small unsigned numbers.
  if (a.kind == Num::kSigned) {  // signed vs unsigned
    if (a.i < 0) return -1;
    return Cmp3(static_cast<uint64_t>(a.i), b.u);
  }
  if (b.i < 0) return 1;
  return Cmp3(a.u, static_cast<uint64_t>(b.i));
}

// Exact comparison of an integer with a non-NaN double.
int CmpIntDouble(const Num& a, double d) {
  constexpr double kTwo63 = 9223372036854775808.0;
  constexpr double kTwo64 = 18446744073709551616.0;
  const double t = std::trunc(d);
  const double frac = d - t;  // d - trunc(d) is exact; NaN for infinities
  // The range checks precede the casts because converting an out-of-range double to an integer is
  // undefined. They also catch infinities, so frac is not NaN when it is read. -2^63 itself fits
  // int64_t and passes.
  if (a.kind == Num::kSigned) {
    if (d >= kTwo63) return -1;
    if (d < -kTwo63) return 1;
    int c = Cmp3(a.i, static_cast<int64_t>(t));
    if (c) return c;
  } else {
    if (d < 0) return 1;
    if (d >= kTwo64) return -1;
    int c = Cmp3(a.u, static_cast<uint64_t>(t));
    if (c) return c;
  }
  // The whole parts tie, so the fraction decides: 3 against 3.5 leaves 0.5 and gives -1, while -3
  // against -3.5 leaves -0.5 and gives 1.
  return frac > 0 ? -1 : (frac < 0 ? 1 : 0);
}

template <typename S>
int CmpSame(const Scalar& a, const Scalar& b) {
  return Cmp3(static_cast<const S&>(a).value, static_cast<const S&>(b).value);
}

// NaN after every number, NaN ties NaN.
template <typename F>
int CmpFloats(F x, F y) {
  if (x < y) return -1;
  if (y < x) return 1;
  if (x == y) return 0;
  const bool xn = std::isnan(x), yn = std::isnan(y);
  return xn == yn ? 0 : (xn ? 1 : -1);
}

bool IsFloat(const Num& n) { return n.kind == Num::kF32 || n.kind == Num::kF64; }

// Exact three-way order of numbers; NaN after every number, NaN ties NaN.
int CompareNumbers(const Num& a, const Num& b) {
  if (!IsFloat(a) && !IsFloat(b)) return CmpInts(a, b);
  if (IsFloat(a) && IsFloat(b)) {
    double x = ToF64(a), y = ToF64(b);
    bool xn = std::isnan(x), yn = std::isnan(y);
    if (xn || yn) return xn == yn ? 0 : (xn ? 1 : -1);
    return Cmp3(x, y);
  }
  if (IsFloat(a)) {
    double x = ToF64(a);
    if (std::isnan(x)) return 1;
    // CmpIntDouble takes the integer first, so the sign is flipped when the float is on the left.
    return -CmpIntDouble(b, x);
  }
  double y = ToF64(b);
  if (std::isnan(y)) return -1;
  return CmpIntDouble(a, y);
}

bool NumbersEqual(const Num& a, const Num& b) {
  // The widest float type present sets the precision, so float64 is tested first. With a float32
  // side, the int64 16777217 rounds to 16777216 and equals that float32, although CompareNumbers
  // places it after.
  if (a.kind == Num::kF64 || b.kind == Num::kF64) {
    double x = ToF64(a), y = ToF64(b);
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
    return x == y;
  }
  if (a.kind == Num::kF32 || b.kind == Num::kF32) {
    float x = ToF32(a), y = ToF32(b);
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
    return x == y;
  }
  return CmpInts(a, b) == 0;
}

// A temporal value in nanoseconds, exactly (128-bit).
__int128 TemporalNanos(const Scalar& s) {
  const auto& t = static_cast<const TemporalScalar&>(s);
  int u = static_cast<int>(t.unit);
  if (u < 0 || u > 3) u = 3;
  // The unit index is the number of factors of 1000 to apply: value 5 at index 2 gives 5,000,000.
  // An index out of range counts as 3. In 64 bits a large value times 10^9 would overflow.
  __int128 v = t.value;
  for (int i = 0; i < u; ++i) v *= 1000;
  return v;
}

const std::string& Bytes(const Scalar& s) {
  return s.type() == Type::String ? static_cast<const StringScalar&>(s).value
                                  : static_cast<const BinaryScalar&>(s).value;
}

// Both scalars must have exactly this rank, because the casts below rely on it.
int CompareSameRank(int rank, const Scalar& a, const Scalar& b) {
  switch (rank) {
    case 0:
      return 0;
    case 1:
    case 16: {
      int c = Bytes(a).compare(Bytes(b));
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case 2:
      return CompareNumbers(GetNum(a, a.type()), GetNum(b, b.type()));
    case 13:
    case 14:
    case 15:
      return Cmp3(TemporalNanos(a), TemporalNanos(b));
    case 17:
      return Cmp3(static_cast<const Date32Scalar&>(a).value,
                  static_cast<const Date32Scalar&>(b).value);
  }
  return 0;
}

bool ElementsEqual(const ColumnNameElement& x, const ColumnNameElement& y) {
  const bool xl = x.IsLeaf(), yl = y.IsLeaf();
  if (xl && yl) return ColumnNameScalarEquals(x.leaf(), y.leaf());
  if (xl != yl) return false;
  const auto& a = x.list();
  const auto& b = y.list();
  if (a.size() != b.size()) return false;
  bool equal = true;
  // The recursive call stands left of && so that every item is visited even after a mismatch,
  // which lets RankOf log unsupported kinds in later items.
  for (size_t i = 0; i < a.size(); ++i) equal = ElementsEqual(a[i], b[i]) && equal;
  return equal;
}

uint64_t Mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h *= 0xbf58476d1ce4e5b9ULL;
  return h ^ (h >> 31);
}

uint64_t FloatKey(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof(bits));
  return Mix(2, bits);
}

// The float32 rounding of a number's exact value, with -0 as +0 and one NaN.
float NumberKey(const Num& n) {
  float f = n.kind == Num::kF64 ? static_cast<float>(n.d) : ToF32(n);
  // FloatKey hashes the bits, so values that count as equal but differ in bits, such as -0 and +0
  // or two NaN payloads, must be folded into one here.
  if (std::isnan(f)) return std::numeric_limits<float>::quiet_NaN();
  if (f == 0) return 0.0f;
  return f;
}

}  // namespace

// Both pointers must be set. An unsupported kind equals nothing, and different ranks never match,
// so a string and a byte string with the same content are different labels.
bool ColumnNameScalarEquals(const std::shared_ptr<Scalar>& a, const std::shared_ptr<Scalar>& b) {
  const int ra = RankOf(*a);
  if (ra < 0) return false;
  const int rb = RankOf(*b);
  if (rb < 0 || ra != rb) return false;
  switch (ra) {
    case 0:
      return true;
    case 1:
    case 16:
      return Bytes(*a) == Bytes(*b);
    case 2:
      return NumbersEqual(GetNum(*a, a->type()), GetNum(*b, b->type()));
    default:
      return CompareSameRank(ra, *a, *b) == 0;
  }
}

bool ColumnNameEquals(const ColumnName& a, const ColumnName& b, int n) {
  const int na = a.NumLevels(), nb = b.NumLevels();
  // Taking the larger count makes names of 2 and 3 levels fail the next test, since n becomes 3.
  // An n of 0 passes it and yields true.
  if (n < 0) n = std::max(na, nb);
  if (na < n || nb < n) return false;
  bool equal = true;
  for (int i = 0; i < n; ++i) equal = ElementsEqual(a.levels[i], b.levels[i]) && equal;
  return equal;
}

namespace {
// Inlined into the name ordering, whose hot path is one scalar each side.
__attribute__((always_inline)) inline int CompareScalarsImpl(const Scalar& a, const Scalar& b) {
  const Type ta = a.type();
  const Type tb = b.type();
  // Results here must agree with CompareSameRank, which still handles nulls, temporal values, byte
  // strings and dates after the switch falls through.
  if (ta == tb) {  // the common case, without the general dispatch
    switch (ta) {
      case Type::String: {
        int c = static_cast<const StringScalar&>(a).value.compare(
            static_cast<const StringScalar&>(b).value);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
      }
      case Type::F64:
        return CmpFloats(static_cast<const F64Scalar&>(a).value,
                         static_cast<const F64Scalar&>(b).value);
      case Type::F32:
        return CmpFloats(static_cast<const F32Scalar&>(a).value,
                         static_cast<const F32Scalar&>(b).value);
      case Type::I8:
        return CmpSame<I8Scalar>(a, b);
      case Type::I16:
        return CmpSame<I16Scalar>(a, b);
      case Type::I32:
        return CmpSame<I32Scalar>(a, b);
      case Type::I64:
        return CmpSame<I64Scalar>(a, b);
      case Type::UI8:
        return CmpSame<UI8Scalar>(a, b);
      case Type::UI16:
        return CmpSame<UI16Scalar>(a, b);
      case Type::UI32:
        return CmpSame<UI32Scalar>(a, b);
      case Type::UI64:
        return CmpSame<UI64Scalar>(a, b);
      case Type::Bool:
        return CmpSame<BoolScalar>(a, b);
      default:
        break;
    }
  }
  const int ra = Rank(ta);
  const int rb = Rank(tb);
  if (ra < 0) RankOf(a);
  if (rb < 0) RankOf(b);
  if (ra != rb) return ra < rb ? -1 : 1;  // unknown kinds (-1) first
  return ra < 0 ? 0 : CompareSameRank(ra, a, b);
}
}  // namespace

int CompareColumnNameScalars(const Scalar& a, const Scalar& b) { return CompareScalarsImpl(a, b); }

int CompareColumnNameElements(const ColumnNameElement& a, const ColumnNameElement& b) {
  const bool al = a.IsLeaf(), bl = b.IsLeaf();
  if (al && bl) return CompareScalarsImpl(*a.leaf(), *b.leaf());
  if (al != bl) return al ? -1 : 1;
  const auto& x = a.list();
  const auto& y = b.list();
  const size_t n = std::min(x.size(), y.size());
  // Items decide before length: (1, 2) sorts before (3,). Length matters only when one list is a
  // prefix of the other, and then the shorter goes first.
  for (size_t i = 0; i < n; ++i) {
    int c = CompareColumnNameElements(x[i], y[i]);
    if (c) return c;
  }
  return Cmp3(x.size(), y.size());
}

bool ColumnNameLess(const ColumnName& a, const ColumnName& b) {
  if (a.single != b.single) return a.single;
  if (a.single && a.levels.size() == 1 && b.levels.size() == 1 && a.levels[0].IsLeaf() &&
      b.levels[0].IsLeaf()) {
    return CompareScalarsImpl(*a.levels[0].leaf(), *b.levels[0].leaf()) < 0;
  }
  // Unlike tuples, names compare their level counts before any level, so a multi-level name with
  // one level precedes one with two whatever the values.
  if (a.levels.size() != b.levels.size()) return a.levels.size() < b.levels.size();
  for (size_t i = 0; i < a.levels.size(); ++i) {
    int c = CompareColumnNameElements(a.levels[i], b.levels[i]);
    if (c) return c < 0;
  }
  return false;
}

bool ColumnName::Equals(const ColumnName& other, int n) const {
  return ColumnNameEquals(*this, other, n);
}

bool ColumnName::operator<(const ColumnName& other) const { return ColumnNameLess(*this, other); }

bool operator==(const std::shared_ptr<ColumnName>& a, const std::shared_ptr<ColumnName>& b) {
  if (a.get() == b.get()) return true;
  if (!a || !b) return false;
  return ColumnNameEquals(*a, *b, -1);
}

bool operator!=(const std::shared_ptr<ColumnName>& a, const std::shared_ptr<ColumnName>& b) {
  return !(a == b);
}

// This operator and the three after it dereference both pointers, so neither may be null, unlike
// with ==.
bool operator<(const std::shared_ptr<ColumnName>& a, const std::shared_ptr<ColumnName>& b) {
  return ColumnNameLess(*a, *b);
}
bool operator>(const std::shared_ptr<ColumnName>& a, const std::shared_ptr<ColumnName>& b) {
  return ColumnNameLess(*b, *a);
}
bool operator<=(const std::shared_ptr<ColumnName>& a, const std::shared_ptr<ColumnName>& b) {
  return !ColumnNameLess(*b, *a);
}
bool operator>=(const std::shared_ptr<ColumnName>& a, const std::shared_ptr<ColumnName>& b) {
  return !ColumnNameLess(*a, *b);
}

namespace internal {

// Uses Rank rather than RankOf, so hashing does not log. Unsupported kinds share one key, which
// loses no match because such a scalar equals nothing.
uint64_t LabelHashKey(const Scalar& s) {
  const int r = Rank(s.type());
  switch (r) {
    case 0:
      return Mix(0, 0);
    case 1:
    case 16:
      return Mix(r, std::hash<std::string>()(Bytes(s)));
    case 2:
      return FloatKey(NumberKey(GetNum(s, s.type())));
    case 13:
    case 14:
    case 15: {
      __int128 v = TemporalNanos(s);
      return Mix(Mix(r, static_cast<uint64_t>(v)), static_cast<uint64_t>(v >> 64));
    }
    case 17:
      return Mix(r, static_cast<uint64_t>(static_cast<const Date32Scalar&>(s).value));
  }
  return Mix(99, 0);
}

// keys needs room for three entries, but only the returned number is written. Keys can repeat, as
// at infinity, where nextafter towards infinity returns its argument.
int LabelLookupKeys(const Scalar& s, uint64_t keys[3]) {
  keys[0] = LabelHashKey(s);
  if (Rank(s.type()) != 2) return 1;
  // Equal numbers round to the same or to neighbouring float32 values.
  const float f = NumberKey(GetNum(s, s.type()));
  if (std::isnan(f)) return 1;
  const float inf = std::numeric_limits<float>::infinity();
  // The int64 2^60 + 2^36 + 1 rounds directly to float32 2^60 + 2^37, but the float64 equal to it
  // is 2^60 + 2^36, which rounds to 2^60. Equal scalars can thus be stored under adjacent keys, so
  // both neighbours are tried.
  keys[1] = FloatKey(NumberKey({Num::kF32, 0, 0, std::nextafter(f, inf), 0}));
  keys[2] = FloatKey(NumberKey({Num::kF32, 0, 0, std::nextafter(f, -inf), 0}));
  return 3;
}

}  // namespace internal

}  // namespace vondrel
