/*
 * Line disciplines: the registry of 30 numbered operation tables, the
 * counted instance each tty runs, the short references readers, writers
 * and the flip-buffer work take on it, and switching a tty between
 * disciplines.
 *
 * References are given out only while the tty's TTY_LDISC bit is set.
 * A switch, a hang-up or the final release first clears it (halting),
 * then waits until the instance has no users but the tty's own, then
 * replaces or drops it. The registry and the users counts change with
 * interrupts masked; ldisc_mutex, taken after the tty lock, serialises
 * the switches, hang-ups and releases of one tty.
 */
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/kmod.h>
#include <qarno/module.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/tty.h>
#include <qarno/tty_flip.h>

namespace {

constinit tty_ldisc_ops *tty_ldiscs[NR_LDISCS];

/* Woken whenever a tty's discipline becomes usable again. */
DECLARE_WAIT_QUEUE_HEAD(tty_ldisc_wait);

#define LDISC_SITE WARN_SITE("drivers/tty/tty_ldisc")

tty_ldisc_ops *get_ldops(int disc)
{
	guard<irqsave> g;
	tty_ldisc_ops *ldops = tty_ldiscs[disc];
	if (!ldops)
		return ERR_PTR<tty_ldisc_ops>(-EINVAL);
	if (!try_module_get(ldops->owner))
		return ERR_PTR<tty_ldisc_ops>(-EAGAIN);
	ldops->refcount++;
	return ldops;
}

void put_ldops(tty_ldisc_ops *ldops)
{
	guard<irqsave> g;
	ldops->refcount--;
	module_put(ldops->owner);
}

tty_ldisc *tty_ldisc_get(int disc)
{
	if (disc < 0 || disc >= NR_LDISCS)
		return ERR_PTR<tty_ldisc>(-EINVAL);
	tty_ldisc_ops *ldops = get_ldops(disc);
	if (IS_ERR(ldops)) {
		request_module("tty-ldisc-%d", disc);
		ldops = get_ldops(disc);
		if (IS_ERR(ldops))
			return ERR_PTR<tty_ldisc>(PTR_ERR(ldops));
	}
	tty_ldisc *ld = static_cast<tty_ldisc *>(kmalloc(sizeof(*ld), GFP_KERNEL));
	if (!ld) {
		put_ldops(ldops);
		return ERR_PTR<tty_ldisc>(-ENOMEM);
	}
	ld->ops = ldops;
	ld->users = 1;
	init_waitqueue_head(&ld->wq_idle);
	return ld;
}

bool put_ldisc_warned __warn_once_flag;

void put_ldisc(tty_ldisc *ld)
{
	if (!ld) {
		warn_once_at(put_ldisc_warned, LDISC_SITE, 45);
		return;
	}
	unsigned long flags = local_irq_save();
	if (--ld->users) {
		local_irq_restore(flags);
		wake_up(&ld->wq_idle);
		return;
	}
	put_ldops(ld->ops);
	local_irq_restore(flags);
	kfree(ld);
}

tty_ldisc *tty_ldisc_try(tty_struct *tty)
{
	guard<irqsave> g;
	if (!test_bit(TTY_LDISC, &tty->flags) || !tty->ldisc)
		return nullptr;
	tty->ldisc->users++;
	return tty->ldisc;
}

int tty_ldisc_open(tty_struct *tty, tty_ldisc *ld)
{
	if (test_and_set_bit(TTY_LDISC_OPEN, &tty->flags))
		warn_slowpath_null(LDISC_SITE, 435);
	if (!ld->ops->open)
		return 0;
	int ret = ld->ops->open(tty);
	if (ret)
		clear_bit(TTY_LDISC_OPEN, &tty->flags);
	return ret;
}

void tty_ldisc_close(tty_struct *tty, tty_ldisc *ld)
{
	if (!test_bit(TTY_LDISC_OPEN, &tty->flags))
		warn_slowpath_null(LDISC_SITE, 458);
	clear_bit(TTY_LDISC_OPEN, &tty->flags);
	if (ld->ops->close)
		ld->ops->close(tty);
}

void tty_ldisc_assign(tty_struct *tty, tty_ldisc *ld, int disc)
{
	tty->ldisc = ld;
	mutex_lock(&tty->termios_mutex);
	tty->termios.c_line = disc;
	mutex_unlock(&tty->termios_mutex);
}

/* N_TTY attached and open in place of whatever the tty had; nothing else can be done without it. */
void tty_ldisc_fall_back(tty_struct *tty)
{
	tty_ldisc *ld = tty_ldisc_get(N_TTY);
	if (IS_ERR(ld))
		panic("n_tty: get");
	tty_ldisc_assign(tty, ld, N_TTY);
	int r = tty_ldisc_open(tty, ld);
	if (r < 0) {
		char name[64];
		panic("Couldn't open N_TTY ldisc for %s --- error %d.", tty_name(tty, name), r);
	}
}

/* After the new discipline failed to open: a fresh instance of the old one, else N_TTY. */
void tty_ldisc_restore(tty_struct *tty, tty_ldisc *old)
{
	tty_ldisc *ld = tty_ldisc_get(old->ops->num);
	if (IS_ERR(ld)) {
		warn_slowpath_null(LDISC_SITE, 481);
		tty_ldisc_fall_back(tty);
		return;
	}
	tty_ldisc_assign(tty, ld, old->ops->num);
	if (tty_ldisc_open(tty, ld) < 0) {
		put_ldisc(ld);
		tty_ldisc_fall_back(tty);
	}
}

/* No new references; the flip-buffer work cancelled. Whether it was pending. */
bool tty_ldisc_halt(tty_struct *tty)
{
	clear_bit(TTY_LDISC, &tty->flags);
	return tty->port && cancel_work_sync(&tty->port->buf.work);
}

void tty_ldisc_flush_works(tty_struct *tty)
{
	flush_work(&tty->hangup_work);
	flush_work(&tty->SAK_work);
	if (tty->port)
		flush_work(&tty->port->buf.work);
}

/* 0 once only the tty's own reference is left, -EBUSY when timeout ticks pass first. */
int tty_ldisc_wait_idle(tty_struct *tty, long timeout)
{
	tty_ldisc *ld = tty->ldisc;
	DEFINE_WAIT(w);
	int ret = 0;
	for (;;) {
		prepare_to_wait(&ld->wq_idle, &w, TASK_UNINTERRUPTIBLE);
		if (__atomic_load_n(&ld->users, __ATOMIC_RELAXED) == 1)
			break;
		if (!timeout) {
			ret = -EBUSY;
			break;
		}
		timeout = schedule_timeout(timeout);
	}
	finish_wait(&ld->wq_idle, &w);
	return ret;
}

/* Replaces the tty's discipline by a fresh instance of disc, not yet open; -1 when none can be had. */
int tty_ldisc_reinit(tty_struct *tty, int disc)
{
	tty_ldisc *ld = tty_ldisc_get(disc);
	if (IS_ERR(ld))
		return -1;
	/* An instance whose open failed is dropped without a close: it has nothing to undo. */
	if (test_bit(TTY_LDISC_OPEN, &tty->flags))
		tty_ldisc_close(tty, tty->ldisc);
	put_ldisc(tty->ldisc);
	tty_ldisc_assign(tty, ld, disc);
	return 0;
}

void tty_reset_termios(tty_struct *tty)
{
	mutex_lock(&tty->termios_mutex);
	tty->termios = tty->driver->init_termios;
	tty->termios.c_ispeed = tty_termios_input_baud_rate(&tty->termios);
	tty->termios.c_ospeed = tty_termios_baud_rate(&tty->termios);
	mutex_unlock(&tty->termios_mutex);
}

void tty_ldisc_kill(tty_struct *tty)
{
	tty_ldisc_wait_idle(tty, MAX_SCHEDULE_TIMEOUT);
	mutex_lock(&tty->ldisc_mutex);
	tty_ldisc_close(tty, tty->ldisc);
	put_ldisc(tty->ldisc);
	tty->ldisc = nullptr;
	mutex_lock(&tty->termios_mutex);
	tty->termios.c_line = N_TTY;
	mutex_unlock(&tty->termios_mutex);
	mutex_unlock(&tty->ldisc_mutex);
}

/* /proc/tty/ldiscs: one line per registered number; the element is the number plus one. */
void *tty_ldiscs_seq_start(seq_file *, loff_t *pos)
{
	return *pos < NR_LDISCS ? reinterpret_cast<void *>(static_cast<unsigned long>(*pos) + 1) : nullptr;
}

void *tty_ldiscs_seq_next(seq_file *m, void *, loff_t *pos)
{
	++*pos;
	return tty_ldiscs_seq_start(m, pos);
}

void tty_ldiscs_seq_stop(seq_file *, void *) {}

int tty_ldiscs_seq_show(seq_file *m, void *v)
{
	int i = reinterpret_cast<unsigned long>(v) - 1;
	tty_ldisc_ops *ldops = get_ldops(i);
	if (IS_ERR(ldops))
		return 0;
	seq_printf(m, "%-10s %2d\n", ldops->name ? ldops->name : "???", i);
	put_ldops(ldops);
	return 0;
}

} // namespace

