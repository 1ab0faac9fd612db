/*
 * Miscellaneous devices on major 10. Every minor has at most one owner:
 * dynamic minors come from a map of 0-63 (bit i for minor 63 - i) in
 * which fixed minors below 64 are marked too, so a dynamic registration
 * never hands out a minor a fixed device holds.
 */
#include <qarno/bug.h>
#include <qarno/cdev.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/kdev_t.h>
#include <qarno/kernel.h>
#include <qarno/kmod.h>
#include <qarno/miscdevice.h>
#include <qarno/module.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/proc_fs.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>

// Shares one character major among many small drivers. Opening a node looks its minor up in
// misc_list and swaps the file's operations for those of the registered miscdevice, so later calls
// go straight to the driver. Registration picks or checks a minor, creates the device and links
// the record; deregistration undoes this. misc_mtx guards changes to the list and the map, and
// misc_init sets up the class that registration needs.
static constinit LIST_HEAD(misc_list);
static constinit DEFINE_MUTEX(misc_mtx);
static constinit u64 misc_minors; /* [M] bit i: minor 63 - i is taken */
static constinit device_class *misc_class;

constexpr int DYNAMIC_MINORS = 64;

static const char MISC_FILE[] = WARN_SITE("drivers/char/misc");

// Valid for minors 0 to 63: minor 63 gives bit 0 and minor 0 gives bit 63. A larger minor would
// make the shift count negative, so callers compare with DYNAMIC_MINORS first.
static u64 minor_bit(int minor) { return 1ull << (DYNAMIC_MINORS - 1 - minor); }

// The caller must hold misc_mtx for the walk and for as long as it relies on the result being
// linked.
static miscdevice *find_minor(int minor)
{
	miscdevice *c;
	list_for_each_entry(c, &misc_list, list)
		if (c->minor == minor)
			return c;
	return nullptr;
}

static void *misc_seq_start(seq_file *, loff_t *pos)
{
	// Held across the whole walk until misc_seq_stop, which seq_file calls even when start finds
	// no entry.
	mutex_lock(&misc_mtx);
	return seq_list_start(&misc_list, *pos);
}

static void *misc_seq_next(seq_file *, void *v, loff_t *pos) { return seq_list_next(v, &misc_list, pos); }

static void misc_seq_stop(seq_file *, void *) { mutex_unlock(&misc_mtx); }

static int misc_seq_show(seq_file *seq, void *v)
{
	const miscdevice *p = list_entry(static_cast<list_head *>(v), miscdevice, list);
	seq_printf(seq, "%3i %s\n", p->minor, p->name ? p->name : "");
	return 0;
}

static const seq_operations misc_seq_ops = {
	.start = misc_seq_start, .stop = misc_seq_stop, .next = misc_seq_next, .show = misc_seq_show,
};

static int misc_seq_open(inode *, file *f) { return seq_open(f, &misc_seq_ops); }

static constexpr file_operations misc_proc_fops = seq_file_operations(misc_seq_open);

static int misc_open(inode *i, file *f)
{
	int minor = (int)MINOR(i->i_rdev);
	mutex_lock(&misc_mtx);
	miscdevice *c = find_minor(minor);
	// fops_get also takes a reference on the driver's module, so it cannot be unloaded while the
	// file is open.
	const file_operations *new_fops = c ? fops_get(c->fops) : nullptr;
	if (!new_fops) {
		// The lock is dropped because a module loaded here will want it in misc_register. The list
		// may change meanwhile, so the lookup starts over; a second miss is final.
		mutex_unlock(&misc_mtx);
		request_module("char-major-%d-%d", MISC_MAJOR, minor);
		mutex_lock(&misc_mtx);
		c = find_minor(minor);
		new_fops = c ? fops_get(c->fops) : nullptr;
		if (!new_fops) {
			mutex_unlock(&misc_mtx);
			return -ENODEV;
		}
	}
	const file_operations *old_fops = f->f_op;
	f->f_op = new_fops;
	int err = 0;
	// The driver's open runs under misc_mtx, so it must not register or deregister a misc device
	// itself. It finds its miscdevice in private_data.
	if (new_fops->open) {
		f->private_data = c;
		err = new_fops->open(i, f);
		if (err) {
			module_put(new_fops->owner);
			f->f_op = old_fops;
			mutex_unlock(&misc_mtx);
			return err;
		}
	}
	// The reference on the replaced operations is dropped only on success; a failed open puts them
	// back in the file together with that reference.
	if (old_fops)
		module_put(old_fops->owner);
	mutex_unlock(&misc_mtx);
	return 0;
}

