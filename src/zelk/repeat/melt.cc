// Melt: value columns become blocks of a variable column and a value column,
// beside the identifier columns repeated once per block. Identifier and value
// chunks are shared with the input; the variable column is the only new data,
// written by pool tasks.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>

#include <arrow/api.h>

#include "zelk/dictionary/dict.h"
#include "zelk/parallel.h"
#include "zelk/repeat/repeat.h"
#include "zelk/utils.h"

namespace zelk {

namespace {

using arrow::ArrayVector;
using arrow::ChunkedArray;
using arrow::Result;
using arrow::Status;

// The value columns brought to one type: unchanged when their type ids all
// agree, otherwise every column cast to the common type of the list.
Result<ChunkedArrayVector> check_values(const ChunkedArrayVector& values) {
  if (values.empty()) return ChunkedArrayVector{};
  // Categoricals of one dtype (the same categories, in the same order, and
  // `ordered`) stay one categorical.
  if (values[0]->type()->id() == arrow::Type::DICTIONARY) {
    ArrayVector chunks;
    bool same = true;
    for (const auto& v : values) {
      same = same && v->type()->Equals(*values[0]->type());
      chunks.insert(chunks.end(), v->chunks().begin(), v->chunks().end());
    }
    if (same && IsIdenticalDictionary(std::make_shared<ChunkedArray>(chunks, values[0]->type()))) {
      return values;
    }
  }
  std::shared_ptr<arrow::DataType> type = values[0]->type();
  size_t matches = 1;
  for (size_t i = 1; i < values.size(); ++i) {
    if (values[i]->type()->id() == values[0]->type()->id()) ++matches;
    ARROW_ASSIGN_OR_RAISE(type, ReduceDataTypes({type, values[i]->type()}));
  }
  if (matches == values.size()) return values;
  return CastChunkedArrayVector(values, type);
}

// Rows of the variable column that one task writes.
constexpr int64_t kFillRows = int64_t{1} << 20;

// The name repeated `rows` times as a string or binary array, over buffers
// that tasks fill later, range by range.
template <typename O>
struct RepeatedName {
  std::shared_ptr<arrow::DataType> type;
  std::string_view name;
  int64_t rows = 0;
  std::shared_ptr<arrow::Buffer> offsets, data;

