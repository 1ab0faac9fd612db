/*
 * The generic SCSI driver: a character device /dev/sg<n> for every SCSI
 * logical unit, whatever its type. This file attaches and detaches the
 * devices, opens and releases their files and keeps the references that
 * let files and commands outlive a detached device.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/cdev.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/kdev_t.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/moduleparam.h>
#include <qarno/namei.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/sysfs.h>
#include <qarno/scsi/scsi_eh.h>
#include <qarno/scsi/scsi_host.h>
#include "scsi_priv.h"
#include "sg_priv.h"

int sg_allow_dio = 0;
int def_reserved_size = -1;
int scatter_elem_sz = SG_SCATTER_SZ;
int sg_big_buff = SG_DEF_RESERVED_SIZE;
kernel_param_named("sg.allow_dio", sg_allow_dio, param_ops_int, 0644);
kernel_param_named("sg.def_reserved_size", def_reserved_size, param_ops_int, 0644);
kernel_param_named("sg.scatter_elem_sz", scatter_elem_sz, param_ops_int, 0644);

DEFINE_IDR(sg_index_idr);

namespace {

device_class *sg_sysfs_class;
bool sg_sysfs_valid;

class_interface sg_interface = {
	.cls = &sdev_class,
	.add_dev = sg_add,
	.remove_dev = sg_remove,
};

Sg_device *sg_alloc(gendisk *disk, scsi_device *scsidp)
{
	auto *sdp = static_cast<Sg_device *>(kmalloc(sizeof(Sg_device), GFP_KERNEL | __GFP_ZERO));
	if (!sdp) {
		printk(KERN_WARNING "kmalloc Sg_device failure\n");
		return static_cast<Sg_device *>(ERR_PTR(-ENOMEM));
	}
	idr_preload(GFP_KERNEL);
	int k;
	{
		guard<irqsave> g;
		k = idr_alloc(&sg_index_idr, sdp, 0, SG_MAX_DEVS, GFP_ATOMIC);
	}
	idr_preload_end();
	if (k < 0) {
		if (k == -ENOSPC) {
			dev_printk(KERN_WARNING, &scsidp->sdev_gendev,
				   "Unable to attach sg device type=%d, minor number exceeds %d\n", scsidp->type,
				   SG_MAX_DEVS - 1);
			k = -ENODEV;
		} else {
			printk(KERN_WARNING "idr allocation Sg_device failure: %d\n", k);
		}
		kfree(sdp);
		return static_cast<Sg_device *>(ERR_PTR(k));
	}
	snprintf(disk->disk_name, DISK_NAME_LEN, "sg%d", k);
	disk->first_minor = k;
	sdp->disk = disk;
	sdp->device = scsidp;
	INIT_LIST_HEAD(&sdp->sfds);
	init_waitqueue_head(&sdp->o_excl_wait);
	sdp->sg_tablesize = scsidp->request_queue->limits.max_segments;
	sdp->index = u32(k);
	sdp->refs = 1;
	return sdp;
}

void sg_release_index(Sg_device *sdp)
{
	guard<irqsave> g;
	idr_remove(&sg_index_idr, int(sdp->index));
}

} // namespace

int sg_add(device *cl_dev, class_interface *)
{
	scsi_device *scsidp = to_scsi_device(cl_dev->parent);
	gendisk *disk = alloc_disk(1);
	if (!disk) {
		printk(KERN_WARNING "alloc_disk failed\n");
		return -ENOMEM;
	}
	disk->major = SG_MAJOR;
	int error = -ENOMEM;
	cdev *cdev = cdev_alloc();
	if (!cdev) {
		printk(KERN_WARNING "cdev_alloc failed\n");
		put_disk(disk);
		return error;
	}
	cdev->owner = THIS_MODULE;
	cdev->ops = &sg_fops;
	Sg_device *sdp = sg_alloc(disk, scsidp);
	if (IS_ERR(sdp)) {
		printk(KERN_WARNING "sg_alloc failed\n");
		error = int(PTR_ERR(sdp));
		goto out;
	}
	error = cdev_add(cdev, MKDEV(SG_MAJOR, sdp->index), 1);
	if (error)
		goto cdev_add_err;
	sdp->cdev = cdev;
	if (sg_sysfs_valid) {
		device *sg_class_member = device_create(sg_sysfs_class, cl_dev->parent, MKDEV(SG_MAJOR, sdp->index),
							sdp, "%s", disk->disk_name);
		if (IS_ERR(sg_class_member)) {
			printk(KERN_ERR "sg_add: device_create failed\n");
			error = int(PTR_ERR(sg_class_member));
			goto cdev_add_err;
		}
		if (sysfs_create_link(&scsidp->sdev_gendev.kobj, &sg_class_member->kobj, "generic"))
			printk(KERN_ERR "sg_add: unable to make symlink 'generic' back to sg%d\n", sdp->index);
	} else {
		printk(KERN_WARNING "sg_add: sg_sys Invalid\n");
	}
	dev_printk(KERN_NOTICE, &scsidp->sdev_gendev, "Attached scsi generic sg%d type %d\n", sdp->index,
		   scsidp->type);
	dev_set_drvdata(cl_dev, sdp);
	return 0;

cdev_add_err:
	sg_release_index(sdp);
	kfree(sdp);
out:
	cdev_del(cdev);
	put_disk(disk);
	return error;
}

void sg_remove(device *cl_dev, class_interface *)
{
	auto *sdp = static_cast<Sg_device *>(dev_get_drvdata(cl_dev));
	if (!sdp || sdp->detached)
		return;
	{
		guard<irqsave> g;
		sdp->detached = 1;
		Sg_file *sfp;
		list_for_each_entry(sfp, &sdp->sfds, sfd_siblings) {
			wake_up_interruptible_all(&sfp->read_wait);
			kill_fasync(&sfp->async_qp, SIGIO, POLL_HUP);
		}
	}
	scsi_device *scsidp = to_scsi_device(cl_dev->parent);
	sysfs_remove_link(&scsidp->sdev_gendev.kobj, "generic");
	if (sg_sysfs_valid)
		device_destroy(sg_sysfs_class, MKDEV(SG_MAJOR, sdp->index));
	cdev_del(sdp->cdev);
	sdp->cdev = nullptr;
	dev_set_drvdata(cl_dev, nullptr);
	sg_put_dev(sdp);
}

namespace {

Sg_file *sg_add_sfp(Sg_device *sdp)
{
	auto *sfp = static_cast<Sg_file *>(kmalloc(sizeof(Sg_file), GFP_ATOMIC | __GFP_ZERO | __GFP_NOWARN));
	if (!sfp)
		return nullptr;
	init_waitqueue_head(&sfp->read_wait);
	sfp->timeout = SG_DEFAULT_TIMEOUT_USER * 10;
	sfp->timeout_user = SG_DEFAULT_TIMEOUT_USER;
	sfp->low_dma = sdp->device->host->unchecked_isa_dma;
	sfp->parentdp = sdp;
	sfp->refs = 1;
	{
		guard<irqsave> g;
		list_add_tail(&sfp->sfd_siblings, &sdp->sfds);
	}
	if (sg_big_buff != def_reserved_size)
		sg_big_buff = def_reserved_size;
	int max_sectors_bytes = int(sdp->device->request_queue->limits.max_sectors * 512);
	sg_build_reserve(sfp, def_reserved_size < max_sectors_bytes ? def_reserved_size : max_sectors_bytes);
	{
		guard<irqsave> g;
		sdp->refs++;
	}
	return sfp;
}

void sg_remove_sfp_usercontext(work_item *work)
{
	Sg_file *sfp = container_of(work, Sg_file, ew);
	Sg_device *sdp = sfp->parentdp;
	while (sfp->headrp)
		sg_finish_rem_req(sfp->headrp);
	if (sfp->reserve.bufflen > 0)
		sg_remove_scat(sfp, &sfp->reserve);
	kfree(sfp);
	scsi_device_put(sdp->device);
	sg_put_dev(sdp);
}

int sg_open(inode *inode, file *filp)
{
	int dev = int(MINOR(inode->i_rdev));
	int flags = int(filp->f_flags);
	Sg_device *sdp = sg_lookup_dev(dev);
	if (IS_ERR(sdp))
		return int(PTR_ERR(sdp));
	int retval = scsi_device_get(sdp->device);
	if (retval) {
		sg_put_dev(sdp);
		return retval;
	}
	bool took_excl = false;
	if (!(flags & O_NONBLOCK) && !scsi_block_when_processing_errors(sdp->device)) {
		retval = -ENXIO;
		goto error_out;
	}
	if (flags & O_EXCL) {
		if ((flags & O_ACCMODE) == O_RDONLY) {
			retval = -EPERM;
			goto error_out;
		}
		unsigned long fl = local_irq_save();
		if (!list_empty(&sdp->sfds) && (flags & O_NONBLOCK)) {
			local_irq_restore(fl);
			retval = -EBUSY;
			goto error_out;
		}
		retval = wait_event_locked_irq(
			&sdp->o_excl_wait, &fl,
			[](const void *o, u64) {
				auto *d = static_cast<const Sg_device *>(o);
				return list_empty(&d->sfds) && !d->exclusive;
			},
			sdp, 0);
		if (!retval) {
			sdp->exclusive = 1;
			took_excl = true;
		}
		local_irq_restore(fl);
		if (retval)
			goto error_out;
	} else {
		unsigned long fl = local_irq_save();
		if (sdp->exclusive && (flags & O_NONBLOCK)) {
			local_irq_restore(fl);
			retval = -EBUSY;
			goto error_out;
		}
		retval = wait_event_locked_irq(
			&sdp->o_excl_wait, &fl,
			[](const void *o, u64) { return !static_cast<const Sg_device *>(o)->exclusive; }, sdp, 0);
		local_irq_restore(fl);
		if (retval)
			goto error_out;
	}
	if (sdp->detached) {
		retval = -ENODEV;
		goto excl_out;
	}
	if (list_empty(&sdp->sfds)) {
		sdp->sgdebug = 0;
		sdp->sg_tablesize = sdp->device->request_queue->limits.max_segments;
	}
	{
		Sg_file *sfp = sg_add_sfp(sdp);
		if (!sfp) {
			retval = -ENOMEM;
			goto excl_out;
		}
		filp->private_data = sfp;
	}
	/* The file holds its own reference from now on. */
	sg_put_dev(sdp);
	return 0;

