/*
 * Media events of a registered disk whose driver reports scripted events
 * and records when it was asked: the change uevents and the events kept
 * until cleared, the three sysfs attributes, blocking and unblocking,
 * and the poll intervals of the disk and of the module parameter.
 */
#include <qarno/delay.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/workqueue.h>
#include "tests/block/disk_fixture.h"
#include "tests/ktest/log_text.h"

using namespace diskt;

namespace {

/* What the driver answers and what it was asked. */
struct event_driver {
	unsigned answer;
	int calls;
	unsigned clearing;        /* of the last call */
	unsigned long when[8];    /* jiffies of the first calls */
	unsigned flush_during;    /* asked for by somebody else during the next check */
};
event_driver drv;

unsigned drv_check_events(gendisk *disk, unsigned clearing)
{
	if (drv.calls < 8)
		drv.when[drv.calls] = jiffies;
	drv.calls++;
	drv.clearing = clearing;
	if (unsigned mask = drv.flush_during) {
		drv.flush_during = 0;
		disk_flush_events(disk, mask);
	}
	return drv.answer;
}

const block_device_operations event_fops = {.check_events = drv_check_events};

/* Lets the checks queued to run at once finish. */
void settle()
{
	local_irq_enable();
	flush_workqueue(system_freezable_wq);
	local_irq_disable();
}

void sleep_ms(unsigned ms)
{
	local_irq_enable();
	msleep(ms);
	local_irq_disable();
}

/* The disk "sdev" (no partitions) of the driver above with its event fields, added and checked once. */
struct event_disk {
	mounts m;
	tdisk d;
	event_disk(unsigned events, unsigned async)
	{
		drv = {};
		uevents::listen(true);
		d = make("sdev", 8, 1, nullptr, 2048, 0, &event_fops);
		d.gd->events = events;
		d.gd->async_events = async;
		add_disk(d.gd);
		settle();
	}
	~event_disk()
	{
		if (d.gd)
			remove(d);
		uevents::listen(false);
	}
	gendisk *gd() { return d.gd; }
};

/* The change uevent of "sdev" with the given variables. */
const char *change_event(const char *vars)
{
	static char text[256];
	snprintf(text, sizeof(text),
		 "change@/devices/virtual/block/sdev|ACTION=change|DEVPATH=/devices/virtual/block/sdev|"
		 "SUBSYSTEM=block|%s|MAJOR=8|MINOR=0|DEVNAME=sdev|DEVTYPE=disk",
		 vars);
	return text;
}

constexpr unsigned MEDIA = DISK_EVENT_MEDIA_CHANGE, EJECT = DISK_EVENT_EJECT_REQUEST;

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, block_genhd_events, new_events_are_announced_once_until_cleared)
{
	event_disk ed(MEDIA | EJECT, 0);
	/* Adding the disk checks it once at once. */
	KT_EXPECT_EQ(drv.calls, 1);
	KT_EXPECT_EQ(drv.clearing, 0u);
	int sent = uevents::received();
	drv.answer = MEDIA;
	disk_flush_events(ed.gd(), 0);
	settle();
	KT_EXPECT_EQ(drv.calls, 2);
	KT_EXPECT_EQ(uevents::received(), sent + 1);
	KT_EXPECT_STREQ(uevent_text(), change_event("DISK_MEDIA_CHANGE=1"));
	/* Reported again before anybody cleared it: nothing new. */
	disk_flush_events(ed.gd(), 0);
	settle();
	KT_EXPECT_EQ(drv.calls, 3);
	KT_EXPECT_EQ(uevents::received(), sent + 1);
	/* Clearing asks the driver itself, with the mask. */
	KT_EXPECT_EQ(disk_clear_events(ed.gd(), MEDIA | EJECT), MEDIA);
	KT_EXPECT_EQ(drv.calls, 4);
	KT_EXPECT_EQ(drv.clearing, MEDIA | EJECT);
	KT_EXPECT_EQ(uevents::received(), sent + 1);
	/* Once the driver has nothing, nothing is left. */
	drv.answer = 0;
	KT_EXPECT_EQ(disk_clear_events(ed.gd(), MEDIA), 0u);
	/* Both at once: one event with both variables, in that order. */
	drv.answer = MEDIA | EJECT;
	disk_flush_events(ed.gd(), 0);
	settle();
	KT_EXPECT_EQ(uevents::received(), sent + 2);
	KT_EXPECT_STREQ(uevent_text(), change_event("DISK_MEDIA_CHANGE=1|DISK_EJECT_REQUEST=1"));
}

