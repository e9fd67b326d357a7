// The pieces of the library's Parquet decoder: Snappy decompression against
// Arrow's compressor (and on damaged input), bit unpacking at every width and
// start, packed dictionary indices gathered, the hybrid runs of levels and
// indices (cut short, damaged), and page headers of the compact protocol.
#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <arrow/util/compression.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "zelk/io/parquet_pages.h"
#include "zelk/io/snappy.h"

namespace zelk {
namespace {

std::vector<uint8_t> Compress(const std::vector<uint8_t>& data) {
  auto codec = arrow::util::Codec::Create(arrow::Compression::SNAPPY).ValueOrDie();
  std::vector<uint8_t> out(
      static_cast<size_t>(codec->MaxCompressedLen(static_cast<int64_t>(data.size()), data.data())));
  const int64_t n = codec
                        ->Compress(static_cast<int64_t>(data.size()), data.data(),
                                   static_cast<int64_t>(out.size()), out.data())
                        .ValueOrDie();
  out.resize(static_cast<size_t>(n));
  return out;
}

// Inputs of the shapes pages have: runs, short repeats near and far, text,
// incompressible bytes, and the edges (empty, one byte).
std::vector<std::vector<uint8_t>> SnappyInputs() {
  std::mt19937_64 rng(11);
  std::vector<std::vector<uint8_t>> inputs = {{}, {7}};
  std::vector<uint8_t> zeros(100000, 0);
  inputs.push_back(zeros);
  std::vector<uint8_t> doubles;
  for (int i = 0; i < 50000; ++i) {
    const double v = static_cast<double>(rng() % 100000) / 100.0;
    const auto* b = reinterpret_cast<const uint8_t*>(&v);
    doubles.insert(doubles.end(), b, b + 8);
  }
  inputs.push_back(doubles);
  std::vector<uint8_t> text;
  const char* words[] = {"carefully ", "final ", "deposits ", "x", "among the ", "é"};
  while (text.size() < 300000) {
    const char* w = words[rng() % 6];
    text.insert(text.end(), w, w + std::strlen(w));
  }
  inputs.push_back(text);
  std::vector<uint8_t> noise(70001);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  inputs.push_back(noise);
  // Short periods (copies that overlap what they write) of every length to 20.
  std::vector<uint8_t> periods;
  for (int p = 1; p <= 20; ++p) {
    for (int i = 0; i < 3000; ++i) periods.push_back(static_cast<uint8_t>(i % p + p));
  }
  inputs.push_back(periods);
  return inputs;
}

// The three forms of the decompression: the general one, the one for plain
// numbers (8-byte copies first) and the one for sorted keys (a short
// literal and its copy as one store).
struct SnappyForm {
  const char* name;
  int64_t (*decompress)(const uint8_t*, int64_t, uint8_t*, int64_t);
};
const SnappyForm kSnappyForms[] = {{"general", SnappyDecompress},
                                   {"numbers", SnappyDecompressNumbers},
                                   {"keys", SnappyDecompressKeys}};

void PrintTo(const SnappyForm& form, std::ostream* os) { *os << form.name; }

class Snappy : public ::testing::TestWithParam<SnappyForm> {};

INSTANTIATE_TEST_SUITE_P(Forms, Snappy, ::testing::ValuesIn(kSnappyForms),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Snappy, DecompressesWhatArrowCompresses) {
  const auto SnappyDecompress = GetParam().decompress;
  for (const auto& input : SnappyInputs()) {
    const std::vector<uint8_t> packed = Compress(input);
    std::vector<uint8_t> out(input.size() + 1, 0xee);
    EXPECT_EQ(SnappyDecompress(packed.data(), static_cast<int64_t>(packed.size()), out.data(),
                               static_cast<int64_t>(input.size())),
              static_cast<int64_t>(input.size()));
    EXPECT_TRUE(std::equal(input.begin(), input.end(), out.begin())) << input.size();
    EXPECT_EQ(out.back(), 0xee) << "wrote past the room it was given";
    // Too little room, a stream cut short and trailing bytes are refused.
    if (!input.empty()) {
      EXPECT_EQ(SnappyDecompress(packed.data(), static_cast<int64_t>(packed.size()), out.data(),
                                 static_cast<int64_t>(input.size()) - 1),
                -1);
      EXPECT_EQ(SnappyDecompress(packed.data(), static_cast<int64_t>(packed.size()) - 1, out.data(),
                                 static_cast<int64_t>(input.size())),
                -1);
    }
    std::vector<uint8_t> longer = packed;
    longer.push_back(0);
    EXPECT_EQ(SnappyDecompress(longer.data(), static_cast<int64_t>(longer.size()), out.data(),
                               static_cast<int64_t>(out.size())),
              -1);
  }
}

// Copies of every short length from every near offset, tag by tag, against
// a byte-at-a-time reading of the same stream: the short back-copies of
// packed numbers move whole words at once, which must not read bytes a copy
// that overlaps what it writes has yet to make; and every copy tag from far
// offsets, whose lengths and offset bits a table gives.
TEST_P(Snappy, ShortCopiesFromEveryNearOffset) {
  const auto SnappyDecompress = GetParam().decompress;
  std::vector<uint8_t> body;
  std::vector<uint8_t> want;
  auto literal = [&](const std::vector<uint8_t>& bytes) {
    if (bytes.size() <= 60) {
      body.push_back(static_cast<uint8_t>((bytes.size() - 1) << 2));
    } else {  // two bytes of length
      body.push_back(61 << 2);
      body.push_back(static_cast<uint8_t>((bytes.size() - 1) & 0xff));
      body.push_back(static_cast<uint8_t>((bytes.size() - 1) >> 8));
    }
    body.insert(body.end(), bytes.begin(), bytes.end());
    want.insert(want.end(), bytes.begin(), bytes.end());
  };
  // kind: 1, 2 or 4 offset bytes (1 only where the length and offset fit).
  auto copy = [&](size_t len, size_t offset, int kind) {
    if (kind == 4) {
      body.push_back(static_cast<uint8_t>(3 | ((len - 1) << 2)));
      for (int b = 0; b < 4; ++b) body.push_back(static_cast<uint8_t>(offset >> (8 * b)));
    } else if (kind == 1 && offset < 2048 && len >= 4 && len <= 11) {
      body.push_back(static_cast<uint8_t>(1 | ((len - 4) << 2) | ((offset >> 8) << 5)));
      body.push_back(static_cast<uint8_t>(offset & 0xff));
    } else {  // two offset bytes
      body.push_back(static_cast<uint8_t>(2 | ((len - 1) << 2)));
      body.push_back(static_cast<uint8_t>(offset & 0xff));
      body.push_back(static_cast<uint8_t>(offset >> 8));
    }
    for (size_t i = 0; i < len; ++i) want.push_back(want[want.size() - offset]);
  };
  std::vector<uint8_t> seed(24);
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(i * 37 + 1);
  literal(seed);
  for (int kind : {1, 2, 4}) {
    for (size_t len = 1; len <= 20; ++len) {
      for (size_t offset = 1; offset <= 24; ++offset) {
        copy(len, offset, kind);
        literal({static_cast<uint8_t>(len), static_cast<uint8_t>(offset)});
      }
    }
  }
  // Far copies of every kind, one after another as numbers' streams have
  // them, and copies longer than the fast loop moves at once.
  for (int i = 0; i < 200; ++i) {
    const int kind = (i * 7) % 3 == 0 ? 1 : ((i * 7) % 3 == 1 ? 2 : 4);
    copy(4 + static_cast<size_t>(i % 8), 24 + static_cast<size_t>(i * 13 % 1500), kind);
    if (i % 5 == 0) copy(33 + static_cast<size_t>(i % 32), 300 + static_cast<size_t>(i), kind);
  }
  // Every tag of the one-byte-offset kind (lengths 4 to 11, offset bits 8-10
  // in the tag) and every length of the two-byte kind, from offsets whose
  // bits reach each byte's top, behind more than 64 kB of output.
  std::vector<uint8_t> far(65000);
  for (size_t i = 0; i < far.size(); ++i) far[i] = static_cast<uint8_t>((i * 131) >> 3);
  literal(far);
  for (size_t high = 0; high < 8; ++high) {
    for (size_t len = 4; len <= 11; ++len) {
      for (size_t low : {0x00, 0x01, 0x80, 0xff}) {
        if ((high << 8 | low) == 0) continue;
        copy(len, high << 8 | low, 1);
        literal({static_cast<uint8_t>(len)});
      }
    }
  }
  for (size_t len = 1; len <= 64; ++len) {
    for (size_t offset : {16, 255, 256, 2047, 2048, 40000, 65535}) {
      copy(len, offset - len % 7, 2);
      literal({static_cast<uint8_t>(offset)});
    }
    copy(len, 65600, 4);
  }
  std::vector<uint8_t> stream;
  size_t n = want.size();
  for (; n >= 0x80; n >>= 7) stream.push_back(static_cast<uint8_t>((n & 0x7f) | 0x80));
  stream.push_back(static_cast<uint8_t>(n));
  stream.insert(stream.end(), body.begin(), body.end());
  std::vector<uint8_t> out(want.size() + 1, 0xee);
  ASSERT_EQ(SnappyDecompress(stream.data(), static_cast<int64_t>(stream.size()), out.data(),
                             static_cast<int64_t>(want.size())),
            static_cast<int64_t>(want.size()));
  EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin()));
  EXPECT_EQ(out.back(), 0xee);
}

