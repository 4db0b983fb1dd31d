#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "Code/Code_NumberText.h"
#include "core/NativeTestSupport.h"

// Named, so the file-local names stay apart from other test files built in
// the same unity batch.
namespace numbertext_test {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
using nativetest::kNaN;

uint64_t Bits(double v) { return std::bit_cast<uint64_t>(v); }

// The text through the raw entry point with a roomy buffer.
std::string Text(double value, int ndigits = 0) {
  char buffer[1200];
  std::memset(buffer, 'X', sizeof(buffer));
  char* end = Number_ToShortestText(buffer, value, ndigits, sizeof(buffer));
  if (end == nullptr) return "<null>";
  EXPECT_EQ(*end, '\0');
  EXPECT_EQ(std::strlen(buffer), static_cast<size_t>(end - buffer));
  return buffer;
}

// ---------------------------------------------------------------------------
// Shortest texts

struct TextCase {
  double value;
  const char* text;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.text; }

class NumberShortestText : public ::testing::TestWithParam<TextCase> {};

TEST_P(NumberShortestText, GivesTheText) {
  const TextCase& c = GetParam();
  EXPECT_EQ(Text(c.value), c.text);
  EXPECT_EQ(Number_ToString(c.value), c.text);
}

const TextCase kShortestCases[] = {
    // Ordinary magnitudes: plain digits.
    {0.1, "0.1"},
    {1.0 / 3.0, "0.3333333333333333"},
    {2.0 / 3.0, "0.6666666666666666"},
    {100.0, "100"},
    {123.456, "123.456"},
    {-0.5, "-0.5"},
    {1.0, "1"},
    {-42.0, "-42"},
    {9007199254740992.0, "9007199254740992"},  // 2^53
    {9007199254740994.0, "9007199254740994"},  // 2^53 + 2
    {9223372036854775808.0, "9223372036854776000"},  // 2^63: zeros after the 16 digits
    {1.2345678901234568e20, "123456789012345680000"},
    // Up to 20 zeros past the last digit stay plain.
    {1.5e21, "1500000000000000000000"},
    {1.23e22, "12300000000000000000000"},
    {1e20, "100000000000000000000"},
    // Beyond: exponent form with a sign.
    {1e21, "1e+21"},
    {1e22, "1e+22"},
    {1.5e22, "1.5e+22"},
    {1e100, "1e+100"},
    {1e308, "1e+308"},
    {DBL_MAX, "1.7976931348623157e+308"},
    {-DBL_MAX, "-1.7976931348623157e+308"},
    {8.98846567431158e307, "8.98846567431158e+307"},  // 2^1023
    // Small values: "0." and leading zeros down to 10^-6.
    {0.5, "0.5"},
    {1e-5, "0.00001"},
    {1e-6, "0.000001"},
    {0.000001234, "0.000001234"},
    {-0.000009999, "-0.000009999"},
    // Below 10^-6: exponent form.
    {9.99e-7, "9.99e-7"},
    {1e-7, "1e-7"},
    {-2.5e-7, "-2.5e-7"},
    {DBL_MIN, "2.2250738585072014e-308"},
    {5e-324, "5e-324"},  // smallest subnormal
    {1e-323, "1e-323"},
    {-5e-324, "-5e-324"},
    {2.225073858507201e-308, "2.225073858507201e-308"},  // largest subnormal
    // Two equally short digit strings equally close to the exact value
    // (2^49 + 0.25 lies halfway between ...2 and ...3): the even last digit.
    {562949953421312.25, "562949953421312.2"},
    {562949953421312.75, "562949953421312.8"},
    // Zeros, NaN and the infinities.
    {0.0, "0"},
    {-0.0, "-0"},
    {kNaN, "NaN"},
    {-kNaN, "NaN"},
    {kInf, "Infinity"},
    {-kInf, "-Infinity"},
};

INSTANTIATE_TEST_SUITE_P(Table, NumberShortestText, ::testing::ValuesIn(kShortestCases));

// ---------------------------------------------------------------------------
// Given counts of significant digits

struct DigitsCase {
  double value;
  int ndigits;
  const char* text;
};

void PrintTo(const DigitsCase& c, std::ostream* os) { *os << c.ndigits << " -> " << c.text; }

class NumberDigitsText : public ::testing::TestWithParam<DigitsCase> {};

TEST_P(NumberDigitsText, GivesTheText) {
  const DigitsCase& c = GetParam();
  EXPECT_EQ(Text(c.value, c.ndigits), c.text);
}

const DigitsCase kDigitsCases[] = {
    {2.0 / 3.0, 3, "0.667"},
    {1.0 / 3.0, 1, "0.3"},
    {0.1, 20, "0.10000000000000000555"},  // the exact value shows through
    {100.0, 5, "100"},                    // trailing zeros dropped
    {123456.0, 2, "120000"},
    {9.5, 1, "10"},       // rounding carries into a new digit
    {2.5, 1, "2"},        // ties go to the even digit
    {3.5, 1, "4"},
    {0.125, 2, "0.12"},
    {0.375, 2, "0.38"},
    {1e21, 3, "1e+21"},
    {DBL_MAX, 3, "1.8e+308"},
    {5e-324, 3, "4.94e-324"},
    {-kInf, 5, "-Infinity"},
    {-0.0, 5, "-0"},
    // A negative count asks for the shortest digits.
    {0.1, -4, "0.1"},
};

INSTANTIATE_TEST_SUITE_P(Table, NumberDigitsText, ::testing::ValuesIn(kDigitsCases));

// The largest subnormal's exact value has 767 significant digits, the most of
// any double: they all come out, and asking for more changes nothing.
TEST(NumberDigitsText, ExactValueOfTheLargestSubnormal) {
  const double v = 2.225073858507201e-308;
  char exact[1024];
  std::snprintf(exact, sizeof(exact), "%.766e", v);
  ASSERT_EQ(std::strlen(exact), 1u + 1u + 766u + 5u);
  ASSERT_NE(exact[767], '0');
  EXPECT_EQ(Text(v, 767), exact);
  EXPECT_EQ(Text(v, 1000), exact);
  EXPECT_EQ(Number_ToString(v, 100000), exact);
}

// ---------------------------------------------------------------------------
// Layout of digit strings

struct LayoutCase {
  int sign;
  const char* digits;
  int decpt;
  const char* text;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.text; }

class NumberLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(NumberLayout, GivesTheText) {
  const LayoutCase& c = GetParam();
  char buffer[64];
  const char* end = c.digits + std::strlen(c.digits);
  char* r = Number_FormatDigits(buffer, c.digits, end, c.decpt, c.sign, sizeof(buffer));
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(buffer, c.text);
  EXPECT_EQ(static_cast<size_t>(r - buffer), std::strlen(c.text));
}

const LayoutCase kLayoutCases[] = {
    {0, "1", 1, "1"},
    {0, "15", 1, "1.5"},
    {0, "123", 5, "12300"},
    {0, "5", 0, "0.5"},
    {0, "1", -5, "0.000001"},
    {0, "1", -6, "1e-7"},
    {0, "1", 22, "1e+21"},
    {0, "15", 22, "1500000000000000000000"},
    {0, "15", 23, "1.5e+22"},
    {1, "25", -6, "-2.5e-7"},
    {0, "123", 3, "123"},
    {0, "123", 2, "12.3"},
    {0, "1", 2, "10"},
    {0, "1", 1000, "1e+999"},
    {0, "1", -1000, "1e-1001"},
    // Positions far outside a double's range still lay out without overflow.
    {0, "1", 2147483647, "1e+2147483646"},
    {1, "1", -2147483647 - 1, "-1e-2147483649"},
    // The fixed texts of the digit generator.
    {0, "Infinity", NUMBER_DECPT_SPECIAL, "Infinity"},
    {1, "Infinity", NUMBER_DECPT_SPECIAL, "-Infinity"},
    {1, "NaN", NUMBER_DECPT_SPECIAL, "NaN"},
};

INSTANTIATE_TEST_SUITE_P(Table, NumberLayout, ::testing::ValuesIn(kLayoutCases));

// ---------------------------------------------------------------------------
// Buffer bounds

// Significant digits in a number's text (none for NaN, the infinities and zero).
size_t DigitCount(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c == 'e') break;
    if (c >= '0' && c <= '9' && (c != '0' || !digits.empty())) digits += c;
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return digits.size();
}

