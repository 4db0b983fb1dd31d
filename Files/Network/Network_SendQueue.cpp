// The outgoing queue of a stream socket: sends that never wait for the peer,
// and the sends that do until their time-out (see Network_Socket.h).
#include "Network/Network_Socket.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <vector>

#include <sys/mman.h>

// Under the address checker the pool's blocks are marked off limits (gcc
// says it runs with __SANITIZE_ADDRESS__, clang through __has_feature).
#if defined(__SANITIZE_ADDRESS__)
#define CORVID_SENDQUEUE_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVID_SENDQUEUE_CHECKED 1
#endif
#endif
#if defined(CORVID_SENDQUEUE_CHECKED)
#include <sanitizer/asan_interface.h>
#endif

#include "Base/Base_Console.h"
#include "Network/Network_SendQueue.h"
#include "Network/Network_WebSocketFrame.h"

#include "Network/Network_SocketInternal.h"

using namespace network_socket;

long tgSocket::SendAll(const void* bytes, size_t count) {
  if (m_handle == kNoSocket) return -1;
  // A stream's bytes go through its queue; a datagram goes whole at once or
  // not at all. Neither waits for the peer or the kernel, whatever the
  // socket's send time-out says.
  if (Network_IsStreamKind(m_kind)) return QueueSend(bytes, count);
  const long n = Send(bytes, count);
  return n == long(count) ? n : -1;
}

bool tgSocket::SendFirst(const void* bytes, size_t count) {
  // Nothing of the queue has gone while the connection was being made.
  const bool wasEmpty = !HasOut();
  if (!m_out.Prepend(bytes, count)) return false;
  NoteBusy();
  if (wasEmpty) m_outProgressAt = sockNowUs();
  m_firstOut = count;
  if (!FlushFirst()) return false;
  // What follows goes as far as the pass allows, once the first bytes have
  // gone.
  return m_firstOut > 0 || FlushOut();
}

bool tgSocket::FlushFirst() {
  // A pass whose allowance is spent (its time, on a busy machine, or its
  // bytes, on other queues) would leave them queued, and no pass offers the
  // queue of a socket in its handshake: the peer would wait for them until
  // the handshake timed out. They are a few bytes, sent once.
  while (m_firstOut > 0 && HasOut()) {
    size_t count = 0;
    const uint8_t* bytes = m_out.Front(&count);
    const long n = Send(bytes, std::min(count, m_firstOut));
    if (n > 0) {
      m_out.Consume(size_t(n));
      m_firstOut -= std::min(m_firstOut, size_t(n));
      m_outProgressAt = sockNowUs();
      m_outTaken += uint64_t(n);
      continue;
    }
    // The kernel full: the handshake's next pass offers them again.
    if (n < 0 && m_handle != kNoSocket && sockWouldBlock(sockSys().LastError())) return true;
    m_out.Clear();
    m_firstOut = 0;
    return false;
  }
  m_firstOut = 0;
  return true;
}

// ---------------------------------------------------------------------------
// The queue's blocks

struct SendQueue::Block {
  Block* next;
  size_t capacity;  // its mapping's bytes less this bookkeeping
  size_t begin;     // the first byte not yet taken
  size_t end;       // one past the last byte written
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
};
static_assert(sizeof(SendQueue::Block) == SendQueue::kBlockHeader);

