/*
 * Host adapters: allocation with its limits and error-handler thread,
 * registration under the driver's device, removal, release when the last
 * reference goes, numbering (never reused), lookup, and the old
 * registration path of detect-style templates.
 */
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/kthread.h>
#include <qarno/platform_device.h>
#include <qarno/printk.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/workqueue.h>
#include <qarno/blkdev.h>
#include <qarno/attribute_container.h>
#include <qarno/scsi/scsi_eh.h>
#include <qarno/scsi/scsi_host.h>
#include <qarno/scsi/scsi_transport.h>
#include <asm/traps.h>
#include "scsi_priv.h"

// Takes a host adapter from allocation through registration and removal to its final release. Two
// devices are embedded in each Scsi_Host: shost_gendev, whose last reference frees the whole
// structure, and shost_dev, the class device, which holds a reference on the first while it is
// registered. A driver calls scsi_host_alloc(), scsi_add_host_with_dma(), scsi_remove_host() and
// then scsi_host_put(). The state table decides which steps are allowed, and a failed add leaves
// the host allocated for the caller to put.
unsigned scsi_host_next_hn;
scsi_transport_template blank_transport_template;

// Exclusion comes from masking interrupts on the local CPU; the host argument is unused and
// host_lock is not taken. Code between the two calls must not sleep, and the returned flags must
// go back to the matching restore.
unsigned long scsi_host_lock_irqsave(Scsi_Host *) { return local_irq_save(); }
void scsi_host_unlock_irqrestore(Scsi_Host *, unsigned long flags) { local_irq_restore(flags); }

namespace {

// Gives back the reference that scsi_add_host_with_dma() took after registering the class device;
// this may be the last one and free the host.
void scsi_host_cls_release(device *dev) { put_device(&class_to_shost(dev)->shost_gendev); }

// Indexed by scsi_host_state, so the order must follow the enumeration. Slot 0 is no named state.
constexpr const char *host_state_names[] = {
	nullptr, "created", "running", "cancel", "deleted", "recovery", "cancel/recovery", "deleted/recovery",
};

constexpr unsigned bit(scsi_host_state s) { return 1u << s; }

/* For each state, the states it may be entered from. */
constexpr unsigned host_entered_from[] = {
	0,
	0,                                                                   /* created */
	bit(SHOST_CREATED) | bit(SHOST_RECOVERY),                            /* running */
	bit(SHOST_CREATED) | bit(SHOST_RUNNING) | bit(SHOST_CANCEL_RECOVERY), /* cancel */
	bit(SHOST_CANCEL) | bit(SHOST_DEL_RECOVERY),                         /* deleted */
	bit(SHOST_RUNNING),                                                  /* recovery */
	bit(SHOST_CANCEL) | bit(SHOST_RECOVERY),                             /* cancel/recovery */
	bit(SHOST_CANCEL_RECOVERY),                                          /* deleted/recovery */
};
// Fails the build if a state is added at the end of the enumeration without an entry in the table,
// which would otherwise be read past its end.
static_assert(sizeof(host_entered_from) / sizeof(host_entered_from[0]) == SHOST_DEL_RECOVERY + 1);

void scsi_host_dev_release(device *dev)
{
	Scsi_Host *shost = dev_to_shost_gendev(dev);
	// Kept in a local because dev lies inside the host and is gone after kfree(), and because the
	// parent's reference is given back late. It is null for a host that was never added.
	device *parent = dev->parent;
	scsi_proc_hostdir_rm(shost->hostt);
	// The error handler thread is stopped first, since it runs with this host as its argument and
	// must be gone before the memory it uses is freed.
	if (shost->ehandler)
		kthread_stop(shost->ehandler);
	if (shost->work_q)
		destroy_workqueue(shost->work_q);
	if (shost->uspace_req_q) {
		kfree(shost->uspace_req_q->queuedata);
		blk_cleanup_queue(shost->uspace_req_q);
	}
	scsi_destroy_command_freelist(shost);
	if (shost->bqt)
		blk_free_tags(shost->bqt);
	kfree(shost->shost_data);
	if (parent)
		put_device(parent);
	/* A class device never registered, or whose registration was undone, still holds its first reference and name. */
	if (shost->shost_dev.kobj.kref)
		kfree(kobject_name(&shost->shost_dev.kobj));
	kfree(shost);
}

} // namespace

// Besides naming the release function, the address of this object is what scsi_is_host_device()
// compares to recognise a host.
const device_type scsi_host_type = {
	.name = "scsi_host",
	.release = scsi_host_dev_release,
};