// For every size from 0 up to past the text's own, the text is written only
// when the buffer holds it and also the minimum sizes (ndigits + 10, and digit
// count + 6 for the layout), and no byte at or past the given size is touched.
TEST(NumberTextBounds, NeverWritesPastTheGivenSize) {
  const double values[] = {0.1,   -DBL_MAX, 5e-324, 1.5e21, -0.000001234, 1e21,
                           -0.0,  kNaN,     -kInf,  123.456, 1.0 / 3.0,  -2.5e-7};
  for (double v : values) {
    for (int ndigits : {0, 3, 25}) {
      const std::string expected = Number_ToString(v, ndigits);
      for (size_t size = 0; size <= expected.size() + 40; ++size) {
        char buffer[128];
        std::memset(buffer, 'X', sizeof(buffer));
        char* end = Number_ToShortestText(buffer, v, ndigits, size);
        const size_t n = DigitCount(expected);
        const bool fits = size >= expected.size() + 1 && size >= static_cast<size_t>(ndigits) + 10 &&
                          (n == 0 || size >= n + 6);
        SCOPED_TRACE(expected + " ndigits " + std::to_string(ndigits) + " size " + std::to_string(size));
        if (fits) {
          ASSERT_NE(end, nullptr);
          EXPECT_STREQ(buffer, expected.c_str());
        } else {
          EXPECT_EQ(end, nullptr);
          if (size > 0) {
            EXPECT_EQ(buffer[0], '\0');
          }
        }
        for (size_t i = size; i < sizeof(buffer); ++i) ASSERT_EQ(buffer[i], 'X');
      }
    }
  }
}

