// Buffers: blocks of raw bytes with a cursor, read and written as typed
// values (integers of 8 to 64 bits, half, single and double floats, booleans,
// texts) or as plain bytes. Scripts reach them through the buffer table
// (Buffer_Manager.h); engine code uses the same objects as its general byte
// container (buffered files, saved games, the value layer's binary form).
//
// Five kinds:
//   fixed   typed writes stop at the end (status -2)
//   grow    typed writes past the end double the buffer
//   wrap    typed reads and writes continue at offset 0 past the end
//   fast    byte-only typed access, one bounds test per byte
//   vbuffer behaves exactly like fixed
// All multi-byte values are little-endian. Typed reads and writes first round
// the position up to the buffer's alignment; peek, poke, fill, copy, load and
// base64 decode work at offsets and leave the position alone.
//
// A buffer has no lock of its own: one thread works on it at a time (the main
// thread, or the asynchronous job that holds a reference on it).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Base/Base_Hash.h"
#include "Code/Code_RValue.h"
#include "MemoryManager/MemoryManager.h"
#include "Support/Support_Stream.h"

// The largest size a buffer takes: its block, which also holds up to 512
// bytes of alignment slack, within the bound of one block a script sizes (as
// a ds_grid's cells are). Creating or resizing past it is refused before
// anything is allocated; growth, loads, decompression and decoding stop
// there.
constexpr int64_t kBuffer_MaxSize = int64_t(kMemoryManager_ScriptBlockBound) - 512;

// Inflation's bounds (Inflate_Allowance and the work count) live with the
// streams, Support/Support_Stream.h, so that every inflater below the
// buffers keeps the same rule; a buffer's largest size is their cap.
static_assert(kInflate_MaxOutput == kBuffer_MaxSize, "inflation stops at a buffer's largest size");

// Data types (the codes scripts pass).
enum : int32_t {
  eBuffer_U8 = 1,
  eBuffer_S8 = 2,
  eBuffer_U16 = 3,
  eBuffer_S16 = 4,
  eBuffer_U32 = 5,
  eBuffer_S32 = 6,
  eBuffer_F16 = 7,
  eBuffer_F32 = 8,
  eBuffer_F64 = 9,
  eBuffer_Bool = 10,
  eBuffer_String = 11,  // the text and its NUL
  eBuffer_U64 = 12,
  eBuffer_Text = 13,    // the text without NUL
};

// Kinds.
enum : int32_t {
  eBuffer_Fixed = 0,
  eBuffer_Grow = 1,
  eBuffer_Wrap = 2,
  eBuffer_Fast = 3,
  eBuffer_VBuffer = 4,
};

// Status of the typed operations.
enum : int32_t {
  eBufferStatus_Done = 0,
  eBufferStatus_Invalid = -1,    // bad data type, a string without text, or (read) no room
  eBufferStatus_NoRoom = -2,     // at or past the end of a buffer that cannot take the value
  eBufferStatus_WrongType = -4,  // a byte-only operation asked for another data type
};

// Bases of IBuffer::Seek.
enum : int32_t {
  eBufferSeek_Start = 0,
  eBufferSeek_Relative = 1,
  eBufferSeek_End = 2,
};

// Bytes of a data type: 1 for 1, 2 and 10; 2 for 3, 4 and 7; 4 for 5, 6 and
// 8; 8 for 9 and 12; 0 for the texts and every other number.
int32_t Buffer_SizeOfType(int32_t type);
// IEEE binary16 conversions. FloatToHalf narrows to single precision first and
// rounds half away from zero; magnitudes from 65520 up give infinity.
uint16_t FloatToHalf(double x);
// The exact binary16 value as the 32 bits of a single float.
uint32_t HalfToFloat(uint16_t half);
// The alignment a request gives: the smallest power of two not below
// (requested modulo 512), at least 1 (3 gives 4, 600 gives 128, 512 gives 1).
int32_t Buffer_RoundAlignment(int32_t requested);

