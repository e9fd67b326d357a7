// Short builders of scalars, labels and metadata for the value-model tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vondrel/values/metadata.h"

namespace vondrel::testutil {

using SP = std::shared_ptr<Scalar>;
using NP = std::shared_ptr<ColumnName>;
using E = ColumnNameElement;

inline SP Str(const std::string& s) { return std::make_shared<StringScalar>(s); }
inline SP I8(int8_t v) { return std::make_shared<I8Scalar>(v); }
inline SP I32(int32_t v) { return std::make_shared<I32Scalar>(v); }
inline SP I64(int64_t v) { return std::make_shared<I64Scalar>(v); }
inline SP U8(uint8_t v) { return std::make_shared<UI8Scalar>(v); }
inline SP U32(uint32_t v) { return std::make_shared<UI32Scalar>(v); }
inline SP U64(uint64_t v) { return std::make_shared<UI64Scalar>(v); }
inline SP F32(float v) { return std::make_shared<F32Scalar>(v); }
inline SP F64(double v) { return std::make_shared<F64Scalar>(v); }
inline SP B(bool v) { return std::make_shared<BoolScalar>(v); }
inline SP Bin(const std::string& s) { return std::make_shared<BinaryScalar>(s); }
inline SP Nul() { return Scalar::Null(); }

// A single-level label of a scalar or a string.
inline NP N(const SP& s) { return ColumnName::Single(s); }
inline NP N(const char* s) { return ColumnName::Single(std::string(s)); }
// A tuple element and a single-level tuple label.
inline E Tup(std::vector<E> items) { return E(E::Vector(std::move(items))); }
inline NP T(std::vector<E> items) { return std::make_shared<ColumnName>(Tup(std::move(items))); }
// A multi-level label of string levels, or of scalar levels.
inline NP M(const std::vector<std::string>& levels) { return ColumnName::MultiFromStrings(levels); }
inline NP MS(const std::vector<SP>& levels) { return ColumnName::MultiFromScalars(levels); }

inline std::vector<std::shared_ptr<ColumnMetadata>> Cols(const std::vector<NP>& names) {
  std::vector<std::shared_ptr<ColumnMetadata>> out;
  for (const auto& n : names) out.push_back(std::make_shared<ColumnMetadata>(n));
  return out;
}

// Metadata with these data and index labels; a flat unnamed column axis
// unless `axis` is given.
inline std::shared_ptr<Metadata> Md(const std::vector<NP>& data, const std::vector<NP>& index = {},
                                    NP axis = nullptr) {
  std::vector<NP> idx = index.empty() ? std::vector<NP>{ColumnName::None()} : index;
  return std::make_shared<Metadata>(Cols(data), Cols(idx), axis ? axis : ColumnName::None(),
                                    idx.size() > 1);
}

inline std::vector<std::string> Texts(const std::vector<NP>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) out.push_back(n->ToString());
  return out;
}

inline std::vector<std::string> Texts(const std::vector<std::shared_ptr<ColumnMetadata>>& cols) {
  std::vector<std::string> out;
  for (const auto& c : cols) out.push_back(c->name->ToString());
  return out;
}

}  // namespace vondrel::testutil
