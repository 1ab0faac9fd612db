/*
 * Units and hosts of the model in sysfs: the layout under /sys/bus/scsi
 * and /sys/class/scsi_host, the attribute texts, and the writes that
 * change state, delete, scan and reset.
 */
#include <qarno/blkdev.h>
#include <qarno/delay.h>
#include <qarno/jiffies.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_driver.h>
#include <qarno/scsi/scsi_host.h>
#include "drivers/scsi/scsi_priv.h"
#include "tests/ktest/exported.h"
#include "tests/drivers/scsi/sim_scsi.h"
#include "tests/fs/sysfs/sysfs_fixture.h"

using simscsi::rig;

namespace {

// Both buffers are shared by the helpers below and the tests, so a returned path or text holds
// only until the next helper call; use or compare it before asking for another.
char tpath[128], buf[256];

const char *unit_path(scsi_device *sdev, const char *name)
{
	// Channel is fixed at 0. For host 3, id 1, LUN 0 and "type" this gives
	// /sys/bus/scsi/devices/3:0:1:0/type. The numbers are read from the unit, so it must still
	// exist.
	snprintf(tpath, sizeof(tpath), "/sys/bus/scsi/devices/%u:0:%u:%u/%s", sdev->host->host_no, sdev->id, sdev->lun,
		 name);
	return tpath;
}

const char *unit_text(scsi_device *sdev, const char *name)
{
	// A failed read becomes an empty text; otherwise the text of the previous read would still be
	// in buf and could match by accident.
	if (sysfst::read_file(unit_path(sdev, name), buf, sizeof(buf)) < 0)
		buf[0] = 0;
	return buf;
}

const char *host_path(Scsi_Host *shost, const char *name)
{
	snprintf(tpath, sizeof(tpath), "/sys/class/scsi_host/host%u/%s", shost->host_no, name);
	return tpath;
}

const char *host_text(Scsi_Host *shost, const char *name)
{
	if (sysfst::read_file(host_path(shost, name), buf, sizeof(buf)) < 0)
		buf[0] = 0;
	return buf;
}

/* The unit at id, LUN of the host once a deferred removal has run (null when gone). */
scsi_device *settled(Scsi_Host *shost, unsigned id, unsigned lun)
{
	// Up to 1000 passes with a sleep of 1 ms between them. A unit that cannot be looked up ends
	// the wait at once.
	for (int i = 0; i < 1000; i++) {
		scsi_device *sdev = scsi_device_lookup(shost, 0, id, lun);
		if (!sdev)
			return nullptr;
		scsi_device_put(sdev);
		// A unit whose removal is still pending can look running, so that state is believed only
		// from i = 21, after 21 sleeps. A unit that stays therefore costs at least 21 ms.
		if (sdev->sdev_state == SDEV_RUNNING && i > 20)
			return sdev;
		msleep(1);
	}
	return scsi_device_lookup(shost, 0, id, lun);
}

// Neither is cleared between uses: the total of 2 that host_attribute_texts expects counts from
// the start of the program.
int resets, reset_type;
int count_reset(Scsi_Host *, int type)
{
	resets++;
	reset_type = type;
	return 0;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, scsi_sysfs, unit_attribute_texts)
{
	// Declared before the rig and so destroyed after it; the other sysfs tests keep the same
	// order.
	sysfst::mounted s;
	KT_ASSERT_EQ(s.err, 0l);
	rig r;
	KT_ASSERT_NOT_NULL(r.m);
	scsi_device *disk = r.sdev(0), *cd = r.sdev(1);
	// Texts are compared whole, padding included: vendor fills 8 characters and model 16 before
	// the newline. The files of mode 0200 expect "", which is also what unit_text gives when a
	// read fails.
	struct {
		scsi_device *sdev;
		const char *name, *text;
		int mode;
	} const cases[] = {
		{disk, "type", "0\n", 0444},
		{cd, "type", "5\n", 0444},
		{disk, "scsi_level", "6\n", 0444},
		{disk, "vendor", "QARNO   \n", 0444},
		{disk, "model", "SIM DISK        \n", 0444},
		{cd, "model", "SIM CD-ROM      \n", 0444},
		{disk, "rev", "0001\n", 0444},
		{disk, "state", "running\n", 0644},
		{disk, "device_blocked", "0\n", 0444},
		{disk, "iocounterbits", "32\n", 0444},
		{cd, "modalias", "scsi:t-0x05\n", 0444},
		{disk, "evt_media_change", "0\n", 0444},
		/* A host without change_queue_depth: read-only, and no ramp-up file. */
		{disk, "queue_depth", "2\n", 0444},
		{disk, "queue_type", "none\n", 0444},
		{disk, "rescan", "", 0200},
		{disk, "delete", "", 0200},
	};
	for (const auto &c : cases) {
		KT_EXPECT_STREQ(unit_text(c.sdev, c.name), c.text);
		KT_EXPECT_EQ(sysfst::mode_of(unit_path(c.sdev, c.name)), c.mode);
	}
	KT_EXPECT_EQ(sysfst::mode_of(unit_path(disk, "queue_ramp_up_period")), -ENOENT);

	/* Counters are signed 32-bit values widened. */
	unsigned saved = disk->iorequest_cnt;
	// 2147483648 is 0x80000000, which is negative as a signed 32-bit value; widening it to 64 bits
	// copies the sign bit into the upper half, hence the eight leading f digits.
	disk->iorequest_cnt = 2147483648u;
	KT_EXPECT_STREQ(unit_text(disk, "iorequest_cnt"), "0xffffffff80000000\n");
	disk->iorequest_cnt = saved;
	disk->ioerr_cnt = 5;
	KT_EXPECT_STREQ(unit_text(disk, "ioerr_cnt"), "0x5\n");

	/* The class device and the target sit where user space looks for them. */
	snprintf(tpath, sizeof(tpath), "/sys/class/scsi_device/%u:0:1:0", cd->host->host_no);
	// mode_of gives a negative errno for a missing path, so zero or more means only that the entry
	// exists; its mode is not checked.
	KT_EXPECT_EQ(sysfst::mode_of(tpath) >= 0, true);
	snprintf(tpath, sizeof(tpath), "/sys/bus/scsi/devices/target%u:0:1", cd->host->host_no);
	KT_EXPECT_EQ(sysfst::mode_of(tpath) >= 0, true);
	snprintf(tpath, sizeof(tpath), "/sys/bus/scsi/devices/host%u", cd->host->host_no);
	KT_EXPECT_EQ(sysfst::mode_of(tpath) >= 0, true);
}

KTEST_AT(KT_STAGE_MOUNTS, scsi_sysfs, unit_writes)
{
	sysfst::mounted s;
	KT_ASSERT_EQ(s.err, 0l);
	rig r;
	KT_ASSERT_NOT_NULL(r.m);
	scsi_device *disk = r.sdev(0);
	// A state name must end in exactly one newline: none and two are both refused. An accepted
	// write returns its full length, 8 for "offline\n".
	KT_EXPECT_EQ(sysfst::write_file(unit_path(disk, "state"), "offline"), -EINVAL);
	KT_EXPECT_EQ(sysfst::write_file(unit_path(disk, "state"), "offline\n\n"), -EINVAL);
	KT_EXPECT_EQ(sysfst::write_file(unit_path(disk, "state"), "bogus\n"), -EINVAL);
	KT_EXPECT_EQ(sysfst::write_file(unit_path(disk, "state"), "offline\n"), 8l);
	KT_EXPECT_EQ(disk->sdev_state, SDEV_OFFLINE);
	// Back to running, which also shows that offline set through this file can be undone through
	// it.
	KT_EXPECT_EQ(sysfst::write_file(unit_path(disk, "state"), "running\n"), 8l);
	KT_EXPECT_STREQ(unit_text(disk, "state"), "running\n");

	KT_EXPECT_EQ(sysfst::write_file(unit_path(disk, "timeout"), "45\n"), 3l);
	KT_EXPECT_STREQ(unit_text(disk, "timeout"), "45\n");
	// The file speaks in seconds while the queue keeps jiffies, so 45 must arrive as 45 * HZ.
	KT_EXPECT_EQ(disk->request_queue->rq_timeout, unsigned(45 * HZ));

	/* evt_media_change shows the event bit; its mode lets nobody write it. */
	disk->supported_events = 1ul << SDEV_EVT_MEDIA_CHANGE;
	KT_EXPECT_STREQ(unit_text(disk, "evt_media_change"), "1\n");
	KT_EXPECT_EQ(sysfst::write_file(unit_path(disk, "evt_media_change"), "0\n"), -EACCES);
	disk->supported_events = 0;
}

KTEST_AT(KT_STAGE_MOUNTS, scsi_sysfs, host_attribute_texts)
{
	sysfst::mounted s;
	KT_ASSERT_EQ(s.err, 0l);
	rig r;
	KT_ASSERT_NOT_NULL(r.m);
	Scsi_Host *shost = r.m->shost;
	struct {
		const char *name, *text;
		int mode;
	} const cases[] = {
		{"unique_id", "0\n", 0444},      {"host_busy", "0\n", 0444},        {"cmd_per_lun", "2\n", 0444},
		{"can_queue", "4\n", 0444},      {"sg_tablesize", "128\n", 0444},   {"sg_prot_tablesize", "0\n", 0444},
		{"unchecked_isa_dma", "0\n", 0444}, {"proc_name", "scsi_sim\n", 0444}, {"scan", "", 0200},
		{"state", "running\n", 0644},    {"supported_mode", "Initiator\n", 0644},
		{"active_mode", "Initiator\n", 0644}, {"prot_capabilities", "0\n", 0444},
		{"prot_guard_type", "0\n", 0444}, {"host_reset", "", 0200},
	};
	for (const auto &c : cases) {
		KT_EXPECT_STREQ(host_text(shost, c.name), c.text);
		KT_EXPECT_EQ(sysfst::mode_of(host_path(shost, c.name)), c.mode);
	}
	// supported_mode is read from the host template and is a mask, its names joined by ", ";
	// active_mode is read from the host itself, so the two are varied separately.
	shost->hostt->supported_mode = MODE_INITIATOR | MODE_TARGET;
	KT_EXPECT_STREQ(host_text(shost, "supported_mode"), "Initiator, Target\n");
	shost->hostt->supported_mode = 0;
	shost->active_mode = MODE_TARGET;
	KT_EXPECT_STREQ(host_text(shost, "active_mode"), "Target\n");
	shost->active_mode = MODE_UNKNOWN;
	KT_EXPECT_STREQ(host_text(shost, "active_mode"), "unknown\n");
	shost->active_mode = MODE_INITIATOR;

	// Like a unit's state, the host's state needs its newline; host_reset below takes its word
	// with or without one.
	KT_EXPECT_EQ(sysfst::write_file(host_path(shost, "state"), "running"), -EINVAL);
	KT_EXPECT_EQ(sysfst::write_file(host_path(shost, "state"), "running\n"), 8l);

	// A known word is still refused while the template has no host_reset; the same write succeeds
	// once the handler is set.
	KT_EXPECT_EQ(sysfst::write_file(host_path(shost, "host_reset"), "adapter\n"), -EINVAL);
	shost->hostt->host_reset = count_reset;
	KT_EXPECT_EQ(sysfst::write_file(host_path(shost, "host_reset"), "adapter\n"), 8l);
	KT_EXPECT_EQ(reset_type, 1);
	KT_EXPECT_EQ(sysfst::write_file(host_path(shost, "host_reset"), "firmware"), 8l);
	KT_EXPECT_EQ(reset_type, 2);
	// An unknown word must be refused before the handler is called: the count stays at the 2 made
	// by "adapter" (type 1) and "firmware" (type 2).
	KT_EXPECT_EQ(sysfst::write_file(host_path(shost, "host_reset"), "bus\n"), -EINVAL);
	KT_EXPECT_EQ(resets, 2);
	shost->hostt->host_reset = nullptr;
}

/* Delete a unit, then scan it back; the text of the scan file is checked field by field. */
KTEST_AT(KT_STAGE_MOUNTS, scsi_sysfs, delete_and_scan)
{
	sysfst::mounted s;
	KT_ASSERT_EQ(s.err, 0l);
	rig r;
	KT_ASSERT_NOT_NULL(r.m);
	Scsi_Host *shost = r.m->shost;
	// The write returns before the unit need be gone, since removal is deferred; settled waits for
	// it, and only then is the missing directory checked.
	KT_EXPECT_EQ(sysfst::write_file(unit_path(r.sdev(0), "delete"), "1\n"), 2l);
	KT_EXPECT_NULL(settled(shost, 0, 0));
	snprintf(tpath, sizeof(tpath), "/sys/bus/scsi/devices/%u:0:0:0", shost->host_no);
	KT_EXPECT_EQ(sysfst::mode_of(tpath), -ENOENT);

	// The fields are channel, id and LUN. In turn: too few, too many, junk after a digit, a 0x
	// with no digits after a valid wildcard, and an id of 16, which is well formed but not
	// accepted.
	const char *const refused[] = {"0 0", "0 0 0 0", "1x 0 0", "0 - 0x", "0 16 0"};
	for (const char *text : refused)
		KT_EXPECT_EQ(sysfst::write_file(host_path(shost, "scan"), text), -EINVAL);
	// None of the refused texts may have scanned anything: the deleted unit is still absent.
	KT_EXPECT_NULL(settled(shost, 0, 0));

	/* The sysfs scan runs even with scanning off. */
	char saved[6];
	// The scan type is global, so it is put back straight after the one write that needs it,
	// before an assertion can end the test. The 5 bytes copied are "none" and its terminator.
	memcpy(saved, scsi_scan_type, sizeof(saved));
	memcpy(scsi_scan_type, "none", 5);
	KT_EXPECT_EQ(sysfst::write_file(host_path(shost, "scan"), "0 0 0"), 5l);
	memcpy(scsi_scan_type, saved, sizeof(saved));
	scsi_device *back = settled(shost, 0, 0);
	KT_ASSERT_NOT_NULL(back);
	KT_EXPECT_STREQ(unit_text(back, "model"), "SIM DISK        \n");
	// The rig's record still pointed at the deleted unit; it must name the new one before the rig
	// is used or torn down again.
	r.unit(0)->sdev = back;

	/* Everything again: nothing new, nothing lost. */
	KT_EXPECT_EQ(sysfst::write_file(host_path(shost, "scan"), "- - -\n"), 6l);
	// The same pointer, not just an equal address on the bus: a rescan keeps a known unit instead
	// of replacing it.
	KT_EXPECT_EQ(settled(shost, 0, 0), back);
	KT_EXPECT_NOT_NULL(settled(shost, 1, 0));
	KT_EXPECT_NULL(settled(shost, 2, 0));
}

namespace {

/* A host that changes depth and tag type: depth 99 and ordered tags it refuses. */
int depth_calls, type_calls, asked_type;
int change_depth(scsi_device *sdev, int depth, int reason)
{
	// Counted before the refusal, so a test can tell a request the host turned down from one that
	// never reached it.
	depth_calls++;
	if (depth == 99 || reason != SCSI_QDEPTH_DEFAULT)
		return -EIO;
	sdev->queue_depth = depth;
	return depth;
}
int change_type(scsi_device *sdev, int tag_type)
{
	type_calls++;
	asked_type = tag_type;
	if (tag_type == MSG_ORDERED_TAG)
		return -ENXIO;
	// Any accepted type other than simple clears the flag, so asking for type 0 makes the
	// queue_type file read "none" again.
	sdev->simple_tags = tag_type == MSG_SIMPLE_TAG;
	return tag_type;
}

/* The template's queue operations for one test, taken away again however it ends. */
struct queue_ops_held {
	scsi_host_template *t;
	explicit queue_ops_held(scsi_host_template *t) : t(t)
	{
		t->change_queue_depth = change_depth;
		t->change_queue_type = change_type;
	}
	~queue_ops_held()
	{
		t->change_queue_depth = nullptr;
		t->change_queue_type = nullptr;
	}
};

} // namespace

/* A unit made visible on a host that changes its queue gets writable queue files. */
KTEST_AT(KT_STAGE_MOUNTS, scsi_sysfs, queue_files_of_a_host_that_changes_them)
{
	sysfst::mounted s;
	KT_ASSERT_EQ(s.err, 0l);
	rig r;
	KT_ASSERT_NOT_NULL(r.m);
	Scsi_Host *shost = r.m->shost;
	// Must be in place before the unit is scanned back: the unit made without these operations has
	// read-only queue files, so it is deleted and created anew. Declared after the rig, it is
	// undone while the rig still exists.
	queue_ops_held held(shost->hostt);
	KT_EXPECT_EQ(sysfst::write_file(unit_path(r.sdev(0), "delete"), "1\n"), 2l);
	KT_EXPECT_NULL(settled(shost, 0, 0));
	KT_EXPECT_EQ(sysfst::write_file(host_path(shost, "scan"), "0 0 0"), 5l);
	scsi_device *disk = settled(shost, 0, 0);
	KT_ASSERT_NOT_NULL(disk);
	r.unit(0)->sdev = disk;
	const char *const files[] = {"queue_depth", "queue_ramp_up_period", "queue_type"};
	for (const char *name : files)
		KT_EXPECT_EQ(sysfst::mode_of(unit_path(disk, name)), 0644);

	// The number's base follows its prefix: 0x10 is 16 and 010 is octal 8. Zero is refused without
	// calling the host. Rows depend on their order: 99 reaches the host and fails, leaving the 8
	// set by the row before. A depth of 0 here means the depth is not checked.
	const struct {
		const char *text;
		long result;
		int calls, depth;
	} depths[] = {
		{"0\n", -EINVAL, 0, 0}, {"0x10\n", 5, 1, 16}, {"010", 3, 1, 8}, {"99\n", -EIO, 1, 8},
	};
	for (const auto &c : depths) {
		depth_calls = 0;
		// Set to 1 so a change shows: a successful write raises the maximum to the new depth, a
		// failed one must leave the 1.
		disk->max_queue_depth = 1;
		KT_EXPECT_EQ(sysfst::write_file(unit_path(disk, "queue_depth"), c.text), c.result);
		KT_EXPECT_EQ(depth_calls, c.calls);
		if (c.depth) {
			KT_EXPECT_EQ(disk->queue_depth, c.depth);
			KT_EXPECT_EQ(disk->max_queue_depth, c.result > 0 ? c.depth : 1);
		}
	}

	KT_EXPECT_EQ(sysfst::write_file(unit_path(disk, "queue_ramp_up_period"), "250\n"), 4l);
	KT_EXPECT_STREQ(unit_text(disk, "queue_ramp_up_period"), "250\n");
	// A text that is no number is refused and the earlier 250 stays.
	KT_EXPECT_EQ(sysfst::write_file(unit_path(disk, "queue_ramp_up_period"), "soon\n"), -EINVAL);
	KT_EXPECT_STREQ(unit_text(disk, "queue_ramp_up_period"), "250\n");

	/* Tag types only for a unit that tags; the type it has already asks nothing. */
	disk->tagged_supported = 0;
	KT_EXPECT_EQ(sysfst::write_file(unit_path(disk, "queue_type"), "simple\n"), -EINVAL);
	disk->tagged_supported = 1;
	// Each row starts from the type the previous one left. Only the start of the text is matched,
	// so "simplest" counts as simple, already set, and returns all 8 bytes without a call. An
	// asked value of -1 means the host was not called; "ordered" reaches it, is refused and
	// changes nothing.
	const struct {
		const char *text;
		long result;
		int calls, asked;
		const char *after;
	} types[] = {
		{"none\n", 5, 0, -1, "none\n"},
		{"simple\n", 7, 1, MSG_SIMPLE_TAG, "simple\n"},
		{"simplest", 8, 0, -1, "simple\n"},
		{"ordered\n", -ENXIO, 1, MSG_ORDERED_TAG, "simple\n"},
		{"head\n", -EINVAL, 0, -1, "simple\n"},
		{"none", 4, 1, 0, "none\n"},
	};
	for (const auto &c : types) {
		type_calls = 0;
		asked_type = -1;
		KT_EXPECT_EQ(sysfst::write_file(unit_path(disk, "queue_type"), c.text), c.result);
		KT_EXPECT_EQ(type_calls, c.calls);
		KT_EXPECT_EQ(asked_type, c.asked);
		KT_EXPECT_STREQ(unit_text(disk, "queue_type"), c.after);
	}
	disk->tagged_supported = 0;
}

namespace {

char probed[64];
int probe_unit(device *dev)
{
	// Names are appended with a space between them, so the text records both which units were
	// offered and in what order. The size left shrinks with n, so a long list is cut short rather
	// than overrunning the array.
	size_t n = strlen(probed);
	snprintf(probed + n, sizeof(probed) - n, "%s%s", n ? " " : "", dev_name(dev));
	return 0;
}
device_driver upper = {.name = "scsi_upper_test", .probe = probe_unit};

void with_xport(sim::scsi_host_config &cfg)
{
	cfg.nr_units = 3;
	// A copy of the disk, so its id must change to keep the two apart; the new vendor and model
	// are what mark it as needing no upper driver.
	cfg.units[2] = cfg.units[0];
	cfg.units[2].id = 2;
	cfg.units[2].vendor = "SGI";
	cfg.units[2].model = "Universal Xport";
	cfg.no_upper_drivers = false;
}

} // namespace

/* Upper drivers bind to units only, and not to one listed as needing none. */
KTEST(scsi_sysfs, upper_drivers_bind_to_units)
{
	rig r(with_xport);
	KT_ASSERT_NOT_NULL(r.m);
	KT_ASSERT_EQ(scsi_register_driver(&upper), 0);
	unsigned h = r.m->shost->host_no;
	/* The disk and the CD are the disk and CD-ROM drivers' already; the array is no one's. */
	KT_EXPECT_STREQ(probed, "");
	// Units already bound are not offered to a newly registered driver, which is why nothing has
	// been probed although two units have drivers.
	KT_ASSERT_NOT_NULL(r.sdev(0)->sdev_gendev.driver);
	KT_EXPECT_STREQ(r.sdev(0)->sdev_gendev.driver->name, "sd");
	KT_ASSERT_NOT_NULL(r.sdev(1)->sdev_gendev.driver);
	KT_EXPECT_STREQ(r.sdev(1)->sdev_gendev.driver->name, "sr");
	KT_EXPECT_NULL(r.sdev(2)->sdev_gendev.driver);
	/* The CD let go, the new driver is offered it. */
	device_release_driver(&r.sdev(1)->sdev_gendev);
	// Releasing a unit does not offer it around again by itself; this walks the bus once more. The
	// disk is still bound and the array still excluded, so only the CD, at id 1, is recorded.
	KT_EXPECT_EQ(driver_attach(&upper), 0);
	char want[64];
	snprintf(want, sizeof(want), "%u:0:1:0", h);
	KT_EXPECT_STREQ(probed, want);
	KT_EXPECT_EQ(r.sdev(2)->no_uld_attach, 1u);
	// probe_unit accepted the CD, so it is bound to this driver until here; unregistering lets it
	// go before the rig is torn down.
	driver_unregister(&upper);
}

/*
 * Removing the targets under the host while both units are held (as by
 * open files): each target is handled once, its units are deleted, and
 * the targets go when the last holder lets go.
 */
KTEST(scsi_sysfs, removing_targets_whose_units_are_held)
{
	rig r;
	KT_ASSERT_NOT_NULL(r.m);
	Scsi_Host *shost = r.m->shost;
	scsi_device *held[2] = {r.sdev(0), r.sdev(1)};
	// These references keep the units' memory valid after removal, so their state can still be
	// read below.
	for (scsi_device *sdev : held)
		KT_ASSERT_EQ(scsi_device_get(sdev), 0);
	// Given the host's own device rather than a target, it removes the targets beneath it.
	scsi_remove_target(&shost->shost_gendev);
	for (scsi_device *sdev : held) {
		KT_EXPECT_EQ(sdev->sdev_state, SDEV_DEL);
		// A deleted unit is no longer handed out by lookup, even while a holder keeps it in
		// memory.
		KT_EXPECT_NULL(scsi_device_lookup(shost, 0, sdev->id, 0));
	}
	// The held units still pin their targets, so the list empties only after the puts below; the
	// units must not be touched after those.
	KT_EXPECT_FALSE(list_empty(&shost->__targets));
	for (scsi_device *sdev : held)
		scsi_device_put(sdev);
	KT_EXPECT_TRUE(list_empty(&shost->__targets));
	// The units are gone, so the rig's records must not keep pointing at them when it is torn
	// down.
	r.unit(0)->sdev = r.unit(1)->sdev = nullptr;
}

KTEST(scsi_sysfs, what_upper_and_host_drivers_call_is_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(scsi_register_driver), OFFERED(scsi_register_interface), OFFERED(scsi_remove_device),
		OFFERED(scsi_remove_target),   OFFERED(scsi_is_sdev_device),
	};
	// The result is a text naming what is not exported, so a failure shows the symbol; empty means
	// the whole table was found.
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
