/*
 * Descriptor tables and open files: allocation, growth, dup and its
 * companions, close, the copy at fork, and where the final release runs.
 */
#include <qarno/capability.h>
#include <qarno/fs_stack.h>
#include <qarno/ktest.h>
#include <qarno/namei.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/syscalls.h>
#include <qarno/task_work.h>
#include "file_fixture.h"
#include "tests/kernel/sleep_fixture.h"
#include "tests/ktest/log_text.h"
#include "tests/kernel/sysctl_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/test_cred.h"

using namespace filet;

namespace {

task_struct *child_of(long nr) { return nr > 0 ? find_task_by_pid_ns((int)nr, &init_pid_ns) : nullptr; }

/* How many times the file-max message is in the kernel log since mark. */
int limit_messages_since(u64 mark, unsigned long limit)
{
	char line[64];
	snprintf(line, sizeof(line), "VFS: file-max limit %lu reached\n", limit);
	size_t n;
	const char *log = ring_text_since(mark, &n);
	int count = 0;
	for (const char *at = log; (at = strstr(at, line)); at += strlen(line))
		count++;
	return count;
}

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, fs_file, descriptors_come_lowest_first_and_the_table_grows_32_256_512_2048)
{
	files_up up;
	files_struct *files = get_current()->files;
	for (int i = 0; i < 11; i++)
		KT_ASSERT_EQ(open_mem(RW), i);
	KT_EXPECT_EQ(__close_fd(files, 3), 0);
	KT_EXPECT_EQ(open_mem(RW), 3); /* the hole first */
	KT_EXPECT_EQ(files_fdtable(files)->max_fds, 32u);
	for (int i = 11; i < 33; i++)
		KT_ASSERT_EQ(open_mem(RW), i);
	KT_EXPECT_EQ(files_fdtable(files)->max_fds, 256u);
	/* What was open stays open across the growth. */
	KT_EXPECT_EQ(fcheck_files(files, 5)->f_inode, &ino);
	for (int i = 33; i < 257; i++)
		KT_ASSERT_EQ(open_mem(RW), i);
	KT_EXPECT_EQ(files_fdtable(files)->max_fds, 512u);
	KT_EXPECT_EQ(__close_fd(files, 600), -EBADF);
	KT_EXPECT_EQ(__close_fd(files, 300), -EBADF);
	KT_EXPECT_EQ(__alloc_fd(files, 1024, 4096, 0), 1024);
	KT_EXPECT_EQ(files_fdtable(files)->max_fds, 2048u);
	/* A pointer left in a free slot is reported and dropped. */
	fdtable *fdt = files_fdtable(files);
	fdt->fd[1030] = fcheck_files(files, 5);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(__alloc_fd(files, 1030, 4096, 0), 1030);
	KT_EXPECT_TRUE(ring_logged_since(mark, "alloc_fd: slot 1030 not NULL!\n"));
	KT_EXPECT_EQ(newest_level(), 4u);
	KT_EXPECT_NULL(fdt->fd[1030]);
	put_unused_fd(1030);
	put_unused_fd(1024);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_file, path_only_files_come_only_from_the_raw_lookups)
{
	files_up up;
	user u;
	files_struct *files = get_current()->files;
	KT_ASSERT_EQ(open_mem(FMODE_PATH), 0);
	file *f = fcheck_files(files, 0);
	int needs_put = 7;
	KT_EXPECT_NULL(fget(0));
	KT_EXPECT_NULL(fget_light(0, &needs_put));
	KT_EXPECT_EQ(needs_put, 0);
	KT_EXPECT_EQ(fget_raw(0), f);
	KT_EXPECT_EQ(f->f_count, 2);
	fput(f);
	KT_EXPECT_EQ(fget_raw_light(0, &needs_put), f);
	KT_EXPECT_EQ(needs_put, 0); /* an unshared table: no reference */
	KT_EXPECT_EQ(f->f_count, 1);
	files->count++; /* shared: the light lookup takes one */
	KT_EXPECT_EQ(fget_raw_light(0, &needs_put), f);
	KT_EXPECT_EQ(needs_put, 1);
	KT_EXPECT_EQ(f->f_count, 2);
	fput(f);
	files->count--;
	/* A file already on its way out is not handed out. */
	f->f_count = 0;
	KT_EXPECT_NULL(fget_raw(0));
	f->f_count = 1;
	/* dup takes it; the transfers refuse it. */
	KT_EXPECT_EQ(call(4041, 0), 1l);
	KT_EXPECT_EQ(fcheck_files(files, 1), f);
	KT_EXPECT_EQ(call(4003, 1, ua(0), 4), -EBADF);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_file_limits, file_max_refuses_the_unprivileged_and_says_so_only_when_the_count_grew)
{
	files_up up;
	unsigned long saved_max = files_stat.max_files;
	u32 saved_caps = test_cred().cap_effective.cap[0];
	file *held = get_empty_filp(); /* so that the count at the limit is past any earlier message's */
	unsigned long limit = (unsigned long)get_nr_files();
	files_stat.max_files = limit;
	u64 mark = ring_mark();

	test_cred().cap_effective.cap[0] &= ~(1u << CAP_SYS_ADMIN);
	file *refused[3];
	for (file *&f : refused)
		f = get_empty_filp();
	int first = limit_messages_since(mark, limit);
	/* The administrator still gets files, past the limit. */
	test_cred().cap_effective.cap[0] = saved_caps;
	file *over = get_empty_filp();
	test_cred().cap_effective.cap[0] &= ~(1u << CAP_SYS_ADMIN);
	/* The count grew past the last message's: one more, then quiet again. */
	file *again = get_empty_filp();
	file *quiet = get_empty_filp();
	test_cred().cap_effective.cap[0] = saved_caps;
	files_stat.max_files = saved_max;

	for (file *f : refused)
		KT_EXPECT_EQ(PTR_ERR(f), (long)-ENFILE);
	KT_EXPECT_EQ(first, 1);
	KT_EXPECT_FALSE(IS_ERR(over));
	KT_EXPECT_EQ(PTR_ERR(again), (long)-ENFILE);
	KT_EXPECT_EQ(PTR_ERR(quiet), (long)-ENFILE);
	KT_EXPECT_EQ(limit_messages_since(mark, limit), 2);
	KT_EXPECT_EQ(get_nr_files(), (long long)limit + 1);
	if (!IS_ERR(over))
		put_filp(over);
	put_filp(held);
	KT_EXPECT_EQ(get_nr_files(), (long long)limit - 1);
}