TEST_P(Snappy, DamagedInputNeverWritesOutsideItsRoom) {
  const auto SnappyDecompress = GetParam().decompress;
  std::mt19937_64 rng(5);
  const auto inputs = SnappyInputs();
  for (int trial = 0; trial < 3000; ++trial) {
    const auto& input = inputs[static_cast<size_t>(trial) % inputs.size()];
    std::vector<uint8_t> packed = Compress(input);
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int f = 0; f < flips && !packed.empty(); ++f) {
      packed[rng() % packed.size()] = static_cast<uint8_t>(rng());
    }
    const int64_t room = static_cast<int64_t>(input.size());
    // The room sits between guards that must keep their bytes.
    std::vector<uint8_t> out(static_cast<size_t>(room) + 128, 0x5a);
    const int64_t n =
        SnappyDecompress(packed.data(), static_cast<int64_t>(packed.size()), out.data() + 64, room);
    EXPECT_TRUE(n == -1 || (n >= 0 && n <= room));
    for (int g = 0; g < 64; ++g) {
      ASSERT_EQ(out[static_cast<size_t>(g)], 0x5a);
      ASSERT_EQ(out[out.size() - 1 - static_cast<size_t>(g)], 0x5a);
    }
  }
}

// Room for up to `capacity` bytes before an unreadable, unwritable page:
// At(n) is where n bytes end at that page, so that a read past the input
// or a write past the output's room faults in any build.
class EdgeBytes {
 public:
  explicit EdgeBytes(size_t capacity) : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    span_ = (capacity + page_ - 1) / page_ * page_ + page_;
    base_ = static_cast<uint8_t*>(
        mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(base_, MAP_FAILED);
    EXPECT_EQ(mprotect(base_ + span_ - page_, page_, PROT_NONE), 0);
  }
  EdgeBytes(const EdgeBytes&) = delete;
  EdgeBytes& operator=(const EdgeBytes&) = delete;
  ~EdgeBytes() { munmap(base_, span_); }
  uint8_t* At(size_t n) { return base_ + span_ - page_ - n; }

