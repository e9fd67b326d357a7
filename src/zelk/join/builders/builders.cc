// Builder sets of the native join: creation by column type and finishing.
#include <arrow/api.h>

#include "zelk/join/builders/builders.h"

namespace zelk {
namespace join {

using ::arrow::Status;

// Chooses a builder for each column from its Arrow type, creates whole builder sets and collects
// their finished arrays. Fixed-width types are grouped by byte width alone, strings and lists go
// to their own creators, and other types end in NotImplemented. The bulk appends here are
// row-by-row defaults over the virtual Append and AppendNull, and they stop at the first error,
// leaving earlier rows appended.
Status ColumnBuilder::AppendIndices(const ChunkedIndex* idx, int64_t n) {
  for (int64_t i = 0; i < n; ++i) ARROW_RETURN_NOT_OK(Append(idx[i]));
  return Status::OK();
}

Status ColumnBuilder::AppendIndicesOrNull(const ChunkedIndex* idx, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    // The marker has to be tested first: kNullChunk is -1, which is no valid position in
    // validityTable.
    ARROW_RETURN_NOT_OK(idx[i].chunk == kNullChunk ? AppendNull() : Append(idx[i]));
  }
  return Status::OK();
}

Status ColumnBuilder::AppendNulls(int64_t n) {
  for (int64_t i = 0; i < n; ++i) ARROW_RETURN_NOT_OK(AppendNull());
  return Status::OK();
}

BaseColumnBuilder::BaseColumnBuilder(const std::shared_ptr<::arrow::ChunkedArray>& column) {
  validityTable.reserve(column->num_chunks());
  // Chunks without nulls get an entry too, so that a chunk number indexes the table directly.
  for (const auto& chunk : column->chunks()) {
    if (chunk->null_count() > 0) {
      // The bitmap pointer is not advanced by the array offset, so both are kept: with offset 3,
      // row 6 is bit 9, which is bit 1 of byte 1. The pointer is borrowed; the table does not keep
      // the chunk alive.
      validityTable.emplace_back(chunk->null_bitmap_data(), chunk->offset());
    } else {
      validityTable.emplace_back(nullptr, 0);
    }
  }
}

namespace {

// Byte width of the fixed-width types the builders take, 0 for the others.
int FixedWidth(::arrow::Type::type id) {
  switch (id) {
    case ::arrow::Type::INT8:
      return 1;
    case ::arrow::Type::INT16:
      return 2;
    case ::arrow::Type::INT32:
    case ::arrow::Type::FLOAT:
    case ::arrow::Type::DATE32:
      return 4;
    case ::arrow::Type::INT64:
    case ::arrow::Type::DOUBLE:
    case ::arrow::Type::DATE64:
    case ::arrow::Type::TIMESTAMP:
      return 8;
    default:
      return 0;
  }
}

Status Unsupported(const ::arrow::DataType& type) {
  return Status::NotImplemented("makeColumnBuilder: ", type.ToString());
}

}  // namespace

template <bool ExactSize>
::arrow::Result<std::shared_ptr<ColumnBuilder>> makeColumnBuilder(
    const std::shared_ptr<::arrow::ChunkedArray>& column, int64_t chunkCapacity,
    bool mayAppendNull) {
  const auto& type = *column->type();
  // Width 0 reads as false and falls through to the switch, so INT32, FLOAT and DATE32 all arrive
  // here as width 4.
  if (const int width = FixedWidth(type.id())) {
    return makeTypedColumnBuilder<ExactSize>(column, width, chunkCapacity, mayAppendNull);
  }
  switch (type.id()) {
    case ::arrow::Type::STRING:
      return makeStringColumnBuilder<ExactSize>(column, false, chunkCapacity, mayAppendNull);
    case ::arrow::Type::LARGE_STRING:
      return makeStringColumnBuilder<ExactSize>(column, true, chunkCapacity, mayAppendNull);
    case ::arrow::Type::LIST: {
      const auto valueId = static_cast<const ::arrow::ListType&>(type).value_type()->id();
      if (const int width = FixedWidth(valueId)) {
        return makeTypedListColumnBuilder<ExactSize>(column, width, chunkCapacity, mayAppendNull);
      }
      if (valueId == ::arrow::Type::STRING) {
        return makeStringListColumnBuilder<ExactSize>(column, chunkCapacity, mayAppendNull);
      }
      // Passes the list type, not its value type, so the message names the whole column type.
      return Unsupported(type);
    }
    default:
      return Unsupported(type);
  }
}

template <bool ExactSize>
::arrow::Result<BuilderSet> makeColumnBuilders(
    std::vector<std::shared_ptr<::arrow::ChunkedArray>> columns, int64_t chunkCapacity,
    bool mayAppendNull, bool deferInit) {
  BuilderSet builders;
  builders.reserve(columns.size());
  for (const auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(auto builder,
                          makeColumnBuilder<ExactSize>(column, chunkCapacity, mayAppendNull));
    // With deferInit the caller must run Init itself, which leaves room for PushChunkAsIs before
    // it.
    if (!deferInit) ARROW_RETURN_NOT_OK(builder->Init());
    builders.push_back(std::move(builder));
  }
  return builders;
}

::arrow::Result<std::vector<ArrayVector>> finishBuilders(const BuilderSet& builders) {
  std::vector<ArrayVector> out(builders.size());
  for (size_t i = 0; i < builders.size(); ++i) {
    // Slot i belongs to builder i; on failure the arrays already collected are dropped.
    ARROW_ASSIGN_OR_RAISE(out[i], builders[i]->Finish());
  }
  return out;
}

// The template bodies live in this source file, so other translation units link against these
// instantiations.
template ::arrow::Result<std::shared_ptr<ColumnBuilder>> makeColumnBuilder<true>(
    const std::shared_ptr<::arrow::ChunkedArray>&, int64_t, bool);
template ::arrow::Result<std::shared_ptr<ColumnBuilder>> makeColumnBuilder<false>(
    const std::shared_ptr<::arrow::ChunkedArray>&, int64_t, bool);
template ::arrow::Result<BuilderSet> makeColumnBuilders<true>(
    std::vector<std::shared_ptr<::arrow::ChunkedArray>>, int64_t, bool, bool);
template ::arrow::Result<BuilderSet> makeColumnBuilders<false>(
    std::vector<std::shared_ptr<::arrow::ChunkedArray>>, int64_t, bool, bool);

}  // namespace join
}  // namespace zelk
