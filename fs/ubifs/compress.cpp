/*
 * Data blocks compressed with LZO or zlib through the crypto API, or stored
 * as they are when that saves too little to be worth a decompression.
 */
#include <qarno/crypto.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/mutex.h>
#include <qarno/string.h>
#include "ubifs.h"

namespace {

// Each compressor has one transform shared by all its users, so calls that keep state in it must
// take turns.
constinit DEFINE_MUTEX(lzo_mutex);
constinit DEFINE_MUTEX(deflate_mutex);
constinit DEFINE_MUTEX(inflate_mutex);

ubifs_compressor none_compr = { UBIFS_COMPR_NONE, nullptr, nullptr, nullptr, "none", "" };
/* LZO decompression keeps no state: it runs unlocked. */
ubifs_compressor lzo_compr = { UBIFS_COMPR_LZO, nullptr, &lzo_mutex, nullptr, "lzo", "lzo" };
// Separate locks let one task compress while another decompresses.
ubifs_compressor zlib_compr = { UBIFS_COMPR_ZLIB, nullptr, &deflate_mutex, &inflate_mutex, "zlib", "deflate" };

// The table entry is set only after the transform exists, so a failed allocation leaves no
// half-made compressor there.
int compr_init(ubifs_compressor *compr)
{
	if (compr->capi_name) {
		crypto_tfm *cc = crypto_alloc_base(compr->capi_name, CRYPTO_ALG_TYPE_COMPRESS, CRYPTO_ALG_TYPE_MASK);
		if (IS_ERR(cc)) {
			ubifs_err("cannot initialize compressor %s, error %ld", compr->name, PTR_ERR(cc));
			return int(PTR_ERR(cc));
		}
		compr->cc = cc;
	}
	ubifs_compressors[compr->compr_type] = compr;
	return 0;
}

// Clearing cc makes a second call harmless.
void compr_exit(ubifs_compressor *compr)
{
	if (compr->capi_name && compr->cc) {
		crypto_free_tfm(compr->cc);
		compr->cc = nullptr;
	}
}

/* Runs a transform step under the lock it needs, if any. */
int locked_call(::mutex *lock, int (*step)(crypto_tfm *, const u8 *, unsigned, u8 *, unsigned *), crypto_tfm *cc,
		const void *in, int in_len, void *out, int *out_len)
{
	// out_len holds the room in the output buffer on entry and the length produced on return.
	unsigned len = unsigned(*out_len);
	if (lock)
		mutex_lock(lock);
	int err = step(cc, static_cast<const u8 *>(in), unsigned(in_len), static_cast<u8 *>(out), &len);
	if (lock)
		mutex_unlock(lock);
	*out_len = int(len);
	return err;
}

} // namespace

// Indexed by compression type; a null entry is a type that was never registered.
ubifs_compressor *ubifs_compressors[UBIFS_COMPR_TYPES_CNT];

// Cannot fail for the caller, who must pass a registered type and an out_buf with room for in_len
// bytes. If the least saving were 64, 4096 bytes packed into 4032 would stay packed, but 4033
// would be stored plain.
void ubifs_compress(const void *in_buf, int in_len, void *out_buf, int *out_len, int *compr_type)
{
	ubifs_compressor *compr = ubifs_compressors[*compr_type];
	if (*compr_type != UBIFS_COMPR_NONE && in_len >= UBIFS_MIN_COMPR_LEN) {
		int err = locked_call(compr->comp_mutex, crypto_comp_compress, compr->cc, in_buf, in_len, out_buf,
				      out_len);
		if (err)
			ubifs_warn("cannot compress %d bytes, compressor %s, error %d, leave data uncompressed", in_len,
				   compr->name, err);
		else if (in_len - *out_len >= UBIFS_MIN_COMPRESS_DIFF)
			return;
	}
	// Overwrites whatever an unsuccessful attempt left in out_buf, and compr_type tells the caller
	// what was really stored.
	memcpy(out_buf, in_buf, size_t(in_len));
	*out_len = in_len;
	*compr_type = UBIFS_COMPR_NONE;
}

int ubifs_decompress(const void *in_buf, int in_len, void *out_buf, int *out_len, int compr_type)
{
	// Checked before the type is used as an index.
	if (compr_type < 0 || compr_type >= UBIFS_COMPR_TYPES_CNT) {
		ubifs_err("invalid compression type %d", compr_type);
		return -EINVAL;
	}
	ubifs_compressor *compr = ubifs_compressors[compr_type];
	if (!compr || !compr->capi_name) {
		ubifs_err("%s compression is not compiled in", compr ? compr->name : "unknown");
		return -EINVAL;
	}
	if (compr_type == UBIFS_COMPR_NONE) {
		memcpy(out_buf, in_buf, size_t(in_len));
		*out_len = in_len;
		return 0;
	}
	int err = locked_call(compr->decomp_mutex, crypto_comp_decompress, compr->cc, in_buf, in_len, out_buf, out_len);
	if (err)
		ubifs_err("cannot decompress %d bytes, compressor %s, error %d", in_len, compr->name, err);
	return err;
}

int ubifs_compressors_init()
{
	int err = compr_init(&lzo_compr);
	if (err)
		return err;
	err = compr_init(&zlib_compr);
	if (err) {
		// Leaves no transform behind when the second one fails.
		compr_exit(&lzo_compr);
		return err;
	}
	ubifs_compressors[UBIFS_COMPR_NONE] = &none_compr;
	return 0;
}

void ubifs_compressors_exit()
{
	compr_exit(&lzo_compr);
	compr_exit(&zlib_compr);
}
