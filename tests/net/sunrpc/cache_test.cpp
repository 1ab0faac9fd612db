/*
 * Upcall caches: the word encoding, lookups answered by a daemon through
 * the channel file, negative answers when nobody listens, waits and
 * deferrals, the content and flush files and the downcall limits.
 */
/* Hosted only: the listener grace and expiries are tens of seconds, which the emulator would spend in real time. */
#include "sim/timers.h"
#include <qarno/poll.h>
#include "tests/kernel/time/tick_fixture.h"
#include "tests/net/sunrpc/cache_fixture.h"
#include "tests/ktest/irqs_on.h"

using namespace cachet;

namespace {

constexpr unsigned WRITABLE = 0x20006, READABLE = 0x20047;

using irqs_on = kt_irqs_on;

/* Lets time pass on the virtual clock. */
void pass_seconds(long s) { tickt::spin_until(get_jiffies_64() + s * HZ); }

} // namespace

KTEST(sunrpc_cache, words_are_encoded_and_decoded)
{
	static const struct {
		const char *text;
		int room;
		const char *out; /* what is written */
		int left;        /* the remaining length after */
	} adds[] = {
		{ "a b", 64, "a\\040b ", 57 },
		{ "t\tn\n\\", 64, "t\\011n\\012\\134 ", 49 },
		{ "abc", 4, "abc ", 0 },
		{ "abc", 3, "abc", -1 },    /* no room for the space */
		{ "a b", 4, "a", -1 },      /* the escape does not fit */
		{ "", 1, " ", 0 },
		{ "x", -1, "", -1 },        /* already overflowed */
	};
	for (auto &c : adds) {
		char buf[64] = {};
		char *bp = buf;
		int len = c.room;
		qword_add(&bp, &len, c.text);
		KT_EXPECT_EQ(len, c.left);
		KT_EXPECT_EQ(bp - buf, (int)strlen(c.out));
		KT_EXPECT_STREQ(buf, c.out);
	}

	char buf[16] = {};
	char *bp = buf;
	int len = 16;
	qword_addhex(&bp, &len, "AB\x00\xff", 4);
	KT_EXPECT_STREQ(buf, "\\x414200ff ");
	KT_EXPECT_EQ(len, 5);
	bp = buf;
	len = 6;
	qword_addhex(&bp, &len, "AB", 2);
	KT_EXPECT_EQ(len, -1); /* the hex fits, the space does not */

	static const struct {
		const char *in;
		int size;
		int ret;
		const char *word;
		const char *rest;
	} gets[] = {
		{ "\\x4142", 16, 2, "AB", "" },
		{ "  \\x4a4B rest", 16, 2, "JK", "rest" },
		{ "a\\040b   next", 16, 3, "a b", "next" },
		{ "a\\477b", 16, 6, "a\\477b", "" },  /* 4 is no octal lead digit */
		{ "abc\nxyz", 16, 3, "abc", "\nxyz" },
		{ "abcdef", 4, -1, nullptr, nullptr }, /* longer than the room */
		{ "\\x41zz", 16, -1, nullptr, nullptr },
		{ "", 16, 0, "", "" },
	};
	for (auto &c : gets) {
		char in[32], out[16];
		strlcpy(in, c.in, sizeof(in));
		char *cur = in;
		KT_EXPECT_EQ(qword_get(&cur, out, c.size), c.ret);
		if (c.ret >= 0) {
			KT_EXPECT_MEMEQ(out, c.word, c.ret + 1);
			KT_EXPECT_STREQ(cur, c.rest);
		}
	}
}

