/*
 * SCSI devices in the driver model: the bus "scsi" that hosts, targets
 * and logical units sit on and upper drivers bind on, the class
 * "scsi_device", the attribute files of units and hosts, making a scanned
 * unit visible, removing it, and freeing it with its last reference.
 */
#include <qarno/attribute_container.h>
#include <qarno/blkdev.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/kobject.h>
#include <qarno/mm.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/workqueue.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_driver.h>
#include <qarno/scsi/scsi_host.h>
#include <qarno/scsi/scsi_scan.h>
#include <qarno/scsi/scsi_transport.h>
#include "scsi_priv.h"

namespace {

/* Unit attribute reads fit this. */
constexpr size_t SDEV_SHOW_LEN = 20;

/* Kinds of the template's host_reset. */
constexpr int SCSI_ADAPTER_RESET = 1, SCSI_FIRMWARE_RESET = 2;

// The driver argument is ignored: a unit that passes these tests matches whichever driver is asked
// about. Hosts and targets share the bus and are turned away first, before to_scsi_device could be
// applied to something that is not a unit.
int scsi_bus_match(device *dev, device_driver *)
{
	if (!scsi_is_sdev_device(dev))
		return 0;
	scsi_device *sdev = to_scsi_device(dev);
	if (sdev->no_uld_attach)
		return 0;
	return sdev->inq_periph_qual == 0;
}

int scsi_bus_uevent(device *dev, kobj_uevent_env *env)
{
	if (!scsi_is_sdev_device(dev))
		return 0;
	// Type 5 gives "scsi:t-0x05". sdev_show_modalias prints the same text, so the two formats have
	// to change together.
	add_uevent_var(env, "MODALIAS=scsi:t-0x%02x", to_scsi_device(dev)->type);
	return 0;
}

// Gives back the reference on sdev_gendev that scsi_sysfs_device_initialize took for the class
// device. Without it the unit would never be freed.
void scsi_device_cls_release(device *dev) { put_device(&class_to_sdev(dev)->sdev_gendev); }

} // namespace

/* The generic driver registers its class interface on it. */
device_class sdev_class = {.name = "scsi_device", .dev_release = scsi_device_cls_release};