KTEST_AT(KT_STAGE_MOUNTS, block_genhd_events, events_the_disk_does_not_list_are_kept_but_not_announced)
{
	static const struct {
		unsigned events, answer;
		const char *vars; /* null: no uevent */
		unsigned cleared;
	} table[] = {
		{0, MEDIA, nullptr, MEDIA},
		{MEDIA, MEDIA | EJECT, "DISK_MEDIA_CHANGE=1", MEDIA | EJECT},
		{EJECT, MEDIA | EJECT, "DISK_EJECT_REQUEST=1", MEDIA | EJECT},
	};
	for (const auto &t : table) {
		event_disk ed(t.events, 0);
		int sent = uevents::received();
		drv.answer = t.answer;
		disk_flush_events(ed.gd(), 0);
		settle();
		KT_EXPECT_EQ(drv.calls, 2);
		KT_EXPECT_EQ(uevents::received(), sent + (t.vars ? 1 : 0));
		if (t.vars)
			KT_EXPECT_STREQ(uevent_text(), change_event(t.vars));
		drv.answer = 0;
		KT_EXPECT_EQ(disk_clear_events(ed.gd(), MEDIA | EJECT), t.cleared);
	}
}

/*
 * Clearing asked for while polling is off rides along with the next
 * synchronous check, and is asked for once only; clearing asked for during
 * that check is done at once afterwards, without waiting for an interval.
 */
KTEST_AT(KT_STAGE_MOUNTS, block_genhd_events, clearing_asked_for_meanwhile_is_checked)
{
	event_disk ed(MEDIA | EJECT, 0);
	drv.answer = MEDIA | EJECT;
	disk_block_events(ed.gd());
	disk_flush_events(ed.gd(), EJECT);
	KT_EXPECT_EQ(disk_clear_events(ed.gd(), MEDIA), MEDIA);
	KT_EXPECT_EQ(drv.calls, 2);
	KT_EXPECT_EQ(drv.clearing, MEDIA | EJECT);
	disk_unblock_events(ed.gd());
	disk_flush_events(ed.gd(), 0);
	settle();
	KT_EXPECT_EQ(drv.calls, 3);
	KT_EXPECT_EQ(drv.clearing, 0u);
	/* The eject request was only seen, not cleared. */
	KT_EXPECT_EQ(disk_clear_events(ed.gd(), EJECT), EJECT);
	drv.flush_during = MEDIA;
	int calls = drv.calls;
	disk_clear_events(ed.gd(), 0);
	KT_EXPECT_EQ(drv.calls, calls + 1);
	settle();
	KT_EXPECT_EQ(drv.calls, calls + 2);
	KT_EXPECT_EQ(drv.clearing, MEDIA);
}

KTEST_AT(KT_STAGE_MOUNTS, block_genhd_events, attribute_texts_and_modes)
{
	event_disk ed(0, 0);
	static const struct {
		unsigned events, async;
		const char *events_text, *async_text;
	} table[] = {
		{0, 0, "", ""},
		{MEDIA, 0, "media_change\n", ""},
		{MEDIA | EJECT, EJECT, "media_change eject_request\n", "eject_request\n"},
		{EJECT, MEDIA | EJECT, "eject_request\n", "media_change eject_request\n"},
	};
	for (const auto &t : table) {
		ed.gd()->events = t.events;
		ed.gd()->async_events = t.async;
		KT_EXPECT_STREQ(text("/sys/block/sdev/events"), t.events_text);
		KT_EXPECT_STREQ(text("/sys/block/sdev/events_async"), t.async_text);
	}
	KT_EXPECT_STREQ(text("/sys/block/sdev/events_poll_msecs"), "-1\n");
	KT_EXPECT_EQ(sysfst::mode_of("/sys/block/sdev/events"), 0444);
	KT_EXPECT_EQ(sysfst::mode_of("/sys/block/sdev/events_async"), 0444);
	KT_EXPECT_EQ(sysfst::mode_of("/sys/block/sdev/events_poll_msecs"), 0644);
	/* A driver without check_events: no event state, no files. */
	tdisk plain = added("sdq", 9, 1, nullptr, 2048);
	KT_EXPECT_EQ(sysfst::mode_of("/sys/block/sdq/events"), -ENOENT);
	KT_EXPECT_NULL(plain.gd->ev);
	remove(plain);
}

