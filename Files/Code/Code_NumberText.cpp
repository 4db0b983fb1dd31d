// Number-to-text conversion: digit generation and layout.
//
// The digits come from std::to_chars in scientific form: without a precision
// it gives the shortest digits that read back as the same double (the closest
// of those, ties to an even last digit); with a precision it gives exactly
// rounded digits (ties to even). Neither needs arbitrary-precision arithmetic
// nor the heap. The layout is our own.
#include "Code/Code_NumberText.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

const NumberFloatFormat g_NumberDoubleFormat = {53, -1074, 971, NUMBER_ROUND_NEAREST, 0};

namespace {

constexpr int kDoubleMinExponent = -1074;  // the last bit of the smallest subnormal
constexpr int kDoubleMaxTopBit = 1024;     // every double is below 2^1024

// Scientific form is "d[.ddd]e<sign><digits>"; longest for a precision of
// NUMBER_DIGITS_MAX - 1 is 1 + 1 + 766 + 1 + 1 + 3 characters.
constexpr size_t kScientificMax = NUMBER_DIGITS_MAX + 16;

bool IsDoubleFormat(const NumberFloatFormat* format) {
  return format->nbits == g_NumberDoubleFormat.nbits && format->emin == g_NumberDoubleFormat.emin &&
         format->emax == g_NumberDoubleFormat.emax && format->rounding == g_NumberDoubleFormat.rounding &&
         format->suddenUnderflow == g_NumberDoubleFormat.suddenUnderflow;
}

// Leaves an empty text in a buffer the result did not fit in.
char* Refuse(char* buffer, size_t size) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  return nullptr;
}

// Copies a fixed text when it fits (with its NUL) in size bytes.
char* CopyText(char* buffer, const char* text, size_t size) {
  size_t length = std::strlen(text);
  if (length + 1 > size) return Refuse(buffer, size);
  std::memcpy(buffer, text, length + 1);
  return buffer + length;
}

int DecimalLength(uint64_t v) {
  int n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

}  // namespace

