/*
 * The demux and DVR nodes of the test receiver: a stream written into the
 * DVR reaches section and PES filters; one whole section per read and
 * small reads that never mix sections; one-shot, timeout and overflow
 * errors given once; PID and buffer-size rules; the open limits; a start
 * the driver refuses.
 */
#include <qarno/dvb_dmxdev.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kthread.h>
#include <qarno/delay.h>
#include <qarno/sched/core.h>
#include <qarno/vmalloc.h>
#include <qarno/ktest.h>
#include "tests/drivers/char/chardev_fixture.h"
#include "tests/drivers/media/dvb-core/receiver_fixture.h"
#include "tests/drivers/media/dvb-core/ts_build.h"

using namespace chardevt;

namespace {

const u8 pat[16] = { 0x00, 0xb0, 0x0d, 0x00, 0x01, 0xc1, 0x00, 0x00, 0x00, 0x01, 0xe1, 0x00, 0xe8, 0xf9, 0x5e, 0x7d };

tsb::packet pkts[64];
u8 secbuf[4200];
u8 out[8192];

struct bench {
	nodes n;
	rxt::receiver rx;
	file *dvr_in = nullptr;
	bench()
	{
		dvr_in = n.open(DVB_MAJOR, (unsigned)rx.dvr_minor(), O_WRONLY);
		KT_EXPECT_FALSE(IS_ERR(dvr_in));
	}
	~bench()
	{
		if (!IS_ERR(dvr_in))
			close(dvr_in);
	}
	file *demux(unsigned flags = O_RDWR | O_NONBLOCK) { return n.open(DVB_MAJOR, (unsigned)rx.demux_minor(), flags); }
	ssize_t write(const void *p, size_t len)
	{
		loff_t pos = 0;
		return vfs_write(dvr_in, static_cast<const char *>(p), len, &pos);
	}
	/* PAT sections of one table back to back on PID 0, count of them. */
	void write_pats(int count, u8 *cc)
	{
		for (int i = 0; i < count; i++) {
			tsb::packetize(pkts, 1, 0, cc, pat, sizeof(pat));
			write(pkts, 188);
		}
	}
};

long ioctl(file *f, unsigned cmd, const void *arg) { return f->f_op->unlocked_ioctl(f, cmd, (unsigned long)arg); }

ssize_t read(file *f, void *buf, size_t len)
{
	loff_t pos = 0;
	return vfs_read(f, static_cast<char *>(buf), len, &pos);
}

dmx_sct_filter_params sct(u16 pid, u8 table, u32 flags, u32 timeout = 0)
{
	dmx_sct_filter_params p{};
	p.pid = pid;
	p.filter.filter[0] = table;
	p.filter.mask[0] = 0xff;
	p.flags = flags;
	p.timeout = timeout;
	return p;
}

dmx_pes_filter_params pes(u16 pid, u32 output, u32 flags = DMX_IMMEDIATE_START)
{
	dmx_pes_filter_params p{};
	p.pid = pid;
	p.input = DMX_IN_DVR;
	p.output = output;
	p.pes_type = DMX_TS_PES_OTHER;
	p.flags = flags;
	return p;
}

} // namespace

KTEST(dvb_dmxdev, a_pat_filter_reads_one_whole_section_per_read)
{
	bench b;
	file *f = b.demux();
	KT_ASSERT_FALSE(IS_ERR(f));
	dmx_sct_filter_params p = sct(0, 0x00, DMX_CHECK_CRC | DMX_IMMEDIATE_START);
	KT_ASSERT_EQ(ioctl(f, DMX_SET_FILTER, &p), 0);
	u8 cc = 0;
	b.write_pats(2, &cc);
	KT_EXPECT_EQ(read(f, out, sizeof(out)), 16);
	KT_EXPECT_MEMEQ(out, pat, 16);
	KT_EXPECT_EQ(read(f, out, sizeof(out)), 16);
	KT_EXPECT_EQ(read(f, out, sizeof(out)), -EAGAIN);
	close(f);
}

KTEST(dvb_dmxdev, small_reads_never_mix_two_sections)
{
	bench b;
	file *f = b.demux();
	dmx_sct_filter_params p = sct(0x30, 0x42, DMX_IMMEDIATE_START);
	KT_ASSERT_EQ(ioctl(f, DMX_SET_FILTER, &p), 0);
	size_t n1 = tsb::section(secbuf, 40, 0x42, true, 1);
	size_t n2 = tsb::section(secbuf + 40, 50, 0x42, true, 2);
	u8 cc = 0;
	size_t np = tsb::packetize(pkts, 2, 0x30, &cc, secbuf, n1 + n2);
	b.write(pkts, np * 188);
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(read(f, out + i, 1), 1);
	KT_EXPECT_EQ(read(f, out + 3, sizeof(out)), 37);
	KT_EXPECT_MEMEQ(out, secbuf, 40);
	KT_EXPECT_EQ(read(f, out, 2), 2);
	KT_EXPECT_EQ(read(f, out + 2, sizeof(out)), 48);
	KT_EXPECT_MEMEQ(out, secbuf + 40, 50);
	close(f);
}

