// Operation classes used by the passes: the binary-operator interfaces, the
// builders beyond the generic one, the attribute accessors and the property
// hooks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinOps.h"
#include "tfrt/compiler/tfrt_dialect.h"
#include "vondrel/dialect/tests/dialect_test_util.h"
#include "vondrel/dialect/vondrel_ops.h"

namespace vondrel {
namespace {

using testing::MakeContext;
using testing::Parse;
using testing::Print;
using testing::ToBytecode;
using testing::Verify;

// One expected binary operator. The test builds the operation from its name alone, so a row needs
// no C++ class to go with it.
struct BinopRow {
  // Full operation name. Its last two dot-separated parts, such as vector.scalar, decide the
  // right-hand operand and the shape interface expected.
  const char *name;
  const char *verb;
  // Signed and wider than the value it is compared with; the test casts it to uint32_t first. A
  // row could therefore give -1 or 4294967295 with the same effect, since both become 4294967295.
  int64_t absentReads;  // binop2_id read when the attribute is absent
};
// The included text is spliced in as the initializer list, so it has to consist of comma-separated
// brace rows in the field order of BinopRow.
const std::vector<BinopRow> kBinops = {
#include "vondrel/dialect/tests/binop_table.inc"
};

// A function whose entry block holds values of every type the ops need.
class OpsTest : public ::testing::Test {
 protected:
  // Builds a module with one function and leaves the builder inside its entry block. The insertion
  // point moves three times: to the module body so the function lands there, to the entry block
  // for the return, and then in front of that return.
  void SetUp() override {
    ctx_ = MakeContext();
    mlir::MLIRContext *ctx = ctx_.get();
    module_ = mlir::ModuleOp::create(mlir::UnknownLoc::get(ctx));
    b_ = std::make_unique<mlir::OpBuilder>(ctx);
    b_->setInsertionPointToEnd(module_->getBody());
    table_ = TableType::get(ctx);
    scalar_ = ScalarType::get(ctx);
    chain_ = tfrt::compiler::ChainType::get(ctx);
    string_ = tfrt::compiler::StringType::get(ctx);
    auto tcn = mlir::TupleType::get(ctx, {ColumnNameType::get(ctx)});
    auto tvstr = mlir::TupleType::get(ctx, {VectorOrScalarOfStrType::get(ctx)});
    auto ostr = OptionalType::get(ctx, string_);
    // The order is the contract with the accessors below, which read v_ by position: the scalar is
    // 2, the chain 3 and the Python object 10. A new type belongs at the end, or the indexes must
    // be changed along with it.
    std::vector<mlir::Type> args = {table_,
                                    table_,
                                    scalar_,
                                    chain_,
                                    string_,
                                    VectorOrScalarOfColumnNameType::get(ctx),
                                    tcn,
                                    tvstr,
                                    ostr,
                                    b_->getI64Type(),
                                    PyObjType::get(ctx)};
    auto func = b_->create<mlir::func::FuncOp>(loc(), "f", b_->getFunctionType(args, {}));
    mlir::Block *entry = func.addEntryBlock();
    b_->setInsertionPointToEnd(entry);
    // The terminator goes in first and later operations are inserted before it, so the block ends
    // in a return at any point of a test. Without it the printed module could not be parsed back,
    // as a function body must end in a terminator.
    auto ret = b_->create<mlir::func::ReturnOp>(loc());
    b_->setInsertionPoint(ret);
    for (auto a : entry->getArguments()) v_.push_back(a);
  }
  mlir::Location loc() { return b_->getUnknownLoc(); }
  // This and the following accessors return entry block arguments, so operations can use them at
  // any place in the function without regard to order.
  mlir::Value t() { return v_[0]; }
  mlir::Value t2() { return v_[1]; }
  mlir::Value s() { return v_[2]; }
  mlir::Value c() { return v_[3]; }
  mlir::Value str() { return v_[4]; }
  mlir::Value vcn() { return v_[5]; }
  mlir::Value tcn() { return v_[6]; }
  mlir::Value tvstr() { return v_[7]; }
  mlir::Value ostr() { return v_[8]; }
  mlir::Value i64() { return v_[9]; }
  mlir::Value py() { return v_[10]; }

