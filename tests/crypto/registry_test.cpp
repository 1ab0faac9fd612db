/*
 * Larvals, the notifier chain and the manager's threads: registrations
 * wait for their test and lookups meanwhile wait with them, lookups of one
 * missing name share one larval, every registration passes its test, a
 * better algorithm replaces the instances built on the one it supersedes,
 * and missing names are asked of the module loader.
 */
#include <qarno/crypto.h>
#include <qarno/crypto_aead.h>
#include <qarno/hash.h>
#include <qarno/ktest.h>
#include <qarno/notifier.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "tests/fs/exec_recorder.h"
#include "tests/kernel/sleep_fixture.h"
#include "tests/ktest/console_text.h"

#include "vectors.h"

using namespace crypto_test;
using namespace sleept;

// The tests call this themselves to give a verdict. name is the driver name of the waiting
// registration, and err is 0 for a pass or a negative error.
void crypto_alg_tested(const char *name, int err);

namespace {

int null_setkey(crypto_tfm *, const u8 *, unsigned) { return 0; }
// Copies a single byte, which is the whole block at the block size of 1 that make_cipher sets.
void null_crypt(crypto_tfm *, u8 *dst, const u8 *src) { *dst = *src; }

// Builds a minimal cipher that takes a key of exactly one byte. It clears the whole record first,
// so it must not be used on one that is still registered.
void make_cipher(crypto_alg *a, const char *name, const char *driver)
{
	*a = {};
	a->cra_flags = CRYPTO_ALG_TYPE_CIPHER;
	a->cra_blocksize = 1;
	strlcpy(a->cra_name, name, sizeof(a->cra_name));
	strlcpy(a->cra_driver_name, driver, sizeof(a->cra_driver_name));
	a->cra_u.cipher = { 1, 1, null_setkey, null_crypt, null_crypt };
}

/* Takes the test of "kt-held..." registrations and reports nothing: the test body gives the verdict. */
int held_events;
// Message 1 announces a new algorithm. NOTIFY_STOP ends the chain there, so no later notifier
// starts a test and the registration stays blocked until crypto_alg_tested is called. The
// seven-character prefix covers both "kt-held-drv" and "kt-held2-drv"; other events pass on
// untouched.
int hold_tests(notifier_block *, unsigned long msg, void *data)
{
	crypto_alg *alg = static_cast<crypto_alg *>(data);
	if (msg != 1 || strncmp(alg->cra_driver_name, "kt-held", 7))
		return NOTIFY_DONE;
	held_events++;
	return NOTIFY_STOP;
}
// Higher priorities are called first, and this one has to come before the manager's notifier for
// the stop to have an effect.
notifier_block hold_nb = { .notifier_call = hold_tests, .next = nullptr, .priority = 10 };

// This and the next two are thread bodies: the calls may block, so they run beside the test and
// leave their result as a long, either a pointer or a negative error.
long register_alg(void *alg) { return crypto_register_alg(static_cast<crypto_alg *>(alg)); }
// The reference that a successful lookup takes passes to the test, which has to drop it.
long lookup(void *name) { return reinterpret_cast<long>(crypto_alg_mod_lookup(static_cast<const char *>(name), 0, 0)); }
// Returns the algorithm instead of the transform, so that two allocations can be compared for
// having ended at the same one. The transform stays allocated.
long alloc_cipher(void *name)
{
	crypto_tfm *tfm = crypto_alloc_cipher(static_cast<const char *>(name), 0, 0);
	return IS_ERR(tfm) ? PTR_ERR(tfm) : reinterpret_cast<long>(tfm->__crt_alg);
}

} // namespace

