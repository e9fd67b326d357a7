// Test-only Python module over the statistical, row-selection, reshaping and
// join kernels and the binary-operator entry, for the differential tests
// against pandas and numpy and for the benchmarks. Columns go in and out as
// pyarrow arrays or chunked arrays (operators take pyarrow scalars too);
// kernel failures raise RuntimeError with the status text. The interpreter
// lock is released while a kernel runs.
#include <map>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <arrow/api.h>
#include <arrow/compute/initialize.h>
#include <arrow/util/thread_pool.h>
#include <arrow/python/pyarrow.h>

#include "zelk/binop/binop.h"
#include "zelk/groupby/groupby.h"
#include "zelk/join/join.h"
#include "zelk/repeat/repeat.h"
#include "zelk/grouping/duplicates.h"
#include "zelk/selection/selection.h"
#include "zelk/sort/sort.h"
#include "zelk/selection/nullity.h"
#include "zelk/statistics/statistics.h"
#include "zelk/tests/py/arrow_errors.h"

namespace py = pybind11;

// bandwidth.cc: the dispatcher by name, Arrow's serial path, a bandwidth probe.
void RegisterBandwidthFunctions(py::module_& m);

namespace {

using zelk::ChunkedArrayVector;

using zelk::pymodule::Unwrap;

std::shared_ptr<arrow::ChunkedArray> ToColumn(const py::handle& obj) {
  if (arrow::py::is_chunked_array(obj.ptr()))
    return Unwrap(arrow::py::unwrap_chunked_array(obj.ptr()));
  if (arrow::py::is_array(obj.ptr())) {
    auto a = Unwrap(arrow::py::unwrap_array(obj.ptr()));
    return std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{a}, a->type());
  }
  throw std::runtime_error("expected a pyarrow Array or ChunkedArray");
}

ChunkedArrayVector ToColumns(const py::list& objs) {
  ChunkedArrayVector out;
  for (const auto& o : objs) out.push_back(ToColumn(o));
  return out;
}

py::object Wrap(const std::shared_ptr<arrow::ChunkedArray>& c) {
  return py::reinterpret_steal<py::object>(arrow::py::wrap_chunked_array(c));
}

py::list Wrap(const ChunkedArrayVector& cols) {
  py::list out;
  for (const auto& c : cols) out.append(Wrap(c));
  return out;
}

py::object WrapScalar(const std::shared_ptr<arrow::Scalar>& s) {
  return py::reinterpret_steal<py::object>(arrow::py::wrap_scalar(s));
}

// A pyarrow scalar, or a column.
arrow::Datum ToDatum(const py::handle& obj) {
  if (arrow::py::is_scalar(obj.ptr()))
    return arrow::Datum(Unwrap(arrow::py::unwrap_scalar(obj.ptr())));
  return arrow::Datum(ToColumn(obj));
}

template <typename F>
auto Run(F&& f) {
  py::gil_scoped_release release;
  return Unwrap(f());
}

// Group-by requests from (function, value column[, option]) tuples: the
// option is the CountOptions mode of "hash_count" and the ddof of
// "hash_variance" / "hash_stddev".
std::vector<arrow::compute::Aggregate> ToAggregates(const std::vector<py::tuple>& aggs) {
  std::vector<arrow::compute::Aggregate> out;
  for (const auto& t : aggs) {
    auto function = t[0].cast<std::string>();
    int column = t[1].cast<int>();
    std::shared_ptr<arrow::compute::FunctionOptions> options;
    if (t.size() > 2 && !t[2].is_none()) {
      const int option = t[2].cast<int>();
      if (function == "hash_count") {
        options = std::make_shared<arrow::compute::CountOptions>(
            static_cast<arrow::compute::CountOptions::CountMode>(option));
      } else if (function == "hash_variance" || function == "hash_stddev") {
        options = std::make_shared<arrow::compute::VarianceOptions>(option);
      }
    }
    out.emplace_back(function, options, arrow::FieldRef(arrow::FieldPath({column})), "");
  }
  return out;
}

zelk::GroupByAggregateOptions GroupByOptions(bool dropna, bool sort, int algo, bool use_threads) {
  zelk::GroupByAggregateOptions o;
  o.dropna = dropna;
  o.sort = sort;
  o.algo = static_cast<zelk::GroupByAggregateOptions::Algo>(algo);
  o.use_threads = use_threads;
  return o;
}

}  // namespace

