// A symbolic model of the table operations that the rewrite passes touch,
// for checking that a program means the same with a pass on and off while
// the backend's table kernels cannot run it yet.
//
// A table is described by its data columns (label and a term for the values
// over the rows of the table it was derived from), its index columns, and a
// term for the row selection and order. Terms are hash-consed expressions;
// their constructors apply the algebraic identities that the passes rely on
// (a count of groups re-aggregated by sum, a lookup through a join of two
// aggregates of one group set, a filter on non-null values, ...), each only
// under the conditions that make it an identity, so two programs get equal
// descriptions exactly when they compute the same tables. Errors are kept
// by kind ("KeyError", "ValueError", "MergeError").
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <mlir/IR/BuiltinOps.h>

namespace vondrel::testing {

struct Label {
  std::vector<std::string> levels;  // each level a scalar text: "s:a", "n:1", ...
  bool multi = false;
  bool operator==(const Label& o) const { return levels == o.levels && multi == o.multi; }
  bool operator<(const Label& o) const {
    return std::tie(multi, levels) < std::tie(o.multi, o.levels);
  }
  std::string str() const;
  static Label Single(const std::string& text) { return Label{{"s:" + text}, false}; }
};

struct Col {
  Label label;
  int term = -1;
};

struct Table {
  std::string error;  // empty when the table exists
  std::vector<Col> data;
  std::vector<Col> index;
  int rows = -1;
  // The index is the key set of a group-by (one row per group).
  int groups = -1;
  bool ok() const { return error.empty(); }
  std::string str(const class Terms& terms) const;
  // The same with every term written out, for failure reports.
  std::string describe(const class Terms& terms) const;
};

// Hash-consed terms.
class Terms {
 public:
  struct Node {
    std::string op;
    std::vector<int> args;
    std::string atom;
  };
  int raw(const std::string& op, std::vector<int> args = {}, const std::string& atom = "");
  int atom(const std::string& text) { return raw("atom", {}, text); }
  const Node& node(int id) const { return nodes_[id]; }
  std::string str(int id, int depth = 0) const;

  // Smart constructors with the identities.
  int group(int rows, std::vector<int> keys, bool dropna);
  int gorder(int groups, const std::string& order);
  int agg(const std::string& f, int values, int groups);
  int keyterm(int key, int groups);
  int sort(int rows, const std::vector<int>& keys, const std::string& attrs);
  int filter(int rows, int mask, int maskRows, bool noAlign);
  int lookup(int values, int groups, const std::vector<int>& keys);
  int align(int values, int fromRows, int toRows);
  // `id` with every occurrence of the term `from` replaced by `to`.
  int replace(int id, int from, int to);
  // `mask` as a predicate of the value `key` alone ("key" standing for it),
  // or -1 when it reads anything else of the rows.
  int keyPredicate(int mask, int key);
  // The operations of the terms under `id` that take `target` as an argument.
  std::set<std::string> usesOf(int id, int target) const;

 private:
  std::vector<Node> nodes_;
  std::unordered_map<std::string, int> ids_;
};

// One effect (a printed table) with the effects ordered before it.
struct Effect {
  std::string what;
  std::set<int> before;
};

struct Evaluation {
  std::string failure;               // the evaluator could not read the program
  std::vector<std::string> results;  // one text per returned value
  std::vector<Table> tables;         // the returned tables (others empty)
  std::vector<Effect> effects;
  std::vector<std::string> errorSources;  // operations where an error arose
};

class Engine {
 public:
  Terms terms;

  Table Input(int i, const std::vector<Label>& columns);
  Table Project(const Table& t, const std::vector<Label>& labels, bool fromScalar, bool intersect);
  Table Drop(const Table& t, const std::vector<Label>& labels, int level);
  Table Filter(const Table& t, const Table& mask, bool noAlign);
  Table Sort(const Table& t, const std::vector<Label>& keys, const std::string& orders,
             bool ignoreIndex, bool isSeries, bool naPos);
  Table DropDuplicates(const Table& t, const std::vector<Label>& subset, const std::string& keep,
                       bool ignoreIndex);
  Table TakeRows(const Table& t, const Table& ids, const std::string& attrs);
  Table ResetIndex(const Table& t, bool drop);
  Table Dropna(const Table& t, const std::vector<Label>& subset, int how, bool ignoreIndex,
               bool isAny, int thresh);
  Table Melt(const Table& t, const std::vector<Label>& ids, const std::vector<Label>& values,
             const Label& var, const Label& value, bool ignoreIndex);
  Table Explode(const Table& t, const std::vector<Label>& columns, bool ignoreIndex);
  Table Concat(const std::vector<Table>& tables, bool ignoreIndex, bool noAlign);
  struct Funcs {
    std::vector<std::vector<std::string>> entries;
    std::vector<bool> scalar;
  };
  Table Groupby(const Table& t, const std::vector<Label>& keys, const Funcs& funcs,
                const std::vector<Label>& columns, const std::vector<Label>& relabels,
                const std::optional<std::vector<Label>>& selection, bool asIndex, bool dropna,
                bool sort);
  Table Join(Table left, Table right, const std::string& how, const std::vector<Label>& on,
             std::vector<Label> leftOn, std::vector<Label> rightOn,
             const std::optional<std::string>& leftSuffix,
             const std::optional<std::string>& rightSuffix, bool leftIndex, bool rightIndex);
  Table Setitem(const Table& t, const std::vector<Label>& labels, const Table& value,
                bool ignoreIndex);
  Table RenameSpecified(const Table& t, const std::vector<Label>& from,
                        const std::vector<Label>& to);
  Table Rename(const Table& t, const std::vector<Label>& names);
  Table Map(const Table& t, const std::string& f, const std::vector<int>& extra = {});
  Table BinopVec(const std::string& verb, const Table& a, const Table& b);
  Table Cast(const Table& t, const std::vector<Label>& names,
             const std::vector<std::string>& types);
  Table Extract(const Table& t, const std::string& format, const std::string& locale,
                const std::vector<std::string>& types);
  Table Opaque(const std::string& what, const std::vector<Table>& inputs);

  // Evaluates the function "main" of `module`; table arguments are the
  // inputs with the given columns, in argument order.
  Evaluation Evaluate(mlir::ModuleOp module, const std::vector<std::vector<Label>>& inputColumns);

 private:
  // A step of rebuilding rows under a filter: the term `from` becomes `to`.
  // A join rebuilt over one filtered input (`side` 0 or 1) changes only
  // what reads that input, by the steps under it (`input`): the other input
  // may hold the same terms (a table joined with itself).
  struct Rebuild {
    int from, to;
    int side = -1;
    std::vector<Rebuild> input;
  };
  // The term over the rebuilt rows; with `back`, the term over the rows
  // before.
  int Apply(int term, const std::vector<Rebuild>& steps, bool back = false);
  Table FilterRows(const Table& t, int mask, std::vector<Rebuild>* replaced);
  Table InputRows(int rows);
  std::optional<int> MaskOverRows(int mask, int maskRows, int rows);
  // Rows made by filtering: the rows filtered, the steps taken and the mask
  // (over the rows filtered). `labels`: the rows keep the labels of the rows
  // filtered (a join of a filtered input numbers its rows anew).
  struct Refined {
    int rows;
    std::vector<Rebuild> steps;
    int mask;
    bool labels = true;
  };
  std::unordered_map<int, Refined> refinedFrom_;
  std::vector<Col> Matches(const std::vector<Col>& cols, const Label& label) const;
  Table Fail(const std::string& kind) {
    Table t;
    t.error = kind;
    return t;
  }
};

}  // namespace vondrel::testing
