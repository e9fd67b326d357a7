/*
 * Runs a program over symbolic tables instead of data, so that programs can be compared by the
 * terms they produce. Terms interns each term as a node with an integer id, and its builders
 * rewrite some equal forms into one, so equal ids mean equal meaning. Engine turns table
 * operations into new column, index and row terms, and records in refinedFrom_ which rows were
 * filtered from which. Evaluator walks the ops of main in order, keeps a symbolic value for each
 * MLIR value, calls the matching Engine method, and collects results, printed effects and error
 * sources. Ids can be compared only within one Engine.
 */
#include "vondrel/passes/tests/symbolic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>

#include <llvm/ADT/StringExtras.h>
#include <mlir/Dialect/Func/IR/FuncOps.h>
#include <mlir/IR/BuiltinAttributes.h>

namespace vondrel::testing {

namespace {

// Indexed by the op0 and op1 attributes of the binop2 operations, so the order is part of the
// format. The second half holds the reversed forms, seven places after the plain ones: 0 is add
// and 7 is radd. Step checks codes against the range 0 to 13, which must change with the length of
// this table.
const char* const kVerbs[] = {"add",  "floordiv",  "mod",  "mul",  "pow",  "sub",  "truediv",
                              "radd", "rfloordiv", "rmod", "rmul", "rpow", "rsub", "rtruediv"};

std::string Join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

}  // namespace

// A multi-level label is written in parentheses even with one level, so the one-level label (s:a)
// and the plain label s:a stay distinct in text. A plain label without levels shows as "?".
std::string Label::str() const {
  return multi ? "(" + Join(levels, ",") + ")" : (levels.empty() ? "?" : levels[0]);
}

// Writes ids, not terms, which is cheap and exact: two tables of the same Engine give the same
// text exactly when labels, column terms, index terms and rows agree in order. The `groups` field
// is left out, as it only steers later joins.
std::string Table::str(const Terms&) const {
  if (!ok()) return "error:" + error;
  std::ostringstream os;
  os << "data=[";
  for (const Col& c : data) os << c.label.str() << ":" << c.term << " ";
  os << "] index=[";
  for (const Col& c : index) os << c.label.str() << ":" << c.term << " ";
  os << "] rows=" << rows;
  return os.str();
}

// The readable counterpart of str(), with terms written out. Terms::str cuts deep terms short, so
// two tables that differ may read alike here; compare with str() and use this for reports.
std::string Table::describe(const Terms& terms) const {
  if (!ok()) return "error:" + error;
  std::ostringstream os;
  for (const Col& c : data) os << "\n    " << c.label.str() << " = " << terms.str(c.term);
  for (const Col& c : index) os << "\n    index " << c.label.str() << " = " << terms.str(c.term);
  os << "\n    rows = " << terms.str(rows);
  return os.str();
}

// ---- terms ----------------------------------------------------------------------

int Terms::raw(const std::string& op, std::vector<int> args, const std::string& atom) {
  // The text key identifies a node by its op, argument ids and atom: raw("filter", {3, 5}) has the
  // key "filter(3,5,)". The comma after each id keeps the arguments {1, 2} apart from {12}. No
  // rewriting happens here, so a caller that wants the normal form must go through group(), agg(),
  // sort(), filter() and the like.
  std::string key = op + "(";
  for (int a : args) key += std::to_string(a) + ",";
  key += ")" + atom;
  auto it = ids_.find(key);
  if (it != ids_.end()) return it->second;
  nodes_.push_back(Node{op, std::move(args), atom});
  // The id is the node's position. A node's arguments are made before the node itself, so they
  // have smaller ids, the graph has no cycles, and the recursive walks over arguments end.
  int id = static_cast<int>(nodes_.size()) - 1;
  ids_.emplace(key, id);
  return id;
}

std::string Terms::str(int id, int depth) const {
  if (id < 0) return "-";
  const Node& n = nodes_[id];
  // Shared subterms are printed again at each use, so the text can grow exponentially with depth.
  // The cut at 12 levels bounds it.
  if (depth > 12) return n.op + "...";
  std::string out = n.op;
  if (!n.atom.empty()) out += "[" + n.atom + "]";
  if (!n.args.empty()) {
    out += "(";
    for (size_t i = 0; i < n.args.size(); ++i) out += (i ? ", " : "") + str(n.args[i], depth + 1);
    out += ")";
  }
  return out;
}

// Brings nested group-bys to one form. With G = group(R, a, b) keeping nulls, grouping gorder(G)
// by keyterm(a, G) first drops the gorder, then finds a among G's keys, and so continues as a
// grouping of R by a. The flag `dropna` belongs to the outermost grouping and is applied to
// whatever level is reached.
int Terms::group(int rows, std::vector<int> keys, bool dropna) {
  // Grouping a grouped table by some of its keys: the parent kept the
  // groups of null keys, so the coarser groups see every row. The parent
  // may itself group a grouped table (a group-by of a group-by's result),
  // so this goes up as far as it holds.
  for (;;) {
    // The groups of a grouped table's rows do not depend on their order.
    if (node(rows).op == "gorder") rows = node(rows).args[0];
    const Node& parent = node(rows);
    if (parent.op != "group" || parent.atom != "keepna") break;
    std::vector<int> parentKeys(parent.args.begin() + 1, parent.args.end());
    std::vector<int> inner;
    for (int k : keys) {
      const Node& kn = node(k);
      if (kn.op != "keyterm" || kn.args[1] != rows ||
          std::find(parentKeys.begin(), parentKeys.end(), kn.args[0]) == parentKeys.end())
        break;
      inner.push_back(kn.args[0]);
    }
    // The loop above stops at the first key that is not one of the parent's own, such as an
    // aggregate, which leaves `inner` short. The grouping then stays on the rows reached so far.
    if (inner.size() != keys.size()) break;
    rows = parent.args[0];
    keys = inner;
  }
  std::vector<int> args{rows};
  args.insert(args.end(), keys.begin(), keys.end());
  return raw("group", args, dropna ? "dropna" : "keepna");
}

// Keeps the order of the groups apart from the set of groups. Aggregates and key terms refer to
// the group node, so a sorted group-by and an unsorted one share their column terms and differ in
// `rows` alone.
int Terms::gorder(int groups, const std::string& order) { return raw("gorder", {groups}, order); }

namespace {
// Says which pairs of aggregations fold into one over the coarser groups. A count is re-aggregated
// by summing: groups of 2 and 3 rows sum to the count 5, while counting the counts would give 2.
// Functions such as mean are absent because a mean of means is not the mean of all rows.
bool Reaggregates(const std::string& inner, const std::string& outer) {
  return (inner == outer && (inner == "sum" || inner == "min" || inner == "max")) ||
         (inner == "count" && outer == "sum");
}
}  // namespace

// The key of a group of a grouped table's groups, said of the rows that
// group-by grouped: keyterm(k, G) for a key k of G keeping null keys is k,
// as far up as that holds.
static int LiftKey(const Terms& t, int key) {
  for (;;) {
    const auto& k = t.node(key);
    if (k.op != "keyterm") return key;
    const auto& g = t.node(k.args[1]);
    if (g.op != "group" || g.atom != "keepna" ||
        std::find(g.args.begin() + 1, g.args.end(), k.args[0]) == g.args.end())
      return key;
    key = k.args[0];
  }
}

// Whether `groups` is `parent` coarsened: grouped over the parent's rows by
// some of its keys, the parent keeping null-key groups. The parent's rows
// may be the groups of another group-by keeping null keys, whose keys the
// parent's keys name: `groups` may then group that group-by's rows.
static bool Coarsens(const Terms& t, int groups, int parent) {
  const auto& g = t.node(groups);
  const auto& p = t.node(parent);
  if (g.op != "group" || p.op != "group" || p.atom != "keepna") return false;
  int rows = p.args[0];
  std::vector<int> keys(p.args.begin() + 1, p.args.end());
  for (;;) {
    // Argument 0 of a group node is its rows and the keys start at 1. `groups` is a coarsening
    // when it stands on the same rows and each of its keys is among the parent's.
    bool all = g.args[0] == rows;
    for (size_t i = 1; i < g.args.size() && all; ++i)
      all = std::find(keys.begin(), keys.end(), g.args[i]) != keys.end();
    if (all) return true;
    const int inner = t.node(rows).op == "gorder" ? t.node(rows).args[0] : rows;
    const auto& q = t.node(inner);
    if (q.op != "group" || q.atom != "keepna") return false;
    // Goes one group-by further down. A key that names none of the inner group-by's keys, for
    // instance one of its aggregates, is left out instead of ending the search: groups made by
    // some of the remaining keys are still unions of the parent's groups. With no key left there
    // is nothing to compare.
    std::vector<int> lifted;
    for (int k : keys) {
      const auto& kn = t.node(k);
      if (kn.op == "keyterm" && kn.args[1] == inner &&
          std::find(q.args.begin() + 1, q.args.end(), kn.args[0]) != q.args.end())
        lifted.push_back(kn.args[0]);
    }
    if (lifted.empty()) return false;
    rows = q.args[0];
    keys = lifted;
  }
}

// An aggregate node holds its values first and its groups second. For example, the sum over G of
// agg(count, x, P) becomes agg(count, x, G) when G coarsens P. The inner function's name is kept,
// which is what turns a sum of counts back into a count.
int Terms::agg(const std::string& f, int values, int groups) {
  const Node v = node(values);
  // The coarser aggregation of a finer one is one aggregation; the finer
  // one may itself re-aggregate a still finer one (a group-by of a
  // group-by's result of a group-by's result), which folds the same way.
  if (v.op == "agg" && Reaggregates(v.atom, f) && Coarsens(*this, groups, v.args[1]))
    return agg(v.atom, v.args[0], groups);
  return raw("agg", {values, groups}, f);
}

// Names a key of `groups` by the term that `groups` itself was given. group() may have moved the
// grouping down to lower rows and replaced keyterm(a, P) by a, so the key column must become
// keyterm(a, G) as well, or the same column would have two terms. The key is tried one level down
// and then lifted as far as LiftKey goes.
int Terms::keyterm(int key, int groups) {
  const Node& k = node(key);
  if (k.op == "keyterm" && Coarsens(*this, groups, k.args[1])) {
    const auto& g = node(groups);
    for (int inner : {k.args[0], LiftKey(*this, k.args[0])})
      if (std::find(g.args.begin() + 1, g.args.end(), inner) != g.args.end())
        return raw("keyterm", {inner, groups});
  }
  return raw("keyterm", {key, groups});
}

// Makes the order of a group-by vanish where a later sort hides it. Grouping by a with or without
// sorting and then sorting by a both give sort(gorder(G, any), keyterm(a, G)). If some group key
// is missing from the sort keys, ties may show the old order, so the gorder is kept as it is.
int Terms::sort(int rows, const std::vector<int>& keys, const std::string& attrs) {
  // Filters of the groups keep their order: look through them.
  std::vector<int> filters;
  int inner = rows;
  // Filters with two arguments are looked through, as their mask was made over the rows being
  // filtered. A filter with three arguments depends on other rows and ends the walk.
  while (node(inner).op == "filter" && node(inner).args.size() == 2) {
    filters.push_back(node(inner).args[1]);
    inner = node(inner).args[0];
  }
  const Node& r = node(inner);
  if (r.op == "gorder") {
    // Sorting by every group key leaves no ties: the group-by's own order
    // cannot show.
    int groups = r.args[0];
    const Node& g = node(groups);
    bool all = true;
    for (size_t i = 1; i < g.args.size() && all; ++i)
      all = std::find(keys.begin(), keys.end(), raw("keyterm", {g.args[i], groups})) != keys.end();
    if (all) {
      rows = gorder(groups, "any");
      // The masks were collected from the outside in, so going backwards puts them back in their
      // former nesting. They were in normal order already, hence the plain raw().
      for (auto it = filters.rbegin(); it != filters.rend(); ++it)
        rows = raw("filter", {rows, *it});
    }
  }
  std::vector<int> args{rows};
  args.insert(args.end(), keys.begin(), keys.end());
  return raw("sort", args, attrs);
}

// Builds two kinds of filter. When the mask was made over the same rows, the node has two
// arguments and other code may move it. Otherwise it also names the mask's rows, and its atom says
// whether mask and rows meet by position or by label.
int Terms::filter(int rows, int mask, int maskRows, bool noAlign) {
  if (maskRows == rows) {
    // Row-wise predicates commute: a stack of them is kept in one order.
    const Node r = node(rows);
    // Keeps the larger mask id outside, as one step of an insertion sort. Filtering filter(R, 7)
    // by 4 gives filter(filter(R, 4), 7), the same node as filtering by 4 first and 7 second. The
    // inner call goes on sorting down the stack.
    if (r.op == "filter" && r.args.size() == 2 && r.args[1] > mask)
      return raw("filter", {filter(r.args[0], mask, r.args[0], false), r.args[1]});
    return raw("filter", {rows, mask});
  }
  return raw("filter", {rows, mask, maskRows}, noAlign ? "position" : "align");
}

// Builds the value found for each row when `keys` select a group and `values` is read there. The
// arguments are the values, the groups, then the keys in order.
int Terms::lookup(int values, int groups, const std::vector<int>& keys) {
  const Node& v = node(values);
  if (v.op == "lookup" && v.args[1] == groups) {
    // Looking up a lookup made by the keys of the same group set.
    const Node& g = node(groups);
    // Looking up G's values by G's own keys gives those values back, so such an inner lookup can
    // be dropped. A group node has its rows and n keys, a lookup has its values, its groups and n
    // keys, hence the difference of one in size and in position. A lookup by other keys must stay.
    bool byKeys = v.args.size() == g.args.size() + 1;
    for (size_t i = 1; i < g.args.size() && byKeys; ++i)
      byKeys = v.args[i + 1] == raw("keyterm", {g.args[i], groups});
    if (byKeys) values = v.args[0];
  }
  std::vector<int> args{values, groups};
  args.insert(args.end(), keys.begin(), keys.end());
  return raw("lookup", args);
}

// Rewrites a term with every occurrence of `from` exchanged for `to`. The memo makes a shared
// subterm cost one visit, and a subterm without `from` keeps its id. Rebuilding uses raw(), so the
// result is not brought to normal form again by sort(), filter() or agg().
int Terms::replace(int id, int from, int to) {
  std::unordered_map<int, int> memo;
  std::function<int(int)> walk = [&](int t) {
    if (t == from) return to;
    auto it = memo.find(t);
    if (it != memo.end()) return it->second;
    // Works on a copy, since interned nodes are shared by other terms and must not change in
    // place.
    Node n = nodes_[t];
    bool changed = false;
    for (int& a : n.args) {
      int r = walk(a);
      changed |= r != a;
      a = r;
    }
    int result = changed ? raw(n.op, n.args, n.atom) : t;
    memo[t] = result;
    return result;
  };
  return walk(id);
}

// Collects the ops of the nodes that hold `target` directly as an argument. For the mask
// isnull(jl(x, J)) and the target J this is {jl}. FilterRows uses it to learn through which side a
// mask reads a join. The walk does not enter `target`, so uses inside it do not count, and an
// empty set means that the term does not depend on it.
std::set<std::string> Terms::usesOf(int id, int target) const {
  std::set<std::string> ops;
  std::set<int> seen;
  std::function<void(int)> walk = [&](int t) {
    if (t == target || !seen.insert(t).second) return;
    for (int a : nodes_[t].args) {
      if (a == target) ops.insert(nodes_[t].op);
      walk(a);
    }
  };
  walk(id);
  return ops;
}

// Restates a mask as a condition on a key alone, with the atom "key" standing for the key. A null
// check of the left key and one of the right key thus become the same term. Returns -1 when the
// mask still reads something else of the rows, such as a second column.
int Terms::keyPredicate(int mask, int key) {
  int p = replace(mask, key, atom("key"));
  // The ops whose value depends on a particular row or set of rows. Ops that are not listed, such
  // as concat or melt, are caught through their arguments, which lead down to one of these. A new
  // op that reads rows but has no such argument must be added here.
  static const std::set<std::string> kRowBound = {
      "col", "jl",   "jr",     "mk",   "idx",  "range", "jidx",   "keyterm", "lookup",
      "agg", "rows", "filter", "sort", "join", "group", "gorder", "dedup",   "dropna"};
  std::set<int> seen;
  std::function<bool(int)> pure = [&](int t) {
    // Answering true for a term already visited is right because the first impure term ends the
    // whole walk, so anything seen before was found pure.
    if (!seen.insert(t).second) return true;
    if (kRowBound.count(nodes_[t].op)) return false;
    for (int a : nodes_[t].args)
      if (!pure(a)) return false;
    return true;
  };
  return pure(p) ? p : -1;
}

// Values over the same rows need no alignment and keep their term, so assigning a table's own
// column to itself leaves no trace. Otherwise the node names both sets of rows.
int Terms::align(int values, int fromRows, int toRows) {
  if (fromRows == toRows) return values;
  return raw("align", {values, fromRows, toRows});
}

// ---- engine -----------------------------------------------------------------------

std::vector<Col> Engine::Matches(const std::vector<Col>& cols, const Label& label) const {
  // Several columns can match one label. A plain label looks at the first level only: s:a finds
  // the column s:a and also (s:a,s:sum). A multi-level label matches as a prefix of multi-level
  // columns and never finds a plain one. Callers that need exactly one column must check the size
  // of the result.
  std::vector<Col> out;
  for (const Col& c : cols) {
    if (label.levels.empty() || c.label.levels.empty()) continue;
    bool match;
    if (!label.multi) {
      match = c.label.levels[0] == label.levels[0];
    } else {
      match = c.label.multi && c.label.levels.size() >= label.levels.size() &&
              std::equal(label.levels.begin(), label.levels.end(), c.label.levels.begin());
    }
    if (match) out.push_back(c);
  }
  return out;
}

// Names the leaf terms by the input's number and the column label, as in "in0:s:a". A second
// program evaluated by the same Engine with the same inputs therefore starts from the same ids.
Table Engine::Input(int i, const std::vector<Label>& columns) {
  Table t;
  std::string name = "in" + std::to_string(i);
  for (const Label& l : columns) t.data.push_back({l, terms.raw("col", {}, name + ":" + l.str())});
  t.rows = terms.raw("rows", {}, name);
  t.index.push_back({Label{{"null"}, false}, terms.raw("idx", {}, name)});
  return t;
}

// Picks columns in the order of `labels`, repeating a column that is asked for twice. Rows, index
// and `groups` stay, so a projected group-by result can still be looked up by its keys in Join.
// With `intersect`, labels without a match are passed over instead of failing.
Table Engine::Project(const Table& t, const std::vector<Label>& labels, bool fromScalar,
                      bool intersect) {
  // A table with an error is handed on unchanged, here and in the other operations. The first
  // error thus survives to the end of the program, and Evaluator::SetTable can tell where it
  // arose.
  if (!t.ok()) return t;
  Table out = t;
  out.data.clear();
  for (const Label& l : labels) {
    auto matches = Matches(t.data, l);
    if (matches.empty() && !intersect) return Fail("KeyError");
    for (Col c : matches) {
      // Selecting by one plain label strips the level it matched: s:a picks (s:a,s:sum) and leaves
      // s:sum, which becomes a plain label as one level is left. A selection by a list keeps the
      // full label.
      if (fromScalar && !l.multi && c.label.multi) {
        c.label.levels.erase(c.label.levels.begin());
        if (c.label.levels.size() == 1) c.label.multi = false;
      }
      out.data.push_back(c);
    }
  }
  return out;
}

Table Engine::Drop(const Table& t, const std::vector<Label>& labels, int level) {
  if (!t.ok()) return t;
  if (level != -1) return Fail("Unsupported");
  Table out = t;
  for (const Label& l : labels) {
    // Looks the label up in the table as it came in, so a label given twice, or one whose columns
    // an earlier label removed, is not a KeyError.
    if (Matches(t.data, l).empty()) return Fail("KeyError");
    std::vector<Col> kept;
    for (const Col& c : out.data)
      if (Matches({c}, l).empty()) kept.push_back(c);
    out.data = kept;
  }
  return out;
}

// Carries a term over a series of rebuilt rows, from the old rows to the new, or from the new to
// the old with `back`. Going back undoes the last step first and swaps its ends. Whoever holds
// terms over rows that FilterRows changed must pass them through here, or they would name rows
// that the table no longer has.
int Engine::Apply(int term, const std::vector<Rebuild>& steps, bool back) {
  for (size_t s = 0; s < steps.size(); ++s) {
    const Rebuild& step = steps[back ? steps.size() - 1 - s : s];
    const int from = back ? step.to : step.from;
    const int to = back ? step.from : step.to;
    // With a negative side, the join's id is all that is exchanged.
    if (step.side < 0) {
      term = terms.replace(term, from, to);
      continue;
    }
    // A column of the join reads its input's rows through the join: jl and
    // jr of the join's own side, and that side's half of a merged key.
    const std::string own = step.side == 0 ? "jl" : "jr";
    std::unordered_map<int, int> memo;
    std::function<int(int)> walk = [&](int t) {
      if (t == from) return to;
      auto it = memo.find(t);
      if (it != memo.end()) return it->second;
      Terms::Node n = terms.node(t);
      int result = t;
      // jl, jr and mk hold their join as the last argument. With side 0, jl(c, J) becomes jl(c',
      // J'), where c' is c read over the rebuilt left input, while jr(c, J) just becomes jr(c,
      // J'). For mk(l, r, J) the side is also the index of the half to rewrite.
      if (!n.args.empty() && n.args.back() == from &&
          ((n.op == "jl" || n.op == "jr") && n.args.size() == 2)) {
        if (n.op == own) n.args[0] = Apply(n.args[0], step.input, back);
        n.args[1] = to;
        result = terms.raw(n.op, n.args, n.atom);
      } else if (!n.args.empty() && n.args.back() == from && n.op == "mk" && n.args.size() == 3) {
        n.args[step.side] = Apply(n.args[step.side], step.input, back);
        n.args[2] = to;
        result = terms.raw(n.op, n.args, n.atom);
      } else {
        bool changed = false;
        for (int& a : n.args) {
          int r = walk(a);
          changed |= r != a;
          a = r;
        }
        if (changed) result = terms.raw(n.op, n.args, n.atom);
      }
      memo[t] = result;
      return result;
    };
    term = walk(term);
  }
  return term;
}

// Rows of `t` where the row-wise predicate `mask` holds, with filters as
// close to the inputs as they can go, so that programs that filter in
// different places get the same description:
//  - row-wise filters commute: those already applied are set aside while
//    the new one goes down, and come back on top (in one order);
//  - a filter of sorted rows is a sort of the filtered rows (the sorts are
//    stable);
//  - over a join that keeps every row of one input as it is (both inputs of
//    an inner join, the preserved input of a left or right join), a
//    predicate over that input's columns selects the same rows when applied
//    to the input before the join; the data columns, sort keys and the
//    filters set aside then come from the join of the filtered input.
// The index terms keep the rows they were made over, so labels that differ
// still show.
Table Engine::FilterRows(const Table& t, int mask, std::vector<Rebuild>* replaced) {
  // The masks are collected from the outside in; the loop near the end goes backwards to restore
  // their order.
  std::vector<int> applied;
  int base = t.rows;
  while (terms.node(base).op == "filter" && terms.node(base).args.size() == 2) {
    applied.push_back(terms.node(base).args[1]);
    base = terms.node(base).args[0];
  }
  Table out = t;
  // Filtered rows may lack some of the groups, so the table no longer counts as one row for each
  // group, and Join must not treat it as a lookup.
  out.groups = -1;
  out.rows = base;
  std::vector<Rebuild> below;
  const Terms::Node node = terms.node(base);
  bool pushed = false;
  // Column terms do not name the sort, so the mask reads the same below it. The rows under the
  // sort may come back rebuilt, and the sort keys follow through `below` before the sort is made
  // again.
  if (node.op == "sort" && !node.args.empty()) {
    Table inner = out;
    inner.rows = node.args[0];
    Table filtered = FilterRows(inner, mask, &below);
    std::vector<int> keys(node.args.begin() + 1, node.args.end());
    for (int& k : keys) k = Apply(k, below);
    out.rows = terms.sort(filtered.rows, keys, node.atom);
    out.data = filtered.data;
    pushed = true;
  } else if (node.op == "join" && node.args.size() >= 2) {
    // A join's atom reads like "inner|cc|2": the kind, the mode and the number of keys. Its
    // arguments are the left rows, the right rows, the left keys, the right keys and then any key
    // predicates. With two keys, the left ones are at 2 and 3, the right ones at 4 and 5, and
    // predicates start at 6.
    std::string how = node.atom.substr(0, node.atom.find('|'));
    std::set<std::string> uses = terms.usesOf(mask, base);
    if (how == "inner" && uses == std::set<std::string>{"mk"}) {
      // A predicate of a merged key of an inner join holds on both inputs
      // alike: it goes to the join itself (Engine::Join puts predicates of
      // an input's key there too).
      int keys = std::stoi(node.atom.substr(node.atom.rfind('|') + 1));
      // Tries each key in turn. The mk term must be built exactly as Join builds it, so that it
      // has the id the mask uses. For one key, the mask not(isnull(mk(l, r, J))) becomes
      // not(isnull(key)) and is added to the join as predicate of key 0. A mask over two merged
      // keys fits none of them and is left to the next block.
      for (int i = 0; i < keys && !pushed; ++i) {
        int mk = terms.raw("mk", {node.args[2 + i], node.args[2 + keys + i], base});
        int kp = terms.keyPredicate(mask, mk);
        if (kp < 0) continue;
        std::vector<int> args = node.args;
        // The predicate carries the position of its key, so equal conditions on different keys
        // stay apart. Sorting makes the order of the filters irrelevant, but it must start behind
        // the keys, because rows and keys have their meaning by position.
        args.push_back(terms.raw("keypred", {terms.atom(std::to_string(i)), kp}));
        // A predicate the join has already is the same join.
        std::sort(args.begin() + 2 + 2 * keys, args.end());
        args.erase(std::unique(args.begin() + 2 + 2 * keys, args.end()), args.end());
        int rebuilt = terms.raw("join", args, node.atom);
        below.push_back({base, rebuilt});
        out.rows = rebuilt;
        for (Col& c : out.data) c.term = terms.replace(c.term, base, rebuilt);
        pushed = true;
      }
    }
  }
  if (!pushed && node.op == "join" && node.args.size() >= 2) {
    std::string how = node.atom.substr(0, node.atom.find('|'));
    std::set<std::string> uses = terms.usesOf(mask, base);
    // A mask that does not read this join at all gives no hint of a side and is not moved into an
    // input.
    const bool related = !uses.empty();
    uses.erase("mk");  // a merged key is the preserved side's key
    const bool onlyLeft = uses.empty() || uses == std::set<std::string>{"jl"};
    const bool onlyRight = uses.empty() || uses == std::set<std::string>{"jr"};
    // Stays -1 when no input can take the filter. In a left join the right columns of unmatched
    // rows are missing in the result but not in the right input, so a test for missing values
    // would choose differently there. An outer join has this on both sides. If both sides would
    // do, as for merged keys of an inner join, the left is taken.
    int side = -1;
    if (related && onlyLeft && (how == "inner" || how == "left")) {
      side = 0;
    } else if (related && onlyRight && (how == "inner" || how == "right")) {
      side = 1;
    }
    // jl(x, J) and jr(x, J) stand for x over the input's rows, a merged
    // key mk(l, r, J) for the side's own key.
    std::function<int(int)> unjoin = [&](int term) {
      const Terms::Node n = terms.node(term);
      if ((n.op == "jl" || n.op == "jr") && n.args.size() == 2 && n.args[1] == base)
        return n.args[0];
      // Indexes by `side`, so unjoin may be called only once a side has been chosen; both calls
      // stand behind that test.
      if (n.op == "mk" && n.args.size() == 3 && n.args[2] == base) return n.args[side];
      std::vector<int> args = n.args;
      bool changed = false;
      for (int& a : args) {
        int r = unjoin(a);
        changed |= r != a;
        a = r;
      }
      return changed ? terms.raw(n.op, args, n.atom) : term;
    };
    if (side >= 0) {
      std::vector<int> args = node.args;
      const int inputMask = unjoin(mask);
      if (how == "inner") {
        // A predicate of the side's key belongs to the join (see Join).
        int keys = std::stoi(node.atom.substr(node.atom.rfind('|') + 1));
        for (int i = 0; i < keys; ++i) {
          // The key of the chosen side: for side 1, two keys and i = 0 this is argument 4, the
          // first right key. This also catches keys whose names differ between the inputs. Join
          // does not merge those, so the mask reads them through jl or jr and the earlier block
          // does not see them.
          int kp = terms.keyPredicate(inputMask, node.args[2 + side * keys + i]);
          if (kp < 0) continue;
          args.push_back(terms.raw("keypred", {terms.atom(std::to_string(i)), kp}));
          std::sort(args.begin() + 2 + 2 * keys, args.end());
          args.erase(std::unique(args.begin() + 2 + 2 * keys, args.end()), args.end());
          int rebuilt = terms.raw("join", args, node.atom);
          below.push_back({base, rebuilt});
          out.rows = rebuilt;
          for (Col& c : out.data) c.term = terms.replace(c.term, base, rebuilt);
          pushed = true;
          break;
        }
      }
    }
    if (side >= 0 && !pushed) {
      std::vector<int> args = node.args;
      const int inputMask = unjoin(mask);
      // Filtering the input may rebuild joins under it as well; the side's
      // keys read its rebuilt rows too.
      std::vector<Rebuild> input;
      // Filters the input by the same method, so the mask sinks through further sorts and joins as
      // far as it can. Only the rows matter here, hence the table without columns; `input` reports
      // what was rebuilt on the way.
      args[side] = FilterRows(InputRows(args[side]), inputMask, &input).rows;
      const int keys = std::stoi(node.atom.substr(node.atom.rfind('|') + 1));
      for (int i = 0; i < keys; ++i) {
        int& key = args[2 + side * keys + i];
        key = Apply(key, input);
      }
      // Keeps the side and the input's own steps with the exchanged ids, because the columns of
      // this join hold terms over that input which have to change too.
      Rebuild step{base, terms.raw("join", args, node.atom), side, std::move(input)};
      out.rows = step.to;
      for (Col& c : out.data) c.term = Apply(c.term, {step});
      below.push_back(std::move(step));
      pushed = true;
    }
  }
  if (!pushed) out.rows = terms.filter(base, mask, base, false);
  // The rows rebuilt under the filters set aside are refined rows too.
  if (pushed && !applied.empty()) refinedFrom_.emplace(out.rows, Refined{base, below, mask});
  // Puts the earlier filters back from the inside out. Their masks were made over the old rows, so
  // they are first carried over to the rebuilt ones.
  for (auto it = applied.rbegin(); it != applied.rend(); ++it) {
    int m = Apply(*it, below);
    out.rows = terms.filter(out.rows, m, out.rows, false);
  }
  if (replaced) replaced->insert(replaced->end(), below.begin(), below.end());
  // Remembers which rows these came from, by which mask and through which steps. MaskOverRows and
  // Join follow these entries later. If the join held the predicate already, the rows are
  // unchanged and no entry is made, which would lead back to itself. An existing entry is kept, as
  // emplace does not overwrite.
  if (out.rows != t.rows) refinedFrom_.emplace(out.rows, Refined{t.rows, below, mask});
  return out;
}

// A mask made over rows that the table's rows were filtered from: the
// mask's terms as they read over the table's rows, or nothing.
std::optional<int> Engine::MaskOverRows(int mask, int maskRows, int rows) {
  // Follows refinedFrom_ from the table's rows back to the rows of the mask, then applies the
  // steps in the opposite order, oldest first. For rows R2 filtered from R1 and R1 from R0, a mask
  // over R0 is carried to R1 and then to R2. Equal rows give the mask back unchanged.
  std::vector<const std::vector<Rebuild>*> steps;
  for (int r = rows; r != maskRows;) {
    auto it = refinedFrom_.find(r);
    // Entries that Join makes have `labels` unset, since the filtered join may number its rows
    // anew and labels would then meet other rows. The limit of 64 bounds the walk.
    if (it == refinedFrom_.end() || !it->second.labels || steps.size() > 64) return std::nullopt;
    steps.push_back(&it->second.steps);
    r = it->second.rows;
  }
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) mask = Apply(mask, **it);
  return mask;
}