  Status Allocate() {
    ARROW_ASSIGN_OR_RAISE(
        offsets, arrow::AllocateBuffer((rows + 1) * sizeof(O), internal::KernelMemoryPool()));
    ARROW_ASSIGN_OR_RAISE(data, arrow::AllocateBuffer(rows * static_cast<int64_t>(name.size()),
                                                      internal::KernelMemoryPool()));
    return Status::OK();
  }
  // Rows [a, e): their end offsets and their characters.
  void Fill(int64_t a, int64_t e) const {
    const auto len = static_cast<O>(name.size());
    O* off = reinterpret_cast<O*>(offsets->mutable_data());
    if (a == 0) off[0] = 0;
    for (int64_t i = a; i < e; ++i) off[i + 1] = static_cast<O>((i + 1) * len);
    if (len == 0 || e == a) return;
    uint8_t* d = data->mutable_data() + a * len;
    std::memcpy(d, name.data(), name.size());
    for (int64_t done = 1; done < e - a;) {
      const int64_t n = std::min(done, e - a - done);
      std::memcpy(d + done * len, d, static_cast<size_t>(n * len));
      done += n;
    }
  }
  std::shared_ptr<arrow::Array> Finish() const {
    return arrow::MakeArray(arrow::ArrayData::Make(type, rows, {nullptr, offsets, data}, 0, 0));
  }
};

// Chunks of the variable column: for every value chunk of block b a chunk of
// its length holding name b. String and binary names are written by pool
// tasks of at most kFillRows rows each (a chunk whose characters would pass
// the int32 offsets of a string array is cut into several chunks); other
// names are repeated by Arrow, one task per chunk.
template <typename O>
Result<ArrayVector> RepeatedNameChunks(const ChunkedArrayVector& values,
                                       const arrow::Array& names) {
  const auto& binary = static_cast<const arrow::BaseBinaryArray<
      std::conditional_t<sizeof(O) == 4, arrow::BinaryType, arrow::LargeBinaryType>>&>(names);
  std::vector<RepeatedName<O>> pieces;
  for (size_t b = 0; b < values.size(); ++b) {
    const std::string_view name = binary.GetView(static_cast<int64_t>(b));
    const int64_t most = name.empty()
                             ? std::numeric_limits<int64_t>::max()
                             : std::numeric_limits<O>::max() / static_cast<int64_t>(name.size());
    for (const auto& chunk : values[b]->chunks()) {
      int64_t left = chunk->length();
      do {
        RepeatedName<O> piece{names.type(), name, std::min(left, most)};
        ARROW_RETURN_NOT_OK(piece.Allocate());
        left -= piece.rows;
        pieces.push_back(std::move(piece));
      } while (left > 0);
    }
  }
  std::vector<std::pair<size_t, int64_t>> tasks;  // (piece, first row)
  for (size_t p = 0; p < pieces.size(); ++p) {
    for (int64_t a = 0; a < std::max<int64_t>(pieces[p].rows, 1); a += kFillRows)
      tasks.emplace_back(p, a);
  }
  ARROW_RETURN_NOT_OK(internal::ParallelFor(static_cast<int64_t>(tasks.size()), [&](int64_t t) {
    const auto [p, a] = tasks[t];
    pieces[p].Fill(a, std::min(pieces[p].rows, a + kFillRows));
    return Status::OK();
  }));
  ArrayVector out;
  for (const auto& piece : pieces) out.push_back(piece.Finish());
  return out;
}

Result<ArrayVector> VariableChunks(const ChunkedArrayVector& values, const arrow::Array& names) {
  if (names.null_count() == 0) {
    switch (names.type_id()) {
      case arrow::Type::STRING:
      case arrow::Type::BINARY:
        return RepeatedNameChunks<int32_t>(values, names);
      case arrow::Type::LARGE_STRING:
      case arrow::Type::LARGE_BINARY:
        return RepeatedNameChunks<int64_t>(values, names);
      default:
        break;
    }
  }
  std::vector<std::shared_ptr<arrow::Scalar>> block_names(values.size());
  std::vector<std::pair<size_t, int>> tasks;  // (block, chunk)
  for (size_t b = 0; b < values.size(); ++b) {
    ARROW_ASSIGN_OR_RAISE(block_names[b], names.GetScalar(static_cast<int64_t>(b)));
    for (int c = 0; c < values[b]->num_chunks(); ++c) tasks.emplace_back(b, c);
  }
  ArrayVector chunks(tasks.size());
  ARROW_RETURN_NOT_OK(internal::ParallelFor(static_cast<int64_t>(tasks.size()), [&](int64_t t) {
    const auto [b, c] = tasks[t];
    ARROW_ASSIGN_OR_RAISE(chunks[t],
                          arrow::MakeArrayFromScalar(*block_names[b], values[b]->chunk(c)->length(),
                                                     internal::KernelMemoryPool()));
    return Status::OK();
  }));
  return chunks;
}

}  // namespace

Result<ChunkedArrayVector> Melt(const ChunkedArrayVector& id_columns,
                                const ChunkedArrayVector& value_columns,
                                std::shared_ptr<arrow::Array> names,
                                std::shared_ptr<arrow::DataType> variable_type,
                                std::shared_ptr<arrow::DataType> value_type) {
  if (names == nullptr || static_cast<int64_t>(value_columns.size()) != names->length()) {
    return Status::Invalid("size mismatch");
  }
  const ChunkedArrayVector* first = !id_columns.empty() ? &id_columns : &value_columns;
  if (!first->empty()) {
    const int64_t rows = (*first)[0]->length();
    for (const auto* list : {&id_columns, &value_columns}) {
      for (const auto& column : *list) {
        if (column->length() != rows) return Status::Invalid("Melt: columns differ in length");
      }
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto values, check_values(value_columns));

  ChunkedArrayVector out;
  if (values.empty()) {
    for (const auto& id : id_columns) {
      ARROW_ASSIGN_OR_RAISE(auto empty, ChunkedArray::MakeEmpty(id->type()));
      out.push_back(std::move(empty));
    }
    for (const auto& type : {variable_type, value_type}) {
      ARROW_ASSIGN_OR_RAISE(auto empty, ChunkedArray::MakeEmpty(type));
      out.push_back(std::move(empty));
    }
    return out;
  }

  ARROW_ASSIGN_OR_RAISE(auto variable_chunks, VariableChunks(values, *names));
  for (const auto& id : id_columns) {
    ArrayVector chunks;
    chunks.reserve(id->chunks().size() * values.size());
    for (size_t b = 0; b < values.size(); ++b) {
      chunks.insert(chunks.end(), id->chunks().begin(), id->chunks().end());
    }
    ARROW_ASSIGN_OR_RAISE(auto column, ChunkedArray::Make(std::move(chunks), id->type()));
    out.push_back(std::move(column));
  }
  ARROW_ASSIGN_OR_RAISE(auto variable,
                        ChunkedArray::Make(std::move(variable_chunks), names->type()));
  out.push_back(std::move(variable));
  ArrayVector value_chunks;
  for (const auto& v : values)
    value_chunks.insert(value_chunks.end(), v->chunks().begin(), v->chunks().end());
  ARROW_ASSIGN_OR_RAISE(auto value, ChunkedArray::Make(std::move(value_chunks), values[0]->type()));
  out.push_back(std::move(value));
  return out;
}

}  // namespace zelk
