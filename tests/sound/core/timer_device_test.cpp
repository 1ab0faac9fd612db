/*
 * Drives the timer device through ioctl, read and poll, against the system timer and a test timer
 * that is fired by hand. The usual path is to open a file, select a timer and set its parameters
 * with setup(), start it, fire ticks and read the records back. Records are plain (8 bytes) or
 * timestamped (16 bytes), and the mode has to be chosen while no timer is selected. The hardware
 * counters in hw are shared and are reset by each new test timer. Where a test has both, the timer
 * is declared before the file, so that the file closes first.
 */
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/ktest.h>
#include <qarno/poll.h>
#include <qarno/sound/timer.h>
#include <qarno/string.h>
#include "tests/kernel/sleep_fixture.h"
#include "tests/sound/core/timer_device_fixture.h"

using namespace sndtt;

namespace {

// The reader thread gets its file and its buffer through these two, so they must be set before it
// is spawned, and the file must stay open until the read ends.
timer_file *blocked_file;
snd_timer_tread blocked_record;

long read_one_tread(void *)
{
	return blocked_file->read(&blocked_record, sizeof(blocked_record));
}

} // namespace

KTEST(snd_timer_device, version_unknown_and_unselected)
{
	timer_file tf;
	KT_ASSERT_TRUE(tf.ok());
	int version = 0;
	KT_EXPECT_EQ(tf.ioctl(SND_TIMER_IOCTL_PVERSION, &version), 0);
	// The version is packed as major, minor and patch: 0x00020006 is 2.0.6.
	KT_EXPECT_EQ(version, 0x00020006);
	KT_EXPECT_EQ(tf.ioctl(0x20005499), -ENOTTY);

	snd_timer_info info;
	snd_timer_params params = {};
	snd_timer_status st;
	struct {
		unsigned cmd;
		const void *arg;
	} cases[] = {
		{ SND_TIMER_IOCTL_INFO, &info },	  { SND_TIMER_IOCTL_PARAMS, &params },
		{ SND_TIMER_IOCTL_STATUS, &st },	  { SND_TIMER_IOCTL_START, nullptr },
		{ SND_TIMER_IOCTL_STOP_OLD, nullptr },  { SND_TIMER_IOCTL_CONTINUE, nullptr },
		{ SND_TIMER_IOCTL_PAUSE_OLD, nullptr },
	};
	// With no timer selected these controls have nothing to act on, and all of them answer
	// -EBADFD.
	for (auto &c : cases)
		KT_EXPECT_EQ(tf.ioctl(c.cmd, c.arg), -EBADFD);
}

KTEST(snd_timer_device, next_device_walks_the_list)
{
	test_timer t;
	KT_ASSERT_EQ(t.err, 0);
	timer_file tf;
	KT_ASSERT_TRUE(tf.ok());
	// Each call takes an id and gives the next one in order. Class -1 starts the walk at the
	// system timer, device 0; from there it goes to the test timer, device 3, and then to an id of
	// class -1, which marks the end. Device -1 means before the first device of the class. A class
	// with no timers, or an unknown one such as 7, gives the end mark rather than an error.
	struct {
		snd_timer_id in, out;
	} cases[] = {
		{ { -1, 0, 0, 0, 0 }, { 1, 0, -1, 0, 0 } },
		{ { 1, 0, -1, 0, 0 }, { 1, 0, -1, 3, 0 } },
		{ { 1, 0, -1, -1, 0 }, { 1, 0, -1, 0, 0 } },
		{ { 1, 0, -1, 3, 0 }, { -1, 0, -1, -1, -1 } },
		{ { 2, 0, -1, -1, -1 }, { -1, 0, -1, -1, -1 } },
		{ { 7, 0, 0, 0, 0 }, { -1, 0, -1, -1, -1 } },
	};
	for (auto &c : cases) {
		snd_timer_id id = c.in;
		KT_EXPECT_EQ(tf.ioctl(SND_TIMER_IOCTL_NEXT_DEVICE, &id), 0);
		KT_EXPECT_MEMEQ(&id, &c.out, sizeof(id));
	}
}

