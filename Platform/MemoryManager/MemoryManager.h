// The engine's memory manager. Every engine allocation names its source file
// and line; new memory handed out with `clear` starts zeroed.
#pragma once

#include <cstddef>
#include <cstdint>

void* MemoryManager_Alloc(size_t size, const char* file, int line, bool clear);
void* MemoryManager_AllocAligned(size_t size, size_t alignment, const char* file, int line, bool clear);
void* MemoryManager_Realloc(void* block, size_t size, const char* file, int line);
void* MemoryManager_ReallocPtr(void** pBlock, size_t size, const char* file, int line);
void MemoryManager_Free(void* block);
bool MemoryManager_IsTrackedBlock(const void* block);
void MemoryManager_Init();

// Convenience forms that fill in the caller's file and line.
#define MemAlloc(size) MemoryManager_Alloc((size), __FILE__, __LINE__, true)
#define MemAllocNoClear(size) MemoryManager_Alloc((size), __FILE__, __LINE__, false)
#define MemRealloc(block, size) MemoryManager_Realloc((block), (size), __FILE__, __LINE__)
#define MemFree(block) MemoryManager_Free(block)
