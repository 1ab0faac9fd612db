/*
 * Known answers checked when an algorithm registers: a cipher or hash of a
 * name listed here must give the published result (FIPS-197, RFC 1321,
 * FIPS 180-2) before lookups may find it; names not listed pass.
 */
#include <qarno/crypto.h>
#include <qarno/errno.h>
#include <qarno/hash.h>
#include <qarno/hexdump.h>
#include <qarno/printk.h>
#include <qarno/string.h>

namespace {

struct known_answer {
	const char *name;
	u32 type;
	const char *key, *in, *out; /* hex; in is text for hashes */
};

constinit const known_answer answers[] = {
	{ "aes", CRYPTO_ALG_TYPE_CIPHER, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
	  "69c4e0d86a7b0430d8cdb78070b4c55a" },
	{ "md5", CRYPTO_ALG_TYPE_SHASH, nullptr, "abc", "900150983cd24fb0d6963f7d28e17f72" },
	{ "sha224", CRYPTO_ALG_TYPE_SHASH, nullptr, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7" },
	{ "sha256", CRYPTO_ALG_TYPE_SHASH, nullptr, "abc",
	  "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
};

int unhex(u8 *out, const char *hex) { return hex2bin(out, hex, strlen(hex) / 2) ? -EINVAL : int(strlen(hex) / 2); }

/* The untested algorithm of that driver name: a mask with the tested bit and a type without it. */
int test_cipher(const char *driver, const known_answer *ka)
{
	crypto_cipher *tfm = crypto_alloc_cipher(driver, 0, CRYPTO_ALG_TESTED);
	if (IS_ERR(tfm))
		return PTR_ERR(tfm);
	u8 key[32], in[16], want[16], out[16];
	int keylen = unhex(key, ka->key), err = crypto_cipher_setkey(tfm, key, keylen);
	if (!err) {
		unhex(in, ka->in);
		unhex(want, ka->out);
		crypto_cipher_encrypt_one(tfm, out, in);
		err = memcmp(out, want, 16) ? -EINVAL : 0;
	}
	crypto_free_cipher(tfm);
	return err;
}

int test_hash(const char *driver, const known_answer *ka)
{
	crypto_shash *tfm = crypto_alloc_shash(driver, 0, CRYPTO_ALG_TESTED);
	if (IS_ERR(tfm))
		return PTR_ERR(tfm);
	u8 want[HASH_MAX_DIGESTSIZE], out[HASH_MAX_DIGESTSIZE];
	int n = unhex(want, ka->out);
	SHASH_DESC_ON_STACK(desc, tfm);
	desc->tfm = tfm;
	desc->flags = 0;
	int err = crypto_shash_digest(desc, reinterpret_cast<const u8 *>(ka->in), strlen(ka->in), out);
	if (!err && (unsigned(n) != crypto_shash_digestsize(tfm) || memcmp(out, want, n)))
		err = -EINVAL;
	crypto_free_shash(tfm);
	return err;
}

} // namespace

int alg_test(const char *driver, const char *alg, u32 type, u32)
{
	for (const known_answer &ka : answers) {
		if (strcmp(ka.name, alg) || ka.type != type)
			continue;
		int err = type == CRYPTO_ALG_TYPE_CIPHER ? test_cipher(driver, &ka) : test_hash(driver, &ka);
		if (err)
			pr_err("alg: self-test of %s (%s) failed: %d\n", driver, alg, err);
		return err;
	}
	return 0;
}
