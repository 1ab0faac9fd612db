/*
 * The DVB device core: adapter numbers, device ids and minors, the class
 * "dvb" and the open that hands a node over to its device's operations.
 */
#include <qarno/cdev.h>
#include <qarno/device.h>
#include <qarno/dvbdev.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/kdev_t.h>
#include <qarno/kernel.h>
#include <qarno/kobject.h>
#include <qarno/namei.h>
#include <qarno/module.h>
#include <qarno/moduleparam.h>
#include <qarno/printk.h>
#include <qarno/rwsem.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

int dvbdev_debug;
kernel_param_named("dvb_core.dvbdev_debug", dvbdev_debug, param_ops_int, 0644);

static constinit LIST_HEAD(dvb_adapter_list);
static constinit DEFINE_MUTEX(dvbdev_register_lock);
static constinit DEFINE_MUTEX(dvbdev_mutex);
static constinit DECLARE_RWSEM(minor_rwsem);
static dvb_device *dvb_minors[MAX_DVB_MINORS]; /* [M] */
static constinit device_class *dvb_class;
static cdev dvb_device_cdev;

const char *const dvb_device_names[9] = { "video", "audio", "sec", "frontend", "demux", "dvr", "ca", "net", "osd" };

static int dvb_device_open(inode *i, file *f)
{
	mutex_lock(&dvbdev_mutex);
	down_read(&minor_rwsem);
	dvb_device *dvbdev = dvb_minors[MINOR(i->i_rdev) & 0xff];
	const file_operations *new_fops = dvbdev && dvbdev->fops ? fops_get(dvbdev->fops) : nullptr;
	if (!new_fops) {
		up_read(&minor_rwsem);
		mutex_unlock(&dvbdev_mutex);
		return -ENODEV;
	}
	const file_operations *old_fops = f->f_op;
	f->private_data = dvbdev;
	f->f_op = new_fops;
	int err = 0;
	if (new_fops->open)
		err = new_fops->open(i, f);
	if (err) {
		module_put(new_fops->owner);
		f->f_op = old_fops;
	} else if (old_fops) {
		module_put(old_fops->owner);
	}
	up_read(&minor_rwsem);
	mutex_unlock(&dvbdev_mutex);
	return err;
}

static const file_operations dvb_device_fops = { .llseek = noop_llseek, .open = dvb_device_open };

int dvb_generic_open(inode *, file *f)
{
	dvb_device *dvbdev = static_cast<dvb_device *>(f->private_data);
	if (!dvbdev)
		return -ENODEV;
	if (!dvbdev->users)
		return -EBUSY;
	if ((f->f_flags & O_ACCMODE) == O_RDONLY) {
		if (!dvbdev->readers)
			return -EBUSY;
		dvbdev->readers--;
	} else {
		if (!dvbdev->writers)
			return -EBUSY;
		dvbdev->writers--;
	}
	dvbdev->users--;
	return 0;
}

int dvb_generic_release(inode *, file *f)
{
	dvb_device *dvbdev = static_cast<dvb_device *>(f->private_data);
	if (!dvbdev)
		return -ENODEV;
	if ((f->f_flags & O_ACCMODE) == O_RDONLY)
		dvbdev->readers++;
	else
		dvbdev->writers++;
	dvbdev->users++;
	return 0;
}

long dvb_usercopy(file *f, unsigned cmd, unsigned long arg, int (*func)(file *f, unsigned cmd, void *arg))
{
	u8 sbuf[128];
	void *mbuf = nullptr;
	void *parg = nullptr;
	unsigned dir = dvb_ioc_dir(cmd);
	bool copied = dir == DVB_IOC_READ || dir == DVB_IOC_WRITE || dir == (DVB_IOC_READ | DVB_IOC_WRITE);
	if (dir == DVB_IOC_NONE) {
		parg = (void *)arg;
	} else if (copied) {
		unsigned size = dvb_ioc_size(cmd);
		if (size <= sizeof(sbuf)) {
			parg = sbuf;
		} else {
			mbuf = kmalloc(size, GFP_KERNEL);
			if (!mbuf)
				return -ENOMEM;
			parg = mbuf;
		}
		if (user_read_block(parg, (const void *)arg, size)) {
			kfree(mbuf);
			return -EFAULT;
		}
	}
	long err = func(f, cmd, parg);
	if (err == -ENOIOCTLCMD)
		err = -ENOTTY;
	/* Directions 3 and 7 gave the handler no copy: nothing goes back. */
	if (err >= 0 && copied && (dir & DVB_IOC_READ) && user_write_block((void *)arg, parg, dvb_ioc_size(cmd)))
		err = -EFAULT;
	kfree(mbuf);
	return err;
}

