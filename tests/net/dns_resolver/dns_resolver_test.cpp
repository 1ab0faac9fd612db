/*
 * The resolver key type and dns_query. /sbin/request-key is a test program
 * format here that instantiates the key with the payload the test sets, as
 * the distribution's key.dns_resolver would.
 */
#include <qarno/binfmts.h>
#include <qarno/dns_resolver.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include "tests/fs/exec_recorder.h"
#include "tests/ktest/log_text.h"
#include "tests/security/keys/keys_fixture.h"

using namespace keyt;

int dns_resolver_instantiate(key *k, key_prep *prep);

namespace {

const char *answer = "";
size_t answer_len = 0;
// Counts each run that passes the magic check and is not reset between tests, so a test compares
// it with a value taken at its start.
constinit int runs = 0;
// Result of the helper's last keyctl_instantiate_key. It shows how the key type judged the answer
// even when the query fails with some other code. It keeps its old value if the helper does not
// get the authority.
constinit long instantiated = 0;
char seen_desc[EXEC_STRING_LEN];

constexpr char MAGIC[4] = { 'D', 'N', 'S', '\n' };

int load_request_key(binprm *bprm)
{
	// Other programs must get -ENOEXEC so that the remaining formats are tried. MAGIC has no NUL,
	// so exactly four bytes are compared.
	if (memcmp(bprm->buf, MAGIC, sizeof(MAGIC)))
		return -ENOEXEC;
	runs++;
	static exec_record seen; /* off the helper's 8 KB stack */
	// Being static, the record still holds the strings of the previous run.
	memset(&seen, 0, sizeof(seen));
	unsigned long pos = bprm->p;
	execfx::read_strings(bprm, &pos, bprm->argc, seen.argv);
	s32 serial = 0;
	// The serial arrives as decimal text: "57" gives 5, then 5 * 10 + 7 = 57. Signs and other
	// characters are not checked for, so the argument must be digits alone.
	for (const char *p = seen.argv[2]; *p; p++)
		serial = serial * 10 + (*p - '0');
	// The answer lies in kernel memory but is passed where keyctl expects a user pointer, so the
	// limit has to be raised before the call.
	set_addr_limit(KERNEL_ADDR_LIMIT);
	// The key is still under construction; only a holder of its authority may instantiate it, so
	// this comes first.
	if (keyctl_assume_authority(serial) > 0) {
		key *k = key_lookup(serial);
		if (!IS_ERR(k)) {
			strlcpy(seen_desc, k->description, sizeof(seen_desc));
			key_put(k);
		}
		instantiated = keyctl_instantiate_key(serial, answer, answer_len, 0);
	}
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
	// Several tests call this; the flag keeps request_key_format from being linked into the list
	// of formats twice.
	static constinit bool installed = false;
	if (installed)
		return;
	installed = true;
	execfx::mkdir("/sbin");
	execfx::put_file("/sbin/request-key", MAGIC, sizeof(MAGIC));
	insert_binfmt(&request_key_format);
}

/* The answer the program gives, with its final NUL counted. */
template <size_t N> void answer_with(const char (&text)[N])
{
	// Only the pointer is kept, so the text must outlive the queries that use it; string literals
	// do.
	answer = text;
	answer_len = N;
}

int query(const char *type, const char *name, char **result, s32 *expiry = nullptr)
{
	// The query may have to wait for the helper program, so interrupts are on for its duration and
	// the caller's state is put back afterwards.
	unsigned long flags = local_irq_save();
	local_irq_enable();
	int r = dns_query(type, name, strlen(name), nullptr, result, expiry);
	local_irq_restore(flags);
	return r;
}

/* A resolver key instantiated with data straight through its type. */
struct made_key {
	key *k;
	int ret;
	made_key(const void *data, size_t len)
	{
		k = key_alloc(&key_type_dns_resolver, "host.example", 0, 0, current_cred(), KEY_POSSESSOR_ALL,
			      KEY_ALLOC_NOT_IN_QUOTA);
		// If the allocation failed, k holds an error pointer and ret takes its code, so ret is
		// meaningful either way.
		ret = IS_ERR(k) ? PTR_ERR(k) : key_instantiate_and_link(k, data, len, nullptr, nullptr);
	}
	~made_key()
	{
		// An error pointer is not a key and must reach neither key_revoke nor key_put.
		if (!IS_ERR(k)) {
			key_revoke(k);
			key_put(k);
		}
	}
	void describe(char (&out)[96]) const
	{
		seq_file m = {};
		m.buf = out;
		// One byte is held back for the terminator: with a size of 95, a full buffer puts the NUL
		// at out[95], the last byte.
		m.size = sizeof(out) - 1;
		key_type_dns_resolver.describe(k, &m);
		out[m.count] = 0;
	}
};

} // namespace

