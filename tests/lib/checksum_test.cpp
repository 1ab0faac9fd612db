/* The Internet checksum, alone and fused with a copy: exact sums, every alignment, odd lengths. */
#include <qarno/checksum.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include "checksum_pattern.h"

using namespace csumt;

namespace {

// Holds csum_partial and csum_partial_copy_nocheck to exact 32-bit sums for small fixed buffers,
// and to an independent 16-bit reference for patterned data. A 32-bit partial sum can differ with
// alignment while meaning the same checksum, so comparisons across alignments first reduce both
// sides to 16 bits, by fold for the code under test and ref_fold for the model. The copying
// variant is also held to csum_partial over the bytes it wrote, with filler around the destination
// to expose stray stores.
u16 fold(u32 s)
{
	// Two rounds are enough for any u32: 0xFFFFFFFF gives 0x1FFFE, then 0xFFFF. The header sum
	// 0x3B416306 gives 0x6306 + 0x3B41 = 0x9E47 at once.
	s = (s & 0xFFFF) + (s >> 16);
	return (u16)((s & 0xFFFF) + (s >> 16));
}

/* RFC 1071 by definition: 16-bit lanes in the sequence's own order, first byte low. */
u16 ref_fold(const u8 *p, size_t n, u32 sum)
{
	// The 64-bit accumulator keeps every carry until the end, so no end-around carry is needed
	// inside the loop.
	u64 s = sum;
	for (size_t i = 0; i < n; i++)
		s += (u32)p[i] << (8 * (i & 1));
	while (s >> 16)
		s = (s & 0xFFFF) + (s >> 16);
	return (u16)s;
}

} // namespace

KTEST(lib_checksum, csum_partial_exact_sums_of_aligned_buffers)
{
	static const u8 ip_header[20] = { 0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
					  0x00, 0x00, 0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7 };
	static const u8 ones[8] = { 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00 };
	static const u8 bytes[3] = { 0x01, 0x02, 0x03 };
	static const u8 zeros[8] = {};
	static const struct {
		const u8 *buf;
		int len;
		u32 sum, want;
	} cases[] = {
		{ bytes, 0, 0x12345678, 0x12345678 }, /* empty: the partial sum */
		{ bytes, 1, 0, 0x00000001 },          /* trailing byte in the low byte */
		{ bytes, 2, 0, 0x02010000 },          /* trailing halfword in the high half */
		{ bytes, 3, 0, 0x02010003 },
		{ ones, 8, 0, 0x00000001 },           /* carry out of bit 31 comes back */
		{ ones, 4, 0xFFFFFFFF, 0xFFFFFFFF },  /* and so does the one from the caller's sum */
		{ ones, 8, 0xFFFFFFFF, 0x00000001 },
		{ zeros, 8, 0, 0 },
		{ ip_header, 20, 0, 0x3B416306 },
		{ ip_header, 20, 0x00010000, 0x3B426306 },
	};
	// Sums are compared unfolded, so code that is right only modulo 0xFFFF fails here. For the
	// first eight-byte case, 0xFFFFFFFF + 1 overflows to 0 and the carry returns as 1.
	for (const auto &c : cases)
		KT_EXPECT_EQ(csum_partial(c.buf, c.len, c.sum), c.want);
}

KTEST(lib_checksum, folded_complement_is_the_header_field)
{
	static u8 hdr[21] = { 0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
			      0x00, 0x00, 0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7 };
	/* The field as it stands in memory: bytes b8 61. */
	KT_EXPECT_EQ((u16)~fold(csum_partial(hdr, 20, 0)), 0x61B8);
	// Low byte first, as the lanes are read. The field adds 0x61B80000 to 0x3B416306, giving
	// 0x9CF96306, which folds to 0xFFFF: a header with a correct checksum sums to all ones.
	hdr[10] = 0xB8;
	hdr[11] = 0x61;
	KT_EXPECT_EQ(fold(csum_partial(hdr, 20, 0)), 0xFFFF);

	/* The example of RFC 1071 (its sum ddf2 in network order). */
	static const u8 rfc[] = { 0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7 };
	KT_EXPECT_EQ(fold(csum_partial(rfc, sizeof(rfc), 0)), 0xF2DD);
}

KTEST(lib_checksum, csum_partial_same_fold_at_every_alignment_and_length)
{
	// The eight spare bytes leave room for the largest offset, 7 + 1500. Eight consecutive offsets
	// cover every alignment modulo 8 wherever the array itself starts.
	static u8 data[MAX], shifted[MAX + 8];
	fill_pattern(data, MAX);
	static const int lengths[] = { 1, 2, 3, 5, 7, 8, 9, 10, 11, 15, 16, 17, 31, 33, 63, 65, 127, 128, 129,
				       191, 255, 256, 259, 511, 1023, 1499, 1500 };
	int bad = 0;
	for (int len : lengths)
		for (size_t off = 0; off < 8; off++) {
			memcpy(shifted + off, data, len);
			u32 got = csum_partial(shifted + off, len, 0x0001F00D);
			if (fold(got) != ref_fold(data, len, 0x0001F00D)) {
				if (!bad++)
					pr_info("len %d offset %u: %#x\n", len, (unsigned)off, got);
			}
		}
	KT_EXPECT_EQ(bad, 0);
}

KTEST(lib_checksum, negative_length_sums_nothing)
{
	static const u8 b[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
	u8 d[8] = {};
	KT_EXPECT_EQ(csum_partial(b, -1, 0x1234), 0x1234u);
	KT_EXPECT_EQ(csum_partial_copy_nocheck(b, d, -8, 0x1234), 0x1234u);
	KT_EXPECT_EQ(csum_partial_copy_nocheck(b, d, 0, 0x4321), 0x4321u);
	static const u8 untouched[8] = {};
	// The source bytes are all nonzero, so even one byte copied for length -8 or 0 would show in
	// the zeroed destination.
	KT_EXPECT_MEMEQ(d, untouched, sizeof(d));
}

KTEST(lib_checksum, copy_sums_exactly_as_csum_partial_over_the_destination)
{
	static u8 data[MAX], src[MAX + 8], dst[MAX + 16];
	fill_pattern(data, MAX);
	static const int lengths[] = { 1, 2, 3, 4, 5, 7, 8, 9, 13, 16, 31, 32, 33, 47, 63, 64, 100, 129, 255, 1500 };
	int bad_sum = 0, bad_copy = 0;
	for (int len : lengths)
		for (size_t so = 0; so < 4; so++)
			for (size_t dof = 0; dof < 4; dof++) {
				memcpy(src + so, data, len);
				memset(dst, 0xEE, sizeof(dst));
				u8 *d = dst + 4 + dof;
				u32 got = csum_partial_copy_nocheck(src + so, d, len, 0x8000FFFF);
				// memchr_inv returns null when every byte equals the given one, so both calls
				// together prove that nothing before or after the copy was written.
				bool copied = !memcmp(d, data, len) && memchr_inv(dst, 0xEE, 4 + dof) == nullptr &&
					      memchr_inv(d + len, 0xEE, sizeof(dst) - 4 - dof - len) == nullptr;
				bool summed = got == csum_partial(d, len, 0x8000FFFF) &&
					      fold(got) == ref_fold(data, len, 0x8000FFFF);
				if ((!copied && !bad_copy++) || (!summed && !bad_sum++))
					pr_info("len %d src+%u dst+%u: %#x\n", len, (unsigned)so, (unsigned)dof, got);
			}
	KT_EXPECT_EQ(bad_copy, 0);
	KT_EXPECT_EQ(bad_sum, 0);
}
