/*
 * The registry's checks and lookup order, the manager's reading of
 * instance names, the byte helpers and the /proc/crypto lines, with small
 * algorithms and a recording template made here.
 */
#include <qarno/crypto.h>
#include <qarno/hash.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/string.h>

#include "tests/ktest/log_text.h"
#include "vectors.h"

using namespace crypto_test;

namespace {

int null_setkey(crypto_tfm *, const u8 *, unsigned) { return 0; }
// Copies a single byte, which is the whole block at the block size of 1 that cipher() sets.
void null_crypt(crypto_tfm *, u8 *dst, const u8 *src) { *dst = *src; }

// Builds a one-byte-block cipher record with a key of exactly one byte. It is returned by value
// and not registered, so a test can still change fields such as the alignment mask or cra_init
// before registering its own copy.
crypto_alg cipher(const char *name, const char *driver, int priority)
{
	crypto_alg a = {};
	a.cra_flags = CRYPTO_ALG_TYPE_CIPHER;
	a.cra_blocksize = 1;
	a.cra_priority = priority;
	strlcpy(a.cra_name, name, sizeof(a.cra_name));
	strlcpy(a.cra_driver_name, driver, sizeof(a.cra_driver_name));
	a.cra_u.cipher = { 1, 1, null_setkey, null_crypt, null_crypt };
	return a;
}

} // namespace

KTEST(crypto_api, registration_checks)
{
	// An alignment mask has to be a run of low one bits: 3 (binary 11) passes and 5 (binary 101)
	// does not. 512 is the largest block size accepted, and a priority may be zero but not
	// negative.
	struct {
		u32 alignmask, blocksize;
		int priority;
		int err;
	} cases[] = {
		{ 3, 16, 0, 0 }, { 5, 16, 0, -EINVAL }, { 0, 513, 0, -EINVAL }, { 0, 512, 0, 0 }, { 0, 1, -1, -EINVAL },
	};
	// Static because algs[0] stays registered when the test ends, so its record must outlive the
	// function.
	static crypto_alg algs[5];
	for (unsigned i = 0; i < 5; i++) {
		char name[16];
		snprintf(name, sizeof(name), "kt-check%u", i);
		// The empty driver name asks registration to derive one from the name. The mask and block
		// size are set after this line because the assignment replaces the whole record.
		algs[i] = cipher(name, "", cases[i].priority);
		algs[i].cra_alignmask = cases[i].alignmask;
		algs[i].cra_blocksize = cases[i].blocksize;
		KT_EXPECT_EQ(crypto_register_alg(&algs[i]), cases[i].err);
	}
	KT_EXPECT_STREQ(algs[0].cra_driver_name, "kt-check0-generic");
	KT_EXPECT_EQ(crypto_register_alg(&algs[0]), -EEXIST);

	/* 55 characters take the suffix, 56 do not fit */
	static crypto_alg n55, n56;
	// The suffix "-generic" has 8 characters: 55 + 8 = 63 leaves room for the terminator in a
	// 64-byte field, 56 + 8 = 64 does not. The longer record is built first, since the buffer is
	// then cut in place.
	char name[60];
	memset(name, 'n', 56);
	name[56] = 0;
	n56 = cipher(name, "", 0);
	name[55] = 0;
	n55 = cipher(name, "", 0);
	KT_EXPECT_EQ(crypto_register_alg(&n55), 0);
	KT_EXPECT_EQ(strlen(n55.cra_driver_name), 63u);
	KT_EXPECT_EQ(crypto_register_alg(&n56), -ENAMETOOLONG);

	/* a name that is another's driver name */
	static crypto_alg clash = cipher("aes-generic", "kt-clash", 0);
	// Relies on aes-generic being registered already; the names are compared across the two
	// fields, not just name with name.
	KT_EXPECT_EQ(crypto_register_alg(&clash), -EEXIST);

	// A second removal finds nothing, and algs[1] was never in the registry because its mask of 5
	// was refused above.
	KT_EXPECT_EQ(crypto_unregister_alg(&algs[3]), 0);
	KT_EXPECT_EQ(crypto_unregister_alg(&algs[3]), -ENOENT);
	KT_EXPECT_EQ(crypto_unregister_alg(&algs[1]), -ENOENT);
}

