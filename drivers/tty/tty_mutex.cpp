/*
 * The per-tty lock: the tty's legacy mutex. A locked tty holds an extra
 * reference until it is unlocked; pairs are taken in address order so two
 * tasks locking the same pair cannot deadlock.
 */
#include <qarno/bug.h>
#include <qarno/printk.h>
#include <qarno/tty.h>

static const char TTY_MUTEX_FILE[] = WARN_SITE("drivers/tty/tty_mutex");

void tty_lock(tty_struct *tty)
{
	if (tty->magic != TTY_MAGIC) {
		printk(KERN_ERR "L Bad %p\n", (void *)tty);
		warn_slowpath_null(TTY_MUTEX_FILE, 23);
		return;
	}
	WARN_ON_AT(!tty->kref, "include/qarno/kref", 43);
	tty_kref_get(tty);
	mutex_lock(&tty->legacy_mutex);
}

void tty_unlock(tty_struct *tty)
{
	if (tty->magic != TTY_MAGIC) {
		printk(KERN_ERR "U Bad %p\n", (void *)tty);
		warn_slowpath_null(TTY_MUTEX_FILE, 40);
		return;
	}
	mutex_unlock(&tty->legacy_mutex);
	tty_kref_put(tty);
}

void tty_lock_pair(tty_struct *tty, tty_struct *tty2)
{
	if (tty < tty2) {
		tty_lock(tty);
		tty_lock(tty2);
	} else {
		if (tty2 && tty2 != tty)
			tty_lock(tty2);
		tty_lock(tty);
	}
}

void tty_unlock_pair(tty_struct *tty, tty_struct *tty2)
{
	tty_unlock(tty);
	if (tty2 && tty2 != tty)
		tty_unlock(tty2);
}
