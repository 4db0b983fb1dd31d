// Compressed inputs that inflate to far more than they hold, made cheaply
// for the tests of the inflaters (buffer_decompress, zip extraction): a
// deflate stream of n zero bytes (n up to many GiB, the stream about n /
// 1,000 bytes) and zip archives written byte by byte, whose entries may
// claim any sizes.
//
//   const std::string z = bombs::DeflateZeros(uint64_t(10) << 30, true);   // a zlib stream of 10 GiB
//   bombs::ZipEntry e{"big.bin", bombs::DeflateZeros(1 << 30, false), bombs::Crc32OfZeros(1 << 30), 1 << 30};
//   const std::string zip = bombs::ZipOf({e});
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bombs {

// Deflate data of `bytes` zero bytes and then `tail`; with `zlib` the zlib
// stream around it (header and Adler-32), else the raw data a zip entry
// holds. Each mebibyte of zeros is compressed after a full flush, which
// starts the compressor afresh, so every whole mebibyte after the first
// compresses to the same bytes: those are made once and repeated.
inline std::string DeflateZeros(uint64_t bytes, bool zlib, const std::string& tail = "") {
  z_stream zs{};
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, zlib ? 15 : -15, 8, Z_DEFAULT_STRATEGY);
  constexpr uint64_t kPiece = uint64_t(1) << 20;
  static const std::string zeros(kPiece, '\0');
  auto run = [&](const std::string& from, uint64_t n, int flush) {
    std::string out;
    char chunk[65536];
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(from.data()));
    zs.avail_in = uInt(n);
    do {
      zs.next_out = reinterpret_cast<Bytef*>(chunk);
      zs.avail_out = sizeof chunk;
      deflate(&zs, flush);
      out.append(chunk, sizeof chunk - zs.avail_out);
    } while (zs.avail_out == 0 || zs.avail_in > 0);
    return out;
  };
  const uint64_t whole = bytes / kPiece, rest = bytes % kPiece;
  std::string out;
  if (whole > 0) out = run(zeros, kPiece, Z_FULL_FLUSH);
  if (whole > 1) {
    const std::string again = run(zeros, kPiece, Z_FULL_FLUSH);
    out.reserve(out.size() + again.size() * (whole - 1) + tail.size() + 64);
    for (uint64_t i = 1; i < whole; ++i) out += again;
  }
  out += run(zeros, rest, Z_NO_FLUSH);
  out += run(tail, tail.size(), Z_FINISH);
  deflateEnd(&zs);
  if (zlib) {
    // The Adler-32 of n zeros is a = 1, b = n (mod 65521); the tail's is
    // joined to it.
    uLong adler = uLong((bytes % 65521) << 16) | 1u;
    adler = adler32_combine(adler, adler32(1, reinterpret_cast<const Bytef*>(tail.data()), uInt(tail.size())),
                            z_off_t(tail.size()));
    for (int i = 0; i < 4; ++i) out[out.size() - 4 + size_t(i)] = char((adler >> (24 - 8 * i)) & 0xFF);
  }
  return out;
}

inline uint32_t Crc32OfZeros(uint64_t bytes) {
  constexpr uint64_t kPiece = uint64_t(1) << 20;
  static const std::string zeros(kPiece, '\0');
  const uLong piece = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), uInt(kPiece));
  uLong crc = crc32(0, Z_NULL, 0);
  for (uint64_t i = 0; i < bytes / kPiece; ++i) crc = crc32_combine(crc, piece, z_off_t(kPiece));
  crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), uInt(bytes % kPiece));
  return uint32_t(crc);
}

struct ZipEntry {
  std::string name;
  std::string data;       // as stored: raw deflate (method 8) or the bytes (method 0)
  uint32_t crc = 0;
  uint32_t size = 0;      // the uncompressed size it claims (both headers)
  uint16_t method = 8;
};

// A zip archive of the entries as given (no data descriptors, no zip64).
inline std::string ZipOf(const std::vector<ZipEntry>& entries) {
  std::string out, directory;
  auto u16 = [](std::string* s, uint32_t v) {
    s->push_back(char(v & 0xFF));
    s->push_back(char((v >> 8) & 0xFF));
  };
  auto u32 = [&](std::string* s, uint32_t v) {
    u16(s, v & 0xFFFF);
    u16(s, v >> 16);
  };
  for (const ZipEntry& e : entries) {
    const uint32_t offset = uint32_t(out.size());
    u32(&out, 0x04034b50);
    u16(&out, 20);  // version needed
    u16(&out, 0);   // flags
    u16(&out, e.method);
    u16(&out, 0);  // time
    u16(&out, 0x21);  // date: 1980-01-01
    u32(&out, e.crc);
    u32(&out, uint32_t(e.data.size()));
    u32(&out, e.size);
    u16(&out, uint32_t(e.name.size()));
    u16(&out, 0);
    out += e.name;
    out += e.data;
    u32(&directory, 0x02014b50);
    u16(&directory, 20);  // made by
    u16(&directory, 20);
    u16(&directory, 0);
    u16(&directory, e.method);
    u16(&directory, 0);
    u16(&directory, 0x21);
    u32(&directory, e.crc);
    u32(&directory, uint32_t(e.data.size()));
    u32(&directory, e.size);
    u16(&directory, uint32_t(e.name.size()));
    u16(&directory, 0);  // extra
    u16(&directory, 0);  // comment
    u16(&directory, 0);  // disk
    u16(&directory, 0);  // internal attributes
    u32(&directory, 0);  // external attributes
    u32(&directory, offset);
    directory += e.name;
  }
  const uint32_t at = uint32_t(out.size());
  out += directory;
  u32(&out, 0x06054b50);
  u16(&out, 0);
  u16(&out, 0);
  u16(&out, uint32_t(entries.size()));
  u16(&out, uint32_t(entries.size()));
  u32(&out, uint32_t(directory.size()));
  u32(&out, at);
  u16(&out, 0);
  return out;
}

// An entry of `bytes` zeros, deflated, that claims `claims` bytes.
inline ZipEntry ZerosEntry(const std::string& name, uint64_t bytes, uint64_t claims) {
  return {name, DeflateZeros(bytes, false), Crc32OfZeros(bytes), uint32_t(claims), 8};
}

}  // namespace bombs