namespace {

// The final teardown of a unit, run in process context because cancel_work_sync can sleep. The
// parent, target and host pointers are copied out first, since sdev is freed before the last of
// them is used.
void scsi_device_dev_release_usercontext(work_item *work)
{
	scsi_device *sdev = container_of(work, scsi_device, ew.work);
	device *parent = sdev->sdev_gendev.parent;
	scsi_target *starget = sdev->sdev_target;
	Scsi_Host *shost = sdev->host;
	unsigned long flags = scsi_host_lock_irqsave(shost);
	// This reap reference keeps the target alive once the unit has left its list; scsi_target_reap
	// below gives it back.
	starget->reap_ref++;
	list_del(&sdev->siblings);
	list_del(&sdev->same_target_siblings);
	list_del(&sdev->starved_entry);
	scsi_host_unlock_irqrestore(shost, flags);

	// The worker is stopped before the list is emptied, so it cannot touch an event that is being
	// freed here.
	cancel_work_sync(&sdev->event_work);
	while (!list_empty(&sdev->event_list)) {
		scsi_event *evt = list_first_entry(&sdev->event_list, scsi_event, node);
		list_del(&evt->node);
		kfree(evt);
	}
	if (sdev->request_queue)
		blk_put_queue(sdev->request_queue);
	/* A cleared queue marks the unit unusable to anyone still looking. */
	sdev->request_queue = nullptr;
	// Reaped only after the unit is off same_target_siblings, so the target no longer counts it
	// among its devices.
	scsi_target_reap(starget);
	kfree(sdev->inquiry);
	kfree(sdev);
	if (parent)
		put_device(parent);
}

void scsi_device_dev_release(device *dev)
{
	scsi_device *sdev = to_scsi_device(dev);
	// The last reference may be dropped in atomic context. The function is called directly if
	// sleeping is allowed and queued otherwise; the work item is embedded in sdev, so nothing has
	// to be allocated.
	execute_in_process_context(scsi_device_dev_release_usercontext, &sdev->ew);
}

/* ---- unit attributes ---- */

#define SDEV_SHOW(field, fmt)                                                                 \
	ssize_t sdev_show_##field(device *dev, device_attribute *, char *buf)                 \
	{                                                                                     \
		return snprintf(buf, SDEV_SHOW_LEN, fmt, to_scsi_device(dev)->field);         \
	}

// The precision caps vendor, model and rev at 8, 16 and 4 characters whether or not a terminator
// follows. The longest, model, takes 16 plus newline and NUL, 18 bytes of the 20 in SDEV_SHOW_LEN.
SDEV_SHOW(device_blocked, "%d\n")
SDEV_SHOW(type, "%d\n")
SDEV_SHOW(scsi_level, "%d\n")
SDEV_SHOW(vendor, "%.8s\n")
SDEV_SHOW(model, "%.16s\n")
SDEV_SHOW(rev, "%.4s\n")
SDEV_SHOW(queue_depth, "%d\n")

ssize_t store_rescan_field(device *dev, device_attribute *, const char *, size_t count)
{
	scsi_rescan_device(dev);
	return ssize_t(count);
}

// Runs later, outside the write that asked for it. It takes scan_mutex itself, as
// scsi_remove_device does, because __scsi_remove_device expects it held.
void sdev_store_delete_callback(device *dev)
{
	scsi_device *sdev = to_scsi_device(dev);
	mutex_lock(&sdev->host->scan_mutex);
	__scsi_remove_device(sdev);
	mutex_unlock(&sdev->host->scan_mutex);
}

// Removing the unit also removes this very file, and that waits for writers still inside it, so
// doing it here would deadlock. The work is handed to a callback; a returned count means the
// removal was scheduled, not that it is finished.
ssize_t sdev_store_delete(device *dev, device_attribute *, const char *, size_t count)
{
	int rc = device_schedule_callback_owner(dev, sdev_store_delete_callback, nullptr);
	return rc ? rc : ssize_t(count);
}

/* The table index of a state name followed by exactly one newline, or 0. */
template <typename T>
int state_from_text(const char *buf, size_t count, const char *(*name_of)(T), int last)
{
	// The search starts at 1, which leaves 0 free to mean "no match". A value without a name gets
	// length 0 and is skipped. For a seven-letter name count must be exactly 8, so a missing
	// newline or trailing text is refused.
	for (int i = 1; i <= last; i++) {
		const char *name = name_of(T(i));
		size_t len = name ? strlen(name) : 0;
		if (len && count == len + 1 && !strncmp(name, buf, len) && buf[len] == '\n')
			return i;
	}
	return 0;
}

ssize_t show_state_field(device *dev, device_attribute *, char *buf)
{
	const char *name = scsi_device_state_name(to_scsi_device(dev)->sdev_state);
	if (!name)
		return -EINVAL;
	return snprintf(buf, SDEV_SHOW_LEN, "%s\n", name);
}

ssize_t store_state_field(device *dev, device_attribute *, const char *buf, size_t count)
{
	// SDEV_CREATED_BLOCK is the last value tried, so a state added after it could not be set from
	// here until this bound moves. A known name can still fail: scsi_device_set_state decides
	// whether the change is allowed.
	int state = state_from_text(buf, count, scsi_device_state_name, SDEV_CREATED_BLOCK);
	if (!state || scsi_device_set_state(to_scsi_device(dev), scsi_device_state(state)))
		return -EINVAL;
	return ssize_t(count);
}

ssize_t sdev_show_timeout(device *dev, device_attribute *, char *buf)
{
	// rq_timeout is kept in jiffies and shown in whole seconds, rounded down: 30 * HZ reads as 30.
	return snprintf(buf, SDEV_SHOW_LEN, "%d\n", int(to_scsi_device(dev)->request_queue->rq_timeout / HZ));
}

ssize_t sdev_store_timeout(device *dev, device_attribute *, const char *buf, size_t count)
{
	int timeout = 0;
	/* Text that is not a number leaves the queue's timeout alone. */
	if (sscanf(buf, "%d\n", &timeout) == 1)
		blk_queue_rq_timeout(to_scsi_device(dev)->request_queue, unsigned(timeout) * HZ);
	return ssize_t(count);
}

ssize_t show_iostat_counterbits(device *, device_attribute *, char *buf)
{
	// Tells readers the width of the I/O counters, so they can allow for wraparound between two
	// samples; 32 for a four-byte unsigned.
	return snprintf(buf, SDEV_SHOW_LEN, "%d\n", int(sizeof(unsigned) * 8));
}

// The widest output is "0x", 16 hex digits, a newline and the NUL: exactly the 20 bytes of
// SDEV_SHOW_LEN.
#define SDEV_IOSTAT(field)                                                                      \
	ssize_t show_iostat_##field(device *dev, device_attribute *, char *buf)                 \
	{                                                                                       \
		long long count = int(to_scsi_device(dev)->field);                              \
		return snprintf(buf, SDEV_SHOW_LEN, "0x%llx\n", count);                         \
	}

SDEV_IOSTAT(iorequest_cnt)
SDEV_IOSTAT(iodone_cnt)
SDEV_IOSTAT(ioerr_cnt)

ssize_t sdev_show_modalias(device *dev, device_attribute *, char *buf)
{
	return snprintf(buf, SDEV_SHOW_LEN, "scsi:t-0x%02x\n", to_scsi_device(dev)->type);
}

ssize_t sdev_show_evt_media_change(device *dev, device_attribute *, char *buf)
{
	return snprintf(buf, SDEV_SHOW_LEN, "%d\n",
			int(to_scsi_device(dev)->supported_events >> SDEV_EVT_MEDIA_CHANGE & 1));
}

ssize_t sdev_store_evt_media_change(device *dev, device_attribute *, const char *buf, size_t count)
{
	scsi_device *sdev = to_scsi_device(dev);
	unsigned long val = simple_strtoul(buf, nullptr, 0);
	// Values other than 0 and 1 are refused and leave the event mask as it was.
	if (val == 1)
		sdev->supported_events |= 1ul << SDEV_EVT_MEDIA_CHANGE;
	else if (val == 0)
		sdev->supported_events &= ~(1ul << SDEV_EVT_MEDIA_CHANGE);
	else
		return -EINVAL;
	return ssize_t(count);
}

// Works only if the host template can change the depth; scsi_sysfs_add_sdev creates the writable
// file under the same condition. Zero is refused before the driver is called.
ssize_t sdev_store_queue_depth_rw(device *dev, device_attribute *, const char *buf, size_t count)
{
	scsi_device *sdev = to_scsi_device(dev);
	scsi_host_template *sht = sdev->host->hostt;
	if (!sht->change_queue_depth)
		return -EINVAL;
	long depth = long(simple_strtoul(buf, nullptr, 0));
	if (depth < 1)
		return -EINVAL;
	int retval = sht->change_queue_depth(sdev, int(depth), SCSI_QDEPTH_DEFAULT);
	if (retval < 0)
		return retval;
	// The new maximum is taken from sdev->queue_depth, which holds what is in force after the
	// driver's call, and not from the number written, which may differ.
	sdev->max_queue_depth = sdev->queue_depth;
	return ssize_t(count);
}

ssize_t sdev_show_queue_ramp_up_period(device *dev, device_attribute *, char *buf)
{
	return snprintf(buf, SDEV_SHOW_LEN, "%u\n", jiffies_to_msecs(to_scsi_device(dev)->queue_ramp_up_period));
}

ssize_t sdev_store_queue_ramp_up_period(device *dev, device_attribute *, const char *buf, size_t count)
{
	char *end;
	unsigned long period = simple_strtoul(buf, &end, 10);
	// end == buf catches text without a leading digit, including an empty write. After the digits
	// only the end of the text or a newline may follow: "120000\n" is taken, "120s" is not.
	if (end == buf || (*end && *end != '\n'))
		return -EINVAL;
	// Users write milliseconds and the field holds jiffies; the show function converts back, so a
	// value may read back rounded to a whole tick.
	to_scsi_device(dev)->queue_ramp_up_period = msecs_to_jiffies(unsigned(period));
	return ssize_t(count);
}

ssize_t show_queue_type_field(device *dev, device_attribute *, char *buf)
{
	scsi_device *sdev = to_scsi_device(dev);
	// Ordered is tested first, so a unit with both flags set shows "ordered". The store function
	// works out current_type in the same order.
	const char *name = sdev->ordered_tags ? "ordered" : sdev->simple_tags ? "simple" : "none";
	return snprintf(buf, SDEV_SHOW_LEN, "%s\n", name);
}

// Needs both a template that can switch tagging and a unit that supports tags. Just the leading
// word is compared, which lets the usual trailing newline through.
ssize_t sdev_store_queue_type_rw(device *dev, device_attribute *, const char *buf, size_t count)
{
	scsi_device *sdev = to_scsi_device(dev);
	scsi_host_template *sht = sdev->host->hostt;
	if (!sht->change_queue_type || !sdev->tagged_supported)
		return -EINVAL;
	int tag_type;
	if (!strncmp(buf, "ordered", 7))
		tag_type = MSG_ORDERED_TAG;
	else if (!strncmp(buf, "simple", 6))
		tag_type = MSG_SIMPLE_TAG;
	else if (!strncmp(buf, "none", 4))
		tag_type = 0;
	else
		return -EINVAL;
	int current_type = sdev->ordered_tags ? MSG_ORDERED_TAG : sdev->simple_tags ? MSG_SIMPLE_TAG : 0;
	// Writing the type already in force counts as success without calling the driver.
	if (tag_type == current_type)
		return ssize_t(count);
	int retval = sht->change_queue_type(sdev, tag_type);
	if (retval < 0)
		return retval;
	return ssize_t(count);
}

device_attribute dev_attr_device_blocked = __ATTR(device_blocked, 0444, sdev_show_device_blocked, nullptr);
device_attribute dev_attr_type = __ATTR(type, 0444, sdev_show_type, nullptr);
device_attribute dev_attr_scsi_level = __ATTR(scsi_level, 0444, sdev_show_scsi_level, nullptr);
device_attribute dev_attr_vendor = __ATTR(vendor, 0444, sdev_show_vendor, nullptr);
device_attribute dev_attr_model = __ATTR(model, 0444, sdev_show_model, nullptr);
device_attribute dev_attr_rev = __ATTR(rev, 0444, sdev_show_rev, nullptr);
device_attribute dev_attr_rescan = __ATTR(rescan, 0200, nullptr, store_rescan_field);
device_attribute dev_attr_delete = __ATTR(delete, 0200, nullptr, sdev_store_delete);
device_attribute dev_attr_state = __ATTR(state, 0644, show_state_field, store_state_field);
device_attribute dev_attr_timeout = __ATTR(timeout, 0644, sdev_show_timeout, sdev_store_timeout);
device_attribute dev_attr_iocounterbits = __ATTR(iocounterbits, 0444, show_iostat_counterbits, nullptr);
device_attribute dev_attr_iorequest_cnt = __ATTR(iorequest_cnt, 0444, show_iostat_iorequest_cnt, nullptr);
device_attribute dev_attr_iodone_cnt = __ATTR(iodone_cnt, 0444, show_iostat_iodone_cnt, nullptr);
device_attribute dev_attr_ioerr_cnt = __ATTR(ioerr_cnt, 0444, show_iostat_ioerr_cnt, nullptr);
device_attribute dev_attr_modalias = __ATTR(modalias, 0444, sdev_show_modalias, nullptr);
device_attribute dev_attr_evt_media_change =
	__ATTR(evt_media_change, 0444, sdev_show_evt_media_change, sdev_store_evt_media_change);

// Two attributes share the file name queue_depth, one writable and one read-only, and queue_type
// has the same kind of pair. They stay out of scsi_sdev_attrs because scsi_sysfs_add_sdev picks
// one of each per host template; listing both would make the names collide.
device_attribute sdev_attr_queue_depth_rw = __ATTR(queue_depth, 0644, sdev_show_queue_depth, sdev_store_queue_depth_rw);
device_attribute dev_attr_queue_depth = __ATTR(queue_depth, 0444, sdev_show_queue_depth, nullptr);
device_attribute sdev_attr_queue_ramp_up_period =
	__ATTR(queue_ramp_up_period, 0644, sdev_show_queue_ramp_up_period, sdev_store_queue_ramp_up_period);
device_attribute sdev_attr_queue_type_rw = __ATTR(queue_type, 0644, show_queue_type_field, sdev_store_queue_type_rw);
device_attribute dev_attr_queue_type = __ATTR(queue_type, 0444, show_queue_type_field, nullptr);

// Files that each unit gets whatever its host driver offers. The null entry ends the array and
// must stay last.
attribute *scsi_sdev_attrs[] = {
	&dev_attr_device_blocked.attr, &dev_attr_type.attr,          &dev_attr_scsi_level.attr,
	&dev_attr_vendor.attr,         &dev_attr_model.attr,         &dev_attr_rev.attr,
	&dev_attr_rescan.attr,         &dev_attr_delete.attr,        &dev_attr_state.attr,
	&dev_attr_timeout.attr,        &dev_attr_iocounterbits.attr, &dev_attr_iorequest_cnt.attr,
	&dev_attr_iodone_cnt.attr,     &dev_attr_ioerr_cnt.attr,     &dev_attr_modalias.attr,
	&dev_attr_evt_media_change.attr, nullptr,
};
// With no group name the files appear directly in the unit's own directory rather than in a
// subdirectory.
attribute_group scsi_sdev_attr_group = {.name = nullptr, .is_visible = nullptr, .attrs = scsi_sdev_attrs};
const attribute_group *scsi_sdev_attr_groups[] = {&scsi_sdev_attr_group, nullptr};

// Serves two purposes: it supplies the attribute files and the release function, and its address
// is the mark by which scsi_is_sdev_device recognises a unit. A copy of this object would not be
// recognised.
const device_type scsi_dev_type = {
	.name = "scsi_device",
	.groups = scsi_sdev_attr_groups,
	.release = scsi_device_dev_release,
};

/* ---- host attributes ---- */

#define SHOST_SHOW(field, fmt, cast)                                                            \
	ssize_t show_##field(device *dev, device_attribute *, char *buf)                        \
	{                                                                                       \
		return snprintf(buf, PAGE_SIZE, fmt, cast(class_to_shost(dev)->field));          \
	}

// Two-word types are passed in parentheses so that cast(x) expands to a C-style cast; a single
// word such as unsigned expands to a function-style one.
SHOST_SHOW(unique_id, "%u\n", unsigned)
SHOST_SHOW(host_busy, "%hu\n", (unsigned short))
SHOST_SHOW(cmd_per_lun, "%hd\n", (short))
SHOST_SHOW(can_queue, "%hd\n", (short))
SHOST_SHOW(sg_tablesize, "%hu\n", (unsigned short))
SHOST_SHOW(sg_prot_tablesize, "%hu\n", (unsigned short))
SHOST_SHOW(unchecked_isa_dma, "%d\n", int)
SHOST_SHOW(prot_capabilities, "%u\n", unsigned)
SHOST_SHOW(prot_guard_type, "%hd\n", (short))

ssize_t show_proc_name(device *dev, device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%s\n", class_to_shost(dev)->hostt->proc_name);
}

/* A field of the scan text: "-" for all, else a number with nothing after it. */
int check_set(unsigned *val, const char *src)
{
	// The limit of 20 exceeds the longest field scsi_scan can pass, so this compares the whole
	// string: "-" alone is the wildcard, while "-x" goes on to the number parser and fails there.
	if (!strncmp(src, "-", 20)) {
		*val = SCAN_WILD_CARD;
		return 0;
	}
	char *last;
	*val = unsigned(simple_strtoul(src, &last, 0));
	// A character left after the number makes the field invalid, so "12a" is refused although 12
	// was parsed.
	return *last ? -EINVAL : 0;
}

int scsi_scan(Scsi_Host *shost, const char *str)
{
	char s1[15], s2[15], s3[15], junk;
	unsigned channel, id, lun;
	// Each field holds at most 10 characters plus the NUL, within the 15-byte arrays. The final %c
	// detects surplus text: "0 1 -\n" converts 3 items because the space skips the newline, while
	// "0 1 - x" converts 4 and is refused.
	if (sscanf(str, "%10s %10s %10s %c", s1, s2, s3, &junk) != 3)
		return -EINVAL;
	if (check_set(&channel, s1) || check_set(&id, s2) || check_set(&lun, s3))
		return -EINVAL;
	// A transport with its own user_scan takes over the request completely; the generic scan is
	// just the fallback.
	if (shost->transportt->user_scan)
		return shost->transportt->user_scan(shost, channel, id, lun);
	return scsi_scan_host_selected(shost, channel, id, lun, 1);
}

ssize_t store_scan(device *dev, device_attribute *, const char *buf, size_t count)
{
	int res = scsi_scan(class_to_shost(dev), buf);
	return res ? res : ssize_t(count);
}

ssize_t show_shost_state(device *dev, device_attribute *, char *buf)
{
	const char *name = scsi_host_state_name(class_to_shost(dev)->shost_state);
	if (!name)
		return -EINVAL;
	return snprintf(buf, PAGE_SIZE, "%s\n", name);
}

ssize_t store_shost_state(device *dev, device_attribute *, const char *buf, size_t count)
{
	// The same parser as for unit states, with SHOST_DEL_RECOVERY as the last value tried. Unknown
	// names and refused transitions both come back as -EINVAL.
	int state = state_from_text(buf, count, scsi_host_state_name, SHOST_DEL_RECOVERY);
	if (!state || scsi_host_set_state(class_to_shost(dev), scsi_host_state(state)))
		return -EINVAL;
	return ssize_t(count);
}

// Appends piece by piece, with len as the write position. Both bits give "Initiator, Target" and a
// newline; the comma depends on len being non-zero, so a target-only mode has none. With neither
// bit the result is a bare newline.
ssize_t show_shost_mode(unsigned mode, char *buf)
{
	ssize_t len = 0;
	if (mode & MODE_INITIATOR)
		len = snprintf(buf, 20, "%s", "Initiator");
	if (mode & MODE_TARGET)
		len += snprintf(buf + len, 20, "%s%s", len ? ", " : "", "Target");
	len += snprintf(buf + len, 20, "\n");
	return len;
}

ssize_t show_shost_supported_mode(device *dev, device_attribute *, char *buf)
{
	unsigned mode = class_to_shost(dev)->hostt->supported_mode;
	// A template that leaves supported_mode at 0 is reported as an initiator.
	return show_shost_mode(mode ? mode : MODE_INITIATOR, buf);
}

ssize_t show_shost_active_mode(device *dev, device_attribute *, char *buf)
{
	unsigned mode = class_to_shost(dev)->active_mode;
	// Handled here because show_shost_mode has no word for an unknown mode.
	if (mode == MODE_UNKNOWN)
		return snprintf(buf, 20, "unknown\n");
	return show_shost_mode(mode, buf);
}

ssize_t store_host_reset(device *dev, device_attribute *, const char *buf, size_t count)
{
	Scsi_Host *shost = class_to_shost(dev);
	if (!shost->hostt->host_reset)
		return -EINVAL;
	// Sized for the longest command: "firmware" and its newline are 9 characters, and the NUL
	// makes 10. The copy is needed since buf is const and the newline has to be cut off before
	// strcmp.
	char str[10];
	size_t n = min(count, sizeof(str) - 1);
	memcpy(str, buf, n);
	str[n] = 0;
	// The test on n keeps an empty write from indexing str[-1].
	if (n && str[n - 1] == '\n')
		str[n - 1] = 0;
	int type;
	if (!strcmp(str, "adapter"))
		type = SCSI_ADAPTER_RESET;
	else if (!strcmp(str, "firmware"))
		type = SCSI_FIRMWARE_RESET;
	else
		return -EINVAL;
	// Zero from the driver becomes count, which tells the writer that all its input was consumed;
	// other results are passed on.
	int ret = shost->hostt->host_reset(shost, type);
	return ret ? ret : ssize_t(count);
}

device_attribute dev_attr_unique_id = __ATTR(unique_id, 0444, show_unique_id, nullptr);
device_attribute dev_attr_host_busy = __ATTR(host_busy, 0444, show_host_busy, nullptr);
device_attribute dev_attr_cmd_per_lun = __ATTR(cmd_per_lun, 0444, show_cmd_per_lun, nullptr);
device_attribute dev_attr_can_queue = __ATTR(can_queue, 0444, show_can_queue, nullptr);
device_attribute dev_attr_sg_tablesize = __ATTR(sg_tablesize, 0444, show_sg_tablesize, nullptr);
device_attribute dev_attr_sg_prot_tablesize = __ATTR(sg_prot_tablesize, 0444, show_sg_prot_tablesize, nullptr);
device_attribute dev_attr_unchecked_isa_dma = __ATTR(unchecked_isa_dma, 0444, show_unchecked_isa_dma, nullptr);
device_attribute dev_attr_proc_name = __ATTR(proc_name, 0444, show_proc_name, nullptr);
device_attribute dev_attr_scan = __ATTR(scan, 0200, nullptr, store_scan);
// The variable is called hstate because dev_attr_state already belongs to the units; the file
// itself is still named state.
device_attribute dev_attr_hstate = __ATTR(state, 0644, show_shost_state, store_shost_state);
device_attribute dev_attr_supported_mode = __ATTR(supported_mode, 0644, show_shost_supported_mode, nullptr);
device_attribute dev_attr_active_mode = __ATTR(active_mode, 0644, show_shost_active_mode, nullptr);
device_attribute dev_attr_prot_capabilities = __ATTR(prot_capabilities, 0444, show_prot_capabilities, nullptr);
device_attribute dev_attr_prot_guard_type = __ATTR(prot_guard_type, 0444, show_prot_guard_type, nullptr);
device_attribute dev_attr_host_reset = __ATTR(host_reset, 0200, nullptr, store_host_reset);

// A new host attribute has to be listed here to appear in sysfs; defining it above is not enough.
// The null entry ends the list.
attribute *scsi_sysfs_shost_attrs[] = {
	&dev_attr_unique_id.attr,      &dev_attr_host_busy.attr,         &dev_attr_cmd_per_lun.attr,
	&dev_attr_can_queue.attr,      &dev_attr_sg_tablesize.attr,      &dev_attr_sg_prot_tablesize.attr,
	&dev_attr_unchecked_isa_dma.attr, &dev_attr_proc_name.attr,      &dev_attr_scan.attr,
	&dev_attr_hstate.attr,         &dev_attr_supported_mode.attr,    &dev_attr_active_mode.attr,
	&dev_attr_prot_capabilities.attr, &dev_attr_prot_guard_type.attr, &dev_attr_host_reset.attr,
	nullptr,
};
attribute_group scsi_shost_attr_group = {.name = nullptr, .is_visible = nullptr, .attrs = scsi_sysfs_shost_attrs};

// Called for each unit being added, but it registers the target only while that is still
// STARGET_CREATED; for later units it returns 0 at once. The state changes only after device_add
// succeeds, so after a failure the next unit tries again.
int scsi_target_add(scsi_target *starget)
{
	if (starget->state != STARGET_CREATED)
		return 0;
	int error = device_add(&starget->dev);
	if (error) {
		dev_printk(KERN_ERR, &starget->dev, "target device_add failed, error %d\n", error);
		return error;
	}
	transport_add_device(&starget->dev);
	starget->state = STARGET_RUNNING;
	return 0;
}

} // namespace

