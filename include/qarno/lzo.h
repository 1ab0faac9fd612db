/*
 * LZO1X-1 compression and the safe LZO1X decompressor.
 *
 * Results are the library's codes: LZO_E_OK, or a negative LZO_E_* value.
 * Locks: none; the work memory serves one call at a time.
 */
#pragma once

#include <qarno/types.h>

/* Work memory of lzo1x_1_compress: its dictionary, 8192 16-bit entries. */
#define LZO1X_1_MEM_COMPRESS (8192 * sizeof(u16))

/* Room for compressing x bytes in the worst case (incompressible input). */
#define lzo1x_worst_compress(x) ((x) + ((x) / 16) + 64 + 3)

/* Values and spelling are the library's own (lib/lzo.cpp sees both). */
#define LZO_E_OK                    0
#define LZO_E_ERROR                 (-1)
#define LZO_E_OUT_OF_MEMORY         (-2)
#define LZO_E_NOT_COMPRESSIBLE      (-3)
#define LZO_E_INPUT_OVERRUN         (-4)
#define LZO_E_OUTPUT_OVERRUN        (-5)
#define LZO_E_LOOKBEHIND_OVERRUN    (-6)
#define LZO_E_EOF_NOT_FOUND         (-7)
#define LZO_E_INPUT_NOT_CONSUMED    (-8)

/*
 * Compresses src_len bytes into dst, which must have room for
 * lzo1x_worst_compress(src_len) bytes (the room is not checked); sets
 * *dst_len to the compressed length. wrkmem: LZO1X_1_MEM_COMPRESS bytes,
 * any contents, 4-byte aligned. Always LZO_E_OK.
 */
int lzo1x_1_compress(const u8 *src, size_t src_len, u8 *dst, size_t *dst_len, void *wrkmem);

/*
 * Decompresses src_len bytes into dst, never reading or writing outside
 * the buffers; *dst_len is the room on entry and the produced length on
 * return (also on failure: what was written before the fault).
 * LZO_E_INPUT_OVERRUN: the stream ends early; LZO_E_OUTPUT_OVERRUN: dst is
 * too small; LZO_E_LOOKBEHIND_OVERRUN: a match reaches before dst;
 * LZO_E_INPUT_NOT_CONSUMED: bytes follow the end marker (the output is
 * complete).
 */
int lzo1x_decompress_safe(const u8 *src, size_t src_len, u8 *dst, size_t *dst_len);