KTEST(sunrpc_cache, without_a_listener_a_lookup_is_answered_negative_at_once_for_120_seconds)
{
	cache c;
	KT_ASSERT_NOT_NULL(c.cd);
	request r;
	long t = now();
	KT_EXPECT_EQ(c.check("nobody", &r), -ENOENT);
	cache_entry_head *h = c.lookup("nobody");
	KT_ASSERT_NOT_NULL(h);
	KT_EXPECT_TRUE(test_bit(CACHE_ENTRY_VALID, &h->flags));
	KT_EXPECT_TRUE(test_bit(CACHE_ENTRY_NEGATIVE, &h->flags));
	KT_EXPECT_FALSE(test_bit(CACHE_ENTRY_PENDING, &h->flags));
	KT_EXPECT_GE(h->expiry_time, t + 120);
	KT_EXPECT_LE(h->expiry_time, now() + 120);
	cache_put(h, c.cd);
	/* The owner hears once per close time: never closed, so has_died 0. */
	KT_EXPECT_EQ(rec.warnings, 1);
	KT_EXPECT_EQ(rec.last_has_died, 0);
	KT_EXPECT_EQ(c.check("another", &r), -ENOENT);
	KT_EXPECT_EQ(rec.warnings, 1);
	KT_EXPECT_EQ(r.revisits, 0);
}

KTEST(sunrpc_cache, a_daemon_reads_the_upcall_and_its_downcall_fills_the_entry)
{
	cache c;
	KT_ASSERT_NOT_NULL(c.cd);
	open_file ch("channel");
	KT_ASSERT_TRUE(ch.ok());
	KT_EXPECT_EQ(ch.poll(), WRITABLE);
	KT_EXPECT_EQ(ch.nread(), 0);

	/* Not deferred and not answered in time. */
	request r;
	KT_EXPECT_EQ(c.check("host a", &r), -ETIMEDOUT);
	KT_EXPECT_EQ(ch.poll(), READABLE);
	KT_EXPECT_EQ(ch.nread(), 10);
	/* A second lookup while pending queues nothing more. */
	KT_EXPECT_EQ(c.check("host a", &r), -ETIMEDOUT);

	/* Read in pieces: one request's text, never more. */
	char buf[32] = {};
	KT_EXPECT_EQ(ch.read(buf, 3), 3);
	KT_EXPECT_EQ(ch.nread(), 7);
	KT_EXPECT_EQ(ch.read(buf + 3, sizeof(buf) - 3), 7);
	KT_EXPECT_MEMEQ(buf, "host\\040a\n", 10);
	KT_EXPECT_EQ(ch.read(buf, sizeof(buf)), 0);
	KT_EXPECT_EQ(ch.poll(), WRITABLE);

	char line[64];
	downcall(line, sizeof(line), "host\\040a", "42", 60);
	KT_EXPECT_EQ(ch.write(line), (long)strlen(line));
	int value = 0;
	KT_EXPECT_EQ(c.check("host a", &r, &value), 0);
	KT_EXPECT_EQ(value, 42);

	/* Malformed downcalls change nothing. */
	KT_EXPECT_EQ(ch.write("host\\040a 7 1000"), -EINVAL);          /* no newline */
	KT_EXPECT_EQ(ch.write("host\\040a 7 -5\n"), -EINVAL);          /* expiry 0 */
	KT_EXPECT_EQ(ch.write("", 0), -EINVAL);
	KT_EXPECT_EQ(c.check("host a", &r, &value), 0);
	KT_EXPECT_EQ(value, 42);

	/* A new answer replaces a valid entry; the old one expires at once. */
	pass_seconds(1);
	cache_entry_head *old = c.lookup("host a");
	downcall(line, sizeof(line), "host\\040a", "43", 60);
	KT_EXPECT_EQ(ch.write(line), (long)strlen(line));
	KT_EXPECT_EQ(old->expiry_time, 0);
	KT_EXPECT_TRUE(cache_is_expired(c.cd, old));
	cache_put(old, c.cd);
	KT_EXPECT_EQ(c.check("host a", &r, &value), 0);
	KT_EXPECT_EQ(value, 43);
}

KTEST(sunrpc_cache, an_upcall_nobody_read_goes_when_its_entry_is_answered)
{
	cache c;
	KT_ASSERT_NOT_NULL(c.cd);
	open_file ch("channel");
	request r;
	KT_EXPECT_EQ(c.check("k1", &r), -ETIMEDOUT);
	KT_EXPECT_EQ(c.check("k2", &r), -ETIMEDOUT);
	KT_EXPECT_EQ(c.answer("k1", 1, now() + 60), 0);
	char buf[16] = {};
	KT_EXPECT_EQ(ch.read(buf, sizeof(buf)), 3);
	KT_EXPECT_MEMEQ(buf, "k2\n", 3);
	KT_EXPECT_EQ(ch.read(buf, sizeof(buf)), 0);
}