const char* Number_ShortestDigits(const NumberFloatFormat* format, int exponent, const uint32_t* bits, int kind,
                                  int mode, int ndigits, int* decpt, const char** end, NumberDigits* out) {
  if (format == nullptr || bits == nullptr || decpt == nullptr || end == nullptr || out == nullptr) return nullptr;
  if (!IsDoubleFormat(format)) return nullptr;
  if (mode != NUMBER_MODE_SHORTEST && mode != NUMBER_MODE_DIGITS) return nullptr;

  switch (kind & NUMBER_KIND_MASK) {
    case NUMBER_KIND_ZERO:
      break;
    case NUMBER_KIND_NORMAL:
    case NUMBER_KIND_DENORMAL:
      break;
    case NUMBER_KIND_INFINITE: {
      static const char kInfinity[] = "Infinity";
      *decpt = NUMBER_DECPT_SPECIAL;
      *end = kInfinity + sizeof(kInfinity) - 1;
      return kInfinity;
    }
    case NUMBER_KIND_NAN: {
      static const char kNaN[] = "NaN";
      *decpt = NUMBER_DECPT_SPECIAL;
      *end = kNaN + sizeof(kNaN) - 1;
      return kNaN;
    }
    default:
      return nullptr;
  }

  uint64_t significand = 0;
  if ((kind & NUMBER_KIND_MASK) != NUMBER_KIND_ZERO) {
    significand = static_cast<uint64_t>(bits[0]) | (static_cast<uint64_t>(bits[1]) << 32);
    if (significand >> format->nbits) return nullptr;  // bits above the significand
  }
  if (significand == 0) {
    out->text[0] = '0';
    out->text[1] = '\0';
    *decpt = 1;
    *end = out->text + 1;
    return out->text;
  }

  // Drop trailing zero bits so that any value the double holds is accepted,
  // however its significand is aligned.
  int shift = std::countr_zero(significand);
  significand >>= shift;
  int64_t be = static_cast<int64_t>(exponent) + shift;
  int topBits = 64 - std::countl_zero(significand);
  if (be < kDoubleMinExponent || be + topBits > kDoubleMaxTopBit) return nullptr;
  // The double holds it exactly: at most 53 significant bits, the last one no
  // lower than 2^-1074 and the value below 2^1024. Put its bits together.
  const int64_t top = be + topBits - 1;  // exponent of the leading bit
  uint64_t doubleBits;
  if (top >= -1022) {
    const uint64_t fraction = (significand << (53 - topBits)) & ((uint64_t{1} << 52) - 1);
    doubleBits = (static_cast<uint64_t>(top + 1023) << 52) | fraction;
  } else {
    doubleBits = significand << (be - kDoubleMinExponent);
  }
  const double value = std::bit_cast<double>(doubleBits);

  char sci[kScientificMax];
  std::to_chars_result r;
  if (mode == NUMBER_MODE_SHORTEST) {
    r = std::to_chars(sci, sci + sizeof(sci), value, std::chars_format::scientific);
  } else {
    // Beyond the most digits a double's exact value can have, the digits are
    // zeros, which are dropped anyway.
    int count = std::clamp(ndigits, 1, static_cast<int>(NUMBER_DIGITS_MAX));
    r = std::to_chars(sci, sci + sizeof(sci), value, std::chars_format::scientific, count - 1);
  }
  if (r.ec != std::errc()) return nullptr;

  // "d[.ddd]e<sign><digits>": digits into out, the exponent into decpt.
  const char* p = sci;
  char* d = out->text;
  char* dEnd = out->text + NUMBER_DIGITS_MAX;
  while (p < r.ptr && *p != 'e') {
    if (*p != '.') {
      if (d == dEnd) return nullptr;
      *d++ = *p;
    }
    ++p;
  }
  if (p == r.ptr || d == out->text) return nullptr;
  ++p;  // 'e'
  int exp10 = 0;
  if (p < r.ptr && *p == '+') ++p;
  auto er = std::from_chars(p, r.ptr, exp10);
  if (er.ec != std::errc() || er.ptr != r.ptr) return nullptr;
  while (d > out->text + 1 && d[-1] == '0') --d;
  *d = '\0';
  *decpt = exp10 + 1;
  *end = d;
  return out->text;
}

char* Number_FormatDigits(char* buffer, const char* digits, const char* end, int decpt, int sign, size_t size) {
  if (buffer == nullptr) return nullptr;
  if (digits == nullptr || end == nullptr || end <= digits) return Refuse(buffer, size);
  size_t n = static_cast<size_t>(end - digits);
  if (size < n + 6) return Refuse(buffer, size);

  if (decpt == NUMBER_DECPT_SPECIAL) {
    size_t length = n + ((sign && digits[0] != 'N') ? 1 : 0);
    if (length + 1 > size) return Refuse(buffer, size);
    char* p = buffer;
    if (length > n) *p++ = '-';
    std::memcpy(p, digits, n);
    p[n] = '\0';
    return p + n;
  }

  // Work in 64 bits: decpt - 1 and decpt - n must not overflow.
  const int64_t dp = decpt;
  const int64_t nd = static_cast<int64_t>(n);
  const size_t signLength = sign ? 1 : 0;
  size_t length;
  enum { kExponent, kLeadingZeros, kPlain } form;
  uint64_t expAbs = 0;
  if (dp <= -6 || dp > nd + 20) {
    form = kExponent;
    expAbs = static_cast<uint64_t>(dp - 1 < 0 ? -(dp - 1) : dp - 1);
    length = signLength + n + (n > 1 ? 1 : 0) + 2 + static_cast<size_t>(DecimalLength(expAbs));
  } else if (dp <= 0) {
    form = kLeadingZeros;
    length = signLength + 2 + static_cast<size_t>(-dp) + n;
  } else {
    form = kPlain;
    length = signLength + static_cast<size_t>(std::max(nd, dp)) + (dp < nd ? 1 : 0);
  }
  if (length + 1 > size) return Refuse(buffer, size);

  char* p = buffer;
  if (sign) *p++ = '-';
  switch (form) {
    case kExponent: {
      *p++ = digits[0];
      if (n > 1) {
        *p++ = '.';
        std::memcpy(p, digits + 1, n - 1);
        p += n - 1;
      }
      *p++ = 'e';
      *p++ = (dp - 1 < 0) ? '-' : '+';
      auto r = std::to_chars(p, buffer + length, expAbs);
      p = r.ptr;
      break;
    }
    case kLeadingZeros:
      *p++ = '0';
      *p++ = '.';
      std::memset(p, '0', static_cast<size_t>(-dp));
      p += -dp;
      std::memcpy(p, digits, n);
      p += n;
      break;
    case kPlain:
      if (dp < nd) {
        std::memcpy(p, digits, static_cast<size_t>(dp));
        p += dp;
        *p++ = '.';
        std::memcpy(p, digits + dp, static_cast<size_t>(nd - dp));
        p += nd - dp;
      } else {
        std::memcpy(p, digits, n);
        p += n;
        std::memset(p, '0', static_cast<size_t>(dp - nd));
        p += dp - nd;
      }
      break;
  }
  *p = '\0';
  return p;
}

