/* Device numbers: major in bits 31..20, minor in bits 19..0. */
#pragma once

#include <qarno/types.h>

typedef u32 dev_t;

constexpr u32 MINORBITS = 20;
constexpr u32 MINORMASK = (1u << MINORBITS) - 1;

constexpr dev_t MKDEV(u32 major, u32 minor) { return (major << MINORBITS) | minor; }
constexpr u32 MAJOR(dev_t dev) { return dev >> MINORBITS; }
constexpr u32 MINOR(dev_t dev) { return dev & MINORMASK; }

/* The user encodings. Old: (major << 8) | minor, when both are below 256. */
constexpr bool old_valid_dev(dev_t dev) { return MAJOR(dev) < 256 && MINOR(dev) < 256; }
constexpr u32 old_encode_dev(dev_t dev) { return (MAJOR(dev) << 8) | MINOR(dev); }
/* New: major in bits 8-19, minor in bits 0-7 and 20-31. */
constexpr u32 new_encode_dev(dev_t dev) { return (MINOR(dev) & 0xff) | (MAJOR(dev) << 8) | ((MINOR(dev) & ~0xffu) << 12); }
constexpr dev_t new_decode_dev(u32 dev) { return MKDEV((dev & 0xfff00) >> 8, (dev & 0xff) | ((dev >> 12) & 0xfff00)); }
static_assert(new_decode_dev(new_encode_dev(MKDEV(0xabc, 0x12345))) == MKDEV(0xabc, 0x12345));
