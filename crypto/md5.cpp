/* MD5 (RFC 1321) and MD4 (RFC 1320) as synchronous hashes; the state record is also the exported state. */
#include <qarno/cryptohash.h>
#include <qarno/hash.h>
#include <qarno/init.h>
#include <qarno/string.h>

namespace {

// MD5 and MD4 share their buffering and padding: md_update and md_final do that work for both and
// take the block transform as a parameter. The state holds the four chaining words, one 64-byte
// block being filled, and the count of bytes fed so far, whose low six bits tell how full that
// block is. A digest runs init, then updates, then final; final wipes the state, so init has to
// run again before the next message.
struct md5_state {
	u32 hash[4];
	u32 block[16];
	u64 byte_count;
};
static_assert(sizeof(md5_state) == 88);

using block_fn = void (*)(u32 hash[4], const u32 in[16]);

// MD4 starts from the same four words, so both hashes use this. The block needs no clearing:
// md_update and md_final write its bytes before a transform reads them.
int md5_init(shash_desc *desc)
{
	md5_state *s = static_cast<md5_state *>(shash_desc_ctx(desc));
	s->hash[0] = 0x67452301;
	s->hash[1] = 0xefcdab89;
	s->hash[2] = 0x98badcfe;
	s->hash[3] = 0x10325476;
	s->byte_count = 0;
	return 0;
}

/* Words are little-endian, the memory order here, so blocks need no conversion. */
void md_update(md5_state *s, const u8 *data, unsigned len, block_fn transform)
{
	// Free bytes in the block, 1 to 64 and never 0, because a full block is hashed at once. A
	// count of 70 means 6 bytes buffered and 58 free.
	unsigned avail = 64 - unsigned(s->byte_count & 0x3f);
	u8 *block = reinterpret_cast<u8 *>(s->block);
	s->byte_count += len;
	// Strictly greater: data that exactly fills the block must go on to be hashed.
	if (avail > len) {
		memcpy(block + 64 - avail, data, len);
		return;
	}
	memcpy(block + 64 - avail, data, avail);
	transform(s->hash, s->block);
	data += avail;
	len -= avail;
	// Whole blocks pass through the buffer too, since the transform reads u32 words and data may
	// have any alignment.
	for (; len >= 64; data += 64, len -= 64) {
		memcpy(s->block, data, 64);
		transform(s->hash, s->block);
	}
	memcpy(s->block, data, len);
}

void md_final(md5_state *s, u8 *out, block_fn transform)
{
	unsigned offset = unsigned(s->byte_count & 0x3f);
	u8 *p = reinterpret_cast<u8 *>(s->block) + offset;
	// Zero bytes between the 0x80 marker and the length field at offset 56. Offset 10 gives 45;
	// offset 60 gives -5, which means the length no longer fits in this block.
	int padding = 56 - (offset + 1);
	*p++ = 0x80;
	if (padding < 0) {
		// For offset 60 this clears 3 bytes, 61 to 63; the length then goes into a further block.
		memset(p, 0, padding + 8);
		transform(s->hash, s->block);
		p = reinterpret_cast<u8 *>(s->block);
		padding = 56;
	}
	memset(p, 0, padding);
	// The length in bits, low word first. Times 8 is a shift by 3, so the high word is the count
	// shifted down by 32 - 3 = 29.
	s->block[14] = u32(s->byte_count << 3);
	s->block[15] = u32(s->byte_count >> 29);
	transform(s->hash, s->block);
	memcpy(out, s->hash, 16);
	memset(s, 0, sizeof(*s));
}

int md5_update(shash_desc *desc, const u8 *data, unsigned len)
{
	md_update(static_cast<md5_state *>(shash_desc_ctx(desc)), data, len, md5_transform);
	return 0;
}

int md5_final(shash_desc *desc, u8 *out)
{
	md_final(static_cast<md5_state *>(shash_desc_ctx(desc)), out, md5_transform);
	return 0;
}

int md5_export(shash_desc *desc, void *out)
{
	memcpy(out, shash_desc_ctx(desc), sizeof(md5_state));
	return 0;
}

int md5_import(shash_desc *desc, const void *in)
{
	memcpy(shash_desc_ctx(desc), in, sizeof(md5_state));
	return 0;
}

inline u32 rol(u32 x, unsigned s) { return (x << s) | (x >> (32 - s)); }
inline u32 F(u32 x, u32 y, u32 z) { return (x & y) | (~x & z); }
inline u32 G(u32 x, u32 y, u32 z) { return (x & y) | (x & z) | (y & z); }
inline u32 H(u32 x, u32 y, u32 z) { return x ^ y ^ z; }

void md4_transform(u32 hash[4], const u32 in[16])
{
	static constexpr u8 s1[4] = { 3, 7, 11, 19 }, s2[4] = { 3, 5, 9, 13 }, s3[4] = { 3, 9, 11, 15 };
	static constexpr u8 o3[16] = { 0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15 };
	u32 v[4] = { hash[0], hash[1], hash[2], hash[3] };
	/* Each step updates the word after the previous one, rotating a, d, c, b. */
	for (unsigned i = 0; i < 16; i++) {
		// Only a is a reference; b, c and d are copies. Step 0 writes v[0], step 1 v[3], step 2
		// v[2], so the roles turn without moving words.
		u32 &a = v[(16 - i) & 3], b = v[(17 - i) & 3], c = v[(18 - i) & 3], d = v[(19 - i) & 3];
		a = rol(a + F(b, c, d) + in[i], s1[i & 3]);
	}
	for (unsigned i = 0; i < 16; i++) {
		u32 &a = v[(16 - i) & 3], b = v[(17 - i) & 3], c = v[(18 - i) & 3], d = v[(19 - i) & 3];
		// Reads the block by columns: words 0, 4, 8, 12, then 1, 5, 9, 13 and so on.
		a = rol(a + G(b, c, d) + in[(i & 3) * 4 + (i >> 2)] + 0x5a827999, s2[i & 3]);
	}
	for (unsigned i = 0; i < 16; i++) {
		u32 &a = v[(16 - i) & 3], b = v[(17 - i) & 3], c = v[(18 - i) & 3], d = v[(19 - i) & 3];
		a = rol(a + H(b, c, d) + in[o3[i]] + 0x6ed9eba1, s3[i & 3]);
	}
	for (unsigned i = 0; i < 4; i++)
		hash[i] += v[i];
}

int md4_update(shash_desc *desc, const u8 *data, unsigned len)
{
	md_update(static_cast<md5_state *>(shash_desc_ctx(desc)), data, len, md4_transform);
	return 0;
}

int md4_final(shash_desc *desc, u8 *out)
{
	md_final(static_cast<md5_state *>(shash_desc_ctx(desc)), out, md4_transform);
	return 0;
}

// Without export and import of its own, this gets the plain state copies at registration.
shash_alg md4_alg = {
	.init = md5_init,
	.update = md4_update,
	.final = md4_final,
	.descsize = sizeof(md5_state),
	.digestsize = 16,
	.base = { .cra_blocksize = 64, .cra_name = "md4" },
};

shash_alg md5_alg = {
	.init = md5_init,
	.update = md5_update,
	.final = md5_final,
	.export_ = md5_export,
	.import = md5_import,
	.descsize = sizeof(md5_state),
	.digestsize = 16,
	.statesize = sizeof(md5_state),
	.base = { .cra_blocksize = 64, .cra_name = "md5" },
};

} // namespace

static int __init md4_mod_init() { return crypto_register_shash(&md4_alg); }
device_initcall(md4_mod_init, 355);

static int __init md5_mod_init() { return crypto_register_shash(&md5_alg); }
device_initcall(md5_mod_init, 360);
