/*
 * fcntl and the asynchronous-I/O notification lists: the descriptor and
 * status-flag commands, the owner that receives SIGIO and SIGURG, and the
 * walk that signals every owner on a list.
 */
#include <qarno/bug.h>
#include <qarno/cred.h>
#include <qarno/dnotify.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/fdtable.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/locks.h>
#include <qarno/namei.h>
#include <qarno/pid.h>
#include <qarno/pipe.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/uaccess.h>

// Carries out fcntl commands on an open file and signals the owner the file names. Both system
// calls look up the file, filter path-only ones and reach do_fcntl, whose owner commands fill
// f_owner through f_modown. Changing FASYNC goes through setfl to the file's own fasync operation,
// and fasync_helper maintains the kind of list that kill_fasync walks. That walk takes the tasks,
// signal and permission from f_owner. List entries come from this cache, so fcntl_init must run
// before the first allocation.
static constinit kmem_cache *fasync_cache;

/* The status flags F_SETFL may change. */
constexpr unsigned SETFL_MASK = O_APPEND | O_NONBLOCK | O_DIRECT | O_NOATIME;

static int setfl(int fd, file *filp, unsigned long arg)
{
	inode *i = file_inode(filp);
	// The XOR catches a change in either direction, so an append-only inode lets O_APPEND be
	// neither set nor cleared.
	if (((arg ^ filp->f_flags) & O_APPEND) && (i->i_flags & S_APPEND))
		return -EPERM;
	// Only turning O_NOATIME on needs ownership; a file that already has it may keep it.
	if ((arg & O_NOATIME) && !(filp->f_flags & O_NOATIME) && !inode_owner_or_capable(i))
		return -EPERM;
	if (arg & O_DIRECT) {
		if (!filp->f_mapping || !filp->f_mapping->a_ops || !filp->f_mapping->a_ops->direct_IO)
			return -EINVAL;
	}
	if (filp->f_op && filp->f_op->check_flags) {
		int error = filp->f_op->check_flags(arg);
		if (error)
			return error;
	}
	/* The fasync operation sets or clears FASYNC itself. */
	if (((arg ^ filp->f_flags) & FASYNC) && filp->f_op && filp->f_op->fasync) {
		// A positive result, such as the 1 fasync_helper gives for a changed list, counts as
		// success.
		int error = filp->f_op->fasync(fd, filp, (arg & FASYNC) != 0);
		if (error < 0)
			return error;
	}
	// f_flags is read after the fasync call, so a FASYNC bit changed there survives: it lies
	// outside the mask.
	filp->f_flags = (arg & SETFL_MASK) | (filp->f_flags & ~SETFL_MASK);
	return 0;
}

// With force 0 an existing owner stays. Otherwise the old pid reference is dropped and one on p is
// taken, so the caller must keep p alive until then; a null p clears the owner.
void f_modown(file *filp, ::pid *p, int type, int force)
{
	guard<irqsave> g;
	fown_struct &o = filp->f_owner;
	if (!force && o.pid)
		return;
	put_pid(o.pid);
	o.pid = get_pid(p);
	o.pid_type = type;
	// The setter's ids are saved because signals are sent later, when sigio_perm compares them
	// with the target's.
	if (p) {
		const cred *c = current_cred();
		o.uid = c->uid;
		o.euid = c->euid;
	}
}

int __f_setown(file *filp, ::pid *p, int type, int force)
{
	f_modown(filp, p, type, force);
	return 0;
}

int f_setown(file *filp, unsigned long arg, int force)
{
	int who = (int)arg;
	int type = PIDTYPE_PID;
	// A negative argument names a process group: -500 means group 500, and f_getown reports it as
	// -500 again.
	if (who < 0) {
		type = PIDTYPE_PGID;
		who = -who;
	}
	// The read section must span both the lookup and the get_pid in f_modown, or the pid could be
	// freed in between.
	rcu_read_lock();
	int ret = __f_setown(filp, find_vpid(who), type, force);
	rcu_read_unlock();
	return ret;
}

void f_delown(file *filp) { f_modown(filp, nullptr, PIDTYPE_PID, 1); }

int f_getown(file *filp)
{
	guard<irqsave> g;
	int p = pid_vnr(filp->f_owner.pid);
	return filp->f_owner.pid_type == PIDTYPE_PGID ? -p : p;
}