KTEST(crypto_registry, lookups_during_a_registration_wait_for_its_verdict)
{
	KT_ASSERT_EQ(crypto_register_notifier(&hold_nb), 0);
	static crypto_alg good, bad;
	make_cipher(&good, "kt-held", "kt-held-drv");
	make_cipher(&bad, "kt-held2", "kt-held2-drv");

	// Registering from the test body itself would block for good, because the verdict is given
	// further down in the same body.
	thread *reg = spawn(register_alg, &good);
	settle();
	KT_EXPECT_EQ(held_events, 1);
	KT_EXPECT_FALSE(reg->done);
	/* the test larval stands in front of the algorithm, which is not yet tested */
	crypto_alg *first = list_first_entry(&crypto_alg_list, crypto_alg, cra_list);
	KT_EXPECT_EQ(first->cra_flags & (CRYPTO_ALG_LARVAL | CRYPTO_ALG_TESTED), CRYPTO_ALG_LARVAL | CRYPTO_ALG_TESTED);
	KT_EXPECT_STREQ(first->cra_driver_name, "kt-held-drv");
	KT_EXPECT_STREQ(strstr(show(first), "selftest"), "selftest     : passed\n"
							 "type         : larval\n"
							 "flags        : 0x411\n\n");
	KT_EXPECT_FALSE(good.cra_flags & CRYPTO_ALG_TESTED);
	KT_EXPECT_STREQ(strstr(show(&good), "selftest"), "selftest     : unknown\n"
							 "type         : cipher\n"
							 "blocksize    : 1\n"
							 "min keysize  : 1\n"
							 "max keysize  : 1\n\n");
	// The larval has to hold back lookups by either name, so one thread tries each.
	thread *by_name = spawn(lookup, const_cast<char *>("kt-held"));
	thread *by_driver = spawn(lookup, const_cast<char *>("kt-held-drv"));
	settle();
	KT_EXPECT_FALSE(by_name->done);
	KT_EXPECT_FALSE(by_driver->done);
	// One verdict wakes the registration and both lookups.
	crypto_alg_tested("kt-held-drv", 0);
	settle();
	KT_EXPECT_EQ(reg->result, 0);
	KT_EXPECT_EQ(by_name->result, reinterpret_cast<long>(&good));
	KT_EXPECT_EQ(by_driver->result, reinterpret_cast<long>(&good));
	KT_EXPECT_TRUE(good.cra_flags & CRYPTO_ALG_TESTED);
	// One put for each of the two lookups, which leaves the registration's own reference.
	crypto_mod_put(&good);
	crypto_mod_put(&good);
	KT_EXPECT_EQ(good.cra_refcnt, 1);

	/* a failed verdict: the waiting allocation finds nothing tested of that name */
	reg = spawn(register_alg, &bad);
	thread *alloc = spawn(alloc_cipher, const_cast<char *>("kt-held2"));
	settle();
	KT_EXPECT_FALSE(alloc->done);
	crypto_alg_tested("kt-held2-drv", -EINVAL);
	settle();
	// A failed test does not fail the registration: the algorithm stays listed without the tested
	// flag, and that is why the allocation got -ENOENT.
	KT_EXPECT_EQ(reg->result, 0);
	KT_EXPECT_EQ(alloc->result, long(-ENOENT));
	KT_EXPECT_FALSE(bad.cra_flags & CRYPTO_ALG_TESTED);
	/* untested algorithms are found only when asked for */
	crypto_alg *a = crypto_alg_mod_lookup("kt-held2", 0, CRYPTO_ALG_TESTED);
	// Type 0 with the tested bit in the mask asks for algorithms whose bit is clear.
	KT_EXPECT_EQ(a, &bad);
	if (!IS_ERR(a))
		crypto_mod_put(a);

	size_t mark = log_mark();
	// No registration waits under this name, so the verdict changes nothing and is only logged.
	crypto_alg_tested("kt-nobody", 0);
	KT_EXPECT_STREQ(console_since(mark), "alg: Unexpected test result for kt-nobody: 0\n");
	crypto_unregister_notifier(&hold_nb);
}