KTEST(sunrpc_cache, a_channel_closed_within_30_seconds_still_counts_as_listened_to)
{
	cache c;
	KT_ASSERT_NOT_NULL(c.cd);
	{
		open_file ch("channel");
	}
	request r;
	pass_seconds(10);
	KT_EXPECT_EQ(c.check("soon", &r), -ETIMEDOUT);
	cache_entry_head *h = c.lookup("soon");
	KT_EXPECT_TRUE(test_bit(CACHE_ENTRY_PENDING, &h->flags));
	cache_put(h, c.cd);
	KT_EXPECT_EQ(rec.warnings, 0);
	pass_seconds(21);
	KT_EXPECT_EQ(c.check("late", &r), -ENOENT);
	KT_EXPECT_EQ(rec.warnings, 1);
	KT_EXPECT_EQ(rec.last_has_died, 1);
}

KTEST(sunrpc_cache, a_request_waits_its_thread_wait_and_is_deferred_or_timed_out)
{
	cache c;
	KT_ASSERT_NOT_NULL(c.cd);
	open_file ch("channel");
	irqs_on irqs;
	/* No answer within the wait, no deferral: timed out after the wait. */
	request r;
	r.handle.thread_wait = HZ / 2;
	u64 t0 = get_jiffies_64();
	KT_EXPECT_EQ(c.check("slow", &r), -ETIMEDOUT);
	KT_EXPECT_GE(get_jiffies_64() - t0, (u64)HZ / 2);

	/* Deferred: the answer revisits the request once. */
	request d;
	d.may_defer = true;
	KT_EXPECT_EQ(c.check("later", &d), -EAGAIN);
	KT_EXPECT_EQ(d.revisits, 0);
	KT_EXPECT_EQ(c.answer("later", 5, now() + 60), 0);
	KT_EXPECT_EQ(d.revisits, 1);
	KT_EXPECT_EQ(d.too_many, 0);
	int value = 0;
	KT_EXPECT_EQ(c.check("later", &d, &value), 0);
	KT_EXPECT_EQ(value, 5);

	/* A service going away gives its deferred requests up. */
	request g;
	g.may_defer = true;
	KT_EXPECT_EQ(c.check("never", &g), -EAGAIN);
	cache_clean_deferred(&g);
	KT_EXPECT_EQ(g.revisits, 1);
	KT_EXPECT_EQ(g.too_many, 1);
	cache_clean_deferred(&g);
	KT_EXPECT_EQ(g.revisits, 1);
}

KTEST(sunrpc_cache, content_marks_entries_that_are_not_good_answers)
{
	cache c;
	KT_ASSERT_NOT_NULL(c.cd);
	KT_EXPECT_EQ(c.answer("alive", 7, now() + 60), 0);
	KT_EXPECT_EQ(answer(c.cd, "bad", 0, true, now() + 60), 0);
	/* Answered with expiry 0: shown marked and looked up as missing. */
	KT_EXPECT_EQ(c.answer("zero", 3, 0), 0);
	char text[256];
	KT_ASSERT_GT(proct::read_file("/proc/net/rpc/qtest/content", text, sizeof(text), 7), 0);
	/* Chains in hash order: 'a' (97 % 16 = 1), 'b' (2), 'z' (10). */
	KT_EXPECT_STREQ(text, "#key value\nalive 7\n# bad -\n# zero 3\n");
	cache_entry_head *h = c.lookup("zero");
	KT_EXPECT_FALSE(test_bit(CACHE_ENTRY_VALID, &h->flags));
	cache_put(h, c.cd);
}

