// Every operation of the dialect against every kernel of the backend: the
// pairs of one name must agree on operands, attributes and results, in count
// and payload kind. The dialect's side is the signature file made from the
// operation definitions at build time; the kernels' side is what each kernel
// function declares (its registered signature). A kernel registered as not
// available yet has no known signature: only its name counts.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tfrt/host_context.h"
#include "tfrt/kernel.h"
#include "vondrel/backends/zelk/support/kernel_support.h"
#include "vondrel/backends/zelk/zelk_backend.h"
#include "vondrel/driver/backend.h"
#include "vondrel/values/column_name.h"
#include "vondrel/values/metadata.h"
#include "vondrel/interpreter/interpreter.h"
#include "vondrel/options/options.h"
#include "vondrel/options/read_csv_options.h"
#include "vondrel/values/scalar.h"

namespace zelkbe {
namespace {

using tfrt::internal::TypeInfo;
using tfrt::internal::TypeInfoOf;
using vondrel::ColumnName;
using vondrel::Scalar;

// Operations that have no kernel by design: the host's own conversions run
// outside the runtime, row-wise application calls back into the host, and the
// fused operator pairs are split again before a program runs.
const std::set<std::string> kOpsWithoutKernel = {
    "vondrel.from_pandas.dataframe",
    "vondrel.from_pandas.series",
    "vondrel.to_pandas.dataframe",
    "vondrel.to_pandas.series",
    "vondrel.apply_row",
    "vondrel.binop2.vector",
    "vondrel.binop2.vector.scalar.scalar",
};

// Kernels that are no operation of the dialect: the runtime's own kernels
// ("tfrt.", "vond." prefixes) and these.
const std::set<std::string> kKernelsWithoutOp = {
    "vondrel.and.table.scalar", "vondrel.and.table.table",
    "vondrel.and.table.vector", "vondrel.or.table.scalar",
    "vondrel.or.table.table",   "vondrel.or.table.vector",
    "vondrel.xor.table.scalar", "vondrel.xor.table.table",
    "vondrel.xor.table.vector", "vondrel.make_tuple.vector_or_scalar_of_scalar",
};

// The payload a value of each dialect type is stored as. The host's Python
// objects are told by name (their class is the interpreter's).
const TypeInfo* PayloadOf(const std::string& type) {
  using ScalarPtr = std::shared_ptr<Scalar>;
  using NamePtr = std::shared_ptr<ColumnName>;
  static const std::map<std::string, const TypeInfo*> kPayloads = {
      {"!vondrel.table", TypeInfoOf<TableHandle>()},
      {"!vondrel.scalar", TypeInfoOf<ScalarPtr>()},
      {"!tfrt.chain", TypeInfoOf<tsl::Chain>()},
      {"!tfrt.string", TypeInfoOf<std::string>()},
      {"!vondrel.column_name", TypeInfoOf<NamePtr>()},
      {"!vondrel.column_name_element", TypeInfoOf<vondrel::ColumnNameElement>()},
      {"!vondrel.vector_or_scalar_of_column_name",
       TypeInfoOf<vondrel::VectorOrScalarOf<NamePtr>>()},
      {"!vondrel.vector_or_scalar_of_scalar", TypeInfoOf<vondrel::VectorOrScalarOf<ScalarPtr>>()},
      {"!vondrel.vector_or_scalar_of_str", TypeInfoOf<vondrel::VectorOrScalarOf<std::string>>()},
      {"!vondrel.metadata", TypeInfoOf<std::shared_ptr<vondrel::Metadata>>()},
      {"!vondrel.shape", TypeInfoOf<vondrel::Shape>()},
      {"!vondrel.read_csv_options", TypeInfoOf<vondrel::ReadCSVOptions>()},
      {"!vondrel.aggregate_options", TypeInfoOf<vondrel::AggregateOptions>()},
      {"!vondrel.write_parquet_options", TypeInfoOf<vondrel::WriteParquetOptions>()},
      {"!vondrel.optional<!tfrt.string>", TypeInfoOf<std::optional<std::string>>()},
      {"!vondrel.optional<!vondrel.table>", TypeInfoOf<std::optional<TableHandle>>()},
      {"tuple<!vondrel.column_name...>", TypeInfoOf<std::vector<NamePtr>>()},
      {"tuple<!vondrel.scalar...>", TypeInfoOf<std::vector<ScalarPtr>>()},
      {"tuple<!vondrel.table...>", TypeInfoOf<std::vector<TableHandle>>()},
      {"tuple<!tfrt.string...>", TypeInfoOf<std::vector<std::string>>()},
      {"tuple<!vondrel.vector_or_scalar_of_str...>",
       TypeInfoOf<std::vector<vondrel::VectorOrScalarOf<std::string>>>()},
      {"tuple<i1...>", TypeInfoOf<std::vector<bool>>()},
      {"i1", TypeInfoOf<bool>()},
      {"i32", TypeInfoOf<int32_t>()},
      {"i64", TypeInfoOf<int64_t>()},
      {"ui64", TypeInfoOf<uint64_t>()},
      {"f32", TypeInfoOf<float>()},
      {"f64", TypeInfoOf<double>()},
  };
  auto it = kPayloads.find(type);
  return it == kPayloads.end() ? nullptr : it->second;
}

bool PayloadMatches(const std::string& type, const TypeInfo* kernel_type) {
  if (kernel_type == nullptr) return true;  // untyped or an async value: not told
  const TypeInfo* host_object = TypeInfoOf<vondrel::PyRef>();
  if (type == "!vondrel.pyobj") return kernel_type == host_object;
  const TypeInfo* want = PayloadOf(type);
  // A scalar may also travel as a host object (the host-language kernels).
  if (type == "!vondrel.scalar" && kernel_type == host_object) return true;
  return want == kernel_type;
}

std::string TypeName(const TypeInfo* t) { return t ? std::string(t->name()) : "<untyped>"; }

const char* AttrKindOf(const std::string& kind) {
  if (kind == "i1") return "i1";
  if (kind == "i32") return "i32";
  if (kind == "ui32") return "ui32";
  return "?";
}

struct Op {
  std::vector<std::pair<std::string, bool>> operands;           // type, variadic
  std::vector<std::pair<std::string, std::string>> attributes;  // name, kind
  std::vector<bool> optional_attribute;
  std::vector<std::string> results;
};

std::map<std::string, Op> LoadOps() {
  std::ifstream in(VONDREL_OP_SIGNATURES);
  EXPECT_TRUE(in.good()) << "cannot read " << VONDREL_OP_SIGNATURES;
  nlohmann::json json;
  in >> json;
  std::map<std::string, Op> ops;
  for (auto& [name, sig] : json.items()) {
    Op op;
    for (auto& o : sig["operands"]) op.operands.emplace_back(o[1], o[2]);
    for (auto& a : sig["attributes"]) {
      op.attributes.emplace_back(a[0], a[1]);
      op.optional_attribute.push_back(a[2]);
    }
    for (auto& r : sig["results"]) op.results.push_back(r[1]);
    ops[name] = op;
  }
  return ops;
}

// What is wrong with `kernel` as the kernel of `op`; empty when they agree.
std::vector<std::string> Mismatches(const Op& op, const tfrt::KernelSignature& kernel) {
  std::vector<std::string> out;
  // Operands: the kernel declares the operation's operands in order; a
  // trailing in-chain may be left undeclared.
  std::vector<std::pair<std::string, bool>> operands = op.operands;
  const bool variadic_op =
      std::any_of(operands.begin(), operands.end(), [](const auto& o) { return o.second; });
  if (!operands.empty() && operands.back().first == "!tfrt.chain" &&
      kernel.num_operands < static_cast<int>(operands.size())) {
    operands.pop_back();
  }
  if (variadic_op != kernel.variadic_operands) {
    out.push_back(variadic_op
                      ? "the operation takes any number of operands, the kernel a fixed number"
                      : "the kernel takes any number of operands, the operation a fixed number");
  }
  const int fixed = static_cast<int>(operands.size()) - (variadic_op ? 1 : 0);
  if (kernel.num_operands != fixed) {
    out.push_back("operands: the operation has " + std::to_string(fixed) + ", the kernel " +
                  std::to_string(kernel.num_operands));
  } else {
    for (int i = 0; i < fixed; ++i) {
      if (!PayloadMatches(operands[i].first, kernel.operand_types[i])) {
        out.push_back("operand " + std::to_string(i) + ": " + operands[i].first + " is read as " +
                      TypeName(kernel.operand_types[i]));
      }
    }
    if (variadic_op && kernel.variadic_operands &&
        !PayloadMatches(operands.back().first, kernel.variadic_type)) {
      out.push_back("variadic operands: " + operands.back().first + " are read as " +
                    TypeName(kernel.variadic_type));
    }
  }
  // Attributes: a prefix of the operation's attributes (in name order), each
  // read with its kind; optional attributes may be left undeclared.
  int required = 0;
  for (bool optional : op.optional_attribute) required += optional ? 0 : 1;
  if (kernel.num_attributes > static_cast<int>(op.attributes.size()) ||
      kernel.num_attributes < required) {
    out.push_back("attributes: the operation has " + std::to_string(op.attributes.size()) +
                  ", the kernel reads " + std::to_string(kernel.num_attributes));
  } else {
    for (int i = 0; i < kernel.num_attributes; ++i) {
      const char* got =
          tfrt::AttributeKindName(static_cast<tfrt::AttributeKind>(kernel.attribute_kinds[i]));
      if (std::string(got) != AttrKindOf(op.attributes[i].second)) {
        out.push_back("attribute " + op.attributes[i].first + ": " + op.attributes[i].second +
                      " is read as " + got);
      }
    }
  }
  // Results.
  if (kernel.num_results >= 0) {
    if (kernel.num_results != static_cast<int>(op.results.size())) {
      out.push_back("results: the operation has " + std::to_string(op.results.size()) +
                    ", the kernel gives " + std::to_string(kernel.num_results));
    } else {
      for (size_t i = 0; i < op.results.size(); ++i) {
        if (!PayloadMatches(op.results[i], kernel.result_types[i])) {
          out.push_back("result " + std::to_string(i) + ": " + op.results[i] + " is given as " +
                        TypeName(kernel.result_types[i]));
        }
      }
    }
  }
  return out;
}

std::unique_ptr<tfrt::HostContext> ZelkHostContext() {
  vondrel::VondrelCompileOptions options;
  options.target = "zelk";
  auto backend = vondrel::FindBackend(options);
  EXPECT_NE(backend, nullptr);
  return backend ? backend->CreateHostContext(options) : nullptr;
}

bool IsRuntimeKernel(const std::string& name) {
  return name.rfind("tfrt.", 0) == 0 || name.rfind("vond.", 0) == 0;
}

TEST(KernelSignatureTest, EveryOperationAndKernelOfOneNameAgree) {
  const std::map<std::string, Op> ops = LoadOps();
  ASSERT_GT(ops.size(), 200u);
  auto host = ZelkHostContext();
  ASSERT_NE(host, nullptr);
  const tfrt::KernelRegistry& registry = *host->GetKernelRegistry();

  std::set<std::string> kernels;
  std::ostringstream problems;
  int checked = 0;
  for (std::string_view view : registry.names()) {
    const std::string name(view);
    kernels.insert(name);
    if (IsRuntimeKernel(name)) continue;
    auto op = ops.find(name);
    if (op == ops.end()) {
      if (!kKernelsWithoutOp.count(name)) problems << name << ": a kernel without operation\n";
      continue;
    }
    const tfrt::KernelSignature* sig = registry.GetSignature(name);
    if (sig == nullptr || !sig->known) continue;
    ++checked;
    for (const std::string& m : Mismatches(op->second, *sig)) problems << name << ": " << m << "\n";
  }
  for (const auto& [name, op] : ops) {
    if (!kernels.count(name) && !kOpsWithoutKernel.count(name)) {
      problems << name << ": an operation without kernel\n";
    }
    if (kernels.count(name) && kOpsWithoutKernel.count(name)) {
      problems << name << ": has a kernel now; take it off the list of operations without one\n";
    }
  }
  for (const std::string& name : kKernelsWithoutOp) {
    if (ops.count(name)) problems << name << ": is an operation now; take it off the list\n";
  }
  EXPECT_EQ(problems.str(), "");
  EXPECT_GT(checked, 100);
}

// The check itself: a kernel that reads an operand as the wrong payload, or
// misses an attribute, is reported.
std::shared_ptr<Scalar> OneScalar(const int64_t& value) {
  return std::make_shared<vondrel::I64Scalar>(value);
}
std::pair<TableHandle, tsl::Chain> WrongTable(const std::string& table, tfrt::Attribute<int> deep,
                                              tfrt::Attribute<bool> include_index) {
  return {TableHandle{}, tsl::Chain()};
}

TEST(KernelSignatureTest, MismatchesAreReported) {
  const std::map<std::string, Op> ops = LoadOps();
  tfrt::KernelRegistry registry;
  registry.AddKernel("a", TFRT_KERNEL(OneScalar));
  registry.AddKernel("b", TFRT_KERNEL(WrongTable));
  EXPECT_TRUE(Mismatches(ops.at("vondrel.make_scalar.i64"), *registry.GetSignature("a")).empty());
  EXPECT_FALSE(Mismatches(ops.at("vondrel.make_scalar.f64"), *registry.GetSignature("a")).empty());
  // get_table_memory_usage: operand 0 is a table, two i1 attributes.
  const auto m = Mismatches(ops.at("vondrel.get_table_memory_usage"), *registry.GetSignature("b"));
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0], "operand 0: !vondrel.table is read as " + TypeName(TypeInfoOf<std::string>()));
  EXPECT_EQ(m[1], "attribute deep: i1 is read as i32");
}

}  // namespace
}  // namespace zelkbe
