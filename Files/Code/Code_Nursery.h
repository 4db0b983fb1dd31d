// The nursery: scratch memory for the texts and values that built-ins hand out
// and nobody frees. Everything it gives out stays valid until the next
// Nursery_Reset, which the main loop calls once per pass.
//
// Requests are served from the current block; a request that does not fit
// starts an overflow block half as large again as the last block (or half as
// large again as the request, when that is bigger). A reset frees the overflow
// blocks and grows the base block to the largest block size reached, so later
// passes usually fit in it. Every allocation starts on an 8-byte boundary so
// that values and pointers placed in it are aligned.
#pragma once

#include <cstddef>
#include <cstdint>

// n bytes of scratch memory (n = 0 gives a valid, empty allocation).
void* Nursery_Alloc(size_t n);
// Gives back the most recent allocation when p is exactly that allocation;
// otherwise nothing.
void Nursery_Release(void* p);
// Frees the overflow blocks and restarts at the base block.
void Nursery_Reset();

// Figures for tests and diagnostics.
struct NurseryStats {
  size_t baseSize;       // bytes of the base block
  size_t blockSize;      // size of the current (largest) block
  size_t remaining;      // bytes left in the current block
  int32_t overflowBlocks;
};
NurseryStats Nursery_GetStats();
// Frees every block and returns the nursery to its start state.
void Nursery_Shutdown();
