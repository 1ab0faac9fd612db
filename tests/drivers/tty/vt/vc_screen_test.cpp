/*
 * The screen-memory devices on hand-made consoles in the last slots of
 * vc_cons: the exact bytes of both forms at any offset, writes that
 * change cells and the cursor, seek limits, the minors that follow the
 * shown console, consoles that are missing or go away, change
 * notification by poll and SIGIO, and the nodes of each console.
 */
#include <qarno/cdev.h>
#include <qarno/console.h>
#include <qarno/console_struct.h>
#include <qarno/fcntl.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/vt_kern.h>
#include "tests/drivers/char/chardev_fixture.h"
#include "tests/drivers/tty/vt/recording_consw.h"
#include "tests/fs/pipe_fixture.h"
#include "tests/kernel/settle.h"
#include "tests/ktest/signals.h"

using namespace chardevt;

namespace {

constexpr unsigned VCS = 7, ATTR = 128;
constexpr int A = MAX_NR_CONSOLES - 2, B = MAX_NR_CONSOLES - 1;

/* Cell i of a console made with first character c0: character c0 + i, attribute 0x10 + i. */
u16 cell(char c0, unsigned i) { return (u16)((u8)(c0 + i) | ((0x10 + i) & 0xff) << 8); }

/*
 * Consoles A and B of rows x cols on the recording back-end with cursors
 * (1, 2) and (0, 0), A's cells from 'a', B's from 'A'; neither is shown
 * unless show() makes it so. Everything changed is put back at the end.
 */
struct screens {
	vc_record *vc[2];
	int saved_fg = fg_console;
	vc_record *saved_shown = master_display_fg;
	vc_record *saved[2] = { vc_cons[A].d, vc_cons[B].d };
	const consw *saved_map[2] = { con_driver_map[A], con_driver_map[B] };

	screens(unsigned rows = 3, unsigned cols = 4)
	{
		vtrec::cfg = {};
		vtrec::cfg.rows = rows;
		vtrec::cfg.cols = cols;
		console_lock();
		master_display_fg = nullptr;
		for (int k = 0; k < 2; k++) {
			int num = k ? B : A;
			con_driver_map[num] = &vtrec::recording_con;
			vc_record *v = static_cast<vc_record *>(kmalloc(sizeof(vc_record), GFP_KERNEL | __GFP_ZERO));
			visual_init(v, num, 1);
			v->screenbuf = static_cast<u16 *>(kmalloc(v->screenbuf_size, GFP_KERNEL));
			vc_init(v, v->rows, v->cols, 1);
			for (unsigned i = 0; i < rows * cols; i++)
				v->screenbuf[i] = cell(k ? 'A' : 'a', i);
			gotoxy(v, k ? 0 : 1, k ? 0 : 2);
			vc_cons[num].d = vc[k] = v;
		}
		console_unlock();
	}
	~screens()
	{
		console_lock();
		fg_console = saved_fg;
		master_display_fg = saved_shown;
		for (int k = 0; k < 2; k++) {
			vc_cons[k ? B : A].d = saved[k];
			con_driver_map[k ? B : A] = saved_map[k];
		}
		console_unlock();
		for (vc_record *v : vc) {
			kfree(v->screenbuf);
			kfree(v);
		}
		vtrec::cfg = {};
	}
	void show(int k)
	{
		console_lock();
		fg_console = k ? B : A;
		master_display_fg = vc[k];
		console_unlock();
	}
};

/* Minors of console A's devices. */
constexpr unsigned CHARS_A = A + 1, ATTRS_A = ATTR + A + 1;

ssize_t read_at(file *f, loff_t pos, u8 *buf, size_t n)
{
	f->f_pos = pos;
	return vfs_read(f, reinterpret_cast<char *>(buf), n, &f->f_pos);
}

ssize_t write_at(file *f, loff_t pos, const void *buf, size_t n)
{
	f->f_pos = pos;
	return vfs_write(f, static_cast<const char *>(buf), n, &f->f_pos);
}

struct read_case {
	unsigned minor;
	loff_t pos;
	size_t count;
	const char *want; /* the bytes read */
	size_t len;
};

/* A 3x4 console 'a'.. with attributes 0x10.. and the cursor at column 1, row 2. */
const read_case reads[] = {
	{ CHARS_A, 0, 12, "abcdefghijkl", 12 },
	{ CHARS_A, 3, 3, "def", 3 },		      /* across a row end */
	{ CHARS_A, 10, 10, "kl", 2 },		      /* cut at the end */
	{ CHARS_A, 12, 4, "", 0 },		      /* at the end */
	{ CHARS_A, 100, 4, "", 0 },		      /* past it */
	{ ATTRS_A, 0, 4, "\x03\x04\x01\x02", 4 },     /* rows, columns, x, y */
	{ ATTRS_A, 2, 4, "\x01\x02" "a\x10", 4 },     /* header tail, then a cell */
	{ ATTRS_A, 5, 3, "\x10" "b\x11", 3 },	      /* odd offset: an attribute first */
	{ ATTRS_A, 8, 5, "c\x12" "d\x13" "e", 5 },
	{ ATTRS_A, 26, 8, "l\x1b", 2 },
	{ ATTRS_A, 27, 1, "\x1b", 1 },
	{ ATTRS_A, 28, 1, "", 0 },
};

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, drivers_vcs, reads_give_the_exact_bytes_of_both_forms_at_any_offset)
{
	nodes t;
	screens s;
	for (const read_case &c : reads) {
		file *f = t.open(VCS, c.minor, O_RDONLY);
		KT_ASSERT_FALSE(IS_ERR(f));
		u8 got[16];
		memset(got, 0xee, sizeof(got));
		ssize_t n = read_at(f, c.pos, got, c.count);
		KT_EXPECT_EQ(n, (ssize_t)c.len);
		KT_EXPECT_MEMEQ(got, c.want, c.len);
		KT_EXPECT_EQ(f->f_pos, c.len ? c.pos + (loff_t)c.len : c.pos);
		if (n != (ssize_t)c.len || memcmp(got, c.want, c.len))
			printk("minor %u at %lld for %u\n", c.minor, (long long)c.pos, (unsigned)c.count);
		close(f);
	}
}