char* Number_ToShortestText(char* buffer, double value, int ndigits, size_t size) {
  if (buffer == nullptr) return nullptr;
  if (ndigits < 0) ndigits = 0;
  if (size < static_cast<size_t>(ndigits) + 10) return Refuse(buffer, size);

  const uint64_t bitsAll = std::bit_cast<uint64_t>(value);
  const int sign = static_cast<int>(bitsAll >> 63);
  const int biased = static_cast<int>((bitsAll >> 52) & 0x7ff);
  const uint64_t fraction = bitsAll & ((uint64_t{1} << 52) - 1);

  if (biased == 0x7ff) {
    if (size <= 9) return Refuse(buffer, size);
    if (fraction != 0) return CopyText(buffer, "NaN", size);
    return CopyText(buffer, sign ? "-Infinity" : "Infinity", size);
  }
  if ((bitsAll << 1) == 0) return CopyText(buffer, sign ? "-0" : "0", size);

  const uint64_t significand = fraction | (biased != 0 ? uint64_t{1} << 52 : 0);
  const int exponent = (biased != 0 ? biased : 1) - 1075;
  const uint32_t words[2] = {static_cast<uint32_t>(significand), static_cast<uint32_t>(significand >> 32)};
  const int kind = NUMBER_KIND_NORMAL | (sign ? NUMBER_KIND_NEGATIVE : 0);
  const int mode = ndigits == 0 ? NUMBER_MODE_SHORTEST : NUMBER_MODE_DIGITS;

  NumberDigits holder;
  int decpt = 0;
  const char* end = nullptr;
  const char* digits =
      Number_ShortestDigits(&g_NumberDoubleFormat, exponent, words, kind, mode, ndigits, &decpt, &end, &holder);
  if (digits == nullptr) return Refuse(buffer, size);
  return Number_FormatDigits(buffer, digits, end, decpt, sign, size);
}

std::string Number_ToString(double value, int ndigits) {
  // More digits than a double's exact value has change nothing.
  ndigits = std::clamp(ndigits, 0, static_cast<int>(NUMBER_DIGITS_MAX));
  // The longest text: a sign, up to NUMBER_DIGITS_MAX digits, a point and 20
  // zeros or "0." and 5 zeros or an exponent of at most 4 characters.
  const size_t size = static_cast<size_t>(ndigits) + 10 + NUMBER_DIGITS_MAX + 32;
  std::string text(size, '\0');
  char* end = Number_ToShortestText(text.data(), value, ndigits, size);
  text.resize(end != nullptr ? static_cast<size_t>(end - text.data()) : 0);
  return text;
}
