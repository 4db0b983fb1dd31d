/*
 * Checks that MemAlloc hands out zeroed memory.
 */
#include <gtest/gtest.h>

#include "MemoryManager/MemoryManager.h"

TEST(MemoryManagerSmoke, AllocClearsAndFrees) {
  auto* p = static_cast<unsigned char*>(MemAlloc(64));
  // Ends the test before the loop reads through null.
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0);
  MemFree(p);
}
