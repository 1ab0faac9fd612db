/*
 * Keys made on demand: /sbin/request-key is a test program format here
 * that records its arguments, environment and the authorisation key it
 * was given, and instantiates, rejects or ignores the key as the test
 * asks, through the calls a real program uses.
 */
#include <qarno/binfmts.h>
#include "tests/fs/exec_recorder.h"
#include "tests/security/keys/keys_fixture.h"

using namespace keyt;

namespace {

enum class helper_does { instantiate, nothing, reject };
constinit helper_does mode = helper_does::instantiate;
constinit int runs = 0;
constinit long assumed = 0, instantiated = 0;
char auth_text[128];
exec_record seen;
using hook = void (*)();
constinit hook while_constructing = nullptr;

constexpr char MAGIC[4] = { 'R', 'K', 'Y', '\n' };

/* What the program does with the key whose serial is its argument 2. */
void act(s32 serial)
{
	set_addr_limit(KERNEL_ADDR_LIMIT);
	assumed = keyctl_assume_authority(serial);
	if (assumed > 0)
		keyctl_describe_key((s32)assumed, auth_text, sizeof(auth_text));
	if (mode == helper_does::instantiate)
		instantiated = keyctl_instantiate_key(serial, "answer", 6, 0);
	else if (mode == helper_does::reject)
		instantiated = keyctl_reject_key(serial, 60, EKEYREJECTED, 0);
}

int load_request_key(binprm *bprm)
{
	if (memcmp(bprm->buf, MAGIC, sizeof(MAGIC)))
		return -ENOEXEC;
	runs++;
	if (while_constructing)
		while_constructing();
	memset(&seen, 0, sizeof(seen));
	seen.argc = bprm->argc;
	seen.envc = bprm->envc;
	unsigned long pos = bprm->p;
	execfx::read_strings(bprm, &pos, bprm->argc, seen.argv);
	execfx::read_strings(bprm, &pos, bprm->envc, seen.envp);
	s32 serial = 0;
	for (const char *p = seen.argv[2]; *p; p++)
		serial = serial * 10 + (*p - '0');
	act(serial);
	execfx::exit_as_program(bprm, 0);
}

constinit binfmt request_key_format = {
	.lh = {},
	.module = nullptr,
	.load_binary = load_request_key,
	.load_shlib = nullptr,
	.core_dump = nullptr,
	.min_coredump = 0,
};

void install_program()
{
	static constinit bool installed = false;
	if (installed)
		return;
	installed = true;
	execfx::mkdir("/sbin");
	execfx::put_file("/sbin/request-key", MAGIC, sizeof(MAGIC));
	insert_binfmt(&request_key_format);
}

long request(const char *desc, const char *callout, s32 dest = 0)
{
	unsigned long flags = local_irq_save();
	local_irq_enable();
	long r = sys_request_key(us("user"), us(desc), callout ? us(callout) : nullptr, dest);
	local_irq_restore(flags);
	return r;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, security_keys_request, without_callout_nothing_is_constructed)
{
	scope s;
	install_program();
	int before = runs;
	KT_EXPECT_EQ(request("absent", nullptr), -ENOKEY);
	KT_EXPECT_EQ(runs, before);
}

KTEST_AT(KT_STAGE_MOUNTS, security_keys_request, the_program_instantiates_the_key_with_the_authority_it_is_given)
{
	scope s(500, 100, false);
	install_program();
	mode = helper_does::instantiate;
	long ses = keyctl(0, (u32)KEY_ID_SESSION_KEYRING, 1);
	long id = request("wanted", "info");
	KT_ASSERT_GT(id, 2);
	KT_EXPECT_EQ(instantiated, 0);
	char text[128];
	KT_EXPECT_EQ(read((s32)id, text), 6);
	KT_EXPECT_MEMEQ(text, "answer", 6);
	char num[3][16];
	snprintf(num[0], 16, "%ld", id);
	snprintf(num[1], 16, "%ld", ses);
	snprintf(num[2], 16, "%lx", id);
	KT_ASSERT_EQ(seen.argc, 8);
	const char *argv[] = { "/sbin/request-key", "create", num[0], "500", "100", "0", "0", num[1] };
	for (int i = 0; i < 8; i++)
		KT_EXPECT_STREQ(seen.argv[i], argv[i]);
	KT_ASSERT_EQ(seen.envc, 2);
	KT_EXPECT_STREQ(seen.envp[0], "HOME=/");
	KT_EXPECT_STREQ(seen.envp[1], "PATH=/sbin:/bin:/usr/sbin:/usr/bin");
	/* The authorisation key is named by the target's serial in hexadecimal. */
	char want[64];
	snprintf(want, sizeof(want), ".request_key_auth;500;100;0b010000;%s", num[2]);
	KT_EXPECT_STREQ(auth_text, want);
	/* The key went into the session keyring, the default destination. */
	KT_EXPECT_EQ(search((s32)ses, "user", "wanted"), id);
	int before = runs;
	KT_EXPECT_EQ(request("wanted", "info"), id);
	KT_EXPECT_EQ(runs, before);
}

KTEST_AT(KT_STAGE_MOUNTS, security_keys_request, a_failed_construction_leaves_a_negative_key_for_a_minute)
{
	scope s;
	install_program();
	keyctl(0, (u32)KEY_ID_SESSION_KEYRING, 1); /* where the negative key is kept */
	struct {
		helper_does what;
		const char *desc;
		long first;
	} cases[] = {
		{ helper_does::nothing, "ignored", -ENOKEY },
		{ helper_does::reject, "rejected", -EKEYREJECTED },
	};
	for (auto &c : cases) {
		mode = c.what;
		int before = runs;
		KT_EXPECT_EQ(request(c.desc, "x"), c.first);
		KT_EXPECT_EQ(runs, before + 1);
		advance(59);
		KT_EXPECT_EQ(request(c.desc, "x"), c.first);
		KT_EXPECT_EQ(runs, before + 1);
		advance(2);
		mode = helper_does::instantiate;
		KT_EXPECT_GT(request(c.desc, "x"), 2);
		KT_EXPECT_EQ(runs, before + 2);
	}
}

namespace {

struct requester {
	const char *desc;
	long result;
	completion go, done;
};
requester second;

/* A second requester of the same user: a kernel thread with the caller's credentials, started on go. */
int request_in_thread(void *arg)
{
	requester *r = static_cast<requester *>(arg);
	wait_for_completion(&r->go);
	key *k = request_key(&key_type_user, r->desc, "info");
	r->result = IS_ERR(k) ? PTR_ERR(k) : k->serial;
	if (!IS_ERR(k))
		key_put(k);
	complete(&r->done);
	do_exit(0);
}

/* In the program, before it answers: the second requester runs until it waits. */
void let_second_request()
{
	complete(&second.go);
	sleept::settle();
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, security_keys_request, two_requesters_of_one_key_run_the_program_once)
{
	scope s;
	install_program();
	mode = helper_does::instantiate;
	keyctl(0, (u32)KEY_ID_SESSION_KEYRING, 1);
	second.desc = "shared";
	init_completion(&second.go);
	init_completion(&second.done);
	kernel_thread(request_in_thread, &second, CLONE_FS | CLONE_FILES);
	sleept::settle();
	while_constructing = let_second_request;
	int before = runs;
	long first = request("shared", "info");
	while_constructing = nullptr;
	wait_for_completion(&second.done);
	KT_EXPECT_GT(first, 2);
	KT_EXPECT_EQ(second.result, first);
	KT_EXPECT_EQ(runs, before + 1);
}

/*
 * add_key on a key still under construction: it waits for the
 * construction, so it never gives the key a payload that the
 * constructor's instantiation would then overwrite and lose.
 */
KTEST(security_keys_request, add_key_waits_for_a_key_under_construction)
{
	scope s;
	long ses = keyctl(0, (u32)KEY_ID_SESSION_KEYRING, 1);
	key *ring = key_lookup((s32)ses);
	key *k = key_alloc(&key_type_user, "pending", 0, 0, current_cred(), key_default_perm(&key_type_user),
			   KEY_ALLOC_IN_QUOTA);
	KT_ASSERT_FALSE(IS_ERR(k));
	key_set_flag(k, KEY_FLAG_USER_CONSTRUCT);
	KT_ASSERT_EQ(key_link(ring, k), 0);
	int bytes = k->user->qnbytes;
	/* A signal ends the wait: the call is restarted, the key untouched. */
	task_thread_info(get_current())->flags |= _TIF_SIGPENDING;
	KT_EXPECT_EQ(add("pending", "early"), -ERESTARTSYS);
	/* A lookup waits for the construction too, and a signal ends that wait. */
	KT_EXPECT_EQ(keyctl(11, (u32)k->serial, 0, 0), -ENOKEY); /* read says only that there is no key to read */
	KT_EXPECT_EQ(keyctl(6, (u32)k->serial, 0, 0), 26);       /* describe accepts a key under construction */
	KT_EXPECT_EQ(keyctl(2, (u32)k->serial, 0, 0), -ERESTARTSYS);
	task_thread_info(get_current())->flags &= ~_TIF_SIGPENDING;
	KT_EXPECT_NULL(k->payload);
	KT_EXPECT_FALSE(key_flag(k, KEY_FLAG_INSTANTIATED));
	KT_EXPECT_EQ(k->user->qnbytes, bytes);
	KT_EXPECT_EQ(key_instantiate_and_link(k, "constructed", 11, nullptr, nullptr), 0);
	char text[128];
	KT_EXPECT_EQ(read(k->serial, text), 11);
	KT_EXPECT_MEMEQ(text, "constructed", 11);
	/* Constructed, the key is updated as any other. */
	KT_EXPECT_EQ(add("pending", "later"), k->serial);
	KT_EXPECT_EQ(read(k->serial, text), 5);
	KT_EXPECT_EQ(k->user->qnbytes, bytes + 5);
	key_put(k);
	key_put(ring);
}
