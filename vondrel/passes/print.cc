/*
 * Turns IR values, operations and whole functions into short text by walking back from each value
 * to the operation that defines it. The free ToString functions find the enclosing function, build
 * a fresh IRPrinter, have it name the entry block's values, and then print. Inside the printer,
 * operands go through printValue, which writes a known name or picks an in-place form by type; the
 * free print functions supply most of those forms. The map names_ ties this together, holding both
 * names and texts already written. So initValueNames has to run before any printing: result names
 * are looked up there, and numbering uses the map's size.
 */
#include "vondrel/passes/print.h"

#include <llvm/Support/ConvertUTF.h>
#include <llvm/Support/Format.h>
#include <mlir/Dialect/Func/IR/FuncOps.h>
#include <mlir/IR/BuiltinTypes.h>

#include "tfrt/compiler/tfrt_dialect.h"
#include "vondrel/dialect/vondrel_ops.h"
#include "vondrel/passes/compiler_log.h"
#include "vondrel/passes/ir_helpers.h"

namespace vondrel {

namespace {

// A value that has no defining operation (or lacks what its form reads)
// where a constant, name or list is printed in place.
constexpr llvm::StringLiteral kUnsupportedValue = "<<UNSUPPORTED VALUE>>";

bool IsChain(mlir::Type type) { return llvm::isa<tfrt::compiler::ChainType>(type); }

// Result types that are written in place where they are used.
bool IsInPlaceType(mlir::Type type) {
  // An operation whose results are all of these types gets no line and no name, so its content
  // shows up just where an operand is written in place.
  return llvm::isa<ColumnNameType, ColumnNameElementType, VectorOrScalarOfColumnNameType,
                   VectorOrScalarOfStrType, ScalarType, mlir::IntegerType, mlir::TupleType,
                   tfrt::compiler::ChainType, tfrt::compiler::StringType>(type);
}

// Operations listed on a line of their own although their results are of
// in-place types.
bool IsAlwaysShown(mlir::Operation* op) {
  // shouldPrint also decides naming, so printValue shows results of these operations by name, such
  // as %v5, and does not look for an in-place form.
  return llvm::isa<AggregateColumnScalarOp, MakeTupleOfTableOp, ToCsvOp, WriteCsvOp>(op);
}

// The operand `index` of the value's defining operation, or null.
mlir::Value DefOperand(mlir::Value value, unsigned index) {
  // A null value, a block argument and a missing operand all give null. The print functions below
  // test for null themselves, so calls can be nested without checks in between.
  mlir::Operation* op = value ? value.getDefiningOp() : nullptr;
  if (!op || op->getNumOperands() <= index) return {};
  return op->getOperand(index);
}

// Longest string written in full, in bytes; a longer one is cut at a
// character boundary and its length noted: 'abc...' (100000 bytes).
constexpr size_t kMaxStringBytes = 200;
// Longest in-place text written at each use. In a function's listing a
// longer one is written once, on a line of its own under a name ("%c<n>"),
// and used by that name; so the listing grows with the program, not with
// the uses of its constants.
constexpr size_t kMaxInPlaceBytes = 80;
// Longest in-place text at all; the rest is cut ("...").
constexpr size_t kMaxTextBytes = 2000;

// Writes `text` so that it reads as one line of valid UTF-8: the quote and
// the backslash escaped, line ends and tabs as \n \r \t, other control
// characters (C0, DEL, C1, U+2028, U+2029) and bytes that are not UTF-8 as
// \xHH or \uHHHH. Stops after kMaxStringBytes of `text` when `cut`.
void PrintEscaped(llvm::raw_ostream& os, llvm::StringRef text, bool cut) {
  const auto* p = reinterpret_cast<const llvm::UTF8*>(text.data());
  const auto* end = p + text.size();
  // The loop starts characters before `stop` but checks them against `end`, so one that straddles
  // the limit is written whole: a three-byte character at offset 199 is copied up to offset 202.
  const auto* stop = cut && text.size() > kMaxStringBytes ? p + kMaxStringBytes : end;
  while (p < stop) {
    const unsigned char c = *p;
    if (c < 0x80) {
      switch (c) {
        case '\'':
          os << "\\'";
          break;
        // Doubling the backslash keeps a literal backslash followed by n apart from an escaped
        // line end.
        case '\\':
          os << "\\\\";
          break;
        case '\n':
          os << "\\n";
          break;
        case '\r':
          os << "\\r";
          break;
        case '\t':
          os << "\\t";
          break;
        default:
          if (c < 0x20 || c == 0x7f) {
            os << llvm::format("\\x%02x", c);
          } else {
            os << static_cast<char>(c);
          }
      }
      ++p;
      continue;
    }
    const unsigned n = llvm::getNumBytesForUTF8(c);
    // The length test comes first so that a sequence broken off at the end of the text is not
    // taken as whole. Just one byte is consumed on failure, and decoding resumes at the next: a
    // final E2 82 gives \xe2\x82.
    if (n > size_t(end - p) || !llvm::isLegalUTF8Sequence(p, p + n)) {
      os << llvm::format("\\x%02x", c);
      ++p;
      continue;
    }
    llvm::UTF32 code = 0;
    const llvm::UTF8* from = p;
    llvm::UTF32* to = &code;
    llvm::ConvertUTF8toUTF32(&from, p + n, &to, to + 1, llvm::strictConversion);
    if ((code >= 0x80 && code <= 0x9f) || code == 0x2028 || code == 0x2029) {
      os << llvm::format("\\u%04x", code);
    } else {
      os.write(reinterpret_cast<const char*>(p), n);
    }
    p += n;
  }
  if (stop != end) os << "...";
}

void PrintQuotedString(llvm::raw_ostream& os, mlir::Value value) {
  auto text = TryGetStringValue(value);
  if (!text) {
    os << kUnsupportedValue;
    return;
  }
  os << "'";
  PrintEscaped(os, *text, /*cut=*/true);
  os << "'";
  // The noted length is that of the source text, before escaping. Exactly 200 bytes are written
  // without a note; 250 bytes give the cut text and (250 bytes).
  if (text->size() > kMaxStringBytes) os << " (" << text->size() << " bytes)";
}

// A stream into a string that keeps at most `limit` bytes (cut at a UTF-8
// character boundary) and notes that it dropped the rest.
class BoundedStringStream : public llvm::raw_ostream {
 public:
  BoundedStringStream(std::string& out, size_t limit) : out_(out), limit_(limit) {
    // Without a buffer each write reaches write_impl at once, so the string and cut() are up to
    // date while the stream is still alive, which printValue relies on.
    SetUnbuffered();
  }
  bool cut() const { return cut_; }