excl_out:
	if (took_excl) {
		sdp->exclusive = 0;
		wake_up_interruptible(&sdp->o_excl_wait);
	}
error_out:
	scsi_device_put(sdp->device);
	sg_put_dev(sdp);
	return retval;
}

int sg_release(inode *, file *filp)
{
	auto *sfp = static_cast<Sg_file *>(filp->private_data);
	if (!sfp || !sfp->parentdp)
		return -ENXIO;
	Sg_device *sdp = sfp->parentdp;
	sdp->exclusive = 0;
	wake_up_interruptible_all(&sdp->o_excl_wait);
	sg_put_file(sfp);
	return 0;
}

} // namespace

const file_operations sg_fops = {
	.owner = THIS_MODULE,
	.read = sg_read,
	.write = sg_write,
	.poll = sg_poll,
	.unlocked_ioctl = sg_ioctl,
	.mmap = sg_mmap,
	.open = sg_open,
	.release = sg_release,
	.fasync = sg_fasync,
};

Sg_device *sg_lookup_dev(int index)
{
	guard<irqsave> g;
	auto *sdp = static_cast<Sg_device *>(idr_find(&sg_index_idr, index));
	if (!sdp)
		return static_cast<Sg_device *>(ERR_PTR(-ENXIO));
	if (sdp->detached)
		return static_cast<Sg_device *>(ERR_PTR(-ENODEV));
	sdp->refs++;
	return sdp;
}

