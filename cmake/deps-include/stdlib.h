/* Private C library shim for the dependency sources. liblzma falls back to
 * malloc only when it is given no allocator, and the kernel's glue always
 * gives one: the fallback reports "out of memory" and links to nothing. */
#ifndef QARNO_DEPS_STDLIB_H
#define QARNO_DEPS_STDLIB_H
#include <stddef.h>

static inline void *malloc(size_t size)
{
	(void)size;
	return NULL;
}

static inline void *calloc(size_t nmemb, size_t size)
{
	(void)nmemb;
	(void)size;
	return NULL;
}

static inline void free(void *ptr)
{
	(void)ptr;
}

#endif
