/*
 * The binary arithmetic coders: "dynrubin" carries its eight bit
 * probabilities in the stream, "rubinmips" (decode only) has them fixed.
 * Bits are stored most significant first in each byte.
 */
#include "compr.h"

#include <qarno/string.h>

namespace {

// Codes bytes bit by bit with a binary arithmetic coder. The encoder narrows an interval by each
// bit's probability and pushes out leading bits once they are settled; the decoder repeats the
// same narrowing and compares a 16-bit window of the stream with the split point. Both sides must
// therefore use the same divider, probabilities and rounding. The pushpull struct gives bit access
// to the byte buffer, and must be set up before the coder state.
constexpr u32 UPPER_BIT_RUBIN = 0x8000, LOWER_BITS_RUBIN = 0x7fff;
constexpr u32 RUBIN_REG_SIZE = 16;
/* Bits at the end of the room kept for the final flush. */
constexpr u32 RUBIN_FLUSH_BITS = 32;
constexpr int BIT_DIVIDER_MIPS = 1043;
// Weight of a one for each bit position, lowest bit first, out of BIT_DIVIDER_MIPS; the rest is
// the weight of a zero.
constexpr int bits_mips[8] = { 277, 249, 290, 267, 229, 341, 212, 241 };

struct pushpull {
	u8 *buf;
	u32 buflen; /* bits */
	u32 ofs;    /* bits */
	u32 reserve;
};

void init_pushpull(pushpull *pp, u8 *buf, u32 buflen_bytes, u32 ofs, u32 reserve)
{
	pp->buf = buf;
	pp->buflen = buflen_bytes * 8;
	pp->ofs = ofs;
	pp->reserve = reserve;
}

/* 0, or -1 when the bit would fall into the reserve. */
int pushbit(pushpull *pp, int bit, bool use_reserved)
{
	if (pp->ofs >= pp->buflen - (use_reserved ? 0 : pp->reserve))
		return -1;
	// Offset 10 is byte 1, mask 0x20. Zeros are written too, since the buffer may hold old data or
	// the bits of a byte that was rolled back.
	u8 mask = u8(1 << (7 - (pp->ofs & 7)));
	if (bit)
		pp->buf[pp->ofs >> 3] |= mask;
	else
		pp->buf[pp->ofs >> 3] &= u8(~mask);
	pp->ofs++;
	return 0;
}

/* The next bit, or -1 past the end of the stream. */
int pullbit(pushpull *pp)
{
	if (pp->ofs >= pp->buflen)
		return -1;
	int bit = (pp->buf[pp->ofs >> 3] >> (7 - (pp->ofs & 7))) & 1;
	pp->ofs++;
	return bit;
}

struct rubin_state {
	// The interval starts at q and is p wide; rec_q is the decoder's window onto the stream.
	u32 p, q, rec_q;
	int bit_divider;
	int bits[8];
	pushpull pp;
};

void init_rubin(rubin_state *rs, int div, const int *bits)
{
	rs->q = 0;
	rs->p = 2 * UPPER_BIT_RUBIN;
	rs->bit_divider = div;
	for (int c = 0; c < 8; c++)
		rs->bits[c] = bits[c];
}

// Gives the zero symbol its share a / (a + b) of the width, held within 1 to p - 1 so that both
// symbols keep a non-empty part. The callers' scaling loops leave p at 2 or more, which makes that
// possible.
u32 split_point(u32 p, int a, int b)
{
	u32 i0 = u32(a) * p / u32(a + b);
	if (i0 <= 0)
		i0 = 1;
	if (i0 >= p)
		i0 = p - 1;
	return i0;
}

int encode(rubin_state *rs, int a, int b, int symbol)
{
	// While the interval lies wholly in one half, its top bit is settled: it goes out and the
	// interval doubles. With q = 0xC000 and p = 0x2000 the bits 1, 1, 0 leave, ending at q = 0 and
	// p = 0x10000.
	while (rs->q >= UPPER_BIT_RUBIN || rs->p + rs->q <= UPPER_BIT_RUBIN) {
		if (pushbit(&rs->pp, (rs->q & UPPER_BIT_RUBIN) ? 1 : 0, false))
			return -1;
		rs->q = (rs->q & LOWER_BITS_RUBIN) << 1;
		rs->p <<= 1;
	}
	u32 i0 = split_point(rs->p, a, b);
	if (symbol) {
		rs->q += i0;
		rs->p -= i0;
	} else {
		rs->p = i0;
	}
	return 0;
}

void end_rubin(rubin_state *rs)
{
	// Writes the 16 bits of q into the reserve. They match the 16 bits the decoder reads ahead in
	// init_decode.
	for (u32 i = 0; i < RUBIN_REG_SIZE; i++) {
		pushbit(&rs->pp, (rs->q & UPPER_BIT_RUBIN) ? 1 : 0, true);
		rs->q = (rs->q & LOWER_BITS_RUBIN) << 1;
	}
}

/* A missing stream bit is corruption. */
int init_decode(rubin_state *rs, int div, const int *bits)
{
	init_rubin(rs, div, bits);
	rs->rec_q = 0;
	for (u32 i = 0; i < RUBIN_REG_SIZE; i++) {
		int bit = pullbit(&rs->pp);
		if (bit < 0)
			return -1;
		rs->rec_q = (rs->rec_q << 1) | u32(bit);
	}
	return 0;
}

int decode(rubin_state *rs, int a, int b)
{
	u32 bits = 0;
	// The same scaling as in encode, counted first; as many new bits are then shifted into the
	// window.
	while (rs->q >= UPPER_BIT_RUBIN || rs->p + rs->q <= UPPER_BIT_RUBIN) {
		rs->q = (rs->q & LOWER_BITS_RUBIN) << 1;
		rs->p <<= 1;
		bits++;
	}
	while (bits--) {
		int bit = pullbit(&rs->pp);
		if (bit < 0)
			return -1;
		rs->rec_q = ((rs->rec_q & LOWER_BITS_RUBIN) << 1) | u32(bit);
	}
	u32 i0 = split_point(rs->p, a, b);
	if (rs->rec_q < rs->q + i0) {
		rs->p = i0;
		return 0;
	}
	rs->q += i0;
	rs->p -= i0;
	return 1;
}

/* Encodes a byte whole or not at all. */
int out_byte(rubin_state *rs, u8 byte)
{
	// The copy includes the bit offset, so a byte that does not fit leaves no trace in the stream
	// position.
	rubin_state saved = *rs;
	for (int i = 0; i < 8; i++) {
		if (encode(rs, rs->bit_divider - rs->bits[i], rs->bits[i], byte & 1)) {
			*rs = saved;
			return -1;
		}
		byte >>= 1;
	}
	return 0;
}

int in_byte(rubin_state *rs)
{
	int result = 0;
	// Lowest bit first, as in out_byte.
	for (int i = 0; i < 8; i++) {
		int bit = decode(rs, rs->bit_divider - rs->bits[i], rs->bits[i]);
		if (bit < 0)
			return -1;
		result |= bit << i;
	}
	return result;
}

int rubin_do_compress(int bit_divider, const int *bits, const u8 *data_in, u8 *cpage_out, u32 *sourcelen,
		      u32 *dstlen)
{
	u32 outpos = 0, pos = 0;
	rubin_state rs;
	init_pushpull(&rs.pp, cpage_out, *dstlen, 0, RUBIN_FLUSH_BITS);
	init_rubin(&rs, bit_divider, bits);
	// Stops at the first byte that does not fit, so the result may cover only part of the input;
	// pos reports how much.
	while (pos < *sourcelen && !out_byte(&rs, data_in[pos]))
		pos++;
	end_rubin(&rs);
	// Rounds up to whole bytes: 17 bits take 3.
	outpos = (rs.pp.ofs + 7) / 8;
	if (outpos >= pos)
		return -1;
	*sourcelen = pos;
	*dstlen = outpos;
	return 0;
}

int rubin_do_decompress(int bit_divider, const int *bits, const u8 *cdata_in, u8 *page_out, u32 srclen,
			u32 destlen)
{
	rubin_state rs;
	// The cast is harmless to the input because decoding only pulls bits.
	init_pushpull(&rs.pp, const_cast<u8 *>(cdata_in), srclen, 0, 0);
	if (init_decode(&rs, bit_divider, bits))
		return -1;
	for (u32 outpos = 0; outpos < destlen; outpos++) {
		int c = in_byte(&rs);
		if (c < 0)
			return -1;
		page_out[outpos] = u8(c);
	}
	return 0;
}

} // namespace