// Lookups return the record itself with a reference held, so results are compared by address and
// each reference is put back before newer is unregistered.
KTEST(crypto_api, lookup_prefers_priority_then_the_newest)
{
	static crypto_alg low = cipher("kt-pick", "kt-pick-low", 100);
	static crypto_alg high = cipher("kt-pick", "kt-pick-high", 200);
	static crypto_alg newer = cipher("kt-pick", "kt-pick-newer", 200);
	KT_ASSERT_EQ(crypto_register_alg(&low), 0);
	KT_ASSERT_EQ(crypto_register_alg(&high), 0);
	crypto_alg *a = crypto_alg_mod_lookup("kt-pick", 0, 0);
	KT_EXPECT_EQ(a, &high);
	crypto_mod_put(a);
	// A driver name picks out its own record, even when the shared name would give one of higher
	// priority.
	a = crypto_alg_mod_lookup("kt-pick-low", 0, 0);
	KT_EXPECT_EQ(a, &low);
	crypto_mod_put(a);
	// Equal to high at 200, so only the later registration can decide between them.
	KT_ASSERT_EQ(crypto_register_alg(&newer), 0);
	a = crypto_alg_mod_lookup("kt-pick", 0, 0);
	KT_EXPECT_EQ(a, &newer);
	crypto_mod_put(a);
	/* a dead algorithm is skipped */
	KT_ASSERT_EQ(crypto_unregister_alg(&newer), 0);
	a = crypto_alg_mod_lookup("kt-pick", 0, 0);
	KT_EXPECT_EQ(a, &high);
	crypto_mod_put(a);
}

