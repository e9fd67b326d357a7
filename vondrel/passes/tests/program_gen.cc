/*
 * Builds random programs in textual MLIR over two input tables, drawing each step from a seeded
 * random engine. A step picks earlier tables from a shared pool, writes the operations that make
 * its operands, and hands any table-producing operation to Op, which appends the text to the body
 * and the result to the pool. Beside the text, an engine computes a tracked Table for these
 * results, and the tracked tables decide which columns later steps may name and which operations
 * are left out because they would fail. Run puts the two inputs in the pool before the first step,
 * since steps read them by position, and at the end wraps the body in a module whose signature
 * matches the chosen results.
 */
#include "vondrel/passes/tests/program_gen.h"

#include <algorithm>
#include <map>
#include <random>

namespace vondrel::testing {

namespace {

// Operands are annotated with these constants, so they must match the result types printed by the
// operations that make the values. Some lines below spell the types out in literals instead, and a
// changed type name has to reach both places.
const char* kTable = "!vondrel.table";
const char* kChain = "!tfrt.chain";
const char* kName = "!vondrel.column_name";
const char* kNames = "!vondrel.vector_or_scalar_of_column_name";
const char* kStr = "!tfrt.string";
const char* kStrs = "!vondrel.vector_or_scalar_of_str";
const char* kScalar = "!vondrel.scalar";

// Attributes need the words true and false; std::to_string of a bool would give 1 or 0.
std::string B(bool v) { return v ? "true" : "false"; }

// Holds the state of one program while it is built and serves a single Run. The body, pool, name
// cache and counter are not reset, so a second Run would print the first body again, with its
// return in the middle of the new text.
class Generator {
 public:
  Generator(uint64_t seed, bool filters) : rng_(seed), filters_(filters) {}

  GeneratedProgram Run(int steps);

 private:
  // ssa and chain are the names of an operation's two results in the text, and t is the engine's
  // view of the same table. Steps mostly keep copies, because pool_ may reallocate whenever Op
  // adds to it.
  struct TV {
    std::string ssa, chain;
    Table t;
  };
  // The type is printed in the operation's signature and must be the one its producer declared,
  // which is why Names and Funcs hand it back through their type argument.
  struct Operand {
    std::string ssa, type;
  };