TEST(NumberTextBounds, RefusesBuffersBelowTheMinimum) {
  char buffer[64];
  EXPECT_EQ(Number_ToShortestText(buffer, 1.0, 0, 9), nullptr);
  EXPECT_EQ(Number_ToShortestText(buffer, kNaN, 0, 9), nullptr);
  EXPECT_EQ(Number_ToShortestText(buffer, -kInf, 0, 9), nullptr);
  EXPECT_NE(Number_ToShortestText(buffer, -kInf, 0, 10), nullptr);
  EXPECT_STREQ(buffer, "-Infinity");
  // ndigits + 10 bytes are needed even when the text is shorter.
  EXPECT_EQ(Number_ToShortestText(buffer, 1.0, 20, 29), nullptr);
  EXPECT_NE(Number_ToShortestText(buffer, 1.0, 20, 30), nullptr);
  EXPECT_STREQ(buffer, "1");
  EXPECT_EQ(Number_ToShortestText(nullptr, 1.0, 0, 64), nullptr);
  // A count too large for any buffer is refused, not wrapped around.
  EXPECT_EQ(Number_ToShortestText(buffer, 1.0, 2147483647, sizeof(buffer)), nullptr);
}

TEST(NumberTextBounds, LayoutRefusesWhatDoesNotFit) {
  char buffer[32];
  const char digits[] = "1234";
  // n + 6 bytes at the least, even for a short text.
  EXPECT_EQ(Number_FormatDigits(buffer, digits, digits + 4, 4, 0, 9), nullptr);
  EXPECT_NE(Number_FormatDigits(buffer, digits, digits + 4, 4, 0, 10), nullptr);
  EXPECT_STREQ(buffer, "1234");
  // "-1e-324" needs 8 bytes, more than n + 6.
  EXPECT_EQ(Number_FormatDigits(buffer, digits, digits + 1, -323, 1, 7), nullptr);
  EXPECT_NE(Number_FormatDigits(buffer, digits, digits + 1, -323, 1, 8), nullptr);
  EXPECT_STREQ(buffer, "-1e-324");
  // No digits at all is not a number.
  EXPECT_EQ(Number_FormatDigits(buffer, digits, digits, 1, 0, sizeof(buffer)), nullptr);
  EXPECT_EQ(Number_FormatDigits(buffer, nullptr, nullptr, 1, 0, sizeof(buffer)), nullptr);
}

