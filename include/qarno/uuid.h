/*
 * UUIDs: 16 bytes. The big-endian form (as printed by %pUb) has the
 * version in the high half of byte 6; the little-endian form (%pUl) in
 * the high half of byte 7. Both have the variant bits in the top two bits
 * of byte 8.
 */
#pragma once

#include <qarno/types.h>

struct uuid_le {
	u8 b[16];
};
struct uuid_be {
	u8 b[16];
};
static_assert(sizeof(uuid_le) == 16 && sizeof(uuid_be) == 16);

/* A random (version 4, variant 10) UUID from prandom_u32. */
void uuid_le_gen(uuid_le *u);
void uuid_be_gen(uuid_be *u);
