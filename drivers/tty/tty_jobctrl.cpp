/*
 * Terminals and process management: controlling terminals, the
 * background checks, hang-up, the secure attention key and the generic
 * ioctls of terminal files.
 *
 * The per-process side (leader flag, controlling tty, old foreground
 * group) lives in the group signal record and changes with interrupts
 * masked, as do the tty's session and foreground group.
 */
#include <qarno/bug.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/fdtable.h>
#include <qarno/file.h>
#include <qarno/guard.h>
#include <qarno/ioctl.h>
#include <qarno/irqflags.h>
#include <qarno/kdev_t.h>
#include <qarno/pid.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include <qarno/timer.h>
#include <qarno/uaccess.h>
#include <asm/bitops.h>
#include <asm/thread_info.h>
#include "tty_core.h"

/* Tasks of a session or process group, through their pid record's list. */
#define for_each_pid_task(p, pidp, type)                                                        \
	for (hlist_node *n_ = (pidp) ? (pidp)->tasks[type].first : nullptr;                      \
	     n_ && ((p) = container_of(n_, task_struct, pids[type].node), true); n_ = n_->next)

// Decides which processes may act on a terminal, detaches them from it, and serves the generic
// ioctls. A tty holds references to the pids of its session and foreground group, and a signal
// record pointing at a tty holds a reference to that tty, so clearing such a pointer also means
// dropping a reference. A hang-up leaves the old foreground group in the session leader's signal
// record, where disassociate_ctty finds it at exit. tty_ioctl answers what it can itself, then
// tries the driver and finally the line discipline.
static bool is_ignored(int sig)
{
	task_struct *cur = get_current();
	// A blocked signal counts as ignored, because it could not stop the caller either. Signals are
	// numbered from 1 and the action table from 0.
	return sigismember(&cur->blocked, sig) || cur->sighand->action[sig - 1].sa_handler == SIG_IGN;
}

// Returns 0 when the caller may change the terminal: it is not the caller's controlling tty, the
// caller is in the foreground group, or SIGTTOU would have no effect. Otherwise the caller's whole
// group is sent SIGTTOU and the operation is to be restarted once it is continued.
int tty_check_change(tty_struct *tty)
{
	task_struct *cur = get_current();
	if (cur->signal->tty != tty)
		return 0;
	pid *pgrp;
	{
		guard<irqsave> g;
		if (!tty->pgrp) {
			printk(KERN_WARNING "tty_check_change: tty->pgrp == NULL!\n");
			return 0;
		}
		pgrp = task_pgrp(cur);
		if (pgrp == tty->pgrp)
			return 0;
	}
	if (is_ignored(SIGTTOU))
		return 0;
	// An orphaned group has no parent in the session to continue it after a stop, so it gets an
	// error instead of the signal.
	if (is_current_pgrp_orphaned())
		return -EIO;
	kill_pgrp(pgrp, SIGTTOU, 1);
	{
		guard<irqsave> g;
		// Makes this thread pass through signal handling on its way back to user mode, where
		// -ERESTARTSYS is resolved.
		task_thread_info(cur)->flags |= _TIF_SIGPENDING;
	}
	return -ERESTARTSYS;
}

// The reference is taken with interrupts masked, so the tty cannot be detached and freed between
// reading the pointer and counting it. The result may be null; otherwise the caller must drop it
// with tty_kref_put.
tty_struct *get_current_tty()
{
	guard<irqsave> g;
	return tty_kref_get(get_current()->signal->tty);
}

pid *tty_get_pgrp(tty_struct *tty)
{
	// The caller owns the returned reference and gives it back with put_pid.
	guard<irqsave> g;
	return get_pid(tty->pgrp);
}

// Ties both directions together: the tty gets the task's session and group, and the signal record
// gets the tty. A null tty only detaches.
void __proc_set_tty(task_struct *tsk, tty_struct *tty)
{
	guard<irqsave> g;
	if (tty) {
		tty_pid_set(&tty->session, get_pid(task_session(tsk)));
		tty_pid_set(&tty->pgrp, get_pid(task_pgrp(tsk)));
		if (tsk->signal->tty)
			printk(KERN_DEBUG "tty not NULL!!\n");
	}
	tty_pid_set(&tsk->signal->tty_old_pgrp, nullptr);
	/* The old terminal's reference goes whatever replaces it, or it would never be freed. */
	tty_struct *old = tsk->signal->tty;
	// The new reference is taken before the old one is dropped, so setting the same tty again
	// cannot free it in between.
	tsk->signal->tty = tty_kref_get(tty);
	tty_kref_put(old);
}

