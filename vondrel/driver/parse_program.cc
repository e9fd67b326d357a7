#include "vondrel/driver/parse_program.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include <llvm/ADT/STLFunctionalExtras.h>
#include <llvm/ADT/StringMap.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/SourceMgr.h>
#include <mlir/IR/Diagnostics.h>
#include <mlir/IR/Location.h>
#include <mlir/IR/MLIRContext.h>
#include <mlir/Parser/Parser.h>

namespace vondrel {
namespace {

// The name the program's buffer has in locations and diagnostics.
constexpr const char* kBufferName = "-";

// A thread with too little stack left parses on a thread of its own with
// this much stack.
constexpr size_t kParseStackBytes = size_t{64} << 20;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Characters of a bare identifier after the first (letters, digits, _ $ .).
bool isBareIdChar(char c) { return isLetter(c) || isDigit(c) || c == '_' || c == '$' || c == '.'; }
// Characters of the name after a sigil (% # ! ^ @): those and '-'.
bool isSuffixIdChar(char c) { return isBareIdChar(c) || c == '-'; }

// Parses a decimal number, or a hexadecimal one with a 0x prefix when
// `allowHex`; saturates at UINT64_MAX. Returns false when `s` is not such a
// number.
bool parseCount(llvm::StringRef s, bool allowHex, uint64_t& value) {
  unsigned radix = 10;
  if (allowHex && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s = s.drop_front(2);
  }
  if (s.empty()) return false;
  value = 0;
  for (char c : s) {
    unsigned digit;
    if (isDigit(c)) {
      digit = c - '0';
    } else if (radix == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      digit = (c | 0x20) - 'a' + 10;
    } else {
      return false;
    }
    if (value > (UINT64_MAX - digit) / radix) {
      value = UINT64_MAX;
    } else {
      value = value * radix + digit;
    }
  }
  return true;
}

// The text check: a lexer that follows MLIR's tokens closely enough to see
// brackets, names, result numbers and operation names, with a fixed-size
// bracket stack and no allocation per character.
class TextChecker {
 public:
  explicit TextChecker(llvm::StringRef text)
      : begin_(text.begin()), cur_(text.begin()), end_(text.end()) {
    regionAt_[0] = 1;
    undoMarkAt_[0] = 0;
  }

  bool Run(std::string* reason);
  // Where the refusal is, once Run has returned false.
  unsigned line() const { return line_; }
  unsigned column() const { return column_; }
  const std::string& what() const { return what_; }

 private:
  enum class Tok {
    Eof,
    BareId,
    Percent,
    Hash,
    Bang,
    Caret,
    At,
    String,
    Number,
    Open,
    Close,
    Arrow,
    Colon,
    Other
  };
  struct Token {
    Tok kind = Tok::Eof;
    const char* begin = nullptr;
    const char* end = nullptr;
    int depth = 0;  // brackets open before the token
    llvm::StringRef spelling() const { return llvm::StringRef(begin, end - begin); }
    bool is(Tok k, llvm::StringRef s) const { return kind == k && spelling() == s; }
  };
  struct IndexUse {
    llvm::StringRef name;
    uint64_t index;
    const char* at;
  };
  // A value name met in the text, with the region it is in.
  struct ValueName {
    llvm::StringRef name;
    const char* at;
    uint32_t region;
  };
  // Where a run of value names stands: `%a, %b:2 =` defines results,
  // `%a: type` in an argument list defines an argument, anything else uses.
  enum class NameRun { Idle, AfterName, AfterColon, AfterGroup, AfterComma };
  enum class RunEnd { Uses, Results, Arguments };

  bool lex(Token& tok);
  bool fail(const char* at, const std::string& what);
  void lexString();
  void lexSuffixId();
  bool open(char closer, const char* at);
  void close(char c);
  bool checkToken(const Token& prev, const Token& tok);
  bool noteModule(const Token& tok);
  void trackValues(const Token& prev, const Token& tok);
  void endRun(RunEnd end);
  void noteUse(const ValueName& use);
  struct NameState;
  NameState& noteDefinition(llvm::StringRef name);
  void define(NameState& state, uint32_t region);
  void noteMisuse(const char* at, llvm::StringRef name, bool definedLater);