 private:
  size_t page_;
  size_t span_;
  uint8_t* base_;
};

// Random streams of the elements the fast loop and the careful one take:
// literals of 1 to 20 bytes and longer ones with 1 to 3 length bytes,
// copies of the three kinds from near (1 to 24 back, overlapping what they
// write) and far, of every length; at `bad_at`, a short literal and a copy
// from before the start or offset 0. Each element's end in `ends`, the
// output made by then in `sizes`.
struct RandomStream {
  std::vector<uint8_t> body;
  std::vector<size_t> ends;
  std::vector<size_t> sizes;
  size_t made = 0;
};

RandomStream MakeStream(std::mt19937_64& rng, int elements, int bad_at) {
  RandomStream s;
  auto pick = [&](uint64_t n) { return static_cast<size_t>(rng() % n); };
  for (int e = 0; e < elements; ++e) {
    const size_t roll = pick(100);
    if (e == bad_at) {
      // A short literal and a copy from offset 0 or from before the start.
      const size_t len = 1 + pick(4);
      s.body.push_back(static_cast<uint8_t>((len - 1) << 2));
      for (size_t i = 0; i < len; ++i) s.body.push_back(static_cast<uint8_t>(rng()));
      s.made += len;
      const size_t offset = roll < 25 ? 0 : s.made + 1 + pick(16);
      const size_t copied = 4 + pick(4);
      if (roll % 2 == 0 && offset < 2048) {
        s.body.push_back(static_cast<uint8_t>(1 | ((copied - 4) << 2) | ((offset >> 8) << 5)));
        s.body.push_back(static_cast<uint8_t>(offset));
      } else {
        s.body.push_back(static_cast<uint8_t>(2 | ((copied - 1) << 2)));
        s.body.push_back(static_cast<uint8_t>(offset));
        s.body.push_back(static_cast<uint8_t>(offset >> 8));
      }
      s.made += copied;
    } else if (s.made == 0 || roll < 45) {
      size_t len = 1 + pick(20);
      if (roll < 4) len = 61 + pick(roll < 2 ? 200 : 70000);
      if (len <= 60) {
        s.body.push_back(static_cast<uint8_t>((len - 1) << 2));
      } else {
        const int bytes = len - 1 < 256 ? 1 : (len - 1 < 65536 ? 2 : 3);
        s.body.push_back(static_cast<uint8_t>((59 + bytes) << 2));
        for (int b = 0; b < bytes; ++b)
          s.body.push_back(static_cast<uint8_t>((len - 1) >> (8 * b)));
      }
      for (size_t i = 0; i < len; ++i) s.body.push_back(static_cast<uint8_t>(rng()));
      s.made += len;
    } else {
      const size_t near = std::min<size_t>(s.made, 24);
      const size_t offset = roll < 75 ? 1 + pick(near) : 1 + pick(std::min<size_t>(s.made, 70000));
      const int kind = roll < 95 ? 1 + static_cast<int>(pick(2)) : 3;
      if (kind == 1 && offset < 2048) {
        const size_t len = 4 + pick(8);
        s.body.push_back(static_cast<uint8_t>(1 | ((len - 4) << 2) | ((offset >> 8) << 5)));
        s.body.push_back(static_cast<uint8_t>(offset));
        s.made += len;
      } else {
        const size_t len = 1 + pick(roll % 3 == 0 ? 64 : 12);
        s.body.push_back(static_cast<uint8_t>((kind == 3 ? 3 : 2) | ((len - 1) << 2)));
        for (int b = 0; b < (kind == 3 ? 4 : 2); ++b) {
          s.body.push_back(static_cast<uint8_t>(offset >> (8 * b)));
        }
        s.made += len;
      }
    }
    s.ends.push_back(s.body.size());
    s.sizes.push_back(s.made);
  }
  return s;
}

