/* The MD5 compression function of RFC 1321. */
#include <qarno/compiler.h>
#include <qarno/cryptohash.h>

namespace {

/* The integer parts of 2^32 * |sin(i)|, i = 1 ... 64. */
constexpr u32 K[64] = {
	0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
	0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
	0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
	0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
	0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
	0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
	0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
	0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// s must be 1 to 31: a shift by 32, as s = 0 would need, is undefined.
__always_inline u32 rol32(u32 x, unsigned s) { return (x << s) | (x >> (32 - s)); }

/* One step; w is the word that takes the sum, rotated by s and added to x. */
#define STEP(f, w, x, y, z, in, s) (w = rol32(w + f(x, y, z) + (in), s) + x)

// A bitwise choice: where x has a 1 the result takes y's bit, elsewhere z's. The xor form does it
// without a separate ~x.
__always_inline u32 F1(u32 x, u32 y, u32 z) { return z ^ (x & (y ^ z)); }
// The same choice with z as the selector: y where z is 0, x where it is 1.
__always_inline u32 F2(u32 x, u32 y, u32 z) { return F1(z, x, y); }
__always_inline u32 F3(u32 x, u32 y, u32 z) { return x ^ y ^ z; }
__always_inline u32 F4(u32 x, u32 y, u32 z) { return y ^ (x | ~z); }

} // namespace

// Mixes one 64-byte block into hash. The words are used as numbers with no byte swapping, so the
// caller must have loaded them as little-endian; padding and the message length are also the
// caller's work.
void md5_transform(u32 hash[MD5_DIGEST_WORDS], const u32 in[16])
{
	u32 a = hash[0], b = hash[1], c = hash[2], d = hash[3];

	/*
	 * Each round: four steps on (a,b,c,d), (d,a,b,c), (c,d,a,b), (b,c,d,a),
	 * four times; unrolled, so that every word index and constant is fixed.
	 */
#pragma GCC unroll 4
	for (int i = 0; i < 16; i += 4) {
		STEP(F1, a, b, c, d, in[i] + K[i], 7);
		STEP(F1, d, a, b, c, in[i + 1] + K[i + 1], 12);
		STEP(F1, c, d, a, b, in[i + 2] + K[i + 2], 17);
		STEP(F1, b, c, d, a, in[i + 3] + K[i + 3], 22);
	}
#pragma GCC unroll 4
	for (int i = 16; i < 32; i += 4) {
		// Round two walks the words in steps of 5 from 1: i = 16 gives 81 & 15 = 1, then 6, 11 and
		// 0. Each offset grows by 5 because it stands for the next step's index.
		STEP(F2, a, b, c, d, in[(5 * i + 1) & 15] + K[i], 5);
		STEP(F2, d, a, b, c, in[(5 * i + 6) & 15] + K[i + 1], 9);
		STEP(F2, c, d, a, b, in[(5 * i + 11) & 15] + K[i + 2], 14);
		STEP(F2, b, c, d, a, in[(5 * i + 16) & 15] + K[i + 3], 20);
	}
#pragma GCC unroll 4
	for (int i = 32; i < 48; i += 4) {
		// Steps of 3 from 5: i = 32 reads words 5, 8, 11 and 14.
		STEP(F3, a, b, c, d, in[(3 * i + 5) & 15] + K[i], 4);
		STEP(F3, d, a, b, c, in[(3 * i + 8) & 15] + K[i + 1], 11);
		STEP(F3, c, d, a, b, in[(3 * i + 11) & 15] + K[i + 2], 16);
		STEP(F3, b, c, d, a, in[(3 * i + 14) & 15] + K[i + 3], 23);
	}
#pragma GCC unroll 4
	for (int i = 48; i < 64; i += 4) {
		// Steps of 7 from 0: i = 48 reads words 0, 7, 14 and 5.
		STEP(F4, a, b, c, d, in[(7 * i) & 15] + K[i], 6);
		STEP(F4, d, a, b, c, in[(7 * i + 7) & 15] + K[i + 1], 10);
		STEP(F4, c, d, a, b, in[(7 * i + 14) & 15] + K[i + 2], 15);
		STEP(F4, b, c, d, a, in[(7 * i + 21) & 15] + K[i + 3], 21);
	}
#undef STEP

	// The old state is added back, modulo 2^32. Without this the steps could be run backwards from
	// the result.
	hash[0] += a;
	hash[1] += b;
	hash[2] += c;
	hash[3] += d;
}