bus_type scsi_bus_type = {
	.name = "scsi",
	.match = scsi_bus_match,
	.uevent = scsi_bus_uevent,
};
EXPORT_SYMBOL_GPL(scsi_bus_type);

const attribute_group *scsi_sysfs_shost_attr_groups[] = {&scsi_shost_attr_group, nullptr};

// The bus also carries hosts and targets, so this check belongs before a to_scsi_device on a
// device of unknown kind; that conversion is plain pointer arithmetic and would not notice a wrong
// type.
bool scsi_is_sdev_device(const device *dev) { return dev->type == &scsi_dev_type; }
EXPORT_SYMBOL(scsi_is_sdev_device);

// Either both the bus and the class are registered or neither is: if the class fails, the bus is
// taken back and the class error returned.
int scsi_sysfs_register()
{
	int error = bus_register(&scsi_bus_type);
	if (!error) {
		error = class_register(&sdev_class);
		if (error)
			bus_unregister(&scsi_bus_type);
	}
	return error;
}

// Undoes scsi_sysfs_register in reverse order.
void scsi_sysfs_unregister()
{
	class_unregister(&sdev_class);
	bus_unregister(&scsi_bus_type);
}

int scsi_register_driver(device_driver *drv)
{
	// Must be set before driver_register, which uses drv->bus to find the devices to try the
	// driver on.
	drv->bus = &scsi_bus_type;
	return driver_register(drv);
}
EXPORT_SYMBOL(scsi_register_driver);

