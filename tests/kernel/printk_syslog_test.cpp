/*
 * syslog(2) and the /proc/kmsg side of it: the argument checks of each
 * action, the consuming read that hands out a long line in pieces, reading
 * all with and without clearing, the console-level actions, and who may
 * take which action.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include <qarno/syscalls.h>
#include <qarno/uaccess.h>
#include "log_reader_fixture.h"

using namespace logreadt;

namespace {

char out[4096];

/* Kernel buffers pass as user addresses for the scope. */
struct kernel_buffers {
	unsigned long old = get_addr_limit();
	kernel_buffers() { set_addr_limit(KERNEL_ADDR_LIMIT); }
	~kernel_buffers() { set_addr_limit(old); }
};

int syslog(int type, int len = (int)sizeof(out) - 1, char *buf = out, bool from_file = false)
{
	int n = do_syslog(type, buf, len, from_file);
	/* Size queries answer more than a read can hold. */
	out[n > 0 && n < (int)sizeof(out) ? n : 0] = 0;
	return n;
}

/* Consumes whatever is unread, so that the next read starts at the next record. */
void consume_all()
{
	while (syslog(SYSLOG_ACTION_SIZE_UNREAD) > 0)
		syslog(SYSLOG_ACTION_READ);
}

void line(const char *text) { store(0, 6, REC_PREFIX | REC_NEWLINE, 0, text); }

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, kernel_syslog, actions_check_their_arguments)
{
	kernel_buffers k;
	struct {
		int type;
		char *buf;
		int len;
		int ret;
	} cases[] = {
		{ SYSLOG_ACTION_READ, nullptr, 10, -EINVAL },
		{ SYSLOG_ACTION_READ, out, -1, -EINVAL },
		{ SYSLOG_ACTION_READ, out, 0, 0 },
		{ SYSLOG_ACTION_READ_ALL, nullptr, 10, -EINVAL },
		{ SYSLOG_ACTION_READ_ALL, out, -1, -EINVAL },
		{ SYSLOG_ACTION_READ_ALL, out, 0, 0 },
		{ SYSLOG_ACTION_READ_CLEAR, nullptr, 10, -EINVAL },
		{ SYSLOG_ACTION_CONSOLE_LEVEL, nullptr, 0, -EINVAL },
		{ SYSLOG_ACTION_CONSOLE_LEVEL, nullptr, 9, -EINVAL },
		{ SYSLOG_ACTION_SIZE_BUFFER, nullptr, 0, (int)LOG_BUF_LEN_DEFAULT },
		{ SYSLOG_ACTION_CLOSE, nullptr, 0, 0 },
		{ SYSLOG_ACTION_OPEN, nullptr, 0, 0 },
		{ 11, out, 10, -EINVAL },
		{ -1, out, 10, -EINVAL },
	};
	for (auto &c : cases)
		KT_EXPECT_EQ(do_syslog(c.type, c.buf, c.len, false), c.ret);
	/* A buffer outside user space. */
	set_addr_limit(USER_ADDR_LIMIT);
	KT_EXPECT_EQ(sys_syslog(SYSLOG_ACTION_READ_ALL, reinterpret_cast<char *>(0x80001000), 10), -EFAULT);
	KT_EXPECT_EQ(sys_syslog(SYSLOG_ACTION_READ, reinterpret_cast<char *>(0x7ffffff0), 0x20), -EFAULT);
}

