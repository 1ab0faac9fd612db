/* CRC-32C (Castagnoli) as a keyed hash: the key is the starting value, the digest the complement, little-endian. */
#include <qarno/crc32.h>
#include <qarno/errno.h>
#include <qarno/hash.h>
#include <qarno/init.h>
#include <qarno/string.h>

namespace {

// Keeps the starting value in the transform and the running CRC in each descriptor: init copies
// the first to the second, update advances it, and the complement is taken only on output.
u32 *key_of(crypto_shash *tfm) { return static_cast<u32 *>(crypto_shash_ctx(tfm)); }
u32 *crc_of(shash_desc *desc) { return static_cast<u32 *>(shash_desc_ctx(desc)); }

// Writes the low byte first whatever the CPU's byte order: 0x12345678 becomes 78 56 34 12.
void put_le32(u8 *out, u32 v)
{
	for (unsigned i = 0; i < 4; i++)
		out[i] = u8(v >> (8 * i));
}

// Gives a transform whose key is never set the usual all-ones start.
int crc32c_cra_init(crypto_tfm *tfm)
{
	*static_cast<u32 *>(crypto_tfm_ctx(tfm)) = ~0u;
	return 0;
}

int chksum_setkey(crypto_shash *tfm, const u8 *key, unsigned keylen)
{
	// The key is exactly one 32-bit value, read low byte first; on any other length the old key
	// stays.
	if (keylen != 4) {
		tfm->base.crt_flags |= CRYPTO_TFM_RES_BAD_KEY_LEN;
		return -EINVAL;
	}
	*key_of(tfm) = u32(key[0]) | u32(key[1]) << 8 | u32(key[2]) << 16 | u32(key[3]) << 24;
	return 0;
}

int chksum_init(shash_desc *desc)
{
	*crc_of(desc) = *key_of(desc->tfm);
	return 0;
}

int chksum_update(shash_desc *desc, const u8 *data, unsigned len)
{
	*crc_of(desc) = __crc32c_le(*crc_of(desc), data, len);
	return 0;
}

// The stored CRC is left uncomplemented. With the default key and no data, ~0xffffffff gives four
// zero bytes.
int chksum_final(shash_desc *desc, u8 *out)
{
	put_le32(out, ~*crc_of(desc));
	return 0;
}

/* Update then final: the descriptor keeps the updated CRC. */
int chksum_finup(shash_desc *desc, const u8 *data, unsigned len, u8 *out)
{
	chksum_update(desc, data, len);
	return chksum_final(desc, out);
}

int chksum_digest(shash_desc *desc, const u8 *data, unsigned len, u8 *out)
{
	// Starts from the key and leaves the descriptor's CRC alone, so no init is needed before it.
	put_le32(out, ~__crc32c_le(*key_of(desc->tfm), data, len));
	return 0;
}

shash_alg crc32c_alg = {
	.init = chksum_init,
	.update = chksum_update,
	.final = chksum_final,
	.finup = chksum_finup,
	.digest = chksum_digest,
	.setkey = chksum_setkey,
	.descsize = 4,
	.digestsize = 4,
	.base = {
		.cra_blocksize = 1,
		.cra_ctxsize = 4,
		.cra_alignmask = 3,
		.cra_priority = 100,
		.cra_name = "crc32c",
		.cra_driver_name = "crc32c-generic",
		.cra_init = crc32c_cra_init,
	},
};

} // namespace

static int __init crc32c_mod_init() { return crypto_register_shash(&crc32c_alg); }
device_initcall(crc32c_mod_init, 405);
