/* Bit maps: whole-map operations, searches, regions, remapping, text forms, atomics, counts. */
#include <qarno/bitmap.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <asm/atomic.h>
#include <asm/bitops.h>
#include "tests/ktest/exported.h"

namespace {

/* Bit-by-bit references, independent of the word-at-a-time code. */
bool ref_test(const unsigned long *m, int n) { return (m[n / 32] >> (n % 32)) & 1; }

/* A deterministic word pattern. */
unsigned long pattern(unsigned i) { return (i + 1) * 0x9e3779b9ul ^ (i << 7); }

/*
 * A map of up to 8 words between guard words: operations on it must
 * leave the guards alone whatever their arguments.
 */
struct guarded {
	// The four members have one type and lie back to back, so a write up to two words below or
	// above map lands in before or after.
	unsigned long before[2];
	unsigned long map[8];
	unsigned long after[2];

	// Call this before the operation under test. It leaves map itself uninitialised, so the caller
	// fills that too.
	void fill_guards()
	{
		before[0] = before[1] = after[0] = after[1] = 0xdeadbeef;
	}
	bool guards_intact() const
	{
		return before[0] == 0xdeadbeef && before[1] == 0xdeadbeef && after[0] == 0xdeadbeef &&
		       after[1] == 0xdeadbeef;
	}
};

} // namespace

// The groups print most significant first, so word 1 comes before word 0. At 40 bits the top group
// has 40 - 32 = 8 bits and gets two digits, which makes 2 + 1 + 8 = 11 characters. The returned
// count leaves out the terminating NUL.
KTEST(lib_bitmap, mask_and_list_printers)
{
	char buf[64];
	DECLARE_BITMAP(m, 40) = { 0, 0 };
	__set_bit(0, m);
	__set_bit(35, m);
	KT_EXPECT_EQ(bitmap_scnprintf(buf, sizeof(buf), m, 40), 11);
	KT_EXPECT_STREQ(buf, "08,00000001");
	KT_EXPECT_EQ(bitmap_scnlistprintf(buf, sizeof(buf), m, 40), 4);
	KT_EXPECT_STREQ(buf, "0,35");

	// 0x10f has bits 0 to 3 and 8 set: neighbouring bits join into a range, a lone bit prints as a
	// single number.
	m[0] = 0x10f;
	m[1] = 0;
	bitmap_scnlistprintf(buf, sizeof(buf), m, 40);
	KT_EXPECT_STREQ(buf, "0-3,8");

	/* Bits at and above nbits do not print. */
	m[0] = 0x80000001;
	// Word 1 now has just bits 40 to 63 set. At 40 bits its group is the low byte, "00"; at 33
	// bits one bit is left of it and so one digit, "0"; at 32 bits the group goes away together
	// with its comma.
	m[1] = 0xffffff00;
	bitmap_scnprintf(buf, sizeof(buf), m, 40);
	KT_EXPECT_STREQ(buf, "00,80000001");
	bitmap_scnlistprintf(buf, sizeof(buf), m, 40);
	KT_EXPECT_STREQ(buf, "0,31");
	bitmap_scnprintf(buf, sizeof(buf), m, 33);
	KT_EXPECT_STREQ(buf, "0,80000001");
	bitmap_scnprintf(buf, sizeof(buf), m, 32);
	KT_EXPECT_STREQ(buf, "80000001");

	unsigned long full[2] = { ~0ul, ~0ul };
	bitmap_scnlistprintf(buf, sizeof(buf), full, 64);
	KT_EXPECT_STREQ(buf, "0-63");

	// The buffer is filled with 'x' first to tell an empty text from no write at all. An empty
	// list in a buffer with room still stores the NUL, while a mask of zero bits or a buffer of
	// size 0 leaves buf[0] as it was.
	unsigned long empty[2] = { 0, 0 };
	memset(buf, 'x', sizeof(buf));
	KT_EXPECT_EQ(bitmap_scnlistprintf(buf, sizeof(buf), empty, 64), 0);
	KT_EXPECT_STREQ(buf, "");
	memset(buf, 'x', sizeof(buf));
	KT_EXPECT_EQ(bitmap_scnprintf(buf, sizeof(buf), empty, 0), 0);
	KT_EXPECT_EQ(buf[0], 'x');
	KT_EXPECT_EQ(bitmap_scnlistprintf(buf, 0, full, 64), 0);
	KT_EXPECT_EQ(buf[0], 'x');

	/* Truncation: what is stored is counted, and it stays terminated. */
	KT_EXPECT_EQ(bitmap_scnprintf(buf, 5, full, 64), 4);
	// Room for 5 holds four digits and the NUL, and the return value is 4, not the length of the
	// full text.
	KT_EXPECT_STREQ(buf, "ffff");
	// The full list would be "0-3,8"; room for 4 keeps its first three characters. Word 1 still
	// has its bits from 40 up set, which a 40-bit map ignores.
	m[0] = 0x10f;
	KT_EXPECT_EQ(bitmap_scnlistprintf(buf, 4, m, 40), 3);
	KT_EXPECT_STREQ(buf, "0-3");
}

