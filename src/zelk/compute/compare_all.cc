// The conjunction of comparisons of columns of one length (with each other or
// with scalars) in one pass over memory: rows go in blocks through every
// comparison while the block's values are in cache, and the blocks' bits are
// combined a word at a time, so a column read by several comparisons is read
// from memory once.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <arrow/array/data.h>
#include <arrow/buffer.h>
#include <arrow/scalar.h>
#include <arrow/type.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include "zelk/compute/function.h"
#include "zelk/compute/internal.h"
#include "zelk/compute/parallel_run.h"
#include "zelk/parallel.h"
#include "zelk/type_dispatch.h"

namespace zelk {

namespace {

using arrow::Result;
using internal::CmpOp;

// Rows of a block: the values of a few columns stay in the core's cache
// between the comparisons that read them.
constexpr int64_t kBlock = 4096;
// Rows of a task: a multiple of kBlock, so that tasks write whole words.
constexpr int64_t kTaskRows = 16 * kBlock;

bool NumericStorage(const arrow::DataType& type) {
  const auto id = StorageTypeId(type.id());
  return arrow::is_integer(id) || id == arrow::Type::FLOAT || id == arrow::Type::DOUBLE;
}

// Where a row of a column lies: its chunk and the row's place in it.
class Cursor {
 public:
  explicit Cursor(const arrow::ChunkedArray& column) : column_(column) {
    int64_t at = 0;
    for (const auto& chunk : column.chunks()) {
      starts_.push_back(at);
      at += chunk->length();
    }
    starts_.push_back(at);
  }
  // Moves to the chunk holding `row` (row < length; chunks without rows are
  // passed over).
  void Seek(int64_t row) {
    if (starts_[chunk_ + 1] > row) return;
    chunk_ = static_cast<int>(std::upper_bound(starts_.begin(), starts_.end() - 1, row) -
                              starts_.begin()) -
             1;
  }
  int64_t ChunkEnd() const { return starts_[chunk_ + 1]; }
  const arrow::ArrayData& Data() const { return *column_.chunk(chunk_)->data(); }
  // Position of `row` within the chunk's data, offset included.
  int64_t Position(int64_t row) const { return Data().offset + row - starts_[chunk_]; }

 private:
  const arrow::ChunkedArray& column_;
  std::vector<int64_t> starts_;
  int chunk_ = 0;
};

struct Term {
  CmpOp op;
  int left;
  int right;  // -1: the scalar
  const arrow::Scalar* scalar;
  arrow::Type::type storage;
  int width;  // bytes of a value
};

// Bits of the term over rows [row, row + n) from bit 0 of `out`: a row with a
// null side compares false, true under "not equal".
void TermBits(const Term& term, std::vector<Cursor>& cursors, int64_t row, int64_t n,
              uint8_t* out) {
  const Cursor& l = cursors[term.left];
  const uint8_t* a = l.Data().buffers[1]->data() + l.Position(row) * term.width;
  const uint8_t* b = nullptr;
  if (term.right >= 0) {
    const Cursor& r = cursors[term.right];
    b = r.Data().buffers[1]->data() + r.Position(row) * term.width;
  }
  internal::CompareValuesToBits(term.op, term.storage, a, b, term.scalar, n, out);
  for (int side : {term.left, term.right}) {
    if (side < 0) continue;
    const Cursor& c = cursors[side];
    const arrow::ArrayData& data = c.Data();
    if (data.GetNullCount() == 0 || data.buffers[0] == nullptr) continue;
    const uint8_t* valid = data.buffers[0]->data();
    if (term.op == CmpOp::kNe) {
      arrow::internal::BitmapOrNot(out, 0, valid, c.Position(row), n, 0, out);
    } else {
      arrow::internal::BitmapAnd(out, 0, valid, c.Position(row), n, 0, out);
    }
  }
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> CompareAll(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
    const std::vector<ComparisonTerm>& terms) {
  if (columns.empty() || terms.empty()) return nullptr;
  const int64_t n = columns.front()->length();
  for (const auto& column : columns) {
    if (column == nullptr || column->length() != n || !NumericStorage(*column->type())) {
      return nullptr;
    }
  }
  std::vector<Term> plan;
  std::vector<bool> used(columns.size(), false);
  for (const ComparisonTerm& t : terms) {
    Term term;
    if (!internal::CmpOpOf(t.name, &term.op)) return nullptr;
    const int count = static_cast<int>(columns.size());
    if (t.left < 0 || t.left >= count || t.right >= count) return nullptr;
    const arrow::DataType& type = *columns[t.left]->type();
    if (t.right >= 0) {
      if (!columns[t.right]->type()->Equals(type)) return nullptr;
      term.scalar = nullptr;
      used[t.right] = true;
    } else {
      if (t.scalar == nullptr || !t.scalar->is_valid || !t.scalar->type->Equals(type)) {
        return nullptr;
      }
      term.scalar = t.scalar.get();
    }
    used[t.left] = true;
    term.left = t.left;
    term.right = t.right;
    term.storage = StorageTypeId(type.id());
    term.width = type.byte_width();
    plan.push_back(term);
  }
  if (n == 0) return arrow::ChunkedArray::MakeEmpty(arrow::boolean());
  const int64_t bytes = arrow::bit_util::BytesForBits(n);
  ARROW_ASSIGN_OR_RAISE(auto bits, internal::AllocateUninitialised(bytes));
  uint8_t* out = bits->mutable_data();
  const int64_t tasks = (n + kTaskRows - 1) / kTaskRows;
  auto task = [&](int64_t k) -> arrow::Status {
    const int64_t start = k * kTaskRows;
    const int64_t end = std::min(n, start + kTaskRows);
    std::vector<Cursor> cursors;
    cursors.reserve(columns.size());
    for (const auto& column : columns) cursors.emplace_back(*column);
    uint64_t all[kBlock / 64];
    uint64_t one[kBlock / 64];
    auto* acc = reinterpret_cast<uint8_t*>(all);
    auto* tmp = reinterpret_cast<uint8_t*>(one);
    for (int64_t row = start; row < end;) {
      // A run of rows within one block and one chunk of every column.
      int64_t stop = std::min(end, (row / kBlock + 1) * kBlock);
      for (size_t c = 0; c < cursors.size(); ++c) {
        if (!used[c]) continue;
        cursors[c].Seek(row);
        stop = std::min(stop, cursors[c].ChunkEnd());
      }
      const int64_t len = stop - row;
      TermBits(plan[0], cursors, row, len, acc);
      for (size_t t = 1; t < plan.size(); ++t) {
        TermBits(plan[t], cursors, row, len, tmp);
        arrow::internal::BitmapAnd(acc, 0, tmp, 0, len, 0, acc);
      }
      if (row % 8 == 0) {
        std::memcpy(out + row / 8, acc, arrow::bit_util::BytesForBits(len));
      } else {
        arrow::internal::CopyBitmap(acc, 0, len, out, row);
      }
      row = stop;
    }
    return arrow::Status::OK();
  };
  internal::LogParallelize("compare_all", columns.front()->num_chunks(), n, tasks, kTaskRows);
  ARROW_RETURN_NOT_OK(internal::RunTasks(internal::ShouldRunOnPool(n), tasks, task));
  // The bits past the last row are clear.
  if (n % 8 != 0) out[bytes - 1] &= static_cast<uint8_t>((1u << (n % 8)) - 1);
  auto result =
      arrow::MakeArray(arrow::ArrayData::Make(arrow::boolean(), n, {nullptr, std::move(bits)}, 0));
  return std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{std::move(result)});
}

}  // namespace zelk