KTEST_AT(KT_STAGE_MOUNTS, kernel_syslog, a_consuming_read_returns_a_long_line_in_pieces)
{
	kernel_buffers k;
	consume_all();
	line("abcdef");
	line("xy");
	/* "<6>abcdef\n" and "<6>xy\n". */
	KT_EXPECT_EQ(syslog(SYSLOG_ACTION_SIZE_UNREAD), 16);
	KT_EXPECT_EQ(syslog(SYSLOG_ACTION_READ, 4), 4);
	KT_EXPECT_STREQ(out, "<6>a");
	KT_EXPECT_EQ(syslog(SYSLOG_ACTION_SIZE_UNREAD), 12);
	/* The rest of the line, and the next one only whole. */
	KT_EXPECT_EQ(syslog(SYSLOG_ACTION_READ, 10), 6);
	KT_EXPECT_STREQ(out, "bcdef\n");
	KT_EXPECT_EQ(syslog(SYSLOG_ACTION_READ), 6);
	KT_EXPECT_STREQ(out, "<6>xy\n");
	KT_EXPECT_EQ(syslog(SYSLOG_ACTION_SIZE_UNREAD), 0);
	/* /proc/kmsg asks only whether something is unread. */
	line("z");
	KT_EXPECT_NE(syslog(SYSLOG_ACTION_SIZE_UNREAD, 0, nullptr, true), 0);
	KT_EXPECT_EQ(syslog(SYSLOG_ACTION_READ, 100, out, true), 5);
	KT_EXPECT_STREQ(out, "<6>z\n");
	KT_EXPECT_EQ(syslog(SYSLOG_ACTION_SIZE_UNREAD, 0, nullptr, true), 0);
}

KTEST_AT(KT_STAGE_MOUNTS, kernel_syslog, a_line_in_pieces_outlives_the_time_stamps_switching_off)
{
	kernel_buffers k;
	consume_all();
	bool time_was = printk_time;
	printk_time = true;
	store(0, 6, REC_PREFIX | REC_NEWLINE, 1500000000, "abcdef");
	line("xy");
	KT_EXPECT_EQ(syslog(SYSLOG_ACTION_READ, 20), 20);
	KT_EXPECT_STREQ(out, "<6>[    1.500000] ab");
	/* Now the rest of the first line is shorter than what was handed out of it: nothing is left of it. */
	printk_time = false;
	KT_EXPECT_EQ(syslog(SYSLOG_ACTION_SIZE_UNREAD), 6);
	KT_EXPECT_EQ(syslog(SYSLOG_ACTION_READ), 6);
	KT_EXPECT_STREQ(out, "<6>xy\n");
	printk_time = time_was;
}

KTEST_AT(KT_STAGE_MOUNTS, kernel_syslog, reading_all_returns_the_newest_lines_that_fit)
{
	kernel_buffers k;
	KT_EXPECT_EQ(syslog(SYSLOG_ACTION_CLEAR), 0);
	line("one");
	line("two");
	line("three");
	KT_EXPECT_EQ(syslog(SYSLOG_ACTION_READ_ALL), 23);
	KT_EXPECT_STREQ(out, "<6>one\n<6>two\n<6>three\n");
	KT_EXPECT_EQ(syslog(SYSLOG_ACTION_READ_ALL, 16), 16);
	KT_EXPECT_STREQ(out, "<6>two\n<6>three\n");
	KT_EXPECT_EQ(syslog(SYSLOG_ACTION_READ_ALL, 15), 9);
	KT_EXPECT_STREQ(out, "<6>three\n");
	KT_EXPECT_EQ(syslog(SYSLOG_ACTION_READ_ALL, 8), 0);
	/* Reading all consumes nothing; reading and clearing starts the next read-all afresh. */
	KT_EXPECT_EQ(syslog(SYSLOG_ACTION_READ_CLEAR), 23);
	KT_EXPECT_EQ(syslog(SYSLOG_ACTION_READ_ALL), 0);
	line("four");
	KT_EXPECT_EQ(syslog(SYSLOG_ACTION_READ_ALL), 8);
	KT_EXPECT_STREQ(out, "<6>four\n");
}