 private:
  void write_impl(const char* data, size_t size) override {
    // Once cut, later writes are dropped even if they would fit, since trimming a broken character
    // can leave a few bytes free and text after a gap would mislead.
    if (cut_) return;
    if (out_.size() + size <= limit_) {
      out_.append(data, size);
      return;
    }
    // The subtraction cannot wrap as long as the string starts within the limit; printValue starts
    // with an empty one.
    out_.append(data, limit_ - out_.size());
    cut_ = true;
    // Drop the last character if the cut left it incomplete.
    size_t last = out_.size();
    // Steps back over at most three continuation bytes to reach the lead byte. With a limit of
    // 2000 and E2 82 as the last two bytes, the lead is at 1998 and needs 1998 + 3 = 2001 bytes,
    // so the string shrinks to 1998. A complete character passes the test and stays.
    while (last > 0 && out_.size() - last < 3 &&
           (static_cast<unsigned char>(out_[last - 1]) & 0xC0) == 0x80)
      --last;
    if (last > 0) {
      const auto lead = static_cast<unsigned char>(out_[last - 1]);
      if (lead >= 0xC0 && last - 1 + llvm::getNumBytesForUTF8(lead) > out_.size())
        out_.resize(last - 1);
    }
  }
  uint64_t current_pos() const override { return out_.size(); }

