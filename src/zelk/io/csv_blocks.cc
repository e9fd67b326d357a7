// The block reader behind ReadCsv: the calling thread cuts the input into
// blocks of whole rows; each block is parsed and converted by one task on the
// CPU pool; column types are settled after every block is converted.
//
// Type settling. A column without a fixed type takes, in each block, the
// first kind of the inference ladder (null, int64, uint64, boolean, date32,
// time32[s], timestamp[s], timestamp[ns], timestamp[s, UTC],
// timestamp[ns, UTC], float64, utf8, binary) that converts the block. The
// column's type is then the first kind at or above every block's kind (and
// at or above the floor that the number rules below set) that converts
// every block: blocks below it are converted again, and where one does not
// fit the column moves one rung up and tries again. No converter state is
// shared between tasks.
//
// Numbers follow the data-frame library's reader (csv_numbers.h): int64,
// uint64 and float64 texts are read by its spellings, and the first text of
// the column (in file order) that is no int64 decides the rest. When that
// text is anything but an integer beyond int64, the column skips both
// integer kinds. When it is, every text of the column is read as an unsigned
// integer: the first text beyond uint64 makes the column text; the first
// text that is no integer sends it on to boolean and above; otherwise a
// column with values beyond int64 and a negative or missing value is text
// with every field as written (missing-value markers too), one with a
// negative value beyond int64 only is text, and the rest is uint64.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/csv/chunker.h>
#include <arrow/csv/converter.h>
#include <arrow/csv/parser.h>
#include <arrow/csv/reader.h>
#include <arrow/io/interfaces.h>
#include <arrow/util/delimiting.h>
#include <arrow/util/utf8.h>
#include <arrow/util/thread_pool.h>

#include "zelk/io/csv_internal.h"
#include "zelk/io/csv_numbers.h"
#include "zelk/memory.h"
#include "zelk/parallel.h"

