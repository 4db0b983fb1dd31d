// The bytes a stream socket has yet to hand to the kernel, in blocks: a send
// copies its bytes in once, and taking bytes from the front lets go of the
// blocks they emptied, so neither costs more than the bytes it moves, however
// many are held. Nothing held is ever moved or copied again.
//
// The queues of all sockets are counted together (under SocketMutex, like
// the sockets themselves): the bytes they hold, how many hold any, and the
// bytes ever copied into them.
//
// The blocks are mappings of their own (4 KiB to 256 KiB, in whole pages),
// never the C heap's: the heap may hand a crowd's freed blocks back to
// the system all at once, in whichever free() happens to join them, and
// giving a mapping back costs the same for each block (its pages). A new
// mapping's pages are made present by the call that maps it, not faulted in
// one by one as the copy reaches them. A block a queue lets go goes to a
// pool of free blocks (still mapped and touched, so a queue that takes one
// again neither maps nor faults), which later queues take before anything
// new is mapped, up to PoolBound(): one of the size they ask for, else a
// larger one up to twice that, else (a queue chains blocks) the largest
// smaller one, so that a crowd's queues filled again take what the last
// ones let go whatever its blocks' sizes. What the pool has no room for is
// never given back to the system by the call that lets it go: it waits on
// a list, and the networking passes pool it or give it back a budget at a
// time (ReleaseDropped), so that a crowd's queues emptied or dropped
// together, in a pass or by a script's own calls, are no single call's or
// pass's work. While its thread runs a networking pass, everything a queue
// lets go (a block emptied, or the whole queue dropped, cleared or gone
// with its socket) goes to that list, and the pass's end sorts it. Until
// it is given back, later queues take what waits there (after the pool's
// blocks large enough, before anything new is mapped), so the queues'
// memory does not grow while a dropped crowd's is still held. Neither it
// nor the pool counts against the bound of all queues: both are the memory
// the next queued bytes take (the pool adds at most PoolBound() to what the
// queues hold; the dropped storage was held by queues, and goes to later
// ones or back to the system), and counting them would refuse sends while
// their memory sits ready for them.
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
  // As Append, each byte XORed as it is copied with the WebSocket mask key,
  // the key's first byte on the first byte (a client's masked payload).
  bool AppendMasked(const void* bytes, size_t count, const uint8_t key[4]);
  // Copies `count` bytes (at most kMinBlock) in ahead of those held, none of
  // which may have been taken yet: false, with nothing taken, when the
  // memory for them cannot be had.
  bool Prepend(const void* bytes, size_t count);
  // The first bytes held, as one run (*count of them; null when empty).
  const uint8_t* Front(size_t* count) const;
  // Takes `count` bytes (at most Size()) from the front.
  void Consume(size_t count);
  // Drops everything held; its storage is pooled, or left to the passes to
  // pool or give back (see above).
  void Clear();
  // The storage held: what is held and at most two blocks more (the front
  // block's part already taken, the last block's part not yet filled).
  size_t Capacity() const { return m_capacity; }
  // A block's own bookkeeping, at the start of its mapping.
  static constexpr size_t kBlockHeader = 32;
  // The bytes of the largest block and of the smallest (a mapping of 256 KiB
  // or of a 4 KiB page, less the bookkeeping); smaller ones for small
  // queues.
  static constexpr size_t kMaxBlock = (size_t(256) << 10) - kBlockHeader;
  static constexpr size_t kMinBlock = (size_t(4) << 10) - kBlockHeader;
  // The most the pool of free blocks keeps for later queues (their mappings'
  // bytes): half the bound of all queues (Network_SendQueueTotal), half of
  // what a crowd of peers that stopped reading fill them to before their
  // shares are refused, so that the next crowd takes much of the last one's
  // memory rather than new pages (on a busy virtual machine mapping and
  // touching a MiB cost 2 to 2.5 ms, giving it back 0.2 to 0.5 ms) while
  // an idle server keeps no more than that.
  static uint64_t PoolBound();

  // All queues of the process together.
  static uint64_t TotalBytes();
  static size_t QueuesHolding();
  static uint64_t CopiedBytes();
  // Dropped storage neither pooled nor given back yet (its blocks' bytes).
  static uint64_t DroppedBytes();
  // The bytes of the free blocks in the pool, of all the blocks' mappings
  // (in queues, pooled or dropped), and given back to the system since the
  // process started.
  static uint64_t PooledBytes();
  static uint64_t MappedBytes();
  static uint64_t ReturnedBytes();
  // The mappings made since the process started (each a block new to the
  // queues).
  static uint64_t Mappings();
  // While on (a networking pass), everything this thread's queues let go
  // goes to the list of dropped storage, the pool's share too; what it was
  // before.
  static bool DeferReleases(bool on);
  // Dropped storage: into the pool while it has room, oldest first, and the
  // rest given back to the system, lowest addresses first, neighbouring
  // blocks in one call, while the bytes given back stay within `atMost` and
  // the clock (Clock_GetMicroseconds) is before `untilUs` (one call at least
  // when any waits, however late): the bytes given back.
  static size_t ReleaseDropped(size_t atMost, int64_t untilUs);
  // Gives the dropped storage and the pool's blocks back to the system (the
  // process's end, tests).
  static void EmptyPool();

  // A block of storage (defined with the queue's code).
  struct Block;

 private:
  bool AppendWith(const void* bytes, size_t count, const uint8_t* maskKey);

  Block* m_first = nullptr;
  Block* m_last = nullptr;
  size_t m_size = 0;
  size_t m_capacity = 0;
  // Lets go of the chain `first` ... `last` (linked, the last's `next` null;
  // `bytes` the blocks' capacities together): pooled as far as the pool has
  // room, the rest handed to the list of dropped storage; all of it to the
  // list while releases are deferred.
  static void Release(Block* first, Block* last, size_t bytes);
};
