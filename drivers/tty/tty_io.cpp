/*
 * The tty core: driver records and registration, line devices, the
 * life of a tty_struct and the file operations of terminal files.
 *
 * A tty is made by the first open of its line (tty_init_dev, count 1 and
 * one reference), re-opened and closed by the file operations, handed to
 * release_tty when its last file closes, and freed from the system
 * workqueue when its last reference goes. tty_mutex guards the driver
 * list, the ttys tables and the open counts; the per-tty lock nests
 * inside it.
 */
#include <qarno/bug.h>
#include <qarno/capability.h>
#include <qarno/cdev.h>
#include <qarno/console.h>
#include <qarno/cred.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/kdev_t.h>
#include <qarno/module.h>
#include <qarno/namei.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/sysfs.h>
#include <qarno/time.h>
#include <qarno/uaccess.h>
#include <qarno/vt_kern.h>
#include <asm/atomic.h>
#include <asm/page.h>
#include <asm/bitops.h>
#include "tty_core.h"

// Connects device files to terminal drivers: tty_open turns a device number into a driver and line
// index, then joins the existing tty or builds one. Reads, writes and polls hold a reference on
// the tty's line discipline and call its methods, while open and close go to the driver's. Each
// file carries a small private record that links it into its tty's list, and check_tty_count
// compares that list with the open count. Closing runs in two stages: tty_release drops counts and
// shuts the line, and the work queued by tty_kref_put frees the memory. Pty pairs share one fate,
// so their two counts are judged together.
static const char TTY_IO_FILE[] = WARN_SITE("drivers/tty/tty_io");

constinit LIST_HEAD(tty_drivers);
constinit DEFINE_MUTEX(tty_mutex);
// Null until tty_class_init has run; initialize_tty_struct tests for that and then leaves tty->dev
// null.
device_class *tty_class;
file *redirect;

// Stays null until tty_init creates the device, and also when that creation fails, so
// console_sysfs_notify tests it first.
static device *consdev;

/* Drivers. */

tty_driver *__tty_alloc_driver(unsigned int lines, module *owner, unsigned long flags)
{
	// Zero lines are refused, and so is an unnumbered driver with more than one line, because
	// tty_line_name would give all its lines the same name.
	if (!lines || ((flags & TTY_DRIVER_UNNUMBERED_NODE) && lines > 1))
		return (tty_driver *)ERR_PTR(-EINVAL);
	auto *driver = static_cast<tty_driver *>(kmalloc(sizeof(tty_driver), GFP_KERNEL | __GFP_ZERO));
	if (!driver)
		return (tty_driver *)ERR_PTR(-ENOMEM);
	driver->kref = 1;
	driver->magic = TTY_DRIVER_MAGIC;
	driver->num = lines;
	driver->owner = owner;
	driver->flags = flags;
	INIT_LIST_HEAD(&driver->tty_drivers);
	// A driver with TTY_DRIVER_DEVPTS_MEM gets no ttys or termios tables. It has to bring its own
	// lookup and remove methods and set TTY_DRIVER_RESET_TERMIOS, since the default paths index
	// these tables.
	if (!(flags & TTY_DRIVER_DEVPTS_MEM)) {
		driver->ttys = static_cast<tty_struct **>(kmalloc(lines * sizeof(*driver->ttys), GFP_KERNEL | __GFP_ZERO));
		driver->termios = static_cast<ktermios **>(kmalloc(lines * sizeof(*driver->termios), GFP_KERNEL | __GFP_ZERO));
		if (!driver->ttys || !driver->termios)
			goto err_free;
	}
	// Without TTY_DRIVER_DYNAMIC_ALLOC each line has its own port slot and cdev. With it there is
	// no ports table, so the install method has to set tty->port, and a single cdev covers the
	// whole range. Only the local count becomes 1; driver->num keeps the real number of lines.
	if (!(flags & TTY_DRIVER_DYNAMIC_ALLOC)) {
		driver->ports = static_cast<tty_port **>(kmalloc(lines * sizeof(*driver->ports), GFP_KERNEL | __GFP_ZERO));
		if (!driver->ports)
			goto err_free;
	} else {
		lines = 1;
	}
	driver->cdevs = static_cast<cdev *>(kmalloc(lines * sizeof(cdev), GFP_KERNEL | __GFP_ZERO));
	if (!driver->cdevs)
		goto err_free;
	return driver;
// The record was zeroed, so tables not yet allocated are null here and kfree ignores them.
err_free:
	kfree(driver->ports);
	kfree(driver->ttys);
	kfree(driver->termios);
	kfree(driver);
	return (tty_driver *)ERR_PTR(-ENOMEM);
}

// Turns the error pointer into null for callers that only test for null; the error code is lost.
tty_driver *alloc_tty_driver(unsigned int lines)
{
	tty_driver *d = tty_alloc_driver(lines, 0);
	return IS_ERR(d) ? nullptr : d;
}

void tty_set_operations(tty_driver *driver, const tty_operations *op) { driver->ops = op; }

tty_driver *tty_driver_kref_get(tty_driver *driver)
{
	(void)atomic_add_return(1, &driver->kref);
	return driver;
}

// Runs when the last driver reference goes. TTY_DRIVER_INSTALLED is set at the very end of
// tty_register_driver, so a driver that never registered, or failed to, only has its memory freed
// here.
static void destruct_tty_driver(tty_driver *driver)
{
	if (driver->flags & TTY_DRIVER_INSTALLED) {
		if (driver->termios)
			for (unsigned i = 0; i < driver->num; i++) {
				kfree(driver->termios[i]);
				driver->termios[i] = nullptr;
			}
		// The lines registered by tty_register_driver are taken down here rather than in
		// tty_unregister_driver, so their devices and cdevs last as long as something still holds
		// the driver.
		if (!(driver->flags & TTY_DRIVER_DYNAMIC_DEV))
			for (unsigned i = 0; i < driver->num; i++)
				tty_unregister_device(driver, i);
		proc_tty_unregister_driver(driver);
		if (driver->flags & TTY_DRIVER_DYNAMIC_ALLOC)
			cdev_del(&driver->cdevs[0]);
	}
	kfree(driver->cdevs);
	kfree(driver->ports);
	kfree(driver->termios);
	kfree(driver->ttys);
	kfree(driver);
}

void tty_driver_kref_put(tty_driver *driver)
{
	if (atomic_sub_return(1, &driver->kref) == 0)
		destruct_tty_driver(driver);
}

void put_tty_driver(tty_driver *driver) { tty_driver_kref_put(driver); }

