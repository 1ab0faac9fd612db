/* SHA-256 and SHA-224 (FIPS 180-2) as synchronous hashes. */
#include <qarno/hash.h>
#include <qarno/init.h>
#include <qarno/string.h>

namespace {

// Computes SHA-256, and SHA-224 as the same computation with other starting words and a shortened
// result. sha256_update gathers input into 64-byte blocks and feeds them to sha256_transform;
// count holds the total bytes, and its low six bits the fill of buf. sha256_final pads by calling
// sha256_update itself, writes the digest and wipes the state, so an init must come before the
// next message.
struct sha256_state {
	u64 count;
	u32 state[8];
	u8 buf[64];
};
static_assert(sizeof(sha256_state) == 104);

constexpr u32 K[64] = {
	0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
	0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
	0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
	0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
	0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
	0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
	0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
	0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// s must be 1 to 31, as a shift by 32 is undefined for a u32; the rotations here use 2 to 25.
inline u32 ror(u32 x, unsigned s) { return (x >> s) | (x << (32 - s)); }
// Reads byte by byte, so input may have any alignment and sha256_update can hash straight from the
// caller's data.
inline u32 load_be32(const u8 *p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }
inline void store_be32(u8 *p, u32 v)
{
	p[0] = u8(v >> 24);
	p[1] = u8(v >> 16);
	p[2] = u8(v >> 8);
	p[3] = u8(v);
}

void sha256_transform(u32 *state, const u8 *input)
{
	u32 W[64];
	for (unsigned i = 0; i < 16; i++)
		W[i] = load_be32(input + 4 * i);
	// Each new word needs those 2, 7, 15 and 16 places back, so the loop must run upwards after
	// the first 16 are loaded.
	for (unsigned i = 16; i < 64; i++) {
		u32 s0 = ror(W[i - 15], 7) ^ ror(W[i - 15], 18) ^ (W[i - 15] >> 3);
		u32 s1 = ror(W[i - 2], 17) ^ ror(W[i - 2], 19) ^ (W[i - 2] >> 10);
		W[i] = W[i - 16] + s0 + W[i - 7] + s1;
	}
	u32 a = state[0], b = state[1], c = state[2], d = state[3];
	u32 e = state[4], f = state[5], g = state[6], h = state[7];
	for (unsigned i = 0; i < 64; i++) {
		// The term with e, f and g takes f's bit where e has a 1 and g's bit where it has a 0.
		u32 t1 = h + (ror(e, 6) ^ ror(e, 11) ^ ror(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + W[i];
		u32 t2 = (ror(a, 2) ^ ror(a, 13) ^ ror(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
		// Shifted from h downwards so that each variable takes its neighbour's old value. t1 and
		// t2 are computed beforehand because they need the values from before the shift.
		h = g;
		g = f;
		f = e;
		e = d + t1;
		d = c;
		c = b;
		b = a;
		a = t1 + t2;
	}
	state[0] += a;
	state[1] += b;
	state[2] += c;
	state[3] += d;
	state[4] += e;
	state[5] += f;
	state[6] += g;
	state[7] += h;
	memset(W, 0, sizeof(W));
	// Tells the compiler that W is read here; without it the memset of a dying local array could
	// be dropped.
	__asm__ volatile("" : : "r"(W) : "memory");
}

sha256_state *state_of(shash_desc *desc) { return static_cast<sha256_state *>(shash_desc_ctx(desc)); }

// Taking the array by reference keeps its length, so sizeof(iv) is 32 and not the size of a
// pointer.
int sha_init(shash_desc *desc, const u32 (&iv)[8])
{
	sha256_state *s = state_of(desc);
	s->count = 0;
	memcpy(s->state, iv, sizeof(iv));
	return 0;
}

constexpr u32 sha256_iv[8] = { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
			       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 };
constexpr u32 sha224_iv[8] = { 0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
			       0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4 };

int sha256_init(shash_desc *desc) { return sha_init(desc, sha256_iv); }
int sha224_init(shash_desc *desc) { return sha_init(desc, sha224_iv); }

int sha256_update(shash_desc *desc, const u8 *data, unsigned len)
{
	sha256_state *s = state_of(desc);
	unsigned partial = unsigned(s->count & 0x3f);
	s->count += len;
	if (partial + len < 64) {
		memcpy(s->buf + partial, data, len);
		return 0;
	}
	// A started block is completed and hashed first. With an empty buffer the whole blocks are
	// read from data without a copy.
	if (partial) {
		unsigned n = 64 - partial;
		memcpy(s->buf + partial, data, n);
		sha256_transform(s->state, s->buf);
		data += n;
		len -= n;
	}
	for (; len >= 64; data += 64, len -= 64)
		sha256_transform(s->state, data);
	// The 0 to 63 bytes left over go to the start of buf, matching the low bits of the new count.
	memcpy(s->buf, data, len);
	return 0;
}

int sha256_final(shash_desc *desc, u8 *out)
{
	static constexpr u8 padding[64] = { 0x80 };
	sha256_state *s = state_of(desc);
	u8 bits[8];
	// Must be taken before the padding goes through sha256_update, which raises count.
	u64 nbits = s->count << 3;
	store_be32(bits, u32(nbits >> 32));
	store_be32(bits + 4, u32(nbits));
	unsigned r = unsigned(s->count & 0x3f);
	// Fills up to 56 bytes modulo 64, leaving 8 for the length. With r = 3 it adds 53 bytes; with
	// r = 60 it adds 60 and ends 56 bytes into a second block. The most is 64, at r = 56, which is
	// the size of the padding array.
	sha256_update(desc, padding, r < 56 ? 56 - r : 120 - r);
	sha256_update(desc, bits, sizeof(bits));
	for (unsigned i = 0; i < 8; i++)
		store_be32(out + 4 * i, s->state[i]);
	memset(s, 0, sizeof(*s));
	return 0;
}

int sha224_final(shash_desc *desc, u8 *out)
{
	// sha256_final writes 32 bytes while the caller's buffer need only hold 28, hence the detour.
	u8 d[32];
	sha256_final(desc, d);
	memcpy(out, d, 28);
	memset(d, 0, sizeof(d));
	return 0;
}

int sha256_export(shash_desc *desc, void *out)
{
	memcpy(out, state_of(desc), sizeof(sha256_state));
	return 0;
}

int sha256_import(shash_desc *desc, const void *in)
{
	memcpy(state_of(desc), in, sizeof(sha256_state));
	return 0;
}

// SHA-224 shares the update function and the state layout. It names no export or import, so
// registration gives it plain copies of the descsize bytes.
shash_alg sha256_algs[2] = {
	{
		.init = sha256_init,
		.update = sha256_update,
		.final = sha256_final,
		.export_ = sha256_export,
		.import = sha256_import,
		.descsize = sizeof(sha256_state),
		.digestsize = 32,
		.statesize = sizeof(sha256_state),
		.base = { .cra_blocksize = 64, .cra_name = "sha256", .cra_driver_name = "sha256-generic" },
	},
	{
		.init = sha224_init,
		.update = sha256_update,
		.final = sha224_final,
		.descsize = sizeof(sha256_state),
		.digestsize = 28,
		.base = { .cra_blocksize = 64, .cra_name = "sha224", .cra_driver_name = "sha224-generic" },
	},
};

} // namespace

static int __init sha256_generic_mod_init() { return crypto_register_shashes(sha256_algs, 2); }
device_initcall(sha256_generic_mod_init, 365);
