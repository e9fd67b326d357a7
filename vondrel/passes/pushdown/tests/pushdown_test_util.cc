/*
 * Builds MLIR test modules from a line-based notation, parses them and runs the pushdown pass over
 * them with made-up inputs. Program hands the argument list to an Expander, which turns the body
 * into generic-form operations one line at a time and records value types as it goes, so a value
 * must be defined above its use. Parse turns the resulting text into a Parsed, which owns the
 * module that RunPushdown later works on in place. Inputs and FakeBackend stand for the request:
 * table inputs are async values whose payload the backend reads metadata from.
 */
#include "vondrel/passes/pushdown/tests/pushdown_test_util.h"

#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <mlir/IR/Verifier.h>
#include <mlir/Parser/Parser.h>
#include <mlir/Pass/PassManager.h>

#include "runtime/logging.h"
#include "vondrel/passes/function_pass.h"
#include "vondrel/passes/print.h"
#include "vondrel/passes/pushdown/pushdown.h"

namespace pushdown::testing {

namespace {

// A type that is not found here is used as written, so full MLIR types work in an argument list
// too. The entry names is a tuple of exactly one column name.
const std::map<std::string, std::string> kShortTypes = {
    {"table", "!vondrel.table"},
    {"chain", "!tfrt.chain"},
    {"meta", "!vondrel.metadata"},
    {"csvopts", "!vondrel.read_csv_options"},
    {"aggopts", "!vondrel.aggregate_options"},
    {"pyobj", "!vondrel.pyobj"},
    {"scalar", "!vondrel.scalar"},
    {"string", "!tfrt.string"},
    {"i1", "i1"},
    {"names", "tuple<!vondrel.column_name>"},
};

constexpr const char* kCN = "!vondrel.column_name";
constexpr const char* kTable = "!vondrel.table";
constexpr const char* kChain = "!tfrt.chain";
constexpr const char* kOptStr = "!vondrel.optional<!tfrt.string>";

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// An empty list gives an empty string, which the callers rely on for tuple<>, for empty operand
// lists and for functions without results.
std::string Join(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? sep : "") + items[i];
  return out;
}

// Holds the state of one program. Module appends to out_ without clearing it, so an instance
// serves a single body. Helper values get the result's name plus a suffix, such as %a_s and %a_k
// for %a, so a body must not define names that collide with these.
class Expander {
 public:
  explicit Expander(const std::string& args) {
    // Arguments are cut at commas without regard to brackets, so an argument type cannot itself
    // contain a comma. A piece without a colon is skipped, which makes an empty list give a main
    // without arguments. For example, "%t: table" records %t as !vondrel.table and adds "%t:
    // !vondrel.table" to the signature.
    for (const std::string& part : Split(args, ',')) {
      auto colon = part.find(':');
      if (colon == std::string::npos) continue;
      std::string name = Trim(part.substr(0, colon));
      std::string type = Trim(part.substr(colon + 1));
      auto it = kShortTypes.find(type);
      if (it != kShortTypes.end()) type = it->second;
      types_[name] = type;
      args_.push_back(name + ": " + type);
    }
  }

  std::string Module(const std::string& body) {
    std::istringstream in(body);
    // The body has to be expanded before the signature is put together, because the result types
    // become known only when the return line is reached.
    for (std::string line; std::getline(in, line);) Line(Trim(line));
    return "module {\n  func.func @main(" + Join(args_, ", ") + ") -> (" +
           Join(resultTypes_, ", ") + ") {\n" + out_ + "  }\n}\n";
  }