int scsi_register_interface(class_interface *intf)
{
	// As with the bus of a driver, the class has to be filled in before registration looks at it.
	intf->cls = &sdev_class;
	return class_interface_register(intf);
}
EXPORT_SYMBOL(scsi_register_interface);

// Prepares the two devices embedded in a unit, sdev_gendev for the bus and sdev_dev for the class,
// and puts the unit on the lists of its target and host. Nothing shows in sysfs until
// scsi_sysfs_add_sdev. Host 2, channel 0, id 1, lun 0 gives both devices the name "2:0:1:0".
void scsi_sysfs_device_initialize(scsi_device *sdev)
{
	Scsi_Host *shost = sdev->host;
	scsi_target *starget = sdev->sdev_target;
	device_initialize(&sdev->sdev_gendev);
	sdev->sdev_gendev.bus = &scsi_bus_type;
	sdev->sdev_gendev.type = &scsi_dev_type;
	dev_set_name(&sdev->sdev_gendev, "%d:%d:%d:%d", shost->host_no, sdev->channel, sdev->id, sdev->lun);
	device_initialize(&sdev->sdev_dev);
	// The class device holds its own reference on sdev_gendev, so the unit's memory outlasts the
	// class device embedded in it. scsi_device_cls_release drops it.
	sdev->sdev_dev.parent = get_device(&sdev->sdev_gendev);
	sdev->sdev_dev.cls = &sdev_class;
	dev_set_name(&sdev->sdev_dev, "%d:%d:%d:%d", shost->host_no, sdev->channel, sdev->id, sdev->lun);
	sdev->scsi_level = starget->scsi_level;
	transport_setup_device(&sdev->sdev_gendev);
	// From here on others can find the unit by walking the lists, so this comes after both devices
	// are initialised.
	unsigned long flags = scsi_host_lock_irqsave(shost);
	list_add_tail(&sdev->same_target_siblings, &starget->devices);
	list_add_tail(&sdev->siblings, &shost->__devices);
	scsi_host_unlock_irqrestore(shost, flags);
}

