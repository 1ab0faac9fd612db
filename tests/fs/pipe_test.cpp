/*
 * Pipes and FIFOs through the o32 entry: merging of small writes against
 * packet pipes, the end-of-file, would-block and broken-pipe rules, the
 * bytes-readable request, the size commands, and the FIFO open rules.
 */
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/namei.h>
#include <asm/thread_info.h>
#include "tests/fs/pipe_fixture.h"
#include "tests/fs/tree_fixture.h"
#include "tests/kernel/sysctl_fixture.h"

using namespace pipet;

KTEST_AT(KT_STAGE_MOUNTS, fs_pipe, pipe_answers_in_two_registers_and_pipe2_in_user_memory)
{
	pipes_up up;
	user u;
	u32 regs[32] = {};
	regs[2] = NR_PIPE;
	regs[29] = ua(4096);
	sim::syscall_result r = sim::syscall_from_user(regs);
	KT_EXPECT_EQ(r.after.r.gpr[7], 0u);
	KT_EXPECT_EQ(r.after.r.gpr[2], 0u);
	KT_EXPECT_EQ(r.after.r.gpr[3], 1u);
	KT_EXPECT_EQ(pipe2_at(0, O_CLOEXEC | O_NONBLOCK), 0l);
	KT_EXPECT_EQ(ufd(0, 0), 2);
	KT_EXPECT_EQ(ufd(0, 1), 3);
	KT_EXPECT_EQ(call(NR_FCNTL, 2, F_GETFD), 1l);
	KT_EXPECT_EQ(call(NR_FCNTL, 3, F_GETFL), (long)(O_WRONLY | O_NONBLOCK));
	KT_EXPECT_EQ(call(NR_FCNTL, 2, F_GETFL), (long)(O_RDONLY | O_NONBLOCK));
	/* The wrong end of each. */
	KT_EXPECT_EQ(call(NR_WRITE, 0, ua(100), 1), -EBADF);
	KT_EXPECT_EQ(call(NR_READ, 1, ua(100), 1), -EBADF);
	KT_EXPECT_EQ(pipe2_at(0, 0x4), -EINVAL);
	/* A fault gives both descriptors back. */
	KT_EXPECT_EQ(pipe2_at(0x7000 + 4096 * 4, 0), -EFAULT);
	KT_EXPECT_EQ(pipe2_at(0, 0), 0l);
	KT_EXPECT_EQ(ufd(0, 0), 4);
	/* The name of an anonymous pipe's dentry, from its inode number. */
	file *f = fget(4);
	char buf[32];
	char *name = f->f_path.dentry->d_op->d_dname(f->f_path.dentry, buf, sizeof(buf));
	char want[32];
	snprintf(want, sizeof(want), "pipe:[%lu]", file_inode(f)->i_ino);
	KT_EXPECT_STREQ(name, want);
	KT_EXPECT_EQ(f->f_path.mnt->mnt_sb->s_magic, 0x50495045ul);
	KT_EXPECT_EQ(file_inode(f)->i_mode, (u16)(S_IFIFO | 0600));
	fput(f);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_pipe, small_writes_merge_and_packets_stay_apart)
{
	pipes_up up;
	user u;
	memset(umem + 1024, 'x', 300);
	for (u32 flags : (const u32[]){ 0u, (u32)O_DIRECT }) {
		KT_ASSERT_EQ(pipe2_at(0, flags), 0l);
		int r = ufd(0, 0), w = ufd(0, 1);
		for (int i = 0; i < 3; i++)
			KT_EXPECT_EQ(call(NR_WRITE, w, ua(1024 + 100 * i), 100), 100l);
		file *f = fget(r);
		auto ioctl = [r](unsigned cmd) { return call(NR_IOCTL, r, cmd, ua(200)); };
		KT_EXPECT_EQ(file_inode(f)->i_pipe->nrbufs, flags ? 3u : 1u);
		KT_EXPECT_EQ(ioctl(FIONREAD), 0l);
		KT_EXPECT_EQ(*reinterpret_cast<int *>(umem + 200), 300);
		KT_EXPECT_EQ(call(NR_READ, r, ua(2048), 1000), flags ? 100l : 300l);
		if (flags) {
			/* A packet read short loses its rest. */
			KT_EXPECT_EQ(call(NR_READ, r, ua(2048), 10), 10l);
			KT_EXPECT_EQ(ioctl(FIONREAD), 0l);
			KT_EXPECT_EQ(*reinterpret_cast<int *>(umem + 200), 100);
		}
		KT_EXPECT_EQ(ioctl(0x1234), (long)-ENOTTY);
		fput(f);
		KT_EXPECT_EQ(call(NR_CLOSE, r), 0l);
		KT_EXPECT_EQ(call(NR_CLOSE, w), 0l);
	}
}

