/*
 * The hardware random-number generator core: the registered generators,
 * the current one, and /dev/hwrng, which hands out the current one's raw
 * output through a 64-byte buffer that readers drain from its end. The
 * device exists while at least one generator is registered.
 */
#include <qarno/bug.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/hw_random.h>
#include <qarno/kernel.h>
#include <qarno/miscdevice.h>
#include <qarno/mm.h>
#include <qarno/mutex.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/wait.h>
#include <asm/page.h>

constexpr size_t RNG_BUFFER_SIZE = 64;

static constinit LIST_HEAD(rng_list);
static constinit hwrng *current_rng;
static constinit DEFINE_MUTEX(rng_mutex);
/* Taken before rng_mutex: serialises making and removing the device. */
static constinit DEFINE_MUTEX(rng_dev_mutex);
static constinit u8 *rng_buffer;  /* [R] allocated at the first registration */
static constinit size_t data_avail; /* [R] unread bytes at the start of rng_buffer */

static int hwrng_init(hwrng *rng) { return rng->init ? rng->init(rng) : 0; }
static void hwrng_cleanup(hwrng *rng)
{
	if (rng && rng->cleanup)
		rng->cleanup(rng);
}

/* Bytes the generator gave, or its error. */
static int rng_get_data(hwrng *rng, u8 *buffer, size_t size, bool wait)
{
	if (rng->read)
		return rng->read(rng, buffer, size, wait);
	int present = rng->data_present ? rng->data_present(rng, wait) : 1;
	if (!present)
		return 0;
	u32 word;
	int n = rng->data_read(rng, &word);
	if (n > 0)
		memcpy(buffer, &word, (size_t)n < sizeof(word) ? (size_t)n : sizeof(word));
	return n;
}

static int rng_dev_open(inode *, file *f)
{
	if ((f->f_mode & FMODE_READ) == 0 || (f->f_mode & FMODE_WRITE))
		return -EINVAL;
	return 0;
}

static ssize_t rng_dev_read(file *f, char *buf, size_t size, loff_t *)
{
	ssize_t ret = 0;
	while (size) {
		if (mutex_lock_interruptible(&rng_mutex))
			return ret ? ret : -ERESTARTSYS;
		int err = 0;
		if (!current_rng) {
			err = -ENODEV;
		} else if (!data_avail) {
			int n = rng_get_data(current_rng, rng_buffer, RNG_BUFFER_SIZE, !(f->f_flags & O_NONBLOCK));
			if (n < 0)
				err = n;
			else
				data_avail = (size_t)n;
		}
		if (!err && !data_avail && (f->f_flags & O_NONBLOCK))
			err = -EAGAIN;
		if (err) {
			mutex_unlock(&rng_mutex);
			return ret ? ret : err;
		}
		if (data_avail) {
			size_t len = data_avail < size ? data_avail : size;
			data_avail -= len;
			if (user_write_block(buf + ret, rng_buffer + data_avail, len)) {
				mutex_unlock(&rng_mutex);
				return ret ? ret : -EFAULT;
			}
			size -= len;
			ret += (ssize_t)len;
		}
		mutex_unlock(&rng_mutex);
		if (task_thread_info(get_current())->flags & _TIF_NEED_RESCHED)
			schedule_timeout_interruptible(1);
		if (signal_pending(get_current()))
			return ret ? ret : -ERESTARTSYS;
	}
	return ret;
}

static const file_operations rng_chrdev_ops = {
	.llseek = noop_llseek, .read = rng_dev_read, .open = rng_dev_open,
};

static constinit miscdevice rng_miscdev = {
	.minor = HWRNG_MINOR, .name = "hw_random", .fops = &rng_chrdev_ops, .node_name = "hwrng",
};

static ssize_t hwrng_attr_current_store(device *, device_attribute *, const char *buf, size_t len)
{
	if (mutex_lock_interruptible(&rng_mutex))
		return -ERESTARTSYS;
	int err = -ENODEV;
	hwrng *rng;
	list_for_each_entry(rng, &rng_list, list) {
		if (strlen(rng->name) != len || memcmp(rng->name, buf, len))
			continue;
		err = 0;
		if (rng != current_rng) {
			err = hwrng_init(rng);
			if (!err) {
				hwrng_cleanup(current_rng);
				current_rng = rng;
			}
		}
		break;
	}
	mutex_unlock(&rng_mutex);
	return err ? err : (ssize_t)len;
}

