// Data-file writer: chunks, string table, labels and the header chunk.
#include "DataFile/DataFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

// Assembles a little-endian FORM file in memory and saves it. Chunk builders collect bytes in any
// order, leaving zero words where strings or labels are referenced and recording a fixup for each.
// Only when building are the string table sized, the chunks placed and the fixups replaced by
// absolute file offsets, so references may precede the data they point to. Builders share the
// writer's string and label tables, and a label must be bound by the time a build resolves a
// reference to it.
void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
  out[at + 2] = static_cast<uint8_t>(v >> 16);
  out[at + 3] = static_cast<uint8_t>(v >> 24);
}

uint32_t checked32(size_t v, const char* what) {
  // Offsets and sizes are stored in 32 bits; without this check a larger value would be cut
  // silently.
  if (v > 0xffffffffu) throw std::logic_error(std::string("data file too large: ") + what + " past 4 GiB");
  return static_cast<uint32_t>(v);
}

}  // namespace

// ---------------------------------------------------------------------------
// ChunkBuilder

ChunkBuilder& ChunkBuilder::u8(uint8_t v) {
  m_data.push_back(v);
  return *this;
}

ChunkBuilder& ChunkBuilder::u16(uint16_t v) {
  m_data.push_back(static_cast<uint8_t>(v));
  m_data.push_back(static_cast<uint8_t>(v >> 8));
  return *this;
}

ChunkBuilder& ChunkBuilder::u32(uint32_t v) {
  // Growing the data may move it, so pointers taken from raw() earlier become invalid.
  m_data.resize(m_data.size() + 4);
  put32(m_data, m_data.size() - 4, v);
  return *this;
}

ChunkBuilder& ChunkBuilder::u64(uint64_t v) {
  // Low half first, which keeps all eight bytes little-endian.
  u32(static_cast<uint32_t>(v));
  return u32(static_cast<uint32_t>(v >> 32));
}

ChunkBuilder& ChunkBuilder::f32(float v) {
  uint32_t bits;
  // Copies the exact bit pattern without breaking aliasing rules: 1.0f becomes 0x3F800000.
  std::memcpy(&bits, &v, sizeof bits);
  return u32(bits);
}

ChunkBuilder& ChunkBuilder::f64(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return u64(bits);
}

ChunkBuilder& ChunkBuilder::bytes(const void* data, size_t n) {
  auto* p = static_cast<const uint8_t*>(data);
  m_data.insert(m_data.end(), p, p + n);
  return *this;
}

ChunkBuilder& ChunkBuilder::zeros(size_t n) {
  m_data.resize(m_data.size() + n, 0);
  return *this;
}

ChunkBuilder& ChunkBuilder::align(size_t n) {
  if (n == 0) throw std::logic_error("align(0)");
  // The outer remainder turns a full step into none: for n = 4, size 10 adds 2 bytes and size 8
  // adds 0. Alignment is relative to the chunk's data, not to the file.
  return zeros((n - m_data.size() % n) % n);
}

ChunkBuilder& ChunkBuilder::stringRef(std::string_view text) {
  uint32_t index = m_writer->internString(text);
  // The size is read before the placeholder is appended, so it is the placeholder's own position.
  m_fixups.push_back({m_data.size(), true, index});
  return u32(0);
}

ChunkBuilder& ChunkBuilder::stringRefOrNull(const std::optional<std::string>& text) {
  // A missing text gets no fixup and stays 0, whereas an empty string is interned and gets a real
  // offset.
  return text ? stringRef(*text) : u32(0);
}

ChunkBuilder& ChunkBuilder::ref(DataFileLabel label) {
  if (label.id >= m_writer->m_labels.size()) throw std::logic_error("ref() of a label of another writer");
  // The label may still be unbound here; that is checked only at build.
  m_fixups.push_back({m_data.size(), false, label.id});
  return u32(0);
}

ChunkBuilder& ChunkBuilder::bind(DataFileLabel label) {
  if (label.id >= m_writer->m_labels.size()) throw std::logic_error("bind() of a label of another writer");
  auto& b = m_writer->m_labels[label.id];
  if (b.bound) throw std::logic_error("label bound twice");
  // Marks the current end of the data, so any align() has to come before the bind.
  b = {true, m_index, m_data.size()};
  return *this;
}