/*
 * readv with an empty segment between two others: the bytes go to the two,
 * and the empty one's base (page-aligned here) and the byte before it are
 * no part of the buffer, so the read must leave them alone.
 */
KTEST_AT(KT_STAGE_MOUNTS, fs_pipe, a_read_leaves_the_memory_of_an_empty_segment_alone)
{
	constexpr u32 NR_READV = 4145;
	pipes_up up;
	user u;
	KT_ASSERT_EQ(pipe2_at(0, O_NONBLOCK), 0l);
	int r = ufd(0, 0), w = ufd(0, 1);
	memcpy(umem + 1024, "0123456789", 10);
	KT_EXPECT_EQ(call(NR_WRITE, w, ua(1024), 10), 10l);
	iovec *v = reinterpret_cast<iovec *>(umem + 512);
	v[0] = { reinterpret_cast<void *>(ua(2048)), 4 };
	v[1] = { reinterpret_cast<void *>(ua(4096)), 0 };
	v[2] = { reinterpret_cast<void *>(ua(3000)), 6 };
	umem[4095] = umem[4096] = 0xaa;
	KT_EXPECT_EQ(call(NR_READV, r, ua(512), 3), 10l);
	KT_EXPECT_MEMEQ(umem + 2048, "0123", 4);
	KT_EXPECT_MEMEQ(umem + 3000, "456789", 6);
	KT_EXPECT_EQ(umem[4095], 0xaa);
	KT_EXPECT_EQ(umem[4096], 0xaa);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_pipe, end_of_file_would_block_and_broken_pipe)
{
	pipes_up up;
	user u;
	KT_ASSERT_EQ(pipe2_at(0, O_NONBLOCK), 0l);
	int r = ufd(0, 0), w = ufd(0, 1);
	KT_EXPECT_EQ(call(NR_READ, r, ua(2048), 10), -EAGAIN);
	/* A full ring: 16 pages, then nothing more without blocking. */
	memset(umem + 4096, 'y', 4096);
	for (int i = 0; i < 16; i++)
		KT_EXPECT_EQ(call(NR_WRITE, w, ua(4096), 4096), 4096l);
	KT_EXPECT_EQ(call(NR_WRITE, w, ua(4096), 1), -EAGAIN);
	KT_EXPECT_EQ(call(NR_READ, r, ua(0), 4096), 4096l);
	/* A write goes in as far as it fits. */
	KT_EXPECT_EQ(call(NR_WRITE, w, ua(4096), 4096), 4096l);
	KT_EXPECT_EQ(call(NR_WRITE, w, ua(4096), 1), -EAGAIN);
	/* A fault before anything moved. */
	KT_EXPECT_EQ(call(NR_READ, r, 0x100, 10), -EFAULT);
	KT_EXPECT_EQ(call(NR_CLOSE, w), 0l);
	for (int i = 0; i < 16; i++)
		KT_EXPECT_EQ(call(NR_READ, r, ua(0), 4096), 4096l);
	KT_EXPECT_EQ(call(NR_READ, r, ua(0), 4096), 0l);
	KT_EXPECT_EQ(pipe2_at(0, 0), 0l);
	w = ufd(0, 1);
	KT_EXPECT_EQ(call(NR_CLOSE, ufd(0, 0)), 0l);
	KT_EXPECT_FALSE(pending(SIGPIPE));
	KT_EXPECT_EQ(call(NR_WRITE, w, ua(4096), 1), -EPIPE);
	KT_EXPECT_TRUE(pending(SIGPIPE));
	KT_EXPECT_EQ(call(NR_WRITE, w, ua(4096), 0), 0l);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_pipe, size_commands)
{
	pipes_up up;
	user u;
	KT_ASSERT_EQ(pipe2_at(0, O_NONBLOCK), 0l);
	int r = ufd(0, 0), w = ufd(0, 1);
	KT_EXPECT_EQ(call(NR_FCNTL, r, F_GETPIPE_SZ), 65536l);
	const struct {
		u32 arg;
		long want;
	} cases[] = {
		{ 5000, 8192 },
		{ 0, 4096 },
		{ 3 * 4096, 16384 },
		{ 1048576, 1048576 },
		/* Past the limit with the resource capability still refused when it cannot be held. */
		{ 0xfffff001, -EINVAL },
		{ 0xffffffff, -EINVAL },
		{ 0x80000001, -EINVAL },
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(call(NR_FCNTL, w, F_SETPIPE_SZ, c.arg), c.want);
	KT_EXPECT_EQ(call(NR_FCNTL, r, F_GETPIPE_SZ), 1048576l);
	{
		treet::caller plain(0, ~(1u << CAP_SYS_RESOURCE));
		KT_EXPECT_EQ(call(NR_FCNTL, w, F_SETPIPE_SZ, 1048577), -EPERM);
		KT_EXPECT_EQ(call(NR_FCNTL, w, F_SETPIPE_SZ, 1048576), 1048576l);
	}
	/* The data survives a resize in order, wrapped or not. */
	KT_EXPECT_EQ(call(NR_FCNTL, w, F_SETPIPE_SZ, 4 * 4096), 16384l);
	for (int i = 0; i < 4; i++) {
		memset(umem + 4096, 'a' + i, 4096);
		KT_EXPECT_EQ(call(NR_WRITE, w, ua(4096), 4096), 4096l);
		if (i < 2)
			KT_EXPECT_EQ(call(NR_READ, r, ua(0), 4096), 4096l);
	}
	KT_EXPECT_EQ(call(NR_FCNTL, w, F_SETPIPE_SZ, 4096), -EBUSY);
	KT_EXPECT_EQ(call(NR_FCNTL, w, F_SETPIPE_SZ, 8192), 8192l);
	KT_EXPECT_EQ(call(NR_READ, r, ua(0), 4096), 4096l);
	KT_EXPECT_EQ(umem[0], (u8)'c');
	KT_EXPECT_EQ(call(NR_READ, r, ua(0), 4096), 4096l);
	KT_EXPECT_EQ(umem[4095], (u8)'d');
	/* Not a pipe. */
	int m = open_mem(RW);
	KT_ASSERT_TRUE(m > 0);
	KT_EXPECT_EQ(call(NR_FCNTL, m, F_GETPIPE_SZ), -EBADF);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_pipe, fifo_open_rules)
{
	treet::tree t;
	pipes_up up;
	user u;
	memcpy(umem, "p", 2);
	KT_ASSERT_EQ(call(NR_MKNOD, ua(0), S_IFIFO | 0666, 0), 0l);
	/* The special-inode set-up is the filesystem's; this one leaves it to the test. */
	inode *i = t.at("p", 0);
	i->i_fop = &def_fifo_fops;
	KT_EXPECT_EQ(call(NR_OPEN, ua(0), O_WRONLY | O_NONBLOCK), -ENXIO);
	KT_EXPECT_NULL(i->i_pipe); /* a failed open leaving no ends frees it */
	KT_ASSERT_EQ(call(NR_OPEN, ua(0), O_RDONLY | O_NONBLOCK), 0l);
	file *rf = fget(0);
	KT_EXPECT_EQ(rf->f_op, &read_pipefifo_fops);
	KT_EXPECT_EQ(rf->f_op->poll(rf, nullptr), 0u); /* no hang-up before a writer came */
	KT_ASSERT_EQ(call(NR_OPEN, ua(0), O_WRONLY | O_NONBLOCK), 1l);
	KT_EXPECT_EQ(rf->f_op->poll(rf, nullptr), 0u);
	KT_EXPECT_EQ(call(NR_CLOSE, 1), 0l);
	flush_delayed_fput();
	KT_EXPECT_EQ(rf->f_op->poll(rf, nullptr), POLLHUP);
	/* Read-write never waits, and counts as both. */
	KT_ASSERT_EQ(call(NR_OPEN, ua(0), O_RDWR), 1l);
	KT_EXPECT_EQ(i->i_pipe->readers, 2u);
	KT_EXPECT_EQ(i->i_pipe->writers, 1u);
	memcpy(umem + 100, "hi", 2);
	KT_EXPECT_EQ(call(NR_WRITE, 1, ua(100), 2), 2l);
	KT_EXPECT_EQ(call(NR_READ, 0, ua(200), 10), 2l);
	fput(rf);
	KT_EXPECT_EQ(call(NR_CLOSE, 0), 0l);
	KT_EXPECT_EQ(call(NR_CLOSE, 1), 0l);
	flush_delayed_fput();
	KT_EXPECT_NULL(i->i_pipe);
}

/* Two tasks: the test reads, a kernel task writes, each sleeping on the pipe in turn. */
KTEST_AT(KT_STAGE_MOUNTS, fs_pipe, a_blocking_read_returns_what_came_unless_a_writer_waits)
{
	pipes_up up;
	file *files[2];
	KT_ASSERT_EQ(create_pipe_files(files, 0), 0);
	static char buf[20 * 4096];
	loff_t pos = 0;
	/* 100 bytes come while the reader sleeps on an empty pipe: it returns them. */
	writer_job small = { files[1], 100, 100, 0 };
	long nr = start_writer(&small);
	KT_ASSERT_TRUE(nr > 0);
	KT_EXPECT_EQ(vfs_read(files[0], buf, sizeof(buf), &pos), 100l);
	KT_EXPECT_TRUE(reap(nr));
	/* 17 pages in one write into 16 slots: the writer waits for room, so the read goes on past the first 16. */
	writer_job big = { files[1], 17 * 4096, 17 * 4096, 0 };
	nr = start_writer(&big);
	KT_ASSERT_TRUE(nr > 0);
	KT_EXPECT_EQ(vfs_read(files[0], buf, sizeof(buf), &pos), 17l * 4096);
	KT_EXPECT_TRUE(reap(nr));
	KT_EXPECT_EQ(big.written, 17l * 4096);
	KT_EXPECT_EQ(buf[17 * 4096 - 1], 'w');
	fput(files[0]);
	fput(files[1]);
	flush_delayed_fput();
}

/* A blocking open without a partner waits; a signal ends the wait and gives the pipe back. */
KTEST_AT(KT_STAGE_MOUNTS, fs_pipe, a_signal_ends_a_blocking_fifo_open)
{
	treet::tree t;
	pipes_up up;
	dentry *d = t.make(t.root, "p", S_IFIFO | 0666);
	d->d_inode->i_fop = &def_fifo_fops;
	path p = t.at_path(d);
	set_bit(TIF_SIGPENDING, &current_thread_info()->flags);
	file *f = dentry_open(&p, O_RDONLY, current_cred());
	clear_bit(TIF_SIGPENDING, &current_thread_info()->flags);
	KT_EXPECT_EQ(PTR_ERR(f), (long)-ERESTARTSYS);
	KT_EXPECT_NULL(d->d_inode->i_pipe);
}

namespace {

/* A FIFO open as the open call makes it, on the memory inode: its operation only. */
struct fifo_opener {
	unsigned mode, flags;
	file *f;
	int result;
};

void fifo_open_as(fifo_opener *o)
{
	o->f = get_empty_filp();
	o->f->f_mode = o->mode;
	o->f->f_flags = o->flags;
	o->f->f_inode = &ino;
	o->result = def_fifo_fops.open(&ino, o->f);
}

int fifo_open_main(void *arg)
{
	fifo_open_as(static_cast<fifo_opener *>(arg));
	do_exit(0);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_pipe, a_blocking_fifo_open_waits_for_its_partner)
{
	pipes_up up;
	ino.i_mode = S_IFIFO | 0666;
	const struct {
		const char *what;
		unsigned waiter, partner;
	} cases[] = {
		{ "a reader waits for a writer", FMODE_READ, FMODE_WRITE },
		{ "a writer waits for a reader", FMODE_WRITE, FMODE_READ },
	};
	for (const auto &c : cases) {
		fifo_opener partner = { c.partner, 0, nullptr, 1 };
		long nr = start_task(fifo_open_main, &partner);
		KT_ASSERT_TRUE(nr > 0);
		fifo_opener me = { c.waiter, 0, nullptr, 1 };
		fifo_open_as(&me);
		KT_EXPECT_EQ(me.result, 0);
		KT_EXPECT_TRUE(reap(nr));
		KT_EXPECT_EQ(partner.result, 0);
		pipe_info *pipe = ino.i_pipe;
		KT_ASSERT_NOT_NULL(pipe);
		KT_EXPECT_EQ(pipe->readers, 1u);
		KT_EXPECT_EQ(pipe->writers, 1u);
		/* One open of each side counted. */
		KT_EXPECT_EQ(pipe->r_counter, 2u);
		KT_EXPECT_EQ(pipe->w_counter, 2u);
		for (fifo_opener *o : (fifo_opener *const[]){ &me, &partner }) {
			o->f->f_op->release(&ino, o->f);
			put_filp(o->f);
		}
		KT_EXPECT_NULL(ino.i_pipe);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, fs_pipe, the_max_size_setting_rounds_to_whole_power_of_two_pages)
{
	sysctlt::sysctl_user su;
	unsigned saved = pipe_max_size;
	ctl_table t = { "pipe-max-size", &pipe_max_size, sizeof(int), 0644, nullptr, pipe_proc_fn, nullptr,
			&pipe_min_size, nullptr };
	KT_EXPECT_EQ(sysctlt::write_at(&t, "5000\n"), 0);
	KT_EXPECT_EQ(pipe_max_size, 8192u);
	KT_EXPECT_EQ(sysctlt::write_at(&t, "3\n"), -EINVAL);
	KT_EXPECT_EQ(pipe_max_size, 8192u);
	KT_EXPECT_EQ(sysctlt::write_at(&t, "1048576\n"), 0);
	KT_EXPECT_EQ(pipe_max_size, 1048576u);
	pipe_max_size = saved;
}
