/*
 * A crypto and key module as a third party writes it, built against the
 * module kit alone: until removed it offers the cipher "ext_crypto-test"
 * (driver "ext_crypto-xor"), 16-byte blocks XORed with a key of 1 to 16
 * bytes repeated, and the key type "ext_crypto", whose keys keep the
 * payload they were added with (1 to 256 bytes) for a read to return.
 */
#include <qarno/crypto.h>
#include <qarno/errno.h>
#include <qarno/key.h>
#include <qarno/module.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

constexpr unsigned XOR_BLOCK = 16, XOR_KEY_MAX = 16;
constexpr size_t PAYLOAD_MAX = 256;

struct xor_ctx {
	u8 key[XOR_KEY_MAX];
	unsigned keylen;
};

xor_ctx *ctx_of(crypto_tfm *tfm) { return static_cast<xor_ctx *>(crypto_tfm_ctx(tfm)); }

int xor_setkey(crypto_tfm *tfm, const u8 *key, unsigned keylen)
{
	if (keylen < 1 || keylen > XOR_KEY_MAX)
		return -EINVAL;
	xor_ctx *ctx = ctx_of(tfm);
	memcpy(ctx->key, key, keylen);
	ctx->keylen = keylen;
	return 0;
}

/* Its own inverse: decryption is the same XOR. */
void xor_block(crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	const xor_ctx *ctx = ctx_of(tfm);
	for (unsigned i = 0; i < XOR_BLOCK; i++)
		dst[i] = src[i] ^ ctx->key[i % ctx->keylen];
}

constinit crypto_alg xor_alg = {
	.cra_list = {},
	.cra_users = {},
	.cra_flags = CRYPTO_ALG_TYPE_CIPHER,
	.cra_blocksize = XOR_BLOCK,
	.cra_ctxsize = sizeof(xor_ctx),
	.cra_alignmask = 0,
	.cra_priority = 100,
	.cra_refcnt = 0,
	.cra_name = "ext_crypto-test",
	.cra_driver_name = "ext_crypto-xor",
	.cra_type = nullptr,
	.cra_u = {.cipher = {
			  .cia_min_keysize = 1,
			  .cia_max_keysize = XOR_KEY_MAX,
			  .cia_setkey = xor_setkey,
			  .cia_encrypt = xor_block,
			  .cia_decrypt = xor_block,
		  }},
	.cra_init = nullptr,
	.cra_exit = nullptr,
	.cra_destroy = nullptr,
	.cra_module = THIS_MODULE,
};

/* Kept in the kernel's user-key layout, so that its match, read, describe
 * and destroy serve this type too. */
int payload_instantiate(key *k, key_prep *prep)
{
	if (!prep->data || prep->datalen < 1 || prep->datalen > PAYLOAD_MAX)
		return -EINVAL;
	int ret = key_payload_reserve(k, prep->datalen);
	if (ret < 0)
		return ret;
	user_key_payload *payload =
		static_cast<user_key_payload *>(kmalloc(sizeof(user_key_payload) + prep->datalen, GFP_KERNEL));
	if (!payload)
		return -ENOMEM;
	payload->datalen = prep->datalen;
	memcpy(payload->data, prep->data, prep->datalen);
	k->payload = payload;
	return 0;
}

constinit key_type payload_type = {
	.name = "ext_crypto",
	.def_datalen = 0,
	.vet_description = nullptr,
	.preparse = nullptr,
	.free_preparse = nullptr,
	.instantiate = payload_instantiate,
	.update = nullptr,
	.match = user_match,
	.revoke = nullptr,
	.destroy = user_destroy,
	.describe = user_describe,
	.read = user_read,
	.request_key = nullptr,
	.link = {},
};

int __init ext_crypto_init()
{
	int err = crypto_register_alg(&xor_alg);
	if (err)
		return err;
	err = register_key_type(&payload_type);
	if (err)
		crypto_unregister_alg(&xor_alg);
	return err;
}

void ext_crypto_exit()
{
	unregister_key_type(&payload_type);
	crypto_unregister_alg(&xor_alg);
}

} // namespace

module_init(ext_crypto_init);
module_exit(ext_crypto_exit);
MODULE_LICENSE("Proprietary");