namespace zelk {
namespace internal {
namespace {

// The inference ladder, lowest first.
const std::vector<std::shared_ptr<arrow::DataType>>& InferenceLadder() {
  static const auto* ladder = new std::vector<std::shared_ptr<arrow::DataType>>{
      arrow::null(),
      arrow::int64(),
      arrow::uint64(),
      arrow::boolean(),
      arrow::date32(),
      arrow::time32(arrow::TimeUnit::SECOND),
      arrow::timestamp(arrow::TimeUnit::SECOND),
      arrow::timestamp(arrow::TimeUnit::NANO),
      arrow::timestamp(arrow::TimeUnit::SECOND, "UTC"),
      arrow::timestamp(arrow::TimeUnit::NANO, "UTC"),
      arrow::float64(),
      arrow::utf8(),
      arrow::binary()};
  return *ladder;
}

// Rungs of the ladder that the number rules name.
constexpr int kUInt64Rung = 2;
constexpr int kBooleanRung = 3;
constexpr int kUtf8Rung = 11;
// The rungs of dates, times and timestamps.
constexpr int kFirstTemporalRung = 4;
constexpr int kFloat64Rung = 10;

// One column of the result.
struct ColumnPlan {
  std::string name;
  int32_t index = -1;                     // column in the file; -1: missing
  std::shared_ptr<arrow::DataType> type;  // fixed type; null: inferred
};

// Whole rows of the input: `straddling` (the end of a row begun in the
// previous buffer, possibly empty) followed by `whole`.
struct Block {
  std::shared_ptr<arrow::Buffer> straddling;
  std::shared_ptr<arrow::Buffer> whole;
  bool is_final = false;
};

// What a block task leaves behind.
struct BlockResult {
  arrow::Status status;
  int64_t num_rows = 0;
  std::shared_ptr<arrow::csv::BlockParser> parser;  // kept while types settle
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  std::vector<int> kinds;  // ladder position per inferred column; -1: fixed
  // Per inferred column, why the block's int64 conversion failed.
  std::vector<CsvIntFailure> int_failures;
};

const std::string kOutOfSync =
    "CSV parser got out of sync with chunker. This can mean the data file contains cell "
    "values spanning multiple lines; please consider enabling the option "
    "'newlines_in_values'.";

// Whether `c` occurs an odd number of times in `text`: eight bytes at a
// time, the bytes equal to `c` marked by their top bit (exactly, without
// carries between bytes) and the marks folded by exclusive or.
bool OddCount(std::string_view text, char c) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  const uint64_t pattern = 0x0101010101010101ULL * static_cast<uint8_t>(c);
  uint64_t marks = 0;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    const uint64_t x = word ^ pattern;  // zero bytes where equal
    marks ^= ~(((x & kLow7) + kLow7) | x | kLow7);
  }
  bool odd = (__builtin_popcountll(marks) & 1) != 0;
  for (; i < text.size(); ++i) odd ^= text[i] == c;
  return odd;
}

// pandas' tokenizer reads a line that starts with blanks as a possible blank
// line and, on a character that is not blank, goes back to the last LF to
// read the line as data; after a line ended by CR alone it goes back past
// the earlier lines, again and again, until its buffer overflows and it
// raises ParserError. Such a text is left to pandas' reader.
const std::string kBlanksAfterLoneCr =
    "CSV text with a line ended by CR alone before a line that starts with blanks";

const std::string kNulByte = "CSV text with a NUL byte";

bool BlanksAfterLoneCr(std::string_view text, char delimiter) {
  const size_t n = text.size();
  for (size_t i = text.find('\r'); i != std::string_view::npos && i + 1 < n;
       i = text.find('\r', i + 1)) {
    if (text[i + 1] == '\n') continue;
    size_t j = i + 1;
    while (j < n && (text[j] == ' ' || text[j] == '\t') && text[j] != delimiter) ++j;
    if (j > i + 1 && j < n && text[j] != '\r' && text[j] != '\n') return true;
  }
  return false;
}

const std::string kNotUtf8 = "CSV text is not valid UTF-8";
const std::string kEofInQuotes = "CSV parse error: the text ends inside a quoted value";

bool IsUtf8(std::string_view text) {
  return arrow::util::ValidateUTF8(reinterpret_cast<const uint8_t*>(text.data()),
                                   static_cast<int64_t>(text.size()));
}

// Whether rows that begin outside quotes end inside a quoted value (a
// doubled quote or an escaped character is part of the value).
bool EndsInsideQuotes(const std::vector<std::string_view>& views,
                      const arrow::csv::ParseOptions& parse) {
  if (!parse.quoting) return false;
  bool in_quotes = false, field_start = true, closed = false, escaped = false;
  for (const std::string_view& v : views) {
    for (const char c : v) {
      if (escaped) {
        escaped = false;
        continue;
      }
      if (parse.escaping && c == parse.escape_char) {
        escaped = true;
        field_start = false;
        continue;
      }
      if (in_quotes) {
        if (c == parse.quote_char) {
          in_quotes = false;
          closed = true;
        }
        continue;
      }
      if (closed && parse.double_quote && c == parse.quote_char) {
        in_quotes = true;
        closed = false;
        continue;
      }
      closed = false;
      if (c == parse.delimiter || c == '\n' || c == '\r') {
        field_start = true;
      } else {
        in_quotes = field_start && c == parse.quote_char;
        field_start = false;
      }
    }
  }
  return in_quotes || escaped;
}

// Buffers of the input in order, the byte-order mark dropped from the
// first. A buffer that ends in CR takes the LF that follows it, so that no
// CR LF is split between two buffers (inside a quoted value the pair is
// kept whole; between rows it ends one row). Null at the end.
class BufferSource {
 public:
  BufferSource(arrow::io::InputStream* input, int32_t block_size, arrow::MemoryPool* pool)
      : input_(input), block_size_(std::max<int32_t>(1, block_size)), pool_(pool) {}

  arrow::Result<std::shared_ptr<arrow::Buffer>> Next() {
    while (true) {
      std::shared_ptr<arrow::Buffer> buf;
      if (carry_ != nullptr) {
        // The byte read after the last buffer's CR starts this one.
        ARROW_ASSIGN_OR_RAISE(auto more, input_->Read(block_size_ - 1));
        if (more == nullptr || more->size() == 0) {
          buf = std::move(carry_);
        } else {
          ARROW_ASSIGN_OR_RAISE(buf, arrow::ConcatenateBuffers({carry_, more}, pool_));
        }
        carry_.reset();
      } else {
        ARROW_ASSIGN_OR_RAISE(buf, input_->Read(block_size_));
      }
      if (buf == nullptr || buf->size() == 0) return nullptr;
      if (buf->data()[buf->size() - 1] == '\r') {
        ARROW_ASSIGN_OR_RAISE(auto next, input_->Read(1));
        if (next != nullptr && next->size() == 1) {
          if (next->data()[0] == '\n') {
            ARROW_ASSIGN_OR_RAISE(buf, arrow::ConcatenateBuffers({buf, next}, pool_));
          } else {
            carry_ = std::move(next);
          }
        }
      }
      int64_t offset = 0;
      if (first_) {
        first_ = false;
        static const uint8_t kBom[] = {0xEF, 0xBB, 0xBF};
        if (buf->size() >= 3 && std::memcmp(buf->data(), kBom, 3) == 0) offset = 3;
      }
      // A buffer that held only a BOM is skipped; reading goes on (the input
      // has not ended).
      if (offset == buf->size()) continue;
      return arrow::SliceBuffer(buf, offset);
    }
  }