void proc_clear_tty(task_struct *p)
{
	tty_struct *tty;
	{
		guard<irqsave> g;
		// The pointer is detached under the guard and the reference dropped outside it, since the
		// last drop may free the tty.
		tty = p->signal->tty;
		p->signal->tty = nullptr;
	}
	tty_kref_put(tty);
}

void session_clear_tty(pid *session)
{
	task_struct *p;
	// A null session gives an empty loop.
	for_each_pid_task(p, session, PIDTYPE_SID)
		proc_clear_tty(p);
}

// Gives up the controlling terminal for the whole session; for a process that is not a session
// leader it does nothing. on_exit tells a dying leader from one that is merely detaching.
void disassociate_ctty(int on_exit)
{
	task_struct *cur = get_current();
	if (!cur->signal->leader)
		return;
	tty_struct *tty = get_current_tty();
	if (tty) {
		// Fetched before the hang-up, which clears tty->pgrp; otherwise there would be no group
		// left to signal.
		pid *tty_pgrp = tty_get_pgrp(tty);
		if (on_exit && tty->driver->type != TTY_DRIVER_TYPE_PTY)
			tty_vhangup(tty);
		tty_kref_put(tty);
		if (tty_pgrp) {
			// A leader that lives on also sends SIGCONT, so that stopped jobs wake up and receive
			// the SIGHUP.
			kill_pgrp(tty_pgrp, SIGHUP, on_exit);
			if (!on_exit)
				kill_pgrp(tty_pgrp, SIGCONT, on_exit);
			put_pid(tty_pgrp);
		}
	} else if (on_exit) {
		pid *old_pgrp;
		{
			guard<irqsave> g;
			// The record's reference moves to the local variable, which is why it is released with
			// put_pid below. The group was stored by an earlier hang-up, and its stopped jobs
			// still have to be told that the leader is gone.
			old_pgrp = cur->signal->tty_old_pgrp;
			cur->signal->tty_old_pgrp = nullptr;
		}
		if (old_pgrp) {
			kill_pgrp(old_pgrp, SIGHUP, 1);
			kill_pgrp(old_pgrp, SIGCONT, 1);
			put_pid(old_pgrp);
		}
		return;
	}
	{
		guard<irqsave> g;
		tty_pid_set(&cur->signal->tty_old_pgrp, nullptr);
	}
	// Looked up again because the hang-up above may already have detached this process, in which
	// case the tty's session and group are cleared as well.
	tty = get_current_tty();
	if (tty) {
		{
			guard<irqsave> g;
			tty_pid_set(&tty->session, nullptr);
			tty_pid_set(&tty->pgrp, nullptr);
		}
		tty_kref_put(tty);
	}
	session_clear_tty(task_session(cur));
}

void no_tty()
{
	// A leader releases the terminal for its session; another process loses only its own link to
	// it.
	task_struct *tsk = get_current();
	if (tsk->signal->leader)
		disassociate_ctty(0);
	proc_clear_tty(tsk);
}

/* Hang-up. */