  // Reading errors.front() is fine with an empty list, because GoogleTest evaluates the streamed
  // message just when the check fails. The check is not fatal, so a test goes on to its next
  // operation.
  void ExpectVerifies(mlir::Operation *op) {
    auto errors = Verify(op);
    EXPECT_TRUE(errors.empty()) << errors.front();
  }

  // Declared first so that it is destroyed last: members are torn down in reverse order, and the
  // module, the builder and the values all refer to the context.
  std::unique_ptr<mlir::MLIRContext> ctx_;
  mlir::OwningOpRef<mlir::ModuleOp> module_;
  std::unique_ptr<mlir::OpBuilder> b_;
  // Types are uniqued in the context, so the tests can compare them with == against types the
  // builders made themselves.
  mlir::Type table_, scalar_, chain_, string_;
  std::vector<mlir::Value> v_;
};

// Builds each listed operator without binop2_id, then checks its verb, its one shape interface and
// the reads and writes of binop2_id through that interface.
TEST_F(OpsTest, BinaryOperatorInterfaces) {
  // Pins the table's length, since a row lost from the included list would otherwise just shorten
  // the loop.
  ASSERT_EQ(kBinops.size(), 66u);
  for (const BinopRow &row : kBinops) {
    SCOPED_TRACE(row.name);
    // Keeps the last two name parts. In vondrel.add.vector.scalar the last dot is at 18; searching
    // back from 17 finds the dot at 11, and starting at 12 gives vector.scalar.
    std::string shape = std::string(row.name).substr(
        std::string(row.name).rfind('.', std::string(row.name).rfind('.') - 1) + 1);
    // The vector and table shapes share the same table type for their operands, so just the
    // right-hand side differs: a second table for vector.vector, a scalar for the other two.
    mlir::Value rhs = shape == "vector.vector" ? t2() : s();
    mlir::OperationState state(loc(), row.name);
    state.addOperands({t(), rhs, c()});
    state.addTypes({table_, chain_});
    mlir::Operation *op = b_->create(state);
    ExpectVerifies(op);

    // The base interface has to be present whatever the shape. The ASSERT leaves the whole test,
    // as the checks after it call through binop.
    auto binop = llvm::dyn_cast<BinOpInterface>(op);
    ASSERT_TRUE(binop);
    EXPECT_EQ(binop.getShortOpName(), row.verb);

    // Exactly one shape interface, matching the name.
    auto ts = llvm::dyn_cast<BinopTableScalarInterface>(op);
    auto vs = llvm::dyn_cast<BinopVecScalarInterface>(op);
    auto vv = llvm::dyn_cast<BinopVecVecInterface>(op);
    EXPECT_EQ(bool(ts), shape == "table.scalar");
    EXPECT_EQ(bool(vs), shape == "vector.scalar");
    EXPECT_EQ(bool(vv), shape == "vector.vector");

    // Generic because the three shape interfaces are separate C++ types with the same accessor
    // names; the body is instantiated once for each. A failing ASSERT in here returns from the
    // lambda, not from the test.
    auto check = [&](auto iface) {
      // Nothing was stored when the operation was created, so this value comes from the accessor's
      // default.
      EXPECT_EQ(iface.getBinop2ID(), static_cast<uint32_t>(row.absentReads));
      EXPECT_EQ(iface.getTable(), op->getOperand(0));
      EXPECT_EQ(iface.getRhs(), op->getOperand(1));
      EXPECT_EQ(iface.getInChain(), op->getOperand(2));
      EXPECT_EQ(iface.getResult(), op->getResult(0));
      EXPECT_EQ(iface.getOutChain(), op->getResult(1));
      // The base interface reached from the shape interface.
      BinOpInterface base = iface;
      EXPECT_EQ(base.getShortOpName(), row.verb);
      // The absent attribute stays absent: no default is stored.
      EXPECT_FALSE(op->getPropertiesAsAttribute());
      auto inherent = op->getInherentAttr("binop2_id");
      // Two levels of absence: the outer optional says the name belongs to the operation, and the
      // null attribute inside says that its slot is empty. An unknown name would give no outer
      // value.
      ASSERT_TRUE(inherent.has_value());
      EXPECT_FALSE(*inherent);
      // An explicit value wins over the default.
      op->setInherentAttr(b_->getStringAttr("binop2_id"), b_->getI32IntegerAttr(5));
      EXPECT_EQ(iface.getBinop2ID(), 5u);
      op->setInherentAttr(b_->getStringAttr("binop2_id"), b_->getI32IntegerAttr(-1));
      // The attribute holds -1 as a signed 32-bit number and the accessor returns the same bits
      // unsigned, which is 2^32 - 1.
      EXPECT_EQ(iface.getBinop2ID(), 4294967295u);
      // A non-integer attribute empties the slot again.
      op->setInherentAttr(b_->getStringAttr("binop2_id"), b_->getStringAttr("x"));
      // Shows that the string cleared the slot and did not leave the previous -1 in place: a row
      // whose default is 12 reads 12 again.
      EXPECT_EQ(iface.getBinop2ID(), static_cast<uint32_t>(row.absentReads));
    };
    // Given the three expectations above, one of these runs for each row; the other two interfaces
    // are null and must not be called.
    if (ts) check(ts);
    if (vs) check(vs);
    if (vv) check(vv);
    // Legal because nothing uses the results. The next row starts again from the same empty
    // function.
    op->erase();
  }
}

// Looks at the registration alone and builds no operation. These shapes still carry one attribute
// name, but code that dispatches on the binary-operator interfaces will not see them.
TEST_F(OpsTest, TableTableAndTableVectorAnswerNoInterface) {
  const char *verbs[] = {"add",  "sub",  "mul",  "truediv",  "floordiv",  "mod",  "pow",
                         "radd", "rsub", "rmul", "rtruediv", "rfloordiv", "rmod", "rpow",
                         "eq",   "ne",   "lt",   "le",       "gt",        "ge"};
  int count = 0;
  for (const char *verb : verbs) {
    for (const char *shape : {".table.table", ".table.vector"}) {
      std::string name = std::string("vondrel.") + verb + shape;
      SCOPED_TRACE(name);
      auto reg = mlir::RegisteredOperationName::lookup(name, ctx_.get());
      // Fatal because reg is dereferenced below.
      ASSERT_TRUE(reg.has_value());
      EXPECT_FALSE(reg->hasInterface<BinOpInterface>());
      EXPECT_FALSE(reg->hasInterface<BinopTableScalarInterface>());
      EXPECT_FALSE(reg->hasInterface<BinopVecScalarInterface>());
      EXPECT_FALSE(reg->hasInterface<BinopVecVecInterface>());
      EXPECT_EQ(reg->getAttributeNames().size(), 1u);
      ++count;
    }
  }
  // Twenty verbs times two shapes. The count fails if a verb is dropped from the list.
  EXPECT_EQ(count, 40);
}

TEST_F(OpsTest, Binop2IdAccessorsAndPersistence) {
  // Adaptor defaults: an i32 attribute holding the default, unsigned read.
  llvm::SmallVector<mlir::Type> results{table_, chain_};
  auto rsub = b_->create<rsub_VecVecOp>(loc(), results, mlir::ValueRange{t(), t2(), c()});
  // The property slot is null while the accessor on the next line reads 12, so the default lives
  // in the accessor and not in the operation.
  EXPECT_FALSE(rsub.getProperties().binop2_id);
  EXPECT_EQ(rsub.getBinop2Id(), 12u);
  EXPECT_EQ(rsub_VecVecOpAdaptor(rsub).getBinop2IdAttr().getType(), b_->getI32Type());
  auto eq = b_->create<eq_VecScalar_Op>(loc(), results, mlir::ValueRange{t(), s(), c()});
  EXPECT_EQ(eq.getBinop2Id(), 4294967295u);
  // The same default seen in two ways: getInt on a signless attribute gives the signed -1, the
  // operation's accessor gives the unsigned 4294967295.
  EXPECT_EQ(eq_VecScalar_OpAdaptor(eq).getBinop2IdAttr().getInt(), -1);
  EXPECT_EQ(rsub_VecVecOp::getShortOpName(), "rsub");

  // Absent and present binop2_id survive text and bytecode as they are.
  // The generic builder moves a named binop2_id into the property record.
  auto mul = b_->create<mul_VecScalarOp>(
      loc(), results, mlir::ValueRange{t(), s(), c()},
      mlir::NamedAttribute(b_->getStringAttr("binop2_id"), b_->getI32IntegerAttr(9)));
  EXPECT_EQ(mul.getBinop2Id(), 9u);
  // The attribute was moved, not copied. If it also stayed among the discardable ones, the
  // operation would hold two values under one name.
  EXPECT_FALSE(mul->getDiscardableAttr("binop2_id"));
  // The module now holds rsub and eq without the attribute and mul with 9, so both round trips
  // cover the absent and the present state.
  auto parsedText = Parse(*ctx_, Print(*module_));
  ASSERT_TRUE(parsedText.module) << parsedText.AllErrors();
  auto fromBytecode = Parse(*ctx_, ToBytecode(*module_));
  ASSERT_TRUE(fromBytecode.module) << fromBytecode.AllErrors();
  // Iterates over pointers because the owning module references can be moved but not copied.
  for (auto *m : {&parsedText.module, &fromBytecode.module}) {
    // Guards against an empty pass: the checks sit inside the walk and would not run at all if the
    // operations were missing. The total is 2 because eq is not counted.
    int seen = 0;
    (*m)->walk([&](mlir::Operation *op) {
      if (auto o = llvm::dyn_cast<rsub_VecVecOp>(op)) {
        EXPECT_FALSE(o.getProperties().binop2_id);
        ++seen;
      }
      if (auto o = llvm::dyn_cast<mul_VecScalarOp>(op)) {
        EXPECT_EQ(o.getBinop2Id(), 9u);
        ++seen;
      }
    });
    EXPECT_EQ(seen, 2);
  }
  std::string printed = Print(*module_);
  // Equal first and last positions rule out a second occurrence, so a default written out for rsub
  // or eq would fail here.
  EXPECT_EQ(printed.find("binop2_id"), printed.rfind("binop2_id"));  // only the mul has one
}

TEST_F(OpsTest, InherentAttributeHooks) {
  // The operands are made by nested create calls. The unrealized cast with no inputs supplies a
  // value of the options type, for which SetUp has no argument.
  auto agg = b_->create<AggregateOp>(
      loc(), table_, chain_, t(),
      b_->create<MakeVectorOrScalarOfStrFromScalarOp>(
          loc(), VectorOrScalarOfStrType::get(ctx_.get()), str()),
      b_->create<mlir::UnrealizedConversionCastOp>(loc(), AggregateOptionsType::get(ctx_.get()),
                                                   mlir::ValueRange{})
          .getResult(0),
      b_->getI32IntegerAttr(1), c());
  // The attribute hooks are reached through the generic operation, so the typed handle is kept
  // beside it for the accessors.
  mlir::Operation *op = agg;
  EXPECT_EQ(agg.getAxis(), 1u);
  // Known name with a string: the slot empties and verification names it.
  op->setInherentAttr(b_->getStringAttr("axis"), b_->getStringAttr("x"));
  EXPECT_FALSE(agg.getAxisAttr());
  auto errors = Verify(op);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0], "'vondrel.aggregate' op requires attribute 'axis'");
  // Unknown name: nothing changes (it becomes a discardable attribute).
  op->setInherentAttr(b_->getStringAttr("axis"), b_->getI32IntegerAttr(0));
  // Attributes are immutable and uniqued, so this snapshot does not change with the operation, and
  // comparing it later compares contents.
  auto before = op->getPropertiesAsAttribute();
  EXPECT_FALSE(agg->getName().getRegisteredInfo()->getInherentAttr(op, "nothing").has_value());
  EXPECT_EQ(op->getPropertiesAsAttribute(), before);
  // The axis slot is the record's single entry, restored to 0 just above.
  EXPECT_EQ(mlir::cast<mlir::DictionaryAttr>(before).size(), 1u);
  // verifyInherentAttrs walks slot order and reports the first bad kind only;
  // missing attributes are not its business.
  auto contains = mlir::RegisteredOperationName::lookup("vondrel.str_contains", ctx_.get());
  ASSERT_TRUE(contains.has_value());
  // Declared ahead of the handler, which refers to it, so that it outlives the handler when the
  // test ends.
  std::vector<std::string> diags;
  // Collects the context's diagnostics until the end of the test. Returning success marks a
  // diagnostic as handled, so it goes no further than this handler.
  mlir::ScopedDiagnosticHandler handler(ctx_.get(), [&](mlir::Diagnostic &d) {
    diags.push_back(d.str());
    return mlir::success();
  });
  // Emits at a bare location and not on an operation, which is why the expected text has no
  // `'name' op` prefix.
  auto emit = [&] { return mlir::emitError(loc()); };
  mlir::NamedAttrList bad;
  // The list puts na ahead of ignore_case, yet ignore_case is the one reported: the order comes
  // from the slots and not from the list.
  bad.append("na", b_->getI64IntegerAttr(1));
  bad.append("ignore_case", b_->getStringAttr("x"));
  EXPECT_TRUE(mlir::failed(contains->verifyInherentAttrs(bad, emit)));
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0],
            "attribute 'ignore_case' failed to satisfy constraint: 1-bit signless "
            "integer attribute");
  mlir::NamedAttrList empty;
  EXPECT_TRUE(mlir::succeeded(contains->verifyInherentAttrs(empty, emit)));
  // populateInherentAttrs lists the set slots in slot order.
  mlir::OperationState st(loc(), "vondrel.set_index");
  st.addOperands({t(), tcn(), t2(), tcn(), c()});
  st.addTypes({table_, chain_});
  // The names go in as the reverse of the order expected below, and as_new is left out so that the
  // verifier has something to report.
  for (const char *n : {"verify_integrity", "to_append", "drop", "as_axis"})
    st.addAttribute(n, b_->getBoolAttr(true));
  mlir::Operation *setIndex = b_->create(st);
  mlir::NamedAttrList listed;
  setIndex->getName().getRegisteredInfo()->populateInherentAttrs(setIndex, listed);
  std::vector<std::string> order;
  for (auto &na : listed) order.push_back(na.getName().str());
  // as_new has no entry, because an empty slot is skipped and not listed with a null value.
  EXPECT_EQ(order, (std::vector<std::string>{"as_axis", "drop", "to_append", "verify_integrity"}));
  EXPECT_TRUE(setIndex->getDiscardableAttrDictionary().empty());
  EXPECT_EQ(Verify(setIndex).front(), "'vondrel.set_index' op requires attribute 'as_new'");
  // Removes the operation that cannot verify from the function; nothing uses its results.
  setIndex->erase();

  // An operation without properties keeps inherent-looking names as
  // discardable attributes.
  auto neg = b_->create<NegateOp>(loc(), table_, chain_, t(), c());
  // Null because there is no property record at all. The binary operators give null too, but there
  // because their record is empty.
  EXPECT_FALSE(neg->getPropertiesAsAttribute());
  auto dictBefore = neg->getAttrDictionary();
  neg->setAttr("note", b_->getUnitAttr());
  // setAttr builds a new dictionary and leaves the old one as it was, so unequal handles prove
  // that the attribute was added.
  EXPECT_NE(neg->getAttrDictionary(), dictBefore);
  ExpectVerifies(neg);
}

