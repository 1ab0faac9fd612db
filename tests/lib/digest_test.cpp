/* MD5, SHA-1 and half MD4 compression functions, driven by callers that pad as the formats require. */
#include <qarno/cryptohash.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/string.h>

namespace {

// Feeds fixed messages and states to three compression functions and compares the results with
// known values. For the digests, pad lays the text out in 64-byte blocks, md5_hex or sha1_hex runs
// those blocks in order through one running state, and to_hex turns the final state into text that
// can be compared. The workspace test reads the schedule words that sha1_hex leaves in its
// caller's array. The half MD4 test calls its function directly, with no padding.
struct hex_text {
	char s[41];
};

// The 41 characters of hex_text hold 20 bytes and a terminator, so n must not exceed 20. Each
// snprintf ends its pair with a zero that the next pair overwrites.
hex_text to_hex(const u8 *b, size_t n)
{
	hex_text h{};
	for (size_t i = 0; i < n; i++)
		snprintf(h.s + 2 * i, 3, "%02x", b[i]);
	return h;
}

/*
 * Pads msg into one or two 64-byte blocks: 0x80, zeros, the bit length as
 * 8 bytes (little-endian for MD5, big-endian for SHA-1). Returns the count.
 */
unsigned pad(u8 out[128], const char *msg, bool big_endian)
{
	size_t n = strlen(msg);
	// The 9 is the 0x80 byte plus the 8 length bytes: 55 characters still fit one block, 56 need
	// two. Two blocks hold at most 119 characters, the limit for msg.
	unsigned blocks = n + 9 > 64 ? 2 : 1;
	memset(out, 0, 128);
	memcpy(out, msg, n);
	out[n] = 0x80;
	u64 bits = (u64)n * 8;
	// The length ends the last block in use, at offset 56 or 120. For 80 characters it is 640 =
	// 0x280: 80 02 00... little-endian, ...00 02 80 big-endian.
	u8 *len = out + 64 * blocks - 8;
	for (int i = 0; i < 8; i++)
		len[big_endian ? 7 - i : i] = (u8)(bits >> (8 * i));
	return blocks;
}

hex_text md5_hex(const char *msg)
{
	static u8 padded[128];
	u32 hash[MD5_DIGEST_WORDS] = { 0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476 };
	unsigned blocks = pad(padded, msg, false);
	for (unsigned b = 0; b < blocks; b++) {
		u32 in[16];
		// Copying bytes straight into words gives MD5's little-endian words only on a
		// little-endian machine; the cast in the return relies on the same order.
		memcpy(in, padded + 64 * b, 64);
		md5_transform(hash, in);
	}
	return to_hex(reinterpret_cast<const u8 *>(hash), sizeof(hash));
}

/* The block is handed over at an odd address: the data may have any alignment. */
hex_text sha1_hex(const char *msg, u32 workspace[SHA_WORKSPACE_WORDS])
{
	static u8 padded[128], shifted[129];
	u32 digest[SHA_DIGEST_WORDS];
	sha_init(digest);
	unsigned blocks = pad(padded, msg, true);
	memcpy(shifted + 1, padded, sizeof(padded));
	for (unsigned b = 0; b < blocks; b++)
		sha_transform(digest, shifted + 1 + 64 * b, workspace);
	u8 out[20];
	// SHA-1 words are written high byte first whatever the machine's order: 0xa9993e36 becomes a9
	// 99 3e 36 through shifts of 24, 16, 8 and 0.
	for (int i = 0; i < 20; i++)
		out[i] = (u8)(digest[i / 4] >> (24 - 8 * (i % 4)));
	return to_hex(out, sizeof(out));
}

} // namespace

KTEST(lib_digest, md5_transform_gives_rfc1321_digests)
{
	static const struct {
		const char *msg, *digest;
	} cases[] = {
		{ "", "d41d8cd98f00b204e9800998ecf8427e" },
		{ "abc", "900150983cd24fb0d6963f7d28e17f72" },
		{ "message digest", "f96b697d7cb7938d525a2f31aaf161d0" },
		/* Two blocks: the second starts from the first's state. */
		{ "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
		  "57edf4a22be3c955ac49da2e2107b67a" },
	};
	for (const auto &c : cases)
		KT_EXPECT_STREQ(md5_hex(c.msg).s, c.digest);
}

KTEST(lib_digest, sha_init_sets_the_initial_state)
{
	u32 st[SHA_DIGEST_WORDS] = {};
	sha_init(st);
	static const u32 want[] = { 0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0 };
	KT_EXPECT_MEMEQ(st, want, sizeof(want));
}

KTEST(lib_digest, sha_transform_gives_fips180_digests)
{
	static const struct {
		const char *msg, *digest;
	} cases[] = {
		{ "abc", "a9993e364706816aba3e25717850c26c9cd0d89d" },
		{ "", "da39a3ee5e6b4b0d3255bfef95601890afd80709" },
		{ "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
		  "84983e441c3bd26ebaae4aa1f95129e5e54670f1" },
	};
	// Left unset and shared by the cases, since a digest must not depend on what the workspace
	// held before.
	u32 ws[SHA_WORKSPACE_WORDS];
	for (const auto &c : cases)
		KT_EXPECT_STREQ(sha1_hex(c.msg, ws).s, c.digest);
}

KTEST(lib_digest, sha_workspace_holds_the_last_schedule_words)
{
	/* W[64..79] of the padded "abc" block, at index t mod 16. */
	static const u32 want[SHA_WORKSPACE_WORDS] = {
		0x7CD45C9D, 0x000F0000, 0xFB50753A, 0xEC6765E8, 0xBA3C2BE2, 0x0060C000, 0x3A37CD05, 0x458546F4,
		0xB8599DD6, 0x380A1A26, 0x01E02203, 0xE7CC3456, 0xE6E60B69, 0x00F60A00, 0x5795EF4F, 0x822E0879,
	};
	u32 ws[SHA_WORKSPACE_WORDS];
	// The pattern makes a word that the transform fails to write show up as a mismatch.
	memset(ws, 0xA5, sizeof(ws));
	sha1_hex("abc", ws);
	KT_EXPECT_MEMEQ(ws, want, sizeof(want));
}

KTEST(lib_digest, half_md4_transform_updates_state_and_returns_second_word)
{
	static const struct {
		u32 state[4], in[8], want[4];
	} cases[] = {
		{ { 0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476 },
		  {},
		  { 0x82F2DD89, 0x5B0AA4BE, 0x93460CD8, 0x654990B0 } },
		{ { 0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476 },
		  { 0x01020304, 0x02040608, 0x0306090C, 0x04080C10, 0x050A0F14, 0x060C1218, 0x070E151C, 0x08101820 },
		  { 0x9161F593, 0xF844E131, 0x4AA175E2, 0x12A19996 } },
		{ { 0x80000000, 0xFFFFFFFF, 0, 0x12345678 },
		  { 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF },
		  { 0x52AC91DC, 0x305AD51E, 0x91CC3AD7, 0xEFFC10EE } },
	};
	for (const auto &c : cases) {
		u32 st[4];
		// The transform changes the state in place, so it works on a copy of the constant table
		// entry.
		memcpy(st, c.state, sizeof(st));
		KT_EXPECT_EQ(half_md4_transform(st, c.in), c.want[1]);
		KT_EXPECT_MEMEQ(st, c.want, sizeof(st));
	}
}