 private:
  arrow::io::InputStream* input_;
  int32_t block_size_;
  arrow::MemoryPool* pool_;
  bool first_ = true;
  std::shared_ptr<arrow::Buffer> carry_;
};

// The header: skipped rows, the column names, and the rest of the first
// buffer.
struct Header {
  std::vector<std::string> names;
  std::shared_ptr<arrow::Buffer> rest;
};

// The names given for the header's fields, when there are any.
arrow::Status ReplaceHeaderNames(const std::vector<std::string>& given,
                                 std::vector<std::string>* names) {
  if (given.empty()) return arrow::Status::OK();
  if (given.size() != names->size()) {
    return arrow::Status::Invalid("CSV header has ", names->size(), " fields, ", given.size(),
                                  " names given");
  }
  *names = given;
  return arrow::Status::OK();
}

arrow::Result<Header> ReadHeader(const std::shared_ptr<arrow::Buffer>& first,
                                 const arrow::csv::ReadOptions& read,
                                 const arrow::csv::ParseOptions& parse, arrow::MemoryPool* pool,
                                 const std::vector<std::string>& header_names) {
  Header h;
  std::shared_ptr<arrow::Buffer> data = first;
  if (read.skip_rows > 0) {
    const uint8_t* rest = data->data();
    const int32_t skipped = arrow::csv::SkipRows(data->data(), static_cast<uint32_t>(data->size()),
                                                 read.skip_rows, &rest);
    if (skipped < read.skip_rows) {
      return arrow::Status::Invalid("Could not skip initial ", read.skip_rows,
                                    " rows from CSV file, either file is too short or header "
                                    "is larger than block size");
    }
    data = arrow::SliceBuffer(data, rest - data->data());
  }
  if (read.column_names.empty()) {
    // Arrow's parser ends the process on a refused buffer: refused, it
    // throws here (RaisingPoolOver).
    arrow::csv::BlockParser parser(RaisingPoolOver(pool), parse, /*num_cols=*/-1,
                                   /*first_row=*/-1, /*max_num_rows=*/1);
    uint32_t parsed_size = 0;
    ARROW_RETURN_NOT_OK(parser.Parse(std::string_view(*data), &parsed_size));
    if (parser.num_rows() != 1) {
      return arrow::Status::Invalid(
          "Could not read first row from CSV file, either file is too short or header is "
          "larger than block size");
    }
    if (parser.num_cols() == 0) return arrow::Status::Invalid("No columns in CSV file");
    if (read.autogenerate_column_names) {
      for (int32_t i = 0; i < parser.num_cols(); ++i) h.names.push_back("f" + std::to_string(i));
    } else {
      ARROW_RETURN_NOT_OK(parser.VisitLastRow([&](const uint8_t* p, uint32_t size, bool) {
        h.names.emplace_back(reinterpret_cast<const char*>(p), size);
        return arrow::Status::OK();
      }));
      ARROW_RETURN_NOT_OK(ReplaceHeaderNames(header_names, &h.names));
      data = arrow::SliceBuffer(data, parsed_size);
    }
  } else {
    h.names = read.column_names;
  }
  h.rest = std::move(data);
  return h;
}

arrow::Result<std::vector<ColumnPlan>> PlanColumns(const std::vector<std::string>& names,
                                                   const arrow::csv::ConvertOptions& convert) {
  std::vector<ColumnPlan> plan;
  auto fixed_type = [&](const std::string& name) -> std::shared_ptr<arrow::DataType> {
    auto it = convert.column_types.find(name);
    return it == convert.column_types.end() ? nullptr : it->second;
  };
  if (convert.include_columns.empty()) {
    for (size_t i = 0; i < names.size(); ++i) {
      plan.push_back({names[i], static_cast<int32_t>(i), fixed_type(names[i])});
    }
    return plan;
  }
  std::unordered_map<std::string, int32_t> positions;
  for (size_t i = 0; i < names.size(); ++i) positions.emplace(names[i], static_cast<int32_t>(i));
  for (const auto& name : convert.include_columns) {
    auto it = positions.find(name);
    if (it != positions.end()) {
      plan.push_back({name, it->second, fixed_type(name)});
    } else if (convert.include_missing_columns) {
      auto type = fixed_type(name);
      plan.push_back({name, -1, type != nullptr ? type : arrow::null()});
    } else {
      return arrow::Status::KeyError("Column '", name,
                                     "' in include_columns does not exist in CSV file");
    }
  }
  return plan;
}

// Reads the whole input.
class BlockReader {
 public:
  BlockReader(const arrow::csv::ReadOptions& read, const arrow::csv::ParseOptions& parse,
              const arrow::csv::ConvertOptions& convert, arrow::MemoryPool* pool,
              const std::vector<std::string>& header_names, bool temporal_kinds, bool strict_text)
      : header_names_(header_names),
        temporal_kinds_(temporal_kinds),
        strict_text_(strict_text),
        read_(read),
        parse_(parse),
        convert_(convert),
        raw_convert_(convert),
        nulls_(convert),
        pool_(pool) {
    raw_convert_.null_values.clear();
    raw_convert_.strings_can_be_null = false;
    raw_convert_.quoted_strings_can_be_null = false;
  }

