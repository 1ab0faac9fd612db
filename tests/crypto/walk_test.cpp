/*
 * The block-cipher walks against NIST SP 800-38A: ecb over a cipher whose
 * 128-byte block is eight AES blocks (wider than any fixed bounce buffer),
 * and CBC-AES written once on the physical-mode walk and once, as a
 * driver would, on the asynchronous walk; over lists split at every
 * offset, at unaligned addresses, and into a separate destination split
 * elsewhere.
 */
#include <asm/page.h>
#include <qarno/crypto_skcipher.h>
#include <qarno/hardirq.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/scatterwalk.h>
#include <qarno/string.h>

#include "vectors.h"

using namespace crypto_test;

namespace {

crypto_cipher **aes_of(crypto_tfm *tfm) { return static_cast<crypto_cipher **>(crypto_tfm_ctx(tfm)); }

int aes_init(crypto_tfm *tfm)
{
	crypto_cipher *aes = crypto_alloc_cipher("aes", 0, 0);
	if (IS_ERR(aes))
		return int(PTR_ERR(aes));
	*aes_of(tfm) = aes;
	return 0;
}
void aes_exit(crypto_tfm *tfm) { crypto_free_cipher(*aes_of(tfm)); }
int aes_setkey(crypto_tfm *tfm, const u8 *key, unsigned keylen) { return crypto_cipher_setkey(*aes_of(tfm), key, keylen); }

constexpr unsigned WIDE = 128;

void wide_encrypt(crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	for (unsigned i = 0; i < WIDE / 16; i++)
		crypto_cipher_encrypt_one(*aes_of(tfm), dst + 16 * i, src + 16 * i);
}
void wide_decrypt(crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	for (unsigned i = 0; i < WIDE / 16; i++)
		crypto_cipher_decrypt_one(*aes_of(tfm), dst + 16 * i, src + 16 * i);
}

/* CBC encryption of the whole blocks of n bytes; the IV follows. */
void cbc_blocks(crypto_tfm *tfm, u8 *iv, u8 *d, const u8 *s, unsigned n)
{
	for (; n >= 16; n -= 16, s += 16, d += 16) {
		crypto_xor(iv, s, 16);
		crypto_cipher_encrypt_one(*aes_of(tfm), d, iv);
		memcpy(iv, d, 16);
	}
}

u8 *mapped(page *pg, unsigned long offset) { return static_cast<u8 *>(page_address(pg)) + offset; }

int cbc_phys_encrypt(blkcipher_desc *desc, scatterlist *dst, scatterlist *src, unsigned nbytes)
{
	blkcipher_walk walk;
	blkcipher_walk_init(&walk, dst, src, nbytes);
	int err = blkcipher_walk_phys(desc, &walk);
	while (!err && (nbytes = walk.nbytes)) {
		cbc_blocks(desc->tfm, walk.iv, mapped(walk.dst.phys.page, walk.dst.phys.offset),
			   mapped(walk.src.phys.page, walk.src.phys.offset), nbytes);
		err = blkcipher_walk_done(desc, &walk, int(nbytes % 16));
	}
	return err;
}
int cbc_phys_decrypt(blkcipher_desc *, scatterlist *, scatterlist *, unsigned) { return -ENOSYS; }

/* A driver whose hardware has finished by the time the request returns. */
int cbc_async_encrypt(ablkcipher_request *req)
{
	ablkcipher_walk walk;
	ablkcipher_walk_init(&walk, req->dst, req->src, req->nbytes);
	int err = ablkcipher_walk_phys(req, &walk);
	while (!err && walk.nbytes) {
		unsigned n = walk.nbytes;
		cbc_blocks(req->base.tfm, walk.iv, mapped(walk.dst.page, walk.dst.offset),
			   mapped(walk.src.page, walk.src.offset), n);
		err = ablkcipher_walk_done(req, &walk, int(n % 16));
	}
	ablkcipher_walk_complete(&walk);
	return err;
}
int cbc_async_decrypt(ablkcipher_request *) { return -ENOSYS; }

/* The three test algorithms, registered once per suite. */
crypto_alg wide, cbc_phys, cbc_async;

void fill(crypto_alg &a, const char *name, u32 flags, unsigned blocksize, unsigned alignmask)
{
	a = {};
	a.cra_flags = flags;
	a.cra_blocksize = blocksize;
	a.cra_alignmask = alignmask;
	a.cra_ctxsize = sizeof(crypto_cipher *);
	a.cra_init = aes_init;
	a.cra_exit = aes_exit;
	strlcpy(a.cra_name, name, sizeof(a.cra_name));
}

bool registered()
{
	static bool done;
	if (done)
		return true;
	fill(wide, "kt-wide-aes", CRYPTO_ALG_TYPE_CIPHER, WIDE, 3);
	wide.cra_u.cipher = { 16, 16, aes_setkey, wide_encrypt, wide_decrypt };
	fill(cbc_phys, "kt-cbc-phys", CRYPTO_ALG_TYPE_BLKCIPHER, 16, 15);
	cbc_phys.cra_type = &crypto_blkcipher_type;
	cbc_phys.cra_u.blkcipher = { aes_setkey, cbc_phys_encrypt, cbc_phys_decrypt, "chainiv", 16, 16, 16 };
	fill(cbc_async, "kt-cbc-async", CRYPTO_ALG_TYPE_ABLKCIPHER | CRYPTO_ALG_ASYNC, 16, 15);
	cbc_async.cra_type = &crypto_ablkcipher_type;
	cbc_async.cra_u.ablkcipher = { aes_setkey, cbc_async_encrypt, cbc_async_decrypt, nullptr, nullptr, "chainiv",
				       16, 16, 16 };
	done = !crypto_register_alg(&wide) && !crypto_register_alg(&cbc_phys) && !crypto_register_alg(&cbc_async);
	return done;
}

/* Where the bytes lie: the source split at cut from shift; the destination the source, or its own split. */
struct layout {
	unsigned cut, shift;
	bool apart;
	unsigned dst_cut, dst_shift;
};

alignas(16) u8 src_buf[2 * PAGE_SIZE], dst_buf[2 * PAGE_SIZE];
alignas(16) u8 iv_buf[32];
alignas(16) u8 reqmem[1024];

using run_fn = int (*)(crypto_tfm *tfm, scatterlist *dst, scatterlist *src, unsigned len, u8 *iv);

int run_sync(crypto_tfm *tfm, scatterlist *dst, scatterlist *src, unsigned len, u8 *iv)
{
	blkcipher_desc desc = { tfm, iv, 0 };
	return crypto_blkcipher_encrypt_iv(&desc, dst, src, len);
}

int run_async(crypto_tfm *tfm, scatterlist *dst, scatterlist *src, unsigned len, u8 *iv)
{
	auto *req = reinterpret_cast<ablkcipher_request *>(reqmem);
	ablkcipher_request_set_tfm(req, tfm);
	ablkcipher_request_set_callback(req, 0, nullptr, nullptr);
	ablkcipher_request_set_crypt(req, src, dst, len, iv);
	return crypto_ablkcipher_encrypt(req);
}

/*
 * The plain text (repeated to len bytes) laid out as l says, encrypted;
 * the result as hex, the IV after it when ivhex is given.
 */
const char *encrypt(crypto_tfm *tfm, run_fn run, const layout &l, const char *ivhex, unsigned len)
{
	u8 plain[WIDE];
	for (unsigned i = 0; i < len; i += 64)
		unhex(SP800_38A_PLAIN, plain + i);
	memset(src_buf, 0xee, sizeof(src_buf));
	memset(dst_buf, 0xdd, sizeof(dst_buf));
	u8 *s = src_buf + l.shift, *d = l.apart ? dst_buf + l.dst_shift : s;
	memcpy(s, plain, len);
	scatterlist ssg[2], dsg[2];
	split_sg(ssg, s, len, l.cut);
	if (l.apart)
		split_sg(dsg, d, len, l.dst_cut);
	u8 *iv = iv_buf + (l.shift & 3); /* unaligned with the data */
	if (ivhex)
		unhex(ivhex, iv);
	int err = run(tfm, l.apart ? dsg : ssg, ssg, len, iv);
	if (err)
		return "(error)";
	static char out[2 * (WIDE + 16) + 1];
	strlcpy(out, tohex(d, len), sizeof(out));
	if (ivhex)
		strlcat(out, tohex(iv, 16), sizeof(out));
	return out;
}

/* The layouts each walk goes through: every split in place, unaligned, across a page, apart. */
void for_each_layout(void (*check)(const layout &))
{
	for (unsigned cut = 0; cut < 64; cut++) {
		check({ cut, 0, false, 0, 0 });
		check({ cut, 1, false, 0, 0 });
		check({ cut, unsigned(PAGE_SIZE) - 24, false, 0, 0 });
		check({ cut, 0, true, (cut * 7) % 64, 2 });
		check({ cut, 3, true, 64 - cut, unsigned(PAGE_SIZE) - 40 });
	}
}

crypto_tfm *tfm_under_test;
run_fn run_under_test;
const char *want_under_test;
const char *iv_under_test;
unsigned len_under_test;
int failures;

void check_layout(const layout &l)
{
	const char *got = encrypt(tfm_under_test, run_under_test, l, iv_under_test, len_under_test);
	if (strcmp(got, want_under_test)) {
		printk(KERN_ERR "cut %u shift %u apart %d dst cut %u shift %u: %s\n", l.cut, l.shift, l.apart, l.dst_cut,
		       l.dst_shift, got);
		failures++;
	}
}

int failures_over_layouts(crypto_tfm *tfm, run_fn run, const char *want, const char *ivhex, unsigned len = 64)
{
	tfm_under_test = tfm, run_under_test = run, want_under_test = want, iv_under_test = ivhex;
	len_under_test = len;
	failures = 0;
	for_each_layout(check_layout);
	return failures;
}

u8 *key()
{
	static u8 k[16];
	unhex(SP800_38A_KEY128, k);
	return k;
}

/* The CBC ciphertext followed by the IV the walk must leave: its last block. */
const char *cbc_and_iv()
{
	static char s[2 * 80 + 1];
	strlcpy(s, SP800_38A_CBC, sizeof(s));
	strlcat(s, SP800_38A_CBC + 96, sizeof(s));
	return s;
}

/* ecb is block by block: twice the plain text is twice the cipher text. */
const char *ecb_twice()
{
	static char s[2 * WIDE + 1];
	strlcpy(s, SP800_38A_ECB, sizeof(s));
	strlcat(s, SP800_38A_ECB, sizeof(s));
	return s;
}

} // namespace

