/*
 * CRC-16-CCITT as ITU-T V.41 gives it: polynomial 0x1021, most significant
 * bit first. Pure: no complement of seed or result. Data at any alignment;
 * length 0 returns the seed. Any context.
 */
#pragma once

#include <qarno/types.h>

/* Entry n: the register after feeding byte n into a zero register. */
extern const u16 crc_itu_t_table[256];

u16 crc_itu_t(u16 crc, const void *buffer, size_t len);
