/*
 * Media events of removable disks: the driver's check_events is polled on
 * the freezable system workqueue, events already seen are remembered
 * until a caller clears them, and each new one the disk lists is sent to
 * user space as a change uevent. Opens block polling while they look at
 * the disk themselves.
 *
 * Locks: block_mutex makes later blockers wait until the first has
 * cancelled the work; the counters change with interrupts off;
 * disk_events_mutex guards the list of disks with events.
 */
#include <qarno/bug.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/genhd.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/list.h>
#include <qarno/moduleparam.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/workqueue.h>

struct disk_event_state {
	list_head node;         /* in disk_events */
	gendisk *disk;
	mutex block_mutex;
	int block;              /* polling runs only at 0 */
	unsigned pending;       /* seen and reported, until cleared */
	unsigned clearing;      /* to be examined again at the next check */
	long poll_msecs;        /* -1: the default */
	delayed_work dwork;
};

static constinit DEFINE_MUTEX(disk_events_mutex);
static constinit LIST_HEAD(disk_events);

/* 0: no polling unless a disk asks for it. */
static constinit unsigned long disk_events_dfl_poll_msecs;

static const char *const disk_events_strs[] = { "media_change", "eject_request" };
static char disk_media_change_env[] = "DISK_MEDIA_CHANGE=1", disk_eject_request_env[] = "DISK_EJECT_REQUEST=1";
static char *const disk_uevents[] = { disk_media_change_env, disk_eject_request_env };

/* Events the driver signals by itself need no polling. */
static unsigned long disk_events_poll_jiffies(gendisk *disk)
{
	disk_event_state *ev = disk->ev;
	unsigned long msecs = 0;
	if (ev->poll_msecs >= 0)
		msecs = (unsigned long)ev->poll_msecs;
	else if (disk->events & ~disk->async_events)
		msecs = disk_events_dfl_poll_msecs;
	return msecs_to_jiffies(unsigned(msecs));
}

void disk_block_events(gendisk *disk)
{
	disk_event_state *ev = disk->ev;
	if (!ev)
		return;
	mutex_lock(&ev->block_mutex);
	bool first;
	{
		guard<irqsave> g;
		first = !ev->block++;
	}
	if (first)
		cancel_delayed_work_sync(&ev->dwork);
	mutex_unlock(&ev->block_mutex);
}

static void __disk_unblock_events(gendisk *disk, bool check_now)
{
	static constinit bool underflow_warned __warn_once_flag;
	disk_event_state *ev = disk->ev;
	guard<irqsave> g;
	if (ev->block <= 0) {
		warn_once_at(underflow_warned, WARN_SITE("block/genhd"), 1478);
		return;
	}
	if (--ev->block)
		return;
	unsigned long intv = disk_events_poll_jiffies(disk);
	set_timer_slack(&ev->dwork.timer, int(intv / 4));
	if (check_now)
		queue_delayed_work(system_freezable_wq, &ev->dwork, 0);
	else if (intv)
		queue_delayed_work(system_freezable_wq, &ev->dwork, intv);
}

void disk_unblock_events(gendisk *disk)
{
	if (disk->ev)
		__disk_unblock_events(disk, false);
}

void disk_flush_events(gendisk *disk, unsigned mask)
{
	disk_event_state *ev = disk->ev;
	if (!ev)
		return;
	guard<irqsave> g;
	ev->clearing |= mask;
	if (!ev->block)
		mod_delayed_work(system_freezable_wq, &ev->dwork, 0);
}

/* Asks the driver, remembers what is new, polls again later and tells user space; no lock held. */
static void disk_check_events(disk_event_state *ev, unsigned *clearing_ptr)
{
	gendisk *disk = ev->disk;
	unsigned clearing = *clearing_ptr;
	unsigned events = disk->fops->check_events(disk, clearing);
	{
		guard<irqsave> g;
		events &= ~ev->pending;
		ev->pending |= events;
		*clearing_ptr &= ~clearing;
		unsigned long intv = disk_events_poll_jiffies(disk);
		if (!ev->block && intv)
			queue_delayed_work(system_freezable_wq, &ev->dwork, intv);
	}
	/* Events the disk does not list are kept the same way but never reported. */
	char *envp[ARRAY_SIZE(disk_uevents) + 1] = {};
	int nr = 0;
	for (unsigned i = 0; i < ARRAY_SIZE(disk_uevents); i++)
		if (events & disk->events & (1u << i))
			envp[nr++] = disk_uevents[i];
	if (nr)
		kobject_uevent_env(&disk_to_dev(disk)->kobj, KOBJ_CHANGE, envp);
}

static void disk_events_workfn(work_item *work)
{
	disk_event_state *ev = container_of(to_delayed_work(work), disk_event_state, dwork);
	disk_check_events(ev, &ev->clearing);
}

unsigned disk_clear_events(gendisk *disk, unsigned mask)
{
	static constinit bool left_warned __warn_once_flag;
	disk_event_state *ev = disk->ev;
	if (!ev) {
		const block_device_operations *bdops = disk->fops;
		if ((mask & DISK_EVENT_MEDIA_CHANGE) && bdops->media_changed && bdops->media_changed(disk))
			return DISK_EVENT_MEDIA_CHANGE;
		return 0;
	}
	disk_block_events(disk);
	unsigned clearing = mask;
	{
		guard<irqsave> g;
		clearing |= ev->clearing;
		ev->clearing = 0;
	}
	disk_check_events(ev, &clearing);
	/* Clearing asked for while the check ran is done at once. */
	__disk_unblock_events(disk, ev->clearing != 0);
	unsigned pending;
	{
		guard<irqsave> g;
		pending = ev->pending & mask;
		ev->pending &= ~mask;
	}
	if (clearing & mask)
		warn_once_at(left_warned, WARN_SITE("block/genhd"), 1590);
	return pending;
}

