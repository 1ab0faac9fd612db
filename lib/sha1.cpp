/*
 * The SHA-1 compression function of FIPS 180. The message schedule lives in
 * the caller's sixteen-word workspace, extended in place, so the function
 * needs no large stack frame.
 */
#include <qarno/compiler.h>
#include <qarno/cryptohash.h>

namespace {

__always_inline u32 rol32(u32 x, unsigned s) { return (x << s) | (x >> (32 - s)); }

__always_inline u32 load_be32(const u8 *p)
{
	return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
}

} // namespace

void sha_init(u32 buf[SHA_DIGEST_WORDS])
{
	buf[0] = 0x67452301;
	buf[1] = 0xEFCDAB89;
	buf[2] = 0x98BADCFE;
	buf[3] = 0x10325476;
	buf[4] = 0xC3D2E1F0;
}

void sha_transform(u32 digest[SHA_DIGEST_WORDS], const void *data, u32 workspace[SHA_WORKSPACE_WORDS])
{
	const u8 *in = static_cast<const u8 *>(data);
	u32 *W = workspace;
	u32 a = digest[0], b = digest[1], c = digest[2], d = digest[3], e = digest[4];

	/* The entropy pools' blocks are words: one load and a byte swap each. */
	if (!((uintptr_t)in & 3))
		for (int t = 0; t < 16; t++)
			W[t] = __builtin_bswap32(reinterpret_cast<const u32 *>(in)[t]);
	else
		for (int t = 0; t < 16; t++)
			W[t] = load_be32(in + 4 * t);

	/* Unrolled whole: the round functions and the working-variable shifts then cost nothing. */
#pragma GCC unroll 80
	for (int t = 0; t < 80; t++) {
		if (t >= 16)
			W[t & 15] = rol32(W[(t + 13) & 15] ^ W[(t + 8) & 15] ^ W[(t + 2) & 15] ^ W[t & 15], 1);
		u32 f;
		if (t < 20)
			f = (d ^ (b & (c ^ d))) + 0x5A827999;
		else if (t < 40)
			f = (b ^ c ^ d) + 0x6ED9EBA1;
		else if (t < 60)
			f = ((b & c) + (d & (b ^ c))) + 0x8F1BBCDC;
		else
			f = (b ^ c ^ d) + 0xCA62C1D6;
		u32 temp = rol32(a, 5) + f + e + W[t & 15];
		e = d;
		d = c;
		c = rol32(b, 30);
		b = a;
		a = temp;
	}

	digest[0] += a;
	digest[1] += b;
	digest[2] += c;
	digest[3] += d;
	digest[4] += e;
}