KTEST_AT(KT_STAGE_MOUNTS, block_genhd_events, writing_the_poll_interval)
{
	event_disk ed(MEDIA, 0);
	static const struct {
		const char *written;
		long result;
		const char *shown;
	} table[] = {
		{"2000", 4, "2000\n"}, {"-1\n", 3, "-1\n"}, {"0", 1, "0\n"},
		{"-2", -EINVAL, "0\n"}, {"abc", -EINVAL, "0\n"}, {"\n", -EINVAL, "0\n"},
	};
	for (const auto &t : table) {
		int calls = drv.calls;
		KT_EXPECT_EQ(sysfst::write_file("/sys/block/sdev/events_poll_msecs", t.written), t.result);
		KT_EXPECT_STREQ(text("/sys/block/sdev/events_poll_msecs"), t.shown);
		/* A new interval is checked at once. */
		settle();
		KT_EXPECT_EQ(drv.calls, calls + (t.result > 0 ? 1 : 0));
	}
}

KTEST_AT(KT_STAGE_MOUNTS, block_genhd_events, blocking_is_counted)
{
	kt_expect_warning("__disk_unblock_events");
	event_disk ed(MEDIA, 0);
	int sent = uevents::received();
	drv.answer = MEDIA;
	disk_block_events(ed.gd());
	disk_block_events(ed.gd());
	/* Flushing a blocked disk only remembers what to clear. */
	disk_flush_events(ed.gd(), EJECT);
	settle();
	KT_EXPECT_EQ(drv.calls, 1);
	disk_unblock_events(ed.gd());
	disk_flush_events(ed.gd(), 0);
	settle();
	KT_EXPECT_EQ(drv.calls, 1);
	/* The last unblock checks nothing by itself without an interval. */
	disk_unblock_events(ed.gd());
	settle();
	KT_EXPECT_EQ(drv.calls, 1);
	KT_EXPECT_EQ(uevents::received(), sent);
	disk_flush_events(ed.gd(), 0);
	settle();
	KT_EXPECT_EQ(drv.calls, 2);
	KT_EXPECT_EQ(drv.clearing, EJECT);
	KT_EXPECT_EQ(uevents::received(), sent + 1);
	/* One unblock too many warns once and leaves the disk unblocked. */
	u64 mark = ring_mark();
	disk_unblock_events(ed.gd());
	disk_unblock_events(ed.gd());
	KT_EXPECT_EQ(logged_times(mark, "WARNING: at /usr/src/kernel/block/genhd:1478 "), 1);
	disk_flush_events(ed.gd(), 0);
	settle();
	KT_EXPECT_EQ(drv.calls, 3);
	/* Opening the disk blocks it for the open only. */
	block_device *bdev = open_part(ed.d, 0);
	KT_ASSERT_NOT_NULL(bdev);
	disk_flush_events(ed.gd(), 0);
	settle();
	KT_EXPECT_EQ(drv.calls, 4);
	close_part(bdev);
	/* Removal blocks the disk once more, as its release expects. */
	tdisk d = ed.d;
	ed.d = {};
	del_gendisk(d.gd);
	int calls = drv.calls;
	disk_flush_events(d.gd, 0);
	settle();
	KT_EXPECT_EQ(drv.calls, calls);
	put_disk(d.gd);
	ramq::destroy(d.ram);
}

/* A disk released while something still blocks it beyond its removal warns once. */
KTEST_AT(KT_STAGE_MOUNTS, block_genhd_events, a_release_still_blocked_warns)
{
	kt_expect_warning("disk_release_events");
	event_disk ed(MEDIA, 0);
	tdisk d = ed.d;
	ed.d = {};
	del_gendisk(d.gd);
	disk_block_events(d.gd);
	u64 mark = ring_mark();
	put_disk(d.gd);
	KT_EXPECT_EQ(logged_times(mark, "WARNING: at /usr/src/kernel/block/genhd:1831 "), 1);
	ramq::destroy(d.ram);
}

/*
 * An exclusive writer of a disk that asks for it keeps polling off from
 * its open to its last close, however often its holder opens it; the last
 * close lets polling go and checks for a media change at once.
 */