const seq_operations tty_ldiscs_seq_ops = {
	.start = tty_ldiscs_seq_start,
	.stop = tty_ldiscs_seq_stop,
	.next = tty_ldiscs_seq_next,
	.show = tty_ldiscs_seq_show,
};

int proc_tty_ldiscs_open(inode *, file *f) { return seq_open(f, &tty_ldiscs_seq_ops); }

int tty_register_ldisc(int disc, tty_ldisc_ops *new_ldisc)
{
	/* A negative number would index before the table. */
	if (disc < N_TTY || disc >= NR_LDISCS)
		return -EINVAL;
	guard<irqsave> g;
	tty_ldiscs[disc] = new_ldisc;
	new_ldisc->num = disc;
	new_ldisc->refcount = 0;
	return 0;
}

int tty_unregister_ldisc(int disc)
{
	if (disc < N_TTY || disc >= NR_LDISCS)
		return -EINVAL;
	guard<irqsave> g;
	if (tty_ldiscs[disc] && tty_ldiscs[disc]->refcount)
		return -EBUSY;
	tty_ldiscs[disc] = nullptr;
	return 0;
}

void tty_ldisc_begin() { tty_register_ldisc(N_TTY, &tty_ldisc_N_TTY); }

tty_ldisc *tty_ldisc_ref(tty_struct *tty) { return tty_ldisc_try(tty); }