namespace {

/* A template whose instances "ktgate(...)" are built only once the gate opens. */
completion gate;
// Raised before the wait on the gate, so the test can count the builds that have begun while they
// are still blocked.
int creates;
void gate_free(crypto_instance *inst) { kfree(inst); }
crypto_template gate_tmpl;

// The name must come out exactly as it was asked for, "ktgate(x)", or the waiting lookups would
// not find the instance. The part in brackets is only copied, so no algorithm "x" is needed. Once
// registered the instance is released through gate_free; if registration fails it still belongs to
// this function, which frees it.
int gate_create(crypto_template *tmpl, rtattr **tb)
{
	creates++;
	wait_for_completion(&gate);
	crypto_instance *inst = static_cast<crypto_instance *>(kmalloc(sizeof(*inst), GFP_KERNEL | __GFP_ZERO));
	make_cipher(&inst->alg, "", "");
	snprintf(inst->alg.cra_name, CRYPTO_MAX_ALG_NAME, "ktgate(%s)", crypto_attr_alg_name(tb[1]));
	strlcpy(inst->alg.cra_driver_name, "ktgate-drv", CRYPTO_MAX_ALG_NAME);
	int err = crypto_register_instance(tmpl, inst);
	if (err)
		kfree(inst);
	return err;
}

} // namespace

KTEST(crypto_registry, lookups_of_one_missing_name_share_the_build)
{
	// Has to come before the template is registered, because a build may wait on the gate from
	// then on.
	init_completion(&gate);
	gate_tmpl = {};
	gate_tmpl.create = gate_create;
	gate_tmpl.free = gate_free;
	strlcpy(gate_tmpl.name, "ktgate", sizeof(gate_tmpl.name));
	KT_ASSERT_EQ(crypto_register_template(&gate_tmpl), 0);
	thread *a = spawn(alloc_cipher, const_cast<char *>("ktgate(x)"));
	thread *b = spawn(alloc_cipher, const_cast<char *>("ktgate(x)"));
	settle();
	// Both threads are waiting by now, but only one build has begun: the second lookup joined the
	// larval of the first.
	KT_EXPECT_EQ(creates, 1);
	KT_EXPECT_FALSE(a->done);
	KT_EXPECT_FALSE(b->done);
	// Opens the gate for good, so a second build would run through and show up in creates instead
	// of hanging.
	complete_all(&gate);
	settle();
	KT_EXPECT_EQ(creates, 1);
	KT_ASSERT_FALSE(IS_ERR(reinterpret_cast<void *>(a->result)));
	// Equal pointers mean that both allocations ended at the same instance.
	KT_EXPECT_EQ(a->result, b->result);
	KT_EXPECT_STREQ(reinterpret_cast<crypto_alg *>(a->result)->cra_driver_name, "ktgate-drv");
}

namespace {

/* sha256-generic's operations under another driver name. */
shash_alg better;

// Takes over the operations and sizes of sha256-generic but clears base, which holds the list
// links, flags and reference count of the registered record. The name stays "sha256", so the copy
// competes with the original by priority.
void copy_sha256(shash_alg *to, const char *driver, int priority)
{
	crypto_alg *base = crypto_alg_mod_lookup("sha256-generic", 0, 0);
	*to = *__crypto_shash_alg(base);
	crypto_mod_put(base);
	to->base = {};
	to->base.cra_blocksize = 64;
	to->base.cra_ctxsize = base->cra_ctxsize;
	to->base.cra_priority = priority;
	strlcpy(to->base.cra_name, "sha256", CRYPTO_MAX_ALG_NAME);
	strlcpy(to->base.cra_driver_name, driver, CRYPTO_MAX_ALG_NAME);
}

const char JEFE[] = "what do ya want for nothing?";
const char JEFE_SHA256[] = "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843";

} // namespace

/* No test vectors: an "aes" that cannot even take an AES key passes quietly, below aes-generic. */
KTEST(crypto_registry, every_registration_passes_its_test_at_once)
{
	static crypto_alg fake;
	make_cipher(&fake, "aes", "kt-fake-aes");
	size_t mark = log_mark();
	KT_ASSERT_EQ(crypto_register_alg(&fake), 0);
	KT_EXPECT_STREQ(console_since(mark), "");
	KT_EXPECT_TRUE(fake.cra_flags & CRYPTO_ALG_TESTED);
	crypto_alg *a = crypto_alg_mod_lookup("kt-fake-aes", 0, 0);
	KT_EXPECT_EQ(a, &fake);
	if (!IS_ERR(a))
		crypto_mod_put(a);
	// The fake is found by its driver name, yet the shared name still leads to aes-generic.
	a = crypto_alg_mod_lookup("aes", 0, 0);
	KT_EXPECT_STREQ(a->cra_driver_name, "aes-generic");
	crypto_mod_put(a);
	KT_EXPECT_EQ(crypto_unregister_alg(&fake), 0);
}