  arrow::Result<std::shared_ptr<arrow::Table>> Read(arrow::io::InputStream* input) {
    BufferSource buffers(input, read_.block_size, pool_);
    ARROW_ASSIGN_OR_RAISE(auto first, buffers.Next());
    if (first == nullptr) return arrow::Status::Invalid("Empty CSV file");
    ARROW_ASSIGN_OR_RAISE(Header header, ReadHeader(first, read_, parse_, pool_, header_names_));
    if (strict_text_) {
      arrow::util::InitializeUTF8();
      // The skipped rows and the header; the blocks check the rest.
      const auto head = static_cast<size_t>(first->size() - header.rest->size());
      if (!IsUtf8(std::string_view(*first).substr(0, head)))
        return arrow::Status::Invalid(kNotUtf8);
    }
    num_csv_cols_ = static_cast<int32_t>(header.names.size());
    ARROW_ASSIGN_OR_RAISE(plan_, PlanColumns(header.names, convert_));
    for (const auto& c : plan_) {
      if (c.type == nullptr) ++num_inferred_;
    }
    for (const auto& c : plan_) {
      if (c.type != nullptr && c.index >= 0) {
        // Converters are made per block; a bad type fails here once.
        ARROW_RETURN_NOT_OK(arrow::csv::Converter::Make(c.type, convert_, pool_).status());
      }
    }

    auto* pool = arrow::internal::GetCpuThreadPool();
    const bool parallel = read_.use_threads && !pool->OwnsThisThread();
    const int64_t max_in_flight = 2 * static_cast<int64_t>(GetPoolCapacity()) + 2;
    // The blocks' tasks use this reader: they are all awaited before an
    // exception of the producer goes on.
    std::exception_ptr produce_raised;
    arrow::Status produce_status;
    try {
      produce_status = Produce(&buffers, std::move(header.rest), [&](Block block) {
        auto result = std::make_unique<BlockResult>();
        BlockResult* slot = result.get();
        const int64_t item = static_cast<int64_t>(results_.size());
        results_.push_back(std::move(result));
        if (!parallel) {
          RunBlock(block, slot);
          return slot->status.ok();
        }
        {
          const EngineWait waiting;
          std::unique_lock<std::mutex> lk(mu_);
          cv_.wait(lk, [&] { return pending_ < max_in_flight; });
          if (failed_) return false;
          ++pending_;
        }
        arrow::Status st = SpawnOrRefuse(pool, [this, block = std::move(block), slot, item]() {
          arrow::Status raised = exceptions_.Call(item, [&] {
            RunBlock(block, slot);
            return arrow::Status::OK();
          });
          if (!raised.ok()) slot->status = raised;
          std::lock_guard<std::mutex> lk(mu_);
          if (!slot->status.ok()) failed_ = true;
          --pending_;
          cv_.notify_all();
        });
        if (!st.ok()) {
          std::lock_guard<std::mutex> lk(mu_);
          --pending_;
          slot->status = st;
          return false;
        }
        return true;
      });
    } catch (...) {
      produce_raised = std::current_exception();
    }
    {
      const EngineWait waiting;
      std::unique_lock<std::mutex> lk(mu_);
      cv_.wait(lk, [&] { return pending_ == 0; });
    }
    if (produce_raised) std::rethrow_exception(produce_raised);
    // The failure of the lowest failing block, else the producer's (which
    // stopped at the block after the last one it handed on).
    for (size_t b = 0; b < results_.size(); ++b) {
      if (!results_[b]->status.ok()) {
        exceptions_.Check(static_cast<int64_t>(b));
        return results_[b]->status;
      }
    }
    ARROW_RETURN_NOT_OK(produce_status);
    ARROW_RETURN_NOT_OK(SettleTypes());
    return Assemble();
  }