// Claims the device numbers, publishes the driver on the list, then creates the line devices. Each
// failure undoes the earlier steps, and the caller keeps its driver reference either way.
int tty_register_driver(tty_driver *driver)
{
	int error;
	dev_t dev;
	// Major 0 asks for a free range; the numbers obtained are written back because get_tty_driver
	// and tty_devnum compute from them.
	if (!driver->major) {
		error = alloc_chrdev_region(&dev, driver->minor_start, driver->num, driver->name);
		if (!error) {
			driver->major = (int)MAJOR(dev);
			driver->minor_start = (int)MINOR(dev);
		}
	} else {
		dev = MKDEV(driver->major, driver->minor_start);
		error = register_chrdev_region(dev, driver->num, driver->name);
	}
	if (error < 0)
		return error;
	if (driver->flags & TTY_DRIVER_DYNAMIC_ALLOC) {
		cdev_init(&driver->cdevs[0], &tty_fops);
		driver->cdevs[0].owner = driver->owner;
		error = cdev_add(&driver->cdevs[0], dev, driver->num);
		if (error) {
			unregister_chrdev_region(dev, driver->num);
			return error;
		}
	}
	mutex_lock(&tty_mutex);
	// The driver goes on the list before its line devices are created, so an open prompted by a
	// new device finds it in get_tty_driver.
	list_add(&driver->tty_drivers, &tty_drivers);
	mutex_unlock(&tty_mutex);
	if (!(driver->flags & TTY_DRIVER_DYNAMIC_DEV)) {
		for (unsigned i = 0; i < driver->num; i++) {
			device *d = tty_register_device(driver, i, nullptr);
			if (IS_ERR(d)) {
				error = (int)PTR_ERR(d);
				while (i--)
					tty_unregister_device(driver, i);
				if (driver->flags & TTY_DRIVER_DYNAMIC_ALLOC)
					cdev_del(&driver->cdevs[0]);
				mutex_lock(&tty_mutex);
				list_del(&driver->tty_drivers);
				mutex_unlock(&tty_mutex);
				unregister_chrdev_region(dev, driver->num);
				return error;
			}
		}
	}
	proc_tty_register_driver(driver);
	driver->flags |= TTY_DRIVER_INSTALLED;
	return 0;
}

// Takes away the numbers and the list entry, so new opens no longer find the driver. The record
// stays until its references are dropped.
int tty_unregister_driver(tty_driver *driver)
{
	unregister_chrdev_region(MKDEV(driver->major, driver->minor_start), driver->num);
	mutex_lock(&tty_mutex);
	list_del(&driver->tty_drivers);
	mutex_unlock(&tty_mutex);
	return 0;
}

/* Line devices. */

void tty_line_name(tty_driver *driver, int index, char *p)
{
	// The caller's buffer must hold 64 bytes. The number shown is the index plus name_base: index
	// 2 with a base of 1 ends in 3.
	if (driver->flags & TTY_DRIVER_UNNUMBERED_NODE)
		strlcpy(p, driver->name, 64);
	else
		snprintf(p, 64, "%s%d", driver->name, index + driver->name_base);
}

static void pty_line_name(tty_driver *driver, int index, char *p)
{
	static const char ptychar[] = "pqrstuvwxyzabcde";
	// The high four bits pick a letter and the low four a hex digit: 18 is 0x12, so a slave
	// becomes "ttyq2". The mask keeps i at 255 or less, which keeps the letter index within the 16
	// entries.
	int i = (index + driver->name_base) & 0xff;
	snprintf(p, 64, "%s%c%x", driver->subtype == PTY_TYPE_SLAVE ? "tty" : driver->name, ptychar[i >> 4], i & 0xf);
}

static void tty_device_create_release(device *dev) { kfree(dev); }

device *tty_register_device(tty_driver *driver, unsigned int index, device *parent)
{
	return tty_register_device_attr(driver, index, parent, nullptr, nullptr);
}

// Creates the cdev first when the line has its own, then the device, and removes the cdev again if
// the device fails. Returns the device or an error pointer, never null.
device *tty_register_device_attr(tty_driver *driver, unsigned int index, device *parent, void *drvdata,
				 const attribute_group **attr_grp)
{
	if (index >= driver->num) {
		printk(KERN_ERR "Attempt to register invalid tty line number  (%d).\n", index);
		return (device *)ERR_PTR(-EINVAL);
	}
	char name[64];
	if (driver->type == TTY_DRIVER_TYPE_PTY)
		pty_line_name(driver, (int)index, name);
	else
		tty_line_name(driver, (int)index, name);
	// The minor is minor_start plus the index: a start of 64 and index 3 give minor 67.
	// get_tty_driver does the reverse.
	dev_t devt = MKDEV(driver->major, driver->minor_start) + index;
	bool own_cdev = !(driver->flags & TTY_DRIVER_DYNAMIC_ALLOC);
	if (own_cdev) {
		cdev_init(&driver->cdevs[index], &tty_fops);
		driver->cdevs[index].owner = driver->owner;
		int error = cdev_add(&driver->cdevs[index], devt, 1);
		if (error)
			return (device *)ERR_PTR(error);
	}
	auto *dev = static_cast<device *>(kmalloc(sizeof(device), GFP_KERNEL | __GFP_ZERO));
	// This is the result if the allocation failed; otherwise device_add overwrites it.
	int retval = -ENOMEM;
	if (dev) {
		dev->devt = devt;
		dev->cls = tty_class;
		dev->parent = parent;
		dev->release = tty_device_create_release;
		dev->groups = attr_grp;
		device_initialize(dev);
		dev_set_name(dev, "%s", name);
		dev_set_drvdata(dev, drvdata);
		retval = device_add(dev);
		if (!retval)
			return dev;
		// Once device_initialize has run the device is reference counted, so it is given up with
		// put_device, which frees it through its release method. A direct kfree would bypass that
		// and leak the name.
		put_device(dev);
	}
	if (own_cdev)
		cdev_del(&driver->cdevs[index]);
	return (device *)ERR_PTR(retval);
}

void tty_unregister_device(tty_driver *driver, unsigned int index)
{
	device_destroy(tty_class, MKDEV(driver->major, driver->minor_start) + index);
	if (!(driver->flags & TTY_DRIVER_DYNAMIC_ALLOC))
		cdev_del(&driver->cdevs[index]);
}

u32 tty_devnum(tty_struct *tty) { return MKDEV(tty->driver->major, tty->driver->minor_start) + tty->index; }

static char *tty_devnode(device *dev, umode_t *mode)
{
	// These two nodes are made readable and writable by everyone. The mode pointer may be null
	// when the caller does not want a mode.
	if (mode && (dev->devt == MKDEV(5, 0) || dev->devt == MKDEV(5, 2)))
		*mode = 0666;
	return nullptr;
}

