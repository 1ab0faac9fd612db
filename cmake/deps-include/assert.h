/* Private C library shim for the dependency sources: assertions are off. */
#ifndef QARNO_DEPS_ASSERT_H
#define QARNO_DEPS_ASSERT_H
#define assert(expr) ((void)0)
#endif