  // Gives 0 to n - 1, so Rand(3) is 0, 1 or 2. For n of 1 or less it returns 0 without drawing, so
  // how far the random stream moves depends on the sizes passed in.
  int Rand(int n) { return n <= 1 ? 0 : std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  // The draw lies between 0 and 1, so p is the chance of true. Each call moves the random stream
  // on, whatever the outcome.
  bool Coin(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  // The vector must not be empty: Rand(0) is 0 and would index past the end. Steps that pick from
  // a table's labels return early when there are none.
  template <typename T>
  const T& Pick(const std::vector<T>& v) {
    return v[Rand(static_cast<int>(v.size()))];
  }

  // One counter numbers all values, so %v0, %v1 and so on cannot clash with each other, with %c0
  // or with the %arg names. Numbers follow the order of requests, so a name taken early may be
  // defined below a higher one.
  std::string Fresh() { return "%v" + std::to_string(next_++); }
  // The body is one straight block, so a value can be used on any line after its definition. The
  // name cache and the pool depend on that.
  void Emit(const std::string& line) { body_ += "    " + line + "\n"; }

  std::string Str(const std::string& text);
  std::string Name(const Label& label);
  std::string Names(const std::vector<Label>& labels, const std::string& kind, std::string* type);
  std::string Funcs(const std::vector<std::string>& funcs, bool scalar, std::string* type);
  std::string I64Scalar(int64_t v);
  std::string NullScalar();
  std::string Chain(const TV& t);
  // Emits the operation unless its tracked result is an error that was not
  // asked for (`mayFail`); then the first operand stands for it.
  TV Op(const std::string& op, const std::vector<Operand>& operands, const std::string& attrs,
        const std::string& chain, const Table& t, bool mayFail = false);
  std::vector<Label> SingleLabels(const Table& t);
  std::vector<Label> AllLabels(const Table& t);
  std::vector<Label> Subset(std::vector<Label> from, int lo, int hi);
  TV& PickTable();

  // The steps.
  void Project();
  void Drop();
  void Filter();
  void Sort();
  void SortOf(TV t, int ignoreIndex);
  void FilterAfter();
  void DropDuplicates();
  void TakeRows();
  void Copy();
  void Groupby(bool select);
  void NestedGroupbys();
  void Join();
  void AggregateJoins();
  void FilteredJoin();
  void Setitem();
  void Rename();
  void ResetAfter();
  void BinopChain();
  void Print();
  void Formatted();
  void SortedGroupby();
  void WhereGroupby();

  // All choices draw from this one engine, so adding, removing or reordering a draw changes the
  // rest of the program that a seed gives.
  std::mt19937_64 rng_;
  bool filters_;
  Engine engine_;
  std::string body_;
  int next_ = 0;
  // Maps a label's text to the value that spelled it last.
  std::map<std::string, std::string> names_;
  // Starts as the function's chain argument, so there is a defined chain to pass on before the
  // first operation is emitted.
  std::string lastChain_ = "%c0";
  // Entries are added at the end and never removed, which keeps the two inputs at positions 0 and
  // 1. Two entries may carry the same value name.
  std::vector<TV> pool_;
  int chainMode_ = 0;
};

// The text is put between quotes without escaping, so it must hold no quote or backslash. Nothing
// is cached: two calls with one text give two constants.
std::string Generator::Str(const std::string& text) {
  std::string s = Fresh();
  Emit(s + " = \"vond.get_string\"() {value = \"" + text + "\"} : () -> !tfrt.string");
  return s;
}

// Returns the value that holds a column name, emitting its operations only if the cache has none
// or the coin asks for another spelling. A new spelling replaces the cached one, so later requests
// get it while earlier operations keep the old value.
std::string Generator::Name(const Label& label) {
  std::string key = label.str();
  auto it = names_.find(key);
  // Now and then a second constant spells a name already spelled.
  if (it != names_.end() && !Coin(0.15)) return it->second;
  std::vector<std::string> elements;
  for (const std::string& level : label.levels) {
    // Cuts off the two characters in front of the level's text. A level shorter than that would
    // make substr throw.
    std::string text = level.substr(2);
    std::string s = Str(text), sc = Fresh(), e = Fresh();
    Emit(sc + " = \"vondrel.make_scalar.str\"(" + s + ") : (!tfrt.string) -> !vondrel.scalar");
    Emit(e + " = \"vondrel.make_column_name_element.from_scalar\"(" + sc +
         ") : (!vondrel.scalar) -> !vondrel.column_name_element");
    elements.push_back(e);
  }
  std::string n = Fresh();
  // The single-level branch reads elements[0] unchecked, so a label needs at least one level. The
  // other branch passes the elements in level order, with one type for each.
  if (!label.multi) {
    Emit(n + " = \"vondrel.make_column_name.from_scalar\"(" + elements[0] +
         ") : (!vondrel.column_name_element) -> !vondrel.column_name");
  } else {
    std::string ops, types;
    for (size_t i = 0; i < elements.size(); ++i) {
      ops += (i ? ", " : "") + elements[i];
      // The std::string around the conditional is needed because adding two character pointers
      // does not compile.
      types += std::string(i ? ", " : "") + "!vondrel.column_name_element";
    }
    Emit(n + " = \"vondrel.make_column_name.from_vector\"(" + ops + ") : (" + types +
         ") -> !vondrel.column_name");
  }
  names_[key] = n;
  return n;
}

// Kind "tuple" builds a tuple of names; another kind is pasted into the operation's name, so it
// must be a suffix that operation has, here vector or scalar. Callers use scalar for one label
// only. An empty list with "tuple" gives tuple<>, which is how steps pass a column argument they
// do not use.
std::string Generator::Names(const std::vector<Label>& labels, const std::string& kind,
                             std::string* type) {
  std::string ops, types;
  for (size_t i = 0; i < labels.size(); ++i) {
    // Name may emit lines of its own here, which puts the definitions above the container line
    // that reads them.
    ops += (i ? ", " : "") + Name(labels[i]);
    types += std::string(i ? ", " : "") + kName;
  }
  std::string v = Fresh();
  if (kind == "tuple") {
    *type = "tuple<" + types + ">";
    Emit(v + " = \"vondrel.make_tuple.column_name\"(" + ops + ") : (" + types + ") -> " + *type);
  } else {
    *type = kNames;
    Emit(v + " = \"vondrel.make_vector_or_scalar_of_column_name.from_" + kind + "\"(" + ops +
         ") : (" + types + ") -> " + kNames);
  }
  return v;
}

// Puts one list of function names into a tuple of one element and returns the tuple, so *type is
// the tuple's type and not the list's. The scalar form is for a single function.
std::string Generator::Funcs(const std::vector<std::string>& funcs, bool scalar,
                             std::string* type) {
  std::string ops, types;
  for (size_t i = 0; i < funcs.size(); ++i) {
    ops += (i ? ", " : "") + Str(funcs[i]);
    types += std::string(i ? ", " : "") + kStr;
  }
  std::string list = Fresh(), tuple = Fresh();
  Emit(list + " = \"vondrel.make_vector_or_scalar_of_str.from_" + (scalar ? "scalar" : "vector") +
       "\"(" + ops + ") : (" + types + ") -> " + kStrs);
  *type = std::string("tuple<") + kStrs + ">";
  Emit(tuple + " = \"vondrel.make_tuple.vector_or_scalar_of_str\"(" + list + ") : (" + kStrs +
       ") -> " + *type);
  return tuple;
}

std::string Generator::I64Scalar(int64_t v) {
  std::string c = Fresh(), s = Fresh();
  Emit(c + " = \"vond.constant.i64\"() {value = " + std::to_string(v) + " : i64} : () -> i64");
  Emit(s + " = \"vondrel.make_scalar.i64\"(" + c + ") : (i64) -> !vondrel.scalar");
  return s;
}

std::string Generator::NullScalar() {
  std::string s = Fresh();
  Emit(s + " = \"vondrel.make_null_scalar.null\"() : () -> !vondrel.scalar");
  return s;
}

// The input chain of an operation on `t`: the chain of the table's producer
// (chains follow data), the last chain made (one chain through everything),
// or a fresh one.
std::string Generator::Chain(const TV& t) {
  // Mode 3 draws a mode for each call, so one program mixes all three behaviours, while modes 0 to
  // 2 hold for the whole program.
  int mode = chainMode_ == 3 ? Rand(3) : chainMode_;
  if (mode == 0) return t.chain;
  if (mode == 1) return lastChain_;
  std::string c = Fresh();
  Emit(c + " = \"tfrt.new.chain\"() : () -> !tfrt.chain");
  return c;
}

// Prints the chain as the last operand and gives the operation a table and a chain as results.
// Lines the caller has already emitted for the operands stay in the body when the operation is
// left out, and simply go unread. With mayFail an error table can enter the pool, and PickTable
// tries to pass over it.
Generator::TV Generator::Op(const std::string& op, const std::vector<Operand>& operands,
                            const std::string& attrs, const std::string& chain, const Table& t,
                            bool mayFail) {
  // Programs fail only where a failure is meant: an error that a rewrite
  // may legitimately drop (work on columns nobody reads) would blur the
  // comparison.
  if (!t.ok() && !mayFail) {
    for (const TV& tv : pool_)
      if (!operands.empty() && tv.ssa == operands[0].ssa) return tv;
    // Stands in when the first operand is not a pooled table, as with the tuple that concat reads.
    return pool_[0];
  }
  std::string r = Fresh(), c = Fresh(), ops, types;
  for (const Operand& o : operands) {
    ops += o.ssa + ", ";
    types += o.type + ", ";
  }
  Emit(r + ", " + c + " = \"vondrel." + op + "\"(" + ops + chain + ")" +
       (attrs.empty() ? "" : " " + attrs) + " : (" + types + kChain + ") -> (" + kTable + ", " +
       kChain + ")");
  // Only an emitted operation moves lastChain_, so it names a chain that the text defines.
  lastChain_ = c;
  TV tv{r, c, t};
  pool_.push_back(tv);
  return tv;
}

// Leaves multi-level names out, so the steps that take sort keys, group keys or join columns from
// this list work with plain names. A name carried by several columns is listed once, in order of
// first appearance.
std::vector<Label> Generator::SingleLabels(const Table& t) {
  std::vector<Label> out;
  for (const Col& c : t.data)
    if (!c.label.multi && std::find(out.begin(), out.end(), c.label) == out.end())
      out.push_back(c.label);
  return out;
}

// Every name that selects something: the columns' own names and, for
// multi-level names, their first level alone.
std::vector<Label> Generator::AllLabels(const Table& t) {
  std::vector<Label> out;
  auto add = [&](const Label& l) {
    if (std::find(out.begin(), out.end(), l) == out.end()) out.push_back(l);
  };
  for (const Col& c : t.data) {
    add(c.label);
    // Two columns named (a, sum) and (a, max) add the plain a once, since the lambda drops
    // repeats.
    if (c.label.multi) add(Label{{c.label.levels[0]}, false});
  }
  return out;
}

// Returns lo to hi labels in shuffled order, or fewer if the list is shorter. With lo 1 and hi 4
// the draw is 1 + Rand(4), and a list of two labels caps it at 2. An empty list gives an empty
// result whatever lo is, so callers that need a label have to check.
std::vector<Label> Generator::Subset(std::vector<Label> from, int lo, int hi) {
  std::shuffle(from.begin(), from.end(), rng_);
  int n = std::min<int>(from.size(), lo + Rand(std::max(1, hi - lo + 1)));
  from.resize(std::max(0, n));
  return from;
}

// Returns a reference into pool_ that the next Op may invalidate by growing the pool, so callers
// copy the entry. The pool must already hold the two inputs.
Generator::TV& Generator::PickTable() {
  // Recent tables more often; tables that exist.
  for (int tries = 0; tries < 8; ++tries) {
    int n = static_cast<int>(pool_.size());
    // With ten tables the favoured draw gives index 9, 8 or 7, and the other one any of the ten.
    // The min keeps the index from going negative while the pool holds only the inputs.
    int i = Coin(0.6) ? n - 1 - Rand(std::min(n, 3)) : Rand(n);
    if (pool_[i].t.ok() && !pool_[i].t.data.empty()) return pool_[i];
  }
  // After eight misses one of the two inputs is taken without a further test.
  return pool_[Rand(2)];
}

void Generator::Project() {
  TV t = PickTable();
  auto labels = Subset(Coin(0.5) ? AllLabels(t.t) : SingleLabels(t.t), 1, 4);
  if (labels.empty()) return;
  bool intersect = Coin(0.15);
  if (intersect && Coin(0.3)) labels.push_back(Label::Single("zz"));  // skipped by intersect
  // Tested after zz may have been added, because the scalar form can carry only one name.
  bool scalar = labels.size() == 1 && Coin(0.3);
  std::string type;
  std::string sel = Names(labels, scalar ? "scalar" : "vector", &type);
  Op(intersect ? "project_intersect" : "project", {{t.ssa, kTable}, {sel, type}}, "", Chain(t),
     engine_.Project(t.t, labels, scalar, intersect));
}

void Generator::Drop() {
  TV t = PickTable();
  auto all = SingleLabels(t.t);
  if (all.size() < 2) return;
  // At least one plain column survives: of five, one to four are dropped.
  auto labels = Subset(all, 1, static_cast<int>(all.size()) - 1);
  std::string type;
  std::string sel = Names(labels, "vector", &type);
  TV d = Op("drop_columns", {{t.ssa, kTable}, {sel, type}}, "{level = -1 : i32}", Chain(t),
            engine_.Drop(t.t, labels, -1));
  if (Coin(0.3)) {
    // A request of a dropped column fails, whatever moves.
    std::vector<Label> request = Subset(SingleLabels(d.t), 0, 2);
    request.push_back(labels[0]);
    std::string rtype;
    std::string r = Names(request, "vector", &rtype);
    Op("project", {{d.ssa, kTable}, {r, rtype}}, "", Chain(d),
       engine_.Project(d.t, request, false, false), /*mayFail=*/true);
  }
}

void Generator::Filter() {
  TV t = PickTable();
  auto all = SingleLabels(t.t);
  if (all.empty()) return;
  Label c = Pick(all);
  std::string type;
  TV mask;
  // Values 0 to 4 compare one column with 1. Values 5 to 9 build a not-null mask from isnull and
  // invert, and 9 alone adds a second column if the table has one.
  int kind = Rand(10);
  if (kind < 5) {
    std::string sel = Names({c}, "vector", &type);
    TV p = Op("project", {{t.ssa, kTable}, {sel, type}}, "", Chain(t),
              engine_.Project(t.t, {c}, false, false));
    std::string one = I64Scalar(1);
    mask = Op(Coin(0.5) ? "eq.vector.scalar" : "gt.vector.scalar",
              {{p.ssa, kTable}, {one, kScalar}}, "", Chain(p), p.t);
    // Op returned a copy, so this changes the table the filter below is tracked with and leaves
    // the mask's pool entry as it was.
    mask.t = engine_.Map(p.t, "cmp", {engine_.terms.atom("n:1")});  // tracked shape only
  } else {
    // The inverted null test of a projection of the table itself.
    std::vector<Label> cols{c};
    // Takes the column after c, wrapping at the end, which differs from c because there are at
    // least two. With k, a, b and c being b, the index is (2 + 1) % 3 = 0, which gives k.
    if (kind == 9 && all.size() > 1)
      cols.push_back(all[(std::find(all.begin(), all.end(), c) - all.begin() + 1) % all.size()]);
    bool scalar = cols.size() == 1 && Coin(0.5);
    std::string sel = Names(cols, scalar ? "scalar" : "vector", &type);
    TV p = Op("project", {{t.ssa, kTable}, {sel, type}}, "", Chain(t),
              engine_.Project(t.t, cols, scalar, false));
    TV i = Op("isnull", {{p.ssa, kTable}}, "", Chain(p), engine_.Map(p.t, "isnull"));
    mask = Op("invert", {{i.ssa, kTable}}, "", Chain(i), engine_.Map(i.t, "not"));
  }
  // With mayFail the filter stays in the text even when the engine tracks its result as an error.
  Op("filter", {{t.ssa, kTable}, {mask.ssa, kTable}}, "{no_align = " + B(Coin(0.2)) + "}", Chain(t),
     engine_.Filter(t.t, mask.t, false), /*mayFail=*/true);
}

void Generator::Sort() { SortOf(PickTable(), -1); }

// A sort of `t` by one or two of its columns; `ignore` 0 or 1 fixes
// ignore_index, -1 draws it.
void Generator::SortOf(TV t, int ignoreIndex) {
  auto keys = Subset(SingleLabels(t.t), 1, 2);
  if (keys.empty()) return;
  std::string type, orders, otypes, ops;
  std::string sel = Names(keys, "tuple", &type);
  // The tuple's name is taken here, but its line is emitted after the loop, since the flags it
  // reads must be defined first.
  std::string o = Fresh();
  for (size_t i = 0; i < keys.size(); ++i) {
    std::string b = Fresh();
    Emit(b + " = \"vond.constant.i1\"() {value = " + B(Coin(0.5)) + "} : () -> i1");
    ops += (i ? ", " : "") + b;
    otypes += std::string(i ? ", " : "") + "i1";
  }
  Emit(o + " = \"vondrel.make_tuple.i1\"(" + ops + ") : (" + otypes + ") -> tuple<" + otypes + ">");
  bool ignore = ignoreIndex < 0 ? Coin(0.3) : ignoreIndex == 1;
  // The engine gets "?" in place of the orders, so the tracked table does not depend on the flags
  // drawn above.
  Op("sort_values", {{t.ssa, kTable}, {sel, type}, {o, "tuple<" + otypes + ">"}},
     "{ignore_index = " + B(ignore) +
         ", is_series = false, na_pos = true, stable = " + B(Coin(0.5)) + "}",
     Chain(t), engine_.Sort(t.t, keys, "?", ignore, false, true));
}

// A sort or a join whose result one or two filters read, each through the
// projections of its mask alone (masks that may move in front of the sort
// or join), the filtered rows then sorted without their labels, grouped,
// or kept.
void Generator::FilterAfter() {
  if (Coin(0.5)) {
    Sort();
  } else {
    Join();
  }
  // The newest entry need not be the sort or join itself: Join may end with a projection, and
  // either step can return without adding a table.
  TV cur = pool_.back();
  // Runs once or twice. A second filter reads the result of the first, so the two are stacked.
  for (int i = 0, n = 1 + Rand(2); i < n; ++i) {
    auto all = SingleLabels(cur.t);
    if (all.empty()) return;
    Label c = Pick(all);
    std::string type;
    std::string sel = Names({c}, "scalar", &type);
    TV p = Op("project", {{cur.ssa, kTable}, {sel, type}}, "", Chain(cur),
              engine_.Project(cur.t, {c}, true, false));
    TV mask;
    if (Coin(0.5)) {
      std::string one = I64Scalar(1);
      mask = Op(Coin(0.5) ? "lt.vector.scalar" : "gt.vector.scalar",
                {{p.ssa, kTable}, {one, kScalar}}, "", Chain(p), p.t);
      mask.t = engine_.Map(p.t, "cmp", {engine_.terms.atom("n:1")});
    } else {
      TV isnull = Op("isnull", {{p.ssa, kTable}}, "", Chain(p), engine_.Map(p.t, "isnull"));
      mask = Op("invert", {{isnull.ssa, kTable}}, "", Chain(isnull), engine_.Map(isnull.t, "not"));
    }
    cur = Op("filter", {{cur.ssa, kTable}, {mask.ssa, kTable}}, "{no_align = false}", Chain(cur),
             engine_.Filter(cur.t, mask.t, false), /*mayFail=*/true);
  }
  switch (Rand(3)) {
    case 0:
      SortOf(cur, 1);
      break;
    case 1:
      // Groupby picks its own table. The filtered rows are the newest entry and so a likely
      // choice, but not a certain one.
      Groupby(false);
      break;
    default:
      break;
  }
}

void Generator::DropDuplicates() {
  TV t = PickTable();
  // One time in five the subset is empty and is passed as tuple<>.
  auto subset = Coin(0.2) ? std::vector<Label>{} : Subset(SingleLabels(t.t), 1, 2);
  std::string type;
  std::string sel = Names(subset, "tuple", &type);
  std::string keep = Str("first");
  bool ignore = Coin(0.3);
  Op("drop_duplicates", {{t.ssa, kTable}, {sel, type}, {keep, kStr}},
     "{ignore_index = " + B(ignore) + ", keep_org_index_when_no_dup = false}", Chain(t),
     engine_.DropDuplicates(t.t, subset, "first", ignore));
}

void Generator::TakeRows() {
  TV t = PickTable();
  // Position 1 is the second input, which has a column e. The reference is last read in the
  // arguments of the first Op below, as that call may reallocate the pool.
  const TV& ids = pool_[1];
  std::string type;
  std::string sel = Names({Label::Single("e")}, "vector", &type);
  TV p = Op("project", {{ids.ssa, kTable}, {sel, type}}, "", Chain(ids),
            engine_.Project(ids.t, {Label::Single("e")}, false, false));
  bool ignore = Coin(0.3);
  Op("take_rows", {{t.ssa, kTable}, {p.ssa, kTable}},
     "{check_boundary = false, check_negative = false, ignore_index = " + B(ignore) +
         ", is_scalar = false}",
     Chain(t), engine_.TakeRows(t.t, p.t, ignore ? "ignore_index|" : ""));
}

void Generator::Copy() {
  TV t = PickTable();
  std::string f = Fresh();
  Emit(f + " = \"vond.constant.i1\"() {value = true} : () -> i1");
  // The copy is a new value in the text, but it is tracked as the same table.
  Op("copy", {{t.ssa, kTable}, {f, "i1"}}, "", Chain(t), t.t);
}

// With select it writes groupby_select_agg, which takes a selection as an extra operand. Keys and
// the named columns come from disjoint lists, so a key is never requested as an aggregated column.
// If a table has two plain columns and both become keys, nothing is left to aggregate and the step
// ends without output.
void Generator::Groupby(bool select) {
  TV t = PickTable();
  auto labels = SingleLabels(t.t);
  if (labels.size() < 2) return;
  auto keys = Subset(labels, 1, 2);
  std::vector<Label> rest;
  for (const Label& l : labels)
    if (std::find(keys.begin(), keys.end(), l) == keys.end()) rest.push_back(l);
  if (rest.empty()) return;
  static const std::vector<std::string> kFuncs = {"sum", "min", "max", "count", "mean", "first"};
  // A quarter of the aggregations use the list of sum and max; the others pass one function in
  // scalar form.
  bool list = Coin(0.25);
  std::vector<std::string> funcs =
      list ? std::vector<std::string>{"sum", "max"} : std::vector<std::string>{Pick(kFuncs)};
  std::string ftype, ktype, ctype, rtype, stype;
  std::string f = Funcs(funcs, !list, &ftype);
  std::string k = Names(keys, "tuple", &ktype);
  std::vector<Label> columns, relabels;
  std::optional<std::vector<Label>> selection;
  std::string selSsa;
  bool selScalar = false;
  if (select) {
    auto sel = Subset(rest, 1, 3);
    selScalar = sel.size() == 1 && Coin(0.3);
    selection = sel;
    selSsa = Names(sel, selScalar ? "scalar" : "vector", &stype);
    // The column is drawn from the selection itself, so the request stays within what was
    // selected.
    if (Coin(0.3)) columns = Subset(sel, 1, 1);
  } else if (Coin(0.5)) {
    columns = Subset(rest, 1, 2);
    // New names pair with the columns by position and are used with a single function only. Column
    // a becomes r_a.
    if (!list && Coin(0.3))
      for (const Label& c : columns)
        relabels.push_back(Label::Single("r_" + c.levels[0].substr(2)));
  }
  std::string c = Names(columns, "tuple", &ctype);
  std::string r = Names(relabels, "tuple", &rtype);
  bool asIndex = Coin(0.7), dropna = Coin(0.5), sort = Coin(0.7);
  std::string attrs =
      "{as_index = " + B(asIndex) + ", dropna = " + B(dropna) + ", sort = " + B(sort) + "}";
  std::vector<Operand> ops{{t.ssa, kTable}, {k, ktype}, {f, ftype}, {c, ctype}, {r, rtype}};
  // The selection has to come last, after the new names.
  if (select) ops.push_back({selSsa, stype});
  Engine::Funcs fs{{funcs}, {!list}};
  Op(select ? "groupby_select_agg" : "groupby_agg", ops, attrs, Chain(t),
     engine_.Groupby(t.t, keys, fs, columns, relabels, selection, asIndex, dropna, sort));
  // Project picks its own table too, so it may or may not read this aggregation.
  if (Coin(0.5)) Project();
}

// Aggregations of one table whose keys nest, sharing functions and selection.
void Generator::NestedGroupbys() {
  TV t = PickTable();
  auto labels = SingleLabels(t.t);
  if (labels.size() < 3) return;
  auto keys = Subset(labels, 2, 3);
  std::vector<Label> rest;
  for (const Label& l : labels)
    if (std::find(keys.begin(), keys.end(), l) == keys.end()) rest.push_back(l);
  if (rest.empty()) return;
  static const std::vector<std::string> kFuncs = {"sum", "min", "max", "count", "mean"};
  std::vector<std::string> funcs{Pick(kFuncs)};
  std::string ftype, stype;
  std::string f = Funcs(funcs, true, &ftype);
  auto sel = Subset(rest, 1, 2);
  std::string s = Names(sel, "vector", &stype);
  // One empty tuple serves as both the columns and the new names of every aggregation below.
  std::string ctype, empty = Names({}, "tuple", &ctype);
  Engine::Funcs fs{{funcs}, {true}};
  int n = 2 + Rand(2);
  for (int i = 0; i < n; ++i) {
    std::vector<Label> k = i == 0 ? keys : Subset(keys, 1, static_cast<int>(keys.size()));
    // Drawn anew for each aggregation, so aggregations that nest by their keys can still disagree
    // on dropna.
    bool dropna = i == 0 ? Coin(0.3) : Coin(0.5);
    std::string ktype;
    std::string kssa = Names(k, "tuple", &ktype);
    Op("groupby_select_agg",
       {{t.ssa, kTable}, {kssa, ktype}, {f, ftype}, {empty, ctype}, {empty, ctype}, {s, stype}},
       "{as_index = true, dropna = " + B(dropna) + ", sort = true}", Chain(t),
       engine_.Groupby(t.t, k, fs, {}, {}, sel, true, dropna, true));
  }
}

void Generator::Join() {
  if (Coin(0.15)) Groupby(false);
  TV l = PickTable();
  TV r = Coin(0.5) ? pool_[1] : PickTable();
  auto lab = SingleLabels(l.t), rab = SingleLabels(r.t);
  if (lab.empty() || rab.empty()) return;
  // Left comes up 70 percent of the time, inner and outer 0.3 * 0.5 = 15 percent each.
  std::string how = Coin(0.7) ? "left" : (Coin(0.5) ? "inner" : "outer");
  // Either on holds k, or lo and ro hold one column each. The lists that are not used stay empty
  // and are printed as tuple<>.
  std::vector<Label> on, lo, ro;
  Label k = Label::Single("k");
  bool lk = std::count(lab.begin(), lab.end(), k), rk = std::count(rab.begin(), rab.end(), k);
  if (lk && rk && Coin(0.6)) {
    on = {k};
  } else {
    lo = {Pick(lab)};
    ro = {Pick(rab)};
  }
  std::string t1, t2, t3;
  std::string onS = Names(on, "tuple", &t1), loS = Names(lo, "tuple", &t2),
              roS = Names(ro, "tuple", &t3);
  std::string hs = Str(how);
  // Whether a suffix is present goes into the text here and into the engine call through lsP and
  // rsP. The two must agree, or the tracked column names would drift from those of the program.
  auto suffix = [&](const std::string& text, bool present) {
    std::string v = Fresh();
    if (!present) {
      Emit(v + " = \"vondrel.make_nullopt.string\"() : () -> !vondrel.optional<!tfrt.string>");
    } else {
      std::string s = Str(text);
      Emit(v + " = \"vondrel.make_optional.string\"(" + s +
           ") : (!tfrt.string) -> !vondrel.optional<!tfrt.string>");
    }
    return v;
  };
  bool lsP = Coin(0.85), rsP = Coin(0.85);
  std::string ls = suffix("_x", lsP), rs = suffix("_y", rsP);
  std::string opt = "!vondrel.optional<!tfrt.string>";
  Op("join",
     {{l.ssa, kTable},
      {r.ssa, kTable},
      {hs, kStr},
      {onS, t1},
      {loS, t2},
      {roS, t3},
      {ls, opt},
      {rs, opt}},
     "{leftIndex = false, rightIndex = false}", Chain(l),
     engine_.Join(l.t, r.t, how, on, lo, ro, lsP ? std::optional<std::string>("_x") : std::nullopt,
                  rsP ? std::optional<std::string>("_y") : std::nullopt, false, false));
  // The projection may read another table than this join, because Project makes its own pick.
  if (Coin(0.5)) Project();
}

// T left-joined with aggregates of itself by the key, the aggregates'
// columns renamed apart (the exchange idiom), two or three times.
void Generator::AggregateJoins() {
  TV base = PickTable();
  auto labels = SingleLabels(base.t);
  Label k = Label::Single("k");
  // Needs k and at least two other plain columns, so values below holds two labels or more.
  if (std::find(labels.begin(), labels.end(), k) == labels.end() || labels.size() < 3) return;
  std::vector<Label> values;
  for (const Label& l : labels)
    if (!(l == k)) values.push_back(l);
  // The joined table with known names: a projection of the key and a value.
  std::string ptype;
  std::vector<Label> cols{k};
  // Lists k first and then all the other plain columns.
  cols.insert(cols.end(), values.begin(), values.end());
  std::string sel = Names(cols, "vector", &ptype);
  TV t = base;
  // Without the projection, one time in five, the aggregates and joins read the picked table
  // directly.
  if (Coin(0.8))
    t = Op("project", {{base.ssa, kTable}, {sel, ptype}}, "", Chain(base),
           engine_.Project(base.t, cols, false, false));
  int n = 2 + Rand(2);
  bool dropna = Coin(0.8);
  TV current = t;
  std::string ktype, ctype;
  std::string keys = Names({k}, "tuple", &ktype);
  std::string empty = Names({}, "tuple", &ctype);
  for (int i = 0; i < n; ++i) {
    // Starts at the second value: with values a and b the rounds take b, a, b. The functions go
    // sum, mean, sum, so with two values a third round asks for the first round's aggregate again.
    Label v = values[(i + 1) % values.size()];
    std::string ftype, stype;
    std::string f = Funcs({i % 2 ? "mean" : "sum"}, true, &ftype);
    std::string s = Names({v}, "vector", &stype);
    // One round in ten flips dropna against the others, so aggregates by the same key can still
    // differ.
    bool sameDropna = Coin(0.9);
    bool dn = sameDropna ? dropna : !dropna;
    Engine::Funcs fs;
    fs.entries.push_back({i % 2 ? "mean" : "sum"});
    fs.scalar.push_back(true);
    const std::vector<Label> noLabels, keyLabels{k}, selection{v};
    TV agg =
        Op("groupby_select_agg",
           {{t.ssa, kTable}, {keys, ktype}, {f, ftype}, {empty, ctype}, {empty, ctype}, {s, stype}},
           "{as_index = true, dropna = " + B(dn) + ", sort = true}", Chain(t),
           engine_.Groupby(t.t, keyLabels, fs, noLabels, noLabels, selection, true, dn, true));
    // The new names agg0, agg1 and so on keep the aggregates apart. Without the rename the
    // aggregate keeps the name of v, and telling it from the left side's column is left to the
    // join's suffixes.
    if (Coin(0.85)) {
      Label renamed = Label::Single("agg" + std::to_string(i));
      std::string t1, t2;
      std::string from = Names({v}, "tuple", &t1), to = Names({renamed}, "tuple", &t2);
      agg = Op("rename_specified", {{agg.ssa, kTable}, {from, t1}, {to, t2}}, "", Chain(agg),
               engine_.RenameSpecified(agg.t, {v}, {renamed}));
    }
    std::string t3, t4, t5;
    std::string onS = Names({}, "tuple", &t3), lo = Names({k}, "tuple", &t4),
                ro = Names({}, "tuple", &t5);
    std::string hs = Str(Coin(0.9) ? "left" : "inner");
    std::string lsS = Str("_x"), rsS = Str("_y"), ls = Fresh(), rs = Fresh();
    std::string opt = "!vondrel.optional<!tfrt.string>";
    Emit(ls + " = \"vondrel.make_optional.string\"(" + lsS + ") : (!tfrt.string) -> " + opt);
    Emit(rs + " = \"vondrel.make_optional.string\"(" + rsS + ") : (!tfrt.string) -> " + opt);
    std::string how = "left";
    const std::optional<std::string> sx("_x"), sy("_y");
    // The aggregate was made with as_index = true, so the left column k is matched with the right
    // index and no right column is named. Each round joins onto the previous result, while the
    // aggregates go on reading t.
    current =
        Op("join",
           {{current.ssa, kTable},
            {agg.ssa, kTable},
            {hs, kStr},
            {onS, t3},
            {lo, t4},
            {ro, t5},
            {ls, opt},
            {rs, opt}},
           "{leftIndex = false, rightIndex = true}", Chain(current),
           engine_.Join(current.t, agg.t, how, noLabels, keyLabels, noLabels, sx, sy, false, true));
  }
}

void Generator::FilteredJoin() {
  // Filters a table by comparing one of its own columns with 1. A table without plain columns
  // comes back unchanged.
  auto filtered = [&](TV t) {
    auto all = SingleLabels(t.t);
    if (all.empty()) return t;
    Label c = Pick(all);
    std::string type;
    std::string sel = Names({c}, "vector", &type);
    TV p = Op("project", {{t.ssa, kTable}, {sel, type}}, "", Chain(t),
              engine_.Project(t.t, {c}, false, false));
    std::string one = I64Scalar(1);
    TV m = Op("lt.vector.scalar", {{p.ssa, kTable}, {one, kScalar}}, "", Chain(p),
              engine_.Map(p.t, "cmp", {}));
    return Op("filter", {{t.ssa, kTable}, {m.ssa, kTable}}, "{no_align = false}", Chain(t),
              engine_.Filter(t.t, m.t, false));
  };
  TV l = PickTable();
  TV r = pool_[1];
  if (Coin(0.7)) l = filtered(l);
  if (Coin(0.7)) r = filtered(r);
  // Join picks its tables itself, so both candidates are pushed to the end of the pool, where
  // PickTable looks most often. This may repeat an entry that is already there.
  pool_.push_back(l);
  pool_.push_back(r);
  if (Coin(0.3)) Print();
  Join();
}

void Generator::Setitem() {
  TV t = PickTable();
  auto all = SingleLabels(t.t);
  if (all.empty()) return;
  Label c = Pick(all);
  std::string type;
  std::string sel = Names({c}, "vector", &type);
  TV p = Op("project", {{t.ssa, kTable}, {sel, type}}, "", Chain(t),
            engine_.Project(t.t, {c}, false, false));
  std::string two = I64Scalar(2);
  TV v = Op("mul.vector.scalar", {{p.ssa, kTable}, {two, kScalar}}, "", Chain(p),
            engine_.Map(p.t, "mul", {}));
  // Half the time an existing column is overwritten, perhaps the one the value was computed from.
  // Otherwise z is set, which adds it or replaces a z set earlier.
  Label target = Coin(0.5) ? Pick(all) : Label::Single("z");
  std::string ttype;
  std::string tsel = Names({target}, "vector", &ttype);
  Op("setitem", {{t.ssa, kTable}, {tsel, ttype}, {v.ssa, kTable}}, "{ignore_index = false}",
     Chain(t), engine_.Setitem(t.t, {target}, v.t, false));
}

void Generator::Rename() {
  TV t = PickTable();
  auto all = SingleLabels(t.t);
  if (all.empty()) return;
  auto from = Subset(all, 1, 2);
  // One new name in five is already in the table, so a rename can create duplicates or map a
  // column to itself. Otherwise a becomes n_a, and a second rename of it gives n_n_a.
  std::vector<Label> to;
  for (const Label& l : from)
    to.push_back(Coin(0.2) ? Pick(all) : Label::Single("n_" + l.levels[0].substr(2)));
  std::string t1, t2;
  std::string f = Names(from, "tuple", &t1), g = Names(to, "tuple", &t2);
  Op("rename_specified", {{t.ssa, kTable}, {f, t1}, {g, t2}}, "", Chain(t),
     engine_.RenameSpecified(t.t, from, to));
}

// Runs one operation and then resets the index of its result. Cases 0 and 2 call steps that pick
// their own table and can return without adding one, so there p is just the newest pool entry and
// t goes unread.
void Generator::ResetAfter() {
  TV t = PickTable();
  auto all = SingleLabels(t.t);
  if (all.empty()) return;
  int kind = Rand(6);
  std::string type;
  TV p;
  switch (kind) {
    case 0:
      Sort();
      p = pool_.back();
      break;
    case 1: {
      std::string sel = Names({Pick(all)}, "tuple", &type);
      std::string how = I64Scalar(0);
      // Tracked as t.t, so the engine is not told of dropped rows. The explode case below is
      // tracked the same way.
      p = Op("dropna", {{t.ssa, kTable}, {sel, type}, {how, kScalar}},
             "{ignore_index = false, is_any = true, thresh = 0 : i32}", Chain(t), t.t);
      break;
    }
    case 2:
      DropDuplicates();
      p = pool_.back();
      break;
    case 3: {
      std::string t2;
      std::string ids = Names({all[0]}, "vector", &type);
      std::string vals = Names({all.back()}, "vector", &t2);
      std::string var = Name(Label::Single("variable")), val = Name(Label::Single("value"));
      p = Op("melt", {{t.ssa, kTable}, {ids, type}, {vals, t2}, {var, kName}, {val, kName}},
             "{ignore_index = false}", Chain(t),
             engine_.Melt(t.t, {all[0]}, {all.back()}, Label::Single("variable"),
                          Label::Single("value"), false));
      break;
    }
    case 4: {
      std::string sel = Names({Pick(all)}, "tuple", &type);
      p = Op("explode", {{t.ssa, kTable}, {sel, type}}, "{ignore_index = false}", Chain(t), t.t);
      break;
    }
    // The table is concatenated with itself, so both parts have the same columns and one value
    // name stands twice in the operand list.
    default: {
      std::string tables = Fresh();
      Emit(tables + " = \"vondrel.make_tuple.table\"(" + t.ssa + ", " + t.ssa +
           ") : (!vondrel.table, !vondrel.table) -> tuple<!vondrel.table, !vondrel.table>");
      p = Op("concat", {{tables, "tuple<!vondrel.table, !vondrel.table>"}},
             "{ignore_index = false, no_align = false}", Chain(t), t.t);
    }
  }
  bool drop = Coin(0.85);
  if (Coin(0.3)) Print();  // an effect between the producer and the reset
  Op("reset_index", {{p.ssa, kTable}},
     "{allow_duplicates = false, drop = " + B(drop) + ", is_series = " + B(Coin(0.2)) + "}",
     Chain(p), engine_.ResetIndex(p.t, drop));
}

void Generator::BinopChain() {
  TV t = PickTable();
  auto all = SingleLabels(t.t);
  if (all.empty()) return;
  std::string type;
  Label c = Pick(all);
  std::string sel = Names({c}, "vector", &type);
  TV cur = Op("project", {{t.ssa, kTable}, {sel, type}}, "", Chain(t),
              engine_.Project(t.t, {c}, false, false));
  static const std::vector<std::string> kVerbs = {"add",  "mul",  "sub",     "radd",
                                                  "rmul", "rsub", "truediv", "rfloordiv",
                                                  "rmod", "eq",   "floordiv"};
  // An explicit fusion code is the operator's own (the pass trusts it as
  // the code of the operator), or 8, which keeps an operator unfused.
  static const std::map<std::string, int> kCodes = {
      {"add", 0},  {"floordiv", 1},  {"mul", 3},  {"sub", 5},   {"truediv", 6},
      {"radd", 7}, {"rfloordiv", 8}, {"rmod", 9}, {"rmul", 10}, {"rsub", 12}};
  // p is the chance of an attribute at all, and the empty string makes Op print none. A verb that
  // is not in the map, here eq, gets 8 without a further draw. For add at 0.15, codes 0 and 8 come
  // up 7.5 percent of the time each.
  auto code = [&](const std::string& verb, double p) -> std::string {
    if (!Coin(p)) return "";
    auto it = kCodes.find(verb);
    int c = it == kCodes.end() || Coin(0.5) ? 8 : it->second;
    return "{binop2_id = " + std::to_string(c) + " : i32}";
  };
  // One to four operators follow, each reading the one before. The tracked table stays that of the
  // projection, since the operators leave the column's name alone.
  int n = 1 + Rand(4);
  for (int i = 0; i < n; ++i) {
    std::string verb = Pick(kVerbs);
    if (Coin(0.2)) {
      // Projects the same column of t again, so the two operands are different values with the
      // same column.
      TV other = Op("project", {{t.ssa, kTable}, {sel, type}}, "", Chain(t), cur.t);
      cur = Op(verb + ".vector.vector", {{cur.ssa, kTable}, {other.ssa, kTable}}, code(verb, 0.15),
               Chain(cur), cur.t);
    } else {
      // Rand(5) gives 0 to 4, so the scalar is 1 to 5 and never zero.
      std::string s = I64Scalar(1 + Rand(5));
      cur = Op(verb + ".vector.scalar", {{cur.ssa, kTable}, {s, kScalar}}, code(verb, 0.15),
               Chain(cur), cur.t);
    }
  }
}

// Does not go through Op, because a print yields a chain and no table, so the pool is unchanged.
// Moving lastChain_ lets the next operation that takes the last chain, or the final return, depend
// on the print.
void Generator::Print() {
  TV t = PickTable();
  std::string c = Fresh();
  std::string in = Coin(0.7) ? lastChain_ : t.chain;
  Emit(c + " = \"vondrel.print.table\"(" + t.ssa + ", " + in +
       ") : (!vondrel.table, !tfrt.chain) -> !tfrt.chain");
  lastChain_ = c;
}

void Generator::Formatted() {
  TV t = PickTable();
  auto all = SingleLabels(t.t);
  if (all.empty()) return;
  std::string type;
  Label c = Pick(all);
  std::string sel = Names({c}, "vector", &type);
  TV p = Op("project", {{t.ssa, kTable}, {sel, type}}, "", Chain(t),
            engine_.Project(t.t, {c}, false, false));
  std::string fmt = Str("%Y"), loc = Str("C");
  // This result and the cast below are tracked as the projection's table, which keeps the column
  // name that later steps look up.
  TV s = Op("strftime", {{p.ssa, kTable}, {fmt, kStr}, {loc, kStr}}, "", Chain(p), p.t);
  static const std::vector<std::string> kTypes = {"float64", "int64", "str"};
  std::string dtype = Str(Pick(kTypes)), types = Fresh();
  Emit(types + " = \"vondrel.make_tuple.str\"(" + dtype +
       ") : (!tfrt.string) -> tuple<!tfrt.string>");
  std::string ntype;
  std::string names = Names({}, "tuple", &ntype);
  // An empty tuple of names goes with a tuple of one type.
  Op("cast", {{s.ssa, kTable}, {names, ntype}, {types, "tuple<!tfrt.string>"}}, "", Chain(s), s.t);
}

void Generator::SortedGroupby() {
  Groupby(Coin(0.5));
  // The newest entry may be the aggregation, a projection made after it, or an older table if
  // Groupby returned early.
  TV g = pool_.back();
  if (!g.t.ok()) return;
  auto all = SingleLabels(g.t);
  if (all.empty()) return;
  auto keys = Subset(all, 1, 3);
  std::string type;
  std::string sel = Names(keys, "tuple", &type);
  std::string o = Fresh(), ops, otypes;
  for (size_t i = 0; i < keys.size(); ++i) {
    std::string b = Fresh();
    // Every flag is true here, whereas SortOf draws one for each key.
    Emit(b + " = \"vond.constant.i1\"() {value = true} : () -> i1");
    ops += (i ? ", " : "") + b;
    otypes += std::string(i ? ", " : "") + "i1";
  }
  Emit(o + " = \"vondrel.make_tuple.i1\"(" + ops + ") : (" + otypes + ") -> tuple<" + otypes + ">");
  bool ignore = Coin(0.5);
  if (Coin(0.3)) Print();
  // Tracked as g.t, so the engine sees neither the sort nor the ignore_index drawn for it.
  Op("sort_values", {{g.ssa, kTable}, {sel, type}, {o, "tuple<" + otypes + ">"}},
     "{ignore_index = " + B(ignore) +
         ", is_series = false, na_pos = true, stable = " + B(Coin(0.3)) + "}",
     Chain(g), g.t);
}

void Generator::WhereGroupby() {
  TV t = PickTable();
  auto all = SingleLabels(t.t);
  if (all.size() < 2) return;
  std::string type;
  // The mask is built from all[0] and the key is all[1]. The list has no repeats, so the condition
  // and the grouping use different columns.
  std::string sel = Names({all[0]}, "vector", &type);
  TV p = Op("project", {{t.ssa, kTable}, {sel, type}}, "", Chain(t),
            engine_.Project(t.t, {all[0]}, false, false));
  std::string one = I64Scalar(1);
  TV m = Op("gt.vector.scalar", {{p.ssa, kTable}, {one, kScalar}}, "", Chain(p), p.t);
  // Each operand gets a null constant of its own, so where.scalar reads two values and not one
  // value twice.
  std::string n1 = NullScalar(), n2 = NullScalar();
  TV w = Op("where.scalar", {{t.ssa, kTable}, {m.ssa, kTable}, {n1, kScalar}, {n2, kScalar}},
            "{cond_is_series = true}", Chain(t), t.t);
  std::string ktype, ftype, ctype;
  std::string k = Names({all[1]}, "tuple", &ktype);
  std::string f = Funcs({"sum"}, true, &ftype);
  std::string empty = Names({}, "tuple", &ctype);
  // Both column arguments are empty, so no aggregated column is named in the text or to the
  // engine.
  Op("groupby_agg", {{w.ssa, kTable}, {k, ktype}, {f, ftype}, {empty, ctype}, {empty, ctype}},
     "{as_index = true, dropna = true, sort = true}", Chain(w),
     engine_.Groupby(w.t, {all[1]}, Engine::Funcs{{{"sum"}}, {true}}, {}, {}, std::nullopt, true,
                     true, true));
}

GeneratedProgram Generator::Run(int steps) {
  GeneratedProgram program;
  // Both inputs have k, which Join looks for as a shared key, and both have a, so joining them by
  // k meets a name that occurs on each side.
  program.inputs = {
      {Label::Single("k"), Label::Single("a"), Label::Single("b"), Label::Single("c"),
       Label::Single("d")},
      {Label::Single("k"), Label::Single("e"), Label::Single("f"), Label::Single("a")}};
  // The steps rely on this order: position 0 is the fallback table in Op, and position 1 is the
  // row source and the frequent right side of joins.
  pool_.push_back({"%arg0", "%c0", engine_.Input(0, program.inputs[0])});
  pool_.push_back({"%arg1", "%c0", engine_.Input(1, program.inputs[1])});
  chainMode_ = Rand(4);
  for (int i = 0; i < steps; ++i) {
    // filters_ is tested first, so no random number is spent here when it is off. FilterAfter is
    // called from nowhere else.
    if (filters_ && Coin(0.3)) {
      FilterAfter();
      continue;
    }
    // Of the 24 values three lead to Project and two to Filter, and the other steps have one each,
    // with 23 falling to the default. A new step needs a higher bound as well as a case, and a new
    // bound changes the programs that existing seeds give.
    switch (Rand(24)) {
      case 0:
      case 1:
      case 2:
        Project();
        break;
      case 3:
        Drop();
        break;
      case 4:
      case 5:
        Filter();
        break;
      case 6:
        Sort();
        break;
      case 7:
        DropDuplicates();
        break;
      case 8:
        TakeRows();
        break;
      case 9:
        Copy();
        break;
      case 10:
        Groupby(false);
        break;
      case 11:
        Groupby(true);
        break;
      case 12:
        NestedGroupbys();
        break;
      case 13:
        Join();
        break;
      case 14:
        AggregateJoins();
        break;
      case 15:
        FilteredJoin();
        break;
      case 16:
        Setitem();
        break;
      case 17:
        Rename();
        break;
      case 18:
        ResetAfter();
        break;
      case 19:
        BinopChain();
        break;
      case 20:
        Print();
        break;
      case 21:
        Formatted();
        break;
      case 22:
        SortedGroupby();
        break;
      default:
        WhereGroupby();
        break;
    }
  }
  // Results: the last tables, most under a projection of some of their
  // columns (now and then one the table lacks).
  std::vector<std::string> results, types;
  int n = 1 + Rand(3);
  for (int i = 0; i < n && i < static_cast<int>(pool_.size()); ++i) {
    // Draws from the last six entries at most, so one table can be returned twice. Projections
    // made in this loop join the pool, and a later round may project one of them again.
    TV t = pool_[pool_.size() - 1 - Rand(std::min<int>(pool_.size(), 6))];
    auto all = Coin(0.5) ? AllLabels(t.t) : SingleLabels(t.t);
    if (!all.empty() && Coin(0.7)) {
      auto labels = Subset(all, 1, 3);
      if (Coin(0.15)) {
        // A column the table may lack: one of some input, or none at all.
        const auto& input = program.inputs[Rand(2)];
        labels.push_back(Coin(0.3) ? Label::Single("zz") : input[Rand(input.size())]);
      }
      std::string type;
      std::string sel = Names(labels, "vector", &type);
      // With mayFail a request for a column that is not there stays in the text, and its result is
      // returned.
      t = Op("project", {{t.ssa, kTable}, {sel, type}}, "", Chain(t),
             engine_.Project(t.t, labels, false, false), /*mayFail=*/true);
    }
    results.push_back(t.ssa);
    types.push_back(kTable);
  }
  // The last chain is returned after the tables. An earlier chain that no later operation consumed
  // does not reach the return.
  results.push_back(lastChain_);
  types.push_back(kChain);
  std::string rs, ts;
  for (size_t i = 0; i < results.size(); ++i) {
    rs += (i ? ", " : "") + results[i];
    ts += (i ? ", " : "") + types[i];
  }
  Emit("\"tfrt.return\"(" + rs + ") : (" + ts + ") -> ()");
  // Assembled at the end, because the signature needs the result types, which are known only once
  // the results are chosen. The same string ts serves the signature and the return, so they cannot
  // disagree.
  program.text =
      "module {\n  func.func @main(%arg0: !vondrel.table, %arg1: !vondrel.table, "
      "%c0: !tfrt.chain) -> (" +
      ts + ") {\n" + body_ + "  }\n}\n";
  return program;
}

}  // namespace

// Each call builds its own Generator, so nothing carries over between programs. The steps argument
// counts rounds and not operations: one round may emit many lines, or none if its table lacks the
// columns it needs.
GeneratedProgram GenerateProgram(uint64_t seed, int steps, bool filters) {
  // The programs with more filters come from a stream of their own.
  return Generator(filters ? seed ^ 0x9e3779b97f4a7c15ull : seed, filters).Run(steps);
}

}  // namespace vondrel::testing