KTEST(crypto_registry, a_better_one_replaces_instances)
{
	// Builds the instance on sha256-generic if it is not there yet, and takes a reference on it.
	crypto_alg *old = crypto_alg_mod_lookup("hmac(sha256)", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(old));
	KT_EXPECT_STREQ(old->cra_driver_name, "hmac(sha256-generic)");
	/* the reference is kept, so that the removed instance stays to be looked at */
	KT_EXPECT_FALSE(old->cra_flags & CRYPTO_ALG_DEAD);

	/* passing its test, the better one takes the name and hmac(sha256) is built again on it */
	copy_sha256(&better, "kt-sha256", 300);
	// better stays registered after this test, so its record has to be static.
	KT_EXPECT_EQ(crypto_register_shash(&better), 0);
	KT_EXPECT_TRUE(old->cra_flags & CRYPTO_ALG_DEAD);
	// Only the reference taken at the top is left, so the put that follows is the last one and old
	// must not be used after it.
	KT_EXPECT_EQ(old->cra_refcnt, 1);
	crypto_mod_put(old);
	crypto_alg *a = crypto_alg_mod_lookup("hmac(sha256)", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(a));
	KT_EXPECT_STREQ(a->cra_driver_name, "hmac(kt-sha256)");
	// The instance takes its priority from the hash beneath it, here the 300 given to copy_sha256.
	KT_EXPECT_EQ(a->cra_priority, 300);
	crypto_mod_put(a);
	KT_EXPECT_STREQ(hash_hex("hmac(sha256)", reinterpret_cast<const u8 *>("Jefe"), 4, JEFE, strlen(JEFE)),
			JEFE_SHA256);
	/* an instance by the other's driver name is built beside it */
	KT_EXPECT_STREQ(hash_hex("hmac(sha256-generic)", reinterpret_cast<const u8 *>("Jefe"), 4, JEFE, strlen(JEFE)),
			JEFE_SHA256);
}

namespace {

// The name is copied because the object behind an event may be gone by the time the test compares.
struct event {
	unsigned long msg;
	char name[CRYPTO_MAX_ALG_NAME];
};
// Room for more than the five expected events, so that a surplus one shows up in nevents.
event events[8];
int nevents;

// The type behind data depends on the message: 3 and 4, a template coming and going, carry a
// crypto_template, while 0, 1 and 2 carry a crypto_alg. It returns NOTIFY_DONE so that the rest of
// the chain, which does the testing and building, still hears each event.
int record_events(notifier_block *, unsigned long msg, void *data)
{
	if (nevents < 8) {
		events[nevents].msg = msg;
		const char *name = msg >= 3 ? static_cast<crypto_template *>(data)->name : static_cast<crypto_alg *>(data)->cra_name;
		strlcpy(events[nevents].name, name, CRYPTO_MAX_ALG_NAME);
		nevents++;
	}
	return NOTIFY_DONE;
}
notifier_block record_nb = { .notifier_call = record_events, .next = nullptr, .priority = 20 };

// The template is only registered and removed, so it never has to build an instance.
crypto_instance *no_alloc(rtattr **) { return static_cast<crypto_instance *>(ERR_PTR(-ENOENT)); }

} // namespace

