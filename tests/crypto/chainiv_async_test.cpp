/*
 * The asynchronous chainiv under contention: while one request runs, the
 * next waits in the queue and the "crypto" workqueue runs it after, from
 * the IV the first left; the caller hears of it through its callback.
 */
#include <qarno/completion.h>
#include <qarno/crypto_skcipher.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/kernel/sleep_fixture.h"

using namespace sleept;

namespace {

/* An asynchronous cipher with a 16-byte IV that only counts: each request adds one to the IV's last byte. */
completion gate;
bool gated;
int runs;

int count_encrypt(ablkcipher_request *req)
{
	runs++;
	if (gated)
		wait_for_completion(&gate);
	static_cast<u8 *>(req->info)[15]++;
	return 0;
}

int count_setkey(crypto_tfm *, const u8 *, unsigned) { return 0; }

crypto_alg counter;

struct caller {
	alignas(16) u8 mem[sizeof(skcipher_givcrypt_request) + 256];
	u8 giv[16];
	u8 iv[16];
	int result;
	int completed;
	int completed_err;
};
caller one, two;

void done(crypto_async_request *req, int err)
{
	caller *c = static_cast<caller *>(req->data);
	c->completed++;
	c->completed_err = err;
}

crypto_ablkcipher *tfm;

long give(void *arg)
{
	caller *c = static_cast<caller *>(arg);
	auto *req = reinterpret_cast<skcipher_givcrypt_request *>(c->mem);
	skcipher_givcrypt_set_tfm(req, tfm);
	req->creq.base.flags = 0;
	req->creq.base.complete = done;
	req->creq.base.data = c;
	req->creq.src = req->creq.dst = nullptr;
	req->creq.nbytes = 0;
	req->creq.info = c->iv;
	skcipher_givcrypt_set_giv(req, c->giv, 1);
	return c->result = crypto_skcipher_givencrypt(req);
}

} // namespace

KTEST(crypto_chainiv_async, a_request_behind_a_running_one_waits_and_runs_from_its_iv)
{
	counter = {};
	counter.cra_flags = CRYPTO_ALG_TYPE_ABLKCIPHER | CRYPTO_ALG_ASYNC;
	counter.cra_blocksize = 1;
	counter.cra_type = &crypto_ablkcipher_type;
	strlcpy(counter.cra_name, "kt-count", sizeof(counter.cra_name));
	counter.cra_u.ablkcipher = { count_setkey, count_encrypt, count_encrypt, nullptr, nullptr, nullptr, 0, 0, 16 };
	KT_ASSERT_EQ(crypto_register_alg(&counter), 0);
	tfm = crypto_alloc_ablkcipher("kt-count", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	KT_EXPECT_STREQ(tfm->__crt_alg->cra_driver_name, "kt-count-generic");
	KT_EXPECT_TRUE(tfm->__crt_alg->cra_flags & CRYPTO_ALG_ASYNC);
	KT_ASSERT_LE(crypto_ablkcipher_reqsize(tfm), 256u);

	init_completion(&gate);
	gated = true;
	thread *a = spawn(give, &one);
	settle();
	KT_EXPECT_EQ(runs, 1);
	KT_EXPECT_FALSE(a->done);
	thread *b = spawn(give, &two);
	settle();
	KT_EXPECT_TRUE(b->done);
	KT_EXPECT_EQ(two.result, -EINPROGRESS);
	KT_EXPECT_EQ(runs, 1);
	gated = false;
	complete(&gate);
	settle();
	KT_EXPECT_TRUE(a->done);
	KT_EXPECT_EQ(one.result, 0);
	KT_EXPECT_EQ(one.completed, 0);
	/* the queued one ran on the workqueue from the IV the first left, and was told */
	KT_EXPECT_EQ(runs, 2);
	KT_EXPECT_EQ(two.completed, 1);
	KT_EXPECT_EQ(two.completed_err, 0);
	u8 want[16];
	memcpy(want, one.giv, 16);
	want[15]++;
	KT_EXPECT_MEMEQ(two.giv, want, 16);
	want[15]++;
	KT_EXPECT_MEMEQ(two.iv, want, 16);
	crypto_free_ablkcipher(tfm);
}