/* A record that is not registered is reported and the rest still go. */
KTEST(crypto_api, unregistering_a_set_goes_on_past_a_failure)
{
	static crypto_alg set[3] = { cipher("kt-set0", "kt-set0-drv", 100), cipher("kt-set1", "kt-set1-drv", 100),
				     cipher("kt-set2", "kt-set2-drv", 100) };
	KT_ASSERT_EQ(crypto_register_alg(&set[0]), 0);
	KT_ASSERT_EQ(crypto_register_alg(&set[2]), 0);
	u64 mark = ring_mark();
	// The result is 0 although set[1] was never registered; the failure shows only in the log,
	// where -2 is -ENOENT. set[2] comes after the failing record, so its removal proves that the
	// loop went on.
	KT_EXPECT_EQ(crypto_unregister_algs(set, 3), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Failed to unregister kt-set1-drv kt-set1: -2\n"));
	KT_EXPECT_EQ(newest_level(), 3u);
	for (const crypto_alg &a : set)
		KT_EXPECT_EQ(PTR_ERR(crypto_alg_mod_lookup(a.cra_driver_name, 0, 0)), long(-ENOENT));
}

namespace {

/* Records the parameter table it is given and builds nothing. */
u32 seen_u32;
char seen_alg[2][CRYPTO_MAX_ALG_NAME];
int seen_calls;

// Entry 0 of the table is the type attribute, so parameters start at 1. Up to two are recorded,
// ending early at a null entry. One that does not read as an algorithm name must read as a number;
// ~0u in seen_u32 means that no number was seen.
int record_create(crypto_template *, rtattr **tb)
{
	seen_calls++;
	seen_alg[0][0] = seen_alg[1][0] = 0;
	seen_u32 = ~0u;
	for (unsigned i = 1; i < 3 && tb[i]; i++) {
		const char *name = crypto_attr_alg_name(tb[i]);
		if (!IS_ERR(name))
			strlcpy(seen_alg[i - 1], name, CRYPTO_MAX_ALG_NAME);
		else
			KT_EXPECT_EQ(crypto_attr_u32(tb[i], &seen_u32), 0);
	}
	// The allocation then fails with the same error as for a name that is refused outright, so the
	// tests tell the two apart by seen_calls.
	return -ENOENT;
}

crypto_template record_tmpl = { .create = record_create, .name = "kt" };

} // namespace

KTEST(crypto_api, manager_reads_instance_names)
{
	KT_ASSERT_EQ(crypto_register_template(&record_tmpl), 0);
	KT_EXPECT_EQ(crypto_register_template(&record_tmpl), -EEXIST);
	// A parameter made up of digits is a number, and a leading 0 makes it octal: 010 gives 8,
	// while 09 stops at the 9 and gives 0. One letter anywhere makes it a name, as in 0x10 and 1a.
	// Text after the closing bracket is ignored.
	struct {
		const char *name;
		const char *alg0, *alg1;
		u32 num;
	} ok[] = {
		{ "kt(md5)", "md5", "", ~0u },
		{ "kt(ctr(aes),aes)", "ctr(aes)", "aes", ~0u },
		{ "kt(16)", "", "", 16 },
		{ "kt(010)", "", "", 8 },
		{ "kt(09)", "", "", 0 },
		{ "kt(0x10)", "0x10", "", ~0u },
		{ "kt(1a)", "1a", "", ~0u },
		{ "kt(md5)x", "md5", "", ~0u },
	};
	for (auto &c : ok) {
		seen_calls = 0;
		KT_EXPECT_EQ(PTR_ERR(crypto_alloc_base(c.name, 0, 0)), long(-ENOENT));
		KT_EXPECT_EQ(seen_calls, 1);
		KT_EXPECT_STREQ(seen_alg[0], c.alg0);
		KT_EXPECT_STREQ(seen_alg[1], c.alg1);
		KT_EXPECT_EQ(seen_u32, c.num);
	}
	// Grows to 67 characters: 3 for "kt(", 63 for 32 letters and 31 commas, 1 for the bracket.
	// That is more than a name can hold.
	char many[200] = "kt(";
	for (unsigned i = 0; i < 32; i++)
		strcat(many, i ? ",a" : "a");
	strcat(many, ")");
	const char *refused[] = { "kt", "(kt)", "kt()", "kt(md5", "kt(md5;x)", "kt(a,)", many };
	for (const char *name : refused) {
		seen_calls = 0;
		KT_EXPECT_EQ(PTR_ERR(crypto_alloc_base(name, 0, 0)), long(-ENOENT));
		KT_EXPECT_EQ(seen_calls, 0);
	}
	/* 30 parameters, the most a 63-character name holds, are still read */
	strcpy(many + 3 + 59, ")");
	// 3 for "kt(", 59 for 30 letters and 29 commas, 1 for the bracket. The strcpy also wrote the
	// terminator that cuts off the old tail.
	KT_ASSERT_EQ(strlen(many), 63u);
	seen_calls = 0;
	crypto_alloc_base(many, 0, 0);
	KT_EXPECT_EQ(seen_calls, 1);
}

KTEST(crypto_api, attribute_kinds)
{
	rtattr *empty[1] = { nullptr };
	KT_EXPECT_EQ(PTR_ERR(crypto_get_attr_type(empty)), long(-ENOENT));
	// The payload directly follows its header, and the length in the header covers both.
	struct {
		rtattr attr;
		crypto_attr_alg data;
	} alga = { { sizeof(alga), CRYPTOA_ALG }, { "md5" } };
	u32 n;
	KT_EXPECT_EQ(crypto_attr_u32(&alga.attr, &n), -EINVAL);
	KT_EXPECT_EQ(crypto_attr_u32(nullptr, &n), -ENOENT);
	// An algorithm attribute in slot 0, where the type attribute belongs, is the wrong kind
	// (-EINVAL) rather than absent (-ENOENT).
	rtattr *tb[2] = { &alga.attr, nullptr };
	KT_EXPECT_EQ(PTR_ERR(crypto_get_attr_type(tb)), long(-EINVAL));
}

/* "hmac(" and ")" take 6 of the 63 characters a name holds. */
KTEST(crypto_api, instance_names_and_unregistering_what_is_not_one)
{
	char n57[58], n58[59];
	memset(n57, 'a', 57);
	n57[57] = 0;
	memset(n58, 'b', 58);
	n58[58] = 0;
	// 57 + 6 = 63 fits and 58 + 6 = 64 does not. The name and the driver name are tried
	// separately, as either one alone must fail the call.
	struct {
		const char *name, *driver;
		long err;
	} cases[] = { { n57, n57, 0 }, { n58, n57, -ENAMETOOLONG }, { n57, n58, -ENAMETOOLONG } };
	for (auto &c : cases) {
		crypto_alg inner = cipher(c.name, c.driver, 0);
		void *p = crypto_alloc_instance2("hmac", &inner, 8);
		KT_EXPECT_EQ(IS_ERR(p) ? PTR_ERR(p) : 0, c.err);
		if (IS_ERR(p))
			continue;
		// The 8 is the head room asked for above: the instance begins after it, while p remains
		// the start of the allocation and is what kfree needs.
		crypto_instance *inst = reinterpret_cast<crypto_instance *>(static_cast<u8 *>(p) + 8);
		KT_EXPECT_EQ(strlen(inst->alg.cra_name), 63u);
		KT_EXPECT_EQ(strncmp(inst->alg.cra_driver_name, "hmac(aaa", 8), 0);
		/* Never registered: refused before anything is touched. */
		KT_EXPECT_EQ(crypto_unregister_instance(&inst->alg), -EINVAL);
		// With the flag set the record passes as an instance, so the error changes from -EINVAL to
		// -ENOENT: it belongs to no registered template.
		inst->alg.cra_flags |= CRYPTO_ALG_INSTANCE;
		KT_EXPECT_EQ(crypto_unregister_instance(&inst->alg), -ENOENT);
		kfree(p);
	}
}

KTEST(crypto_api, xor_and_counter_increment)
{
	// The counter is big-endian: four trailing 0xff bytes become zero and carry into byte 11.
	u8 ctr[16] = {}, want[16] = {};
	memset(ctr + 12, 0xff, 4);
	want[11] = 1;
	crypto_inc(ctr, 16);
	KT_EXPECT_MEMEQ(ctr, want, 16);
	// A carry out of the first byte is dropped, so a counter of all ones wraps to zero.
	u8 three[3] = { 0xff, 0xff, 0xff }, zero3[3] = {};
	crypto_inc(three, 3);
	KT_EXPECT_MEMEQ(three, zero3, 3);
	// Five bytes is no multiple of a word, and the carry has to cross from the last four bytes to
	// reach byte 1.
	u8 odd[5] = { 0x00, 0x01, 0xff, 0xff, 0xff }, odd_want[5] = { 0x00, 0x02, 0x00, 0x00, 0x00 };
	crypto_inc(odd, 5);
	KT_EXPECT_MEMEQ(odd, odd_want, 5);

	u8 a[8] = { 1, 2, 3, 4, 5, 6, 7, 8 }, b[8] = { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x55, 0xaa };
	// An odd destination address and an odd length. a[0] must stay 1 and b[7] must go unused; the
	// last byte is 8 ^ 0x55 = 0x5d.
	crypto_xor(a + 1, b, 7);
	static const u8 x[8] = { 1, 0xfd, 0xfc, 0xfb, 0xfa, 0xf9, 0xf8, 0x5d };
	KT_EXPECT_MEMEQ(a, x, 8);
}

KTEST(crypto_api, proc_lines_of_each_kind)
{
	// The expected count of 2 is this lookup plus the registration, so an md5 reference held
	// elsewhere during the test would break the comparison.
	crypto_alg *md5 = crypto_alg_mod_lookup("md5", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(md5));
	KT_EXPECT_STREQ(show(md5), "name         : md5\n"
				   "driver       : md5-generic\n"
				   "module       : kernel\n"
				   "priority     : 0\n"
				   "refcnt       : 2\n"
				   "selftest     : passed\n"
				   "type         : shash\n"
				   "blocksize    : 64\n"
				   "digestsize   : 16\n"
				   "\n");
	crypto_mod_put(md5);
	/* Held by the lookup, its registration and the Fast Open key's cipher. */
	crypto_alg *aes = crypto_alg_mod_lookup("aes", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(aes));
	KT_EXPECT_STREQ(show(aes), "name         : aes\n"
				   "driver       : aes-generic\n"
				   "module       : kernel\n"
				   "priority     : 100\n"
				   "refcnt       : 3\n"
				   "selftest     : passed\n"
				   "type         : cipher\n"
				   "blocksize    : 16\n"
				   "min keysize  : 16\n"
				   "max keysize  : 32\n"
				   "\n");
	crypto_mod_put(aes);
	crypto_alg *lzo = crypto_alg_mod_lookup("lzo", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(lzo));
	// 28 is the length of the type line with its newline and the blank line that ends the record,
	// so only the tail is compared.
	KT_EXPECT_STREQ(show(lzo) + strlen(show(lzo)) - 28, "type         : compression\n\n");
	crypto_mod_put(lzo);
}

/* The report records of the hash and generator types: a 64-byte type name, then the numbers. */
KTEST(crypto_api, report_records_of_hash_and_rng)
{
	// The lengths add up as a 4-byte header, the 64-byte type name and 4 bytes for each number: 4
	// + 64 + 8 = 76 and 4 + 64 + 4 = 72.
	struct {
		const char *name, *kind;
		u16 attr;
		unsigned len, nnums;
		u32 nums[2];
	} cases[] = {
		{ "md5", "shash", 3, 76, 2, { 64, 16 } },
		{ "sha256", "shash", 3, 76, 2, { 64, 32 } },
		{ "stdrng", "rng", 7, 72, 1, { 0 } },
	};
	for (auto &c : cases) {
		crypto_alg *alg = crypto_alg_mod_lookup(c.name, 0, 0);
		KT_ASSERT_FALSE(IS_ERR(alg));
		static u8 out[96];
		// The 0xee filling shows that the report itself writes the zero at the end of the name
		// field.
		memset(out, 0xee, sizeof(out));
		crypto_report r = { out, 0, sizeof(out) };
		KT_EXPECT_EQ(alg->cra_type->report(&r, alg), 0);
		KT_EXPECT_EQ(r.len, c.len);
		const u16 head[2] = { u16(c.len), c.attr };
		KT_EXPECT_MEMEQ(out, head, 4);
		KT_EXPECT_STREQ(reinterpret_cast<char *>(out + 4), c.kind);
		KT_EXPECT_EQ(out[4 + 63], 0);
		KT_EXPECT_MEMEQ(out + 4 + 64, c.nums, 4 * c.nnums);
		// One byte less than the record needs must be refused.
		crypto_report small = { out, 0, c.len - 1 };
		KT_EXPECT_EQ(alg->cra_type->report(&small, alg), -EMSGSIZE);
		crypto_mod_put(alg);
	}
}

// b and c both get -EBUSY, but only c is queued, so the queue length has to be checked to tell a
// refusal from a backlogged request.
KTEST(crypto_api, a_full_queue_takes_only_backlog_requests)
{
	crypto_queue q;
	crypto_init_queue(&q, 1);
	crypto_async_request a = {}, b = {}, c = {};
	// Only its address is used, to show that b left no trace in the queue.
	crypto_tfm tfm_b;
	b.tfm = &tfm_b;
	c.flags = CRYPTO_TFM_REQ_MAY_BACKLOG;
	KT_EXPECT_EQ(crypto_enqueue_request(&q, &a), -EINPROGRESS);
	KT_EXPECT_NULL(crypto_get_backlog(&q));
	KT_EXPECT_EQ(crypto_enqueue_request(&q, &b), -EBUSY);
	KT_EXPECT_EQ(q.qlen, 1u);
	KT_EXPECT_EQ(crypto_tfm_in_queue(&q, &tfm_b), 0);
	KT_EXPECT_EQ(crypto_enqueue_request(&q, &c), -EBUSY);
	KT_EXPECT_EQ(q.qlen, 2u);
	KT_EXPECT_EQ(crypto_get_backlog(&q), &c);
	// Taking a out brings c within the limit, so c stops being backlog but stays queued.
	KT_EXPECT_EQ(crypto_dequeue_request(&q), &a);
	KT_EXPECT_EQ(crypto_get_backlog(&q), nullptr);
	KT_EXPECT_EQ(crypto_dequeue_request(&q), &c);
	KT_EXPECT_NULL(crypto_dequeue_request(&q));
	// With nothing waiting, the backlog position is back at the list head.
	KT_EXPECT_EQ(q.backlog, &q.list);
}

/* Copies to and from a list of three entries at starts inside each and across their ends. */
KTEST(crypto_api, map_and_copy_finds_the_entry_of_its_start)
{
	static u8 data[21];
	scatterlist sg[3];
	sg_init_table(sg, 3);
	scatterwalk_set_buf(&sg[0], data, 5);
	scatterwalk_set_buf(&sg[1], data + 5, 7);
	scatterwalk_set_buf(&sg[2], data + 12, 9);
	// The entries hold bytes 0-4, 5-11 and 12-20. So { 3, 4 } crosses the first boundary, { 11, 10
	// } takes the last byte of the second entry and all of the third, and { 2, 19 } touches all
	// three.
	struct {
		unsigned start, n;
	} cases[] = { { 0, 5 }, { 5, 7 }, { 3, 4 }, { 11, 10 }, { 12, 1 }, { 20, 1 }, { 2, 19 } };
	for (auto &c : cases) {
		for (unsigned i = 0; i < sizeof(data); i++)
			data[i] = u8(i);
		u8 buf[21];
		// A last argument of 0 copies from the list to the buffer, 1 the other way. The data is
		// refilled for each case because the write overwrites part of it.
		scatterwalk_map_and_copy(buf, sg, c.start, c.n, 0);
		KT_EXPECT_MEMEQ(buf, data + c.start, c.n);
		memset(buf, 0xee, sizeof(buf));
		scatterwalk_map_and_copy(buf, sg, c.start, c.n, 1);
		for (unsigned i = 0; i < sizeof(data); i++)
			KT_EXPECT_EQ(data[i], i >= c.start && i < c.start + c.n ? 0xeeu : i);
	}
	/* nothing to copy: not even a start past the list is looked at */
	scatterwalk_map_and_copy(nullptr, sg, 1000, 0, 1);
}

namespace {

int again_calls;
int init_again(crypto_tfm *)
{
	again_calls++;
	return -EAGAIN;
}

} // namespace

/* An initialiser's -EAGAIN marks its algorithm dying, and the allocation looks the name up again. */
KTEST(crypto_api, an_init_asking_to_retry_hands_the_name_to_another)
{
	// The higher priority makes sure that the failing record is tried first.
	static crypto_alg shaky = cipher("kt-retry", "kt-retry-shaky", 200);
	static crypto_alg steady = cipher("kt-retry", "kt-retry-steady", 100);
	shaky.cra_init = init_again;
	KT_ASSERT_EQ(crypto_register_alg(&steady), 0);
	KT_ASSERT_EQ(crypto_register_alg(&shaky), 0);
	again_calls = 0;
	crypto_tfm *tfm = crypto_alloc_base("kt-retry", CRYPTO_ALG_TYPE_CIPHER, CRYPTO_ALG_TYPE_MASK);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	KT_EXPECT_EQ(tfm->__crt_alg, &steady);
	KT_EXPECT_EQ(again_calls, 1);
	KT_EXPECT_TRUE(shaky.cra_flags & CRYPTO_ALG_DYING);
	// Only the registration's reference is left: the failed allocation gave its own back, which
	// lets the record be unregistered below.
	KT_EXPECT_EQ(shaky.cra_refcnt, 1);
	crypto_free_tfm(tfm);
	KT_EXPECT_EQ(crypto_unregister_alg(&shaky), 0);
	KT_EXPECT_EQ(crypto_unregister_alg(&steady), 0);
}

namespace {

unsigned long misaligned_seen;
void xor_block(crypto_tfm *, u8 *dst, const u8 *src)
{
	// Gathers the low six bits of both addresses, so one address off a 64-byte boundary in any
	// call leaves the result nonzero; an offset of 32 would leave 32.
	misaligned_seen |= (reinterpret_cast<unsigned long>(dst) | reinterpret_cast<unsigned long>(src)) & 63;
	for (int i = 0; i < 16; i++)
		dst[i] = u8(src[i] ^ 0x5a);
}

} // namespace

/* A cipher asking for cache-line alignment gets its single blocks there, whatever the caller's addresses. */
KTEST(crypto_api, single_blocks_bounce_to_the_alignment_the_cipher_asks)
{
	static crypto_alg wide = cipher("kt-align64", "kt-align64-generic", 100);
	wide.cra_blocksize = 16;
	wide.cra_alignmask = 63;
	wide.cra_u.cipher.cia_encrypt = wide.cra_u.cipher.cia_decrypt = xor_block;
	KT_ASSERT_EQ(crypto_register_alg(&wide), 0);
	crypto_tfm *tfm = crypto_alloc_base("kt-align64", CRYPTO_ALG_TYPE_CIPHER, CRYPTO_ALG_TYPE_MASK);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	// The arrays start on a 64-byte boundary, so an offset is exactly the misalignment. The
	// largest, 32, ends its block at 48, inside the array.
	alignas(64) u8 in[64 + 17], out[64 + 17];
	// 1 is unaligned for any wider access, while 16 and 32 would satisfy a smaller mask and still
	// need the bounce at 63.
	static const unsigned offsets[] = { 1, 16, 32 };
	for (unsigned off : offsets) {
		for (int i = 0; i < 16; i++)
			in[off + i] = u8(i);
		misaligned_seen = 0;
		tfm->crt_u.cipher.cit_encrypt_one(tfm, out + off, in + off);
		KT_EXPECT_EQ(misaligned_seen, 0ul);
		for (int i = 0; i < 16; i++)
			KT_EXPECT_EQ(out[off + i], u8(i ^ 0x5a));
	}
	crypto_free_tfm(tfm);
	KT_EXPECT_EQ(crypto_unregister_alg(&wide), 0);
}
