/*
 * Hashes through the asynchronous and the legacy interfaces: published
 * digests (RFC 1321, FIPS 180-2, RFC 3720, RFC 4231) over scatter lists
 * split at every offset, the walk's chunks, and a misaligned result of an
 * operation that completes later, which must leave the request with the
 * caller's own pointers.
 */
#include <qarno/crypto_ahash.h>
#include <qarno/ktest.h>
#include <qarno/scatterwalk.h>
#include <qarno/string.h>

#include "vectors.h"

using namespace crypto_test;

namespace {

// 80 digits, more than one 64-byte md5 block, so the hash has to carry state from block to block.
const char D80[] = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
// Page-aligned, so an offset into the array is also an offset within a page: pages + 4090 leaves 6
// bytes before the boundary.
alignas(4096) u8 pages[3 * 4096];
// Storage of the one request in use at a time, its context included.
alignas(16) u8 reqmem[512];
// Aligned to 16, so out + 1 and out + 2 are sure to be misaligned for an alignmask of 3.
alignas(16) u8 out[72];

// Builds a request in reqmem, with the algorithm's context of crypto_ahash_reqsize bytes behind
// the header. A second call overwrites the first request, so that one must be finished by then.
// The context is not cleared, and no callback is set; tests of late completion set one afterwards.
ahash_request *request(crypto_ahash *tfm, scatterlist *sg, unsigned len, u8 *result)
{
	auto *req = reinterpret_cast<ahash_request *>(reqmem);
	KT_EXPECT_LE(sizeof(*req) + crypto_ahash_reqsize(tfm), sizeof(reqmem));
	ahash_request_set_tfm(req, tfm);
	ahash_request_set_callback(req, 0, nullptr, nullptr);
	ahash_request_set_crypt(req, sg, result, len);
	return req;
}

} // namespace

