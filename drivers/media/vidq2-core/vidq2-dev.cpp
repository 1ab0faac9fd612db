/*
 * Video device nodes: registration (node numbers per type, minors from
 * the node table, the sysfs index among siblings), the file operations
 * that route to the driver while the node is registered, the node's
 * release at its device's last reference, and the priority counters.
 */
#include <qarno/bitmap.h>
#include <qarno/bug.h>
#include <qarno/cdev.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/kdev_t.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/mutex.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/vidq2-dev.h>
#include <qarno/vidq2-device.h>
#include <qarno/vidq2-ioctl.h>
#include <asm/atomic.h>
#include <asm/bitops.h>

// Registration reserves a node number and a minor under videodev_lock, builds the cdev and device
// with the lock dropped, and enters the node in node_table last. File operations look the node up
// there by the inode's minor and test the registered flag before most driver calls. An open file
// holds a device reference, so its table entry outlives video_unregister_device, which only clears
// the flag and drops the registration's reference. The last reference runs vidq2_device_release,
// which frees the minor and number and then calls the driver's release. The tables and helpers
// marked [L] belong to videodev_lock.
static const char DEV_FILE[] = WARN_SITE("drivers/media/vidq2-core/vidq2-dev");
static const char VIDEO_NAME[] = "video4qarno";
static const char *const name_base[VIDQ_NODE_TYPES] = { "video", "vbi", "radio", "vidq-subdev" };

// An entry is filled at the end of registration and cleared in vidq2_device_release, so an
// unregistered node that is still open keeps its slot.
static constinit video_device *node_table[VIDQ_MINORS]; /* [L] by minor */
/* [L] Minors handed out whose registration has not finished or been released yet. */
static constinit DECLARE_BITMAP(minors_taken, VIDQ_MINORS);
// Numbers are counted per type: video0 and radio0 can exist together, while their minors come from
// one shared pool.
static constinit DECLARE_BITMAP(devnode_nums[VIDQ_NODE_TYPES], VIDQ_MINORS); /* [L] */
static constinit DECLARE_BITMAP(index_scratch, VIDQ_MINORS);                  /* [L] */
static constinit DEFINE_MUTEX(videodev_lock);
constinit DEFINE_MUTEX(vidq2_ioctl_mutex);

static ssize_t name_show(device *d, device_attribute *, char *buf)
{
	video_device *vdev = vidq2_node_of(d);
	// The precision limits the read to the array, so a name that fills it without a terminating
	// zero does not run past its end.
	return sprintf(buf, "%.*s\n", (int)sizeof(vdev->name), vdev->name);
}

static ssize_t debug_show(device *d, device_attribute *, char *buf)
{
	return sprintf(buf, "%i\n", vidq2_node_of(d)->debug);
}

static ssize_t debug_store(device *d, device_attribute *, const char *buf, size_t len)
{
	u16 value;
	// Base 0 takes the radix from the text, so 16, 0x10 and 020 all store 16. Text that does not
	// parse, or a value above 65535, leaves debug as it was.
	int res = kstrtou16(buf, 0, &value);
	if (res)
		return res;
	vidq2_node_of(d)->debug = value;
	return (ssize_t)len;
}

static ssize_t index_show(device *d, device_attribute *, char *buf)
{
	return sprintf(buf, "%i\n", vidq2_node_of(d)->index);
}

static device_attribute video_device_attrs[] = {
	__ATTR(name, 0444, name_show, nullptr),
	__ATTR(debug, 0644, debug_show, debug_store),
	__ATTR(index, 0444, index_show, nullptr),
	__ATTR_NULL,
};

constinit device_class video_class = { .name = VIDEO_NAME, .dev_attrs = video_device_attrs };

video_device *video_device_alloc()
{
	return static_cast<video_device *>(kmalloc(sizeof(video_device), GFP_KERNEL | __GFP_ZERO));
}

void video_device_release(video_device *vdev) { kfree(vdev); }

// For a vdev whose memory needs no freeing: registration refuses a null release, so such a node
// still has to supply a callback.
void video_device_release_empty(video_device *) {}

// Takes no lock. The caller needs videodev_lock, as in vidq2_open, or a device reference that
// keeps the entry from being cleared.
video_device *video_device_at(unsigned minor) { return minor < VIDQ_MINORS ? node_table[minor] : nullptr; }

video_device *video_devdata(file *f) { return video_device_at(MINOR(file_inode(f)->i_rdev)); }

