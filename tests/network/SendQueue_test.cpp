// The outgoing queue's blocks on their own: bytes come out in the order they
// went in across block edges, over the sizes sends queue (a few bytes to
// several blocks) and takes of any size; each byte is copied once; the
// storage stays within what is held and two blocks; and the counts of all
// queues follow every queue's appends, takes and clears. Blocks let go in a
// pass wait, then fill the pool and are given back a budget at a time; the
// pool's blocks, then those waiting to be given back, are taken before
// anything new is mapped, whatever their sizes; a script's own calls give
// nothing back to the system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Network/Network_SendQueue.h"
#include "Network/Network_Socket.h"
#include "support/TestPatience.h"

namespace sendqueue_test {
namespace {

TEST(SendQueue, BytesComeOutInOrderCopiedOnceWithinTheirStorage) {
  struct Case {
    size_t largestAppend;
    size_t largestTake;
  };
  const Case cases[] = {{16, 7}, {2000, 100000}, {70000, 3000}, {SendQueue::kMaxBlock * 3, SendQueue::kMaxBlock * 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE("appends up to " + std::to_string(c.largestAppend) + ", takes up to " + std::to_string(c.largestTake));
    std::mt19937 random(unsigned(c.largestAppend));
    const uint64_t totalBefore = SendQueue::TotalBytes();
    const uint64_t copiedBefore = SendQueue::CopiedBytes();
    const size_t holdingBefore = SendQueue::QueuesHolding();
    SendQueue q;
    std::string expected;  // what the queue holds, from `at` on
    size_t at = 0;
    uint64_t appended = 0;
    uint8_t next = 0;
    // Enough steps to cross many block edges at each size.
    const int steps = c.largestAppend > 100000 ? 60 : 400;
    for (int step = 0; step < steps; ++step) {
      if (random() % 2) {
        std::string bytes(1 + random() % c.largestAppend, '\0');
        for (char& b : bytes) b = char(next++);
        q.Append(bytes.data(), bytes.size());
        expected += bytes;
        appended += bytes.size();
      } else {
        size_t want = 1 + random() % c.largestTake;
        std::string got;
        // What a send takes: runs from the front, as far as they go.
        while (want > 0 && !q.Empty()) {
          size_t run = 0;
          const uint8_t* front = q.Front(&run);
          ASSERT_GT(run, 0u);
          const size_t n = std::min(run, want);
          got.append(reinterpret_cast<const char*>(front), n);
          q.Consume(n);
          want -= n;
        }
        ASSERT_EQ(expected.compare(at, got.size(), got), 0) << "step " << step;
        at += got.size();
      }
      ASSERT_EQ(q.Size(), expected.size() - at);
      ASSERT_LE(q.Capacity(), q.Size() + 2 * SendQueue::kMaxBlock);
      ASSERT_EQ(SendQueue::TotalBytes() - totalBefore, q.Size());
      ASSERT_EQ(SendQueue::QueuesHolding() - holdingBefore, q.Empty() ? 0u : 1u);
    }
    EXPECT_EQ(SendQueue::CopiedBytes() - copiedBefore, appended);
    q.Clear();
    EXPECT_EQ(q.Capacity(), 0u);
    EXPECT_EQ(SendQueue::TotalBytes(), totalBefore);
    EXPECT_EQ(SendQueue::QueuesHolding(), holdingBefore);
  }
}

struct CrowdCase {
  int queues;
  size_t bytes;  // queued in each
};

// Nothing waiting to be given back and nothing pooled: the bytes mapped then.
uint64_t FromAnEmptyPool() {
  SendQueue::ReleaseDropped(SIZE_MAX, INT64_MAX);
  SendQueue::EmptyPool();
  return SendQueue::MappedBytes();
}

TEST(SendQueue, BlocksLetGoInAPassArePooledOrGivenBackABudgetAtATimeAndThePoolIsTakenFirst) {
  const std::vector<CrowdCase> cases =
      testpatience::ShortRuns()
          ? std::vector<CrowdCase>{{500, 100}, {40, 64 * 1024 + 12}, {12, (1u << 20) + 12}}
          : std::vector<CrowdCase>{{2000, 100}, {300, 64 * 1024 + 12}, {100, (1u << 20) + 12}, {10, 5u << 20}};
  const std::string bytes(5u << 20, 'b');
  for (const CrowdCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.queues) + " queues of " + std::to_string(c.bytes) + " bytes");
    const uint64_t mappedBefore = FromAnEmptyPool();
    std::vector<std::unique_ptr<SendQueue>> queues;
    uint64_t capacities = 0;
    for (int q = 0; q < c.queues; ++q) {
      queues.push_back(std::make_unique<SendQueue>());
      ASSERT_TRUE(queues.back()->Append(bytes.data(), c.bytes));
      capacities += queues.back()->Capacity();
    }
    const uint64_t mapped = SendQueue::MappedBytes() - mappedBefore;
    // Each block's mapping is its bytes and a page at most more.
    EXPECT_LE(mapped, capacities + uint64_t(c.queues) * (c.bytes / SendQueue::kMaxBlock + 1) * 4096);

    // All of them let go within a pass: nothing is given back yet, and all
    // of it counts as dropped.
    const uint64_t returnedBefore = SendQueue::ReturnedBytes();
    const bool deferred = SendQueue::DeferReleases(true);
    for (auto& q : queues) q->Clear();
    SendQueue::DeferReleases(deferred);
    EXPECT_EQ(SendQueue::DroppedBytes(), capacities);
    EXPECT_EQ(SendQueue::ReturnedBytes(), returnedBefore);
    EXPECT_EQ(SendQueue::MappedBytes() - mappedBefore, mapped);

    // The passes after: the pool fills, the rest is given back at most the
    // budget each (the clock standing still).
    const uint64_t passesToGo = capacities / (kNetworkPassFreeBytes - SendQueue::kMaxBlock) + 2;
    uint64_t passes = 0;
    while (SendQueue::DroppedBytes() > 0 && passes < passesToGo) {
      const uint64_t before = SendQueue::ReturnedBytes();
      const size_t returned = SendQueue::ReleaseDropped(kNetworkPassFreeBytes, INT64_MAX);
      ++passes;
      EXPECT_EQ(SendQueue::ReturnedBytes() - before, returned) << "pass " << passes;
      EXPECT_LE(returned, kNetworkPassFreeBytes) << "pass " << passes;
    }
    EXPECT_EQ(SendQueue::DroppedBytes(), 0u);
    EXPECT_LE(SendQueue::PooledBytes(), SendQueue::PoolBound());
    EXPECT_GE(SendQueue::PooledBytes(), std::min<uint64_t>(mapped, SendQueue::PoolBound() - SendQueue::kMaxBlock));
    EXPECT_EQ(SendQueue::PooledBytes() + (SendQueue::ReturnedBytes() - returnedBefore), mapped);

    // Queues filled again take the pool's blocks first: nothing new is
    // mapped while the pool holds enough.
    const uint64_t pooled = SendQueue::PooledBytes();
    const uint64_t mappedPooled = SendQueue::MappedBytes();
    uint64_t refilled = 0;
    for (auto& q : queues) {
      if (refilled + c.bytes + SendQueue::kMaxBlock > pooled / 2) break;
      ASSERT_TRUE(q->Append(bytes.data(), c.bytes));
      refilled += q->Capacity();
    }
    EXPECT_GT(refilled, 0u);
    EXPECT_EQ(SendQueue::MappedBytes(), mappedPooled);
    EXPECT_LE(SendQueue::PooledBytes(), pooled - refilled);

    // Outside a pass what is let go is pooled at once (the pool has room for
    // it).
    for (auto& q : queues) q->Clear();
    EXPECT_EQ(SendQueue::DroppedBytes(), 0u);
    EXPECT_LE(SendQueue::PooledBytes(), SendQueue::PoolBound());
    SendQueue::EmptyPool();
    EXPECT_EQ(SendQueue::MappedBytes(), mappedBefore);
  }
}

// A crowd's queues dropped in a pass, far past what the pool keeps: queues
// filled before the passes have given that storage back take it (the pool's
// blocks first, then those waiting), so nothing new is mapped and nothing
// is given back meanwhile; what they did not take goes back as before.
TEST(SendQueue, QueuesTakeStorageWaitingToBeGivenBackBeforeNewMemory) {
  const std::vector<CrowdCase> cases =
      testpatience::ShortRuns()
          ? std::vector<CrowdCase>{{40, 64 * 1024 + 12}, {12, (1u << 20) + 12}}
          : std::vector<CrowdCase>{{2000, 100}, {300, 64 * 1024 + 12}, {40, (1u << 20) + 12}};
  // The pool keeps half of this.
  Network_SetSendQueueTotal(4u << 20);
  const std::string bytes((1u << 20) + 12, 'w');
  for (const CrowdCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.queues) + " queues of " + std::to_string(c.bytes) + " bytes");
    const uint64_t mappedBefore = FromAnEmptyPool();
    std::vector<std::unique_ptr<SendQueue>> queues;
    for (int q = 0; q < c.queues; ++q) {
      queues.push_back(std::make_unique<SendQueue>());
      ASSERT_TRUE(queues.back()->Append(bytes.data(), c.bytes));
    }
    const uint64_t mapped = SendQueue::MappedBytes();
    const bool deferred = SendQueue::DeferReleases(true);
    for (auto& q : queues) q->Clear();
    SendQueue::DeferReleases(deferred);
    const uint64_t dropped = SendQueue::DroppedBytes();
    ASSERT_GT(dropped, SendQueue::PoolBound());
    // Half of them filled again, outside a pass.
    const uint64_t returned = SendQueue::ReturnedBytes();
    uint64_t refilled = 0;
    for (int q = 0; q < c.queues / 2; ++q) {
      ASSERT_TRUE(queues[size_t(q)]->Append(bytes.data(), c.bytes));
      refilled += queues[size_t(q)]->Capacity();
    }
    EXPECT_EQ(SendQueue::MappedBytes(), mapped);
    EXPECT_EQ(SendQueue::ReturnedBytes(), returned);
    // (In blocks' capacities: the pool counts whole mappings.) What they
    // took came off the dropped storage, through the pool or straight.
    EXPECT_LE(SendQueue::DroppedBytes(), dropped - refilled);
    // The rest goes back, and all of it once the queues are gone.
    SendQueue::ReleaseDropped(SIZE_MAX, INT64_MAX);
    EXPECT_EQ(SendQueue::DroppedBytes(), 0u);
    for (auto& q : queues) q->Clear();
    SendQueue::EmptyPool();
    EXPECT_EQ(SendQueue::MappedBytes(), mappedBefore);
  }
  Network_SetSendQueueTotal(0);
}