/* Records. */

tty_struct *tty_kref_get(tty_struct *tty)
{
	// Null passes straight through, so a caller can take a reference on an optional tty without
	// testing it.
	if (tty)
		(void)atomic_add_return(1, &tty->kref);
	return tty;
}

tty_struct *alloc_tty_struct() { return static_cast<tty_struct *>(kmalloc(sizeof(tty_struct), GFP_KERNEL | __GFP_ZERO)); }

// Frees the record and what it owns directly, without looking at kref. Apart from the failure
// paths in tty_init_dev, only release_one_tty calls it.
void free_tty_struct(tty_struct *tty)
{
	if (!tty)
		return;
	put_device(tty->dev);
	kfree(tty->write_buf);
	tty->magic = TTY_MAGIC_FREED;
	kfree(tty);
}

static void do_tty_hangup_work(work_item *work);
static void do_SAK_work(work_item *work);

int initialize_tty_struct(tty_struct *tty, tty_driver *driver, int idx)
{
	// Zeroing also sets write_cnt to 0, which makes the first non-empty write allocate its buffer.
	memset(tty, 0, sizeof(*tty));
	tty->kref = 1;
	tty->magic = TTY_MAGIC;
	// Comes first so that a failure leaves only the bare record for the caller to free. Once it
	// succeeds, undoing it takes deinitialize_tty_struct.
	int retval = tty_ldisc_init(tty);
	if (retval)
		return retval;
	mutex_init(&tty->legacy_mutex);
	mutex_init(&tty->termios_mutex);
	mutex_init(&tty->ldisc_mutex);
	mutex_init(&tty->atomic_write_lock);
	init_waitqueue_head(&tty->write_wait);
	init_waitqueue_head(&tty->read_wait);
	INIT_WORK(&tty->hangup_work, do_tty_hangup_work);
	INIT_WORK(&tty->SAK_work, do_SAK_work);
	tty->driver = driver;
	tty->ops = driver->ops;
	tty->index = idx;
	INIT_LIST_HEAD(&tty->tty_files);
	tty_line_name(driver, idx, tty->name);
	// tty_devnum reads tty->driver and tty->index, so both must be set by now. The device found is
	// kept in tty->dev and put again in free_tty_struct.
	dev_t devt = tty_devnum(tty);
	tty->dev = tty_class ? class_find_device(tty_class, nullptr, &devt, device_match_devt) : nullptr;
	return 0;
}

void deinitialize_tty_struct(tty_struct *tty) { tty_ldisc_deinit(tty); }

// Last stage of a tty's life, run from the workqueue. It gives back what setup took: the driver
// and module references, the process-group and session pids, and the record itself.
static void release_one_tty(work_item *work)
{
	tty_struct *tty = container_of(work, tty_struct, hangup_work);
	tty_driver *driver = tty->driver;
	// The driver's cleanup runs while the driver and module references are still held, so its code
	// and data are still there.
	if (tty->ops->cleanup)
		tty->ops->cleanup(tty);
	tty->magic = 0;
	// Read before the put, because dropping the last driver reference frees the driver record.
	module *owner = driver->owner;
	tty_driver_kref_put(driver);
	module_put(owner);
	{
		guard<irqsave> g;
		list_del_init(&tty->tty_files);
	}
	put_pid(tty->pgrp);
	put_pid(tty->session);
	free_tty_struct(tty);
}

// Drops one reference; null is allowed. At zero the tty's own hangup_work item is given
// release_one_tty as its function, so freeing needs no allocation. Nobody may queue a hang-up on
// the tty after that point.
void tty_kref_put(tty_struct *tty)
{
	if (!tty || atomic_sub_return(1, &tty->kref))
		return;
	/* Never from the releasing caller: it may hold locks the driver's cleanup takes. */
	INIT_WORK(&tty->hangup_work, release_one_tty);
	schedule_work(&tty->hangup_work);
}

int tty_standard_install(tty_driver *driver, tty_struct *tty)
{
	int ret = tty_init_termios(tty);
	if (ret)
		return ret;
	// This reference is dropped by release_one_tty for every tty, so a driver's own install method
	// has to take one too.
	tty_driver_kref_get(driver);
	// Counts the open in progress: a new tty goes from 0 to 1, which is why tty_open calls
	// tty_reopen only for a tty that already existed.
	tty->count++;
	driver->ttys[tty->index] = tty;
	return 0;
}

static int tty_driver_install_tty(tty_driver *driver, tty_struct *tty)
{
	return driver->ops->install ? driver->ops->install(driver, tty) : tty_standard_install(driver, tty);
}

void tty_driver_remove_tty(tty_driver *driver, tty_struct *tty)
{
	if (driver->ops->remove)
		driver->ops->remove(driver, tty);
	else
		driver->ttys[tty->index] = nullptr;
}

// Builds the tty for a line that has none. The caller holds tty_mutex, and on success the tty
// comes back with its own lock held, which tty_open relies on. An error pointer means nothing is
// left locked beyond the caller's mutex.
tty_struct *tty_init_dev(tty_driver *driver, int idx)
{
	if (!try_module_get(driver->owner))
		return (tty_struct *)ERR_PTR(-ENODEV);
	tty_struct *tty = alloc_tty_struct();
	int retval;
	if (!tty) {
		module_put(driver->owner);
		return (tty_struct *)ERR_PTR(-ENOMEM);
	}
	retval = initialize_tty_struct(tty, driver, idx);
	if (retval) {
		free_tty_struct(tty);
		module_put(driver->owner);
		return (tty_struct *)ERR_PTR(retval);
	}
	tty_lock(tty);
	retval = tty_driver_install_tty(driver, tty);
	if (retval < 0) {
		tty_unlock(tty);
		deinitialize_tty_struct(tty);
		free_tty_struct(tty);
		module_put(driver->owner);
		return (tty_struct *)ERR_PTR(retval);
	}
	// An install method may already have set the port; the driver's table is only the fallback.
	if (!tty->port)
		tty->port = driver->ports ? driver->ports[idx] : nullptr;
	if (!tty->port) {
		static unsigned long warned;
		if (printk_timed_ratelimit(&warned, 5000))
			warn_slowpath_fmt(TTY_IO_FILE, 1423,
					  "%s: %s driver does not set tty->port. This will crash the kernel later. Fix the driver!\n",
					  "tty_init_dev", driver->name);
	} else {
		tty->port->itty = tty;
	}
	retval = tty_ldisc_setup(tty, tty->link);
	if (retval) {
		tty_unlock(tty);
		if (printk_ratelimit())
			printk(KERN_INFO "tty_init_dev: ldisc open failed, clearing slot %d\n", idx);
		/* Neither discipline was left open: only the references taken at initialisation go. */
		deinitialize_tty_struct(tty);
		if (tty->link)
			deinitialize_tty_struct(tty->link);
		// From here the tty is installed, so it is torn down like any other: release_tty empties
		// the slot, and the last reference gives back the driver and module. A module_put here
		// would drop the module twice.
		release_tty(tty, idx);
		return (tty_struct *)ERR_PTR(retval);
	}
	return tty;
}