KTEST(snd_timer_device, global_info_status_and_params)
{
	timer_file tf;
	KT_ASSERT_TRUE(tf.ok());
	snd_timer_ginfo gi;
	// The structure is filled with a pattern first, so that the zero in the last reserved byte
	// proves that the device wrote the whole of it.
	memset(&gi, 0x55, sizeof(gi));
	gi.tid = { 1, 0, -1, 0, 0 };
	KT_ASSERT_EQ(tf.ioctl(SND_TIMER_IOCTL_GINFO, &gi), 0);
	KT_EXPECT_EQ(gi.flags, 0u);
	KT_EXPECT_EQ(gi.card, -1);
	KT_EXPECT_STREQ((const char *)gi.id, "system");
	KT_EXPECT_STREQ((const char *)gi.name, "system timer");
	KT_EXPECT_EQ(gi.resolution, 1000000ul);
	KT_EXPECT_EQ(gi.resolution_min, 0ul);
	KT_EXPECT_EQ(gi.clients, 0u);
	KT_EXPECT_EQ(gi.reserved[31], 0);

	snd_timer_gstatus gs = {};
	gs.tid = { 1, 0, -1, 0, 0 };
	KT_ASSERT_EQ(tf.ioctl(SND_TIMER_IOCTL_GSTATUS, &gs), 0);
	KT_EXPECT_EQ(gs.resolution, 1000000ul);
	// The resolution is also given as a fraction of a second: 1000000 / 1000000000 is one
	// millisecond, the same as the 1000000 nanoseconds above.
	KT_EXPECT_EQ(gs.resolution_num, 1000000ul);
	KT_EXPECT_EQ(gs.resolution_den, 1000000000ul);

	snd_timer_gparams gp = {};
	gp.tid = { 1, 0, -1, 0, 0 };
	// The system timer cannot have its period set, hence -ENOSYS. A timer that does not exist is
	// found out earlier and gives -ENODEV.
	KT_EXPECT_EQ(tf.ioctl(SND_TIMER_IOCTL_GPARAMS, &gp), -ENOSYS);
	gp.tid.device = 9;
	KT_EXPECT_EQ(tf.ioctl(SND_TIMER_IOCTL_GPARAMS, &gp), -ENODEV);
	gi.tid.device = 9;
	KT_EXPECT_EQ(tf.ioctl(SND_TIMER_IOCTL_GINFO, &gi), -ENODEV);

	/* In use: busy before anything else is asked of it. */
	KT_ASSERT_EQ(tf.setup({ 1, 0, -1, 0, 0 }), 0);
	gp.tid.device = 0;
	KT_EXPECT_EQ(tf.ioctl(SND_TIMER_IOCTL_GPARAMS, &gp), -EBUSY);
	gi.tid.device = 0;
	KT_ASSERT_EQ(tf.ioctl(SND_TIMER_IOCTL_GINFO, &gi), 0);
	KT_EXPECT_EQ(gi.clients, 1u);
}

KTEST(snd_timer_device, plain_ticks_merge_and_short_reads)
{
	test_timer t;
	timer_file tf(O_RDONLY | O_NONBLOCK);
	KT_ASSERT_TRUE(tf.ok());
	KT_ASSERT_EQ(tf.setup(t.id()), 0);
	snd_timer_read r[2];
	KT_EXPECT_EQ(tf.read(r, sizeof(r)), -EAGAIN);
	KT_EXPECT_EQ(tf.f->f_op->poll(tf.f, nullptr), 0u);
	KT_ASSERT_EQ(tf.ioctl(SND_TIMER_IOCTL_START), 0);
	KT_EXPECT_EQ(hw.starts, 1);
	t.fire(1);
	KT_EXPECT_EQ(tf.f->f_op->poll(tf.f, nullptr), POLLIN | POLLRDNORM);
	t.fire(1);
	// Two ticks of the same resolution share one plain record, whose tick count grows to 2 instead
	// of a second record being queued.
	KT_EXPECT_EQ(tf.status().queue, 1u);
	// Seven bytes cannot hold an 8-byte record, so nothing is copied and the record stays for the
	// next read.
	KT_EXPECT_EQ(tf.read(r, 7), 0);
	KT_ASSERT_EQ(tf.read(r, sizeof(r)), 8);
	KT_EXPECT_EQ(r[0].resolution, 1000u);
	KT_EXPECT_EQ(r[0].ticks, 2u);
	KT_EXPECT_EQ(tf.status().resolution, 1000u);
}