std::vector<uint8_t> WithSize(size_t stated, const uint8_t* body, size_t n) {
  std::vector<uint8_t> stream;
  for (; stated >= 0x80; stated >>= 7)
    stream.push_back(static_cast<uint8_t>((stated & 0x7f) | 0x80));
  stream.push_back(static_cast<uint8_t>(stated));
  stream.insert(stream.end(), body, body + n);
  return stream;
}

// Against Arrow's decompression of the same bytes: whole streams, streams cut
// at every byte of their last 40 (the fast loop's room in and out), streams
// of every number of their last elements (their ends at every place of the
// room), stated sizes one off, bytes changed at random. Both refuse, or both
// make the same bytes; input and output end at unreadable pages.
TEST_P(Snappy, MatchesArrowOnRandomAndDamagedStreams) {
  const auto SnappyDecompress = GetParam().decompress;
  auto codec = arrow::util::Codec::Create(arrow::Compression::SNAPPY).ValueOrDie();
  std::mt19937_64 rng(17);
  int64_t refused = 0;
  int64_t made = 0;
  std::vector<uint8_t> want;
  auto check = [&](EdgeBytes& in_room, EdgeBytes& out_room, const std::vector<uint8_t>& stream,
                   size_t room) {
    uint8_t* in = in_room.At(stream.size());
    std::copy(stream.begin(), stream.end(), in);
    want.assign(room + 1, 0);
    const auto arrow_got = codec->Decompress(static_cast<int64_t>(stream.size()), in,
                                             static_cast<int64_t>(room), want.data());
    uint8_t* out = out_room.At(room);
    const int64_t got =
        SnappyDecompress(in, static_cast<int64_t>(stream.size()), out, static_cast<int64_t>(room));
    if (!arrow_got.ok()) {
      ++refused;
      ASSERT_EQ(got, -1) << "a stream Arrow refuses, " << stream.size() << " bytes";
      return;
    }
    ++made;
    ASSERT_EQ(got, *arrow_got) << stream.size() << " bytes";
    ASSERT_TRUE(std::equal(want.begin(), want.begin() + got, out));
  };
  for (int trial = 0; trial < 400; ++trial) {
    const int elements = 1 + static_cast<int>(rng() % 300);
    const int bad_at =
        trial % 3 == 0 ? static_cast<int>(rng() % static_cast<uint64_t>(elements)) : -1;
    const RandomStream s = MakeStream(rng, elements, bad_at);
    const std::vector<uint8_t> whole = WithSize(s.made, s.body.data(), s.body.size());
    EdgeBytes in(whole.size() + 8);
    EdgeBytes out(s.made + 1);
    check(in, out, whole, s.made);
    check(in, out, WithSize(s.made + 1, s.body.data(), s.body.size()), s.made + 1);
    if (s.made > 0) check(in, out, WithSize(s.made - 1, s.body.data(), s.body.size()), s.made);
    for (size_t cut = whole.size() > 40 ? whole.size() - 40 : 0; cut < whole.size(); ++cut) {
      check(in, out,
            std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut)),
            s.made);
    }
    // The first k elements, each a whole stream of its own.
    for (size_t k = s.ends.size() > 12 ? s.ends.size() - 12 : 1; k < s.ends.size(); ++k) {
      check(in, out, WithSize(s.sizes[k - 1], s.body.data(), s.ends[k - 1]), s.sizes[k - 1]);
    }
    for (int flips = 0; flips < 6; ++flips) {
      std::vector<uint8_t> damaged = whole;
      for (int f = 0; f <= flips % 3; ++f)
        damaged[rng() % damaged.size()] = static_cast<uint8_t>(rng());
      check(in, out, damaged, s.made);
    }
  }
  // Both outcomes met often enough for the comparison to mean something.
  EXPECT_GT(refused, 10000);
  EXPECT_GT(made, 3000);
}

