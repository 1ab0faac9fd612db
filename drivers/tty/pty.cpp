/*
 * Pseudo-terminals: pairs of ttys joined back to back, a master made by
 * each open of /dev/ptmx and its slave reached through its node in
 * devpts. What one side writes is queued as the other side's input.
 *
 * A pair lives from the ptmx open until both sides are released: the
 * master's open holds the slave (its count starts at 1), the master's
 * last close marks both sides closed, removes the slave's node and hangs
 * the slave up; the number goes back to devpts when the pair shuts down.
 */
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/cdev.h>
#include <qarno/device.h>
#include <qarno/devpts_fs.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/init.h>
#include <qarno/kdev_t.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/tty.h>
#include <qarno/tty_flip.h>
#include <qarno/uaccess.h>

static const char PTY_FILE[] = WARN_SITE("drivers/tty/pty");

static constexpr int UNIX98_PTY_MASTER_MAJOR = 128;
static constexpr int UNIX98_PTY_SLAVE_MAJOR = 136;
static constexpr unsigned NR_UNIX98_PTY_MAX = 1u << 20;
/* What the other side's flip buffers may hold before a writer must wait. */
static constexpr int PTY_BUFFER_BUDGET = 8192;

static tty_driver *ptm_driver;
static tty_driver *pts_driver;

static bool is_master(tty_struct *tty) { return tty->driver->subtype == PTY_TYPE_MASTER; }

static void wake_both(tty_struct *tty)
{
	wake_up_interruptible(&tty->read_wait);
	wake_up_interruptible(&tty->write_wait);
}

static void pty_close(tty_struct *tty, file *)
{
	if (is_master(tty)) {
		if (tty->count > 1)
			warn_slowpath_null(PTY_FILE, 39);
	} else {
		/* The count includes this close and the master's hold on the slave. */
		if (test_bit(TTY_IO_ERROR, &tty->flags) || tty->count > 2)
			return;
	}
	set_bit(TTY_IO_ERROR, &tty->flags);
	wake_both(tty);
	{
		guard<irqsave> g;
		tty->packet = 0;
	}
	tty_struct *link = tty->link;
	if (!link)
		return;
	set_bit(TTY_OTHER_CLOSED, &link->flags);
	wake_both(link);
	if (is_master(tty)) {
		set_bit(TTY_OTHER_CLOSED, &tty->flags);
		mutex_lock(&devpts_mutex);
		if (link->driver_data) {
			devpts_pty_kill(static_cast<inode *>(link->driver_data));
			link->driver_data = nullptr;
		}
		mutex_unlock(&devpts_mutex);
		tty_unlock(tty);
		tty_vhangup(link);
		tty_lock(tty);
	}
}

static void pty_unthrottle(tty_struct *tty)
{
	tty_wakeup(tty->link);
	/* Kept set, so that every later unthrottle from the discipline comes here. */
	set_bit(TTY_THROTTLED, &tty->flags);
}

static int pty_write_room(tty_struct *tty);

static int pty_write(tty_struct *tty, const u8 *buf, int c)
{
	if (tty->stopped)
		return 0;
	if (c > 0) {
		tty_struct *to = tty->link;
		/* Held to the budget: a raw writer never asks for the room first, and would fill the flip limit. */
		int room = pty_write_room(tty);
		if (c > room)
			c = room;
		c = tty_insert_flip_string(to->port, buf, (unsigned long)c);
		if (c) {
			tty_flip_buffer_push(to->port);
			tty_wakeup(tty);
		}
	}
	return c;
}

static int pty_write_room(tty_struct *tty)
{
	if (tty->stopped)
		return 0;
	int left = PTY_BUFFER_BUDGET - tty->link->port->buf.memory_used;
	return left < 0 ? 0 : left;
}

static int pty_chars_in_buffer(tty_struct *) { return 0; }