PYBIND11_MODULE(zelk_kernels_py, m) {
  if (arrow::py::import_pyarrow() != 0) throw py::error_already_set();
  auto st = arrow::compute::Initialize();
  if (!st.ok()) throw std::runtime_error(st.ToString());

  m.def("set_pool", [](int n) {
    auto s = arrow::SetCpuThreadPoolCapacity(n);
    if (!s.ok()) throw std::runtime_error(s.ToString());
  });
  m.def("pool", []() -> int { return arrow::GetCpuThreadPoolCapacity(); });
  RegisterBandwidthFunctions(m);

  m.def(
      "rolling",
      [](py::object col, int64_t window, std::vector<std::string> names, int64_t min_periods,
         bool parallel, py::object output_type) {
        zelk::RollingAggregateOptions o;
        o.min_periods = min_periods;
        o.parallel = parallel;
        if (!output_type.is_none())
          o.output_type = Unwrap(arrow::py::unwrap_data_type(output_type.ptr()));
        auto c = ToColumn(col);
        return Wrap(Run([&] { return zelk::RollingAggregate(c, window, names, &o); }));
      },
      py::arg("col"), py::arg("window"), py::arg("names"), py::arg("min_periods") = -1,
      py::arg("parallel") = true, py::arg("output_type") = py::none());

  m.def(
      "aggregate",
      [](py::object col, std::vector<std::string> names, int32_t ddof, bool typed_empty_sum,
         bool error_on_non_numeric) {
        zelk::AggregateOptions o;
        o.ddof = ddof;
        o.typed_empty_sum = typed_empty_sum;
        o.error_on_non_numeric = error_on_non_numeric;
        auto c = ToColumn(col);
        auto scalars = Run([&] { return zelk::AggregateColumn(c, names, &o); });
        py::list out;
        for (const auto& s : scalars) out.append(WrapScalar(s));
        return out;
      },
      py::arg("col"), py::arg("names"), py::arg("ddof") = 1, py::arg("typed_empty_sum") = true,
      py::arg("error_on_non_numeric") = false);

  m.def(
      "corr",
      [](py::list cols, uint32_t min_periods, bool use_threads, int32_t mode) {
        zelk::CorrelationOptions o;
        o.use_threads = use_threads;
        o.parallel_mode = mode;
        auto c = ToColumns(cols);
        return Wrap(Run([&] { return zelk::ComputeCorrelation(c, min_periods, &o); }));
      },
      py::arg("cols"), py::arg("min_periods") = 1, py::arg("use_threads") = true,
      py::arg("mode") = 0);

  m.def(
      "corr2",
      [](py::object x, py::object y, uint32_t min_periods) {
        auto cx = ToColumn(x), cy = ToColumn(y);
        return WrapScalar(
            Run([&] { return zelk::ComputeCorrelation(cx, cy, min_periods, nullptr); }));
      },
      py::arg("x"), py::arg("y"), py::arg("min_periods") = 1);

  m.def(
      "value_counts",
      [](py::list cols, bool sort, bool ascending, bool dropna, bool normalize,
         bool preserve_order) {
        zelk::ValueCountsOptions o;
        o.sort = sort;
        o.ascending = ascending;
        o.dropna = dropna;
        o.normalize = normalize;
        o.preserve_order = preserve_order;
        auto c = ToColumns(cols);
        return Wrap(Run([&] { return zelk::ValueCounts(c, &o); }));
      },
      py::arg("cols"), py::arg("sort") = true, py::arg("ascending") = false,
      py::arg("dropna") = true, py::arg("normalize") = false, py::arg("preserve_order") = true);

  m.def(
      "drop_duplicates",
      [](py::list cols, std::vector<int> key_positions, std::string keep, bool append_positions) {
        zelk::DropDuplicatesOptions o;
        o.keep = keep;
        o.append_positions = append_positions;
        auto c = ToColumns(cols);
        ChunkedArrayVector keys;
        for (int p : key_positions) keys.push_back(c.at(p));
        return Wrap(Run([&] { return zelk::DropDuplicates(c, keys, &o); }));
      },
      py::arg("cols"), py::arg("keys"), py::arg("keep") = "first",
      py::arg("append_positions") = false);

  m.def(
      "duplicated",
      [](py::list cols, std::vector<int> key_positions, std::string keep) {
        zelk::DropDuplicatesOptions o;
        o.keep = keep;
        auto c = ToColumns(cols);
        ChunkedArrayVector keys;
        for (int p : key_positions) keys.push_back(c.at(p));
        return Wrap(Run([&] { return zelk::Duplicated(c, nullptr, keys, &o); }));
      },
      py::arg("cols"), py::arg("keys"), py::arg("keep") = "first");

  m.def(
      "dropna",
      [](py::list cols, std::vector<int32_t> subset, int32_t thresh, bool use_threads) {
        zelk::DropnaOptions o;
        o.subset = subset;
        o.thresh = thresh;
        o.use_threads = use_threads;
        auto c = ToColumns(cols);
        return Wrap(Run([&] { return zelk::Dropna(c, &o); }));
      },
      py::arg("cols"), py::arg("subset") = std::vector<int32_t>{}, py::arg("thresh") = 1,
      py::arg("use_threads") = true);

  m.def(
      "explode",
      [](py::list cols, std::vector<int> positions, bool source_positions) {
        auto c = ToColumns(cols);
        return Wrap(Run([&] { return zelk::Explode(c, positions, source_positions); }));
      },
      py::arg("cols"), py::arg("positions"), py::arg("source_positions") = false);

  m.def(
      "shift",
      [](py::list cols, int64_t periods) {
        zelk::ShiftOptions o;
        o.periods = periods;
        auto c = ToColumns(cols);
        return Wrap(Run([&] { return zelk::Shift(c, &o); }));
      },
      py::arg("cols"), py::arg("periods") = 1);

  m.def(
      "diff",
      [](py::list cols, int64_t periods) {
        zelk::ShiftOptions o;
        o.periods = periods;
        auto c = ToColumns(cols);
        return Wrap(Run([&] { return zelk::Diff(c, &o); }));
      },
      py::arg("cols"), py::arg("periods") = 1);

  m.def(
      "filter",
      [](py::list cols, py::object mask, bool nulls_as_false, bool with_positions) {
        zelk::FilterOptions o;
        o.nulls_as_false = nulls_as_false;
        o.with_positions = with_positions;
        auto c = ToColumns(cols);
        auto mk = ToColumn(mask);
        return Wrap(Run([&] { return zelk::FilterColumns(c, mk, &o); }));
      },
      py::arg("cols"), py::arg("mask"), py::arg("nulls_as_false") = false,
      py::arg("with_positions") = false);

  m.def(
      "repeat",
      [](py::list cols, py::object counts, bool output_indices, bool parallel) {
        zelk::RepeatOptions o{output_indices, parallel};
        auto c = ToColumns(cols);
        if (py::isinstance<py::int_>(counts)) {
          const int64_t n = counts.cast<int64_t>();
          return Wrap(Run([&] { return zelk::Repeat(c, n, &o); }));
        }
        auto k = ToColumn(counts);
        return Wrap(Run([&] { return zelk::Repeat(c, k, &o); }));
      },
      py::arg("cols"), py::arg("counts"), py::arg("output_indices") = false,
      py::arg("parallel") = true);

  m.def(
      "melt",
      [](py::list ids, py::list values, py::object names, py::object variable_type,
         py::object value_type) {
        auto i = ToColumns(ids);
        auto v = ToColumns(values);
        auto n = Unwrap(arrow::py::unwrap_array(names.ptr()));
        auto vt = Unwrap(arrow::py::unwrap_data_type(variable_type.ptr()));
        auto xt = Unwrap(arrow::py::unwrap_data_type(value_type.ptr()));
        return Wrap(Run([&] { return zelk::Melt(i, v, n, vt, xt); }));
      },
      py::arg("ids"), py::arg("values"), py::arg("names"), py::arg("variable_type"),
      py::arg("value_type"));

  m.def(
      "nullity",
      [](py::list cols, std::string func) {
        auto c = ToColumns(cols);
        return Wrap(Run([&] { return zelk::HorizontalNullityAggregator(c, func, nullptr); }));
      },
      py::arg("cols"), py::arg("func"));

  m.def(
      "join",
      [](py::list left, py::list right, std::vector<uint32_t> left_keys,
         std::vector<uint32_t> right_keys, std::string how, py::object left_mask,
         py::object right_mask, std::vector<uint32_t> left_output,
         std::vector<uint32_t> right_output, int32_t row_order, std::vector<bool> merge_keys,
         int32_t algo, int32_t build_mode, float min_chunks_factor) {
        static const std::map<std::string, arrow::acero::JoinType> kTypes = {
            {"left_semi", arrow::acero::JoinType::LEFT_SEMI},
            {"right_semi", arrow::acero::JoinType::RIGHT_SEMI},
            {"left_anti", arrow::acero::JoinType::LEFT_ANTI},
            {"right_anti", arrow::acero::JoinType::RIGHT_ANTI},
            {"inner", arrow::acero::JoinType::INNER},
            {"left", arrow::acero::JoinType::LEFT_OUTER},
            {"right", arrow::acero::JoinType::RIGHT_OUTER},
            {"outer", arrow::acero::JoinType::FULL_OUTER}};
        auto it = kTypes.find(how);
        if (it == kTypes.end()) throw std::runtime_error("unknown join type " + how);
        zelk::JoinOptions o;
        o.row_order = row_order;
        o.merge_keys = merge_keys;
        o.algo = algo;
        o.build_mode = build_mode;
        o.min_chunks_factor = min_chunks_factor;
        auto l = ToColumns(left);
        auto r = ToColumns(right);
        std::shared_ptr<arrow::ChunkedArray> lm =
            left_mask.is_none() ? nullptr : ToColumn(left_mask);
        std::shared_ptr<arrow::ChunkedArray> rm =
            right_mask.is_none() ? nullptr : ToColumn(right_mask);
        return Wrap(Run([&] {
          return zelk::Join(l, r, lm, rm, left_keys, right_keys, it->second, left_output,
                            right_output, &o);
        }));
      },
      py::arg("left"), py::arg("right"), py::arg("left_keys"), py::arg("right_keys"),
      py::arg("how") = "inner", py::arg("left_mask") = py::none(),
      py::arg("right_mask") = py::none(), py::arg("left_output") = std::vector<uint32_t>{},
      py::arg("right_output") = std::vector<uint32_t>{}, py::arg("row_order") = 0,
      py::arg("merge_keys") = std::vector<bool>{}, py::arg("algo") = 0, py::arg("build_mode") = 0,
      py::arg("min_chunks_factor") = 0.0f);

  m.def(
      "binop",
      [](const std::string& name, py::object left, py::object right) -> py::object {
        auto l = ToDatum(left), r = ToDatum(right);
        auto d = Run([&] { return zelk::binop(name, l, r); });
        if (d.is_scalar()) return WrapScalar(d.scalar());
        return Wrap(d.chunked_array());
      },
      py::arg("name"), py::arg("left"), py::arg("right"));

  m.def(
      "align",
      [](py::list left_keys, py::list right_keys, py::list right_values) {
        auto l = ToColumns(left_keys);
        auto r = ToColumns(right_keys);
        auto v = ToColumns(right_values);
        return Wrap(Run([&] { return zelk::AlignArrays(l, r, v); }));
      },
      py::arg("left_keys"), py::arg("right_keys"), py::arg("right_values"));

  // Group-by front door and group-wise operations (algo: 8 Auto, 4 native,
  // 5 Arrow, 6 split native, 7 split Arrow).
  m.def(
      "groupby",
      [](py::list values, py::list keys, std::vector<py::tuple> aggs, bool dropna, bool sort,
         int algo, bool use_threads, bool transform, int64_t morsel_rows) {
        auto v = ToColumns(values);
        auto k = ToColumns(keys);
        auto a = ToAggregates(aggs);
        auto o = GroupByOptions(dropna, sort, algo, use_threads);
        if (morsel_rows > 0) o.morsel_rows = morsel_rows;
        return Wrap(Run([&] {
          return transform ? zelk::GroupByTransform(v, k, a, &o)
                           : zelk::GroupByAggregate(v, k, a, &o);
        }));
      },
      py::arg("values"), py::arg("keys"), py::arg("aggs"), py::arg("dropna") = true,
      py::arg("sort") = true, py::arg("algo") = 8, py::arg("use_threads") = true,
      py::arg("transform") = false, py::arg("morsel_rows") = 0);

  m.def(
      "groupby_size",
      [](py::list keys, bool dropna, bool sort, int algo) {
        auto k = ToColumns(keys);
        auto o = GroupByOptions(dropna, sort, algo, true);
        return Wrap(Run([&] { return zelk::GroupBySize(k, &o); }));
      },
      py::arg("keys"), py::arg("dropna") = true, py::arg("sort") = true, py::arg("algo") = 8);

  m.def(
      "unique",
      [](py::object col, bool sort) {
        auto c = ToColumn(col);
        return Wrap(Run([&] { return zelk::get_unique_elements(c, sort); }));
      },
      py::arg("col"), py::arg("sort") = false);

  m.def(
      "groupby_head",
      [](py::list values, py::list keys, int64_t n, bool dropna, bool use_threads, bool head,
         bool mask) -> py::object {
        auto v = ToColumns(values);
        auto k = ToColumns(keys);
        if (mask) {
          return Wrap(Run([&] {
            return head ? zelk::GroupByHeadMask(k, n, dropna, use_threads)
                        : zelk::GroupByTailMask(k, n, dropna, use_threads);
          }));
        }
        return Wrap(Run([&] {
          return head ? zelk::GroupByHead(v, k, n, dropna, use_threads)
                      : zelk::GroupByTail(v, k, n, dropna, use_threads);
        }));
      },
      py::arg("values"), py::arg("keys"), py::arg("n"), py::arg("dropna") = true,
      py::arg("use_threads") = true, py::arg("head") = true, py::arg("mask") = false);

  m.def(
      "groupby_shift",
      [](py::list values, py::list keys, int64_t periods, bool dropna, bool use_threads) {
        auto v = ToColumns(values);
        auto k = ToColumns(keys);
        return Wrap(Run([&] { return zelk::GroupByShift(v, k, periods, dropna, use_threads); }));
      },
      py::arg("values"), py::arg("keys"), py::arg("periods"), py::arg("dropna") = true,
      py::arg("use_threads") = true);

  m.def(
      "groupby_rank",
      [](py::list values, py::list keys, std::string method, std::string na_option, bool ascending,
         bool dropna, bool use_threads) {
        auto v = ToColumns(values);
        auto k = ToColumns(keys);
        return Wrap(Run([&] {
          return zelk::GroupByRank(v, k, method, na_option, ascending, dropna, arrow::float64(),
                                   use_threads);
        }));
      },
      py::arg("values"), py::arg("keys"), py::arg("method") = "average",
      py::arg("na_option") = "keep", py::arg("ascending") = true, py::arg("dropna") = true,
      py::arg("use_threads") = true);

  m.def(
      "groupby_corrwith",
      [](py::list keys, py::object x, py::object y, bool dropna, bool sort) {
        auto k = ToColumns(keys);
        auto xc = ToColumn(x);
        auto yc = ToColumn(y);
        return Wrap(Run([&] { return zelk::GroupByCorrwith(k, xc, yc, dropna, sort); }));
      },
      py::arg("keys"), py::arg("x"), py::arg("y"), py::arg("dropna") = true,
      py::arg("sort") = true);

  m.def(
      "groupby_top_rows",
      [](py::list keys, py::object values, int64_t n, bool largest, bool dropna) {
        auto k = ToColumns(keys);
        auto v = ToColumn(values);
        return Wrap(Run([&] { return zelk::GroupByTopRows(k, v, n, largest, dropna); }));
      },
      py::arg("keys"), py::arg("values"), py::arg("n"), py::arg("largest") = true,
      py::arg("dropna") = true);

  m.def(
      "sort_columns",
      [](py::list values, py::list keys, std::vector<bool> ascending, bool nulls_last) {
        auto v = ToColumns(values);
        auto k = ToColumns(keys);
        std::vector<arrow::compute::SortOrder> orders;
        for (bool a : ascending) {
          orders.push_back(a ? arrow::compute::SortOrder::Ascending
                             : arrow::compute::SortOrder::Descending);
        }
        zelk::SortOptions o;
        o.nullPlacement = nulls_last ? 1 : 0;
        return Wrap(Run([&] { return zelk::SortColumns(v, k, orders, &o); }));
      },
      py::arg("values"), py::arg("keys"), py::arg("ascending"), py::arg("nulls_last") = true);
}
