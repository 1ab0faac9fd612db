/*
 * hiddev: a node of the USB major per HID device that is more than an
 * input device, from which programs read usage and report events and
 * through which they walk the report model, read and set field values
 * and have reports fetched or sent.
 *
 * Locks: existancelock orders open, release, ioctls and disconnection;
 * list_lock (interrupts off) the readers' list and rings, as events come
 * from interrupts; a reader's thread_lock its reads.
 */
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/hid.h>
#include <qarno/hiddev.h>
#include <qarno/input.h>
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
#include <qarno/usb.h>
#include <qarno/usb/hcd.h>
#include <qarno/usb/usbhid.h>
#include <qarno/vmalloc.h>
#include <qarno/wait.h>
#include "../hid-internal.h"

namespace {

constexpr unsigned HIDDEV_MINOR_BASE = 96, HIDDEV_BUFFER_SIZE = 2048, HIDDEV_STRING_MAX = 255;

struct hiddev {
	int exist;
	int open;
	::mutex existancelock;
	wait_queue_head wait;
	hid_device *hid;
	list_head list;
};

struct hiddev_list {
	hiddev_usage_ref buffer[HIDDEV_BUFFER_SIZE];
	unsigned head, tail; /* empty when equal: 2047 events at most */
	unsigned flags;
	fasync_struct *fasync;
	::hiddev *hiddev;
	list_head node;
	::mutex thread_lock;
};

/* Hands an event to every reader that wants it; interrupts off. */
void hiddev_send_event(hid_device *hid, const hiddev_usage_ref *uref)
{
	auto *hiddev = static_cast<::hiddev *>(hid->hiddev);
	{
		guard<irqsave> g;
		hiddev_list *list;
		list_for_each_entry(list, &hiddev->list, node) {
			if (uref->field_index == HID_FIELD_INDEX_NONE && !(list->flags & HIDDEV_FLAG_REPORT))
				continue;
			/* A reader that fell behind keeps what it has: the new event is dropped. */
			unsigned head = (list->head + 1) & (HIDDEV_BUFFER_SIZE - 1);
			if (head == list->tail)
				continue;
			list->buffer[list->head] = *uref;
			list->head = head;
			kill_fasync(&list->fasync, SIGIO, POLL_IN);
		}
	}
	wake_up_interruptible(&hiddev->wait);
}

/* The report a lookup names; it may rewrite the id of a first or next lookup. */
hid_report *hiddev_lookup_report(hid_device *hid, hiddev_report_info *rinfo)
{
	unsigned flags = rinfo->report_id & ~HID_REPORT_ID_MASK;
	if (rinfo->report_type < HID_REPORT_TYPE_MIN || rinfo->report_type > HID_REPORT_TYPE_MAX)
		return nullptr;
	hid_report_enum *report_enum = hid->report_enum + (rinfo->report_type - HID_REPORT_TYPE_MIN);
	hid_report *report;

	switch (flags) {
	case 0:
		break;
	case HID_REPORT_ID_FIRST:
		if (list_empty(&report_enum->report_list))
			return nullptr;
		report = list_entry(report_enum->report_list.next, hid_report, list);
		rinfo->report_id = report->id;
		break;
	case HID_REPORT_ID_NEXT: {
		report = report_enum->report_id_hash[rinfo->report_id & HID_REPORT_ID_MASK];
		if (!report)
			return nullptr;
		list_head *next = report->list.next;
		if (next == &report_enum->report_list)
			return nullptr;
		rinfo->report_id = list_entry(next, hid_report, list)->id;
		break;
	}
	default:
		return nullptr;
	}
	return report_enum->report_id_hash[rinfo->report_id & HID_REPORT_ID_MASK];
}

/* The field and usage of a usage code among the reports of the type: report id, field and usage filled in. */
hid_field *hiddev_lookup_usage(hid_device *hid, hiddev_usage_ref *uref)
{
	if (uref->report_type < HID_REPORT_TYPE_MIN || uref->report_type > HID_REPORT_TYPE_MAX)
		return nullptr;
	hid_report_enum *report_enum = hid->report_enum + (uref->report_type - HID_REPORT_TYPE_MIN);
	hid_report *report;
	list_for_each_entry(report, &report_enum->report_list, list) {
		for (unsigned i = 0; i < report->maxfield; i++) {
			hid_field *field = report->field[i];
			for (unsigned j = 0; j < field->maxusage; j++) {
				if (field->usage[j].hid == uref->usage_code) {
					uref->report_id = report->id;
					uref->field_index = i;
					uref->usage_index = j;
					return field;
				}
			}
		}
	}
	return nullptr;
}

ssize_t hiddev_write(file *, const char *, size_t, loff_t *) { return -EINVAL; }

/* Whether the reader has an event; list_lock taken for it. */
bool hiddev_list_empty(hiddev_list *list)
{
	guard<irqsave> g;
	return list->head == list->tail;
}

ssize_t hiddev_read(file *f, char *buffer, size_t count, loff_t *)
{
	auto *list = static_cast<hiddev_list *>(f->private_data);
	size_t event_size = (list->flags & HIDDEV_FLAG_UREF) ? sizeof(hiddev_usage_ref) : sizeof(hiddev_event);
	if (count < event_size)
		return 0;

	if (mutex_lock_interruptible(&list->thread_lock))
		return -ERESTARTSYS;

	ssize_t retval = 0;
	while (retval == 0) {
		while (hiddev_list_empty(list)) {
			DEFINE_WAIT(wait);
			prepare_to_wait(&list->hiddev->wait, &wait, TASK_INTERRUPTIBLE);
			if (!hiddev_list_empty(list)) {
				finish_wait(&list->hiddev->wait, &wait);
				break;
			}
			if (signal_pending(get_current()))
				retval = -ERESTARTSYS;
			else if (!list->hiddev->exist)
				retval = -EIO;
			else if (f->f_flags & O_NONBLOCK)
				retval = -EAGAIN;
			if (retval) {
				finish_wait(&list->hiddev->wait, &wait);
				break;
			}
			mutex_unlock(&list->thread_lock);
			schedule();
			finish_wait(&list->hiddev->wait, &wait);
			if (mutex_lock_interruptible(&list->thread_lock))
				return -EINTR;
		}
		if (retval) {
			mutex_unlock(&list->thread_lock);
			return retval;
		}

		/* An event is taken only once it reached the reader: a fault keeps it and what is left. */
		while (!hiddev_list_empty(list) && size_t(retval) + event_size <= count) {
			hiddev_usage_ref uref;
			{
				guard<irqsave> g;
				uref = list->buffer[list->tail];
			}
			int fault = 0;
			if ((list->flags & HIDDEV_FLAG_UREF) == 0) {
				if (uref.field_index != HID_FIELD_INDEX_NONE) {
					hiddev_event event = { uref.usage_code, uref.value };
					fault = user_write_block(buffer + retval, &event, sizeof(event));
					if (!fault)
						retval += sizeof(event);
				}
			} else if (uref.field_index != HID_FIELD_INDEX_NONE || (list->flags & HIDDEV_FLAG_REPORT)) {
				fault = user_write_block(buffer + retval, &uref, sizeof(uref));
				if (!fault)
					retval += sizeof(uref);
			}
			if (fault) {
				mutex_unlock(&list->thread_lock);
				return retval ? retval : -EFAULT;
			}
			guard<irqsave> g;
			list->tail = (list->tail + 1) & (HIDDEV_BUFFER_SIZE - 1);
		}
	}
	mutex_unlock(&list->thread_lock);
	return retval;
}

unsigned hiddev_poll(file *f, poll_table *wait)
{
	auto *list = static_cast<hiddev_list *>(f->private_data);
	poll_wait(f, &list->hiddev->wait, wait);
	if (!hiddev_list_empty(list))
		return POLLIN | POLLRDNORM;
	if (!list->hiddev->exist)
		return POLLERR | POLLHUP;
	return 0;
}

int hiddev_fasync(int fd, file *f, int on)
{
	auto *list = static_cast<hiddev_list *>(f->private_data);
	return fasync_helper(fd, f, on, &list->fasync);
}

int hiddev_release(inode *, file *f)
{
	auto *list = static_cast<hiddev_list *>(f->private_data);
	::hiddev *hiddev = list->hiddev;
	{
		guard<irqsave> g;
		list_del(&list->node);
	}
	mutex_lock(&hiddev->existancelock);
	if (!--hiddev->open) {
		if (hiddev->exist) {
			usbhid_close(hiddev->hid);
			usbhid_put_power(hiddev->hid);
		} else {
			mutex_unlock(&hiddev->existancelock);
			kfree(hiddev);
			vfree(list);
			return 0;
		}
	}
	mutex_unlock(&hiddev->existancelock);
	vfree(list);
	return 0;
}

int hiddev_open(inode *inode, file *f)
{
	usb_interface *intf = usbhid_find_interface(int(MINOR(inode->i_rdev)));
	if (!intf)
		return -ENODEV;
	auto *hid = static_cast<hid_device *>(usb_get_intfdata(intf));
	auto *hiddev = hid ? static_cast<::hiddev *>(hid->hiddev) : nullptr;
	if (!hiddev)
		return -ENODEV;

	auto *list = static_cast<hiddev_list *>(vzalloc(sizeof(hiddev_list)));
	if (!list)
		return -ENOMEM;
	mutex_init(&list->thread_lock);
	list->hiddev = hiddev;

	int res = 0;
	mutex_lock(&hiddev->existancelock);
	if (!hiddev->exist) {
		res = -ENODEV;
	} else if (!hiddev->open++) {
		res = usbhid_get_power(hiddev->hid);
		if (res >= 0) {
			res = usbhid_open(hiddev->hid);
			if (res)
				usbhid_put_power(hiddev->hid);
		}
		if (res) {
			hiddev->open--;
			res = -EIO;
		}
	}
	if (!res) {
		guard<irqsave> g;
		list_add_tail(&list->node, &hiddev->list);
		f->private_data = list;
	}
	mutex_unlock(&hiddev->existancelock);
	if (res)
		vfree(list);
	return res;
}

long hiddev_ioctl_usage(::hiddev *hiddev, unsigned cmd, void *user_arg)
{
	hid_device *hid = hiddev->hid;
	auto *uref_multi = static_cast<hiddev_usage_ref_multi *>(kmalloc(sizeof(hiddev_usage_ref_multi),
									  GFP_KERNEL | __GFP_ZERO));
	if (!uref_multi)
		return -ENOMEM;
	hiddev_usage_ref *uref = &uref_multi->uref;
	long ret = -EINVAL;
	bool multi = cmd == HIDIOCGUSAGES || cmd == HIDIOCSUSAGES;
	hid_report *report;
	hid_field *field;

	if (multi ? user_read_block(uref_multi, user_arg, sizeof(*uref_multi))
		  : user_read_block(uref, user_arg, sizeof(*uref))) {
		ret = -EFAULT;
		goto out;
	}

	if (cmd == HIDIOCGUCODE) {
		hiddev_report_info rinfo = { uref->report_type, uref->report_id, 0 };
		if (!(report = hiddev_lookup_report(hid, &rinfo)) || uref->field_index >= report->maxfield)
			goto out;
		field = report->field[uref->field_index];
		if (uref->usage_index >= field->maxusage)
			goto out;
		uref->usage_code = field->usage[uref->usage_index].hid;
		ret = user_write_block(user_arg, uref, sizeof(*uref)) ? -EFAULT : 0;
		goto out;
	}

	if ((cmd == HIDIOCSUSAGE || cmd == HIDIOCSUSAGES || cmd == HIDIOCGCOLLECTIONINDEX) &&
	    uref->report_type == HID_REPORT_TYPE_INPUT)
		goto out;

	if (uref->report_id == HID_REPORT_ID_UNKNOWN) {
		field = hiddev_lookup_usage(hid, uref);
		if (!field)
			goto out;
	} else {
		hiddev_report_info rinfo = { uref->report_type, uref->report_id, 0 };
		if (!(report = hiddev_lookup_report(hid, &rinfo)) || uref->field_index >= report->maxfield)
			goto out;
		field = report->field[uref->field_index];
		if (cmd == HIDIOCGCOLLECTIONINDEX) {
			if (uref->usage_index >= field->maxusage)
				goto out;
		} else if (uref->usage_index >= field->report_count) {
			goto out;
		}
	}
	if (cmd != HIDIOCGCOLLECTIONINDEX && uref->usage_index >= field->report_count)
		goto out;
	if (multi && (uref_multi->num_values > HID_MAX_MULTI_USAGES ||
		      uref->usage_index + uref_multi->num_values > field->report_count))
		goto out;

	switch (cmd) {
	case HIDIOCGUSAGE:
		uref->value = field->value[uref->usage_index];
		ret = user_write_block(user_arg, uref, sizeof(*uref)) ? -EFAULT : 0;
		break;
	case HIDIOCSUSAGE:
		field->value[uref->usage_index] = uref->value;
		ret = 0;
		break;
	case HIDIOCGCOLLECTIONINDEX:
		/* The usage a value index names lies in the usage list as long as the report count. */
		if (uref->usage_index >= field->maxusage)
			goto out;
		ret = field->usage[uref->usage_index].collection_index;
		break;
	case HIDIOCGUSAGES:
		for (unsigned i = 0; i < uref_multi->num_values; i++)
			uref_multi->values[i] = field->value[uref->usage_index + i];
		ret = user_write_block(user_arg, uref_multi, sizeof(*uref_multi)) ? -EFAULT : 0;
		break;
	case HIDIOCSUSAGES:
		for (unsigned i = 0; i < uref_multi->num_values; i++)
			field->value[uref->usage_index + i] = uref_multi->values[i];
		ret = 0;
		break;
	}
out:
	kfree(uref_multi);
	return ret;
}

long hiddev_ioctl_string(::hiddev *hiddev, void *user_arg)
{
	usb_device *dev = interface_to_usbdev(hid_to_usb_intf(hiddev->hid));
	int idx;
	if (user_read_value(idx, static_cast<int *>(user_arg)))
		return -EFAULT;
	char *buf = static_cast<char *>(kmalloc(HIDDEV_STRING_MAX + 1, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	int len = usb_string(dev, idx, buf, HIDDEV_STRING_MAX + 1);
	long ret;
	if (len < 0)
		ret = -EINVAL;
	else
		ret = user_write_block(static_cast<char *>(user_arg) + sizeof(int), buf, size_t(len) + 1) ? -EFAULT
													    : len;
	kfree(buf);
	return ret;
}

long copy_text(const char *s, unsigned len, void *user_arg)
{
	size_t n = strlen(s) + 1;
	if (n > len)
		n = len;
	return user_write_block(user_arg, s, n) ? -EFAULT : long(n);
}

long hiddev_ioctl(file *f, unsigned cmd, unsigned long arg)
{
	auto *list = static_cast<hiddev_list *>(f->private_data);
	::hiddev *hiddev = list->hiddev;
	void *user_arg = reinterpret_cast<void *>(arg);
	long r = -EINVAL;

	guard<mutex_held> g(&hiddev->existancelock);
	if (!hiddev->exist)
		return -ENODEV;
	hid_device *hid = hiddev->hid;

	switch (cmd) {
	case HIDIOCGVERSION:
		return user_write_value(HIDDEV_VERSION, static_cast<int *>(user_arg)) ? -EFAULT : 0;

	case HIDIOCAPPLICATION: {
		if (arg >= hid->maxapplication)
			return -EINVAL;
		unsigned i, n = 0;
		for (i = 0; i < hid->maxcollection; i++)
			if (hid->collection[i].type == HID_COLLECTION_APPLICATION && arg == n++)
				break;
		return i < hid->maxcollection ? long(int(hid->collection[i].usage)) : -EINVAL;
	}

	case HIDIOCGDEVINFO: {
		usb_interface *intf = hid_to_usb_intf(hid);
		usb_device *dev = interface_to_usbdev(intf);
		hiddev_devinfo dinfo = {};
		dinfo.bustype = BUS_USB;
		dinfo.busnum = u32(dev->bus->busnum);
		dinfo.devnum = u32(dev->devnum);
		dinfo.ifnum = intf->cur_altsetting->desc.bInterfaceNumber;
		dinfo.vendor = s16(dev->descriptor.idVendor.get());
		dinfo.product = s16(dev->descriptor.idProduct.get());
		dinfo.version = s16(dev->descriptor.bcdDevice.get());
		dinfo.num_applications = hid->maxapplication;
		return user_write_block(user_arg, &dinfo, sizeof(dinfo)) ? -EFAULT : 0;
	}

	case HIDIOCGFLAG:
		return user_write_value(int(list->flags), static_cast<int *>(user_arg)) ? -EFAULT : 0;

	case HIDIOCSFLAG: {
		int newflags;
		if (user_read_value(newflags, static_cast<int *>(user_arg)))
			return -EFAULT;
		if ((newflags & ~int(HIDDEV_FLAGS)) != 0 ||
		    ((newflags & HIDDEV_FLAG_REPORT) != 0 && (newflags & HIDDEV_FLAG_UREF) == 0))
			return -EINVAL;
		list->flags = unsigned(newflags);
		return 0;
	}

	case HIDIOCGSTRING:
		return hiddev_ioctl_string(hiddev, user_arg);

	case HIDIOCINITREPORT:
		usbhid_init_reports(hid);
		return 0;

	case HIDIOCGREPORT:
	case HIDIOCSREPORT: {
		hiddev_report_info rinfo;
		if (user_read_block(&rinfo, user_arg, sizeof(rinfo)))
			return -EFAULT;
		if (rinfo.report_type == (cmd == HIDIOCGREPORT ? HID_REPORT_TYPE_OUTPUT : HID_REPORT_TYPE_INPUT))
			return -EINVAL;
		hid_report *report = hiddev_lookup_report(hid, &rinfo);
		if (!report)
			return -EINVAL;
		usbhid_submit_report(hid, report, cmd == HIDIOCGREPORT ? USB_DIR_IN : USB_DIR_OUT);
		usbhid_wait_io(hid);
		return 0;
	}

	case HIDIOCGREPORTINFO: {
		hiddev_report_info rinfo;
		if (user_read_block(&rinfo, user_arg, sizeof(rinfo)))
			return -EFAULT;
		hid_report *report = hiddev_lookup_report(hid, &rinfo);
		if (!report)
			return -EINVAL;
		rinfo.num_fields = report->maxfield;
		return user_write_block(user_arg, &rinfo, sizeof(rinfo)) ? -EFAULT : 0;
	}

	case HIDIOCGFIELDINFO: {
		hiddev_field_info finfo;
		if (user_read_block(&finfo, user_arg, sizeof(finfo)))
			return -EFAULT;
		hiddev_report_info rinfo = { finfo.report_type, finfo.report_id, 0 };
		hid_report *report = hiddev_lookup_report(hid, &rinfo);
		if (!report || finfo.field_index >= report->maxfield)
			return -EINVAL;
		hid_field *field = report->field[finfo.field_index];
		finfo = {};
		finfo.report_type = rinfo.report_type;
		finfo.report_id = rinfo.report_id;
		finfo.field_index = field->report_count - 1;
		finfo.maxusage = field->maxusage;
		finfo.flags = field->flags;
		finfo.physical = field->physical;
		finfo.logical = field->logical;
		finfo.application = field->application;
		finfo.logical_minimum = field->logical_minimum;
		finfo.logical_maximum = field->logical_maximum;
		finfo.physical_minimum = field->physical_minimum;
		finfo.physical_maximum = field->physical_maximum;
		finfo.unit_exponent = u32(field->unit_exponent);
		finfo.unit = field->unit;
		return user_write_block(user_arg, &finfo, sizeof(finfo)) ? -EFAULT : 0;
	}

	case HIDIOCGUCODE:
	case HIDIOCGUSAGE:
	case HIDIOCSUSAGE:
	case HIDIOCGUSAGES:
	case HIDIOCSUSAGES:
	case HIDIOCGCOLLECTIONINDEX:
		return hiddev_ioctl_usage(hiddev, cmd, user_arg);

	case HIDIOCGCOLLECTIONINFO: {
		hiddev_collection_info cinfo;
		if (user_read_block(&cinfo, user_arg, sizeof(cinfo)))
			return -EFAULT;
		if (cinfo.index >= hid->maxcollection)
			return -EINVAL;
		cinfo.type = hid->collection[cinfo.index].type;
		cinfo.usage = hid->collection[cinfo.index].usage;
		cinfo.level = hid->collection[cinfo.index].level;
		return user_write_block(user_arg, &cinfo, sizeof(cinfo)) ? -EFAULT : 0;
	}
	}

	/* The two requests that carry their buffer's length. */
	if ((cmd >> 8 & 0xff) != 'H' || (cmd >> 29) != 2)
		return r;
	if ((cmd & 0xff) == (HIDIOCGNAME(0) & 0xff))
		return copy_text(hid->name, cmd >> 16 & 0x1fff, user_arg);
	if ((cmd & 0xff) == (HIDIOCGPHYS(0) & 0xff))
		return copy_text(hid->phys, cmd >> 16 & 0x1fff, user_arg);
	return r;
}

loff_t hiddev_llseek(file *f, loff_t, int) { return f->f_pos; }

const file_operations hiddev_fops = {
	.owner = nullptr,
	.llseek = hiddev_llseek,
	.read = hiddev_read,
	.write = hiddev_write,
	.poll = hiddev_poll,
	.unlocked_ioctl = hiddev_ioctl,
	.open = hiddev_open,
	.release = hiddev_release,
	.fasync = hiddev_fasync,
};

char *hiddev_devnode(device *dev, umode_t *) { return kasprintf(GFP_KERNEL, "usb/%s", dev_name(dev)); }

usb_class_driver hiddev_class = {
	.name = "hiddev%d",
	.devnode = hiddev_devnode,
	.fops = &hiddev_fops,
	.minor_base = HIDDEV_MINOR_BASE,
};

} // namespace

int hiddev_connect(hid_device *hid, unsigned force)
{
	usb_interface *intf = hid_to_usb_intf(hid);
	if (!force) {
		unsigned i;
		for (i = 0; i < hid->maxcollection; i++)
			if (hid->collection[i].type == HID_COLLECTION_APPLICATION &&
			    !hid_is_input_application(hid->collection[i].usage))
				break;
		if (i == hid->maxcollection)
			return -1;
	}
	auto *hiddev = static_cast<::hiddev *>(kmalloc(sizeof(::hiddev), GFP_KERNEL | __GFP_ZERO));
	if (!hiddev)
		return -1;
	init_waitqueue_head(&hiddev->wait);
	INIT_LIST_HEAD(&hiddev->list);
	mutex_init(&hiddev->existancelock);
	hid->hiddev = hiddev;
	hiddev->hid = hid;
	hiddev->exist = 1;
	int retval = usb_register_dev(intf, &hiddev_class);
	if (retval) {
		hid_err(hid, "Not able to get a minor for this device\n");
		hid->hiddev = nullptr;
		kfree(hiddev);
		return -1;
	}
	/* The connect message names the node: its index, as in "hiddev%d". */
	hid->minor = intf->minor - int(HIDDEV_MINOR_BASE);
	return 0;
}

void hiddev_disconnect(hid_device *hid)
{
	auto *hiddev = static_cast<::hiddev *>(hid->hiddev);
	usb_interface *intf = hid_to_usb_intf(hid);
	usb_deregister_dev(intf, &hiddev_class);

	mutex_lock(&hiddev->existancelock);
	hiddev->exist = 0;
	if (hiddev->open) {
		/* Under the lock: the last release frees the record once it is gone. */
		usbhid_close(hiddev->hid);
		wake_up_interruptible(&hiddev->wait);
		mutex_unlock(&hiddev->existancelock);
	} else {
		mutex_unlock(&hiddev->existancelock);
		kfree(hiddev);
	}
}

void hiddev_hid_event(hid_device *hid, hid_field *field, hid_usage *usage, s32 value)
{
	hiddev_usage_ref uref = {};
	uref.report_type = field->report_type == HID_INPUT_REPORT    ? HID_REPORT_TYPE_INPUT
			   : field->report_type == HID_OUTPUT_REPORT ? HID_REPORT_TYPE_OUTPUT
			   : field->report_type == HID_FEATURE_REPORT ? HID_REPORT_TYPE_FEATURE
								      : 0;
	uref.report_id = field->report->id;
	uref.field_index = field->index;
	uref.usage_index = u32(usage - field->usage);
	uref.usage_code = usage->hid;
	uref.value = value;
	hiddev_send_event(hid, &uref);
}

void hiddev_report_event(hid_device *hid, hid_report *report)
{
	unsigned type = report->type;
	hiddev_usage_ref uref = {};
	uref.report_type = type == HID_INPUT_REPORT    ? HID_REPORT_TYPE_INPUT
			   : type == HID_OUTPUT_REPORT ? HID_REPORT_TYPE_OUTPUT
			   : type == HID_FEATURE_REPORT ? HID_REPORT_TYPE_FEATURE
							: 0;
	uref.report_id = report->id;
	uref.field_index = HID_FIELD_INDEX_NONE;
	hiddev_send_event(hid, &uref);
}
