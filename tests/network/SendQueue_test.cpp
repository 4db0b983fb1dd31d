// The outgoing queue's blocks on their own: bytes come out in the order they
// went in across block edges, over the sizes sends queue (a few bytes to
// several blocks) and takes of any size; each byte is copied once; the
// storage stays within what is held and two blocks; and the counts of all
// queues follow every queue's appends, takes and clears.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Network/Network_SendQueue.h"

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

}  // namespace
}  // namespace sendqueue_test