 private:
  // Cuts the input into blocks the way Arrow's readers do and hands each to
  // `emit`, which answers false to stop.
  template <typename Emit>
  arrow::Status Produce(BufferSource* buffers, std::shared_ptr<arrow::Buffer> buffer, Emit&& emit) {
    auto chunker = arrow::csv::MakeChunker(parse_);
    auto empty = std::make_shared<arrow::Buffer>("");
    std::shared_ptr<arrow::Buffer> partial = empty;
    int64_t skip = read_.skip_rows_after_names;
    while (buffer != nullptr) {
      ARROW_ASSIGN_OR_RAISE(auto next, buffers->Next());
      const bool is_final = next == nullptr;
      if (skip > 0) {
        ARROW_RETURN_NOT_OK(chunker->ProcessSkip(partial, buffer, is_final, &skip, &buffer));
        partial = empty;
        if (skip > 0) {
          partial = std::move(buffer);
          buffer = std::move(next);
          continue;
        }
      }
      std::shared_ptr<arrow::Buffer> completion, whole, next_partial = empty;
      if (is_final) {
        ARROW_RETURN_NOT_OK(chunker->ProcessFinal(partial, buffer, &completion, &whole));
      } else {
        std::shared_ptr<arrow::Buffer> starts_with_whole;
        ARROW_RETURN_NOT_OK(
            chunker->ProcessWithPartial(partial, buffer, &completion, &starts_with_whole));
        ARROW_RETURN_NOT_OK(chunker->Process(starts_with_whole, &whole, &next_partial));
      }
      Block block;
      if (partial->size() == 0) {
        block.straddling = completion;
      } else if (completion->size() == 0) {
        block.straddling = partial;
      } else {
        ARROW_ASSIGN_OR_RAISE(block.straddling,
                              arrow::ConcatenateBuffers({partial, completion}, pool_));
      }
      block.whole = std::move(whole);
      block.is_final = is_final;
      if (!emit(std::move(block))) return arrow::Status::OK();
      partial = std::move(next_partial);
      buffer = std::move(next);
    }
    return arrow::Status::OK();
  }