KTEST(lib_bitmap, mask_parser_cases)
{
	static const struct {
		const char *in;
		int nbits;
		int ret;
		// w0 holds bits 0 to 31 and w1 bits 32 to 63, the reverse of the text order: "08,00000001"
		// gives w0 = 1 and w1 = 8. Both are ignored when ret is an error, and w1 also when nbits
		// fits in one word.
		unsigned long w0, w1;
	} cases[] = {
		{ "08,00000001", 40, 0, 1, 8 },
		{ "00000000,00000000,08,00000001", 40, 0, 1, 8 }, /* leading zero groups */
		{ "  08,00000001\n", 40, 0, 1, 8 },
		{ "000000000000ff", 8, 0, 0xff, 0 }, /* leading zeros are not significant */
		{ "ff", 8, 0, 0xff, 0 },
		{ "1ff", 8, -EOVERFLOW, 0, 0 },
		{ "123456789", 64, -EOVERFLOW, 0, 0 }, /* nine significant digits */
		{ "1,00000000", 32, -EOVERFLOW, 0, 0 },
		{ "1,00000000", 33, 0, 0, 1 },
		{ "f f", 32, -EINVAL, 0, 0 },
		{ "f\tf", 32, -EINVAL, 0, 0 },
		{ "", 32, -EINVAL, 0, 0 },
		{ ",", 32, -EINVAL, 0, 0 },
		{ "1,,2", 64, -EINVAL, 0, 0 },
		{ "fg", 32, -EINVAL, 0, 0 },
		{ "-1", 32, -EINVAL, 0, 0 },
		{ "ABCDEF", 32, 0, 0xabcdef, 0 },
	};
	// The size limit counts significant bits, not digits. In "1,00000000" the first group needs 1
	// bit and the second adds 32, so 33 bits are enough and 32 give -EOVERFLOW.
	for (const auto &c : cases) {
		// A non-zero fill, so that a word the parser leaves unwritten cannot pass for a parsed
		// zero.
		unsigned long m[2] = { 0x55555555, 0x55555555 };
		int ret = bitmap_parse(c.in, strlen(c.in), m, c.nbits);
		/* Only the words of the map are compared: the parser owns no others. */
		bool ok = ret == c.ret && (c.ret || (m[0] == c.w0 && (c.nbits <= 32 || m[1] == c.w1)));
		// The expectation below sees just a bool, so the failing case is printed here, with the
		// high word first as in the mask text.
		if (!ok)
			printk("mask \"%s\"/%d: %d %08lx %08lx\n", c.in, c.nbits, ret, m[1], m[0]);
		KT_EXPECT_TRUE(ok);
	}
}

KTEST(lib_bitmap, mask_parser_length_and_nul)
{
	unsigned long m[2];
	/* Only buflen characters are read. */
	KT_EXPECT_EQ(bitmap_parse("ffzz", 2, m, 32), 0);
	// Reading on to the 'z' would have given -EINVAL, as any character that is no hex digit,
	// separator or blank does.
	KT_EXPECT_EQ(m[0], 0xfful);
	/* A NUL ends the input, also after white space. */
	KT_EXPECT_EQ(bitmap_parse("f \0junk", 7, m, 32), 0);
	// The length 7 takes in "junk" behind the NUL. Without the stop at the NUL, 'j' after a blank
	// would be refused.
	KT_EXPECT_EQ(m[0], 0xful);
	/* The map is cleared first. */
	m[0] = m[1] = ~0ul;
	KT_EXPECT_EQ(bitmap_parse("1", 1, m, 64), 0);
	KT_EXPECT_EQ(m[0], 1ul);
	// The text has one group, yet the second word must be cleared as well, because the map is 64
	// bits long.
	KT_EXPECT_EQ(m[1], 0ul);
}

KTEST(lib_bitmap, mask_parser_zero_bit_map_never_written)
{
	guarded g;
	g.fill_guards();
	g.map[0] = 0x12345678;
	// "1" needs one bit and a map of zero bits has none, so it is refused and the marker in map[0]
	// must survive.
	KT_EXPECT_EQ(bitmap_parse("1", 1, g.map, 0), -EOVERFLOW);
	KT_EXPECT_EQ(g.map[0], 0x12345678ul);
	// A leading zero group needs no bits, so "0" fits even a map without any.
	KT_EXPECT_EQ(bitmap_parse("0", 1, g.map, 0), 0);
	KT_EXPECT_TRUE(g.guards_intact());
}