KTEST(dns_resolver, payloads_are_parsed_by_the_answer_grammar)
{
	scope s;
	static const struct {
		const char *data;
		size_t len;
		int ret;       /* instantiation */
		long read;     /* read's result: the length or the recorded error */
		const char *result;
		const char *warning;
	} cases[] = {
		{ "192.0.2.1", 10, 0, 9, "192.0.2.1", nullptr },
		{ "#dnserror=6", 12, 0, -6, nullptr, nullptr },
		{ "10.0.0.1#dnserror=3#dnserror=511", 33, 0, -511, nullptr, nullptr },
		{ "", 1, -EINVAL, 0, nullptr, nullptr },
		{ "a", 1, -EINVAL, 0, nullptr, nullptr },            /* no NUL at its end */
		{ "10.0.0.1", 8, -EINVAL, 0, nullptr, nullptr },     /* no NUL at its end */
		{ "10.0.0.1##dnserror=6", 21, -EINVAL, 0, nullptr, "Empty option to dns_resolver key " },
		{ "10.0.0.1#", 10, -EINVAL, 0, nullptr, "Empty option to dns_resolver key " },
		{ "x#ttl=5", 8, -EINVAL, 0, nullptr, "Option 'ttl' to dns_resolver key " },
		{ "#dnserror=512", 14, -EINVAL, 0, nullptr, "Option 'dnserror' to dns_resolver key " },
		{ "#dnserror=0", 12, -EINVAL, 0, nullptr, "Option 'dnserror' to dns_resolver key " },
		{ "#dnserror", 10, -EINVAL, 0, nullptr, "Option 'dnserror' to dns_resolver key " },
		{ "#dnserror=", 11, -EINVAL, 0, nullptr, "Option 'dnserror' to dns_resolver key " },
		{ "#dnserror=6x", 13, -EINVAL, 0, nullptr, "Option 'dnserror' to dns_resolver key " },
		{ "#dnserrors=6", 13, -EINVAL, 0, nullptr, "Option 'dnserrors' to dns_resolver key " },
	};
	for (auto &c : cases) {
		// Taken before the key is made, so that a warning logged for an earlier row cannot satisfy
		// this one.
		u64 mark = ring_mark();
		made_key mk(c.data, c.len);
		KT_EXPECT_EQ(mk.ret, c.ret);
		if (c.warning) {
			KT_EXPECT_TRUE(ring_logged_since(mark, c.warning));
			// Warnings that begin with 'O' name an option and must also carry the bad-value text;
			// for the "Empty option" rows the second check just repeats the first.
			KT_EXPECT_TRUE(ring_logged_since(mark, c.ret == -EINVAL && c.warning[0] == 'O'
									? ": bad/missing value"
									: "Empty option"));
		}
		if (c.ret)
			continue;
		char buf[32] = {};
		// buf is on the kernel stack, but read writes to it as a user buffer. The limit goes back
		// to the user's right after the call.
		set_addr_limit(KERNEL_ADDR_LIMIT);
		KT_EXPECT_EQ(key_type_dns_resolver.read(mk.k, buf, sizeof(buf)), c.read);
		set_addr_limit(USER_ADDR_LIMIT);
		char text[96], want[96];
		mk.describe(text);
		if (c.result) {
			KT_EXPECT_MEMEQ(buf, c.result, c.read);
			const user_key_payload *p = static_cast<const user_key_payload *>(mk.k->payload);
			KT_EXPECT_EQ(p->datalen, c.read);
			KT_EXPECT_EQ(p->data[p->datalen], 0);
			snprintf(want, sizeof(want), "host.example: %ld", c.read);
		} else {
			// A recorded error leaves no payload; describe prints the error where the length would
			// stand, as in "host.example: -6".
			KT_EXPECT_NULL(mk.k->payload);
			snprintf(want, sizeof(want), "host.example: %ld", c.read);
		}
		KT_EXPECT_STREQ(text, want);
	}
}