// Values packed least significant bit first, as the format packs them.
std::vector<uint8_t> Pack(const std::vector<uint32_t>& values, int width) {
  std::vector<uint8_t> out((values.size() * static_cast<size_t>(width) + 7) / 8 + pq::kReadSlack,
                           0);
  for (size_t i = 0; i < values.size(); ++i) {
    for (int b = 0; b < width; ++b) {
      if ((values[i] >> b) & 1) {
        const size_t bit = i * static_cast<size_t>(width) + static_cast<size_t>(b);
        out[bit / 8] = static_cast<uint8_t>(out[bit / 8] | (1u << (bit % 8)));
      }
    }
  }
  return out;
}

TEST(ParquetPages, UnpacksEveryWidthFromEveryStart) {
  std::mt19937_64 rng(3);
  for (int width = 0; width <= 32; ++width) {
    std::vector<uint32_t> values(203);
    for (auto& v : values) v = width == 0 ? 0 : static_cast<uint32_t>(rng() >> (64 - width));
    const std::vector<uint8_t> packed = Pack(values, width);
    for (int64_t first : {0, 1, 7, 8, 9, 100}) {
      for (int64_t count : {0, 1, 5, 8, 64, 103}) {
        if (first + count > static_cast<int64_t>(values.size())) continue;
        std::vector<uint32_t> out(static_cast<size_t>(count) + 1, 0xdeadbeef);
        pq::UnpackBits(packed.data(), first, width, count, out.data());
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + count, values.begin() + first))
            << "width " << width << " first " << first << " count " << count;
        EXPECT_EQ(out.back(), 0xdeadbeef);
        // Checked as unpacked: clamped to `last`, the largest before the
        // clamp given (a bound under the widest values, and none).
        for (const uint32_t last : {36u, 0xffffffffu}) {
          std::vector<uint32_t> checked(static_cast<size_t>(count) + 1, 0xdeadbeef);
          const uint32_t highest =
              pq::UnpackChecked(packed.data(), first, width, count, last, checked.data());
          uint32_t want_highest = 0;
          for (int64_t i = 0; i < count; ++i) {
            const uint32_t v = values[static_cast<size_t>(first + i)];
            want_highest = std::max(want_highest, v);
            ASSERT_EQ(checked[static_cast<size_t>(i)], std::min(v, last))
                << "width " << width << " first " << first << " count " << count << " row " << i;
          }
          EXPECT_EQ(highest, want_highest) << "width " << width << " first " << first;
          EXPECT_EQ(checked.back(), 0xdeadbeef);
        }
      }
    }
  }
}

