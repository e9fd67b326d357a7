#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "test_util.h"
#include "tfrt/runtime.h"

namespace {

using rtkit_test::TestHost;
using tfrt::AttributeKind;
using tfrt::BefBuffer;
using tfrt::BefWriter;
using tsl::AsyncValue;
using tsl::RCReference;

int add_calls = 0;
int const_calls = 0;

struct Tracked {
  static inline int live = 0;
  Tracked() { ++live; }
  Tracked(const Tracked&) { ++live; }
  ~Tracked() { --live; }
};

int32_t ConstI32(tfrt::Attribute<int32_t> v) {
  ++const_calls;
  return *v;
}
int32_t AddI32(int32_t a, int32_t b) {
  ++add_calls;
  return a + b;
}
llvm::Expected<int32_t> Fail(tfrt::StringAttribute message) {
  return tfrt::MakeStringError(message.get());
}
void LeaveUnset(tfrt::AsyncKernelFrame*) {}
llvm::Error FailQuietly() { return tfrt::MakeStringError("no results to carry this"); }
Tracked MakeTracked() { return Tracked(); }
int32_t Throw(const Tracked&) { throw std::runtime_error("raised in kernel"); }
tsl::Chain Look(const Tracked&) { return {}; }
int32_t Live() { return Tracked::live; }
std::string StrOf(tfrt::StringAttribute s) { return s.str(); }
std::tuple<bool, int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t, int64_t, uint64_t, float,
           double, std::string>
AllKinds(tfrt::Attribute<bool> a, tfrt::Attribute<int8_t> b, tfrt::Attribute<uint8_t> c,
         tfrt::Attribute<int16_t> d, tfrt::Attribute<uint16_t> e, tfrt::Attribute<int32_t> f,
         tfrt::Attribute<uint32_t> g, tfrt::Attribute<int64_t> h, tfrt::Attribute<uint64_t> i,
         tfrt::Attribute<float> j, tfrt::Attribute<double> k, tfrt::StringAttribute l) {
  return {*a, *b, *c, *d, *e, *f, *g, *h, *i, *j, *k, l.str()};
}

// Work started by "t.later" on a thread of its own: the value `v` (an error
// when `v` is negative, an exception from Await when it is 99), ready once
// every "t.later" kernel of the run has started (or after a second).
struct Later {
  static inline std::mutex mu;
  static inline std::condition_variable cv;
  static inline int started = 0;
  static inline int expected = 0;
  static inline std::atomic<int> awaited{0};
  static inline std::atomic<int> saw_all{0};
};

class LaterWork final : public tfrt::PendingWork {
 public:
  explicit LaterWork(int32_t v) {
    {
      std::lock_guard<std::mutex> lock(Later::mu);
      ++Later::started;
    }
    Later::cv.notify_all();
    worker_ = std::thread([this, v] {
      std::unique_lock<std::mutex> lock(Later::mu);
      if (Later::cv.wait_for(lock, std::chrono::seconds(1),
                             [] { return Later::started >= Later::expected; })) {
        ++Later::saw_all;
      }
      result_ = v;
    });
  }
  ~LaterWork() override {
    if (worker_.joinable()) worker_.join();
  }
  RCReference<AsyncValue> Await() override {
    worker_.join();
    ++Later::awaited;
    if (result_ == 99) throw std::runtime_error("raised while waiting");
    return result_ < 0 ? tsl::MakeErrorAsyncValue(absl::InvalidArgumentError("late failure"))
                       : tsl::MakeAvailableAsyncValue<int32_t>(result_);
  }