// Keeps the line's settings in the driver's table after the tty is gone; they stay until
// destruct_tty_driver frees them. If the allocation fails only the settings are lost, and the
// release goes on.
void tty_free_termios(tty_struct *tty)
{
	if (tty->driver->flags & TTY_DRIVER_RESET_TERMIOS)
		return;
	int idx = tty->index;
	ktermios *tp = tty->driver->termios[idx];
	if (!tp) {
		tp = static_cast<ktermios *>(kmalloc(sizeof(ktermios), GFP_KERNEL));
		if (!tp) {
			printk(KERN_WARNING "tty: no memory to save termios state.\n");
			return;
		}
		tty->driver->termios[idx] = tp;
	}
	*tp = tty->termios;
}

// Takes a closed tty out of its driver's table and drops the base references of both ends of a
// pair. tty_mutex must be held, so that no open can look the slot up while it is being cleared.
void release_tty(tty_struct *tty, int idx)
{
	if (tty->index != idx)
		warn_slowpath_null(TTY_IO_FILE, 1558);
	if (!mutex_is_locked(&tty_mutex))
		warn_slowpath_null(TTY_IO_FILE, 1559);
	if (tty->ops->shutdown)
		tty->ops->shutdown(tty);
	tty_free_termios(tty);
	tty_driver_remove_tty(tty->driver, tty);
	if (tty->port)
		tty->port->itty = nullptr;
	// The link is read before the tty's own put, since after that the workqueue may free the tty
	// at any time.
	if (tty->link)
		tty_kref_put(tty->link);
	tty_kref_put(tty);
}

/* Services for drivers and disciplines. */

int tty_put_char(tty_struct *tty, u8 c)
{
	// put_char is optional; without it the character goes out as a one-byte write.
	if (tty->ops->put_char)
		return tty->ops->put_char(tty, c);
	return tty->ops->write(tty, &c, 1);
}

void tty_wakeup(tty_struct *tty)
{
	// The discipline's callback runs only when this bit asks for it, while sleepers on write_wait
	// are woken regardless. tty_ldisc_ref can return null, and then the callback is skipped.
	if (test_bit(TTY_DO_WRITE_WAKEUP, &tty->flags)) {
		tty_ldisc *ld = tty_ldisc_ref(tty);
		if (ld) {
			if (ld->ops->write_wakeup)
				ld->ops->write_wakeup(tty);
			tty_ldisc_deref(ld);
		}
	}
	__wake_up(&tty->write_wait, WAKE_INTERRUPTIBLE, 1, (void *)(uintptr_t)POLLOUT);
}

void stop_tty(tty_struct *tty)
{
	if (tty->stopped)
		return;
	tty->stopped = 1;
	/* The status is this side's: the other side's packet reader looks at its link's. */
	if (tty->link && tty->link->packet) {
		tty->ctrl_status &= ~TIOCPKT_START;
		tty->ctrl_status |= TIOCPKT_STOP;
		__wake_up(&tty->link->read_wait, WAKE_INTERRUPTIBLE, 1, (void *)(uintptr_t)POLLIN);
	}
	if (tty->ops->stop)
		tty->ops->stop(tty);
}

void start_tty(tty_struct *tty)
{
	// Does nothing if output is not stopped, or while flow_stopped still holds it back.
	if (!tty->stopped || tty->flow_stopped)
		return;
	tty->stopped = 0;
	if (tty->link && tty->link->packet) {
		tty->ctrl_status &= ~TIOCPKT_STOP;
		tty->ctrl_status |= TIOCPKT_START;
		__wake_up(&tty->link->read_wait, WAKE_INTERRUPTIBLE, 1, (void *)(uintptr_t)POLLIN);
	}
	if (tty->ops->start)
		tty->ops->start(tty);
	// Writers may have gone to sleep while output was stopped, so they are told to try again.
	tty_wakeup(tty);
}

// Gives the terminal side of a pair: for a master that is its link, while a slave or an ordinary
// tty is returned as it is.
tty_struct *tty_pair_get_tty(tty_struct *tty)
{
	if (tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER)
		return tty->link;
	return tty;
}

tty_struct *tty_pair_get_pty(tty_struct *tty)
{
	if (tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER)
		return tty;
	return tty->link;
}

char *tty_name(tty_struct *tty, char *buf)
{
	strlcpy(buf, tty ? tty->name : "NULL tty", 64);
	return buf;
}

int tty_paranoia_check(tty_struct *tty, inode *inode, const char *routine)
{
	unsigned ma = inode ? MAJOR(inode->i_rdev) : 0, mi = inode ? MINOR(inode->i_rdev) : 0;
	if (!tty) {
		printk(KERN_WARNING "null TTY for (%d:%d) in %s\n", ma, mi, routine);
		return 1;
	}
	if (tty->magic != TTY_MAGIC) {
		printk(KERN_WARNING "bad magic number for tty struct (%d:%d) in %s\n", ma, mi, routine);
		return 1;
	}
	return 0;
}

// Keeps whole writes from mixing. With ndelay a busy lock gives -EAGAIN at once; otherwise the
// caller sleeps, and a signal ends the wait with -ERESTARTSYS.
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

void tty_write_unlock(tty_struct *tty)
{
	mutex_unlock(&tty->atomic_write_lock);
	__wake_up(&tty->write_wait, WAKE_INTERRUPTIBLE, 1, (void *)(uintptr_t)POLLOUT);
}

// Writes a kernel message straight to the driver, past the line discipline. It may sleep on both
// locks, and the tty lock covers only the TTY_CLOSING test. The driver's return value is ignored,
// so a message can be cut short.
void tty_write_message(tty_struct *tty, char *msg)
{
	if (!tty)
		return;
	mutex_lock(&tty->atomic_write_lock);
	tty_lock(tty);
	if (tty->ops->write && !test_bit(TTY_CLOSING, &tty->flags)) {
		tty_unlock(tty);
		tty->ops->write(tty, (const u8 *)msg, (int)strlen(msg));
	} else {
		tty_unlock(tty);
	}
	tty_write_unlock(tty);
}

/* Per-file records. */

