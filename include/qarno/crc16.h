/*
 * CRC-16, polynomial 0x8005 reflected (0xA001), least significant bit
 * first. Pure: no complement of seed or result. Data at any alignment;
 * length 0 returns the seed. Any context.
 */
#pragma once

#include <qarno/types.h>

/* Entry n: the register after feeding byte n into a zero register. */
extern const u16 crc16_table[256];

u16 crc16(u16 crc, const void *buffer, size_t len);
