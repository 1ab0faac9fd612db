/* The CRCs: check values under each caller's seed and complement, and invariance under alignment and splitting. */
#include <qarno/crc-ccitt.h>
#include <qarno/crc-itu-t.h>
#include <qarno/crc16.h>
#include <qarno/crc32.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/string.h>

namespace {

// Drives six CRC routines through one function type, so the same tables and loops serve the 16-bit
// and 32-bit ones. Fixed check values pin the polynomial, bit order and seed handling; the
// remaining tests pin properties, namely that an empty buffer returns its seed and that neither
// alignment nor splitting changes a result. The routines apply no final complement themselves, so
// a test that wants one applies it with an exclusive or.
typedef u32 (*crc_fn)(u32 seed, const void *p, size_t len);

// The wrappers narrow the seed to 16 bits and widen the result, since calling these functions
// through a crc_fn pointer of another signature would be undefined.
u32 do_crc16(u32 seed, const void *p, size_t len) { return crc16((u16)seed, p, len); }
u32 do_crc_ccitt(u32 seed, const void *p, size_t len) { return crc_ccitt((u16)seed, p, len); }
u32 do_crc_itu_t(u32 seed, const void *p, size_t len) { return crc_itu_t((u16)seed, p, len); }

struct crc_kind {
	const char *name;
	crc_fn fn;
	u32 long_check; /* over long_data(), seed all ones, no complement */
};

const crc_kind kinds[] = {
	{ "crc32_le", crc32_le, 0xC3367A74 },
	{ "__crc32c_le", __crc32c_le, 0xE1B747A4 },
	{ "crc32_be", crc32_be, 0xBAED4235 },
	{ "crc16", do_crc16, 0xDA03 },
	{ "crc_ccitt", do_crc_ccitt, 0xE23B },
	{ "crc_itu_t", do_crc_itu_t, 0x3BD4 },
};

// 128 steps of eight bytes and a tail of 7.
constexpr size_t LONG_LEN = 1031;

/* Irregular bytes, long enough for many eight-byte steps and a ragged end. */
const u8 *long_data()
{
	static u8 buf[LONG_LEN];
	for (size_t i = 0; i < LONG_LEN; i++)
		buf[i] = (u8)((i * 7 + 3) ^ (i >> 3));
	return buf;
}

// The array also holds a terminating NUL, so callers pass the length 9 instead of sizeof.
const char digits[] = "123456789";

} // namespace

KTEST(lib_crc, check_values_with_callers_seed_and_complement)
{
	static const struct {
		const char *name;
		crc_fn fn;
		u32 seed, final_xor, want;
	} cases[] = {
		{ "crc32_le standard", crc32_le, 0xFFFFFFFF, 0xFFFFFFFF, 0xCBF43926 },
		{ "crc32_le seed 0", crc32_le, 0, 0, 0x2DFD2D88 },
		{ "__crc32c_le", __crc32c_le, 0xFFFFFFFF, 0xFFFFFFFF, 0xE3069283 },
		{ "crc32_be", crc32_be, 0xFFFFFFFF, 0, 0x0376E6E7 },
		{ "crc32_be complemented", crc32_be, 0xFFFFFFFF, 0xFFFFFFFF, 0xFC891918 },
		{ "crc16 seed 0", do_crc16, 0, 0, 0xBB3D },
		{ "crc16 seed ffff", do_crc16, 0xFFFF, 0, 0x4B37 },
		{ "crc_ccitt seed 0", do_crc_ccitt, 0, 0, 0x2189 },
		{ "crc_ccitt x.25", do_crc_ccitt, 0xFFFF, 0xFFFF, 0x906E },
		{ "crc_itu_t seed 0", do_crc_itu_t, 0, 0, 0x31C3 },
		{ "crc_itu_t seed ffff", do_crc_itu_t, 0xFFFF, 0, 0x29B1 },
	};
	for (const auto &c : cases) {
		// A final_xor of 0 leaves the raw register. The two crc32_be rows differ only in this:
		// 0x0376E6E7 complemented is 0xFC891918.
		u32 got = c.fn(c.seed, digits, 9) ^ c.final_xor;
		if (got != c.want)
			pr_info("case %s\n", c.name);
		KT_EXPECT_EQ(got, c.want);
	}

	/* A long run of eight-byte steps over zero bytes. */
	static const u8 zeros[168] = {};
	// The seed must be nonzero here: from seed 0, zero bytes would leave the CRC at 0 and prove
	// nothing.
	KT_EXPECT_EQ(crc32_le(0xFFFFFFFF, zeros, sizeof(zeros)), 0xF116C36Bu);
}

KTEST(lib_crc, long_buffer_matches_bitwise_reference)
{
	const u8 *data = long_data();
	for (const auto &k : kinds) {
		// All ones in the width of the register, 32 bits for the first three kinds and 16 for the
		// others.
		u32 seed = k.fn == crc32_le || k.fn == __crc32c_le || k.fn == crc32_be ? 0xFFFFFFFF : 0xFFFF;
		u32 got = k.fn(seed, data, LONG_LEN);
		if (got != k.long_check)
			pr_info("kind %s\n", k.name);
		KT_EXPECT_EQ(got, k.long_check);
	}
}

KTEST(lib_crc, empty_buffer_returns_seed)
{
	for (const auto &k : kinds) {
		KT_EXPECT_EQ(k.fn(0x1234, digits, 0), 0x1234u);
		// A null pointer with length 0 must return the seed without reading the buffer.
		KT_EXPECT_EQ(k.fn(0, nullptr, 0), 0u);
	}
	// 0x1234 fits every kind; these wider seeds show that the 32-bit routines keep the upper half
	// too.
	KT_EXPECT_EQ(crc32_le(0xDEADBEEF, digits, 0), 0xDEADBEEFu);
	KT_EXPECT_EQ(crc32_be(0xDEADBEEF, digits, 0), 0xDEADBEEFu);
	KT_EXPECT_EQ(__crc32c_le(0xDEADBEEF, digits, 0), 0xDEADBEEFu);
}

KTEST(lib_crc, any_alignment_and_split_give_the_same_crc)
{
	const u8 *data = long_data();
	static u8 shifted[LONG_LEN + 8];
	static const size_t lengths[] = { 1, 3, 7, 8, 9, 15, 16, 17, 63, 200, LONG_LEN };
	static const size_t splits[] = { 0, 1, 2, 3, 5, 8, 13, 64, 101 };

	for (const auto &k : kinds) {
		bool ok = true;
		for (size_t len : lengths) {
			u32 want = k.fn(0x5A5A, data, len);
			for (size_t off = 0; off < 8; off++) {
				memcpy(shifted + off, data, len);
				ok &= k.fn(0x5A5A, shifted + off, len) == want;
			}
			// The loop above left the data at offset 7, so it has to be laid down again at 3.
			memcpy(shifted + 3, data, len);
			for (size_t cut : splits) {
				if (cut > len)
					continue;
				// The CRC of the head seeds the tail. A cut equal to len leaves an empty tail,
				// which must hand the seed back unchanged.
				u32 c = k.fn(0x5A5A, shifted + 3, cut);
				ok &= k.fn(c, shifted + 3 + cut, len - cut) == want;
			}
		}
		if (!ok)
			pr_info("kind %s\n", k.name);
		KT_EXPECT_TRUE(ok);
	}
}
