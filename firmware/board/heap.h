// The small fixed heap that temporary buffers and job records come from. Allocation can
// fail; every caller handles a NULL result.
#pragma once

#include <cstdint>

#define HEAP_POOL_SIZE 2048u

void *Heap_Malloc(uint32_t size); // NULL when no block of that size is free
void Heap_Free(void *p);          // NULL is ignored
uint32_t Heap_Free_Bytes(void);   // the largest block that could be allocated now
