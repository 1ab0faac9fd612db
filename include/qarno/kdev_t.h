/* Device numbers: major in bits 31..20, minor in bits 19..0. */
#pragma once

#include <qarno/types.h>

typedef u32 dev_t;

constexpr u32 MINORBITS = 20;
constexpr u32 MINORMASK = (1u << MINORBITS) - 1;

constexpr dev_t MKDEV(u32 major, u32 minor) { return (major << MINORBITS) | minor; }
constexpr u32 MAJOR(dev_t dev) { return dev >> MINORBITS; }
constexpr u32 MINOR(dev_t dev) { return dev & MINORMASK; }