Table Engine::InputRows(int rows) {
  Table t;
  t.rows = rows;
  return t;
}

Table Engine::Filter(const Table& t, const Table& mask, bool noAlign) {
  if (!t.ok()) return t;
  if (!mask.ok()) return mask;
  // A mask is one boolean column; its label plays no part.
  if (mask.data.size() != 1) return Fail("ValueError");
  // A mask over the table's own rows may sink towards the inputs. No caller holds terms that need
  // the rebuild steps here, hence the null pointer.
  if (mask.rows == t.rows) return FilterRows(t, mask.data[0].term, nullptr);
  // Aligned by labels with rows the table's rows were filtered from: the
  // same row-wise predicate.
  if (auto m = MaskOverRows(mask.data[0].term, mask.rows, t.rows))
    return FilterRows(t, *m, nullptr);
  // The mask comes from rows with no known relation to these, so the filter stays where it is and
  // names the mask's rows.
  Table out = t;
  out.rows = terms.filter(t.rows, mask.data[0].term, mask.rows, noAlign);
  out.groups = -1;
  return out;
}

// The index 0, 1, 2 and so on over `rows`. Tables with the same rows share it.
static int Range(Terms& terms, int rows) { return terms.raw("range", {rows}); }

// Each key must match exactly one column. The directions, the place of nulls and the series flag
// all go into the node's atom, for example "b:1,b:0|last", so sorts that differ in any of them are
// different rows.
Table Engine::Sort(const Table& t, const std::vector<Label>& keys, const std::string& orders,
                   bool ignoreIndex, bool isSeries, bool naPos) {
  if (!t.ok()) return t;
  std::vector<int> keyTerms;
  for (const Label& k : keys) {
    auto m = Matches(t.data, k);
    if (m.empty()) return Fail("KeyError");
    if (m.size() > 1) return Fail("ValueError");
    keyTerms.push_back(m[0].term);
  }
  Table out = t;
  out.rows = terms.sort(t.rows, keyTerms,
                        orders + (naPos ? "|first" : "|last") + (isSeries ? "|series" : ""));
  // Sorting alone keeps one row for each group and the keys as index, so `groups` may stay. With a
  // new index the group keys can no longer be looked up, and it must be cleared.
  if (ignoreIndex) {
    out.index = {{Label{{"null"}, false}, Range(terms, out.rows)}};
    out.groups = -1;
  }
  return out;
}