/* Pid type of a single thread, beside the task-list types. */
constexpr int PIDTYPE_TID = 3;

static int f_setown_ex(file *filp, unsigned long arg)
{
	f_owner_ex owner;
	if (user_read_block(&owner, reinterpret_cast<const void *>(arg), sizeof(owner)))
		return -EFAULT;
	int type;
	switch (owner.type) {
	case F_OWNER_TID:
		type = PIDTYPE_TID;
		break;
	case F_OWNER_PID:
		type = PIDTYPE_PID;
		break;
	case F_OWNER_PGRP:
		type = PIDTYPE_PGID;
		break;
	default:
		return -EINVAL;
	}
	rcu_read_lock();
	::pid *p = find_vpid(owner.pid);
	// Pid 0 asks to clear the owner; a nonzero number that finds nothing gives -ESRCH and leaves
	// the old owner in place.
	int ret = owner.pid && !p ? -ESRCH : __f_setown(filp, p, type, 1);
	rcu_read_unlock();
	return ret;
}

static int f_getown_ex(file *filp, unsigned long arg)
{
	f_owner_ex owner;
	{
		// Pid and type are read as a pair. The inner block ends the guard before the copy to user
		// space, which can fault.
		guard<irqsave> g;
		owner.pid = pid_vnr(filp->f_owner.pid);
		switch (filp->f_owner.pid_type) {
		case PIDTYPE_TID:
			owner.type = F_OWNER_TID;
			break;
		case PIDTYPE_PID:
			owner.type = F_OWNER_PID;
			break;
		case PIDTYPE_PGID:
			owner.type = F_OWNER_PGRP;
			break;
		default:
			WARN_ON(1);
			return -EINVAL;
		}
	}
	return user_write_block(reinterpret_cast<void *>(arg), &owner, sizeof(owner)) ? -EFAULT : 0;
}

long do_fcntl(int fd, unsigned cmd, unsigned long arg, file *filp)
{
	switch (cmd) {
	case F_DUPFD:
		return f_dupfd(arg, filp, 0);
	case F_DUPFD_CLOEXEC:
		return f_dupfd(arg, filp, O_CLOEXEC);
	case F_GETFD:
		return get_close_on_exec(fd) ? FD_CLOEXEC : 0;
	case F_SETFD:
		set_close_on_exec(fd, arg & FD_CLOEXEC);
		return 0;
	case F_GETFL:
		return filp->f_flags;
	case F_SETFL:
		return setfl(fd, filp, arg);
	case F_GETLK:
		return fcntl_getlk(filp, reinterpret_cast<void *>(arg));
	case F_SETLK:
	case F_SETLKW:
		return fcntl_setlk(fd, filp, cmd, reinterpret_cast<void *>(arg));
	case F_GETOWN:
		return f_getown(filp);
	case F_SETOWN:
		return f_setown(filp, arg, 1);
	case F_GETOWN_EX:
		return f_getown_ex(filp, arg);
	case F_SETOWN_EX:
		return f_setown_ex(filp, arg);
	case F_GETSIG:
		return filp->f_owner.signum;
	case F_SETSIG:
		// arg is unsigned, so a negative number fails here too. Zero goes back to plain SIGIO.
		if (arg > 128)
			return -EINVAL;
		filp->f_owner.signum = arg;
		return 0;
	case F_GETLEASE:
		return fcntl_getlease(filp);
	case F_SETLEASE:
		return fcntl_setlease(fd, filp, arg);
	case F_NOTIFY:
		return fcntl_dirnotify(fd, filp, arg);
	case F_SETPIPE_SZ:
	case F_GETPIPE_SZ:
		return pipe_fcntl(filp, cmd, arg);
	default:
		return -EINVAL;
	}
}

/* What a path-only file allows. */
static bool check_fcntl_cmd(unsigned cmd)
{
	return cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC || cmd == F_GETFD || cmd == F_SETFD || cmd == F_GETFL;
}

