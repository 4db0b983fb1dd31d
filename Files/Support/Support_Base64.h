// Base64 (RFC 4648 standard alphabet, "=" padding) into and out of caller
// buffers.
#pragma once

#include <cstdint>

// Writes the Base64 text of count bytes and a NUL. When the destination cannot
// hold 4 * ceil(count / 3) + 1 bytes nothing is written and a run-time error
// is raised.
void base64_encode(const void* source, int32_t count, char* destination, int32_t destinationSize);
// Decodes up to the end of the text, the first "=" or the first character
// outside the alphabet. Bytes are written while they fit: up to
// destinationSize bytes, or destinationSize - 1 followed by a NUL when
// terminate is set.
void base64_decode(const char* text, int32_t destinationSize, void* destination, bool terminate);
// The number of bytes the text decodes to (never fewer than base64_decode
// produces); -3 for an empty text.
int32_t base64_decoded_length(const char* text);