// Makes an initialised unit visible from the top down: the target, the bus device, then the class
// device beneath it. is_visible records how far this got, and __scsi_remove_device chooses its
// teardown by it.
int scsi_sysfs_add_sdev(scsi_device *sdev)
{
	scsi_target *starget = sdev->sdev_target;
	Scsi_Host *shost = sdev->host;
	int error = scsi_device_set_state(sdev, SDEV_RUNNING);
	if (error)
		return error;
	error = scsi_target_add(starget);
	if (error)
		return error;
	transport_configure_device(&starget->dev);

	error = device_add(&sdev->sdev_gendev);
	if (error) {
		dev_printk(KERN_INFO, &sdev->sdev_gendev, "failed to add device: %d\n", error);
		return error;
	}
	error = device_add(&sdev->sdev_dev);
	if (error) {
		dev_printk(KERN_INFO, &sdev->sdev_gendev, "failed to add class device: %d\n", error);
		// Takes back the first device_add. is_visible has not been set yet, so a later removal
		// will not try to delete these devices again.
		device_del(&sdev->sdev_gendev);
		return error;
	}
	transport_add_device(&sdev->sdev_gendev);
	// Failures below this line return an error with both devices still registered; removing the
	// unit then goes through the full teardown.
	sdev->is_visible = 1;

	if (shost->hostt->change_queue_depth) {
		device_create_file(&sdev->sdev_gendev, &sdev_attr_queue_depth_rw);
		error = device_create_file(&sdev->sdev_gendev, &sdev_attr_queue_ramp_up_period);
	} else {
		error = device_create_file(&sdev->sdev_gendev, &dev_attr_queue_depth);
	}
	if (error)
		return error;
	// The file is writable only if the template has change_queue_type, the hook
	// sdev_store_queue_type_rw depends on.
	error = device_create_file(&sdev->sdev_gendev, shost->hostt->change_queue_type ? &sdev_attr_queue_type_rw
										: &dev_attr_queue_type);
	if (error)
		return error;
	// Extra files from the host driver are optional; the array must end with a null pointer. Files
	// created before a failure stay until the device is deleted.
	if (shost->hostt->sdev_attrs)
		for (int i = 0; shost->hostt->sdev_attrs[i]; i++) {
			error = device_create_file(&sdev->sdev_gendev, shost->hostt->sdev_attrs[i]);
			if (error)
				return error;
		}
	return 0;
}