long sys_fcntl(unsigned fd, unsigned cmd, unsigned long arg)
{
	int fput_needed;
	// fput_needed tells fput_light whether there is a reference to drop, so the two calls must
	// stay paired.
	file *filp = fget_raw_light(fd, &fput_needed);
	if (!filp)
		return -EBADF;
	long err = (filp->f_mode & FMODE_PATH) && !check_fcntl_cmd(cmd) ? -EBADF : do_fcntl(fd, cmd, arg, filp);
	fput_light(filp, fput_needed);
	return err;
}

long sys_fcntl64(unsigned fd, unsigned cmd, unsigned long arg)
{
	int fput_needed;
	file *filp = fget_raw_light(fd, &fput_needed);
	if (!filp)
		return -EBADF;
	long err;
	if ((filp->f_mode & FMODE_PATH) && !check_fcntl_cmd(cmd))
		err = -EBADF;
	else if (cmd == F_GETLK64)
		err = fcntl_getlk64(filp, reinterpret_cast<void *>(arg));
	else if (cmd == F_SETLK64 || cmd == F_SETLKW64)
		err = fcntl_setlk64(fd, filp, cmd, reinterpret_cast<void *>(arg));
	else
		err = do_fcntl(fd, cmd, arg, filp);
	fput_light(filp, fput_needed);
	return err;
}

/* SIGIO. */

static constexpr long band_table[] = {
	POLLIN | POLLRDNORM,         /* POLL_IN */
	POLLOUT | POLLWRNORM | POLLWRBAND, /* POLL_OUT */
	POLLIN | POLLRDNORM | POLLMSG, /* POLL_MSG */
	POLLERR,                     /* POLL_ERR */
	POLLPRI | POLLRDBAND,        /* POLL_PRI */
	POLLHUP | POLLERR,           /* POLL_HUP */
};

// An owner set under effective uid 0 may signal any task; otherwise a saved id must equal the
// target's real or saved uid.
static bool sigio_perm(task_struct *p, const fown_struct *fown, int sig)
{
	const cred *c = p->real_cred;
	bool ok = !fown->euid || fown->euid == c->suid || fown->euid == c->uid || fown->uid == c->suid ||
		  fown->uid == c->uid;
	(void)sig;
	return ok;
}

static void send_sigio_to_task(task_struct *p, fown_struct *fown, int fd, int reason, bool group)
{
	// Read once, so that an F_SETSIG during the call cannot change the signal between the zero
	// test and delivery.
	int signum = __atomic_load_n(&fown->signum, __ATOMIC_RELAXED);
	if (!sigio_perm(p, fown, signum))
		return;
	if (!signum) {
		do_send_sig_info(SIGIO, SEND_SIG_PRIV, p, group);
		return;
	}
	BUG_ON((reason & 0xffff0000) != __SI_POLL);
	siginfo si = {};
	si.si_signo = signum;
	si.si_errno = 0;
	si.si_code = reason;
	// POLL_IN + 1 selects the second row of band_table; a reason outside the table gives -1, all
	// bits set.
	si.si_band = reason - POLL_IN >= 0 && reason - POLL_IN < 6 ? band_table[reason - POLL_IN] : -1;
	si.si_fd = fd;
	// Zero means the signal was sent. If it could not be, plain SIGIO still wakes the owner,
	// without descriptor or band.
	if (!do_send_sig_info(signum, &si, p, group))
		return;
	do_send_sig_info(SIGIO, SEND_SIG_PRIV, p, group);
}

/* The tasks an owner names: one thread, one process, or a process group's. */
template <typename F> static void for_each_owner_task(fown_struct *fown, F fn)
{
	::pid *p = fown->pid;
	if (!p)
		return;
	int type = fown->pid_type;
	if (type == PIDTYPE_TID || type == PIDTYPE_PID) {
		// A single thread is also looked up under PIDTYPE_PID, since PIDTYPE_TID has no task list;
		// it differs only in passing group as false.
		task_struct *t = pid_task(p, PIDTYPE_PID);
		if (t)
			fn(t, type == PIDTYPE_PID);
		return;
	}
	for (hlist_node *n = p->tasks[PIDTYPE_PGID].first; n; n = n->next)
		fn(container_of(n, task_struct, pids[PIDTYPE_PGID].node), true);
}

void send_sigio(fown_struct *fown, int fd, int band)
{
	guard<irqsave> g;
	for_each_owner_task(fown, [&](task_struct *t, bool group) { send_sigio_to_task(t, fown, fd, band, group); });
}

