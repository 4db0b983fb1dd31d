// Buffered files: a file loaded whole into memory when it is opened, read
// and written there, and written back whole when it is closed. No system
// file stays open in between. The text and binary file built-ins work on
// these, and so does engine code that wants a file in memory.
//
// The data is a byte array whose size is the length of the file and whose
// position is the file position. The position may lie past the size (reads
// there give nothing; a write there fills the gap with zero bytes). The bytes
// are always followed in memory by one zero byte, so a number parse stops at
// the end of the data.
//
// A file opened only for reading is not loaded: it stays open (read-only)
// and is read through a window of kBufferedFile_Window bytes at a time, so a
// file of any size opens at once and costs what is read of it. Its reads
// give what the whole file would (a number's text is read up to half a
// window's length). A file that is loaded to be written back (read and write, append)
// is refused past the bound of one block (LoadSave_ReadFile).
//
// Writing back goes through the save area (LoadSave_WriteSaveFile), which
// replaces the file atomically: the old contents stay whole when the write
// fails. A file that was loaded and never written to is not written back, so
// opening for update and closing leaves it untouched, modification time
// included.
#pragma once

#include <cstddef>
#include <cstdint>

// The bytes a file opened only for reading is read through at a time.
constexpr int64_t kBufferedFile_Window = 64 * 1024;

struct BufferedFile {
  uint8_t* data;      // size bytes followed by a zero byte; capacity + 1 allocated
                      // (read through a window: the window's bytes and a zero byte)
  int64_t size;       // length of the data (of the file, when read through a window)
  int64_t capacity;   // bytes the block can hold before it grows (the window's size)
  int64_t position;   // file position, 0 or more (may lie past the size)
  bool text_mode;     // opened with 't': a UTF-8 byte-order mark was skipped
  char* file_name;    // where the close writes the data; null when not writable
  bool writable;
  bool changed;       // the data differs from the file at file_name
  int fd = -1;               // the file read through a window; -1 when it is held whole
  int64_t windowStart = 0;   // the file offset of data[0] (read through a window)
  int64_t windowLength = 0;  // the bytes of the file in data (read through a window)
};

// Opens a file by a name the save area resolves. Mode letters, each by its
// presence: 't' text, 'r' read, 'w' write, 'a' read, write and append, '+'
// write. Reading looks in the save area first and then in the bundle; a file
// opened for writing is written back into the save area. Null when a file
// that is only read exists nowhere, when a file to be written is refused by
// the sandbox, or when a file that is there cannot be loaded.
BufferedFile* LoadSave_FOpen(const char* name, const char* mode);

// The same with the paths already resolved: the data is read from readPath
// (when the mode reads and readPath names a file) and written back to
// writePath (when the mode writes). Either may be null or empty; a mode that
// writes with no writePath gives a file whose close writes nothing. Null
// when a file that is only read is missing, or when readPath names a file
// that cannot be loaded.
BufferedFile* LoadSave_FOpenPaths(const char* readPath, const char* writePath, const char* mode);

// A read-only file over a copy of n bytes (nothing is ever written back).
BufferedFile* LoadSave_FOpenBytes(const void* bytes, size_t n);

// Writes the file back when it is writable and its data changed, then frees
// it. False when the write-back failed (reported on the debug console); the
// old file is then unchanged. Null is ignored (true).
bool LoadSave_FClose(BufferedFile* file);

// Copies up to size x count bytes at the position; the bytes copied (fewer at
// the end of the data). The position moves past them.
size_t LoadSave_FRead(void* destination, size_t size, size_t count, BufferedFile* file);
// Writes size x count bytes at the position, growing the data as needed;
// the bytes written (0 when the file would reach 2 GiB or memory runs out,
// and for a file opened only for reading).
size_t LoadSave_FWrite(const void* source, size_t size, size_t count, BufferedFile* file);
// The number of bytes from the position up to and including the first byte
// that is `a` or `b` (*found set), looking at no more than `limit` bytes; the
// bytes up to the end of the data when neither comes before it (*found
// clear); -1 when `limit` bytes hold neither and the data goes on. Reads
// (through the window) what it looks at, keeps none of it, and leaves the
// position.
int64_t LoadSave_FSpan(BufferedFile* file, uint8_t a, uint8_t b, int64_t limit, bool* found);
// whence 0: from the start (a negative offset counts as 0); 1: from the
// position (never below 0); 2: back from the end (position = size -
// min(size, offset), a negative offset counting as 0); anything else leaves
// the position. The new position.
int64_t LoadSave_FSeek(BufferedFile* file, int64_t offset, int whence);
int64_t LoadSave_FTell(const BufferedFile* file);
int64_t LoadSave_FSize(const BufferedFile* file);
// True when the position is at or past the size.
bool LoadSave_FEof(const BufferedFile* file);
// The next byte; at or past the end 0xFF, and the position still moves on.
int LoadSave_FGetc(BufferedFile* file);
// True at the end, or when the next byte is CR or LF.
bool LoadSave_FEoln(BufferedFile* file);
// Skips white space, then reads one number as strtod does ("C" locale);
// *value gets it (0 when nothing parses, the position then stays after the
// white space). The number of characters the number took.
int LoadSave_FReadReal(BufferedFile* file, double* value);
// Writes a text with every LF that does not follow a CR written as CR LF;
// the bytes written.
size_t LoadSave_FWriteText(BufferedFile* file, const char* text);