KTEST(lib_bitmap, list_parser_cases)
{
	static const struct {
		const char *in;
		int ret;
		// As in the mask table, w0 is the low word. "30-33" crosses the word boundary: bits 30 and
		// 31 give 0xc0000000 in w0, bits 32 and 33 give 0x3 in w1.
		unsigned long w0, w1;
	} cases[] = {
		{ "0-3,8", 0, 0x10f, 0 },
		{ "  0-3,8  ", 0, 0x10f, 0 },
		{ "30-33", 0, 0xc0000000, 0x3 },
		{ "5", 0, 0x20, 0 },
		{ "63", 0, 0, 0x80000000 },
		{ "0-63", 0, ~0ul, ~0ul },
		{ "3-1", -EINVAL, 0, 0 },
		{ "1-", -EINVAL, 0, 0 },
		{ "0-", -EINVAL, 0, 0 }, /* a '-' without an upper bound, also after 0 */
		{ "-1", -EINVAL, 0, 0 },
		{ "1-2-3", -EINVAL, 0, 0 },
		{ "1--2", -EINVAL, 0, 0 },
		{ "1 2", -EINVAL, 0, 0 },
		{ "1a", -EINVAL, 0, 0 },
		{ "64", -ERANGE, 0, 0 },
		{ "2-64", -ERANGE, 0, 0 },
		/* a number too long for a word is out of range, never wrapped into it */
		{ "4294967296", -ERANGE, 0, 0 },
		{ "99999999999999999999", -ERANGE, 0, 0 },
		{ "1\n5", 0, 0x2, 0 }, /* stops at the newline */
		/* items without a number set nothing */
		{ "", 0, 0, 0 },
		{ "\n", 0, 0, 0 },
		{ "1,,2", 0, 0x6, 0 },
		{ "1,", 0, 0x2, 0 },
	};
	for (const auto &c : cases) {
		// The fill matters most for inputs such as "" that succeed without setting a bit: they
		// must still clear the map.
		unsigned long m[2] = { 0x55555555, 0x55555555 };
		int ret = bitmap_parselist(c.in, m, 64);
		bool ok = ret == c.ret && (c.ret || (m[0] == c.w0 && m[1] == c.w1));
		if (!ok)
			printk("list \"%s\": %d %08lx %08lx\n", c.in, ret, m[1], m[0]);
		KT_EXPECT_TRUE(ok);
	}

	// The highest number accepted is nbits - 1: for a map of 32 bits 31 passes and 32 is -ERANGE.
	unsigned long m[1];
	KT_EXPECT_EQ(bitmap_parselist("0-3,8", m, 32), 0);
	KT_EXPECT_EQ(bitmap_weight(m, 32), 5);
	KT_EXPECT_EQ(bitmap_parselist("32", m, 32), -ERANGE);
	KT_EXPECT_EQ(bitmap_parselist("31", m, 32), 0);
}

KTEST(lib_bitmap, text_forms_round_trip)
{
	static const int sizes[] = { 1, 31, 32, 33, 64, 100, 256 };
	// Large enough that no text is cut, which would break the way back. The longest lists come
	// from pairs of set bits with a gap of one: at 256 bits about 86 ranges of up to 8 characters
	// with the comma, under 700 in total.
	static char buf[1024];
	for (int nbits : sizes) {
		unsigned long src[8], back[8];
		for (unsigned i = 0; i < 8; i++)
			src[i] = pattern(i + nbits);
		// Drops the pattern's bits above nbits in the last word in use. For 33 bits that is word
		// 1, which keeps just its bit 0.
		src[BITS_TO_LONGS(nbits) - 1] &= BITMAP_LAST_WORD_MASK(nbits);
		bitmap_scnprintf(buf, sizeof(buf), src, nbits);
		KT_EXPECT_EQ(bitmap_parse(buf, strlen(buf), back, nbits), 0);
		KT_EXPECT_TRUE(bitmap_equal(src, back, nbits));
		bitmap_scnlistprintf(buf, sizeof(buf), src, nbits);
		KT_EXPECT_EQ(bitmap_parselist(buf, back, nbits), 0);
		KT_EXPECT_TRUE(bitmap_equal(src, back, nbits));
	}
}

KTEST(lib_bitmap, whole_map_operations_ignore_unused_bits)
{
	/* 40 bits; the top 24 bits of word 1 hold garbage that must not count. */
	unsigned long a[2] = { 0x0000000f, 0xffffff00 };
	unsigned long b[2] = { 0x0000000f, 0x00000000 };
	unsigned long d[2];

	// The two maps differ from bit 40 on, so a length of 40 finds them equal and 41 does not. The
	// weight goes from 4 to 28 at length 64, where the 24 garbage bits count.
	KT_EXPECT_TRUE(bitmap_equal(a, b, 40));
	KT_EXPECT_FALSE(bitmap_equal(a, b, 41));
	KT_EXPECT_TRUE(bitmap_subset(a, b, 40));
	KT_EXPECT_EQ(bitmap_weight(a, 40), 4);
	KT_EXPECT_EQ(bitmap_weight(a, 64), 28);

	unsigned long e[2] = { 0, 0xffffff00 };
	KT_EXPECT_TRUE(bitmap_empty(e, 40));
	KT_EXPECT_FALSE(bitmap_empty(e, 41));
	KT_EXPECT_FALSE(bitmap_intersects(a, e, 40));
	// Bits 0 to 39 are set and bit 40 is clear, so the map is full at 40 bits and not at 41.
	unsigned long f[2] = { ~0ul, 0xff };
	KT_EXPECT_TRUE(bitmap_full(f, 40));
	KT_EXPECT_FALSE(bitmap_full(f, 41));

	/* The complement clears the unused bits. */
	d[0] = d[1] = 0x12345678;
	bitmap_complement(d, e, 40);
	KT_EXPECT_EQ(d[0], ~0ul);
	KT_EXPECT_EQ(d[1], 0xfful);

	/* and/andnot work on whole words and say whether any bit is left. */
	KT_EXPECT_EQ(bitmap_and(d, a, e, 40), 1);
	// The bits a and e share all lie at 40 and above. bitmap_and counts them and returns 1,
	// although bitmap_intersects on the same pair and length returned false.
	KT_EXPECT_EQ(d[1], 0xffffff00ul);
	// g has bits 4 to 7 and b has bits 0 to 3, so their intersection is empty.
	unsigned long g[2] = { 0xf0, 0 };
	KT_EXPECT_EQ(bitmap_and(d, b, g, 40), 0);
	KT_EXPECT_EQ(bitmap_andnot(d, b, b, 40), 0);
	KT_EXPECT_EQ(bitmap_andnot(d, a, b, 40), 1);
	KT_EXPECT_EQ(d[0], 0ul);
	bitmap_or(d, b, g, 40);
	KT_EXPECT_EQ(d[0], 0xfful);
	bitmap_xor(d, a, g, 40);
	KT_EXPECT_EQ(d[0], 0xfful);
	// The xor carries the garbage of a into the result; callers must not expect clean unused bits
	// from it.
	KT_EXPECT_EQ(d[1], 0xffffff00ul);

	// Unlike the operations above, the fill stops at nbits: 40 bits leave 0xff in word 1.
	bitmap_fill(d, 40);
	KT_EXPECT_EQ(d[0], ~0ul);
	KT_EXPECT_EQ(d[1], 0xfful);

	/* copy_le copies whole words only. */
	u32 le[2] = { 0, 0x77 };
	// 40 bits hold one whole word, so le[1] keeps its marker and the 8 bits left over are not
	// copied.
	bitmap_copy_le(le, a, 40);
	KT_EXPECT_EQ(le[0], 0xfu);
	KT_EXPECT_EQ(le[1], 0x77u);
}

