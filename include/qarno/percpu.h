/*
 * One copy of a variable per processor. With one processor and no static
 * section an area is zeroed memory inside a 32 KB chunk, and its address
 * is used as it is.
 */
#pragma once

#include <qarno/types.h>

/* A zeroed area of 1 to 32768 bytes, alignment a power of two up to 4096; NULL on failure. May sleep. */
void *__alloc_percpu(size_t size, size_t align);
void *__alloc_reserved_percpu(size_t size, size_t align);
/* NULL is ignored; any context. */
void free_percpu(void *ptr);
/* Always false: there is no static per-processor section. */
bool is_kernel_percpu_address(unsigned long addr);

/* Start-up: the boot chunk from boot memory, then its map from the slab allocator. */
void setup_per_cpu_areas();
void percpu_init_late();
