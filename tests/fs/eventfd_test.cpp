/*
 * eventfd through the o32 entry: the counter's read, write and poll rules
 * at both ends of its range, the in-kernel signal and references, waits
 * that a second task ends, and the descriptor as /proc shows it.
 */
#include <qarno/anon_inodes.h>
#include <qarno/eventfd.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/module.h>
#include <qarno/wait.h>
#include "tests/fs/pipe_fixture.h"
#include "tests/fs/proc/proc_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/signals.h"

using namespace pipet;

namespace {

enum : u32 { NR_EVENTFD = 4319, NR_EVENTFD2 = 4325 };

constexpr u64 MAX = ~0ull;

/* The 8 user bytes at off, as a read left them. */
u64 uval(size_t off)
{
	u64 v;
	memcpy(&v, umem + off, sizeof(v));
	return v;
}

long write_val(int fd, u64 v, u32 len = 8)
{
	memcpy(umem + 512, &v, sizeof(v));
	return call(NR_WRITE, fd, ua(512), len);
}

/* revents of one pollfd polled without waiting. */
long poll_one(int fd)
{
	struct {
		int fd;
		short events, revents;
	} p = { fd, (short)(POLLIN | POLLOUT), 0 };
	memcpy(umem + 768, &p, sizeof(p));
	long n = call(NR_POLL, ua(768), 1, 0);
	memcpy(&p, umem + 768, sizeof(p));
	return n < 0 ? n : p.revents;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_eventfd, reads_take_all_or_one_unit)
{
	files_up up;
	user u;
	/* A counter of 5: five reads of 1 in semaphore mode, else one of 5. */
	static const struct {
		u32 flags;
		int reads;
		u64 each;
	} cases[] = {
		{ EFD_SEMAPHORE | EFD_NONBLOCK, 5, 1 },
		{ EFD_NONBLOCK, 1, 5 },
	};
	for (const auto &c : cases) {
		long fd = call(NR_EVENTFD2, 5, c.flags);
		KT_ASSERT_GE(fd, 0l);
		for (int i = 0; i < c.reads; i++) {
			KT_EXPECT_EQ(call(NR_READ, fd, ua(0), 8), 8l);
			KT_EXPECT_EQ(uval(0), c.each);
		}
		KT_EXPECT_EQ(call(NR_READ, fd, ua(0), 8), -EAGAIN);
		KT_EXPECT_EQ(call(NR_FCNTL, fd, F_GETFL), (long)(O_RDWR | O_NONBLOCK));
		KT_EXPECT_EQ(call(NR_FCNTL, fd, F_GETFD), 0l);
		call(NR_CLOSE, fd);
	}
	/* The old call: flags 0, blocking, no close-on-exec; a longer read takes 8 bytes. */
	long fd = call(NR_EVENTFD, 3);
	KT_ASSERT_GE(fd, 0l);
	KT_EXPECT_EQ(call(NR_FCNTL, fd, F_GETFL), (long)O_RDWR);
	KT_EXPECT_EQ(call(NR_READ, fd, ua(0), 16), 8l);
	KT_EXPECT_EQ(uval(0), 3ull);
	long cfd = call(NR_EVENTFD2, 0, EFD_CLOEXEC);
	KT_EXPECT_EQ(call(NR_FCNTL, cfd, F_GETFD), 1l);
	/* Other flag bits, and the descriptor they would have had is still free. */
	for (u32 bad : (const u32[]){ 0x2u, 0x800u, 0x80000000u })
		KT_EXPECT_EQ(call(NR_EVENTFD2, 0, bad), -EINVAL);
	KT_EXPECT_EQ(call(NR_EVENTFD2, 0, 0), cfd + 1);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_eventfd, writes_stop_below_the_top_and_short_io_is_refused)
{
	files_up up;
	user u;
	long fd = call(NR_EVENTFD2, 0, EFD_NONBLOCK);
	KT_ASSERT_GE(fd, 0l);
	KT_EXPECT_EQ(write_val(fd, MAX), -EINVAL);
	KT_EXPECT_EQ(write_val(fd, 1, 7), -EINVAL);
	KT_EXPECT_EQ(call(NR_READ, fd, ua(0), 7), -EINVAL);
	/* Unmapped user memory on either side. */
	KT_EXPECT_EQ(call(NR_WRITE, fd, ua(8192 + 4096 * 4), 8), -EFAULT);
	KT_EXPECT_EQ(write_val(fd, MAX - 1), 8l);
	KT_EXPECT_EQ(write_val(fd, 1), -EAGAIN);
	/* A write of 0 fits anywhere below the top and changes nothing. */
	KT_EXPECT_EQ(write_val(fd, 0), 8l);
	KT_EXPECT_EQ(write_val(fd, MAX), -EINVAL);
	KT_EXPECT_EQ(call(NR_READ, fd, ua(8192 + 4096 * 4), 8), -EFAULT);
	KT_EXPECT_EQ(call(NR_READ, fd, ua(0), 8), 8l);
	KT_EXPECT_EQ(uval(0), MAX - 1);
	KT_EXPECT_EQ(write_val(fd, 0x1234), 8l);
	KT_EXPECT_EQ(call(NR_READ, fd, ua(0), 8), 8l);
	KT_EXPECT_EQ(uval(0), 0x1234ull);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_eventfd, poll_states_and_the_signal_that_reaches_the_top)
{
	files_up up;
	user u;
	long fd = call(NR_EVENTFD2, 0, EFD_NONBLOCK);
	KT_ASSERT_GE(fd, 0l);
	KT_EXPECT_EQ(poll_one(fd), (long)POLLOUT);
	KT_EXPECT_EQ(write_val(fd, MAX - 2), 8l);
	KT_EXPECT_EQ(poll_one(fd), (long)(POLLIN | POLLOUT));
	KT_EXPECT_EQ(write_val(fd, 1), 8l);
	KT_EXPECT_EQ(poll_one(fd), (long)POLLIN);
	eventfd_ctx *ctx = eventfd_ctx_fdget(fd);
	KT_ASSERT_FALSE(IS_ERR(ctx));
	/* Only the signal path reaches the top: readable and in error. */
	KT_EXPECT_EQ(eventfd_signal(ctx, 5), 1ull);
	KT_EXPECT_EQ(poll_one(fd), (long)(POLLIN | POLLERR));
	KT_EXPECT_EQ(eventfd_signal(ctx, 1), 0ull);
	KT_EXPECT_EQ(call(NR_READ, fd, ua(0), 8), 8l);
	KT_EXPECT_EQ(uval(0), MAX);
	KT_EXPECT_EQ(write_val(fd, 0xFFFFFFFFFFFFFFF0ull), 8l);
	KT_EXPECT_EQ(eventfd_signal(ctx, 0x20), 0xFull);
	KT_EXPECT_EQ(call(NR_READ, fd, ua(0), 8), 8l);
	KT_EXPECT_EQ(uval(0), MAX);
	eventfd_ctx_put(ctx);
}

namespace {

/* A waiter hooked through poll that records each wake-up's key. */
wait_queue_head *hooked_on;
wait_queue_entry hook;
unsigned keys[8];
int nkeys;

int record_key(wait_queue_entry *, unsigned, int, void *key)
{
	if (nkeys < 8)
		keys[nkeys] = (unsigned)(uintptr_t)key;
	nkeys++;
	return 0;
}

void hook_qproc(file *, wait_queue_head *head, poll_table *)
{
	hooked_on = head;
	init_waitqueue_func_entry(&hook, record_key);
	add_wait_queue(head, &hook);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_eventfd, kernel_users_hold_the_counter_past_the_descriptor)
{
	files_up up;
	user u;
	KT_EXPECT_EQ((long)PTR_ERR(eventfd_ctx_fdget(40)), (long)-EBADF);
	KT_EXPECT_EQ((long)PTR_ERR(eventfd_fget(40)), (long)-EBADF);
	KT_ASSERT_EQ(pipe2_at(0, 0), 0l);
	KT_EXPECT_EQ((long)PTR_ERR(eventfd_ctx_fdget(ufd(0, 0))), (long)-EINVAL);
	KT_EXPECT_EQ((long)PTR_ERR(eventfd_fget(ufd(0, 0))), (long)-EINVAL);
	KT_EXPECT_EQ((long)PTR_ERR(eventfd_file_create(0, 0x2)), (long)-EINVAL);
	long fd = call(NR_EVENTFD2, 2, EFD_SEMAPHORE);
	KT_ASSERT_GE(fd, 0l);
	eventfd_ctx *ctx = eventfd_ctx_fdget(fd);
	KT_ASSERT_FALSE(IS_ERR(ctx));
	file *f = eventfd_fget(fd);
	KT_ASSERT_FALSE(IS_ERR(f));
	KT_EXPECT_TRUE(eventfd_ctx_fileget(f) == ctx);
	eventfd_ctx_put(ctx);
	nkeys = 0;
	poll_table pt;
	init_poll_funcptr(&pt, hook_qproc);
	KT_EXPECT_EQ(f->f_op->poll(f, &pt), POLLIN | POLLOUT);
	KT_ASSERT_TRUE(hooked_on != nullptr);
	KT_EXPECT_EQ(eventfd_signal(ctx, 1), 1ull);
	fput(f);
	KT_EXPECT_EQ(call(NR_CLOSE, fd), 0l);
	flush_delayed_fput();
	/* The file is gone, its waiters told so; the counter stays for its holder. */
	u64 v = 9;
	KT_EXPECT_EQ(eventfd_ctx_read(ctx, 0, &v), 0l);
	KT_EXPECT_EQ(v, 1ull);
	KT_ASSERT_EQ(nkeys, 3);
	KT_EXPECT_EQ(keys[0], POLLIN);
	KT_EXPECT_EQ(keys[1], POLLHUP);
	KT_EXPECT_EQ(keys[2], POLLOUT);
	/* Taking a value while leaving the queue: no later wake-up reaches the waiter. */
	KT_EXPECT_EQ(eventfd_ctx_remove_wait_queue(ctx, &hook, &v), 0);
	KT_EXPECT_EQ(v, 1ull);
	KT_EXPECT_EQ(nkeys, 3);
	KT_EXPECT_EQ(eventfd_ctx_read(ctx, 0, &v), 0l);
	KT_EXPECT_EQ(eventfd_signal(ctx, 2), 2ull);
	KT_EXPECT_EQ(nkeys, 3);
	KT_EXPECT_EQ(eventfd_ctx_read(ctx, 1, &v), 0l);
	KT_EXPECT_EQ(eventfd_ctx_read(ctx, 1, &v), 0l);
	KT_EXPECT_EQ(eventfd_ctx_read(ctx, 1, &v), (long)-EAGAIN);
	KT_EXPECT_EQ(v, 0ull);
	init_waitqueue_func_entry(&hook, record_key);
	add_wait_queue(hooked_on, &hook);
	KT_EXPECT_EQ(eventfd_ctx_remove_wait_queue(ctx, &hook, &v), -EAGAIN);
	KT_EXPECT_EQ(v, 0ull);
	eventfd_ctx_put(ctx);
}

namespace {

struct other_side {
	eventfd_ctx *ctx;
	u64 got;
	bool reads; /* else signals 7 */
};

int other_main(void *arg)
{
	other_side *o = static_cast<other_side *>(arg);
	if (o->reads)
		eventfd_ctx_read(o->ctx, 0, &o->got);
	else
		o->got = eventfd_signal(o->ctx, 7);
	do_exit(0);
}

} // namespace

/* The test sleeps on the counter; a kernel task ends the wait from the other side. */
KTEST_AT(KT_STAGE_MOUNTS, fs_eventfd, a_wait_ends_when_the_other_side_moves_or_a_signal_comes)
{
	pipes_up up;
	proct::mounted m;
	long fd = sys_eventfd2(0, 0);
	KT_ASSERT_GE(fd, 0l);
	file *f = eventfd_fget((int)fd);
	KT_ASSERT_FALSE(IS_ERR(f));
	eventfd_ctx *ctx = eventfd_ctx_fileget(f);
	other_side signaller = { ctx, 0, false };
	long nr = start_task(other_main, &signaller);
	KT_ASSERT_GT(nr, 0l);
	u64 v = 0;
	loff_t pos = 0;
	KT_EXPECT_EQ(vfs_read(f, reinterpret_cast<char *>(&v), 8, &pos), 8l);
	KT_EXPECT_EQ(v, 7ull);
	KT_EXPECT_TRUE(reap(nr));
	KT_EXPECT_EQ(signaller.got, 7ull);
	/* A writer at the top waits for a reader to make room. */
	v = MAX - 1;
	KT_EXPECT_EQ(vfs_write(f, reinterpret_cast<char *>(&v), 8, &pos), 8l);
	other_side reader = { ctx, 0, true };
	nr = start_task(other_main, &reader);
	KT_ASSERT_GT(nr, 0l);
	v = 3;
	KT_EXPECT_EQ(vfs_write(f, reinterpret_cast<char *>(&v), 8, &pos), 8l);
	KT_EXPECT_TRUE(reap(nr));
	KT_EXPECT_EQ(reader.got, MAX - 1);
	/* A pending signal ends either wait at once, changing nothing. */
	KT_EXPECT_EQ(eventfd_ctx_read(ctx, 0, &v), 0l);
	KT_EXPECT_EQ(v, 3ull);
	{
		ktsig::handled h(SIGUSR1);
		send_sig(SIGUSR1, get_current(), 1);
		KT_EXPECT_EQ(vfs_read(f, reinterpret_cast<char *>(&v), 8, &pos), (long)-ERESTARTSYS);
		v = MAX - 1;
		KT_EXPECT_EQ(vfs_write(f, reinterpret_cast<char *>(&v), 8, &pos), 8l);
		KT_EXPECT_EQ(vfs_write(f, reinterpret_cast<char *>(&v), 8, &pos), (long)-ERESTARTSYS);
		flush_signals(get_current());
	}
	KT_EXPECT_EQ(eventfd_ctx_read(ctx, 1, &v), 0l);
	KT_EXPECT_EQ(v, MAX - 1);
	eventfd_ctx_put(ctx);
	fput(f);
	sys_close((unsigned)fd);
}

namespace {

module going_mod;
const file_operations going_fops = { .owner = &going_mod };

} // namespace

/* Every anonymous file is a dentry of its own on the one shared inode. */
KTEST_AT(KT_STAGE_MOUNTS, fs_eventfd, the_descriptor_as_proc_shows_it_on_the_shared_inode)
{
	files_up up;
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	long a = sys_eventfd2(0x1234, EFD_NONBLOCK | EFD_CLOEXEC);
	long b = sys_eventfd2(0, 0);
	KT_ASSERT_GE(a, 0l);
	KT_ASSERT_GE(b, 0l);
	char path[48], text[128];
	snprintf(path, sizeof(path), "/proc/self/fdinfo/%ld", a);
	KT_EXPECT_GT(proct::read_file(path, text, sizeof(text)), 0l);
	KT_EXPECT_STREQ(text, "pos:\t0\nflags:\t02000202\neventfd-count:             1234\n");
	snprintf(path, sizeof(path), "/proc/self/fd/%ld", b);
	char link[32] = {};
	KT_EXPECT_EQ(sys_readlink(path, link, sizeof(link)), 20l);
	KT_EXPECT_STREQ(link, "anon_inode:[eventfd]");
	file *fa = fget((unsigned)a), *fb = fget((unsigned)b);
	KT_ASSERT_NOT_NULL(fa);
	KT_ASSERT_NOT_NULL(fb);
	inode *i = file_inode(fa);
	KT_EXPECT_TRUE(i == file_inode(fb));
	KT_EXPECT_TRUE(fa->f_path.dentry != fb->f_path.dentry);
	KT_EXPECT_EQ(i->i_mode, (u16)0600);
	KT_EXPECT_EQ(i->i_flags & 0x200u, 0x200u);
	KT_EXPECT_EQ(i->i_state & I_DIRTY, I_DIRTY);
	KT_EXPECT_EQ(i->i_sb->s_magic, 0x09041934ul);
	KT_EXPECT_TRUE(fa->f_mapping == i->i_mapping);
	KT_EXPECT_EQ(fa->f_mode & (FMODE_READ | FMODE_WRITE), FMODE_READ | FMODE_WRITE);
	fput(fa);
	fput(fb);
	/* Operations of a module on its way out get no file, and the descriptor goes back. */
	going_mod.state = MODULE_STATE_GOING;
	KT_EXPECT_EQ(anon_inode_getfd("going", &going_fops, nullptr, O_RDONLY), -ENOENT);
	KT_EXPECT_EQ((long)PTR_ERR(anon_inode_getfile("going", &going_fops, nullptr, O_RDONLY)), (long)-ENOENT);
	long c = sys_eventfd2(0, 0);
	KT_EXPECT_EQ(c, b + 1);
	sys_close((unsigned)c);
	sys_close((unsigned)b);
	sys_close((unsigned)a);
	/* Drivers in modules make such files for objects of their own, and signal counters. */
	static const offered_symbol calls[] = {
		OFFERED(anon_inode_getfile),  OFFERED(anon_inode_getfd),    OFFERED(eventfd_signal),
		OFFERED(eventfd_ctx_get),     OFFERED(eventfd_ctx_put),     OFFERED(eventfd_fget),
		OFFERED(eventfd_ctx_fdget),   OFFERED(eventfd_ctx_fileget), OFFERED(eventfd_ctx_remove_wait_queue),
		OFFERED(eventfd_ctx_read),    OFFERED(eventfd_file_create),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

/* A reference taken on a counter whose count already reached 0 is reported by the reference-count code and still taken. */
KTEST_AT(KT_STAGE_MOUNTS, fs_eventfd, a_reference_on_a_dead_count_warns_from_the_reference_code)
{
	files_up up;
	user u;
	long fd = call(NR_EVENTFD2, 0, 0);
	KT_ASSERT_GE(fd, 0l);
	eventfd_ctx *ctx = eventfd_ctx_fdget(fd);
	KT_ASSERT_FALSE(IS_ERR(ctx));
	/* The count is the record's first word: zero it for the call, then give back the two references. */
	int *count = reinterpret_cast<int *>(ctx);
	KT_ASSERT_EQ(*count, 2);
	kt_expect_warning("include/qarno/kref");
	u64 mark = ring_mark();
	*count = 0;
	KT_EXPECT_TRUE(eventfd_ctx_get(ctx) == ctx);
	KT_EXPECT_EQ(*count, 1);
	*count = 2;
	KT_EXPECT_TRUE(ring_logged_since(mark, "WARNING: at /usr/src/kernel/include/qarno/kref:43 "));
	eventfd_ctx_put(ctx);
	KT_EXPECT_EQ(call(NR_CLOSE, fd), 0l);
}
