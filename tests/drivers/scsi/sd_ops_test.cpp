/*
 * The SCSI disk as user space meets it: opening empty and removable
 * units with the door lock, geometry, the attribute texts and writes of
 * the scsi_disk class device; shutdown, suspend and resume with their
 * cache flushes and START STOP UNIT; and other device types refused.
 */
#include <qarno/errno.h>
#include <qarno/hdreg.h>
#include <qarno/ktest.h>
#include <qarno/pm.h>
#include <qarno/scsicam.h>
#include <qarno/start_kernel.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_cmnd.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_host.h>
#include <qarno/scsi/sd.h>
#include "tests/block/partitions/part_images.h"
#include "tests/drivers/scsi/sd_fixture.h"

namespace {

/* START STOP UNIT and ALLOW MEDIUM REMOVAL succeed; SYNCHRONIZE CACHE fails while sync_fails is set. */
struct unit_state {
	bool sync_fails;
	u8 last_start_stop;
	u8 last_removal;
	int selects;
	u8 selected[32];
};

int answer_power(sim::scsi_unit *u, scsi_cmnd *c)
{
	auto *s = static_cast<unit_state *>(u->answer_data);
	switch (c->cmnd[0]) {
	case START_STOP:
		s->last_start_stop = c->cmnd[4];
		return SAM_STAT_GOOD;
	case ALLOW_MEDIUM_REMOVAL:
		s->last_removal = c->cmnd[4];
		return SAM_STAT_GOOD;
	case SYNCHRONIZE_CACHE:
		return s->sync_fails ? sim::scsi_unit_check(u, c, HARDWARE_ERROR, 0x44, 0) : -1;
	case MODE_SELECT:
		s->selects++;
		sim::scsi_unit_data_out(c, s->selected, sizeof(s->selected));
		return SAM_STAT_GOOD;
	}
	return -1;
}

device_attribute *attr(const char *name)
{
	for (device_attribute *a = sd_disk_attrs; a->attr.name; a++)
		if (!strcmp(a->attr.name, name))
			return a;
	return nullptr;
}

const char *show(sdt::rig &r, const char *name)
{
	static char buf[64];
	device_attribute *a = attr(name);
	buf[0] = '\0';
	if (a && a->show(&r.sdkp->dev, a, buf) < 0)
		return "";
	return buf;
}

ssize_t store(sdt::rig &r, const char *name, const char *text)
{
	device_attribute *a = attr(name);
	return a->store(&r.sdkp->dev, a, text, strlen(text));
}

void manage_start_stop(scsi_device *sdev) { sdev->manage_start_stop = 1; }

/* A unit with start/stop management whose flushes and START STOP UNIT s records. */
sdt::opts power_unit(unit_state *s)
{
	sdt::opts o;
	o.answer = answer_power;
	o.answer_data = s;
	o.prepare = manage_start_stop;
	return o;
}

} // namespace

KTEST(scsi_sd_ops, other_types_are_refused_and_optical_units_wait_longer)
{
	simscsi::rig cd;
	KT_ASSERT_NOT_NULL(cd.sdev(1));
	KT_EXPECT_EQ(sd_probe(&cd.sdev(1)->sdev_gendev), -ENODEV);
	sdt::opts o;
	o.prepare = [](scsi_device *sdev) {
		sdev->type = TYPE_MOD;
		sdev->request_queue->rq_timeout = 0;
	};
	sdt::rig r(o);
	KT_ASSERT_NOT_NULL(r.sdkp);
	KT_EXPECT_EQ(r.sdev->request_queue->rq_timeout, 75000u);
}