  // Parses one block and converts every column: fixed types as given,
  // inferred columns at the lowest kind that fits the block.
  void RunBlock(const Block& block, BlockResult* out) {
    out->status = [&]() -> arrow::Status {
      // Arrow's parser ends the process on a refused buffer: refused, it
      // throws, on this block's task (kept for the caller) or the caller.
      auto parser = std::make_shared<arrow::csv::BlockParser>(RaisingPoolOver(pool_), parse_,
                                                              num_csv_cols_, /*first_row=*/-1,
                                                              std::numeric_limits<int32_t>::max());
      std::vector<std::string_view> views;
      if (block.straddling->size() > 0) views.emplace_back(*block.straddling);
      views.emplace_back(*block.whole);
      if (!parse_.newlines_in_values && parse_.quoting) {
        // The chunker cuts at the last line end of a buffer and the
        // straddling row at the first line end of the next, quotes unseen:
        // a piece that holds an odd number of quotes was cut inside a quoted
        // value (the read is retried with quotes seen by the chunker).
        for (const std::string_view& v : views) {
          if (OddCount(v, parse_.quote_char)) return arrow::Status::Invalid(kOutOfSync);
        }
      }
      for (const std::string_view& v : views) {
        if (BlanksAfterLoneCr(v, parse_.delimiter)) {
          return arrow::Status::Invalid(kBlanksAfterLoneCr);
        }
        // pandas' tokenizer ends a value at a NUL byte.
        if (v.find('\0') != std::string_view::npos) return arrow::Status::Invalid(kNulByte);
      }
      if (strict_text_) {
        for (const std::string_view& v : views) {
          if (!IsUtf8(v)) return arrow::Status::Invalid(kNotUtf8);
        }
        if (block.is_final && EndsInsideQuotes(views, parse_)) {
          return arrow::Status::Invalid(kEofInQuotes);
        }
      }
      uint32_t parsed_size = 0;
      if (block.is_final) {
        ARROW_RETURN_NOT_OK(parser->ParseFinal(views, &parsed_size));
      } else {
        ARROW_RETURN_NOT_OK(parser->Parse(views, &parsed_size));
      }
      // The chunker cut the block at row ends; a parser that stops short of
      // the end disagrees with it (Arrow's threaded reader drops the rest
      // without a word).
      if (parsed_size < block.straddling->size() + block.whole->size()) {
        return arrow::Status::Invalid(kOutOfSync);
      }
      out->num_rows = parser->num_rows();
      out->arrays.resize(plan_.size());
      out->kinds.assign(plan_.size(), -1);
      out->int_failures.assign(plan_.size(), CsvIntFailure::kNone);
      for (size_t c = 0; c < plan_.size(); ++c) {
        const ColumnPlan& col = plan_[c];
        if (col.index < 0) {
          ARROW_ASSIGN_OR_RAISE(out->arrays[c],
                                arrow::MakeArrayOfNull(col.type, out->num_rows, pool_));
        } else if (col.type != nullptr) {
          ARROW_ASSIGN_OR_RAISE(out->arrays[c], Convert(*parser, col, col.type));
        } else {
          const auto& ladder = InferenceLadder();
          const int last = static_cast<int>(ladder.size()) - 1;
          for (int k = 0; k <= last; ++k) {
            // Only a text beyond int64 can make a block uint64.
            if (k == kUInt64Rung && out->int_failures[c] != CsvIntFailure::kOverflow) continue;
            if (!temporal_kinds_ && k >= kFirstTemporalRung && k < kFloat64Rung) continue;
            auto converted = Convert(*parser, col, ladder[static_cast<size_t>(k)], /*raw=*/false,
                                     &out->int_failures[c]);
            if (converted.ok()) {
              out->arrays[c] = converted.MoveValueUnsafe();
              out->kinds[c] = k;
              break;
            }
            if (k == last) return converted.status();
          }
        }
      }
      if (num_inferred_ > 0) out->parser = std::move(parser);
      return arrow::Status::OK();
    }();
  }

  // One column of a parsed block as `type`: integers and floats by the
  // library's number rules (an inferred uint64 column holds no missing
  // value), the rest by Arrow's converters. With `raw`,
  // no text is a missing value. `int_failure` (when not null) receives why
  // an int64 conversion failed.
  arrow::Result<std::shared_ptr<arrow::Array>> Convert(const arrow::csv::BlockParser& parser,
                                                       const ColumnPlan& col,
                                                       const std::shared_ptr<arrow::DataType>& type,
                                                       bool raw = false,
                                                       CsvIntFailure* int_failure = nullptr) {
    arrow::Result<std::shared_ptr<arrow::Array>> result;
    const bool inferred = col.type == nullptr;
    if (arrow::is_integer(type->id())) {
      // An inferred uint64 column holds no missing value.
      const bool missing_allowed = !(type->id() == arrow::Type::UINT64 && inferred);
      result = ConvertCsvInteger(parser, col.index, type, nulls_, pool_,
                                 type->id() == arrow::Type::INT64 ? int_failure : nullptr,
                                 missing_allowed);
    } else {
      ARROW_ASSIGN_OR_RAISE(
          auto converter, arrow::csv::Converter::Make(type, raw ? raw_convert_ : convert_, pool_));
      result = converter->Convert(parser, col.index);
      const bool floating = type->id() == arrow::Type::DOUBLE || type->id() == arrow::Type::FLOAT;
      if (!result.ok() && floating && !raw) {
        // White space Arrow's converter does not trim (\v, \f, ...).
        auto trimmed =
            ConvertCsvFloatTrimmed(parser, col.index, type, nulls_, convert_.decimal_point, pool_);
        if (trimmed.ok()) result = std::move(trimmed);
      }
      if (result.ok() && floating) {
        arrow::Status checked = CheckCsvFloats(parser, col.index, **result);
        if (!checked.ok()) result = checked;
      }
    }
    if (!result.ok()) {
      return result.status().WithMessage("In CSV column #", col.index, ": ",
                                         result.status().message());
    }
    return result;
  }