Table Engine::DropDuplicates(const Table& t, const std::vector<Label>& subset,
                             const std::string& keep, bool ignoreIndex) {
  if (!t.ok()) return t;
  std::vector<int> args{t.rows};
  // Without a subset all columns decide, so the rows then depend on which columns the table has at
  // this point: dropping a column before or after gives different terms.
  if (subset.empty()) {
    for (const Col& c : t.data) args.push_back(c.term);
  } else {
    for (const Label& l : subset) {
      auto m = Matches(t.data, l);
      if (m.empty()) return Fail("KeyError");
      for (const Col& c : m) args.push_back(c.term);
    }
  }
  Table out = t;
  out.rows = terms.raw("dedup", args, keep);
  out.groups = -1;
  if (ignoreIndex) out.index = {{Label{{"null"}, false}, Range(terms, out.rows)}};
  return out;
}

Table Engine::TakeRows(const Table& t, const Table& ids, const std::string& attrs) {
  if (!t.ok()) return t;
  if (!ids.ok()) return ids;
  // The rows taken depend on the ids' columns and on the rows these stand on, so both are
  // arguments. The flags arrive as text from Step, such as "check_negative|ignore_index|", and
  // become part of the node whole.
  std::vector<int> args{t.rows, ids.rows};
  for (const Col& c : ids.data) args.push_back(c.term);
  Table out = t;
  out.rows = terms.raw("take", args, attrs);
  out.groups = -1;
  if (attrs.find("ignore_index") != std::string::npos)
    out.index = {{Label{{"null"}, false}, Range(terms, out.rows)}};
  return out;
}

