// Number-to-text conversion of the script runtime.
//
// A number becomes the shortest decimal text that reads back (round to
// nearest, ties to even) as exactly the same double. The layout is:
//   - plain digits for ordinary magnitudes ("100", "123.456", and integers up
//     to 20 zeros past the last significant digit: "1500000000000000000000");
//   - "0." and leading zeros for small values down to 10^-6 ("0.000001");
//   - exponent form beyond ("1e-7", "1e+21", "1.7976931348623157e+308");
//   - "-" for a negative sign, "0" and "-0" for the zeros, "NaN",
//     "Infinity" and "-Infinity".
//
// The work is split in two steps that can also be used on their own: the digit
// generator (Number_ShortestDigits) turns a binary value into a digit string
// and a decimal-point position, and the layout (Number_FormatDigits) turns
// those into text. Number_ToShortestText runs both for a double.
//
// Nothing here keeps state between calls: every function is safe to call from
// any thread, and nothing allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// How the digit generator sees a binary floating-point format.
struct NumberFloatFormat {
  int nbits;            // significant bits
  int emin;             // lowest binary exponent of the significand's last bit
  int emax;             // highest binary exponent of the significand's last bit
  int rounding;         // NUMBER_ROUND_NEAREST
  int suddenUnderflow;  // 0: subnormals are exact
};

constexpr int NUMBER_ROUND_NEAREST = 1;

// The IEEE double: 53 significant bits, exponents -1074 to 971, rounding to
// nearest, exact subnormals. The only format the digit generator accepts.
extern const NumberFloatFormat g_NumberDoubleFormat;

// Kind of value handed to the digit generator; NUMBER_KIND_NEGATIVE is ORed in
// when the sign bit is set.
enum : int {
  NUMBER_KIND_ZERO = 0,
  NUMBER_KIND_NORMAL = 1,
  NUMBER_KIND_DENORMAL = 2,
  NUMBER_KIND_INFINITE = 3,
  NUMBER_KIND_NAN = 4,
  NUMBER_KIND_MASK = 7,
  NUMBER_KIND_NEGATIVE = 8,
};

// Digit generator modes.
constexpr int NUMBER_MODE_SHORTEST = 0;  // shortest digits that read back to the same value
constexpr int NUMBER_MODE_DIGITS = 2;    // ndigits significant digits, correctly rounded

// Decimal-point position reported with "Infinity" and "NaN".
constexpr int NUMBER_DECPT_SPECIAL = -32768;

// A double's exact decimal value has at most 767 significant digits, so no
// digit string is longer than this.
constexpr size_t NUMBER_DIGITS_MAX = 767;

// Where the digit generator puts its digit string (NUL-terminated).
struct NumberDigits {
  char text[NUMBER_DIGITS_MAX + 1];
};

// Writes the text of value into buffer (at most size bytes, NUL included) and
// returns a pointer to the terminating NUL, or null when the text does not fit
// (an empty text is then left when size > 0).
// ndigits <= 0 asks for the shortest digits that read back as the same double;
// ndigits > 0 for that many significant digits, correctly rounded (ties to
// even), trailing zeros dropped. size must be at least max(ndigits, 0) + 10.
char* Number_ToShortestText(char* buffer, double value, int ndigits, size_t size);

// The digit generator. The value is the integer held in the format's nbits low
// bits of bits (32-bit words, least significant first) times 2^exponent; kind
// says what the value is (the sign in it does not change the digits).
// Returns the digits d1...dn (no trailing zeros, d1 not zero) with
// value = 0.d1...dn x 10^decpt, and sets *end to the digit string's NUL:
//   - "0" with decpt 1 for zero (and for a zero significand);
//   - "Infinity" or "NaN" with decpt NUMBER_DECPT_SPECIAL for those kinds;
//   - null for any other kind or mode, a format other than the double's, or a
//     value the double cannot hold.
// Mode NUMBER_MODE_SHORTEST gives the shortest digits that read back as the
// same double (among equally short ones the closest, ties to an even last
// digit); NUMBER_MODE_DIGITS gives ndigits digits (at least 1), correctly
// rounded with ties to even. The digits are written into out, except the fixed
// texts "Infinity" and "NaN".
const char* Number_ShortestDigits(const NumberFloatFormat* format, int exponent, const uint32_t* bits, int kind,
                                  int mode, int ndigits, int* decpt, const char** end, NumberDigits* out);

// Lays out the digit string [digits, end) with decimal-point position decpt
// (value = 0.digits x 10^decpt) and a leading "-" when sign is non-zero:
//   - exponent form when decpt <= -6 or decpt > n + 20: "d1.d2...dn" (or "d1"),
//     then "e", the exponent's sign and its digits ("1.5e+22", "2.5e-7");
//   - else for decpt <= 0: "0.", -decpt zeros, the digits ("0.000001");
//   - else the digits with "." after the decpt-th one when more follow, and
//     decpt - n zeros when decpt > n ("1.5", "12300").
// Digits with decpt NUMBER_DECPT_SPECIAL ("Infinity", "NaN") are copied as
// they are, after the sign for the infinity.
// Returns a pointer to the terminating NUL, or null when the text does not fit
// in size bytes (or size < n + 6), leaving an empty text when size > 0.
char* Number_FormatDigits(char* buffer, const char* digits, const char* end, int decpt, int sign, size_t size);

// Convenience: the text of value as Number_ToShortestText writes it.
std::string Number_ToString(double value, int ndigits = 0);
