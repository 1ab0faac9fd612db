/*
 * /dev/kmsg through its node: the record header with its continuation
 * mark, the escaping of text and dictionary, the seek rules, a reader
 * that fell behind the ring, a buffer too small for the record, lines
 * written into the log, and who may open it for reading.
 */
#include "tests/drivers/char/chardev_fixture.h"
#include "log_reader_fixture.h"

using namespace chardevt;
using namespace logreadt;

namespace {

constexpr unsigned MEM = 1, KMSG = 11;

char out[8192];

/* One read into out, NUL-terminated: the read's result. */
ssize_t read_one(file *f, size_t room = sizeof(out) - 1)
{
	loff_t pos = 0;
	ssize_t n = vfs_read(f, out, room, &pos);
	out[n > 0 ? n : 0] = 0;
	return n;
}

/* The header "prefix,seq," that a record of that prefix number at seq begins with. */
const char *head(unsigned prefix, u64 seq)
{
	static char h[48];
	snprintf(h, sizeof(h), "%u,%llu,", prefix, (unsigned long long)seq);
	return h;
}

bool starts_with(const char *s, const char *p) { return !strncmp(s, p, strlen(p)); }

bool ends_with(const char *s, const char *p)
{
	size_t n = strlen(s), m = strlen(p);
	return n >= m && !strcmp(s + n - m, p);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, kernel_kmsg, records_read_back_with_their_header_escapes_and_dictionary)
{
	static const char dict[] = "SUBSYSTEM=tty\0DEVICE=c4:\x01";
	struct {
		int facility, level;
		u8 flags;
		u64 ts;
		const char *text;
		const char *dict;
		size_t dict_len;
		const char *want; /* after "prefix,seq," */
	} cases[] = {
		{ 0, 6, REC_PREFIX | REC_NEWLINE, 1500000, "plain", nullptr, 0, "1500,-;plain\n" },
		{ 1, 3, REC_NEWLINE, 999, "lines\nand a \\ \x7f\xe9", nullptr, 0, "0,-;lines\\x0aand a \\x5c \\x7f\\xe9\n" },
		{ 0, 4, REC_PREFIX | REC_NEWLINE, 2000, "dev", dict, sizeof(dict) - 1,
		  "2,-;dev\n SUBSYSTEM=tty\n DEVICE=c4:\\x01\n" },
		/* A line in fragments: the first marks 'c', those after it '+'. */
		{ 0, 4, REC_CONT, 3000, "first ", nullptr, 0, "3,c;first \n" },
		{ 0, 4, REC_CONT, 3000, "second", nullptr, 0, "3,+;second\n" },
		{ 0, 4, REC_NEWLINE, 4000, "end", nullptr, 0, "4,+;end\n" },
		{ 0, 4, REC_CONT | REC_PREFIX, 5000, "new", nullptr, 0, "5,c;new\n" },
		{ 0, 4, REC_PREFIX | REC_NEWLINE, 6000, "own line", nullptr, 0, "6,-;own line\n" },
	};
	nodes t;
	file *f = t.open(MEM, KMSG, O_RDONLY | O_NONBLOCK);
	KT_ASSERT_FALSE(IS_ERR(f));
	KT_EXPECT_EQ(vfs_llseek(f, 0, SEEK_END), 0);
	u64 seq = ring_mark();
	for (auto &c : cases)
		store(c.facility, c.level, c.flags, c.ts, c.text, c.dict, c.dict_len);
	for (auto &c : cases) {
		KT_EXPECT_EQ(read_one(f), (ssize_t)(strlen(head(c.facility * 8 + c.level, seq)) + strlen(c.want)));
		KT_EXPECT_TRUE(starts_with(out, head(c.facility * 8 + c.level, seq)));
		KT_EXPECT_STREQ(out + strlen(head(c.facility * 8 + c.level, seq)), c.want);
		seq++;
	}
	KT_EXPECT_EQ(read_one(f), (ssize_t)-EAGAIN);
	close(f);
}

KTEST_AT(KT_STAGE_MOUNTS, kernel_kmsg, seeks_move_to_the_first_the_cleared_or_the_next_record)
{
	nodes t;
	file *f = t.open(MEM, KMSG, O_RDONLY | O_NONBLOCK);
	KT_ASSERT_FALSE(IS_ERR(f));
	KT_EXPECT_EQ(vfs_llseek(f, 1, SEEK_SET), (loff_t)-ESPIPE);
	KT_EXPECT_EQ(vfs_llseek(f, 0, SEEK_CUR), (loff_t)-EINVAL);
	KT_EXPECT_EQ(vfs_llseek(f, 0, SEEK_HOLE), (loff_t)-EINVAL);

	store(0, 6, REC_PREFIX | REC_NEWLINE, 0, "before the clear");
	KT_EXPECT_EQ(do_syslog(SYSLOG_ACTION_CLEAR, nullptr, 0, false), 0);
	u64 after = ring_mark();
	store(0, 6, REC_PREFIX | REC_NEWLINE, 0, "after the clear");
	KT_EXPECT_EQ(vfs_llseek(f, 0, SEEK_DATA), 0);
	KT_EXPECT_GT(read_one(f), 0);
	KT_EXPECT_TRUE(starts_with(out, head(6, after)));
	KT_EXPECT_TRUE(ends_with(out, ";after the clear\n"));
	KT_EXPECT_EQ(read_one(f), (ssize_t)-EAGAIN);

	KT_EXPECT_EQ(vfs_llseek(f, 0, SEEK_SET), 0);
	KT_EXPECT_GT(read_one(f), 0);
	KT_EXPECT_TRUE(starts_with(out, head(log_from_idx(log_first_idx)->facility * 8 +
					      log_from_idx(log_first_idx)->level, log_first_seq)));
	KT_EXPECT_EQ(vfs_llseek(f, 0, SEEK_END), 0);
	KT_EXPECT_EQ(read_one(f), (ssize_t)-EAGAIN);
	close(f);
}

KTEST_AT(KT_STAGE_MOUNTS, kernel_kmsg, a_reader_behind_the_ring_or_with_a_small_buffer_loses_records)
{
	nodes t;
	file *f = t.open(MEM, KMSG, O_RDONLY | O_NONBLOCK);
	KT_ASSERT_FALSE(IS_ERR(f));
	KT_EXPECT_EQ(vfs_llseek(f, 0, SEEK_END), 0);
	u64 seq = ring_mark();
	store(0, 6, REC_PREFIX | REC_NEWLINE, 1000, "too long for the buffer");
	store(0, 6, REC_PREFIX | REC_NEWLINE, 1000, "next");
	/* "6,S,1,-;too long for the buffer\n" does not fit in 10 bytes: refused, and gone. */
	KT_EXPECT_EQ(read_one(f, 10), (ssize_t)-EINVAL);
	KT_EXPECT_GT(read_one(f), 0);
	KT_EXPECT_TRUE(starts_with(out, head(6, seq + 1)));

	/* Twice the ring's size of records: this reader's position is overwritten. */
	store(0, 6, REC_PREFIX | REC_NEWLINE, 1000, "overwritten");
	for (int i = 0; i < 2 * (int)log_buf_len / 64; i++)
		store(0, 6, REC_PREFIX | REC_NEWLINE, 1000, "filler filler filler filler filler");
	KT_EXPECT_EQ(read_one(f), (ssize_t)-EPIPE);
	KT_EXPECT_GT(read_one(f), 0);
	KT_EXPECT_TRUE(starts_with(out, head(6, log_first_seq)));
	close(f);
}

KTEST_AT(KT_STAGE_MOUNTS, kernel_kmsg, written_lines_are_logged_with_their_level_and_the_user_facility)
{
	struct {
		const char *line;
		unsigned prefix; /* facility * 8 + level */
		const char *text;
	} cases[] = {
		{ "<14>with a prefix\n", 14, "with a prefix" },
		{ "<3>an error\n", 11, "an error" },
		{ "<27>daemon\n", 27, "daemon" },
		{ "no prefix\n", 8 + 4, "no prefix" },
		{ "<6 not a prefix\n", 8 + 4, "<6 not a prefix" },
	};
	nodes t;
	file *w = t.open(MEM, KMSG, O_WRONLY);
	file *r = t.open(MEM, KMSG, O_RDONLY | O_NONBLOCK);
	KT_ASSERT_FALSE(IS_ERR(w) || IS_ERR(r));
	KT_EXPECT_EQ(read_one(w), (ssize_t)-EBADF); /* a writer has no reading position */
	KT_EXPECT_EQ(vfs_llseek(w, 0, SEEK_END), (loff_t)-EBADF);
	KT_EXPECT_EQ(vfs_llseek(r, 0, SEEK_END), 0);
	for (auto &c : cases) {
		loff_t pos = 0;
		u64 seq = ring_mark();
		KT_EXPECT_EQ(vfs_write(w, c.line, strlen(c.line), &pos), (ssize_t)strlen(c.line));
		KT_EXPECT_GT(read_one(r), 0);
		KT_EXPECT_TRUE(starts_with(out, head(c.prefix, seq)));
		char tail[64];
		snprintf(tail, sizeof(tail), ";%s\n", c.text);
		KT_EXPECT_TRUE(ends_with(out, tail));
	}
	static char big[LOG_LINE_MAX + 1];
	memset(big, 'x', sizeof(big));
	loff_t pos = 0;
	KT_EXPECT_EQ(vfs_write(w, big, sizeof(big), &pos), (ssize_t)-EINVAL);
	close(w);
	close(r);
}

KTEST_AT(KT_STAGE_MOUNTS, kernel_kmsg, reading_needs_the_rights_of_reading_the_log)
{
	nodes t;
	unprivileged u;
	/* Open to everybody unless restricted, as reading all through syslog is. */
	KT_EXPECT_EQ(open_error(t.open(MEM, KMSG, O_RDONLY)), 0);
	dmesg_restrict = 1;
	KT_EXPECT_EQ(open_error(t.open(MEM, KMSG, O_RDONLY)), (long)-EPERM);
	KT_EXPECT_EQ(open_error(t.open(MEM, KMSG, O_RDWR)), (long)-EPERM);
	KT_EXPECT_EQ(open_error(t.open(MEM, KMSG, O_WRONLY)), 0);
	test_cred().cap_effective.cap[1] |= 1u << (CAP_SYSLOG - 32);
	KT_EXPECT_EQ(open_error(t.open(MEM, KMSG, O_RDONLY)), 0);
}
