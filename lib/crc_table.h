/*
 * The tables of the byte-at-a-time 16-bit CRCs. CRC_TABLE is the
 * initialiser of a 256-entry table from a constexpr entry(n): a C array
 * cannot be returned from a constexpr function, so the preprocessor spells
 * the entries out.
 */
#pragma once

#include <qarno/types.h>

/* Entry n of a reflected (least significant bit first) CRC with the reversed polynomial poly. */
template <u16 poly> constexpr u16 crc16_reflected_entry(u32 n)
{
	for (int i = 0; i < 8; i++)
		n = (n >> 1) ^ (n & 1 ? poly : 0);
	return (u16)n;
}

#define CRC_TABLE_T4(e, n) e(n), e(n + 1), e(n + 2), e(n + 3)
#define CRC_TABLE_T16(e, n) CRC_TABLE_T4(e, n), CRC_TABLE_T4(e, n + 4), CRC_TABLE_T4(e, n + 8), CRC_TABLE_T4(e, n + 12)
#define CRC_TABLE_T64(e, n) \
	CRC_TABLE_T16(e, n), CRC_TABLE_T16(e, n + 16), CRC_TABLE_T16(e, n + 32), CRC_TABLE_T16(e, n + 48)
#define CRC_TABLE(e) { CRC_TABLE_T64(e, 0), CRC_TABLE_T64(e, 64), CRC_TABLE_T64(e, 128), CRC_TABLE_T64(e, 192) }
