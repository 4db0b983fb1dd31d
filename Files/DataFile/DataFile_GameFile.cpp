// The game data file: loaded image, FORM container, chunk walk, string table
// and header chunk.
#include "DataFile/DataFile_GameFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "Base/Base_Console.h"
#include "MemoryManager/MemoryManager.h"

namespace {

// The FORM size is a 32-bit word, so no valid file is larger than this.
constexpr uint64_t kLargestDataFile = 0xffffffffull + 8;

// Both null while no image is remembered. They hold plain addresses and own nothing, so
// GameImage::Free resets them when the block it releases is the remembered one.
const uint8_t* s_pWADBase = nullptr;
const uint8_t* s_pWADEnd = nullptr;


// Returns false on every path, so a caller can report and leave in one statement. With a null
// error the description is dropped and only the result remains.
bool Fail(GameFileError* error, const std::string& file, uint64_t offset, std::string what) {
  if (error) {
    error->file = file;
    error->offset = offset;
    error->what = std::move(what);
  }
  return false;
}

// Keeps a damaged tag from putting control bytes into a message: the bytes 47 45 00 38 come out as
// "GE?8".
std::string Printable(const char* text, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
  }
  return out;
}

// The caller has checked that 8 bytes lie at `offset`. The high word is widened before the shift,
// since shifting a 32-bit value by 32 is undefined. A low word of 0x80000000 and a high word of 1
// give 0x180000000.
uint64_t Read64(const GameImage& image, size_t offset) {
  // Low word first. The low word is taken as unsigned so that its bit 31 does
  // not spill into the high word.
  return static_cast<uint64_t>(image.U32(offset)) | static_cast<uint64_t>(image.U32(offset + 4)) << 32;
}

}  // namespace

std::string GameFile_Format(const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  // Longer text is cut to 1023 bytes and still terminated, so text of unbounded length has to be
  // joined on outside this function.
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  return text;
}

// ---------------------------------------------------------------------------
// Errors

std::string GameFileError::Text() const {
  // The cast makes the argument match %llu on platforms where uint64_t is unsigned long.
  return file + ": " + what + GameFile_Format(" (at byte offset %llu)", static_cast<unsigned long long>(offset));
}

// ---------------------------------------------------------------------------
// Loaded image

GameImage::~GameImage() { Free(); }

