// The bytes a stream socket has yet to hand to the kernel, in blocks: a send
// copies its bytes in once, and taking bytes from the front frees the blocks
// they emptied, so neither costs more than the bytes it moves, however many
// are held. Nothing held is ever moved or copied again.
//
// The queues of all sockets are counted together (under SocketMutex, like
// the sockets themselves): the bytes they hold, how many hold any, and the
// bytes ever copied into them.
#pragma once

#include <cstddef>
#include <cstdint>

class SendQueue {
 public:
  SendQueue() = default;
  ~SendQueue() { Clear(); }
  SendQueue(const SendQueue&) = delete;
  SendQueue& operator=(const SendQueue&) = delete;

  bool Empty() const { return m_size == 0; }
  size_t Size() const { return m_size; }
  // Copies `count` bytes in behind those held: false, with nothing taken,
  // when the memory for them cannot be had.
  bool Append(const void* bytes, size_t count);
  // The first bytes held, as one run (*count of them; null when empty).
  const uint8_t* Front(size_t* count) const;
  // Takes `count` bytes (at most Size()) from the front.
  void Consume(size_t count);
  // Drops everything held and frees its storage.
  void Clear();
  // The storage held: what is held and at most two blocks more (the front
  // block's part already taken, the last block's part not yet filled).
  size_t Capacity() const { return m_capacity; }
  // The largest block; smaller ones for small queues.
  static constexpr size_t kMaxBlock = size_t(256) << 10;
  static constexpr size_t kMinBlock = size_t(1) << 10;

  // All queues of the process together.
  static uint64_t TotalBytes();
  static size_t QueuesHolding();
  static uint64_t CopiedBytes();

 private:
  struct Block;
  Block* m_first = nullptr;
  Block* m_last = nullptr;
  size_t m_size = 0;
  size_t m_capacity = 0;
};
