/*
 * Exercises the backend from its lookup by target name down to the kernels it registers, along
 * with the error translation and the ordered kernel list those kernels rely on. Host contexts
 * depend on a set-up that runs once per process, so the tests that count its steps use a fixture
 * that makes it run again and replaces its calls with recording lambdas. Options given outside a
 * CallContext reach the process-wide record alone, which that fixture therefore resets before and
 * after each test. The scalar-list tests run kernels by name through a real host context and
 * inspect the values they return.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include <arrow/util/thread_pool.h>

#include "tfrt/host_context.h"
#include "runtime/logging.h"
#include "runtime/tests/runtime_kernel_frame.h"
#include "vondrel/backends/zelk/frames/call_context.h"
#include "vondrel/backends/zelk/support/kernel_list.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/table/table.h"
#include "vondrel/backends/zelk/test_util.h"
#include "vondrel/backends/zelk/zelk_backend.h"
#include "vondrel/values/metadata.h"
#include "zelk/errors.h"
#include "zelk/thread_pool.h"

namespace zelkbe {
namespace {

using namespace zelkbe::testing;  // NOLINT
using vondrel::Scalar;
using ScalarPtr = std::shared_ptr<Scalar>;
using ScalarList = vondrel::VectorOrScalarOf<ScalarPtr>;

// Goes through the public lookup instead of constructing the class, so the tests that use it also
// depend on the registration under this name.
std::shared_ptr<vondrel::Backend> FindZelk() {
  vondrel::VondrelCompileOptions options;
  options.target = "zelk";
  return vondrel::FindBackend(options);
}

// Copies the names in registry order. The order is part of the result: callers compare whole lists
// and positions, not just membership.
std::vector<std::string> Names(const tfrt::HostContext& host) {
  std::vector<std::string> out;
  for (auto name : host.GetKernelRegistry()->names()) out.emplace_back(name);
  return out;
}

// Counts the calls of the one-time set-up and records the pool options.
class BackendSetUpTest : public ::testing::Test {
 protected:
  // Starts from default options and a set-up not yet done, so the first Create() of a test runs
  // every step whatever earlier tests did. Both lambdas capture this fixture, which is why
  // TearDown has to take them out again.
  void SetUp() override {
    internal::ResetBackendOptionsForTesting();
    internal::ResetHostContextSetUpForTesting();
    internal::SetChangeCpuThreadPoolForTesting([this](const zelk::ThreadPoolOptions& o) {
      calls_.push_back({o.num_threads_policy, static_cast<int>(o.bind_policy)});
      return arrow::Status::OK();
    });
    internal::SetInitializeComputeForTesting([this] {
      ++initialize_calls_;
      return initialize_status_;
    });
  }
  // Without this, a later set-up in the same process would call lambdas whose fixture is gone, and
  // a thread policy chosen here would carry over into other tests.
  void TearDown() override {
    internal::SetChangeCpuThreadPoolForTesting(nullptr);
    internal::SetInitializeComputeForTesting(nullptr);
    internal::ResetBackendOptionsForTesting();
  }

  std::unique_ptr<tfrt::HostContext> Create() {
    return backend_.CreateHostContext(vondrel::VondrelCompileOptions());
  }

  ZelkBackend backend_;
  // One {num_threads_policy, bind_policy} pair for each pool change asked for, in call order.
  std::vector<std::pair<int, int>> calls_;
  int initialize_calls_ = 0;
  // What the replaced initialisation returns. A default arrow::Status is OK, so the set-up
  // succeeds unless a test stores an error here.
  arrow::Status initialize_status_;
};

TEST(ZelkBackendTest, RegisteredUnderZelk) {
  auto backend = FindZelk();
  ASSERT_NE(backend, nullptr);
  EXPECT_NE(dynamic_cast<ZelkBackend*>(backend.get()), nullptr);
}

// The second request differs in its options on purpose: neither switching the optimiser off nor
// passing backend options may change which kernels are registered or their order.
TEST(ZelkBackendTest, EveryRequestGetsItsOwnRegistryWithTheSameNames) {
  auto backend = FindZelk();
  ASSERT_NE(backend, nullptr);
  vondrel::VondrelCompileOptions options;
  auto first = backend->CreateHostContext(options);
  options.target = "zelk";
  options.do_opt = false;
  options.backend_options["zelk"] = {{"block_size", "3"}};
  auto second = backend->CreateHostContext(options);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first.get(), second.get());
  EXPECT_NE(first->GetKernelRegistry(), second->GetKernelRegistry());
  const auto names = Names(*first);
  EXPECT_EQ(names, Names(*second));
  // A set drops repeated names, so equal sizes prove that each name was registered once.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size())
      << "duplicate kernel names";
  // The families in their order: the runtime's kernels, the basic value
  // kernels, then the scalar-list kernels.
  auto position = [&](const std::string& name) {
    // EXPECT is used because ASSERT needs a function returning void and this lambda returns an
    // offset. A missing name yields names.size(), after every real position, and is reported by
    // name.
    auto it = std::find(names.begin(), names.end(), name);
    EXPECT_NE(it, names.end()) << name;
    return it - names.begin();
  };
  EXPECT_LT(position("vond.constant.i64"), position("vondrel.make_tuple.i1"));
  const std::vector<std::string> scalar_lists = {
      "vondrel.make_tuple.scalar", "vondrel.make_tuple.vector_or_scalar_of_scalar",
      "vondrel.make_tuple.vector_or_scalar_of_str",
      "vondrel.make_vector_or_scalar_of_scalar.from_scalar",
      "vondrel.make_vector_or_scalar_of_scalar.from_vector"};
  const auto first_list = position(scalar_lists[0]);
  EXPECT_GT(first_list, position("vondrel.make_vector_or_scalar_of_str.from_vector"));
  // The five kernels must sit side by side: the last one, at i = 4, is expected exactly at
  // first_list + 4, so a kernel registered between them fails the test.
  for (size_t i = 0; i < scalar_lists.size(); ++i) {
    EXPECT_EQ(position(scalar_lists[i]), first_list + static_cast<long>(i));
  }
}

// Calls at once on several threads: each gets a host context of its own,
// without kernels, and the one registry of the process, which holds the
// kernels of CreateHostContext in the same order.
TEST(ZelkBackendTest, CallsShareOneRegistryOfEveryKernel) {
  auto backend = FindZelk();
  ASSERT_NE(backend, nullptr);
  // Supplies the kernel list to compare with. It also completes the one-time set-up before the
  // threads start, leaving the shared registry as the thing they compete for.
  auto full = backend->CreateHostContext(vondrel::VondrelCompileOptions());
  ASSERT_NE(full, nullptr);
  constexpr int kThreads = 8;
  // Sized before the threads start, so each thread writes its own element and no lock is needed;
  // the joins below make the results visible to this thread.
  std::vector<vondrel::CallHost> calls(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&backend, &calls, t] {
      calls[t] = backend->CreateCallHost(vondrel::VondrelCompileOptions());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<const tfrt::HostContext*> hosts;
  for (const vondrel::CallHost& call : calls) {
    ASSERT_NE(call.host, nullptr);
    ASSERT_NE(call.kernels, nullptr);
    EXPECT_EQ(call.kernels, calls[0].kernels);
    EXPECT_EQ(call.host->GetKernelRegistry()->size(), 0u);
    // All the hosts are still alive in calls, so no address can be reused and the set's size
    // counts truly separate contexts.
    hosts.insert(call.host.get());
  }
  EXPECT_EQ(hosts.size(), static_cast<size_t>(kThreads));
  EXPECT_EQ(calls[0].kernels->names(), full->GetKernelRegistry()->names());
  EXPECT_EQ(backend->CreateCallHost(vondrel::VondrelCompileOptions()).kernels, calls[0].kernels);
}

// Covers both answers of the two queries: a table yields its data column, index column and column
// index name, while a double and a null pointer yield null metadata. The names are compared with
// Equals because N() builds new scalars, whose pointers would differ.
TEST(ZelkBackendTest, MetadataAndTableTestOfTableValuesOnly) {
  auto backend = FindZelk();
  auto table = ZelkTable::Make({Col("a", arrow::int64(), "[1, 2]")},
                               {Col("i", arrow::utf8(), R"(["x", "y"])")}, N("axis"), false, -1);
  auto value = tsl::MakeAvailableAsyncValue<TableHandle>(TableHandle{table});
  auto metadata = backend->GetMetadata(value.get());
  ASSERT_NE(metadata, nullptr);
  ASSERT_EQ(metadata->dataColumns.size(), 1u);
  EXPECT_TRUE(metadata->dataColumns[0]->name->Equals(*N("a"), -1));
  EXPECT_TRUE(metadata->indexColumns[0]->name->Equals(*N("i"), -1));
  EXPECT_TRUE(metadata->column_index_names->Equals(*N("axis"), -1));
  auto not_a_table = tsl::MakeAvailableAsyncValue<double>(1.0);
  EXPECT_EQ(backend->GetMetadata(not_a_table.get()), nullptr);
  EXPECT_TRUE(backend->IsTable(*value));
  EXPECT_FALSE(backend->IsTable(*not_a_table));
  EXPECT_EQ(backend->GetMetadata(nullptr), nullptr);
}

// The reset options leave the policy at None, for which no pool options exist, so the pool change
// is skipped while the rest of the set-up still runs, once for the two contexts.
TEST_F(BackendSetUpTest, PolicyNoneNeverChangesThePool) {
  ASSERT_NE(Create(), nullptr);
  ASSERT_NE(Create(), nullptr);
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(initialize_calls_, 1);
}

// NumCore gives {2, 0}. BindCpu is accepted afterwards, yet the set-up is already done, so its {0,
// 3} never reaches the pool.
TEST_F(BackendSetUpTest, ThePolicyAppliesOnceAtTheFirstHostContext) {
  ASSERT_EQ(backend_.SetBackendOptions({{"thread_policy", "NumCore"}}), 0);
  ASSERT_NE(Create(), nullptr);
  ASSERT_EQ(backend_.SetBackendOptions({{"thread_policy", "BindCpu"}}), 0);
  ASSERT_NE(Create(), nullptr);
  EXPECT_EQ(calls_, (std::vector<std::pair<int, int>>{{2, 0}}));
  EXPECT_EQ(initialize_calls_, 1);
}

// The combined policies join the parts of the single ones: NumCore is {2, 0} and BindCpu is {0,
// 3}, so NumCoreBindCpu is {2, 3}.
TEST_F(BackendSetUpTest, PolicyTable) {
  const std::vector<std::pair<std::string, std::pair<int, int>>> table = {
      {"Auto", {1, 1}},    {"BindCore", {0, 2}},        {"BindCpu", {0, 3}},
      {"NumCore", {2, 0}}, {"NumCoreBindCore", {2, 2}}, {"NumCoreBindCpu", {2, 3}},
  };
  for (const auto& [name, options] : table) {
    SCOPED_TRACE(name);
    // Needed in each round: once a set-up has succeeded, Create() no longer applies a policy, and
    // only the first row would be recorded.
    internal::ResetHostContextSetUpForTesting();
    calls_.clear();
    ASSERT_EQ(backend_.SetBackendOptions({{"thread_policy", name}}), 0);
    ASSERT_NE(Create(), nullptr);
    EXPECT_EQ(calls_, (std::vector<std::pair<int, int>>{options}));
  }
}

// A failure must not be remembered as done. Two refused calls and one successful call make three
// attempts; the fourth Create() finds the set-up complete and adds none. The policy is set so that
// the pool change is recorded for each attempt as well.
TEST_F(BackendSetUpTest, FailedComputeInitialisationIsRetried) {
  ASSERT_EQ(backend_.SetBackendOptions({{"thread_policy", "BindCore"}}), 0);
  initialize_status_ = arrow::Status::UnknownError("no compute");
  std::ostringstream log;
  vond::log::SetStreamSink(log);
  EXPECT_EQ(Create(), nullptr);
  EXPECT_EQ(Create(), nullptr);
  vond::log::SetStreamSink(std::cerr);
  // Written at the default level, with no line end of its own.
  EXPECT_NE(log.str().find("] Failed to initialize Arrow compute: no compute2"), std::string::npos)
      << log.str();
  initialize_status_ = arrow::Status::OK();
  EXPECT_NE(Create(), nullptr);
  EXPECT_NE(Create(), nullptr);
  EXPECT_EQ(initialize_calls_, 3);
  EXPECT_EQ(calls_.size(), 3u);  // the whole set-up is tried again
}

// A call's host context waits for the same one-time set-up: refused while it
// fails, and the policy applies once whichever way the first context comes.
TEST_F(BackendSetUpTest, CallHostsTakeTheSameSetUp) {
  ASSERT_EQ(backend_.SetBackendOptions({{"thread_policy", "NumCore"}}), 0);
  initialize_status_ = arrow::Status::UnknownError("no compute");
  std::ostringstream log;
  vond::log::SetStreamSink(log);
  vondrel::CallHost refused = backend_.CreateCallHost(vondrel::VondrelCompileOptions());
  vond::log::SetStreamSink(std::cerr);
  EXPECT_EQ(refused.host, nullptr);
  EXPECT_NE(log.str().find("Failed to initialize Arrow compute: no compute"), std::string::npos);
  initialize_status_ = arrow::Status::OK();
  vondrel::CallHost call = backend_.CreateCallHost(vondrel::VondrelCompileOptions());
  EXPECT_NE(call.host, nullptr);
  EXPECT_NE(call.kernels, nullptr);
  EXPECT_NE(Create(), nullptr);
  EXPECT_NE(backend_.CreateCallHost(vondrel::VondrelCompileOptions()).host, nullptr);
  // One failed and one successful attempt. The last two calls, one through each entry point, reuse
  // the finished set-up, and the pool change appears twice because the retry starts from the first
  // step.
  EXPECT_EQ(initialize_calls_, 2);
  EXPECT_EQ(calls_, (std::vector<std::pair<int, int>>{{2, 0}, {2, 0}}));
}

// The pool change is the real one here while the compute initialisation stays the recording
// lambda. The capacity is read beforehand, so the test shows that Create() still returns a context
// and that the pool keeps its size.
TEST_F(BackendSetUpTest, RefusedPoolChangeIsNotFatal) {
  internal::SetChangeCpuThreadPoolForTesting(nullptr);  // the real pool change
  const int capacity = arrow::GetCpuThreadPoolCapacity();
  ASSERT_EQ(backend_.SetBackendOptions({{"thread_policy", "Auto"}}), 0);
  EXPECT_NE(Create(), nullptr);
  EXPECT_EQ(arrow::GetCpuThreadPoolCapacity(), capacity);
}

// Shows that options live in the record of the current CallContext. Arrow is stored as 5 and Zelk
// as 4, with -1 as the default, so a value leaking between the calls would show up at once.
TEST(ZelkBackendTest, BackendOptionsBelongToTheCallThatGivesThem) {
  ZelkBackend backend;
  {
    CallContext call;
    ASSERT_EQ(backend.SetBackendOptions({{"groupby.algo", "Arrow"}, {"block_size", "7"}}), 0);
    EXPECT_EQ(CurrentBackendOptions().groupby_algo, 5);
    EXPECT_EQ(CurrentBackendOptions().block_size, 7);
    std::thread other([&backend] {
      // Starts from the defaults although the first call has already set Arrow and 7, which also
      // went to the process-wide record: a new context does not inherit from there.
      CallContext own;  // another call at the same time: the defaults, then its own
      EXPECT_EQ(CurrentBackendOptions().groupby_algo, -1);
      EXPECT_EQ(backend.SetBackendOptions({{"groupby.algo", "Zelk"}}), 0);
      EXPECT_EQ(CurrentBackendOptions().groupby_algo, 4);
      EXPECT_EQ(CurrentBackendOptions().block_size, -1);
    });
    // Joining inside the block keeps the first call alive for the whole life of the other one, so
    // the check for 5 that follows proves that neither overwrote the other.
    other.join();
    EXPECT_EQ(CurrentBackendOptions().groupby_algo, 5);
    // The accepted spelling is "zelk" for join.algo but "Zelk" for groupby.algo, so a value valid
    // for one option is refused for the other.
    EXPECT_EQ(backend.SetBackendOptions({{"join.algo", "Zelk"}}), 1);  // names are exact
  }
  CallContext next;  // a later call without options: the defaults
  EXPECT_EQ(CurrentBackendOptions().groupby_algo, -1);
  EXPECT_EQ(CurrentBackendOptions().block_size, -1);
  EXPECT_FALSE(CurrentBackendOptions().join_algo_given);
}

// Pins the edges of the division. 1024 is not above the limit and stays in B, while 1025 becomes
// 1025 / 1024 = 1.001 KiB. One byte over 1 MiB is just above 1024 KiB, so it is divided again and
// rounds to 1.000 MiB. 5 << 50 stops at 5120 TiB for want of a larger unit, and a negative count
// is never above the limit, so it is never divided.
TEST(ZelkBackendTest, HumanReadableBytes) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "   0.000 B"},
      {1024, "1024.000 B"},
      {1025, "   1.001 KiB"},
      {1536, "   1.500 KiB"},
      {int64_t{1} << 20, "1024.000 KiB"},
      {(int64_t{1} << 20) + 1, "   1.000 MiB"},
      {int64_t{5} << 50, "5120.000 TiB"},
      {-2048, "-2048.000 B"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(internal::fmt_human_readable_bytes(bytes), text) << bytes;
  }
}

// Invalid and CapacityError pass their message on unchanged, while the other plain codes put their
// exception name in front, unless the message already starts with one. Declined statuses are
// recognised before their code counts: one made from a NotImplemented status still becomes an
// internal error.
TEST(KernelSupportTest, TranslateErrorAndHandles) {
  auto text = [](const arrow::Status& st) { return llvm::toString(TranslateError(st)); };
  struct Case {
    arrow::Status status;
    std::string text;
  };
  const std::vector<Case> cases = {
      {arrow::Status::IOError("no file"), "IOError: no file"},
      {arrow::Status::NotImplemented("later"), "NotImplemented: later"},
      {arrow::Status::Invalid("KeyError: 'a'"), "KeyError: 'a'"},
      {arrow::Status::Invalid("plain"), "plain"},
      // Arrow's own codes name their exception.
      {arrow::Status::IndexError("out"), "IndexError: out"},
      {arrow::Status::TypeError("no kernel"), "TypeError: no kernel"},
      {arrow::Status::KeyError("no function 'f'"), "KeyError: no function 'f'"},
      {arrow::Status::CapacityError("big"), "big"},
      // A message that names its exception keeps it, whatever the code.
      {arrow::Status::TypeError("TypeError: once"), "TypeError: once"},
      {arrow::Status::KeyError("ValueError: as written"), "ValueError: as written"},
      {arrow::Status::NotImplemented("NotImplemented: once"), "NotImplemented: once"},
      {arrow::Status::IOError("IOError: once"), "IOError: once"},
      {zelk::KeyError("k"), "KeyError: k"},
      {zelk::NotImplementedError("no such option"), "NotImplemented: no such option"},
      // A decline that reaches a kernel is an internal error, never the
      // user's NotImplementedError.
      {zelk::Declined("no native path"),
       "internal error: a kernel declined its input and no other path ran in its place: "
       "no native path"},
      {zelk::AsDeclined(arrow::Status::NotImplemented("from Arrow")),
       "internal error: a kernel declined its input and no other path ran in its place: "
       "from Arrow"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.status), c.text) << c.status.ToString();
  // The handle must refer to the very table passed in, hence the pointer comparison.
  auto table = ZelkTable::Make(ColumnVector{});
  auto [handle, chain] = NewHandleWithChain(table);
  EXPECT_EQ(handle.table.get(), table.get());
  EXPECT_TRUE(findFromVector<std::string>({"abs", "round"}, "round"));
  EXPECT_FALSE(findFromVector<std::string>({"abs", "round"}, "Round"));
}

// Two functions, so that the test can tell by address which registration of a repeated name was
// kept; neither is called.
void FirstKernel(tfrt::AsyncKernelFrame*) {}
void SecondKernel(tfrt::AsyncKernelFrame*) {}

// The registry follows the listed order, not the order families add in; a
// kernel that no list names is still registered (last), and every slip in the
// lists is reported.
TEST(KernelListTest, ListedOrderAndProblems) {
  KernelList kernels;
  kernels.Add("c", &FirstKernel);
  kernels.Add("a", &FirstKernel);
  kernels.Add("b", &FirstKernel);
  kernels.Add("a", &SecondKernel);
  kernels.Add("d", &FirstKernel);
  tfrt::KernelRegistry registry;
  constexpr std::string_view kFirst[] = {"a", "b"};
  constexpr std::string_view kSecond[] = {"x", "c", "a"};
  kernels.RegisterInOrder(registry, kFirst);
  // Added straight to the registry between the two lists: it ends up after b and before c only if
  // RegisterInOrder registers at once instead of waiting for Finish.
  registry.AddKernel("between", &FirstKernel);
  kernels.RegisterInOrder(registry, kSecond);
  const std::vector<std::string> problems = kernels.Finish(registry, "test");
  std::vector<std::string> names;
  for (auto name : registry.names()) names.emplace_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "between", "c", "d"}));
  EXPECT_EQ(registry.GetKernel("a"), &FirstKernel);
  EXPECT_EQ(problems, (std::vector<std::string>{"a: added twice", "x: listed but not added",
                                                "a: listed twice", "d: added but not listed"}));
}

// Runs kernels by name on a context with the full registry. Kernels receive raw operand pointers,
// so the fixture holds the references for as long as the test runs.
class ScalarListKernelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = FindZelk()->CreateHostContext(vondrel::VondrelCompileOptions());
    ASSERT_NE(host_, nullptr);
  }
  template <typename T>
  std::vector<tsl::AsyncValue*> Operands(const std::vector<T>& values) {
    // Each value gets an async value of type T, stored in holders_ before its raw pointer is
    // handed out; without that reference the pointer would dangle once the loop moves on.
    std::vector<tsl::AsyncValue*> out;
    for (const T& v : values) {
      holders_.push_back(tsl::MakeAvailableAsyncValue<T>(v));
      out.push_back(holders_.back().get());
    }
    return out;
  }
  tsl::RCReference<tsl::AsyncValue> Run(const std::string& name,
                                        std::vector<tsl::AsyncValue*> args) {
    return vond::testing::RunKernel(*host_, name, std::move(args), {});
  }

  std::unique_ptr<tfrt::HostContext> host_;
  std::vector<tsl::RCReference<tsl::AsyncValue>> holders_;
};

TEST_F(ScalarListKernelsTest, TuplesAndListsShareTheirScalars) {
  const std::vector<ScalarPtr> scalars = {std::make_shared<vondrel::I64Scalar>(1),
                                          std::make_shared<vondrel::F64Scalar>(0, false),
                                          Scalar::Null()};
  auto tuple = Run("vondrel.make_tuple.scalar", Operands(scalars));
  ASSERT_TRUE(tuple->IsType<std::vector<ScalarPtr>>());
  EXPECT_EQ(tuple->get<std::vector<ScalarPtr>>(), scalars);  // the same objects
  // No operands make an empty tuple, not an error.
  auto empty = Run("vondrel.make_tuple.scalar", {});
  EXPECT_TRUE(empty->get<std::vector<ScalarPtr>>().empty());

  auto from_vector = Run("vondrel.make_vector_or_scalar_of_scalar.from_vector",
                         Operands(std::vector<ScalarPtr>{scalars[0]}));
  ASSERT_TRUE(from_vector->IsType<ScalarList>());
  EXPECT_EQ(from_vector->get<ScalarList>().values, std::vector<ScalarPtr>{scalars[0]});
  // The flag comes from the kernel chosen, not from the number of values: one operand through
  // from_vector is still a list, and the same operand through from_scalar is a scalar.
  EXPECT_FALSE(from_vector->get<ScalarList>().isScalar);
  auto none = Run("vondrel.make_vector_or_scalar_of_scalar.from_vector", {});
  EXPECT_TRUE(none->get<ScalarList>().values.empty());
  EXPECT_FALSE(none->get<ScalarList>().isScalar);
  auto from_scalar = Run("vondrel.make_vector_or_scalar_of_scalar.from_scalar",
                         Operands(std::vector<ScalarPtr>{scalars[0]}));
  EXPECT_TRUE(from_scalar->get<ScalarList>().isScalar);
  EXPECT_EQ(from_scalar->get<ScalarList>().values, std::vector<ScalarPtr>{scalars[0]});

  // The operands are results of earlier kernels, kept alive by from_scalar and from_vector. Their
  // order and their isScalar flags must survive the packing.
  auto lists =
      Run("vondrel.make_tuple.vector_or_scalar_of_scalar", {from_scalar.get(), from_vector.get()});
  ASSERT_TRUE(lists->IsType<std::vector<ScalarList>>());
  const auto& pair = lists->get<std::vector<ScalarList>>();
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_TRUE(pair[0].isScalar);
  EXPECT_FALSE(pair[1].isScalar);

  using StrList = vondrel::VectorOrScalarOf<std::string>;
  // The constructor decides the flag: a single string makes a scalar, a vector of strings a list.
  auto strings = Run("vondrel.make_tuple.vector_or_scalar_of_str",
                     Operands(std::vector<StrList>{StrList(std::string("a")),
                                                   StrList(std::vector<std::string>{"b", "c"})}));
  ASSERT_TRUE(strings->IsType<std::vector<StrList>>());
  const auto& texts = strings->get<std::vector<StrList>>();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_TRUE(texts[0].isScalar);
  EXPECT_EQ(texts[1].values, (std::vector<std::string>{"b", "c"}));

  // A wrong operand type is a kernel error, never a misread.
  auto wrong = Run("vondrel.make_tuple.scalar", Operands(std::vector<double>{1.0}));
  EXPECT_TRUE(wrong->IsError());
}

}  // namespace
}  // namespace zelkbe