static void pty_set_termios(tty_struct *tty, ktermios *)
{
	tty->termios.c_cflag &= ~(CSIZE | PARENB);
	tty->termios.c_cflag |= CS8 | CREAD;
}

static void pty_flush_buffer(tty_struct *tty)
{
	tty_struct *to = tty->link;
	if (!to || !to->packet)
		return;
	{
		guard<irqsave> g;
		tty->ctrl_status |= TIOCPKT_FLUSHWRITE;
	}
	wake_up_interruptible(&to->read_wait);
}

static int pty_open(tty_struct *tty, file *)
{
	if (!tty || !tty->link)
		return -ENODEV;
	set_bit(TTY_IO_ERROR, &tty->flags);
	if (test_bit(TTY_OTHER_CLOSED, &tty->flags))
		return -EIO;
	if (test_bit(TTY_PTY_LOCK, &tty->link->flags))
		return -EIO;
	if (!is_master(tty) && tty->link->count != 1)
		return -EIO;
	clear_bit(TTY_IO_ERROR, &tty->flags);
	clear_bit(TTY_OTHER_CLOSED, &tty->link->flags);
	set_bit(TTY_THROTTLED, &tty->flags);
	return 0;
}

static int pty_resize(tty_struct *tty, winsize *ws)
{
	tty_struct *pty = tty->link;
	mutex_lock(&tty->termios_mutex);
	if (memcmp(ws, &tty->winsize, sizeof(*ws))) {
		pid *pgrp = tty_get_pgrp(tty);
		pid *rpgrp = pty ? tty_get_pgrp(pty) : nullptr;
		if (pgrp)
			kill_pgrp(pgrp, SIGWINCH, 1);
		if (rpgrp && rpgrp != pgrp)
			kill_pgrp(rpgrp, SIGWINCH, 1);
		put_pid(pgrp);
		put_pid(rpgrp);
		tty->winsize = *ws;
		if (pty)
			pty->winsize = *ws;
	}
	mutex_unlock(&tty->termios_mutex);
	return 0;
}

static int pty_set_lock(tty_struct *tty, int *arg)
{
	int val;
	if (user_read_value(val, arg))
		return -EFAULT;
	if (val)
		set_bit(TTY_PTY_LOCK, &tty->flags);
	else
		clear_bit(TTY_PTY_LOCK, &tty->flags);
	return 0;
}

static int pty_set_pktmode(tty_struct *tty, int *arg)
{
	int pktmode;
	if (user_read_value(pktmode, arg))
		return -EFAULT;
	guard<irqsave> g;
	if (pktmode) {
		if (!tty->packet) {
			tty->link->ctrl_status = 0;
			tty->packet = 1;
		}
	} else {
		tty->packet = 0;
	}
	return 0;
}

static int pty_signal(tty_struct *tty, int sig)
{
	if (tty->link) {
		pid *pgrp = tty_get_pgrp(tty->link);
		if (pgrp)
			kill_pgrp(pgrp, sig, 1);
		put_pid(pgrp);
	}
	return 0;
}

static int pty_unix98_ioctl(tty_struct *tty, unsigned int cmd, unsigned long arg)
{
	switch (cmd) {
	case TIOCSPTLCK:
		return pty_set_lock(tty, (int *)arg);
	case TIOCGPTLCK:
		return user_write_value(test_bit(TTY_PTY_LOCK, &tty->flags) ? 1 : 0, (int *)arg) ? -EFAULT : 0;
	case TIOCPKT:
		return pty_set_pktmode(tty, (int *)arg);
	case TIOCGPKT:
		return user_write_value(tty->packet ? 1 : 0, (int *)arg) ? -EFAULT : 0;
	case TIOCGPTN:
		return user_write_value(tty->index, (int *)arg) ? -EFAULT : 0;
	case TIOCSIG:
		return pty_signal(tty, (int)arg);
	}
	return -ENOIOCTLCMD;
}

static tty_struct *ptm_unix98_lookup(tty_driver *, inode *, int) { return ERR_PTR<tty_struct>(-EIO); }

