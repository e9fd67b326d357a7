// Debug text of columns and the constant-column test.
#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <sstream>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <sys/stat.h>

#include <cerrno>

#include "zelk/compute/function.h"
#include "zelk/errors.h"
#include "zelk/type_dispatch.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {

using ::arrow::Array;
using ::arrow::ChunkedArray;
using ::arrow::Result;
using ::arrow::Status;

// ---------------------------------------------------------------------------
// Debug text
// ---------------------------------------------------------------------------
void LogChunkedArrayVector(const std::string& title,
                           const std::vector<std::shared_ptr<ChunkedArray>>& columns,
                           bool per_chunk) {
  // Each column gets one line with its position glued to the title, so the title "col" gives
  // "col0:", "col1:" and so on. The per-chunk lines repeat that prefix, which lets a chunk be
  // matched to its column in a long log.
  for (size_t i = 0; i < columns.size(); ++i) {
    const auto& c = columns[i];
    ZELK_LOG(3) << title << i << ":" << " num_chunks=" << c->num_chunks()
                << " length=" << c->length() << " type=" << c->type()->ToString() << "\n";
    if (per_chunk) {
      for (int j = 0; j < c->num_chunks(); ++j) {
        ZELK_LOG(3) << title << i << ":  chunk[" << j << "]" << " length=" << c->chunk(j)->length()
                    << " type=" << c->chunk(j)->type()->ToString() << "\n";
      }
    }
  }
}

namespace {
// Turns one cell into text without ever failing: a failed read becomes its status in angle
// brackets, so one bad cell does not stop the dump. Dictionary cells are shown as the decoded
// value, not as the code.
std::string CellText(const Result<std::shared_ptr<::arrow::Scalar>>& r) {
  if (!r.ok()) return "<" + r.status().ToString() + ">";
  const auto& s = *r;
  // A null dictionary cell has no value to decode and takes the plain route below, as does a cell
  // whose decoding fails.
  if (s->type->id() == ::arrow::Type::DICTIONARY && s->is_valid) {
    auto v = static_cast<const ::arrow::DictionaryScalar&>(*s).GetEncodedValue();
    if (v.ok()) return (*v)->ToString();
  }
  return s->ToString();
}
}  // namespace

// Works for both column kinds because it needs only type(), length() and GetScalar(). The widths
// are minimums: a text longer than eight characters is not cut but pushes the rest of its row to
// the right.
template <typename VectorType>
std::string _ToString(const VectorType& columns, bool show_row_number) {
  if (columns.empty()) return "";
  std::ostringstream os;
  // Four blanks stand above the row numbers, which take three characters and a space in each row
  // below.
  if (show_row_number) os << std::setw(4) << "";
  int64_t rows = 0;
  for (const auto& c : columns) {
    os << std::setw(8) << c->type()->ToString();
    rows = std::max<int64_t>(rows, c->length());
  }
  os << "\n";
  for (int64_t r = 0; r < rows; ++r) {
    if (show_row_number) os << std::setw(3) << r << " ";
    for (const auto& c : columns) {
      // Columns may differ in length. A short one is filled with eight blanks per missing row, so
      // later columns stay in place and GetScalar is not asked for a row past the end.
      os << std::setw(8) << (r < c->length() ? CellText(c->GetScalar(r)) : std::string());
    }
    // Newlines go between rows only: two rows give header, newline, row 0, newline, row 1. With no
    // rows the text ends with the header's newline.
    if (r + 1 < rows) os << "\n";
  }
  return os.str();
}

// The template body is in this source file, so code elsewhere can link only to the instances named
// here. A further vector type needs its own line.
template std::string _ToString(const std::vector<std::shared_ptr<ChunkedArray>>&, bool);
template std::string _ToString(const std::vector<std::shared_ptr<Array>>&, bool);

std::string ToString(const std::vector<std::shared_ptr<ChunkedArray>>& columns,
                     bool show_row_number) {
  return _ToString(columns, show_row_number);
}
std::string ToString(std::shared_ptr<ChunkedArray> column, bool show_row_number) {
  return _ToString(std::vector<std::shared_ptr<ChunkedArray>>{std::move(column)}, show_row_number);
}
std::string ToString(const std::vector<std::shared_ptr<Array>>& columns, bool show_row_number) {
  return _ToString(columns, show_row_number);
}

void debug_print(const std::vector<std::shared_ptr<ChunkedArray>>& columns,
                 const std::string& title) {
  std::cout << title << ": " << "\n" << ToString(columns, false) << "\n";
}
void debug_print(std::shared_ptr<ChunkedArray> column, const std::string& title) {
  debug_print(std::vector<std::shared_ptr<ChunkedArray>>{std::move(column)}, title);
}

