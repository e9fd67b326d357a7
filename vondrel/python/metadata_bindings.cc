// Metadata classes for the host language (`Metadata`, `ColumnMetadata`,
// `AdditionalColumnMetadata`, the `IndexMetadata*` classes, `Shape`) and the
// submodule `metadata`.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vondrel/plans/groupby_plan.h"
#include "vondrel/plans/join_plan.h"
#include "vondrel/values/metadata.h"
#include "vondrel/python/bindings.h"
#include "vondrel/python/convert.h"
#include "vondrel/python/errors.h"

namespace vondrel::python {

namespace {

using ColumnList = std::vector<std::shared_ptr<ColumnMetadata>>;
using Index = IndexMetadata::Index;
using Range = IndexMetadata::Index::Range;

void CheckColumns(const ColumnList& columns) {
  for (const auto& column : columns) NotNone(column, "Metadata: a ColumnMetadata");
}

py::list column_names(const Metadata& self) {
  py::list out;
  for (const auto& column : self.dataColumns) out.append(column_name_to_py(column->name));
  return out;
}

py::list column_index_names(const Metadata& self) {
  py::object names = column_name_to_py(self.column_index_names);
  if (self.column_index_names && !self.column_index_names->single) {
    return py::reinterpret_borrow<py::list>(names);
  }
  py::list out;
  out.append(names);
  return out;
}

py::object additional_column_metadata_vector(const Metadata& self) {
  if (!self.additional_column_metadata_vector) return py::none();
  py::list out;
  for (const AdditionalColumnMetadata& entry : *self.additional_column_metadata_vector) {
    out.append(py::cast(std::make_shared<AdditionalColumnMetadata>(entry)));
  }
  return std::move(out);
}

py::object additional_index_metadata(const Metadata& self) {
  if (!self.additional_index_metadata) return py::none();
  return py::cast(IndexMetadata(*self.additional_index_metadata));
}

}  // namespace

void DeclareMetadataClasses(py::module_& m) {
  py::class_<Metadata, std::shared_ptr<Metadata>>(m, "Metadata");
  py::class_<ColumnMetadata, std::shared_ptr<ColumnMetadata>>(m, "ColumnMetadata");
  py::class_<AdditionalColumnMetadata, std::shared_ptr<AdditionalColumnMetadata>>(
      m, "AdditionalColumnMetadata");  // no constructor
  py::class_<IndexMetadata>(m, "IndexMetadata");
  py::class_<Index>(m, "IndexMetadataIndex");
  py::class_<Range>(m, "IndexMetadataIndexRange");
}

void DeclareShape(py::module_& m) { py::class_<Shape>(m, "Shape"); }  // no constructor

void BindMetadataClasses(py::module_& m) {
  Registered<Metadata, std::shared_ptr<Metadata>>(m, "Metadata")
      .def(py::init([](ColumnList data, ColumnList index, std::shared_ptr<ColumnName> names,
                       bool multi_level_rows) {
        CheckColumns(data);
        CheckColumns(index);
        NotNone(names, "Metadata: the column index names");
        return std::make_shared<Metadata>(std::move(data), std::move(index), std::move(names),
                                          multi_level_rows);
      }))
      .def_property_readonly("column_names", &column_names)
      .def_property_readonly("column_index_names", &column_index_names)
      .def_property_readonly("is_multi_level_column_index", &Metadata::IsMultiLevelColumnIndex)
      .def_property_readonly("is_multilevel_row_index",
                             [](const Metadata& self) { return self.isMultiLevelRowIndex; })
      .def_property_readonly("additional_column_metadata_vector",
                             &additional_column_metadata_vector)
      .def_property_readonly("additional_index_metadata", &additional_index_metadata)
      .def("with_additional_index_metadata",
           [](const Metadata& self, const IndexMetadata* index) {
             if (index == nullptr) {
               throw py::type_error(
                   "with_additional_index_metadata: the IndexMetadata must not be None");
             }
             return self.WithAdditionalIndexMetadata(*index);
           })
      .def("__str__", [](const Metadata& self) { return ToPyStr(self.ToString()); });

  Registered<ColumnMetadata, std::shared_ptr<ColumnMetadata>>(m, "ColumnMetadata")
      .def(py::init([](std::shared_ptr<ColumnName> name) {
        return std::make_shared<ColumnMetadata>(NotNone(name, "ColumnMetadata: the name"));
      }));

  Registered<AdditionalColumnMetadata, std::shared_ptr<AdditionalColumnMetadata>>(
      m, "AdditionalColumnMetadata")
      .def_readonly("dtype", &AdditionalColumnMetadata::dtype)
      .def_readonly("unit", &AdditionalColumnMetadata::unit)
      .def_readonly("timezone", &AdditionalColumnMetadata::timezone)
      .def_readonly("is_ordered_categorical_column",
                    &AdditionalColumnMetadata::is_ordered_categorical_column)
      .def_readonly("null_count", &AdditionalColumnMetadata::null_count);

  Registered<IndexMetadata>(m, "IndexMetadata")
      .def(py::init([](const std::vector<const Index*>& indexes) {
        IndexMetadata out;
        out.indexes.reserve(indexes.size());
        for (const Index* index : indexes) {
          if (index == nullptr)
            throw py::type_error("IndexMetadata: an IndexMetadataIndex must not be None");
          out.indexes.push_back(*index);
        }
        return out;
      }))
      .def_property_readonly("indexes", [](py::object self) {
        // Views of the entries; each keeps the IndexMetadata alive.
        IndexMetadata& value = self.cast<IndexMetadata&>();
        py::list out;
        for (Index& index : value.indexes) {
          out.append(py::cast(&index, py::return_value_policy::reference_internal, self));
        }
        return out;
      });

  Registered<Index>(m, "IndexMetadataIndex")
      .def(py::init([](std::shared_ptr<ColumnName> name, int32_t pos, const Range* range) {
        if (range == nullptr) {
          throw py::type_error("IndexMetadataIndex: the IndexMetadataIndexRange must not be None");
        }
        return Index{NotNone(name, "IndexMetadataIndex: the name"), pos, *range};
      }))
      // With pandas' frequency of a datetime or timedelta index (None: none).
      .def(py::init([](std::shared_ptr<ColumnName> name, int32_t pos, const Range* range,
                       std::optional<std::string> freq) {
        if (range == nullptr) {
          throw py::type_error("IndexMetadataIndex: the IndexMetadataIndexRange must not be None");
        }
        return Index{NotNone(name, "IndexMetadataIndex: the name"), pos, *range,
                     freq.value_or(std::string())};
      }))
      .def_property_readonly("name", [](const Index& self) { return column_name_to_py(self.name); })
      .def_readonly("pos", &Index::pos)
      .def_readonly("range", &Index::range)
      // pandas' frequency of a datetime or timedelta index ("D"), or None.
      .def_property_readonly("freq",
                             [](const Index& self) -> py::object {
                               if (self.freq.empty()) return py::none();
                               return py::str(self.freq);
                             })
      .def_property_readonly("is_range_index", [](const Index& self) { return self.pos < 0; });

  Registered<Range>(m, "IndexMetadataIndexRange")
      .def(py::init(
          [](int64_t start, int64_t stop, int64_t step) { return Range{start, stop, step}; }))
      .def_readonly("start", &Range::start)
      .def_readonly("stop", &Range::stop)
      .def_readonly("step", &Range::step);

  Registered<Shape>(m, "Shape").def_readonly("x", &Shape::x).def_readonly("y", &Shape::y);
}

namespace {

using Names = std::vector<std::shared_ptr<ColumnName>>;
using FuncSpec = VectorOrScalarOf<std::string>;

const Names& CheckNames(const Names& names, const char* what) {
  for (const auto& name : names) NotNone(name, what);
  return names;
}

// A function spec from a str (one name) or a list of str.
std::vector<FuncSpec> FuncSpecs(const std::vector<py::object>& specs) {
  std::vector<FuncSpec> out;
  out.reserve(specs.size());
  for (const py::object& spec : specs) {
    if (py::isinstance<py::str>(spec)) {
      out.emplace_back(spec.cast<std::string>());
    } else if (py::isinstance<py::list>(spec)) {
      out.emplace_back(spec.cast<std::vector<std::string>>());
    } else {
      throw py::type_error("a function spec is a str or a list of str");
    }
  }
  return out;
}

template <typename T>
T ValueOrRaise(Result<T> result) {
  if (!result) HandleError(absl::InternalError(result.error().message()));
  return std::move(*result);
}

}  // namespace

void DefineMetadataFunctions(py::module_& sub) {
  sub.def("project",
          [](const std::shared_ptr<Metadata>& metadata,
             const VectorOrScalarOf<std::shared_ptr<ColumnName>>* names, bool intersect) {
            NotNone(metadata, "metadata.project: the Metadata");
            if (names == nullptr)
              throw py::type_error("metadata.project: the names must not be None");
            return ProjectMetadata(metadata, *names, intersect);
          });

  // The other shape rules, for tools and tests that compare them with pandas.
  // The `_plan` forms run the rule as the backend does and raise its error;
  // the others are the compile-time rules (None where no shape is known).
  sub.def("_join",
          [](const std::shared_ptr<Metadata>& left, const std::shared_ptr<Metadata>& right,
             const std::string& how, const Names& on, const Names& left_on, const Names& right_on,
             bool left_index, bool right_index, std::optional<std::string> left_suffix,
             std::optional<std::string> right_suffix) {
            NotNone(left, "metadata._join: the left Metadata");
            NotNone(right, "metadata._join: the right Metadata");
            const char* what = "metadata._join: a key";
            return JoinMetadata(left, right, how, CheckNames(on, what), CheckNames(left_on, what),
                                CheckNames(right_on, what), left_index, right_index,
                                std::move(left_suffix), std::move(right_suffix));
          });
  sub.def("_join_plan",
          [](const std::shared_ptr<Metadata>& left, const std::shared_ptr<Metadata>& right,
             const std::string& how, const Names& left_keys, const Names& right_keys,
             std::optional<std::string> left_suffix, std::optional<std::string> right_suffix,
             bool skip_duplicate_check) {
            NotNone(left, "metadata._join_plan: the left Metadata");
            NotNone(right, "metadata._join_plan: the right Metadata");
            const char* what = "metadata._join_plan: a key";
            const JoinType type = ValueOrRaise(parseHow(how));
            return MakeMetadataFromPlan(ValueOrRaise(MakeJoinPlan(
                left, right, type, CheckNames(left_keys, what), CheckNames(right_keys, what),
                std::move(left_suffix), std::move(right_suffix), skip_duplicate_check)));
          });
  sub.def("_groupby_agg",
          [](const std::shared_ptr<Metadata>& metadata, const Names& keys,
             const std::vector<py::object>& funcs, const Names& columns, const Names& relabels,
             const ColumnNameSelection* selection, bool as_index, bool pd_version_under2) {
            NotNone(metadata, "metadata._groupby_agg: the Metadata");
            const char* what = "metadata._groupby_agg: a name";
            return GroupByAggregateMetadata(metadata, CheckNames(keys, what), FuncSpecs(funcs),
                                            CheckNames(columns, what), CheckNames(relabels, what),
                                            selection, as_index, pd_version_under2);
          });
  sub.def("_groupby_agg_plan",
          [](const std::shared_ptr<Metadata>& metadata, const Names& keys,
             const std::vector<py::object>& funcs, const Names& columns, const Names& relabels,
             const ColumnNameSelection* selection, bool as_index) {
            NotNone(metadata, "metadata._groupby_agg_plan: the Metadata");
            const char* what = "metadata._groupby_agg_plan: a name";
            return MakeMetadataFromGroupByPlan(ValueOrRaise(MakeGroupByAggPlan(
                metadata, CheckNames(keys, what), FuncSpecs(funcs), CheckNames(columns, what),
                CheckNames(relabels, what), selection, as_index, false, false)));
          });
  sub.def("_index_names", [](const std::shared_ptr<Metadata>& metadata) {
    NotNone(metadata, "metadata._index_names: the Metadata");
    py::list out;
    for (const auto& column : metadata->indexColumns) out.append(column_name_to_py(column->name));
    return out;
  });
}

}  // namespace vondrel::python