KTEST(lib_bitmap, shifts_match_reference_and_stay_in_bounds)
{
	static const int sizes[] = { 1, 5, 32, 40, 64, 95, 256 };
	// The counts lie on and around the word boundaries, and some exceed the map, where the result
	// must be all zero.
	static const int shifts[] = { 0, 1, 7, 31, 32, 33, 63, 64, 100, 255, 256, 300, 1000 };
	for (int nbits : sizes) {
		for (int shift : shifts) {
			for (int left = 0; left < 2; left++) {
				unsigned long src[8];
				for (unsigned i = 0; i < 8; i++)
					src[i] = pattern(i * 3 + nbits);
				guarded g;
				g.fill_guards();
				for (unsigned long &w : g.map)
					w = 0xa5a5a5a5;
				// Words from nlongs up to 8 belong to g.map but not to the shifted map; their fill
				// is checked below.
				int nlongs = BITS_TO_LONGS(nbits);
				if (left)
					bitmap_shift_left(g.map, src, shift, nbits);
				else
					bitmap_shift_right(g.map, src, shift, nbits);
				bool ok = g.guards_intact();
				for (int n = 0; n < nbits; n++) {
					// Bit n of the result comes from n - shift for a left shift and n + shift for
					// a right one. In a 40-bit map shifted left by 33, bit 35 comes from bit 2 and
					// bit 10 from nowhere, so it is 0. The range test has to precede ref_test,
					// which must not see a negative index. It also keeps source bits above nbits
					// from counting when they would move down.
					int from = left ? n - shift : n + shift;
					bool want = from >= 0 && from < nbits && ref_test(src, from);
					ok &= ref_test(g.map, n) == want;
				}
				/* The unused bits of the last word are 0 and no word past it is written. */
				ok &= !(g.map[nlongs - 1] & ~BITMAP_LAST_WORD_MASK(nbits));
				for (int w = nlongs; w < 8; w++)
					ok &= g.map[w] == 0xa5a5a5a5;
				if (!ok)
					printk("shift %s %d of %d bits\n", left ? "left" : "right", shift, nbits);
				KT_EXPECT_TRUE(ok);

				/* In place gives the same. */
				unsigned long inplace[8];
				// A shift by whole words that walked the map in the wrong direction would
				// overwrite source words before reading them, which shows just when source and
				// destination are the same.
				memcpy(inplace, src, sizeof(src));
				if (left)
					bitmap_shift_left(inplace, inplace, shift, nbits);
				else
					bitmap_shift_right(inplace, inplace, shift, nbits);
				KT_EXPECT_TRUE(bitmap_equal(inplace, g.map, nbits));
			}
		}
	}
}

KTEST(lib_bitmap, set_and_clear_ranges)
{
	for (int start = 0; start < 70; start += 3) {
		for (int len = 0; start + len <= 128; len += 5) {
			// One map starts empty and the other full, so that changes outside the range show in
			// both directions.
			unsigned long m[4] = { 0, 0, 0, 0 }, c[4] = { ~0ul, ~0ul, ~0ul, ~0ul };
			bitmap_set(m, start, len);
			bitmap_clear(c, start, len);
			bool ok = true;
			for (int n = 0; n < 128; n++) {
				// The range is half open: start 30 with len 5 covers bits 30 to 34 across the word
				// boundary, and len 0 covers nothing.
				bool in = n >= start && n < start + len;
				ok &= ref_test(m, n) == in && ref_test(c, n) == !in;
			}
			if (!ok)
				printk("range %d+%d\n", start, len);
			KT_EXPECT_TRUE(ok);
		}
	}
}