// Covers three fates of a named attribute given to the generic builder: stored in the record,
// missing, or dropped for its kind. Building succeeds in each case, so a pass has to run the
// verifier to learn of the last two.
TEST_F(OpsTest, GenericBuilderMovesAttributesAndNeverAborts) {
  // An empty tuple satisfies the tuple-of-tables constraint, so concat can be built here without
  // real tables.
  mlir::Value tables =
      b_->create<MakeTupleOfTableOp>(loc(), mlir::TupleType::get(ctx_.get()), mlir::ValueRange{});
  llvm::SmallVector<mlir::Type> results{table_, chain_};
  auto named = [&](const char *n, mlir::Attribute a) {
    return mlir::NamedAttribute(b_->getStringAttr(n), a);
  };
  // Inherent attributes given by name land in the record.
  auto ok = b_->create<ConcatOp>(
      loc(), results, mlir::ValueRange{tables, c()},
      llvm::ArrayRef<mlir::NamedAttribute>{named("ignore_index", b_->getBoolAttr(true)),
                                           named("no_align", b_->getBoolAttr(false))});
  EXPECT_TRUE(ok.getIgnoreIndex());
  EXPECT_FALSE(ok.getNoAlign());
  EXPECT_TRUE(ok->getDiscardableAttrDictionary().empty());
  ExpectVerifies(ok);
  // Without no_align the op is created and refused by the verifier.
  auto missing = b_->create<ConcatOp>(
      loc(), results, mlir::ValueRange{tables, c()},
      llvm::ArrayRef<mlir::NamedAttribute>{named("ignore_index", b_->getBoolAttr(true))});
  EXPECT_EQ(Verify(missing).front(), "'vondrel.concat' op requires attribute 'no_align'");
  // An attribute of the wrong kind is dropped, not a crash: reported missing.
  auto wrong = b_->create<ConcatOp>(
      loc(), results, mlir::ValueRange{tables, c()},
      llvm::ArrayRef<mlir::NamedAttribute>{named("ignore_index", b_->getStringAttr("yes")),
                                           named("no_align", b_->getBoolAttr(false))});
  // The verifier cannot tell a dropped attribute from one that was not given. Text input differs:
  // there a string in an integer slot fails during property conversion, before the operation
  // exists.
  EXPECT_EQ(Verify(wrong).front(), "'vondrel.concat' op requires attribute 'ignore_index'");
  // The same on a binary operator's optional attribute: it simply stays absent.
  auto add = b_->create<add_VecScalarOp>(
      loc(), results, mlir::ValueRange{t(), s(), c()},
      llvm::ArrayRef<mlir::NamedAttribute>{named("binop2_id", b_->getStringAttr("x"))});
  EXPECT_FALSE(add.getProperties().binop2_id);
  // Passes where concat failed, because binop2_id is optional; the accessor falls back to its
  // default.
  ExpectVerifies(add);
}