 private:
  static std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep)) parts.push_back(part);
    return parts;
  }
  static std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    // Blank text becomes empty, which is what lets Line skip blank lines in a body.
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
  }

  std::string TypeOf(const std::string& value) {
    auto it = types_.find(value);
    // Reached for a misspelled name, a use above the definition, or a bare %p where the operation
    // has several results and the names are %p#0 and %p#1.
    if (it == types_.end()) throw std::runtime_error("unknown value in test program: " + value);
    return it->second;
  }

  // One operation in generic form; `results` names the value (%v, or %v:n).
  void Emit(const std::string& v, const std::string& op, const std::vector<std::string>& operands,
            const std::vector<std::string>& resultTypes, const std::string& attrs = "") {
    std::vector<std::string> operandTypes;
    // Operand types come from earlier lines, so short forms never spell them out. An unknown
    // operand throws here, before anything is added to out_.
    for (const std::string& o : operands) operandTypes.push_back(TypeOf(o));
    std::string line = "    ";
    if (!resultTypes.empty()) {
      line += v;
      // The result count is written only for several results: a project into %p starts with "%p:2
      // = ", a name into %a with "%a = ". An operation without results gets no left-hand side at
      // all.
      if (resultTypes.size() > 1) line += ":" + std::to_string(resultTypes.size());
      line += " = ";
    }
    line += "\"" + op + "\"(" + Join(operands, ", ") + ")";
    if (!attrs.empty()) line += " {" + attrs + "}";
    line += " : (" + Join(operandTypes, ", ") + ") -> ";
    line += resultTypes.size() == 1 ? resultTypes[0] : "(" + Join(resultTypes, ", ") + ")";
    out_ += line + "\n";
    // Types are stored under the names that later lines use: a single result as %v, several as
    // %v#0, %v#1 and so on. With no results the loop records nothing.
    if (resultTypes.size() == 1) {
      types_[v] = resultTypes[0];
    } else {
      for (size_t i = 0; i < resultTypes.size(); ++i)
        types_[v + "#" + std::to_string(i)] = resultTypes[i];
    }
  }

  // Table operations yield the table as result 0 and the chain as result 1, so later lines refer
  // to %v#0 and %v#1.
  void TableOp(const std::string& v, const std::string& op,
               const std::vector<std::string>& operands, const std::string& attrs = "") {
    Emit(v, op, operands, {kTable, kChain}, attrs);
  }

  std::string String(const std::string& v, const std::string& text) {
    Emit(v, "vond.get_string", {}, {"!tfrt.string"}, "value = \"" + text + "\"");
    return v;
  }

  // The word may stand anywhere after the kind, so flags can follow the operands in any order. The
  // result is text for an MLIR boolean attribute.
  std::string Flag(const std::vector<std::string>& w, const std::string& word) {
    for (const auto& x : w)
      if (x == word) return "true";
    return "false";
  }

  void Line(const std::string& line) {
    if (line.empty() || line.rfind("//", 0) == 0) return;
    std::vector<std::string> w = Words(line);
    if (w[0] == "return") {
      std::vector<std::string> ops(w.begin() + 1, w.end());
      std::vector<std::string> types;
      for (const auto& o : ops) types.push_back(TypeOf(o));
      // The types of the returned values become main's result types. Without a return line the
      // signature has an empty result list.
      resultTypes_ = types;
      out_ += "    \"tfrt.return\"(" + Join(ops, ", ") + ") : (" + Join(types, ", ") + ") -> ()\n";
      return;
    }
    // Lines that are not of the form "%v = word" pass through as MLIR. A quote at the start of the
    // third word marks an operation already in generic form. The size test comes first because the
    // later tests index into the words.
    if (w.size() < 3 || w[1] != "=" || w[0][0] != '%' || w[2][0] == '"') {
      Raw(line);
      return;
    }
    const std::string v = w[0];
    const std::string kind = w[2];
    std::vector<std::string> a(w.begin() + 3, w.end());
    // Operands count from 0 after the kind, so in "%p = project %t %l %c" arg(0) is %t. A missing
    // one throws with the whole line in the message; surplus words are ignored by the forms that
    // take a fixed number.
    auto arg = [&](size_t i) {
      if (i >= a.size()) throw std::runtime_error("missing operand in: " + line);
      return a[i];
    };
    if (kind == "name" || kind == "iname") {
      std::string scalar;
      if (kind == "name") {
        // The label is a single word. With no word the label is the empty string, whereas iname
        // throws when its number is missing.
        String(v + "_s", a.empty() ? "" : a[0]);
        Emit(v + "_k", "vondrel.make_scalar.str", {v + "_s"}, {"!vondrel.scalar"});
      } else {
        Emit(v + "_c", "vond.constant.i64", {}, {"i64"}, "value = " + arg(0) + " : i64");
        Emit(v + "_k", "vondrel.make_scalar.i64", {v + "_c"}, {"!vondrel.scalar"});
      }
      Emit(v + "_e", "vondrel.make_column_name_element.from_scalar", {v + "_k"},
           {"!vondrel.column_name_element"});
      Emit(v, "vondrel.make_column_name.from_scalar", {v + "_e"}, {kCN});
    } else if (kind == "tuple") {
      // The tuple type needs one element per operand: two operands give a tuple of two column
      // names, none gives tuple<>.
      std::vector<std::string> elems(a.size(), kCN);
      Emit(v, "vondrel.make_tuple.column_name", a, {"tuple<" + Join(elems, ", ") + ">"});
    } else if (kind == "cols") {
      Emit(v, "vondrel.make_vector_or_scalar_of_column_name.from_vector", a,
           {"!vondrel.vector_or_scalar_of_column_name"});
    } else if (kind == "col") {
      Emit(v, "vondrel.make_vector_or_scalar_of_column_name.from_scalar", {arg(0)},
           {"!vondrel.vector_or_scalar_of_column_name"});
    } else if (kind == "scalar") {
      Emit(v + "_c", "vond.constant.i64", {}, {"i64"}, "value = " + arg(0) + " : i64");
      Emit(v, "vondrel.make_scalar.i64", {v + "_c"}, {"!vondrel.scalar"});
    } else if (kind == "str") {
      // Only the first word is taken, since the line was split at whitespace; no word gives an
      // empty string.
      String(v, a.empty() ? "" : a[0]);
    } else if (kind == "bool") {
      Emit(v, "vond.constant.i1", {}, {"i1"}, "value = " + arg(0));
    } else if (kind == "funcs") {
      std::vector<std::string> entries;
      for (size_t i = 0; i < a.size(); ++i) {
        std::string e = v + "_" + std::to_string(i);
        std::vector<std::string> texts = Split(a[i], ',');
        std::vector<std::string> strings;
        for (size_t j = 0; j < texts.size(); ++j)
          strings.push_back(String(e + "_" + std::to_string(j), texts[j]));
        // The comma decides, not the number of texts. For "%f = funcs sum max,min", %f_0 is a
        // scalar over %f_0_0 and %f_1 a vector over %f_1_0 and %f_1_1. Split drops an empty last
        // piece, so "max," gives a list of one.
        bool list = a[i].find(',') != std::string::npos;
        Emit(e,
             list ? "vondrel.make_vector_or_scalar_of_str.from_vector"
                  : "vondrel.make_vector_or_scalar_of_str.from_scalar",
             strings, {"!vondrel.vector_or_scalar_of_str"});
        entries.push_back(e);
      }
      std::vector<std::string> elems(entries.size(), "!vondrel.vector_or_scalar_of_str");
      Emit(v, "vondrel.make_tuple.vector_or_scalar_of_str", entries,
           {"tuple<" + Join(elems, ", ") + ">"});
    } else if (kind == "nullopt") {
      Emit(v, "vondrel.make_nullopt.string", {}, {kOptStr});
    } else if (kind == "opt") {
      String(v + "_s", arg(0));
      Emit(v, "vondrel.make_optional.string", {v + "_s"}, {kOptStr});
    } else if (kind == "project" || kind == "project_intersect") {
      TableOp(v, "vondrel." + kind, {arg(0), arg(1), arg(2)});
    } else if (kind == "filter") {
      TableOp(v, "vondrel.filter", {arg(0), arg(1), arg(2)}, "no_align = " + Flag(a, "no_align"));
    } else if (kind == "copy") {
      // The notation leaves out the boolean operand; it is fixed to false and goes between the
      // table and the chain.
      Emit(v + "_f", "vond.constant.i1", {}, {"i1"}, "value = false");
      TableOp(v, "vondrel.copy", {arg(0), v + "_f", arg(1)});
    } else if (kind == "sort") {
      Emit(v + "_o", "vondrel.make_tuple.i1", {}, {"tuple<>"});
      TableOp(v, "vondrel.sort_values", {arg(0), arg(1), v + "_o", arg(2)},
              "ignore_index = " + Flag(a, "ignore") +
                  ", is_series = false, na_pos = true, stable = false");
    } else if (kind == "binop") {
      TableOp(v, "vondrel." + arg(0), {arg(1), arg(2), arg(3)});
    } else if (kind == "isnull") {
      TableOp(v, "vondrel.isnull", {arg(0), arg(1)});
    } else if (kind == "join") {
      // join %l %r how %on %left_on %right_on %chain [%lsuffix %rsuffix]
      String(v + "_h", arg(2));
      // One absent optional serves both suffix operands when the line gives none.
      Emit(v + "_ls", "vondrel.make_nullopt.string", {}, {kOptStr});
      // Words 7 and 8 may be suffix values or flags, so the count alone is not enough: "left_index
      // right_index" after the chain also makes nine words, and the leading % tells them apart.
      // The chain is word 6 in the notation but the last operand of the operation.
      const bool suffixes = a.size() > 8 && a[7].rfind('%', 0) == 0;
      TableOp(v, "vondrel.join",
              {arg(0), arg(1), v + "_h", arg(3), arg(4), arg(5), suffixes ? arg(7) : v + "_ls",
               suffixes ? arg(8) : v + "_ls", arg(6)},
              "leftIndex = " + Flag(a, "left_index") + ", rightIndex = " + Flag(a, "right_index"));
    } else if (kind == "groupby_agg") {
      TableOp(v, "vondrel.groupby_agg", {arg(0), arg(1), arg(2), arg(3), arg(4), arg(5)},
              "as_index = true, dropna = true, sort = true");
    } else if (kind == "groupby_select_agg") {
      TableOp(v, "vondrel.groupby_select_agg",
              {arg(0), arg(1), arg(2), arg(3), arg(4), arg(5), arg(6)},
              "as_index = true, dropna = true, sort = true");
    } else if (kind == "drop_duplicates") {
      String(v + "_k", "first");
      TableOp(v, "vondrel.drop_duplicates", {arg(0), arg(1), v + "_k", arg(2)},
              "ignore_index = " + Flag(a, "ignore") + ", keep_org_index_when_no_dup = false");
    } else if (kind == "rename") {
      TableOp(v, "vondrel.rename_specified", {arg(0), arg(1), arg(2), arg(3)});
    } else if (kind == "where") {
      Emit(v + "_ax_c", "vond.constant.i64", {}, {"i64"}, "value = 0 : i64");
      Emit(v + "_ax", "vondrel.make_scalar.i64", {v + "_ax_c"}, {"!vondrel.scalar"});
      TableOp(v, "vondrel.where.scalar", {arg(0), arg(1), arg(2), v + "_ax", arg(3)},
              "cond_is_series = false");
    } else if (kind == "take_rows") {
      TableOp(v, "vondrel.take_rows", {arg(0), arg(1), arg(2)},
              "check_boundary = false, check_negative = false, ignore_index = false, "
              "is_scalar = false");
    } else if (kind == "aggregate") {
      // The function is always "sum"; the fourth word is the axis number and goes straight into
      // the attribute.
      String(v + "_f_s", "sum");
      Emit(v + "_f", "vondrel.make_vector_or_scalar_of_str.from_scalar", {v + "_f_s"},
           {"!vondrel.vector_or_scalar_of_str"});
      TableOp(v, "vondrel.aggregate", {arg(0), v + "_f", arg(1), arg(2)},
              "axis = " + arg(3) + " : i32");
    } else if (kind == "tables") {
      std::vector<std::string> elems(a.size(), kTable);
      Emit(v, "vondrel.make_tuple.table", a, {"tuple<" + Join(elems, ", ") + ">"});
    } else if (kind == "concat") {
      TableOp(v, "vondrel.concat", {arg(0), arg(1)}, "ignore_index = false, no_align = false");
    } else if (kind == "setitem") {
      TableOp(v, "vondrel.setitem", {arg(0), arg(1), arg(2), arg(3)}, "ignore_index = false");
    } else if (kind == "read_csv") {
      String(v + "_p", "t.csv");
      // The readers and from_pandas have a table as their single result and no chain, so the table
      // is plain %v here, not %v#0.
      Emit(v, "vondrel.read_csv_with_metadata", {v + "_p", arg(0), arg(1)}, {kTable});
    } else if (kind == "read_parquet") {
      String(v + "_p", "t.parquet");
      Emit(v, "vondrel.read_parquet_with_metadata", {v + "_p", arg(0), arg(1)}, {kTable});
    } else if (kind == "from_pandas") {
      Emit(v, "vondrel.from_pandas.frame.metadata", {arg(0), arg(1)}, {kTable});
    } else if (kind == "print") {
      // The chain is the single result, so the next line takes it as %v.
      Emit(v, "vondrel.print.table", {arg(0), arg(1)}, {kChain});
    } else if (kind == "write_csv") {
      String(v + "_p", "out.csv");
      String(v + "_sep", ",");
      Emit(v, "vondrel.write_csv", {arg(0), v + "_p", v + "_sep", v + "_sep", arg(1)}, {kChain},
           "header = true, index = true, quoting_style = 0 : i32");
    } else if (kind == "to_pandas") {
      Emit(v, "vondrel.to_pandas.frame.metadata", {arg(0), arg(1)},
           {"!vondrel.pyobj", "!vondrel.metadata", kChain});
    } else if (kind == "shape") {
      Emit(v, "vondrel.get_shape", {arg(0), arg(1)}, {"!vondrel.shape", kChain});
    } else {
      // An unknown kind is not rejected here. The line goes on as MLIR text, so a misspelled short
      // form shows up when the module is parsed.
      Raw(line);
    }
  }

  // A line in generic form: kept, its results typed from the text after
  // its last "->".
  void Raw(const std::string& line) {
    out_ += "    " + line + "\n";
    size_t eq = line.find(" = ");
    size_t arrow = line.rfind("->");
    // The line is already in out_; it just adds no types. A short form that later uses such a
    // result throws in TypeOf.
    if (line[0] != '%' || eq == std::string::npos || arrow == std::string::npos) return;
    std::string name = line.substr(0, eq);
    int count = 1;
    if (size_t colon = name.find(':'); colon != std::string::npos) {
      count = std::stoi(name.substr(colon + 1));
      name = name.substr(0, colon);
    }
    std::string types = Trim(line.substr(arrow + 2));
    if (count == 1) {
      types_[name] = types;
      return;
    }
    // Several result types stand in parentheses, which are removed before splitting. For "%r:2 =
    // ... -> (i64, tuple<i1, i1>)" this leaves "i64, tuple<i1, i1>".
    types = types.substr(1, types.size() - 2);
    // Split at top-level commas.
    std::vector<std::string> parts;
    int depth = 0;
    std::string part;
    for (char ch : types) {
      if (ch == '<' || ch == '(') ++depth;
      if (ch == '>' || ch == ')') --depth;
      // A comma inside brackets belongs to a type. In the example above the first comma is at
      // depth 0 and splits, the second is at depth 1 and stays, giving %r#0 as i64 and %r#1 as
      // tuple<i1, i1>.
      if (ch == ',' && depth == 0) {
        parts.push_back(Trim(part));
        part.clear();
      } else {
        part += ch;
      }
    }
    // The last type has no comma after it, so it is added once the loop ends.
    parts.push_back(Trim(part));
    for (size_t i = 0; i < parts.size(); ++i) types_[name + "#" + std::to_string(i)] = parts[i];
  }

  std::map<std::string, std::string> types_;
  std::vector<std::string> args_;
  std::vector<std::string> resultTypes_;
  std::string out_;
};

}  // namespace