KTEST(lib_bitmap, searches)
{
	unsigned long m[3] = { 0, 0, 0 };
	// A search that finds nothing returns size, also when the offset is already past it: 200 gives
	// 96.
	KT_EXPECT_EQ(find_first_bit(m, 96), 96ul);
	KT_EXPECT_EQ(find_last_bit(m, 96), 96ul);
	KT_EXPECT_EQ(find_next_bit(m, 96, 96), 96ul);
	KT_EXPECT_EQ(find_next_bit(m, 96, 200), 96ul);
	KT_EXPECT_EQ(find_first_zero_bit(m, 96), 0ul);

	/* Set bits at and above size are not found. */
	m[1] = 1ul << 8; /* bit 40 */
	m[2] = ~0ul;
	// The same 40 means two things here: with size 40 it is "not found", with size 41 it is the
	// set bit. Callers have to compare the result with the size they passed.
	KT_EXPECT_EQ(find_next_bit(m, 40, 0), 40ul);
	KT_EXPECT_EQ(find_next_bit(m, 41, 0), 40ul);
	KT_EXPECT_EQ(find_last_bit(m, 40), 40ul);
	KT_EXPECT_EQ(find_last_bit(m, 41), 40ul);
	KT_EXPECT_EQ(find_last_bit(m, 96), 95ul);
	KT_EXPECT_EQ(find_next_bit(m, 96, 41), 64ul);

	// Bits 0 to 34 are set, so the first zero is 35, which at size 35 again means "none".
	unsigned long f[2] = { ~0ul, 0x7 };
	KT_EXPECT_EQ(find_next_zero_bit(f, 35, 0), 35ul);
	KT_EXPECT_EQ(find_next_zero_bit(f, 36, 0), 35ul);
	KT_EXPECT_EQ(find_next_zero_bit(f, 64, 36), 36ul);

	/* Every offset against the reference. */
	unsigned long p[3] = { 0x80000011, 0x00010000, 0x40000000 };
	for (unsigned long size = 1; size <= 96; size += 7) {
		for (unsigned long off = 0; off <= size; off++) {
			// Starting at size gives the "not found" answer, and as n stays below size it also
			// marks that no hit was recorded yet. With off equal to size the inner loop does not
			// run.
			unsigned long ws = size, wz = size;
			for (unsigned long n = off; n < size; n++) {
				if (ws == size && ref_test(p, n))
					ws = n;
				if (wz == size && !ref_test(p, n))
					wz = n;
			}
			KT_EXPECT_EQ(find_next_bit(p, size, off), ws);
			KT_EXPECT_EQ(find_next_zero_bit(p, size, off), wz);
		}
	}
}

KTEST(lib_bitmap, regions)
{
	// The last argument is an order: 2 asks for 4 bits at a multiple of 4. Bit 1 spoils the block
	// 0 to 3, so the first region is 4 to 7 and the map becomes 0x02 | 0xf0 = 0xf2.
	unsigned long m[1] = { 1ul << 1 };
	KT_EXPECT_EQ(bitmap_find_free_region(m, 16, 2), 4);
	KT_EXPECT_EQ(m[0], 0xf2ul);
	KT_EXPECT_EQ(bitmap_find_free_region(m, 16, 2), 8);
	KT_EXPECT_EQ(bitmap_find_free_region(m, 16, 2), 12);
	KT_EXPECT_EQ(bitmap_find_free_region(m, 16, 2), -ENOMEM);
	// The failed request must not have changed the map; bits 0, 2 and 3 are still free but form no
	// whole block.
	KT_EXPECT_EQ(m[0], 0xfff2ul);
	/* A region must end at or before nbits. */
	unsigned long n[1] = { 0 };
	KT_EXPECT_EQ(bitmap_find_free_region(n, 7, 3), -ENOMEM);
	KT_EXPECT_EQ(bitmap_find_free_region(n, 8, 3), 0);

	unsigned long r[2] = { 1ul << 6, 0 };
	// The region 4 to 7 contains the taken bit 6, so it is refused as a whole and no bit is set.
	KT_EXPECT_EQ(bitmap_allocate_region(r, 4, 2), -EBUSY);
	KT_EXPECT_EQ(r[0], 1ul << 6);
	KT_EXPECT_EQ(bitmap_allocate_region(r, 0, 2), 0);
	KT_EXPECT_EQ(r[0], 0x4ful);
	// Order 5 is 32 bits, exactly word 1.
	KT_EXPECT_EQ(bitmap_allocate_region(r, 32, 5), 0);
	KT_EXPECT_EQ(r[1], ~0ul);
	bitmap_release_region(r, 0, 2);
	KT_EXPECT_EQ(r[0], 1ul << 6);
	bitmap_release_region(r, 32, 5);
	KT_EXPECT_EQ(r[1], 0ul);

	/* Zero areas: alignment, skipping past a set bit, and running out. */
	unsigned long z[2] = { 0x00000106, 0 };
	// Bits 1, 2 and 8 are taken. The arguments after the size are the start, the number of bits
	// and an alignment mask.
	KT_EXPECT_EQ(bitmap_find_next_zero_area(z, 64, 0, 1, 0), 0ul);
	KT_EXPECT_EQ(bitmap_find_next_zero_area(z, 64, 0, 3, 0), 3ul);
	// Bits 3 to 7 are five free bits, too few for six, so the search goes on behind bit 8.
	KT_EXPECT_EQ(bitmap_find_next_zero_area(z, 64, 0, 6, 0), 9ul);
	KT_EXPECT_EQ(bitmap_find_next_zero_area(z, 64, 0, 4, 3), 4ul);
	// With mask 7 the candidates are 0, 8 and 16; the first two run into taken bits.
	KT_EXPECT_EQ(bitmap_find_next_zero_area(z, 64, 0, 4, 7), 16ul);
	KT_EXPECT_EQ(bitmap_find_next_zero_area(z, 64, 1, 2, 1), 4ul);
	// The last free run starts at 9: 60 bits would end at 69, and failure is any result above the
	// size. 55 bits end exactly at 64 and fit.
	KT_EXPECT_GT(bitmap_find_next_zero_area(z, 64, 0, 60, 0), 64ul);
	KT_EXPECT_EQ(bitmap_find_next_zero_area(z, 64, 0, 55, 0), 9ul);
}