KTEST_AT(KT_STAGE_MOUNTS, kernel_syslog, console_actions_switch_the_console_level)
{
	int saved[4];
	memcpy(saved, console_printk, sizeof(saved));
	console_loglevel = 7;
	minimum_console_loglevel = 3;
	KT_EXPECT_EQ(syslog(SYSLOG_ACTION_CONSOLE_OFF), 0);
	KT_EXPECT_EQ(console_loglevel, 3);
	console_loglevel = 5;
	KT_EXPECT_EQ(syslog(SYSLOG_ACTION_CONSOLE_OFF), 0); /* already off: the first level stays saved */
	KT_EXPECT_EQ(syslog(SYSLOG_ACTION_CONSOLE_ON), 0);
	KT_EXPECT_EQ(console_loglevel, 7);
	KT_EXPECT_EQ(syslog(SYSLOG_ACTION_CONSOLE_ON), 0); /* nothing saved any more */
	KT_EXPECT_EQ(console_loglevel, 7);

	KT_EXPECT_EQ(do_syslog(SYSLOG_ACTION_CONSOLE_LEVEL, nullptr, 2, false), 0);
	KT_EXPECT_EQ(console_loglevel, 3); /* not below the minimum */
	KT_EXPECT_EQ(do_syslog(SYSLOG_ACTION_CONSOLE_LEVEL, nullptr, 8, false), 0);
	KT_EXPECT_EQ(console_loglevel, 8);
	/* Setting a level forgets one saved by switching off. */
	KT_EXPECT_EQ(syslog(SYSLOG_ACTION_CONSOLE_OFF), 0);
	KT_EXPECT_EQ(do_syslog(SYSLOG_ACTION_CONSOLE_LEVEL, nullptr, 4, false), 0);
	KT_EXPECT_EQ(syslog(SYSLOG_ACTION_CONSOLE_ON), 0);
	KT_EXPECT_EQ(console_loglevel, 4);
	minimum_console_loglevel = 1;
	KT_EXPECT_EQ(do_syslog(SYSLOG_ACTION_CONSOLE_LEVEL, nullptr, 1, false), 0);
	KT_EXPECT_EQ(console_loglevel, 1);
	memcpy(console_printk, saved, sizeof(saved));
}

KTEST_AT(KT_STAGE_MOUNTS, kernel_syslog, actions_need_the_right_to_read_the_log_unless_open_to_all)
{
	kernel_buffers k;
	unprivileged u;
	struct {
		int restrict_to;
		int type;
		bool from_file;
		bool allowed;
	} cases[] = {
		{ 0, SYSLOG_ACTION_READ_ALL, false, true },
		{ 0, SYSLOG_ACTION_SIZE_BUFFER, false, true },
		{ 0, SYSLOG_ACTION_READ, false, false },
		{ 0, SYSLOG_ACTION_READ_CLEAR, false, false },
		{ 0, SYSLOG_ACTION_CLEAR, false, false },
		{ 0, SYSLOG_ACTION_CONSOLE_LEVEL, false, false },
		{ 0, SYSLOG_ACTION_SIZE_UNREAD, false, false },
		{ 0, SYSLOG_ACTION_OPEN, false, false },
		{ 1, SYSLOG_ACTION_READ_ALL, false, false },
		{ 1, SYSLOG_ACTION_SIZE_BUFFER, false, false },
		/* /proc/kmsg: only its open is checked, its reads passed with it. */
		{ 1, SYSLOG_ACTION_OPEN, true, false },
		{ 1, SYSLOG_ACTION_SIZE_UNREAD, true, true },
		{ 1, SYSLOG_ACTION_CLOSE, true, true },
	};
	for (auto &c : cases) {
		dmesg_restrict = c.restrict_to;
		int ret = do_syslog(c.type, out, 16, c.from_file);
		if (c.allowed)
			KT_EXPECT_GE(ret, 0);
		else
			KT_EXPECT_EQ(ret, -EPERM);
	}

	/* The administrator's capability still serves, with a warning once a boot. */
	test_cred().cap_effective.cap[0] |= 1u << CAP_SYS_ADMIN;
	char warning[128];
	snprintf(warning, sizeof(warning),
		 "%s (%d): Attempt to access syslog with CAP_SYS_ADMIN but no CAP_SYSLOG (deprecated).\n",
		 get_current()->comm, task_pid_nr(get_current()));
	u64 mark = ring_mark();
	KT_EXPECT_GE(do_syslog(SYSLOG_ACTION_SIZE_UNREAD, nullptr, 0, false), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, warning));
	KT_EXPECT_EQ(newest_level(), 4u);
	mark = ring_mark();
	KT_EXPECT_GE(do_syslog(SYSLOG_ACTION_SIZE_UNREAD, nullptr, 0, false), 0);
	KT_EXPECT_FALSE(ring_logged_since(mark, "Attempt to access syslog"));
}
