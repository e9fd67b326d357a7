// Compiled programs kept between requests, and the canonical text of the
// facts their compilation read.
//
// A request's compilation is a function of its program text, its type
// strings, its resolved options, the pandas-version flag and the few input
// values the passes look at (the metadata of table and metadata inputs, see
// `pushdown::AnalyzeColumns`). The request road writes all of that with a
// ProgramKeyWriter into one key; a later request with an equal key runs the
// executable made for the first one. Keys are compared whole, never by hash
// alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vondrel {

class ColumnName;
class Metadata;
class Scalar;
class VondrelExecutable;
struct VondrelCompileOptions;

// Appends tagged, length-prefixed fields to a byte string, so that two
// different sequences of fields never give the same text.
class ProgramKeyWriter {
 public:
  void Tag(char tag) { key_.push_back(tag); }
  void Bool(bool value) { key_.push_back(value ? '1' : '0'); }
  void Int(int64_t value);
  void Bytes(std::string_view bytes);
  // Every field of the scalar: kind, validity, value (floats by their bits),
  // unit and time zone.
  void WriteScalar(const Scalar* scalar);
  // Levels, single-level flag and every element, lists recursively.
  void WriteName(const ColumnName* name);
  // The labels of the data and index columns, the column-axis names, the
  // multi-level row flag and the index description (names, positions, ranges,
  // frequencies); with `column_facts` also the per-column facts (dtype, unit,
  // time zone, null count, ordered flag).
  void WriteMetadata(const Metadata* metadata, bool column_facts);
  // Every field of the resolved options: do_opt, the target, every backend's
  // options and every pass's setting (maps in key order), the pandas-version
  // flag. `program_cache` is not a fact of the compilation and is left out.
  void WriteOptions(const VondrelCompileOptions& options);

  const std::string& key() const { return key_; }
  std::string Take() { return std::move(key_); }

 private:
  std::string key_;
};

struct ProgramCacheStats {
  uint64_t hits = 0;
  uint64_t misses = 0;
  size_t entries = 0;
  size_t capacity = 0;
  size_t bytes = 0;  // keys and executable images held
};

// A bounded least-recently-used map from keys to executables; every member
// may be called from several threads. An executable is immutable and shared:
// one evicted while a request runs it lives until that request ends.
class ProgramCache {
 public:
  static constexpr size_t kDefaultCapacity = 64;
  static constexpr size_t kDefaultByteBudget = size_t{64} << 20;

  explicit ProgramCache(size_t capacity = kDefaultCapacity,
                        size_t byte_budget = kDefaultByteBudget);

  // The executable stored under `key` (now the most recently used), or an
  // empty pointer; counts a hit or a miss.
  std::shared_ptr<const VondrelExecutable> Find(const std::string& key);
  // Stores `executable` under `key` (replacing an entry of that key), then
  // evicts the least recently used entries beyond the capacity or the byte
  // budget. An entry larger than the budget alone is not stored.
  void Insert(std::string key, std::shared_ptr<const VondrelExecutable> executable);
  // Drops every entry and sets the counters to zero.
  void Clear();
  // The new bound on entries (0 stores nothing); returns the old one.
  size_t SetCapacity(size_t capacity);
  size_t capacity() const;
  ProgramCacheStats Stats() const;

 private:
  struct Entry {
    std::string key;
    std::shared_ptr<const VondrelExecutable> executable;
    size_t bytes;
  };
  void EvictLocked();

  mutable std::mutex mutex_;
  std::list<Entry> lru_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
  size_t capacity_;
  size_t byte_budget_;
  size_t bytes_ = 0;
  uint64_t hits_ = 0;
  uint64_t misses_ = 0;
};

// The cache of the process, used by `execute`; never destroyed.
ProgramCache& GetProgramCache();

}  // namespace vondrel