static void __tty_hangup(tty_struct *tty)
{
	if (!tty)
		return;
	file *cons_filp = nullptr, *f = nullptr;
	{
		guard<irqsave> g;
		// If console output is redirected to this tty, the redirection ends here. Its file
		// reference is kept in f and dropped at the very end, after the tty lock is released.
		if (redirect && file_tty(redirect) == tty) {
			f = redirect;
			redirect = nullptr;
		}
	}
	tty_lock(tty);
	set_bit(TTY_HUPPING, &tty->flags);
	check_tty_count(tty, "tty_hangup");
	/* The file list only changes under the tty lock. */
	int closecount = 0;
	tty_file_private *priv;
	list_for_each_entry(priv, &tty->tty_files, list) {
		file *filp = priv->file;
		// A file that writes through the console redirection stays usable, so its operations are
		// not replaced and it is not counted among the closed ones.
		if (filp->f_op->write == redirected_tty_write)
			cons_filp = filp;
		if (filp->f_op->write != tty_write)
			continue;
		closecount++;
		fasync_helper(-1, filp, 0, &tty->fasync);
		// From here on, operations on this open file go to the hung-up handlers and no longer
		// reach the driver.
		filp->f_op = &hung_up_tty_fops;
	}
	tty_ldisc_hangup(tty);

	int refs = 0;
	{
		guard<irqsave> g;
		task_struct *p;
		for_each_pid_task(p, tty->session, PIDTYPE_SID) {
			// References are counted here and dropped after the guard ends, so no final release
			// runs with interrupts masked.
			if (p->signal->tty == tty) {
				p->signal->tty = nullptr;
				refs++;
			}
			if (!p->signal->leader)
				continue;
			__group_send_sig_info(SIGHUP, SEND_SIG_PRIV, p);
			__group_send_sig_info(SIGCONT, SEND_SIG_PRIV, p);
			// Saved for disassociate_ctty when the leader exits. This has to happen before
			// tty->pgrp is cleared below.
			tty_pid_set(&p->signal->tty_old_pgrp, get_pid(tty->pgrp));
		}
		clear_bit(TTY_THROTTLED, &tty->flags);
		clear_bit(TTY_PUSH, &tty->flags);
		clear_bit(TTY_DO_WRITE_WAKEUP, &tty->flags);
		tty_pid_set(&tty->session, nullptr);
		tty_pid_set(&tty->pgrp, nullptr);
		tty->ctrl_status = 0;
	}
	while (refs--)
		tty_kref_put(tty);

	// With a console file still open the driver must not be shut down completely, so close is
	// called once for each file cut off above. With three such files it runs three times. Without
	// a console file a single hangup call does the job.
	if (cons_filp) {
		if (tty->ops->close)
			for (int n = 0; n < closecount; n++)
				tty->ops->close(tty, cons_filp);
	} else if (tty->ops->hangup) {
		tty->ops->hangup(tty);
	}
	// Set before HUPPING is cleared, so there is no moment at which neither flag is visible.
	set_bit(TTY_HUPPED, &tty->flags);
	clear_bit(TTY_HUPPING, &tty->flags);
	tty_ldisc_enable(tty);
	tty_unlock(tty);
	if (f)
		fput(f);
}

// Only queues the work, so it can be called where sleeping is not possible; tty_vhangup does the
// work before it returns.
void tty_hangup(tty_struct *tty) { schedule_work(&tty->hangup_work); }

void tty_vhangup(tty_struct *tty) { __tty_hangup(tty); }

void tty_vhangup_self()
{
	// This reference keeps the tty alive during the hang-up, which drops the one held by the
	// signal record.
	tty_struct *tty = get_current_tty();
	if (tty) {
		tty_vhangup(tty);
		tty_kref_put(tty);
	}
}

/* The secure attention key. */

/*
 * Every thread of the group, not only its leader: a thread may hold the
 * terminal in a descriptor table of its own, or outlive a leader whose
 * table is gone.
 */
static void sak_group(task_struct *leader, tty_struct *tty)
{
	task_struct *p = leader;
	do {
		// Having this as controlling terminal is reason enough to kill; the open files are
		// searched only for the others, and one match ends the search of that table.
		if (p->signal->tty == tty) {
			printk(KERN_NOTICE "SAK: killed process %d (%s): task_session(p)==tty->session\n",
			       task_pid_nr(p), p->comm);
			__group_send_sig_info(SIGKILL, SEND_SIG_PRIV, p);
		} else if (p->files) {
			fdtable *fdt = files_fdtable(p->files);
			for (unsigned i = 0; i < fdt->max_fds; i++) {
				file *filp = fdt->fd[i];
				if (filp && filp->f_op->read == tty_read && file_tty(filp) == tty) {
					printk(KERN_NOTICE "SAK: killed process %d (%s): fd#%d opened to the tty\n",
					       task_pid_nr(p), p->comm, i);
					force_sig(SIGKILL, p);
					break;
				}
			}
		}
		// The threads form a ring through thread_group, so the walk ends when it is back at the
		// leader.
		p = container_of(p->thread_group.next, task_struct, thread_group);
	} while (p != leader);
}

void __do_SAK(tty_struct *tty)
{
	if (!tty)
		return;
	pid *session = tty->session;
	// Both buffers are emptied first, so pending input and output do not carry over past the key.
	// This happens before interrupts are masked for the task walks.
	tty_ldisc_flush(tty);
	tty_driver_flush_buffer(tty);
	guard<irqsave> g;
	task_struct *p;
	for_each_pid_task(p, session, PIDTYPE_SID) {
		printk(KERN_NOTICE "SAK: killed process %d (%s): task_session(p)==tty->session\n", task_pid_nr(p),
		       p->comm);
		__group_send_sig_info(SIGKILL, SEND_SIG_PRIV, p);
	}
	task_struct *leader;
	// The session walk misses processes of other sessions that merely have the terminal open, so
	// all thread groups are searched as well.
	list_for_each_entry(leader, &init_task.tasks, tasks)
		sak_group(leader, tty);
}