device_class shost_class = {
	.name = "scsi_host",
	.dev_release = scsi_host_cls_release,
};

const char *scsi_host_state_name(scsi_host_state state)
{
	return unsigned(state) <= SHOST_DEL_RECOVERY ? host_state_names[state] : nullptr;
}

int scsi_host_set_state(Scsi_Host *shost, scsi_host_state state)
{
	// The table is indexed by the wanted state and holds the set of states it may follow. Going
	// from running straight to deleted is refused, because deleted accepts only cancel and
	// deleted/recovery. On refusal the state is unchanged.
	if (!scsi_state_step_ok(host_entered_from, shost->shost_state, state))
		return -EINVAL;
	shost->shost_state = state;
	return 0;
}
EXPORT_SYMBOL(scsi_host_set_state);

bool scsi_is_host_device(const device *dev) { return dev->type == &scsi_host_type; }
EXPORT_SYMBOL(scsi_is_host_device);

Scsi_Host *dev_to_shost(device *dev)
{
	// The search starts at the device itself, so a host's own device finds its host. The result
	// carries no new reference.
	for (; dev; dev = dev->parent)
		if (scsi_is_host_device(dev))
			return dev_to_shost_gendev(dev);
	return nullptr;
}

Scsi_Host *scsi_host_alloc(scsi_host_template *sht, int privsize)
{
	gfp_t gfp = GFP_KERNEL | __GFP_ZERO;
	// The driver's private area of privsize bytes follows the host in the same zeroed block and is
	// freed with it.
	Scsi_Host *shost = static_cast<Scsi_Host *>(kmalloc(sizeof(Scsi_Host) + privsize, gfp));
	if (!shost)
		return nullptr;
	shost->host_lock = &shost->default_lock;
	shost->shost_state = SHOST_CREATED;
	INIT_LIST_HEAD(&shost->__devices);
	INIT_LIST_HEAD(&shost->__targets);
	INIT_LIST_HEAD(&shost->eh_cmd_q);
	INIT_LIST_HEAD(&shost->starved_list);
	INIT_LIST_HEAD(&shost->free_list);
	INIT_LIST_HEAD(&shost->sht_legacy_list);
	init_waitqueue_head(&shost->host_wait);
	mutex_init(&shost->scan_mutex);

	// The atomic add gives concurrent callers different numbers. Relaxed order is enough because
	// nothing else is published through the counter.
	shost->host_no = __atomic_fetch_add(&scsi_host_next_hn, 1, __ATOMIC_RELAXED);
	shost->dma_channel = 0xff;
	shost->max_channel = 0;
	shost->max_id = 8;
	shost->max_lun = 8;
	// An all-zero template stands in until a driver sets its own, so the transport fields can be
	// read later without a null test.
	shost->transportt = &blank_transport_template;
	shost->max_cmd_len = 12;
	shost->hostt = sht;
	shost->this_id = sht->this_id;
	shost->can_queue = sht->can_queue;
	shost->sg_tablesize = sht->sg_tablesize;
	shost->sg_prot_tablesize = sht->sg_prot_tablesize;
	shost->cmd_per_lun = sht->cmd_per_lun;
	shost->unchecked_isa_dma = sht->unchecked_isa_dma;
	shost->use_clustering = sht->use_clustering;
	shost->ordered_tag = sht->ordered_tag;
	// A zero in the template means that the driver states no preference: max_sectors of 0 becomes
	// 1024, while 256 is kept.
	shost->active_mode = sht->supported_mode ? sht->supported_mode : MODE_INITIATOR;
	shost->max_host_blocked = sht->max_host_blocked ? sht->max_host_blocked : SCSI_DEFAULT_HOST_BLOCKED;
	shost->max_sectors = sht->max_sectors ? sht->max_sectors : 1024;
	shost->dma_boundary = sht->dma_boundary ? sht->dma_boundary : 0xffffffff;

	device_initialize(&shost->shost_gendev);
	dev_set_name(&shost->shost_gendev, "host%d", shost->host_no);
	shost->shost_gendev.bus = &scsi_bus_type;
	shost->shost_gendev.type = &scsi_host_type;

	device_initialize(&shost->shost_dev);
	shost->shost_dev.parent = &shost->shost_gendev;
	shost->shost_dev.cls = &shost_class;
	dev_set_name(&shost->shost_dev, "host%d", shost->host_no);
	shost->shost_dev.groups = scsi_sysfs_shost_attr_groups;

	shost->ehandler = kthread_create(scsi_error_handler, shost, "scsi_eh_%d", shost->host_no);
	if (IS_ERR(shost->ehandler)) {
		printk(KERN_WARNING "scsi%d: error handler thread failed to spawn, error = %ld\n", shost->host_no,
		       PTR_ERR(shost->ehandler));
		// The names and the host are freed directly instead of through put_device(). The release
		// function would try to stop a thread that is only an error pointer, and would undo
		// scsi_proc_hostdir_add(), which has not run yet.
		kfree(kobject_name(&shost->shost_gendev.kobj));
		kfree(kobject_name(&shost->shost_dev.kobj));
		kfree(shost);
		return nullptr;
	}
	// kthread_create() leaves the new thread stopped; it runs only after this wake-up.
	wake_up_process(shost->ehandler);
	scsi_proc_hostdir_add(shost->hostt);
	return shost;
}
EXPORT_SYMBOL(scsi_host_alloc);

