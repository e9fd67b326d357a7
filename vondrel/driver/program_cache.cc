/*
 * Builds byte-string keys from the inputs of a compilation and keeps finished executables under
 * them. The writer appends tags, fixed-width integers and length-prefixed strings in a fixed
 * order, so equal inputs yield equal bytes and a lookup can compare whole keys. The cache pairs a
 * recency list, which owns the keys and executables, with an index of string views into those
 * keys. A caller looks up first and inserts after a miss; both move the entry to the front of the
 * list, and eviction takes from the back. One mutex guards the list, the index, the limits and the
 * counters.
 */
#include "vondrel/driver/program_cache.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "vondrel/options/compile_flags.h"
#include "vondrel/values/column_name.h"
#include "vondrel/values/metadata.h"
#include "vondrel/values/scalar.h"
#include "vondrel/driver/vondrel_compiler.h"

namespace vondrel {

// Writes eight raw bytes in the host's byte order. The fixed width means no separator is needed
// after a number, and the result suits comparison within a process rather than storage for another
// machine.
void ProgramKeyWriter::Int(int64_t value) {
  char bytes[sizeof(value)];
  std::memcpy(bytes, &value, sizeof(value));
  key_.append(bytes, sizeof(bytes));
}

// The length goes first so that neighbouring strings cannot run together: "ab","c" gives 2 ab 1 c,
// while "a","bc" gives 1 a 2 bc. An empty string still leaves its zero length.
void ProgramKeyWriter::Bytes(std::string_view bytes) {
  Int(static_cast<int64_t>(bytes.size()));
  key_.append(bytes.data(), bytes.size());
}

void ProgramKeyWriter::WriteScalar(const Scalar* scalar) {
  if (scalar == nullptr) {
    Tag('0');
    return;
  }
  Tag('S');
  Int(static_cast<int64_t>(scalar->type()));
  // Validity does not end the record: the value below is written for an invalid scalar too.
  Bool(scalar->is_valid);
  // Through the class, not the kind tag: a scalar's value is read where the
  // value model keeps it.
  if (const auto* s = dynamic_cast<const StringScalar*>(scalar)) {
    Bytes(s->value);
  } else if (const auto* s = dynamic_cast<const BinaryScalar*>(scalar)) {
    Bytes(s->value);
  } else if (const auto* s = dynamic_cast<const F32Scalar*>(scalar)) {
    // Copying the bits keeps 0.0 and -0.0 apart and lets a NaN match a NaN of the same bits, which
    // comparing by value would not do. For example, 1.0f is written as 1065353216.
    uint32_t bits;
    std::memcpy(&bits, &s->value, sizeof(bits));
    Int(bits);
  } else if (const auto* s = dynamic_cast<const F64Scalar*>(scalar)) {
    int64_t bits;
    std::memcpy(&bits, &s->value, sizeof(bits));
    Int(bits);
  } else if (const auto* s = dynamic_cast<const I8Scalar*>(scalar)) {
    Int(s->value);
  } else if (const auto* s = dynamic_cast<const I16Scalar*>(scalar)) {
    Int(s->value);
  } else if (const auto* s = dynamic_cast<const I32Scalar*>(scalar)) {
    Int(s->value);
  } else if (const auto* s = dynamic_cast<const I64Scalar*>(scalar)) {
    Int(s->value);
  } else if (const auto* s = dynamic_cast<const UI8Scalar*>(scalar)) {
    Int(s->value);
  } else if (const auto* s = dynamic_cast<const UI16Scalar*>(scalar)) {
    Int(s->value);
  } else if (const auto* s = dynamic_cast<const UI32Scalar*>(scalar)) {
    Int(s->value);
  } else if (const auto* s = dynamic_cast<const UI64Scalar*>(scalar)) {
    // The cast maps each unsigned value to its own signed one, so none collide; the largest,
    // 2^64-1, is written as -1.
    Int(static_cast<int64_t>(s->value));
  } else if (const auto* s = dynamic_cast<const BoolScalar*>(scalar)) {
    Bool(s->value);
  } else if (const auto* s = dynamic_cast<const TimestampScalar*>(scalar)) {
    Int(s->value);
    Int(static_cast<int64_t>(s->unit));
    Bytes(s->tz);
  } else if (const auto* s = dynamic_cast<const TemporalScalar*>(scalar)) {  // duration, time64
    Int(s->value);
    Int(static_cast<int64_t>(s->unit));
  } else if (const auto* s = dynamic_cast<const Date32Scalar*>(scalar)) {
    Int(s->value);
  } else if (dynamic_cast<const NullScalar*>(scalar) == nullptr) {
    // A class the writer does not know: its text stands for its value.
    Bytes(scalar->TypeName());
    Bytes(scalar->ToString());
  }
}

namespace {

// Tags separate a leaf from a list holding just that leaf, and the count marks where a nested list
// ends: [[a],b] writes counts 2 and 1, [[a,b]] writes 1 and 2.
void WriteElement(ProgramKeyWriter& w, const ColumnNameElement& element) {
  if (element.IsLeaf()) {
    w.Tag('l');
    w.WriteScalar(element.leaf().get());
    return;
  }
  w.Tag('[');
  w.Int(static_cast<int64_t>(element.list().size()));
  for (const ColumnNameElement& item : element.list()) WriteElement(w, item);
}

// A null column still takes its place as '0', so later columns keep their positions. It differs
// from a column without a name, which gives 'C' then '0'.
void WriteColumns(ProgramKeyWriter& w,
                  const std::vector<std::shared_ptr<ColumnMetadata>>& columns) {
  w.Int(static_cast<int64_t>(columns.size()));
  for (const auto& column : columns) {
    if (!column) {
      w.Tag('0');
      continue;
    }
    w.Tag('C');
    w.WriteName(column->name.get());
  }
}

}  // namespace

void ProgramKeyWriter::WriteName(const ColumnName* name) {
  if (name == nullptr) {
    Tag('0');
    return;
  }
  Tag('N');
  Bool(name->single);
  Int(static_cast<int64_t>(name->levels.size()));
  for (const ColumnNameElement& level : name->levels) WriteElement(*this, level);
}

void ProgramKeyWriter::WriteMetadata(const Metadata* metadata, bool column_facts) {
  if (metadata == nullptr) {
    Tag('0');
    return;
  }
  Tag('M');
  WriteColumns(*this, metadata->dataColumns);
  WriteColumns(*this, metadata->indexColumns);
  WriteName(metadata->column_index_names.get());
  Bool(metadata->isMultiLevelRowIndex);
  if (metadata->additional_index_metadata) {
    Tag('I');
    const auto& indexes = metadata->additional_index_metadata->indexes;
    Int(static_cast<int64_t>(indexes.size()));
    for (const IndexMetadata::Index& index : indexes) {
      WriteName(index.name.get());
      Int(index.pos);
      Int(index.range.start);
      Int(index.range.stop);
      Int(index.range.step);
      Bytes(index.freq);
    }
  } else {
    Tag('-');
  }
  // Leaving here writes no mark, whereas facts that were asked for but are absent write '-', and
  // an empty vector writes 'F' and a zero count.
  if (!column_facts) return;
  if (metadata->additional_column_metadata_vector) {
    Tag('F');
    const auto& facts = *metadata->additional_column_metadata_vector;
    Int(static_cast<int64_t>(facts.size()));
    for (const AdditionalColumnMetadata& fact : facts) {
      Bytes(fact.dtype);
      Bytes(fact.unit);
      Bytes(fact.timezone);
      Int(fact.null_count);
      Bool(fact.is_ordered_categorical_column);
    }
  } else {
    Tag('-');
  }
}

// An option that affects compilation must be written here; otherwise two requests differing only
// in it would share one executable.
void ProgramKeyWriter::WriteOptions(const VondrelCompileOptions& options) {
  Tag('O');
  Bool(options.do_opt);
  Bytes(options.target);
  Bool(options._pd_version_under2);
  // Unordered maps: written in key order.
  std::vector<const std::string*> backends;
  // Equal maps may iterate in different orders, which would give equal options different keys. The
  // pointers refer to keys inside `options`, which stays unchanged during the call.
  for (const auto& entry : options.backend_options) backends.push_back(&entry.first);
  std::sort(backends.begin(), backends.end(),
            [](const std::string* a, const std::string* b) { return *a < *b; });
  Int(static_cast<int64_t>(backends.size()));
  for (const std::string* backend : backends) {
    Bytes(*backend);
    const auto& values = options.backend_options.at(*backend);
    std::vector<std::pair<std::string_view, std::string_view>> pairs(values.begin(), values.end());
    std::sort(pairs.begin(), pairs.end());
    Int(static_cast<int64_t>(pairs.size()));
    for (const auto& [key, value] : pairs) {
      Bytes(key);
      Bytes(value);
    }
  }
  std::vector<const std::string*> passes;
  for (const auto& entry : options.pass_options) passes.push_back(&entry.first);
  std::sort(passes.begin(), passes.end(),
            [](const std::string* a, const std::string* b) { return *a < *b; });
  Int(static_cast<int64_t>(passes.size()));
  for (const std::string* pass : passes) {
    const PassOptions& setting = options.pass_options.at(*pass);
    Bytes(*pass);
    Bool(setting.enabled);
    Bytes(setting.options);
  }
}

ProgramCache::ProgramCache(size_t capacity, size_t byte_budget)
    : capacity_(capacity), byte_budget_(byte_budget) {}

std::shared_ptr<const VondrelExecutable> ProgramCache::Find(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = index_.find(key);
  if (found == index_.end()) {
    ++misses_;
    return nullptr;
  }
  ++hits_;
  // Splicing relinks the node without moving it, so the iterator in the index and the view of its
  // key remain valid.
  lru_.splice(lru_.begin(), lru_, found->second);
  return found->second->executable;
}

void ProgramCache::Insert(std::string key, std::shared_ptr<const VondrelExecutable> executable) {
  if (!executable) return;
  // Measured before the key and executable are moved away below.
  const size_t bytes = key.size() + executable->bef().size();
  std::lock_guard<std::mutex> lock(mutex_);
  // Without the size test, an oversized entry would push out all the others in EvictLocked and
  // then itself. A refused insert leaves an existing entry of that key in place.
  if (capacity_ == 0 || bytes > byte_budget_) return;
  auto found = index_.find(key);
  if (found != index_.end()) {
    // Two requests compiled the same program at once: keep the later one.
    bytes_ -= found->second->bytes;
    found->second->executable = std::move(executable);
    found->second->bytes = bytes;
    bytes_ += bytes;
    lru_.splice(lru_.begin(), lru_, found->second);
  } else {
    lru_.push_front(Entry{std::move(key), std::move(executable), bytes});
    // The view must point at the string inside the list node, since the parameter `key` has been
    // moved from and ends with this call.
    index_.emplace(lru_.front().key, lru_.begin());
    bytes_ += bytes;
  }
  // The new entry is at the front and fits the budget alone, so older ones go first and it stays.
  EvictLocked();
}

// The caller must hold `mutex_`, which cannot be locked twice by one thread. `bytes_` has to equal
// the sum of the entries' sizes, or the loop would stop too early or too late.
void ProgramCache::EvictLocked() {
  while (!lru_.empty() && (lru_.size() > capacity_ || bytes_ > byte_budget_)) {
    Entry& last = lru_.back();
    bytes_ -= last.bytes;
    // Comes before pop_back because the index looks at the key this node owns.
    index_.erase(last.key);
    lru_.pop_back();
  }
}

void ProgramCache::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  index_.clear();
  lru_.clear();
  bytes_ = 0;
  hits_ = 0;
  misses_ = 0;
}

size_t ProgramCache::SetCapacity(size_t capacity) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t old = capacity_;
  capacity_ = capacity;
  // Applies a lower bound at once: going from 64 to 10 with 30 entries drops the 20 least recently
  // used.
  EvictLocked();
  return old;
}

size_t ProgramCache::capacity() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return capacity_;
}

ProgramCacheStats ProgramCache::Stats() const {
  // One lock covers all the fields, so the counts belong to the same moment.
  std::lock_guard<std::mutex> lock(mutex_);
  ProgramCacheStats stats;
  stats.hits = hits_;
  stats.misses = misses_;
  stats.entries = lru_.size();
  stats.capacity = capacity_;
  stats.bytes = bytes_;
  return stats;
}

ProgramCache& GetProgramCache() {
  static ProgramCache* cache = new ProgramCache();
  return *cache;
}

}  // namespace vondrel