Table Engine::ResetIndex(const Table& t, bool drop) {
  if (!t.ok()) return t;
  Table out = t;
  if (!drop) {
    std::vector<Col> data = t.index;
    // An index without a name becomes a column called index, as pandas does. The former index
    // columns go in front of the data.
    for (Col& c : data)
      if (c.label.levels == std::vector<std::string>{"null"}) c.label = Label::Single("index");
    data.insert(data.end(), t.data.begin(), t.data.end());
    out.data = data;
  }
  // The rows are the same as before, so masks made over them still fit; only the labels are new,
  // and with them the lookup by group keys is gone.
  out.index = {{Label{{"null"}, false}, Range(terms, t.rows)}};
  out.groups = -1;
  return out;
}

Table Engine::Dropna(const Table& t, const std::vector<Label>& subset, int how, bool ignoreIndex,
                     bool isAny, int thresh) {
  if (!t.ok()) return t;
  std::vector<int> cols;
  if (subset.empty()) {
    for (const Col& c : t.data) cols.push_back(c.term);
  } else {
    for (const Label& l : subset) {
      auto m = Matches(t.data, l);
      if (m.empty()) return Fail("KeyError");
      for (const Col& c : m) cols.push_back(c.term);
    }
  }
  Table out = t;
  out.groups = -1;
  // Dropping rows by one column is the same as filtering by not(isnull(column)), which is also
  // what the invert and isnull operations build. Going through FilterRows gives both spellings the
  // same terms and lets the filter sink. Other cases, with several columns or a threshold, become
  // a node of their own.
  if (cols.size() == 1 && isAny && thresh == 0) {
    // The rows where the one column holds a value.
    int mask = terms.raw("not", {terms.raw("isnull", {cols[0]})});
    Table filtered = FilterRows(t, mask, nullptr);
    out.rows = filtered.rows;
    out.data = filtered.data;
  } else {
    std::vector<int> args{t.rows};
    args.insert(args.end(), cols.begin(), cols.end());
    out.rows =
        terms.raw("dropna", args,
                  std::to_string(how) + (isAny ? "|any" : "|all") + "|" + std::to_string(thresh));
  }
  if (ignoreIndex) out.index = {{Label{{"null"}, false}, Range(terms, out.rows)}};
  return out;
}

Table Engine::Melt(const Table& t, const std::vector<Label>& ids, const std::vector<Label>& values,
                   const Label& var, const Label& value, bool ignoreIndex) {
  if (!t.ok()) return t;
  std::vector<Col> idCols, valueCols;
  for (const Label& l : ids) {
    auto m = Matches(t.data, l);
    if (m.empty()) return Fail("KeyError");
    idCols.insert(idCols.end(), m.begin(), m.end());
  }
  for (const Label& l : values) {
    auto m = Matches(t.data, l);
    if (m.empty()) return Fail("KeyError");
    valueCols.insert(valueCols.end(), m.begin(), m.end());
  }
  std::vector<int> args{t.rows};
  for (const Col& c : idCols) args.push_back(c.term);
  // The separator keeps id columns and value columns apart: ids a with value b must not give the
  // same rows as ids a and b with no values.
  args.push_back(terms.atom("|"));
  for (const Col& c : valueCols) args.push_back(c.term);
  int rows = terms.raw("melt", args);
  Table out;
  out.rows = rows;
  // The id columns are repeated over the new rows, so each is wrapped together with them. The
  // variable and value columns follow from the rows alone, whose arguments list the value columns
  // in order.
  for (const Col& c : idCols) out.data.push_back({c.label, terms.raw("melt_id", {c.term, rows})});
  out.data.push_back({var, terms.raw("melt_var", {rows})});
  out.data.push_back({value, terms.raw("melt_value", {rows})});
  if (ignoreIndex) {
    out.index = {{Label{{"null"}, false}, Range(terms, rows)}};
  } else {
    for (const Col& c : t.index)
      out.index.push_back({c.label, terms.raw("melt_id", {c.term, rows})});
  }
  return out;
}

Table Engine::Explode(const Table& t, const std::vector<Label>& columns, bool ignoreIndex) {
  if (!t.ok()) return t;
  std::vector<int> args{t.rows};
  for (const Label& l : columns) {
    auto m = Matches(t.data, l);
    if (m.empty()) return Fail("KeyError");
    for (const Col& c : m) args.push_back(c.term);
  }
  int rows = terms.raw("explode", args);
  Table out = t;
  out.rows = rows;
  out.groups = -1;
  // Each row may be repeated, so all columns are wrapped with the new rows, not just the exploded
  // ones. Which columns were exploded shows in the arguments of `rows`.
  for (Col& c : out.data) c.term = terms.raw("exploded", {c.term, rows});
  if (ignoreIndex) {
    out.index = {{Label{{"null"}, false}, Range(terms, rows)}};
  } else {
    for (Col& c : out.index) c.term = terms.raw("exploded", {c.term, rows});
  }
  return out;
}

Table Engine::Concat(const std::vector<Table>& tables, bool ignoreIndex, bool noAlign) {
  if (tables.empty()) return Fail("ValueError");
  for (const Table& t : tables)
    if (!t.ok()) return t;
  std::vector<int> rowArgs;
  for (const Table& t : tables) rowArgs.push_back(t.rows);
  int rows = terms.raw("concat", rowArgs, noAlign ? "noalign" : "");
  Table out;
  out.rows = rows;
  // The result has the columns of the first table. Each is a cat node with one part for each
  // table, in table order, and the rows at the end. If the second of two tables has no single
  // match, the column is cat(a, missing, rows).
  for (const Col& c : tables[0].data) {
    std::vector<int> parts;
    for (const Table& t : tables) {
      auto m = Matches(t.data, c.label);
      parts.push_back(m.size() == 1 ? m[0].term : -1);
    }
    for (int& p : parts)
      if (p < 0) p = terms.atom("missing");
    parts.push_back(rows);
    out.data.push_back({c.label, terms.raw("cat", parts)});
  }
  if (ignoreIndex) {
    out.index = {{Label{{"null"}, false}, Range(terms, rows)}};
  } else {
    std::vector<int> parts;
    for (const Table& t : tables) parts.push_back(t.index.empty() ? -1 : t.index[0].term);
    parts.push_back(rows);
    out.index = {{Label{{"null"}, false}, terms.raw("cat", parts)}};
  }
  return out;
}