long dvb_generic_ioctl(file *f, unsigned cmd, unsigned long arg)
{
	dvb_device *dvbdev = static_cast<dvb_device *>(f->private_data);
	if (!dvbdev)
		return -ENODEV;
	if (!dvbdev->kernel_ioctl)
		return -EINVAL;
	return dvb_usercopy(f, cmd, arg, dvbdev->kernel_ioctl);
}

/* The lowest id of that type not used on the adapter, or -1. */
static int dvbdev_get_free_id(dvb_adapter *adap, int type)
{
	for (u32 id = 0; id < MAX_DVB_MINORS; id++) {
		bool used = false;
		dvb_device *d;
		list_for_each_entry(d, &adap->device_list, list_link)
			if (d->type == type && d->id == id) {
				used = true;
				break;
			}
		if (!used)
			return (int)id;
	}
	return -1;
}

int dvb_register_device(dvb_adapter *adap, dvb_device **pdvbdev, const dvb_device *tmpl, void *priv, int type)
{
	mutex_lock(&dvbdev_register_lock);
	int id = dvbdev_get_free_id(adap, type);
	if (id < 0) {
		mutex_unlock(&dvbdev_register_lock);
		*pdvbdev = nullptr;
		printk(KERN_ERR "%s: couldn't find free device id\n", "dvb_register_device");
		return -ENFILE;
	}
	dvb_device *dvbdev = static_cast<dvb_device *>(kmalloc(sizeof(*dvbdev), GFP_KERNEL));
	file_operations *fops = static_cast<file_operations *>(kmalloc(sizeof(*fops), GFP_KERNEL | __GFP_ZERO));
	if (!dvbdev || !fops) {
		kfree(dvbdev);
		kfree(fops);
		*pdvbdev = nullptr;
		mutex_unlock(&dvbdev_register_lock);
		return -ENOMEM;
	}
	*pdvbdev = dvbdev;
	*dvbdev = *tmpl;
	dvbdev->type = type;
	dvbdev->id = (u32)id;
	dvbdev->adapter = adap;
	dvbdev->priv = priv;
	dvbdev->fops = fops;
	__init_waitqueue_head(&dvbdev->wait_queue, "&dvbdev->wait_queue", nullptr);
	*fops = *tmpl->fops;
	fops->owner = adap->owner;
	list_add_tail(&dvbdev->list_link, &adap->device_list);

	down_write(&minor_rwsem);
	int minor = 0;
	while (minor < MAX_DVB_MINORS && dvb_minors[minor])
		minor++;
	if (minor == MAX_DVB_MINORS) {
		list_del(&dvbdev->list_link);
		kfree(fops);
		kfree(dvbdev);
		*pdvbdev = nullptr;
		up_write(&minor_rwsem);
		mutex_unlock(&dvbdev_register_lock);
		return -EINVAL;
	}
	dvbdev->minor = minor;
	dvb_minors[minor] = dvbdev;
	up_write(&minor_rwsem);
	mutex_unlock(&dvbdev_register_lock);

	device *clsdev = device_create(dvb_class, adap->dev, MKDEV(DVB_MAJOR, (unsigned)minor), dvbdev, "dvb%d.%s%d",
				       adap->num, dvb_device_names[type], id);
	if (IS_ERR(clsdev)) {
		printk(KERN_ERR "%s: failed to create device dvb%d.%s%d (%ld)\n", "dvb_register_device", adap->num,
		       dvb_device_names[type], id, PTR_ERR(clsdev));
		return (int)PTR_ERR(clsdev);
	}
	if (dvbdev_debug)
		printk(KERN_DEBUG "DVB: register adapter%d/%s%d @ minor: %i (0x%02x)\n", adap->num,
		       dvb_device_names[type], id, minor, minor);
	return 0;
}