KTEST(dns_resolver, names_match_ignoring_case_and_one_trailing_dot)
{
	// a is the key's description and b the name searched for. One dot is ignored on either side,
	// so "server.example.." still has one too many, and "." does not match the empty name.
	static const struct {
		const char *a, *b;
		int match;
	} cases[] = {
		{ "Server.Example", "server.example", 1 }, { "server.example.", "SERVER.example", 1 },
		{ "server.example", "server.example.", 1 }, { "server.example..", "server.example", 0 },
		{ "server.exampl", "server.example", 0 },   { ".", "", 0 },
		{ "", "", 1 },
	};
	for (auto &c : cases) {
		key k = {};
		k.description = const_cast<char *>(c.a);
		KT_EXPECT_EQ(key_type_dns_resolver.match(&k, c.b), c.match);
	}
	// A key without a description has to be a plain mismatch, not a null dereference.
	key k = {};
	KT_EXPECT_EQ(key_type_dns_resolver.match(&k, "x"), 0);
}

KTEST_AT(KT_STAGE_MOUNTS, dns_resolver, a_query_is_answered_once_and_then_from_the_keyring)
{
	scope s;
	install_program();
	char *res = nullptr;
	int before = runs;
	/* Names of fewer than 3 bytes and empty types never reach the key service. */
	KT_EXPECT_EQ(query(nullptr, "ab", &res), -EINVAL);
	KT_EXPECT_EQ(query("", "abc.example", &res), -EINVAL);
	KT_EXPECT_EQ(dns_query(nullptr, "abc", 3, nullptr, nullptr, nullptr), -EINVAL);
	KT_EXPECT_EQ(runs, before);

	answer_with("192.0.2.10");
	// Starts at -1 so that the 0 expected below proves the query wrote it.
	s32 expiry = -1;
	KT_ASSERT_EQ(query(nullptr, "nfs.example", &res, &expiry), 10);
	KT_EXPECT_EQ(runs, before + 1);
	KT_EXPECT_EQ(instantiated, 0);
	KT_EXPECT_STREQ(seen_desc, "nfs.example");
	KT_EXPECT_STREQ(res, "192.0.2.10");
	KT_EXPECT_EQ(expiry, 0);
	// The query hands over an allocated string, which the caller must free.
	kfree(res);
	/* Another caller's differently written name is served by the cached key. */
	res = nullptr;
	KT_ASSERT_EQ(query(nullptr, "NFS.example.", &res), 10);
	KT_EXPECT_EQ(runs, before + 1);
	KT_EXPECT_STREQ(res, "192.0.2.10");
	kfree(res);

	/* The type goes before the name. */
	answer_with("2001:db8::1");
	res = nullptr;
	// The type becomes part of the description, so the key cached for the bare name does not match
	// and the helper runs again, as seen_desc shows.
	KT_ASSERT_EQ(query("AAAA", "nfs.example", &res), 11);
	KT_EXPECT_STREQ(seen_desc, "AAAA:nfs.example");
	kfree(res);
}

KTEST_AT(KT_STAGE_MOUNTS, dns_resolver, a_failed_lookup_is_cached_as_its_error)
{
	scope s;
	install_program();
	answer_with("#dnserror=6");
	char *res = nullptr;
	int before = runs;
	KT_EXPECT_EQ(query(nullptr, "gone.example", &res), -6);
	// The second call gets -6 from the cached key: runs grows by one for the two calls.
	KT_EXPECT_EQ(query(nullptr, "gone.example", &res), -6);
	KT_EXPECT_EQ(runs, before + 1);
	KT_EXPECT_NULL(res);
}

KTEST_AT(KT_STAGE_MOUNTS, dns_resolver, a_malformed_answer_fails_the_query)
{
	scope s;
	install_program();
	answer_with("192.0.2.1##");
	char *res = nullptr;
	int before = runs;
	// Only the sign is checked here; the parser's own code is read from instantiated, and runs
	// confirms that the helper was started.
	KT_EXPECT_LT(query(nullptr, "bad.example", &res), 0);
	KT_EXPECT_EQ(instantiated, -EINVAL);
	KT_EXPECT_EQ(runs, before + 1);
	KT_EXPECT_NULL(res);
}