KTEST_AT(KT_STAGE_MOUNTS, block_genhd_events, an_exclusive_writer_holds_polling_until_its_last_close)
{
	event_disk ed(MEDIA, 0);
	int holder;
	constexpr unsigned RW = FMODE_READ | FMODE_WRITE;
	struct {
		bool asks; /* the disk's flag for it */
		unsigned mode;
		bool held;
	} cases[] = {
		{ true, RW | FMODE_EXCL, true },
		{ true, FMODE_READ | FMODE_EXCL, false },
		{ true, RW, false },
		{ false, RW | FMODE_EXCL, false },
	};
	for (const auto &c : cases) {
		if (c.asks)
			ed.gd()->flags |= GENHD_FL_BLOCK_EVENTS_ON_EXCL_WRITE;
		else
			ed.gd()->flags &= ~GENHD_FL_BLOCK_EVENTS_ON_EXCL_WRITE;
		block_device *bdev = bdget_disk(ed.gd(), 0);
		KT_ASSERT_NOT_NULL(bdev);
		KT_ASSERT_EQ(blkdev_get(bdgrab(bdev), c.mode, &holder), 0);
		KT_ASSERT_EQ(blkdev_get(bdgrab(bdev), c.mode, &holder), 0);
		KT_EXPECT_EQ(bdev->bd_write_held, c.held);
		for (int open = 2; open > 0; open--) {
			int calls = drv.calls;
			disk_flush_events(ed.gd(), 0);
			settle();
			KT_EXPECT_EQ(drv.calls, calls + (c.held ? 0 : 1));
			calls = drv.calls;
			blkdev_put(bdev, c.mode);
			settle();
			KT_EXPECT_EQ(drv.calls, calls + (c.held && open == 2 ? 0 : 1));
		}
		KT_EXPECT_FALSE(bdev->bd_write_held);
		KT_EXPECT_EQ(drv.clearing, MEDIA);
		bdput(bdev);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, block_genhd_events, poll_intervals_of_the_disk_and_the_default)
{
	/* Only asynchronous events and no default: never polled. */
	event_disk ed(MEDIA, MEDIA);
	sleep_ms(3000);
	KT_EXPECT_EQ(drv.calls, 1);
	/* Every 2 s once the disk asks for it, the first check at once; timers may run a quarter late. */
	KT_ASSERT_EQ(sysfst::write_file("/sys/block/sdev/events_poll_msecs", "2000"), 4l);
	settle();
	KT_EXPECT_EQ(drv.calls, 2);
	sleep_ms(4700);
	KT_ASSERT_EQ(drv.calls, 4);
	for (int i = 2; i < 4; i++) {
		KT_EXPECT_GE(drv.when[i] - drv.when[i - 1], 2000ul);
		KT_EXPECT_LE(drv.when[i] - drv.when[i - 1], 2600ul);
	}
	/* 0: no polling at all, whatever the default. */
	KT_ASSERT_EQ(sysfst::write_file("/sys/block/sdev/events_poll_msecs", "0"), 1l);
	settle();
	int calls = drv.calls;
	sleep_ms(3000);
	KT_EXPECT_EQ(drv.calls, calls);
	/* The default serves disks at -1 with events to poll, checked at once when it is set. */
	const char *param = "/sys/module/block/parameters/events_dfl_poll_msecs";
	KT_EXPECT_STREQ(text(param), "0\n");
	KT_ASSERT_EQ(sysfst::write_file("/sys/block/sdev/events_poll_msecs", "-1"), 2l);
	settle();
	ed.gd()->async_events = 0;
	calls = drv.calls;
	KT_ASSERT_EQ(sysfst::write_file(param, "1000"), 4l);
	KT_EXPECT_STREQ(text(param), "1000\n");
	settle();
	KT_EXPECT_EQ(drv.calls, calls + 1);
	sleep_ms(2600);
	KT_EXPECT_EQ(drv.calls, calls + 3);
	KT_EXPECT_EQ(sysfst::write_file(param, "x"), long(-EINVAL));
	KT_EXPECT_STREQ(text(param), "1000\n");
	/* With only asynchronous events again the default does not apply. */
	ed.gd()->async_events = MEDIA;
	KT_ASSERT_EQ(sysfst::write_file(param, "1000"), 4l);
	settle();
	calls = drv.calls;
	sleep_ms(2600);
	KT_EXPECT_EQ(drv.calls, calls);
	KT_ASSERT_EQ(sysfst::write_file(param, "0"), 1l);
}
