/*
 * Checks the software Hamming code for 256-byte and 512-byte steps, both its calculation and its
 * correction. Codes are compared with hand-set cases, with a slow bit-by-bit calculation and with
 * precomputed vectors. Correction is tried by coding a step, flipping bits in the data or in the
 * stored code, coding again and passing both codes to __nand_correct_data. The tests share the
 * buffers step, which is coded and repaired, and copy, which holds what step should be afterwards.
 */
#include <qarno/ktest.h>
#include <qarno/mtd/nand.h>
#include <qarno/mtd/nand_ecc.h>
#include <qarno/string.h>
#include "tests/drivers/mtd/nand/nand_ecc_vectors.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"

namespace {

/*
 * The code straight from its definition, a bit at a time: every parity of
 * the layout, stored inverted.
 */
void reference_code(const u8 *buf, unsigned size, u8 *code)
{
	// A byte address has 8 bits in a 256-byte step and 9 in a 512-byte one; each address bit gives
	// a pair of line parities.
	unsigned addr_bits = size == 512 ? 9 : 8;
	u8 lp[9][2] = {}, cp[3][2] = {};
	for (unsigned a = 0; a < size; a++)
		for (unsigned k = 0; k < 8; k++) {
			// Each data bit enters one parity of every pair, picked by the value of that address
			// bit. A bit in byte 5 (binary 101) goes to lp[0][1], lp[1][0] and lp[2][1]; its
			// position in the byte picks the cp entries the same way.
			u8 bit = buf[a] >> k & 1;
			for (unsigned j = 0; j < addr_bits; j++)
				lp[j][a >> j & 1] ^= bit;
			for (unsigned j = 0; j < 3; j++)
				cp[j][k >> j & 1] ^= bit;
		}
	auto s = [](u8 p) { return u8(!p); };
	code[0] = u8(s(lp[7][1]) << 7 | s(lp[7][0]) << 6 | s(lp[6][1]) << 5 | s(lp[6][0]) << 4 | s(lp[5][1]) << 3 |
		     s(lp[5][0]) << 2 | s(lp[4][1]) << 1 | s(lp[4][0]));
	code[1] = u8(s(lp[3][1]) << 7 | s(lp[3][0]) << 6 | s(lp[2][1]) << 5 | s(lp[2][0]) << 4 | s(lp[1][1]) << 3 |
		     s(lp[1][0]) << 2 | s(lp[0][1]) << 1 | s(lp[0][0]));
	// The two lowest bits hold the ninth address bit's pair for 512 bytes and are fixed at 1 for
	// 256.
	code[2] = u8(s(cp[2][1]) << 7 | s(cp[2][0]) << 6 | s(cp[1][1]) << 5 | s(cp[1][0]) << 4 | s(cp[0][1]) << 3 |
		     s(cp[0][0]) << 2 | (size == 512 ? s(lp[8][1]) << 1 | s(lp[8][0]) : 3));
}

constexpr unsigned sizes[] = { 256, 512 };

alignas(4) u8 step[512], copy[512];

void fill(unsigned size, u32 seed)
{
	for (unsigned i = 0; i < size; i++) {
		seed = seed * 1103515245 + 12345;
		step[i] = u8(seed >> 16);
	}
}

} // namespace

// Byte 0x5a is binary 01011010. With a single bit set, an address bit of 0 stores the pair 10 and
// one of 1 stores 01, which gives 0x99 and 0x66. Bit position 3 (011) gives 100101, followed by 11
// for 256 bytes, so 0x97, or by the ninth address bit's 10 for 512, so 0x96. Uniform data has even
// parity everywhere and codes to 0xff.
KTEST(nand_ecc, codes_follow_the_layout)
{
	static const struct {
		unsigned size;
		u8 fill;
		int special; /* a byte set to 0x08, or -1 */
		u8 code[3];
	} cases[] = {
		{ 256, 0x00, 0x5a, { 0x99, 0x66, 0x97 } },
		{ 512, 0x00, 0x5a, { 0x99, 0x66, 0x96 } },
		{ 256, 0xff, -1, { 0xff, 0xff, 0xff } },
		{ 512, 0xff, -1, { 0xff, 0xff, 0xff } },
		{ 256, 0x00, -1, { 0xff, 0xff, 0xff } },
	};
	for (const auto &c : cases) {
		memset(step, c.fill, c.size);
		if (c.special >= 0)
			step[c.special] = 0x08;
		u8 code[3];
		__nand_calculate_ecc(step, c.size, code);
		KT_EXPECT_MEMEQ(code, c.code, 3);
	}
	/* Any data: the same code as the definition gives. */
	for (unsigned size : sizes)
		for (u32 seed = 1; seed < 40; seed++) {
			fill(size, seed);
			u8 code[3], want[3];
			__nand_calculate_ecc(step, size, code);
			reference_code(step, size, want);
			KT_EXPECT_MEMEQ(code, want, 3);
		}
}