KTEST(scsi_sd_ops, removable_units_lock_while_open_and_need_a_medium)
{
	unit_state s = {};
	sdt::opts o;
	o.removable = true;
	o.answer = answer_power;
	o.answer_data = &s;
	{
		sdt::rig r(o);
		KT_ASSERT_NOT_NULL(r.sdkp);
		KT_EXPECT_EQ(r.disk()->flags & GENHD_FL_REMOVABLE, GENHD_FL_REMOVABLE);
		KT_EXPECT_EQ(r.disk()->events, DISK_EVENT_MEDIA_CHANGE);
		KT_EXPECT_TRUE(r.logged("[sda] Attached SCSI removable disk\n"));
		int from = r.seen();
		block_device *a = sdt::open(r.disk(), 0, FMODE_READ);
		KT_ASSERT_NOT_NULL(a);
		KT_EXPECT_EQ(r.count(from, ALLOW_MEDIUM_REMOVAL), 1);
		KT_EXPECT_EQ(s.last_removal, 1);
		KT_EXPECT_TRUE(r.sdev->locked);
		block_device *b = sdt::open(r.disk(), 0, FMODE_READ);
		KT_ASSERT_NOT_NULL(b);
		blkdev_put(a, FMODE_READ);
		KT_EXPECT_EQ(r.count(from, ALLOW_MEDIUM_REMOVAL), 1);
		blkdev_put(b, FMODE_READ);
		KT_EXPECT_EQ(r.count(from, ALLOW_MEDIUM_REMOVAL), 2);
		KT_EXPECT_EQ(s.last_removal, 0);
		KT_EXPECT_FALSE(r.sdev->locked);
	}
	o.bytes = 0;
	sdt::rig r(o);
	KT_ASSERT_NOT_NULL(r.sdkp);
	KT_EXPECT_EQ(r.sdkp->media_present, 0u);
	KT_EXPECT_EQ(get_capacity(r.disk()), 0u);
	int err = 0;
	KT_EXPECT_NULL(sdt::open(r.disk(), 0, FMODE_READ, &err));
	KT_EXPECT_EQ(err, -ENOMEDIUM);
	block_device *nd = sdt::open(r.disk(), 0, FMODE_READ | sdt::MODE_NDELAY, &err);
	KT_EXPECT_EQ(err, 0);
	if (nd)
		blkdev_put(nd, FMODE_READ | sdt::MODE_NDELAY);
}

namespace {

int bios_calls, bios_geom[3];
u64 bios_capacity;

int fake_bios_param(scsi_device *, block_device *, u64 capacity, int geom[])
{
	bios_calls++;
	bios_capacity = capacity;
	memcpy(bios_geom, geom, sizeof(bios_geom));
	geom[0] = 16, geom[1] = 63, geom[2] = 1234;
	return 0;
}

void load_mbr(int fd)
{
	const part_image &img = part_img_mbr;
	host::ftruncate(fd, 0);
	host::ftruncate(fd, img.sectors * 512);
	for (u32 i = 0; i < img.stored; i++)
		host::pwrite(fd, img.data + size_t(i) * 512, 512, u64(img.index[i]) * 512);
}

} // namespace

KTEST(scsi_sd_ops, geometry_comes_from_the_host_or_the_partition_table)
{
	sdt::opts o;
	o.bytes = part_img_mbr.sectors * 512;
	o.load = load_mbr;
	sdt::rig r(o);
	KT_ASSERT_NOT_NULL(r.sdkp);
	block_device *bdev = sdt::open(r.disk(), 0, FMODE_READ);
	KT_ASSERT_NOT_NULL(bdev);
	hd_geometry geo = {};
	/* Without a host rule the partition table's geometry is asked for (scsicam's own suite checks its answers). */
	int ip[3] = {};
	KT_ASSERT_EQ(scsicam_bios_param(bdev, get_capacity(r.disk()), ip), 0);
	KT_EXPECT_EQ(ioctl_by_bdev(bdev, HDIO_GETGEO, reinterpret_cast<unsigned long>(&geo)), 0);
	KT_EXPECT_EQ(geo.heads, ip[0]);
	KT_EXPECT_EQ(geo.sectors, ip[1]);
	KT_EXPECT_EQ(geo.cylinders, ip[2]);
	/* A host with its own rule gets the starting values and has the last word. */
	r.m->shost->hostt->bios_param = fake_bios_param;
	KT_EXPECT_EQ(ioctl_by_bdev(bdev, HDIO_GETGEO, reinterpret_cast<unsigned long>(&geo)), 0);
	r.m->shost->hostt->bios_param = nullptr;
	KT_EXPECT_EQ(bios_calls, 1);
	KT_EXPECT_EQ(bios_capacity, 16384u);
	KT_EXPECT_EQ(bios_geom[0], 64);
	KT_EXPECT_EQ(bios_geom[1], 32);
	KT_EXPECT_EQ(bios_geom[2], 8);
	KT_EXPECT_EQ(geo.heads, 16);
	KT_EXPECT_EQ(geo.sectors, 63);
	KT_EXPECT_EQ(geo.cylinders, 1234);
	blkdev_put(bdev, FMODE_READ);
}

