// Columns of pandas' periods and intervals (and categoricals of them) around
// the join engines, which join and carry numbers, text and dictionary codes:
// a period column travels as its ordinals, an interval column as its two
// bounds (a key of intervals is two key columns, one per bound, as two
// intervals are equal when both bounds are), a categorical of either as its
// codes over one dictionary (a key pair's two sides over one dictionary, the
// left side's categories first). The joined columns are given their types
// back (Restore).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <arrow/acero/options.h>
#include <arrow/result.h>
#include <arrow/type_fwd.h>

#include "zelk/join/join.h"

namespace zelk {
namespace join {

class ExtensionColumns {
 public:
  // Replaces the columns of both sides, their key positions, the output
  // lists (caller positions; empty lists as zelk::Join reads them) and the
  // merge flags (one per key pair, or empty) by what the engines join;
  // nothing changes when no column holds such values (empty()). With
  // `nullsMatch` a missing period key is the smallest ordinal, as pandas
  // holds NaT, so that missing keys match each other and sort first.
  static ::arrow::Result<ExtensionColumns> Take(ChunkedArrays* left, ChunkedArrays* right,
                                                std::vector<uint32_t>* leftKeys,
                                                std::vector<uint32_t>* rightKeys,
                                                std::vector<uint32_t>* leftOutput,
                                                std::vector<uint32_t>* rightOutput,
                                                std::vector<bool>* mergeKeys,
                                                ::arrow::acero::JoinType type, bool nullsMatch);

  bool empty() const { return outputs_.empty(); }

  // The engines' output as the caller's output columns in their types.
  ::arrow::Result<ChunkedArrays> Restore(ChunkedArrays joined) const;

 private:
  // How one caller column travels: `width` engine columns (2 for intervals),
  // given back as `type`; codes over `dictionary` for categoricals.
  struct Column {
    std::shared_ptr<::arrow::DataType> type;
    std::shared_ptr<::arrow::Array> dictionary;
    int width = 1;
    bool changed = false;
    // A key whose missing values travel as the smallest ordinal (periods)
    // or the code -1 (categoricals).
    bool missingAsMin = false;
    // Values of a categorical of another dtype than its partner's: missing
    // values go last, as pandas orders them.
    bool fromCategories = false;
  };
  std::vector<Column> left_, right_;
  // The caller's output columns in order: (left side?, position).
  std::vector<std::pair<bool, uint32_t>> outputs_;
};

}  // namespace join
}  // namespace zelk