// Callers hold the host's scan_mutex. The unit goes out of sight first, then its queue and work
// are shut down, the host driver is told through slave_destroy, and the initial reference is
// dropped last. The memory goes only when other holders have let go too.
void __scsi_remove_device(scsi_device *sdev)
{
	device *dev = &sdev->sdev_gendev;
	if (sdev->is_visible) {
		// If the state may not change to SDEV_CANCEL, nothing is torn down and no reference is
		// dropped.
		if (scsi_device_set_state(sdev, SDEV_CANCEL) != 0)
			return;
		// The class device is a child of sdev_gendev, so it goes before its parent.
		device_unregister(&sdev->sdev_dev);
		transport_remove_device(dev);
		device_del(dev);
	} else {
		// The class device was initialised but is not registered, so dropping its reference is
		// enough; its release then gives back the one on sdev_gendev.
		put_device(&sdev->sdev_dev);
	}
	scsi_device_set_state(sdev, SDEV_DEL);
	blk_cleanup_queue(sdev->request_queue);
	// requeue_work is part of sdev, so it must be stopped before slave_destroy and the final put
	// can take away what it works on.
	cancel_work_sync(&sdev->requeue_work);
	if (sdev->host->hostt->slave_destroy)
		sdev->host->hostt->slave_destroy(sdev);
	transport_destroy_device(dev);
	put_device(dev);
}