void ChunkBuilder::patchU32(size_t at, uint32_t v) {
  // Comparing the remaining size avoids the overflow that at + 4 could have. With 8 bytes of data,
  // position 4 passes and 5 throws.
  if (at > m_data.size() || m_data.size() - at < 4) throw std::logic_error("patchU32 past the chunk's data");
  put32(m_data, at, v);
}

// ---------------------------------------------------------------------------
// DataFileWriter

ChunkBuilder& DataFileWriter::addChunk(std::string_view tag) {
  if (tag.size() != 4) throw std::logic_error("chunk tag must be four bytes: \"" + std::string(tag) + "\"");
  auto index = static_cast<uint32_t>(m_chunks.size());
  // Held by pointer, so references returned earlier stay valid when the vector grows.
  m_chunks.push_back(std::unique_ptr<ChunkBuilder>(new ChunkBuilder(this, index, std::string(tag))));
  return *m_chunks.back();
}

void DataFileWriter::addStringTable() {
  if (m_hasStringTable) throw std::logic_error("string table placed twice");
  // This builder only reserves the table's place in the chunk order; its bytes come from the
  // interned strings, so strings added later are still included.
  addChunk("STRG").m_isStringTable = true;
  m_hasStringTable = true;
}

ChunkBuilder* DataFileWriter::findChunk(std::string_view tag) { return const_cast<ChunkBuilder*>(find(tag)); }

const ChunkBuilder* DataFileWriter::find(std::string_view tag) const {
  // With repeated tags the first chunk wins. A string table that was never placed explicitly is
  // not found here.
  for (auto& c : m_chunks)
    if (c->m_tag == tag) return c.get();
  return nullptr;
}

uint32_t DataFileWriter::internString(std::string_view text) {
  auto it = m_stringIndex.find(std::string(text));
  // Equal texts share one entry, and indexes follow the order of first use, so existing fixups
  // stay valid as strings are added.
  if (it != m_stringIndex.end()) return it->second;
  auto index = static_cast<uint32_t>(m_strings.size());
  m_strings.emplace_back(text);
  m_stringIndex.emplace(m_strings.back(), index);
  return index;
}

DataFileLabel DataFileWriter::newLabel() {
  m_labels.emplace_back();
  return DataFileLabel{static_cast<uint32_t>(m_labels.size() - 1)};
}

// Sizes the string table first, because it may sit between other chunks and move those behind it.
// Nothing is cached: each call reflects the current data, and offsets obtained earlier go stale
// once more is appended.
DataFileWriter::Layout DataFileWriter::layout() const {
  Layout l;
  // The string table's data: count, offsets (filled in at build), then each
  // string as a length word, its text and a terminating zero, padded to 4.
  if (!m_strings.empty() || m_hasStringTable) {
    const size_t n = m_strings.size();
    size_t at = 4 + 4 * n;
    l.stringEntries.reserve(n);
    for (auto& s : m_strings) {
      l.stringEntries.push_back(at);
      // Length word, text and terminator, rounded up to 4. For "abc" and "abcd" the entries start
      // at 12 and 20, taking 8 and 12 bytes, and the table ends at 32.
      at += (4 + s.size() + 1 + 3) / 4 * 4;
    }
    // The zero fill supplies the terminators and the padding.
    l.strings.assign(at, 0);
    put32(l.strings, 0, checked32(n, "string count"));
    for (size_t i = 0; i < n; ++i) {
      put32(l.strings, l.stringEntries[i], checked32(m_strings[i].size(), "string length"));
      std::memcpy(l.strings.data() + l.stringEntries[i] + 4, m_strings[i].data(), m_strings[i].size());
    }
  }
  for (size_t i = 0; i < m_chunks.size(); ++i)
    if (m_chunks[i]->m_isStringTable) l.stringChunk = static_cast<int>(i);

  size_t at = 8;
  l.chunkOffsets.reserve(m_chunks.size() + 1);
  for (size_t i = 0; i < m_chunks.size(); ++i) {
    l.chunkOffsets.push_back(at);
    // Each chunk costs 8 bytes of tag and size plus its data, with no padding between chunks. The
    // table's builder is empty, hence the separate size.
    at += 8 + (m_chunks[i]->m_isStringTable ? l.strings.size() : m_chunks[i]->m_data.size());
  }
  if (l.stringChunk < 0 && !m_strings.empty()) {
    // Strings were interned but no place was given: the table goes last.
    l.stringChunk = static_cast<int>(m_chunks.size());
    // The table has no builder in this case, so chunkOffsets ends up one longer than m_chunks.
    l.chunkOffsets.push_back(at);
    at += 8 + l.strings.size();
  }
  l.total = at;
  // The FORM size excludes its own 8-byte header. Checking it here also covers the unchecked
  // narrowing of chunk sizes in build().
  checked32(at - 8, "FORM size");
  return l;
}

