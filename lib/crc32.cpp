/*
 * The 32-bit CRCs, eight bytes per step ("slicing by 8"): table k holds the
 * register after feeding byte n followed by k zero bytes, so the eight
 * lookups of one step are independent. 8 KB of table per polynomial, all
 * computed at build time.
 *
 * The most-significant-bit-first CRC runs on a byte-swapped register with
 * byte-swapped tables: in that domain its byte step has the same form as the
 * reflected one, so one little-endian loop serves all three.
 */
#include <qarno/crc32.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the eight-byte step reads words in memory order");

namespace {

struct crc32_tables {
	u32 t[8][256];
};

constexpr crc32_tables reflected_tables(u32 poly)
{
	crc32_tables r{};
	for (u32 n = 0; n < 256; n++) {
		u32 c = n;
		for (int i = 0; i < 8; i++)
			c = (c >> 1) ^ (c & 1 ? poly : 0);
		r.t[0][n] = c;
	}
	for (int k = 1; k < 8; k++)
		for (u32 n = 0; n < 256; n++) {
			u32 c = r.t[k - 1][n];
			r.t[k][n] = r.t[0][c & 0xFF] ^ (c >> 8);
		}
	return r;
}

/* The plain most-significant-bit-first tables, each entry then byte-swapped. */
constexpr crc32_tables swapped_msb_tables(u32 poly)
{
	crc32_tables r{};
	for (u32 n = 0; n < 256; n++) {
		u32 c = n << 24;
		for (int i = 0; i < 8; i++)
			c = (c << 1) ^ (c & 0x80000000u ? poly : 0);
		r.t[0][n] = c;
	}
	for (int k = 1; k < 8; k++)
		for (u32 n = 0; n < 256; n++) {
			u32 c = r.t[k - 1][n];
			r.t[k][n] = (c << 8) ^ r.t[0][c >> 24];
		}
	for (auto &row : r.t)
		for (u32 &e : row)
			e = __builtin_bswap32(e);
	return r;
}

constexpr crc32_tables crc32_le_tables = reflected_tables(0xEDB88320);
constexpr crc32_tables crc32c_le_tables = reflected_tables(0x82F63B78);
constexpr crc32_tables crc32_be_tables = swapped_msb_tables(0x04C11DB7);

static_assert(crc32_le_tables.t[0][1] == 0x77073096 && crc32_le_tables.t[0][255] == 0x2D02EF8D);
static_assert(crc32_be_tables.t[0][1] == __builtin_bswap32(0x04C11DB7));

typedef u32 __attribute__((may_alias)) word_t;

u32 crc32_body(u32 crc, const u8 *p, size_t len, const crc32_tables &tab)
{
	const auto &t = tab.t;
	for (; len && ((uintptr_t)p & 3); len--)
		crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);

	for (size_t blocks = len / 8; blocks; blocks--, p += 8) {
		const word_t *w = reinterpret_cast<const word_t *>(p);
		u32 q = crc ^ w[0];
		crc = t[7][q & 0xFF] ^ t[6][(q >> 8) & 0xFF] ^ t[5][(q >> 16) & 0xFF] ^ t[4][q >> 24];
		q = w[1];
		crc ^= t[3][q & 0xFF] ^ t[2][(q >> 8) & 0xFF] ^ t[1][(q >> 16) & 0xFF] ^ t[0][q >> 24];
	}

	for (len &= 7; len; len--)
		crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
	return crc;
}

} // namespace

u32 crc32_le(u32 crc, const void *p, size_t len)
{
	return crc32_body(crc, static_cast<const u8 *>(p), len, crc32_le_tables);
}

u32 __crc32c_le(u32 crc, const void *p, size_t len)
{
	return crc32_body(crc, static_cast<const u8 *>(p), len, crc32c_le_tables);
}

u32 crc32_be(u32 crc, const void *p, size_t len)
{
	crc = crc32_body(__builtin_bswap32(crc), static_cast<const u8 *>(p), len, crc32_be_tables);
	return __builtin_bswap32(crc);
}