void dvb_unregister_device(dvb_device *dvbdev)
{
	if (!dvbdev)
		return;
	down_write(&minor_rwsem);
	dvb_minors[dvbdev->minor] = nullptr;
	up_write(&minor_rwsem);
	device_destroy(dvb_class, MKDEV(DVB_MAJOR, (unsigned)dvbdev->minor));
	list_del(&dvbdev->list_link);
	kfree(dvbdev->fops);
	kfree(dvbdev);
}

static bool adapter_num_taken(int num)
{
	dvb_adapter *a;
	list_for_each_entry(a, &dvb_adapter_list, list_link)
		if (a->num == num)
			return true;
	return false;
}

/* The first free preferred number; the first preference outside 0-7 takes the lowest free one. */
static int dvbdev_get_free_adapter_num(const s16 *adapter_nums)
{
	for (int i = 0; i < DVB_MAX_ADAPTERS; i++) {
		int num = adapter_nums[i];
		if (num < 0 || num >= DVB_MAX_ADAPTERS) {
			for (num = 0; num < DVB_MAX_ADAPTERS; num++)
				if (!adapter_num_taken(num))
					return num;
			return -ENFILE;
		}
		if (!adapter_num_taken(num))
			return num;
	}
	return -ENFILE;
}

int dvb_register_adapter(dvb_adapter *adap, const char *name, module *owner, device *parent, const s16 *adapter_nums)
{
	mutex_lock(&dvbdev_register_lock);
	int num = dvbdev_get_free_adapter_num(adapter_nums);
	if (num < 0) {
		mutex_unlock(&dvbdev_register_lock);
		return -ENFILE;
	}
	memset(adap, 0, sizeof(*adap));
	INIT_LIST_HEAD(&adap->device_list);
	printk(KERN_INFO "DVB: registering new adapter (%s)\n", name);
	adap->num = num;
	adap->name = name;
	adap->owner = owner;
	adap->dev = parent;
	adap->mfe_shared = 0;
	adap->mfe_dvbdev = nullptr;
	__mutex_init(&adap->mfe_lock, "&adap->mfe_lock", nullptr);
	list_add_tail(&adap->list_link, &dvb_adapter_list);
	mutex_unlock(&dvbdev_register_lock);
	return num;
}

int dvb_unregister_adapter(dvb_adapter *adap)
{
	mutex_lock(&dvbdev_register_lock);
	list_del(&adap->list_link);
	mutex_unlock(&dvbdev_register_lock);
	return 0;
}

static int dvb_uevent(device *dev, kobj_uevent_env *env)
{
	const dvb_device *dvbdev = static_cast<const dvb_device *>(dev_get_drvdata(dev));
	add_uevent_var(env, "DVB_ADAPTER_NUM=%d", dvbdev->adapter->num);
	add_uevent_var(env, "DVB_DEVICE_TYPE=%s", dvb_device_names[dvbdev->type]);
	add_uevent_var(env, "DVB_DEVICE_NUM=%d", dvbdev->id);
	return 0;
}

static char *dvb_devnode(device *dev, umode_t *)
{
	const dvb_device *dvbdev = static_cast<const dvb_device *>(dev_get_drvdata(dev));
	return kasprintf(GFP_KERNEL, "dvb/adapter%d/%s%d", dvbdev->adapter->num, dvb_device_names[dvbdev->type],
			 dvbdev->id);
}

static int __init init_dvbdev()
{
	dev_t dev = MKDEV(DVB_MAJOR, 0);
	int err = register_chrdev_region(dev, MAX_DVB_MINORS, "DVB");
	if (err) {
		printk(KERN_ERR "dvb-core: unable to get major %d\n", DVB_MAJOR);
		return err;
	}
	cdev_init(&dvb_device_cdev, &dvb_device_fops);
	err = cdev_add(&dvb_device_cdev, dev, MAX_DVB_MINORS);
	if (err) {
		printk(KERN_ERR "dvb-core: unable register character device\n");
		unregister_chrdev_region(dev, MAX_DVB_MINORS);
		return err;
	}
	dvb_class = class_create(nullptr, "dvb");
	if (IS_ERR(dvb_class)) {
		err = (int)PTR_ERR(dvb_class);
		cdev_del(&dvb_device_cdev);
		unregister_chrdev_region(dev, MAX_DVB_MINORS);
		return err;
	}
	dvb_class->dev_uevent = dvb_uevent;
	dvb_class->devnode = dvb_devnode;
	return 0;
}
subsys_initcall(init_dvbdev, 021);