// Returns 1 whenever an owner is set, even if sigio_perm turned every task down.
int send_sigurg(fown_struct *fown)
{
	guard<irqsave> g;
	if (!fown->pid)
		return 0;
	for_each_owner_task(fown, [&](task_struct *t, bool group) {
		if (sigio_perm(t, fown, SIGURG))
			do_send_sig_info(SIGURG, SEND_SIG_PRIV, t, group);
	});
	return 1;
}

fasync_struct *fasync_alloc() { return static_cast<fasync_struct *>(kmem_cache_alloc(fasync_cache, GFP_KERNEL)); }
void fasync_free(fasync_struct *fa) { kmem_cache_free(fasync_cache, fa); }

static void fasync_free_rcu(rcu_callback *head) { fasync_free(container_of(head, fasync_struct, fa_rcu)); }

int fasync_remove_entry(file *filp, fasync_struct **fapp)
{
	for (fasync_struct **fp = fapp, *fa; (fa = *fp); fp = &fa->fa_next) {
		if (fa->fa_file != filp)
			continue;
		{
			// A walker that still reaches this entry finds no file and skips it.
			guard<irqsave> g;
			fa->fa_file = nullptr;
		}
		// fa_next stays intact so that a walker standing on the entry can go on; for the same
		// reason the free is deferred.
		__atomic_store_n(fp, fa->fa_next, __ATOMIC_RELEASE);
		call_rcu_sched(&fa->fa_rcu, fasync_free_rcu);
		filp->f_flags &= ~FASYNC;
		return 1;
	}
	return 0;
}

// Returns the existing entry, with its descriptor updated, and nw then still belongs to the
// caller. Null means nw was linked in.
fasync_struct *fasync_insert_entry(int fd, file *filp, fasync_struct **fapp, fasync_struct *nw)
{
	for (fasync_struct *fa = *fapp; fa; fa = fa->fa_next) {
		if (fa->fa_file != filp)
			continue;
		guard<irqsave> g;
		fa->fa_fd = fd;
		return fa;
	}
	nw->magic = FASYNC_MAGIC;
	nw->fa_file = filp;
	nw->fa_fd = fd;
	nw->fa_next = *fapp;
	// The release store publishes the entry only after its fields are filled, pairing with the
	// acquire loads in kill_fasync.
	__atomic_store_n(fapp, nw, __ATOMIC_RELEASE);
	filp->f_flags |= FASYNC;
	return nullptr;
}

// Returns 1 when an entry was added or removed, 0 when the list kept its entries, or -ENOMEM.
int fasync_helper(int fd, file *filp, int on, fasync_struct **fapp)
{
	if (!on)
		return fasync_remove_entry(filp, fapp);
	fasync_struct *nw = fasync_alloc();
	if (!nw)
		return -ENOMEM;
	if (fasync_insert_entry(fd, filp, fapp, nw)) {
		fasync_free(nw);
		return 0;
	}
	return 1;
}

void kill_fasync(fasync_struct **fp, int sig, int band)
{
	if (!__atomic_load_n(fp, __ATOMIC_ACQUIRE))
		return;
	rcu_read_lock();
	for (fasync_struct *fa = __atomic_load_n(fp, __ATOMIC_ACQUIRE); fa;
	     fa = __atomic_load_n(&fa->fa_next, __ATOMIC_ACQUIRE)) {
		if (fa->magic != FASYNC_MAGIC) {
			printk(KERN_ERR "kill_fasync: bad magic number in fasync_struct!\n");
			break;
		}
		// Keeps fasync_remove_entry from clearing fa_file between the test and the use of its
		// owner.
		guard<irqsave> g;
		if (fa->fa_file) {
			fown_struct *fown = &fa->fa_file->f_owner;
			/* SIGURG goes only to owners that asked for a signal of their own. */
			if (!(sig == SIGURG && !fown->signum))
				send_sigio(fown, fa->fa_fd, band);
		}
	}
	rcu_read_unlock();
}

int fcntl_init()
{
	// SLAB_PANIC makes a failed creation fatal, so the result needs no null test.
	fasync_cache = kmem_cache_create("fasync_cache", sizeof(fasync_struct), 0, SLAB_PANIC, nullptr);
	return 0;
}
device_initcall(fcntl_init, 115);