// The bytes of the whole queue, taken from the front in runs of `take`.
std::string Drain(SendQueue& q, size_t take) {
  std::string out;
  while (!q.Empty()) {
    size_t count = 0;
    const uint8_t* front = q.Front(&count);
    const size_t n = std::min(count, take);
    out.append(reinterpret_cast<const char*>(front), n);
    q.Consume(n);
  }
  return out;
}

// A crowd of peers that stopped reading, fed frame after frame once its
// earlier queues' memory is warm in the pool: its blocks of whatever sizes
// the earlier sends left (pages, blocks past twice the size asked for)
// serve the new ones, so no frame maps anything new while the pool holds
// enough, and the bytes still come out whole and in order. Then the crowd
// let go by a script's own calls, far past what the pool keeps, gives
// nothing back to the system in those calls: it waits for the passes,
// which give it back at most their budget each.
TEST(SendQueue, ACrowdFedAgainTakesTheWarmPoolWhateverItsBlocksAndLettingGoUnmapsNothingInTheCall) {
  struct FeedCase {
    const char* name;
    size_t warmBytes;  // queued in each warm-up queue (its blocks go to the pool)
    int warmQueues;
    size_t blockBytes;  // the warm-up blocks' mappings
    size_t sendBytes;   // each of a frame's two sends to each peer
  };
  const bool shortRuns = testpatience::ShortRuns();
  const std::vector<FeedCase> cases = {
      {"pages for 64 KiB sends", 4000, shortRuns ? 512 : 1000, 4096, 64 * 1024},
      {"256 KiB blocks for small sends", 1u << 20, shortRuns ? 2 : 4, 256 * 1024, 100},
      {"the same sizes again", 64 * 1024 + 12, shortRuns ? 30 : 60, 68 * 1024, 64 * 1024 + 12},
  };
  // The pool keeps half of this.
  Network_SetSendQueueTotal(8u << 20);
  const uint64_t poolBound = SendQueue::PoolBound();
  std::string bytes(2u << 20, 0);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 251);
  for (const FeedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t mappedBefore = FromAnEmptyPool();
    {
      std::vector<std::unique_ptr<SendQueue>> warm;
      for (int q = 0; q < c.warmQueues; ++q) {
        warm.push_back(std::make_unique<SendQueue>());
        ASSERT_TRUE(warm.back()->Append(bytes.data(), c.warmBytes));
      }
    }
    // (What the pool had no room for goes back.)
    SendQueue::ReleaseDropped(SIZE_MAX, INT64_MAX);
    const uint64_t pooled = SendQueue::PooledBytes();
    ASSERT_GT(pooled, 0u);
    ASSERT_LE(pooled, poolBound);
    // Frames of two sends to each of four peers, while what the crowd holds
    // stays within the pool (the last block of a queue is part filled).
    const uint64_t mappings = SendQueue::Mappings();
    std::vector<std::unique_ptr<SendQueue>> crowd;
    std::vector<std::string> sent;
    uint64_t held = 0;
    int frames = 0;
    for (; frames < 20 && held + 8 * c.sendBytes + 4 * c.blockBytes <= pooled; ++frames) {
      for (int peer = 0; peer < 4; ++peer) {
        if (crowd.size() <= size_t(peer)) {
          crowd.push_back(std::make_unique<SendQueue>());
          sent.emplace_back();
        }
        for (int k = 0; k < 2; ++k) {
          const size_t at = (size_t(frames) * 3 + size_t(peer) * 5 + size_t(k)) * 997 % (bytes.size() - c.sendBytes);
          ASSERT_TRUE(crowd[size_t(peer)]->Append(bytes.data() + at, c.sendBytes));
          sent[size_t(peer)].append(bytes, at, c.sendBytes);
        }
        held += 2 * c.sendBytes;
      }
      EXPECT_EQ(SendQueue::Mappings(), mappings) << "frame " << frames;
    }
    EXPECT_GT(frames, 0);
    for (size_t peer = 0; peer < crowd.size(); ++peer)
      EXPECT_TRUE(Drain(*crowd[peer], 1000 + peer * 4093) == sent[peer]) << "peer " << peer;
    EXPECT_EQ(SendQueue::Mappings(), mappings);

    // A crowd far past what the pool keeps, let go by a script's calls.
    std::vector<std::unique_ptr<SendQueue>> big;
    uint64_t capacities = 0;
    while (capacities < 3 * poolBound) {
      big.push_back(std::make_unique<SendQueue>());
      ASSERT_TRUE(big.back()->Append(bytes.data(), 1u << 20));
      capacities += big.back()->Capacity();
    }
    const uint64_t returned = SendQueue::ReturnedBytes();
    big.clear();
    EXPECT_EQ(SendQueue::ReturnedBytes(), returned);
    EXPECT_LE(SendQueue::PooledBytes(), poolBound);
    EXPECT_GE(SendQueue::DroppedBytes() + SendQueue::PooledBytes(), capacities);
    for (int pass = 0; SendQueue::DroppedBytes() > 0 && pass < 100; ++pass) {
      const size_t back = SendQueue::ReleaseDropped(kNetworkPassFreeBytes, INT64_MAX);
      EXPECT_LE(back, kNetworkPassFreeBytes) << "pass " << pass;
      EXPECT_GT(back, 0u) << "pass " << pass;
    }
    EXPECT_EQ(SendQueue::DroppedBytes(), 0u);
    SendQueue::EmptyPool();
    EXPECT_EQ(SendQueue::MappedBytes(), mappedBefore);
  }
  Network_SetSendQueueTotal(0);
}

}  // namespace
}  // namespace sendqueue_test
