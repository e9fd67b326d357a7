/*
 * Collects strings, kernel names, attributes and functions in tables and serialises them into one
 * binary buffer. Records refer to strings, kernel names and attributes by 32-bit table index, so
 * repeated text is stored once. Finish interns the names and locations still missing, builds each
 * section in its own byte sink, then joins the sections behind a header. All interning must be
 * done before the string section is built, or late strings would not reach the output.
 */
#include "tfrt/bef_writer.h"

#include <cstring>

namespace tfrt {
namespace {

// Growable buffer that writes integers lowest byte first whatever the host's byte order:
// U32(0x01020304) appends 04 03 02 01.
class ByteSink {
 public:
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void U8(uint8_t v) { bytes_.push_back(v); }
  void Bytes(std::string_view s) { bytes_.insert(bytes_.end(), s.begin(), s.end()); }
  void Pad8() {
    while (bytes_.size() % 8 != 0) bytes_.push_back(0);
  }
  size_t size() const { return bytes_.size(); }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace

// Interns s, so adding "a", "b", "a" to an empty table returns 0, 1, 0.
uint32_t BefWriter::AddString(std::string_view s) {
  auto it = string_index_.find(std::string(s));
  if (it != string_index_.end()) return it->second;
  uint32_t index = static_cast<uint32_t>(strings_.size());
  strings_.emplace_back(s);
  string_index_.emplace(std::string(s), index);
  return index;
}

uint32_t BefWriter::AddKernelName(std::string_view name) {
  uint32_t s = AddString(name);
  // Keyed by string index, which suffices because equal names share one string. The result is a
  // position in kernel_names_, not in strings_: a first kernel whose name is string 3 gets 0.
  auto it = kernel_name_index_.find(s);
  if (it != kernel_name_index_.end()) return it->second;
  uint32_t index = static_cast<uint32_t>(kernel_names_.size());
  kernel_names_.push_back(s);
  kernel_name_index_.emplace(s, index);
  return index;
}

uint32_t BefWriter::AddScalarAttribute(AttributeKind kind, uint64_t bits) {
  uint32_t size = AttributeKindWidth(kind);
  if (size == 0) size = 8;  // not a scalar kind: the loader refuses the entry
  // Drops bits above the kind's width, so size 1 turns a sign-extended 0xFFFF into 0xFF. Width 8
  // must skip this because shifting a 64-bit value by 64 is undefined.
  if (size < 8) bits &= (uint64_t{1} << (8 * size)) - 1;
  if (kind == AttributeKind::kI1) bits = bits != 0;
  attributes_.push_back({kind, size, bits});
  return static_cast<uint32_t>(attributes_.size() - 1);
}

uint32_t BefWriter::AddF32Attribute(float value) {
  uint32_t bits;
  // Copies the bit pattern instead of converting the number: 1.0f is stored as 0x3F800000.
  std::memcpy(&bits, &value, 4);
  return AddScalarAttribute(AttributeKind::kF32, bits);
}

uint32_t BefWriter::AddF64Attribute(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  return AddScalarAttribute(AttributeKind::kF64, bits);
}

uint32_t BefWriter::AddStringAttribute(std::string_view value) {
  uint32_t s = AddString(value);
  // The payload is the string's table index and the size its byte length. Equal attributes are not
  // merged; each call appends an entry.
  attributes_.push_back({AttributeKind::kString, static_cast<uint32_t>(value.size()), s});
  return static_cast<uint32_t>(attributes_.size() - 1);
}

uint32_t BefWriter::AddUnsupportedAttribute(std::string_view description) {
  uint32_t s = AddString(description);
  attributes_.push_back(
      {AttributeKind::kUnsupported, static_cast<uint32_t>(description.size()), s});
  return static_cast<uint32_t>(attributes_.size() - 1);
}

BefBuffer BefWriter::Finish(bool with_debug_info) {
  // Function and kernel names go into the string table first.
  std::vector<uint32_t> function_names;
  std::vector<std::vector<uint32_t>> kernel_ids(functions_.size());
  bool any_location = false;
  for (size_t f = 0; f < functions_.size(); ++f) {
    function_names.push_back(AddString(functions_[f].name));
    for (const Kernel& k : functions_[f].kernels) {
      kernel_ids[f].push_back(AddKernelName(k.name));
      if (!k.location.empty()) any_location = true;
    }
  }
  // Rows of function index, kernel index within that function, and location string index. They are
  // gathered here because AddString may still grow the string table.
  std::vector<std::array<uint32_t, 3>> debug;
  if (with_debug_info && any_location) {
    for (size_t f = 0; f < functions_.size(); ++f)
      for (size_t k = 0; k < functions_[f].kernels.size(); ++k)
        if (!functions_[f].kernels[k].location.empty())
          debug.push_back({static_cast<uint32_t>(f), static_cast<uint32_t>(k),
                           AddString(functions_[f].kernels[k].location)});
  }

  std::vector<std::pair<BefSection, ByteSink>> sections;
  {
    ByteSink s;
    s.U32(static_cast<uint32_t>(strings_.size()));
    s.U32(0);
    uint32_t offset = 0;
    for (const std::string& str : strings_) {
      // Offsets count from the first byte after this table: "ab" and "cde" give (0, 2) and (2, 3),
      // followed by abcde without terminators.
      s.U32(offset);
      s.U32(static_cast<uint32_t>(str.size()));
      offset += static_cast<uint32_t>(str.size());
    }
    for (const std::string& str : strings_) s.Bytes(str);
    sections.emplace_back(BefSection::kStrings, std::move(s));
  }
  {
    ByteSink s;
    s.U32(static_cast<uint32_t>(attributes_.size()));
    s.U32(0);
    for (const Attr& a : attributes_) {
      s.U8(static_cast<uint8_t>(a.kind));
      s.U8(0);
      s.U8(0);
      s.U8(0);
      s.U32(a.size);
      s.U64(a.payload);
    }
    sections.emplace_back(BefSection::kAttributes, std::move(s));
  }
  {
    ByteSink s;
    s.U32(static_cast<uint32_t>(kernel_names_.size()));
    s.U32(0);
    for (uint32_t n : kernel_names_) s.U32(n);
    sections.emplace_back(BefSection::kKernelNames, std::move(s));
  }
  {
    ByteSink s;
    s.U32(static_cast<uint32_t>(functions_.size()));
    s.U32(0);
    for (size_t f = 0; f < functions_.size(); ++f) {
      const Function& fn = functions_[f];
      s.U32(function_names[f]);
      s.U32(fn.num_registers);
      s.U32(static_cast<uint32_t>(fn.arguments.size()));
      s.U32(static_cast<uint32_t>(fn.results.size()));
      s.U32(static_cast<uint32_t>(fn.kernels.size()));
      // Lists follow their counts, so records vary in length. One argument, one result and one
      // kernel with two operands and one result take 5 + 2 + 4 + 3 = 14 words.
      for (uint32_t r : fn.arguments) s.U32(r);
      for (uint32_t r : fn.results) s.U32(r);
      for (size_t k = 0; k < fn.kernels.size(); ++k) {
        const Kernel& kernel = fn.kernels[k];
        s.U32(kernel_ids[f][k]);
        s.U32(static_cast<uint32_t>(kernel.operands.size()));
        s.U32(static_cast<uint32_t>(kernel.results.size()));
        s.U32(static_cast<uint32_t>(kernel.attributes.size()));
        for (uint32_t r : kernel.operands) s.U32(r);
        for (uint32_t r : kernel.results) s.U32(r);
        for (uint32_t a : kernel.attributes) s.U32(a);
      }
    }
    sections.emplace_back(BefSection::kFunctions, std::move(s));
  }
  if (!debug.empty()) {
    ByteSink s;
    s.U32(static_cast<uint32_t>(debug.size()));
    s.U32(0);
    for (const auto& d : debug) {
      s.U32(d[0]);
      s.U32(d[1]);
      s.U32(d[2]);
      s.U32(0);
    }
    sections.emplace_back(BefSection::kDebugInfo, std::move(s));
  }

  ByteSink out;
  out.U32(kBefMagic);
  out.U32(kBefVersion);
  out.U32(static_cast<uint32_t>(sections.size()));
  out.U32(0);
  for (auto& [id, body] : sections) {
    out.U32(static_cast<uint32_t>(id));
    out.U32(0);
    // The size excludes padding: a 29-byte body is recorded as 29, then padded to 32. The file
    // header and section headers are 16 bytes each, so every body starts at a multiple of 8.
    out.U64(body.size());
    out.Bytes(
        std::string_view(reinterpret_cast<const char*>(body.bytes().data()), body.bytes().size()));
    out.Pad8();
  }
  return BefBuffer(out.bytes().begin(), out.bytes().end());
}

}  // namespace tfrt