  // Held by reference, so the caller's string must outlive the stream.
  std::string& out_;
  size_t limit_;
  bool cut_ = false;
};

template <typename Fn>
void Join(llvm::raw_ostream& os, mlir::OperandRange operands, Fn&& fn) {
  bool first = true;
  for (mlir::Value operand : operands) {
    if (!first) os << ", ";
    first = false;
    fn(operand);
  }
}

// The function that holds the operation directly, or the operation itself.
mlir::func::FuncOp FunctionOf(mlir::Operation* op) {
  if (!op) return {};
  if (auto func = llvm::dyn_cast<mlir::func::FuncOp>(op)) return func;
  // Looks one level up and no further: an operation nested in another operation's region gives
  // null, and initValueNames would not have named its results either.
  return llvm::dyn_cast_or_null<mlir::func::FuncOp>(op->getParentOp());
}

}  // namespace

// ---- in-place forms -------------------------------------------------------

void printScalar(llvm::raw_ostream& os, mlir::Value value) {
  mlir::Operation* op = value ? value.getDefiningOp() : nullptr;
  if (!op) {
    os << kUnsupportedValue;
    return;
  }
  mlir::Value operand = DefOperand(value, 0);
  // A timestamp is written as its bare integer, with no unit, so in the text it looks the same as
  // an integer scalar.
  if (llvm::isa<MakeScalarIntOp, MakeScalarTimestampNsOp>(op)) {
    if (auto v = TryGetIntegerValue(operand))
      os << *v;
    else
      os << kUnsupportedValue;
  } else if (llvm::isa<MakeScalarUI64Op>(op)) {
    if (auto v = TryGetUnsignedIntegerValue(operand))
      os << *v;
    else
      os << kUnsupportedValue;
  } else if (llvm::isa<MakeScalarF64Op>(op)) {
    if (auto v = TryGetDoubleValue(operand))
      os << *v;
    else
      os << kUnsupportedValue;
  } else if (llvm::isa<MakeScalarStrOp>(op)) {
    PrintQuotedString(os, operand);
  } else if (llvm::isa<MakeInvalidScalarNullOp>(op)) {
    // This operation is recognised by its kind alone; the operand fetched above may be null here.
    os << "None";
  } else {
    os << "<<UNSUPPORTED SCALAR: " << op->getName().getStringRef() << ">>";
  }
}

void printColumnNameElement(llvm::raw_ostream& os, mlir::Value value) {
  mlir::Operation* op = value ? value.getDefiningOp() : nullptr;
  if (!op) {
    os << kUnsupportedValue;
    return;
  }
  if (llvm::isa<MakeColumnNameElementFromScalarOp>(op)) {
    printScalar(os, DefOperand(value, 0));
    return;
  }
  // Any other defining operation is read as a list of scalars, giving for example ('a', 1).
  os << "(";
  Join(os, op->getOperands(), [&](mlir::Value v) { printScalar(os, v); });
  os << ")";
}

void printColumnName(llvm::raw_ostream& os, mlir::Value value) {
  mlir::Operation* op = value ? value.getDefiningOp() : nullptr;
  if (!op) {
    os << kUnsupportedValue;
    return;
  }
  if (llvm::isa<MakeColumnNameFromScalarOp>(op)) {
    // A plain name passes through three forms, column name, element and scalar, and comes out
    // simply as 'a'.
    printColumnNameElement(os, DefOperand(value, 0));
    return;
  }
  os << "<<UNSUPPORTED COLUMN_NAME: " << value.getType() << ">>";
}

void printVectorOrScalarOfStr(llvm::raw_ostream& os, mlir::Value value) {
  mlir::Operation* op = value ? value.getDefiningOp() : nullptr;
  if (!op) {
    os << kUnsupportedValue;
    return;
  }
  if (llvm::isa<MakeVectorOrScalarOfStrFromScalarOp>(op)) {
    // The operand here is the string itself, not a scalar wrapping it, so it is quoted directly.
    // The scalar form gives 'a' and the vector form ['a', 'b'].
    PrintQuotedString(os, DefOperand(value, 0));
  } else if (llvm::isa<MakeVectorOrScalarOfStrFromVectorOp>(op)) {
    os << "[";
    Join(os, op->getOperands(), [&](mlir::Value v) { PrintQuotedString(os, v); });
    os << "]";
  } else {
    os << "<<UNSUPPORTED:" << op->getName().getStringRef() << ">>";
  }
}

void printVectorOrScalarOfColumnName(llvm::raw_ostream& os, mlir::Value value) {
  mlir::Operation* op = value ? value.getDefiningOp() : nullptr;
  if (!op) {
    os << kUnsupportedValue;
    return;
  }
  if (llvm::isa<MakeVectorOrScalarOfColumnNameFromVectorOp>(op)) {
    os << "[";
    Join(os, op->getOperands(), [&](mlir::Value v) { printColumnName(os, v); });
    os << "]";
    return;
  }
  // Every other operation is taken to wrap one column name as its first operand; without an
  // operand the unsupported mark is printed.
  printColumnName(os, DefOperand(value, 0));
}

// Types without a short form here keep MLIR's own spelling. printFuncHeader uses this for argument
// types.
void printType(llvm::raw_ostream& os, mlir::Type type) {
  if (llvm::isa<TableType>(type))
    os << "!table";
  else if (llvm::isa<MetadataType>(type))
    os << "!metadata";
  else if (llvm::isa<PyObjType>(type))
    os << "!pyobj";
  else if (llvm::isa<ReadCSVOptionsType>(type))
    os << "!read_csv_options";
  else if (llvm::isa<AggregateOptionsType>(type))
    os << "!aggregate_options";
  else if (llvm::isa<WriteParquetOptionsType>(type))
    os << "!write_parquet_options";
  else
    os << type;
}

std::string ToStringColumnName(mlir::Value value) {
  std::string text;
  llvm::raw_string_ostream os(text);
  // Bypasses printValue, so neither names nor the limit on the whole text apply; single strings
  // are still cut.
  printColumnName(os, value);
  return text;
}

// ---- IRPrinter ---------------------------------------------------------

bool IRPrinter::isHiddenChain(mlir::Value value) const {
  // Naming, result lists and operand lists all ask this, so a hidden chain takes no number and
  // leaves no stray comma. Function headers do not ask: chain arguments are listed there.
  return hideChains_ && IsChain(value.getType());
}

bool IRPrinter::shouldPrint(mlir::Operation* op) const {
  // An operation without results has no use that could show it, so it needs its own line.
  if (op->getNumResults() == 0) return true;
  if (IsAlwaysShown(op)) return true;
  for (mlir::Type type : op->getResultTypes())
    if (!IsInPlaceType(type)) return true;
  return false;
}

void IRPrinter::initValueNames(mlir::func::FuncOp function) {
  if (!function || function.getBody().empty()) return;
  mlir::Block& entry = function.getBody().front();
  for (mlir::BlockArgument arg : entry.getArguments())
    names_[arg] = "%arg" + std::to_string(arg.getArgNumber());
  for (mlir::Operation& op : entry) {
    if (!shouldPrint(&op)) continue;
    for (mlir::Value result : op.getResults()) {
      if (isHiddenChain(result)) continue;
      std::string prefix = llvm::isa<TableType>(result.getType()) ? "%t" : "%v";
      // Tables and other values share one counter, the number of names given so far, arguments
      // included. After two arguments the first result is %t2 or %v2 and the next ends in 3.
      std::string name = prefix + std::to_string(names_.size());
      names_[result] = std::move(name);
    }
  }
}

void IRPrinter::printValue(llvm::raw_ostream& os, mlir::Value value) {
  // Covers named values as well as texts written earlier. The value must not be null, as its type
  // is read below.
  auto it = names_.find(value);
  if (it != names_.end()) {
    os << it->second;
    return;
  }
  std::string text;
  BoundedStringStream ts(text, kMaxTextBytes);
  mlir::Type type = value.getType();
  if (llvm::isa<ColumnNameType>(type)) {
    printColumnName(ts, value);
  } else if (llvm::isa<VectorOrScalarOfColumnNameType>(type)) {
    printVectorOrScalarOfColumnName(ts, value);
  } else if (llvm::isa<VectorOrScalarOfStrType>(type)) {
    // Must come before the general integer test, which would also accept unsigned types.
    printVectorOrScalarOfStr(ts, value);
  } else if (type.isUnsignedInteger()) {
    if (auto v = TryGetUnsignedIntegerValue(value))
      ts << *v;
    else
      ts << kUnsupportedValue;
  } else if (llvm::isa<mlir::IntegerType>(type)) {
    if (auto v = TryGetIntegerValue(value))
      ts << *v;
    else
      ts << kUnsupportedValue;
  } else if (llvm::isa<ScalarType>(type)) {
    printScalar(ts, value);
  } else if (llvm::isa<mlir::TupleType>(type)) {
    printTuple(ts, value);
  } else if (llvm::isa<tfrt::compiler::StringType>(type)) {
    PrintQuotedString(ts, value);
  } else {
    VONDREL_CLOG(3) << "printValue" << " unknown type: " << type << "\n";
    ts << "<<UNKNOWN VALUE: " << type << ">>";
  }
  // Appended to the string directly, past the stream, which would drop it.
  if (ts.cut()) text += "...";
  if (listing_ && text.size() > kMaxInPlaceBytes) {
    // Pending plus already written definitions give a number unique within this printer: after two
    // were written, the next is %c2. A long tuple element is defined while its tuple is still
    // being built, so its definition precedes any that uses it.
    std::string name = "%c" + std::to_string(definitions_.size() + defined_);
    definitions_.push_back(name + " = " + text);
    text = std::move(name);
  }
  os << text;
  // Remembers exactly what was written, the text or its %c name, so later uses repeat it. This
  // also grows names_, another reason to name values before printing.
  names_[value] = std::move(text);
}

void IRPrinter::printTuple(llvm::raw_ostream& os, mlir::Value value) {
  mlir::Operation* op = value ? value.getDefiningOp() : nullptr;
  if (!op) {
    os << kUnsupportedValue;
    return;
  }
  os << "[";
  // Elements go through printValue, so a named one appears by name, as in [%t1, 'a'].
  Join(os, op->getOperands(), [&](mlir::Value v) { printValue(os, v); });
  os << "]";
}

void IRPrinter::printGenericOp(llvm::raw_ostream& os, mlir::Operation* op,
                               const std::string& indent, bool withResults) {
  llvm::StringRef fullName = op->getName().getStringRef();
  // printFuncOp skips such operations beforehand, so this serves a direct request for one; it gets
  // just its full name, with the dialect prefix.
  if (!shouldPrint(op)) {
    os << fullName;
    return;
  }
  os << indent;
  if (withResults) {
    bool any = false;
    for (mlir::Value result : op->getResults()) {
      if (isHiddenChain(result)) continue;
      if (any) os << ", ";
      any = true;
      // A result that initValueNames has not seen would come out as an empty name.
      os << names_.lookup(result);
    }
    if (any) os << " = ";
  }
  // The first dot ends the dialect prefix; later ones are kept, so d.a.b becomes a.b.
  size_t dot = fullName.find('.');
  if (dot != llvm::StringRef::npos) os << fullName.substr(dot + 1);
  os << "(";
  bool first = true;
  for (mlir::Value operand : op->getOperands()) {
    if (isHiddenChain(operand)) continue;
    if (!first) os << ", ";
    first = false;
    printValue(os, operand);
  }
  os << ")";
}

void IRPrinter::printFuncHeader(llvm::raw_ostream& os, mlir::func::FuncOp function) {
  os << "func @";
  // The name is escaped but not cut, so the header stays on one line and still identifies the
  // function.
  PrintEscaped(os, function.getSymName(), /*cut=*/false);
  os << "(";
  if (!function.getBody().empty()) {
    bool first = true;
    for (mlir::BlockArgument arg : function.getBody().front().getArguments()) {
      if (!first) os << ", ";
      first = false;
      os << names_.lookup(arg) << ": ";
      printType(os, arg.getType());
    }
  }
  os << ")";
}

void IRPrinter::printFuncOp(llvm::raw_ostream& os, mlir::func::FuncOp function) {
  // Turns away declarations without a body as well as functions with several blocks, since names
  // cover the entry block alone.
  if (!llvm::hasSingleElement(function.getBody())) {
    os << "<<UNSUPPORTED FUNCTION>>\n";
    return;
  }
  printFuncHeader(os, function);
  os << " {\n";
  listing_ = true;
  for (mlir::Operation& op : function.getBody().front()) {
    if (!shouldPrint(&op)) continue;
    // The line is built aside because printing its operands is what discovers new definitions, and
    // those must be written before it.
    std::string line;
    llvm::raw_string_ostream ls(line);
    printGenericOp(ls, &op, "  ", true);
    // Long in-place texts met on the line come first, once each.
    for (const std::string& definition : definitions_) os << "  " << definition << "\n";
    // Counted before the list is cleared; otherwise the next definition would reuse a number.
    defined_ += definitions_.size();
    definitions_.clear();
    os << line << "\n";
  }
  listing_ = false;
  os << "}";
}

void IRPrinter::printOp(llvm::raw_ostream& os, mlir::Operation* op, bool withResults) {
  // A function gets its full listing, and `withResults` has no effect on it.
  if (auto function = llvm::dyn_cast<mlir::func::FuncOp>(op)) {
    printFuncOp(os, function);
    return;
  }
  printGenericOp(os, op, "", withResults);
}

std::string IRPrinter::ToString(mlir::Value value) {
  std::string text;
  llvm::raw_string_ostream os(text);
  // No listing is active here, so a long text is written in place, up to the overall limit, and
  // not under a %c name.
  printValue(os, value);
  return text;
}

std::string IRPrinter::ToString(mlir::Operation* op, bool withResults) {
  if (!op) return "<<NULL OPERATION>>";
  std::string text;
  llvm::raw_string_ostream os(text);
  printOp(os, op, withResults);
  return text;
}

// ---- free functions ------------------------------------------------------

std::string ToString(mlir::Value value) {
  if (!value) return kUnsupportedValue.str();
  // Answered from the argument's own position, without a printer; for the entry block this equals
  // the name initValueNames gives.
  if (auto arg = llvm::dyn_cast<mlir::BlockArgument>(value))
    return "%arg" + std::to_string(arg.getArgNumber());
  mlir::func::FuncOp function = FunctionOf(value.getDefiningOp());
  if (!function) return kUnsupportedValue.str();
  IRPrinter printer(true);
  // Each call numbers the whole function again. That costs time on large functions, but the names
  // agree with the function's listing as long as the function is unchanged.
  printer.initValueNames(function);
  return printer.ToString(value);
}

std::string ToString(mlir::Operation* op, bool withResults) {
  if (!op) return "<<NULL OPERATION>>";
  mlir::func::FuncOp function = FunctionOf(op);
  if (!function) return "<<UNSUPPORTED OPERATION>>";
  IRPrinter printer(true);
  printer.initValueNames(function);
  return printer.ToString(op, withResults);
}

std::string ToString(mlir::ModuleOp module) {
  std::string text;
  // Post-order puts a nested function before the one around it. Listings end without a line break,
  // so the next header directly follows the closing brace.
  module->walk<mlir::WalkOrder::PostOrder>(
      [&](mlir::func::FuncOp function) { text += ToString(function.getOperation(), true); });
  return text;
}

}  // namespace vondrel