KTEST(lib_bitmap, remapping)
{
	unsigned long src[1] = { (1ul << 5) | (1ul << 7) };
	unsigned long old[1] = { (1ul << 4) | (1ul << 5) };
	unsigned long nw[1] = { 1ul << 10 };
	unsigned long dst[1] = { ~0ul };
	// Bit 5 is the second bit of old, and new has one bit, so it wraps round to bit 10. Bit 7 is
	// not in old and stays. The old contents of dst must vanish.
	bitmap_remap(dst, src, old, nw, 32);
	KT_EXPECT_EQ(dst[0], (1ul << 10) | (1ul << 7));
	KT_EXPECT_EQ(bitmap_bitremap(5, old, nw, 32), 10);
	KT_EXPECT_EQ(bitmap_bitremap(4, old, nw, 32), 10);
	KT_EXPECT_EQ(bitmap_bitremap(7, old, nw, 32), 7);

	/* The k-th of old goes to the (k mod w)-th of new. */
	unsigned long old3[1] = { 0x0f }, new2[1] = { (1ul << 20) | (1ul << 30) }, s3[1] = { 0x0c };
	// Bits 2 and 3 are numbers 2 and 3 in old3; modulo the two bits of new2 they become 0 and 1,
	// that is bits 20 and 30.
	bitmap_remap(dst, s3, old3, new2, 32);
	KT_EXPECT_EQ(dst[0], (1ul << 20) | (1ul << 30));
	unsigned long none[1] = { 0 };
	// With an empty new map there is nothing to map onto, and the source comes through unchanged.
	bitmap_remap(dst, s3, old3, none, 32);
	KT_EXPECT_EQ(dst[0], 0x0cul);

	/* Same map in and out: nothing happens. */
	unsigned long same[1] = { 1ul << 5 };
	// With separate maps bit 5 would have moved to 10, as above.
	bitmap_remap(same, same, old, nw, 32);
	KT_EXPECT_EQ(same[0], 1ul << 5);

	unsigned long orig[1] = { 0x5 }, rel[1] = { (1ul << 3) | (1ul << 9) | (1ul << 12) };
	// The bits of orig are used as ordinals into rel: 0 selects its bit 3 and 2 its bit 12.
	bitmap_onto(dst, orig, rel, 32);
	KT_EXPECT_EQ(dst[0], (1ul << 3) | (1ul << 12));
	unsigned long wide[2] = { 1ul << 3, 1ul << 5 };
	unsigned long folded[2];
	// Folding takes positions modulo 10: bit 3 stays, and bit 5 of the second word is bit 37 and
	// becomes 7.
	bitmap_fold(folded, wide, 10, 64);
	KT_EXPECT_EQ(folded[0], (1ul << 3) | (1ul << 7));
	KT_EXPECT_EQ(folded[1], 0ul);

	KT_EXPECT_EQ(bitmap_pos_to_ord(rel, 12, 32), 2);
	KT_EXPECT_EQ(bitmap_pos_to_ord(rel, 11, 32), -1);
	KT_EXPECT_EQ(bitmap_pos_to_ord(rel, 12, 12), -1);
	KT_EXPECT_EQ(bitmap_pos_to_ord(rel, -1, 32), -1);
	KT_EXPECT_EQ(bitmap_ord_to_pos(rel, 0, 32), 3);
	KT_EXPECT_EQ(bitmap_ord_to_pos(rel, 2, 32), 12);
	// rel has three bits, so ordinal 3 does not exist. The answer is then 0, which is also a valid
	// position, unlike the -1 of bitmap_pos_to_ord.
	KT_EXPECT_EQ(bitmap_ord_to_pos(rel, 3, 32), 0);
	KT_EXPECT_EQ(bitmap_ord_to_pos(rel, -1, 32), 0);
	KT_EXPECT_EQ(bitmap_ord_to_pos(rel, 32, 32), 0);
}