TEST(ParquetPages, GathersPackedIndicesAtEveryWidthStartAndAlignment) {
  std::mt19937_64 rng(5);
  const int64_t kValues = 300;
  for (int width = 0; width <= 32; ++width) {
    std::vector<uint32_t> values(kValues);
    for (auto& v : values) v = width == 0 ? 0 : static_cast<uint32_t>(rng() >> (64 - width));
    const std::vector<uint8_t> packed = Pack(values, width);
    // A dictionary smaller than the widest index: larger ones read its last
    // value and are reported by the largest index.
    std::vector<uint64_t> dict(37);
    for (auto& d : dict) d = rng();
    const uint32_t last = static_cast<uint32_t>(dict.size() - 1);
    for (int64_t first : {0, 1, 7, 8, 9, 100}) {
      for (int64_t count : {0, 1, 5, 16, 31, 64, 199}) {
        for (int shift : {0, 1, 2, 3}) {
          for (bool stream : {false, true}) {
            std::vector<uint64_t> out(static_cast<size_t>(count + shift) + 1, 7);
            const uint32_t highest = pq::GatherPacked(
                packed.data(), first, width, count, dict.data(), last, out.data() + shift, stream);
            uint32_t want_highest = 0;
            for (int64_t i = 0; i < count; ++i) {
              const uint32_t v = values[static_cast<size_t>(first + i)];
              want_highest = std::max(want_highest, v);
              ASSERT_EQ(out[static_cast<size_t>(shift + i)], dict[std::min(v, last)])
                  << "width " << width << " first " << first << " count " << count << " row " << i;
            }
            EXPECT_EQ(highest, want_highest) << "width " << width << " first " << first;
            EXPECT_EQ(out.back(), 7u);
            for (int k = 0; k < shift; ++k) EXPECT_EQ(out[static_cast<size_t>(k)], 7u);
          }
        }
      }
    }
  }
}

// A hybrid sequence: a repeated run and a packed run, each header a varint.
std::vector<uint8_t> Hybrid(int width, uint32_t repeated, int repeats,
                            const std::vector<uint32_t>& packed) {
  std::vector<uint8_t> out;
  auto varint = [&](uint64_t v) {
    do {
      out.push_back(static_cast<uint8_t>((v & 0x7f) | (v >= 0x80 ? 0x80 : 0)));
      v >>= 7;
    } while (v != 0);
  };
  varint(static_cast<uint64_t>(repeats) << 1);
  for (int b = 0; b < (width + 7) / 8; ++b)
    out.push_back(static_cast<uint8_t>(repeated >> (8 * b)));
  const size_t groups = (packed.size() + 7) / 8;
  varint((groups << 1) | 1);
  std::vector<uint32_t> padded = packed;
  padded.resize(groups * 8, 0);
  std::vector<uint8_t> bits = Pack(padded, width);
  bits.resize(groups * static_cast<size_t>(width));
  out.insert(out.end(), bits.begin(), bits.end());
  return out;
}