int scsi_add_host_with_dma(Scsi_Host *shost, device *dev, device *dma_dev)
{
	scsi_host_template *sht = shost->hostt;
	printk(KERN_INFO "scsi%d : %s\n", shost->host_no, sht->info ? sht->info(shost) : sht->name);
	// Checked before anything is acquired, so this return needs no clean-up.
	if (!shost->can_queue) {
		printk(KERN_ERR "%s: can_queue = 0 no longer supported\n", sht->name);
		return -EINVAL;
	}
	int error = scsi_setup_command_freelist(shost);
	if (error)
		return error;
	// A parent set beforehand is kept; otherwise dev is used, or the platform bus if that is null.
	// The DMA device then falls back to this parent, so the order of the two tests matters.
	if (!shost->shost_gendev.parent)
		shost->shost_gendev.parent = dev ? dev : &platform_bus;
	if (!dma_dev)
		dma_dev = shost->shost_gendev.parent;
	shost->dma_dev = dma_dev;
	/* Taken before anything can fail: the release gives it back whether or not the host was added. */
	get_device(shost->shost_gendev.parent);

	error = device_add(&shost->shost_gendev);
	if (error)
		goto out_destroy_freelist;
	scsi_host_set_state(shost, SHOST_RUNNING);

	error = device_add(&shost->shost_dev);
	if (error)
		goto out_del_gendev;
	/* Held for the class device; its release gives it back. */
	get_device(&shost->shost_gendev);

	if (shost->transportt->host_size) {
		shost->shost_data = kmalloc(shost->transportt->host_size, GFP_KERNEL | __GFP_ZERO);
		if (!shost->shost_data) {
			error = -ENOMEM;
			goto out_del_dev;
		}
	}
	if (shost->transportt->create_work_queue) {
		snprintf(shost->work_q_name, sizeof(shost->work_q_name), "scsi_wq_%d", shost->host_no);
		// A limit of 1 active item makes the host's work run one piece at a time. WQ_MEM_RECLAIM
		// keeps a rescuer thread, so the work can go on when memory is short.
		shost->work_q = alloc_workqueue("%s", WQ_UNBOUND | WQ_MEM_RECLAIM, 1, shost->work_q_name);
		if (!shost->work_q) {
			error = -EINVAL;
			goto out_free_shost_data;
		}
	}
	error = scsi_sysfs_add_host(shost);
	if (error)
		goto out_destroy_host;
	scsi_proc_host_add(shost);
	return 0;

out_destroy_host:
	// Undoes the steps in reverse, each label falling into the next. The pointers are cleared
	// because scsi_host_dev_release() still runs on the last put and would otherwise free the same
	// things again.
	if (shost->work_q) {
		destroy_workqueue(shost->work_q);
		shost->work_q = nullptr;
	}
out_free_shost_data:
	kfree(shost->shost_data);
	shost->shost_data = nullptr;
out_del_dev:
	/* Its last put gives back the host reference taken for it. */
	device_unregister(&shost->shost_dev);
out_del_gendev:
	device_del(&shost->shost_gendev);
out_destroy_freelist:
	scsi_destroy_command_freelist(shost);
	return error;
}
EXPORT_SYMBOL(scsi_add_host_with_dma);