int tty_alloc_file(file *file)
{
	auto *priv = static_cast<tty_file_private *>(kmalloc(sizeof(tty_file_private), GFP_KERNEL));
	if (!priv)
		return -ENOMEM;
	file->private_data = priv;
	return 0;
}

void tty_add_file(tty_struct *tty, file *file)
{
	auto *priv = static_cast<tty_file_private *>(file->private_data);
	priv->tty = tty;
	priv->file = file;
	guard<irqsave> g;
	list_add(&priv->list, &tty->tty_files);
}

void tty_free_file(file *file)
{
	kfree(file->private_data);
	file->private_data = nullptr;
}

static void tty_del_file(file *file)
{
	auto *priv = static_cast<tty_file_private *>(file->private_data);
	{
		guard<irqsave> g;
		list_del(&priv->list);
	}
	tty_free_file(file);
}

tty_struct *file_tty(file *file) { return static_cast<tty_file_private *>(file->private_data)->tty; }

int check_tty_count(tty_struct *tty, const char *routine)
{
	int count = 0;
	{
		guard<irqsave> g;
		list_head *p;
		list_for_each(p, &tty->tty_files)
			count++;
	}
	// A slave's count includes one for its open master, which has no file on the slave's list.
	// With one master file and one slave file the slave's count is 2 but its list holds 1.
	if (tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_SLAVE && tty->link &&
	    tty->link->count)
		count++;
	if (tty->count != count) {
		printk(KERN_WARNING "Warning: dev (%s) tty->count(%d) != #fd's(%d) in %s\n", tty->name, tty->count,
		       count, routine);
		return count;
	}
	return 0;
}

/* File operations. */

/* Access and modification times move in 8-second steps, so a busy terminal does not dirty its inode. */
static void tty_update_time(timespec *time)
{
	// Clearing the low three bits rounds down to a multiple of 8: 1003 becomes 1000. The stored
	// time only moves forward.
	long sec = (long)(get_seconds() & ~7ul);
	if (sec > time->tv_sec)
		time->tv_sec = sec;
}

ssize_t tty_read(file *file, char *buf, size_t count, loff_t *)
{
	inode *inode = file_inode(file);
	tty_struct *tty = file_tty(file);
	if (tty_paranoia_check(tty, inode, "tty_read"))
		return -EIO;
	if (test_bit(TTY_IO_ERROR, &tty->flags))
		return -EIO;
	// Waits for a usable discipline and keeps a reference, so it cannot be replaced under a read
	// that sleeps.
	tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	ssize_t i = ld->ops->read ? ld->ops->read(tty, file, (u8 *)buf, count) : -EIO;
	tty_ldisc_deref(ld);
	if (i > 0)
		tty_update_time(&inode->i_atime);
	return i;
}

// Copies user data in chunks through the tty's one kernel buffer and hands each to the discipline.
// With the usual limit, 5000 bytes go as 2048, 2048 and 904. The atomic write lock is held
// throughout, which protects the buffer and keeps other writers out.
static ssize_t do_tty_write(tty_ldisc *ld, tty_struct *tty, file *file, const char *buf, size_t count)
{
	ssize_t ret, written = 0;
	ret = tty_write_lock(tty, file->f_flags & O_NONBLOCK);
	if (ret < 0)
		return ret;
	size_t chunk = test_bit(TTY_NO_WRITE_SPLIT, &tty->flags) ? 65536 : 2048;
	if (count < chunk)
		chunk = count;
	// The buffer stays with the tty and only grows. A 100-byte first write still allocates 1024
	// bytes, so later short writes can reuse it.
	if ((size_t)tty->write_cnt < chunk) {
		size_t size = chunk < 1024 ? 1024 : chunk;
		auto *buf_chunk = static_cast<u8 *>(kmalloc(size, GFP_KERNEL));
		if (!buf_chunk) {
			ret = -ENOMEM;
			goto out;
		}
		// The old buffer is freed only once the new one exists, so a failed allocation leaves
		// write_buf and write_cnt matching.
		kfree(tty->write_buf);
		tty->write_cnt = (int)size;
		tty->write_buf = buf_chunk;
	}
	for (;;) {
		size_t size = count < chunk ? count : chunk;
		ret = -EFAULT;
		if (user_read_block(tty->write_buf, buf, size))
			break;
		ret = ld->ops->write(tty, file, tty->write_buf, size);
		if (ret <= 0)
			break;
		// The discipline may take less than it was offered, so the loop advances by what it
		// accepted and copies the rest again.
		written += ret;
		buf += ret;
		count -= (size_t)ret;
		if (!count)
			break;
		ret = -ERESTARTSYS;
		if (signal_pending(get_current()))
			break;
		_cond_resched();
	}
	// Progress outweighs the reason for stopping: a fault or signal after 2048 bytes returns 2048,
	// and the error shows only if nothing was written.
	if (written) {
		tty_update_time(&file_inode(file)->i_mtime);
		ret = written;
	}
out:
	tty_write_unlock(tty);
	return ret;
}

ssize_t tty_write(file *file, const char *buf, size_t count, loff_t *)
{
	tty_struct *tty = file_tty(file);
	if (tty_paranoia_check(tty, file_inode(file), "tty_write"))
		return -EIO;
	if (!tty->ops->write || test_bit(TTY_IO_ERROR, &tty->flags))
		return -EIO;
	if (!tty->ops->write_room)
		printk(KERN_ERR "tty driver %s lacks a write_room method.\n", tty->driver->name);
	tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	ssize_t ret = ld->ops->write ? do_tty_write(ld, tty, file, buf, count) : -EIO;
	tty_ldisc_deref(ld);
	return ret;
}

ssize_t redirected_tty_write(file *file, const char *buf, size_t count, loff_t *ppos)
{
	::file *p = nullptr;
	{
		// The reference is taken with interrupts masked, so tioccons cannot drop the target in
		// between. The write happens after the guard ends, because it may sleep.
		guard<irqsave> g;
		if (redirect)
			p = get_file(redirect);
	}
	if (p) {
		ssize_t res = vfs_write(p, buf, count, &p->f_pos);
		fput(p);
		return res;
	}
	return tty_write(file, buf, count, ppos);
}

// On a console file this ends the redirection; on any other tty file it makes that file the
// target. Only one target can exist, so a second request gets -EBUSY until the first is undone.
int tioccons(file *file)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (file->f_op->write == redirected_tty_write) {
		::file *f;
		{
			guard<irqsave> g;
			f = redirect;
			redirect = nullptr;
		}
		// The reference is dropped outside the guard, since the last fput may run a full release
		// that sleeps.
		if (f)
			fput(f);
		return 0;
	}
	guard<irqsave> g;
	if (redirect)
		return -EBUSY;
	redirect = get_file(file);
	return 0;
}

