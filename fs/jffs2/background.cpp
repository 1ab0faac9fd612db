/*
 * The per-mount collector thread: woken by SIGHUP when there is work,
 * stopped by SIGKILL, suspended by SIGSTOP until SIGCONT.
 */
#include "nodelist.h"

#include <qarno/completion.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/kthread.h>
#include <qarno/mtd/mtd.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/signal.h>
#include <qarno/jiffies.h>
#include <qarno/timer.h>
#include <qarno/wait.h>

// Runs one garbage collector thread per mount and controls it by signals. Start waits until the
// thread has published itself in gc_task; the trigger then sends SIGHUP when there is work, and
// stop sends SIGKILL and waits for gc_thread_exit. A null gc_task means no thread, and both
// trigger and stop then do nothing.
void jffs2_garbage_collect_trigger(jffs2_fs_info *c)
{
	if (c->gc_task && jffs2_thread_should_wake(c))
		send_sig(SIGHUP, c->gc_task, 1);
}

/* Takes the pending signals: false when SIGKILL asks the thread to leave. */
static bool take_pending_signals()
{
	task_struct *me = get_current();
	while (signal_pending(me)) {
		siginfo info;
		// An empty blocked mask, so every pending signal can be dequeued. SIGHUP and SIGCONT are
		// simply consumed: their effect was the wake-up.
		sigset_t none = {};
		int sig = dequeue_signal(me, &none, &info);
		if (sig == SIGKILL)
			return false;
		if (sig == SIGSTOP) {
			me->state = TASK_STOPPED;
			schedule();
		}
		// Nothing was dequeued though the flag is set; without recomputing it this loop would
		// spin.
		if (!sig)
			recalc_sigpending();
	}
	return true;
}

static int jffs2_garbage_collect_thread(void *data)
{
	jffs2_fs_info *c = static_cast<jffs2_fs_info *>(data);
	allow_signal(SIGKILL);
	allow_signal(SIGSTOP);
	allow_signal(SIGCONT);
	// Set before the completion, so gc_task is valid once the starter returns.
	c->gc_task = get_current();
	complete(&c->gc_thread_start);
	set_user_nice(get_current(), 10);
	for (;;) {
		allow_signal(SIGHUP);
		if (!jffs2_thread_should_wake(c)) {
			// The state changes before the checks, so a wake-up arriving between them and
			// schedule() is not lost.
			get_current()->state = TASK_INTERRUPTIBLE;
			if (!signal_pending(get_current()) && !kthread_should_stop())
				schedule();
			get_current()->state = TASK_RUNNING;
		}
		schedule_timeout_interruptible(msecs_to_jiffies(50));
		if (kthread_should_stop() || !take_pending_signals())
			break;
		// Triggers must not leave a signal pending during the pass; the loop's top allows SIGHUP
		// again.
		disallow_signal(SIGHUP);
		if (jffs2_garbage_collect_pass(c) == -ENOSPC) {
			printk(KERN_NOTICE "jffs2: No space for garbage collection. Aborting GC thread\n");
			break;
		}
	}
	// Cleared before the completion, as a waiting stopper may go on at once.
	c->gc_task = nullptr;
	complete_and_exit(&c->gc_thread_exit, 0);
}

int jffs2_start_garbage_collect_thread(jffs2_fs_info *c)
{
	BUG_ON(c->gc_task);
	init_completion(&c->gc_thread_start);
	init_completion(&c->gc_thread_exit);
	task_struct *tsk = kthread_create(jffs2_garbage_collect_thread, c, "jffs2_gcd_mtd%d", c->mtd->index);
	if (IS_ERR(tsk)) {
		printk(KERN_WARNING "jffs2: fork failed for JFFS2 garbage collect thread: %ld\n", -PTR_ERR(tsk));
		complete(&c->gc_thread_exit);
		return int(PTR_ERR(tsk));
	}
	wake_up_process(tsk);
	wait_for_completion(&c->gc_thread_start);
	return task_pid_nr(tsk);
}

void jffs2_stop_garbage_collect_thread(jffs2_fs_info *c)
{
	if (!c->gc_task)
		return;
	send_sig(SIGKILL, c->gc_task, 1);
	wait_for_completion(&c->gc_thread_exit);
}
