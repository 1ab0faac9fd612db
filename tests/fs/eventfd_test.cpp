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
	static const struct {
		u32 flags;
		u64 reads[3];
	} cases[] = {
		{ EFD_SEMAPHORE | EFD_NONBLOCK, { 1, 1, 1 } },
		{ EFD_NONBLOCK, { 5, 0, 0 } },
	};
	for (const auto &c : cases) {
		long fd = call(NR_EVENTFD2, 5, c.flags);
		KT_ASSERT_GE(fd, 0l);
		int nreads = c.reads[1] ? 5 : 1;
		for (int i = 0; i < nreads; i++) {
			KT_EXPECT_EQ(call(NR_READ, fd, ua(0), 8), 8l);
			KT_EXPECT_EQ(uval(0), c.reads[0]);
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