/* A read and a write over several bounce pages from odd offsets, then the 80x25 geometry and its size. */
KTEST_AT(KT_STAGE_MOUNTS, drivers_vcs, long_transfers_cross_pages_and_the_size_follows_the_geometry)
{
	nodes t;
	{
		screens s(50, 100);
		file *f = t.open(VCS, ATTRS_A);
		KT_ASSERT_FALSE(IS_ERR(f));
		constexpr size_t N = 4 + 2 * 5000 - 1;
		u8 *got = static_cast<u8 *>(kmalloc(N, GFP_KERNEL));
		KT_EXPECT_EQ(read_at(f, 1, got, N + 10), (ssize_t)N);
		KT_EXPECT_EQ(got[0], 100);
		bool same = true;
		for (size_t k = 3; k < N; k++) {
			u16 c = cell('a', (unsigned)(k - 3) / 2);
			same &= got[k] == ((k - 3) & 1 ? c >> 8 : c & 0xff);
		}
		KT_EXPECT_TRUE(same);
		/* A write as long from an odd offset: each pass starts at an odd byte. */
		constexpr size_t W = N - 4; /* to the end */
		for (size_t k = 0; k < W; k++)
			got[k] = (u8)(k * 7);
		KT_EXPECT_EQ(write_at(f, 5, got, N), (ssize_t)W);
		same = (s.vc[0]->screenbuf[0] & 0xff) == 'a';
		for (size_t k = 0; k < W; k++) {
			u16 c = s.vc[0]->screenbuf[(k + 1) / 2];
			same &= (u8)(k * 7) == (k & 1 ? c & 0xff : c >> 8);
		}
		KT_EXPECT_TRUE(same);
		kfree(got);
		close(f);
	}
	screens s(25, 80);
	file *f = t.open(VCS, ATTRS_A, O_RDONLY);
	KT_ASSERT_FALSE(IS_ERR(f));
	u8 head[4];
	KT_EXPECT_EQ(read_at(f, 0, head, 4), 4l);
	KT_EXPECT_MEMEQ(head, "\x19\x50\x01\x02", 4);
	KT_EXPECT_EQ(vfs_llseek(f, 0, 2), 4004ll);
	close(f);
	f = t.open(VCS, CHARS_A, O_RDONLY);
	KT_EXPECT_EQ(vfs_llseek(f, 0, 2), 2000ll);
	close(f);
}

KTEST_AT(KT_STAGE_MOUNTS, drivers_vcs, seeks_stay_within_the_file)
{
	nodes t;
	screens s;
	file *f = t.open(VCS, ATTRS_A, O_RDONLY);
	KT_ASSERT_FALSE(IS_ERR(f));
	struct {
		loff_t from, offset;
		int whence;
		loff_t want;
	} seeks[] = {
		{ 0, 28, 0, 28 },  { 0, 29, 0, -EINVAL }, { 0, -1, 0, -EINVAL }, { 10, 5, 1, 15 },
		{ 10, -11, 1, -EINVAL }, { 0, -28, 2, 0 }, { 0, 1, 2, -EINVAL }, { 0, 0, 3, -EINVAL },
	};
	for (const auto &c : seeks) {
		f->f_pos = c.from;
		KT_EXPECT_EQ(vfs_llseek(f, c.offset, c.whence), c.want);
		KT_EXPECT_EQ(f->f_pos, c.want < 0 ? c.from : c.want);
	}
	close(f);
}

