// Builds game data files: the FORM container, chunks in the order they are
// added, the STRG string table and absolute offsets resolved at build time.
//
// Each chunk reader of the runner gets a writer beside it here: a function that
// takes a struct mirroring what the reader reads and appends the chunk. Tests
// use the same writers for their fixtures, and the raw bytes can be changed
// after build() to make broken files.
//
//   DataFileWriter w;
//   ChunkBuilder& c = w.addChunk("SPRT");
//   c.u32(n);                                  // count
//   std::vector<DataFileLabel> at;
//   for (i...) { at.push_back(w.newLabel()); c.ref(at.back()); }   // offset table
//   for (i...) { c.bind(at[i]); c.stringRef(name[i]); ... }        // entries
//   w.writeFile("data.win");
//
// Misuse (a tag that is not four bytes, a label bound twice or never bound, an
// offset past 4 GiB) throws std::logic_error; file errors std::runtime_error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class DataFileWriter;

// A position somewhere in the file, known once the file is laid out.
struct DataFileLabel {
  uint32_t id = 0;
};

// The data of one chunk, little-endian.
class ChunkBuilder {
 public:
  const std::string& tag() const { return m_tag; }
  // Bytes written so far: the position of the next write, from the chunk's data start.
  size_t size() const { return m_data.size(); }

  ChunkBuilder& u8(uint8_t v);
  ChunkBuilder& u16(uint16_t v);
  ChunkBuilder& i16(int16_t v) { return u16(static_cast<uint16_t>(v)); }
  ChunkBuilder& u32(uint32_t v);
  ChunkBuilder& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
  ChunkBuilder& u64(uint64_t v);
  ChunkBuilder& f32(float v);
  ChunkBuilder& f64(double v);
  ChunkBuilder& bytes(const void* data, size_t n);
  ChunkBuilder& bytes(std::string_view text) { return bytes(text.data(), text.size()); }
  ChunkBuilder& zeros(size_t n);
  // Pads with zeros up to a multiple of `n` bytes from the chunk's data start.
  ChunkBuilder& align(size_t n);

  // A 32-bit absolute offset of the text's first character in the STRG chunk.
  ChunkBuilder& stringRef(std::string_view text);
  // stringRef, or 0 when there is no text.
  ChunkBuilder& stringRefOrNull(const std::optional<std::string>& text);
  // A 32-bit absolute offset of the position `label` is bound to.
  ChunkBuilder& ref(DataFileLabel label);
  // Binds `label` to the current position of this chunk.
  ChunkBuilder& bind(DataFileLabel label);

  // Raw access. Changing bytes where a stringRef or ref sits is overwritten at build.
  std::vector<uint8_t>& raw() { return m_data; }
  void patchU32(size_t at, uint32_t v);
  // Declares a different data size in the chunk header than the data holds
  // (broken-file fixtures); nullopt goes back to the true size.
  void declareSize(std::optional<uint32_t> size) { m_declaredSize = size; }

 private:
  friend class DataFileWriter;
  struct Fixup {
    size_t at;
    bool isString;
    uint32_t id;  // string index or label id
  };
  ChunkBuilder(DataFileWriter* writer, uint32_t index, std::string tag)
      : m_writer(writer), m_index(index), m_tag(std::move(tag)) {}

  DataFileWriter* m_writer;
  uint32_t m_index;
  std::string m_tag;
  std::vector<uint8_t> m_data;
  std::vector<Fixup> m_fixups;
  std::optional<uint32_t> m_declaredSize;
  bool m_isStringTable = false;
};

class DataFileWriter {
 public:
  DataFileWriter() = default;
  DataFileWriter(const DataFileWriter&) = delete;
  DataFileWriter& operator=(const DataFileWriter&) = delete;

  // Appends a chunk; chunks keep the order they are added in.
  ChunkBuilder& addChunk(std::string_view tag);
  // Places the STRG chunk here. Without this call it goes last (when any
  // string was interned).
  void addStringTable();
  // The first chunk with this tag, or null.
  ChunkBuilder* findChunk(std::string_view tag);

  // Adds the text to the string table once; its index in the table.
  uint32_t internString(std::string_view text);
  uint32_t stringCount() const { return static_cast<uint32_t>(m_strings.size()); }

  DataFileLabel newLabel();

  // Layout, available before build(): absolute offsets in the built file.
  size_t chunkOffset(std::string_view tag) const;      // of the chunk's tag
  size_t chunkDataOffset(std::string_view tag) const;  // of its data
  size_t labelOffset(DataFileLabel label) const;
  size_t stringOffset(uint32_t index) const;           // of the text's first character

  // The whole file: "FORM", its size, then every chunk.
  std::vector<uint8_t> build() const;
  // Writes build() to `path` atomically (a temporary file in the same folder,
  // flushed to disk, then renamed over the target).
  void writeFile(const std::string& path) const;
  // The same for bytes from elsewhere (a changed build()).
  static void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);

 private:
  friend class ChunkBuilder;
  struct Binding {
    bool bound = false;
    uint32_t chunk = 0;
    size_t at = 0;
  };
  struct Layout {
    std::vector<size_t> chunkOffsets;      // of each chunk's tag
    std::vector<uint8_t> strings;          // the STRG data
    std::vector<size_t> stringEntries;     // of each string's length word, within the STRG data
    size_t total = 0;
    int stringChunk = -1;                  // index in m_chunks, -1 when none
  };

  Layout layout() const;
  size_t absolute(const Layout& l, uint32_t chunk, size_t at) const;
  const ChunkBuilder* find(std::string_view tag) const;

  std::vector<std::unique_ptr<ChunkBuilder>> m_chunks;
  std::vector<std::string> m_strings;
  std::unordered_map<std::string, uint32_t> m_stringIndex;
  std::vector<Binding> m_labels;
  bool m_hasStringTable = false;
};

// ---------------------------------------------------------------------------
// Header chunk ("GEN8"), mirroring the runner's GameHeader. Fields that the
// data version does not carry are not written.
struct GameHeaderFields {
  std::string tag = "GEN8";
  uint8_t quiet = 0;
  uint8_t dataVersion = 15;
  uint32_t w1 = 0;
  std::optional<std::string> configName;  // none: offset 0, read as "Default"
  int32_t lastInstanceId = 100000;
  int32_t lastTileId = 10000000;
  int32_t gameId = 0;
  std::array<uint32_t, 4> w6_9{};
  std::optional<std::string> gameName;
  std::array<uint32_t, 4> w11_14{};       // version >= 8 (below, w11 starts the room order)
  uint32_t windowWidth = 1280;            // version >= 8
  uint32_t windowHeight = 720;
  uint32_t infoFlags = 0;
  uint32_t w18 = 0;
  std::array<uint8_t, 16> w19_22{};
  uint64_t w23_24 = 0;
  std::optional<std::string> displayName;  // version >= 10
  uint64_t w26_27 = 0;                     // version >= 11
  uint64_t featureFlags = 0;               // version >= 12
  uint32_t w30 = 0;                        // version >= 13
  uint32_t w31 = 0;                        // version >= 14
  std::vector<int32_t> roomOrder;
  std::array<uint8_t, 40> afterRoomOrder{};  // version >= 14
  float gameSpeed = 60;                      // version >= 14
};

// Appends the header chunk for fields.dataVersion (any version; 8 to 15 are
// the ones in use).
ChunkBuilder& writeGameHeader(DataFileWriter& writer, const GameHeaderFields& fields);