KTEST(scsi_sd_ops, attribute_texts)
{
	sdt::rig r({});
	KT_ASSERT_NOT_NULL(r.sdkp);
	static const struct {
		const char *name, *text;
	} texts[] = {
		{"cache_type", "write back\n"}, {"FUA", "0\n"}, {"allow_restart", "0\n"}, {"manage_start_stop", "0\n"},
		{"protection_type", "0\n"}, {"protection_mode", "none\n"}, {"app_tag_own", "0\n"},
		{"thin_provisioning", "0\n"}, {"provisioning_mode", "full\n"}, {"max_write_same_blocks", "65535\n"},
		{"max_medium_access_timeouts", "2\n"},
	};
	for (const auto &t : texts)
		KT_EXPECT_STREQ(show(r, t.name), t.text);
	static const struct {
		const char *name;
		unsigned mode;
	} modes[] = {{"cache_type", 0644}, {"FUA", 0444}, {"allow_restart", 0644}, {"manage_start_stop", 0644},
		     {"protection_type", 0644}, {"protection_mode", 0444}, {"app_tag_own", 0444},
		     {"thin_provisioning", 0444}, {"provisioning_mode", 0644}, {"max_write_same_blocks", 0644},
		     {"max_medium_access_timeouts", 0644}};
	int i = 0;
	for (device_attribute *a = sd_disk_attrs; a->attr.name; a++, i++) {
		KT_ASSERT_LT(i, 11);
		KT_EXPECT_STREQ(a->attr.name, modes[i].name);
		KT_EXPECT_EQ(unsigned(a->attr.mode), modes[i].mode);
	}
	KT_EXPECT_EQ(i, 11);
}

KTEST(scsi_sd_ops, attribute_writes)
{
	unit_state s = {};
	sdt::opts o;
	o.answer = answer_power;
	o.answer_data = &s;
	sdt::rig r(o);
	KT_ASSERT_NOT_NULL(r.sdkp);

	/* cache_type: MODE SELECT with WCE set and RCD clear, then the page read again. */
	KT_EXPECT_EQ(store(r, "cache_type", "write back"), -EINVAL);
	int from = r.seen();
	KT_EXPECT_EQ(store(r, "cache_type", "write back\n"), 11);
	KT_EXPECT_EQ(s.selects, 1);
	const sim::scsi_seen *sel = r.find(from, MODE_SELECT);
	KT_ASSERT_NOT_NULL(sel);
	KT_EXPECT_EQ(sel->cdb[1], 0x10); /* PF, not saved */
	/* The header sent is zeroed by the mid layer; the caching page follows it. */
	KT_EXPECT_EQ(s.selected[4] & 0x3f, 0x08);
	KT_EXPECT_EQ(s.selected[6] & 0x05, 0x04);
	KT_EXPECT_GT(r.count(from, MODE_SENSE), 1);

	/* "temporary": the flags change, nothing is sent, and revalidation keeps them. */
	from = r.seen();
	KT_EXPECT_EQ(store(r, "cache_type", "temporary write through\n"), 24);
	KT_EXPECT_EQ(r.seen(), from);
	KT_EXPECT_STREQ(show(r, "cache_type"), "write through\n");
	revalidate_disk(r.disk());
	KT_EXPECT_STREQ(show(r, "cache_type"), "write through\n");

	static const struct {
		const char *name, *text;
		ssize_t ret;
		const char *after;
	} rows[] = {
		{"provisioning_mode", "unmap", 5, "unmap\n"},
		{"provisioning_mode", "unmap\n", -EINVAL, "unmap\n"},
		{"provisioning_mode", "full", -EINVAL, "unmap\n"},
		{"provisioning_mode", "writesame_10", 12, "writesame_10\n"},
		{"protection_type", "7", 1, "0\n"},
		{"protection_type", "2", 1, "2\n"},
		{"protection_type", "x", -EINVAL, "2\n"},
		{"max_write_same_blocks", "9000000", 7, "65535\n"},
		{"max_write_same_blocks", "100", 3, "100\n"},
		{"max_medium_access_timeouts", "5", 1, "5\n"},
		{"allow_restart", "3", 1, "1\n"},
		{"manage_start_stop", "2", 1, "0\n"},
	};
	for (const auto &w : rows) {
		KT_EXPECT_EQ(store(r, w.name, w.text), w.ret);
		KT_EXPECT_STREQ(show(r, w.name), w.after);
	}
	KT_EXPECT_EQ(r.sdev->request_queue->limits.max_write_same_sectors, 100u);
	KT_EXPECT_EQ(store(r, "max_write_same_blocks", "0"), 1);
	KT_EXPECT_TRUE(r.sdev->no_write_same);
	KT_EXPECT_EQ(r.sdev->request_queue->limits.max_write_same_sectors, 0u);
	revalidate_disk(r.disk());
	KT_EXPECT_EQ(r.sdev->request_queue->limits.max_write_same_sectors, 0u);
}

