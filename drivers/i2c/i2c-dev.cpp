/*
 * /dev/i2c-N for every adapter numbered below 256. Each open file has
 * its own client record, never registered, holding the chip address and
 * flags the file's ioctls set.
 */
#include <qarno/cdev.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/i2c-dev.h>
#include <qarno/init.h>
#include <qarno/jiffies.h>
#include <qarno/kdev_t.h>
#include <qarno/kernel.h>
#include <qarno/list.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

// Character device access to adapters, with the adapter number used as the minor number. A bus
// notifier and an initial walk keep i2c_dev_list in step with the adapters on the bus, and open
// looks the minor up there, takes a reference on the adapter's module and stores a private client
// in the file. Reads, writes and ioctls then work on that client, copying user data through kernel
// buffers around each transfer. Release gives back the module reference and frees the client.
constexpr int I2C_MINORS = 256;

// One per attached adapter, owned by i2c_dev_list: created by i2cdev_attach_adapter and freed by
// i2cdev_detach_adapter.
struct i2c_dev {
	list_head list;
	i2c_adapter *adap;
	device *dev;
};

static constinit LIST_HEAD(i2c_dev_list);
static device_class *i2c_dev_class;

static i2c_dev *i2c_dev_get_by_minor(unsigned index)
{
	i2c_dev *d;
	list_for_each_entry(d, &i2c_dev_list, list)
		if ((unsigned)d->adap->nr == index)
			return d;
	return nullptr;
}

// Looks the entry up again by minor, so a missing entry gives -ENODEV.
static ssize_t show_adapter_name(device *dev, device_attribute *, char *buf)
{
	i2c_dev *d = i2c_dev_get_by_minor(MINOR(dev->devt));
	if (!d)
		return -ENODEV;
	return sprintf(buf, "%s\n", d->adap->name);
}
static device_attribute dev_attr_name = __ATTR(name, 0444, show_adapter_name, nullptr);

static ssize_t i2cdev_read(file *f, char *buf, size_t count, loff_t *)
{
	i2c_client *client = static_cast<i2c_client *>(f->private_data);
	if (count > I2C_DEV_MAX_XFER)
		count = I2C_DEV_MAX_XFER;
	char *tmp = static_cast<char *>(kmalloc(count, GFP_KERNEL));
	if (!tmp)
		return -ENOMEM;
	int ret = i2c_master_recv(client, tmp, (int)count);
	if (ret >= 0 && user_write_block(buf, tmp, count))
		ret = -EFAULT;
	kfree(tmp);
	return ret;
}

// Longer requests are cut to I2C_DEV_MAX_XFER, so the caller must check the returned count.
static ssize_t i2cdev_write(file *f, const char *buf, size_t count, loff_t *)
{
	i2c_client *client = static_cast<i2c_client *>(f->private_data);
	if (count > I2C_DEV_MAX_XFER)
		count = I2C_DEV_MAX_XFER;
	// A zero-length write still gets a real buffer and goes on to the transfer.
	char *tmp = static_cast<char *>(kmalloc(count ? count : 1, GFP_KERNEL));
	if (!tmp)
		return -ENOMEM;
	int ret = user_read_block(tmp, buf, count) ? -EFAULT : i2c_master_send(client, tmp, (int)count);
	kfree(tmp);
	return ret;
}

static void free_bufs(i2c_msg *msgs, unsigned n)
{
	for (unsigned i = 0; i < n; i++)
		kfree(msgs[i].buf);
}