tty_ldisc *tty_ldisc_ref_wait(tty_struct *tty)
{
	tty_ldisc *ld;
	DEFINE_WAIT(w);
	for (;;) {
		prepare_to_wait(&tty_ldisc_wait, &w, TASK_UNINTERRUPTIBLE);
		if ((ld = tty_ldisc_try(tty)))
			break;
		schedule();
	}
	finish_wait(&tty_ldisc_wait, &w);
	return ld;
}

void tty_ldisc_deref(tty_ldisc *ld) { put_ldisc(ld); }

void tty_ldisc_enable(tty_struct *tty)
{
	set_bit(TTY_LDISC, &tty->flags);
	clear_bit(TTY_LDISC_CHANGING, &tty->flags);
	wake_up(&tty_ldisc_wait);
}

void tty_ldisc_flush(tty_struct *tty)
{
	tty_ldisc *ld = tty_ldisc_ref(tty);
	if (ld) {
		if (ld->ops->flush_buffer)
			ld->ops->flush_buffer(tty);
		tty_ldisc_deref(ld);
	}
	tty_buffer_flush(tty);
}

int tty_set_ldisc(tty_struct *tty, int ldisc)
{
	if (ldisc < N_TTY || ldisc >= NR_LDISCS)
		return -EINVAL;
	tty_ldisc *new_ldisc = tty_ldisc_get(ldisc);
	if (IS_ERR(new_ldisc))
		return PTR_ERR(new_ldisc);

	tty_lock(tty);
	tty_struct *o_tty = tty->link;
	if (tty->ldisc->ops->num == ldisc) {
		tty_unlock(tty);
		put_ldisc(new_ldisc);
		return 0;
	}
	tty_unlock(tty);
	tty_wait_until_sent(tty, 0);
	tty_lock(tty);
	mutex_lock(&tty->ldisc_mutex);
	while (test_bit(TTY_LDISC_CHANGING, &tty->flags)) {
		mutex_unlock(&tty->ldisc_mutex);
		tty_unlock(tty);
		DEFINE_WAIT(w);
		for (;;) {
			prepare_to_wait(&tty_ldisc_wait, &w, TASK_UNINTERRUPTIBLE);
			if (!test_bit(TTY_LDISC_CHANGING, &tty->flags))
				break;
			schedule();
		}
		finish_wait(&tty_ldisc_wait, &w);
		tty_lock(tty);
		mutex_lock(&tty->ldisc_mutex);
	}
	set_bit(TTY_LDISC_CHANGING, &tty->flags);
	tty->receive_room = 0;
	tty_ldisc *old_ldisc = tty->ldisc;
	tty_unlock(tty);

	bool work = tty_ldisc_halt(tty);
	bool o_work = o_tty && tty_ldisc_halt(o_tty);
	mutex_unlock(&tty->ldisc_mutex);
	tty_ldisc_flush_works(tty);

	int retval = tty_ldisc_wait_idle(tty, 5 * HZ);
	tty_lock(tty);
	mutex_lock(&tty->ldisc_mutex);
	if (retval) {
		put_ldisc(new_ldisc);
		goto enable;
	}
	if (test_bit(TTY_HUPPING, &tty->flags)) {
		/* The hang-up re-creates the discipline itself. */
		clear_bit(TTY_LDISC_CHANGING, &tty->flags);
		mutex_unlock(&tty->ldisc_mutex);
		put_ldisc(new_ldisc);
		tty_unlock(tty);
		return -EIO;
	}

	tty_ldisc_close(tty, old_ldisc);
	tty_ldisc_assign(tty, new_ldisc, ldisc);
	retval = tty_ldisc_open(tty, new_ldisc);
	if (retval < 0) {
		put_ldisc(new_ldisc);
		tty_ldisc_restore(tty, old_ldisc);
	}
	if (tty->ldisc->ops->num != old_ldisc->ops->num && tty->ops->set_ldisc)
		tty->ops->set_ldisc(tty);
	put_ldisc(old_ldisc);

enable:
	tty_ldisc_enable(tty);
	if (o_tty)
		tty_ldisc_enable(o_tty);
	if (work)
		schedule_work(&tty->port->buf.work);
	if (o_work)
		schedule_work(&o_tty->port->buf.work);
	mutex_unlock(&tty->ldisc_mutex);
	tty_unlock(tty);
	return retval;
}