Table Engine::Groupby(const Table& t, const std::vector<Label>& keys, const Funcs& funcs,
                      const std::vector<Label>& columns, const std::vector<Label>& relabels,
                      const std::optional<std::vector<Label>>& selection, bool asIndex, bool dropna,
                      bool sort) {
  if (!t.ok()) return t;
  std::vector<int> keyTerms;
  for (const Label& k : keys) {
    // A key is looked for among the columns first and then, by its exact label, in the index. This
    // allows grouping a grouped table again by its index levels.
    auto m = Matches(t.data, k);
    if (m.size() > 1) return Fail("ValueError");
    if (m.size() == 1) {
      keyTerms.push_back(m[0].term);
      continue;
    }
    int found = -1;
    for (const Col& c : t.index)
      if (c.label == k) found = c.term;
    if (found < 0) return Fail("KeyError");
    keyTerms.push_back(found);
  }
  if (keyTerms.empty() || funcs.entries.empty()) return Fail("ValueError");
  // terms.group may have moved the grouping down to earlier rows, so everything below has to use
  // `groups` rather than t.rows. The order of the result goes into `rows` alone.
  int groups = terms.group(t.rows, keyTerms, dropna);
  Table out;
  out.rows = terms.gorder(groups, sort ? "sorted" : "appearance");
  std::vector<Col> source = t.data;
  // The selection narrows the columns that can be aggregated. The keys were resolved against the
  // full table above, so they need not be part of it.
  if (selection) {
    source.clear();
    for (const Label& l : *selection) {
      auto m = Matches(t.data, l);
      if (m.empty()) return Fail("KeyError");
      source.insert(source.end(), m.begin(), m.end());
    }
  }
  auto isKey = [&](const Col& c) {
    for (const Label& k : keys)
      if (!Matches({c}, k).empty()) return true;
    return false;
  };
  // One column to aggregate, with the index of its function list in `funcs` and its new label, if
  // one was given.
  struct Item {
    Col col;
    size_t entry;
    std::optional<Label> relabel;
  };
  std::vector<Item> items;
  if (columns.empty()) {
    if (!relabels.empty()) return Fail("ValueError");
    for (const Col& c : source)
      if (!isKey(c)) items.push_back({c, 0, std::nullopt});
  } else {
    if (!relabels.empty() && relabels.size() != columns.size()) return Fail("ValueError");
    // A single function list serves all the columns; otherwise there must be one for each.
    if (funcs.entries.size() != 1 && funcs.entries.size() != columns.size())
      return Fail("ValueError");
    for (size_t i = 0; i < columns.size(); ++i) {
      auto m = Matches(source, columns[i]);
      if (m.empty()) return Fail("KeyError");
      for (const Col& c : m)
        items.push_back({c, funcs.entries.size() == 1 ? 0 : i,
                         relabels.empty() ? std::nullopt : std::optional<Label>(relabels[i])});
    }
  }
  for (const Item& item : items) {
    const auto& entry = funcs.entries[item.entry];
    // A single function given as a scalar keeps the column's label or takes the new one. A list
    // adds the function as a last level, even if it holds one function: the column s:a with the
    // list [sum] becomes (s:a,s:sum).
    bool scalar = funcs.scalar[item.entry] && entry.size() == 1;
    for (const std::string& f : entry) {
      // The size of a group does not depend on a column, so its term names the groups only.
      int term = f == "size" ? terms.raw("size", {groups}) : terms.agg(f, item.col.term, groups);
      Label label;
      if (scalar) {
        label = item.relabel ? *item.relabel : item.col.label;
      } else {
        label = item.col.label;
        if (!label.multi) label.multi = true;
        label.levels.push_back("s:" + f);
      }
      out.data.push_back({label, term});
    }
  }
  std::vector<Col> keyCols;
  for (size_t i = 0; i < keys.size(); ++i)
    keyCols.push_back({keys[i], terms.keyterm(keyTerms[i], groups)});
  // With the keys as index, `groups` marks the table as having one row for each group, and a left
  // join on that index becomes a lookup in Join. Otherwise the keys become the first columns and
  // the index is new.
  if (asIndex) {
    out.index = keyCols;
    out.groups = groups;
  } else {
    out.data.insert(out.data.begin(), keyCols.begin(), keyCols.end());
    out.index = {{Label{{"null"}, false}, Range(terms, out.rows)}};
  }
  return out;
}

namespace {

// Suffixes of overlapping names, as the backend's merge gives them.
std::string ApplySuffixes(
    std::vector<Col>& left, std::vector<Col>& right, const std::optional<std::string>& ls,
    const std::optional<std::string>& rs,
    const std::function<std::vector<Col>(const std::vector<Col>&, const Label&)>& matches) {
  // Holds the first levels of the left labels that also occur on the right, such as s:a. With the
  // suffixes _x and _y the two columns become s:a_x and s:a_y. The result is an error name, or an
  // empty string on success.
  std::set<std::string> overlap;
  for (const Col& c : left)
    if (!matches(right, c.label).empty()) overlap.insert(c.label.levels[0]);
  if (overlap.empty()) return "";
  auto suffix = [&](std::vector<Col>& cols, const std::string& s) -> std::string {
    std::vector<Col> renamed = cols;
    for (Col& c : renamed) {
      bool changed = false;
      for (std::string& level : c.label.levels) {
        if (!overlap.count(level)) continue;
        // Cuts off the type mark before the suffix is added, as the new name is text: n:1 with _x
        // becomes s:1_x. An empty suffix still turns n:1 into s:1.
        std::string text = level.substr(level.find(':') + 1);
        level = "s:" + text + s;
        changed = true;
      }
      // A renamed column must not meet a name that its own side had before: a and a_x on the left
      // with the suffix _x is an error. The renaming goes to a copy, so the comparison sees the
      // old names.
      if (changed && !s.empty()) {
        for (const Col& old : cols)
          if (!matches({old}, c.label).empty()) return "MergeError";
      }
    }
    cols = renamed;
    return "";
  };
  bool rNonEmpty = rs && !rs->empty();
  std::string error;
  // An absent left suffix leaves the left labels untouched, while an empty one still passes them
  // through the renaming. In both cases the right suffix has to be present and not empty, or the
  // names would stay equal.
  if (!ls) {
    if (!rNonEmpty) return "ValueError";
    error = suffix(right, *rs);
  } else if (ls->empty()) {
    if (!rNonEmpty) return "ValueError";
    error = suffix(left, "");
    if (error.empty()) error = suffix(right, *rs);
  } else {
    error = suffix(left, *ls);
    if (error.empty() && rs) error = suffix(right, *rs);
  }
  return error;
}

}  // namespace