/* Console A's cell i as it now is. */
#define CELL(s, i) ((s).vc[0]->screenbuf[i])

KTEST_AT(KT_STAGE_MOUNTS, drivers_vcs, writes_change_cells_and_the_cursor_of_a_numbered_console)
{
	nodes t;
	screens s;
	file *c = t.open(VCS, CHARS_A), *a = t.open(VCS, ATTRS_A);
	KT_ASSERT_FALSE(IS_ERR(c));
	KT_ASSERT_FALSE(IS_ERR(a));
	/* Characters only, across a row end, attributes kept. */
	KT_EXPECT_EQ(write_at(c, 3, "XY", 2), 2l);
	KT_EXPECT_EQ(CELL(s, 3), (u16)(0x1300 | 'X'));
	KT_EXPECT_EQ(CELL(s, 4), (u16)(0x1400 | 'Y'));
	KT_EXPECT_EQ(c->f_pos, 5ll);
	/* Cut at the end; at the end nothing; past it refused. */
	KT_EXPECT_EQ(write_at(c, 11, "ZZZ", 3), 1l);
	KT_EXPECT_EQ(CELL(s, 11), (u16)(0x1b00 | 'Z'));
	KT_EXPECT_EQ(write_at(c, 12, "Z", 1), 0l);
	KT_EXPECT_EQ(write_at(c, 13, "Z", 1), (long)-EINVAL);

	/* Odd offset: the attribute of cell 0, then cell 1 whole, then the character of cell 2. */
	KT_EXPECT_EQ(write_at(a, 5, "\x77" "p\x66" "q", 4), 4l);
	KT_EXPECT_EQ(CELL(s, 0), (u16)(0x7700 | 'a'));
	KT_EXPECT_EQ(CELL(s, 1), (u16)(0x6600 | 'p'));
	KT_EXPECT_EQ(CELL(s, 2), (u16)(0x1200 | 'q'));
	KT_EXPECT_EQ(CELL(s, 5), cell('a', 5));

	/* The header: rows and columns ignored, the cursor moved, kept on the screen. */
	KT_EXPECT_EQ(write_at(a, 0, "\x09\x09\x03\x00", 4), 4l);
	KT_EXPECT_EQ(s.vc[0]->rows, 3u);
	KT_EXPECT_EQ(s.vc[0]->cols, 4u);
	KT_EXPECT_EQ(s.vc[0]->x, 3u);
	KT_EXPECT_EQ(s.vc[0]->y, 0u);
	KT_EXPECT_EQ(write_at(a, 2, "\x01", 1), 1l);
	KT_EXPECT_EQ(s.vc[0]->x, 1u);
	KT_EXPECT_EQ(s.vc[0]->y, 0u);
	/* Through the shown console's device the cursor stays; the cells change and are drawn. */
	vtrec::clear_log();
	KT_EXPECT_EQ(write_at(a, 4, "k", 1), 1l);
	KT_EXPECT_EQ(vtrec::count(vtrec::OP_PUTCS), 0); /* not shown: nothing drawn */
	s.show(0);
	file *shown = t.open(VCS, ATTR);
	KT_ASSERT_FALSE(IS_ERR(shown));
	vtrec::clear_log();
	KT_EXPECT_EQ(write_at(shown, 2, "\x02\x02" "k\x55", 4), 4l);
	KT_EXPECT_EQ(s.vc[0]->x, 1u);
	KT_EXPECT_EQ(s.vc[0]->y, 0u);
	KT_EXPECT_EQ(CELL(s, 0), (u16)(0x5500 | 'k'));
	const vtrec::op_record *drawn = vtrec::nth(vtrec::OP_PUTCS);
	KT_ASSERT_NOT_NULL(drawn);
	KT_EXPECT_EQ(drawn->a[0], 1); /* one cell at row 0, column 0 */
	KT_EXPECT_EQ(drawn->a[1], 0);
	KT_EXPECT_EQ(drawn->a[2], 0);
	KT_EXPECT_EQ(drawn->cells[0], (u16)(0x5500 | 'k'));
	close(shown);
	close(a);
	close(c);
}

