// Buffered files: whole files in memory, written back on close; files only
// read, read through a window.
#include "IO/IO_File.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Base/Base_Console.h"
#include "Base/Base_SaveArea.h"
#include "FileSystem/FileSystem.h"
#include "MemoryManager/MemoryManager.h"

namespace {

// Files travel as 32-bit sizes: the data stays below 2 GiB.
constexpr int64_t kMaxFileSize = INT_MAX - 1;

struct OpenMode {
  bool text = false;
  bool read = false;
  bool write = false;
  bool append = false;
};

OpenMode ParseMode(const char* mode) {
  OpenMode m;
  if (!mode) return m;
  m.text = std::strchr(mode, 't') != nullptr;
  m.read = std::strchr(mode, 'r') != nullptr;
  m.write = std::strchr(mode, 'w') != nullptr || std::strchr(mode, '+') != nullptr;
  if (std::strchr(mode, 'a')) m.read = m.write = m.append = true;
  return m;
}

char* CopyText(const char* text) {
  size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(MemoryManager_Alloc(n, "LoadSaveFOpen", __LINE__, false));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

// A file over a block of size + 1 bytes whose last byte is zero (taken over),
// or over an empty block when data is null.
BufferedFile* NewFile(void* data, int64_t size) {
  if (!data) {
    data = MemoryManager_Alloc(1, "LoadSaveFOpen", __LINE__, true);
    size = 0;
    if (!data) return nullptr;
  }
  BufferedFile* file = new BufferedFile{static_cast<uint8_t*>(data), size, size, 0, false, nullptr, false, false};
  return file;
}

// Makes room for the data to reach end bytes; the block grows geometrically
// so that byte-by-byte writing stays linear. Bytes past the size are zero.
bool Reserve(BufferedFile* file, int64_t end) {
  if (end <= file->capacity) return true;
  if (end > kMaxFileSize) return false;
  int64_t capacity = file->capacity < 64 ? 64 : file->capacity + file->capacity / 2;
  if (capacity < end) capacity = end;
  if (capacity > kMaxFileSize) capacity = kMaxFileSize;
  void* grown = MemoryManager_Realloc(file->data, static_cast<size_t>(capacity) + 1, "LoadSaveFOpen", __LINE__);
  if (!grown) return false;
  file->data = static_cast<uint8_t*>(grown);
  std::memset(file->data + file->size, 0, static_cast<size_t>(capacity - file->size) + 1);
  file->capacity = capacity;
  return true;
}

// Finishes an open: the byte-order mark of a text read, the position of an
// append, the write-back target.
BufferedFile* Prepare(BufferedFile* file, const OpenMode& mode, const char* writePath, bool loaded) {
  if (!file) return nullptr;
  file->text_mode = mode.text;
  if (loaded && mode.text && file->size >= 3 && file->data[0] == 0xEF && file->data[1] == 0xBB &&
      file->data[2] == 0xBF)
    file->position = 3;
  if (mode.write) {
    if (mode.append) file->position = file->size;
    file->writable = true;
    if (writePath && writePath[0]) file->file_name = CopyText(writePath);
    // A new file is written even when nothing goes into it.
    file->changed = !loaded;
  }
  return file;
}

// ---------------------------------------------------------------------------
// Files read through a window.

// Reads the window from `at` (below the size): a window's bytes, fewer at the
// end, followed by a zero byte. A file that ends early (it was shortened
// since it was opened) ends where its bytes end.
void FillWindow(BufferedFile* file, int64_t at) {
  const int64_t want = std::min(file->capacity, file->size - at);
  const size_t got = FileSystem_ReadFullAt(file->fd, at, file->data, static_cast<size_t>(want));
  file->windowStart = at;
  file->windowLength = static_cast<int64_t>(got);
  file->data[got] = 0;
  if (static_cast<int64_t>(got) < want) file->size = at + static_cast<int64_t>(got);
}

// The bytes at `at` and the number of them that follow in memory (1 or
// more); null at or past the end of the data.
const uint8_t* BytesAt(BufferedFile* file, int64_t at, int64_t* available) {
  if (at < 0 || at >= file->size) return nullptr;
  if (file->fd < 0) {
    *available = file->size - at;
    return file->data + at;
  }
  if (at < file->windowStart || at >= file->windowStart + file->windowLength) {
    FillWindow(file, at);
    if (at >= file->size) return nullptr;
  }
  *available = file->windowStart + file->windowLength - at;
  return file->data + (at - file->windowStart);
}

// A file opened only for reading: kept open and read through a window, the
// first of which is read now. Null when it does not open.
BufferedFile* OpenWindowed(const char* path, bool text) {
  int64_t size = 0;
  const int fd = path && path[0] ? FileSystem_OpenRead(path, &size) : -1;
  if (fd < 0) return nullptr;
  const int64_t window = std::clamp<int64_t>(size, 1, kBufferedFile_Window);
  auto* data =
      static_cast<uint8_t*>(MemoryManager_Alloc(static_cast<size_t>(window) + 1, "LoadSaveFOpen", __LINE__, true));
  if (!data) {
    FileSystem_Close(fd);
    return nullptr;
  }
  auto* file = new BufferedFile{data, size, window, 0, text, nullptr, false, false};
  file->fd = fd;
  if (size > 0) FillWindow(file, 0);
  if (text && file->windowLength >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) file->position = 3;
  return file;
}

// Opens a file only read: false when it is there but does not open (it must
// not be taken for a missing one), true with *file null when it is missing.
bool OpenExistingWindowed(const char* path, bool text, BufferedFile** file) {
  *file = OpenWindowed(path, text);
  return *file || !path || !path[0] || !LoadSave_FileExists(path);
}

}  // namespace

namespace {

// Loads a whole file for an open. False when the file is there but cannot be
// loaded (too large, unreadable): it must not be taken for a missing file
// and replaced with less on close.
bool Load(const char* path, void** block, int* size) {
  *block = nullptr;
  *size = 0;
  if (!path || !path[0]) return true;
  *block = LoadSave_ReadFile(path, size);
  return *block || !LoadSave_FileExists(path);
}

// Makes the file of an open from what was loaded from readPath (block null:
// nothing was).
BufferedFile* Finish(void* block, int size, const OpenMode& m, const char* readPath, const char* writePath) {
  if (m.read && !block && !m.write) return nullptr;
  BufferedFile* file = Prepare(NewFile(block, size), m, writePath, block != nullptr);
  if (!file) {
    MemoryManager_Free(block);
    return nullptr;
  }
  // Read from one place and written to another: the close makes the copy.
  if (block && file->writable && writePath && std::strcmp(readPath, writePath) != 0) file->changed = true;
  return file;
}

}  // namespace

BufferedFile* LoadSave_FOpen(const char* name, const char* mode) {
  if (!name) return nullptr;
  OpenMode m = ParseMode(mode);
  char savePath[kLoadSave_PathSize];
  savePath[0] = '\0';
  if (m.read || m.write) LoadSave_ResolveSavePath(savePath, sizeof savePath, name);
  // A file that could not be written back is not opened for writing.
  if (m.write && !savePath[0]) return nullptr;
  char bundlePath[kLoadSave_PathSize];
  if (m.read && !m.write) {
    // The save area first: a file the game wrote there stands in for the
    // bundle's copy.
    BufferedFile* file = nullptr;
    if (!OpenExistingWindowed(savePath, m.text, &file)) return nullptr;
    if (file) return file;
    LoadSave_ResolveBundlePath(bundlePath, sizeof bundlePath, name);
    return OpenWindowed(bundlePath, m.text);
  }
  void* block = nullptr;
  int size = 0;
  const char* readPath = savePath;
  if (m.read) {
    // The save area first: a file the game wrote there stands in for the
    // bundle's copy.
    if (!Load(savePath, &block, &size)) return nullptr;
    if (!block) {
      LoadSave_ResolveBundlePath(bundlePath, sizeof bundlePath, name);
      if (!Load(bundlePath, &block, &size)) return nullptr;
      readPath = bundlePath;
    }
  }
  return Finish(block, size, m, readPath, m.write ? savePath : nullptr);
}

BufferedFile* LoadSave_FOpenPaths(const char* readPath, const char* writePath, const char* mode) {
  OpenMode m = ParseMode(mode);
  if (m.read && !m.write) return OpenWindowed(readPath, m.text);
  void* block = nullptr;
  int size = 0;
  if (m.read && !Load(readPath, &block, &size)) return nullptr;
  return Finish(block, size, m, readPath, writePath);
}

BufferedFile* LoadSave_FOpenBytes(const void* bytes, size_t n) {
  if (static_cast<int64_t>(n) > kMaxFileSize || (n > 0 && !bytes)) return nullptr;
  auto* block = static_cast<uint8_t*>(MemoryManager_Alloc(n + 1, "LoadSaveFOpen", __LINE__, false));
  if (!block) return nullptr;
  if (n > 0) std::memcpy(block, bytes, n);
  block[n] = 0;
  return NewFile(block, static_cast<int64_t>(n));
}

bool LoadSave_FClose(BufferedFile* file) {
  if (!file) return true;
  bool ok = true;
  if (file->writable && file->file_name && file->changed) {
    // Everything the file holds is written: loaded bytes the script did not
    // overwrite are kept.
    ok = LoadSave_WriteSaveFile(file->file_name, file->data, static_cast<int>(file->size));
    if (!ok) g_pDebugConsole->Output("Error! file '%s' was not written; it keeps its old contents\n", file->file_name);
  }
  FileSystem_Close(file->fd);
  MemoryManager_Free(file->file_name);
  MemoryManager_Free(file->data);
  delete file;
  return ok;
}

size_t LoadSave_FRead(void* destination, size_t size, size_t count, BufferedFile* file) {
  if (!file || !destination || size == 0 || count == 0) return 0;
  const size_t wanted = count > SIZE_MAX / size ? SIZE_MAX : size * count;
  auto* out = static_cast<uint8_t*>(destination);
  size_t n = 0;
  int64_t available = 0;
  while (n < wanted) {
    const uint8_t* bytes = BytesAt(file, file->position, &available);
    if (!bytes) break;
    const size_t take = std::min(wanted - n, static_cast<size_t>(available));
    std::memcpy(out + n, bytes, take);
    n += take;
    file->position += static_cast<int64_t>(take);
  }
  return n;
}

int64_t LoadSave_FSpan(BufferedFile* file, uint8_t a, uint8_t b, int64_t limit, bool* found) {
  *found = false;
  if (!file) return 0;
  int64_t looked = 0;
  int64_t available = 0;
  while (looked < limit) {
    const uint8_t* bytes = BytesAt(file, file->position + looked, &available);
    if (!bytes) return looked;
    const size_t n = static_cast<size_t>(std::min(available, limit - looked));
    const void* hit = std::memchr(bytes, a, n);
    if (b != a) {
      // Only before the first `a`: the earlier of the two ends the span.
      const size_t before = hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - bytes) : n;
      if (const void* other = std::memchr(bytes, b, before)) hit = other;
    }
    if (hit) {
      *found = true;
      return looked + (static_cast<const uint8_t*>(hit) - bytes) + 1;
    }
    looked += static_cast<int64_t>(n);
  }
  return file->position + looked >= file->size ? looked : -1;
}