// For callers that do not hold scan_mutex. Calling it with the mutex held would deadlock; such
// code uses __scsi_remove_device.
void scsi_remove_device(scsi_device *sdev)
{
	Scsi_Host *shost = sdev->host;
	mutex_lock(&shost->scan_mutex);
	__scsi_remove_device(sdev);
	mutex_unlock(&shost->scan_mutex);
}
EXPORT_SYMBOL(scsi_remove_device);

namespace {

// Removes the units that share the target's channel and id. Removal sleeps, so the host lock is
// dropped around it, and the reference from scsi_device_get keeps the unit valid meanwhile.
void __scsi_remove_target(scsi_target *starget)
{
	Scsi_Host *shost = dev_to_shost(starget->dev.parent);
restart:
	unsigned long flags = scsi_host_lock_irqsave(shost);
	scsi_device *sdev;
	list_for_each_entry(sdev, &shost->__devices, siblings) {
		// A unit that scsi_device_get refuses is passed over. The loop ends when each matching
		// unit has either left the list or is refused here.
		if (sdev->channel != starget->channel || sdev->id != starget->id || scsi_device_get(sdev))
			continue;
		scsi_host_unlock_irqrestore(shost, flags);
		scsi_remove_device(sdev);
		scsi_device_put(sdev);
		// The list may have changed while the lock was dropped, so the old position cannot be
		// trusted and the walk starts again.
		goto restart;
	}
	scsi_host_unlock_irqrestore(shost, flags);
}

} // namespace

