/*
 * Sequential files read, seeked and read at a position by user space
 * through the o32 entry, over an iterator of numbered records; and the
 * output helpers' texts and overflow rule on small buffers.
 */
#include <qarno/bitmap.h>
#include <qarno/ktest.h>
#include <qarno/list.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include "file_fixture.h"
#include "tree_fixture.h"
#include "tests/ktest/exported.h"

using namespace filet;

namespace {

/* Records 0..nrec-1: record i is len(i) - 1 bytes of 'a' + i, then a newline. */
int nrec;
int rec_len;
int big_rec = -1, big_len; /* one record of another length */
int fail_at = -1;          /* show of this record fails with -EIO */
bool skip_odd;
int shows, starts, stops;

int len_of(int i) { return i == big_rec ? big_len : rec_len; }

void *r_start(seq_file *, loff_t *pos)
{
	starts++;
	return *pos < nrec ? reinterpret_cast<void *>(*pos + 16) : nullptr;
}

void *r_next(seq_file *, void *, loff_t *pos)
{
	++*pos;
	return *pos < nrec ? reinterpret_cast<void *>(*pos + 16) : nullptr;
}

void r_stop(seq_file *, void *) { stops++; }

int r_show(seq_file *m, void *v)
{
	int i = (long)v - 16;
	shows++;
	if (i == fail_at)
		return -EIO;
	for (int k = 0; k < len_of(i) - 1; k++)
		seq_putc(m, 'a' + i);
	seq_putc(m, '\n');
	return skip_odd && (i & 1) ? SEQ_SKIP : 0;
}

const seq_operations rec_ops = { r_start, r_stop, r_next, r_show };

int rec_open(inode *, file *f) { return seq_open(f, &rec_ops); }

const file_operations seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = rec_open,
	.release = seq_release,
};

int one_show(seq_file *m, void *) { return seq_printf(m, "one %s\n", static_cast<const char *>(m->private_data)); }
int one_open(inode *, file *f) { return single_open(f, one_show, const_cast<char *>("record")); }

const file_operations single_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = one_open,
	.release = single_release,
};

/* A sequential file opened at the lowest descriptor, as open sets it up. */
int open_seq(const file_operations *fops = &seq_fops)
{
	file *f = mem_file(FMODE_READ | FMODE_LSEEK | FMODE_PREAD | FMODE_PWRITE);
	f->f_op = fops;
	if (fops->open(&ino, f))
		return -1;
	int fd = get_unused_fd_flags(0);
	fd_install(fd, f);
	return fd;
}

seq_file *seq_of(int fd) { return static_cast<seq_file *>(files_fdtable(get_current()->files)->fd[fd]->private_data); }

struct records {
	records(int n, int len)
	{
		nrec = n;
		rec_len = len;
		big_rec = fail_at = -1;
		skip_odd = false;
		shows = starts = stops = 0;
	}
};