KTEST(crypto_registry, the_chain_hears_every_event)
{
	static crypto_alg alg;
	static crypto_template tmpl;
	make_cipher(&alg, "kt-event", "");
	tmpl = {};
	tmpl.alloc = no_alloc;
	strlcpy(tmpl.name, "kt-evtmpl", sizeof(tmpl.name));
	KT_ASSERT_EQ(crypto_register_notifier(&record_nb), 0);
	KT_EXPECT_EQ(crypto_register_alg(&alg), 0);
	KT_EXPECT_EQ(crypto_unregister_alg(&alg), 0);
	KT_EXPECT_EQ(crypto_register_template(&tmpl), 0);
	crypto_unregister_template(&tmpl);
	KT_EXPECT_EQ(PTR_ERR(crypto_alloc_cipher("kt-missing", 0, 0)), long(-ENOENT));
	crypto_unregister_notifier(&record_nb);
	static const event want[] = {
		{ 1, "kt-event" }, { 2, "kt-event" }, { 3, "kt-evtmpl" }, { 4, "kt-evtmpl" }, { 0, "kt-missing" },
	};
	// An assertion, because the loop below reads five recorded entries.
	KT_ASSERT_EQ(nevents, 5);
	for (int i = 0; i < 5; i++) {
		KT_EXPECT_EQ(events[i].msg, want[i].msg);
		KT_EXPECT_STREQ(events[i].name, want[i].name);
	}
}

namespace {

// The mask arrives by pointer, so the test's cases array must outlive the thread's use of it.
long alloc_base(void *arg)
{
	u32 mask = *static_cast<u32 *>(arg);
	return PTR_ERR(crypto_alloc_base("kt-absent", 0, mask));
}
long alloc_tmpl(void *) { return PTR_ERR(crypto_alloc_base("kt-notmpl(aes)", 0, 0)); }
long alloc_niv(void *) { return PTR_ERR(crypto_alloc_aead("kt-niv", 0, 0)); }
int niv_crypt(aead_request *) { return 0; }

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, crypto_registry_modules, missing_names_are_asked_of_the_loader)
{
	exec_recorder_install();
	settle();
	// Makes each recorded loader run report failure.
	exec_exit_code = 1;
	struct {
		u32 mask;
		int requests;
		// The module name expected as argument 3 of the last request. Without the fallback bit
		// "kt-absent" is asked for and then "kt-absent-all"; with it in the mask the second
		// request is left out.
		const char *last;
	} cases[] = { { 0, 2, "kt-absent-all" }, { CRYPTO_ALG_NEED_FALLBACK, 1, "kt-absent" } };
	for (auto &c : cases) {
		int calls = exec_calls;
		thread *t = spawn(alloc_base, &c.mask);
		settle();
		KT_EXPECT_EQ(t->result, long(-ENOENT));
		KT_EXPECT_EQ(exec_calls - calls, c.requests);
		KT_EXPECT_STREQ(exec_last.argv[3], c.last);
	}
	/* then the manager asks for the template by its own name */
	int calls = exec_calls;
	thread *t = spawn(alloc_tmpl);
	settle();
	KT_EXPECT_EQ(t->result, long(-ENOENT));
	// Two requests for the full name, plain and with "-all", and then one for the template.
	KT_EXPECT_EQ(exec_calls - calls, 3);
	KT_EXPECT_STREQ(exec_last.argv[3], "kt-notmpl");

	/* an AEAD algorithm that expects a generator and names none: a wrapper is asked for by its driver name */
	static crypto_alg niv;
	niv = {};
	niv.cra_flags = CRYPTO_ALG_TYPE_AEAD;
	niv.cra_blocksize = 1;
	niv.cra_type = &crypto_nivaead_type;
	strlcpy(niv.cra_name, "kt-niv", sizeof(niv.cra_name));
	strlcpy(niv.cra_driver_name, "kt-niv-drv", sizeof(niv.cra_driver_name));
	niv.cra_u.aead = { null_setkey, nullptr, niv_crypt, niv_crypt, nullptr, nullptr, nullptr, 8, 16 };
	KT_ASSERT_EQ(crypto_register_alg(&niv), 0);
	calls = exec_calls;
	t = spawn(alloc_niv);
	settle();
	KT_EXPECT_EQ(t->result, long(-ENOENT));
	// "kt-niv" itself is registered and needs no loading, so both requests are for the wrapper,
	// and the last one carries "-all".
	KT_EXPECT_EQ(exec_calls - calls, 2);
	KT_EXPECT_STREQ(exec_last.argv[3], "kt-niv-drv-all");
	KT_EXPECT_EQ(crypto_unregister_alg(&niv), 0);
}
