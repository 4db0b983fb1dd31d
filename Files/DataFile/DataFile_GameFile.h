// The game data file: its loaded image, the FORM container and chunk walk,
// the string table and the header chunk (GameHeader).
//
// The file is read once into one block that lives for the whole run; readers
// keep pointers into it. Every read from the image is bounds-checked: a broken
// file gives a GameFileError naming the file and the byte offset, never a read
// outside the image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What went wrong while reading a data file, and where.
struct GameFileError {
  std::string file;     // the file's path (or the name given to an in-memory image)
  uint64_t offset = 0;  // byte offset in the file where the fault was found
  std::string what;     // description, without the file name or a trailing newline

  // "<file>: <what> (at byte offset N)"
  std::string Text() const;
};

// printf-style text for a GameFileError's description (at most 1023 bytes).
std::string GameFile_Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The whole data file, read once. Base() .. End() is the image; chunk data and
// strings are referenced in place.
class GameImage {
 public:
  GameImage() = default;
  ~GameImage();
  GameImage(const GameImage&) = delete;
  GameImage& operator=(const GameImage&) = delete;
  GameImage(GameImage&& other) noexcept;
  GameImage& operator=(GameImage&& other) noexcept;

  // Reads the whole file. On failure the image stays empty and `error` says why.
  bool LoadFile(const std::string& path, GameFileError* error);
  // Takes a copy of bytes already in memory (an embedded image, a test fixture).
  bool LoadBytes(const void* bytes, size_t size, const std::string& name, GameFileError* error);
  void Free();

  bool Loaded() const { return m_pBase != nullptr; }
  const uint8_t* Base() const { return m_pBase; }
  const uint8_t* End() const { return m_pBase ? m_pBase + m_size : nullptr; }
  size_t Size() const { return m_size; }
  const std::string& Name() const { return m_name; }

  // base <= p <= end.
  bool Contains(const void* p) const;
  // True when the n bytes from `offset` lie inside the image.
  bool Has(uint64_t offset, uint64_t n) const { return offset <= m_size && n <= m_size - offset; }
  // Little-endian reads; the caller has checked Has(offset, 4).
  uint32_t U32(size_t offset) const;
  // Little-endian write (linking patches references in place); the caller has
  // checked Has(offset, 4).
  void PutU32(size_t offset, uint32_t value);
  // The zero-terminated text at `offset`, or null when the offset lies outside
  // the image or no terminator follows inside it.
  const char* StringAt(uint64_t offset) const;
  // True when a chunk of that tag lists `offset` in its table (a count, then
  // that many file offsets), as "TPAG" lists the page entries that sprites,
  // backgrounds, fonts and embedded images name. The lists are read on the
  // first question about a tag and kept until the image is freed; a table
  // cut off by its chunk's end gives the offsets that lie inside it.
  bool ListsOffset(const char* tag, uint32_t offset) const;

 private:
  uint8_t* m_pBase = nullptr;
  size_t m_size = 0;
  std::string m_name;
  // ListsOffset's last tag and its sorted offsets.
  mutable std::string m_listedTag;
  mutable std::vector<uint32_t> m_listed;
};

// The image the header pass remembered (base and end), for WAD_Contains.
void WAD_SetImage(const GameImage* image);
// True when the pointer lies inside the remembered image (base <= p <= end).
bool WAD_Contains(const void* p);

// Little-endian 32-bit read from unaligned memory.
inline uint32_t GameFile_ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// FORM container check: at least 8 bytes, the tag "FORM" and FORM size = file size - 8.
bool GameFile_CheckForm(const GameImage& image, GameFileError* error);

// One chunk: tag, where it starts, where its data starts and its size.
struct GameChunk {
  char tag[5] = {0, 0, 0, 0, 0};  // the four tag bytes as stored, then a terminator
  size_t offset = 0;               // of the tag
  size_t dataOffset = 0;           // offset + 8
  uint32_t size = 0;               // data size
  const uint8_t* data = nullptr;   // into the image

  bool Is(const char* fourLetters) const;
  // The tag with bytes that are not printable ASCII shown as '?'.
  std::string PrintableTag() const;
};

// Walks the chunks of an image from byte 8 to the end. The FORM container is
// checked first; a chunk whose header or data runs past the end of the file
// stops the walk with an error. Chunks of size 0 are skipped unless asked for.
class GameChunkWalker {
 public:
  explicit GameChunkWalker(const GameImage& image, bool includeEmpty = false);

  // The next chunk; false at the end of the file or on an error (see Failed()).
  bool Next(GameChunk* chunk);
  bool Failed() const { return m_failed; }
  const GameFileError& Error() const { return m_error; }