// ---------------------------------------------------------------------------
// Digit generator

struct Generated {
  const char* digits = nullptr;
  int decpt = 0;
  const char* end = nullptr;
  NumberDigits holder;
};

void Generate(Generated& g, uint64_t significand, int exponent, int kind, int mode = NUMBER_MODE_SHORTEST,
              int ndigits = 0, const NumberFloatFormat& format = g_NumberDoubleFormat) {
  const uint32_t words[2] = {static_cast<uint32_t>(significand), static_cast<uint32_t>(significand >> 32)};
  g.digits = Number_ShortestDigits(&format, exponent, words, kind, mode, ndigits, &g.decpt, &g.end, &g.holder);
}

TEST(NumberDigitGenerator, GivesDigitsAndPointPosition) {
  Generated g;
  Generate(g, 1, -1074, NUMBER_KIND_DENORMAL);
  ASSERT_NE(g.digits, nullptr);
  EXPECT_STREQ(g.digits, "5");
  EXPECT_EQ(g.decpt, -323);
  EXPECT_EQ(g.end, g.digits + 1);

  // 1500 = 0.15 x 10^4, the sign leaves the digits alone.
  Generate(g, 1500, 0, NUMBER_KIND_NORMAL | NUMBER_KIND_NEGATIVE);
  ASSERT_NE(g.digits, nullptr);
  EXPECT_STREQ(g.digits, "15");
  EXPECT_EQ(g.decpt, 4);

  // The same value however the significand is aligned: 2 x 2^-1075 = 2^-1074.
  Generate(g, 2, -1075, NUMBER_KIND_NORMAL);
  ASSERT_NE(g.digits, nullptr);
  EXPECT_STREQ(g.digits, "5");
  // 2^1023 as 1 x 2^1023, beyond the double's top significand exponent.
  Generate(g, 1, 1023, NUMBER_KIND_NORMAL);
  ASSERT_NE(g.digits, nullptr);
  EXPECT_STREQ(g.digits, "898846567431158");
  EXPECT_EQ(g.decpt, 308);

  Generate(g, 2, -2, NUMBER_KIND_NORMAL, NUMBER_MODE_DIGITS, 0);  // at least one digit
  ASSERT_NE(g.digits, nullptr);
  EXPECT_STREQ(g.digits, "5");
  EXPECT_EQ(g.decpt, 0);
}

TEST(NumberDigitGenerator, GivesFixedTextsForZeroInfinityAndNaN) {
  Generated g;
  Generate(g, 0, 0, NUMBER_KIND_ZERO);
  ASSERT_NE(g.digits, nullptr);
  EXPECT_STREQ(g.digits, "0");
  EXPECT_EQ(g.decpt, 1);
  Generate(g, 0, -1074, NUMBER_KIND_NORMAL);
  ASSERT_NE(g.digits, nullptr);
  EXPECT_STREQ(g.digits, "0");
  Generate(g, 0, 0, NUMBER_KIND_INFINITE | NUMBER_KIND_NEGATIVE);
  ASSERT_NE(g.digits, nullptr);
  EXPECT_STREQ(g.digits, "Infinity");
  EXPECT_EQ(g.decpt, NUMBER_DECPT_SPECIAL);
  EXPECT_EQ(g.end, g.digits + 8);
  Generate(g, 0, 0, NUMBER_KIND_NAN);
  ASSERT_NE(g.digits, nullptr);
  EXPECT_STREQ(g.digits, "NaN");
  EXPECT_EQ(g.decpt, NUMBER_DECPT_SPECIAL);
}