 private:
  std::thread worker_;
  int32_t result_ = 0;
};

RCReference<AsyncValue> StartLater(tfrt::Attribute<int32_t> v) {
  return tfrt::MakePendingValue(std::make_shared<LaterWork>(*v));
}

void RegisterTestKernels(tfrt::KernelRegistry* r) {
  r->AddKernel("t.later", TFRT_KERNEL(StartLater));
  tfrt::RegisterControlFlowKernels(r);
  r->AddKernel("t.const.i32", TFRT_KERNEL(ConstI32));
  r->AddKernel("t.add", TFRT_KERNEL(AddI32));
  r->AddKernel("t.fail", TFRT_KERNEL(Fail));
  r->AddKernel("t.unset", TFRT_KERNEL(LeaveUnset));
  r->AddKernel("t.fail_quietly", TFRT_KERNEL(FailQuietly));
  r->AddKernel("t.tracked", TFRT_KERNEL(MakeTracked));
  r->AddKernel("t.throw", TFRT_KERNEL(Throw));
  r->AddKernel("t.look", TFRT_KERNEL(Look));
  r->AddKernel("t.live", TFRT_KERNEL(Live));
  r->AddKernel("t.str", TFRT_KERNEL(StrOf));
  r->AddKernel("t.all_kinds", TFRT_KERNEL(AllKinds));
}

struct Fixture {
  Fixture() { RegisterTestKernels(t.host->GetKernelRegistry()); }

  RCReference<tfrt::BEFFile> Open(llvm::ArrayRef<uint8_t> image) {
    return tfrt::BEFFile::Open(
        image, t.host->GetKernelRegistry(),
        [this](const tfrt::DecodedDiagnostic& d) { load_errors.emplace_back(d.message()); },
        t.host->allocator());
  }
  std::vector<RCReference<AsyncValue>> Run(const tfrt::Function* fn,
                                           std::vector<AsyncValue*> args) {
    std::vector<RCReference<AsyncValue>> results(fn->num_results());
    // A failed run also fills every result slot with the error, which the
    // tests read; the returned status is checked there.
    (void)fn->Execute(*t.exec_ctx, args, results);
    t.host->Await(results);
    return results;
  }