  const char* begin_;
  const char* cur_;
  const char* end_;
  char closers_[kMaxProgramNesting];
  int depth_ = 0;
  // Bracket level of the body of a verbose dialect symbol being scanned, or -1.
  int rawBodyLevel_ = -1;
  bool rawBodyNext_ = false;
  const char* module_ = nullptr;    // the top-level module, if any
  const char* otherTop_ = nullptr;  // the first other top-level operation
  std::vector<std::pair<llvm::StringRef, uint64_t>> groups_;
  std::vector<IndexUse> uses_;

  // Values. Each `{` opens a region of its own (our regions are isolated
  // from above; a dictionary attribute is an empty region here); a use must
  // follow a definition of its name in its own region.
  uint32_t regionAt_[kMaxProgramNesting + 1];  // the region of each bracket level
  size_t undoMarkAt_[kMaxProgramNesting + 1];  // undo_ size when a `{` opened
  uint32_t regions_ = 1;                       // regions opened (1: the top level)
  struct NameState {
    uint32_t visibleIn = 0;             // the region of its visible definition (0: none)
    bool defined = false;               // defined anywhere so far
    const char* danglingUse = nullptr;  // its first use not preceded by a definition
  };
  llvm::StringMap<NameState> names_;
  std::vector<std::pair<NameState*, uint32_t>> undo_;  // earlier visibleIn values
  NameRun run_ = NameRun::Idle;
  std::vector<ValueName> runNames_;
  bool runInArguments_ = false;
  // The argument list `^bb(...)` or `@name(...)` being scanned: the level of
  // its `(`, or -1.
  int argumentsLevel_ = -1;
  bool signature_ = false;  // an `@name(...)` list: arguments of the body that follows
  int signatureLevel_ = -1;
  std::vector<NameState*> signatureArguments_;
  // The first misused value: its use, its name and whether it is defined
  // after the use (otherwise it is defined only outside the use's region).
  const char* misuseAt_ = nullptr;
  llvm::StringRef misuseName_;
  bool misuseDefinedLater_ = false;