void sg_put_dev(Sg_device *sdp)
{
	{
		guard<irqsave> g;
		if (--sdp->refs)
			return;
		idr_remove(&sg_index_idr, int(sdp->index));
	}
	put_disk(sdp->disk);
	kfree(sdp);
}

void sg_put_file(Sg_file *sfp)
{
	Sg_device *sdp = sfp->parentdp;
	{
		guard<irqsave> g;
		if (--sfp->refs)
			return;
		list_del(&sfp->sfd_siblings);
	}
	wake_up_interruptible_all(&sdp->o_excl_wait);
	INIT_WORK(&sfp->ew, sg_remove_sfp_usercontext);
	schedule_work(&sfp->ew);
}

int __init init_sg()
{
	if (scatter_elem_sz < int(PAGE_SIZE))
		scatter_elem_sz = int(PAGE_SIZE);
	if (def_reserved_size >= 0)
		sg_big_buff = def_reserved_size;
	else
		def_reserved_size = sg_big_buff;
	int rc = register_chrdev_region(MKDEV(SG_MAJOR, 0), SG_MAX_DEVS, "sg");
	if (rc)
		return rc;
	sg_sysfs_class = class_create(THIS_MODULE, "scsi_generic");
	if (IS_ERR(sg_sysfs_class)) {
		rc = int(PTR_ERR(sg_sysfs_class));
		goto err_out;
	}
	sg_sysfs_valid = true;
	rc = class_interface_register(&sg_interface);
	if (rc == 0) {
		sg_proc_init();
		return 0;
	}
	class_destroy(sg_sysfs_class);
	sg_sysfs_valid = false;
err_out:
	unregister_chrdev_region(MKDEV(SG_MAJOR, 0), SG_MAX_DEVS);
	return rc;
}
device_initcall(init_sg, 480);

[[maybe_unused]] void exit_sg()
{
	sg_proc_cleanup();
	class_interface_unregister(&sg_interface);
	class_destroy(sg_sysfs_class);
	sg_sysfs_valid = false;
	unregister_chrdev_region(MKDEV(SG_MAJOR, 0), SG_MAX_DEVS);
	idr_destroy(&sg_index_idr);
}