KTEST(dvb_dmxdev, mode_bits_of_one_mean_must_differ)
{
	bench b;
	file *f = b.demux();
	/* Byte 1 of the user filter is section byte 3 (0x00 of the PAT's id 0x0001): mode 1 makes it "not 0x00". */
	dmx_sct_filter_params p = sct(0, 0x00, DMX_IMMEDIATE_START);
	p.filter.mask[1] = 0xff;
	p.filter.mode[1] = 0xff;
	KT_ASSERT_EQ(ioctl(f, DMX_SET_FILTER, &p), 0);
	u8 cc = 0;
	b.write_pats(1, &cc);
	KT_EXPECT_EQ(read(f, out, sizeof(out)), -EAGAIN);
	p.filter.filter[1] = 0x05;
	KT_ASSERT_EQ(ioctl(f, DMX_SET_FILTER, &p), 0);
	b.write_pats(1, &cc);
	KT_EXPECT_EQ(read(f, out, sizeof(out)), 16);
	close(f);
}

KTEST(dvb_dmxdev, one_shot_delivers_once_and_poll_says_readable)
{
	bench b;
	file *f = b.demux();
	dmx_sct_filter_params p = sct(0, 0x00, DMX_ONESHOT | DMX_IMMEDIATE_START);
	KT_ASSERT_EQ(ioctl(f, DMX_SET_FILTER, &p), 0);
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), 0u);
	u8 cc = 0;
	b.write_pats(3, &cc);
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), 0x43u);
	KT_EXPECT_EQ(read(f, out, sizeof(out)), 16);
	KT_EXPECT_EQ(read(f, out, sizeof(out)), -EAGAIN);
	/* Another filter on the PID borrows the feed and stops: the feed goes on, the one-shot filter stays done. */
	file *g = b.demux();
	p.flags = DMX_IMMEDIATE_START;
	KT_ASSERT_EQ(ioctl(g, DMX_SET_FILTER, &p), 0);
	KT_EXPECT_EQ(ioctl(g, DMX_STOP, nullptr), 0);
	b.write_pats(1, &cc);
	KT_EXPECT_EQ(read(f, out, sizeof(out)), -EAGAIN);
	KT_EXPECT_EQ(static_cast<dmxdev_filter *>(f->private_data)->state, (int)DMXDEV_STATE_DONE);
	close(g);
	close(f);
}

KTEST(dvb_dmxdev, a_timeout_is_reported_once_then_reads_wait_again)
{
	bench b;
	file *f = b.demux(O_RDWR);
	dmx_sct_filter_params p = sct(0x40, 0x42, DMX_IMMEDIATE_START, 100);
	KT_ASSERT_EQ(ioctl(f, DMX_SET_FILTER, &p), 0);
	local_irq_enable();
	KT_EXPECT_EQ(read(f, out, sizeof(out)), -ETIMEDOUT);
	local_irq_disable();
	f->f_flags |= O_NONBLOCK;
	KT_EXPECT_EQ(read(f, out, sizeof(out)), -EAGAIN);
	close(f);
}

KTEST(dvb_dmxdev, an_overflow_empties_the_buffer_and_is_reported_once)
{
	bench b;
	file *f = b.demux();
	dmx_sct_filter_params p = sct(0, 0x00, 0);
	KT_ASSERT_EQ(ioctl(f, DMX_SET_FILTER, &p), 0);
	KT_EXPECT_EQ(ioctl(f, DMX_SET_BUFFER_SIZE, (void *)0), -EINVAL);
	KT_ASSERT_EQ(ioctl(f, DMX_SET_BUFFER_SIZE, (void *)40), 0);
	KT_ASSERT_EQ(ioctl(f, DMX_START, nullptr), 0);
	KT_EXPECT_EQ(ioctl(f, DMX_SET_BUFFER_SIZE, (void *)64), -EBUSY);
	u8 cc = 0;
	b.write_pats(3, &cc); /* 39 bytes fit: the third section does not */
	KT_EXPECT_EQ(read(f, out, sizeof(out)), -EOVERFLOW);
	KT_EXPECT_EQ(read(f, out, sizeof(out)), -EAGAIN);
	b.write_pats(1, &cc);
	KT_EXPECT_EQ(read(f, out, sizeof(out)), 16);
	/* Between a section's header and its body: the rest of that section went with the drop. */
	b.write_pats(1, &cc);
	KT_EXPECT_EQ(read(f, out, 3), 3);
	b.write_pats(2, &cc); /* 13 + 16 + 16 bytes */
	KT_EXPECT_EQ(read(f, out, sizeof(out)), -EOVERFLOW);
	b.write_pats(1, &cc);
	KT_EXPECT_EQ(read(f, out, sizeof(out)), 16);
	KT_EXPECT_MEMEQ(out, pat, 16);
	close(f);
}