size_t DataFileWriter::absolute(const Layout& l, uint32_t chunk, size_t at) const {
  return l.chunkOffsets.at(chunk) + 8 + at;
}

size_t DataFileWriter::chunkOffset(std::string_view tag) const {
  Layout l = layout();
  for (size_t i = 0; i < m_chunks.size(); ++i)
    if (m_chunks[i]->m_tag == tag) return l.chunkOffsets[i];
  // An implicitly placed table is not in m_chunks, so the loop above cannot find it.
  if (tag == "STRG" && l.stringChunk >= 0) return l.chunkOffsets[static_cast<size_t>(l.stringChunk)];
  throw std::logic_error("no chunk \"" + std::string(tag) + "\"");
}

size_t DataFileWriter::chunkDataOffset(std::string_view tag) const { return chunkOffset(tag) + 8; }

size_t DataFileWriter::labelOffset(DataFileLabel label) const {
  if (label.id >= m_labels.size() || !m_labels[label.id].bound) throw std::logic_error("label never bound");
  return absolute(layout(), m_labels[label.id].chunk, m_labels[label.id].at);
}

size_t DataFileWriter::stringOffset(uint32_t index) const {
  Layout l = layout();
  if (index >= m_strings.size()) throw std::logic_error("no such string");
  // Skips the length word: references point at the text itself.
  return absolute(l, static_cast<uint32_t>(l.stringChunk), l.stringEntries[index] + 4);
}

std::vector<uint8_t> DataFileWriter::build() const {
  Layout l = layout();
  std::vector<uint8_t> out(l.total, 0);
  std::memcpy(out.data(), "FORM", 4);
  put32(out, 4, static_cast<uint32_t>(l.total - 8));

  auto stringAt = [&](uint32_t index) {
    return checked32(absolute(l, static_cast<uint32_t>(l.stringChunk), l.stringEntries[index] + 4), "string");
  };
  auto writeChunk = [&](size_t at, const std::string& tag, const std::vector<uint8_t>& data,
                        std::optional<uint32_t> declared) {
    std::memcpy(out.data() + at, tag.data(), 4);
    // A declared size changes only this word; placement and copying still use the real size.
    put32(out, at + 4, declared ? *declared : static_cast<uint32_t>(data.size()));
    if (!data.empty()) std::memcpy(out.data() + at + 8, data.data(), data.size());
  };

  for (size_t i = 0; i < m_chunks.size(); ++i) {
    const ChunkBuilder& c = *m_chunks[i];
    const size_t at = l.chunkOffsets[i];
    if (c.m_isStringTable) continue;
    writeChunk(at, c.m_tag, c.m_data, c.m_declaredSize);
    // Offsets are patched into the output, not the builder, so building leaves the writer
    // unchanged and can be repeated.
    for (const auto& f : c.m_fixups) {
      uint32_t value;
      if (f.isString) {
        value = stringAt(f.id);
      } else {
        const Binding& b = m_labels[f.id];
        if (!b.bound) throw std::logic_error("chunk \"" + c.m_tag + "\" refers to a label that was never bound");
        value = checked32(absolute(l, b.chunk, b.at), "label");
      }
      // The data can be shortened through raw() after a reference was recorded, as the old options
      // layout does with its tail.
      if (f.at + 4 > c.m_data.size()) throw std::logic_error("chunk \"" + c.m_tag + "\" was cut inside a reference");
      put32(out, at + 8 + f.at, value);
    }
  }
  if (l.stringChunk >= 0) {
    std::vector<uint8_t> strings = l.strings;
    for (uint32_t i = 0; i < m_strings.size(); ++i)
      put32(strings, 4 + 4 * static_cast<size_t>(i), stringAt(i) - 4);  // the table points at the length word
    writeChunk(l.chunkOffsets[static_cast<size_t>(l.stringChunk)], "STRG", strings, std::nullopt);
  }
  return out;
}

