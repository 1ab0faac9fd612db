/*
 * The initialiser of a byte-at-a-time CRC's 256-entry table from its
 * constexpr entry(n): a C array cannot be returned from a constexpr
 * function, so the preprocessor spells the entries out.
 */
#pragma once

#define CRC_TABLE_T4(e, n) e(n), e(n + 1), e(n + 2), e(n + 3)
#define CRC_TABLE_T16(e, n) CRC_TABLE_T4(e, n), CRC_TABLE_T4(e, n + 4), CRC_TABLE_T4(e, n + 8), CRC_TABLE_T4(e, n + 12)
#define CRC_TABLE_T64(e, n) \
	CRC_TABLE_T16(e, n), CRC_TABLE_T16(e, n + 16), CRC_TABLE_T16(e, n + 32), CRC_TABLE_T16(e, n + 48)
#define CRC_TABLE(e) { CRC_TABLE_T64(e, 0), CRC_TABLE_T64(e, 64), CRC_TABLE_T64(e, 128), CRC_TABLE_T64(e, 192) }