static tty_struct *pts_unix98_lookup(tty_driver *, inode *pts_inode, int)
{
	mutex_lock(&devpts_mutex);
	auto *tty = static_cast<tty_struct *>(devpts_get_priv(pts_inode));
	mutex_unlock(&devpts_mutex);
	return tty ? tty : ERR_PTR<tty_struct>(-EIO);
}

static void pty_unix98_remove(tty_driver *, tty_struct *) {}

static int pty_unix98_install(tty_driver *driver, tty_struct *tty)
{
	int idx = tty->index;
	tty_struct *o_tty = alloc_tty_struct();
	auto *port0 = static_cast<tty_port *>(kmalloc(sizeof(tty_port), GFP_KERNEL));
	auto *port1 = static_cast<tty_port *>(kmalloc(sizeof(tty_port), GFP_KERNEL));
	if (!o_tty || !port0 || !port1)
		goto err;
	if (!try_module_get(driver->other->owner))
		goto err;
	if (initialize_tty_struct(o_tty, driver->other, idx)) {
		module_put(driver->other->owner);
		goto err;
	}
	tty->termios_locked = {};
	o_tty->termios_locked = {};
	tty->termios = driver->init_termios;
	o_tty->termios = driver->other->init_termios;
	tty_driver_kref_get(driver->other);
	if (driver->subtype == PTY_TYPE_MASTER)
		o_tty->count++;
	tty->link = o_tty;
	o_tty->link = tty;
	tty_port_init(port0);
	tty_port_init(port1);
	o_tty->port = port0;
	tty->port = port1;
	port0->itty = o_tty;
	tty_driver_kref_get(driver);
	tty->count++;
	return 0;
err:
	kfree(port0);
	kfree(port1);
	free_tty_struct(o_tty);
	return -ENOMEM;
}

static void pty_unix98_shutdown(tty_struct *tty)
{
	/* A master not yet given its ptmx inode failed inside its ptmx open, which gives the number back itself. */
	if (is_master(tty) && !tty->driver_data)
		return;
	devpts_kill_index(static_cast<inode *>(tty->driver_data), tty->index);
}

static void pty_cleanup(tty_struct *tty)
{
	tty->port->itty = nullptr;
	tty_port_put(tty->port);
}

/* The operations both sides share; the master adds its ioctls and resize, each side its lookup. */
static constexpr tty_operations pty_unix98_common(tty_struct *(*lookup)(tty_driver *, inode *, int))
{
	return { .lookup = lookup,
		 .install = pty_unix98_install,
		 .remove = pty_unix98_remove,
		 .open = pty_open,
		 .close = pty_close,
		 .shutdown = pty_unix98_shutdown,
		 .cleanup = pty_cleanup,
		 .write = pty_write,
		 .write_room = pty_write_room,
		 .chars_in_buffer = pty_chars_in_buffer,
		 .set_termios = pty_set_termios,
		 .unthrottle = pty_unthrottle,
		 .flush_buffer = pty_flush_buffer };
}

static constexpr tty_operations ptm_unix98_ops_of()
{
	tty_operations ops = pty_unix98_common(ptm_unix98_lookup);
	ops.ioctl = pty_unix98_ioctl;
	ops.resize = pty_resize;
	return ops;
}

static const tty_operations ptm_unix98_ops = ptm_unix98_ops_of();
static const tty_operations pty_unix98_ops = pty_unix98_common(pts_unix98_lookup);

