/*
 * The chip's top-level control block (SUN_TOP): identification, straps and
 * pin multiplexing. Tests set the read-only words through these hooks.
 */
#pragma once

#include <qarno/types.h>

namespace sim {

constexpr u32 SUN_TOP_FAMILY_BCM7325B0 = 0x73250010;
constexpr u32 SUN_TOP_STRAP_256MB = 2u << 23; /* bits 24..23 index 32/64/128/256, doubled */

/* Power-on values of every word. */
void sun_top_reset();
void sun_top_set_family(u32 value);
void sun_top_set_strap(u32 value);
/* The pin-mux control word's writes, oldest first (at most 8 kept). */
unsigned sun_top_pinmux_writes(const u32 **values);

} // namespace sim