/* sysfs */

static ssize_t disk_events_text(unsigned events, char *buf)
{
	const char *delim = "";
	ssize_t pos = 0;
	for (unsigned i = 0; i < ARRAY_SIZE(disk_events_strs); i++)
		if (events & (1u << i)) {
			pos += sprintf(buf + pos, "%s%s", delim, disk_events_strs[i]);
			delim = " ";
		}
	if (pos)
		pos += sprintf(buf + pos, "\n");
	return pos;
}

static ssize_t disk_events_show(device *dev, device_attribute *, char *buf)
{
	return disk_events_text(dev_to_disk(dev)->events, buf);
}

static ssize_t disk_events_async_show(device *dev, device_attribute *, char *buf)
{
	return disk_events_text(dev_to_disk(dev)->async_events, buf);
}

static ssize_t disk_events_poll_msecs_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%ld\n", dev_to_disk(dev)->ev->poll_msecs);
}

static ssize_t disk_events_poll_msecs_store(device *dev, device_attribute *, const char *buf, size_t count)
{
	gendisk *disk = dev_to_disk(dev);
	long intv;
	if (!count || sscanf(buf, "%ld", &intv) != 1)
		return -EINVAL;
	if (intv < -1)
		return -EINVAL;
	disk_block_events(disk);
	disk->ev->poll_msecs = intv;
	__disk_unblock_events(disk, true);
	return ssize_t(count);
}

static const device_attribute dev_attr_events = __ATTR(events, 0444, disk_events_show, nullptr);
static const device_attribute dev_attr_events_async = __ATTR(events_async, 0444, disk_events_async_show, nullptr);
static const device_attribute dev_attr_events_poll_msecs =
	__ATTR(events_poll_msecs, 0644, disk_events_poll_msecs_show, disk_events_poll_msecs_store);
static const device_attribute *const disk_events_attrs[] = {
	&dev_attr_events, &dev_attr_events_async, &dev_attr_events_poll_msecs,
};

static int disk_events_create_files(gendisk *disk)
{
	for (const device_attribute *attr : disk_events_attrs) {
		int err = device_create_file(disk_to_dev(disk), attr);
		if (err) {
			for (const device_attribute *made : disk_events_attrs) {
				if (made == attr)
					break;
				device_remove_file(disk_to_dev(disk), made);
			}
			return err;
		}
	}
	return 0;
}

/* The default interval: every unblocked disk is checked at once with it. */
static int disk_events_set_dfl_poll_msecs(const char *val, const kernel_param *kp)
{
	int ret = param_set_ulong(val, kp);
	if (ret < 0)
		return ret;
	mutex_lock(&disk_events_mutex);
	disk_event_state *ev;
	list_for_each_entry(ev, &disk_events, node)
		disk_flush_events(ev->disk, 0);
	mutex_unlock(&disk_events_mutex);
	return 0;
}

static constexpr param_ops disk_events_dfl_poll_msecs_param_ops = {
	.set = disk_events_set_dfl_poll_msecs,
	.get = param_get_ulong,
	.free = nullptr,
};
kernel_param_named("block.events_dfl_poll_msecs", disk_events_dfl_poll_msecs, disk_events_dfl_poll_msecs_param_ops,
		   0644);

/* A disk's life */

void disk_alloc_events(gendisk *disk)
{
	if (!disk->fops->check_events)
		return;
	disk_event_state *ev = static_cast<disk_event_state *>(kmalloc(sizeof(*ev), GFP_KERNEL | __GFP_ZERO));
	if (!ev) {
		printk(KERN_WARNING "%s: failed to initialize events\n", disk->disk_name);
		return;
	}
	INIT_LIST_HEAD(&ev->node);
	ev->disk = disk;
	__mutex_init(&ev->block_mutex, "&ev->block_mutex", nullptr);
	ev->block = 1;
	ev->poll_msecs = -1;
	INIT_DELAYED_WORK(&ev->dwork, disk_events_workfn);
	disk->ev = ev;
}

void disk_add_events(gendisk *disk)
{
	if (!disk->ev)
		return;
	if (disk_events_create_files(disk))
		printk(KERN_WARNING "%s: failed to create sysfs files for events\n", disk->disk_name);
	mutex_lock(&disk_events_mutex);
	list_add_tail(&disk->ev->node, &disk_events);
	mutex_unlock(&disk_events_mutex);
	/* Born blocked: polling starts now that the disk is whole. */
	__disk_unblock_events(disk, true);
}

void disk_del_events(gendisk *disk)
{
	if (!disk->ev)
		return;
	disk_block_events(disk);
	mutex_lock(&disk_events_mutex);
	list_del_init(&disk->ev->node);
	mutex_unlock(&disk_events_mutex);
	for (const device_attribute *attr : disk_events_attrs)
		device_remove_file(disk_to_dev(disk), attr);
}

void disk_release_events(gendisk *disk)
{
	static constinit bool block_warned __warn_once_flag;
	if (disk->ev && disk->ev->block != 1)
		warn_once_at(block_warned, WARN_SITE("block/genhd"), 1831);
	kfree(disk->ev);
	disk->ev = nullptr;
}