std::string Program(const std::string& args, const std::string& body) {
  return Expander(args).Module(body);
}

std::shared_ptr<vondrel::Metadata> Meta(const std::vector<std::string>& data,
                                        const std::vector<std::string>& index) {
  auto columns = [](const std::vector<std::string>& names) {
    std::vector<std::shared_ptr<vondrel::ColumnMetadata>> out;
    for (const auto& n : names) {
      std::shared_ptr<vondrel::ColumnName> name;
      if (n.empty()) {
        // An empty string stands for the unnamed label, so a label whose text is empty cannot be
        // made here. The same holds for text starting with '#': "#7" becomes the integer 7, and
        // std::stoll throws if no number follows.
        name = vondrel::ColumnName::None();
      } else if (n[0] == '#') {
        name = vondrel::ColumnName::Single(
            std::make_shared<vondrel::I64Scalar>(std::stoll(n.substr(1)), true));
      } else {
        name = vondrel::ColumnName::Single(n);
      }
      out.push_back(std::make_shared<vondrel::ColumnMetadata>(name));
    }
    return out;
  };
  // The last argument is true only from two index labels on: {} and {"a"} give false, {"a", "b"}
  // gives true.
  return std::make_shared<vondrel::Metadata>(columns(data), columns(index),
                                             vondrel::ColumnName::None(), index.size() > 1);
}