  std::string reason_;
  std::string what_;
  unsigned line_ = 0;
  unsigned column_ = 0;
};

bool TextChecker::fail(const char* at, const std::string& what) {
  unsigned line = 1;
  const char* lineStart = begin_;
  for (const char* p = begin_; p < at; ++p) {
    if (*p == '\n') {
      ++line;
      lineStart = p + 1;
    }
  }
  line_ = line;
  column_ = at - lineStart + 1;
  what_ = what;
  reason_ = "line " + std::to_string(line_) + ", column " + std::to_string(column_) + ": " + what;
  return false;
}

void TextChecker::lexString() {
  // cur_ is past the opening quote. MLIR ends a string at the closing quote
  // and refuses a line end inside one; an escape covers the next character.
  while (cur_ < end_) {
    char c = *cur_++;
    if (c == '"') return;
    if (c == '\n' || c == '\v' || c == '\f') return;
    if (c == '\\' && cur_ < end_) ++cur_;
  }
}

void TextChecker::lexSuffixId() {
  if (cur_ < end_ && *cur_ == '"') {  // @"quoted symbol"
    ++cur_;
    lexString();
    return;
  }
  while (cur_ < end_ && isSuffixIdChar(*cur_)) ++cur_;
}

bool TextChecker::open(char closer, const char* at) {
  if (depth_ == kMaxProgramNesting) {
    return fail(at,
                "brackets nested deeper than " + std::to_string(kMaxProgramNesting) + " levels");
  }
  if (rawBodyNext_) {
    rawBodyLevel_ = depth_;
    rawBodyNext_ = false;
  }
  closers_[depth_++] = closer;
  return true;
}

void TextChecker::close(char c) {
  // A closer that does not match is left to the parser to refuse (or is a
  // comparison inside an expression); it never lowers the count.
  if (depth_ > 0 && closers_[depth_ - 1] == c) {
    --depth_;
    if (depth_ == rawBodyLevel_) rawBodyLevel_ = -1;
  }
}

bool TextChecker::lex(Token& tok) {
  for (;;) {
    while (cur_ < end_ && (*cur_ == ' ' || *cur_ == '\t' || *cur_ == '\n' || *cur_ == '\r')) ++cur_;
    if (cur_ + 1 < end_ && cur_[0] == '/' && cur_[1] == '/') {
      if (rawBodyLevel_ >= 0) {
        return fail(cur_, "comment inside the body of a dialect type or attribute");
      }
      while (cur_ < end_ && *cur_ != '\n') ++cur_;
      continue;
    }
    break;
  }
  tok.begin = cur_;
  tok.depth = depth_;
  bool rawBodyNext = false;
  if (cur_ == end_) {
    tok.kind = Tok::Eof;
    tok.end = cur_;
    return true;
  }
  const char c = *cur_++;
  switch (c) {
    case '"':
      tok.kind = Tok::String;
      lexString();
      break;
    case '{':
      if (cur_ + 1 < end_ && cur_[0] == '-' && cur_[1] == '#') cur_ += 2;  // {-# metadata
      [[fallthrough]];
    case '(':
    case '[':
    case '<':
      tok.kind = Tok::Open;
      if (!open(c == '(' ? ')' : c == '[' ? ']' : c == '{' ? '}' : '>', tok.begin)) return false;
      break;
    case ')':
    case ']':
    case '}':
    case '>':
      tok.kind = Tok::Close;
      close(c);
      break;
    case '-':
      if (cur_ < end_ && *cur_ == '>') {
        ++cur_;
        tok.kind = Tok::Arrow;
      } else {
        tok.kind = Tok::Other;
      }
      break;
    case ':':
      tok.kind = Tok::Colon;
      break;
    case '#':
      if (cur_ + 1 < end_ && cur_[0] == '-' && cur_[1] == '}') {  // #-} metadata end
        cur_ += 2;
        tok.kind = Tok::Close;
        close('}');
        break;
      }
      [[fallthrough]];
    case '!': {
      tok.kind = c == '#' ? Tok::Hash : Tok::Bang;
      lexSuffixId();
      // `!dialect<...>` / `#dialect<...>` (no dot): MLIR finds the end of
      // the body by a raw scan without comments, then lexes it again.
      llvm::StringRef name(tok.begin + 1, cur_ - tok.begin - 1);
      rawBodyNext =
          !name.empty() && isLetter(name[0]) && !name.contains('.') && cur_ < end_ && *cur_ == '<';
      break;
    }
    case '%':
      tok.kind = Tok::Percent;
      lexSuffixId();
      break;
    case '^':
      tok.kind = Tok::Caret;
      lexSuffixId();
      break;
    case '@':
      tok.kind = Tok::At;
      lexSuffixId();
      break;
    default:
      if (isDigit(c)) {
        tok.kind = Tok::Number;
        while (cur_ < end_) {
          const char n = *cur_;
          if (isBareIdChar(n) || ((n == '+' || n == '-') && (cur_[-1] == 'e' || cur_[-1] == 'E'))) {
            ++cur_;
          } else {
            break;
          }
        }
        if (size_t(cur_ - tok.begin) > kMaxNumberLength) {
          return fail(tok.begin, "number literal longer than " + std::to_string(kMaxNumberLength) +
                                     " characters");
        }
      } else if (isLetter(c) || c == '_') {
        tok.kind = Tok::BareId;
        while (cur_ < end_ && isBareIdChar(*cur_)) ++cur_;
      } else {
        tok.kind = Tok::Other;
      }
  }
  tok.end = cur_;
  rawBodyNext_ = rawBodyNext;
  return true;
}

bool TextChecker::noteModule(const Token& tok) {
  if (tok.depth > 0) return fail(tok.begin, "nested modules are not supported");
  if (module_ != nullptr) {
    return fail(tok.begin,
                "a module must be the only top-level operation of the program "
                "(nested modules are not supported)");
  }
  module_ = tok.begin;
  return true;
}

bool TextChecker::checkToken(const Token& prev, const Token& tok) {
  // Result numbers and result groups: `%v#N` and `%v:K`.
  if (prev.kind == Tok::Percent && tok.kind == Tok::Hash) {
    uint64_t index;
    if (parseCount(tok.spelling().drop_front(), /*allowHex=*/false, index)) {
      if (index > kMaxResultIndex) {
        return fail(tok.begin, "result index " + tok.spelling().str() + " is beyond the limit of " +
                                   std::to_string(kMaxResultIndex));
      }
      if (index > 0) uses_.push_back({prev.spelling(), index, tok.begin});
    }
  }
  // Operations at the top level, and modules anywhere.
  if (prev.is(Tok::BareId, "module") &&
      (tok.is(Tok::Open, "{") || tok.kind == Tok::At || tok.is(Tok::BareId, "attributes"))) {
    if (!noteModule(prev)) return false;
  } else if (prev.is(Tok::String, "\"builtin.module\"") &&
             (tok.is(Tok::Open, "(") || tok.is(Tok::Open, "<"))) {
    if (!noteModule(prev)) return false;
  } else if (prev.kind == Tok::String && prev.depth == 0 &&
             (tok.is(Tok::Open, "(") || tok.is(Tok::Open, "<"))) {
    if (otherTop_ == nullptr) otherTop_ = prev.begin;  // a generic operation
  }
  if (tok.depth == 0 && otherTop_ == nullptr &&
      (tok.kind == Tok::Percent ||
       (tok.kind == Tok::BareId &&
        (tok.spelling().contains('.') || tok.spelling() == "unrealized_conversion_cast")))) {
    otherTop_ = tok.begin;
  }
  if (tok.kind == Tok::BareId &&
      (tok.spelling() == "affine_map" || tok.spelling() == "affine_set")) {
    return fail(tok.begin, "affine maps and integer sets are not supported");
  }
  return true;
}

void TextChecker::noteMisuse(const char* at, llvm::StringRef name, bool definedLater) {
  if (misuseAt_ == nullptr || at < misuseAt_) {
    misuseAt_ = at;
    misuseName_ = name;
    misuseDefinedLater_ = definedLater;
  }
}

void TextChecker::noteUse(const ValueName& use) {
  NameState& state = names_[use.name];
  if (state.visibleIn == use.region) return;
  // Not defined before in its region: defined elsewhere before, or later
  // (seen when the definition comes), or nowhere (left to the parser).
  if (state.defined) {
    noteMisuse(use.at, use.name, /*definedLater=*/false);
  } else if (state.danglingUse == nullptr) {
    state.danglingUse = use.at;
  }
}

TextChecker::NameState& TextChecker::noteDefinition(llvm::StringRef name) {
  NameState& state = names_[name];
  if (state.danglingUse != nullptr) noteMisuse(state.danglingUse, name, /*definedLater=*/true);
  state.defined = true;
  return state;
}

void TextChecker::define(NameState& state, uint32_t region) {
  undo_.emplace_back(&state, state.visibleIn);
  state.visibleIn = region;
}

void TextChecker::endRun(RunEnd end) {
  for (const ValueName& value : runNames_) {
    if (end == RunEnd::Uses) {
      noteUse(value);
      continue;
    }
    NameState& state = noteDefinition(value.name);
    if (end == RunEnd::Arguments && signature_) {
      signatureArguments_.push_back(&state);  // defined in the body, when it opens
    } else {
      define(state, value.region);
    }
  }
  runNames_.clear();
  run_ = NameRun::Idle;
}

// Follows value names: definitions (results before `=`, arguments in a
// `^bb(...)` or `@name(...)` list followed by `:` and a type), uses (every
// other name) and the regions they are in.
void TextChecker::trackValues(const Token& prev, const Token& tok) {
  const bool comma = tok.is(Tok::Other, ",");
  const bool equals = tok.is(Tok::Other, "=");
  bool consumed = false;
  switch (run_) {
    case NameRun::Idle:
      break;
    case NameRun::AfterName:
    case NameRun::AfterGroup:
      if (run_ == NameRun::AfterName && tok.kind == Tok::Colon) {
        run_ = NameRun::AfterColon;
        consumed = true;
      } else if (comma) {
        run_ = NameRun::AfterComma;
        consumed = true;
      } else if (equals) {
        endRun(RunEnd::Results);
        consumed = true;
      } else {
        endRun(RunEnd::Uses);
      }
      break;
    case NameRun::AfterColon:
      if (tok.kind == Tok::Number) {  // `%v:K`, a result group
        run_ = NameRun::AfterGroup;
        consumed = true;
      } else {
        endRun(runInArguments_ ? RunEnd::Arguments : RunEnd::Uses);
      }
      break;
    case NameRun::AfterComma:
      if (tok.kind == Tok::Percent) {
        runNames_.push_back({tok.spelling(), tok.begin, regionAt_[tok.depth]});
        run_ = NameRun::AfterName;
        consumed = true;
      } else {
        endRun(RunEnd::Uses);
      }
      break;
  }
  if (!consumed && tok.kind == Tok::Percent) {
    runNames_.assign(1, ValueName{tok.spelling(), tok.begin, regionAt_[tok.depth]});
    runInArguments_ = argumentsLevel_ >= 0 && tok.depth == argumentsLevel_ + 1;
    run_ = NameRun::AfterName;
  }

  if (tok.kind == Tok::Open && depth_ > tok.depth) {
    const int level = depth_;
    const char closer = closers_[tok.depth];
    regionAt_[level] = closer == '}' ? ++regions_ : regionAt_[tok.depth];
    undoMarkAt_[level] = undo_.size();
    // The body of a function written as `@name(%a: type, ...) ... {`; a
    // dictionary after `attributes` comes before it.
    if (closer == '}' && tok.depth == signatureLevel_ && !prev.is(Tok::BareId, "attributes")) {
      for (NameState* argument : signatureArguments_) define(*argument, regionAt_[level]);
      signatureArguments_.clear();
      signatureLevel_ = -1;
    }
    if (closer == ')' && (prev.kind == Tok::Caret || prev.kind == Tok::At)) {
      argumentsLevel_ = tok.depth;
      signature_ = prev.kind == Tok::At;
      if (signature_) {
        signatureLevel_ = tok.depth;
        signatureArguments_.clear();
      }
    }
  } else if (tok.kind == Tok::Close && depth_ < tok.depth) {
    if (closers_[depth_] == '}') {
      // The region ends: its definitions are no longer visible.
      const size_t mark = undoMarkAt_[depth_ + 1];
      while (undo_.size() > mark) {
        undo_.back().first->visibleIn = undo_.back().second;
        undo_.pop_back();
      }
    }
    if (argumentsLevel_ >= depth_) argumentsLevel_ = -1;
    if (signatureLevel_ > depth_) {
      signatureLevel_ = -1;
      signatureArguments_.clear();
    }
  }
}

bool TextChecker::Run(std::string* reason) {
  Token prevPrev, prev, tok;
  bool ok = true;
  while (ok) {
    if (!lex(tok)) {
      ok = false;
      break;
    }
    if (!checkToken(prev, tok)) {
      ok = false;
      break;
    }
    trackValues(prev, tok);
    // `%v:K`: a result group of K results.
    uint64_t count;
    if (tok.kind == Tok::Number && prev.kind == Tok::Colon && prevPrev.kind == Tok::Percent &&
        parseCount(tok.spelling(), /*allowHex=*/true, count)) {
      groups_.emplace_back(prevPrev.spelling(), count);
    }
    if (tok.kind == Tok::Eof) break;
    prevPrev = prev;
    prev = tok;
  }
  if (ok && module_ != nullptr && otherTop_ != nullptr) {
    ok = fail(std::max(module_, otherTop_),
              "a module must be the only top-level operation of the program (nested modules are "
              "not supported)");
  }
  // MLIR's parser corrupts its heap when it cleans up after an error once a
  // use has been resolved to a value defined later in another region; every
  // value of our programs is defined before its uses, in their region.
  if (ok && misuseAt_ != nullptr) {
    ok = fail(misuseAt_, "use of value " + misuseName_.str() +
                             (misuseDefinedLater_ ? " before its definition"
                                                  : " outside the region that defines it"));
  }
  if (ok && !uses_.empty()) {
    llvm::StringMap<uint64_t> counts;
    for (const auto& [name, count] : groups_) {
      uint64_t& known = counts[name];
      known = std::max(known, count);
    }
    for (const IndexUse& use : uses_) {
      auto it = counts.find(use.name);
      if (it == counts.end() || use.index >= it->second) {
        ok = fail(use.at, "result index #" + std::to_string(use.index) + " of " + use.name.str() +
                              " is beyond the results of its defining operation");
        break;
      }
    }
  }
  if (!ok && reason) *reason = reason_;
  return ok;
}

// Stack the parser may use: with nesting bounded by the text check its
// recursion needs about 1 MB at most (some 4 KB a level for regions).
constexpr size_t kParseStackNeed = size_t{4} << 20;

// Stack left below the caller on this thread (0 when unknown).
size_t stackLeft() {
  // The lowest address of this thread's stack, found once per thread (for
  // the main thread glibc reads /proc/self/maps).
  thread_local uintptr_t low = [] {
    uintptr_t result = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &addr, &size) == 0)
        result = reinterpret_cast<uintptr_t>(addr);
      pthread_attr_destroy(&attr);
    }
    return result;
  }();
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return low != 0 && here > low ? here - low : 0;
}