// Runs a user-supplied array of messages as one combined transfer. Returns the result of
// i2c_transfer or a negative error.
static long i2cdev_ioctl_rdwr(i2c_client *client, unsigned long arg)
{
	i2c_rdwr_ioctl_data rdwr;
	if (user_read_block(&rdwr, (const void *)arg, sizeof(rdwr)))
		return -EFAULT;
	if (rdwr.nmsgs > I2C_RDWR_IOCTL_MAX_MSGS)
		return -EINVAL;
	unsigned n = rdwr.nmsgs;
	// The extra byte keeps the size above zero when nmsgs is 0.
	i2c_msg *msgs = static_cast<i2c_msg *>(kmalloc(n * sizeof(i2c_msg) + 1, GFP_KERNEL));
	u8 **data_ptrs = static_cast<u8 **>(kmalloc(n * sizeof(u8 *) + 1, GFP_KERNEL));
	long res = 0;
	unsigned i = 0;
	bool xfer_ok;
	if (!msgs || !data_ptrs) {
		res = -ENOMEM;
		goto out;
	}
	if (user_read_block(msgs, rdwr.msgs, n * sizeof(i2c_msg))) {
		res = -EFAULT;
		goto out;
	}
	// On leaving the loop, i is the number of messages that own a kernel buffer. Errors after the
	// kmalloc therefore raise i before the break, while those before it, or a failed kmalloc, do
	// not.
	for (; i < n; i++) {
		if (msgs[i].len > I2C_DEV_MAX_XFER) {
			res = -EINVAL;
			break;
		}
		// The user address is saved because buf is about to point at the kernel copy.
		data_ptrs[i] = msgs[i].buf;
		msgs[i].buf = static_cast<u8 *>(kmalloc(msgs[i].len ? msgs[i].len : 1, GFP_KERNEL));
		if (!msgs[i].buf) {
			res = -ENOMEM;
			break;
		}
		if (user_read_block(msgs[i].buf, data_ptrs[i], msgs[i].len)) {
			i++;
			res = -EFAULT;
			break;
		}
		// The chip sends the block length itself. The first byte of the buffer says how many bytes
		// to expect besides the block, and the buffer must hold that plus a full block: with
		// buf[0] == 2, len must be at least 2 + I2C_SMBUS_BLOCK_MAX, and is then cut to 2 for the
		// adapter to extend.
		if (msgs[i].flags & I2C_M_RECV_LEN) {
			if (!(msgs[i].flags & I2C_M_RD) || msgs[i].len < 1 || msgs[i].buf[0] < 1 ||
			    msgs[i].len < msgs[i].buf[0] + I2C_SMBUS_BLOCK_MAX) {
				i++;
				res = -EINVAL;
				break;
			}
			msgs[i].len = msgs[i].buf[0];
		}
	}
	if (res < 0) {
		free_bufs(msgs, i);
		goto out;
	}
	res = i2c_transfer(client->adapter, msgs, (int)n);
	/* One buffer that cannot be written back does not keep the other reads from their callers. */
	xfer_ok = res >= 0;
	// Frees each buffer, and copies back only reads after a successful transfer.
	while (i-- > 0) {
		if (xfer_ok && (msgs[i].flags & I2C_M_RD) && user_write_block(data_ptrs[i], msgs[i].buf, msgs[i].len))
			res = -EFAULT;
		kfree(msgs[i].buf);
	}
out:
	kfree(data_ptrs);
	kfree(msgs);
	return res;
}

static long i2cdev_ioctl_smbus(i2c_client *client, unsigned long arg)
{
	i2c_smbus_ioctl_data req;
	if (user_read_block(&req, (const void *)arg, sizeof(req)))
		return -EFAULT;
	if (req.size > I2C_SMBUS_I2C_BLOCK_DATA || (req.read_write != I2C_SMBUS_READ && req.read_write != I2C_SMBUS_WRITE))
		return -EINVAL;
	// These carry no data block: a quick command has only its direction bit, and a byte write
	// sends its value in command.
	if (req.size == I2C_SMBUS_QUICK || (req.size == I2C_SMBUS_BYTE && req.read_write == I2C_SMBUS_WRITE))
		return i2c_smbus_xfer(client->adapter, client->addr, client->flags, (char)req.read_write, req.command,
				      (int)req.size, nullptr);
	if (!req.data)
		return -EINVAL;
	size_t datasize;
	if (req.size == I2C_SMBUS_BYTE_DATA || req.size == I2C_SMBUS_BYTE)
		datasize = sizeof(u8);
	else if (req.size == I2C_SMBUS_WORD_DATA || req.size == I2C_SMBUS_PROC_CALL)
		datasize = sizeof(u16);
	else
		datasize = sizeof(i2c_smbus_data);

	i2c_smbus_data temp = {};
	// Process calls send before they receive, and an I2C block read takes its wanted length from
	// block[0], so these need the user's data even when reading.
	bool in = req.size == I2C_SMBUS_PROC_CALL || req.size == I2C_SMBUS_BLOCK_PROC_CALL ||
		  req.size == I2C_SMBUS_I2C_BLOCK_DATA || req.read_write == I2C_SMBUS_WRITE;
	if (in && user_read_block(&temp, req.data, datasize))
		return -EFAULT;
	// The older block request has no length from the caller, so a read asks for the maximum. It is
	// converted after the copy-in decision above, so such a read takes nothing from the user.
	if (req.size == I2C_SMBUS_I2C_BLOCK_BROKEN) {
		req.size = I2C_SMBUS_I2C_BLOCK_DATA;
		if (req.read_write == I2C_SMBUS_READ)
			temp.block[0] = I2C_SMBUS_BLOCK_MAX;
	}
	int res = i2c_smbus_xfer(client->adapter, client->addr, client->flags, (char)req.read_write, req.command,
				 (int)req.size, &temp);
	bool out = req.size == I2C_SMBUS_PROC_CALL || req.size == I2C_SMBUS_BLOCK_PROC_CALL ||
		   req.read_write == I2C_SMBUS_READ;
	if (!res && out && user_write_block(req.data, &temp, datasize))
		return -EFAULT;
	return res;
}