KTEST(snd_timer_device, bad_params_are_refused_and_written_back)
{
	test_timer t;
	timer_file tf;
	KT_ASSERT_TRUE(tf.ok());
	KT_ASSERT_EQ(tf.setup(t.id()), 0);
	struct {
		// The rows are a ring below the smallest size, a ring above the largest, a filter naming
		// the early event, a filter bit past the known events, and a period of zero ticks. A queue
		// size of 0 is not an error in itself.
		unsigned ticks, queue_size, filter;
	} cases[] = {
		{ 1, 16, 0 }, { 1, 2048, 0 }, { 1, 0, 1u << SND_TIMER_EVENT_EARLY }, { 1, 0, 1u << 16 }, { 0, 0, 0 },
	};
	for (auto &c : cases) {
		snd_timer_params p, orig;
		// The pattern makes a change to any byte show up in the comparison after the refused call.
		memset(&p, 0xa5, sizeof(p));
		p.flags = SND_TIMER_PSFLG_AUTO;
		p.ticks = c.ticks;
		p.queue_size = c.queue_size;
		p.filter = c.filter;
		orig = p;
		KT_EXPECT_EQ(tf.ioctl(SND_TIMER_IOCTL_PARAMS, &p), -EINVAL);
		KT_EXPECT_MEMEQ(&p, &orig, sizeof(p));
	}
	// The limits themselves are accepted: 32 and 1024 records.
	snd_timer_params ok = {};
	ok.ticks = 1;
	ok.queue_size = 32;
	KT_EXPECT_EQ(tf.ioctl(SND_TIMER_IOCTL_PARAMS, &ok), 0);
	ok.queue_size = 1024;
	KT_EXPECT_EQ(tf.ioctl(SND_TIMER_IOCTL_PARAMS, &ok), 0);
}

KTEST(snd_timer_device, early_event_before_start)
{
	test_timer t;
	{
		// The inner scope closes the plain file before the same check is made in timestamped mode.
		timer_file tf(O_RDONLY | O_NONBLOCK);
		KT_ASSERT_TRUE(tf.ok());
		KT_ASSERT_EQ(tf.setup(t.id(), 1, SND_TIMER_PSFLG_EARLY_EVENT), 0);
		// Set to 9 beforehand, so that the zeros checked below must come from the record. The
		// early event is queued by the parameters alone, before the hardware is ever started.
		snd_timer_read r = { 9, 9 };
		KT_ASSERT_EQ(tf.read(&r, sizeof(r)), 8);
		KT_EXPECT_EQ(r.resolution, 0u);
		KT_EXPECT_EQ(r.ticks, 0u);
		KT_EXPECT_EQ(hw.starts, 0);
	}
	timer_file tf(O_RDONLY | O_NONBLOCK);
	KT_ASSERT_TRUE(tf.ok());
	int one = 1;
	// The mode has to be switched before setup(), because the switch is refused once a timer is
	// selected.
	KT_ASSERT_EQ(tf.ioctl(SND_TIMER_IOCTL_TREAD, &one), 0);
	KT_ASSERT_EQ(tf.setup(t.id(), 1, SND_TIMER_PSFLG_EARLY_EVENT), 0);
	snd_timer_tread r;
	memset(&r, 0x55, sizeof(r));
	KT_ASSERT_EQ(tf.read(&r, sizeof(r)), 16);
	KT_EXPECT_EQ(r.event, SND_TIMER_EVENT_EARLY);
	KT_EXPECT_EQ(r.tstamp.tv_sec, 0);
	KT_EXPECT_EQ(r.tstamp.tv_nsec, 0);
	KT_EXPECT_EQ(r.val, 0u);
}