// Runs `fn` on the calling thread when it has kParseStackNeed of stack left,
// otherwise on a new thread with kParseStackBytes of stack (on the calling
// thread again when no thread can be started).
void runWithEnoughStack(llvm::function_ref<void()> fn) {
  if (stackLeft() >= kParseStackNeed) {
    fn();
    return;
  }
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) == 0) {
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attr, kParseStackBytes) == 0 &&
                         pthread_create(
                             &thread, &attr,
                             [](void* arg) -> void* {
                               (*static_cast<llvm::function_ref<void()>*>(arg))();
                               return nullptr;
                             },
                             &fn) == 0;
    pthread_attr_destroy(&attr);
    if (started) {
      pthread_join(thread, nullptr);
      return;
    }
  }
  fn();
}

// "line L, column C: message" for a parser diagnostic.
std::string describe(mlir::Diagnostic& diag) {
  std::string where;
  if (auto loc = mlir::dyn_cast<mlir::FileLineColLoc>(diag.getLocation())) {
    where = "line " + std::to_string(loc.getLine()) + ", column " +
            std::to_string(loc.getColumn()) + ": ";
  }
  return where + diag.str();
}

}  // namespace

bool CheckProgramText(llvm::StringRef text, std::string* reason) {
  return TextChecker(text).Run(reason);
}

