// The bytes a stream socket has yet to hand to the kernel, in blocks: a send
// copies its bytes in once, and taking bytes from the front frees the blocks
// they emptied, so neither costs more than the bytes it moves, however many
// are held. Nothing held is ever moved or copied again.
//
// The queues of all sockets are counted together (under SocketMutex, like
// the sockets themselves): the bytes they hold, how many hold any, and the
// bytes ever copied into them.
//
// Storage a queue lets go (a block emptied, or the whole queue dropped,
// cleared or gone with its socket) is freed at once, except while its thread
// runs a networking pass: then the blocks go to a list of dropped storage,
// which passes free a budget at a time (ReleaseDropped), so that a crowd's
// queues emptied or dropped together are no single pass's work. What waits
// there counts against the bound of all queues as long as it is held.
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
  // Drops everything held; its storage is freed now, or later by passes
  // while releases are deferred (see above).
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
  // Dropped storage not freed yet (its blocks' bytes).
  static uint64_t DroppedBytes();
  // While on, queues this thread drops go to the list of dropped storage;
  // what it was before.
  static bool DeferReleases(bool on);
  // Frees dropped storage a block at a time, oldest first, while the bytes
  // freed stay within `atMost` (at least one block is freed when any waits)
  // and the clock (Clock_GetMicroseconds) is before `untilUs`: the bytes
  // freed.
  static size_t ReleaseDropped(size_t atMost, int64_t untilUs);

  // A block of storage (defined with the queue's code).
  struct Block;

 private:
  Block* m_first = nullptr;
  Block* m_last = nullptr;
  size_t m_size = 0;
  size_t m_capacity = 0;
  // Frees the chain `first` ... `last` (linked, the last's `next` null;
  // `bytes` the blocks' capacities together), or hands it to the list of
  // dropped storage while releases are deferred.
  static void Release(Block* first, Block* last, size_t bytes);
};