static ssize_t hwrng_attr_current_show(device *, device_attribute *, char *buf)
{
	if (mutex_lock_interruptible(&rng_mutex))
		return -ERESTARTSYS;
	ssize_t n = snprintf(buf, PAGE_SIZE, "%s\n", current_rng ? current_rng->name : "none");
	mutex_unlock(&rng_mutex);
	return n;
}

static ssize_t hwrng_attr_available_show(device *, device_attribute *, char *buf)
{
	if (mutex_lock_interruptible(&rng_mutex))
		return -ERESTARTSYS;
	size_t n = 0;
	hwrng *rng;
	list_for_each_entry(rng, &rng_list, list)
		n += (size_t)scnprintf(buf + n, PAGE_SIZE - n, "%s ", rng->name);
	mutex_unlock(&rng_mutex);
	n += (size_t)scnprintf(buf + n, PAGE_SIZE - n, "\n");
	return (ssize_t)n;
}

static const device_attribute dev_attr_rng_current =
	__ATTR(rng_current, 0644, hwrng_attr_current_show, hwrng_attr_current_store);
static const device_attribute dev_attr_rng_available = __ATTR(rng_available, 0444, hwrng_attr_available_show, nullptr);

static void unregister_miscdev()
{
	device_remove_file(rng_miscdev.dev, &dev_attr_rng_available);
	device_remove_file(rng_miscdev.dev, &dev_attr_rng_current);
	misc_deregister(&rng_miscdev);
}

static int register_miscdev()
{
	int err = misc_register(&rng_miscdev);
	if (err)
		return err;
	err = device_create_file(rng_miscdev.dev, &dev_attr_rng_current);
	if (err)
		goto err_misc_dereg;
	err = device_create_file(rng_miscdev.dev, &dev_attr_rng_available);
	if (err)
		goto err_remove_current;
	return 0;
err_remove_current:
	device_remove_file(rng_miscdev.dev, &dev_attr_rng_current);
err_misc_dereg:
	misc_deregister(&rng_miscdev);
	return err;
}

int hwrng_register(hwrng *rng)
{
	if (!rng->name || (!rng->data_read && !rng->read))
		return -EINVAL;
	mutex_lock(&rng_dev_mutex);
	mutex_lock(&rng_mutex);
	int err = -ENOMEM;
	bool first = false;
	if (!rng_buffer) {
		rng_buffer = static_cast<u8 *>(kmalloc(RNG_BUFFER_SIZE, GFP_KERNEL));
		if (!rng_buffer)
			goto out;
	}
	err = -EEXIST;
	hwrng *tmp;
	list_for_each_entry(tmp, &rng_list, list)
		if (!strcmp(tmp->name, rng->name))
			goto out;
	if (!current_rng) {
		err = hwrng_init(rng);
		if (err)
			goto out;
		current_rng = rng;
	}
	/*
	 * The device lives as long as the list: with generators left but none
	 * current (a successor failed to start) it is there already, and
	 * registering it again would corrupt the misc list.
	 */
	first = list_empty(&rng_list);
	INIT_LIST_HEAD(&rng->list);
	list_add_tail(&rng->list, &rng_list);
	err = 0;
out:
	mutex_unlock(&rng_mutex);
	/* Outside rng_mutex: removing an attribute waits for callbacks that may be waiting for it. */
	if (first) {
		err = register_miscdev();
		if (err) {
			mutex_lock(&rng_mutex);
			list_del(&rng->list);
			if (current_rng == rng) {
				hwrng_cleanup(rng);
				current_rng = nullptr;
			}
			mutex_unlock(&rng_mutex);
		}
	}
	mutex_unlock(&rng_dev_mutex);
	return err;
}

void hwrng_unregister(hwrng *rng)
{
	mutex_lock(&rng_dev_mutex);
	mutex_lock(&rng_mutex);
	list_del(&rng->list);
	if (current_rng == rng) {
		hwrng_cleanup(rng);
		if (list_empty(&rng_list)) {
			current_rng = nullptr;
		} else {
			current_rng = list_entry(rng_list.prev, hwrng, list);
			if (hwrng_init(current_rng))
				current_rng = nullptr;
		}
	}
	bool last = list_empty(&rng_list);
	mutex_unlock(&rng_mutex);
	if (last)
		unregister_miscdev();
	mutex_unlock(&rng_dev_mutex);
}

void hwrng_exit()
{
	mutex_lock(&rng_mutex);
	BUG_ON(current_rng);
	kfree(rng_buffer);
	rng_buffer = nullptr;
	mutex_unlock(&rng_mutex);
}