TEST(NumberDigitGenerator, RefusesWhatItCannotConvert) {
  Generated g;
  Generate(g, 1, 0, 5);  // a kind it does not know
  EXPECT_EQ(g.digits, nullptr);
  Generate(g, 1, 0, NUMBER_KIND_NORMAL, 3);  // a mode it does not know
  EXPECT_EQ(g.digits, nullptr);
  Generate(g, uint64_t{1} << 53, 0, NUMBER_KIND_NORMAL);  // more than 53 bits
  EXPECT_EQ(g.digits, nullptr);
  Generate(g, 3, -1075, NUMBER_KIND_NORMAL);  // below the smallest subnormal
  EXPECT_EQ(g.digits, nullptr);
  Generate(g, 1, 1024, NUMBER_KIND_NORMAL);  // above the largest double
  EXPECT_EQ(g.digits, nullptr);
  Generate(g, 1, 2147483647, NUMBER_KIND_NORMAL);
  EXPECT_EQ(g.digits, nullptr);
  const NumberFloatFormat single = {24, -149, 104, NUMBER_ROUND_NEAREST, 0};
  Generate(g, 1, 0, NUMBER_KIND_NORMAL, NUMBER_MODE_SHORTEST, 0, single);
  EXPECT_EQ(g.digits, nullptr);
}

// ---------------------------------------------------------------------------
// Properties over random doubles

// Random finite doubles from uniform bit patterns (every exponent equally
// likely), plus a share of integers and short decimals.
std::vector<double> RandomDoubles(size_t count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<double> out;
  out.reserve(count);
  while (out.size() < count) {
    uint64_t r = rng();
    double v;
    switch (r & 7) {
      case 0:
        v = static_cast<double>(static_cast<int64_t>(rng()) >> (rng() % 64));
        break;
      case 1:
        v = static_cast<double>(static_cast<int64_t>(rng() % 2000001) - 1000000) / 1000.0;
        break;
      default:
        v = std::bit_cast<double>(rng());
        break;
    }
    if (std::isfinite(v)) out.push_back(v);
  }
  return out;
}

// Every text reads back as exactly the same double (the sign of zero included).
TEST(NumberTextProperty, ReadsBackAsTheSameDouble) {
  const std::vector<double> values = RandomDoubles(300000, 20240611);
  char buffer[64];
  for (double v : values) {
    char* end = Number_ToShortestText(buffer, v, 0, sizeof(buffer));
    ASSERT_NE(end, nullptr) << std::hexfloat << v;
    char* parsed = nullptr;
    double back = std::strtod(buffer, &parsed);
    ASSERT_EQ(parsed, end) << buffer;
    ASSERT_EQ(Bits(back), Bits(v)) << buffer << " from " << std::hexfloat << v;
  }
}

// Random bit patterns that are NaN or infinite.
TEST(NumberTextProperty, NonFinitePatterns) {
  std::mt19937_64 rng(7);
  char buffer[16];
  for (int i = 0; i < 1000; ++i) {
    uint64_t bits = rng() | (uint64_t{0x7ff} << 52);
    if (i % 10 == 0) bits &= ~((uint64_t{1} << 52) - 1);
    double v = std::bit_cast<double>(bits);
    ASSERT_NE(Number_ToShortestText(buffer, v, 0, sizeof(buffer)), nullptr);
    const char* expected = std::isnan(v) ? "NaN" : (v < 0 ? "-Infinity" : "Infinity");
    ASSERT_STREQ(buffer, expected);
  }
}

// Digits and decimal exponent of the n-digit decimal closest to v (ties to
// even), as printf's exactly rounded %e gives them; trailing zeros kept.
struct Decimal {
  uint64_t mantissa;  // n digits
  int exp10;          // of the last digit
};

Decimal Nearest(double v, int n) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.*e", n - 1, std::fabs(v));
  Decimal d{0, 0};
  const char* p = text;
  for (; *p != 'e'; ++p)
    if (*p != '.') d.mantissa = d.mantissa * 10 + static_cast<uint64_t>(*p - '0');
  d.exp10 = std::atoi(p + 1) - (n - 1);
  return d;
}