  TestHost t;
  std::vector<std::string> load_errors;
};

// Captures the kit's own log while alive.
struct LogCapture {
  LogCapture() {
    previous = tsl::SetLogSink([this](tsl::LogSeverity s, std::string_view m) {
      lines.emplace_back(std::string(s == tsl::LogSeverity::kError ? "E " : "W ") + std::string(m));
    });
  }
  ~LogCapture() { tsl::SetLogSink(previous); }
  tsl::LogSink previous;
  std::vector<std::string> lines;
};

TEST(BefTest, ResultsAndArgumentsReturnedAsResults) {
  BefWriter w;
  BefWriter::Function fn;
  fn.name = "main";
  // r0, r1 arguments; r2 = const 5; r3 = add(r0, r2); r4 = new.chain
  fn.arguments = {0, 1};
  fn.kernels.push_back(
      {"t.const.i32", {}, {2}, {w.AddIntAttribute(AttributeKind::kI32, int32_t{5})}, ""});
  fn.kernels.push_back({"t.add", {0, 2}, {3}, {}, ""});
  fn.kernels.push_back({"tfrt.new.chain", {}, {4}, {}, ""});
  fn.results = {3, 1, 1, 4};
  fn.num_registers = 5;
  w.AddFunction(fn);
  BefWriter::Function other;
  other.name = "other";
  other.num_registers = 0;
  w.AddFunction(other);
  Fixture f;
  auto file = f.Open(w.Finish());
  ASSERT_TRUE(file) << (f.load_errors.empty() ? "" : f.load_errors[0]);
  EXPECT_EQ(file->num_functions(), 2u);
  EXPECT_EQ(file->GetFunction("absent"), nullptr);
  const tfrt::Function* main = file->GetFunction("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->num_arguments(), 2u);
  EXPECT_EQ(main->num_results(), 4u);

  auto a = tsl::MakeAvailableAsyncValue<int32_t>(37);
  auto b = tsl::MakeAvailableAsyncValue<std::string>("passed through");
  auto results = f.Run(main, {a.get(), b.get()});
  EXPECT_EQ(results[0]->get<int32_t>(), 42);
  EXPECT_EQ(results[1].get(), b.get());  // the argument itself, shared
  EXPECT_EQ(results[2].get(), b.get());
  EXPECT_TRUE(results[3]->IsType<tsl::Chain>());
  EXPECT_EQ(b->NumRef(), 3u);

  const tfrt::Function* empty = file->GetFunction("other");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(f.Run(empty, {}).size(), 0u);
}

TEST(BefTest, ErrorsShortCircuitButIndependentKernelsRun) {
  BefWriter w;
  BefWriter::Function fn;
  fn.name = "main";
  fn.arguments = {0};
  uint32_t boom = w.AddStringAttribute("ValueError: boom");
  uint32_t one = w.AddIntAttribute(AttributeKind::kI32, int32_t{1});
  fn.kernels = {
      {"t.fail", {}, {1}, {boom}, ""},             // r1 error
      {"t.add", {1, 0}, {2}, {}, ""},              // skipped: error operand
      {"t.add", {2, 0}, {3}, {}, ""},              // skipped transitively
      {"t.const.i32", {}, {4}, {one}, ""},         // independent
      {"t.add", {4, 0}, {5}, {}, ""},              // independent, runs
      {"tfrt.merge.chains", {3, 5}, {6}, {}, ""},  // skipped
  };
  fn.results = {3, 5, 6};
  fn.num_registers = 7;
  w.AddFunction(fn);
  Fixture f;
  auto file = f.Open(w.Finish());
  ASSERT_TRUE(file);
  auto x = tsl::MakeAvailableAsyncValue<int32_t>(10);
  add_calls = 0;
  const_calls = 0;
  auto results = f.Run(file->GetFunction("main"), {x.get()});
  EXPECT_EQ(add_calls, 1);
  EXPECT_EQ(const_calls, 1);
  ASSERT_TRUE(results[0]->IsError());
  EXPECT_EQ(std::string(results[0]->GetError().message()), "ValueError: boom");
  EXPECT_EQ(results[1]->get<int32_t>(), 11);
  EXPECT_EQ(results[2].get(), results[0].get());  // the same error value
  // The kernel error went to the diagnostic handler once.
  EXPECT_EQ(f.t.diagnostics, std::vector<std::string>{"ValueError: boom"});
}

TEST(BefTest, UnsetResultsAndUnreturnedErrors) {
  BefWriter w;
  BefWriter::Function fn;
  fn.name = "main";
  uint32_t lost = w.AddStringAttribute("nobody sees this");
  fn.kernels = {
      {"t.unset", {}, {0, 1}, {}, ""},
      {"t.fail", {}, {2}, {lost}, ""},
      {"t.fail_quietly", {}, {}, {}, ""},
  };
  fn.results = {1};
  fn.num_registers = 3;
  w.AddFunction(fn);
  Fixture f;
  auto file = f.Open(w.Finish());
  ASSERT_TRUE(file);
  LogCapture log;
  auto results = f.Run(file->GetFunction("main"), {});
  ASSERT_TRUE(results[0]->IsError());
  EXPECT_EQ(std::string(results[0]->GetError().message()), "Kernel 't.unset' did not set result 1");
  // Result 0 of t.unset and the t.fail error reach no function result.
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{
                "E Error in function 'main' reaches no function result: "
                "Kernel 't.unset' did not set result 0",
                "E Error in function 'main' reaches no function result: nobody sees this",
                "E Error in function 'main' reaches no function result: "
                "no results to carry this"}));
}

