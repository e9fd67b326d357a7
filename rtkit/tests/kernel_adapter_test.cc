#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_util.h"
#include "tfrt/runtime.h"

struct Handle {
  std::shared_ptr<int> table;
};
template <>
struct tfrt::PayloadAccess<std::shared_ptr<int>> {
  using Stored = Handle;
  static std::shared_ptr<int>& Get(Handle& h) { return h.table; }
};

// A result type whose values are settled before they are stored: negative
// values become their magnitude, and a zero is refused.
struct Settled {
  int value;
};
template <>
struct tfrt::ResultFinish<Settled> {
  static llvm::Error Finish(Settled& s) {
    if (s.value == 0) return tfrt::MakeStringError("ValueError: ", "nothing to settle");
    if (s.value < 0) s.value = -s.value;
    return llvm::Error::success();
  }
};

namespace {

using rtkit_test::Scalar;
using rtkit_test::Str;
using rtkit_test::TestHost;
using tfrt::AttributeKind;
using tsl::AsyncValue;
using tsl::RCReference;
using Results = std::vector<RCReference<AsyncValue>>;

int calls = 0;

int32_t Add(int32_t a, const int32_t& b) {
  ++calls;
  return a + b;
}
void Consume(const std::string&) { ++calls; }
std::pair<int64_t, tsl::Chain> WithChain(int64_t v) {
  ++calls;
  return {v * 2, {}};
}
std::tuple<std::string, int32_t, tsl::Chain> Triple(tfrt::Attribute<int32_t> n,
                                                    tfrt::StringAttribute s) {
  ++calls;
  return {s.str(), *n, {}};
}
llvm::Expected<int32_t> MaybeValue(tfrt::Attribute<bool> ok) {
  ++calls;
  if (!*ok) return tfrt::MakeStringError("ValueError: ", "refused ", 42);
  return 7;
}
llvm::Expected<std::pair<std::string, tsl::Chain>> MaybePair(const std::string& s) {
  ++calls;
  if (s.empty()) return tfrt::MakeStringError("empty input");
  return std::make_pair(s + "!", tsl::Chain());
}
tsl::Chain JustChain() {
  ++calls;
  return {};
}
RCReference<AsyncValue> Forward(AsyncValue* v) {
  ++calls;
  return tsl::FormRef(v);
}
int32_t Sum(tfrt::RepeatedArguments<int32_t> xs) {
  ++calls;
  int32_t s = 0;
  for (int32_t x : xs) s += x;
  return s;
}
int64_t Mixed(const int64_t& base, tfrt::RepeatedArguments<int64_t> rest,
              tfrt::Attribute<int64_t> scale, const tfrt::ExecutionContext& ctx,
              tfrt::AsyncKernelFrame* frame) {
  ++calls;
  int64_t s = base;
  for (size_t i = 0; i < rest.size(); ++i) s += rest[i];
  return s * *scale + (ctx.host() == frame->GetHostContext() ? 0 : 1000);
}
void FillsItself(tfrt::AsyncKernelFrame* frame) {
  ++calls;
  for (size_t i = 0; i < frame->GetNumResults(); ++i)
    frame->EmplaceResultAt<size_t>(i, i + frame->GetNumArgs());
}
llvm::Error MaybeFail(tfrt::Attribute<int32_t> code) {
  ++calls;
  if (*code != 0) return tfrt::MakeStringError("code ", *code);
  return llvm::Error::success();
}
llvm::Expected<tsl::Chain> ExpectedChain() {
  ++calls;
  return tsl::Chain();
}
void LeavesResultUnset(tfrt::AsyncKernelFrame*) { ++calls; }

// Every numeric attribute type, each read from the kind it accepts.
std::tuple<bool, int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t, int64_t, uint64_t, float,
           double>
AllAttrs(tfrt::Attribute<bool> a, tfrt::Attribute<int8_t> b, tfrt::Attribute<uint8_t> c,
         tfrt::Attribute<int16_t> d, tfrt::Attribute<uint16_t> e, tfrt::Attribute<int32_t> f,
         tfrt::Attribute<uint32_t> g, tfrt::Attribute<int64_t> h, tfrt::Attribute<uint64_t> i,
         tfrt::Attribute<float> j, tfrt::Attribute<double> k) {
  ++calls;
  return {*a, *b, *c, *d, *e, *f, *g, *h, *i, *j, *k};
}

struct SignatureRow {
  const char* name;
  tfrt::KernelEntry entry;
  int operands;
  bool variadic;
  int attributes;
  int results;
};

TEST(KernelAdapterTest, SignaturesAreIntrospectable) {
  const SignatureRow rows[] = {
      {"add", TFRT_KERNEL(Add), 2, false, 0, 1},
      {"consume", TFRT_KERNEL(Consume), 1, false, 0, 0},
      {"with_chain", TFRT_KERNEL(WithChain), 1, false, 0, 2},
      {"triple", TFRT_KERNEL(Triple), 0, false, 2, 3},
      {"maybe_value", TFRT_KERNEL(MaybeValue), 0, false, 1, 1},
      {"maybe_pair", TFRT_KERNEL(MaybePair), 1, false, 0, 2},
      {"chain", TFRT_KERNEL(JustChain), 0, false, 0, 1},
      {"forward", TFRT_KERNEL(Forward), 1, false, 0, 1},
      {"sum", TFRT_KERNEL(Sum), 0, true, 0, 1},
      {"mixed", TFRT_KERNEL(Mixed), 1, true, 1, 1},
      {"fills_itself", TFRT_KERNEL(FillsItself), 0, true, 0, -1},
      {"maybe_fail", TFRT_KERNEL(MaybeFail), 0, false, 1, 0},
      {"expected_chain", TFRT_KERNEL(ExpectedChain), 0, false, 0, 1},
      {"all_attrs", TFRT_KERNEL(AllAttrs), 0, false, 11, 11},
  };
  tfrt::KernelRegistry registry;
  for (const auto& row : rows) ASSERT_TRUE(registry.AddKernel(row.name, row.entry));
  registry.AddKernel("raw", &LeavesResultUnset);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const tfrt::KernelSignature* sig = registry.GetSignature(row.name);
    ASSERT_NE(sig, nullptr);
    EXPECT_TRUE(sig->known);
    EXPECT_EQ(sig->num_operands, row.operands);
    EXPECT_EQ(sig->variadic_operands, row.variadic);
    EXPECT_EQ(sig->num_attributes, row.attributes);
    EXPECT_EQ(sig->num_results, row.results);
  }
  ASSERT_NE(registry.GetSignature("raw"), nullptr);
  EXPECT_FALSE(registry.GetSignature("raw")->known);
  EXPECT_EQ(registry.GetSignature("nope"), nullptr);
}