namespace {

// All queues together (see Network_SendQueue.h).
std::atomic<uint64_t> s_sendQueueTotal{0};
std::atomic<size_t> s_sendQueuesHolding{0};
std::atomic<uint64_t> s_sendQueueCopied{0};

// The mappings' sizes: a whole number of 4 KiB pages, at most 256 KiB. A
// size class is a number of pages (class 0: one page).
constexpr size_t kPage = size_t(4) << 10;
constexpr int kSizeClasses = int((SendQueue::kMaxBlock + SendQueue::kBlockHeader) / kPage);
static_assert(size_t(kSizeClasses) * kPage == SendQueue::kMaxBlock + SendQueue::kBlockHeader);
static_assert(SendQueue::kMinBlock + SendQueue::kBlockHeader == kPage);

size_t MappingOf(const SendQueue::Block* b) { return b->capacity + SendQueue::kBlockHeader; }

// The class of the smallest mapping that holds `capacity` bytes of a block's
// own (at most kMaxBlock).
int ClassFor(size_t capacity) {
  return int(std::min<size_t>((capacity + SendQueue::kBlockHeader + kPage - 1) / kPage, kSizeClasses)) - 1;
}

int ClassOf(const SendQueue::Block* b) { return ClassFor(b->capacity); }

// A free block's bytes are off limits to the address checker until a queue
// takes it again (its bookkeeping stays readable: the lists link through it).
void HideBytes(SendQueue::Block* b, bool hide) {
#if defined(CORVID_SENDQUEUE_CHECKED)
  if (hide)
    __asan_poison_memory_region(b->Bytes(), b->capacity);
  else
    __asan_unpoison_memory_region(b->Bytes(), b->capacity);
#else
  (void)b;
  (void)hide;
#endif
}

// The free blocks (see Network_SendQueue.h): the pool, a list for each size
// class, and the dropped storage waiting for passes, in the order it was
// dropped; both linked through the blocks' own `next`.
struct BlockStore {
  std::mutex mutex;
  SendQueue::Block* pooled[kSizeClasses] = {};
  SendQueue::Block* droppedFirst = nullptr;
  SendQueue::Block* droppedLast = nullptr;
  // Dropped blocks the pool had no room for, to be given back: highest
  // address first once sorted, so that the lowest go first and neighbours
  // go in one call (the kernel's cost is mostly per call, not per page).
  std::vector<SendQueue::Block*> toReturn;
  bool toReturnSorted = true;
  uint64_t toReturnBytes = 0;  // their mappings
  // How many of them are of each size class.
  uint32_t toReturnOfClass[kSizeClasses] = {};
  std::atomic<uint64_t> pooledBytes{0};
  std::atomic<uint64_t> droppedBytes{0};
  std::atomic<uint64_t> mappedBytes{0};
  std::atomic<uint64_t> mappings{0};  // made since the process started
  std::atomic<uint64_t> returnedBytes{0};
};
BlockStore s_store;
thread_local bool t_deferReleases = false;

// Gives a free block's pages back to the system.
void ReturnBlock(SendQueue::Block* b) {
  const size_t mapping = MappingOf(b);
  HideBytes(b, false);
  ::munmap(b, mapping);
  s_store.mappedBytes -= mapping;
  s_store.returnedBytes += mapping;
}

// Into the pool when it has room for the block (false: it has none).
bool PoolBlock(SendQueue::Block* b) {
  const size_t mapping = MappingOf(b);
  if (s_store.pooledBytes.load() + mapping > SendQueue::PoolBound()) return false;
  HideBytes(b, true);
  const int c = ClassOf(b);
  b->next = s_store.pooled[c];
  s_store.pooled[c] = b;
  s_store.pooledBytes += mapping;
  return true;
}

// Dropped storage waiting on the list (see BlockStore) goes into the pool
// while it has room, oldest first, and the rest is set aside to be given
// back, until `done` says to stop. Under the store's mutex.
template <class Done>
void SortDropped(Done done) {
  while (SendQueue::Block* b = s_store.droppedFirst) {
    if (done()) break;
    s_store.droppedFirst = b->next;
    if (!s_store.droppedFirst) s_store.droppedLast = nullptr;
    if (PoolBlock(b)) {
      s_store.droppedBytes -= b->capacity;
      continue;
    }
    s_store.toReturn.push_back(b);
    s_store.toReturnSorted = false;
    s_store.toReturnBytes += MappingOf(b);
    ++s_store.toReturnOfClass[ClassOf(b)];
  }
}

// The smallest block of class `from` or larger among the dropped blocks
// waiting to be given back, taken off their list (the highest address of
// that class, when they are in order: the give-back goes from the lowest);
// null when there is none. Any larger one will do: it would be given back
// otherwise, so a small queue on it holds no memory that the queues would
// not hold anyway. Under the store's mutex.
SendQueue::Block* TakeDroppedOfClass(int c) {
  std::vector<SendQueue::Block*>& blocks = s_store.toReturn;
  for (size_t i = 0; i < blocks.size(); ++i) {
    SendQueue::Block* b = blocks[i];
    if (ClassOf(b) != c) continue;
    blocks.erase(blocks.begin() + long(i));
    --s_store.toReturnOfClass[c];
    s_store.toReturnBytes -= MappingOf(b);
    s_store.droppedBytes -= b->capacity;
    return b;
  }
  return nullptr;
}

SendQueue::Block* TakeDropped(int from) {
  int c = from;
  while (c < kSizeClasses && s_store.toReturnOfClass[c] == 0) ++c;
  return c == kSizeClasses ? nullptr : TakeDroppedOfClass(c);
}

// The largest block of a class below `below` among those waiting to be given
// back, taken off their list; null when there is none. Under the store's
// mutex.
SendQueue::Block* TakeDroppedBelow(int below) {
  int c = below - 1;
  while (c >= 0 && s_store.toReturnOfClass[c] == 0) --c;
  return c < 0 ? nullptr : TakeDroppedOfClass(c);
}

// The first pooled block of the classes `from` to `to` (either way round:
// up from the smallest large enough, down from the largest too small),
// taken out of the pool; null when none. Under the store's mutex.
SendQueue::Block* TakePooled(int from, int to) {
  const int step = from <= to ? 1 : -1;
  for (int c = from; from <= to ? c <= to : c >= to; c += step) {
    SendQueue::Block* b = s_store.pooled[c];
    if (!b) continue;
    s_store.pooled[c] = b->next;
    s_store.pooledBytes -= MappingOf(b);
    HideBytes(b, false);
    return b;
  }
  return nullptr;
}

// A block of at least `capacity` bytes, its bookkeeping cleared: the pool's
// smallest that is large enough, else one of the dropped storage's (what
// waits to be given back is as good as the pool's: the queues' memory does
// not grow while a dropped crowd's is still held), else the largest smaller
// one the pool or the dropped storage has (the queue chains as many as it
// needs: a crowd's queues refilled take the memory its last queues let go,
// whatever sizes those blocks had, rather than mapping new pages beside a
// full pool), else a pooled one more than twice the size, else a new
// mapping; null when none can be had.
SendQueue::Block* TakeBlock(size_t capacity) {
  const int wanted = ClassFor(capacity);
  // Up to twice the size: a small queue does not sit on a large block.
  const int largest = std::min(kSizeClasses, 2 * wanted + 2);
  SendQueue::Block* b = nullptr;
  {
    std::lock_guard<std::mutex> guard(s_store.mutex);
    // What waits on the list of dropped storage is sorted first (into the
    // pool while it has room): a few stores a block.
    SortDropped([] { return false; });
    b = TakePooled(wanted, largest - 1);
    if (!b) b = TakeDropped(wanted);
    if (!b && wanted > 0) b = TakePooled(wanted - 1, 0);
    if (!b) b = TakeDroppedBelow(wanted);
    // Last, a larger one than a small queue should sit on: pooled memory is
    // mapped and touched already, and the pool keeps no more than its bound.
    if (!b && largest < kSizeClasses) b = TakePooled(largest, kSizeClasses - 1);
  }
  if (!b) {
    const size_t mapping = size_t(wanted + 1) * kPage;
    // Its pages made present in the one call (MAP_POPULATE): touching them
    // one by one as the copy reaches them took a fault each, which on a
    // virtual machine costs far more than the kernel filling them at once.
    void* pages =
        ::mmap(nullptr, mapping, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (pages == MAP_FAILED) return nullptr;
    s_store.mappedBytes += mapping;
    ++s_store.mappings;
    b = static_cast<SendQueue::Block*>(pages);
    b->capacity = mapping - SendQueue::kBlockHeader;
  }
  b->next = nullptr;
  b->begin = b->end = 0;
  return b;
}

}  // namespace

bool SendQueue::Append(const void* bytes, size_t count) { return AppendWith(bytes, count, nullptr); }

bool SendQueue::AppendMasked(const void* bytes, size_t count, const uint8_t key[4]) {
  return AppendWith(bytes, count, key);
}

bool SendQueue::AppendWith(const void* bytes, size_t count, const uint8_t* maskKey) {
  if (count == 0) return true;
  // The blocks for what the last one cannot take come first, all of them or
  // none: a queue that cannot grow keeps what it held and takes nothing.
  // They grow with the queue (a small one for a game's usual few bytes,
  // large ones for a large backlog), never past kMaxBlock, and are not
  // cleared (every byte is written before it is sent).
  Block* const tail = m_last;
  const size_t room = tail ? tail->capacity - tail->end : 0;
  Block* chain = nullptr;
  Block* chainLast = nullptr;
  size_t added = 0;
  while (room + added < count) {
    const size_t wanted = count - room - added;
    Block* b = TakeBlock(std::min(kMaxBlock, std::max({wanted, kMinBlock, (m_size + added) / 4})));
    if (!b) {
      if (chain) Release(chain, chainLast, added);
      return false;
    }
    if (chainLast)
      chainLast->next = b;
    else
      chain = b;
    chainLast = b;
    added += b->capacity;
  }
  if (chain) {
    if (m_last)
      m_last->next = chain;
    else
      m_first = chain;
    m_last = chainLast;
    m_capacity += added;
  }
  if (m_size == 0) ++s_sendQueuesHolding;
  const auto* p = static_cast<const uint8_t*>(bytes);
  size_t left = count;
  for (Block* b = room ? tail : chain; left > 0; b = b->next) {
    const size_t n = std::min(left, b->capacity - b->end);
    std::memcpy(b->Bytes() + b->end, p, n);
    if (maskKey) WebSocket_Mask(b->Bytes() + b->end, n, maskKey, count - left);
    b->end += n;
    p += n;
    left -= n;
  }
  m_size += count;
  s_sendQueueTotal += count;
  s_sendQueueCopied += count;
  return true;
}

bool SendQueue::Prepend(const void* bytes, size_t count) {
  if (count == 0) return true;
  if (count > kMinBlock) return false;
  Block* b = TakeBlock(count);
  if (!b) return false;
  std::memcpy(b->Bytes(), bytes, count);
  b->end = count;
  b->next = m_first;
  m_first = b;
  if (!m_last) m_last = b;
  m_capacity += b->capacity;
  if (m_size == 0) ++s_sendQueuesHolding;
  m_size += count;
  s_sendQueueTotal += count;
  s_sendQueueCopied += count;
  return true;
}

const uint8_t* SendQueue::Front(size_t* count) const {
  if (!m_first) {
    *count = 0;
    return nullptr;
  }
  *count = m_first->end - m_first->begin;
  return m_first->Bytes() + m_first->begin;
}

void SendQueue::Consume(size_t count) {
  if (count >= m_size) {
    // Drained: the storage goes (a game keeps few bytes queued most of the
    // time, and a thousand clients would keep it all).
    Clear();
    return;
  }
  m_size -= count;
  s_sendQueueTotal -= count;
  while (count > 0 && m_first) {
    const size_t n = std::min(count, m_first->end - m_first->begin);
    m_first->begin += n;
    count -= n;
    if (m_first->begin < m_first->end) break;
    Block* done = m_first;
    m_first = done->next;
    if (!m_first) m_last = nullptr;
    m_capacity -= done->capacity;
    done->next = nullptr;
    Release(done, done, done->capacity);
  }
}

void SendQueue::Clear() {
  if (m_size > 0) {
    s_sendQueueTotal -= m_size;
    --s_sendQueuesHolding;
  }
  if (m_first) Release(m_first, m_last, m_capacity);
  m_first = m_last = nullptr;
  m_size = m_capacity = 0;
}

void SendQueue::Release(Block* first, Block* last, size_t bytes) {
  std::lock_guard<std::mutex> guard(s_store.mutex);
  if (!t_deferReleases) {
    // Outside a pass (a script's own call): pooled while the pool has room;
    // the rest waits for the passes like a pass's drops, so that a script
    // that destroys a crowd's sockets, or whose sends empty large queues,
    // gives nothing back to the system in its own call (each call to the
    // kernel's unmapping also interrupts the process's other processors).
    Block* b = first;
    while (b) {
      Block* next = b->next;
      if (!PoolBlock(b)) break;
      bytes -= b->capacity;
      b = next;
    }
    if (!b) return;
    first = b;
  }
  // The whole chain goes on the list at once: the pass pays nothing for its
  // size.
  if (s_store.droppedLast)
    s_store.droppedLast->next = first;
  else
    s_store.droppedFirst = first;
  s_store.droppedLast = last;
  s_store.droppedBytes += bytes;
}

uint64_t SendQueue::TotalBytes() { return s_sendQueueTotal.load(); }
size_t SendQueue::QueuesHolding() { return s_sendQueuesHolding.load(); }
uint64_t SendQueue::CopiedBytes() { return s_sendQueueCopied.load(); }
uint64_t SendQueue::DroppedBytes() { return s_store.droppedBytes.load(); }
uint64_t SendQueue::PooledBytes() { return s_store.pooledBytes.load(); }
uint64_t SendQueue::PoolBound() { return s_socksendTotal / 2; }
uint64_t SendQueue::MappedBytes() { return s_store.mappedBytes.load(); }
uint64_t SendQueue::Mappings() { return s_store.mappings.load(); }
uint64_t SendQueue::ReturnedBytes() { return s_store.returnedBytes.load(); }

bool SendQueue::DeferReleases(bool on) {
  const bool before = t_deferReleases;
  t_deferReleases = on;
  return before;
}

size_t SendQueue::ReleaseDropped(size_t atMost, int64_t untilUs) {
  // The list first, oldest first: into the pool while it has room (a few
  // stores a block), the rest set aside to be given back.
  {
    std::lock_guard<std::mutex> guard(s_store.mutex);
    // Past the time, only what the pages' budget can give back.
    SortDropped([&] { return s_store.toReturnBytes >= atMost && Clock_GetMicroseconds() >= untilUs; });
    if (!s_store.toReturnSorted) {
      std::sort(s_store.toReturn.begin(), s_store.toReturn.end(), std::greater<Block*>());
      s_store.toReturnSorted = true;
    }
  }
  // Then the pages, a run of neighbouring blocks a call, the lowest first,
  // while the bytes stay within `atMost` (a run at least) and the clock
  // allows.
  size_t returned = 0;
  for (;;) {
    uint8_t* run = nullptr;
    size_t bytes = 0;
    {
      std::lock_guard<std::mutex> guard(s_store.mutex);
      std::vector<Block*>& blocks = s_store.toReturn;
      if (blocks.empty()) break;
      if (returned > 0 && (returned + MappingOf(blocks.back()) > atMost || Clock_GetMicroseconds() >= untilUs)) break;
      size_t capacities = 0;
      run = reinterpret_cast<uint8_t*>(blocks.back());
      while (!blocks.empty() && reinterpret_cast<uint8_t*>(blocks.back()) == run + bytes) {
        Block* b = blocks.back();
        if (bytes > 0 && returned + bytes + MappingOf(b) > atMost) break;
        bytes += MappingOf(b);
        capacities += b->capacity;
        --s_store.toReturnOfClass[ClassOf(b)];
        blocks.pop_back();
      }
      if (blocks.empty()) blocks.shrink_to_fit();
      s_store.droppedBytes -= capacities;
      s_store.toReturnBytes -= bytes;
    }
    ::munmap(run, bytes);
    s_store.mappedBytes -= bytes;
    s_store.returnedBytes += bytes;
    returned += bytes;
  }
  return returned;
}

void SendQueue::EmptyPool() {
  ReleaseDropped(SIZE_MAX, INT64_MAX);
  for (int c = 0; c < kSizeClasses; ++c) {
    for (;;) {
      Block* b;
      {
        std::lock_guard<std::mutex> guard(s_store.mutex);
        b = s_store.pooled[c];
        if (!b) break;
        s_store.pooled[c] = b->next;
        s_store.pooledBytes -= MappingOf(b);
      }
      ReturnBlock(b);
    }
  }
}

// ---------------------------------------------------------------------------
// The pass's allowance

namespace network_socket {
namespace {
thread_local sockOutPass* t_sockoutPass = nullptr;
std::atomic<uint64_t> s_sockoutPasses{0};

// The rate at which the kernel has been taking the passes' sends: bytes and
// microseconds of the recent sends (halved as they grow, so that the rate
// follows what the kernel does now: a cold page costs a copy far more than
// a warm one). Under SocketMutex.
uint64_t s_sendRateBytes = 0;
int64_t s_sendRateUs = 0;
constexpr int64_t kSendRateSpan = 20000;
}  // namespace

sockOutPass::sockOutPass() : m_outermost(t_sockoutPass == nullptr) {
  if (!m_outermost) return;
  m_serial = ++s_sockoutPasses;
  m_sendLeft = kNetworkPassSendBytes;
  m_startedAt = sockNowUs();
  m_sendUntil = m_startedAt + kNetworkPassSendTime;
  m_dropsLeft = kNetworkPassDrops;
  m_deferredBefore = SendQueue::DeferReleases(true);
  t_sockoutPass = this;
}

sockOutPass::~sockOutPass() {
  if (!m_outermost) return;
  t_sockoutPass = nullptr;
  // The lines told, as few writes as the console's line allows.
  for (size_t at = 0; at < m_told.size();) {
    size_t end = at;
    for (size_t next; end < m_told.size() && (next = m_told.find('\n', end)) != std::string::npos &&
                      (end == at || next + 1 - at <= kConsoleLineMax);)
      end = next + 1;
    if (end == at) end = m_told.size();
    g_pDebugConsole->Output("%.*s", int(end - at), m_told.data() + at);
    at = end;
  }
  SendQueue::DeferReleases(m_deferredBefore);
  // Giving back takes what is left of the pass's time, at most
  // kNetworkPassFreeTime (and one call to the kernel at least): a pass that
  // spent its time sending leaves the rest to quieter ones.
  if (SendQueue::DroppedBytes() > 0)
    SendQueue::ReleaseDropped(kNetworkPassFreeBytes,
                              std::min(sockNowUs() + kNetworkPassFreeTime, m_startedAt + kNetworkPassOutTime));
}

sockOutPass* sockOutPass::Current() { return t_sockoutPass; }

void sockTell(const char* format, ...) {
  char line[kConsoleLineMax + 1];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;
  if (sockOutPass* pass = t_sockoutPass)
    pass->m_told.append(line, std::min(size_t(n), sizeof line - 1));
  else
    g_pDebugConsole->Output("%s", line);
}

bool sockOutPass::TakeDrop() {
  if (m_dropsLeft == 0) return false;
  const int64_t now = sockNowUs();
  if (m_dropsLeft == kNetworkPassDrops) m_dropUntil = now + kNetworkPassOutTime;
  if (now >= m_dropUntil) return false;
  --m_dropsLeft;
  return true;
}

bool sockOutPass::MayDrop() const {
  return m_dropsLeft == kNetworkPassDrops || (m_dropsLeft > 0 && sockNowUs() < m_dropUntil);
}

bool sockOutPass::TakeNewcomer(int32_t takenByServer) {
  const int64_t now = sockNowUs();
  // Within what is left of the pass's time, at most the newcomers' own.
  if (m_newcomers == 0)
    m_newcomersUntil = std::min(now + kNetworkPassNewcomerTime, m_startedAt + kNetworkPassOutTime);
  const bool shareSpent = m_newcomers >= kNetworkPassNewcomers || now >= m_newcomersUntil;
  if (takenByServer >= kNetworkPassNewcomersLeast && shareSpent) return false;
  ++m_newcomers;
  return true;
}

size_t sockOutPass::SendAllowance() {
  if (m_sendLeft == 0) return 0;
  m_allowanceAt = sockNowUs();
  if (m_allowanceAt >= m_sendUntil) return 0;
  // What the kernel takes in the time left, once the rate is known (a clock
  // that stands still, as a test's, never limits).
  size_t most = std::min(m_sendLeft, kNetworkPassSendChunk);
  if (s_sendRateUs > 0) {
    const uint64_t inTime = s_sendRateBytes * uint64_t(m_sendUntil - m_allowanceAt) / uint64_t(s_sendRateUs);
    most = size_t(std::min<uint64_t>(most, std::max<uint64_t>(inTime, kNetworkPassSendLeast)));
  }
  return std::min(most, m_sendLeft);
}

void sockOutPass::Sent(size_t count, int64_t endUs) {
  m_sendLeft -= count < m_sendLeft ? count : m_sendLeft;
  if (endUs <= m_allowanceAt) return;
  s_sendRateBytes += count;
  s_sendRateUs += endUs - m_allowanceAt;
  if (s_sendRateUs > kSendRateSpan) {
    s_sendRateBytes /= 2;
    s_sendRateUs /= 2;
  }
}

std::vector<uint8_t>& sockStaging() {
  thread_local std::vector<uint8_t> staging;
  return staging;
}

}  // namespace network_socket

// ---------------------------------------------------------------------------
// The socket's queue

bool tgSocket::FlushOut() {
  // Within a networking pass, at most what the pass may still move, and a
  // queue the kernel has refused in this pass already is not offered again.
  sockOutPass* const pass = sockOutPass::Current();
  if (pass && (m_outFullPass == pass->Serial() || WaitsForRoom())) return true;
  while (HasOut()) {
    size_t count = 0;
    const uint8_t* bytes = m_out.Front(&count);
    if (pass) {
      // A send at a time of at most kNetworkPassSendChunk, so that the
      // pass's time is looked at often enough to keep to it.
      count = std::min(count, pass->SendAllowance());
      if (count == 0) break;  // the next pass goes on
    }
    const long n = Send(bytes, count);
    if (n > 0) {
      m_out.Consume(size_t(n));
      m_outProgressAt = sockNowUs();
      m_outTaken += uint64_t(n);
      if (pass) pass->Sent(size_t(n), m_outProgressAt);
      if (size_t(n) < count) {
        // The kernel is full for now.
        if (pass) m_outFullPass = pass->Serial();
        StartWaitingForRoom(true);
        break;
      }
      m_outWaitWritable = false;
      continue;
    }
    if (n < 0 && m_handle != kNoSocket && sockWouldBlock(sockSys().LastError())) {
      if (pass) m_outFullPass = pass->Serial();
      StartWaitingForRoom(false);
      break;
    }
    // A failed connection: what waits can never arrive.
    m_out.Clear();
    return false;
  }
  return true;
}

void tgSocket::StartWaitingForRoom(bool tookBytes) {
  if (tookBytes || !m_outWaitWritable) m_outHeldAtFull = kHeldNotRead;
  m_outWaitWritable = true;
}

void tgSocket::NoteHeldWhileWaiting() {
  if (m_outHeldAtFull == kHeldNotRead) m_outHeldAtFull = sockSys().Unacknowledged(m_handle);
}

bool tgSocket::PeerAcknowledgedSinceFull(int64_t nowUs) {
  const int64_t held = sockSys().Unacknowledged(m_handle);
  if (held < 0 || m_outHeldAtFull < 0 || held >= m_outHeldAtFull) return false;
  m_outHeldAtFull = held;
  m_outProgressAt = nowUs;
  return true;
}

bool tgSocket::OutStalledSince(int64_t nowUs) const {
  return HasOut() && nowUs - m_outProgressAt > s_socksendStall;
}

bool tgSocket::OutStalled(int64_t nowUs) const {
  if (!OutStalledSince(nowUs)) return false;
  // In a pass, only a queue offered to the kernel in it and refused: one the
  // pass had no allowance left for has not been tried.
  const sockOutPass* pass = sockOutPass::Current();
  return !pass || m_outFullPass == pass->Serial();
}

bool Network_SendQueueRefuses(size_t queued, size_t count) {
  // An empty queue takes one packet of any size: the kernel takes what it
  // will of it at once, and a peer that keeps up is never refused.
  if (queued == 0) return false;
  // The socket's own bound.
  if (queued + count > s_socksendQueue) return true;
  // The bound of all queues together. Past it no queue grows, however late
  // its socket came: the queues pass it by at most the one packet an empty
  // queue takes. Past half of it, a socket whose queue would pass its share
  // (the bound divided among the queues holding bytes and one more) waits,
  // so that those that do not read fill it but for a share, and a peer that
  // reads slowly, or the next to come, still has room. Storage dropped and
  // not yet given back does not count: the queues take it before any new
  // memory (see SendQueue), so it shuts out no one.
  const uint64_t held = SendQueue::TotalBytes();
  if (held + count > s_socksendTotal) return true;
  if (held + count > s_socksendTotal / 2) {
    const uint64_t share = s_socksendTotal / (uint64_t(SendQueue::QueuesHolding()) + 1);
    return queued + count > share;
  }
  return false;
}

bool tgSocket::RefuseQueued(size_t count) {
  const bool refuse = Network_SendQueueRefuses(OutBytes(), count);
  if (refuse) ++m_sendsRefused;
  return refuse;
}

long tgSocket::QueueSend(const void* head, size_t headCount, const void* body, size_t bodyCount) {
  if (m_handle == kNoSocket) return -1;
  const size_t total = headCount + bodyCount;
  if (Opening()) {
    // Until the connection (and its handshake) is made, the packet waits in
    // the queue as it would behind a full kernel.
    if (RefuseQueued(total)) return -1;
    if (!HasOut()) m_outProgressAt = sockNowUs();
    if (!m_out.Append(head, headCount) || !m_out.Append(body, bodyCount)) return FailQueue();
    m_outPeak = std::max(m_outPeak, OutBytes());
    NoteBusy();
    return long(total);
  }
  if (HasOut() && !FlushOut()) return -1;
  if (RefuseQueued(total)) return -1;
  const uint8_t* parts[2] = {static_cast<const uint8_t*>(head), static_cast<const uint8_t*>(body)};
  const size_t counts[2] = {headCount, bodyCount};
  const bool wasEmpty = !HasOut();
  for (int i = 0; i < 2; ++i) {
    size_t sent = 0;
    // Straight to the kernel while nothing waits; the rest is queued.
    while (!HasOut() && sent < counts[i]) {
      const long n = Send(parts[i] + sent, counts[i] - sent);
      if (n > 0) {
        sent += size_t(n);
        m_outTaken += uint64_t(n);
        continue;
      }
      if (n < 0 && sockWouldBlock(sockSys().LastError())) {
        StartWaitingForRoom(true);
        break;
      }
      m_out.Clear();
      return -1;
    }
    if (sent < counts[i] && !m_out.Append(parts[i] + sent, counts[i] - sent)) return FailQueue();
  }
  if (wasEmpty && HasOut()) m_outProgressAt = sockNowUs();
  m_outPeak = std::max(m_outPeak, OutBytes());
  // A server's client with bytes waiting needs its server's passes.
  if (HasOut()) NoteBusy();
  return long(total);
}

long tgSocket::FailQueue() {
  // The packet is begun on the stream (or behind bytes that are), so its
  // end cannot be refused: the connection goes rather than carry half.
  g_pDebugConsole->Output("Socket(%d): no memory to queue %zu bytes, connection closed\n", int(m_id), OutBytes());
  m_out.Clear();
  Close();
  return -1;
}

void tgSocket::DropStalled(int32_t id) {
  // The peer has taken nothing for the bound, though it may have read some
  // before: what it took in all tells a slow reader from one that stopped.
  Network_NoteLoss(NetworkLoss_Dropped,
                   "Socket(%d): the peer took none of the %zu bytes waiting for it in %.3g s (the send stall bound); "
                   "it took %llu bytes in all, connection closed\n",
                   int(id), OutBytes(), double(s_socksendStall) / 1e6, (unsigned long long)m_outTaken);
  m_out.Clear();
}

#undef CORVID_SENDQUEUE_CHECKED