// Without the ten-bit flag the limit is 0x7f, so I2C_TENBIT must be issued before an address such
// as 0x150. The busy check counts only clients with a bound driver; I2C_SLAVE_FORCE skips it.
static long i2cdev_set_addr(i2c_client *client, unsigned long arg, bool check)
{
	if (arg > 0x3ff || (!(client->flags & I2C_M_TEN) && arg > 0x7f))
		return -EINVAL;
	if (check && i2c_check_addr_in_use(client->adapter, (int)arg, true))
		return -EBUSY;
	client->addr = (unsigned short)arg;
	return 0;
}

static long i2cdev_ioctl(file *f, unsigned cmd, unsigned long arg)
{
	i2c_client *client = static_cast<i2c_client *>(f->private_data);
	switch (cmd) {
	case I2C_SLAVE:
	case I2C_SLAVE_FORCE:
		return i2cdev_set_addr(client, arg, cmd == I2C_SLAVE);
	case I2C_TENBIT:
		if (arg)
			client->flags |= I2C_M_TEN;
		else
			client->flags &= (u16)~I2C_M_TEN;
		return 0;
	case I2C_PEC:
		if (arg)
			client->flags |= I2C_CLIENT_PEC;
		else
			client->flags &= (u16)~I2C_CLIENT_PEC;
		return 0;
	case I2C_FUNCS:
		return user_write_value(i2c_get_functionality(client->adapter), (u32 *)arg);
	case I2C_RDWR:
		return i2cdev_ioctl_rdwr(client, arg);
	case I2C_SMBUS:
		return i2cdev_ioctl_smbus(client, arg);
	// Retries and timeout are stored in the adapter, not in the file's client, so they affect its
	// other users and outlast this file.
	case I2C_RETRIES:
		client->adapter->retries = (int)arg;
		return 0;
	case I2C_TIMEOUT:
		// The argument counts units of 10 ms: 100 becomes 1000 ms before conversion to jiffies.
		client->adapter->timeout = (int)msecs_to_jiffies((unsigned)arg * 10);
		return 0;
	default:
		return -ENOTTY;
	}
}

static int i2cdev_open(inode *i, file *f)
{
	i2c_dev *d = i2c_dev_get_by_minor(MINOR(i->i_rdev));
	if (!d)
		return -ENODEV;
	// Pins the adapter's module until release; a later failure in open has to give it back.
	i2c_adapter *adap = i2c_get_adapter(d->adap->nr);
	if (!adap)
		return -ENODEV;
	i2c_client *client = static_cast<i2c_client *>(kmalloc(sizeof(*client), GFP_KERNEL | __GFP_ZERO));
	if (!client) {
		i2c_put_adapter(adap);
		return -ENOMEM;
	}
	snprintf(client->name, I2C_NAME_SIZE, "i2c-dev %d", adap->nr);
	client->adapter = adap;
	f->private_data = client;
	return 0;
}

