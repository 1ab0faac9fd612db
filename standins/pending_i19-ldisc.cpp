/*
 * The least of the tty core that the disciplines, flip buffers, settings
 * and ports need until its own bodies land.
 */
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/mutex.h>
#include <qarno/pid.h>
#include <qarno/string.h>
#include <qarno/tty.h>

/* Locks the tty's legacy mutex with a reference. */
void tty_lock(tty_struct *tty)
{
	tty_kref_get(tty);
	mutex_lock(&tty->legacy_mutex);
}

/* Unlocks it and drops the reference. */
void tty_unlock(tty_struct *tty)
{
	mutex_unlock(&tty->legacy_mutex);
	tty_kref_put(tty);
}

/* Locks both, the lower address first; once when the second is missing or the same. */
void tty_lock_pair(tty_struct *tty, tty_struct *tty2)
{
	if (tty2 && tty2 != tty && tty2 < tty) {
		tty_lock(tty2);
		tty_lock(tty);
		return;
	}
	tty_lock(tty);
	if (tty2 && tty2 != tty)
		tty_lock(tty2);
}

/* Unlocks both (once when the same). */
void tty_unlock_pair(tty_struct *tty, tty_struct *tty2)
{
	tty_unlock(tty);
	if (tty2 && tty2 != tty)
		tty_unlock(tty2);
}

/* A new reference (none for none). */
tty_struct *tty_kref_get(tty_struct *tty)
{
	if (tty)
		__atomic_add_fetch(&tty->kref, 1, __ATOMIC_SEQ_CST);
	return tty;
}

/* Drops a reference; the record is never freed here. */
void tty_kref_put(tty_struct *tty)
{
	if (tty)
		__atomic_sub_fetch(&tty->kref, 1, __ATOMIC_SEQ_CST);
}

/* The tty's name into buf. */
char *tty_name(tty_struct *tty, char *buf)
{
	strlcpy(buf, tty ? tty->name : "NULL tty", 64);
	return buf;
}

/* No file is hung up yet. */
int tty_hung_up_p(file *) { return 0; }

/* No job control yet: every caller may change the tty. */
int tty_check_change(tty_struct *) { return 0; }

/* Marks output stopped and tells the driver. */
void stop_tty(tty_struct *tty)
{
	if (tty->stopped)
		return;
	tty->stopped = 1;
	if (tty->ops->stop)
		tty->ops->stop(tty);
}

/* Clears the mark and tells the driver. */
void start_tty(tty_struct *tty)
{
	if (!tty->stopped || tty->flow_stopped)
		return;
	tty->stopped = 0;
	if (tty->ops->start)
		tty->ops->start(tty);
}

/* The write lock: atomic_write_lock, interruptibly unless ndelay. */
int tty_write_lock(tty_struct *tty, int ndelay)
{
	if (!mutex_trylock(&tty->atomic_write_lock)) {
		if (ndelay)
			return -EAGAIN;
		if (mutex_lock_interruptible(&tty->atomic_write_lock))
			return -ERESTARTSYS;
	}
	return 0;
}

/* Releases it. */
void tty_write_unlock(tty_struct *tty) { mutex_unlock(&tty->atomic_write_lock); }

/* A pseudo-terminal master's slave, else the tty itself. */
tty_struct *tty_pair_get_tty(tty_struct *tty)
{
	if (tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER)
		return tty->link;
	return tty;
}

/* The foreground process group with a reference. */
pid *tty_get_pgrp(tty_struct *tty)
{
	guard<irqsave> g;
	return get_pid(tty->pgrp);
}

/* Installs the tty in the driver's table. */
int tty_standard_install(tty_driver *driver, tty_struct *tty)
{
	driver->ttys[tty->index] = tty;
	return 0;
}

/* No line devices until the core lands. */
device *tty_register_device(tty_driver *, unsigned int, device *) { return ERR_PTR<device>(-ENODEV); }

/* No line devices until the core lands. */
device *tty_register_device_attr(tty_driver *, unsigned int, device *, void *, const attribute_group **)
{
	return ERR_PTR<device>(-ENODEV);
}