double ValueOf(const Decimal& d) {
  char text[64];
  std::snprintf(text, sizeof(text), "%llue%d", static_cast<unsigned long long>(d.mantissa), d.exp10);
  return std::strtod(text, nullptr);
}

// The n-digit decimal that reads back as |v|: the nearest one when it does,
// else its neighbour on the other side of |v|; mantissa 0 when neither does.
Decimal ReadsBackAt(double v, int n) {
  const double a = std::fabs(v);
  Decimal d = Nearest(v, n);
  if (ValueOf(d) == a) return d;
  uint64_t low = 1;
  for (int i = 1; i < n; ++i) low *= 10;
  if (ValueOf(d) < a) {
    ++d.mantissa;
    if (d.mantissa == low * 10) {
      d.mantissa = low;
      ++d.exp10;
    }
  } else {
    --d.mantissa;
    if (d.mantissa < low) {
      d.mantissa = low * 10 - 1;
      --d.exp10;
    }
  }
  if (ValueOf(d) == a) return d;
  return Decimal{0, 0};
}

// The digits are the shortest that read back, and among those the closest to
// the exact value (ties to an even digit): checked against exactly rounded
// printf output one and two digit counts around ours.
TEST(NumberTextProperty, DigitsAreShortestAndClosest) {
  const std::vector<double> values = RandomDoubles(40000, 99);
  for (double v : values) {
    if (v == 0) continue;
    const uint64_t bits = Bits(v);
    const uint64_t significand =
        (bits & ((uint64_t{1} << 52) - 1)) | (((bits >> 52) & 0x7ff) ? uint64_t{1} << 52 : 0);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    Generated g;
    Generate(g, significand, (biased ? biased : 1) - 1075, NUMBER_KIND_NORMAL);
    ASSERT_NE(g.digits, nullptr);
    const int n = static_cast<int>(g.end - g.digits);
    ASSERT_LE(n, 17);
    ASSERT_NE(g.end[-1], '0') << g.digits;
    if (n > 1) {
      ASSERT_EQ(ReadsBackAt(v, n - 1).mantissa, 0u) << std::hexfloat << v << " has a shorter text than " << g.digits;
    }
    Decimal best = ReadsBackAt(v, n);
    ASSERT_NE(best.mantissa, 0u);
    ASSERT_EQ(std::to_string(best.mantissa), g.digits) << std::hexfloat << v;
    ASSERT_EQ(best.exp10 + n, g.decpt) << std::hexfloat << v;
  }
}

// With a count of digits, the digits are printf's exactly rounded ones with the
// trailing zeros dropped.
TEST(NumberTextProperty, CountedDigitsAreExactlyRounded) {
  const std::vector<double> values = RandomDoubles(20000, 5);
  std::mt19937 rng(11);
  const int counts[] = {1, 2, 3, 5, 8, 14, 15, 16, 17, 18, 21, 30, 60};
  for (double v : values) {
    if (v == 0) continue;
    const int ndigits = counts[rng() % std::size(counts)];
    char expected[128];
    std::snprintf(expected, sizeof(expected), "%.*e", ndigits - 1, std::fabs(v));
    std::string digits;
    const char* p = expected;
    for (; *p != 'e'; ++p)
      if (*p != '.') digits += *p;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const int decpt = std::atoi(p + 1) + 1;

    const uint64_t bits = Bits(v);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    const uint64_t significand = (bits & ((uint64_t{1} << 52) - 1)) | (biased ? uint64_t{1} << 52 : 0);
    Generated g;
    Generate(g, significand, (biased ? biased : 1) - 1075, NUMBER_KIND_NORMAL, NUMBER_MODE_DIGITS, ndigits);
    ASSERT_NE(g.digits, nullptr);
    ASSERT_EQ(std::string(g.digits), digits) << expected;
    ASSERT_EQ(g.decpt, decpt) << expected;
  }
}

}  // namespace
}  // namespace numbertext_test