KTEST(snd_timer_device, timestamped_events_and_ticks)
{
	test_timer t;
	timer_file tf(O_RDONLY | O_NONBLOCK);
	KT_ASSERT_TRUE(tf.ok());
	int one = 1;
	KT_ASSERT_EQ(tf.ioctl(SND_TIMER_IOCTL_TREAD, &one), 0);
	unsigned filter = (1u << SND_TIMER_EVENT_RESOLUTION) | (1u << SND_TIMER_EVENT_TICK) |
			  (1u << SND_TIMER_EVENT_START);
	KT_ASSERT_EQ(tf.setup(t.id(), 1, SND_TIMER_PSFLG_AUTO, filter), 0);
	// With a timer selected the record format can no longer change.
	KT_EXPECT_EQ(tf.ioctl(SND_TIMER_IOCTL_TREAD, &one), -EBUSY);
	KT_ASSERT_EQ(tf.ioctl(SND_TIMER_IOCTL_START), 0);
	t.fire(1);
	t.fire(2);
	snd_timer_tread r[4];
	// Three records of 16 bytes make 48, though the buffer has room for four. They are the start,
	// the resolution reported once, and a single tick record in which 1 and 2 ticks have merged to
	// 3.
	KT_ASSERT_EQ(tf.read(r, sizeof(r)), 48);
	KT_EXPECT_EQ(r[0].event, SND_TIMER_EVENT_START);
	KT_EXPECT_EQ(r[0].val, 1000u);
	KT_EXPECT_EQ(r[1].event, SND_TIMER_EVENT_RESOLUTION);
	KT_EXPECT_EQ(r[1].val, 1000u);
	KT_EXPECT_EQ(r[2].event, SND_TIMER_EVENT_TICK);
	KT_EXPECT_EQ(r[2].val, 3u);
	/* The status reports the start's time stamp. */
	snd_timer_status st = tf.status();
	KT_EXPECT_EQ(st.tstamp.tv_sec, r[0].tstamp.tv_sec);
	KT_EXPECT_EQ(st.tstamp.tv_nsec, r[0].tstamp.tv_nsec);
}

KTEST(snd_timer_device, old_and_new_control_numbers)
{
	test_timer t;
	struct {
		unsigned start, stop, cont, pause;
	} sets[] = {
		{ SND_TIMER_IOCTL_START, SND_TIMER_IOCTL_STOP, SND_TIMER_IOCTL_CONTINUE, SND_TIMER_IOCTL_PAUSE },
		{ SND_TIMER_IOCTL_START_OLD, SND_TIMER_IOCTL_STOP_OLD, SND_TIMER_IOCTL_CONTINUE_OLD,
		  SND_TIMER_IOCTL_PAUSE_OLD },
	};
	for (auto &s : sets) {
		timer_file tf;
		KT_ASSERT_TRUE(tf.ok());
		KT_ASSERT_EQ(tf.setup(t.id(), 10), 0);
		// Cleared after setup(), so that the counts below cover only this round's controls.
		hw = {};
		KT_EXPECT_EQ(tf.ioctl(s.start), 0);
		KT_EXPECT_EQ(hw.starts, 1);
		KT_EXPECT_EQ(hw.last_sticks, 10ul);
		t.fire(4);
		KT_EXPECT_EQ(tf.ioctl(s.pause), 0);
		KT_EXPECT_EQ(hw.stops, 1);
		// The count is taken afresh because firing a tick may itself start the hardware again;
		// only the start made by the continue is of interest.
		int starts = hw.starts;
		KT_EXPECT_EQ(tf.ioctl(s.cont), 0);
		KT_EXPECT_EQ(hw.starts, starts + 1);
		KT_EXPECT_EQ(tf.status().lost, 0u);
		KT_EXPECT_EQ(tf.ioctl(s.stop), 0);
		// One stop comes from the pause and one from the stop.
		KT_EXPECT_EQ(hw.stops, 2);
	}
}

KTEST(snd_timer_device, select_sets_the_application_slave_class)
{
	test_timer t;
	timer_file master, slave;
	KT_ASSERT_TRUE(master.ok() && slave.ok());
	snd_timer_id mid = t.id();
	mid.dev_sclass = SND_TIMER_SCLASS_SEQUENCER; /* replaced by the application class */
	KT_ASSERT_EQ(master.setup(mid), 0);
	snd_timer_ginfo gi = {};
	gi.tid = t.id();
	KT_ASSERT_EQ(master.ioctl(SND_TIMER_IOCTL_GINFO, &gi), 0);
	// The lookup uses the timer's plain id and still finds one client, the master.
	KT_EXPECT_EQ(gi.clients, 1u);
	/* A slave of class 1 with the selecting process's id follows the master: its ticks arrive. */
	snd_timer_select sel = {};
	// For a slave the device field holds the id of the master to follow, here the process id that
	// the master's select recorded.
	sel.id = { SND_TIMER_CLASS_SLAVE, SND_TIMER_SCLASS_APPLICATION, -1, current->pid, 0 };
	KT_ASSERT_EQ(slave.ioctl(SND_TIMER_IOCTL_SELECT, &sel), 0);
	// The slave is started first but gets its ticks through the master, so both must be running
	// before the timer fires.
	KT_ASSERT_EQ(slave.ioctl(SND_TIMER_IOCTL_START), 0);
	KT_ASSERT_EQ(master.ioctl(SND_TIMER_IOCTL_START), 0);
	t.fire(1);
	KT_EXPECT_EQ(slave.status().queue, 1u);
}