long rd(int fd, size_t off, size_t n) { return call(4003, fd, ua(off), n); }

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, fs_seq_file, tiny_reads_hand_out_each_record_once)
{
	files_up up;
	user u;
	records r(3, 10);
	int fd = open_seq();
	KT_ASSERT_EQ(fd, 0);
	KT_EXPECT_FALSE(files_fdtable(get_current()->files)->fd[fd]->f_mode & FMODE_PWRITE);
	for (int k = 0; k < 10; k++)
		KT_EXPECT_EQ(rd(fd, 3 * k, 3), 3l);
	/* The fourth read was the last byte of record 0 and two of record 1. */
	KT_EXPECT_MEMEQ(umem + 9, "\nbb", 3);
	KT_EXPECT_MEMEQ(umem, "aaaaaaaaa\nbbbbbbbbb\ncccccccccc", 29);
	KT_EXPECT_EQ(umem[29], '\n');
	KT_EXPECT_EQ(rd(fd, 100, 3), 0l);
	KT_EXPECT_EQ(shows, 3);
	KT_EXPECT_EQ(starts, stops);
	KT_EXPECT_EQ(call(4019, fd, 0, SEEK_CUR), 30l);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_seq_file, a_record_that_does_not_fit_doubles_the_buffer)
{
	files_up up;
	user u;
	static const struct {
		int len;     /* of record 1, its last byte by seq_putc */
		size_t size; /* the buffer after reading it */
	} cases[] = {
		{ 5000, 8192 },
		{ 4095, 4096 },
		{ 4096, 8192 }, /* the newline filled the last free byte: an overflow */
	};
	static char want[5000];
	for (const auto &c : cases) {
		records r(2, 10);
		big_rec = 1;
		big_len = c.len;
		int fd = open_seq();
		KT_EXPECT_EQ(rd(fd, 0, 10), 10l);
		KT_EXPECT_EQ(rd(fd, 0, 8000), (long)c.len);
		memset(want, 'b', c.len - 1);
		want[c.len - 1] = '\n';
		KT_EXPECT_MEMEQ(umem, want, c.len);
		KT_EXPECT_EQ(seq_of(fd)->size, c.size);
		KT_EXPECT_EQ(rd(fd, 0, 10), 0l);
		KT_EXPECT_EQ(starts, stops);
		call(4006, fd);
	}
	/* A later open starts again at one page. */
	records r(1, 10);
	int fd = open_seq();
	KT_EXPECT_EQ(rd(fd, 0, 100), 10l);
	KT_EXPECT_EQ(seq_of(fd)->size, 4096u);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_seq_file, skipped_records_leave_no_text)
{
	files_up up;
	user u;
	records r(5, 3);
	skip_odd = true;
	int fd = open_seq();
	KT_EXPECT_EQ(rd(fd, 0, 100), 9l);
	KT_EXPECT_MEMEQ(umem, "aa\ncc\nee\n", 9);
	/* The same with one record per read. */
	records r2(5, 3);
	skip_odd = true;
	int fd2 = open_seq();
	KT_EXPECT_EQ(rd(fd2, 0, 3), 3l);
	KT_EXPECT_EQ(rd(fd2, 3, 3), 3l);
	KT_EXPECT_EQ(rd(fd2, 6, 3), 3l);
	KT_EXPECT_EQ(rd(fd2, 9, 3), 0l);
	KT_EXPECT_MEMEQ(umem, "aa\ncc\nee\n", 9);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_seq_file, seeks_and_positioned_reads_rebuild_from_the_first_record)
{
	files_up up;
	user u;
	records r(4, 5);
	int fd = open_seq();
	KT_EXPECT_EQ(call(4019, fd, 7, SEEK_SET), 7l);
	KT_EXPECT_EQ(shows, 2); /* records 0 and 1 walked to find byte 7 */
	KT_EXPECT_EQ(rd(fd, 0, 6), 6l);
	KT_EXPECT_MEMEQ(umem, "bb\nccc", 6);
	KT_EXPECT_EQ(call(4019, fd, 2, SEEK_CUR), 15l);
	KT_EXPECT_EQ(rd(fd, 0, 5), 5l);
	KT_EXPECT_MEMEQ(umem, "dddd\n", 5);
	/* Refused seeks change nothing. */
	KT_EXPECT_EQ(call(4019, fd, 0, SEEK_END), -EINVAL);
	KT_EXPECT_EQ(call(4019, fd, -30, SEEK_CUR), -EINVAL);
	KT_EXPECT_EQ(call(4019, fd, 0, SEEK_CUR), 20l);

	/* pread64 at 3: rebuilt; the file position stays. */
	shows = 0;
	KT_EXPECT_EQ(call(4200, fd, ua(0), 4, 0, 3, 0), 4l);
	KT_EXPECT_MEMEQ(umem, "a\nbb", 4);
	KT_EXPECT_EQ(shows, 2);
	/* A seek to where that read ended costs nothing; reading on continues. */
	shows = 0;
	KT_EXPECT_EQ(call(4019, fd, 7, SEEK_SET), 7l);
	KT_EXPECT_EQ(shows, 0);
	KT_EXPECT_EQ(rd(fd, 0, 3), 3l);
	KT_EXPECT_MEMEQ(umem, "bb\n", 3);
	/* Past the end: nothing to read. */
	KT_EXPECT_EQ(call(4019, fd, 100, SEEK_SET), 100l);
	KT_EXPECT_EQ(rd(fd, 0, 3), 0l);
	KT_EXPECT_EQ(starts, stops);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_seq_file, iterator_errors_end_the_read_after_what_was_copied)
{
	files_up up;
	user u;
	records r(4, 5);
	fail_at = 2;
	int fd = open_seq();
	KT_EXPECT_EQ(rd(fd, 0, 100), 10l);
	KT_EXPECT_EQ(rd(fd, 0, 100), -EIO);
	/* A seek across the failing record resets the state to the start. */
	KT_EXPECT_EQ(call(4019, fd, 12, SEEK_SET), -EIO);
	KT_EXPECT_EQ(call(4019, fd, 0, SEEK_CUR), 0l);
	KT_EXPECT_EQ(rd(fd, 0, 5), 5l);
	KT_EXPECT_MEMEQ(umem, "aaaa\n", 5);
	/* A buffer user space cannot write. */
	KT_EXPECT_EQ(call(4003, fd, 0x100, 5), -EFAULT);
	KT_EXPECT_EQ(starts, stops);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_seq_file, a_single_record_file_ends_after_its_record)
{
	files_up up;
	user u;
	int fd = open_seq(&single_fops);
	KT_EXPECT_EQ(rd(fd, 0, 4), 4l);
	KT_EXPECT_EQ(rd(fd, 4, 100), 7l);
	KT_EXPECT_MEMEQ(umem, "one record\n", 11);
	KT_EXPECT_EQ(rd(fd, 0, 100), 0l);
	KT_EXPECT_EQ(call(4019, fd, 4, SEEK_SET), 4l);
	KT_EXPECT_EQ(rd(fd, 0, 100), 7l);
	KT_EXPECT_MEMEQ(umem, "record\n", 7);
}