// ---------------------------------------------------------------------------
// Constant-column test
// ---------------------------------------------------------------------------
template <typename T>
Result<bool> is_typed_constant_vector(std::shared_ptr<ChunkedArray> column, T value,
                                      ::arrow::compute::ExecContext* ctx) {
  // The context is read below for its threading flag, so null is refused here; is_constant_vector
  // fills in a serial one before it calls.
  if (ctx == nullptr) return Status::Invalid("is_typed_constant_vector: no context given");
  const int k = column->num_chunks();
  // One flag per chunk, starting as "constant". Each task writes only its own slot, so no lock is
  // needed. Empty and all-null chunks keep their 1, so a column without valid rows gives true
  // here, whereas is_constant_vector answers false for it.
  std::vector<int32_t> flags(k, 1);
  auto scan = [&](int64_t i) -> Status {
    const auto& data = *column->chunk(static_cast<int>(i))->data();
    const T* v = data.template GetValues<T>(1);
    const uint8_t* valid =
        data.buffers[0] != nullptr && data.GetNullCount() > 0 ? data.buffers[0]->data() : nullptr;
    for (int64_t j = 0; j < data.length; ++j) {
      // GetValues has already applied the array offset to v, but the bitmap pointer is raw, so the
      // offset is added by hand: in a slice that starts at 3, row 2 is v[2] and validity bit 5.
      if (valid != nullptr && !::arrow::bit_util::GetBit(valid, data.offset + j)) continue;
      // NaN equals nothing, itself included, so a valid NaN row, or a NaN comparison value, makes
      // the answer false.
      if (!(v[j] == value)) {
        flags[i] = 0;
        break;
      }
    }
    return Status::OK();
  };
  ARROW_RETURN_NOT_OK(RunTasks(ctx->use_threads(), k, scan));
  for (int32_t f : flags) {
    if (f == 0) return false;
  }
  return true;
}

template Result<bool> is_typed_constant_vector<float>(std::shared_ptr<ChunkedArray>, float,
                                                      ::arrow::compute::ExecContext*);
template Result<bool> is_typed_constant_vector<double>(std::shared_ptr<ChunkedArray>, double,
                                                       ::arrow::compute::ExecContext*);
template Result<bool> is_typed_constant_vector<int32_t>(std::shared_ptr<ChunkedArray>, int32_t,
                                                        ::arrow::compute::ExecContext*);
template Result<bool> is_typed_constant_vector<int64_t>(std::shared_ptr<ChunkedArray>, int64_t,
                                                        ::arrow::compute::ExecContext*);

namespace {
// Position of the first valid row, or -1.
int64_t FirstValidRow(const ChunkedArray& column) {
  // Counts the rows of the chunks already passed, which turns a position within a chunk into one
  // within the column: after an all-null chunk of 3 rows, a hit at j = 1 returns 4.
  int64_t base = 0;
  for (const auto& chunk : column.chunks()) {
    // Skips empty and all-null chunks without testing their rows one by one.
    if (chunk->null_count() < chunk->length()) {
      for (int64_t j = 0; j < chunk->length(); ++j) {
        if (chunk->IsValid(j)) return base + j;
      }
    }
    base += chunk->length();
  }
  return -1;
}
}  // namespace

// Compares the whole column with its first valid value, by a direct scan for the fast numeric
// types and by compute functions for the rest. Nulls do not count against it, so 5, null, 5 is
// constant, but an empty or all-null column has no value to repeat and gives false.
Result<bool> is_constant_vector(std::shared_ptr<ChunkedArray> column,
                                ::arrow::compute::ExecContext* ctx) {
  const int64_t n = column->length();
  if (n == 0) return false;
  // Null rows are skipped: the comparison value is the first valid row's.
  const int64_t first_row = FirstValidRow(*column);
  if (first_row < 0) return false;
  ARROW_ASSIGN_OR_RAISE(auto first, column->GetScalar(first_row));
  ::arrow::compute::ExecContext serial_ctx(internal::KernelMemoryPool());
  serial_ctx.set_use_threads(false);
  // The serial context is declared at function level so that this pointer stays good until the
  // return. Both routes below capture ctx by reference and so see the replacement.
  if (ctx == nullptr) ctx = &serial_ctx;
  const auto by_compute = [&]() -> Result<bool> {
    // A null row compares to null and sum leaves it out, so the sum of the booleans is the number
    // of equal rows. For 5, null, 5 it is 2, which matches 3 rows less 1 null; for 5, null, 6 it
    // is 1, and the answer is false.
    ARROW_ASSIGN_OR_RAISE(auto eq, zelk::CallFunction("equal", {column, first}, nullptr, ctx));
    ARROW_ASSIGN_OR_RAISE(auto sum, zelk::CallFunction("sum", {eq}, nullptr, ctx));
    const auto& s = *sum.scalar();
    if (!s.is_valid) return false;
    const uint64_t equal_rows = static_cast<const ::arrow::UInt64Scalar&>(s).value;
    return static_cast<int64_t>(equal_rows) == n - column->null_count();
  };
  return DispatchByType(
      column->type()->id(), kFastNumeric,
      [&](auto tag) {
        using T = DispatchedType<decltype(tag)>;
        using ScalarType = typename ::arrow::CTypeTraits<T>::ScalarType;
        // The scalar cast is unchecked: it relies on T being the C type of the column's own type
        // id, from which the scalar was read.
        return is_typed_constant_vector<T>(column, static_cast<const ScalarType&>(*first).value,
                                           ctx);
      },
      by_compute);
}

}  // namespace internal
// ---------------------------------------------------------------------------
// Files to read
// ---------------------------------------------------------------------------
::arrow::Status CheckFileToRead(const std::string& path, bool directory_ok) {
  struct stat info;
  // stat follows symbolic links, so a link to a folder counts as a folder and a dangling link as
  // not found. ENOTDIR arises when a file stands where the path needs a folder, as in "a.csv/b".
  if (::stat(path.c_str(), &info) != 0) {
    // (a path that cannot be looked up for another reason, such as a denied
    // folder, is left to the reader, which says why)
    if (errno == ENOENT || errno == ENOTDIR) return FileNotFoundError(path);
    return ::arrow::Status::OK();
  }
  // Only folders are turned away; pipes and other special files pass.
  if (S_ISDIR(info.st_mode) && !directory_ok) return IsADirectoryError(path);
  return ::arrow::Status::OK();
}

}  // namespace zelk