int jffs2_dynrubin_compress(u8 *data_in, u8 *cpage_out, u32 *sourcelen, u32 *dstlen)
{
	// Leaves at least 5 bytes after the 8-byte header. Those 40 bits exceed the 32-bit flush
	// reserve, which pushbit subtracts without a sign.
	if (*dstlen <= 12)
		return -1;
	u8 histo[256] = {};
	for (u32 i = 0; i < *sourcelen; i++)
		histo[data_in[i]]++; /* an 8-bit count, wrapping as the stored format always did */
	int bits[8];
	for (int i = 0; i < 8; i++) {
		u32 c = 0;
		for (int j = 0; j < 256; j++)
			if (j & (1 << i))
				c += histo[j];
		// The share of ones out of 256: 50 of 200 bytes with the bit set give 64. The clamp to
		// 1..255 fits a byte and leaves both symbols some weight, so 200 of 200 gives 255, not
		// 256.
		u32 p = c * 256 / *sourcelen;
		bits[i] = p == 0 ? 1 : p > 255 ? 255 : int(p);
		cpage_out[i] = u8(bits[i]);
	}
	u32 mysrclen = *sourcelen, mydstlen = *dstlen - 8;
	if (rubin_do_compress(256, bits, data_in, cpage_out + 8, &mysrclen, &mydstlen))
		return -1;
	mydstlen += 8;
	// rubin_do_compress compared sizes without the header, so the gain is checked again with it.
	if (mysrclen <= mydstlen)
		return -1;
	*sourcelen = mysrclen;
	*dstlen = mydstlen;
	return 0;
}