KTEST(nand_ecc, one_flipped_bit_is_repaired_two_are_reported)
{
	static const struct {
		unsigned size, byte, bit;
	} flips[] = { { 256, 200, 5 }, { 512, 300, 7 }, { 256, 0, 0 }, { 512, 511, 0 }, { 512, 255, 3 } };
	for (const auto &f : flips) {
		fill(f.size, f.byte);
		u8 stored[3], now[3];
		__nand_calculate_ecc(step, f.size, stored);
		memcpy(copy, step, f.size);
		step[f.byte] ^= u8(1u << f.bit);
		__nand_calculate_ecc(step, f.size, now);
		KT_EXPECT_EQ(__nand_correct_data(step, stored, now, f.size), 1);
		KT_EXPECT_MEMEQ(step, copy, f.size);
	}

	fill(512, 7);
	u8 stored[3], now[3];
	__nand_calculate_ecc(step, 512, stored);
	step[10] ^= 0x01;
	step[400] ^= 0x40;
	__nand_calculate_ecc(step, 512, now);
	// Taken after the flips, so the comparison shows that a refused step is not altered.
	memcpy(copy, step, 512);
	u64 mark = ring_mark();
	// Two flips cancel in each pair whose address bit they share and change both halves where they
	// differ. No pair then shows exactly one change, as a single flip would need.
	KT_EXPECT_EQ(__nand_correct_data(step, stored, now, 512), -1);
	KT_EXPECT_MEMEQ(step, copy, 512); /* left as read */
	size_t n;
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &n), "__nand_correct_data: uncorrectable ECC error"));
	KT_EXPECT_EQ(__nand_correct_data(step, now, now, 512), 0);
}

// A flipped data bit changes one half of every pair, 11 code bits for 256 bytes and 12 for 512. A
// single differing bit can therefore only come from the code itself, and the call returns 1
// without touching the data.
KTEST(nand_ecc, a_flipped_bit_in_the_stored_code_leaves_the_data)
{
	for (unsigned size : sizes) {
		fill(size, size);
		memcpy(copy, step, size);
		u8 good[3];
		__nand_calculate_ecc(step, size, good);
		for (unsigned bit = 0; bit < 24; bit++) {
			u8 bad[3] = { good[0], good[1], good[2] };
			bad[bit / 8] ^= u8(1u << (bit % 8));
			KT_EXPECT_EQ(__nand_correct_data(step, bad, good, size), 1);
		}
		KT_EXPECT_MEMEQ(step, copy, size);
	}
}

KTEST(nand_ecc, codes_equal_the_hosts_and_every_bit_position_is_repaired_or_reported)
{
	using namespace nand_ecc_test;
	for (unsigned v = 0; v < ecc_vector_count; v++) {
		const ecc_vector &e = ecc_vectors[v];
		memcpy(step, e.data, e.size);
		u8 code[3];
		__nand_calculate_ecc(step, e.size, code);
		KT_EXPECT_MEMEQ(code, e.code, 3);
	}
	/* On the host's code of a random step of each size: any one flipped bit is put back, any two are refused. */
	for (unsigned size : sizes) {
		// Takes the first vector of this size whose index leaves 5 when divided by 12; the test
		// stops if there is none.
		const ecc_vector *e = nullptr;
		for (unsigned v = 0; v < ecc_vector_count && !e; v++)
			if (ecc_vectors[v].size == size && v % 12 == 5)
				e = &ecc_vectors[v];
		KT_ASSERT_NOT_NULL(e);
		int repaired = 0, refused = 0;
		for (unsigned bit = 0; bit < size * 8; bit++) {
			memcpy(step, e->data, size);
			step[bit / 8] ^= u8(1u << (bit % 8));
			u8 now[3];
			__nand_calculate_ecc(step, size, now);
			// Counts only if the call reports one repair and the data is back to the original.
			repaired += __nand_correct_data(step, e->code, now, size) == 1 && !memcmp(step, e->data, size);
			// Pairs every bit with one other bit: 0 with 13, 1 with 20, and so on, wrapping at the
			// end of the step.
			unsigned other = (bit * 7 + 13) % (size * 8);
			if (other == bit)
				other = (other + 1) % (size * 8);
			// Loaded afresh, so that the second trial does not depend on the outcome of the first.
			memcpy(step, e->data, size);
			step[bit / 8] ^= u8(1u << (bit % 8));
			step[other / 8] ^= u8(1u << (other % 8));
			__nand_calculate_ecc(step, size, now);
			refused += __nand_correct_data(step, e->code, now, size) == -1;
		}
		KT_EXPECT_EQ(repaired, int(size * 8));
		KT_EXPECT_EQ(refused, int(size * 8));
	}
}

/* Controller drivers compute and check the same code. */
KTEST(nand_ecc, the_code_calls_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(__nand_calculate_ecc),
		OFFERED(__nand_correct_data),
		OFFERED(nand_calculate_ecc),
		OFFERED(nand_correct_data),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
