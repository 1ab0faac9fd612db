/* Private C library shim for the dependency sources: the kernel's own
 * routines (lib/string.cpp), nothing else. */
#ifndef QARNO_DEPS_STRING_H
#define QARNO_DEPS_STRING_H
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *s, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
#ifdef __cplusplus
}
#endif
#endif