static int i2cdev_release(inode *, file *f)
{
	i2c_client *client = static_cast<i2c_client *>(f->private_data);
	i2c_put_adapter(client->adapter);
	// Freed directly, because this client was never registered and so has no reference count to
	// drop.
	kfree(client);
	f->private_data = nullptr;
	return 0;
}

static const file_operations i2cdev_fops = {
	.llseek = no_llseek,
	.read = i2cdev_read,
	.write = i2cdev_write,
	.unlocked_ioctl = i2cdev_ioctl,
	.open = i2cdev_open,
	.release = i2cdev_release,
};

// Called for every device on the bus, so clients are passed over with 0. During the initial walk a
// nonzero return stops it.
static int i2cdev_attach_adapter(device *dev, void *)
{
	i2c_adapter *adap = i2c_verify_adapter(dev);
	if (!adap)
		return 0;
	if (adap->nr >= I2C_MINORS) {
		pr_err("i2c-dev: Out of device minors (%d)\n", adap->nr);
		return -ENODEV;
	}
	i2c_dev *d = static_cast<i2c_dev *>(kmalloc(sizeof(*d), GFP_KERNEL | __GFP_ZERO));
	if (!d)
		return -ENOMEM;
	d->adap = adap;
	// Listed before the device is created, so an open that follows the node's appearance finds the
	// entry. The error paths unlink it again.
	list_add_tail(&d->list, &i2c_dev_list);
	d->dev = device_create(i2c_dev_class, &adap->dev, MKDEV(I2C_MAJOR, adap->nr), nullptr, "i2c-%d", adap->nr);
	if (IS_ERR(d->dev)) {
		int res = (int)PTR_ERR(d->dev);
		list_del(&d->list);
		kfree(d);
		return res;
	}
	int res = device_create_file(d->dev, &dev_attr_name);
	if (res) {
		device_destroy(i2c_dev_class, MKDEV(I2C_MAJOR, adap->nr));
		list_del(&d->list);
		kfree(d);
	}
	return res;
}

static int i2cdev_detach_adapter(device *dev, void *)
{
	i2c_adapter *adap = i2c_verify_adapter(dev);
	if (!adap)
		return 0;
	i2c_dev *d = i2c_dev_get_by_minor((unsigned)adap->nr);
	if (!d)
		return 0;
	// The attribute goes first, since reading it depends on the list entry removed next.
	device_remove_file(d->dev, &dev_attr_name);
	list_del(&d->list);
	kfree(d);
	device_destroy(i2c_dev_class, MKDEV(I2C_MAJOR, adap->nr));
	return 0;
}

// Attach and detach results are dropped, so a failure here does not hold up the adapter's own
// registration or removal.
static int i2cdev_notifier_call(notifier_block *, unsigned long action, void *data)
{
	device *dev = static_cast<device *>(data);
	if (action == BUS_NOTIFY_ADD_DEVICE)
		return i2cdev_attach_adapter(dev, nullptr), 0;
	if (action == BUS_NOTIFY_DEL_DEVICE)
		return i2cdev_detach_adapter(dev, nullptr), 0;
	return 0;
}

static notifier_block i2cdev_notifier = { .notifier_call = i2cdev_notifier_call };

static int __init i2c_dev_init()
{
	pr_info("i2c /dev entries driver\n");
	int res = register_chrdev(I2C_MAJOR, "i2c", &i2cdev_fops);
	if (res)
		goto out;
	i2c_dev_class = class_create(nullptr, "i2c-dev");
	if (IS_ERR(i2c_dev_class)) {
		res = (int)PTR_ERR(i2c_dev_class);
		goto out_unreg_chrdev;
	}
	// Registered before the walk, so an adapter added after it is still noticed; the walk picks up
	// those already present.
	res = bus_register_notifier(&i2c_bus_type, &i2cdev_notifier);
	if (res)
		goto out_unreg_class;
	i2c_for_each_dev(nullptr, i2cdev_attach_adapter);
	return 0;

out_unreg_class:
	class_destroy(i2c_dev_class);
out_unreg_chrdev:
	unregister_chrdev(I2C_MAJOR, "i2c");
out:
	pr_err("%s: Driver Initialisation failed\n", "drivers/i2c/i2c-dev.cpp");
	return res;
}

device_initcall(i2c_dev_init, 595);