KTEST(crypto_ahash, synchronous_hashes_over_lists_split_everywhere)
{
	struct {
		const char *name, *data, *digest;
	} cases[] = {
		{ "md5", D80, "57edf4a22be3c955ac49da2e2107b67a" },
		{ "sha256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
		{ "crc32c", "123456789", "839206e3" },
	};
	for (auto &c : cases) {
		crypto_ahash *tfm = crypto_alloc_ahash(c.name, 0, 0);
		KT_ASSERT_FALSE(IS_ERR(tfm));
		unsigned len = strlen(c.data), ds = crypto_ahash_digestsize(tfm);
		memcpy(pages + 4090, c.data, len); /* across a page boundary */
		// Both ends are included: the 80 digits of md5 give 81 lists, from cut 0 to cut 80.
		for (unsigned cut = 0; cut <= len; cut++) {
			scatterlist sg[2];
			split_sg(sg, pages + 4090, len, cut);
			/* one call, the steps, and a result at an odd address */
			ahash_request *req = request(tfm, sg, len, out + (cut & 1));
			// cut & 1 moves the result between out and out + 1, so odd cuts give crc32c, with
			// alignmask 3, a misaligned address.
			KT_EXPECT_EQ(crypto_ahash_digest(req), 0);
			KT_EXPECT_STREQ(tohex(out + (cut & 1), ds), c.digest);
			// The caller's pointer must be back in the request even if the digest was first
			// produced elsewhere.
			KT_EXPECT_EQ(req->result, out + (cut & 1));
			// Wipes the digest of the single call, which could otherwise pass for that of the
			// steps.
			memset(out, 0, sizeof(out));
			KT_EXPECT_EQ(crypto_ahash_init(req), 0);
			KT_EXPECT_EQ(crypto_ahash_update(req), 0);
			KT_EXPECT_EQ(crypto_ahash_final(req), 0);
			KT_EXPECT_STREQ(tohex(out + (cut & 1), ds), c.digest);
			// The third way through: finup does the work of update and final in one call.
			KT_EXPECT_EQ(crypto_ahash_init(req), 0);
			KT_EXPECT_EQ(crypto_ahash_finup(req), 0);
			KT_EXPECT_STREQ(tohex(out + (cut & 1), ds), c.digest);
		}
		crypto_free_ahash(tfm);
	}
	/* keys reach the synchronous hash; unkeyed ones refuse them */
	crypto_ahash *hmac = crypto_alloc_ahash("hmac(sha256)", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(hmac));
	KT_EXPECT_EQ(crypto_ahash_setkey(hmac, reinterpret_cast<const u8 *>("Jefe"), 4), 0);
	static const char JEFE[] = "what do ya want for nothing?";
	scatterlist sg[2];
	// Pieces of 9 and 19 bytes; the length of 28 leaves out the string's terminator.
	split_sg(sg, JEFE, 28, 9);
	KT_EXPECT_EQ(crypto_ahash_digest(request(hmac, sg, 28, out)), 0);
	KT_EXPECT_STREQ(tohex(out, 32), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
	crypto_free_ahash(hmac);
	crypto_ahash *md5 = crypto_alloc_ahash("md5", 0, 0);
	// The key's contents do not matter, since md5 takes none and the call is refused.
	KT_EXPECT_EQ(crypto_ahash_setkey(md5, out, 4), -ENOSYS);
	crypto_free_ahash(md5);
}

KTEST(crypto_ahash, the_walk_stops_at_pages_and_alignment_boundaries)
{
	struct {
		const char *hash; /* md5 has alignmask 0, crc32c 3 */
		unsigned offset, len;
		// Expected lengths in order, ended by a zero. For offset 101 with alignmask 3 the walk
		// gives 3 bytes up to 104, then 4096 - 104 = 3992 up to the page's end, then the remaining
		// 5000 - 3995 = 1005. With alignmask 0, offset 100 needs no such first step: 3996, then
		// 1004.
		unsigned chunks[4];
	} cases[] = {
		{ "md5", 100, 5000, { 3996, 1004 } },
		{ "crc32c", 101, 5000, { 3, 3992, 1005 } },
		{ "crc32c", 4094, 10, { 2, 8 } },
		{ "crc32c", 0, 8192, { 4096, 4096 } },
	};
	for (auto &c : cases) {
		crypto_ahash *tfm = crypto_alloc_ahash(c.hash, 0, 0);
		KT_ASSERT_FALSE(IS_ERR(tfm));
		scatterlist sg[1];
		split_sg(sg, pages + c.offset, c.len, 0);
		ahash_request *req = request(tfm, sg, c.len, out);
		crypto_hash_walk walk;
		unsigned i = 0;
		// The 0 given to crypto_hash_walk_done says that the chunk was consumed without error; the
		// walk then moves on and returns the next length, or 0 at the end.
		for (int n = crypto_hash_walk_first(req, &walk); n > 0; n = crypto_hash_walk_done(&walk, 0), i++) {
			KT_EXPECT_EQ(unsigned(n), c.chunks[i]);
			if (i == 0)
				KT_EXPECT_EQ(walk.data, pages + c.offset);
		}
		// i now counts the chunks seen, so a nonzero entry here would mean that the walk stopped
		// early.
		KT_EXPECT_EQ(c.chunks[i], 0u);
		crypto_free_ahash(tfm);
	}
}

KTEST(crypto_ahash, the_legacy_interface)
{
	crypto_hash *tfm = crypto_alloc_hash("sha256", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	KT_EXPECT_EQ(crypto_hash_digestsize(tfm), 32u);
	// The legacy calls take this descriptor, a transform and its flags, in place of a request.
	hash_desc desc = { tfm, 0 };
	// 56 bytes, with the padding byte and the 8-byte length, exceed 64, so sha256 needs a second
	// block.
	static const char ABC[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
	memcpy(pages + 4000, ABC, 56);
	scatterlist sg[2];
	split_sg(sg, pages + 4000, 56, 0);
	KT_EXPECT_EQ(crypto_hash_digest(&desc, sg, 56, out), 0);
	KT_EXPECT_STREQ(tohex(out, 32), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
	// The same message in pieces of 13 and 43 bytes, hashed in steps to an odd address.
	split_sg(sg, pages + 4000, 56, 13);
	KT_EXPECT_EQ(crypto_hash_init(&desc), 0);
	KT_EXPECT_EQ(crypto_hash_update(&desc, sg, 56), 0);
	KT_EXPECT_EQ(crypto_hash_final(&desc, out + 1), 0);
	KT_EXPECT_STREQ(tohex(out + 1, 32), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
	crypto_free_hash(tfm);
	tfm = crypto_alloc_hash("hmac(sha256)", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	KT_EXPECT_EQ(crypto_hash_setkey(tfm, reinterpret_cast<const u8 *>("Jefe"), 4), 0);
	// The descriptor still points to the sha256 transform freed above, so it must be given the new
	// one before use.
	desc.tfm = tfm;
	split_sg(sg, "what do ya want for nothing?", 28, 0);
	KT_EXPECT_EQ(crypto_hash_digest(&desc, sg, 28, out), 0);
	KT_EXPECT_STREQ(tohex(out, 32), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
	crypto_free_hash(tfm);
	// The name of a cipher does not resolve as a hash; the result is an error pointer and is not
	// freed.
	KT_EXPECT_EQ(PTR_ERR(crypto_alloc_hash("aes", 0, 0)), long(-ENOENT));
}

namespace {

/*
 * A genuine asynchronous hash with alignmask 3 and no finup: it sums the
 * bytes; with hold set, final leaves the request for the test to finish.
 */
struct kt_state {
	// Lives in the request's context, not in the transform, so each request has its own sum.
	u32 sum;
};
// The request last left unfinished by kt_final, for the test to compare with its own.
ahash_request *held;
bool hold;
// This count and the two values below are written by record, so a test can tell whether, how often
// and with what its callback ran.
int completions;
void *completed_data;
int completed_err;

// Has to run before kt_update: the request's memory is reused between requests and still holds the
// old sum.
int kt_init(ahash_request *req)
{
	static_cast<kt_state *>(ahash_request_ctx(req))->sum = 0;
	return 0;
}

// Adds up the bytes chunk by chunk as the walk hands them out, so the split of the list does not
// affect the sum: 1 and 2, 3 give 6.
int kt_update(ahash_request *req)
{
	crypto_hash_walk walk;
	auto *st = static_cast<kt_state *>(ahash_request_ctx(req));
	for (int n = crypto_hash_walk_first(req, &walk); n > 0; n = crypto_hash_walk_done(&walk, 0))
		for (int i = 0; i < n; i++)
			st->sum += walk.data[i];
	return 0;
}

// Writes to whatever req->result holds at that moment, which during a held request is not the
// caller's address. The sum goes out in the machine's byte order.
void kt_put(ahash_request *req) { memcpy(req->result, &static_cast<kt_state *>(ahash_request_ctx(req))->sum, 4); }

int busy; /* the error a held final answers with: -EINPROGRESS, or -EBUSY as a full queue does */

// When held, nothing is written to the result: the sum stays in the request's context until the
// test calls kt_put. The error returned tells the layer above that the request is pending or, with
// busy set, that the queue was full.
int kt_final(ahash_request *req)
{
	if (hold) {
		held = req;
		return busy ? busy : -EINPROGRESS;
	}
	kt_put(req);
	return 0;
}

// kt_init and kt_update return 0 in all cases, so only the answer of kt_final counts.
int kt_digest(ahash_request *req)
{
	kt_init(req);
	kt_update(req);
	return kt_final(req);
}

// The completion callback of the tests. req->data is the pointer given to
// ahash_request_set_callback.
void record(crypto_async_request *req, int err)
{
	completions++;
	completed_data = req->data;
	completed_err = err;
}

// Runs for each new transform and announces the room kt_state needs behind a request, which
// request() checks against reqmem.
int kt_ahash_init_tfm(crypto_tfm *tfm)
{
	__crypto_ahash_cast(tfm)->reqsize = sizeof(kt_state);
	return 0;
}

} // namespace

KTEST(crypto_ahash, a_late_misaligned_result_gives_the_request_back_whole)
{
	// Static because the algorithm is still registered when the test returns. finup and export are
	// left unset: the first gets a default, the second is refused below.
	static ahash_alg alg = {};
	alg.init = kt_init;
	alg.update = kt_update;
	alg.final = kt_final;
	alg.digest = kt_digest;
	alg.digestsize = 4;
	// out + 1 and out + 2 both miss this 4-byte boundary, so the layer has to lend the algorithm
	// an aligned result area.
	alg.base.cra_alignmask = 3;
	alg.base.cra_blocksize = 1;
	alg.base.cra_init = kt_ahash_init_tfm;
	strlcpy(alg.base.cra_name, "kt-sum", sizeof(alg.base.cra_name));
	KT_ASSERT_EQ(crypto_register_ahash(&alg), 0);
	crypto_ahash *tfm = crypto_alloc_ahash("kt-sum", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	static const u8 data[3] = { 1, 2, 3 };
	scatterlist sg[2];
	split_sg(sg, data, 3, 1);
	int caller_data;
	// 1 + 2 + 3 as a little-endian 32-bit sum.
	static const u8 six[4] = { 6, 0, 0, 0 };

	/* finishing later: the caller's callback with the caller's data, and the request restored */
	hold = true;
	// Pass 0 uses digest in one call, pass 1 init and then finup. The comma expression drops the
	// result of init, so the check sees that of finup.
	for (int op = 0; op < 2; op++) {
		ahash_request *req = request(tfm, sg, 3, out + 1);
		ahash_request_set_callback(req, 0, record, &caller_data);
		memset(out, 0, 8);
		completions = 0;
		KT_ASSERT_EQ(op ? (crypto_ahash_init(req), crypto_ahash_finup(req)) : crypto_ahash_digest(req),
			     -EINPROGRESS);
		KT_ASSERT_TRUE(held == req);
		// While the request is pending its result points to the lent area, not to the caller's
		// buffer.
		KT_EXPECT_NE(req->result, out + 1);
		// The test plays the device: the sum must be in the lent area before complete is called,
		// since completion copies it to out + 1. At this point complete is still the layer's own
		// function, which puts the request back and then calls record.
		kt_put(req);
		req->base.complete(&req->base, 0);
		KT_EXPECT_EQ(completions, 1);
		KT_EXPECT_EQ(completed_data, static_cast<void *>(&caller_data));
		KT_EXPECT_EQ(completed_err, 0);
		KT_EXPECT_MEMEQ(out + 1, six, 4);
		KT_EXPECT_EQ(req->result, out + 1);
		KT_EXPECT_TRUE(req->base.complete == record);
		KT_EXPECT_EQ(req->base.data, static_cast<void *>(&caller_data));
		KT_EXPECT_NULL(req->priv);
	}
	/*
	 * A full queue: with the backlog the request waits (the area stays for
	 * its callback), without it the request is refused and given back whole.
	 */
	busy = -EBUSY;
	static const u32 busy_flags[] = { CRYPTO_TFM_REQ_MAY_BACKLOG, 0 };
	for (u32 flags : busy_flags) {
		ahash_request *req = request(tfm, sg, 3, out + 1);
		ahash_request_set_callback(req, flags, record, &caller_data);
		memset(out, 0, 8);
		completions = 0;
		// Both passes return the same error; only the backlog flag tells whether the request is
		// still alive.
		KT_ASSERT_EQ(crypto_ahash_digest(req), -EBUSY);
		if (flags) {
			KT_EXPECT_NE(req->result, out + 1);
			kt_put(req);
			req->base.complete(&req->base, 0);
			KT_EXPECT_EQ(completions, 1);
			KT_EXPECT_MEMEQ(out + 1, six, 4);
		} else {
			// A refused request never completes, so the caller hears of it through the return
			// value alone.
			KT_EXPECT_EQ(completions, 0);
		}
		// Checked in both passes: the pointers come back with the callback in the first and with
		// the return in the second.
		KT_EXPECT_EQ(req->result, out + 1);
		KT_EXPECT_TRUE(req->base.complete == record);
		KT_EXPECT_EQ(req->base.data, static_cast<void *>(&caller_data));
		KT_EXPECT_NULL(req->priv);
	}
	// kt_final reads this global, so it is cleared before the remaining requests.
	busy = 0;
	/* at once: the default finup runs update then final */
	hold = false;
	ahash_request *req = request(tfm, sg, 3, out + 2);
	KT_EXPECT_EQ(crypto_ahash_init(req), 0);
	// Here the result is ready within the call, so the copy to out + 2 and the restored pointer
	// must be in place when finup returns.
	KT_EXPECT_EQ(crypto_ahash_finup(req), 0);
	KT_EXPECT_MEMEQ(out + 2, six, 4);
	KT_EXPECT_EQ(req->result, out + 2);
	KT_EXPECT_EQ(crypto_ahash_export(req, out), -ENOSYS);
	crypto_free_ahash(tfm);

	static ahash_alg big = {};
	// Too large a digest is refused at registration, so the algorithm never becomes visible.
	big.digestsize = 513;
	strlcpy(big.base.cra_name, "kt-big", sizeof(big.base.cra_name));
	KT_EXPECT_EQ(crypto_register_ahash(&big), -EINVAL);
}

namespace {

/* "ktah(X)": an asynchronous hash instance that hands every request to X. */
crypto_ahash *child_of(crypto_ahash *tfm) { return *static_cast<crypto_ahash **>(crypto_ahash_ctx(tfm)); }

// The request for the child sits in the context of the outer one and shares its data, result and
// length. No callback is set and the child's status is returned as it is, which suits a child that
// finishes within the call, as md5 does.
int ktah_digest(ahash_request *req)
{
	auto *sub = static_cast<ahash_request *>(ahash_request_ctx(req));
	ahash_request_set_tfm(sub, child_of(crypto_ahash_reqtfm(req)));
	ahash_request_set_callback(sub, req->base.flags, nullptr, nullptr);
	ahash_request_set_crypt(sub, req->src, req->result, req->nbytes);
	return crypto_ahash_digest(sub);
}

// Opens the child through the spawn kept in the instance's context and stores it in the
// transform's own context, where child_of finds it.
int ktah_init_tfm(crypto_tfm *tfm)
{
	auto *inst = ahash_instance_of(crypto_tfm_alg_instance(tfm));
	crypto_ahash *child = crypto_spawn_ahash(static_cast<crypto_spawn *>(ahash_instance_ctx(inst)));
	if (IS_ERR(child))
		return PTR_ERR(child);
	*static_cast<crypto_ahash **>(crypto_tfm_ctx(tfm)) = child;
	// Room for the child's request and, behind it, the child's own context. Nesting adds up:
	// ktah(ktah(md5)) needs two request headers plus what md5 asks for.
	__crypto_ahash_cast(tfm)->reqsize = sizeof(ahash_request) + crypto_ahash_reqsize(child);
	return 0;
}

// Releases the child that ktah_init_tfm opened.
void ktah_exit_tfm(crypto_tfm *tfm) { crypto_free_ahash(*static_cast<crypto_ahash **>(crypto_tfm_ctx(tfm))); }

crypto_template ktah_tmpl;

// Builds an instance around the hash named in tb[1]. The looked-up algorithm is held by a
// reference only while this runs; the spawn is what ties the instance to it afterwards.
int ktah_create(crypto_template *tmpl, rtattr **tb)
{
	crypto_alg *alg = ahash_attr_alg(tb[1], 0, 0);
	if (IS_ERR(alg))
		return PTR_ERR(alg);
	ahash_instance *inst = ahash_alloc_instance("ktah", alg, sizeof(crypto_spawn));
	// Meaningful only if the allocation failed; otherwise the next step replaces it.
	int err = PTR_ERR(inst);
	if (!IS_ERR(inst)) {
		err = crypto_init_ahash_spawn(static_cast<crypto_spawn *>(ahash_instance_ctx(inst)), alg,
					      ahash_crypto_instance(inst));
		inst->alg.digest = ktah_digest;
		// The size of an md5 digest, which also fits an instance built on another one over md5.
		inst->alg.digestsize = 16;
		inst->alg.base.cra_blocksize = alg->cra_blocksize;
		inst->alg.base.cra_ctxsize = sizeof(crypto_ahash *);
		inst->alg.base.cra_init = ktah_init_tfm;
		inst->alg.base.cra_exit = ktah_exit_tfm;
		// Registered only once the spawn is set up. After success the instance belongs to the
		// template and is freed through its free hook.
		if (!err)
			err = ahash_register_instance(tmpl, inst);
		if (err)
			ahash_free_instance(ahash_crypto_instance(inst));
	}
	// Drops the lookup's reference on success and failure alike.
	crypto_mod_put(alg);
	return err;
}

} // namespace

KTEST(crypto_ahash, template_instances_of_asynchronous_hashes)
{
	ktah_tmpl = {};
	ktah_tmpl.create = ktah_create;
	ktah_tmpl.free = ahash_free_instance;
	strlcpy(ktah_tmpl.name, "ktah", sizeof(ktah_tmpl.name));
	KT_ASSERT_EQ(crypto_register_template(&ktah_tmpl), 0);
	crypto_ahash *tfm = crypto_alloc_ahash("ktah(md5)", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	// The driver name is built from the child's driver name, md5-generic, although the lookup was
	// by md5.
	KT_EXPECT_STREQ(tfm->base.__crt_alg->cra_driver_name, "ktah(md5-generic)");
	// strstr skips what comes before the type line. The block size of 64 was copied from md5 by
	// ktah_create.
	KT_EXPECT_STREQ(strstr(show(tfm->base.__crt_alg), "type"), "type         : ahash\n"
								    "async        : no\n"
								    "blocksize    : 64\n"
								    "digestsize   : 16\n\n");
	scatterlist sg[2];
	split_sg(sg, D80, 80, 33);
	KT_EXPECT_EQ(crypto_ahash_digest(request(tfm, sg, 80, out)), 0);
	KT_EXPECT_STREQ(tohex(out, 16), "57edf4a22be3c955ac49da2e2107b67a");
	crypto_free_ahash(tfm);
	/* An instance of the template built on another of its own instances. */
	tfm = crypto_alloc_ahash("ktah(ktah(md5))", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	KT_EXPECT_STREQ(tfm->base.__crt_alg->cra_driver_name, "ktah(ktah(md5-generic))");
	// The request passes through two ktah levels before md5 sees it, each with its own request in
	// the context of the one above.
	KT_EXPECT_EQ(crypto_ahash_digest(request(tfm, sg, 80, out)), 0);
	KT_EXPECT_STREQ(tohex(out, 16), "57edf4a22be3c955ac49da2e2107b67a");
	crypto_free_ahash(tfm);
	/*
	 * Unregistering frees both instances through their spawns, the outer
	 * one found dead when the inner one's dependants are collected: md5
	 * has no user left and neither name resolves any more.
	 */
	crypto_alg *md5 = crypto_alg_mod_lookup("md5", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(md5));
	// cra_users lists the spawns on md5, not the reference just taken, so it is not empty while
	// the inner instance exists.
	KT_EXPECT_FALSE(list_empty(&md5->cra_users));
	// Both transforms have been freed by now, so no one is using the instances when they are
	// removed.
	crypto_unregister_template(&ktah_tmpl);
	KT_EXPECT_TRUE(list_empty(&md5->cra_users));
	crypto_mod_put(md5);
	static const char *const gone[] = { "ktah(md5)", "ktah(ktah(md5))" };
	for (const char *name : gone)
		KT_EXPECT_EQ(PTR_ERR(crypto_alg_mod_lookup(name, 0, 0)), long(-ENOENT));
}
