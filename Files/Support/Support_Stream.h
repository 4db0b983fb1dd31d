// CStream: a growable little-endian byte stream with an upper-case hexadecimal
// text form and zlib inflation of a length-prefixed block; the bounds every
// inflater of the engine keeps.
//
// While writing, `position` is the amount written so far and `size` the
// capacity; reads stop at `size`. Buffers come from the memory manager; new
// blocks and the grown part of a block read as zeros.
#pragma once

#include <cstdint>

#include "MemoryManager/MemoryManager.h"

// Inflation's bounds, one rule for every compressed input a game or a peer
// hands over (buffer_decompress, a zip's entries, a vector sprite's bitmap):
// output of any ratio up to kInflate_AnyRatioBytes; past that, at most
// kInflate_MaxRatio bytes for each byte of compressed input read so far,
// checked every kInflate_Piece bytes. A bomb (about 1,000 to 1, a run of
// zeros) so stops after the first 16 MiB however much it would make, and the
// work of any input is at most 64 times its size. Honest data past the first
// 16 MiB compresses far less than 64 to 1 (text 3 to 10, pictures and sounds
// about 1).
constexpr int64_t kInflate_AnyRatioBytes = int64_t(16) << 20;
constexpr int64_t kInflate_MaxRatio = 64;
constexpr int64_t kInflate_Piece = int64_t(1) << 20;
// No inflation makes more than one block of the bound a script sizes (less a
// buffer's alignment slack: a buffer's largest size).
constexpr int64_t kInflate_MaxOutput = int64_t(kMemoryManager_ScriptBlockBound) - 512;
// The most output `inputBytes` of compressed input may give (also capped at
// kInflate_MaxOutput).
int64_t Inflate_Allowance(int64_t inputBytes);
// Bytes all inflaters have produced in this process: the work a bomb made
// them do (tests count it).
int64_t Inflate_WorkDone();
void Inflate_CountWork(int64_t bytes);

class CStream {
 public:
  explicit CStream(int32_t initialSize = 0);
  ~CStream();
  CStream(const CStream&) = delete;
  CStream& operator=(const CStream&) = delete;

  int32_t GetSize() const;
  // origin 0: from the start, 1: from the current position, 2: from the end;
  // any other origin leaves the position. Returns the new position.
  int32_t Seek(int32_t offset, uint16_t origin);

  void WriteInteger(int32_t value);
  void WriteInt64(int64_t value);
  void WriteReal(double value);
  // Returns the number of bytes written (0 for a null source, a count of 0 or
  // less, or a buffer that cannot grow).
  int32_t WriteBytes(const void* source, int32_t count);
  // A 32-bit length (0 for null) followed by the text's bytes, no NUL.
  void WriteString(const char* text);

  // Reads that would run past `size` (or start at a negative position) give
  // 0 and leave the position.
  int32_t ReadInteger();
  int64_t ReadInt64();
  double ReadReal();
  // Copies at most the bytes left; returns how many were copied.
  int32_t ReadBytes(void* destination, int32_t count);
  // *out receives a new NUL-terminated block (free with MemFree), or null for
  // a length of 0 (or no length word left). A length that runs past the end
  // gives the bytes that are there.
  void ReadString(char** out);

  // *out receives a new block (free with MemFree) with two upper-case digits
  // per byte from 0 up to the position, or null when nothing was written.
  void ToHexString(char** out) const;
  // Replaces the buffer with the bytes spelled by the leading hexadecimal
  // pairs of the text (either case); position 0. An empty text does nothing.
  void FromHexString(const char* text);

  // Inflates the bytes from the position to `size` into dest (appended at its
  // position), within Inflate_Allowance of the bytes read, or within
  // `expected` bytes when the caller knows that much is due (a bitmap's alpha
  // plane, one byte a pixel of an image already decoded). 0 on success, else
  // a zlib status: -3 for corrupt or truncated data, -4 out of memory or
  // output past the allowance (refused as soon as it passes), -1 when dest
  // cannot grow.
  int InflateTo(CStream* dest, int64_t expected = 0);

  bool external;     // the buffer belongs to someone else: never freed here
  int64_t size;      // bytes in the buffer
  int64_t position;  // read/write cursor
  uint8_t* data;

 private:
  // Makes room for `width` bytes at the position; false when it cannot.
  bool MakeRoom(int64_t width);
  // Position is inside the buffer with `width` bytes readable.
  bool CanRead(int64_t width) const;
};

// Reads a 32-bit compressed length n at the source's position and inflates
// the n bytes after it (n = 0: the source's whole buffer). Returns a new heap
// stream at position 0 whose size is the inflated length, or null when the
// data does not inflate whole within the allowance ("inflate failed with
// error:<status>" on the debug console). The source's position ends past the
// compressed data.
CStream* ZDecompressStream(CStream* source, int64_t expected = 0);