KTEST(lib_bitmap, atomic_ops_return_old_bit_and_keep_interrupt_state)
{
	// The passes below switch interrupts off and then on; the guard spans them to bring back the
	// state found on entry.
	guard<irqsave> g;
	for (int ie = 0; ie < 2; ie++) {
		if (ie)
			local_irq_enable();
		else
			local_irq_disable();

		// The map is fresh in each pass, so the old values expected below hold for both interrupt
		// states. Bit 37 is bit 5 of word 1.
		unsigned long m[2] = { 0, 0 };
		set_bit(37, m);
		KT_EXPECT_EQ(m[1], 1ul << 5);
		KT_EXPECT_EQ(test_and_set_bit(37, m), 1);
		KT_EXPECT_EQ(test_and_set_bit(0, m), 0);
		KT_EXPECT_EQ(m[0], 1ul);
		change_bit(31, m);
		KT_EXPECT_EQ(m[0], 0x80000001ul);
		KT_EXPECT_EQ(test_and_change_bit(31, m), 1);
		KT_EXPECT_EQ(test_and_change_bit(30, m), 0);
		KT_EXPECT_EQ(m[0], 0x40000001ul);
		KT_EXPECT_EQ(test_and_clear_bit(30, m), 1);
		KT_EXPECT_EQ(test_and_clear_bit(30, m), 0);
		clear_bit(37, m);
		KT_EXPECT_EQ(m[1], 0ul);
		KT_EXPECT_EQ(test_and_set_bit_lock(63, m), 0);
		KT_EXPECT_EQ(test_and_set_bit_lock(63, m), 1);
		clear_bit_unlock(63, m);
		KT_EXPECT_EQ(m[1], 0ul);
		KT_EXPECT_EQ(m[0], 1ul);

		KT_EXPECT_EQ(arch_irqs_disabled(), !ie);
		// The __mips_ functions are called by name here, so they are exercised whatever the plain
		// operations expand to. Bit 3 starts clear, and the second call sees it set by the first.
		KT_EXPECT_EQ(__mips_test_and_set_bit(3, m), 0);
		KT_EXPECT_EQ(__mips_test_and_set_bit_lock(3, m), 1);
		KT_EXPECT_EQ(arch_irqs_disabled(), !ie);
	}
}

/* The word operations beside them; neighbours of the word must stay as they were. */
KTEST(lib_bitmap, atomic_word_ops_return_new_or_old_value_and_keep_interrupt_state)
{
	guard<irqsave> g;
	for (int ie = 0; ie < 2; ie++) {
		if (ie)
			local_irq_enable();
		else
			local_irq_disable();

		// The operations work on v[1]; v[0] and v[2] are the neighbours that must not change.
		int v[3] = { 0x11111111, 10, 0x22222222 };
		KT_EXPECT_EQ(atomic_add_return(5, &v[1]), 15);
		KT_EXPECT_EQ(atomic_sub_return(20, &v[1]), -5);
		KT_EXPECT_EQ(atomic_add_return(-1, &v[1]), -6);
		KT_EXPECT_EQ(v[1], -6);
		// Passing the largest int wraps to the smallest and back again.
		v[1] = 0x7fffffff;
		KT_EXPECT_EQ(atomic_add_return(1, &v[1]), (int)0x80000000u);
		KT_EXPECT_EQ(atomic_sub_return(1, &v[1]), 0x7fffffff);

		KT_EXPECT_EQ(xchg(&v[1], 42), 0x7fffffff);
		KT_EXPECT_EQ(v[1], 42);
		KT_EXPECT_EQ(cmpxchg(&v[1], 41, 7), 42); /* mismatch: unchanged */
		KT_EXPECT_EQ(v[1], 42);
		KT_EXPECT_EQ(cmpxchg(&v[1], 42, -7), 42);
		KT_EXPECT_EQ(v[1], -7);
		KT_EXPECT_EQ(v[0], 0x11111111);
		KT_EXPECT_EQ(v[2], 0x22222222);

		// Values with the top bit set must come back unchanged from the unsigned forms.
		unsigned long w = 0xdeadbeeful;
		KT_EXPECT_EQ(xchg(&w, 0x80000001ul), 0xdeadbeeful);
		KT_EXPECT_EQ(cmpxchg(&w, 0x80000001ul, 0ul), 0x80000001ul);
		KT_EXPECT_EQ(w, 0ul);

		// a and b are never read; just their addresses serve as pointer values.
		int a, b;
		int *head = &a;
		KT_EXPECT_TRUE(cmpxchg(&head, &b, static_cast<int *>(nullptr)) == &a);
		KT_EXPECT_TRUE(head == &a);
		KT_EXPECT_TRUE(cmpxchg(&head, &a, &b) == &a);
		KT_EXPECT_TRUE(xchg(&head, static_cast<int *>(nullptr)) == &b);
		KT_EXPECT_NULL(head);

		KT_EXPECT_EQ(arch_irqs_disabled(), !ie);
		// v[1] is -7 from the exchange above. The last cmpxchg expects 9 but finds the 1 stored
		// just before, so it returns 1 and does not store 2.
		KT_EXPECT_EQ(__mips_atomic_add_return(3, &v[1]), -4);
		KT_EXPECT_EQ(__mips_atomic_sub_return(3, &v[1]), -7);
		KT_EXPECT_EQ(__mips_xchg(&v[1], 9), -7);
		KT_EXPECT_EQ(__mips_cmpxchg(&v[1], 9, 1), 9);
		KT_EXPECT_EQ(__mips_cmpxchg(&v[1], 9, 2), 1);
		KT_EXPECT_EQ(v[1], 1);
		KT_EXPECT_EQ(arch_irqs_disabled(), !ie);
	}
}