class IBuffer {
 public:
  // A zero-filled buffer of size bytes whose data starts on an alignment
  // boundary; owns its storage.
  IBuffer(int32_t size, int32_t kind, int32_t alignment);
  // A buffer over memory the caller supplies (no rounding of the start);
  // owns it when `owns` is set.
  IBuffer(void* memory, int32_t size, int32_t kind, int32_t alignment, bool owns);
  // An empty grow buffer: size 0, alignment 1, no storage.
  IBuffer();
  virtual ~IBuffer();
  IBuffer(const IBuffer&) = delete;
  IBuffer& operator=(const IBuffer&) = delete;

  // Typed write of one value at the (aligned) position. Status.
  virtual int32_t Write(int32_t type, RValue* value);
  // Copies count bytes at the position (data type 1 only; no alignment, no
  // wrap). Status.
  virtual int32_t WriteBlock(int32_t type, const void* source, int32_t count);
  // Typed read at the (aligned) position into result, which becomes the
  // number -3 when there is no room. Status.
  virtual int32_t Read(int32_t type, RValue* result);
  // Moves the position (eBufferSeek_*); the position afterwards.
  virtual int32_t Seek(int32_t base, int32_t offset);
  // Typed read / write at an offset: no alignment, the position stays.
  virtual void Peek(int32_t offset, int32_t type, RValue* result);
  virtual void Poke(int32_t offset, int32_t type, RValue* value);
  // Writes size used bytes from offset (negative size: all) as one whole file
  // in the save area, replacing it atomically. True when the file is in place.
  virtual bool Save(const char* name, int32_t offset, int32_t size);
  // Copies sourceSize bytes (negative: to the end) of a file, from the save
  // area or else the bundle, to destOffset. Only those bytes are read. False
  // for a missing file, an http(s) address, or a part past the bound of one
  // block (refused before anything is read).
  virtual bool Load(const char* name, int32_t sourceOffset, int32_t sourceSize, int32_t destOffset);
  virtual void Base64Encode(RValue* result, int32_t offset, int32_t size);
  // False (and nothing changed) for a text that is empty or not base64.
  virtual bool Base64Decode(const char* text, int32_t destOffset, int32_t count);
  // Digests of a range of the whole buffer; a buffer of size 0 leaves result.
  virtual void MD5(RValue* result, int32_t offset, int32_t size);
  virtual void SHA1(RValue* result, int32_t offset, int32_t size);
  virtual void CRC32(RValue* result, int32_t offset, int32_t size);
  // New size (contents kept up to the smaller size, the rest zero); the new
  // used size. Refused (a message on the debug console, nothing changed)
  // while the bytes are pinned.
  virtual int32_t Resize(int32_t newSize);
  // Copies bytes of this buffer into another (see IBuffer_CopyFromMemory).
  virtual void Copy(int32_t sourceOffset, int32_t size, IBuffer* dest, int32_t destOffset);
  // Repeats one value over a range: every stride bytes (stride > 0) or at
  // every alignment boundary; gaps are zeroed when zeroGaps is set.
  virtual void Fill(int32_t offset, int32_t size, int32_t type, RValue* value, int32_t stride, bool zeroGaps);
  // Surface pixels into the buffer at the position / from offset into the
  // surface (Buffer/Buffer_Surface.cpp).
  virtual void GetSurface(int32_t surface);
  virtual void SetSurface(int32_t surface, int32_t offset);
  // Rows [firstRow, firstRow + rowCount) of the surface (clipped to its
  // height) from their place in the surface's image at offset; nothing unless
  // the whole image fits in the buffer, as SetSurface.
  void SetSurfaceRows(int32_t surface, int32_t offset, int32_t firstRow, int32_t rowCount);
  // A zlib stream of a range of the used bytes in a new memory-manager block
  // (the caller frees it), or null; *outCount gets its length.
  virtual uint8_t* Compress(int32_t offset, int32_t size, int32_t* outCount);
  // The inflated used bytes in a new block, or null for data that is not a
  // whole zlib stream or that would inflate past Inflate_Allowance of the
  // bytes read ("inflate failed with error:-4 output too large", refused as
  // soon as the output passes it); *outCount gets the length.
  virtual uint8_t* Decompress(int32_t* outCount);

