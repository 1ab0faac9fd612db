/*
 * The shared USB major 180: interface drivers take one of its minors for
 * a node of their own, and an open of that node switches to the
 * driver's file operations.
 */
#include <qarno/cdev.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/kdev_t.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/printk.h>
#include <qarno/rwsem.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "usb.h"

namespace {

constexpr int MAX_USB_MINORS = 256;

const file_operations *usb_minors[MAX_USB_MINORS];
DECLARE_RWSEM(minor_rwsem);

struct usb_class_record {
	int kref;
	device_class *cls;
};
/* Made with the first minor given out and destroyed with the last; under init_usb_class_mutex. */
usb_class_record *usb_class;
DEFINE_MUTEX(init_usb_class_mutex);

int usb_open(inode *inode, file *f)
{
	down_read(&minor_rwsem);
	const file_operations *c = usb_minors[MINOR(inode->i_rdev) % MAX_USB_MINORS];
	const file_operations *new_fops = c ? fops_get(c) : nullptr;
	int err = -ENODEV;
	if (new_fops) {
		const file_operations *old_fops = f->f_op;
		f->f_op = new_fops;
		if (new_fops->open)
			err = new_fops->open(inode, f);
		if (err) {
			module_put(new_fops->owner);
			f->f_op = old_fops;
		} else if (old_fops) {
			module_put(old_fops->owner);
		}
	}
	up_read(&minor_rwsem);
	return err;
}

const file_operations usb_fops = {
	.owner = nullptr,
	.llseek = noop_llseek,
	.open = usb_open,
};

char *usb_devnode(device *dev, umode_t *mode)
{
	auto *drv = static_cast<usb_class_driver *>(dev_get_drvdata(dev));
	if (!drv || !drv->devnode)
		return nullptr;
	return drv->devnode(dev, mode);
}

int init_usb_class()
{
	guard<mutex_held> g(&init_usb_class_mutex);
	if (usb_class) {
		usb_class->kref++;
		return 0;
	}
	auto *c = static_cast<usb_class_record *>(kmalloc(sizeof(usb_class_record), GFP_KERNEL | __GFP_ZERO));
	if (!c)
		return -ENOMEM;
	c->kref = 1;
	c->cls = class_create(nullptr, "usbmisc");
	if (IS_ERR(c->cls)) {
		int result = PTR_ERR(c->cls);
		printk(KERN_ERR "class_create failed for usb devices\n");
		kfree(c);
		return result;
	}
	c->cls->devnode = usb_devnode;
	usb_class = c;
	return 0;
}

void release_usb_class()
{
	guard<mutex_held> g(&init_usb_class_mutex);
	if (--usb_class->kref)
		return;
	class_destroy(usb_class->cls);
	kfree(usb_class);
	usb_class = nullptr;
}

} // namespace

int usb_major_init()
{
	int error = register_chrdev(USB_MAJOR, "usb", &usb_fops);
	if (error)
		printk(KERN_ERR "Unable to get major %d for usb devices\n", USB_MAJOR);
	return error;
}

void usb_major_cleanup() { unregister_chrdev(USB_MAJOR, "usb"); }

int usb_register_dev(usb_interface *intf, usb_class_driver *class_driver)
{
	if (!class_driver->fops)
		return -EINVAL;
	if (intf->minor >= 0)
		return -EADDRINUSE;
	int retval = init_usb_class();
	if (retval)
		return retval;

	int minor_base = class_driver->minor_base < 0 ? 0 : class_driver->minor_base;
	down_write(&minor_rwsem);
	for (int minor = minor_base; minor < MAX_USB_MINORS; minor++) {
		if (usb_minors[minor])
			continue;
		usb_minors[minor] = class_driver->fops;
		intf->minor = minor;
		break;
	}
	up_write(&minor_rwsem);
	if (intf->minor < 0) {
		release_usb_class();
		return -EXFULL;
	}

	char name[20];
	snprintf(name, sizeof(name), class_driver->name, intf->minor - minor_base);
	const char *temp = strrchr(name, '/');
	if (temp && temp[1])
		temp++;
	else
		temp = name;
	intf->usb_dev = device_create(usb_class->cls, &intf->dev, MKDEV(USB_MAJOR, intf->minor), class_driver, "%s",
				      temp);
	if (IS_ERR(intf->usb_dev)) {
		retval = PTR_ERR(intf->usb_dev);
		intf->usb_dev = nullptr;
		down_write(&minor_rwsem);
		usb_minors[intf->minor] = nullptr;
		intf->minor = -1;
		up_write(&minor_rwsem);
		release_usb_class();
	}
	return retval;
}

void usb_deregister_dev(usb_interface *intf, usb_class_driver *)
{
	if (intf->minor == -1)
		return;
	down_write(&minor_rwsem);
	usb_minors[intf->minor] = nullptr;
	up_write(&minor_rwsem);
	device_destroy(usb_class->cls, MKDEV(USB_MAJOR, intf->minor));
	intf->usb_dev = nullptr;
	intf->minor = -1;
	release_usb_class();
}