// The block changes owner without being copied, so pointers into the image, and the range
// remembered by WAD_SetImage, stay valid after the move.
GameImage::GameImage(GameImage&& other) noexcept
    : m_pBase(std::exchange(other.m_pBase, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_name(std::move(other.m_name)),
      m_listedTag(std::move(other.m_listedTag)),
      m_listed(std::move(other.m_listed)) {
  // A moved-from string or vector holds unspecified contents. Clearing both keeps the tag and its
  // list in step, so that ListsOffset cannot answer from a list that has gone.
  other.m_listedTag.clear();
  other.m_listed.clear();
}

GameImage& GameImage::operator=(GameImage&& other) noexcept {
  // Without this test a self-assignment would free the block and then take over the null pointer
  // left behind.
  if (this != &other) {
    Free();
    m_pBase = std::exchange(other.m_pBase, nullptr);
    m_size = std::exchange(other.m_size, 0);
    m_name = std::move(other.m_name);
    m_listedTag = std::move(other.m_listedTag);
    m_listed = std::move(other.m_listed);
    other.m_listedTag.clear();
    other.m_listed.clear();
  }
  return *this;
}

// The remembered range is dropped before the block is released, so WAD_Contains does not go on
// matching addresses that may be handed out again. The cached list goes too, because its offsets
// belong to the old contents.
void GameImage::Free() {
  if (m_pBase && s_pWADBase == m_pBase) {
    s_pWADBase = nullptr;
    s_pWADEnd = nullptr;
  }
  MemoryManager_Free(m_pBase);
  m_pBase = nullptr;
  m_size = 0;
  m_name.clear();
  m_listedTag.clear();
  // Assigning a fresh vector gives the memory back, where clear() would keep the capacity.
  m_listed = std::vector<uint32_t>();
}

bool GameImage::LoadFile(const std::string& path, GameFileError* error) {
  // The old image goes first, so after a failed load the object is empty and does not still hold
  // the previous file.
  Free();
  // Opened without blocking, so that a pipe or a device named as the game
  // cannot hold the open for ever; only a regular file is read, in the
  // ordinary blocking mode.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(error, path, 0, GameFile_Format("cannot open the file: %s", std::strerror(errno)));

  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved at once, because close() may overwrite errno before the message is built.
    int e = errno;
    ::close(fd);
    return Fail(error, path, 0, GameFile_Format("cannot read the file's size: %s", std::strerror(e)));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(error, path, 0, "not a regular file");
  }
  // F_SETFL replaces the whole set of status flags, so the current ones are read first and written
  // back with only O_NONBLOCK removed.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    int e = errno;
    ::close(fd);
    return Fail(error, path, 0, GameFile_Format("cannot read the file: %s", std::strerror(e)));
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  // The limit is 4294967295 + 8 = 4294967303 bytes. Testing it before the allocation keeps a huge
  // file from asking for a block that could never pass GameFile_CheckForm.
  if (size > kLargestDataFile) {
    ::close(fd);
    return Fail(error, path, 0,
                GameFile_Format("file of %llu bytes is larger than a data file can be", static_cast<unsigned long long>(size)));
  }

  // One block for the whole file; at least one byte so an empty file still has a base.
  auto* block = static_cast<uint8_t*>(MemoryManager_Alloc(size ? size : 1, __FILE__, __LINE__, false));
  if (!block) {
    ::close(fd);
    return Fail(error, path, 0, GameFile_Format("out of memory for %llu bytes", static_cast<unsigned long long>(size)));
  }
  uint64_t done = 0;
  while (done < size) {
    // One call asks for at most 2^30 bytes, so a file of 2.5 * 2^30 bytes needs at least three. A
    // call may also return less than it was asked for; the loop then carries on from `done`.
    size_t want = static_cast<size_t>(size - done < (1u << 30) ? size - done : (1u << 30));
    ssize_t got = ::read(fd, block + done, want);
    // A signal arrived before any byte was read; nothing is lost and the same range is asked for
    // again.
    if (got < 0 && errno == EINTR) continue;
    // Zero means that the file became shorter after fstat gave its size. errno has a meaning only
    // for a negative result, so the two cases get different texts. The reported offset is the
    // number of bytes that did arrive.
    if (got <= 0) {
      int e = errno;
      ::close(fd);
      MemoryManager_Free(block);
      return Fail(error, path, done,
                  got < 0 ? GameFile_Format("read failed: %s", std::strerror(e)) : std::string("file ended while being read"));
    }
    done += static_cast<uint64_t>(got);
  }
  ::close(fd);
  // The members are set only once every byte has arrived, so each failure above leaves the image
  // empty.
  m_pBase = block;
  m_size = static_cast<size_t>(size);
  m_name = path;
  return true;
}

// The bytes are copied, so the caller may release its buffer afterwards. They must not lie in this
// image's own block, which is freed before the copy. `bytes` may be null when size is 0.
bool GameImage::LoadBytes(const void* bytes, size_t size, const std::string& name, GameFileError* error) {
  Free();
  if (size > kLargestDataFile) return Fail(error, name, 0, "image is larger than a data file can be");
  // An empty image still gets a block of one byte, so Loaded() is true and GameFile_CheckForm
  // reports the short size instead of a missing file.
  auto* block = static_cast<uint8_t*>(MemoryManager_Alloc(size ? size : 1, __FILE__, __LINE__, false));
  if (!block) return Fail(error, name, 0, GameFile_Format("out of memory for %zu bytes", size));
  if (size) std::memcpy(block, bytes, size);
  m_pBase = block;
  m_size = size;
  m_name = name;
  return true;
}

// Answers from a sorted list kept for one tag at a time: asking about another tag walks the chunks
// again, so questions are best grouped by tag. The call is const but may rewrite the list, so
// threads sharing an image need a lock around it. A PutU32 into a table already listed is not
// noticed.
bool GameImage::ListsOffset(const char* tag, uint32_t offset) const {
  if (!m_pBase || !tag) return false;
  if (m_listedTag != tag) {
    m_listed.clear();
    GameChunkWalker walker(*this);
    GameChunk chunk;
    while (walker.Next(&chunk)) {
      if (!chunk.Is(tag) || chunk.size < 4) continue;
      const uint64_t count = U32(chunk.dataOffset);
      // Whole entries that fit after the count word. A chunk of 14 bytes has room for (14 - 4) / 4
      // = 2, so a stored count of 5 still reads only two.
      const uint64_t fits = (chunk.size - 4) / 4;
      for (uint64_t i = 0; i < count && i < fits; ++i) m_listed.push_back(U32(chunk.dataOffset + 4 + 4 * i));
    }
    // binary_search needs sorted data. Several chunks with the same tag end up in one list, and a
    // walk stopped by an error leaves the offsets gathered up to there.
    std::sort(m_listed.begin(), m_listed.end());
    // Set even when nothing was found, so that a tag the file lacks is not searched for again on
    // each question.
    m_listedTag = tag;
  }
  return std::binary_search(m_listed.begin(), m_listed.end(), offset);
}

bool GameImage::Contains(const void* p) const {
  if (!m_pBase) return false;
  auto* q = static_cast<const uint8_t*>(p);
  // The address just past the last byte counts as inside, so a true result does not mean that a
  // byte can be read there.
  return q >= m_pBase && q <= m_pBase + m_size;
}

uint32_t GameImage::U32(size_t offset) const { return GameFile_ReadU32(m_pBase + offset); }

void GameImage::PutU32(size_t offset, uint32_t value) {
  // Lowest byte first whatever the host's byte order: 0x11223344 is stored as 44 33 22 11.
  for (int i = 0; i < 4; ++i) m_pBase[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

const char* GameImage::StringAt(uint64_t offset) const {
  if (!m_pBase || offset >= m_size) return nullptr;
  // The search is limited to the bytes left in the image, so text that runs up to the end without
  // a zero gives null instead of a read beyond the block.
  const void* end = std::memchr(m_pBase + offset, 0, m_size - static_cast<size_t>(offset));
  return end ? reinterpret_cast<const char*>(m_pBase + offset) : nullptr;
}

// Null forgets the image, and an image with nothing loaded has the same effect, as its base and
// end are null. Only addresses are taken, so a later load needs a new call.
void WAD_SetImage(const GameImage* image) {
  s_pWADBase = image ? image->Base() : nullptr;
  s_pWADEnd = image ? image->End() : nullptr;
}

bool WAD_Contains(const void* p) {
  auto* q = static_cast<const uint8_t*>(p);
  return s_pWADBase && q >= s_pWADBase && q <= s_pWADEnd;
}

// ---------------------------------------------------------------------------
// Container and chunks

bool GameFile_CheckForm(const GameImage& image, GameFileError* error) {
  if (!image.Loaded()) return Fail(error, image.Name(), 0, "no data file loaded");
  const size_t size = image.Size();
  if (size < 8) {
    return Fail(error, image.Name(), 0,
                GameFile_Format("file of %zu bytes is too short for a data file (the FORM header needs 8)", size));
  }
  if (std::memcmp(image.Base(), "FORM", 4) != 0) {
    return Fail(error, image.Name(), 0,
                "not a data file: expected the tag \"FORM\", found \"" +
                    Printable(reinterpret_cast<const char*>(image.Base()), 4) + "\"");
  }
  uint32_t formSize = image.U32(4);
  // The size word does not count the tag and itself: a file of 1000 bytes must store 992. The
  // length test above keeps size - 8 from wrapping. The message prints the word as signed, so
  // 0xffffffff shows as -1.
  if (formSize != size - 8) {
    // The system's own text; the file size never exceeds 2^32 + 8 here.
    std::string what =
        size <= INT_MAX ? GameFile_Format("Error attempting to load wad file with unexpected size %d szFORM %d\n",
                                 static_cast<int>(size), static_cast<int>(formSize))
                        : GameFile_Format("Error attempting to load wad file with unexpected size %zu szFORM %d\n", size,
                                 static_cast<int>(formSize));
    what.pop_back();  // the trailing newline belongs to the console, not the error text
    return Fail(error, image.Name(), 4, std::move(what));
  }
  return true;
}

// Compares exactly four bytes, case included, so the argument must have at least four.
bool GameChunk::Is(const char* fourLetters) const { return std::memcmp(tag, fourLetters, 4) == 0; }

std::string GameChunk::PrintableTag() const { return Printable(tag, 4); }

GameChunkWalker::GameChunkWalker(const GameImage& image, bool includeEmpty)
    : m_image(image), m_includeEmpty(includeEmpty) {
  // A constructor cannot return the failure, so it is kept: the first Next() returns false, and
  // Failed() and Error() tell why.
  if (!GameFile_CheckForm(image, &m_error)) m_failed = true;
}

bool GameChunkWalker::Next(GameChunk* chunk) {
  // Both ends are final: once the walk has failed or finished, further calls return false and
  // leave *chunk as it was.
  if (m_failed || m_done) return false;
  const size_t size = m_image.Size();
  while (m_offset < size) {
    const size_t at = m_offset;
    // The tag and size need 8 bytes. With a file of 20 bytes and a chunk starting at 16, only 4
    // are left and the walk fails there.
    if (!m_image.Has(at, 8)) {
      m_failed = true;
      return Fail(&m_error, m_image.Name(), at,
                  GameFile_Format("chunk header cut short: the file ends %zu bytes into it", size - at));
    }
    uint32_t dataSize = m_image.U32(at + 4);
    // Has() subtracts instead of adding, so a stored size close to 2^32 cannot wrap round and
    // pass.
    if (!m_image.Has(at + 8, dataSize)) {
      m_failed = true;
      return Fail(&m_error, m_image.Name(), at,
                  GameFile_Format("chunk \"%s\" of %u bytes runs past the end of the file (%zu bytes left after its header)",
                         Printable(reinterpret_cast<const char*>(m_image.Base() + at), 4).c_str(), dataSize,
                         size - at - 8));
    }
    // Moves on before the test for an empty chunk, since `continue` would otherwise meet the same
    // chunk for ever. No padding is skipped: a chunk at 8 with 12 data bytes is followed by one at
    // 28.
    m_offset = at + 8 + dataSize;
    if (dataSize == 0 && !m_includeEmpty) continue;
    std::memcpy(chunk->tag, m_image.Base() + at, 4);
    chunk->tag[4] = 0;
    chunk->offset = at;
    chunk->dataOffset = at + 8;
    chunk->size = dataSize;
    // Points into the image and is valid only until that block is freed.
    chunk->data = m_image.Base() + at + 8;
    return true;
  }
  m_done = true;
  return false;
}

// ---------------------------------------------------------------------------
// String table

bool ReadStringTable(const GameImage& image, const GameChunk& chunk, GameStringTable* table, GameFileError* error) {
  if (chunk.size < 4) {
    return Fail(error, image.Name(), chunk.offset,
                GameFile_Format("string table chunk \"%s\" of %u bytes has no room for its count", chunk.PrintableTag().c_str(),
                       chunk.size));
  }
  uint32_t count = image.U32(chunk.dataOffset);
  // The 1 stands for the count word. A chunk of 16 bytes holds at most 3 entries, (3 + 1) * 4 =
  // 16. The sum is made in 64 bits, as a count of 0xffffffff would wrap to 0 in 32.
  if ((static_cast<uint64_t>(count) + 1) * 4 > chunk.size) {
    return Fail(error, image.Name(), chunk.dataOffset,
                GameFile_Format("string table of %u entries does not fit its chunk of %u bytes", count, chunk.size));
  }
  // The table keeps the address of the image object, which must stay loaded and in place while the
  // table is used. The entries are not looked at here; Get() checks each one when asked.
  table->image = &image;
  table->count = count;
  table->tableOffset = chunk.dataOffset + 4;
  return true;
}

const char* GameStringTable::Get(uint32_t index, uint32_t* length) const {
  if (!image || index >= count) return nullptr;
  // The table entry is a file offset that leads to the length word; the text starts 4 bytes after
  // that.
  uint64_t entry = image->U32(tableOffset + static_cast<size_t>(index) * 4);
  if (!image->Has(entry, 4)) return nullptr;
  uint32_t n = image->U32(static_cast<size_t>(entry));
  // The text and its terminator must lie inside the image, the terminator where the length says.
  if (!image->Has(entry + 4, static_cast<uint64_t>(n) + 1)) return nullptr;
  const char* text = reinterpret_cast<const char*>(image->Base() + entry + 4);
  // Only the byte at the stated length is tested. Zeros before it are accepted, so strlen of the
  // result can be smaller than *length.
  if (text[n] != 0) return nullptr;
  if (length) *length = n;
  return text;
}

// ---------------------------------------------------------------------------
// Header chunk

uint32_t GameHeader_RoomOrderWord(int dataVersion) {
  // The count sits behind the fixed words, so it moves as versions add some: version 10 adds word
  // 25, version 11 words 26-27, version 12 words 28-29, version 13 word 30 and version 14 word 31.
  // A new fixed word needs a new step here, and GameHeader_MinimumSize follows by itself.
  if (dataVersion < 8) return 11;
  if (dataVersion < 10) return 25;
  if (dataVersion == 10) return 26;
  if (dataVersion == 11) return 28;
  if (dataVersion == 12) return 30;
  if (dataVersion == 13) return 31;
  return 32;
}

uint32_t GameHeader_MinimumSize(int dataVersion) {
  // The + 1 is the count word, and the 44 are the 40 bytes of afterRoomOrder plus the 4-byte
  // speed. Version 7 needs 12 * 4 = 48 bytes, version 14 needs 33 * 4 + 44 = 176.
  return (GameHeader_RoomOrderWord(dataVersion) + 1) * 4 + (dataVersion >= 14 ? 44 : 0);
}

namespace {

// Resolves the string offset held in header word `word`; 0 gives `none`.
bool HeaderString(const GameImage& image, const GameChunk& chunk, uint32_t word, const char* field, const char* none,
                  const char** out, GameFileError* error) {
  // The word is read without a check, so the caller must first have compared the chunk's size with
  // GameHeader_MinimumSize.
  const size_t at = chunk.dataOffset + 4 * static_cast<size_t>(word);
  uint32_t offset = image.U32(at);
  if (offset == 0) {
    *out = none;
    return true;
  }
  // StringAt gives null both for an offset outside the file and for a missing terminator; testing
  // the offset first lets each have its own message.
  if (offset >= image.Size()) {
    return Fail(error, image.Name(), at,
                GameFile_Format("%s (header word %u) points at offset %u, outside the file of %zu bytes", field, word, offset,
                       image.Size()));
  }
  const char* text = image.StringAt(offset);
  if (!text) {
    return Fail(error, image.Name(), at,
                GameFile_Format("%s (header word %u) at offset %u has no terminating zero before the end of the file", field,
                       word, offset));
  }
  *out = text;
  return true;
}

}  // namespace

bool ReadGameHeader(const GameImage& image, const GameChunk& chunk, bool inAWindow, GameHeader* header,
                    GameFileError* error) {
  // Filled locally and moved out at the very end, so a failure on the way leaves *header
  // untouched.
  GameHeader h;
  h.pChunk = chunk.data;
  h.chunkOffset = chunk.dataOffset;
  h.chunkSize = chunk.size;
  std::memcpy(h.tag, chunk.tag, sizeof h.tag);

  // The version sits in the first word, so that word must be there before anything else.
  if (chunk.size < 4) {
    return Fail(error, image.Name(), chunk.offset,
                GameFile_Format("header chunk \"%s\" of %u bytes has no room for its version word",
                       chunk.PrintableTag().c_str(), chunk.size));
  }
  const size_t base = chunk.dataOffset;
  // Does no bounds check. Word 0 is covered by the test above, the other fixed words by the
  // minimum size below, and the room indices by the room-order check.
  auto word = [&](uint32_t n) { return image.U32(base + 4 * static_cast<size_t>(n)); };
  uint32_t w0 = word(0);
  // A first word of 0x00000f01 gives quiet 1 and data version 15; the upper 16 bits are not used.
  h.quiet = static_cast<uint8_t>(w0 & 0xff);
  h.dataVersion = static_cast<uint8_t>((w0 >> 8) & 0xff);
  const int v = h.dataVersion;

  const uint32_t needed = GameHeader_MinimumSize(v);
  if (chunk.size < needed) {
    return Fail(error, image.Name(), chunk.offset,
                GameFile_Format("header chunk \"%s\" of %u bytes is too short for data version %d (it needs at least %u)",
                       chunk.PrintableTag().c_str(), chunk.size, v, needed));
  }

  if (const uint32_t at = word(1); at != 0 && at < image.Size()) h.fileName = image.StringAt(at);
  if (!HeaderString(image, chunk, 2, "configuration name", "Default", &h.configName, error)) return false;
  h.lastInstanceId = static_cast<int32_t>(word(3));
  h.lastTileId = static_cast<int32_t>(word(4));
  h.gameId = static_cast<int32_t>(word(5));
  for (uint32_t i = 0; i < 4; ++i) h.w6_9[i] = word(6 + i);
  if (!HeaderString(image, chunk, 10, "game name", nullptr, &h.gameName, error)) return false;

  if (v >= 8) {
    h.windowWidth = word(15);
    h.windowHeight = word(16);
    h.infoFlags = word(17);
    // Cleared in the stored copy, so everything that reads infoFlags later sees the windowed
    // choice; the image itself is unchanged.
    if (inAWindow) h.infoFlags &= ~GameHeader::kInfoFullScreen;
    h.w18 = word(18);
    // Taken as raw bytes in file order, unlike the words around it.
    std::memcpy(h.w19_22.data(), chunk.data + 19 * 4, h.w19_22.size());
    h.w23_24 = Read64(image, base + 23 * 4);
  }
  if (v >= 10 && !HeaderString(image, chunk, 25, "display name", nullptr, &h.displayName, error)) return false;
  if (v >= 11) h.w26_27 = Read64(image, base + 26 * 4);
  h.featureFlags = v >= 12 ? static_cast<int64_t>(Read64(image, base + 28 * 4)) : -1;
  if (v >= 13) h.w30 = word(30);
  if (v >= 14) h.w31 = word(31);
  h.newLayout = v >= 15;

  // Room order: a count, then that many indices, at a version-dependent word.
  const uint32_t roomWord = GameHeader_RoomOrderWord(v);
  h.roomOrderOffset = base + 4 * static_cast<size_t>(roomWord);
  const uint32_t roomCount = word(roomWord);
  // `needed` already counts the bytes behind the list, so they are checked here as well: version
  // 14 with 3 rooms needs 176 + 12 = 188. The sum is made in 64 bits, where 4 * 0x40000000 does
  // not wrap to 0, and it comes before the resize so that a false count cannot demand a huge
  // vector.
  const uint64_t withRooms = static_cast<uint64_t>(needed) + 4 * static_cast<uint64_t>(roomCount);
  if (withRooms > chunk.size) {
    return Fail(error, image.Name(), h.roomOrderOffset,
                GameFile_Format("room order of %u rooms runs past the end of header chunk \"%s\" of %u bytes", roomCount,
                       chunk.PrintableTag().c_str(), chunk.size));
  }
  h.roomOrder.resize(roomCount);
  for (uint32_t i = 0; i < roomCount; ++i) h.roomOrder[i] = static_cast<int32_t>(word(roomWord + 1 + i));

  if (v >= 14) {
    // Skips the count and the indices. In version 14 with 3 rooms this is chunk byte 128 + 4 + 12
    // = 144; the 40 bytes end at 184 and the speed fills 184 to 187, the last of the 188 bytes
    // checked above.
    const size_t after = h.roomOrderOffset + 4 + 4 * static_cast<size_t>(roomCount);
    std::memcpy(h.afterRoomOrder.data(), image.Base() + after, h.afterRoomOrder.size());
    uint32_t bits = image.U32(after + h.afterRoomOrder.size());
    float speed;
    // Copies the bit pattern instead of converting the number: 0x42700000 becomes 60.0.
    std::memcpy(&speed, &bits, sizeof speed);
    h.gameSpeed = speed;
    h.hasGameSpeed = true;
  }

  *header = std::move(h);
  return true;
}

// ---------------------------------------------------------------------------
// Header pass

bool ReadHeaderChunks(const GameImage& image, bool inAWindow, GameFileHeaderPass* pass, GameFileError* error) {
  *pass = GameFileHeaderPass{};
  // Done before any check, so the image stays remembered even when the pass fails.
  WAD_SetImage(&image);
  GameChunkWalker walker(image);
  GameChunk chunk;
  while (walker.Next(&chunk)) {
    // Chunks may come in any order, because the header finds its texts by file offset and not
    // through the string table. When a kind occurs twice the later chunk replaces the earlier, and
    // tags not named here are passed over.
    if (chunk.Is("STRG")) {
      g_pQuietConsole->Output("ID_STRG\n");
      if (!ReadStringTable(image, chunk, &pass->strings, error)) return false;
      pass->hasStrings = true;
    } else if (chunk.Is("CODE")) {
      g_pQuietConsole->Output("Code_Load()\n");
      pass->hasCode = true;
    } else if (chunk.Is("GEN8") || chunk.Is("GEN7") || chunk.Is("GENL")) {
      g_pQuietConsole->Output("Get Header Information\n");
      if (!ReadGameHeader(image, chunk, inAWindow, &pass->header, error)) return false;
      pass->hasHeader = true;
    }
  }
  // Next() returns false for a fault as well as for the end of the file. This test comes before
  // the one for a missing header, so a broken chunk is reported as itself.
  if (walker.Failed()) {
    if (error) *error = walker.Error();
    return false;
  }
  if (!pass->hasHeader) return Fail(error, image.Name(), image.Size(), "no header chunk (\"GEN8\") in the file");
  return true;
}

// ---------------------------------------------------------------------------
// Description

std::string GameHeader_Describe(const GameHeader& h) {
  std::string out;
  auto line = [&out](const std::string& text) { out += text + "\n"; };
  const int v = h.dataVersion;
  // chunkOffset is that of the data, and the tag lies 8 bytes earlier. The test keeps a header
  // that was never filled, with offset 0, from wrapping to a huge number.
  line(GameFile_Format("header chunk: \"%s\" at byte offset %zu, %u bytes", Printable(h.tag, 4).c_str(),
              h.chunkOffset >= 8 ? h.chunkOffset - 8 : 0, h.chunkSize));
  line(GameFile_Format("data version: %d", v));
  line(GameFile_Format("quiet byte: %u", h.quiet));
  // Joined on directly, because GameFile_Format would cut a long name at 1023 bytes. The same
  // holds for the other names and the room list.
  out += "configuration name: " + std::string(h.configName ? h.configName : "") + "\n";
  line(GameFile_Format("last instance id: %d", h.lastInstanceId));
  line(GameFile_Format("last tile id: %d", h.lastTileId));
  line(GameFile_Format("game id: %d", h.gameId));
  line(GameFile_Format("words 6-9: %u %u %u %u", h.w6_9[0], h.w6_9[1], h.w6_9[2], h.w6_9[3]));
  out += "game name: " + std::string(h.gameName ? h.gameName : "(none)") + "\n";
  // The version tests match those in ReadGameHeader, so fields the file did not carry are left
  // out. The feature flags are the exception: before version 12 they print as sixteen f digits.
  if (v >= 8) {
    line(GameFile_Format("window size: %u x %u", h.windowWidth, h.windowHeight));
    line(GameFile_Format("info flags: 0x%08x", h.infoFlags));
    line(GameFile_Format("word 18: %u", h.w18));
    std::string bytes;
    for (uint8_t b : h.w19_22) bytes += GameFile_Format(" %02x", b);
    out += "words 19-22:" + bytes + "\n";
    line(GameFile_Format("words 23-24: 0x%016llx", static_cast<unsigned long long>(h.w23_24)));
  }
  if (v >= 10) out += "display name: " + std::string(h.displayName ? h.displayName : "(none)") + "\n";
  if (v >= 11) line(GameFile_Format("words 26-27: 0x%016llx", static_cast<unsigned long long>(h.w26_27)));
  line(GameFile_Format("feature flags: 0x%016llx", static_cast<unsigned long long>(h.featureFlags)));
  if (v >= 13) line(GameFile_Format("word 30: %u", h.w30));
  if (v >= 14) line(GameFile_Format("word 31: %u", h.w31));
  std::string rooms;
  for (int32_t r : h.roomOrder) rooms += GameFile_Format(" %d", r);
  out += GameFile_Format("room order (%zu):", h.roomOrder.size()) + rooms + "\n";
  if (h.hasGameSpeed) line(GameFile_Format("game speed: %g", h.gameSpeed));
  line(GameFile_Format("newer code layout: %s", h.newLayout ? "yes" : "no"));
  return out;
}