namespace {

/* A buffer of size bytes holding count of them already. */
struct small {
	char buf[32];
	seq_file m = {};
	small(size_t size, size_t count = 0)
	{
		memset(buf, '.', sizeof(buf));
		m.buf = buf;
		m.size = size;
		m.count = count;
	}
	bool holds(const char *s) { return m.count == strlen(s) && !memcmp(buf, s, m.count); }
};

} // namespace

KTEST(fs_seq_file, output_helpers_append_whole_texts_or_mark_overflow)
{
	{
		small s(16);
		KT_EXPECT_EQ(seq_escape(&s.m, "a b", " \t\n\\"), 0);
		KT_EXPECT_EQ(seq_put_decimal_ll(&s.m, ' ', -5), 0);
		KT_EXPECT_EQ(seq_put_decimal_ull(&s.m, 0, 7), 0);
		KT_EXPECT_EQ(seq_put_decimal_ull(&s.m, ',', 1234), 0);
		KT_EXPECT_TRUE(s.holds("a\\040b -57,1234"));
	}
	unsigned long bits[2] = { 0x8f, 0x1 };
	{
		small s(32);
		KT_EXPECT_EQ(seq_bitmap(&s.m, bits, 33), 0);
		KT_EXPECT_EQ(seq_putc(&s.m, ' '), 0);
		KT_EXPECT_EQ(seq_bitmap_list(&s.m, bits, 33), 0);
		KT_EXPECT_TRUE(s.holds("1,0000008f 0-3,7,32"));
	}
	/* Each either fits whole or leaves count == size and returns -1. */
	static const struct {
		size_t size, count;
		int (*put)(seq_file *);
		int result;
		size_t after;
	} cases[] = {
		{ 8, 3, [](seq_file *m) { return seq_puts(m, "abcd"); }, 0, 7 },
		{ 8, 3, [](seq_file *m) { return seq_puts(m, "abcde"); }, -1, 8 },   /* would leave no free byte */
		{ 8, 7, [](seq_file *m) { return seq_putc(m, 'x'); }, 0, 8 },        /* the last byte */
		{ 8, 8, [](seq_file *m) { return seq_putc(m, 'x'); }, -1, 8 },
		{ 8, 3, [](seq_file *m) { return seq_printf(m, "%d", 1234); }, 0, 7 },
		{ 8, 3, [](seq_file *m) { return seq_printf(m, "%d", 12345); }, -1, 8 },
		{ 8, 5, [](seq_file *m) { return seq_escape(m, " ", " "); }, -1, 8 }, /* three bytes for four */
		{ 8, 4, [](seq_file *m) { return seq_escape(m, " ", " "); }, 0, 8 },
		{ 8, 5, [](seq_file *m) { return seq_escape(m, "abcdef", " "); }, 0, 8 }, /* cut at the end: overflow */
		{ 8, 6, [](seq_file *m) { return seq_put_decimal_ull(m, ' ', 1); }, -1, 8 },
		{ 8, 5, [](seq_file *m) { return seq_put_decimal_ull(m, ' ', 1); }, 0, 7 },
		{ 8, 5, [](seq_file *m) { return seq_put_decimal_ll(m, ' ', -1); }, -1, 8 },
		{ 8, 4, [](seq_file *m) { return seq_put_decimal_ll(m, ' ', -1); }, 0, 7 },
		{ 8, 4, [](seq_file *m) { return seq_put_decimal_ull(m, 0, 12345); }, -1, 8 },
		{ 8, 0, [](seq_file *m) { unsigned long b = 0xffffffff; return seq_bitmap(m, &b, 32); }, -1, 8 },
	};
	for (const auto &c : cases) {
		small s(c.size, c.count);
		KT_EXPECT_EQ(c.put(&s.m), c.result);
		KT_EXPECT_EQ(s.m.count, c.after);
	}
}