static void vidq2_device_release(device *d)
{
	video_device *vdev = vidq2_node_of(d);
	// Read before vdev->release runs, because that callback may free vdev, as video_device_release
	// does.
	vidq2_device *owner = vdev->vidq2_dev;
	mutex_lock(&videodev_lock);
	if (WARN_ON(node_table[vdev->minor] != vdev)) {
		mutex_unlock(&videodev_lock);
		return;
	}
	// The slot is emptied and both bits are freed in one locked section, so a new registration
	// cannot be given this minor while the old node is still in the table.
	node_table[vdev->minor] = nullptr;
	__clear_bit((unsigned)vdev->minor, minors_taken);
	cdev_del(vdev->cdev);
	vdev->cdev = nullptr;
	__clear_bit(vdev->number, devnode_nums[vdev->node_type]);
	mutex_unlock(&videodev_lock);
	// Called with videodev_lock dropped, so a callback that registers or unregisters another node
	// does not deadlock on it.
	vdev->release(vdev);
	if (owner && owner->release)
		vidq2_device_put(owner);
}

static inline bool trace_on(video_device *vdev) { return vdev->debug != 0; }

static ssize_t vidq2_read(file *f, char *buf, size_t sz, loff_t *off)
{
	video_device *vdev = video_devdata(f);
	if (!vdev->file_ops->read)
		return -EINVAL;
	// The vdev is still valid after unregistering because the open file holds a reference; only
	// the driver call is replaced by -ENODEV.
	ssize_t ret = vidq2_node_registered(vdev) ? vdev->file_ops->read(f, buf, sz, off) : -ENODEV;
	if (trace_on(vdev))
		printk(KERN_DEBUG "%s: read: %zd (%d)\n", vidq2_node_name(vdev), sz, (int)ret);
	return ret;
}

static ssize_t vidq2_write(file *f, const char *buf, size_t sz, loff_t *off)
{
	video_device *vdev = video_devdata(f);
	if (!vdev->file_ops->write)
		return -EINVAL;
	ssize_t ret = vidq2_node_registered(vdev) ? vdev->file_ops->write(f, buf, sz, off) : -ENODEV;
	if (trace_on(vdev))
		printk(KERN_DEBUG "%s: write: %zd (%d)\n", vidq2_node_name(vdev), sz, (int)ret);
	return ret;
}

static unsigned vidq2_poll(file *f, poll_table *wait)
{
	video_device *vdev = video_devdata(f);
	if (!vdev->file_ops->poll)
		return POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM;
	// Poll returns an event mask, not an errno, so a node that is gone reports POLLERR | POLLHUP
	// to wake its pollers.
	unsigned res = vidq2_node_registered(vdev) ? vdev->file_ops->poll(f, wait) : POLLERR | POLLHUP;
	if (trace_on(vdev))
		printk(KERN_DEBUG "%s: poll: %08x\n", vidq2_node_name(vdev), res);
	return res;
}

// Picks the lock for one command; null means run unlocked. A number outside vidq2_ioctls gets the
// node lock before any table or bitmap is indexed. After that the lockless bit wins over the queue
// lock, and the queue lock over the node lock.
mutex *vidq2_ioctl_get_lock(video_device *vdev, unsigned cmd)
{
	unsigned nr = vidq_ioc_nr(cmd);
	if (nr >= VIDQ_IOCTL_SLOTS)
		return vdev->lock;
	if (test_bit(nr, vdev->lockless_ioctls))
		return nullptr;
	if (vdev->queue && vdev->queue->lock && (vidq2_ioctls[nr].flags & IOCTL_FL_QUEUE))
		return vdev->queue->lock;
	return vdev->lock;
}

