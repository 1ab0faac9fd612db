/*
 * The log dumpers: which reasons reach which client, registration errors,
 * and the iterator a client walks the log with during its dump, forwards
 * line by line or backwards a buffer at a time.
 */
#include <qarno/errno.h>
#include <qarno/kmsg_dump.h>
#include <qarno/ktest.h>
#include "log_reader_fixture.h"

using namespace logreadt;

namespace {

struct seen_t {
	int calls;
	kmsg_dump_reason last;
	char lines[3][32];
	size_t line_len[3];
	bool more_lines;
	size_t buf_size; /* of the backward walk */
	char bufs[3][32];
	size_t buf_len[3];
	bool got_buf[3];
};
constinit seen_t seen;

void record(kmsg_dumper *, kmsg_dump_reason reason)
{
	seen.calls++;
	seen.last = reason;
}

/* Walks the log forwards, then rewinds and walks it backwards in buffers of seen.buf_size bytes. */
void walk(kmsg_dumper *d, kmsg_dump_reason reason)
{
	record(d, reason);
	for (int i = 0; i < 3; i++)
		kmsg_dump_get_line(d, true, seen.lines[i], sizeof(seen.lines[i]), &seen.line_len[i]);
	seen.more_lines = kmsg_dump_get_line(d, true, seen.lines[0], sizeof(seen.lines[0]), nullptr);
	kmsg_dump_rewind(d);
	for (int i = 0; i < 3; i++)
		seen.got_buf[i] = kmsg_dump_get_buffer(d, true, seen.bufs[i], seen.buf_size, &seen.buf_len[i]);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, kernel_kmsg_dump, reasons_reach_the_clients_that_want_them)
{
	struct {
		kmsg_dump_reason max, reason;
		bool always, called;
	} cases[] = {
		{ KMSG_DUMP_PANIC, KMSG_DUMP_PANIC, false, true },
		{ KMSG_DUMP_PANIC, KMSG_DUMP_OOPS, false, false },
		{ KMSG_DUMP_UNDEF, KMSG_DUMP_PANIC, false, true },
		{ KMSG_DUMP_UNDEF, KMSG_DUMP_OOPS, false, true },
		{ KMSG_DUMP_UNDEF, KMSG_DUMP_EMERG, false, false },
		{ KMSG_DUMP_UNDEF, KMSG_DUMP_POWEROFF, false, false },
		{ KMSG_DUMP_UNDEF, KMSG_DUMP_EMERG, true, true },
		{ KMSG_DUMP_UNDEF, KMSG_DUMP_POWEROFF, true, true },
		{ KMSG_DUMP_RESTART, KMSG_DUMP_HALT, true, false },
	};
	bool always_was = always_kmsg_dump;
	for (auto &c : cases) {
		kmsg_dumper d = {};
		d.dump = record;
		d.max_reason = c.max;
		KT_ASSERT_EQ(kmsg_dump_register(&d), 0);
		always_kmsg_dump = c.always;
		seen = {};
		kmsg_dump(c.reason);
		KT_EXPECT_EQ(seen.calls, c.called ? 1 : 0);
		if (c.called)
			KT_EXPECT_EQ(seen.last, c.reason);
		KT_EXPECT_FALSE(d.active);
		KT_EXPECT_EQ(kmsg_dump_unregister(&d), 0);
	}
	always_kmsg_dump = always_was;
}

KTEST_AT(KT_STAGE_MOUNTS, kernel_kmsg_dump, registration_refuses_a_client_without_dump_or_twice)
{
	kmsg_dumper none = {}, d = {};
	d.dump = record;
	KT_EXPECT_EQ(kmsg_dump_register(&none), -EINVAL);
	KT_EXPECT_EQ(kmsg_dump_unregister(&d), -EINVAL);
	KT_EXPECT_EQ(kmsg_dump_register(&d), 0);
	KT_EXPECT_EQ(kmsg_dump_register(&d), -EBUSY);
	KT_EXPECT_EQ(kmsg_dump_unregister(&d), 0);
	KT_EXPECT_EQ(kmsg_dump_unregister(&d), -EINVAL);
	seen = {};
	kmsg_dump(KMSG_DUMP_PANIC);
	KT_EXPECT_EQ(seen.calls, 0);
}

KTEST_AT(KT_STAGE_MOUNTS, kernel_kmsg_dump, a_dump_walks_the_log_since_the_clear_both_ways)
{
	KT_EXPECT_EQ(do_syslog(SYSLOG_ACTION_CLEAR, nullptr, 0, false), 0);
	store(0, 6, REC_PREFIX | REC_NEWLINE, 0, "one");
	store(0, 6, REC_PREFIX | REC_NEWLINE, 0, "two");
	store(0, 6, REC_PREFIX | REC_NEWLINE, 0, "three");

	kmsg_dumper d = {};
	d.dump = walk;
	KT_ASSERT_EQ(kmsg_dump_register(&d), 0);
	/*
	 * Backwards, each buffer takes the newest lines that fit with a byte
	 * to spare; a line filling the buffer exactly waits for the next one,
	 * and when not even the newest fits there is nothing to have.
	 */
	struct {
		size_t size;
		const char *bufs[3]; /* null: the call gives false */
	} cases[] = {
		{ 18, { "<6>two\n<6>three\n", "<6>one\n", nullptr } },
		{ 16, { "<6>three\n", "<6>one\n<6>two\n", nullptr } },
		{ 9, { nullptr, nullptr, nullptr } },
	};
	for (auto &c : cases) {
		seen = {};
		seen.buf_size = c.size;
		kmsg_dump(KMSG_DUMP_OOPS);
		KT_EXPECT_EQ(seen.calls, 1);
		KT_EXPECT_STREQ(seen.lines[0], "<6>one\n");
		KT_EXPECT_STREQ(seen.lines[1], "<6>two\n");
		KT_EXPECT_STREQ(seen.lines[2], "<6>three\n");
		KT_EXPECT_EQ(seen.line_len[2], 9u);
		KT_EXPECT_FALSE(seen.more_lines);
		for (int i = 0; i < 3; i++) {
			const char *want = c.bufs[i];
			KT_EXPECT_EQ(seen.got_buf[i], want != nullptr);
			KT_EXPECT_EQ(seen.buf_len[i], want ? strlen(want) : 0u);
			if (want)
				KT_EXPECT_EQ(memcmp(seen.bufs[i], want, strlen(want)), 0);
		}
	}

	/* Outside its dump a client reads nothing. */
	char line[32];
	size_t len = 99;
	KT_EXPECT_FALSE(kmsg_dump_get_line(&d, true, line, sizeof(line), &len));
	KT_EXPECT_EQ(len, 0u);
	KT_EXPECT_FALSE(kmsg_dump_get_buffer(&d, true, line, sizeof(line), &len));
	KT_EXPECT_EQ(kmsg_dump_unregister(&d), 0);
}