KTEST(scsi_sd_ops, shutdown_suspend_and_resume)
{
	unit_state s = {};
	sdt::rig r(power_unit(&s));
	KT_ASSERT_NOT_NULL(r.sdkp);
	device *dev = &r.sdev->sdev_gendev;
	system_states saved = system_state;

	/* A restart flushes the cache but leaves the disk spinning; a power-off stops it too. */
	int from = r.seen();
	system_state = SYSTEM_RESTART;
	sd_shutdown(dev);
	KT_EXPECT_EQ(r.count(from, SYNCHRONIZE_CACHE), 1);
	KT_EXPECT_EQ(r.count(from, START_STOP), 0);
	from = r.seen();
	system_state = SYSTEM_POWER_OFF;
	sd_shutdown(dev);
	system_state = saved;
	KT_EXPECT_EQ(r.count(from, SYNCHRONIZE_CACHE), 1);
	KT_EXPECT_EQ(r.count(from, START_STOP), 1);
	KT_EXPECT_EQ(s.last_start_stop, 0);
	KT_EXPECT_TRUE(r.logged("[sda] Stopping disk\n"));

	/* Resume starts it, with a power condition when the unit wants one. */
	r.sdev->start_stop_power_condition = 1;
	KT_EXPECT_EQ(sd_resume(dev), 0);
	KT_EXPECT_EQ(s.last_start_stop, 0x11);
	KT_EXPECT_EQ(sd_suspend(dev), 0);
	KT_EXPECT_EQ(s.last_start_stop, 0x30);
	r.sdev->start_stop_power_condition = 0;

	/* A flush failing three times fails the suspend before any stop. */
	s.sync_fails = true;
	from = r.seen();
	KT_EXPECT_EQ(sd_suspend(dev), -EIO);
	s.sync_fails = false;
	KT_EXPECT_EQ(r.count(from, START_STOP), 0);
	KT_EXPECT_GE(r.count(from, SYNCHRONIZE_CACHE), 3);

	/* Without start/stop management, resume sends nothing. */
	r.sdev->manage_start_stop = 0;
	from = r.seen();
	KT_EXPECT_EQ(sd_resume(dev), 0);
	KT_EXPECT_EQ(r.seen(), from);
}

/*
 * The device model's calls reach the disk's operations: suspend,
 * hibernation's power-off and runtime suspend flush and stop it, the
 * ways back start it, and freeze and thaw, which the disk has no
 * operation for, send nothing; a failed flush fails the suspend.
 */
KTEST(scsi_sd_ops, power_transitions_run_through_the_device_model)
{
	unit_state s = {};
	sdt::rig r(power_unit(&s));
	KT_ASSERT_NOT_NULL(r.sdkp);
	device *dev = &r.sdev->sdev_gendev;
	const struct {
		const char *what;
		int (*call)(device *dev);
		int syncs, start_stops;
		u8 last_start_stop;
	} steps[] = {
		{"suspend", [](device *d) { return device_pm_suspend(d, {PM_EVENT_SUSPEND}); }, 1, 1, 0},
		{"resume", [](device *d) { return device_pm_resume(d, {PM_EVENT_SUSPEND}); }, 0, 1, 1},
		{"freeze", [](device *d) { return device_pm_suspend(d, {PM_EVENT_FREEZE}); }, 0, 0, 0xff},
		{"thaw", [](device *d) { return device_pm_resume(d, {PM_EVENT_FREEZE}); }, 0, 0, 0xff},
		{"poweroff", [](device *d) { return device_pm_suspend(d, {PM_EVENT_HIBERNATE}); }, 1, 1, 0},
		{"restore", [](device *d) { return device_pm_resume(d, {PM_EVENT_HIBERNATE}); }, 0, 1, 1},
		{"runtime suspend", device_pm_runtime_suspend, 1, 1, 0},
		{"runtime resume", device_pm_runtime_resume, 0, 1, 1},
	};
	for (const auto &step : steps) {
		printk(KERN_INFO "power transition: %s\n", step.what);
		s.last_start_stop = 0xff;
		int from = r.seen();
		KT_EXPECT_EQ(step.call(dev), 0);
		KT_EXPECT_EQ(r.count(from, SYNCHRONIZE_CACHE), step.syncs);
		KT_EXPECT_EQ(r.count(from, START_STOP), step.start_stops);
		KT_EXPECT_EQ(s.last_start_stop, step.last_start_stop);
	}
	s.sync_fails = true;
	int from = r.seen();
	KT_EXPECT_EQ(device_pm_suspend(dev, {PM_EVENT_SUSPEND}), -EIO);
	s.sync_fails = false;
	KT_EXPECT_EQ(r.count(from, START_STOP), 0);
}