std::shared_ptr<vondrel::Metadata> FakeBackend::GetMetadata(tsl::AsyncValue* value) const {
  // Counts every query, including those for null or for a value that is not a FakeTable, so tests
  // can check how often the backend was asked.
  ++calls;
  const FakeTable* table = value ? value->GetIfType<FakeTable>() : nullptr;
  return table ? table->metadata : nullptr;
}

Inputs& Inputs::table(std::shared_ptr<vondrel::Metadata> metadata) {
  values_.push_back(tsl::MakeAvailableAsyncValue<FakeTable>(FakeTable{std::move(metadata)}));
  return *this;
}

Inputs& Inputs::metadata(std::shared_ptr<vondrel::Metadata> metadata) {
  values_.push_back(
      tsl::MakeAvailableAsyncValue<std::shared_ptr<vondrel::Metadata>>(std::move(metadata)));
  return *this;
}

Inputs& Inputs::other() {
  values_.push_back(tsl::MakeAvailableAsyncValue<int>(0));
  return *this;
}

// The pointers are borrowed: values_ holds the references, so the Inputs object must outlive their
// use. Their order is the order of the calls that added them, which has to match main's arguments.
std::vector<tsl::AsyncValue*> Inputs::values() const {
  std::vector<tsl::AsyncValue*> out;
  for (const auto& v : values_) out.push_back(v.get());
  return out;
}