static long vidq2_ioctl(file *f, unsigned cmd, unsigned long arg)
{
	video_device *vdev = video_devdata(f);
	long ret;
	if (vdev->file_ops->unlocked_ioctl) {
		mutex *lock = vidq2_ioctl_get_lock(vdev, cmd);
		if (lock && mutex_lock_interruptible(lock))
			return -ERESTARTSYS;
		// Tested after the lock is held, since the node may have been unregistered while this call
		// waited for it.
		ret = vidq2_node_registered(vdev) ? vdev->file_ops->unlocked_ioctl(f, cmd, arg) : -ENODEV;
		if (lock)
			mutex_unlock(lock);
	} else if (vdev->file_ops->ioctl) {
		// Drivers with only the older ioctl operation are serialized per instance, or across all
		// nodes without a vidq2_dev.
		mutex *lock = vdev->vidq2_dev ? &vdev->vidq2_dev->ioctl_lock : &vidq2_ioctl_mutex;
		/* A blocking dequeue must not hold off the queuing commands. */
		if (cmd == VIDIOC_DQBUF)
			return vidq2_node_registered(vdev) ? vdev->file_ops->ioctl(f, cmd, arg) : -ENODEV;
		if (mutex_lock_interruptible(lock))
			return -ERESTARTSYS;
		ret = vidq2_node_registered(vdev) ? vdev->file_ops->ioctl(f, cmd, arg) : -ENODEV;
		mutex_unlock(lock);
	} else {
		ret = -ENOTTY;
	}
	return ret;
}

static int vidq2_mmap(file *f, vm_area_struct *vma)
{
	video_device *vdev = video_devdata(f);
	if (!vdev->file_ops->mmap)
		return -ENODEV;
	int ret = vidq2_node_registered(vdev) ? vdev->file_ops->mmap(f, vma) : -ENODEV;
	if (trace_on(vdev))
		printk(KERN_DEBUG "%s: mmap (%d)\n", vidq2_node_name(vdev), ret);
	return ret;
}

static int vidq2_open(inode *i, file *f)
{
	mutex_lock(&videodev_lock);
	video_device *vdev = video_device_at(MINOR(i->i_rdev));
	if (!vdev || !vidq2_node_registered(vdev)) {
		mutex_unlock(&videodev_lock);
		return -ENODEV;
	}
	// Taken under the same lock as the lookup, so vidq2_device_release cannot clear the slot
	// between finding the node and pinning it.
	get_device(&vdev->dev);
	mutex_unlock(&videodev_lock);
	int ret = 0;
	// The flag is tested again because the node can be unregistered once the lock is dropped. A
	// driver without an open operation succeeds.
	if (vdev->file_ops->open)
		ret = vidq2_node_registered(vdev) ? vdev->file_ops->open(f) : -ENODEV;
	if (trace_on(vdev))
		printk(KERN_DEBUG "%s: open (%d)\n", vidq2_node_name(vdev), ret);
	// A failed open gets no release call, so its reference is dropped here.
	if (ret)
		put_device(&vdev->dev);
	return ret;
}

static int vidq2_release(inode *, file *f)
{
	video_device *vdev = video_devdata(f);
	// Runs even for an unregistered node, so that the driver can free what it set up in open.
	int ret = vdev->file_ops->release ? vdev->file_ops->release(f) : 0;
	if (trace_on(vdev))
		printk(KERN_DEBUG "%s: release\n", vidq2_node_name(vdev));
	// Must be the last use of vdev: this may be the final reference and free it.
	put_device(&vdev->dev);
	return ret;
}

static const file_operations vidq2_fops = {
	.owner = nullptr,
	.read = vidq2_read,
	.write = vidq2_write,
	.poll = vidq2_poll,
	.unlocked_ioctl = vidq2_ioctl,
	.mmap = vidq2_mmap,
	.open = vidq2_open,
	.release = vidq2_release,
};

/* [L] The lowest index not used by a registered sibling. */
static int get_index(video_device *vdev)
{
	if (!vdev->parent)
		return 0;
	bitmap_zero(index_scratch, VIDQ_MINORS);
	for (unsigned i = 0; i < VIDQ_MINORS; i++) {
		video_device *o = node_table[i];
		if (o && o != vdev && o->parent == vdev->parent)
			__set_bit((unsigned)o->index, index_scratch);
	}
	// With siblings at 0 and 2 the result is 1. A node without a parent has no siblings to compare
	// and gets 0.
	return (int)find_first_zero_bit(index_scratch, VIDQ_MINORS);
}

/* [L] The node number for nr (-1: any), or -ENFILE. */
static int pick_number(int type, int nr)
{
	unsigned long *map = devnode_nums[type];
	// The search starts at nr and moves up: with 0, 1 and 5 taken, asking for 5 gives 6 and asking
	// for -1 gives 2.
	unsigned n = (unsigned)find_next_zero_bit(map, VIDQ_MINORS, nr == -1 ? 0 : (unsigned)nr);
	// Nothing is free from nr upward, so the search starts over at 0 and may return a number below
	// the one requested.
	if (n >= VIDQ_MINORS)
		n = (unsigned)find_first_zero_bit(map, VIDQ_MINORS);
	return n >= VIDQ_MINORS ? -ENFILE : (int)n;
}

