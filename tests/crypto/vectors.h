/* Helpers of the crypto tests: hex vectors and one-call digests by algorithm name. */
#pragma once

#include <qarno/errno.h>
#include <qarno/hash.h>
#include <qarno/scatterwalk.h>
#include <qarno/seq_file.h>
#include <qarno/string.h>

namespace crypto_test {

/* NIST SP 800-38A: the AES-128 key, the four plaintext blocks, ECB and CTR (F.1.1, F.5.1). */
inline constexpr char SP800_38A_KEY128[] = "2b7e151628aed2a6abf7158809cf4f3c";
inline constexpr char SP800_38A_PLAIN[] = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
					  "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
inline constexpr char SP800_38A_ECB[] = "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
					"43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4";
/* F.2.1, CBC-AES128.Encrypt (openssl enc -aes-128-cbc -nopad gives the same). */
inline constexpr char SP800_38A_CBC_IV[] = "000102030405060708090a0b0c0d0e0f";
inline constexpr char SP800_38A_CBC[] = "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
					"73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";
inline constexpr char SP800_38A_CTR_IV[] = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
inline constexpr char SP800_38A_CTR[] = "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
					"5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee";

inline unsigned hexval(char c) { return c <= '9' ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10); }

/* Decodes hex (spaces allowed) into out; returns the byte count. */
inline unsigned unhex(const char *hex, u8 *out)
{
	unsigned n = 0;
	for (; *hex; hex++) {
		if (*hex == ' ')
			continue;
		out[n++] = u8(hexval(hex[0]) << 4 | hexval(hex[1]));
		hex++;
	}
	return n;
}

/* Lower-case hex of n bytes, in a buffer reused by the next call. */
inline const char *tohex(const u8 *p, unsigned n)
{
	static char hex[2 * 256 + 1];
	for (unsigned i = 0; i < n && i < 256; i++) {
		hex[2 * i] = "0123456789abcdef"[p[i] >> 4];
		hex[2 * i + 1] = "0123456789abcdef"[p[i] & 15];
	}
	hex[2 * (n < 256 ? n : 256)] = 0;
	return hex;
}

/* The digest of data under the named hash (keyed when key is given), as lower-case hex. */
inline const char *hash_hex(const char *name, const u8 *key, unsigned keylen, const void *data, unsigned len)
{
	crypto_shash *tfm = crypto_alloc_shash(name, 0, 0);
	if (IS_ERR(tfm))
		return "(no such hash)";
	u8 out[HASH_MAX_DIGESTSIZE];
	SHASH_DESC_ON_STACK(desc, tfm);
	desc->tfm = tfm;
	desc->flags = 0;
	int err = key ? crypto_shash_setkey(tfm, key, keylen) : 0;
	if (!err)
		err = crypto_shash_digest(desc, static_cast<const u8 *>(data), len, out);
	unsigned n = crypto_shash_digestsize(tfm);
	crypto_free_shash(tfm);
	if (err)
		return "(error)";
	return tohex(out, n);
}

/* len bytes at p as one list entry, or two split at cut (when cut is inside). */
inline void split_sg(scatterlist sg[2], const void *p, unsigned len, unsigned cut)
{
	bool two = cut && cut < len;
	sg_init_table(sg, two ? 2 : 1);
	scatterwalk_set_buf(&sg[0], p, two ? cut : len);
	if (two)
		scatterwalk_set_buf(&sg[1], static_cast<const u8 *>(p) + cut, len - cut);
}

/* alg's /proc/crypto block, in a buffer reused by the next call. */
inline const char *show(crypto_alg *alg)
{
	static char buf[1024];
	seq_file m = {};
	m.buf = buf;
	m.size = sizeof(buf) - 1;
	crypto_show_alg(&m, alg);
	buf[m.count] = 0;
	return buf;
}

} // namespace crypto_test