/* A failure is the opener's error: any user can open a terminal when memory is short. */
int tty_ldisc_init(tty_struct *tty)
{
	tty_ldisc *ld = tty_ldisc_get(N_TTY);
	if (IS_ERR(ld))
		return PTR_ERR(ld);
	tty->ldisc = ld;
	return 0;
}

void tty_ldisc_deinit(tty_struct *tty)
{
	put_ldisc(tty->ldisc);
	tty->ldisc = nullptr;
}

int tty_ldisc_setup(tty_struct *tty, tty_struct *o_tty)
{
	int retval = tty_ldisc_open(tty, tty->ldisc);
	if (retval)
		return retval;
	if (o_tty) {
		retval = tty_ldisc_open(o_tty, o_tty->ldisc);
		if (retval) {
			tty_ldisc_close(tty, tty->ldisc);
			return retval;
		}
		tty_ldisc_enable(o_tty);
	}
	tty_ldisc_enable(tty);
	return 0;
}

void tty_ldisc_hangup(tty_struct *tty)
{
	bool reset = tty->driver->flags & TTY_DRIVER_RESET_TERMIOS;
	tty_ldisc *ld = tty_ldisc_ref(tty);
	if (ld) {
		if (ld->ops->flush_buffer)
			ld->ops->flush_buffer(tty);
		tty_driver_flush_buffer(tty);
		if (test_bit(TTY_DO_WRITE_WAKEUP, &tty->flags) && ld->ops->write_wakeup)
			ld->ops->write_wakeup(tty);
		if (ld->ops->hangup)
			ld->ops->hangup(tty);
		tty_ldisc_deref(ld);
	}
	__wake_up(&tty->write_wait, WAKE_INTERRUPTIBLE, 1, reinterpret_cast<void *>(POLLOUT));
	__wake_up(&tty->read_wait, WAKE_INTERRUPTIBLE, 1, reinterpret_cast<void *>(POLLIN));

	mutex_lock(&tty->ldisc_mutex);
	clear_bit(TTY_LDISC, &tty->flags);
	tty_unlock(tty);
	if (tty->port)
		cancel_work_sync(&tty->port->buf.work);
	mutex_unlock(&tty->ldisc_mutex);

	for (;;) {
		tty_lock(tty);
		mutex_lock(&tty->ldisc_mutex);
		if (!tty->ldisc || __atomic_load_n(&tty->ldisc->users, __ATOMIC_RELAXED) == 1)
			break;
		tty_unlock(tty);
		for (long timeout = 3 * HZ; tty_ldisc_wait_idle(tty, timeout) == -EBUSY; timeout = MAX_SCHEDULE_TIMEOUT) {
			if (printk_ratelimit()) {
				char comm[TASK_COMM_LEN], name[64];
				printk(KERN_WARNING "%s: waiting (%s) for %s took too long, but we keep waiting...\n",
				       "tty_ldisc_hangup", get_task_comm(comm, current), tty_name(tty, name));
			}
		}
		mutex_unlock(&tty->ldisc_mutex);
	}

	if (tty->ldisc) {
		bool failed = true;
		if (!reset && !tty_ldisc_reinit(tty, tty->termios.c_line))
			failed = tty_ldisc_open(tty, tty->ldisc) != 0;
		if (failed) {
			/* The rest of the system expects a discipline after a hang-up: N_TTY or stop. */
			if (tty_ldisc_reinit(tty, N_TTY))
				panic("n_tty: get");
			if (tty_ldisc_open(tty, tty->ldisc))
				warn_slowpath_null(LDISC_SITE, 860);
		}
		tty_ldisc_enable(tty);
	}
	mutex_unlock(&tty->ldisc_mutex);
	if (reset)
		tty_reset_termios(tty);
}

void tty_ldisc_release(tty_struct *tty, tty_struct *o_tty)
{
	tty_ldisc_halt(tty);
	if (o_tty)
		tty_ldisc_halt(o_tty);
	tty_ldisc_flush_works(tty);
	if (o_tty)
		tty_ldisc_flush_works(o_tty);
	tty_lock_pair(tty, o_tty);
	tty_ldisc_kill(tty);
	if (o_tty)
		tty_ldisc_kill(o_tty);
	tty_unlock_pair(tty, o_tty);
}