Table Engine::Join(Table left, Table right, const std::string& how, const std::vector<Label>& on,
                   std::vector<Label> leftOn, std::vector<Label> rightOn,
                   const std::optional<std::string>& leftSuffix,
                   const std::optional<std::string>& rightSuffix, bool leftIndex, bool rightIndex) {
  if (!left.ok()) return left;
  if (!right.ok()) return right;
  if (how != "left" && how != "inner" && how != "outer" && how != "right")
    return Fail("ValueError");
  bool lo = !leftOn.empty(), ro = !rightOn.empty(), hasOn = !on.empty();
  // Rejects contradictory ways to give the keys: common keys together with separate keys or an
  // index, a column list and the index for the same side, or right keys without anything on the
  // left to match.
  if ((lo && hasOn) || (lo && leftIndex) || (lo && ro && rightIndex) || (hasOn && ro) ||
      (hasOn && (leftIndex || rightIndex)) || (ro && rightIndex) || (!leftIndex && ro && !lo))
    return Fail("MergeError");
  if (hasOn) leftOn = rightOn = on;
  auto resolve = [&](const Table& t, const std::vector<Label>& keys,
                     std::vector<int>& out) -> std::string {
    for (const Label& k : keys) {
      auto m = Matches(t.data, k);
      if (m.empty()) return "KeyError";
      if (m.size() > 1) return "ValueError";
      out.push_back(m[0].term);
    }
    return "";
  };
  auto indexTerms = [](const Table& t) {
    std::vector<int> out;
    for (const Col& c : t.index) out.push_back(c.term);
    return out;
  };
  auto matcher = [this](const std::vector<Col>& cols, const Label& l) { return Matches(cols, l); };
  Table out;
  std::vector<Col> leftData, rightData;
  std::vector<int> lkeys, rkeys;
  bool lookup = false;
  if (!leftIndex && !leftOn.empty() && !rightIndex) {
    if (leftOn.size() != rightOn.size()) return Fail("ValueError");
    std::string e = resolve(left, leftOn, lkeys);
    if (e.empty()) e = resolve(right, rightOn, rkeys);
    if (!e.empty()) return Fail(e);
  } else if (!leftIndex && !leftOn.empty() && rightIndex) {
    std::string e = resolve(left, leftOn, lkeys);
    if (!e.empty()) return Fail(e);
    rkeys = indexTerms(right);
    if (rkeys.size() != lkeys.size()) return Fail("ValueError");
    // Taken when the right table still has its group keys as index. `groups` is cleared by
    // operations that filter the rows or replace the index, so here a left row meets at most one
    // right row, and the join neither repeats nor reorders the left rows.
    lookup = how == "left" && right.groups >= 0;
  } else if (leftIndex && rightIndex) {
    lkeys = indexTerms(left);
    rkeys = indexTerms(right);
    if (rkeys.size() != lkeys.size()) return Fail("ValueError");
    lookup = how == "left" && right.groups >= 0;
  } else if (leftIndex && !rightOn.empty()) {
    lkeys = indexTerms(left);
    std::string e = resolve(right, rightOn, rkeys);
    if (!e.empty()) return Fail(e);
  } else {
    return Fail("Unsupported");  // keys from the common columns
  }
  if (lookup) {
    // A left join against a table with one row per group: the left rows
    // stay, the right columns are looked up.
    out.rows = left.rows;
    // With rows and index unchanged and lookup terms that do not name the left rows, filtering
    // this result gives the same terms as filtering the left table before the join.
    out.index = left.index;
    out.groups = left.groups;
    leftData = left.data;
    for (const Col& c : right.data)
      rightData.push_back({c.label, terms.lookup(c.term, right.groups, lkeys)});
  } else {
    std::vector<int> keyPreds;
    int leftRows = left.rows, rightRows = right.rows;
    if (how == "inner") {
      // An inner join keeps the rows whose keys meet: a predicate of one
      // input's key holds on the other's alike. Such filters of the inputs
      // belong to the join (FilterRows puts predicates of a merged key
      // there too).
      //
      // The filters may stand under sorts of the input (FilterRows moves
      // filters below sorts): the input sorted after a key predicate is the
      // input sorted before it, with the predicate's rows selected, and an
      // inner join of it meets the same rows. So
      //   join(sort(filter(X, p(key))), R) == join(sort(X), R, keypred p)
      // and the sorts are rebuilt over the filters that remain.
      //
      // Under them may be rows that a key predicate rebuilt (a filter moved
      // onto a join, or through one): the input is taken as it was before
      // that filter, its columns read over those rows.
      auto peel = [&](Table& side, std::vector<int>& keys) {
        // Tests a mask against each key of this side and, on a match, records it in `keyPreds` as
        // a side effect. The record holds the key's position and the condition on "key", so it
        // does not show which input it came from.
        auto isKeyPredicate = [&](int mask) {
          for (size_t i = 0; i < keys.size(); ++i) {
            int kp = terms.keyPredicate(mask, keys[i]);
            if (kp < 0) continue;
            keyPreds.push_back(terms.raw("keypred", {terms.atom(std::to_string(i)), kp}));
            return true;
          }
          return false;
        };
        bool peeled = false;
        std::vector<Terms::Node> sorts;  // the sorts above the filters, outermost first
        std::vector<int> kept;           // the other filters, innermost first
        // Takes `rows` back to the rows before a key predicate rebuilt them.
        auto takeBack = [&](int& rows) {
          // Rows taken back may have been rebuilt by an earlier key predicate, so the search
          // repeats, up to 16 times.
          for (int guard = 0; guard < 16; ++guard) {
            auto it = refinedFrom_.find(rows);
            if (it == refinedFrom_.end()) return;
            const Refined refined = it->second;
            // A key predicate that an inner join under it holds already
            // stays there: the two joins meet the same rows either way.
            for (const Rebuild& step : refined.steps)
              if (step.side < 0) return;
            // The recorded mask is in terms of the old rows, while `keys` still read the new ones,
            // so the mask is carried forward before the two are compared. Only after a match is
            // everything taken back.
            if (!isKeyPredicate(Apply(refined.mask, refined.steps))) return;
            peeled = true;
            rows = refined.rows;
            auto back = [&](int t) { return Apply(t, refined.steps, true); };
            // Keys, kept masks, sort keys, columns and index may all read the rebuilt rows. They
            // have to go back together, or the join would mix terms of two row sets. Argument 0 of
            // a sort is left alone because the sort is made again over new rows below.
            for (int& k : keys) k = back(k);
            for (int& m : kept) m = back(m);
            for (Terms::Node& sort : sorts)
              for (size_t i = 1; i < sort.args.size(); ++i) sort.args[i] = back(sort.args[i]);
            for (Col& c : side.data) c.term = back(c.term);
            for (Col& c : side.index) c.term = back(c.term);
          }
        };
        int base = side.rows;
        // A rebuild may be recorded for the rows as a whole or for the rows under the sorts and
        // filters, so it is looked for here and again once those are taken off.
        takeBack(base);
        while (terms.node(base).op == "sort" && !terms.node(base).args.empty()) {
          sorts.push_back(terms.node(base));
          base = terms.node(base).args[0];
        }
        std::vector<int> masks;
        while (terms.node(base).op == "filter" && terms.node(base).args.size() == 2) {
          masks.push_back(terms.node(base).args[1]);
          base = terms.node(base).args[0];
        }
        for (auto it = masks.rbegin(); it != masks.rend(); ++it) {
          const bool isKey = isKeyPredicate(*it);
          if (!isKey) kept.push_back(*it);
          peeled |= isKey;
        }
        takeBack(base);
        // With nothing moved into the join, the input keeps its own id.
        if (!peeled) return side.rows;
        // Rebuilds the input without its key predicates, filters first and then the sorts from the
        // innermost outwards. With p a condition on the key, sort(filter(filter(X, m), p), k)
        // becomes sort(filter(X, m), k), and p goes to the join.
        for (int m : kept) base = terms.filter(base, m, base, false);
        for (auto it = sorts.rbegin(); it != sorts.rend(); ++it)
          base = terms.sort(base, std::vector<int>(it->args.begin() + 1, it->args.end()), it->atom);
        return base;
      };
      // Each call may change the keys and columns of its side in place, so both must come before
      // the arguments are put together. The same predicate found on both inputs is one term and is
      // kept once.
      leftRows = peel(left, lkeys);
      rightRows = peel(right, rkeys);
      std::sort(keyPreds.begin(), keyPreds.end());
      keyPreds.erase(std::unique(keyPreds.begin(), keyPreds.end()), keyPreds.end());
    }
    // FilterRows takes this layout and the atom apart by position, so the two must change
    // together. In the mode, c stands for keys from columns and i for the index, left side first;
    // "ci" joins left columns with the right index.
    std::vector<int> args{leftRows, rightRows};
    args.insert(args.end(), lkeys.begin(), lkeys.end());
    args.insert(args.end(), rkeys.begin(), rkeys.end());
    args.insert(args.end(), keyPreds.begin(), keyPreds.end());
    std::string mode = leftIndex ? (rightIndex ? "ii" : "ic") : (rightIndex ? "ci" : "cc");
    const std::string atom = how + "|" + mode + "|" + std::to_string(lkeys.size());
    int j = terms.raw("join", args, atom);
    out.rows = j;
    // A filtered input that the join keeps as it is (see FilterRows): the
    // join is the join of the input before, filtered, so key predicates and
    // masks find their way through it as through rows FilterRows rebuilt.
    for (int side = 0; side < 2; ++side) {
      if (!(how == "inner" || (how == "left" && side == 0) || (how == "right" && side == 1)))
        continue;
      auto it = refinedFrom_.find(args[side]);
      if (it == refinedFrom_.end()) continue;
      const Refined refined = it->second;
      // The same join with this input as it was before its filter. The side's rows go back, and
      // its keys with them; the other input and the key predicates stay.
      std::vector<int> before = args;
      before[side] = refined.rows;
      const size_t keys = lkeys.size();
      for (size_t i = 0; i < keys; ++i)
        before[2 + side * keys + i] = Apply(before[2 + side * keys + i], refined.steps, true);
      const int unfiltered = terms.raw("join", before, atom);
      // The mask over the join's columns of that input.
      static const std::set<std::string> kColumns = {"col", "jl", "jr", "mk", "lookup", "keyterm"};
      // Wraps the outermost column terms so that they read through the join: for the left side,
      // not(isnull(a)) becomes not(isnull(jl(a, U))), with U the unfiltered join. The walk stops
      // at a column, since what lies under it belongs to the input.
      std::function<int(int)> over = [&](int t) {
        Terms::Node n = terms.node(t);
        if (kColumns.count(n.op)) return terms.raw(side == 0 ? "jl" : "jr", {t, unfiltered});
        for (int& a : n.args) a = over(a);
        return terms.raw(n.op, n.args, n.atom);
      };
      // The final false marks the entry as one that label alignment must not use: the filtered
      // join may have a new index, so a row's label can differ from the one it had in the
      // unfiltered join.
      refinedFrom_.emplace(j, Refined{unfiltered,
                                      {Rebuild{unfiltered, j, side, refined.steps}},
                                      over(refined.mask),
                                      false});
      // There is one origin for each set of rows, so the first input that qualifies is recorded,
      // the left before the right.
      break;
    }
    for (const Col& c : left.data) leftData.push_back({c.label, terms.raw("jl", {c.term, j})});
    // Positions of the right columns that are folded into a left key column. If both keys have the
    // same label and both sides join on columns, the result shows one column, mk(left key, right
    // key, join), in the left column's place. Keys with different labels both stay.
    std::set<size_t> merged;
    if (mode == "cc") {
      for (size_t i = 0; i < leftOn.size(); ++i) {
        if (!(leftOn[i] == rightOn[i])) continue;
        for (Col& c : leftData)
          if (c.label == leftOn[i]) c.term = terms.raw("mk", {lkeys[i], rkeys[i], j});
        for (size_t r = 0; r < right.data.size(); ++r)
          if (right.data[r].label == rightOn[i]) merged.insert(r);
      }
    }
    for (size_t r = 0; r < right.data.size(); ++r)
      if (!merged.count(r))
        rightData.push_back({right.data[r].label, terms.raw("jr", {right.data[r].term, j})});
    if (mode == "cc") {
      out.index = {{Label{{"null"}, false}, Range(terms, j)}};
    } else {
      out.index = {{Label{{"null"}, false}, terms.raw("jidx", {j})}};
    }
  }
  // Suffixes come after the merging of the keys, so a shared key column does not count as an
  // overlapping name.
  std::string e = ApplySuffixes(leftData, rightData, leftSuffix, rightSuffix, matcher);
  if (!e.empty()) return Fail(e);
  out.data = leftData;
  out.data.insert(out.data.end(), rightData.begin(), rightData.end());
  return out;
}

// Assigns the columns of `value` in order, the first to the first label and so on. Rows, index and
// `groups` stay those of `t`.
Table Engine::Setitem(const Table& t, const std::vector<Label>& labels, const Table& value,
                      bool ignoreIndex) {
  if (!t.ok()) return t;
  if (!value.ok()) return value;
  if (labels.size() != value.data.size()) return Fail("ValueError");
  Table out = t;
  for (size_t i = 0; i < labels.size(); ++i) {
    // By position, the term records both sets of rows even when they are equal; by label, align()
    // leaves values over the same rows as they are.
    int term = ignoreIndex ? terms.raw("position", {value.data[i].term, value.rows, t.rows})
                           : terms.align(value.data[i].term, value.rows, t.rows);
    bool replaced = false;
    // Replaces all columns the label matches, in place. A label without a match adds a column at
    // the end. Later labels see the effect of earlier ones, so for a repeated label the last value
    // wins.
    for (Col& c : out.data) {
      if (Matches({c}, labels[i]).empty()) continue;
      c.term = term;
      replaced = true;
    }
    if (!replaced) out.data.push_back({labels[i], term});
  }
  return out;
}

Table Engine::RenameSpecified(const Table& t, const std::vector<Label>& from,
                              const std::vector<Label>& to) {
  if (!t.ok()) return t;
  if (from.size() != to.size()) return Fail("ValueError");
  Table out = t;
  for (size_t i = 0; i < from.size(); ++i) {
    if (from[i].multi || to[i].multi) return Fail("MultiLevel");
    // Compares with the labels of the incoming table, not the partly renamed one, so renaming a to
    // b and b to a swaps the names. A label that is not there is passed over.
    for (size_t c = 0; c < t.data.size(); ++c)
      if (t.data[c].label == from[i]) out.data[c].label = to[i];
  }
  return out;
}

Table Engine::Rename(const Table& t, const std::vector<Label>& names) {
  if (!t.ok()) return t;
  if (names.size() != t.data.size()) return Fail("ValueError");
  Table out = t;
  for (size_t i = 0; i < names.size(); ++i) out.data[i].label = names[i];
  return out;
}

// Applies `f` to each column separately, with `extra` as further arguments. Labels, rows and index
// stay, so the result can serve as a mask over the same rows or be assigned back without
// alignment.
Table Engine::Map(const Table& t, const std::string& f, const std::vector<int>& extra) {
  if (!t.ok()) return t;
  Table out = t;
  for (Col& c : out.data) {
    std::vector<int> args{c.term};
    args.insert(args.end(), extra.begin(), extra.end());
    c.term = terms.raw(f, args);
  }
  return out;
}

// Pairs the columns by position, not by name, and takes labels, rows and index from the left
// operand. The right operand is aligned to the left one's rows, which leaves no mark if both stand
// on the same rows.
Table Engine::BinopVec(const std::string& verb, const Table& a, const Table& b) {
  if (!a.ok()) return a;
  if (!b.ok()) return b;
  if (a.data.size() != b.data.size()) return Fail("ValueError");
  Table out = a;
  for (size_t i = 0; i < a.data.size(); ++i)
    out.data[i].term =
        terms.raw(verb, {a.data[i].term, terms.align(b.data[i].term, b.rows, a.rows)});
  return out;
}

Table Engine::Cast(const Table& t, const std::vector<Label>& names,
                   const std::vector<std::string>& types) {
  if (!t.ok()) return t;
  // One type without names applies to all columns. Otherwise names and types go in pairs, and a
  // name has to equal a label exactly.
  if (names.empty() && types.size() == 1) return Map(t, "cast:" + types[0]);
  if (names.size() != types.size()) return Fail("InternalError");
  Table out = t;
  for (size_t i = 0; i < names.size(); ++i) {
    bool found = false;
    for (Col& c : out.data)
      if (c.label == names[i]) {
        c.term = terms.raw("cast:" + types[i], {c.term});
        found = true;
      }
    if (!found) return Fail("KeyError");
  }
  return out;
}

Table Engine::Extract(const Table& t, const std::string& format, const std::string& locale,
                      const std::vector<std::string>& types) {
  if (!t.ok()) return t;
  if (t.data.size() != 1 || types.size() != 1) return Fail("ValueError");
  Table out = t;
  // The atom has the same form, format and locale, as the one Step builds for the strftime
  // operation. For types other than integers the result therefore equals formatting followed by a
  // cast, and a program that fuses the two gives the same terms.
  int formatted = terms.raw("strftime", {t.data[0].term}, format + "|" + locale);
  // Lower case is used for the test only, so that Int64 is treated like int64; the term keeps the
  // type as written.
  std::string lower = llvm::StringRef(types[0]).lower();
  if (llvm::StringRef(lower).starts_with("int") || llvm::StringRef(lower).starts_with("uint")) {
    // Missing values: the cast of formatted text refuses them, the
    // extraction keeps them.
    out.data[0].term = terms.raw("extract:" + types[0], {formatted});
  } else {
    out.data[0].term = terms.raw("cast:" + types[0], {formatted});
  }
  return out;
}