int jffs2_dynrubin_decompress(u8 *data_in, u8 *cpage_out, u32 srclen, u32 destlen)
{
	// The eight probabilities come first.
	if (srclen < 8)
		return -1;
	int bits[8];
	for (int c = 0; c < 8; c++)
		bits[c] = data_in[c];
	return rubin_do_decompress(256, bits, data_in + 8, cpage_out, srclen - 8, destlen);
}

int jffs2_rubinmips_decompress(u8 *data_in, u8 *cpage_out, u32 srclen, u32 destlen)
{
	return rubin_do_decompress(BIT_DIVIDER_MIPS, bits_mips, data_in, cpage_out, srclen, destlen);
}

namespace {

// Without a compress function both compression paths skip it; it is registered for reading.
jffs2_compressor jffs2_rubinmips_comp = {
	.priority = JFFS2_RUBINMIPS_PRIORITY,
	.name = "rubinmips",
	.type = JFFS2_COMPR_RUBINMIPS,
	.compress = nullptr,
	.decompress = jffs2_rubinmips_decompress,
	.disabled = 1,
};

// Disabled keeps it out of compression, while jffs2_decompress still finds it by type.
jffs2_compressor jffs2_dynrubin_comp = {
	.priority = JFFS2_DYNRUBIN_PRIORITY,
	.name = "dynrubin",
	.type = JFFS2_COMPR_DYNRUBIN,
	.compress = jffs2_dynrubin_compress,
	.decompress = jffs2_dynrubin_decompress,
	.disabled = 1,
};

} // namespace

int jffs2_rubinmips_init() { return jffs2_register_compressor(&jffs2_rubinmips_comp); }

void jffs2_rubinmips_exit() { jffs2_unregister_compressor(&jffs2_rubinmips_comp); }

int jffs2_dynrubin_init() { return jffs2_register_compressor(&jffs2_dynrubin_comp); }

void jffs2_dynrubin_exit() { jffs2_unregister_compressor(&jffs2_dynrubin_comp); }