/* A failed select keeps the old ring; a mode switch after it must not read that ring as the other mode's. */
KTEST(snd_timer_device, tread_switch_after_failed_select_reads_the_old_ring)
{
	test_timer t;
	timer_file tf(O_RDONLY | O_NONBLOCK);
	KT_ASSERT_TRUE(tf.ok());
	KT_ASSERT_EQ(tf.setup(t.id()), 0);
	KT_ASSERT_EQ(tf.ioctl(SND_TIMER_IOCTL_START), 0);
	t.fire(1);
	KT_ASSERT_EQ(tf.status().queue, 1u);
	snd_timer_select sel = {};
	// No timer has device number 77, so the select fails after the file has already let go of its
	// old timer.
	sel.id = { SND_TIMER_CLASS_GLOBAL, SND_TIMER_SCLASS_NONE, -1, 77, 0 };
	KT_ASSERT_EQ(tf.ioctl(SND_TIMER_IOCTL_SELECT, &sel), -ENODEV);
	int one = 1;
	// The switch is allowed because the failed select left the file without a timer; otherwise it
	// would answer -EBUSY.
	KT_ASSERT_EQ(tf.ioctl(SND_TIMER_IOCTL_TREAD, &one), 0);
	snd_timer_tread r;
	// The tick queued earlier was an 8-byte record. It must not be handed out as a 16-byte one, so
	// the ring counts as empty.
	KT_EXPECT_EQ(tf.read(&r, sizeof(r)), -EAGAIN);
	/* And back: the plain ring of a new select is empty too. */
	int zero = 0;
	KT_ASSERT_EQ(tf.ioctl(SND_TIMER_IOCTL_TREAD, &zero), 0);
	snd_timer_read pr;
	KT_EXPECT_EQ(tf.read(&pr, sizeof(pr)), -EAGAIN);
	KT_ASSERT_EQ(tf.setup(t.id()), 0);
	KT_ASSERT_EQ(tf.ioctl(SND_TIMER_IOCTL_START), 0);
	t.fire(2);
	KT_ASSERT_EQ(tf.read(&pr, sizeof(pr)), 8);
	// Just the 2 new ticks; the one from before the failed select would have made it 3.
	KT_EXPECT_EQ(pr.ticks, 2u);
}

/*
 * A blocking reader asleep on an unselected file, woken by a tick after the
 * file switched to timestamped records and selected: it reads that record.
 */
KTEST(snd_timer_device, blocked_reader_takes_the_record_of_the_new_mode)
{
	test_timer t;
	// Opened without O_NONBLOCK, so that a read of the empty ring sleeps instead of returning
	// -EAGAIN.
	timer_file tf(O_RDONLY);
	KT_ASSERT_TRUE(tf.ok());
	blocked_file = &tf;
	blocked_record = {};
	sleept::thread *reader = sleept::spawn(read_one_tread);
	KT_ASSERT_NOT_NULL(reader);
	KT_EXPECT_FALSE(reader->done);
	int one = 1;
	KT_EXPECT_EQ(tf.ioctl(SND_TIMER_IOCTL_TREAD, &one), 0);
	// The filter lets only ticks through, so no start record can reach the reader ahead of the
	// tick.
	KT_EXPECT_EQ(tf.setup(t.id(), 1, SND_TIMER_PSFLG_AUTO, 1u << SND_TIMER_EVENT_TICK), 0);
	KT_EXPECT_EQ(tf.ioctl(SND_TIMER_IOCTL_START), 0);
	t.fire(3);
	sleept::settle();
	// If the tick did not wake the reader, a signal ends its read. Otherwise the thread would
	// still be using tf after this function had returned.
	if (!reader->done) {
		sleept::signal(reader);
		sleept::settle();
	}
	KT_EXPECT_TRUE(reader->done);
	// The read began in plain mode but has to return the size of a timestamped record, the mode in
	// force when it woke.
	KT_EXPECT_EQ(reader->result, (long)sizeof(snd_timer_tread));
	KT_EXPECT_EQ(blocked_record.event, SND_TIMER_EVENT_TICK);
	KT_EXPECT_EQ(blocked_record.val, 3u);
}