void scsi_remove_host(Scsi_Host *shost)
{
	// Held until scsi_forget_host() has finished, so code that scans under this mutex cannot add
	// devices in between.
	mutex_lock(&shost->scan_mutex);
	unsigned long flags = scsi_host_lock_irqsave(shost);
	// A running host goes to cancel. One in recovery is refused there and goes to cancel/recovery
	// instead. If both are refused, as for a host already deleted, there is nothing left to do.
	if (scsi_host_set_state(shost, SHOST_CANCEL) && scsi_host_set_state(shost, SHOST_CANCEL_RECOVERY)) {
		scsi_host_unlock_irqrestore(shost, flags);
		mutex_unlock(&shost->scan_mutex);
		return;
	}
	scsi_host_unlock_irqrestore(shost, flags);
	scsi_forget_host(shost);
	mutex_unlock(&shost->scan_mutex);
	scsi_proc_host_rm(shost);

	flags = scsi_host_lock_irqsave(shost);
	// The condition inside BUG_ON() does the work: a host in cancel/recovery cannot enter deleted
	// and must move to deleted/recovery here.
	if (scsi_host_set_state(shost, SHOST_DEL))
		BUG_ON(scsi_host_set_state(shost, SHOST_DEL_RECOVERY));
	scsi_host_unlock_irqrestore(shost, flags);

	transport_remove_device(&shost->shost_gendev);
	transport_destroy_device(&shost->shost_gendev);
	device_unregister(&shost->shost_dev);
	// Only takes the device out of the system. The reference from scsi_host_alloc() remains and is
	// dropped by the caller's scsi_host_put().
	device_del(&shost->shost_gendev);
}
EXPORT_SYMBOL(scsi_remove_host);

Scsi_Host *scsi_host_get(Scsi_Host *shost)
{
	if (shost->shost_state == SHOST_DEL || !get_device(&shost->shost_gendev))
		return nullptr;
	return shost;
}
EXPORT_SYMBOL(scsi_host_get);

void scsi_host_put(Scsi_Host *shost) { put_device(&shost->shost_gendev); }
EXPORT_SYMBOL(scsi_host_put);

namespace {

int match_host_no(device *dev, void *data)
{
	// data must point to an unsigned short, as scsi_host_lookup() passes it.
	return class_to_shost(dev)->host_no == *static_cast<unsigned short *>(data);
}

} // namespace

Scsi_Host *scsi_host_lookup(unsigned short hostnum)
{
	device *cdev = class_find_device(&shost_class, nullptr, &hostnum, match_host_no);
	if (!cdev)
		return nullptr;
	// The host gets its own reference before the one on the class device is dropped. The caller
	// must end with scsi_host_put(); null means no such host or one already deleted.
	Scsi_Host *shost = scsi_host_get(class_to_shost(cdev));
	put_device(cdev);
	return shost;
}
EXPORT_SYMBOL(scsi_host_lookup);

Scsi_Host *scsi_register(scsi_host_template *sht, int privsize)
{
	Scsi_Host *shost = scsi_host_alloc(sht, privsize);
	// A template without detect only causes a warning; the host is still put on the legacy list.
	if (!sht->detect) {
		printk(KERN_WARNING "scsi_register() called on new-style template for driver %s\n", sht->name);
		dump_stack();
	}
	if (shost)
		list_add_tail(&shost->sht_legacy_list, &sht->legacy_hosts);
	return shost;
}
EXPORT_SYMBOL(scsi_register);

void scsi_unregister(Scsi_Host *shost)
{
	// Unlinked first, because the put may free the host and the list node inside it.
	list_del(&shost->sht_legacy_list);
	scsi_host_put(shost);
}
EXPORT_SYMBOL(scsi_unregister);

int scsi_queue_work(Scsi_Host *shost, work_item *work)
{
	// The queue exists only if the transport template asked for one when the host was added.
	// Without it the caller gets -EINVAL; otherwise the result of queue_work() is passed on.
	if (!shost->work_q) {
		printk(KERN_ERR "ERROR: Scsi host '%s' attempted to queue scsi-work, when no workqueue created.\n",
		       shost->hostt->name);
		dump_stack();
		return -EINVAL;
	}
	return queue_work(shost->work_q, work);
}
EXPORT_SYMBOL(scsi_queue_work);

void scsi_flush_work(Scsi_Host *shost)
{
	if (!shost->work_q) {
		printk(KERN_ERR "ERROR: Scsi host '%s' attempted to flush scsi-work, when no workqueue created.\n",
		       shost->hostt->name);
		dump_stack();
		return;
	}
	flush_workqueue(shost->work_q);
}
EXPORT_SYMBOL(scsi_flush_work);

int scsi_init_hosts() { return class_register(&shost_class); }
void scsi_exit_hosts() { class_unregister(&shost_class); }
