/* Private C library shim for the dependency sources (they build with -nostdinc). */
#ifndef QARNO_DEPS_STDDEF_H
#define QARNO_DEPS_STDDEF_H

typedef __SIZE_TYPE__ size_t;
typedef __PTRDIFF_TYPE__ ptrdiff_t;

#ifndef NULL
#ifdef __cplusplus
#define NULL nullptr
#else
#define NULL ((void *)0)
#endif
#endif

#define offsetof(type, member) __builtin_offsetof(type, member)

#endif