TEST(KernelAdapterTest, RegistryKeepsOrderAndRefusesDuplicates) {
  TestHost t;
  tfrt::KernelRegistry& registry = *t.host->GetKernelRegistry();
  EXPECT_TRUE(registry.AddKernel("b", TFRT_KERNEL(JustChain)));
  EXPECT_TRUE(registry.AddKernel("a", TFRT_KERNEL(Add)));
  EXPECT_FALSE(registry.AddKernel("b", TFRT_KERNEL(Add)));
  EXPECT_EQ(registry.names(), (std::vector<std::string_view>{"b", "a"}));
  EXPECT_EQ(registry.GetSignature("b")->num_operands, 0);  // the first one stays
  ASSERT_EQ(t.diagnostics.size(), 1u);
  EXPECT_EQ(t.diagnostics[0], "Duplicate kernel: b");
}

// One row per return shape: operands, attributes, result slots, and a check of
// the results.
struct ShapeRow {
  const char* name;
  tfrt::AsyncKernelImplementation entry;
  std::vector<RCReference<AsyncValue>> args;
  std::vector<tfrt::AttributeValue> attrs;
  size_t num_results;
  std::function<void(const Results&)> check;
};

const std::string kNulText("x\0y", 3);

TEST(KernelAdapterTest, ReturnShapesFillResults) {
  auto I32 = [](int32_t v) { return tsl::MakeAvailableAsyncValue<int32_t>(v); };
  auto I64 = [](int64_t v) { return tsl::MakeAvailableAsyncValue<int64_t>(v); };
  auto S = [](std::string v) { return tsl::MakeAvailableAsyncValue<std::string>(std::move(v)); };
  RCReference<AsyncValue> shared = I32(99);
  std::vector<ShapeRow> rows;
  rows.push_back({"add", TFRT_KERNEL(Add), {I32(2), I32(3)}, {}, 1, [](const Results& r) {
                    EXPECT_EQ(r[0]->get<int32_t>(), 5);
                  }});
  // A trailing argument the kernel does not declare (an input chain) is fine.
  rows.push_back({"add+chain",
                  TFRT_KERNEL(Add),
                  {I32(2), I32(3), tsl::MakeAvailableChain()},
                  {},
                  1,
                  [](const Results& r) { EXPECT_EQ(r[0]->get<int32_t>(), 5); }});
  rows.push_back({"consume", TFRT_KERNEL(Consume), {S("q")}, {}, 0, [](const Results&) {}});
  rows.push_back({"with_chain", TFRT_KERNEL(WithChain), {I64(21)}, {}, 2, [](const Results& r) {
                    EXPECT_EQ(r[0]->get<int64_t>(), 42);
                    EXPECT_TRUE(r[1]->IsType<tsl::Chain>());
                  }});
  rows.push_back({"triple",
                  TFRT_KERNEL(Triple),
                  {},
                  {Scalar(AttributeKind::kI32, int32_t{-4}), Str(kNulText)},
                  3,
                  [](const Results& r) {
                    EXPECT_EQ(r[0]->get<std::string>(), kNulText);
                    EXPECT_EQ(r[1]->get<int32_t>(), -4);
                    EXPECT_TRUE(r[2]->IsType<tsl::Chain>());
                  }});
  rows.push_back({"maybe_value ok",
                  TFRT_KERNEL(MaybeValue),
                  {},
                  {Scalar(AttributeKind::kI1, uint8_t{1})},
                  1,
                  [](const Results& r) { EXPECT_EQ(r[0]->get<int32_t>(), 7); }});
  rows.push_back({"maybe_value error",
                  TFRT_KERNEL(MaybeValue),
                  {},
                  {Scalar(AttributeKind::kI1, uint8_t{0})},
                  1,
                  [](const Results& r) {
                    ASSERT_TRUE(r[0]->IsError());
                    EXPECT_EQ(std::string(r[0]->GetError().message()), "ValueError: refused 42");
                  }});
  rows.push_back({"maybe_pair ok", TFRT_KERNEL(MaybePair), {S("hi")}, {}, 2, [](const Results& r) {
                    EXPECT_EQ(r[0]->get<std::string>(), "hi!");
                    EXPECT_TRUE(r[1]->IsType<tsl::Chain>());
                  }});
  rows.push_back({"maybe_pair error", TFRT_KERNEL(MaybePair), {S("")}, {}, 2, [](const Results& r) {
                    ASSERT_TRUE(r[0]->IsError());
                    EXPECT_EQ(r[0], r[1]);  // both results share the error
                    EXPECT_EQ(std::string(r[1]->GetError().message()), "empty input");
                  }});
  rows.push_back({"chain", TFRT_KERNEL(JustChain), {}, {}, 1, [](const Results& r) {
                    EXPECT_TRUE(r[0]->IsType<tsl::Chain>());
                  }});
  rows.push_back({"forward", TFRT_KERNEL(Forward), {shared}, {}, 1, [&shared](const Results& r) {
                    EXPECT_EQ(r[0].get(), shared.get());
                  }});
  rows.push_back({"sum none", TFRT_KERNEL(Sum), {}, {}, 1, [](const Results& r) {
                    EXPECT_EQ(r[0]->get<int32_t>(), 0);
                  }});
  rows.push_back(
      {"sum three", TFRT_KERNEL(Sum), {I32(1), I32(2), I32(4)}, {}, 1, [](const Results& r) {
         EXPECT_EQ(r[0]->get<int32_t>(), 7);
       }});
  rows.push_back({"mixed",
                  TFRT_KERNEL(Mixed),
                  {I64(1), I64(2), I64(3)},
                  {Scalar(AttributeKind::kI64, int64_t{10})},
                  1,
                  [](const Results& r) { EXPECT_EQ(r[0]->get<int64_t>(), 60); }});
  rows.push_back({"fills_itself", TFRT_KERNEL(FillsItself), {I32(0)}, {}, 3, [](const Results& r) {
                    EXPECT_EQ(r[2]->get<size_t>(), 3u);
                  }});
  rows.push_back({"maybe_fail ok",
                  TFRT_KERNEL(MaybeFail),
                  {},
                  {Scalar(AttributeKind::kI32, int32_t{0})},
                  0,
                  [](const Results&) {}});
  rows.push_back({"expected_chain", TFRT_KERNEL(ExpectedChain), {}, {}, 1, [](const Results& r) {
                    EXPECT_TRUE(r[0]->IsType<tsl::Chain>());
                  }});
  rows.push_back(
      {"all_attrs",
       TFRT_KERNEL(AllAttrs),
       {},
       {Scalar(AttributeKind::kI1, uint8_t{1}), Scalar(AttributeKind::kI1, uint8_t{1}),
        Scalar(AttributeKind::kUI8, uint8_t{255}), Scalar(AttributeKind::kI16, int16_t{-300}),
        Scalar(AttributeKind::kUI16, uint16_t{65535}), Scalar(AttributeKind::kI32, int32_t{-5}),
        Scalar(AttributeKind::kUI32, uint32_t{4000000000u}),
        Scalar(AttributeKind::kI64, -(int64_t{1} << 40)),
        Scalar(AttributeKind::kUI64, ~uint64_t{0}), Scalar(AttributeKind::kF32, 1.5f),
        Scalar(AttributeKind::kF64, -2.25)},
       11,
       [](const Results& r) {
         EXPECT_EQ(r[0]->get<bool>(), true);
         EXPECT_EQ(r[1]->get<int8_t>(), 1);  // an i1 read as an 8-bit integer
         EXPECT_EQ(r[2]->get<uint8_t>(), 255);
         EXPECT_EQ(r[3]->get<int16_t>(), -300);
         EXPECT_EQ(r[4]->get<uint16_t>(), 65535);
         EXPECT_EQ(r[5]->get<int32_t>(), -5);
         EXPECT_EQ(r[6]->get<uint32_t>(), 4000000000u);
         EXPECT_EQ(r[7]->get<int64_t>(), -(int64_t{1} << 40));
         EXPECT_EQ(r[8]->get<uint64_t>(), ~uint64_t{0});
         EXPECT_EQ(r[9]->get<float>(), 1.5f);
         EXPECT_EQ(r[10]->get<double>(), -2.25);
       }});
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    TestHost t;
    std::vector<AsyncValue*> args;
    for (auto& a : row.args) args.push_back(a.get());
    calls = 0;
    Results r = t.Run(row.entry, args, row.attrs, row.num_results);
    EXPECT_EQ(calls, 1);
    for (auto& slot : r) ASSERT_TRUE(slot);
    row.check(r);
  }
}

