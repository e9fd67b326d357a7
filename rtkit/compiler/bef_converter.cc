/*
 * Turns an MLIR module into a BEF image. ConvertMLIRToBEF refuses nested modules, then passes the
 * functions that have bodies to ConvertFunction, which numbers SSA values as registers and turns
 * operations into kernel records. Attributes go into a table in the one BefWriter that the
 * functions share, and kernels refer to them by index. Errors are reported on the offending
 * operation, and one failure makes the whole result an empty buffer.
 */
#include "tfrt/compiler/bef_converter.h"

#include <algorithm>
#include <string>
#include <vector>

#include "llvm/ADT/DenseMap.h"
#include "llvm/Support/raw_ostream.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/Operation.h"
#include "tfrt/bef_writer.h"

namespace tfrt {
namespace {

std::string Print(mlir::Attribute attr) {
  std::string text;
  llvm::raw_string_ostream os(text);
  attr.print(os);
  return os.str();
}

// Adds one attribute to the table; kinds the runtime does not know become
// "unsupported" entries that fail only when a kernel reads them.
uint32_t AddAttribute(BefWriter& writer, llvm::StringRef name, mlir::Attribute attr) {
  if (auto int_attr = llvm::dyn_cast<mlir::IntegerAttr>(attr)) {
    mlir::Type type = int_attr.getType();
    // An index type has no width of its own to switch on, so it is stored as a signed 64-bit
    // value.
    if (llvm::isa<mlir::IndexType>(type))
      return writer.AddScalarAttribute(AttributeKind::kI64,
                                       static_cast<uint64_t>(int_attr.getInt()));
    if (auto int_type = llvm::dyn_cast<mlir::IntegerType>(type)) {
      unsigned width = int_type.getWidth();
      const llvm::APInt& value = int_attr.getValue();
      // Width 1 is handled before the switch, whatever the signedness, so i1 becomes a bool entry.
      if (width == 1) return writer.AddBoolAttribute(!value.isZero());
      // Signless integers answer false here and so take the signed kinds: both i32 and si32 become
      // kI32, and ui32 becomes kUI32.
      bool is_unsigned = int_type.isUnsigned();
      AttributeKind kind = AttributeKind::kUnsupported;
      switch (width) {
        case 8:
          kind = is_unsigned ? AttributeKind::kUI8 : AttributeKind::kI8;
          break;
        case 16:
          kind = is_unsigned ? AttributeKind::kUI16 : AttributeKind::kI16;
          break;
        case 32:
          kind = is_unsigned ? AttributeKind::kUI32 : AttributeKind::kI32;
          break;
        case 64:
          kind = is_unsigned ? AttributeKind::kUI64 : AttributeKind::kI64;
          break;
      }
      // Zero extension keeps the raw bit pattern at the attribute's own width: an i8 of -1 is
      // passed on as 0xff, not as 64 one bits. Other widths, such as i4, leave kind unsupported
      // and fall through to the last return.
      if (kind != AttributeKind::kUnsupported)
        return writer.AddScalarAttribute(kind, value.getZExtValue());
    }
  } else if (auto float_attr = llvm::dyn_cast<mlir::FloatAttr>(attr)) {
    mlir::Type type = float_attr.getType();
    // Other float types, such as f16, match neither test and end up as unsupported entries.
    if (type.isF32()) return writer.AddF32Attribute(float_attr.getValue().convertToFloat());
    if (type.isF64()) return writer.AddF64Attribute(float_attr.getValue().convertToDouble());
  } else if (auto str_attr = llvm::dyn_cast<mlir::StringAttr>(attr)) {
    llvm::StringRef value = str_attr.getValue();
    return writer.AddStringAttribute(std::string_view(value.data(), value.size()));
  }
  // The text, for example "axis = [1, 2]", is the one place where the attribute's name is used.
  return writer.AddUnsupportedAttribute((name + " = " + Print(attr)).str());
}

// Structural properties that describe the op's operand and result groups;
// they are not attributes a kernel reads.
bool IsStructural(llvm::StringRef name) {
  return name == "operandSegmentSizes" || name == "resultSegmentSizes" ||
         name == "operand_segment_sizes" || name == "result_segment_sizes";
}

// The op's inherent attributes, sorted by name; absent optional ones and the
// structural ones skipped. For an unregistered op every attribute without a
// dialect prefix counts.
std::vector<std::pair<llvm::StringRef, mlir::Attribute>> InherentAttributes(mlir::Operation* op) {
  std::vector<std::pair<llvm::StringRef, mlir::Attribute>> out;
  if (std::optional<mlir::RegisteredOperationName> info = op->getRegisteredInfo()) {
    for (mlir::StringAttr name : info->getAttributeNames()) {
      if (IsStructural(name.getValue())) continue;
      std::optional<mlir::Attribute> attr = op->getInherentAttr(name.getValue());
      // An optional attribute that is not set can come back as a null Attribute inside a filled
      // optional, so both levels are tested.
      if (attr && *attr) out.emplace_back(name.getValue(), *attr);
    }
  } else {
    for (mlir::NamedAttribute named : op->getAttrs()) {
      llvm::StringRef name = named.getName().getValue();
      if (!name.contains('.') && !IsStructural(name)) out.emplace_back(name, named.getValue());
    }
  }
  // Kernels receive attributes as a list of indices without names, so this order decides which
  // position an attribute has. With "axis" and "keep" set, axis is 0 and keep is 1; leaving out
  // axis moves keep to 0.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

std::string LocationText(mlir::Operation* op) {
  std::string text;
  llvm::raw_string_ostream os(text);
  op->getLoc().print(os);
  return os.str();
}

// Registers are numbered in definition order, block arguments first and then results, and a number
// is not reused. With two arguments (0 and 1), a first kernel with one result defines register 2,
// and num_registers is then 3. The function is added to the writer only after the whole body
// converts.
mlir::LogicalResult ConvertFunction(mlir::func::FuncOp func, BefWriter& writer,
                                    bool with_locations) {
  mlir::Region& body = func.getBody();
  if (!llvm::hasSingleElement(body))
    return func.emitError() << "function body must have exactly one block to convert to BEF";
  mlir::Block& block = body.front();

  BefWriter::Function fn;
  fn.name = func.getSymName().str();
  llvm::DenseMap<mlir::Value, uint32_t> registers;
  uint32_t next = 0;
  for (mlir::BlockArgument arg : block.getArguments()) {
    registers[arg] = next;
    fn.arguments.push_back(next++);
  }

  bool returned = false;
  for (mlir::Operation& op : block) {
    llvm::StringRef name = op.getName().getStringRef();
    if (op.getNumRegions() != 0 || op.getNumSuccessors() != 0)
      return op.emitError() << "operation with regions or successors cannot be converted to BEF";
    // The last operation becomes the function's result list instead of a kernel, so tfrt.return
    // adds no kernel record.
    if (&op == &block.back()) {
      if (name != "tfrt.return")
        return op.emitError() << "expected 'tfrt.return' to end the function, found '" << name
                              << "'";
      mlir::TypeRange want = func.getFunctionType().getResults();
      if (op.getNumOperands() != want.size())
        return op.emitError() << "returns " << op.getNumOperands() << " values, the function has "
                              << want.size() << " results";
      for (unsigned i = 0; i < want.size(); ++i)
        if (op.getOperand(i).getType() != want[i])
          return op.emitError() << "result " << i << " has type " << op.getOperand(i).getType()
                                << ", the function returns " << want[i];
      for (mlir::Value v : op.getOperands()) fn.results.push_back(registers.lookup(v));
      returned = true;
      continue;
    }
    BefWriter::Kernel kernel;
    kernel.name = name.str();
    for (mlir::Value v : op.getOperands()) {
      // Operands are looked up before this operation's results are numbered, so a kernel can read
      // only registers defined ahead of it.
      auto it = registers.find(v);
      if (it == registers.end())
        return op.emitError() << "operand defined outside the function body";
      kernel.operands.push_back(it->second);
    }
    for (mlir::Value v : op.getResults()) {
      registers[v] = next;
      kernel.results.push_back(next++);
    }
    for (const auto& [attr_name, attr] : InherentAttributes(&op))
      kernel.attributes.push_back(AddAttribute(writer, attr_name, attr));
    if (with_locations) kernel.location = LocationText(&op);
    fn.kernels.push_back(std::move(kernel));
  }
  // Reached only for an empty block, since the loop's last operation either sets returned or
  // fails.
  if (!returned) return func.emitError() << "function has no terminator 'tfrt.return'";
  fn.num_registers = next;
  writer.AddFunction(std::move(fn));
  return mlir::success();
}

}  // namespace

BefBuffer ConvertMLIRToBEF(mlir::ModuleOp module, bool disable_optional_sections) {
  BefWriter writer;
  bool ok = true;
  // Functions of a nested module would be left out: refuse it instead.
  module->walk([&](mlir::ModuleOp nested) {
    // The walk also visits the root module itself, which must not count as nested.
    if (nested == module) return;
    nested.emitError() << "nested module cannot be converted to BEF";
    ok = false;
  });
  for (mlir::func::FuncOp func : module.getOps<mlir::func::FuncOp>()) {
    // A declaration has no body to convert and is left out of the image without an error.
    if (func.isExternal()) continue;
    // The loop goes on after a failure, so one call reports errors from several functions.
    // Attributes that a failed function already added do no harm, because the writer is then
    // dropped unfinished.
    if (mlir::failed(ConvertFunction(func, writer, !disable_optional_sections))) ok = false;
  }
  if (!ok) return BefBuffer();
  return writer.Finish(!disable_optional_sections);
}

}  // namespace tfrt