static unsigned tty_poll(file *filp, poll_table *wait)
{
	tty_struct *tty = file_tty(filp);
	if (tty_paranoia_check(tty, file_inode(filp), "tty_poll"))
		return 0;
	tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	unsigned ret = ld->ops->poll ? ld->ops->poll(tty, filp, wait) : 0;
	tty_ldisc_deref(ld);
	return ret;
}

static int tty_fasync(int fd, file *filp, int on)
{
	tty_struct *tty = file_tty(filp);
	tty_lock(tty);
	int retval = 0;
	if (tty_paranoia_check(tty, file_inode(filp), "tty_fasync"))
		goto out;
	retval = fasync_helper(fd, filp, on, &tty->fasync);
	// Zero means the list did not change and a negative value is an error; only a real change goes
	// on to the owner and wake-up settings.
	if (retval <= 0)
		goto out;
	if (on) {
		if (!waitqueue_active(&tty->read_wait))
			tty->minimum_to_wake = 1;
		pid *p;
		pid_type type;
		{
			guard<irqsave> g;
			// Signals go to the foreground process group if there is one, otherwise to the calling
			// process. The pid is referenced inside the guard so that a change of group cannot
			// free it before __f_setown uses it.
			if (tty->pgrp) {
				p = tty->pgrp;
				type = PIDTYPE_PGID;
			} else {
				p = get_current()->pids[PIDTYPE_PID].pid;
				type = PIDTYPE_PID;
			}
			get_pid(p);
		}
		retval = __f_setown(filp, p, type, 0);
		put_pid(p);
		if (retval)
			goto out;
	} else if (!tty->fasync && !waitqueue_active(&tty->read_wait)) {
		// Back to the large threshold only when no asynchronous reader and no sleeping reader
		// remains.
		tty->minimum_to_wake = 4096;
	}
	retval = 0;
out:
	tty_unlock(tty);
	return retval;
}

/* The open of the line a device number names; the driver comes with a new reference. */
static tty_driver *get_tty_driver(dev_t device, int *index)
{
	// The caller must hold tty_mutex for the list walk.
	tty_driver *p;
	list_for_each_entry(p, &tty_drivers, tty_drivers) {
		dev_t base = MKDEV(p->major, p->minor_start);
		// The range includes base and excludes base plus num: four lines from minor 64 match 64 to
		// 67 and give index 0 to 3.
		if (device < base || device >= base + p->num)
			continue;
		*index = (int)(device - base);
		return tty_driver_kref_get(p);
	}
	return nullptr;
}

tty_driver *tty_lookup_driver_by_number(u32 device, int *index)
{
	mutex_lock(&tty_mutex);
	tty_driver *d = get_tty_driver(device, index);
	mutex_unlock(&tty_mutex);
	if (d)
		tty_driver_kref_put(d);
	return d;
}

static tty_struct *tty_driver_lookup_tty(tty_driver *driver, inode *inode, int idx)
{
	if (driver->ops->lookup)
		return driver->ops->lookup(driver, inode, idx);
	return driver->ttys[idx];
}

// Adds an open to an existing tty; tty_open holds tty_mutex and the tty lock around it. A tty that
// is closing, hanging up or changing discipline is refused.
static int tty_reopen(tty_struct *tty)
{
	tty_driver *driver = tty->driver;
	if (test_bit(TTY_CLOSING, &tty->flags) || test_bit(TTY_HUPPING, &tty->flags) ||
	    test_bit(TTY_LDISC_CHANGING, &tty->flags))
		return -EIO;
	// A master can be open only once. Its open also adds one to the slave's count, which
	// tty_release takes off again.
	if (driver->type == TTY_DRIVER_TYPE_PTY && driver->subtype == PTY_TYPE_MASTER) {
		if (tty->count)
			return -EIO;
		tty->link->count++;
	}
	tty->count++;
	if (!test_bit(TTY_LDISC, &tty->flags))
		warn_slowpath_null(TTY_IO_FILE, 1362);
	return 0;
}

// Finds or creates the tty under tty_mutex, attaches the file, calls the driver's open with only
// the tty lock held, and finally may make the tty the caller's controlling terminal. Before the
// file is attached, failures only free its private record; after that, tty_release does the
// undoing.
int tty_open(inode *inode, file *filp)
{
	tty_struct *tty;
	tty_driver *driver;
	int noctty, retval, index;
	dev_t device = inode->i_rdev;
	unsigned saved_flags = filp->f_flags;
	nonseekable_open(inode, filp);
retry_open:
	retval = tty_alloc_file(filp);
	if (retval)
		return -ENOMEM;
	noctty = filp->f_flags & O_NOCTTY;
	index = -1;
	retval = 0;
	mutex_lock(&tty_mutex);
	driver = nullptr;
	tty = nullptr;
	// Device 5:0 stands for the caller's controlling terminal, so without one the open fails with
	// -ENXIO.
	if (device == MKDEV(5, 0)) {
		tty = get_current_tty();
		if (!tty) {
			mutex_unlock(&tty_mutex);
			tty_free_file(filp);
			return -ENXIO;
		}
		driver = tty_driver_kref_get(tty->driver);
		index = tty->index;
		// Non-blocking only for the driver's open call; saved_flags puts the caller's flags back
		// afterwards.
		filp->f_flags |= O_NONBLOCK;
		/* tty_mutex keeps it alive. */
		tty_kref_put(tty);
		goto got_driver;
	}
	if (device == MKDEV(4, 0) && console_driver) {
		/* /dev/tty0: the shown console's line. */
		driver = tty_driver_kref_get(console_driver);
		index = fg_console;
		noctty = 1;
		goto got_driver;
	}
	if (device == MKDEV(5, 1)) {
		tty_driver *console_driver = console_device(&index);
		if (console_driver) {
			driver = tty_driver_kref_get(console_driver);
			if (driver) {
				filp->f_flags |= O_NONBLOCK;
				noctty = 1;
				goto got_driver;
			}
		}
		mutex_unlock(&tty_mutex);
		tty_free_file(filp);
		return -ENODEV;
	}
	driver = get_tty_driver(device, &index);
	if (!driver) {
		mutex_unlock(&tty_mutex);
		tty_free_file(filp);
		return -ENODEV;
	}
got_driver:
	// For 5:0 the tty is already known. Otherwise a null lookup means the line is not open yet,
	// and tty_init_dev builds it. Both branches below end with the tty locked, or with an error
	// pointer and no tty lock held.
	if (!tty) {
		tty = tty_driver_lookup_tty(driver, inode, index);
		if (IS_ERR(tty)) {
			mutex_unlock(&tty_mutex);
			tty_driver_kref_put(driver);
			tty_free_file(filp);
			return (int)PTR_ERR(tty);
		}
	}
	if (tty) {
		tty_lock(tty);
		retval = tty_reopen(tty);
		if (retval < 0) {
			tty_unlock(tty);
			tty = (tty_struct *)ERR_PTR(retval);
		}
	} else {
		tty = tty_init_dev(driver, index);
	}
	mutex_unlock(&tty_mutex);
	// The lookup's reference is no longer needed, since an installed tty holds its own on the
	// driver.
	tty_driver_kref_put(driver);
	if (IS_ERR(tty)) {
		tty_free_file(filp);
		return (int)PTR_ERR(tty);
	}
	tty_add_file(tty, filp);
	check_tty_count(tty, "tty_open");
	if (tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER)
		noctty = 1;
	retval = tty->ops->open ? tty->ops->open(tty, filp) : -ENODEV;
	filp->f_flags = saved_flags;
	if (!retval && test_bit(TTY_EXCLUSIVE, &tty->flags) && !capable(CAP_SYS_ADMIN))
		retval = -EBUSY;
	if (retval) {
		// tty_release takes the tty lock itself, so it must be free here. The count and file entry
		// already exist, which makes a failed open end like an ordinary close.
		tty_unlock(tty);
		tty_release(inode, filp);
		if (retval != -ERESTARTSYS)
			return retval;
		// With a signal pending, -ERESTARTSYS goes to the caller; without one the open is tried
		// again from the start, with a new private record.
		if (signal_pending(get_current()))
			return retval;
		yield();
		/* A hang-up raced with the open: start again on the file's own operations. */
		if (filp->f_op == &hung_up_tty_fops)
			filp->f_op = &tty_fops;
		goto retry_open;
	}
	// tty_mutex must be taken before the tty lock, so the tty lock is given up first and both are
	// taken in order.
	tty_unlock(tty);
	mutex_lock(&tty_mutex);
	tty_lock(tty);
	{
		guard<irqsave> g;
		task_struct *cur = get_current();
		// Only a session leader that has no terminal yet can acquire one, and only if the tty
		// belongs to no session and O_NOCTTY does not apply.
		if (!noctty && cur->signal->leader && !cur->signal->tty && !tty->session)
			__proc_set_tty(cur, tty);
	}
	tty_unlock(tty);
	mutex_unlock(&tty_mutex);
	return 0;
}

