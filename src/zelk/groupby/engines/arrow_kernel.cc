// The group-by on Arrow's grouper and hash-aggregate kernels, with per-row
// group numbers, and the transform built on it; the NaN/-0.0 normalisation of
// float keys for the Arrow engines.
//
// The rows are cut into spans of a fixed size (independent of the pool and of
// the input's chunking), one grouper and one set of kernel states per span,
// consumed as pool tasks. The
// spans are then merged into one grouper in span order, so the numbering of
// the groups and every result are the same at any pool size.
#include <cmath>
#include <cstring>
#include <string>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/compute/exec.h>
#include <arrow/compute/kernel.h>
#include <arrow/compute/registry.h>
#include <arrow/compute/row/grouper.h>
#include <arrow/util/bit_util.h>

#include "zelk/compute/function.h"
#include "zelk/groupby/front/front_internal.h"
#include "zelk/log.h"
#include "zelk/parallel.h"
#include "zelk/utils.h"

namespace zelk {
namespace internal {

using arrow::Array;
using arrow::ArrayData;
using arrow::ChunkedArray;
using arrow::Datum;
using arrow::Result;
using arrow::Status;
using arrow::compute::ExecContext;
using arrow::compute::HashAggregateKernel;
using arrow::compute::KernelContext;
using arrow::compute::KernelState;

// ---------------------------------------------------------------------------
// Float keys
// ---------------------------------------------------------------------------
namespace {

// Turns NaN into null and -0.0 into +0.0, so that equal keys have equal bits for the grouper.
// [1.5, NaN, -0.0, null] becomes [1.5, null, 0.0, null]. A chunk that needs no change comes back
// as the same pointer, which the caller uses to detect that nothing was copied.
template <typename T>
Result<std::shared_ptr<Array>> NormalizeChunk(const std::shared_ptr<Array>& chunk) {
  const ArrayData& d = *chunk->data();
  // GetValues already adds the array's offset, so v is indexed with i, while the bitmap is read at
  // off + i.
  const T* v = d.GetValues<T>(1);
  const uint8_t* valid = d.buffers[0] ? d.buffers[0]->data() : nullptr;
  const int64_t n = d.length, off = d.offset;
  bool change = false;
  for (int64_t i = 0; i < n && !change; ++i) {
    // A null slot may hold arbitrary bits; a NaN there must not cause a copy.
    if (valid != nullptr && !arrow::bit_util::GetBit(valid, off + i)) continue;
    const T x = v[i];
    // -0.0 == 0 is true, so the sign bit is what tells the two zeros apart.
    change = std::isnan(x) || (x == 0 && std::signbit(x));
  }
  if (!change) return chunk;
  ARROW_ASSIGN_OR_RAISE(auto values,
                        AllocateMutableBufferWithoutZeroPadding(n * sizeof(T), nullptr));
  ARROW_ASSIGN_OR_RAISE(auto bitmap, AllocateMutableBufferWithoutZeroPadding(
                                         arrow::bit_util::BytesForBits(n), nullptr));
  // The buffer comes unzeroed and the loop below only sets bits, so a null is a bit left at 0 from
  // here.
  std::memset(bitmap->mutable_data(), 0, bitmap->size());
  T* out = reinterpret_cast<T*>(values->mutable_data());
  uint8_t* bits = bitmap->mutable_data();
  for (int64_t i = 0; i < n; ++i) {
    const T x = v[i];
    if ((valid != nullptr && !arrow::bit_util::GetBit(valid, off + i)) || std::isnan(x)) {
      // The slot is null, but the value buffer was not zeroed either, so it gets a defined value.
      out[i] = 0;
      continue;
    }
    // The comparison holds for both zeros and replaces either with +0.0.
    out[i] = x == 0 ? T(0) : x;
    arrow::bit_util::SetBit(bits, i);
  }
  // The new buffers start at row 0, so the offset is 0 even if the chunk was a slice. The null
  // count is left for Arrow to compute when it is asked for.
  return arrow::MakeArray(ArrayData::Make(chunk->type(), n, {std::move(bitmap), std::move(values)},
                                          arrow::kUnknownNullCount, 0));
}

}  // namespace

// Chunks are handled as separate tasks and replaced in place in a copied chunk list, so the input
// column itself is not altered. Columns of other types, and float columns without NaN or -0.0, are
// returned as they came.
Result<std::shared_ptr<ChunkedArray>> NormalizeFloatKey(std::shared_ptr<ChunkedArray> key,
                                                        bool parallel) {
  const auto id = key->type()->id();
  if (id != arrow::Type::FLOAT && id != arrow::Type::DOUBLE) return key;
  std::vector<std::shared_ptr<Array>> chunks(key->chunks());
  bool changed = false;
  // One char per chunk and not vector<bool>: tasks write neighbouring flags at the same time, and
  // packed bits would share a byte.
  std::vector<char> chunkChanged(chunks.size(), 0);
  ARROW_RETURN_NOT_OK(RunTasks(parallel && chunks.size() > 1, static_cast<int64_t>(chunks.size()),
                               [&](int64_t c) -> Status {
                                 std::shared_ptr<Array> out;
                                 if (id == arrow::Type::FLOAT) {
                                   ARROW_ASSIGN_OR_RAISE(out, NormalizeChunk<float>(chunks[c]));
                                 } else {
                                   ARROW_ASSIGN_OR_RAISE(out, NormalizeChunk<double>(chunks[c]));
                                 }
                                 // The comparison must come before the move on the next line,
                                 // which replaces the old pointer and empties out.
                                 chunkChanged[c] = out.get() != chunks[c].get();
                                 chunks[c] = std::move(out);
                                 return Status::OK();
                               }));
  for (char c : chunkChanged) changed = changed || c;
  if (!changed) return key;
  return ChunkedArray::Make(std::move(chunks), key->type());
}

bool HasMissingKey(const ChunkedArray& key) {
  if (key.null_count() > 0) return true;
  const auto id = key.type()->id();
  if (id != arrow::Type::FLOAT && id != arrow::Type::DOUBLE) return false;
  for (const auto& chunk : key.chunks()) {
    const auto& d = *chunk->data();
    for (int64_t i = 0; i < d.length; ++i) {
      // No validity check is needed here, because a column with nulls has already returned above.
      if (id == arrow::Type::FLOAT ? std::isnan(d.GetValues<float>(1)[i])
                                   : std::isnan(d.GetValues<double>(1)[i])) {
        return true;
      }
    }
  }
  return false;
}

Result<Columns> NormalizeFloatKeys(Columns keys, bool parallel) {
  for (auto& key : keys) {
    ARROW_ASSIGN_OR_RAISE(key, NormalizeFloatKey(std::move(key), parallel));
  }
  return keys;
}

// ---------------------------------------------------------------------------
// Arrow-kernel group-by
// ---------------------------------------------------------------------------
Result<std::vector<Datum>> AggregateTargets(const Aggregates& aggregates, const Columns& values) {
  // Gets one entry per aggregate and not per value column: two aggregates on column 0 put that
  // column in twice.
  std::vector<Datum> valueData;
  for (const auto& aggregate : aggregates) {
    // Only the first target and the first index of its path are used. The tests run in this order
    // so that nothing is dereferenced before it is known to exist.
    if (aggregate.target.empty() || aggregate.target[0].field_path() == nullptr ||
        aggregate.target[0].field_path()->indices().empty()) {
      return Status::Invalid("Aggregate.target is not FieldPath");
    }
    const int index = aggregate.target[0].field_path()->indices()[0];
    // The sign is tested before the cast, which would turn -1 into a huge unsigned number.
    if (index < 0 || static_cast<size_t>(index) >= values.size()) {
      return Status::Invalid("Aggregate.target is out of range");
    }
    valueData.emplace_back(values[index]);
  }
  return valueData;
}

// Callers store the result as the exec chunk size of the context they pass to the group-by. It
// gives 4194304 rows for SplitAndArrow and 65536 for the other algorithms.
int64_t SpanRows(const GroupByAggregateOptions& options) {
  // A split engine's partition is grouped on one thread: one span (one
  // grouper, no merge) up to 2^22 rows. Which rows form a partition does not
  // depend on the pool size, so neither do the spans.
  return options.algo == GroupByAggregateOptions::SplitAndArrow ? int64_t{1} << 22
                                                                : int64_t{1} << 16;
}

namespace {

// Rows per span when the context does not set an exec chunk size.
constexpr int64_t kSpanRows = int64_t{1} << 16;

// Gives arrays and chunked arrays one common form; other kinds, such as scalars, yield null, which
// the group-by turns into an error.
std::shared_ptr<ChunkedArray> AsChunked(const Datum& d) {
  if (d.is_chunked_array()) return d.chunked_array();
  if (d.is_array()) return std::make_shared<ChunkedArray>(d.make_array());
  return nullptr;
}

// What one span's task leaves for the merge. ids holds one uint32 group number per row, counted
// within this span, and states has one entry per kernel, or none when there are no value columns.
// The merge releases the grouper and the states span by span.
struct SpanState {
  std::unique_ptr<arrow::compute::Grouper> grouper;
  std::vector<std::unique_ptr<KernelState>> states;
  std::shared_ptr<Array> ids;
};

// Looks up one kernel per aggregate for the argument pair (value type, uint32), the second being
// the group numbers. The pointers are not owned: they belong to functions in the registry. The
// functions named must be hash aggregates, since the cast below relies on it.
Result<std::vector<const HashAggregateKernel*>> GetKernels(
    ExecContext* ctx, const Aggregates& aggregates, const std::vector<arrow::TypeHolder>& inTypes) {
  if (aggregates.size() != inTypes.size()) {
    return Status::Invalid(aggregates.size(), " aggregate functions were specified but ",
                           inTypes.size(), " arguments were provided.");
  }
  std::vector<const HashAggregateKernel*> kernels(aggregates.size());
  for (size_t i = 0; i < aggregates.size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(auto function, ctx->func_registry()->GetFunction(aggregates[i].function));
    // DispatchExact applies no implicit casts, so a value type the function has no kernel for ends
    // in an error.
    ARROW_ASSIGN_OR_RAISE(const arrow::compute::Kernel* kernel,
                          function->DispatchExact({inTypes[i], arrow::uint32()}));
    kernels[i] = static_cast<const HashAggregateKernel*>(kernel);
  }
  return kernels;
}

// Makes a fresh set of states, in kernel order. It is called once per span and once more for the
// merged result, with the same options each time, so that the states can be merged.
Result<std::vector<std::unique_ptr<KernelState>>> InitKernels(
    const std::vector<const HashAggregateKernel*>& kernels, ExecContext* ctx,
    const Aggregates& aggregates, const std::vector<arrow::TypeHolder>& inTypes) {
  std::vector<std::unique_ptr<KernelState>> states(kernels.size());
  for (size_t i = 0; i < kernels.size(); ++i) {
    const arrow::compute::FunctionOptions* options = aggregates[i].options.get();
    // Without options of its own an aggregate uses the function's defaults; if the lookup fails,
    // the kernel is initialised with a null pointer.
    if (options == nullptr) {
      auto function = ctx->func_registry()->GetFunction(aggregates[i].function);
      if (function.ok()) options = (*function)->default_options();
    }
    KernelContext kctx(ctx, kernels[i]);
    const std::vector<arrow::TypeHolder> types{inTypes[i], arrow::uint32()};
    ARROW_ASSIGN_OR_RAISE(states[i], kernels[i]->init(&kctx, arrow::compute::KernelInitArgs{
                                                                 kernels[i], types, options}));
  }
  return states;
}

// Builds the result fields for the aggregates. Each is named after its function, so two hash_sum
// aggregates give two fields of the same name and have to be told apart by position.
Result<arrow::FieldVector> ResolveKernels(const Aggregates& aggregates,
                                          const std::vector<const HashAggregateKernel*>& kernels,
                                          const std::vector<std::unique_ptr<KernelState>>& states,
                                          ExecContext* ctx,
                                          const std::vector<arrow::TypeHolder>& inTypes) {
  arrow::FieldVector fields(kernels.size());
  for (size_t i = 0; i < kernels.size(); ++i) {
    KernelContext kctx(ctx, kernels[i]);
    // An output type may be computed from the kernel's state, so the state has to be in the
    // context before Resolve runs.
    kctx.SetState(states[i].get());
    ARROW_ASSIGN_OR_RAISE(
        auto type, kernels[i]->signature->out_type().Resolve(&kctx, {inTypes[i], arrow::uint32()}));
    fields[i] = arrow::field(aggregates[i].function, type.GetSharedPtr());
  }
  return fields;
}

// Rows [offset, offset + length) of a column as one array: a slice of one
// chunk, or the pieces of several chunks joined.
Result<std::shared_ptr<ArrayData>> SpanData(const ChunkedArray& column, int64_t offset,
                                            int64_t length) {
  const auto piece = column.Slice(offset, length);
  arrow::ArrayVector chunks;
  for (const auto& c : piece->chunks()) {
    // Empty pieces are dropped so that a span lying within one chunk is returned as a slice,
    // without a copy. With two chunks of 40000 rows and spans of 65536, the first span joins 40000
    // + 25536 rows and the second is a slice of 14464.
    if (c->length() > 0) chunks.push_back(c);
  }
  if (chunks.size() == 1) return chunks[0]->data();
  if (chunks.empty()) {
    ARROW_ASSIGN_OR_RAISE(auto empty, arrow::MakeEmptyArray(column.type(), KernelMemoryPool()));
    return empty->data();
  }
  ARROW_ASSIGN_OR_RAISE(auto joined, arrow::Concatenate(chunks, KernelMemoryPool()));
  return joined->data();
}

// ids[i] = transposition[ids[i]] into a new array.
Result<std::shared_ptr<Array>> Transpose(const Array& ids, const Array& transposition) {
  const int64_t n = ids.length();
  // Four bytes per uint32 id; no zeroing is needed, since the loop writes all n slots.
  ARROW_ASSIGN_OR_RAISE(auto buffer, AllocateMutableBufferWithoutZeroPadding(n * 4, nullptr));
  const uint32_t* in = ids.data()->GetValues<uint32_t>(1);
  const uint32_t* map = transposition.data()->GetValues<uint32_t>(1);
  uint32_t* out = reinterpret_cast<uint32_t*>(buffer->mutable_data());
  // Each id must be below the length of the transposition. With ids [0, 1, 1, 2] and transposition
  // [3, 0, 5] the result is [3, 0, 0, 5].
  for (int64_t i = 0; i < n; ++i) out[i] = map[in[i]];
  return arrow::MakeArray(ArrayData::Make(arrow::uint32(), n, {nullptr, std::move(buffer)}, 0, 0));
}

// Works in four steps: cut the rows into spans, group and aggregate each span on its own, merge
// the spans in order, then finalize. Tasks run in parallel only where they write to their own
// span's slots; the merge is serial. The result is a struct array with aggregates first and keys
// after them, plus one array of group numbers per span if with_group_id is set.
Result<std::pair<Datum, std::vector<std::shared_ptr<Array>>>> GroupBy(
    const std::vector<Datum>& values, const std::vector<Datum>& keys, const Aggregates& aggregates,
    bool use_threads, bool output_keys, bool with_group_id, ExecContext* ctx) {
  if (ctx == nullptr) ctx = arrow::compute::default_exec_context();
  if (keys.empty()) return Status::Invalid("group-by without key columns");
  Columns columns;
  // Values are appended before keys, which is what the split at numValues below depends on.
  for (const auto* list : {&values, &keys}) {
    for (const auto& d : *list) {
      auto c = AsChunked(d);
      if (c == nullptr)
        return Status::Invalid("group-by input is neither an array nor a chunked array");
      columns.push_back(std::move(c));
    }
  }
  const size_t numValues = values.size();
  Columns keyColumns(columns.begin() + numValues, columns.end());
  // From here keyColumns holds the normalised keys. The copies in columns stay as they were and
  // serve only for the length check.
  ARROW_ASSIGN_OR_RAISE(keyColumns, NormalizeFloatKeys(std::move(keyColumns), use_threads));
  for (const auto& k : keyColumns) FetchDictionaries(*k);
  for (size_t v = 0; v < numValues; ++v) FetchDictionaries(*columns[v]);

  std::vector<arrow::TypeHolder> inTypes, keyTypes;
  for (size_t v = 0; v < numValues; ++v) inTypes.emplace_back(columns[v]->type());
  for (const auto& k : keyColumns) keyTypes.emplace_back(k->type());
  std::vector<const HashAggregateKernel*> kernels;
  arrow::FieldVector fields;
  Aggregates usedAggregates;
  // Without value columns the aggregates are ignored and kernels stays empty, so the later loops
  // over kernels do nothing and just the keys and group numbers are produced.
  if (numValues > 0) {
    ARROW_ASSIGN_OR_RAISE(kernels, GetKernels(ctx, aggregates, inTypes));
    usedAggregates = aggregates;
  }

  // Spans: rows [s * spanRows, (s + 1) * spanRows), whatever the chunking
  // (a span across chunk boundaries is joined into one array).
  const int64_t spanRows = ctx->exec_chunksize() < std::numeric_limits<int64_t>::max()
                               ? std::max<int64_t>(1, ctx->exec_chunksize())
                               : kSpanRows;
  // The columns of one span, each as a single array. They stay alive until the function ends,
  // which matters because the argument spans built from them do not own the data.
  struct Span {
    std::vector<std::shared_ptr<ArrayData>> values, keys;
    int64_t length;
  };
  const int64_t rows = keyColumns[0]->length();
  // Checked before the spans are cut, because each column is sliced at the same row positions.
  for (const auto& c : columns) {
    if (c->length() != rows) return Status::Invalid("group-by columns differ in length");
  }
  // Rounds up: 150000 rows with spans of 65536 give (150000 + 65535) / 65536 = 3 spans, the last
  // with 150000 - 131072 = 18928 rows. Zero rows give no span.
  std::vector<Span> spans(static_cast<size_t>((rows + spanRows - 1) / spanRows));
  ARROW_RETURN_NOT_OK(RunTasks(use_threads && spans.size() > 1, static_cast<int64_t>(spans.size()),
                               [&](int64_t s) -> Status {
                                 Span& span = spans[s];
                                 const int64_t at = s * spanRows;
                                 span.length = std::min(spanRows, rows - at);
                                 for (size_t v = 0; v < numValues; ++v) {
                                   ARROW_ASSIGN_OR_RAISE(auto d,
                                                         SpanData(*columns[v], at, span.length));
                                   span.values.push_back(std::move(d));
                                 }
                                 for (const auto& k : keyColumns) {
                                   ARROW_ASSIGN_OR_RAISE(auto d, SpanData(*k, at, span.length));
                                   span.keys.push_back(std::move(d));
                                 }
                                 return Status::OK();
                               }));

  const int64_t S = static_cast<int64_t>(spans.size());
  std::vector<SpanState> spanStates(S);
  // Each task has its own grouper and states and writes only to spanStates[s], so no locking is
  // needed. Group numbers are local to the span until the merge.
  ARROW_RETURN_NOT_OK(RunTasks(use_threads && S > 1, S, [&](int64_t s) -> Status {
    const Span& span = spans[s];
    SpanState& st = spanStates[s];
    ARROW_ASSIGN_OR_RAISE(st.grouper, arrow::compute::Grouper::Make(keyTypes, ctx));
    std::vector<arrow::compute::ExecValue> keyValues(span.keys.size());
    for (size_t k = 0; k < span.keys.size(); ++k) keyValues[k].SetArray(*span.keys[k]);
    ARROW_ASSIGN_OR_RAISE(Datum ids, st.grouper->Consume(arrow::compute::ExecSpan(
                                         std::move(keyValues), span.length)));
    st.ids = ids.make_array();
    if (numValues == 0) return Status::OK();
    ARROW_ASSIGN_OR_RAISE(st.states, InitKernels(kernels, ctx, usedAggregates, inTypes));
    // The number of groups is known only after the keys are consumed, and the states must have
    // that many slots before the kernel adds values by group number.
    const int64_t groups = st.grouper->num_groups();
    for (size_t i = 0; i < kernels.size(); ++i) {
      KernelContext kctx(ctx, kernels[i]);
      kctx.SetState(st.states[i].get());
      ARROW_RETURN_NOT_OK(kernels[i]->resize(&kctx, groups));
      // The argument order matches the types used for dispatch: values first, then the uint32
      // group numbers.
      std::vector<arrow::compute::ExecValue> args(2);
      args[0].SetArray(*span.values[i]);
      args[1].SetArray(*st.ids->data());
      ARROW_RETURN_NOT_OK(
          kernels[i]->consume(&kctx, arrow::compute::ExecSpan(std::move(args), span.length)));
    }
    return Status::OK();
  }));

  // Merge the spans in order into one grouper and one set of states.
  ARROW_ASSIGN_OR_RAISE(auto grouper, arrow::compute::Grouper::Make(keyTypes, ctx));
  std::vector<std::unique_ptr<KernelState>> states;
  if (numValues > 0) {
    // These states receive the merge. The output fields are resolved here as well, while the
    // states are at hand and before finalize consumes them.
    ARROW_ASSIGN_OR_RAISE(states, InitKernels(kernels, ctx, usedAggregates, inTypes));
    ARROW_ASSIGN_OR_RAISE(fields, ResolveKernels(usedAggregates, kernels, states, ctx, inTypes));
  }
  std::vector<std::shared_ptr<Array>> transpositions(S);
  // The order of this loop is part of the result: it fixes the group numbers, which span comes
  // first for order-dependent aggregates, and the order of floating-point additions. Running it in
  // parallel or by completion order would make results vary between runs.
  for (int64_t s = 0; s < S; ++s) {
    SpanState& st = spanStates[s];
    ARROW_ASSIGN_OR_RAISE(auto uniques, st.grouper->GetUniques());
    arrow::compute::ExecSpan uniqueSpan(uniques);
    // Feeding a span's distinct keys to the merged grouper returns, for each local group, its
    // merged number. If the merged grouper has a, b, c as 0, 1, 2, a span whose groups are [b, c]
    // gets the transposition [1, 2].
    ARROW_ASSIGN_OR_RAISE(Datum transposition, grouper->Consume(uniqueSpan));
    transpositions[s] = transposition.make_array();
    // The distinct keys have been taken out, so the span's grouper can be freed before the next
    // span is merged.
    st.grouper.reset();
    const int64_t groups = grouper->num_groups();
    for (size_t i = 0; i < kernels.size(); ++i) {
      KernelContext kctx(ctx, kernels[i]);
      kctx.SetState(states[i].get());
      // The merged grouper may have grown with this span, so the states are enlarged first; the
      // transposition can point at the new groups.
      ARROW_RETURN_NOT_OK(kernels[i]->resize(&kctx, groups));
      ARROW_RETURN_NOT_OK(
          kernels[i]->merge(&kctx, std::move(*st.states[i]), *transpositions[s]->data()));
      // Its contents have been merged, so releasing the state here keeps memory from piling up
      // over many spans.
      st.states[i].reset();
    }
  }

  std::vector<std::shared_ptr<Array>> groupIds;
  if (with_group_id) {
    groupIds.resize(S);
    ARROW_RETURN_NOT_OK(RunTasks(use_threads && S > 1, S, [&](int64_t s) -> Status {
      // The merged grouper may number even the first span's groups anew.
      const auto& t = *transpositions[s];
      const uint32_t* map = t.data()->GetValues<uint32_t>(1);
      // If each local number equals its merged number, the span's ids are already right and are
      // moved out without a copy. One differing entry is enough to rewrite them.
      bool identity = true;
      for (int64_t g = 0; g < t.length() && identity; ++g)
        identity = map[g] == static_cast<uint32_t>(g);
      if (identity) {
        groupIds[s] = std::move(spanStates[s].ids);
        return Status::OK();
      }
      ARROW_ASSIGN_OR_RAISE(groupIds[s], Transpose(*spanStates[s].ids, t));
      // The renumbered copy replaces the local ids, which are freed at once.
      spanStates[s].ids.reset();
      return Status::OK();
    }));
  }

  std::vector<std::shared_ptr<ArrayData>> children;
  // Children are added in kernel order, the same order as the fields from ResolveKernels; name and
  // data are paired by position only.
  for (size_t i = 0; i < kernels.size(); ++i) {
    KernelContext kctx(ctx, kernels[i]);
    kctx.SetState(states[i].get());
    Datum out;
    ARROW_RETURN_NOT_OK(kernels[i]->finalize(&kctx, &out));
    children.push_back(out.make_array()->data());
  }
  // Field and child are appended together for each key, which keeps both lists the same length.
  // The keys come out normalised, so a NaN key appears as null.
  if (output_keys) {
    ARROW_ASSIGN_OR_RAISE(auto uniques, grouper->GetUniques());
    for (size_t k = 0; k < keyColumns.size(); ++k) {
      fields.push_back(arrow::field("key_" + std::to_string(k), keyColumns[k]->type()));
      children.push_back(uniques.values[k].make_array()->data());
    }
  }
  // Also guards children[0] on the next line.
  if (children.empty()) return Status::Invalid("group-by without values and without key output");
  const int64_t length = children[0]->length;
  auto result =
      ArrayData::Make(arrow::struct_(fields), length, {nullptr}, std::move(children), 0, 0);
  return std::make_pair(Datum(result), std::move(groupIds));
}

}  // namespace

// Adds the group number of each row to the result: one uint32 array per span, in row order, whose
// numbers index the rows of the returned struct.
Result<std::pair<Datum, std::vector<std::shared_ptr<Array>>>> ComputeGroupByAggregateAndGroupId(
    const std::vector<Datum>& values, const std::vector<Datum>& keys, const Aggregates& aggregates,
    bool use_threads, bool output_keys, ExecContext* ctx) {
  return GroupBy(values, keys, aggregates, use_threads, output_keys, true, ctx);
}

// Leaves the group numbers out, which saves rewriting the ids of each span.
Result<Datum> ComputeGroupByAggregate(const std::vector<Datum>& values,
                                      const std::vector<Datum>& keys, const Aggregates& aggregates,
                                      bool use_threads, bool output_keys, ExecContext* ctx) {
  ARROW_ASSIGN_OR_RAISE(auto result,
                        GroupBy(values, keys, aggregates, use_threads, output_keys, false, ctx));
  return std::move(result.first);
}

// ---------------------------------------------------------------------------
// Transform
// ---------------------------------------------------------------------------
Result<Columns> GroupByTransformArrow(Columns values, Columns keys, const Aggregates& aggregates,
                                      const GroupByAggregateOptions& options) {
  ZELK_LOG(3) << "GroupByTransformArrow" << "\n";
  const size_t k = keys.size();
  {
    // Keys and values are rechunked in one call so that they share chunk boundaries. Duplicates
    // are removed first and put back through positions, so a column used both as key and as value
    // is handled once. Keys lead the list, hence the split at k.
    Columns all = keys;
    all.insert(all.end(), values.begin(), values.end());
    std::vector<uint64_t> positions;
    auto unique = RemoveDuplicatedChunkedArrays(all, positions);
    ARROW_ASSIGN_OR_RAISE(unique, RechunkChunkedArraysConsistently(unique, 0, false, false));
    all = ReduplicateChunkedArrays(unique, positions);
    keys.assign(all.begin(), all.begin() + k);
    values.assign(all.begin() + k, all.end());
  }
  // With nothing to compute the group-by is not run, and the result has no columns.
  if (aggregates.empty()) return Columns{};
  ARROW_ASSIGN_OR_RAISE(std::vector<Datum> valueData, AggregateTargets(aggregates, values));
  std::vector<Datum> keyData;
  for (const auto& key : keys) keyData.emplace_back(key);
  arrow::compute::ExecContext spanCtx(KernelMemoryPool());
  // The span size also decides the chunk size of the output, because the results are gathered span
  // by span.
  spanCtx.set_exec_chunksize(SpanRows(options));
  ARROW_ASSIGN_OR_RAISE(auto grouped,
                        ComputeGroupByAggregateAndGroupId(valueData, keyData, aggregates,
                                                          options.use_threads, true, &spanCtx));
  ARROW_ASSIGN_OR_RAISE(auto batch,
                        arrow::RecordBatch::FromStructArray(grouped.first.make_array(),
                                                            zelk::internal::KernelMemoryPool()));
  // Taken by position, since aggregates with the same function have the same field name.
  std::vector<std::shared_ptr<Array>> results(batch->columns().begin(),
                                              batch->columns().begin() + aggregates.size());
  std::vector<std::shared_ptr<Array>> groupKeys;
  for (size_t i = 0; i < k; ++i) {
    // Keys have numbered names and can be found by name; the index is negative when the name is
    // absent or not unique.
    const int index = batch->schema()->GetFieldIndex("key_" + std::to_string(i));
    if (index < 0) return Status::Invalid("key was not found");
    groupKeys.push_back(batch->column(index));
  }
  arrow::compute::ExecContext serial(zelk::internal::KernelMemoryPool());
  serial.set_use_threads(false);
  if (options.dropna) {
    // Groups with a null in any key get null results.
    const int64_t G = batch->num_rows();
    std::shared_ptr<arrow::Buffer> present;
    for (const auto& key : groupKeys) {
      if (key->null_count() == 0) continue;
      // The mask is made on the first key that has nulls, so without null keys the results are
      // left untouched.
      if (present == nullptr) {
        ARROW_ASSIGN_OR_RAISE(auto bits, AllocateMutableBufferWithoutZeroPadding(
                                             arrow::bit_util::BytesForBits(G), nullptr));
        // All groups start as present and each key only clears bits, so one null is enough. Keys
        // [1, null, 2] and [null, 5, 6] leave only the third group present.
        arrow::bit_util::SetBitsTo(bits->mutable_data(), 0, G, true);
        present = std::move(bits);
      }
      for (int64_t g = 0; g < G; ++g) {
        if (key->IsNull(g)) arrow::bit_util::ClearBit(present->mutable_data(), g);
      }
    }
    if (present != nullptr) {
      auto mask = std::make_shared<arrow::BooleanArray>(G, present);
      // if_else keeps the aggregate where the mask is true and puts null elsewhere. The groups
      // stay in place, because the group numbers used below index these rows.
      for (auto& r : results) {
        ARROW_ASSIGN_OR_RAISE(
            auto nulled,
            zelk::CallFunction("if_else", {mask, r, arrow::MakeNullScalar(arrow::null())}, nullptr,
                               &serial));
        r = nulled.make_array();
      }
    }
  }
  const auto& ids = grouped.second;
  const int64_t S = static_cast<int64_t>(ids.size());
  // Sized up front as aggregate by span, so that each task fills its own column of slots.
  std::vector<std::vector<std::shared_ptr<Array>>> slots(results.size(),
                                                         std::vector<std::shared_ptr<Array>>(S));
  // The indices are group numbers from the merged grouper and so lie below the number of groups;
  // checking them again would only cost time.
  const arrow::compute::TakeOptions takeOptions(/*boundscheck=*/false);
  ARROW_RETURN_NOT_OK(RunTasks(options.use_threads && S > 1, S, [&](int64_t s) -> Status {
    arrow::compute::ExecContext ctx(zelk::internal::KernelMemoryPool());
    // The parallelism comes from running spans as tasks, so the kernel inside a task stays on one
    // thread.
    ctx.set_use_threads(false);
    for (size_t j = 0; j < results.size(); ++j) {
      // Spreads the group results back over the rows: results [10, 20] with ids [0, 1, 0] give
      // [10, 20, 10]. Rows of a dropped group get the null set above.
      ARROW_ASSIGN_OR_RAISE(
          auto taken, zelk::CallFunction("array_take", {results[j], ids[s]}, &takeOptions, &ctx));
      if (!taken.is_array()) return Status::Invalid("array_take did not return an array");
      slots[j][s] = taken.make_array();
    }
    return Status::OK();
  }));
  Columns out;
  for (size_t j = 0; j < results.size(); ++j) {
    // One chunk per span in row order, so the column has as many rows as the input. The type is
    // passed explicitly because an input without rows gives no chunk to take it from.
    ARROW_ASSIGN_OR_RAISE(auto column, ChunkedArray::Make(std::move(slots[j]), results[j]->type()));
    out.push_back(std::move(column));
  }
  return out;
}

}  // namespace internal
}  // namespace zelk