// Calls the shorter builder overloads and checks what they fill in: result types, attributes made
// from plain values, and operand order. The operations stay in the function, since the printed
// text is checked at the end.
TEST_F(OpsTest, BuildersUsedByThePasses) {
  mlir::MLIRContext *ctx = ctx_.get();
  // Operand-only scalar builders take the scalar type from the context.
  auto bin = b_->create<MakeScalarBinaryOp>(loc(), mlir::ValueRange{str()});
  EXPECT_EQ(bin.getType(), scalar_);
  auto i = b_->create<MakeScalarIntOp>(loc(), mlir::ValueRange{i64()});
  EXPECT_EQ(i.getResult().getType(), scalar_);
  // The tuple-from-names builder always types its result as the empty tuple.
  auto tup = b_->create<MakeTupleFromVectorOrScalarOfColumnNameOp>(loc(), mlir::ValueRange{vcn()});
  EXPECT_EQ(tup.getType(), mlir::TupleType::get(ctx));
  ExpectVerifies(tup);
  // Optionals.
  auto opt = b_->create<MakeOptionalOfTable>(loc(), t(), c());
  // The builder received just a table and a chain, so both result types were worked out by it.
  EXPECT_EQ(opt.getResult().getType(), OptionalType::get(ctx, table_));
  EXPECT_EQ(opt.getOutChain().getType(), chain_);
  auto none = b_->create<MakeNulloptOfTable>(loc());
  EXPECT_EQ(none.getType(), OptionalType::get(ctx, table_));
  // Inferring projection builders.
  auto proj = b_->create<ProjectOp>(loc(), t(), vcn(), c());
  auto projI = b_->create<ProjectIntersectOp>(loc(), t(), vcn(), c());
  EXPECT_EQ(proj.getRes().getType(), table_);
  EXPECT_EQ(projI.getOutChain().getType(), chain_);
  // Plain-value attribute builders.
  auto drop = b_->create<DropColumnsOp>(loc(), table_, chain_, t(), vcn(), 2u, c());
  EXPECT_EQ(drop.getLevel(), 2u);
  // The level is passed and read as unsigned, but stored as a signless i32 attribute.
  EXPECT_EQ(drop.getLevelAttr().getType(), b_->getI32Type());
  auto set = b_->create<SetitemOp>(loc(), table_, chain_, t(), vcn(), t2(), true, c());
  EXPECT_TRUE(set.getIgnoreIndex());
  EXPECT_EQ(set.getIgnoreIndexAttr(), b_->getBoolAttr(true));
  // Filter: attribute form, bool form and inferring form agree.
  auto f2 = b_->create<FilterOp>(loc(), table_, chain_, t(), t2(), b_->getBoolAttr(true), c());
  auto f3 = b_->create<FilterOp>(loc(), table_, chain_, t(), t2(), true, c());
  auto f4 = b_->create<FilterOp>(loc(), t(), t2(), b_->getBoolAttr(true), c());
  // Uniqued attributes make == a comparison of type and value. Both lines compare with f3, so the
  // three forms agree with one another.
  EXPECT_EQ(f2.getNoAlignAttr(), f3.getNoAlignAttr());
  EXPECT_EQ(f4.getNoAlignAttr(), f3.getNoAlignAttr());
  EXPECT_EQ(f4.getResult().getType(), table_);
  EXPECT_EQ(f4.getOutChain().getType(), chain_);
  // Group-by aggregation: bool form and inferring form.
  auto g3 = b_->create<GroupbyAggOp>(loc(), table_, chain_, t(), tcn(), tvstr(), tcn(), tcn(), true,
                                     true, true, c());
  EXPECT_TRUE(g3.getAsIndex() && g3.getDropna() && g3.getSort());
  auto g4 =
      b_->create<GroupbyAggOp>(loc(), t(), tcn(), tvstr(), tcn(), tcn(), b_->getBoolAttr(false),
                               b_->getBoolAttr(true), b_->getBoolAttr(false), c());
  EXPECT_FALSE(g4.getAsIndex());
  EXPECT_EQ(g4.getResult().getType(), table_);
  auto gs4 = b_->create<GroupbySelectAggOp>(loc(), t(), tcn(), tvstr(), tcn(), tcn(), vcn(),
                                            b_->getBoolAttr(true), b_->getBoolAttr(true),
                                            b_->getBoolAttr(true), c());
  // Counting from zero, the operands are the table, a names tuple, the strings tuple, two more
  // names tuples and then vcn, which makes it number 5.
  EXPECT_EQ(gs4->getOperand(5), vcn());
  // Join with two bools.
  auto join = b_->create<JoinOp>(loc(), table_, chain_, t(), t2(), str(), tcn(), tcn(), tcn(),
                                 ostr(), ostr(), true, false, c());
  EXPECT_TRUE(join.getLeftIndex());
  EXPECT_FALSE(join.getRightIndex());
  // Three leading values, three tuples, two optionals and the chain make nine; the two bools go
  // into properties and add no operands.
  EXPECT_EQ(join->getNumOperands(), 9u);
  // The three-value builder of the vector-vector "and".
  auto andOp = b_->create<AndVectorVectorOp>(loc(), t(), t2(), c());
  EXPECT_EQ(andOp.getResult().getType(), table_);
  EXPECT_EQ(andOp.getOutChain().getType(), chain_);
  EXPECT_FALSE(andOp.getProperties().binop2_id);
  // The record is empty, so the interface returns this operator's default of -1 as an unsigned
  // number.
  EXPECT_EQ(llvm::cast<BinopVecVecInterface>(andOp.getOperation()).getBinop2ID(), 4294967295u);
  // Fused operator with the operator numbers as unsigned values.
  auto fused =
      b_->create<Binop2ScalarScalar>(loc(), table_, chain_, t(), s(), s(), 4294967295u, 5u, c());
  // The unsigned argument keeps its 32 bits in the attribute, so 4294967295 comes back as -1
  // through getInt. The printed form checked at the end shows the same -1.
  EXPECT_EQ(fused.getOp0Attr().getInt(), -1);
  EXPECT_EQ(fused.getOp1(), 5u);
  auto cat = b_->create<CatCategoriesOp>(loc(), table_, chain_, t(), c());
  auto apply = b_->create<ApplyRowOp>(loc(), table_, chain_, t(), py(), c());
  auto rename = b_->create<RenameSpecifiedOp>(loc(), table_, chain_, t(), tcn(), tcn(), c());
  auto name = b_->create<MakeColumnNameFromScalarOp>(
      loc(), ColumnNameType::get(ctx),
      b_->create<MakeColumnNameElementFromScalarOp>(loc(), ColumnNameElementType::get(ctx), s()));
  // As with the aggregate options, an unrealized cast without inputs provides the value of the
  // options type to update.
  auto csv = b_->create<UpdateReadCSVOptionsOp>(
      loc(), ReadCSVOptionsType::get(ctx),
      b_->create<mlir::UnrealizedConversionCastOp>(loc(), ReadCSVOptionsType::get(ctx),
                                                   mlir::ValueRange{})
          .getResult(0),
      tcn());
  // The element type is spelled out because the handles are of different classes; each converts to
  // a plain operation pointer.
  for (mlir::Operation *op : std::vector<mlir::Operation *>{
           bin, i,  opt, none, proj,  projI, drop, set,   f2,     f3,   f4,
           g3,  g4, gs4, join, andOp, fused, cat,  apply, rename, name, csv})
    ExpectVerifies(op);

  // The printed program shows the result names.
  std::string printed = Print(*module_);
  // MLIR makes repeated result names unique with a running number. The earlier make_optional.table
  // has taken %outChain, so project gets %res and %outChain_0, and project_intersect then gets _1
  // and _2. An operation with such names added ahead of these would shift the numbers.
  EXPECT_NE(printed.find("%res, %outChain_0 = \"vondrel.project\""), std::string::npos) << printed;
  EXPECT_NE(printed.find("%res_1, %outChain_2 = \"vondrel.project_intersect\""), std::string::npos);
  EXPECT_NE(printed.find("%result, %outChain = \"vondrel.make_optional.table\""),
            std::string::npos);
  // The name is quoted because the operation prints in the generic form.
  EXPECT_NE(printed.find("\"vondrel.binop2.vector.scalar.scalar\""), std::string::npos);
  EXPECT_NE(printed.find("op0 = -1 : i32, op1 = 5 : i32"), std::string::npos) << printed;
}

}  // namespace
}  // namespace vondrel