/* A remount read-only takes the write bit and the mount write reference from open regular files only. */
KTEST_AT(KT_STAGE_CMDLINE, fs_file_limits, read_only_remount_leaves_special_closed_and_read_files_alone)
{
	files_up up;
	static inode fifo;
	fifo = {};
	fifo.i_mode = S_IFIFO | 0600;
	file *writer = mem_file(RW), *reader = mem_file(FMODE_READ), *pipe_end = mem_file(RW), *closing = mem_file(RW);
	file *all[] = { writer, reader, pipe_end, closing };
	pipe_end->f_inode = &fifo;
	closing->f_count = 0;
	for (file *f : all)
		file_sb_list_add(f, &sb);
	int writers = mem_mnt.mnt_writers;
	mark_files_ro(&sb);
	KT_EXPECT_EQ(writer->f_mode, RW & ~FMODE_WRITE);
	KT_EXPECT_EQ(reader->f_mode, (unsigned)FMODE_READ);
	KT_EXPECT_EQ(pipe_end->f_mode, RW);
	KT_EXPECT_EQ(closing->f_mode, RW);
	KT_EXPECT_EQ(mem_mnt.mnt_writers, writers - 1);
	/* The fixture took a mount write reference for the FIFO end, which its release does not give back. */
	pipe_end->f_mode &= ~FMODE_WRITE;
	__mnt_drop_write(&mem_mnt.mnt);
	closing->f_count = 1;
	for (file *f : all)
		fput(f);
	flush_delayed_fput();
	KT_EXPECT_EQ(mem_mnt.mnt_writers, writers - 3);
}