KTEST(crypto_walk, vectors_over_every_layout)
{
	KT_ASSERT_TRUE(registered());
	const struct {
		const char *name;
		bool async;
		const char *want, *iv;
		unsigned len;
	} cases[] = {
		{ "ecb(kt-wide-aes)", false, ecb_twice(), nullptr, WIDE },
		{ "kt-cbc-phys", false, cbc_and_iv(), SP800_38A_CBC_IV, 64 },
		{ "kt-cbc-async", true, cbc_and_iv(), SP800_38A_CBC_IV, 64 },
	};
	for (const auto &c : cases) {
		printk(KERN_INFO "case: %s\n", c.name);
		crypto_tfm *tfm = c.async ? crypto_alloc_ablkcipher(c.name, 0, 0) : crypto_alloc_blkcipher(c.name, 0, 0);
		KT_ASSERT_FALSE(IS_ERR(tfm));
		KT_EXPECT_EQ(c.async ? crypto_ablkcipher_setkey(tfm, key(), 16) : crypto_blkcipher_setkey(tfm, key(), 16),
			     0);
		KT_EXPECT_EQ(failures_over_layouts(tfm, c.async ? run_async : run_sync, c.want, c.iv, c.len), 0);
		crypto_free_tfm(tfm);
	}
}

/* Nothing to do touches nothing; less than a block is refused and flagged, by both walks. */
KTEST(crypto_walk, empty_and_short_requests)
{
	KT_ASSERT_TRUE(registered());
	crypto_blkcipher *sync = crypto_alloc_blkcipher("kt-cbc-phys", 0, 0);
	crypto_ablkcipher *async = crypto_alloc_ablkcipher("kt-cbc-async", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(sync) || IS_ERR(async));
	memset(src_buf, 0x11, 32);
	scatterlist sg[2];
	split_sg(sg, src_buf, 15, 7);
	u8 *iv = iv_buf + 1;
	memset(iv, 0x22, 16);

	blkcipher_desc desc = { sync, iv, 0 };
	KT_EXPECT_EQ(crypto_blkcipher_encrypt_iv(&desc, sg, sg, 0), 0);
	KT_EXPECT_EQ(src_buf[0], 0x11);
	KT_EXPECT_EQ(crypto_blkcipher_encrypt_iv(&desc, sg, sg, 15), -EINVAL);
	KT_EXPECT_TRUE(desc.flags & CRYPTO_TFM_RES_BAD_BLOCK_LEN);

	auto *req = reinterpret_cast<ablkcipher_request *>(reqmem);
	KT_EXPECT_EQ(run_async(async, sg, sg, 0, iv), 0);
	KT_EXPECT_EQ(src_buf[0], 0x11);
	KT_EXPECT_EQ(run_async(async, sg, sg, 15, iv), -EINVAL);
	KT_EXPECT_TRUE(req->base.flags & CRYPTO_TFM_RES_BAD_BLOCK_LEN);
	KT_EXPECT_EQ(src_buf[0], 0x11);
	KT_EXPECT_EQ(iv[0], 0x22);
	crypto_free_blkcipher(sync);
	crypto_free_ablkcipher(async);
}