static const file_operations misc_fops = { .llseek = noop_llseek, .open = misc_open };

int misc_register(miscdevice *misc)
{
	INIT_LIST_HEAD(&misc->list);
	/* A negative minor has no bit in the map and no node. */
	if (misc->minor < 0)
		return -EINVAL;
	mutex_lock(&misc_mtx);
	if (misc->minor == MISC_DYNAMIC_MINOR) {
		// The lowest clear bit is the highest free minor: an empty map gives i = 0 and minor 63,
		// and with bits 0 and 1 taken the next is minor 61.
		int i = 0;
		while (i < DYNAMIC_MINORS && (misc_minors & (1ull << i)))
			i++;
		if (i == DYNAMIC_MINORS) {
			mutex_unlock(&misc_mtx);
			return -EBUSY;
		}
		misc->minor = DYNAMIC_MINORS - 1 - i;
	} else if (find_minor(misc->minor)) {
		mutex_unlock(&misc_mtx);
		return -EBUSY;
	}
	/* Fixed minors in the dynamic range are marked as well, so no dynamic one lands on them. */
	if (misc->minor < DYNAMIC_MINORS)
		misc_minors |= minor_bit(misc->minor);
	dev_t devt = MKDEV(MISC_MAJOR, (unsigned)misc->minor);
	// misc becomes the driver data that misc_devnode reads back. Linking comes after this call, so
	// a failure has just the map bit to undo.
	misc->dev = device_create(misc_class, misc->parent, devt, misc, "%s", misc->name);
	if (IS_ERR(misc->dev)) {
		if (misc->minor < DYNAMIC_MINORS)
			misc_minors &= ~minor_bit(misc->minor);
		mutex_unlock(&misc_mtx);
		return (int)PTR_ERR(misc->dev);
	}
	list_add(&misc->list, &misc_list);
	mutex_unlock(&misc_mtx);
	return 0;
}

int misc_deregister(miscdevice *misc)
{
	if (list_empty(&misc->list)) {
		warn_slowpath_null(MISC_FILE, 245);
		return -EINVAL;
	}
	mutex_lock(&misc_mtx);
	/* Unlinked and emptied, so a second deregistration is refused rather than corrupting the list. */
	list_del_init(&misc->list);
	device_destroy(misc_class, MKDEV(MISC_MAJOR, (unsigned)misc->minor));
	if (misc->minor < DYNAMIC_MINORS)
		misc_minors &= ~minor_bit(misc->minor);
	mutex_unlock(&misc_mtx);
	return 0;
}

// A null result keeps the device's own name; a returned copy is freed by the driver core. A zero
// c->mode leaves the default mode alone.
static char *misc_devnode(device *dev, umode_t *mode)
{
	const miscdevice *c = static_cast<const miscdevice *>(dev_get_drvdata(dev));
	if (mode && c->mode)
		*mode = c->mode;
	if (c->node_name && c->node_name[0])
		return kstrdup(c->node_name, GFP_KERNEL);
	return nullptr;
}

static int __init misc_init()
{
	// The proc entry is optional: a null result does not stop the set-up, hence the tests of ret
	// before removal.
	proc_dir_entry *ret = proc_create("misc", 0, nullptr, &misc_proc_fops);
	misc_class = class_create(nullptr, "misc");
	if (IS_ERR(misc_class)) {
		int err = (int)PTR_ERR(misc_class);
		if (ret)
			remove_proc_entry("misc", nullptr);
		return err;
	}
	if (register_chrdev(MISC_MAJOR, "misc", &misc_fops)) {
		printk("unable to get major %d for misc devices\n", MISC_MAJOR);
		class_destroy(misc_class);
		if (ret)
			remove_proc_entry("misc", nullptr);
		return -EIO;
	}
	misc_class->devnode = misc_devnode;
	return 0;
}
subsys_initcall(misc_init, 014);
