// The pure parts of reading object columns of strings: UTF-8 sizes and bytes
// of code points stored 1, 2 or 4 bytes each, and the placement of blocks in
// the data with the 32-bit offset limit (the values themselves are compared
// with pyarrow's conversion from Python).
#include "vondrel/backends/zelk/frames/text/object_strings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace zelkbe {
namespace {

namespace os = python::object_strings;

template <typename Unit>
std::string Utf8Of(const std::vector<Unit>& units) {
  const int64_t n = static_cast<int64_t>(units.size());
  const int64_t size = os::Utf8Size(sizeof(Unit), units.data(), n);
  EXPECT_GE(size, 0);
  std::string out(static_cast<size_t>(size), '\0');
  auto* begin = reinterpret_cast<uint8_t*>(out.data());
  EXPECT_EQ(os::EncodeUtf8(sizeof(Unit), units.data(), n, begin), begin + size);
  return out;
}

TEST(ObjectStringsTest, EncodesEveryWidthAtTheEdgesOfEachLength) {
  // Code point, its UTF-8 bytes.
  const std::vector<std::pair<uint32_t, std::string>> cases = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0xE9, "\xC3\xA9"},
      {0xFF, "\xC3\xBF"},
      {0x100, "\xC4\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xE000, "\xEE\x80\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  std::string all1, all2, all4;
  std::vector<uint8_t> u1;
  std::vector<uint16_t> u2;
  std::vector<uint32_t> u4;
  for (const auto& [c, bytes] : cases) {
    SCOPED_TRACE(c);
    if (c <= 0xFF) {
      EXPECT_EQ(Utf8Of(std::vector<uint8_t>{static_cast<uint8_t>(c)}), bytes);
      u1.push_back(static_cast<uint8_t>(c));
      all1 += bytes;
    }
    if (c <= 0xFFFF) {
      EXPECT_EQ(Utf8Of(std::vector<uint16_t>{static_cast<uint16_t>(c)}), bytes);
      u2.push_back(static_cast<uint16_t>(c));
      all2 += bytes;
    }
    EXPECT_EQ(Utf8Of(std::vector<uint32_t>{c}), bytes);
    u4.push_back(c);
    all4 += bytes;
  }
  EXPECT_EQ(Utf8Of(u1), all1);
  EXPECT_EQ(Utf8Of(u2), all2);
  EXPECT_EQ(Utf8Of(u4), all4);
  EXPECT_EQ(Utf8Of(std::vector<uint16_t>{}), "");
}

TEST(ObjectStringsTest, SurrogatesHaveNoUtf8Form) {
  for (uint32_t c : {0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu}) {
    SCOPED_TRACE(c);
    const std::vector<uint16_t> u2 = {'a', static_cast<uint16_t>(c), 'b'};
    EXPECT_EQ(os::Utf8Size(2, u2.data(), 3), -1);
    const std::vector<uint32_t> u4 = {0x1F600, c};
    EXPECT_EQ(os::Utf8Size(4, u4.data(), 2), -1);
  }
  // A valid pair of halves stored as two code points is still two surrogates.
  const std::vector<uint32_t> pair = {0xD83D, 0xDE00};
  EXPECT_EQ(os::Utf8Size(4, pair.data(), 2), -1);
}

TEST(ObjectStringsTest, BlockStartsStopAtTheOffsetLimit) {
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int64_t kHuge = std::numeric_limits<int64_t>::max() / 2 + 1;
  EXPECT_EQ(os::BlockStarts({}), (std::vector<int64_t>{0}));
  EXPECT_EQ(os::BlockStarts({3, 0, 5}), (std::vector<int64_t>{0, 3, 3, 8}));
  EXPECT_EQ(os::BlockStarts({kMax}), (std::vector<int64_t>{0, kMax}));
  EXPECT_EQ(os::BlockStarts({kMax - 1, 1, 0}), (std::vector<int64_t>{0, kMax - 1, kMax, kMax}));
  EXPECT_FALSE(os::BlockStarts({kMax, 1}).has_value());
  EXPECT_FALSE(os::BlockStarts({1, kMax}).has_value());
  EXPECT_FALSE(os::BlockStarts({kMax + 1}).has_value());
  // Sums that would wrap a 64-bit count are refused, not wrapped.
  EXPECT_FALSE(os::BlockStarts({kHuge, kHuge, 1}).has_value());
  // 2^17 blocks of 2^14 bytes each: exactly 2^31 bytes, one past the limit.
  std::vector<int64_t> blocks(int64_t{1} << 17, int64_t{1} << 14);
  EXPECT_FALSE(os::BlockStarts(blocks).has_value());
  blocks.back() -= 1;
  ASSERT_TRUE(os::BlockStarts(blocks).has_value());
  EXPECT_EQ(os::BlockStarts(blocks)->back(), kMax);
}

}  // namespace
}  // namespace zelkbe