KTEST(lib_bitmap, counts_and_reversal)
{
	KT_EXPECT_EQ(__sw_hweight64(~0ull), 64ul);
	KT_EXPECT_EQ(__sw_hweight64(0x8000000000000001ull), 2ul);
	KT_EXPECT_EQ(__sw_hweight32(0xffffffffu), 32u);
	KT_EXPECT_EQ(__sw_hweight32(0x12345678u), 13u);
	KT_EXPECT_EQ(__sw_hweight16(0xffffu), 16u);
	KT_EXPECT_EQ(__sw_hweight16(0x8001u), 2u);
	KT_EXPECT_EQ(__sw_hweight8(0xffu), 8u);
	KT_EXPECT_EQ(__sw_hweight8(0xa5u), 4u);
	bool all_ok = true;
	for (unsigned i = 0; i < 256; i++) {
		unsigned bits = 0, rev = 0;
		for (unsigned b = 0; b < 8; b++) {
			bits += (i >> b) & 1;
			// Bit b moves to 7 - b: 0x34 becomes 0x2c and 0x12 becomes 0x48, which is why
			// bitrev16(0x1234) is 0x2c48.
			rev |= ((i >> b) & 1) << (7 - b);
		}
		all_ok &= __sw_hweight8(i) == bits && byte_rev_table[i] == rev;
	}
	KT_EXPECT_TRUE(all_ok);

	KT_EXPECT_EQ(bitrev32(1), 0x80000000u);
	KT_EXPECT_EQ(bitrev32(0x12345678), 0x1e6a2c48u);
	KT_EXPECT_EQ(bitrev16(1), 0x8000u);
	KT_EXPECT_EQ(bitrev16(0x1234), 0x2c48u);

	/* memweight: unaligned heads and tails around whole words. */
	alignas(4) static u8 buf[64];
	for (unsigned i = 0; i < sizeof(buf); i++)
		buf[i] = (u8)(i * 37 + 1);
	// buf is aligned to 4, so starts 0 to 4 go through the possible misalignments; the lengths
	// include 0 and stretches too short to hold a whole word.
	for (unsigned start = 0; start < 5; start++) {
		for (unsigned len = 0; start + len <= sizeof(buf); len += 3) {
			size_t want = 0;
			for (unsigned i = start; i < start + len; i++)
				want += __sw_hweight8(buf[i]);
			KT_EXPECT_EQ(memweight(buf + start, len), want);
		}
	}

	// ffs, fls and fls64 count from 1 and ffs and fls return 0 for no bit; __ffs, __fls and ffz
	// count from 0. So 0x80000000 gives 32 with fls and 31 with __ffs.
	KT_EXPECT_EQ(ffs(0), 0);
	KT_EXPECT_EQ(ffs(0x80), 8);
	KT_EXPECT_EQ(fls(0), 0);
	KT_EXPECT_EQ(fls(0x80000000u), 32);
	KT_EXPECT_EQ(__ffs(0x80000000ul), 31ul);
	KT_EXPECT_EQ(__fls(1ul), 0ul);
	KT_EXPECT_EQ(ffz(0xfffffffful >> 1), 31ul);
	KT_EXPECT_EQ(fls64(1ull << 40), 41);
}

/* Drivers in modules keep bit maps of their own and print and parse them for sysfs. */
KTEST(lib_bitmap, interface_is_exported_to_modules)
{
	// The check reaches just the names listed, so a function newly offered to modules needs an
	// entry here.
	static const offered_symbol exports[] = {
		OFFERED(__bitmap_empty), OFFERED(__bitmap_full), OFFERED(__bitmap_equal),
		OFFERED(__bitmap_complement), OFFERED(__bitmap_and), OFFERED(__bitmap_or), OFFERED(__bitmap_xor),
		OFFERED(__bitmap_andnot), OFFERED(__bitmap_intersects), OFFERED(__bitmap_subset),
		OFFERED(__bitmap_weight), OFFERED(bitmap_set), OFFERED(bitmap_clear), OFFERED(bitmap_copy_le),
		OFFERED(__bitmap_shift_right), OFFERED(__bitmap_shift_left), OFFERED(bitmap_find_next_zero_area),
		OFFERED(bitmap_find_free_region), OFFERED(bitmap_allocate_region), OFFERED(bitmap_release_region),
		OFFERED(bitmap_remap), OFFERED(bitmap_bitremap), OFFERED(bitmap_onto), OFFERED(bitmap_fold),
		OFFERED(bitmap_pos_to_ord), OFFERED(bitmap_ord_to_pos), OFFERED(find_next_bit),
		OFFERED(find_next_zero_bit), OFFERED(find_last_bit), OFFERED(bitmap_scnprintf),
		OFFERED(bitmap_scnlistprintf), OFFERED(__bitmap_parse), OFFERED(bitmap_parse_user),
		OFFERED(bitmap_parselist), OFFERED(bitmap_parselist_user), OFFERED(__mips_set_bit),
		OFFERED(__mips_clear_bit), OFFERED(__mips_change_bit), OFFERED(__mips_test_and_set_bit),
		OFFERED(__mips_test_and_clear_bit), OFFERED(__mips_test_and_change_bit),
		OFFERED(__mips_test_and_set_bit_lock)
	};
	KT_EXPECT_STREQ(not_exported(exports, ARRAY_SIZE(exports)), "");
}