  // The lowest rung the number rules leave to inferred column `c` (see the
  // file comment); `raw` is set when the column is text with every field as
  // written.
  arrow::Result<int> IntegerFloor(size_t c, bool* raw) {
    *raw = false;
    CsvIntFailure first = CsvIntFailure::kNone;
    for (const auto& r : results_) {
      if (r->int_failures[c] != CsvIntFailure::kNone) {
        first = r->int_failures[c];
        break;
      }
    }
    if (first == CsvIntFailure::kNone) return 0;
    if (first == CsvIntFailure::kInvalid) return kBooleanRung;
    std::vector<CsvUIntScan> scans(results_.size());
    ARROW_RETURN_NOT_OK(
        ParallelFor(static_cast<int64_t>(results_.size()), [&](int64_t b) -> arrow::Status {
          scans[static_cast<size_t>(b)] =
              ScanCsvUInt64(*results_[static_cast<size_t>(b)]->parser, plan_[c].index, nulls_);
          return arrow::Status::OK();
        }));
    bool null = false, negative = false, beyond = false;
    for (const auto& s : scans) {
      null = null || s.seen_null;
      negative = negative || s.seen_negative;
      beyond = beyond || s.seen_beyond_int64;
      if (s.failure == CsvIntFailure::kOverflow) return kUtf8Rung;
      if (s.failure == CsvIntFailure::kInvalid) return kBooleanRung;
    }
    if (beyond && (negative || null)) {
      *raw = true;
      return kUtf8Rung;
    }
    return negative ? kUtf8Rung : kUInt64Rung;
  }

  // Brings every inferred column to one kind (see the file comment).
  arrow::Status SettleTypes() {
    if (num_inferred_ == 0) return arrow::Status::OK();
    const auto& ladder = InferenceLadder();
    const int top = static_cast<int>(ladder.size()) - 1;
    std::vector<int> target(plan_.size(), -1);
    std::vector<char> raw(plan_.size(), 0);
    for (size_t c = 0; c < plan_.size(); ++c) {
      if (plan_[c].type != nullptr) continue;
      target[c] = 0;
      for (const auto& r : results_) target[c] = std::max(target[c], r->kinds[c]);
      bool as_written = false;
      ARROW_ASSIGN_OR_RAISE(const int floor, IntegerFloor(c, &as_written));
      target[c] = std::max(target[c], floor);
      if (as_written) {
        // Every block is read again, missing-value markers as text.
        raw[c] = 1;
        for (auto& r : results_) r->kinds[c] = -1;
      }
    }
    while (true) {
      // Blocks of each column below its target, as (block, column) items.
      std::vector<std::pair<size_t, size_t>> items;
      for (size_t b = 0; b < results_.size(); ++b) {
        for (size_t c = 0; c < plan_.size(); ++c) {
          if (target[c] >= 0 && results_[b]->kinds[c] != target[c]) items.emplace_back(b, c);
        }
      }
      if (items.empty()) break;
      std::vector<char> misfit(items.size(), 0);
      ARROW_RETURN_NOT_OK(
          ParallelFor(static_cast<int64_t>(items.size()), [&](int64_t i) -> arrow::Status {
            const auto [b, c] = items[static_cast<size_t>(i)];
            BlockResult& r = *results_[b];
            auto converted =
                Convert(*r.parser, plan_[c], ladder[static_cast<size_t>(target[c])], raw[c] != 0);
            if (!converted.ok()) {
              if (target[c] == top) return converted.status();
              misfit[static_cast<size_t>(i)] = 1;
              return arrow::Status::OK();
            }
            r.arrays[c] = converted.MoveValueUnsafe();
            r.kinds[c] = target[c];
            return arrow::Status::OK();
          }));
      std::vector<char> raise(plan_.size(), 0);
      for (size_t i = 0; i < items.size(); ++i) {
        if (misfit[i]) raise[items[i].second] = 1;
      }
      for (size_t c = 0; c < plan_.size(); ++c) {
        // A column of unsigned integers that some block refuses is text:
        // no float may hold its digits.
        if (raise[c]) target[c] = target[c] == kUInt64Rung ? kUtf8Rung : target[c] + 1;
        if (!temporal_kinds_ && target[c] >= kFirstTemporalRung && target[c] < kFloat64Rung) {
          target[c] = kFloat64Rung;
        }
      }
    }
    for (auto& r : results_) r->parser.reset();
    for (size_t c = 0; c < plan_.size(); ++c) {
      if (target[c] >= 0) settled_[c] = ladder[static_cast<size_t>(target[c])];
    }
    return arrow::Status::OK();
  }

