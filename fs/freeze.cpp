/*
 * Freezing a filesystem instance: writers count themselves at one of three
 * levels, and the freezer closes the levels in turn, waiting for each to
 * drain, until the instance's contents stop changing.
 *
 * A writer increments its level and then reads the state; the freezer sets
 * the state and then reads the counter: one of the two always sees the
 * other, so no writer slips past a freeze. s_umount serialises freezing
 * and thawing; it is not held while level 1 drains.
 */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/wait.h>

namespace {

int frozen(super_block *sb) { return __atomic_load_n(&sb->s_writers.frozen, __ATOMIC_SEQ_CST); }

void set_frozen(super_block *sb, int state) { __atomic_store_n(&sb->s_writers.frozen, state, __ATOMIC_SEQ_CST); }

/* Uniprocessor and no preemption of kernel code: a plain count is never torn; volatile keeps the order. */
volatile s64 *counter(super_block *sb, int level) { return &sb->s_writers.counter[level - 1]; }

void wait_until_thawed_below(super_block *sb, int level)
{
	DEFINE_WAIT(w);
	for (;;) {
		prepare_to_wait(&sb->s_writers.wait_unfrozen, &w, TASK_UNINTERRUPTIBLE);
		if (frozen(sb) < level)
			break;
		schedule();
	}
	finish_wait(&sb->s_writers.wait_unfrozen, &w);
}

void sb_wait_write(super_block *sb, int level)
{
	DEFINE_WAIT(w);
	for (;;) {
		prepare_to_wait(&sb->s_writers.wait, &w, TASK_UNINTERRUPTIBLE);
		if (!*counter(sb, level))
			break;
		schedule();
	}
	finish_wait(&sb->s_writers.wait, &w);
}

/* Every level the state has closed, or the failed freeze, lets its writers go. */
void thaw_and_wake(super_block *sb)
{
	set_frozen(sb, SB_UNFROZEN);
	wake_up_all(&sb->s_writers.wait_unfrozen);
}

} // namespace

void __sb_end_write(super_block *sb, int level)
{
	*counter(sb, level) = *counter(sb, level) - 1;
	if (waitqueue_active(&sb->s_writers.wait))
		wake_up(&sb->s_writers.wait);
}

int __sb_start_write(super_block *sb, int level, bool wait)
{
	for (;;) {
		if (frozen(sb) >= level) {
			if (!wait)
				return 0;
			wait_until_thawed_below(sb, level);
		}
		*counter(sb, level) = *counter(sb, level) + 1;
		if (frozen(sb) < level)
			return 1;
		/* The freezer came in between: give way to it. */
		__sb_end_write(sb, level);
	}
}

void sb_start_write(super_block *sb) { __sb_start_write(sb, SB_FREEZE_WRITE, true); }
void sb_end_write(super_block *sb) { __sb_end_write(sb, SB_FREEZE_WRITE); }
void sb_start_pagefault(super_block *sb) { __sb_start_write(sb, SB_FREEZE_PAGEFAULT, true); }
void sb_end_pagefault(super_block *sb) { __sb_end_write(sb, SB_FREEZE_PAGEFAULT); }
void sb_start_intwrite(super_block *sb) { __sb_start_write(sb, SB_FREEZE_FS, true); }
void sb_end_intwrite(super_block *sb) { __sb_end_write(sb, SB_FREEZE_FS); }

int freeze_super(super_block *sb)
{
	__atomic_add_fetch(&sb->s_active, 1, __ATOMIC_RELAXED);
	down_write(&sb->s_umount);
	if (sb->s_writers.frozen != SB_UNFROZEN) {
		deactivate_locked_super(sb);
		return -EBUSY;
	}
	/* Nothing to freeze yet; the reference taken above goes too. */
	if (!(sb->s_flags & MS_BORN)) {
		deactivate_locked_super(sb);
		return 0;
	}
	/* A read-only instance does not change: the freeze keeps its reference until the thaw. */
	if (sb->s_flags & MS_RDONLY) {
		set_frozen(sb, SB_FREEZE_COMPLETE);
		up_write(&sb->s_umount);
		return 0;
	}

	set_frozen(sb, SB_FREEZE_WRITE);
	up_write(&sb->s_umount);
	sb_wait_write(sb, SB_FREEZE_WRITE);
	down_write(&sb->s_umount);

	set_frozen(sb, SB_FREEZE_PAGEFAULT);
	sb_wait_write(sb, SB_FREEZE_PAGEFAULT);
	sync_filesystem(sb);

	set_frozen(sb, SB_FREEZE_FS);
	sb_wait_write(sb, SB_FREEZE_FS);

	if (sb->s_op->freeze_fs) {
		int err = sb->s_op->freeze_fs(sb);
		if (err) {
			printk(KERN_ERR "VFS:Filesystem freeze failed\n");
			thaw_and_wake(sb);
			deactivate_locked_super(sb);
			return err;
		}
	}
	set_frozen(sb, SB_FREEZE_COMPLETE);
	up_write(&sb->s_umount);
	return 0;
}

int thaw_super(super_block *sb)
{
	down_write(&sb->s_umount);
	if (sb->s_writers.frozen == SB_UNFROZEN) {
		up_write(&sb->s_umount);
		return -EINVAL;
	}
	if (!(sb->s_flags & MS_RDONLY) && sb->s_op->unfreeze_fs) {
		int err = sb->s_op->unfreeze_fs(sb);
		if (err) {
			printk(KERN_ERR "VFS:Filesystem thaw failed\n");
			up_write(&sb->s_umount);
			return err;
		}
	}
	thaw_and_wake(sb);
	deactivate_locked_super(sb);
	return 0;
}