mlir::func::FuncOp Parsed::main() const {
  mlir::func::FuncOp found;
  mlir::ModuleOp m = module.get();
  m->walk([&](mlir::func::FuncOp f) {
    if (f.getSymName() == "main") found = f;
  });
  return found;
}

// The short-circuit makes n drop only on a name match. With n = 1 the first match lowers it to 0
// and the second is taken; after that !found stops further changes.
mlir::Operation* Parsed::op(const std::string& name, int n) const {
  mlir::Operation* found = nullptr;
  mlir::ModuleOp m = module.get();
  m->walk([&](mlir::Operation* op) {
    if (!found && op->getName().getStringRef() == name && n-- == 0) found = op;
  });
  return found;
}

int Parsed::count(const std::string& name) const {
  int n = 0;
  module.get()->walk([&](mlir::Operation* op) { n += op->getName().getStringRef() == name; });
  return n;
}

std::string Parsed::text() const { return vondrel::ToString(module.get()); }

std::string Parsed::ir() const {
  std::string text;
  llvm::raw_string_ostream os(text);
  module.get()->print(os);
  return text;
}

bool Parsed::verifies() const { return mlir::succeeded(mlir::verify(module.get())); }

Parsed Parse(vondrel::VondrelContext& context, const std::string& program) {
  Parsed parsed;
  parsed.module = mlir::parseSourceString<mlir::ModuleOp>(program, context.getContext());
  // A failed expectation does not stop the test, so the caller can receive a Parsed with a null
  // module.
  EXPECT_TRUE(parsed.module) << "program does not parse:\n" << program;
  return parsed;
}

