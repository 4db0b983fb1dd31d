// Base64 encoding and decoding.
#include "Support/Support_Base64.h"

#include <cstring>

#include "Code/Code_Runtime.h"

namespace {

// Converts bytes to Base64 text and back between buffers the caller owns, allocating nothing.
// Encoding indexes this table by 6-bit value, and SextetValue must stay its exact inverse.
// Decoding has no error result: it ends quietly at the first character without a value.
// base64_decoded_length lets a caller size the buffer before decoding.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of a character of the alphabet, -1 for anything else
// ("=" and the NUL included).
int SextetValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

void base64_encode(const void* source, int32_t count, char* destination, int32_t destinationSize) {
  if (!source || count < 0) count = 0;
  // Computed in 64 bits because the text is longer than the input and could pass INT32_MAX. A
  // count of 4 gives 4 * (6 / 3) = 8 characters.
  const int64_t encoded = 4 * ((int64_t(count) + 2) / 3);
  if (!destination || destinationSize < 0 || int64_t(destinationSize) < encoded + 1) {
    Runtime_Error("base64_encode:: error too small a buffer passed in to base64_encode, encoded size %d, buffer size %d\n",
                  int32_t(encoded > INT32_MAX ? INT32_MAX : encoded), destinationSize);
    return;
  }
  const uint8_t* in = static_cast<const uint8_t*>(source);
  char* out = destination;
  int32_t i = 0;
  for (; count - i >= 3; i += 3) {
    const uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
    *out++ = kAlphabet[(v >> 18) & 63];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = kAlphabet[(v >> 6) & 63];
    *out++ = kAlphabet[v & 63];
  }
  const int32_t rest = count - i;
  // One left-over byte gives two characters and "==", two give three and "=". The byte 0x4D alone
  // becomes sextets 19 and 16, so "TQ==".
  if (rest > 0) {
    uint32_t v = uint32_t(in[i]) << 16;
    if (rest == 2) v |= uint32_t(in[i + 1]) << 8;
    *out++ = kAlphabet[(v >> 18) & 63];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *out++ = '=';
  }
  *out = '\0';
}

void base64_decode(const char* text, int32_t destinationSize, void* destination, bool terminate) {
  uint8_t* out = static_cast<uint8_t*>(destination);
  // With terminate set and a size of 0 this is -1, so put stores nothing.
  const int64_t room = !out ? 0 : terminate ? int64_t(destinationSize) - 1 : int64_t(destinationSize);
  int64_t written = 0;
  auto put = [&](uint8_t b) {
    if (written < room) out[written++] = b;
  };
  if (text) {
    uint32_t group = 0;
    int have = 0;
    for (const char* p = text;; ++p) {
      const int v = SextetValue(*p);
      if (v < 0) break;
      group = (group << 6) | uint32_t(v);
      if (++have == 4) {
        put(uint8_t(group >> 16));
        put(uint8_t(group >> 8));
        put(uint8_t(group));
        group = 0;
        have = 0;
      }
    }
    // A final group of 2 or 3 characters gives 1 or 2 bytes; 1 gives nothing.
    if (have == 2) {
      // Two characters carry 12 bits, of which the low 4 are filler: "TQ" is 19 * 64 + 16 = 1232,
      // and 1232 >> 4 is 77.
      put(uint8_t(group >> 4));
    } else if (have == 3) {
      put(uint8_t(group >> 10));
      put(uint8_t(group >> 2));
    }
  }
  if (terminate && out && destinationSize >= 1) out[written] = 0;
}

int32_t base64_decoded_length(const char* text) {
  const int64_t length = text ? int64_t(std::strlen(text)) : 0;
  // Returning here also keeps the loop below from starting at text[-3].
  if (length == 0) return -3;
  const int64_t rounded = (length + 3) / 4 * 4;
  int64_t result = 3 * (rounded / 4 - 1);
  // Only the last group is inspected, from its second character on, as n characters give n - 1
  // bytes. "QUI=" counts U and I, giving 2. An "=" in an earlier group is not noticed, so the
  // result can exceed what is decoded.
  for (int64_t i = rounded - 3; i < length && SextetValue(text[i]) >= 0; ++i) ++result;
  return int32_t(result > INT32_MAX ? INT32_MAX : result);
}
