// The dtypes pandas gives the key columns of a merge and of an index join,
// and its refusals of key pairs, in one place. The join matches the keys by
// their values (two categoricals of one dictionary type on their
// categories, neither decoded: zelk/join/keys.h); what comes out follows
// pandas:
//   - merges on columns: a categorical key that is a column of its frame
//     meets a key of other categories (or a plain key) as its categories'
//     values; two categoricals of one dtype (the same categories, in any
//     order when unordered, in one order when ordered) stay the left's
//     categorical. A shared key (`on`) of an inner or left merge is the
//     left's key so cast; of a right or outer merge, the common dtype of
//     that and of the right's key when some row has no left partner (the
//     right's key itself when no row has one), else the left's. A key
//     named on one side only keeps that side's (cast) dtype;
//   - index joins: two categoricals of one dtype give the left's; any other
//     pair meets at the common dtype (integers with a missing category:
//     float64).
// A plain key that pandas casts to object beside a categorical keeps its
// own dtype here (a table column holds values of one type).
#pragma once

#include <memory>

#include <arrow/result.h>
#include <arrow/type_fwd.h>

#include "vondrel/backends/zelk/table/column.h"
#include "vondrel/values/column_name.h"

namespace zelkbe {
namespace internal {

// pandas' refusals of a merge key pair before anything is matched: a
// categorical key against datetimes, durations or periods (ValueError "You
// are trying to merge on category and ... columns for key ..."), and a
// categorical key that pandas casts to its categories' dtype (`castLeft`,
// `castRight`: the key is a column of its frame and the pair is not of one
// categorical dtype) while it holds missing values that dtype cannot hold:
// integers (ValueError "Cannot convert float NaN to integer"), intervals of
// integers (ValueError "Cannot convert non-finite values (NA or inf) to
// integer"); categories of pandas' nullable kinds hold it (as NA).
arrow::Status CheckMergeKeyPair(const Column& left, const Column& right,
                                const vondrel::ColumnName& name, bool castLeft, bool castRight);

// The dtype a key comes out in: as the join gives it (`keep`), a categorical
// over the categories of `categories` (its dictionary type and first
// dictionary), or values of type `values` (`masked`: pandas' nullable kind,
// of the values or of the categories).
struct KeyDtype {
  bool keep = false;
  std::shared_ptr<arrow::ChunkedArray> categories;
  std::shared_ptr<arrow::DataType> values;
  bool masked = false;
};

// Whether pandas takes two categoricals for one dtype: the same categories
// (in any order unless ordered) and the same `ordered`.
arrow::Result<bool> SameCategoricalDtype(const Column& a, const Column& b);

// A merge key of one side as pandas merges it (`cast`: see
// CheckMergeKeyPair): its categories' values for a categorical cast, the
// key itself otherwise.
arrow::Result<KeyDtype> MergedKeyDtype(const std::shared_ptr<Column>& side, const Column& other,
                                       bool cast);

// The rows of a right or outer merge without a left partner.
enum class LeftPartners { kAll, kSome, kNone };

// The shared key of a right or outer merge: `leftDtype` (MergedKeyDtype of
// the left key) when every row has a left partner, the right key's own
// dtype when none has, else their common dtype.
arrow::Result<KeyDtype> SharedKeyDtype(const KeyDtype& leftDtype,
                                       const std::shared_ptr<Column>& right, LeftPartners partners);

// The key of a merge some of whose rows one side's partner does not give,
// their values the other side's: the common dtype of pandas' left key
// `left` and right key `right` (the left's of two categoricals of one
// dtype; intervals of integers become intervals of floats).
arrow::Result<KeyDtype> FilledKeyDtype(const KeyDtype& left, const KeyDtype& right);

// Whether two key dtypes are one.
bool SameKeyDtype(const KeyDtype& a, const KeyDtype& b);

// The common dtype of two index levels joined (pandas' Index.join).
arrow::Result<KeyDtype> IndexKeyDtype(const std::shared_ptr<Column>& left,
                                      const std::shared_ptr<Column>& right);

// `joined` (a key column the join made) in `dtype`, under its name.
arrow::Result<std::shared_ptr<Column>> WithKeyDtype(const std::shared_ptr<Column>& joined,
                                                    const KeyDtype& dtype);

}  // namespace internal
}  // namespace zelkbe
