// Shared by the compiler benchmarks: a writer of programs in MLIR's generic
// form, the count of their operations, one context for all runs, and a
// reporter that keeps the best real time of every benchmark.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vondrel/driver/vondrel_context.h"

namespace bench {

// The body of "main", one operation a line; values are named %v0, %v1, ...
class ProgramWriter {
 public:
  std::string Fresh() { return "%v" + std::to_string(id_++); }
  void Emit(const std::string& line) {
    body_ += "    " + line + "\n";
    ++count_;
  }
  // Operations written so far.
  int count() const { return count_; }
  const std::string& body() const { return body_; }

  // A string constant.
  std::string String(const std::string& text) {
    std::string s = Fresh();
    Emit(s + " = \"vond.get_string\"() {value = \"" + text + "\"} : () -> !tfrt.string");
    return s;
  }

  // The single-level column name `text`.
  std::string Name(const std::string& text) {
    std::string s = String(text), k = Fresh(), e = Fresh(), n = Fresh();
    Emit(k + " = \"vondrel.make_scalar.str\"(" + s + ") : (!tfrt.string) -> !vondrel.scalar");
    Emit(e + " = \"vondrel.make_column_name_element.from_scalar\"(" + k +
         ") : (!vondrel.scalar) -> !vondrel.column_name_element");
    Emit(n + " = \"vondrel.make_column_name.from_scalar\"(" + e +
         ") : (!vondrel.column_name_element) -> !vondrel.column_name");
    return n;
  }

  // Column names as a tuple (`kind` "tuple") or as a vector-or-scalar of
  // column names ("vector" or "scalar").
  std::string Names(const std::vector<std::string>& names, const std::string& kind) {
    std::string v = Fresh(), ops, types;
    for (size_t i = 0; i < names.size(); ++i) {
      ops += (i ? ", " : "") + names[i];
      types += std::string(i ? ", " : "") + "!vondrel.column_name";
    }
    if (kind == "tuple") {
      Emit(v + " = \"vondrel.make_tuple.column_name\"(" + ops + ") : (" + types + ") -> tuple<" +
           types + ">");
    } else {
      Emit(v + " = \"vondrel.make_vector_or_scalar_of_column_name.from_" + kind + "\"(" + ops +
           ") : (" + types + ") -> !vondrel.vector_or_scalar_of_column_name");
    }
    return v;
  }

  // An integer scalar.
  std::string Int(int64_t value) {
    std::string k = Fresh(), s = Fresh();
    Emit(k + " = \"vond.constant.i64\"() {value = " + std::to_string(value) +
         " : i64} : () -> i64");
    Emit(s + " = \"vondrel.make_scalar.i64\"(" + k + ") : (i64) -> !vondrel.scalar");
    return s;
  }

  // A tuple of one i1 (a sort's ascending flags).
  std::string BoolTuple(bool value) {
    std::string b = Fresh(), t = Fresh();
    Emit(b + " = \"vond.constant.i1\"() {value = " + (value ? "true" : "false") + "} : () -> i1");
    Emit(t + " = \"vondrel.make_tuple.i1\"(" + b + ") : (i1) -> tuple<i1>");
    return t;
  }

  // The aggregation functions of a group-by: one function name.
  std::string Funcs(const std::string& name) {
    std::string f = String(name), v = Fresh(), t = Fresh();
    Emit(v + " = \"vondrel.make_vector_or_scalar_of_str.from_scalar\"(" + f +
         ") : (!tfrt.string) -> !vondrel.vector_or_scalar_of_str");
    Emit(t + " = \"vondrel.make_tuple.vector_or_scalar_of_str\"(" + v +
         ") : (!vondrel.vector_or_scalar_of_str) -> tuple<!vondrel.vector_or_scalar_of_str>");
    return t;
  }

 private:
  std::string body_;
  int count_ = 0, id_ = 0;
};

// Operations in a program text (generic form).
inline int CountOps(const std::string& program) {
  int n = 0;
  for (size_t p = 0; (p = program.find("\"(", p)) != std::string::npos; ++p) ++n;
  return n;
}

inline vondrel::VondrelContext& Context() {
  static vondrel::VondrelContext context;
  return context;
}

// Collects real times (microseconds) by benchmark name: the best of the
// repetitions (--benchmark_repetitions=N), the machine being shared.
class BestTimes : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      std::string name = run.run_name.str();
      double t = run.GetAdjustedRealTime();
      auto it = times.find(name);
      if (it == times.end() || t < it->second) times[name] = t;
    }
  }
  std::map<std::string, double> times;
};

}  // namespace bench