// Each error row must leave the kernel uncalled and give a precise message in
// every result slot.
struct ErrorRow {
  const char* name;
  tfrt::AsyncKernelImplementation entry;
  std::vector<RCReference<AsyncValue>> args;
  std::vector<tfrt::AttributeValue> attrs;
  size_t num_results;
  const char* message;
};

TEST(KernelAdapterTest, CheckFailuresReportWithoutCallingTheKernel) {
  auto I32 = [](int32_t v) { return tsl::MakeAvailableAsyncValue<int32_t>(v); };
  auto I64 = [](int64_t v) { return tsl::MakeAvailableAsyncValue<int64_t>(v); };
  tfrt::AttributeValue unsupported;
  unsupported.kind = AttributeKind::kUnsupported;
  static const std::string kDesc = "axes = [1, 2]";
  unsupported.data = kDesc.data();
  unsupported.size = kDesc.size();
  // Type names as the compiler spells them ("long int" or "long").
  static const std::string kLong = llvm::getTypeName<int64_t>().str();
  static const std::string kInt = llvm::getTypeName<int32_t>().str();
  static const std::string kWrong1 =
      "Kernel 'test.kernel': operand 1 holds " + kLong + ", expected " + kInt;
  static const std::string kWrong2 =
      "Kernel 'test.kernel': operand 2 holds " + kLong + ", expected " + kInt;
  std::vector<ErrorRow> rows = {
      {"too few operands",
       TFRT_KERNEL(Add),
       {I32(1)},
       {},
       1,
       "Kernel 'test.kernel': expected 2 operands, got 1"},
      {"too few for variadic",
       TFRT_KERNEL(Mixed),
       {},
       {Scalar(AttributeKind::kI64, int64_t{1})},
       1,
       "Kernel 'test.kernel': expected at least 1 operand, got 0"},
      {"wrong payload", TFRT_KERNEL(Add), {I32(1), I64(2)}, {}, 1, kWrong1.c_str()},
      {"wrong payload in repeated",
       TFRT_KERNEL(Sum),
       {I32(1), I32(2), I64(3)},
       {},
       1,
       kWrong2.c_str()},
      {"error operand",
       TFRT_KERNEL(Add),
       {I32(1), tsl::MakeErrorAsyncValue("upstream")},
       {},
       1,
       "Kernel 'test.kernel': operand 1 is an error: upstream"},
      {"too few attributes",
       TFRT_KERNEL(Triple),
       {},
       {Scalar(AttributeKind::kI32, int32_t{1})},
       3,
       "Kernel 'test.kernel': expected 2 attributes, got 1"},
      {"attribute kind",
       TFRT_KERNEL(Triple),
       {},
       {Scalar(AttributeKind::kUI32, uint32_t{1}), Str("s")},
       3,
       "Kernel 'test.kernel': attribute 0 is ui32, expected i32"},
      {"string attribute kind",
       TFRT_KERNEL(Triple),
       {},
       {Scalar(AttributeKind::kI32, int32_t{1}), Scalar(AttributeKind::kI32, int32_t{1})},
       3,
       "Kernel 'test.kernel': attribute 1 is i32, expected string"},
      {"unsupported attribute",
       TFRT_KERNEL(MaybeFail),
       {},
       {unsupported},
       0,
       "Kernel 'test.kernel': attribute 0 has an unsupported kind (axes = [1, 2]), expected i32"},
      {"float width",
       TFRT_KERNEL(AllAttrs),
       {},
       {Scalar(AttributeKind::kI1, uint8_t{1}), Scalar(AttributeKind::kI8, int8_t{1}),
        Scalar(AttributeKind::kUI8, uint8_t{1}), Scalar(AttributeKind::kI16, int16_t{1}),
        Scalar(AttributeKind::kUI16, uint16_t{1}), Scalar(AttributeKind::kI32, int32_t{1}),
        Scalar(AttributeKind::kUI32, uint32_t{1}), Scalar(AttributeKind::kI64, int64_t{1}),
        Scalar(AttributeKind::kUI64, uint64_t{1}), Scalar(AttributeKind::kF64, 1.0),
        Scalar(AttributeKind::kF64, 1.0)},
       11,
       "Kernel 'test.kernel': attribute 9 is f64, expected f32"},
      {"result count",
       TFRT_KERNEL(WithChain),
       {I64(1)},
       {},
       1,
       "Kernel 'test.kernel': returns 2 results, the operation has 1"},
      {"result count zero",
       TFRT_KERNEL(Consume),
       {tsl::MakeAvailableAsyncValue<std::string>("x")},
       {},
       1,
       "Kernel 'test.kernel': returns 0 results, the operation has 1"},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    TestHost t;
    std::vector<AsyncValue*> args;
    for (auto& a : row.args) args.push_back(a.get());
    calls = 0;
    Results r = t.Run(row.entry, args, row.attrs, row.num_results);
    EXPECT_EQ(calls, 0);
    for (auto& slot : r) {
      ASSERT_TRUE(slot);
      ASSERT_TRUE(slot->IsError());
      EXPECT_EQ(std::string(slot->GetError().message()), row.message);
    }
    // The diagnostic handler hears the same text.
    ASSERT_EQ(t.diagnostics.size(), 1u);
    EXPECT_EQ(t.diagnostics[0], row.message);
  }
}