KTEST_AT(KT_STAGE_MOUNTS, drivers_vcs, minors_0_and_128_follow_the_shown_console_and_its_view)
{
	nodes t;
	screens s;
	s.show(1);
	file *c = t.open(VCS, 0), *a = t.open(VCS, ATTR), *own = t.open(VCS, B + 1);
	KT_ASSERT_FALSE(IS_ERR(c));
	KT_ASSERT_FALSE(IS_ERR(a));
	KT_ASSERT_FALSE(IS_ERR(own));
	u8 got[8];
	KT_EXPECT_EQ(read_at(c, 0, got, 2), 2l);
	KT_EXPECT_MEMEQ(got, "AB", 2);
	s.show(0);
	KT_EXPECT_EQ(read_at(a, 0, got, 6), 6l);
	KT_EXPECT_MEMEQ(got, "\x03\x04\x01\x02" "a\x10", 6);
	/* Scrolled back by a row: the shown devices read the view, the numbered ones the screen. */
	s.show(1);
	s.vc[1]->visible_origin += s.vc[1]->row_bytes;
	KT_EXPECT_EQ(read_at(c, 0, got, 2), 2l);
	KT_EXPECT_MEMEQ(got, "EF", 2);
	KT_EXPECT_EQ(read_at(own, 0, got, 2), 2l);
	KT_EXPECT_MEMEQ(got, "AB", 2);
	close(own);
	close(a);
	close(c);
}

KTEST_AT(KT_STAGE_MOUNTS, drivers_vcs, a_missing_or_freed_console_gives_enxio)
{
	nodes t;
	screens s;
	KT_EXPECT_EQ(open_error(t.open(VCS, A)), (long)-ENXIO);	     /* the slot below A is free */
	KT_EXPECT_EQ(open_error(t.open(VCS, ATTR + 64)), (long)-ENXIO); /* past the last console */
	file *f = t.open(VCS, ATTRS_A);
	KT_ASSERT_FALSE(IS_ERR(f));
	console_lock();
	vc_cons[A].d = nullptr;
	console_unlock();
	u8 got[4];
	KT_EXPECT_EQ(read_at(f, 0, got, 4), (long)-ENXIO);
	KT_EXPECT_EQ(write_at(f, 0, got, 4), (long)-ENXIO);
	KT_EXPECT_EQ(vfs_llseek(f, 0, 0), (loff_t)-ENXIO);
	close(f);
}