 private:
  const GameImage& m_image;
  size_t m_offset = 8;
  bool m_includeEmpty;
  bool m_failed = false;
  bool m_done = false;
  GameFileError m_error;
};

// The STRG chunk: a count, then that many offsets, each pointing at a 32-bit
// length followed by the string's zero-terminated UTF-8 text.
struct GameStringTable {
  const GameImage* image = nullptr;
  uint32_t count = 0;
  size_t tableOffset = 0;  // of the first offset

  // The text of string `index` (and its length), or null when the index or its
  // entry lies outside the table or the image, or the entry is not terminated.
  const char* Get(uint32_t index, uint32_t* length = nullptr) const;
};

// Reads a STRG chunk; fails when the offset table runs past the chunk.
bool ReadStringTable(const GameImage& image, const GameChunk& chunk, GameStringTable* table, GameFileError* error);

// The header chunk ("GEN8"; the header pass also accepts "GEN7" and "GENL").
// Words wN sit at byte 4N of the chunk data. Fields a data version does not
// carry keep the values given here.
struct GameHeader {
  const uint8_t* pChunk = nullptr;  // the header chunk's data, in the image
  size_t chunkOffset = 0;           // file offset of that data
  uint32_t chunkSize = 0;
  char tag[5] = {0, 0, 0, 0, 0};

  uint8_t quiet = 0;        // w0 bits 0-7: non-zero silences debugger messages and the profiler
  uint8_t dataVersion = 0;  // w0 bits 8-15
  const char* fileName = nullptr;      // w1; null when absent (its offset is only a label: never an error)
  const char* configName = "Default";  // w2; "Default" when the offset is 0
  int32_t lastInstanceId = 0;          // w3
  int32_t lastTileId = 0;              // w4
  int32_t gameId = 0;                  // w5
  std::array<uint32_t, 4> w6_9{};      // copied with the game id, not used further
  const char* gameName = nullptr;      // w10; null when the offset is 0
  uint32_t windowWidth = 0;            // w15, version >= 8
  uint32_t windowHeight = 0;           // w16, version >= 8
  uint32_t infoFlags = 0;              // w17, version >= 8 (0x1 cleared when in a window)
  uint32_t w18 = 0;                    // version >= 8, kept
  std::array<uint8_t, 16> w19_22{};    // version >= 8, kept
  uint64_t w23_24 = 0;                 // version >= 8, kept
  const char* displayName = nullptr;   // w25, version >= 10; null when absent or 0
  uint64_t w26_27 = 0;                 // version >= 11, kept
  int64_t featureFlags = -1;           // w28-w29, version >= 12; all bits set before
  uint32_t w30 = 0;                    // version >= 13, kept
  uint32_t w31 = 0;                    // version >= 14, kept
  size_t roomOrderOffset = 0;          // file offset of the room-order count
  std::vector<int32_t> roomOrder;      // room indices in play order
  bool hasGameSpeed = false;           // version >= 14
  std::array<uint8_t, 40> afterRoomOrder{};  // version >= 14, not interpreted
  double gameSpeed = 0;                // version >= 14: frames per second
  bool newLayout = false;              // version >= 15: newer CODE/FUNC/VARI layouts

  // Info flag bits.
  static constexpr uint32_t kInfoFullScreen = 0x1;
  static constexpr uint32_t kInfoNoExternalCalls = 0x1000;
  static constexpr uint32_t kInfoRoamingSaves = 0x2000;
  static constexpr uint32_t kInfoExtensionFlag = 0x10000;
};

// The word of the header chunk that holds the room-order count for a data version.
uint32_t GameHeader_RoomOrderWord(int dataVersion);
// The smallest header chunk a data version allows with an empty room order.
uint32_t GameHeader_MinimumSize(int dataVersion);

// Reads a header chunk. `inAWindow` ("-inawindow") clears the full-screen bit.
bool ReadGameHeader(const GameImage& image, const GameChunk& chunk, bool inAWindow, GameHeader* header,
                    GameFileError* error);

// What the header pass finds.
struct GameFileHeaderPass {
  bool hasHeader = false;
  GameHeader header;
  bool hasStrings = false;
  GameStringTable strings;
  bool hasCode = false;
};

// The header pass: remembers the image for WAD_Contains, checks the container,
// walks the chunks and reads the string table and the header chunk. A file
// without a header chunk is an error.
bool ReadHeaderChunks(const GameImage& image, bool inAWindow, GameFileHeaderPass* pass, GameFileError* error);

// The header's fields as "name: value" lines, for the runner and the dump tool.
std::string GameHeader_Describe(const GameHeader& header);