TEST(KernelAdapterTest, ReportErrorReplacesEveryResultSlot) {
  TestHost t;
  auto entry = [](tfrt::AsyncKernelFrame* frame) {
    frame->EmplaceResultAt<int>(0, 1);
    frame->ReportError("KeyError: ", "'a'");
  };
  Results r = t.Run(+entry, {}, {}, 2);
  ASSERT_TRUE(r[0]->IsError());
  EXPECT_EQ(r[0], r[1]);
  EXPECT_EQ(std::string(r[0]->GetError().message()), "KeyError: 'a'");
}

Settled SettleOne(int32_t v) {
  ++calls;
  return Settled{v};
}
llvm::Expected<std::pair<Settled, tsl::Chain>> SettlePair(int32_t v) {
  ++calls;
  return std::make_pair(Settled{v}, tsl::Chain());
}
std::tuple<int32_t, Settled, Settled> SettleTwo(int32_t a, int32_t b) {
  ++calls;
  return {a, Settled{a}, Settled{b}};
}

TEST(KernelAdapterTest, ResultFinishSettlesOrRefusesEveryShape) {
  auto I32 = [](int32_t v) { return tsl::MakeAvailableAsyncValue<int32_t>(v); };
  struct Row {
    const char* name;
    tfrt::AsyncKernelImplementation entry;
    std::vector<int32_t> args;
    size_t num_results;
    std::vector<int> values;  // expected settled values; empty: refused
  };
  const std::vector<Row> rows = {
      {"one", TFRT_KERNEL(SettleOne), {-3}, 1, {3}},
      {"one refused", TFRT_KERNEL(SettleOne), {0}, 1, {}},
      {"pair", TFRT_KERNEL(SettlePair), {-4}, 2, {4}},
      {"pair refused", TFRT_KERNEL(SettlePair), {0}, 2, {}},
      {"tuple", TFRT_KERNEL(SettleTwo), {-1, -2}, 3, {1, 2}},
      {"tuple refused by its last member", TFRT_KERNEL(SettleTwo), {5, 0}, 3, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TestHost t;
    std::vector<RCReference<AsyncValue>> held;
    std::vector<AsyncValue*> args;
    for (int32_t a : row.args) {
      held.push_back(I32(a));
      args.push_back(held.back().get());
    }
    calls = 0;
    Results r = t.Run(row.entry, args, {}, row.num_results);
    EXPECT_EQ(calls, 1);
    if (row.values.empty()) {
      for (auto& slot : r) {
        ASSERT_TRUE(slot->IsError());
        EXPECT_EQ(std::string(slot->GetError().message()), "ValueError: nothing to settle");
      }
      continue;
    }
    size_t k = 0;
    for (auto& slot : r) {
      ASSERT_FALSE(slot->IsError());
      if (slot->IsType<Settled>()) {
        EXPECT_EQ(slot->get<Settled>().value, row.values.at(k++));
      }
    }
    EXPECT_EQ(k, row.values.size());
  }
}

int32_t ReadThroughHandle(const std::shared_ptr<int>& table, const Handle& handle) {
  return *table + (handle.table == table ? 100 : 0);
}

TEST(KernelAdapterTest, PayloadAccessReadsAViewOfTheStoredType) {
  TestHost t;
  auto h = tsl::MakeAvailableAsyncValue<Handle>(Handle{std::make_shared<int>(5)});
  Results r = t.Run(TFRT_KERNEL(ReadThroughHandle), {h.get(), h.get()}, {}, 1);
  EXPECT_EQ(r[0]->get<int32_t>(), 105);
  // The check is made against the stored type: a bare shared_ptr is refused.
  auto bare = tsl::MakeAvailableAsyncValue<std::shared_ptr<int>>(std::make_shared<int>(5));
  r = t.Run(TFRT_KERNEL(ReadThroughHandle), {bare.get(), h.get()}, {}, 1);
  ASSERT_TRUE(r[0]->IsError());
  EXPECT_NE(std::string(r[0]->GetError().message()).find("expected Handle"), std::string::npos)
      << r[0]->GetError().message();
}

TEST(KernelAdapterTest, StrCatAndStringErrors) {
  EXPECT_EQ(tfrt::StrCat("a", 1, '-', std::string("b"), std::string_view("c"), -2, 3u), "a1-bc-23");
  llvm::Error none = llvm::Error::success();
  EXPECT_EQ(tfrt::StrCat(none), "success");
  llvm::consumeError(std::move(none));
  llvm::Error e = tfrt::MakeStringError("IOError: ", "no file ", 3);
  EXPECT_EQ(tfrt::StrCat(e), "IOError: no file 3");
  bool handled = false;
  llvm::handleAllErrors(std::move(e), [&](const tfrt::TupleErrorInfo<std::string>& info) {
    handled = true;
    EXPECT_EQ(info.get<0>(), "IOError: no file 3");
  });
  EXPECT_TRUE(handled);
}

}  // namespace