// Models an operation as an unknown function of each column of the first table together with the
// rows and columns of the other inputs. Equal inputs give equal terms, and nothing is simplified.
// The list must not be empty, as at(0) throws.
Table Engine::Opaque(const std::string& what, const std::vector<Table>& inputs) {
  for (const Table& t : inputs)
    if (!t.ok()) return t;
  Table out = inputs.at(0);
  std::vector<int> extra;
  for (size_t i = 1; i < inputs.size(); ++i) {
    extra.push_back(inputs[i].rows);
    for (const Col& c : inputs[i].data) extra.push_back(c.term);
  }
  out = Map(out, what, extra);
  out.groups = -1;
  return out;
}

// ---- evaluation of a program -------------------------------------------------------

namespace {

// The symbolic value of one MLIR value. `kind` says which fields hold something; the others keep
// their defaults. A value that no op has set is kNone.
struct SymValue {
  enum Kind {
    kNone,
    kTable,
    kLabel,
    kLabels,
    kText,
    kChain,
    kOptText,
    kOptTable,
    kFuncs,
    kTexts,
    kTables
  };
  Kind kind = kNone;
  Table table;
  Label label;
  std::vector<Label> labels;
  // Tells a single name or function from a list that holds one. Project strips a label level for
  // the former, and Groupby adds a level for the latter.
  bool scalarList = false;
  std::string text;  // scalar text ("s:a", "n:1", ...) or string
  // The effects that must come before anything using this chain, as indexes into
  // Evaluation::effects.
  std::set<int> chain;
  std::optional<std::string> optText;
  std::optional<Table> optTable;
  Engine::Funcs funcs;
  std::vector<std::string> texts;
  std::vector<Table> tables;
  int term = -1;
};

// Whole numbers are written as integers, so the float 1.0 and the integer 1 are both "n:1", and
// rewriting one as the other is no difference. The bound 9e18 keeps the conversion within a 64-bit
// integer. Other values get 17 digits, enough to tell any two doubles apart.
std::string NumberText(double v) {
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9e18)
    return "n:" + std::to_string(static_cast<long long>(v));
  std::ostringstream os;
  os.precision(17);
  os << "f:" << v;
  return os.str();
}

// Holds the values of one run over main. The terms live in the Engine and outlast it, while
// results go to the Evaluation given by the caller.
class Evaluator {
 public:
  Evaluator(Engine& engine, Evaluation& result) : e_(engine), out_(result) {}

  bool Run(mlir::func::FuncOp main, const std::vector<std::vector<Label>>& inputs);

 private:
  bool Step(mlir::Operation* op);
  // Makes an empty value on first use. References to elements of an unordered_map stay valid as it
  // grows, so a result may be written while references to operands are held.
  SymValue& V(mlir::Value v) { return values_[v.getAsOpaquePointer()]; }
  // An absent attribute reads as false here and as 0 in IntAttr.
  bool Attr(mlir::Operation* op, llvm::StringRef name) {
    auto a = op->getAttrOfType<mlir::IntegerAttr>(name);
    return a && !a.getValue().isZero();
  }
  int64_t IntAttr(mlir::Operation* op, llvm::StringRef name) {
    auto a = op->getAttrOfType<mlir::IntegerAttr>(name);
    return a ? a.getInt() : 0;
  }
  void SetTable(mlir::Operation* op, const Table& t, const std::set<int>& chain) {
    // Notes where an error arose. If an operand carried an error already, directly, in a list or
    // as an optional table, this op merely passes it on and is not reported again.
    if (!t.ok()) {
      bool inherited = false;
      for (mlir::Value v : op->getOperands()) {
        SymValue& in = V(v);
        inherited |= in.kind == SymValue::kTable && !in.table.ok();
        for (const Table& x : in.tables) inherited |= !x.ok();
        inherited |= in.optTable && !in.optTable->ok();
      }
      if (!inherited) {
        std::string text;
        llvm::raw_string_ostream os(text);
        os << t.error << " at ";
        op->print(os);
        out_.errorSources.push_back(text);
      }
    }
    SymValue& r = V(op->getResult(0));
    r.kind = SymValue::kTable;
    r.table = t;
    // An op with more than one result has its chain last. It gets the incoming effects unchanged,
    // as a table operation adds none.
    if (op->getNumResults() > 1) {
      SymValue& c = V(op->getResult(op->getNumResults() - 1));
      c.kind = SymValue::kChain;
      c.chain = chain;
    }
  }
  // The chain is expected as the last operand. If the last operand is another kind of value, the
  // op depends on no effects.
  std::set<int> InChain(mlir::Operation* op) {
    mlir::Value last = op->getOperand(op->getNumOperands() - 1);
    SymValue& v = V(last);
    return v.kind == SymValue::kChain ? v.chain : std::set<int>();
  }
  // Stops the evaluation, since the model cannot say what the op does. This differs from a table
  // with an error, which is an outcome of the program and flows on as a value.
  bool Fail(mlir::Operation* op, const std::string& why) {
    std::string text;
    llvm::raw_string_ostream os(text);
    os << why << ": ";
    op->print(os);
    out_.failure = text;
    return false;
  }

  Engine& e_;
  Evaluation& out_;
  std::unordered_map<const void*, SymValue> values_;
};

bool Evaluator::Run(mlir::func::FuncOp main, const std::vector<std::vector<Label>>& inputs) {
  size_t tableIndex = 0;
  // Tables are numbered among the table arguments alone: with a chain first, the table at argument
  // 1 is input 0. Other arguments become opaque texts named by their position in the whole list,
  // such as "arg2".
  for (mlir::BlockArgument arg : main.getArguments()) {
    SymValue& v = V(arg);
    std::string text;
    llvm::raw_string_ostream os(text);
    arg.getType().print(os);
    if (text == "!vondrel.table") {
      if (tableIndex >= inputs.size()) return false;
      v.kind = SymValue::kTable;
      v.table = e_.Input(static_cast<int>(tableIndex), inputs[tableIndex]);
      ++tableIndex;
    } else if (text == "!tfrt.chain") {
      v.kind = SymValue::kChain;
    } else {
      v.kind = SymValue::kText;
      v.text = "arg" + std::to_string(arg.getArgNumber());
    }
  }
  for (mlir::Operation& op : main.getBody().front())
    if (!Step(&op)) return false;
  return true;
}