void scsi_remove_target(device *dev)
{
	/* dev is a target, or the device its targets hang from: the host's own among them. */
	Scsi_Host *shost = dev_to_shost(dev);
	scsi_target *last = nullptr;
	/*
	 * One walk: the target in hand keeps its place on the list through
	 * the reap reference taken on it, so the walk goes on from it, and the
	 * one before is let go only then. Starting again from the head would
	 * take up every target still held elsewhere, again and again.
	 */
	unsigned long flags = scsi_host_lock_irqsave(shost);
	scsi_target *starget;
	list_for_each_entry(starget, &shost->__targets, siblings) {
		if (starget->state == STARGET_DEL)
			continue;
		if (starget->dev.parent == dev || &starget->dev == dev) {
			// Taken while the lock is still held, so the target cannot go away between being found
			// and being removed.
			starget->reap_ref++;
			scsi_host_unlock_irqrestore(shost, flags);
			if (last)
				scsi_target_reap(last);
			// With targets A and B under dev, A is pinned and its units removed; then B is pinned,
			// and only after that is A reaped.
			last = starget;
			__scsi_remove_target(starget);
			flags = scsi_host_lock_irqsave(shost);
		}
	}
	scsi_host_unlock_irqrestore(shost, flags);
	// The last target handled has no successor to trigger its reap, so its reference is given back
	// here, outside the lock.
	if (last)
		scsi_target_reap(last);
}
EXPORT_SYMBOL(scsi_remove_target);

// The driver's own host files come first. If one cannot be created, the function returns before
// the transport is involved, and files already made stay in place.
int scsi_sysfs_add_host(Scsi_Host *shost)
{
	if (shost->hostt->shost_attrs)
		for (int i = 0; shost->hostt->shost_attrs[i]; i++) {
			int error = device_create_file(&shost->shost_dev, shost->hostt->shost_attrs[i]);
			if (error)
				return error;
		}
	// The transport calls follow a fixed order: set up, add, then configure what has been added.
	transport_setup_device(&shost->shost_gendev);
	transport_add_device(&shost->shost_gendev);
	transport_configure_device(&shost->shost_gendev);
	return 0;
}
