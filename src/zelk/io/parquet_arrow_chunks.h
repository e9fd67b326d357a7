// Column chunks read through Arrow's Parquet reader, for the fields and
// chunks the library's own decoder does not read: which text fields to read
// through their dictionaries, and a chunk read that way expanded back to the
// field's own text type (internal to the Parquet reader).
#pragma once

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <arrow/status.h>
#include <arrow/type_fwd.h>
#include <parquet/metadata.h>
#include <parquet/schema.h>

namespace zelk {
namespace pq {

// Arrow's reader turns a dictionary-encoded text column into plain text value
// by value through a builder, which is most of a read's time for short texts.
// The names of the fields of `schema` to read through their dictionaries
// instead: top-level text fields (unique names, one required or optional
// leaf each) among `wanted` (every field when empty) that are
// dictionary-encoded in every data page of every row group (as the written
// page statistics say). Nothing when the metadata cannot tell.
std::unordered_set<std::string> DictionaryTextFields(const ::parquet::FileMetaData& metadata,
                                                     const ::arrow::Schema& schema,
                                                     const std::vector<std::string>& wanted);

// The leaf column of a top-level text field read through its dictionary.
int TextLeafOf(const ::parquet::SchemaDescriptor& leaves, const std::string& name);

// One chunk of a column read through its dictionary, as text of `type`
// (one or more arrays: a part whose bytes exceed the offsets of `type` is cut
// in two). Invalid when an index is outside the dictionary.
::arrow::Status ExpandChunk(const std::shared_ptr<::arrow::Array>& chunk,
                            const std::shared_ptr<::arrow::DataType>& type,
                            ::arrow::ArrayVector* out);

}  // namespace pq
}  // namespace zelk