  arrow::Result<std::shared_ptr<arrow::Table>> Assemble() {
    arrow::FieldVector fields;
    std::vector<std::shared_ptr<arrow::ChunkedArray>> columns;
    int64_t num_rows = 0;
    for (const auto& r : results_) num_rows += r->num_rows;
    for (size_t c = 0; c < plan_.size(); ++c) {
      std::shared_ptr<arrow::DataType> type = plan_[c].type;
      if (type == nullptr) {
        auto it = settled_.find(c);
        type = it != settled_.end() ? it->second : arrow::null();
      }
      arrow::ArrayVector chunks;
      chunks.reserve(results_.size());
      for (auto& r : results_) {
        chunks.push_back(std::move(r->arrays[c]));
        if (!chunks.back()->type()->Equals(*type)) {
          // A dictionary column's chunks carry their own dictionaries; any
          // other mismatch is a fault of the settling above.
          return arrow::Status::UnknownError("CSV read: column '", plan_[c].name, "' came back as ",
                                             chunks.back()->type()->ToString(), " instead of ",
                                             type->ToString());
        }
      }
      ARROW_ASSIGN_OR_RAISE(auto column, arrow::ChunkedArray::Make(std::move(chunks), type));
      fields.push_back(arrow::field(plan_[c].name, type));
      columns.push_back(std::move(column));
    }
    return arrow::Table::Make(arrow::schema(std::move(fields)), std::move(columns), num_rows);
  }

  const std::vector<std::string>& header_names_;
  const bool temporal_kinds_;
  const bool strict_text_;
  const arrow::csv::ReadOptions& read_;
  const arrow::csv::ParseOptions& parse_;
  const arrow::csv::ConvertOptions& convert_;
  arrow::csv::ConvertOptions raw_convert_;  // no text is a missing value
  CsvNullMatcher nulls_;
  arrow::MemoryPool* pool_;
  int32_t num_csv_cols_ = 0;
  int num_inferred_ = 0;
  std::vector<ColumnPlan> plan_;
  std::vector<std::unique_ptr<BlockResult>> results_;
  std::unordered_map<size_t, std::shared_ptr<arrow::DataType>> settled_;
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t pending_ = 0;
  bool failed_ = false;
  ItemExceptions exceptions_;
};

}  // namespace

arrow::Result<std::shared_ptr<arrow::Table>> ReadCsvBlocks(
    std::shared_ptr<arrow::io::InputStream> input, const arrow::csv::ReadOptions& read,
    const arrow::csv::ParseOptions& parse, const arrow::csv::ConvertOptions& convert,
    arrow::MemoryPool* pool, const std::vector<std::string>& header_names, bool temporal_kinds,
    bool strict_text) {
  // The library's pool in place of the default one (memory.h): under a
  // limited address space it spares the segments the default pool reserves
  // for every thread that parses a block.
  pool = KernelPoolFor(pool);
  if (convert.auto_dict_encode) {
    // Dictionary inference keeps one dictionary per column across blocks:
    // Arrow's serial reader, on this thread.
    arrow::csv::ReadOptions serial = read;
    serial.use_threads = false;
    arrow::io::IOContext io_context(pool);
    ARROW_ASSIGN_OR_RAISE(auto reader, arrow::csv::TableReader::Make(io_context, std::move(input),
                                                                     serial, parse, convert));
    ARROW_ASSIGN_OR_RAISE(auto table, reader->Read());
    if (header_names.empty() || !read.column_names.empty() || read.autogenerate_column_names) {
      return table;
    }
    std::vector<std::string> names = table->ColumnNames();
    ARROW_RETURN_NOT_OK(ReplaceHeaderNames(header_names, &names));
    return table->RenameColumns(names);
  }
  BlockReader reader(read, parse, convert, pool, header_names, temporal_kinds, strict_text);
  try {
    return reader.Read(input.get());
  } catch (const std::bad_alloc&) {
    // A parser's buffer refused (RaisingPoolOver), on a block's task or here.
    return arrow::Status::OutOfMemory("a CSV block's parse buffer could not be allocated");
  }
}

}  // namespace internal
}  // namespace zelk
