/*
 * The line-and-column parity code: for each address bit the parities of
 * the bytes with that bit set and clear, for each bit-index bit those of
 * the bits with it set and clear, all stored inverted so that an erased
 * step codes as FF FF FF. One pass a 32-bit word at a time: a word index
 * bit's accumulator takes the words whose index has it, and the parities
 * of the two address bits inside a word come from the byte lanes of the
 * total.
 */
#include <qarno/mtd/nand.h>
#include <qarno/mtd/nand_ecc.h>
#include <qarno/printk.h>
#include <qarno/string.h>

namespace {

template <typename F> struct byte_table {
	u8 v[256];
	constexpr explicit byte_table(F f) : v() {
		for (int i = 0; i < 256; i++)
			v[i] = f(i);
	}
};

constexpr int popcount8(int x) { return (x & 1) + (x >> 1 & 1) + (x >> 2 & 1) + (x >> 3 & 1) + (x >> 4 & 1) + (x >> 5 & 1) + (x >> 6 & 1) + (x >> 7 & 1); }

/* 1 when the byte has an even number of set bits. */
constexpr auto invparity = byte_table([](int i) { return u8(!(popcount8(i) & 1)); });
constexpr auto bitsperbyte = byte_table([](int i) { return u8(popcount8(i)); });
/* Bits 1, 3, 5 and 7 packed into bits 0 to 3: the set halves of parity pairs. */
constexpr auto addressbits = byte_table([](int i) {
	return u8((i >> 1 & 1) | (i >> 2 & 2) | (i >> 3 & 4) | (i >> 4 & 8));
});
static_assert(invparity.v[0] == 1 && invparity.v[1] == 0 && addressbits.v[0xaa] == 0xf && addressbits.v[0x55] == 0);

/* The shift of the byte at offset k of a word loaded from memory. */
constexpr unsigned lane_shift(unsigned k)
{
	return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 8 * k : 8 * (3 - k);
}

u8 byte_of(u32 w, unsigned k) { return u8(w >> lane_shift(k)); }

/* The inverted parity of a word's bits: 1 when even. */
u8 inv_parity32(u32 w)
{
	w ^= w >> 16;
	w ^= w >> 8;
	return invparity.v[w & 0xff];
}

} // namespace

void __nand_calculate_ecc(const u8 *buf, unsigned step_size, u8 *code)
{
	const unsigned words = step_size / 4;
	const unsigned index_bits = step_size == 512 ? 7 : 6; /* address bits 2 and up */
	u32 total = 0, with_bit[7] = {};
	for (unsigned i = 0; i < words; i++) {
		u32 w;
		memcpy(&w, buf + 4 * i, 4);
		total ^= w;
		for (unsigned b = 0; b < index_bits; b++)
			if (i & (1u << b))
				with_bit[b] ^= w;
	}

	/* lp1[j], lp0[j]: stored parities of the bytes whose address has bit j set, clear. */
	u8 lp1[9], lp0[9];
	u8 l0 = byte_of(total, 0), l1 = byte_of(total, 1), l2 = byte_of(total, 2), l3 = byte_of(total, 3);
	lp1[0] = invparity.v[l1 ^ l3];
	lp0[0] = invparity.v[l0 ^ l2];
	lp1[1] = invparity.v[l2 ^ l3];
	lp0[1] = invparity.v[l0 ^ l1];
	for (unsigned b = 0; b < index_bits; b++) {
		lp1[b + 2] = inv_parity32(with_bit[b]);
		lp0[b + 2] = inv_parity32(total ^ with_bit[b]);
	}

	u8 col = l0 ^ l1 ^ l2 ^ l3;
	u8 cp = u8(invparity.v[col & 0xf0] << 7 | invparity.v[col & 0x0f] << 6 | invparity.v[col & 0xcc] << 5 |
		   invparity.v[col & 0x33] << 4 | invparity.v[col & 0xaa] << 3 | invparity.v[col & 0x55] << 2);
	code[0] = u8(lp1[7] << 7 | lp0[7] << 6 | lp1[6] << 5 | lp0[6] << 4 | lp1[5] << 3 | lp0[5] << 2 | lp1[4] << 1 |
		     lp0[4]);
	code[1] = u8(lp1[3] << 7 | lp0[3] << 6 | lp1[2] << 5 | lp0[2] << 4 | lp1[1] << 3 | lp0[1] << 2 | lp1[0] << 1 |
		     lp0[0]);
	code[2] = u8(cp | (step_size == 512 ? lp1[8] << 1 | lp0[8] : 3));
}

int __nand_correct_data(u8 *buf, const u8 *read_ecc, const u8 *calc_ecc, unsigned step_size)
{
	const bool big = step_size == 512;
	u8 d0 = read_ecc[0] ^ calc_ecc[0], d1 = read_ecc[1] ^ calc_ecc[1], d2 = read_ecc[2] ^ calc_ecc[2];
	if (!(d0 | d1 | d2))
		return 0;

	/* One flipped data bit flips exactly one parity of every pair. */
	const u8 pairs2 = big ? 0x55 : 0x54;
	if (((d0 ^ (d0 >> 1)) & 0x55) == 0x55 && ((d1 ^ (d1 >> 1)) & 0x55) == 0x55 &&
	    ((d2 ^ (d2 >> 1)) & pairs2) == pairs2) {
		unsigned byte_addr = unsigned(addressbits.v[d0]) << 4 | addressbits.v[d1];
		if (big)
			byte_addr += unsigned(addressbits.v[d2 & 3]) << 8;
		buf[byte_addr] ^= u8(1u << addressbits.v[d2 >> 2]);
		return 1;
	}
	/* One flipped bit in the stored code: the data are right. */
	if (bitsperbyte.v[d0] + bitsperbyte.v[d1] + bitsperbyte.v[d2] == 1)
		return 1;
	printk(KERN_ERR "%s: uncorrectable ECC error", "__nand_correct_data");
	return -1;
}

int nand_calculate_ecc(mtd_info *mtd, const u8 *dat, u8 *ecc_code)
{
	__nand_calculate_ecc(dat, unsigned(mtd_to_nand(mtd)->ecc.size), ecc_code);
	return 0;
}

int nand_correct_data(mtd_info *mtd, u8 *dat, u8 *read_ecc, u8 *calc_ecc)
{
	return __nand_correct_data(dat, read_ecc, calc_ecc, unsigned(mtd_to_nand(mtd)->ecc.size));
}