KTEST(sunrpc_cache, writing_flush_expires_every_entry_refreshed_before_it)
{
	cache c;
	KT_ASSERT_NOT_NULL(c.cd);
	KT_EXPECT_EQ(c.answer("old", 1, now() + 600), 0);
	pass_seconds(2);
	long cut = wall(now());
	pass_seconds(2);
	KT_EXPECT_EQ(c.answer("new", 2, now() + 600), 0);
	open_file fl("flush");
	KT_ASSERT_TRUE(fl.ok());
	char text[32];
	snprintf(text, sizeof(text), "%ld\n", cut);
	loff_t pos = 0;
	KT_EXPECT_EQ(fl.write(text, strlen(text), &pos), (long)strlen(text));
	KT_EXPECT_EQ(pos, (loff_t)strlen(text));
	/* The write ran the cleaner. */
	KT_EXPECT_EQ(c.cd->entries, 1);
	KT_EXPECT_EQ(c.check("old", nullptr), -ENOENT);
	int value = 0;
	KT_EXPECT_EQ(c.check("new", nullptr, &value), 0);
	KT_EXPECT_EQ(value, 2);

	char back[32] = {};
	pos = 0;
	KT_EXPECT_EQ(fl.read(back, sizeof(back), &pos), (long)strlen(text));
	KT_EXPECT_STREQ(back, text);
	/* Only at position 0, fewer than 20 bytes, one number. */
	pos = 1;
	KT_EXPECT_EQ(fl.write("5\n", 2, &pos), -EINVAL);
	KT_EXPECT_EQ(fl.write("12345678901234567890", 20), -EINVAL);
	KT_EXPECT_EQ(fl.write("12x", 3), -EINVAL);
}

KTEST(sunrpc_cache, downcalls_of_8192_bytes_are_refused_and_of_8191_parsed)
{
	cache c;
	KT_ASSERT_NOT_NULL(c.cd);
	open_file ch("channel");
	static char big[8193];
	static const int sizes[] = { 4095, 4096, 8191, 8192, 8193 };
	for (int n : sizes) {
		/* A good line, padded with blanks to n bytes. */
		int head = snprintf(big, sizeof(big), "big %d %ld", n, wall(now() + 60));
		memset(big + head, ' ', n - head - 1);
		big[n - 1] = '\n';
		rec.parsed_len = -1;
		long r = ch.write(big, n);
		if (n < 8192) {
			KT_EXPECT_EQ(r, n);
			KT_EXPECT_EQ(rec.parsed_len, n);
			int value = 0;
			KT_EXPECT_EQ(c.check("big", nullptr, &value), 0);
			KT_EXPECT_EQ(value, n);
		} else {
			KT_EXPECT_EQ(r, -EINVAL);
			KT_EXPECT_EQ(rec.parsed_len, -1);
		}
	}
}

/* An upcall text larger than its 4096-byte buffer used to make the channel read retry for ever. */
KTEST(sunrpc_cache, upcall_text_overflow_does_not_hang_the_channel_read)
{
	cache c;
	KT_ASSERT_NOT_NULL(c.cd);
	open_file ch("channel");
	static char pad[5000];
	memset(pad, 'p', sizeof(pad) - 1);
	rec.pad = pad;
	request r;
	/* Refused when queued: the entry is a negative answer, nothing waits on the channel. */
	KT_ASSERT_EQ(c.check("huge", &r), -ENOENT);
	KT_EXPECT_EQ(ch.nread(), 0);
	KT_EXPECT_EQ(ch.poll(), WRITABLE);
	char buf[64];
	KT_EXPECT_EQ(ch.read(buf, sizeof(buf)), 0);
	cache_entry_head *h = c.lookup("huge");
	KT_EXPECT_TRUE(test_bit(CACHE_ENTRY_NEGATIVE, &h->flags));
	cache_put(h, c.cd);
	/* The channel goes on serving texts that fit. */
	rec.pad = nullptr;
	KT_EXPECT_EQ(c.check("small", &r), -ETIMEDOUT);
	KT_EXPECT_EQ(ch.read(buf, sizeof(buf)), 6);
	KT_EXPECT_MEMEQ(buf, "small\n", 6);
}