size_t LoadSave_FWrite(const void* source, size_t size, size_t count, BufferedFile* file) {
  if (!file || !source || size == 0 || count == 0) return 0;
  if (file->fd >= 0) return 0;  // opened only for reading
  if (count > static_cast<size_t>(kMaxFileSize) / size) return 0;
  int64_t n = static_cast<int64_t>(size * count);
  if (file->position > kMaxFileSize - n) return 0;
  int64_t end = file->position + n;
  if (!Reserve(file, end)) return 0;
  // A gap between the old end and the position is zero already (bytes past
  // the size are kept zero).
  std::memcpy(file->data + file->position, source, static_cast<size_t>(n));
  file->position = end;
  if (end > file->size) {
    file->size = end;
    file->data[end] = 0;
  }
  file->changed = true;
  return static_cast<size_t>(n);
}

int64_t LoadSave_FSeek(BufferedFile* file, int64_t offset, int whence) {
  if (!file) return 0;
  switch (whence) {
    case 0: file->position = offset < 0 ? 0 : offset; break;
    case 1:
      if (offset < 0)
        file->position = offset < -file->position ? 0 : file->position + offset;
      else
        file->position = offset > INT64_MAX - file->position ? INT64_MAX : file->position + offset;
      break;
    case 2: {
      int64_t back = offset < 0 ? 0 : offset;
      file->position = file->size - (back < file->size ? back : file->size);
      break;
    }
    default: break;
  }
  return file->position;
}

