/*
 * Raw HID devices: every connected HID device gets a node "hidraw<n>"
 * whose readers each receive a copy of every report the device sends,
 * report id byte included, and through which output and feature reports
 * go to the device.
 */
#include <qarno/cdev.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/hid.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/mutex.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/wait.h>
#include "hid-internal.h"

namespace {

struct hidraw;

constexpr unsigned HIDRAW_MAX_DEVICES = 64;
constexpr unsigned HIDRAW_BUFFER_SIZE = 64;

// One per connected device, shared by its readers. It outlives the device while files are open:
// hidraw_disconnect frees it if nobody has it open, otherwise the last hidraw_release does.
struct hidraw {
	unsigned minor;
	bool exist;
	int open;
	wait_queue_head wait;
	hid_device *hid;
	device *dev;
	list_head list;		/* the readers */
};

// value is a heap copy owned by the buffer slot until it is read or the file is closed.
struct hidraw_report {
	u8 *value;
	int len;
};

// One per open file. hidraw_report_event moves head and hidraw_read moves tail; one slot stays
// unused so that a full ring can be told from an empty one.
struct hidraw_list {
	hidraw_report buffer[HIDRAW_BUFFER_SIZE];
	unsigned head, tail;	/* empty when equal; 63 reports at most */
	fasync_struct *fasync;
	::hidraw *hidraw;
	list_head node;
	::mutex read_mutex;
};

enum : unsigned {
	HIDIOCGRDESCSIZE = 0x40044801,
	HIDIOCGRDESC = 0x50044802,
	HIDIOCGRAWINFO = 0x40084803,
};
enum : unsigned { IOC_READ = 2 }; /* direction bits: 1 none, 2 read, 4 write */
constexpr unsigned ioc_nr(unsigned cmd) { return cmd & 0xff; }
constexpr unsigned ioc_type(unsigned cmd) { return cmd >> 8 & 0xff; }
// HIDIOCGRDESC carries 0x1004 here: a 4-byte length followed by room for 4096 descriptor bytes.
constexpr unsigned ioc_size(unsigned cmd) { return cmd >> 16 & 0x1fff; }
constexpr unsigned ioc_dir(unsigned cmd) { return cmd >> 29; }

// Copied to user space as a whole, so it must keep the 8 bytes that HIDIOCGRAWINFO encodes as its
// size.
struct hidraw_devinfo {
	u32 bustype;
	s16 vendor;
	s16 product;
};
static_assert(sizeof(hidraw_devinfo) == 8);

int hidraw_major;
cdev hidraw_cdev;
device_class *hidraw_class;
// Indexed by minor number and guarded by minors_lock; a null entry is a free minor.
hidraw *hidraw_table[HIDRAW_MAX_DEVICES];
DEFINE_MUTEX(minors_lock);

// Hands out one report per call and sleeps while there is none, unless the file is non-blocking. A
// failed copy to the caller leaves the report queued for the next read.
ssize_t hidraw_read(file *f, char *buffer, size_t count, loff_t *)
{
	auto *list = static_cast<hidraw_list *>(f->private_data);
	mutex_lock(&list->read_mutex);
	ssize_t ret = 0;
	while (list->head == list->tail) {
		DEFINE_WAIT(wait);
		prepare_to_wait(&list->hidraw->wait, &wait, TASK_INTERRUPTIBLE);
		// Checked again after joining the wait queue: a report that arrived in between would have
		// sent its wake-up too early to be noticed.
		if (list->head != list->tail) {
			finish_wait(&list->hidraw->wait, &wait);
			break;
		}
		// Reached only with an empty ring, so reports queued before an unplug can still be read
		// before -EIO appears.
		if (signal_pending(get_current()))
			ret = -ERESTARTSYS;
		else if (!list->hidraw->exist)
			ret = -EIO;
		else if (f->f_flags & O_NONBLOCK)
			ret = -EAGAIN;
		if (ret) {
			finish_wait(&list->hidraw->wait, &wait);
			mutex_unlock(&list->read_mutex);
			return ret;
		}
		// The mutex is released for the sleep so that other users of this file are not held up.
		// One of them may take the report first, which is why the loop tests the ring again.
		mutex_unlock(&list->read_mutex);
		schedule();
		finish_wait(&list->hidraw->wait, &wait);
		mutex_lock(&list->read_mutex);
	}
	hidraw_report *r = &list->buffer[list->tail];
	// A short buffer gets the start of the report and the rest is lost: a count of 4 on an 8-byte
	// report returns 4 and frees all of it.
	size_t len = min(count, (size_t)r->len);
	if (user_write_block(buffer, r->value, len)) {
		ret = -EFAULT;
	} else {
		ret = len;
		kfree(r->value);
		r->value = nullptr;
		list->tail = (list->tail + 1) % HIDRAW_BUFFER_SIZE;
	}
	mutex_unlock(&list->read_mutex);
	return ret;
}

/* Sends a report of the given type written by the caller; minors_lock held. */
ssize_t hidraw_send_report(file *f, const char *buffer, size_t count, unsigned char report_type)
{
	unsigned minor = MINOR(file_inode(f)->i_rdev);
	if (!hidraw_table[minor] || !hidraw_table[minor]->exist)
		return -ENODEV;
	hid_device *dev = hidraw_table[minor]->hid;
	if (!dev->hid_output_raw_report)
		return -ENODEV;
	if (count > HID_MAX_BUFFER_SIZE) {
		hid_warn(dev, "pid %d passed too large report\n", task_pid_nr(get_current()));
		return -EINVAL;
	}
	if (count < 2) {
		hid_warn(dev, "pid %d passed too short report\n", task_pid_nr(get_current()));
		return -EINVAL;
	}
	auto *buf = static_cast<u8 *>(kmalloc(count, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	// On success the result is whatever the transport returns, passed on unchanged.
	ssize_t ret = user_read_block(buf, buffer, count) ? -EFAULT
							 : dev->hid_output_raw_report(dev, buf, count, report_type);
	kfree(buf);
	return ret;
}

ssize_t hidraw_write(file *f, const char *buffer, size_t count, loff_t *)
{
	// Held through the whole transfer, so hidraw_disconnect cannot take the device away in the
	// middle of it.
	mutex_lock(&minors_lock);
	ssize_t ret = hidraw_send_report(f, buffer, count, HID_OUTPUT_REPORT);
	mutex_unlock(&minors_lock);
	return ret;
}

// The first byte of the caller's buffer names the report wanted, and the reply then overwrites
// that buffer. The table entry is used without a check, so the caller must hold minors_lock and
// have found the entry set, as hidraw_ioctl does.
ssize_t hidraw_get_report(file *f, char *buffer, size_t count, unsigned char report_type)
{
	unsigned minor = MINOR(file_inode(f)->i_rdev);
	hid_device *dev = hidraw_table[minor]->hid;
	if (!dev->hid_get_raw_report)
		return -ENODEV;
	if (count > HID_MAX_BUFFER_SIZE) {
		printk(KERN_WARNING "hidraw: pid %d passed too large report\n", task_pid_nr(get_current()));
		return -EINVAL;
	}
	if (count < 2) {
		printk(KERN_WARNING "hidraw: pid %d passed too short report\n", task_pid_nr(get_current()));
		return -EINVAL;
	}
	auto *buf = static_cast<u8 *>(kmalloc(count, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	ssize_t ret;
	u8 number;
	if (user_read_value(number, reinterpret_cast<const u8 *>(buffer))) {
		ret = -EFAULT;
	} else {
		ret = dev->hid_get_raw_report(dev, number, buf, count, report_type);
		if (ret >= 0) {
			// The length returned by the transport is cut to the buffer size, so no more than
			// count bytes are copied out.
			size_t len = min((size_t)ret, count);
			ret = user_write_block(buffer, buf, len) ? -EFAULT : (ssize_t)len;
		}
	}
	kfree(buf);
	return ret;
}

unsigned hidraw_poll(file *f, poll_table *wait)
{
	auto *list = static_cast<hidraw_list *>(f->private_data);
	poll_wait(f, &list->hidraw->wait, wait);
	// Queued data is reported before the hang-up, in line with hidraw_read, which still delivers
	// it after an unplug.
	if (list->head != list->tail)
		return POLLIN | POLLRDNORM;
	if (!list->hidraw->exist)
		return POLLERR | POLLHUP;
	return 0;
}

// The first opener powers the device up and starts its transport; later ones are only counted. If
// that start fails, the count, the power state and the reader's place in the list are undone
// again.
int hidraw_open(inode *inode, file *f)
{
	unsigned minor = MINOR(inode->i_rdev);
	auto *list = static_cast<hidraw_list *>(kmalloc(sizeof(hidraw_list), GFP_KERNEL | __GFP_ZERO));
	if (!list)
		return -ENOMEM;
	mutex_init(&list->read_mutex);
	mutex_lock(&minors_lock);
	hidraw *dev = minor < HIDRAW_MAX_DEVICES ? hidraw_table[minor] : nullptr;
	int err = 0;
	if (!dev) {
		err = -ENODEV;
		goto out;
	}
	list->hidraw = dev;
	{
		/* Reports walk the readers from interrupts. */
		guard<irqsave> g;
		// The reader joins the list before the transport is started, so it gets reports from the
		// very first one.
		list_add_tail(&list->node, &dev->list);
	}
	f->private_data = list;
	if (!dev->open++) {
		const hid_ll_driver *ll = dev->hid->ll_driver;
		err = ll->power ? ll->power(dev->hid, PM_HINT_FULLON) : 0;
		if (err < 0) {
			dev->open--;
		} else if (ll->open && (err = ll->open(dev->hid)) < 0) {
			if (ll->power)
				ll->power(dev->hid, PM_HINT_NORMAL);
			dev->open--;
		}
		if (err < 0) {
			guard<irqsave> g;
			list_del(&list->node);
		} else {
			err = 0;
		}
	}
out:
	mutex_unlock(&minors_lock);
	if (err)
		kfree(list);
	return err;
}

int hidraw_fasync(int fd, file *f, int on)
{
	auto *list = static_cast<hidraw_list *>(f->private_data);
	return fasync_helper(fd, f, on, &list->fasync);
}

int hidraw_release(inode *, file *f)
{
	auto *list = static_cast<hidraw_list *>(f->private_data);
	mutex_lock(&minors_lock);
	hidraw *dev = list->hidraw;
	{
		guard<irqsave> g;
		// Unlinked before the buffers are freed below; an interrupt could otherwise still add a
		// report to this reader.
		list_del(&list->node);
	}
	if (!--dev->open) {
		// If the device is already gone, hidraw_disconnect has closed the transport and left the
		// structure for the last reader to free.
		if (dev->exist) {
			const hid_ll_driver *ll = dev->hid->ll_driver;
			if (ll->power)
				ll->power(dev->hid, PM_HINT_NORMAL);
			if (ll->close)
				ll->close(dev->hid);
		} else {
			kfree(dev);
		}
	}
	// Slots that were read hold null, so just the unread reports are released here.
	for (hidraw_report &r : list->buffer)
		kfree(r.value);
	kfree(list);
	mutex_unlock(&minors_lock);
	return 0;
}

// Copies the string with its terminator and returns the number of bytes. A buffer that is too
// short gets a cut string without a terminator.
long copy_string(const char *s, unsigned len, unsigned long arg)
{
	size_t n = min((size_t)len, strlen(s) + 1);
	return user_write_block(reinterpret_cast<void *>(arg), s, n) ? -EFAULT : (long)n;
}

long hidraw_ioctl(file *f, unsigned cmd, unsigned long arg)
{
	unsigned minor = MINOR(file_inode(f)->i_rdev);
	mutex_lock(&minors_lock);
	hidraw *dev = hidraw_table[minor];
	long ret = 0;
	if (!dev) {
		ret = -ENODEV;
		goto out;
	}
	// These three have a fixed size and are matched whole. The commands further down encode the
	// caller's buffer length, so their value varies and they are told apart by type and number.
	switch (cmd) {
	case HIDIOCGRDESCSIZE:
		ret = user_write_value((int)dev->hid->rsize, reinterpret_cast<int *>(arg)) ? -EFAULT : 0;
		goto out;
	case HIDIOCGRDESC: {
		u32 len;
		if (user_read_value(len, reinterpret_cast<const u32 *>(arg))) {
			ret = -EFAULT;
		} else if (len > HID_MAX_DESCRIPTOR_SIZE - 1) {
			ret = -EINVAL;
		} else {
			// The caller states the room it has in the first four bytes. The descriptor goes after
			// them, cut to the smaller of the two lengths.
			len = min(len, dev->hid->rsize);
			ret = user_write_block(reinterpret_cast<u8 *>(arg) + 4, dev->hid->rdesc, len) ? -EFAULT : 0;
		}
		goto out;
	}
	case HIDIOCGRAWINFO: {
		hidraw_devinfo info = { dev->hid->bus, (s16)dev->hid->vendor, (s16)dev->hid->product };
		ret = user_write_block(reinterpret_cast<void *>(arg), &info, sizeof(info)) ? -EFAULT : 0;
		goto out;
	}
	}
	if (ioc_type(cmd) != 'H') {
		ret = -EINVAL;
	} else if (ioc_nr(cmd) == 6) {
		/* Numbers 6 and 7 take any direction; only the size counts. */
		ret = hidraw_send_report(f, reinterpret_cast<const char *>(arg), ioc_size(cmd), HID_FEATURE_REPORT);
	} else if (ioc_nr(cmd) == 7) {
		ret = hidraw_get_report(f, reinterpret_cast<char *>(arg), ioc_size(cmd), HID_FEATURE_REPORT);
	} else if (ioc_dir(cmd) != IOC_READ) {
		ret = -EINVAL;
	} else if (ioc_nr(cmd) == 4) {
		ret = copy_string(dev->hid->name, ioc_size(cmd), arg);
	} else if (ioc_nr(cmd) == 5) {
		ret = copy_string(dev->hid->phys, ioc_size(cmd), arg);
	} else {
		ret = -ENOTTY;
	}
out:
	mutex_unlock(&minors_lock);
	return ret;
}

loff_t hidraw_llseek(file *f, loff_t, int) { return f->f_pos; }

const file_operations hidraw_ops = {
	.owner = nullptr,
	.llseek = hidraw_llseek,
	.read = hidraw_read,
	.write = hidraw_write,
	.poll = hidraw_poll,
	.unlocked_ioctl = hidraw_ioctl,
	.open = hidraw_open,
	.release = hidraw_release,
	.fasync = hidraw_fasync,
};

} // namespace

// Gives each reader its own copy, allocated with GFP_ATOMIC because this can run in an interrupt,
// where sleeping is not allowed. Returns -ENOMEM if a copy fails; readers later in the list then
// miss this report.
int hidraw_report_event(hid_device *hid, u8 *data, int len)
{
	auto *dev = static_cast<hidraw *>(hid->hidraw);
	int ret = 0;
	hidraw_list *list;
	list_for_each_entry(list, &dev->list, node) {
		unsigned new_head = (list->head + 1) % HIDRAW_BUFFER_SIZE;
		// A full ring drops the new report and keeps the old ones: with tail 0 and head 63 the
		// next head would be 0, so this reader is skipped. The others are still served.
		if (new_head == list->tail)
			continue;
		list->buffer[list->head].value = static_cast<u8 *>(kmemdup(data, len, GFP_ATOMIC));
		if (!list->buffer[list->head].value) {
			ret = -ENOMEM;
			break;
		}
		list->buffer[list->head].len = len;
		// Head moves on only after the slot is filled, since a reader takes the slot as ready once
		// head differs from tail.
		list->head = new_head;
		kill_fasync(&list->fasync, SIGIO, POLL_IN);
	}
	wake_up_interruptible(&dev->wait);
	return ret;
}

int hidraw_minor(const hid_device *hid) { return hid->hidraw ? (int)static_cast<hidraw *>(hid->hidraw)->minor : -1; }

int hidraw_connect(hid_device *hid)
{
	auto *dev = static_cast<hidraw *>(kmalloc(sizeof(hidraw), GFP_KERNEL | __GFP_ZERO));
	if (!dev)
		return -ENOMEM;
	mutex_lock(&minors_lock);
	unsigned minor;
	// Takes the lowest free minor. The lock is held until the entry is filled, so two devices
	// cannot pick the same one.
	for (minor = 0; minor < HIDRAW_MAX_DEVICES && hidraw_table[minor]; minor++)
		;
	if (minor == HIDRAW_MAX_DEVICES) {
		mutex_unlock(&minors_lock);
		kfree(dev);
		return -EINVAL;
	}
	dev->dev = device_create(hidraw_class, &hid->dev, MKDEV(hidraw_major, minor), nullptr, "%s%d", "hidraw",
				 minor);
	if (IS_ERR(dev->dev)) {
		int err = PTR_ERR(dev->dev);
		mutex_unlock(&minors_lock);
		kfree(dev);
		return err;
	}
	// The entry is visible before the rest is set up, which works because hidraw_open needs
	// minors_lock to look at it.
	hidraw_table[minor] = dev;
	init_waitqueue_head(&dev->wait);
	INIT_LIST_HEAD(&dev->list);
	dev->hid = hid;
	dev->minor = minor;
	dev->exist = true;
	hid->hidraw = dev;
	mutex_unlock(&minors_lock);
	return 0;
}

void hidraw_disconnect(hid_device *hid)
{
	auto *dev = static_cast<hidraw *>(hid->hidraw);
	mutex_lock(&minors_lock);
	dev->exist = false;
	device_destroy(hidraw_class, MKDEV(hidraw_major, dev->minor));
	hidraw_table[dev->minor] = nullptr;
	// With files still open the transport is closed here, and the sleeping readers are woken to
	// find exist cleared and return -EIO. The structure stays for hidraw_release to free.
	if (dev->open) {
		if (hid->ll_driver->close)
			hid->ll_driver->close(hid);
		wake_up_interruptible(&dev->wait);
	} else {
		kfree(dev);
	}
	hid->hidraw = nullptr;
	mutex_unlock(&minors_lock);
}

// Has to succeed before the first hidraw_connect, which uses the major number and the class set up
// here. Each failure undoes the earlier steps in reverse order.
int hidraw_init()
{
	dev_t dev_id;
	int result = alloc_chrdev_region(&dev_id, 0, HIDRAW_MAX_DEVICES, "hidraw");
	if (result < 0) {
		pr_warn("hid: can't get major number\n");
		return result;
	}
	hidraw_major = MAJOR(dev_id);
	hidraw_class = class_create(nullptr, "hidraw");
	if (IS_ERR(hidraw_class)) {
		result = PTR_ERR(hidraw_class);
		unregister_chrdev_region(dev_id, HIDRAW_MAX_DEVICES);
		return result;
	}
	cdev_init(&hidraw_cdev, &hidraw_ops);
	result = cdev_add(&hidraw_cdev, dev_id, HIDRAW_MAX_DEVICES);
	if (result) {
		class_destroy(hidraw_class);
		unregister_chrdev_region(dev_id, HIDRAW_MAX_DEVICES);
		return result;
	}
	pr_info("hidraw: raw HID events driver\n");
	return 0;
}