// Checks that the driver tables and the pair's links still agree with the tty. Any mismatch
// returns -1, and tty_release then stops before calling the driver or touching the counts.
static int tty_release_checks(tty_struct *tty, tty_struct *o_tty, int idx)
{
	static const char routine[] = "tty_release_checks";
	if (idx < 0 || (unsigned)idx >= tty->driver->num) {
		printk(KERN_DEBUG "%s: bad idx when trying to free (%s)\n", routine, tty->name);
		return -1;
	}
	// Such drivers have no ttys table to compare with.
	if (tty->driver->flags & TTY_DRIVER_DEVPTS_MEM)
		return 0;
	if (tty != tty->driver->ttys[idx]) {
		printk(KERN_DEBUG "%s: driver.table[%d] not tty for (%s)\n", routine, idx, tty->name);
		return -1;
	}
	if (tty->driver->other) {
		if (o_tty != tty->driver->other->ttys[idx]) {
			printk(KERN_DEBUG "%s: other->table[%d] not o_tty for (%s)\n", routine, idx, tty->name);
			return -1;
		}
		if (o_tty->link != tty) {
			printk(KERN_DEBUG "%s: bad pty pointers\n", routine);
			return -1;
		}
	}
	return 0;
}

/* Wakes readers and writers of a closing tty: how many queues had sleepers. */
static int wake_sleepers(tty_struct *tty)
{
	int woken = 0;
	if (waitqueue_active(&tty->read_wait)) {
		__wake_up(&tty->read_wait, WAKE_INTERRUPTIBLE, 1, (void *)(uintptr_t)POLLIN);
		woken++;
	}
	if (waitqueue_active(&tty->write_wait)) {
		__wake_up(&tty->write_wait, WAKE_INTERRUPTIBLE, 1, (void *)(uintptr_t)POLLOUT);
		woken++;
	}
	return woken;
}

// Runs for every closing file, including hung-up ones, whose operations also name it. It calls the
// driver's close, waits until a closing side has no sleepers, drops the counts, and only for the
// last file of the pair releases the discipline and the tty.
int tty_release(inode *inode, file *filp)
{
	tty_struct *tty = file_tty(filp);
	if (tty_paranoia_check(tty, inode, "tty_release"))
		return 0;
	tty_lock(tty);
	check_tty_count(tty, "tty_release");
	// Takes this file off the asynchronous notification list before its record goes away.
	fasync_helper(-1, filp, 0, &tty->fasync);
	tty_struct *o_tty = tty->link;
	int idx = tty->index;
	bool pty_master = tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER;
	if (tty_release_checks(tty, o_tty, idx)) {
		tty_unlock(tty);
		return 0;
	}
	if (tty->ops->close)
		tty->ops->close(tty, filp);
	tty_unlock(tty);

	bool tty_closing, o_tty_closing;
	for (;;) {
		mutex_lock(&tty_mutex);
		tty_lock_pair(tty, o_tty);
		tty_closing = tty->count <= 1;
		// An open master holds one of the slave's counts, so seen from the master a slave count of
		// 1 means no slave file is left. From the slave's side the master must be at 0.
		o_tty_closing = o_tty && (o_tty->count <= (pty_master ? 1 : 0));
		int do_sleep = 0;
		if (tty_closing)
			do_sleep += wake_sleepers(tty);
		if (o_tty_closing)
			do_sleep += wake_sleepers(o_tty);
		// Leaves the loop with tty_mutex and both tty locks still held, so the counts just
		// examined cannot change before they are dropped below.
		if (!do_sleep)
			break;
		printk(KERN_WARNING "%s: %s: read/write wait queue active!\n", "tty_release", tty->name);
		tty_unlock_pair(tty, o_tty);
		mutex_unlock(&tty_mutex);
		/* A tick's sleep, not a yield: the woken sleepers must have run before the next look. */
		schedule_timeout_killable(1);
	}
	if (pty_master) {
		if (--o_tty->count < 0) {
			printk(KERN_WARNING "%s: bad pty slave count (%d) for %s\n", "tty_release", o_tty->count,
			       o_tty->name);
			o_tty->count = 0;
		}
	}
	if (--tty->count < 0) {
		printk(KERN_WARNING "%s: bad tty->count (%d) for %s\n", "tty_release", tty->count, tty->name);
		tty->count = 0;
	}
	tty_del_file(filp);
	// From now on tty_reopen refuses this tty, which keeps it from being opened again after the
	// locks are dropped below.
	if (tty_closing)
		set_bit(TTY_CLOSING, &tty->flags);
	if (o_tty_closing)
		set_bit(TTY_CLOSING, &o_tty->flags);
	if (tty_closing || o_tty_closing) {
		// Processes of the session lose the tty as their controlling terminal, so /dev/tty no
		// longer leads them to it.
		session_clear_tty(tty->session);
		if (o_tty)
			session_clear_tty(o_tty->session);
	}
	// The pair goes only when both counts are zero. This is decided under the locks, so only one
	// closing file sees it as true.
	bool final = !tty->count && !(o_tty && o_tty->count);
	mutex_unlock(&tty_mutex);
	tty_unlock_pair(tty, o_tty);
	if (!final)
		return 0;
	// Called with no tty lock or tty_mutex held; the mutex is taken again just for release_tty,
	// which demands it.
	tty_ldisc_release(tty, o_tty);
	mutex_lock(&tty_mutex);
	release_tty(tty, idx);
	mutex_unlock(&tty_mutex);
	return 0;
}