int64_t LoadSave_FTell(const BufferedFile* file) { return file ? file->position : 0; }

int64_t LoadSave_FSize(const BufferedFile* file) { return file ? file->size : 0; }

bool LoadSave_FEof(const BufferedFile* file) { return !file || file->position >= file->size; }

int LoadSave_FGetc(BufferedFile* file) {
  if (!file) return 0xFF;
  int64_t available = 0;
  const uint8_t* bytes = BytesAt(file, file->position, &available);
  if (!bytes) {
    if (file->position < INT64_MAX) ++file->position;
    return 0xFF;
  }
  ++file->position;
  return *bytes;
}

bool LoadSave_FEoln(BufferedFile* file) {
  int64_t available = 0;
  const uint8_t* bytes = file ? BytesAt(file, file->position, &available) : nullptr;
  return !bytes || *bytes == 13 || *bytes == 10;
}

int LoadSave_FReadReal(BufferedFile* file, double* value) {
  if (value) *value = 0;
  if (!file) return 0;
  int64_t available = 0;
  const uint8_t* bytes = nullptr;
  while ((bytes = BytesAt(file, file->position, &available)) && std::isspace(*bytes)) ++file->position;
  if (!bytes) return 0;
  // The number's text is read from memory up to the window's end: the window
  // is read again from the position when less than half a window of the
  // file is left in it, so every number's text of up to half a window is
  // whole, and a window read serves at least half a window of numbers.
  if (file->fd >= 0 && available < std::min(file->capacity / 2, file->size - file->position)) {
    FillWindow(file, file->position);
    if (!(bytes = BytesAt(file, file->position, &available))) return 0;
  }
  // The data ends in a zero byte, which stops the parse at the end.
  const char* start = reinterpret_cast<const char*>(bytes);
  char* end = nullptr;
  double number = std::strtod(start, &end);
  int consumed = static_cast<int>(end - start);
  file->position += consumed;
  if (value) *value = consumed > 0 ? number : 0;
  return consumed;
}

size_t LoadSave_FWriteText(BufferedFile* file, const char* text) {
  if (!file || !text || !text[0]) return 0;
  size_t length = std::strlen(text);
  size_t lone = 0;
  for (size_t i = 0; i < length; ++i)
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) ++lone;
  if (lone == 0) return LoadSave_FWrite(text, 1, length, file);
  char* copy = static_cast<char*>(MemoryManager_Alloc(length + lone, "LoadSaveFOpen", __LINE__, false));
  if (!copy) return 0;
  size_t out = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) copy[out++] = '\r';
    copy[out++] = text[i];
  }
  size_t written = LoadSave_FWrite(copy, 1, out, file);
  MemoryManager_Free(copy);
  return written;
}
