/* Half MD4: three MD4-style rounds over eight input words. */
#include <qarno/compiler.h>
#include <qarno/cryptohash.h>

namespace {

// s must be 1 to 31: at 0 the right shift would be by 32, which is undefined.
__always_inline u32 rol32(u32 x, unsigned s) { return (x << s) | (x >> (32 - s)); }

// Bitwise choice: y's bit where x is 1, z's where it is 0.
__always_inline u32 F(u32 x, u32 y, u32 z) { return z ^ (x & (y ^ z)); }
// Bitwise majority. The two terms never share a set bit, so the addition cannot carry.
__always_inline u32 G(u32 x, u32 y, u32 z) { return (x & y) + ((x ^ y) & z); }
__always_inline u32 H(u32 x, u32 y, u32 z) { return x ^ y ^ z; }

// Updates only w. The calls rotate the register roles, so four steps change each of a, d, c and b
// once, every step using the latest values.
#define ROUND(f, w, x, y, z, in, s) (w = rol32(w + f(x, y, z) + (in), s))

constexpr u32 K2 = 0x5A827999;
constexpr u32 K3 = 0x6ED9EBA1;

} // namespace

u32 half_md4_transform(u32 buf[4], const u32 in[8])
{
	u32 a = buf[0], b = buf[1], c = buf[2], d = buf[3];

	ROUND(F, a, b, c, d, in[0], 3);
	ROUND(F, d, a, b, c, in[1], 7);
	ROUND(F, c, d, a, b, in[2], 11);
	ROUND(F, b, c, d, a, in[3], 19);
	ROUND(F, a, b, c, d, in[4], 3);
	ROUND(F, d, a, b, c, in[5], 7);
	ROUND(F, c, d, a, b, in[6], 11);
	ROUND(F, b, c, d, a, in[7], 19);

	ROUND(G, a, b, c, d, in[1] + K2, 3);
	ROUND(G, d, a, b, c, in[3] + K2, 5);
	ROUND(G, c, d, a, b, in[5] + K2, 9);
	ROUND(G, b, c, d, a, in[7] + K2, 13);
	ROUND(G, a, b, c, d, in[0] + K2, 3);
	ROUND(G, d, a, b, c, in[2] + K2, 5);
	ROUND(G, c, d, a, b, in[4] + K2, 9);
	ROUND(G, b, c, d, a, in[6] + K2, 13);

	ROUND(H, a, b, c, d, in[3] + K3, 3);
	ROUND(H, d, a, b, c, in[7] + K3, 9);
	ROUND(H, c, d, a, b, in[2] + K3, 11);
	ROUND(H, b, c, d, a, in[6] + K3, 15);
	ROUND(H, a, b, c, d, in[1] + K3, 3);
	ROUND(H, d, a, b, c, in[5] + K3, 9);
	ROUND(H, c, d, a, b, in[0] + K3, 11);
	ROUND(H, b, c, d, a, in[4] + K3, 15);
#undef ROUND

	// Adding to the old state, not replacing it, chains successive calls; the returned word is
	// taken after this addition.
	buf[0] += a;
	buf[1] += b;
	buf[2] += c;
	buf[3] += d;
	return buf[1];
}
