/*
 * signalfd descriptors. The context keeps the complement of the accepted
 * signals, so that it serves directly as the blocked set of dequeueing.
 * The signals read are always the reading task's, whoever made the
 * descriptor; its set changes under the reader's siglock.
 */
#include <qarno/anon_inodes.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/irqflags.h>
#include <qarno/namei.h>
#include <qarno/poll.h>
#include <qarno/proc_fs.h>
#include <qarno/sched.h>
#include <qarno/seq_file.h>
#include <qarno/signal.h>
#include <qarno/signalfd.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/wait.h>

namespace {

// A signalfd file owns one of these in private_data from sys_signalfd4 until signalfd_release.
// Read, poll and fdinfo take the set from it with interrupts off, and a second sys_signalfd4 call
// on the descriptor replaces it in the same way. signalfd_read pulls signals through
// signalfd_dequeue and turns each into a user record with fill_record. Sleepers and pollers wait
// on the signalfd_wqh of the current task's sighand, not on a queue of the file, so wakeups have
// to go there too.
struct signalfd_ctx {
	sigset_t sigmask; /* [S] the signals not accepted */
};

constexpr int SI_MASK = (int)0xffff0000;
// Full codes with their class bits, because they are compared with the raw si_code and not with
// the shortened ssi_code.
constexpr int BUS_MCEERR_AR = __SI_FAULT | 4, BUS_MCEERR_AO = __SI_FAULT | 5;

// Widening goes through the signed type: where long has 32 bits, -1 becomes 0xffffffffffffffff and
// not 0x00000000ffffffff.
u64 sext(long v) { return (u64)(s64)v; }

/* The record of one dequeued signal: its class says which words are filled. */
void fill_record(signalfd_siginfo *r, const siginfo *k)
{
	// The whole record is copied to user memory, so words that the signal's class leaves unset
	// must read as zero, not as old stack contents.
	memset(r, 0, sizeof(*r));
	r->ssi_signo = (u32)k->si_signo;
	r->ssi_errno = k->si_errno;
	// The cast drops the class bits in the upper half; a negative code such as -1 stays -1.
	r->ssi_code = (s16)k->si_code;
	switch (k->si_code & SI_MASK) {
	case __SI_KILL:
		r->ssi_pid = (u32)k->si_pid;
		r->ssi_uid = k->si_uid;
		break;
	case __SI_TIMER:
		r->ssi_tid = (u32)k->si_tid;
		r->ssi_overrun = (u32)k->si_overrun;
		r->ssi_ptr = sext(k->si_timer_value);
		r->ssi_int = k->si_timer_value;
		break;
	case __SI_POLL:
		r->ssi_band = (u32)k->si_band;
		r->ssi_fd = k->si_fd;
		break;
	case __SI_FAULT:
		r->ssi_addr = sext((long)(uintptr_t)k->si_addr);
		if (k->si_code == BUS_MCEERR_AR || k->si_code == BUS_MCEERR_AO)
			r->ssi_addr_lsb = (u16)k->si_addr_lsb;
		break;
	case __SI_CHLD:
		r->ssi_pid = (u32)k->si_cpid;
		r->ssi_uid = k->si_cuid;
		r->ssi_status = k->si_status;
		r->ssi_utime = sext(k->si_utime);
		r->ssi_stime = sext(k->si_stime);
		break;
	default: /* real-time, message queue, and codes queued from user space */
		r->ssi_pid = (u32)k->si_pid;
		r->ssi_uid = k->si_uid;
		r->ssi_ptr = sext(k->si_value);
		r->ssi_int = k->si_value;
		break;
	}
}

/* One signal of the set: its number, -EAGAIN, -ERESTARTSYS. */
int signalfd_dequeue(signalfd_ctx *ctx, siginfo *info, bool nonblock)
{
	task_struct *me = get_current();
	unsigned long fl = local_irq_save();
	int ret = dequeue_signal(me, &ctx->sigmask, info);
	if (ret || nonblock) {
		local_irq_restore(fl);
		return ret ? ret : -EAGAIN;
	}
	wait_queue_entry wait;
	init_waitqueue_entry(&wait, me);
	__add_wait_queue(&me->sighand->signalfd_wqh, &wait);
	for (;;) {
		// The state is set before the queue is checked again, so a wakeup arriving between the
		// check and schedule() is not lost.
		me->state = TASK_INTERRUPTIBLE;
		ret = dequeue_signal(me, &ctx->sigmask, info);
		if (ret)
			break;
		// Nothing in the accepted set was found, so the pending signal is another one and must be
		// handled before the read can go on.
		if (signal_pending(me)) {
			ret = -ERESTARTSYS;
			break;
		}
		local_irq_restore(fl);
		schedule();
		fl = local_irq_save();
	}
	__remove_wait_queue(&me->sighand->signalfd_wqh, &wait);
	me->state = TASK_RUNNING;
	local_irq_restore(fl);
	return ret;
}

ssize_t signalfd_read(file *f, char *buf, size_t count, loff_t *)
{
	signalfd_ctx *ctx = static_cast<signalfd_ctx *>(f->private_data);
	// Only whole records are returned: with 128-byte records, a count of 300 gives two, and 127 is
	// refused.
	size_t n = count / sizeof(signalfd_siginfo);
	if (!n)
		return -EINVAL;
	bool nonblock = f->f_flags & O_NONBLOCK;
	ssize_t total = 0, ret = 0;
	for (; n; n--) {
		siginfo info;
		ret = signalfd_dequeue(ctx, &info, nonblock);
		if (ret <= 0)
			break;
		signalfd_siginfo rec;
		fill_record(&rec, &info);
		if (user_write_block(buf + total, &rec, sizeof(rec))) {
			ret = -EFAULT;
			break;
		}
		total += sizeof(rec);
		/* Only the first record waits. */
		nonblock = true;
	}
	// An error after the first record is hidden by the bytes already delivered.
	return total ? total : ret;
}

bool accepted_pending(const sigpending *p, const sigset_t *mask)
{
	for (unsigned i = 0; i < sizeof(mask->sig) / sizeof(mask->sig[0]); i++)
		if (p->signal.sig[i] & ~mask->sig[i])
			return true;
	return false;
}

unsigned signalfd_poll(file *f, poll_table *wait)
{
	signalfd_ctx *ctx = static_cast<signalfd_ctx *>(f->private_data);
	task_struct *me = get_current();
	// Queueing comes before the test, so a signal arriving between them still wakes the poller.
	poll_wait(f, &me->sighand->signalfd_wqh, wait);
	unsigned long fl = local_irq_save();
	bool any = accepted_pending(&me->pending, &ctx->sigmask) ||
		   accepted_pending(&me->signal->shared_pending, &ctx->sigmask);
	local_irq_restore(fl);
	return any ? POLLIN : 0;
}

int signalfd_release(inode *, file *f)
{
	kfree(f->private_data);
	return 0;
}

int signalfd_show_fdinfo(seq_file *m, file *f)
{
	signalfd_ctx *ctx = static_cast<signalfd_ctx *>(f->private_data);
	unsigned long fl = local_irq_save();
	sigset_t accepted = ctx->sigmask;
	local_irq_restore(fl);
	signotset(&accepted);
	render_sigset_t(m, "sigmask:\t", &accepted);
	return 0;
}

constinit const file_operations signalfd_fops = {
	.llseek = noop_llseek,
	.read = signalfd_read,
	.poll = signalfd_poll,
	.release = signalfd_release,
	.show_fdinfo = signalfd_show_fdinfo,
};

} // namespace