/* [L] The first free minor, reserved at once so that a concurrent registration cannot take it too. */
static int pick_minor()
{
	unsigned m = (unsigned)find_first_zero_bit(minors_taken, VIDQ_MINORS);
	if (m >= VIDQ_MINORS)
		return -ENFILE;
	__set_bit(m, minors_taken);
	return (int)m;
}

// Undoes the reservations of a registration that failed after they were made, and passes err
// through. node_table needs no clearing because it is filled only after the last step that can
// fail.
static int register_cleanup(video_device *vdev, int err)
{
	mutex_lock(&videodev_lock);
	if (vdev->cdev)
		cdev_del(vdev->cdev);
	vdev->cdev = nullptr;
	__clear_bit(vdev->number, devnode_nums[vdev->node_type]);
	__clear_bit((unsigned)vdev->minor, minors_taken);
	mutex_unlock(&videodev_lock);
	vdev->minor = -1;
	return err;
}

int __video_register_device(video_device *vdev, int type, int nr, int warn_if_nr_in_use, module *owner)
{
	vdev->minor = -1;
	if (WARN_ON(!vdev->release))
		return -EINVAL;
	INIT_LIST_HEAD(&vdev->fh_list);
	if (type < 0 || type >= VIDQ_NODE_TYPES) {
		printk(KERN_ERR "%s called with unknown type: %d\n", "__video_register_device", type);
		return -EINVAL;
	}
	vdev->node_type = type;
	vdev->cdev = nullptr;
	// The instance's device replaces any parent already set, while ctrl_handler and prio are
	// inherited only where the driver left them null.
	if (vdev->vidq2_dev) {
		if (vdev->vidq2_dev->dev)
			vdev->parent = vdev->vidq2_dev->dev;
		if (!vdev->ctrl_handler)
			vdev->ctrl_handler = vdev->vidq2_dev->ctrl_handler;
		if (!vdev->prio)
			vdev->prio = &vdev->vidq2_dev->prio;
	}

	mutex_lock(&videodev_lock);
	int num = pick_number(type, nr);
	if (num < 0) {
		printk(KERN_ERR "could not get a free device node number\n");
		mutex_unlock(&videodev_lock);
		return -ENFILE;
	}
	// pick_number only looks, so a failure here leaves no number to give back; its bit is set
	// further down, under the same lock.
	int minor = pick_minor();
	if (minor < 0) {
		mutex_unlock(&videodev_lock);
		printk(KERN_ERR "could not get a free minor\n");
		return -ENFILE;
	}
	vdev->minor = minor;
	vdev->number = (u16)num;
	__set_bit((unsigned)num, devnode_nums[type]);
	WARN_ON(node_table[minor]);
	vdev->index = get_index(vdev);
	mutex_unlock(&videodev_lock);

	if (vdev->ioctl_ops) {
		DECLARE_BITMAP(valid, VIDQ_IOCTLS);
		vidq2_valid_commands(vdev, valid);
		// On entry valid_ioctls marks the commands the driver wants off; afterwards it holds the
		// usable ones. With 1110 supported and 0100 marked, the result is 1010. A second pass over
		// that result would therefore give a wrong set.
		bitmap_andnot(vdev->valid_ioctls, valid, vdev->valid_ioctls, VIDQ_IOCTLS);
	}

	vdev->cdev = cdev_alloc();
	if (!vdev->cdev)
		return register_cleanup(vdev, -ENOMEM);
	vdev->cdev->ops = &vidq2_fops;
	vdev->cdev->owner = owner;
	// From here an open can reach vidq2_open, but it gets -ENODEV until the node is in node_table.
	int ret = cdev_add(vdev->cdev, MKDEV(VIDQ_MAJOR, (unsigned)minor), 1);
	if (ret < 0) {
		printk(KERN_ERR "%s: cdev_add failed\n", "__video_register_device");
		kobject_put(&vdev->cdev->kobj);
		// Cleared so that register_cleanup does not call cdev_del on a cdev that was just put.
		vdev->cdev = nullptr;
		return register_cleanup(vdev, ret);
	}

	vdev->dev.cls = &video_class;
	vdev->dev.devt = MKDEV(VIDQ_MAJOR, (unsigned)minor);
	if (vdev->parent)
		vdev->dev.parent = vdev->parent;
	dev_set_name(&vdev->dev, "%s%d", name_base[type], num);
	ret = device_register(&vdev->dev);
	if (ret < 0) {
		printk(KERN_ERR "%s: device_register failed\n", "__video_register_device");
		return register_cleanup(vdev, ret);
	}
	// Set only after device_register succeeded; the failure path above relies on register_cleanup
	// alone to give back the minor and number.
	vdev->dev.release = vidq2_device_release;

	if (nr != -1 && nr != num && warn_if_nr_in_use)
		printk(KERN_WARNING "%s: requested %s%d, got %s\n", "__video_register_device", name_base[type], nr,
		       vidq2_node_name(vdev));
	if (vdev->vidq2_dev)
		vidq2_device_get(vdev->vidq2_dev);

	// The flag is set before the table entry appears, so an open that finds the entry also sees a
	// registered node.
	set_bit(VIDQ_FL_REGISTERED, &vdev->flags);
	mutex_lock(&videodev_lock);
	node_table[minor] = vdev;
	mutex_unlock(&videodev_lock);
	return 0;
}

