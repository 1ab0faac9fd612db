/*
 * seqiv over an asynchronous cipher that backlogs a request: the copy of
 * an IV the caller left misaligned lives until the request completes.
 * Hosted: freed objects are poisoned there, so a freed copy shows.
 */
#include <qarno/crypto_skcipher.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "sim/sim.h"
#include "tests/ktest/slab_poison.h"

namespace {

alignas(16) u8 iv[32];
alignas(16) u8 reqmem[1024];

/* An asynchronous cipher whose queue is full: it backlogs every request and runs it when the test says. */
ablkcipher_request *held;
int backlog_encrypt(ablkcipher_request *req)
{
	held = req;
	return -EBUSY;
}
int backlog_setkey(crypto_tfm *, const u8 *, unsigned) { return 0; }

int heard, heard_err;
void heard_done(crypto_async_request *, int err)
{
	heard++;
	heard_err = err;
}

/* Freed objects are filled while it lives. */
struct poisoned {
	poisoned() { slabpoison::enabled = true; }
	~poisoned()
	{
		slabpoison::release_all(nullptr);
		slabpoison::enabled = false;
	}
};

} // namespace

KTEST(crypto_seqiv_backlog, a_backlogged_request_keeps_its_private_iv_until_it_completes)
{
	/* a freed IV would show the fill instead of the IV the cipher is to run from */
	poisoned p;
	static crypto_alg backlog = {};
	backlog.cra_flags = CRYPTO_ALG_TYPE_ABLKCIPHER | CRYPTO_ALG_ASYNC;
	backlog.cra_blocksize = 1;
	backlog.cra_type = &crypto_ablkcipher_type;
	strlcpy(backlog.cra_name, "kt-backlog", sizeof(backlog.cra_name));
	backlog.cra_u.ablkcipher = { backlog_setkey, backlog_encrypt, backlog_encrypt, nullptr, nullptr, nullptr, 0, 0, 16 };
	KT_ASSERT_EQ(crypto_register_alg(&backlog), 0);
	crypto_ablkcipher *tfm = crypto_alloc_ablkcipher("seqiv(kt-backlog)", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	auto *req = reinterpret_cast<skcipher_givcrypt_request *>(reqmem);
	KT_ASSERT_LE(sizeof(*req) + crypto_ablkcipher_reqsize(tfm), sizeof(reqmem));
	u8 giv[16], want[16];
	skcipher_givcrypt_set_tfm(req, tfm);
	req->creq.base.flags = CRYPTO_TFM_REQ_MAY_BACKLOG;
	req->creq.base.complete = heard_done;
	req->creq.base.data = nullptr;
	req->creq.src = req->creq.dst = nullptr;
	req->creq.nbytes = 0;
	/* an odd address: the generator encrypts from an IV of its own */
	req->creq.info = iv + 1;
	skcipher_givcrypt_set_giv(req, giv, 1);
	memset(iv, 0, sizeof(iv));
	KT_EXPECT_EQ(crypto_skcipher_givencrypt(req), -EBUSY);
	KT_ASSERT_NOT_NULL(held);
	u8 *info = static_cast<u8 *>(held->info);
	KT_ASSERT_NE(info, iv + 1);
	KT_ASSERT_MEMEQ(info, giv, 16);
	info[15]++;
	memcpy(want, info, 16);
	/* taken from the backlog: told, nothing copied yet */
	held->base.complete(&held->base, -EINPROGRESS);
	KT_EXPECT_EQ(heard, 1);
	KT_EXPECT_EQ(heard_err, -EINPROGRESS);
	static const u8 zeros[16] = {};
	KT_EXPECT_MEMEQ(iv + 1, zeros, 16);
	/* done: the IV state the cipher left comes back to the caller's buffer */
	held->base.complete(&held->base, 0);
	KT_EXPECT_EQ(heard, 2);
	KT_EXPECT_EQ(heard_err, 0);
	KT_EXPECT_MEMEQ(iv + 1, want, 16);
	crypto_free_ablkcipher(tfm);
}