namespace {

constexpr unsigned READY = DEFAULT_POLLMASK, CHANGED = DEFAULT_POLLMASK | POLLPRI | POLLERR;

unsigned poll_now(file *f) { return f->f_op->poll(f, nullptr); }

void screen_updated(vc_record *vc)
{
	console_lock();
	vcs_scr_updated(vc);
	console_unlock();
}


struct poller {
	int fd;
	bool done;
	pollfd p;
};

int poller_main(void *arg)
{
	poller *w = static_cast<poller *>(arg);
	w->p = { w->fd, POLLPRI, 0 };
	do_sys_poll(&w->p, 1, nullptr);
	w->done = true;
	do_exit(0);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, drivers_vcs, poll_reports_an_update_until_a_read_has_seen_it)
{
	nodes t;
	screens s;
	file *f = t.open(VCS, ATTRS_A), *shown = t.open(VCS, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	KT_ASSERT_FALSE(IS_ERR(shown));
	KT_EXPECT_EQ(poll_now(f), CHANGED);
	u8 got[4];
	KT_EXPECT_EQ(read_at(f, 0, got, 0), 0l); /* an empty read sees nothing */
	KT_EXPECT_EQ(poll_now(f), CHANGED);
	KT_EXPECT_EQ(read_at(f, 0, got, 4), 4l);
	KT_EXPECT_EQ(poll_now(f), READY);
	screen_updated(s.vc[1]);
	KT_EXPECT_EQ(poll_now(f), READY);
	screen_updated(s.vc[0]);
	KT_EXPECT_EQ(poll_now(f), CHANGED);
	/* A write through the device tells the chain too. */
	KT_EXPECT_EQ(read_at(f, 0, got, 4), 4l);
	KT_EXPECT_EQ(write_at(f, 4, "z", 1), 1l);
	KT_EXPECT_EQ(poll_now(f), CHANGED);

	/* The shown console's device hears of whichever console is shown. */
	s.show(1);
	KT_EXPECT_EQ(poll_now(shown), CHANGED);
	KT_EXPECT_EQ(read_at(shown, 0, got, 1), 1l);
	screen_updated(s.vc[0]);
	KT_EXPECT_EQ(poll_now(shown), READY);
	screen_updated(s.vc[1]);
	KT_EXPECT_EQ(poll_now(shown), CHANGED);
	close(shown);
	close(f);
}

KTEST_AT(KT_STAGE_MOUNTS, drivers_vcs, a_sleeping_poll_and_the_async_owner_hear_of_an_update)
{
	nodes t;
	screens s;
	file *f = t.open(VCS, CHARS_A);
	KT_ASSERT_FALSE(IS_ERR(f));
	/* Turning notification off on a file without a record makes none. */
	KT_EXPECT_EQ(f->f_op->fasync(3, f, 0), 0);
	KT_EXPECT_NULL(f->private_data);
	u8 got[1];
	KT_EXPECT_EQ(poll_now(f), CHANGED);
	KT_EXPECT_EQ(read_at(f, 0, got, 1), 1l);

	int fd = get_unused_fd();
	fd_install(fd, get_file(f));
	poller w = { fd, false, {} };
	long nr = pipet::start_task(poller_main, &w);
	KT_ASSERT_TRUE(nr > 0);
	sleept::settle();
	KT_EXPECT_FALSE(w.done);
	screen_updated(s.vc[0]);
	sleept::settle();
	KT_EXPECT_TRUE(w.done);
	KT_EXPECT_EQ(w.p.revents, (short)(POLLPRI | POLLERR));
	KT_EXPECT_TRUE(pipet::reap(nr));
	sys_close(fd);

	task_struct *me = get_current();
	ktsig::took(SIGIO);
	KT_ASSERT_EQ(f->f_op->fasync(3, f, 1), 1);
	KT_EXPECT_EQ(__f_setown(f, me->pids[PIDTYPE_PID].pid, PIDTYPE_PID, 1), 0);
	screen_updated(s.vc[1]);
	KT_EXPECT_FALSE(ktsig::took(SIGIO));
	screen_updated(s.vc[0]);
	KT_EXPECT_TRUE(ktsig::took(SIGIO));
	f->f_op->fasync(3, f, 0);
	f_delown(f);
	screen_updated(s.vc[0]);
	KT_EXPECT_FALSE(ktsig::took(SIGIO));
	ktsig::reset();
	close(f);
}

KTEST_AT(KT_STAGE_MOUNTS, drivers_vcs, each_console_gets_its_two_nodes_and_loses_them)
{
	nodes t;
	KT_ASSERT_EQ(t.mount_dev(), 0);
	struct {
		const char *name;
		unsigned minor;
	} boot[] = { { "/dev/vcs", 0 }, { "/dev/vcsa", 128 }, { "/dev/vcs1", 1 }, { "/dev/vcsa1", 129 } };
	for (const auto &n : boot) {
		inode *i = t.at(n.name);
		KT_EXPECT_NOT_NULL(i);
		if (i)
			KT_EXPECT_EQ(i->i_rdev, MKDEV(VCS, n.minor));
	}
	KT_EXPECT_NULL(t.at("/dev/vcs6"));
	vcs_make_sysfs(5);
	inode *c = t.at("/dev/vcs6"), *a = t.at("/dev/vcsa6");
	KT_ASSERT_NOT_NULL(c);
	KT_ASSERT_NOT_NULL(a);
	KT_EXPECT_EQ(c->i_rdev, MKDEV(VCS, 6));
	KT_EXPECT_EQ(a->i_rdev, MKDEV(VCS, 134));
	vcs_remove_sysfs(5);
	KT_EXPECT_NULL(t.at("/dev/vcs6"));
	KT_EXPECT_NULL(t.at("/dev/vcsa6"));
	KT_EXPECT_NOT_NULL(t.at("/dev/vcs1"));
}

/* A buffer user space cannot reach: nothing moves and the position stays. */
KTEST_AT(KT_STAGE_MOUNTS, drivers_vcs, an_unreachable_buffer_gives_efault)
{
	nodes t;
	screens s;
	file *f = t.open(VCS, ATTRS_A);
	KT_ASSERT_FALSE(IS_ERR(f));
	set_addr_limit(USER_ADDR_LIMIT);
	char *bad = reinterpret_cast<char *>(USER_ADDR_LIMIT - 8);
	KT_EXPECT_EQ(read_at(f, 6, reinterpret_cast<u8 *>(bad), 16), (long)-EFAULT);
	KT_EXPECT_EQ(f->f_pos, 6ll);
	KT_EXPECT_EQ(write_at(f, 6, bad, 16), (long)-EFAULT);
	KT_EXPECT_EQ(f->f_pos, 6ll);
	set_addr_limit(KERNEL_ADDR_LIMIT);
	KT_EXPECT_EQ(CELL(s, 1), cell('a', 1));
	close(f);
}