KTEST(dvb_dmxdev, two_section_filters_on_one_pid_share_a_feed_and_one_stops_alone)
{
	bench b;
	file *f1 = b.demux(), *f2 = b.demux();
	dmx_sct_filter_params p = sct(0, 0x00, DMX_IMMEDIATE_START);
	KT_ASSERT_EQ(ioctl(f1, DMX_SET_FILTER, &p), 0);
	KT_ASSERT_EQ(ioctl(f2, DMX_SET_FILTER, &p), 0);
	int feeds = 0;
	for (int i = 0; i < b.rx.demux.feednum; i++)
		feeds += b.rx.demux.feed[i].state != DMX_STATE_FREE && b.rx.demux.feed[i].type == DMX_TYPE_SEC;
	KT_EXPECT_EQ(feeds, 1);
	KT_ASSERT_EQ(ioctl(f1, DMX_STOP, nullptr), 0);
	u8 cc = 0;
	b.write_pats(1, &cc);
	KT_EXPECT_EQ(read(f1, out, sizeof(out)), -EAGAIN);
	KT_EXPECT_EQ(read(f2, out, sizeof(out)), 16);
	close(f1);
	close(f2);
}

KTEST(dvb_dmxdev, pes_filters_tap_payload_or_packets_to_the_dvr)
{
	bench b;
	file *tap = b.demux(), *ts = b.demux(), *many = b.demux();
	file *dvr = b.n.open(DVB_MAJOR, (unsigned)b.rx.dvr_minor(), O_RDONLY | O_NONBLOCK);
	KT_ASSERT_FALSE(IS_ERR(dvr));
	dmx_pes_filter_params p1 = pes(0x100, DMX_OUT_TAP), p2 = pes(0x101, DMX_OUT_TS_TAP),
			      p3 = pes(0x100, DMX_OUT_TSDEMUX_TAP);
	KT_ASSERT_EQ(ioctl(tap, DMX_SET_PES_FILTER, &p1), 0);
	KT_ASSERT_EQ(ioctl(ts, DMX_SET_PES_FILTER, &p2), 0);
	KT_ASSERT_EQ(ioctl(many, DMX_SET_PES_FILTER, &p3), 0);
	u16 pid = 0x102;
	KT_EXPECT_EQ(ioctl(tap, DMX_ADD_PID, &pid), -EINVAL);
	KT_EXPECT_EQ(ioctl(many, DMX_ADD_PID, &pid), 0);
	u8 pl[184];
	for (int i = 0; i < 184; i++)
		pl[i] = (u8)(i + 1);
	pkts[0] = tsb::make(0x100, 0, true, pl, 184);
	pkts[1] = tsb::make(0x101, 0, true, pl, 10);
	pkts[2] = tsb::make(0x102, 0, true, pl, 10);
	b.write(pkts, 3 * 188);
	KT_EXPECT_EQ(read(tap, out, sizeof(out)), 184);
	KT_EXPECT_MEMEQ(out, pl, 184);
	KT_EXPECT_EQ(read(ts, out, sizeof(out)), -EAGAIN); /* its packets go to the DVR */
	KT_EXPECT_EQ(read(dvr, out, sizeof(out)), 188);
	KT_EXPECT_MEMEQ(out, pkts[1].b, 188);
	KT_EXPECT_EQ(read(many, out, sizeof(out)), 2 * 188);
	KT_EXPECT_MEMEQ(out, pkts[0].b, 188);
	KT_EXPECT_MEMEQ(out + 188, pkts[2].b, 188);
	KT_EXPECT_EQ(ioctl(many, DMX_REMOVE_PID, &pid), 0);
	b.write(&pkts[2], 188);
	KT_EXPECT_EQ(read(many, out, sizeof(out)), -EAGAIN);
	dmx_pes_filter_params bad = pes(0x100, DMX_OUT_TAP, 0);
	bad.pes_type = 21;
	KT_EXPECT_EQ(ioctl(tap, DMX_SET_PES_FILTER, &bad), -EINVAL);
	close(dvr);
	close(tap);
	close(ts);
	close(many);
}

