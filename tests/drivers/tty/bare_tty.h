/*
 * A tty record filled in by hand the way the core's creation fills it,
 * for tests that drive one layer without going through an open.
 */
#pragma once

#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/tty.h>

inline tty_struct *bare_tty(tty_driver *driver, const tty_operations *ops, tty_port *port, const char *name,
			    const ktermios &termios)
{
	auto *tty = static_cast<tty_struct *>(kmalloc(sizeof(tty_struct), GFP_KERNEL | __GFP_ZERO));
	tty->magic = TTY_MAGIC;
	tty->kref = 1;
	tty->driver = driver;
	tty->ops = ops;
	tty->port = port;
	port->itty = tty;
	tty->count = 1;
	tty->termios = termios;
	strlcpy(tty->name, name, sizeof(tty->name));
	mutex_init(&tty->ldisc_mutex);
	mutex_init(&tty->atomic_write_lock);
	mutex_init(&tty->legacy_mutex);
	mutex_init(&tty->termios_mutex);
	init_waitqueue_head(&tty->read_wait);
	init_waitqueue_head(&tty->write_wait);
	INIT_LIST_HEAD(&tty->tty_files);
	return tty;
}