void video_unregister_device(video_device *vdev)
{
	if (!vdev || !vidq2_node_registered(vdev))
		return;
	mutex_lock(&videodev_lock);
	// Cleared under videodev_lock, which vidq2_open holds for its test: an open either took its
	// reference before this or fails with -ENODEV.
	clear_bit(VIDQ_FL_REGISTERED, &vdev->flags);
	mutex_unlock(&videodev_lock);
	device_unregister(&vdev->dev);
}

void vidq2_prio_init(vidq2_prio_state *global) { memset(global, 0, sizeof(*global)); }

int vidq2_prio_change(vidq2_prio_state *global, u32 *local, u32 new_prio)
{
	if (new_prio < VIDQ2_PRIORITY_BACKGROUND || new_prio > VIDQ2_PRIORITY_RECORD)
		return -EINVAL;
	if (*local == new_prio)
		return 0;
	// The new level is counted before the old one is dropped, so vidq2_prio_max never sees this
	// handle missing from both. An unset local has no old count to take away.
	atomic_add_return(1, &global->prios[new_prio]);
	if (*local >= VIDQ2_PRIORITY_BACKGROUND && *local <= VIDQ2_PRIORITY_RECORD)
		atomic_sub_return(1, &global->prios[*local]);
	*local = new_prio;
	return 0;
}

void vidq2_prio_open(vidq2_prio_state *global, u32 *local) { vidq2_prio_change(global, local, VIDQ2_PRIORITY_DEFAULT); }

void vidq2_prio_close(vidq2_prio_state *global, u32 local)
{
	if (local >= VIDQ2_PRIORITY_BACKGROUND && local <= VIDQ2_PRIORITY_RECORD)
		atomic_sub_return(1, &global->prios[local]);
}

u32 vidq2_prio_max(vidq2_prio_state *global)
{
	// Scans from the highest level down and returns the first one in use. The counter is unsigned,
	// so the loop ends only while VIDQ2_PRIORITY_BACKGROUND is above zero.
	for (u32 p = VIDQ2_PRIORITY_RECORD; p >= VIDQ2_PRIORITY_BACKGROUND; p--)
		if (__atomic_load_n(&global->prios[p], __ATOMIC_RELAXED) > 0)
			return p;
	return VIDQ2_PRIORITY_UNSET;
}

int vidq2_prio_check(vidq2_prio_state *global, u32 local)
{
	// Only a strictly higher level elsewhere blocks the caller; handles that share the highest
	// level all pass.
	return local < vidq2_prio_max(global) ? -EBUSY : 0;
}

static int videodev_init()
{
	dev_t dev = MKDEV(VIDQ_MAJOR, 0);
	printk(KERN_INFO "Qarno video capture interface: v2.00\n");
	int ret = register_chrdev_region(dev, VIDQ_MINORS, VIDEO_NAME);
	if (ret < 0) {
		printk(KERN_WARNING "videodev: unable to get major %d\n", VIDQ_MAJOR);
		return ret;
	}
	if (class_register(&video_class) < 0) {
		// The device number range was claimed first and has to be given back when the class cannot
		// be registered.
		unregister_chrdev_region(dev, VIDQ_MINORS);
		printk(KERN_WARNING "video_dev: class_register failed\n");
		return -EIO;
	}
	return 0;
}
subsys_initcall(videodev_init, 020);