  // Raw transfer of elementSize x count bytes at the position; the bytes
  // moved.
  int32_t WriteBytes(const void* source, int32_t elementSize, int32_t count);
  int32_t ReadBytes(void* dest, int32_t elementSize, int32_t count);
  // A text as data type 11 through the scratch value; a null text is written
  // as the one-character text 0x04. Status.
  int32_t WriteString(const char* text);
  // Reads data type 11: a new copy of the text (MemoryManager_Free), or null.
  char* ReadString();

  int32_t GetPosition() const { return m_Position; }
  int32_t GetSize() const { return m_Size; }
  int32_t GetUsedSize() const { return m_UsedSize; }
  uint8_t* GetData() const { return m_pData; }

  // Fields, in the order engine code knows them.
  uint8_t* m_pRawData = nullptr;  // the block, freed when owned
  int32_t m_StorageSize = 0;      // bytes allocated: size + alignment
  uint8_t* m_pData = nullptr;     // first byte of the contents
  int32_t m_Size = 0;
  int32_t m_Alignment = 1;        // a power of two, 1 .. 512
  int32_t m_Type = eBuffer_Grow;  // kind
  int32_t m_Position = 0;
  int32_t m_UsedSize = 0;         // high-water mark of bytes written, never above size
  int32_t m_WrapPhase = 0;        // wrap buffers: offset of this pass from an alignment boundary
  RValue m_Scratch;               // passes one value through the typed operations
  bool m_OwnsStorage = true;
  // Pending asynchronous operations using the buffer; while above 0 the
  // buffer table does not free it (BufferManager_AddRef / _Release).
  std::atomic<int32_t> m_RefCount{0};
  // Deleted from the table while referenced: freed by the last release.
  bool m_DeletePending = false;
  // Readers of the bytes in place (sounds playing them): while above 0 the
  // bytes may not move, so Resize refuses.
  std::atomic<int32_t> m_PinCount{0};

 protected:
  // Rounds the position up to the alignment for a typed access and brings it
  // inside a wrap buffer. False when the access has no room (a grow buffer
  // being written always has).
  bool AlignPosition(bool forWrite);
  // Stores / fetches n bytes at offset, continuing at 0 past the end;
  // StoreWrapped lets the used size grow over the bytes stored.
  void StoreWrapped(int64_t offset, const uint8_t* bytes, int64_t n);
  void FetchWrapped(int64_t offset, uint8_t* bytes, int64_t n) const;
  // Grows a grow buffer by doubling until `needed` bytes fit.
  bool GrowFor(int64_t needed);
  void GrowUsed(int64_t end);
  // The range of the used bytes that Save, Base64Encode and Compress take.
  void UsedRange(int32_t* offset, int32_t* size) const;
  void ReleaseScratch();
};

// The kinds fixed, grow, wrap and vbuffer.
class Buffer_Standard : public IBuffer {
 public:
  using IBuffer::IBuffer;
};

// The kind fast: byte-only typed access, no alignment, wrap or growth.
class Buffer_Fast : public IBuffer {
 public:
  using IBuffer::IBuffer;
  int32_t Write(int32_t type, RValue* value) override;
  int32_t Read(int32_t type, RValue* result) override;
  void Peek(int32_t offset, int32_t type, RValue* result) override;
  void Poke(int32_t offset, int32_t type, RValue* value) override;
};

// Copies count bytes (negative: all) of source from sourceOffset into buffer
// at destOffset: growing a grow buffer when `resize` is set, continuing at
// offset 0 past the end of the destination (destWrap) or of the source
// (sourceWrap), else clipping. The offset just past the last byte written, or
// -1. The position does not move; the used size grows.
int32_t IBuffer_CopyFromMemory(IBuffer* buffer, const void* source, int32_t sourceLength, int32_t sourceOffset,
                               int32_t count, int32_t destOffset, bool resize, bool destWrap, bool sourceWrap);
// The same copy between two plain blocks.
int32_t Buffer_CopyMemoryRange(void* dest, int32_t destLength, const void* source, int32_t sourceLength,
                               int32_t sourceOffset, int32_t count, int32_t destOffset, bool destWrap,
                               bool sourceWrap);

// The text from offset up to the first NUL before the end (or the end) as a
// script string in result; its length. With the buffer built-ins
// (Buffer_Manager.cpp), which make the script strings.
int64_t ReadTextAt(const IBuffer* b, int64_t offset, RValue* result);