TEST(BefTest, CallCountMismatchFillsResultsWithError) {
  BefWriter w;
  BefWriter::Function fn;
  fn.name = "main";
  fn.arguments = {0};
  fn.results = {0, 0};
  fn.num_registers = 1;
  w.AddFunction(fn);
  Fixture f;
  auto file = f.Open(w.Finish());
  ASSERT_TRUE(file);
  const tfrt::Function* main = file->GetFunction("main");
  std::vector<RCReference<AsyncValue>> results(2);
  const absl::Status status = main->Execute(*f.t.exec_ctx, {}, results);
  EXPECT_EQ(std::string(status.message()),
            "Number of arguments does not match that of the function");
  ASSERT_TRUE(results[0]->IsError());
  EXPECT_EQ(std::string(results[0]->GetError().message()),
            "Number of arguments does not match that of the function");

  // One policy for every mismatch and for a null argument: nothing runs, every
  // given slot holds the error, and the call reports it.
  auto chain = tsl::MakeAvailableChain();
  struct Case {
    std::vector<AsyncValue*> args;
    size_t slots;
    const char* message;
  };
  const Case cases[] = {
      {{chain.GetAsyncValue()}, 1, "Number of results is smaller than that of the function"},
      {{chain.GetAsyncValue()}, 3, "Number of results is larger than that of the function"},
      {{nullptr}, 2, "Argument 0 of the function is null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<RCReference<AsyncValue>> slots(c.slots);
    absl::Status status = main->Execute(*f.t.exec_ctx, c.args, slots);
    EXPECT_EQ(std::string(status.message()), c.message);
    for (auto& slot : slots) {
      ASSERT_TRUE(slot && slot->IsError());
      EXPECT_EQ(std::string(slot->GetError().message()), c.message);
    }
  }
  std::vector<RCReference<AsyncValue>> ok(2);
  EXPECT_TRUE(main->Execute(*f.t.exec_ctx, {chain.GetAsyncValue()}, ok).ok());
  EXPECT_TRUE(ok[0]->IsType<tsl::Chain>());
}

// Error bookkeeping is linear in the number of errors: 320,000 independent
// failing kernels whose errors are all returned once took some 40 s (every
// error was looked up among all earlier ones, and among all results). The
// test checks growth, not a figure: 8 times the kernels take about 8 times
// as long (quadratic bookkeeping would take 64 times as long).
TEST(BefTest, ManyErrorsAreBookedInLinearTime) {
  auto run_seconds = [](uint32_t kernels) {
    BefWriter w;
    const uint32_t message = w.AddStringAttribute("failed");
    BefWriter::Function fn;
    fn.name = "main";
    fn.num_registers = kernels;
    for (uint32_t k = 0; k < kernels; ++k) {
      fn.kernels.push_back({"t.fail", {}, {k}, {message}, ""});
      fn.results.push_back(k);
    }
    w.AddFunction(std::move(fn));
    Fixture f;
    auto file = f.Open(w.Finish(/*with_debug_info=*/false));
    EXPECT_TRUE(file);
    if (!file) return 0.0;
    const auto start = std::chrono::steady_clock::now();
    auto results = f.Run(file->GetFunction("main"), {});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(results.size(), kernels);
    EXPECT_TRUE(!results.empty() && results.front()->IsError() && results.back()->IsError());
    return seconds;
  };
  double small = 1e30, large = 1e30;
  for (int run = 0; run < 3; ++run) {
    small = std::min(small, run_seconds(40000));
    large = std::min(large, run_seconds(320000));
  }
  // Linear: 8 times as long; quadratic: 64 times. The bound sits between,
  // wide enough for a machine whose load changes between the runs.
  EXPECT_LT(large, 32 * small + 0.5)
      << "40,000 errors: " << small << " s, 320,000: " << large << " s";
}

TEST(BefTest, KernelExceptionsStopAtTheKernelAndAreKeptForTheCaller) {
  BefWriter w;
  BefWriter::Function fn;
  fn.name = "main";
  fn.kernels = {
      {"t.tracked", {}, {0}, {}, ""},
      {"t.throw", {0}, {1}, {}, ""},
      {"t.throw", {0}, {2}, {}, ""},
      {"t.live", {}, {3}, {}, ""},
  };
  fn.results = {1, 2, 3};
  fn.num_registers = 4;
  w.AddFunction(fn);
  Fixture f;
  auto file = f.Open(w.Finish());
  ASSERT_TRUE(file);
  ASSERT_EQ(Tracked::live, 0);
  ASSERT_FALSE(tfrt::TakeKernelException());
  std::vector<RCReference<AsyncValue>> results(3);
  EXPECT_TRUE(file->GetFunction("main")->Execute(*f.t.exec_ctx, {}, results).ok());
  // The throwing kernels' results are errors; later kernels still ran.
  ASSERT_TRUE(results[0]->IsError());
  EXPECT_EQ(std::string(results[0]->GetError().message()),
            "Kernel 't.throw' raised an exception: raised in kernel");
  ASSERT_TRUE(results[1]->IsError());
  ASSERT_TRUE(results[2]->IsType<int32_t>());
  EXPECT_EQ(results[2]->get<int32_t>(), 0);  // operand released after its last reader
  // One exception is kept; taking it clears it.
  std::exception_ptr kept = tfrt::TakeKernelException();
  ASSERT_TRUE(kept);
  EXPECT_THROW(std::rethrow_exception(kept), std::runtime_error);
  EXPECT_FALSE(tfrt::TakeKernelException());
  results.clear();
  EXPECT_EQ(Tracked::live, 0);
}

// Kernels that leave their work pending: every one starts before any is
// awaited; a kernel reading one sees its value; an error or an exception of
// the wait counts as the kernel's; returned and unread ones are awaited
// before the call ends.
TEST(BefTest, PendingValuesAreAwaitedWhereRead) {
  BefWriter w;
  BefWriter::Function fn;
  fn.name = "main";
  auto i32 = [&](int32_t v) { return w.AddIntAttribute(AttributeKind::kI32, v); };
  fn.kernels = {
      {"t.later", {}, {0}, {i32(3)}, "a"},
      {"t.later", {}, {1}, {i32(4)}, "b"},
      {"t.later", {}, {2}, {i32(-1)}, "c"},
      {"t.later", {}, {3}, {i32(7)}, "d"},   // returned as it is
      {"t.later", {}, {4}, {i32(-1)}, "e"},  // read by nobody
      {"t.later", {}, {5}, {i32(99)}, "f"},  // its wait throws
      {"t.add", {0, 1}, {6}, {}, ""},
      {"t.add", {2, 0}, {7}, {}, ""},  // skipped: error operand
      {"t.add", {5, 0}, {8}, {}, ""},  // skipped: exception
  };
  fn.results = {6, 7, 3, 8};
  fn.num_registers = 9;
  w.AddFunction(fn);
  Fixture f;
  auto file = f.Open(w.Finish());
  ASSERT_TRUE(file);
  Later::started = 0;
  Later::expected = 6;
  Later::awaited = 0;
  Later::saw_all = 0;
  add_calls = 0;
  LogCapture log;
  ASSERT_FALSE(tfrt::TakeKernelException());
  auto results = f.Run(file->GetFunction("main"), {});
  EXPECT_EQ(Later::saw_all.load(), 6);  // all were under way together
  EXPECT_EQ(Later::awaited.load(), 6);  // and all were awaited
  EXPECT_EQ(add_calls, 1);
  for (const auto& r : results) EXPECT_TRUE(r->IsAvailable());
  EXPECT_EQ(results[0]->get<int32_t>(), 7);
  ASSERT_TRUE(results[1]->IsError());
  EXPECT_EQ(std::string(results[1]->GetError().message()), "late failure");
  EXPECT_EQ(results[2]->get<int32_t>(), 7);
  ASSERT_TRUE(results[3]->IsError());
  EXPECT_EQ(std::string(results[3]->GetError().message()),
            "Kernel 't.later' raised an exception: raised while waiting");
  std::exception_ptr kept = tfrt::TakeKernelException();
  ASSERT_TRUE(kept);
  EXPECT_THROW(std::rethrow_exception(kept), std::runtime_error);
  // The errors reached the diagnostic handler as the kernels' (once each);
  // the one nobody read is logged as reaching no result.
  EXPECT_EQ(f.t.diagnostics,
            (std::vector<std::string>{"late failure",
                                      "Kernel 't.later' raised an exception: raised while waiting",
                                      "late failure"}));
  EXPECT_EQ(log.lines, std::vector<std::string>{
                           "E Error in function 'main' reaches no function result: late failure"});
}

// Values no later kernel reads are released at once (tables can be large);
// returned values stay.
TEST(BefTest, DeadValuesAreReleasedAfterTheirLastUse) {
  BefWriter w;
  BefWriter::Function fn;
  fn.name = "main";
  fn.kernels = {
      {"t.tracked", {}, {0}, {}, ""},                               // read once, then dead
      {"t.look", {0}, {1}, {}, ""},   {"t.live", {}, {2}, {}, ""},  // sees 0 live
      {"t.tracked", {}, {3}, {}, ""},                               // never read, but returned
      {"t.tracked", {}, {4}, {}, ""},                               // never read: dead at once
      {"t.live", {}, {5}, {}, ""},                                  // sees 1 live
  };
  fn.results = {2, 3, 5};
  fn.num_registers = 6;
  w.AddFunction(fn);
  Fixture f;
  auto file = f.Open(w.Finish());
  ASSERT_TRUE(file);
  ASSERT_EQ(Tracked::live, 0);
  {
    auto r = f.Run(file->GetFunction("main"), {});
    EXPECT_EQ(r[0]->get<int32_t>(), 0);
    EXPECT_EQ(r[2]->get<int32_t>(), 1);
    EXPECT_EQ(Tracked::live, 1);
  }
  EXPECT_EQ(Tracked::live, 0);
}

// A valid image touching every section and attribute kind.
BefBuffer RichImage() {
  BefWriter w;
  BefWriter::Function fn;
  fn.name = "main";
  fn.arguments = {0};
  std::vector<uint32_t> attrs = {
      w.AddBoolAttribute(true),
      w.AddIntAttribute(AttributeKind::kI8, int8_t{-3}),
      w.AddIntAttribute(AttributeKind::kUI8, uint8_t{200}),
      w.AddIntAttribute(AttributeKind::kI16, int16_t{-1000}),
      w.AddIntAttribute(AttributeKind::kUI16, uint16_t{60000}),
      w.AddIntAttribute(AttributeKind::kI32, int32_t{-70000}),
      w.AddIntAttribute(AttributeKind::kUI32, uint32_t{3000000000u}),
      w.AddIntAttribute(AttributeKind::kI64, int64_t{-5000000000}),
      w.AddIntAttribute(AttributeKind::kUI64, uint64_t{10000000000000000000u}),
      w.AddF32Attribute(0.5f),
      w.AddF64Attribute(-0.25),
      w.AddStringAttribute(std::string("nul\0inside", 10)),
  };
  fn.kernels = {
      {"t.all_kinds", {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, attrs, "loc(\"a.mlir\":1:1)"},
      {"t.add", {0, 6}, {13}, {}, "loc(\"a.mlir\":2:1)"},
      {"tfrt.new.chain", {}, {14}, {w.AddUnsupportedAttribute("x = [1]")}, ""},
  };
  fn.results = {13, 12, 1, 14};
  fn.num_registers = 15;
  w.AddFunction(fn);
  BefWriter::Function second;
  second.name = "second";
  second.arguments = {0, 1};
  second.kernels = {{"t.add", {1, 0}, {2}, {}, ""}};
  second.results = {2};
  second.num_registers = 3;
  w.AddFunction(second);
  return w.Finish();
}

TEST(BefTest, RichImageLoadsWithEveryKindAndLocations) {
  Fixture f;
  BefBuffer image = RichImage();
  EXPECT_EQ(image.size() % 8, 0u);
  auto file = f.Open(image);
  ASSERT_TRUE(file) << f.load_errors[0];
  const tfrt::Function* main = file->GetFunction("main");
  EXPECT_EQ(main->kernel_location(0), "loc(\"a.mlir\":1:1)");
  EXPECT_EQ(main->kernel_location(2), "");
  auto attrs = main->kernel_attributes(0);
  ASSERT_EQ(attrs.size(), 12u);
  EXPECT_EQ(attrs[0].kind, AttributeKind::kI1);
  EXPECT_EQ(attrs[0].size, 1u);
  EXPECT_EQ(attrs[11].string(), std::string("nul\0inside", 10));
  auto x = tsl::MakeAvailableAsyncValue<int32_t>(70001);
  auto r = f.Run(main, {x.get()});
  EXPECT_EQ(r[0]->get<int32_t>(), 1);
  EXPECT_EQ(r[1]->get<std::string>(), std::string("nul\0inside", 10));
  EXPECT_EQ(r[2]->get<bool>(), true);
  EXPECT_TRUE(r[3]->IsType<tsl::Chain>());
}

// Hand-broken images: each must be refused with its reason, before anything runs.
TEST(BefTest, LoaderRefusesMalformedImages) {
  auto image_of = [](BefWriter::Function fn, uint32_t extra_attr_kind = 0) {
    BefWriter w;
    if (extra_attr_kind) w.AddIntAttribute(AttributeKind::kI32, int32_t{1});
    w.AddFunction(std::move(fn));
    return w.Finish();
  };
  struct Row {
    const char* name;
    BefBuffer image;
    const char* message;
  };
  std::vector<Row> rows;
  rows.push_back({"empty", BefBuffer(), "Invalid BEF file: truncated header"});
  {
    BefWriter::Function fn{"main", 2, {}, {1}, {{"t.add", {0, 0}, {1}, {}, ""}}};
    rows.push_back({"use before definition", image_of(fn),
                    "Invalid BEF file: register used before it is defined in 'main'"});
  }
  {
    BefWriter::Function fn{"main", 2, {0}, {0}, {{"tfrt.new.chain", {}, {0}, {}, ""}}};
    rows.push_back({"defined twice", image_of(fn),
                    "Invalid BEF file: kernel result register out of range or defined twice"});
  }
  {
    BefWriter::Function fn{"main", 2, {0}, {1}, {}};
    rows.push_back({"result never defined", image_of(fn),
                    "Invalid BEF file: function result never defined in 'main'"});
  }
  {
    BefWriter::Function fn{"main", 1, {}, {0}, {{"t.nope", {}, {0}, {}, ""}}};
    rows.push_back({"unknown kernel", image_of(fn), "Unknown kernel: t.nope"});
  }
  {
    BefWriter::Function fn{"main", 1, {}, {0}, {{"t.const.i32", {}, {0}, {5}, ""}}};
    rows.push_back(
        {"attribute index", image_of(fn, 1), "Invalid BEF file: attribute index out of range"});
  }
  {
    BefWriter::Function fn{"main", 2, {0}, {0}, {}};
    rows.push_back({"register count", image_of(fn), "Invalid BEF file: register count mismatch"});
  }
  {
    BefWriter::Function fn{"main", 1, {0}, {0}, {}};
    BefBuffer img = image_of(fn);
    img[0] ^= 1;
    rows.push_back({"magic", img, "Invalid BEF file: bad magic number"});
    BefBuffer longer = image_of(fn);
    longer.insert(longer.end(), 8, 0);
    rows.push_back(
        {"trailing bytes", longer, "Invalid BEF file: trailing bytes after the last section"});
  }
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    EXPECT_FALSE(f.Open(row.image));
    EXPECT_EQ(f.load_errors, std::vector<std::string>{row.message});
  }

  // Misaligned storage is refused, not read.
  BefWriter w;
  w.AddFunction({"main", 1, {0}, {0}, {}});
  BefBuffer good = w.Finish();
  BefBuffer shifted(good.size() + 1);
  std::memcpy(shifted.data() + 1, good.data(), good.size());
  Fixture f;
  EXPECT_FALSE(f.Open(llvm::ArrayRef<uint8_t>(shifted.data() + 1, good.size())));
  EXPECT_EQ(f.load_errors,
            std::vector<std::string>{"Invalid BEF file: image is not 8-byte aligned"});
}

// A well-formed 1 MB image whose 66,000 string entries all name one 512 KB
// blob: the strings are kept once (it once took 32 GB and threw out of
// Open). Loading stays within a few times the image's size.
TEST(BefTest, OverlappingStringsAreKeptOnce) {
  constexpr size_t kBlob = 512 << 10;
  constexpr uint32_t kEntries = 66000;
  std::vector<uint8_t> bytes;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto u64 = [&](uint64_t v) {
    u32(static_cast<uint32_t>(v));
    u32(static_cast<uint32_t>(v >> 32));
  };
  u32(tfrt::kBefMagic);
  u32(tfrt::kBefVersion);
  u32(4);
  u32(0);
  // Strings: every entry is the whole blob.
  u32(1);
  u32(0);
  u64(8 + size_t{kEntries} * 8 + kBlob);
  u32(kEntries);
  u32(0);
  for (uint32_t i = 0; i < kEntries; ++i) {
    u32(0);
    u32(kBlob);
  }
  bytes.insert(bytes.end(), kBlob, 'x');
  // Empty attribute, kernel name and function tables.
  for (uint32_t id : {2u, 3u, 4u}) {
    u32(id);
    u32(0);
    u64(8);
    u64(0);
  }
  BefBuffer image(bytes.begin(), bytes.end());
  ASSERT_GT(image.size(), size_t{1} << 20);
  Fixture f;
  auto file = f.Open(image);
  ASSERT_TRUE(file) << (f.load_errors.empty() ? "" : f.load_errors[0]);
  EXPECT_LE(file->decoded_bytes(), 2 * image.size());
  EXPECT_GE(file->decoded_bytes(), kBlob);
}

// Every proper prefix must fail to open; every single-byte change must either
// fail to open or load and run without harm.
TEST(BefTest, TruncationsAndByteFlipsFailCleanlyOrLoad) {
  const BefBuffer image = RichImage();
  Fixture f;
  for (size_t n = 0; n < image.size(); ++n) {
    BefBuffer prefix(image.begin(), image.begin() + n);
    f.load_errors.clear();
    ASSERT_FALSE(f.Open(prefix)) << "prefix of " << n << " bytes loaded";
    ASSERT_EQ(f.load_errors.size(), 1u);
  }
  size_t loaded = 0;
  for (size_t i = 0; i < image.size(); ++i) {
    // Every single-bit flip, and the whole byte inverted.
    for (uint8_t mask : {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xff}) {
      BefBuffer copy = image;
      copy[i] ^= mask;
      f.load_errors.clear();
      auto file = f.Open(copy);
      if (!file) {
        ASSERT_EQ(f.load_errors.size(), 1u);
        continue;
      }
      ++loaded;
      for (size_t k = 0; k < file->num_functions(); ++k) {
        const tfrt::Function* fn = file->GetFunctionAt(k);
        std::vector<RCReference<AsyncValue>> args;
        std::vector<AsyncValue*> raw;
        for (size_t a = 0; a < fn->num_arguments(); ++a) {
          args.push_back(tsl::MakeAvailableAsyncValue<int32_t>(static_cast<int32_t>(a)));
          raw.push_back(args.back().get());
        }
        LogCapture quiet;
        auto results = f.Run(fn, raw);
        for (auto& r : results) ASSERT_TRUE(r);
      }
    }
  }
  // Flips inside attribute values and string bytes still load.
  EXPECT_GT(loaded, 0u);
  EXPECT_GT(image.size(), 400u);
}

}  // namespace