static int ptmx_open(inode *inode, file *filp)
{
	nonseekable_open(inode, filp);
	filp->f_mode |= FMODE_NONOTIFY;
	int retval = tty_alloc_file(filp);
	if (retval)
		return retval;

	mutex_lock(&devpts_mutex);
	int index = devpts_new_index(inode);
	mutex_unlock(&devpts_mutex);
	if (index < 0) {
		tty_free_file(filp);
		return index;
	}

	mutex_lock(&tty_mutex);
	tty_struct *tty = tty_init_dev(ptm_driver, index);
	mutex_unlock(&tty_mutex);
	if (IS_ERR(tty)) {
		devpts_kill_index(inode, index);
		tty_free_file(filp);
		return (int)PTR_ERR(tty);
	}

	/* The slave stays closed to opens until TIOCSPTLCK with 0. */
	set_bit(TTY_PTY_LOCK, &tty->flags);
	tty->driver_data = inode;
	tty_add_file(tty, filp);

	mutex_lock(&devpts_mutex);
	struct inode *slave = devpts_pty_new(inode, MKDEV(UNIX98_PTY_SLAVE_MAJOR, index), index, tty->link);
	mutex_unlock(&devpts_mutex);
	if (IS_ERR(slave)) {
		retval = (int)PTR_ERR(slave);
		goto err_release;
	}
	/* Only a real node is kept: the master's close removes what is stored here. */
	tty->link->driver_data = slave;

	retval = ptm_driver->ops->open(tty, filp);
	if (retval)
		goto err_release;
	tty_unlock(tty);
	return 0;
err_release:
	tty_unlock(tty);
	tty_release(inode, filp);
	return retval;
}

static file_operations ptmx_fops;
static cdev ptmx_cdev;

static ktermios pty_init_termios(bool master)
{
	ktermios t = tty_std_termios;
	if (master)
		t.c_iflag = t.c_oflag = t.c_lflag = 0;
	t.c_cflag = B38400 | CS8 | CREAD;
	t.c_ispeed = t.c_ospeed = 38400;
	return t;
}

/* One side's driver; name is also the node-name base ("ptm" or "pts"). */
static tty_driver *alloc_pty_driver(const char *driver_name, const char *name, int major, s16 subtype,
				    const tty_operations *ops)
{
	tty_driver *d = tty_alloc_driver(NR_UNIX98_PTY_MAX, TTY_DRIVER_RESET_TERMIOS | TTY_DRIVER_REAL_RAW |
								    TTY_DRIVER_DYNAMIC_DEV | TTY_DRIVER_DEVPTS_MEM |
								    TTY_DRIVER_DYNAMIC_ALLOC);
	if (IS_ERR(d))
		panic("Couldn't allocate Unix98 %s driver", name);
	d->driver_name = driver_name;
	d->name = name;
	d->major = major;
	d->minor_start = 0;
	d->type = TTY_DRIVER_TYPE_PTY;
	d->subtype = subtype;
	d->init_termios = pty_init_termios(subtype == PTY_TYPE_MASTER);
	tty_set_operations(d, ops);
	return d;
}

static int __init pty_init()
{
	ptm_driver = alloc_pty_driver("pty_master", "ptm", UNIX98_PTY_MASTER_MAJOR, PTY_TYPE_MASTER, &ptm_unix98_ops);
	pts_driver = alloc_pty_driver("pty_slave", "pts", UNIX98_PTY_SLAVE_MAJOR, PTY_TYPE_SLAVE, &pty_unix98_ops);
	ptm_driver->other = pts_driver;
	pts_driver->other = ptm_driver;

	if (tty_register_driver(ptm_driver))
		panic("Couldn't register Unix98 ptm driver");
	if (tty_register_driver(pts_driver))
		panic("Couldn't register Unix98 pts driver");

	tty_default_fops(&ptmx_fops);
	ptmx_fops.open = ptmx_open;
	cdev_init(&ptmx_cdev, &ptmx_fops);
	if (cdev_add(&ptmx_cdev, MKDEV(5, 2), 1) || register_chrdev_region(MKDEV(5, 2), 1, "/dev/ptmx") < 0)
		panic("Couldn't register /dev/ptmx driver");
	device_create(tty_class, nullptr, MKDEV(5, 2), nullptr, "ptmx");
	return 0;
}
device_initcall(pty_init, 440);