TEST(ParquetPages, HybridRunsReadSkippedAndCutShort) {
  for (int width : {1, 3, 8, 13, 32}) {
    const uint32_t top = width == 32 ? 0xffffffffu : (1u << width) - 1;
    std::vector<uint32_t> packed;
    for (uint32_t i = 0; i < 21; ++i) packed.push_back((i * 2654435761u) & top);
    std::vector<uint8_t> data = Hybrid(width, top, 300, packed);
    data.resize(data.size() + pq::kReadSlack);
    const uint8_t* end = data.data() + data.size() - pq::kReadSlack;
    std::vector<uint32_t> want(300, top);
    want.insert(want.end(), packed.begin(), packed.end());
    want.resize(300 + 24, 0);  // the packed run's padding to a group of eight
    // All at once, then in uneven steps with skips between.
    pq::HybridReader all(data.data(), end, width);
    std::vector<uint32_t> got(want.size() + 5);
    EXPECT_EQ(all.Read(got.data(), static_cast<int64_t>(got.size())).ValueOrDie(),
              static_cast<int64_t>(want.size()));
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << width;
    pq::HybridReader steps(data.data(), end, width);
    size_t at = 0;
    for (int64_t step : {7, 290, 5, 9, 3}) {
      uint32_t part[300];
      const int64_t n = steps.Read(part, step).ValueOrDie();
      ASSERT_EQ(n, step);
      EXPECT_TRUE(std::equal(part, part + n, want.begin() + static_cast<int64_t>(at))) << width;
      at += static_cast<size_t>(n);
      at += static_cast<size_t>(steps.Skip(2).ValueOrDie());
    }
    // Cut inside the packed run: the values its bytes hold, no more.
    const int64_t cut = static_cast<int64_t>(data.size()) - pq::kReadSlack - width;
    pq::HybridReader shorter(data.data(), data.data() + cut, width);
    std::vector<uint32_t> head(400);
    EXPECT_EQ(shorter.Read(head.data(), 400).ValueOrDie(), 300 + 16);
  }
  // A repeated value wider than the width, and a run header that never ends.
  const uint8_t wide[] = {0x04, 0x05};
  pq::HybridReader levels(wide, wide + 2, 2);
  uint32_t one;
  EXPECT_FALSE(levels.Read(&one, 1).ok());
  const uint8_t endless[] = {0x81, 0x81};
  pq::HybridReader cut(endless, endless + 2, 1);
  EXPECT_FALSE(cut.Read(&one, 1).ok());
}

TEST(ParquetPages, PageHeadersAndTheirDamage) {
  // A data page header: type 0, sizes 100 and 40, a version 1 header of
  // 10 values in the dictionary encoding with RLE levels and statistics
  // (null count 2, min and max "a" and "z"), then an unknown field skipped.
  const std::vector<uint8_t> header = {0x15, 0x00,              // 1: type = 0
                                       0x15, 0xc8, 0x01,        // 2: uncompressed 100
                                       0x15, 0x50,              // 3: compressed 40
                                       0x2c,                    // 5: data page header
                                       0x15, 0x14,              //   1: num_values 10
                                       0x15, 0x10,              //   2: encoding 8
                                       0x15, 0x06,              //   3: levels 3
                                       0x15, 0x06,              //   4: levels 3
                                       0x1c,                    //   5: statistics
                                       0x36, 0x04,              //     3: null count 2
                                       0x28, 0x01, 'z',         //     5: max "z"
                                       0x18, 0x01, 'a',         //     6: min "a"
                                       0x00, 0x00,              //   end, end
                                       0x19, 0x25, 0x01, 0x02,  // 6 (skipped): a list of two i32
                                       0x00};
  pq::PageHeader h;
  const int64_t size =
      pq::ParsePageHeader(header.data(), header.data() + header.size(), &h).ValueOrDie();
  EXPECT_EQ(size, static_cast<int64_t>(header.size()));
  EXPECT_EQ(h.type, pq::kDataPage);
  EXPECT_EQ(h.uncompressed_size, 100);
  EXPECT_EQ(h.compressed_size, 40);
  EXPECT_EQ(h.num_values, 10);
  EXPECT_EQ(h.encoding, pq::kRleDictionary);
  EXPECT_EQ(h.definition_encoding, pq::kRle);
  EXPECT_TRUE(h.has_null_count);
  EXPECT_EQ(h.null_count, 2);
  EXPECT_TRUE(h.has_min_max);
  EXPECT_EQ(h.min_value, "a");
  EXPECT_EQ(h.max_value, "z");
  // Every cut of the header is refused; so is nesting without end.
  for (size_t cut = 0; cut + 1 < header.size(); ++cut) {
    EXPECT_FALSE(pq::ParsePageHeader(header.data(), header.data() + cut, &h).ok()) << cut;
  }
  std::vector<uint8_t> deep(200, 0x1c);
  EXPECT_FALSE(pq::ParsePageHeader(deep.data(), deep.data() + deep.size(), &h).ok());
}

}  // namespace
}  // namespace zelk