// Interprets one op by its name and stores its result. Names are tested in order and the first
// match returns, so exact names must stand before a prefix that covers them.
bool Evaluator::Step(mlir::Operation* op) {
  llvm::StringRef name = op->getName().getStringRef();
  auto in = [&](unsigned i) -> SymValue& { return V(op->getOperand(i)); };
  auto table = [&](unsigned i) -> const Table& { return in(i).table; };
  auto result = [&]() -> SymValue& { return V(op->getResult(0)); };

  // ---- constants and value makers
  if (name == "vond.get_string") {
    auto s = op->getAttrOfType<mlir::StringAttr>("value");
    result().kind = SymValue::kText;
    result().text = s ? s.getValue().str() : "";
    return true;
  }
  if (name.starts_with("vond.constant.")) {
    mlir::Attribute a = op->getAttr("value");
    result().kind = SymValue::kText;
    if (auto i = llvm::dyn_cast_or_null<mlir::IntegerAttr>(a)) {
      // A one-bit integer is a truth value and gets its own mark, so true does not equal the
      // number 1.
      result().text = i.getType().isInteger(1) ? (i.getValue().isZero() ? "b:0" : "b:1")
                                               : "n:" + std::to_string(i.getInt());
    } else if (auto f = llvm::dyn_cast_or_null<mlir::FloatAttr>(a)) {
      result().text = NumberText(f.getValueAsDouble());
    }
    return true;
  }
  // Has to come before the general make_scalar case, which would take it without the mark. The
  // prefix keeps the text 1, "s:1", apart from the number, "n:1".
  if (name == "vondrel.make_scalar.str") {
    result().kind = SymValue::kText;
    result().text = "s:" + in(0).text;
    return true;
  }
  if (name.starts_with("vondrel.make_scalar.")) {
    result().kind = SymValue::kText;
    result().text = in(0).text;
    return true;
  }
  if (name.starts_with("vondrel.make_null_scalar.")) {
    result().kind = SymValue::kText;
    result().text = "null";
    return true;
  }
  if (name == "vondrel.make_column_name_element.from_scalar") {
    result().kind = SymValue::kText;
    result().text = in(0).text;
    return true;
  }
  if (name == "vondrel.make_column_name_element.from_vector") {
    std::vector<std::string> parts;
    for (mlir::Value v : op->getOperands()) parts.push_back(V(v).text);
    result().kind = SymValue::kText;
    result().text = "[" + Join(parts, ",") + "]";
    return true;
  }
  if (name == "vondrel.make_column_name.from_scalar" ||
      name == "vondrel.make_column_name.from_vector") {
    Label l;
    for (mlir::Value v : op->getOperands()) l.levels.push_back(V(v).text);
    // Decided by the op, not the number of levels: a vector of one level still makes a multi-level
    // label, which Matches treats differently from a plain one.
    l.multi = name.ends_with("from_vector");
    result().kind = SymValue::kLabel;
    result().label = l;
    return true;
  }
  if (name == "vondrel.make_vector_or_scalar_of_column_name.from_scalar" ||
      name == "vondrel.make_vector_or_scalar_of_column_name.from_vector" ||
      name == "vondrel.make_tuple.column_name") {
    result().kind = SymValue::kLabels;
    for (mlir::Value v : op->getOperands()) result().labels.push_back(V(v).label);
    result().scalarList = name.ends_with("from_scalar");
    return true;
  }
  if (name == "vondrel.make_tuple_from_vector_or_scalar_of_column_name") {
    result().kind = SymValue::kLabels;
    result().labels = in(0).labels;
    return true;
  }
  if (name == "vondrel.make_vector_or_scalar_of_str.from_scalar" ||
      name == "vondrel.make_vector_or_scalar_of_str.from_vector" ||
      name == "vondrel.make_tuple.str" || name == "vondrel.make_tuple.i1") {
    result().kind = SymValue::kTexts;
    for (mlir::Value v : op->getOperands()) result().texts.push_back(V(v).text);
    result().scalarList = name.ends_with("from_scalar");
    return true;
  }
  if (name == "vondrel.make_tuple.vector_or_scalar_of_str") {
    result().kind = SymValue::kFuncs;
    for (mlir::Value v : op->getOperands()) {
      result().funcs.entries.push_back(V(v).texts);
      result().funcs.scalar.push_back(V(v).scalarList);
    }
    return true;
  }
  if (name == "vondrel.make_tuple.table") {
    result().kind = SymValue::kTables;
    for (mlir::Value v : op->getOperands()) result().tables.push_back(V(v).table);
    return true;
  }
  if (name == "vondrel.make_optional.string") {
    result().kind = SymValue::kOptText;
    result().optText = in(0).text;
    return true;
  }
  if (name == "vondrel.make_nullopt.string") {
    result().kind = SymValue::kOptText;
    return true;
  }
  if (name == "vondrel.make_optional.table") {
    result().kind = SymValue::kOptTable;
    result().optTable = table(0);
    SymValue& c = V(op->getResult(1));
    c.kind = SymValue::kChain;
    c.chain = InChain(op);
    return true;
  }
  if (name == "vondrel.make_nullopt.table") {
    result().kind = SymValue::kOptTable;
    return true;
  }
  if (name == "tfrt.new.chain") {
    result().kind = SymValue::kChain;
    return true;
  }
  // A set union, so neither the order nor the repetition of the merged chains shows.
  if (name == "tfrt.merge.chains") {
    result().kind = SymValue::kChain;
    for (mlir::Value v : op->getOperands()) {
      const auto& c = V(v).chain;
      result().chain.insert(c.begin(), c.end());
    }
    return true;
  }
  if (name == "tfrt.return") {
    for (mlir::Value v : op->getOperands()) {
      SymValue& s = V(v);
      // Values other than tables add an empty table, so that `tables` and `results` stay in step
      // by position.
      out_.tables.push_back(s.kind == SymValue::kTable ? s.table : Table());
      out_.results.push_back(s.kind == SymValue::kTable   ? s.table.str(e_.terms)
                             : s.kind == SymValue::kChain ? "chain"
                                                          : s.text);
    }
    return true;
  }
  if (name == "vondrel.print.table") {
    // An effect is its text with the set of effects before it. Two prints on one chain give the
    // sets {} and {0}; on separate new chains both sets are empty. This shows whether one print is
    // bound to follow another, whatever the order of the ops.
    std::set<int> chain = InChain(op);
    Effect effect{"print " + table(0).str(e_.terms), chain};
    // VONDREL_SOUNDNESS_DESCRIBE=1: printed tables with their terms written
    // out, for failure reports (slower).
    if (std::getenv("VONDREL_SOUNDNESS_DESCRIBE"))
      effect.what = "print " + table(0).describe(e_.terms);
    int id = static_cast<int>(out_.effects.size());
    out_.effects.push_back(effect);
    chain.insert(id);
    V(op->getResult(0)).kind = SymValue::kChain;
    V(op->getResult(0)).chain = chain;
    return true;
  }

  // ---- table operations
  std::set<int> chain = InChain(op);
  if (name == "vondrel.project" || name == "vondrel.project_intersect") {
    SetTable(op, e_.Project(table(0), in(1).labels, in(1).scalarList, name.ends_with("intersect")),
             chain);
    return true;
  }
  if (name == "vondrel.drop_columns") {
    SetTable(op, e_.Drop(table(0), in(1).labels, static_cast<int>(IntAttr(op, "level"))), chain);
    return true;
  }
  if (name == "vondrel.filter") {
    SetTable(op, e_.Filter(table(0), table(1), Attr(op, "no_align")), chain);
    return true;
  }
  if (name == "vondrel.sort_values") {
    SetTable(op,
             e_.Sort(table(0), in(1).labels, Join(in(2).texts, ","), Attr(op, "ignore_index"),
                     Attr(op, "is_series"), Attr(op, "na_pos")),
             chain);
    return true;
  }
  if (name == "vondrel.drop_duplicates") {
    SetTable(op, e_.DropDuplicates(table(0), in(1).labels, in(2).text, Attr(op, "ignore_index")),
             chain);
    return true;
  }
  if (name == "vondrel.take_rows") {
    std::string attrs;
    for (auto a : {"check_boundary", "check_negative", "ignore_index", "is_scalar"})
      if (Attr(op, a)) attrs += std::string(a) + "|";
    SetTable(op, e_.TakeRows(table(0), table(1), attrs), chain);
    return true;
  }
  // A copy is the same table with the same ids, so adding or removing copies makes no difference.
  if (name == "vondrel.copy") {
    SetTable(op, table(0), chain);
    return true;
  }
  if (name == "vondrel.reset_index") {
    SetTable(op, e_.ResetIndex(table(0), Attr(op, "drop")), chain);
    return true;
  }
  if (name == "vondrel.dropna") {
    SetTable(op,
             e_.Dropna(table(0), in(1).labels, 0, Attr(op, "ignore_index"), Attr(op, "is_any"),
                       static_cast<int>(IntAttr(op, "thresh"))),
             chain);
    return true;
  }
  if (name == "vondrel.melt") {
    SetTable(op,
             e_.Melt(table(0), in(1).labels, in(2).labels, in(3).label, in(4).label,
                     Attr(op, "ignore_index")),
             chain);
    return true;
  }
  if (name == "vondrel.explode") {
    SetTable(op, e_.Explode(table(0), in(1).labels, Attr(op, "ignore_index")), chain);
    return true;
  }
  if (name == "vondrel.concat") {
    SetTable(op, e_.Concat(in(0).tables, Attr(op, "ignore_index"), Attr(op, "no_align")), chain);
    return true;
  }
  if (name == "vondrel.groupby_agg" || name == "vondrel.groupby_select_agg") {
    bool select = name.ends_with("select_agg");
    std::optional<std::vector<Label>> selection;
    if (select) selection = in(5).labels;
    SetTable(op,
             e_.Groupby(table(0), in(1).labels, in(2).funcs, in(3).labels, in(4).labels, selection,
                        Attr(op, "as_index"), Attr(op, "dropna"), Attr(op, "sort")),
             chain);
    return true;
  }
  if (name == "vondrel.join" || name == "vondrel.join_with_mask") {
    Table left = table(0), right = table(1);
    // The fused form is modelled as its parts: filter the inputs by the masks that are present,
    // then join. It thus has the same terms as a program that filters first. The other operands
    // are in the same places as for a plain join.
    if (name == "vondrel.join_with_mask") {
      if (in(8).optTable) left = e_.Filter(left, *in(8).optTable, Attr(op, "leftNoAlign"));
      if (in(9).optTable) right = e_.Filter(right, *in(9).optTable, Attr(op, "rightNoAlign"));
    }
    SetTable(op,
             e_.Join(left, right, in(2).text, in(3).labels, in(4).labels, in(5).labels,
                     in(6).optText, in(7).optText, Attr(op, "leftIndex"), Attr(op, "rightIndex")),
             chain);
    return true;
  }
  if (name == "vondrel.setitem") {
    SetTable(op, e_.Setitem(table(0), in(1).labels, table(2), Attr(op, "ignore_index")), chain);
    return true;
  }
  if (name == "vondrel.rename_specified") {
    SetTable(op, e_.RenameSpecified(table(0), in(1).labels, in(2).labels), chain);
    return true;
  }
  if (name == "vondrel.rename") {
    SetTable(op, e_.Rename(table(0), in(1).labels), chain);
    return true;
  }
  if (name == "vondrel.isnull" || name == "vondrel.invert") {
    SetTable(op, e_.Map(table(0), name == "vondrel.isnull" ? "isnull" : "not"), chain);
    return true;
  }
  if (name == "vondrel.strftime") {
    const Table& t = table(0);
    Table out = t;
    if (t.ok())
      for (Col& c : out.data)
        c.term = e_.terms.raw("strftime", {c.term}, in(1).text + "|" + in(2).text);
    SetTable(op, out, chain);
    return true;
  }
  if (name == "vondrel.cast") {
    SetTable(op, e_.Cast(table(0), in(1).labels, in(2).texts), chain);
    return true;
  }
  if (name == "vondrel.extract_as_formatted") {
    SetTable(op, e_.Extract(table(0), in(1).text, in(2).text, in(3).texts), chain);
    return true;
  }
  if (name == "vondrel.where.scalar") {
    Table cond = table(1);
    SetTable(op,
             e_.Opaque("where|" + in(2).text + "|" + (Attr(op, "cond_is_series") ? "s" : "t"),
                       {table(0), cond}),
             chain);
    return true;
  }
  if (name == "vondrel.binop2.vector.scalar.scalar" || name == "vondrel.binop2.vector") {
    // Two operations in sequence, the second applied to the result of the first. Codes 3 and 0
    // give add(mul(t, x), y), the same term as a separate multiplication and addition.
    int64_t c0 = IntAttr(op, "op0"), c1 = IntAttr(op, "op1");
    // Keeps the codes within kVerbs, which would otherwise be read out of bounds.
    if (c0 < 0 || c0 > 13 || c1 < 0 || c1 > 13) return Fail(op, "binop2 code");
    Table t;
    if (name.ends_with("scalar")) {
      t = e_.Map(table(0), kVerbs[c0], {e_.terms.atom(in(1).text)});
      t = e_.Map(t, kVerbs[c1], {e_.terms.atom(in(2).text)});
    } else {
      t = e_.BinopVec(kVerbs[c0], table(0), table(1));
      t = e_.BinopVec(kVerbs[c1], t, table(2));
    }
    SetTable(op, t, chain);
    return true;
  }
  {
    // Binary operators: "vondrel.<verb>.<shape>".
    llvm::SmallVector<llvm::StringRef, 4> parts;
    // Splits a name such as vondrel.add.vector.scalar into the verb add and the shape
    // vector.scalar. The verb is not checked against a list, so any four-part name with one of
    // these shapes is accepted. This is why the block comes after all the exact names.
    name.split(parts, '.');
    if (parts.size() == 4 && parts[0] == "vondrel") {
      std::string verb = parts[1].str();
      std::string shape = (parts[2] + "." + parts[3]).str();
      // Both scalar shapes give the same term, since the verb is applied to each column with the
      // same scalar.
      if (shape == "vector.scalar" || shape == "table.scalar") {
        SetTable(op, e_.Map(table(0), verb, {e_.terms.atom(in(1).text)}), chain);
        return true;
      }
      if (shape == "vector.vector" || shape == "table.table" || shape == "table.vector") {
        // The fused operation computes the vector-vector form.
        std::string f = shape == "vector.vector" ? verb : verb + "|" + shape;
        SetTable(op, e_.BinopVec(f, table(0), table(1)), chain);
        return true;
      }
    }
  }
  // An op without a rule must end the evaluation: skipping it would leave its results empty, and
  // programs that differ there could look the same.
  return Fail(op, "operation the model does not know");
}

}  // namespace

// Terms and the record of filtered rows stay in the Engine between calls. Programs to be compared
// must be evaluated by the same Engine with the same input columns, or their ids mean nothing to
// each other. A main that is absent or has no body is reported as a failure.
Evaluation Engine::Evaluate(mlir::ModuleOp module,
                            const std::vector<std::vector<Label>>& inputColumns) {
  Evaluation result;
  mlir::func::FuncOp main = module.lookupSymbol<mlir::func::FuncOp>("main");
  if (!main || main.isExternal()) {
    result.failure = "no function main";
    return result;
  }
  Evaluator evaluator(*this, result);
  evaluator.Run(main, inputColumns);
  return result;
}

}  // namespace vondrel::testing