/* The terminal file operations, with the write entry /dev/console differs in. */
static constexpr file_operations tty_fops_writing(ssize_t (*write)(file *, const char *, size_t, loff_t *))
{
	return { .llseek = no_llseek,
		 .read = tty_read,
		 .write = write,
		 .poll = tty_poll,
		 .unlocked_ioctl = tty_ioctl,
		 .compat_ioctl = tty_ioctl,
		 .open = tty_open,
		 .release = tty_release,
		 .fasync = tty_fasync };
}

const file_operations tty_fops = tty_fops_writing(tty_write);
const file_operations console_fops = tty_fops_writing(redirected_tty_write);

void tty_default_fops(file_operations *fops) { *fops = tty_fops; }

// Zero reads as end of file, so a program reading from a hung-up terminal stops instead of seeing
// an error.
static ssize_t hung_up_tty_read(file *, char *, size_t, loff_t *) { return 0; }
static ssize_t hung_up_tty_write(file *, const char *, size_t, loff_t *) { return -EIO; }
static unsigned hung_up_tty_poll(file *, poll_table *)
{
	// Everything is reported ready, so a poller returns at once and learns of the hang-up from
	// POLLHUP or its next call.
	return POLLIN | POLLOUT | POLLERR | POLLHUP | POLLRDNORM | POLLWRNORM;
}
static long hung_up_tty_ioctl(file *, unsigned cmd, unsigned long) { return cmd == TIOCSPGRP ? -ENOTTY : -EIO; }

// Replaces a file's operations after a hang-up. The release entry stays tty_release, so the file
// still gives back its count and private record.
const file_operations hung_up_tty_fops = {
	.llseek = no_llseek,
	.read = hung_up_tty_read,
	.write = hung_up_tty_write,
	.poll = hung_up_tty_poll,
	.unlocked_ioctl = hung_up_tty_ioctl,
	.compat_ioctl = hung_up_tty_ioctl,
	.release = tty_release,
};

// The operations pointer itself marks the state; no separate flag exists.
int tty_hung_up_p(file *filp) { return filp->f_op == &hung_up_tty_fops; }

/* The hang-up work: the deferred form of tty_vhangup. */
static void do_tty_hangup_work(work_item *work) { tty_vhangup(container_of(work, tty_struct, hangup_work)); }
static void do_SAK_work(work_item *work) { __do_SAK(container_of(work, tty_struct, SAK_work)); }

/* Start-up. */

void __init console_init()
{
	tty_ldisc_begin();
	for (initcall_t *call = __con_initcall_start; call < __con_initcall_end; call++)
		(*call)();
}

static int __init tty_class_init()
{
	tty_class = class_create(nullptr, "tty");
	if (IS_ERR(tty_class))
		return (int)PTR_ERR(tty_class);
	tty_class->devnode = tty_devnode;
	return 0;
}
postcore_initcall(tty_class_init, 004);

// Lists the enabled consoles that have both a device and a write method, last on the list first.
// With ttyS0 before tty0 on the list, the text is "tty0 ttyS0" and a newline.
static ssize_t show_cons_active(device *, device_attribute *, char *buf)
{
	console *cs[16];
	int i = 0;
	ssize_t count = 0;
	console_lock();
	// Stops at 16 entries, the size of cs; further consoles are left out.
	for (console *c = console_drivers; c && i < 16; c = c->next) {
		if (!c->device || !c->write || !(c->flags & CONSOLE_ENABLED))
			continue;
		cs[i++] = c;
	}
	while (i--) {
		// i has already been decremented, so it is 0 for the last name, which gets the newline
		// instead of a space. With no consoles the loop never runs and the result is empty.
		count += snprintf(buf + count, (size_t)(PAGE_SIZE - count), "%s%d%c", cs[i]->name, cs[i]->index,
				  i ? ' ' : '\n');
	}
	console_unlock();
	return count;
}

static const device_attribute dev_attr_active = __ATTR(active, 0444, show_cons_active, nullptr);

void console_sysfs_notify()
{
	if (consdev)
		sysfs_notify(&consdev->kobj, nullptr, "active");
}

static cdev tty_cdev, console_cdev;

/* Registers /dev/tty, /dev/console and the virtual consoles; without them nothing can talk to a terminal. */
int __init tty_init()
{
	cdev_init(&tty_cdev, &tty_fops);
	if (cdev_add(&tty_cdev, MKDEV(5, 0), 1) || register_chrdev_region(MKDEV(5, 0), 1, "/dev/tty") < 0)
		panic("Couldn't register /dev/tty driver\n");
	device_create(tty_class, nullptr, MKDEV(5, 0), nullptr, "tty");

	cdev_init(&console_cdev, &console_fops);
	// The console node uses console_fops, whose write honours the redirection; /dev/tty above uses
	// the plain tty_fops.
	if (cdev_add(&console_cdev, MKDEV(5, 1), 1) || register_chrdev_region(MKDEV(5, 1), 1, "/dev/console") < 0)
		panic("Couldn't register /dev/console driver\n");
	consdev = device_create(tty_class, nullptr, MKDEV(5, 1), nullptr, "console");
	// An error pointer is turned into null, because console_sysfs_notify tests only for null.
	if (IS_ERR(consdev))
		consdev = nullptr;
	else if (device_create_file(consdev, &dev_attr_active) < 0)
		warn_slowpath_null(TTY_IO_FILE, 3510);
	vty_init(&console_fops);
	return 0;
}