void signalfd_cleanup(sighand *sh)
{
	wait_queue_head *wqh = &sh->signalfd_wqh;
	if (waitqueue_active(wqh))
		__wake_up(wqh, WAKE_NORMAL, 1, (void *)(uintptr_t)(POLLHUP | 0x4000));
}

long sys_signalfd4(int ufd, const sigset_t *user_mask, size_t sizemask, int flags)
{
	if ((unsigned)flags & ~(SFD_CLOEXEC | SFD_NONBLOCK))
		return -EINVAL;
	sigset_t mask;
	/* An unreadable mask is an invalid argument here, not a fault. */
	if (sizemask != sizeof(sigset_t) || user_read_block(&mask, user_mask, sizeof(mask)))
		return -EINVAL;
	// Removed before the complement is taken, these two end up in the blocked set and can never be
	// read from the descriptor.
	sigdelsetmask(&mask, sigmask(SIGKILL) | sigmask(SIGSTOP));
	signotset(&mask);
	if (ufd == -1) {
		signalfd_ctx *ctx = static_cast<signalfd_ctx *>(kmalloc(sizeof(signalfd_ctx), GFP_KERNEL));
		if (!ctx)
			return -ENOMEM;
		ctx->sigmask = mask;
		ufd = anon_inode_getfd("[signalfd]", &signalfd_fops, ctx,
				       O_RDWR | (flags & (O_CLOEXEC | O_NONBLOCK)));
		// On success the file owns ctx and signalfd_release frees it; on failure it is still ours.
		if (ufd < 0)
			kfree(ctx);
		return ufd;
	}
	file *f = fget_of_kind(ufd, &signalfd_fops);
	if (IS_ERR(f))
		return PTR_ERR(f);
	signalfd_ctx *ctx = static_cast<signalfd_ctx *>(f->private_data);
	unsigned long fl = local_irq_save();
	ctx->sigmask = mask;
	local_irq_restore(fl);
	/* Pollers look again under the new set. */
	wake_up(&get_current()->sighand->signalfd_wqh);
	fput(f);
	return ufd;
}

long sys_signalfd(int ufd, const sigset_t *user_mask, size_t sizemask)
{
	return sys_signalfd4(ufd, user_mask, sizemask, 0);
}