KTEST(sunrpc_cache, the_cleaner_drops_expired_entries_and_purge_empties_the_cache)
{
	cache c;
	KT_ASSERT_NOT_NULL(c.cd);
	int before = rec.puts;
	KT_EXPECT_EQ(c.answer("brief", 1, now() + 1), 0);
	KT_EXPECT_EQ(c.answer("long", 2, now() + 600), 0);
	KT_EXPECT_EQ(c.cd->entries, 2);
	pass_seconds(3);
	c.cd->nextcheck = now();
	cache_flush();
	KT_EXPECT_EQ(c.cd->entries, 1);
	KT_EXPECT_EQ(rec.puts, before + 1);
	cache_purge(c.cd);
	KT_EXPECT_EQ(c.cd->entries, 0);
	KT_EXPECT_EQ(rec.puts, before + 2);
	KT_EXPECT_EQ(c.cd->flush_time, 1);
}

KTEST(sunrpc_cache, past_300_deferrals_one_is_given_up)
{
	cache c;
	KT_ASSERT_NOT_NULL(c.cd);
	open_file ch("channel");
	static request reqs[301];
	for (auto &r : reqs) {
		r = request();
		r.may_defer = true;
		KT_EXPECT_EQ(c.check("busy", &r), -EAGAIN);
	}
	int too_many = 0, revisited = 0;
	for (auto &r : reqs) {
		revisited += r.revisits;
		too_many += r.too_many == 1;
	}
	KT_EXPECT_EQ(revisited, 1);
	KT_EXPECT_EQ(too_many, 1);
	/* The oldest or the newest went. */
	KT_EXPECT_TRUE(reqs[0].revisits + reqs[300].revisits == 1);
	KT_EXPECT_EQ(c.answer("busy", 1, now() + 60), 0);
	revisited = 0;
	for (auto &r : reqs) {
		KT_EXPECT_EQ(r.revisits, 1);
		revisited += r.too_many == 0;
	}
	KT_EXPECT_EQ(revisited, 300);
}

KTEST(sunrpc_cache, readers_share_the_queue_and_an_aging_answer_is_asked_again)
{
	cache c;
	KT_ASSERT_NOT_NULL(c.cd);
	open_file a("channel");
	open_file b("channel");
	request r;
	KT_EXPECT_EQ(c.check("k1", &r), -ETIMEDOUT);
	KT_EXPECT_EQ(c.check("k2", &r), -ETIMEDOUT);
	char buf[32] = {};
	/* Answered while a is in the middle of it: b passes it over, a still gets the rest. */
	KT_EXPECT_EQ(a.read(buf, 2), 2);
	KT_EXPECT_EQ(c.answer("k1", 1, now() + 60), 0);
	KT_EXPECT_EQ(b.read(buf, sizeof(buf)), 3);
	KT_EXPECT_MEMEQ(buf, "k2\n", 3);
	KT_EXPECT_EQ(a.read(buf, sizeof(buf)), 1);
	KT_EXPECT_EQ(buf[0], '\n');
	KT_EXPECT_EQ(a.read(buf, sizeof(buf)), 3);
	KT_EXPECT_MEMEQ(buf, "k2\n", 3);
	/* A reader closed in the middle of a request leaves it whole for the others. */
	KT_EXPECT_EQ(c.check("k3", &r), -ETIMEDOUT);
	{
		open_file m("channel");
		KT_EXPECT_EQ(m.read(buf, 1), 1);
	}
	KT_EXPECT_EQ(a.read(buf, sizeof(buf)), 3);
	KT_EXPECT_MEMEQ(buf, "k3\n", 3);
	/* Opened only for writing: no queue position to ask about. */
	{
		open_file w("channel", O_WRONLY);
		KT_EXPECT_EQ(w.nread(), -EINVAL);
		KT_EXPECT_EQ(w.poll(), WRITABLE);
	}
	/* Past half its life a good answer is still given, and asked for again. */
	KT_EXPECT_EQ(c.answer("aging", 9, now() + 10), 0);
	int value = 0;
	KT_EXPECT_EQ(c.check("aging", &r, &value), 0);
	KT_EXPECT_EQ(a.nread(), 0);
	pass_seconds(6);
	KT_EXPECT_EQ(c.check("aging", &r, &value), 0);
	KT_EXPECT_EQ(value, 9);
	KT_EXPECT_EQ(a.nread(), 6);
}
