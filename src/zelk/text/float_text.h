// The shortest text of a float that reads back as the same value in its own
// width, spelt as the data-frame library prints it (NumPy's str of a float16,
// float32 or float64; for float64 that is also Python's repr).
#pragma once

#include <cstdint>
#include <string>

namespace zelk {

enum class FloatWidth { kHalf, kSingle, kDouble };

// `value` must hold a value of `width` (a float16 or float32 widened to a
// double). Positional between 1e-4 and 1e3 (float16), 1e6 (float32) or 1e16
// (float64), with ".0" on integral values ("10.0", "0.0001"); otherwise
// scientific with a signed exponent of at least two digits ("1e-05",
// "1.5e+300"). NaN as "nan", infinities as "inf" and "-inf".
void AppendShortestFloat(double value, FloatWidth width, std::string* out);

// The same text of a float16 given by its bits.
void AppendShortestHalf(uint16_t bits, std::string* out);

}  // namespace zelk
