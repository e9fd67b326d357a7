// The rebuild of a dictionary column (zelk/dictionary/dict.h): its values
// decoded and encoded again through the dispatcher, then unified.
#include <memory>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zelk/compute/function.h"
#include "zelk/dictionary/dict.h"
#include "zelk/log.h"
#include "zelk/memory.h"

namespace zelk {
namespace internal {

using arrow::ChunkedArray;

// ---------------------------------------------------------------------------
// Dictionary rebuild
// ---------------------------------------------------------------------------
arrow::Result<std::shared_ptr<ChunkedArray>> RebuildDictionary(std::shared_ptr<ChunkedArray> column,
                                                               bool parallel) {
  if (LogMessage::getMinLogLevel() > 3) {
    LogMessage(__FILE__, __LINE__) << "RebuildDictionary" << "\n";
  }
  // The column is dereferenced unchecked, so it must not be null. A column that is not a
  // dictionary, or has no chunks, comes back as the same object.
  if (column->type()->id() != arrow::Type::DICTIONARY || column->num_chunks() == 0) return column;
  // Both calls below share this context, so decoding and encoding draw on one memory pool and obey
  // one `parallel` flag.
  arrow::compute::ExecContext ctx(internal::KernelMemoryPool(), nullptr,
                                  arrow::compute::GetFunctionRegistry());
  ctx.set_use_threads(parallel);
  ARROW_ASSIGN_OR_RAISE(auto decoded,
                        zelk::CallFunction("dictionary_decode", {arrow::Datum(column)}, &ctx));
  // chunked_array() needs the decoded datum to hold a chunked array; a failed decode has already
  // returned its status.
  ARROW_ASSIGN_OR_RAISE(
      auto encoded,
      zelk::CallFunction("dictionary_encode", {arrow::Datum(decoded.chunked_array())}, &ctx));
  auto encoded_column = encoded.chunked_array();
  if (encoded_column->num_chunks() == 0) return encoded_column;
  // Read from the input column, because the decoded values carry no ordered flag to recover it
  // from.
  const bool ordered = static_cast<const arrow::DictionaryType&>(*column->type()).ordered();
  return UnifyDictionaryZelk(std::move(encoded_column), ordered, parallel);
}

}  // namespace internal
}  // namespace zelk
