/* Private C library shim for the dependency sources: the types only. */
#ifndef QARNO_DEPS_INTTYPES_H
#define QARNO_DEPS_INTTYPES_H
#include <stdint.h>
#endif
