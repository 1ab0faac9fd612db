/* Helpers of the crypto tests: hex vectors and one-call digests by algorithm name. */
#pragma once

#include <qarno/errno.h>
#include <qarno/hash.h>
#include <qarno/string.h>

namespace crypto_test {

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

} // namespace crypto_test