/* The count is the one of the moment, whatever the table last held; the middle number is always 0. */
KTEST(fs_file_limits, file_nr_shows_the_files_a_0_and_the_limit)
{
	sysctlt::sysctl_user u;
	files_stat.nr_files = 12345;
	files_stat.nr_free_files = 0;
	char want[64];
	snprintf(want, sizeof(want), "%lld\t0\t%lu\n", get_nr_files(), get_max_files());
	KT_EXPECT_STREQ(sysctlt::read_all(sysctlt::entry("fs/file-nr")), want);
	KT_EXPECT_EQ(sysctlt::entry("fs/file-nr")->mode, 0444);
	snprintf(want, sizeof(want), "%lu\n", get_max_files());
	KT_EXPECT_STREQ(sysctlt::read_all(sysctlt::entry("fs/file-max")), want);
	KT_EXPECT_EQ(sysctlt::entry("fs/file-max")->mode, 0644);
}

/* What modules open files and copy a stacked filesystem's attributes with. */
KTEST(fs_file, what_modules_make_files_with_is_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(alloc_file), OFFERED(fput), OFFERED(get_max_files),
		OFFERED(fsstack_copy_inode_size), OFFERED(fsstack_copy_attr_all),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

KTEST_AT(KT_STAGE_CMDLINE, fs_file_limits, the_descriptor_limit_and_nr_open_bound_allocation)
{
	files_up up;
	rlimit saved = get_current()->signal->rlim[RLIMIT_NOFILE];
	int saved_nr_open = sysctl_nr_open;
	get_current()->signal->rlim[RLIMIT_NOFILE].rlim_cur = 2;
	KT_EXPECT_EQ(open_mem(RW), 0);
	KT_EXPECT_EQ(open_mem(RW), 1);
	KT_EXPECT_EQ(open_mem(RW), -EMFILE);
	get_current()->signal->rlim[RLIMIT_NOFILE].rlim_cur = 1000;
	sysctl_nr_open = 100;
	/* A table grown for descriptor 40 is capped at nr_open rounded up to 32. */
	KT_EXPECT_EQ(__alloc_fd(get_current()->files, 40, 1000, 0), 40);
	KT_EXPECT_EQ(files_fdtable(get_current()->files)->max_fds, 128u);
	put_unused_fd(40);
	KT_EXPECT_EQ(__alloc_fd(get_current()->files, 127, 1000, 0), 127);
	put_unused_fd(127);
	KT_EXPECT_EQ(__alloc_fd(get_current()->files, 128, 1000, 0), -EMFILE);
	sysctl_nr_open = saved_nr_open;
	get_current()->signal->rlim[RLIMIT_NOFILE] = saved;
}

KTEST_AT(KT_STAGE_CMDLINE, fs_file, dup_calls_through_the_o32_entry)
{
	files_up up;
	user u;
	KT_ASSERT_EQ(open_mem(RW), 0);
	KT_ASSERT_EQ(open_mem(RW), 1);
	file *f0 = fcheck_files(get_current()->files, 0);
	struct {
		u32 nr, a0, a1, a2;
		long want;
	} cases[] = {
		{ 4041, 0, 0, 0, 2 },           /* dup: the lowest free */
		{ 4041, 9, 0, 0, -EBADF },
		{ 4063, 1, 1, 0, 1 },           /* dup2 onto itself: open */
		{ 4063, 7, 7, 0, -EBADF },      /* ... not open */
		{ 4063, 0, 1, 0, 1 },           /* onto an open descriptor: it is closed first */
		{ 4063, 8, 5, 0, -EBADF },
		{ 4063, 0, 1024, 0, -EBADF },   /* at RLIMIT_NOFILE */
		{ 4327, 0, 0, 0, -EINVAL },     /* dup3 of a descriptor onto itself */
		{ 4327, 0, 4, 0x1, -EINVAL },   /* flags other than O_CLOEXEC */
		{ 4327, 0, 40, O_CLOEXEC, 40 }, /* grows the table */
		{ 4006, 9, 0, 0, -EBADF },      /* close of nothing */
		{ 4006, 2, 0, 0, 0 },
	};
	for (auto &c : cases) {
		printk("case: %u %u %u %u\n", c.nr, c.a0, c.a1, c.a2);
		KT_EXPECT_EQ(call(c.nr, c.a0, c.a1, c.a2), c.want);
	}
	files_struct *files = get_current()->files;
	KT_EXPECT_EQ(fcheck_files(files, 1), f0);
	KT_EXPECT_EQ(fcheck_files(files, 40), f0);
	KT_EXPECT_NULL(fcheck_files(files, 2));
	KT_EXPECT_EQ(f0->f_count, 3);
	KT_EXPECT_TRUE(get_close_on_exec(40));
	KT_EXPECT_FALSE(get_close_on_exec(1));
	KT_EXPECT_EQ(flushes, 2); /* dup2's replaced 1 and close(2) */
	KT_EXPECT_EQ(releases, 1); /* the file that was at 1, before the call returned */
	/* A reserved descriptor cannot be the target. */
	int fd = get_unused_fd();
	KT_EXPECT_EQ(call(4063, 0, fd), -EBUSY);
	put_unused_fd(fd);
	/* exec closes only the close-on-exec descriptors. */
	do_close_on_exec(files);
	KT_EXPECT_NULL(fcheck_files(files, 40));
	KT_EXPECT_EQ(fcheck_files(files, 0), f0);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_file, the_last_close_of_a_kernel_thread_releases_on_the_work_queue)
{
	files_up up;
	KT_ASSERT_EQ(open_mem(RW), 0);
	KT_ASSERT_TRUE(get_current()->flags & PF_KTHREAD);
	long long files = get_nr_files();
	KT_EXPECT_EQ(sys_close(0), 0);
	KT_EXPECT_EQ(flushes, 1);
	KT_EXPECT_EQ(releases, 0);
	sleept::settle(); /* the events worker runs it */
	KT_EXPECT_EQ(releases, 1);
	KT_EXPECT_EQ(get_nr_files(), files - 1);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_file, a_task_past_its_exit_work_still_gets_the_release)
{
	files_up up;
	file *f = mem_file(RW);
	task_struct *me = get_current();
	me->flags &= ~PF_KTHREAD;
	me->flags |= PF_EXITING;
	task_work_run(); /* the exit step: task_work_add refuses from now on */
	fput(f);
	me->task_works = nullptr;
	me->flags = (me->flags & ~PF_EXITING) | PF_KTHREAD;
	KT_EXPECT_EQ(releases, 0);
	flush_delayed_fput();
	KT_EXPECT_EQ(releases, 1);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_file, fork_copies_a_table_and_clone_files_shares_it)
{
	files_up up;
	KT_ASSERT_EQ(open_mem(RW), 0);
	KT_ASSERT_EQ(open_mem(RW, O_CLOEXEC), 1);
	int reserved = get_unused_fd(); /* an open that has not installed yet */
	files_struct *mine = get_current()->files;
	file *f0 = fcheck_files(mine, 0);

	long nr = kernel_thread([](void *) { return 0; }, nullptr, 0);
	task_struct *p = child_of(nr);
	KT_ASSERT_NOT_NULL(p);
	KT_ASSERT_TRUE(p->files != mine);
	KT_EXPECT_EQ(fcheck_files(p->files, 0), f0);
	KT_EXPECT_EQ(f0->f_count, 2);
	KT_EXPECT_TRUE(test_bit(1, files_fdtable(p->files)->close_on_exec));
	KT_EXPECT_FALSE(test_bit(reserved, files_fdtable(p->files)->open_fds)); /* free in the child */
	KT_EXPECT_EQ(__alloc_fd(p->files, 0, 100, 0), reserved);
	forkt::reap_unrun(p);
	KT_EXPECT_EQ(f0->f_count, 1);

	int count = mine->count;
	nr = kernel_thread([](void *) { return 0; }, nullptr, CLONE_FILES);
	p = child_of(nr);
	KT_ASSERT_NOT_NULL(p);
	KT_EXPECT_EQ(p->files, mine);
	KT_EXPECT_EQ(mine->count, count + 1);
	forkt::reap_unrun(p);
	KT_EXPECT_EQ(mine->count, count);
	put_unused_fd(reserved);
}