KTEST(fs_seq_file, mangle_path_escapes_downwards_in_one_buffer)
{
	char buf[32];
	/* The path sits at the end; the escaped text moves down to the start. */
	strcpy(buf + 20, "a b");
	char *end = mangle_path(buf, buf + 20, " ");
	KT_ASSERT_NOT_NULL(end);
	KT_EXPECT_EQ(end - buf, 6);
	KT_EXPECT_MEMEQ(buf, "a\\040b", 6);
	/* Too close to the source for an escape. */
	strcpy(buf + 2, "  ");
	KT_EXPECT_NULL(mangle_path(buf, buf + 2, " "));
}

KTEST(fs_seq_file, list_and_hash_list_iterators_count_from_zero)
{
	LIST_HEAD(head);
	list_head e[3];
	for (auto &x : e)
		list_add_tail(&x, &head);
	KT_EXPECT_EQ(seq_list_start(&head, 0), &e[0]);
	KT_EXPECT_EQ(seq_list_start(&head, 2), &e[2]);
	KT_EXPECT_NULL(seq_list_start(&head, 3));
	KT_EXPECT_EQ(seq_list_start_head(&head, 0), &head);
	KT_EXPECT_EQ(seq_list_start_head(&head, 1), &e[0]);
	loff_t pos = 1;
	KT_EXPECT_EQ(seq_list_next(&e[1], &head, &pos), &e[2]);
	KT_EXPECT_NULL(seq_list_next(&e[2], &head, &pos));
	KT_EXPECT_EQ(pos, 3ll);

	hlist_head h = {};
	hlist_node n[2];
	hlist_add_head(&n[1], &h);
	hlist_add_head(&n[0], &h);
	KT_EXPECT_EQ(seq_hlist_start(&h, 1), &n[1]);
	KT_EXPECT_NULL(seq_hlist_start(&h, 2));
	KT_EXPECT_EQ((void *)seq_hlist_start_head(&h, 0), SEQ_START_TOKEN);
	KT_EXPECT_EQ(seq_hlist_start_head(&h, 2), &n[1]);
	pos = 0;
	KT_EXPECT_EQ(seq_hlist_next(SEQ_START_TOKEN, &h, &pos), &n[0]);
	KT_EXPECT_NULL(seq_hlist_next(&n[1], &h, &pos));
	KT_EXPECT_EQ(pos, 2ll);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_seq_file, path_texts_move_down_escaped_or_overflow)
{
	treet::tree t;
	dentry *ab = t.make(t.root, "a b", S_IFDIR | 0755);
	dentry *c = t.make(ab, "c", S_IFREG | 0644);
	dentry *x = t.make(t.root, "x", S_IFDIR | 0755);
	path pc = t.at_path(c), top = t.at_path(t.root), px = t.at_path(x);
	{
		small s(32, 2);
		KT_EXPECT_EQ(seq_path(&s.m, &pc, " "), 9);
		KT_EXPECT_EQ(s.m.count, 11u);
		KT_EXPECT_MEMEQ(s.buf + 2, "/a\\040b/c", 9);
	}
	{
		small s(32);
		KT_EXPECT_EQ(seq_dentry(&s.m, c, " "), 9);
		KT_EXPECT_TRUE(s.holds("/a\\040b/c"));
	}
	{
		small s(32);
		KT_EXPECT_EQ(seq_path_root(&s.m, &pc, &top, "\\"), 0);
		KT_EXPECT_TRUE(s.holds("/a b/c"));
		KT_EXPECT_EQ(seq_path_root(&s.m, &pc, &px, "\\"), SEQ_SKIP);
		KT_EXPECT_EQ(s.m.count, 6u);
	}
	/* Too little room: an overflow, and for the root form a retry in a larger buffer, not an error. */
	static const struct {
		size_t size, count;
	} tight[] = { { 4, 0 }, { 8, 0 }, { 16, 8 }, { 16, 16 } }; /* the text itself, its escape, no room at all */
	for (const auto &c2 : tight) {
		small s(c2.size, c2.count);
		KT_EXPECT_EQ(seq_path(&s.m, &pc, " "), -1);
		KT_EXPECT_EQ(s.m.count, c2.size);
		small r(c2.size, c2.count);
		KT_EXPECT_EQ(seq_path_root(&r.m, &pc, &top, " "), 0);
		KT_EXPECT_EQ(r.m.count, c2.size);
	}
}

/* The files a module publishes in /proc are sequential files like the subsystems' own. */
KTEST(fs_seq_file, the_sequential_file_calls_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(seq_open), OFFERED(seq_read), OFFERED(seq_lseek), OFFERED(seq_release),
		OFFERED(seq_escape), OFFERED(seq_vprintf), OFFERED(seq_printf), OFFERED(mangle_path),
		OFFERED(seq_path), OFFERED(seq_bitmap), OFFERED(seq_bitmap_list), OFFERED(single_open),
		OFFERED(single_release), OFFERED(__seq_open_private), OFFERED(seq_open_private),
		OFFERED(seq_release_private), OFFERED(seq_putc), OFFERED(seq_puts), OFFERED(seq_write),
		OFFERED(seq_put_decimal_ull), OFFERED(seq_put_decimal_ll), OFFERED(seq_list_start),
		OFFERED(seq_list_start_head), OFFERED(seq_list_next), OFFERED(seq_hlist_start),
		OFFERED(seq_hlist_start_head), OFFERED(seq_hlist_next),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