KTEST(dvb_dmxdev, a_pid_that_fails_to_start_leaves_no_feed_behind)
{
	bench b;
	u8 pl[184] = { 1, 2, 3 };
	pkts[0] = tsb::make(0x100, 0, true, pl, 184);
	/* Added to a running filter: the start of 0x2001 fails (no such PID); a stop and a close still work. */
	file *running = b.demux();
	dmx_pes_filter_params p = pes(0x100, DMX_OUT_TSDEMUX_TAP);
	KT_ASSERT_EQ(ioctl(running, DMX_SET_PES_FILTER, &p), 0);
	u16 bad = 0x2001;
	KT_EXPECT_EQ(ioctl(running, DMX_ADD_PID, &bad), -EINVAL);
	b.write(pkts, 188);
	KT_EXPECT_EQ(read(running, out, sizeof(out)), 188);
	KT_EXPECT_EQ(ioctl(running, DMX_STOP, nullptr), 0);
	close(running);

	/* 0x100 starts, then 0x2001 fails: 0x100 is stopped and given back, at every try. */
	file *f = b.demux();
	p = pes(0x2001, DMX_OUT_TSDEMUX_TAP, 0);
	KT_ASSERT_EQ(ioctl(f, DMX_SET_PES_FILTER, &p), 0);
	u16 good = 0x100;
	KT_ASSERT_EQ(ioctl(f, DMX_ADD_PID, &good), 0); /* the head of the list: started first */
	for (int i = 0; i < 20; i++)
		KT_EXPECT_EQ(ioctl(f, DMX_START, nullptr), -EINVAL);
	b.write(pkts, 188);
	KT_EXPECT_EQ(read(f, out, sizeof(out)), -EAGAIN); /* no feed kept running, neither one nor twenty */
	close(f);
}

KTEST(dvb_dmxdev, open_limits_and_the_dvr_write_needs_a_memory_input)
{
	bench b;
	static file *fs[33];
	int opened = 0;
	for (; opened < 33; opened++) {
		fs[opened] = b.demux();
		if (IS_ERR(fs[opened]))
			break;
	}
	KT_EXPECT_EQ(opened, 32);
	KT_EXPECT_EQ(PTR_ERR(fs[32]), -EMFILE);
	for (int i = 0; i < opened; i++)
		close(fs[i]);
	/* Duplex is not offered; a second writer is refused by the device. */
	KT_EXPECT_EQ(open_error(b.n.open(DVB_MAJOR, (unsigned)b.rx.dvr_minor(), O_RDWR)), -EOPNOTSUPP);
	KT_EXPECT_EQ(b.rx.demux.dmx.frontend, &b.rx.mem_fe);
	close(b.dvr_in);
	b.dvr_in = static_cast<file *>(ERR_PTR(-1));
	KT_EXPECT_EQ(b.rx.demux.dmx.frontend, &b.rx.hw_fe);
	b.rx.demux.dmx.remove_frontend(&b.rx.demux.dmx, &b.rx.mem_fe);
	KT_EXPECT_EQ(open_error(b.n.open(DVB_MAJOR, (unsigned)b.rx.dvr_minor(), O_WRONLY)), -EINVAL);
}

KTEST(dvb_dmxdev, a_dvr_buffer_resized_by_the_writer_goes_back_at_the_read_open)
{
	bench b;
	vmalloc_info before, after;
	get_vmalloc_info(&before);
	KT_ASSERT_EQ(ioctl(b.dvr_in, DMX_SET_BUFFER_SIZE, (const void *)65536), 0);
	file *r = b.n.open(DVB_MAJOR, (unsigned)b.rx.dvr_minor(), O_RDONLY | O_NONBLOCK);
	KT_ASSERT_FALSE(IS_ERR(r));
	KT_EXPECT_EQ(b.rx.dmx.dvr_buffer.size, (ssize_t)DVR_BUFFER_SIZE);
	close(r);
	get_vmalloc_info(&after);
	KT_EXPECT_EQ(after.used, before.used);
}