mlir::OwningOpRef<mlir::ModuleOp> ParseProgram(llvm::StringRef text, mlir::MLIRContext* context,
                                               std::string* error) {
  std::string reason;
  TextChecker checker(text);
  if (!checker.Run(&reason)) {
    mlir::emitError(
        mlir::FileLineColLoc::get(context, kBufferName, checker.line(), checker.column()))
        << checker.what();
    if (error) *error = std::string(kParseFailedPrefix) + ": " + reason;
    return {};
  }

  // The first error the parser reports becomes the reason; every diagnostic
  // goes on to the handlers registered before.
  std::string firstError;
  mlir::ScopedDiagnosticHandler capture(context, [&](mlir::Diagnostic& diag) {
    if (firstError.empty() && diag.getSeverity() == mlir::DiagnosticSeverity::Error)
      firstError = describe(diag);
    return mlir::failure();
  });
  // The parser reads one character past the end of its buffer: give it a
  // terminated copy.
  llvm::SourceMgr sources;
  sources.AddNewSourceBuffer(llvm::MemoryBuffer::getMemBufferCopy(text, kBufferName),
                             llvm::SMLoc());
  mlir::ParserConfig config(context);
  mlir::OwningOpRef<mlir::ModuleOp> module;
  runWithEnoughStack([&] { module = mlir::parseSourceFile<mlir::ModuleOp>(sources, config); });
  if (!module && error) {
    *error = kParseFailedPrefix;
    if (!firstError.empty()) *error += ": " + firstError;
  }
  return module;
}

}  // namespace vondrel