Parsed ProgramTest::Parse(const std::string& args, const std::string& body) {
  // The qualifier is needed because the member Parse hides the free function. Inside this
  // namespace, testing means pushdown::testing, not GoogleTest's namespace.
  Parsed parsed = testing::Parse(context_, Program(args, body));
  // The module is tested first so that verifies() is not called on a null module.
  EXPECT_TRUE(parsed.module && parsed.verifies());
  return parsed;
}

bool RunPushdown(vondrel::VondrelContext& context, Parsed& parsed, const std::string& options,
                 const std::vector<tsl::AsyncValue*>& inputs,
                 const vondrel::PassBackendInterface& backend) {
  std::unique_ptr<vondrel::FunctionPass> pass = vondrel::CreatePushdownPass(options);
  if (!pass) return false;
  // The call state must be set before the pass is added, because std::move hands ownership to the
  // pass manager and leaves the pointer empty.
  pass->setCallState(inputs, backend);
  mlir::PassManager pm(context.getContext(), "builtin.module");
  pm.enableVerifier(true);
  // The manager is anchored on the module while the pass works on functions, hence the nesting.
  pm.nest("func.func").addPass(std::move(pass));
  return mlir::succeeded(pm.run(*parsed.module));
}

LogCapture::LogCapture() { vond::log::SetStreamSink(stream_); }

// The sink is set back before stream_ is destroyed, since a destructor's body runs before its
// members go away. It goes to std::cerr whatever was set earlier, so captures should not overlap.
LogCapture::~LogCapture() { vond::log::SetStreamSink(std::cerr); }

std::string LogCapture::text() const { return stream_.str(); }

bool DetailLogging() { return vond::log::LogMessage::getMinLogLevel() > 3; }

}  // namespace pushdown::testing