void do_SAK(tty_struct *tty)
{
	if (tty)
		schedule_work(&tty->SAK_work);
}

/* Ioctls. */

static int send_break(tty_struct *tty, unsigned int duration)
{
	if (!tty->ops->break_ctl)
		return 0;
	// Such hardware times the break itself, so one call with the duration replaces the on, sleep
	// and off sequence.
	if (tty->driver->flags & TTY_DRIVER_HARDWARE_BREAK)
		return tty->ops->break_ctl(tty, (int)duration);
	// Held for the whole break so that other writers do not send data into it.
	if (tty_write_lock(tty, 0) < 0)
		return -EINTR;
	int retval = tty->ops->break_ctl(tty, -1);
	if (!retval) {
		if (!signal_pending(get_current()))
			msleep_interruptible(duration);
		// Runs even when a signal cut the sleep short, or the line would stay in the break state.
		retval = tty->ops->break_ctl(tty, 0);
	}
	tty_write_unlock(tty);
	if (signal_pending(get_current()))
		retval = -EINTR;
	return retval;
}

static int tiocsti(tty_struct *tty, char *p)
{
	// Puts a byte into the input as if it had been typed, so a terminal other than the caller's
	// own needs CAP_SYS_ADMIN.
	if (get_current()->signal->tty != tty && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	u8 ch;
	if (user_read_value(ch, (u8 *)p))
		return -EFAULT;
	tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	char flag = TTY_NORMAL;
	if (ld->ops->receive_buf)
		ld->ops->receive_buf(tty, &ch, &flag, 1);
	tty_ldisc_deref(ld);
	return 0;
}

static int tiocgwinsz(tty_struct *tty, winsize *arg)
{
	mutex_lock(&tty->termios_mutex);
	bool err = user_write_block(arg, &tty->winsize, sizeof(*arg));
	mutex_unlock(&tty->termios_mutex);
	return err ? -EFAULT : 0;
}

static int tiocswinsz(tty_struct *tty, winsize *arg)
{
	winsize ws;
	if (user_read_block(&ws, arg, sizeof(ws)))
		return -EFAULT;
	// A driver with a resize hook takes over the whole job, including storing the size and
	// signalling the foreground group.
	if (tty->ops->resize)
		return tty->ops->resize(tty, &ws);
	return tty_do_resize(tty, &ws);
}

static int fionbio(file *file, int *p)
{
	int nonblock;
	if (user_read_value(nonblock, p))
		return -EFAULT;
	guard<irqsave> g;
	if (nonblock)
		file->f_flags |= O_NONBLOCK;
	else
		file->f_flags &= ~O_NONBLOCK;
	return 0;
}

static int tiocsctty(tty_struct *tty, int arg)
{
	task_struct *cur = get_current();
	// Asking again for a terminal the session already has succeeds without changes.
	if (cur->signal->leader && task_session(cur) == tty->session)
		return 0;
	int ret = 0;
	// Held from the checks through __proc_set_tty, so two leaders cannot both find the terminal
	// free and claim it.
	mutex_lock(&tty_mutex);
	if (!cur->signal->leader || cur->signal->tty) {
		ret = -EPERM;
		goto unlock;
	}
	if (tty->session) {
		// Taking a terminal from another session needs both arg 1 and the capability. The old
		// session is detached first, so its processes do not keep pointing at a tty that is no
		// longer theirs.
		if (arg == 1 && capable(CAP_SYS_ADMIN)) {
			session_clear_tty(tty->session);
		} else {
			ret = -EPERM;
			goto unlock;
		}
	}
	__proc_set_tty(cur, tty);
unlock:
	mutex_unlock(&tty_mutex);
	return ret;
}

static int tiocgpgrp(tty_struct *tty, tty_struct *real_tty, pid_t *p)
{
	// When both pointers are equal the caller must have this as controlling terminal. They differ
	// when the request came through the other end of a pair, which may ask without that.
	if (tty == real_tty && get_current()->signal->tty != real_tty)
		return -ENOTTY;
	pid *pgrp = tty_get_pgrp(real_tty);
	int ret = user_write_value(pid_vnr(pgrp), p);
	put_pid(pgrp);
	return ret;
}

static int tiocspgrp(tty_struct *tty, tty_struct *real_tty, pid_t *p)
{
	task_struct *cur = get_current();
	int retval = tty_check_change(real_tty);
	// The orphaned-group error becomes -ENOTTY for this request; a stop by SIGTTOU is passed on so
	// that the call restarts.
	if (retval == -EIO)
		return -ENOTTY;
	if (retval)
		return retval;
	if (!cur->signal->tty || cur->signal->tty != real_tty ||
	    real_tty->session != task_session(cur))
		return -ENOTTY;
	pid_t pgrp_nr;
	if (user_read_value(pgrp_nr, p))
		return -EFAULT;
	if (pgrp_nr < 0)
		return -EINVAL;
	(void)tty;
	// Stays in force until the group is stored, so the pid found here cannot disappear before its
	// reference is taken.
	guard<irqsave> g;
	pid *pgrp = find_vpid(pgrp_nr);
	if (!pgrp)
		return -ESRCH;
	task_struct *leader = pid_task(pgrp, PIDTYPE_PGID);
	if (!leader)
		return -ESRCH;
	// The foreground group has to belong to the terminal's own session, which the check above has
	// shown to be the caller's.
	if (task_session(leader) != task_session(cur))
		return -EPERM;
	tty_pid_set(&real_tty->pgrp, get_pid(pgrp));
	return 0;
}

static int tiocgsid(tty_struct *tty, tty_struct *real_tty, pid_t *p)
{
	if (tty == real_tty && get_current()->signal->tty != real_tty)
		return -ENOTTY;
	if (!real_tty->session)
		return -ENOTTY;
	return user_write_value(pid_vnr(real_tty->session), p);
}

static int tiocsetd(tty_struct *tty, int *p)
{
	int ldisc;
	if (user_read_value(ldisc, p))
		return -EFAULT;
	return tty_set_ldisc(tty, ldisc);
}

static int tty_tiocmget(tty_struct *tty, int *p)
{
	if (!tty->ops->tiocmget)
		return -EINVAL;
	int retval = tty->ops->tiocmget(tty);
	// A negative value is an error; anything else is the set of modem lines to hand out.
	if (retval >= 0)
		retval = user_write_value(retval, p);
	return retval;
}

static int tty_tiocmset(tty_struct *tty, unsigned int cmd, unsigned *p)
{
	if (!tty->ops->tiocmset)
		return -EINVAL;
	unsigned val;
	if (user_read_value(val, p))
		return -EFAULT;
	// Limits requests to these lines; other bits from the user are dropped silently.
	constexpr unsigned mask = TIOCM_DTR | TIOCM_RTS | TIOCM_OUT1 | TIOCM_OUT2 | TIOCM_LOOP;
	unsigned set = 0, clear = 0;
	switch (cmd) {
	case TIOCMBIS:
		set = val;
		break;
	case TIOCMBIC:
		clear = val;
		break;
	case TIOCMSET:
		// Sets the exact state: with just TIOCM_DTR given, DTR is raised and RTS, OUT1, OUT2 and
		// LOOP are lowered.
		set = val;
		clear = ~val;
		break;
	}
	return tty->ops->tiocmset(tty, set & mask, clear & mask);
}

/* The 80-byte counter record of TIOCGICOUNT: twenty 32-bit words. */
static int tty_tiocgicount(tty_struct *tty, void *arg)
{
	if (!tty->ops->get_icount)
		return -EINVAL;
	// Zeroed so that counters the driver does not fill in reach the user as 0 and not as stack
	// contents.
	u32 icount[20] = {};
	int retval = tty->ops->get_icount(tty, reinterpret_cast<serial_icounter_struct *>(icount));
	if (retval)
		return retval;
	return user_write_block(arg, icount, sizeof(icount)) ? -EFAULT : 0;
}

long tty_ioctl(file *file, unsigned int cmd, unsigned long arg)
{
	tty_struct *tty = file_tty(file);
	void *p = (void *)arg;
	if (tty_paranoia_check(tty, file_inode(file), "tty_ioctl"))
		return -EINVAL;
	tty_struct *real_tty = tty_pair_get_tty(tty);

	// Break and discipline requests must not overtake output already written, so they pass the
	// background check and then wait for the queue to drain. Ending a break skips the wait.
	switch (cmd) {
	case TIOCSETD:
	case TIOCSBRK:
	case TIOCCBRK:
	case TCSBRK:
	case TCSBRKP: {
		int retval = tty_check_change(tty);
		if (retval)
			return retval;
		if (cmd != TIOCCBRK) {
			tty_wait_until_sent(tty, 0);
			if (signal_pending(get_current()))
				return -EINTR;
		}
		break;
	}
	}

	switch (cmd) {
	case TIOCSTI:
		return tiocsti(tty, (char *)p);
	case TIOCGWINSZ:
		return tiocgwinsz(real_tty, (winsize *)p);
	case TIOCSWINSZ:
		return tiocswinsz(real_tty, (winsize *)p);
	case TIOCCONS:
		return real_tty != tty ? -EINVAL : tioccons(file);
	case FIONBIO:
		return fionbio(file, (int *)p);
	case TIOCEXCL:
		set_bit(TTY_EXCLUSIVE, &tty->flags);
		return 0;
	case TIOCNXCL:
		clear_bit(TTY_EXCLUSIVE, &tty->flags);
		return 0;
	case TIOCGEXCL:
		return user_write_value(test_bit(TTY_EXCLUSIVE, &tty->flags) ? 1 : 0, (int *)p);
	case TIOCNOTTY:
		if (get_current()->signal->tty != tty)
			return -ENOTTY;
		no_tty();
		return 0;
	case TIOCSCTTY:
		return tiocsctty(tty, (int)arg);
	case TIOCGPGRP:
		return tiocgpgrp(tty, real_tty, (pid_t *)p);
	case TIOCSPGRP:
		return tiocspgrp(tty, real_tty, (pid_t *)p);
	case TIOCGSID:
		return tiocgsid(tty, real_tty, (pid_t *)p);
	case TIOCGETD: {
		tty_ldisc *ld = tty_ldisc_ref_wait(tty);
		int num = ld->ops->num;
		tty_ldisc_deref(ld);
		return user_write_value(num, (int *)p);
	}
	case TIOCSETD:
		return tiocsetd(tty, (int *)p);
	case TIOCVHANGUP:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		tty_vhangup(tty);
		return 0;
	case TIOCGDEV: {
		u32 ret = tty_devnum(real_tty);
		u32 ma = MAJOR(ret), mi = MINOR(ret);
		// Splits the minor around the major: major 4 and minor 300 (0x12c) give 0x400 | 0x2c |
		// 0x100000 = 0x10042c. Minors below 256 keep the plain 16-bit form.
		return user_write_value((ma << 8) | (mi & 0xff) | ((mi & ~0xffu) << 12), (u32 *)p);
	}
	case TIOCSBRK:
		return tty->ops->break_ctl ? tty->ops->break_ctl(tty, -1) : 0;
	case TIOCCBRK:
		return tty->ops->break_ctl ? tty->ops->break_ctl(tty, 0) : 0;
	case TCSBRK:
		// A nonzero argument asks just for the drain, which the first switch has already done.
		if (!arg)
			return send_break(tty, 250);
		return 0;
	case TCSBRKP:
		// The argument counts tenths of a second, so 5 gives 500 ms; 0 selects the default of 250
		// ms.
		return send_break(tty, arg ? (unsigned)arg * 100 : 250);
	case TIOCMGET:
		return tty_tiocmget(tty, (int *)p);
	case TIOCMSET:
	case TIOCMBIC:
	case TIOCMBIS:
		return tty_tiocmset(tty, cmd, (unsigned *)p);
	case TIOCGICOUNT: {
		int retval = tty_tiocgicount(tty, p);
		// -EINVAL also stands for a missing counter hook, so the request goes on to the driver's
		// general ioctl.
		if (retval != -EINVAL)
			return retval;
		break;
	}
	case TCFLSH:
		// Drops input still queued in front of the discipline. It then breaks out so that the
		// layers below can flush their own buffers; otherwise the queued bytes would arrive after
		// the flush.
		if (arg == 0 || arg == 2)
			tty_buffer_flush(tty);
		break;
	}
	if (tty->ops->ioctl) {
		int retval = tty->ops->ioctl(tty, cmd, arg);
		// Any other result, errors included, is final; only this code passes the request on to the
		// discipline.
		if (retval != -ENOIOCTLCMD)
			return retval;
	}
	tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	long retval = -EINVAL;
	if (ld->ops->ioctl) {
		retval = ld->ops->ioctl(tty, file, cmd, arg);
		// The internal code must not reach user space, so an unrecognised request ends as -ENOTTY.
		if (retval == -ENOIOCTLCMD)
			retval = -ENOTTY;
	}
	tty_ldisc_deref(ld);
	return retval;
}