// The bytes are built first, so a build error leaves any existing file untouched.
void DataFileWriter::writeFile(const std::string& path) const { writeBytes(path, build()); }

// Writes a temporary file beside the target and renames it over the path, so readers see either
// the old file or the complete new one. The same folder keeps the rename within one file system.
void DataFileWriter::writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  auto fail = [&](const char* step, int err) {
    throw std::runtime_error("cannot write " + path + ": " + step + ": " + std::strerror(err));
  };
  std::string folder = ".";
  if (auto slash = path.rfind('/'); slash != std::string::npos) folder = slash == 0 ? "/" : path.substr(0, slash);
  std::string temp = path + ".tmp.XXXXXX";
  // The X's are replaced in place, so temp then holds the real name used for cleanup and rename.
  int fd = ::mkstemp(temp.data());
  if (fd < 0) fail("create temporary file", errno);

  auto abandon = [&](const char* step) {
    // Saved first because close and unlink may overwrite errno. This never returns, since fail
    // throws.
    int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    fail(step, err);
  };
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Short writes continue from where they stopped; a result of 0 counts as failure, or the loop
    // might never end.
    if (n <= 0) abandon("write");
    done += static_cast<size_t>(n);
  }
  // mkstemp creates the file for its owner only; this lets others read it, regardless of the
  // umask.
  if (::fchmod(fd, 0644) != 0) abandon("chmod");
  // Must precede the rename, or a crash could leave the final name on incomplete data.
  if (::fsync(fd) != 0) abandon("fsync");
  // Handled apart from abandon, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    fail("close", err);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    fail("rename", err);
  }
  // Make the rename itself durable.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Best effort: the file is already in place, so failures here are ignored.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// ---------------------------------------------------------------------------
// Header chunk

ChunkBuilder& writeGameHeader(DataFileWriter& writer, const GameHeaderFields& h) {
  const int v = h.dataVersion;
  ChunkBuilder& c = writer.addChunk(h.tag);
  // The version sits above the low byte: quiet 1 with version 14 gives 0xE01.
  c.u32(static_cast<uint32_t>(h.quiet) | static_cast<uint32_t>(h.dataVersion) << 8);  // w0
  c.u32(h.w1);                                                                         // w1
  c.stringRefOrNull(h.configName);                                                     // w2
  c.i32(h.lastInstanceId).i32(h.lastTileId).i32(h.gameId);                             // w3-w5
  for (uint32_t w : h.w6_9) c.u32(w);                                                  // w6-w9
  c.stringRefOrNull(h.gameName);                                                       // w10
  // The version tests are cumulative and leave no gaps. Version 11 writes up to w27 and goes
  // straight on to the room order, so the room count's position depends on the version.
  if (v >= 8) {
    for (uint32_t w : h.w11_14) c.u32(w);                           // w11-w14
    c.u32(h.windowWidth).u32(h.windowHeight).u32(h.infoFlags);      // w15-w17
    c.u32(h.w18);                                                   // w18
    c.bytes(h.w19_22.data(), h.w19_22.size());                      // w19-w22
    c.u64(h.w23_24);                                                // w23-w24
  }
  if (v >= 10) c.stringRefOrNull(h.displayName);  // w25
  if (v >= 11) c.u64(h.w26_27);                   // w26-w27
  if (v >= 12) c.u64(h.featureFlags);             // w28-w29
  if (v >= 13) c.u32(h.w30);
  if (v >= 14) c.u32(h.w31);
  c.u32(checked32(h.roomOrder.size(), "room order"));
  for (int32_t r : h.roomOrder) c.i32(r);
  if (v >= 14) {
    c.bytes(h.afterRoomOrder.data(), h.afterRoomOrder.size());
    c.f32(h.gameSpeed);
  }
  return c;
}