KTEST(dvb_dmxdev, a_timeout_of_71_minutes_does_not_wrap_to_two_ticks)
{
	bench b;
	file *f = b.demux();
	/* 1000 * 4294968 passes 2^32: in 32 bits the timer would fire two ticks later. */
	dmx_sct_filter_params p = sct(0x40, 0x42, DMX_IMMEDIATE_START, 4294968);
	KT_ASSERT_EQ(ioctl(f, DMX_SET_FILTER, &p), 0);
	dmxdev_filter *filter = static_cast<dmxdev_filter *>(f->private_data);
	KT_EXPECT_GE(filter->timer.expires - jiffies, 4294969ul); /* later still by the timer's permitted lateness */
	close(f);
}

namespace {

struct stopper {
	file *f;
	long result;
	bool done;
};

int stop_filter(void *arg)
{
	stopper *s = static_cast<stopper *>(arg);
	s->result = ioctl(s->f, DMX_STOP, nullptr);
	s->done = true;
	return 0;
}

} // namespace

KTEST(dvb_dmxdev, a_stop_from_another_thread_ends_a_blocked_read_with_eintr)
{
	bench b;
	file *f = b.demux(O_RDWR);
	dmx_sct_filter_params p = sct(0x40, 0x42, DMX_IMMEDIATE_START);
	KT_ASSERT_EQ(ioctl(f, DMX_SET_FILTER, &p), 0);
	static stopper s;
	s = { f, 1, false };
	task_struct *t = kthread_create(stop_filter, &s, "dmx-stopper");
	KT_ASSERT_FALSE(IS_ERR(t));
	wake_up_process(t);
	/* Blocks until the stopper asks for the filter's lock. */
	KT_EXPECT_EQ(read(f, out, sizeof(out)), -EINTR);
	local_irq_enable();
	for (int i = 0; i < 100 && !s.done; i++)
		msleep(1);
	local_irq_disable();
	KT_EXPECT_TRUE(s.done);
	KT_EXPECT_EQ(s.result, 0);
	dmxdev_filter *filter = static_cast<dmxdev_filter *>(f->private_data);
	KT_EXPECT_EQ(filter->state, (int)DMXDEV_STATE_SET);
	close(f);
}

namespace {

int starts_to_refuse;
int start_refusing(dvb_demux_feed *) { return starts_to_refuse > 0 ? (starts_to_refuse--, -ENOSPC) : 0; }

/* Feed and filter slots of the demux that are not free. */
int slots_held(bench &b)
{
	int n = 0;
	for (int i = 0; i < b.rx.demux.feednum; i++)
		n += b.rx.demux.feed[i].state != DMX_STATE_FREE;
	for (int i = 0; i < b.rx.demux.filternum; i++)
		n += b.rx.demux.filter[i].state != DMX_STATE_FREE;
	return n;
}

} // namespace

/*
 * A section filter whose start the driver refuses gets the driver's error
 * and holds nothing of the demux: alone it gives its feed back, sharing
 * one it gives its section filter back and the feed goes on for the other
 * filter. Started again once the driver agrees, it receives.
 */
KTEST(dvb_dmxdev, a_section_start_the_driver_refuses_gives_back_its_feed_and_filter)
{
	bench b;
	b.rx.demux.start_feed = start_refusing;
	dmx_sct_filter_params p = sct(0, 0x00, 0);
	u8 cc = 0;

	file *f = b.demux();
	KT_ASSERT_FALSE(IS_ERR(f));
	KT_ASSERT_EQ(ioctl(f, DMX_SET_FILTER, &p), 0);
	starts_to_refuse = 1;
	KT_EXPECT_EQ(ioctl(f, DMX_START, nullptr), -ENOSPC);
	KT_EXPECT_EQ(slots_held(b), 0);
	KT_EXPECT_EQ(ioctl(f, DMX_START, nullptr), 0);
	KT_EXPECT_EQ(slots_held(b), 2);
	b.write_pats(1, &cc);
	KT_EXPECT_EQ(read(f, out, sizeof(out)), 16);

	file *g = b.demux();
	KT_ASSERT_FALSE(IS_ERR(g));
	p.flags = DMX_IMMEDIATE_START;
	starts_to_refuse = 1;
	KT_EXPECT_EQ(ioctl(g, DMX_SET_FILTER, &p), -ENOSPC);
	KT_EXPECT_EQ(slots_held(b), 2);
	b.write_pats(1, &cc);
	KT_EXPECT_EQ(read(f, out, sizeof(out)), 16);
	KT_EXPECT_EQ(read(g, out, sizeof(out)), -EAGAIN);
	close(g);
	KT_EXPECT_EQ(slots_held(b), 2);
	close(f);
	KT_EXPECT_EQ(slots_held(b), 0);
	b.rx.demux.start_feed = rxt::start_feed;
}