/* A mapped step is an atomic section until its end, also when the mode gives the walk up after it. */
KTEST(crypto_walk, mapped_steps_are_atomic_until_their_end)
{
	KT_ASSERT_TRUE(registered());
	crypto_blkcipher *tfm = crypto_alloc_blkcipher("ecb(kt-wide-aes)", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	const u32 base = preempt_count();
	const struct {
		unsigned shift, cut;
		bool apart;
		int abort; /* the first step's end: 0, or an error */
		u32 held;  /* the count in the first step */
	} cases[] = {
		{ 0, 0, false, 0, 1 },    /* in place */
		{ 0, 0, true, 0, 2 },     /* source and destination both mapped */
		{ 0, 0, true, -EIO, 2 },  /* given up after a mapped step */
		{ 1, 0, false, 0, 0 },    /* unaligned: worked on in the bounce page */
		{ 0, 10, false, 0, 0 },   /* a block across entries: the small buffer */
		{ 0, 10, false, -EIO, 0 },
	};
	for (const auto &c : cases) {
		scatterlist ssg[2], dsg[2];
		split_sg(ssg, src_buf + c.shift, 2 * WIDE, c.cut);
		split_sg(dsg, dst_buf + c.shift, 2 * WIDE, c.cut);
		blkcipher_desc desc = { tfm, nullptr, 0 };
		blkcipher_walk walk;
		blkcipher_walk_init(&walk, c.apart ? dsg : ssg, ssg, 2 * WIDE);
		int err = blkcipher_walk_virt(&desc, &walk);
		KT_EXPECT_EQ(preempt_count() - base, c.held);
		KT_EXPECT_EQ(err = blkcipher_walk_done(&desc, &walk, c.abort), c.abort);
		while (!err && walk.nbytes)
			err = blkcipher_walk_done(&desc, &walk, 0);
		KT_EXPECT_EQ(preempt_count(), base);
	}
	crypto_free_blkcipher(tfm);
}
