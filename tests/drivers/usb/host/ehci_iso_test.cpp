/* EHCI isochronous streams: iTDs on a high-speed device, siTDs through a TT, on the controller model. */
#include "ehci_fixture.h"
#include "ohci_fixture.h"
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/kdev_t.h>
#include <qarno/namei.h>
#include <qarno/printk.h>
#include <qarno/stat.h>
#include <qarno/syscalls.h>
#include <qarno/usbdevice_fs.h>
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/ktest/console_text.h"
#include "tests/kernel/alloc_fault.h"

using namespace ehcit;

namespace {

/*
 * An isochronous URB whose packets lie one after another in its buffer
 * (its own, or the caller's at); OUT packets carry byte i = 3 + 7i.
 */
struct iso_xfer {
	urb *u;
	done d = {};
	u8 *buf;
	u32 size = 0;
	bool own;

	iso_xfer(usb_device *udev, unsigned pipe, int interval, const unsigned *lengths, int packets,
		 unsigned flags = URB_ISO_ASAP, u8 *at = nullptr)
		: own(!at)
	{
		for (int i = 0; i < packets; i++)
			size += lengths[i];
		buf = at ? at : static_cast<u8 *>(kmalloc(size ? size : 1, GFP_KERNEL | __GFP_ZERO));
		if (usb_pipeout(pipe))
			for (u32 i = 0; i < size; i++)
				buf[i] = u8(3 + 7 * i);
		u = usb_alloc_urb(packets, GFP_KERNEL);
		u->dev = udev;
		u->pipe = pipe;
		u->transfer_buffer = buf;
		u->transfer_buffer_length = size;
		u->number_of_packets = packets;
		u->interval = interval;
		u->transfer_flags = flags;
		u->complete = record_done;
		u->context = &d;
		for (int i = 0, off = 0; i < packets; off += int(lengths[i]), i++) {
			u->iso_frame_desc[i].offset = unsigned(off);
			u->iso_frame_desc[i].length = lengths[i];
		}
	}
	~iso_xfer()
	{
		usb_kill_urb(u);
		usb_free_urb(u);
		if (own)
			kfree(buf);
	}
	iso_xfer(const iso_xfer &) = delete;

	int submit() { return usb_submit_urb(u, GFP_KERNEL); }
	bool wait(int ms = 500)
	{
		for (int i = 0; i < ms && !d.calls; i++)
			msleep(1);
		return d.calls > 0;
	}
};

ehci_iso_stream *stream_of(usb_device *udev, unsigned pipe)
{
	usb_host_endpoint *ep = usb_pipe_endpoint(udev, pipe);
	return ep ? static_cast<ehci_iso_stream *>(ep->hcpriv) : nullptr;
}

unsigned list_count(list_head *head)
{
	unsigned n = 0;
	for (list_head *p = head->next; p != head; p = p->next)
		n++;
	return n;
}

} // namespace

KTEST(ehci_iso, high_speed_streams_carry_each_packet_and_continue_where_they_are)
{
	controller c;
	plugged dev(c);
	KT_ASSERT_NOT_NULL(dev.udev);
	usb_bus *bus = &c.hcd->self;

	/* IN every micro-frame, two frames of packets; the device sends at most 600 bytes. */
	static const unsigned in_len[16] = { 3072, 600, 599, 1, 0, 1024, 2048, 17, 3072, 5, 600, 601, 100, 0, 9, 3000 };
	dev.d.iso_in_max = 600;
	iso_xfer in(dev.udev, usb_rcvisocpipe(dev.udev, 5), 1, in_len, 16);
	u32 now = ehci_op_read(c.ehci, EHCI_FRINDEX);
	KT_ASSERT_EQ(in.submit(), 0);
	ehci_iso_stream *stream = stream_of(dev.udev, in.u->pipe);
	KT_ASSERT_NOT_NULL(stream);
	KT_EXPECT_EQ(stream->hw, (ehci_qh_hw *)nullptr);
	KT_EXPECT_EQ(unsigned(stream->usecs), 60u);   /* 3072 bytes */
	KT_EXPECT_EQ(bus->bandwidth_allocated, 480); /* 60 µs in each of 8 micro-frames */
	KT_EXPECT_EQ(bus->bandwidth_isoc_reqs, 1);
	/* A new stream starts 40 micro-frames after the frame it was submitted in: its only slot of period 1. */
	int start = in.u->start_frame;
	KT_EXPECT_EQ(start, int(((now & ~7u) + 40) % 4096));
	/* Queued behind it, the next one follows on without a gap. */
	iso_xfer next(dev.udev, usb_rcvisocpipe(dev.udev, 5), 1, in_len, 8, 0);
	KT_ASSERT_EQ(next.submit(), 0);
	KT_EXPECT_EQ(next.u->start_frame, (start + 16) % 4096);
	/* Two frames of eight packets, then one: an iTD each. */
	KT_EXPECT_EQ(list_count(&stream->td_list), 3u);
	KT_ASSERT_TRUE(in.wait());
	KT_ASSERT_TRUE(next.wait());
	KT_EXPECT_EQ(in.d.status, 0);
	KT_EXPECT_EQ(in.u->error_count, 0);
	unsigned total = 0, pattern = 0;
	for (int i = 0; i < 16; i++) {
		const usb_iso_packet_descriptor &p = in.u->iso_frame_desc[i];
		unsigned want = min(in_len[i], 600u);
		KT_EXPECT_EQ(p.status, 0);
		KT_EXPECT_EQ(p.actual_length, want);
		bool same = true;
		for (unsigned b = 0; b < want; b++)
			same &= in.buf[p.offset + b] == u8(pattern + b);
		KT_EXPECT_TRUE(same);
		pattern += want;
		total += want;
	}
	KT_EXPECT_EQ(in.d.actual, total);
	KT_EXPECT_EQ(next.d.status, 0);
	KT_EXPECT_EQ(c.ehci->isoc_count, 0u);
	KT_EXPECT_EQ(bus->bandwidth_allocated, 0);
	KT_EXPECT_EQ(bus->bandwidth_isoc_reqs, 0);
	/* The drained stream's descriptors wait 2 ms in the cache before they go back to the pool. */
	KT_EXPECT_TRUE(list_empty(&stream->td_list));
	KT_EXPECT_FALSE(list_empty(&c.ehci->cached_itd_list));
	msleep(5);
	KT_EXPECT_TRUE(list_empty(&c.ehci->cached_itd_list));

	/* OUT once a frame: each packet's bytes in order, lengths as asked. */
	static const unsigned out_len[6] = { 3072, 1, 0, 1000, 2049, 512 };
	iso_xfer out(dev.udev, usb_sndisocpipe(dev.udev, 6), 8, out_len, 6);
	now = ehci_op_read(c.ehci, EHCI_FRINDEX);
	KT_ASSERT_EQ(out.submit(), 0);
	/* Of a period's eight candidates the last is tried first, and fits. */
	KT_EXPECT_EQ(out.u->start_frame, int(((now & ~7u) + 47) % 4096));
	KT_EXPECT_EQ(bus->bandwidth_allocated, 60);
	KT_ASSERT_TRUE(out.wait());
	KT_EXPECT_EQ(out.d.status, 0);
	KT_EXPECT_EQ(out.d.actual, out.size);
	for (int i = 0; i < 6; i++) {
		KT_EXPECT_EQ(out.u->iso_frame_desc[i].status, 0);
		KT_EXPECT_EQ(out.u->iso_frame_desc[i].actual_length, out_len[i]);
	}
	KT_EXPECT_EQ(dev.d.iso_outs, 6u);
	KT_ASSERT_EQ(dev.d.iso_out_len, out.size);
	KT_EXPECT_EQ(memcmp(dev.d.iso_out, out.buf, out.size), 0);
}

/*
 * Packets laid end to end from a page boundary, as drivers and usbfs lay
 * them: one that ends exactly where a page ends moves the next one to the
 * iTD's next page pointer. Each byte must land at its place, nothing
 * outside the buffer may change, and OUT packets must carry the buffer's
 * bytes.
 */
KTEST(ehci_iso, a_packet_ending_at_a_page_end_sends_the_next_one_to_the_next_page)
{
	controller c;
	plugged dev(c);
	KT_ASSERT_NOT_NULL(dev.udev);
	constexpr unsigned ORDER = 3, SPAN = PAGE_SIZE << ORDER;
	u8 *pages = reinterpret_cast<u8 *>(__get_free_pages(GFP_KERNEL, ORDER));
	KT_ASSERT_NOT_NULL(pages);
	/* Eight packets in eight micro-frames: one iTD each. */
	static const struct {
		bool in;
		unsigned length, at;
		const char *what;
	} cases[] = {
		{ true, 3072, 0, "IN 3072 from a page: packet 3 ends at the end of page 2" },
		{ true, 1024, 4096, "IN 1024 from the second page: packet 3 ends at the end of page 1" },
		{ false, 2048, 0, "OUT 2048 from a page: packet 1 ends at the end of page 0" },
		{ false, 1024, 5120, "OUT 1024 from 1 KiB into the second page: packet 2 ends at the end of page 1" },
	};
	for (const auto &k : cases) {
		memset(pages, 0, SPAN);
		unsigned len[8];
		for (unsigned &l : len)
			l = k.length;
		unsigned pipe = k.in ? usb_rcvisocpipe(dev.udev, 5) : usb_sndisocpipe(dev.udev, 6);
		dev.d.in_offset = 0;
		dev.d.iso_out_len = 0;
		dev.d.iso_outs = 0;
		iso_xfer x(dev.udev, pipe, 1, len, 8, URB_ISO_ASAP, pages + k.at);
		/* OUT bytes that differ from page to page, unlike the fixture's pattern. */
		for (unsigned i = 0; !k.in && i < x.size; i++)
			x.buf[i] = u8(i ^ i >> 8);
		KT_ASSERT_EQ(x.submit(), 0);
		KT_ASSERT_TRUE(x.wait());
		KT_EXPECT_EQ(x.d.status, 0);
		KT_EXPECT_EQ(x.u->error_count, 0);
		KT_EXPECT_EQ(x.d.actual, 8 * k.length);
		/* IN: the pattern's byte i at the buffer's byte i, zeros around the buffer. */
		unsigned wrong = 0;
		for (unsigned i = 0; k.in && i < SPAN; i++) {
			bool inside = i >= k.at && i < k.at + x.size;
			wrong += pages[i] != (inside ? u8(i - k.at) : 0);
		}
		if (!k.in) {
			KT_EXPECT_EQ(dev.d.iso_outs, 8u);
			KT_ASSERT_EQ(dev.d.iso_out_len, x.size);
			for (unsigned i = 0; i < x.size; i++)
				wrong += dev.d.iso_out[i] != x.buf[i];
		}
		KT_EXPECT_EQ(wrong, 0u);
		if (wrong)
			printk("case: %s\n", k.what);
		usb_hcd_disable_endpoint(dev.udev, usb_pipe_endpoint(dev.udev, pipe));
	}
	free_pages(reinterpret_cast<unsigned long>(pages), ORDER);
}

KTEST(ehci_iso, a_stream_that_does_not_fit_the_micro_frame_budget_is_refused)
{
	controller c;
	plugged dev(c);
	KT_ASSERT_NOT_NULL(dev.udev);
	/* What a packet claims is its endpoint's most: 60 µs for 3 x 1024 bytes, however short the packet. */
	static unsigned len[64];
	for (unsigned &l : len)
		l = 8;
	iso_xfer in(dev.udev, usb_rcvisocpipe(dev.udev, 5), 1, len, 64);
	KT_ASSERT_EQ(in.submit(), 0);
	/* 60 µs claimed in every micro-frame of eight frames leaves 40 of the 100: not 60 more, at any period up to 8 frames. */
	static const int intervals[] = { 1, 8, 64 };
	for (int interval : intervals) {
		iso_xfer out(dev.udev, usb_sndisocpipe(dev.udev, 6), interval, len, 1);
		KT_EXPECT_EQ(out.submit(), -ENOSPC);
		KT_EXPECT_EQ(out.d.calls, 0);
		/* The endpoint keeps its stream, with nothing of the URB in it. */
		ehci_iso_stream *s = stream_of(dev.udev, out.u->pipe);
		KT_ASSERT_NOT_NULL(s);
		KT_EXPECT_TRUE(list_empty(&s->td_list));
		usb_hcd_disable_endpoint(dev.udev, usb_pipe_endpoint(dev.udev, out.u->pipe));
	}
	KT_EXPECT_EQ(c.hcd->self.bandwidth_allocated, 480);
	KT_EXPECT_EQ(c.hcd->self.bandwidth_isoc_reqs, 1);
	KT_ASSERT_TRUE(in.wait());
	/* Once the first stream drains, the second fits. */
	iso_xfer out(dev.udev, usb_sndisocpipe(dev.udev, 6), 1, len, 2);
	KT_EXPECT_EQ(out.submit(), 0);
	KT_ASSERT_TRUE(out.wait());
	KT_EXPECT_EQ(out.d.status, 0);
	/* A later URB of another interval is refused. */
	iso_xfer other(dev.udev, usb_sndisocpipe(dev.udev, 6), 8, len, 1);
	KT_EXPECT_EQ(other.submit(), -EINVAL);
	KT_EXPECT_EQ(in.d.actual, 64u * 8);
}

KTEST(ehci_iso, the_periodic_budget_is_not_lowered_below_what_streams_claim)
{
	sysfst::mounted m;
	controller c;
	plugged dev(c);
	KT_ASSERT_NOT_NULL(dev.udev);
	const char *budget = "/sys/devices/platform/ehci-brcm.0/uframe_periodic_max";
	KT_ASSERT_EQ(sysfst::write_file(budget, "124"), 3);
	/* Two streams of 60 µs in every micro-frame for 128 frames: 120 µs claimed. */
	static unsigned len[1024];
	for (unsigned &l : len)
		l = 8;
	iso_xfer in(dev.udev, usb_rcvisocpipe(dev.udev, 5), 1, len, 1024);
	iso_xfer out(dev.udev, usb_sndisocpipe(dev.udev, 6), 1, len, 1024);
	KT_ASSERT_EQ(in.submit(), 0);
	KT_ASSERT_EQ(out.submit(), 0);
	size_t mark = log_mark();
	KT_EXPECT_EQ(sysfst::write_file(budget, "119"), -EINVAL);
	KT_EXPECT_TRUE(logged_since(mark, "cannot decrease uframe_periodic_max becase periodic bandwidth is already "
					  "allocated (120 > 119)\n"));
	KT_EXPECT_EQ(c.ehci->uframe_periodic_max, 124u);
	KT_EXPECT_EQ(sysfst::write_file(budget, "120"), 3);
	KT_EXPECT_TRUE(logged_since(mark, "setting max periodic bandwidth to 96% (== 120 usec/uframe)\n"));
	KT_EXPECT_EQ(c.ehci->uframe_periodic_max, 120u);
	KT_EXPECT_TRUE(in.wait(1000) && out.wait(1000));
	KT_EXPECT_EQ(sysfst::write_file(budget, "100"), 3);
}

namespace {
/* Resubmits from the completion of its first URB once three frames have passed. */
struct late_iso {
	urb *late, *asap, *partly;
	bool asap_round;
	int late_rc, asap_rc, partly_rc;
	int old_next;
	u32 now;
	ehci_hcd *ehci;
};
late_iso *li;

void first_late_done(urb *u)
{
	record_done(u);
	ehci_iso_stream *s = static_cast<ehci_iso_stream *>(u->ep->hcpriv);
	li->old_next = s->next_uframe;
	mdelay(3);
	li->now = ehci_op_read(li->ehci, EHCI_FRINDEX);
	if (li->asap_round) {
		li->asap_rc = usb_submit_urb(li->asap, GFP_ATOMIC);
	} else {
		li->late_rc = usb_submit_urb(li->late, GFP_ATOMIC);
		li->partly_rc = usb_submit_urb(li->partly, GFP_ATOMIC);
	}
}
} // namespace

KTEST(ehci_iso, late_urbs_fail_with_exdev_move_on_with_asap_and_report_missed_packets)
{
	controller c;
	plugged dev(c);
	KT_ASSERT_NOT_NULL(dev.udev);
	static const unsigned len[8] = { 64, 64, 64, 64, 64, 64, 64, 64 };
	unsigned pipe = usb_rcvisocpipe(dev.udev, 5);
	static const bool rounds[] = { false, true };
	for (bool asap_round : rounds) {
		iso_xfer first(dev.udev, pipe, 8, len, 2);
		iso_xfer late(dev.udev, pipe, 8, len, 1, 0), partly(dev.udev, pipe, 8, len, 8, 0),
			asap(dev.udev, pipe, 8, len, 1, URB_ISO_ASAP);
		late_iso state = { late.u, asap.u, partly.u, asap_round, 1, 1, 1, 0, 0, c.ehci };
		li = &state;
		first.u->complete = first_late_done;
		KT_ASSERT_EQ(first.submit(), 0);
		KT_ASSERT_TRUE(first.wait());
		/* Frames behind, with the controller three micro-frames ahead. */
		unsigned behind = (state.now + 3 - unsigned(state.old_next)) % 4096;
		KT_EXPECT_GT(behind, 8u);
		KT_EXPECT_LT(behind, 32u);
		if (asap_round) {
			/* Moved on by whole periods to the first slot at or after the threshold. */
			KT_ASSERT_TRUE(asap.wait());
			KT_EXPECT_EQ(state.asap_rc, 0);
			KT_EXPECT_EQ(asap.u->start_frame, int((unsigned(state.old_next) + (behind + 7) / 8 * 8) % 4096));
			KT_EXPECT_EQ(asap.d.status, 0);
			KT_EXPECT_EQ(asap.u->iso_frame_desc[0].status, 0);
			KT_EXPECT_EQ(asap.u->iso_frame_desc[0].actual_length, 64u);
			continue;
		}
		/* One packet whose frame has gone. */
		KT_EXPECT_EQ(state.late_rc, -EXDEV);
		KT_EXPECT_EQ(late.d.calls, 0);
		/* Eight, some still ahead: taken where the stream was, the passed ones reported missed. */
		KT_ASSERT_TRUE(partly.wait());
		KT_EXPECT_EQ(state.partly_rc, 0);
		KT_EXPECT_EQ(partly.u->start_frame, state.old_next);
		unsigned now_frame = (state.now >> 3) & 511, missed = 0;
		for (int i = 0; i < 8; i++) {
			unsigned frame = ((unsigned(state.old_next) + 8u * unsigned(i)) % 4096) >> 3;
			bool passed = frame != now_frame && ((now_frame - frame) & 511) < 256;
			const usb_iso_packet_descriptor &p = partly.u->iso_frame_desc[i];
			missed += passed;
			KT_EXPECT_EQ(p.status, passed ? -EXDEV : 0);
			KT_EXPECT_EQ(p.actual_length, passed ? 0u : 64u);
		}
		KT_EXPECT_GE(missed, 2u);
		KT_EXPECT_EQ(unsigned(partly.u->error_count), missed);
		KT_EXPECT_EQ(partly.d.status, 0);
		KT_EXPECT_EQ(partly.d.actual, 64 * (8 - missed));
	}
}

namespace {
/* A full-speed device with isochronous 6 IN (192 bytes) and 7 OUT (400 bytes) behind port 2 of the high-speed device, taken as a hub with one TT. */
struct behind_tt {
	usb_tt tt = {};
	usb_device *udev;
	usb_host_endpoint in = {}, out = {};
	ohcit::model d = {};

	behind_tt(usb_device *hub, unsigned devnum)
	{
		tt.hub = hub;
		tt.think_time = 666;
		udev = static_cast<usb_device *>(kmalloc(sizeof(usb_device), GFP_KERNEL | __GFP_ZERO));
		udev->devnum = int(devnum);
		udev->state = USB_STATE_CONFIGURED;
		udev->speed = USB_SPEED_FULL;
		udev->tt = &tt;
		udev->ttport = 2;
		udev->parent = hub;
		udev->bus = hub->bus;
		udev->can_submit = 1;
		endpoint(&in, 0x86, 192);
		endpoint(&out, 0x07, 400);
		udev->ep_in[6] = &in;
		udev->ep_out[7] = &out;
		d.m.speed = USB_SPEED_FULL;
		d.m.transfer = ohcit::transfer;
		d.m.address = devnum;
		sim::ehci_sim_attach_behind_tt(0, unsigned(hub->devnum), 2, &d.m);
	}
	~behind_tt()
	{
		usb_hcd *hcd = bus_to_hcd(udev->bus);
		hcd->driver->endpoint_disable(hcd, &in);
		hcd->driver->endpoint_disable(hcd, &out);
		sim::ehci_sim_attach_behind_tt(0, unsigned(tt.hub->devnum), 2, nullptr);
		kfree(udev);
	}
	behind_tt(const behind_tt &) = delete;

	static void endpoint(usb_host_endpoint *ep, u8 address, u16 maxp)
	{
		ep->desc.bLength = USB_DT_ENDPOINT_SIZE;
		ep->desc.bDescriptorType = USB_DT_ENDPOINT;
		ep->desc.bEndpointAddress = address;
		ep->desc.bmAttributes = USB_ENDPOINT_XFER_ISOC;
		ep->desc.wMaxPacketSize.set(maxp);
		ep->desc.bInterval = 1;
		INIT_LIST_HEAD(&ep->urb_list);
		ep->enabled = 1;
	}
};
} // namespace

KTEST(ehci_iso, full_speed_streams_go_through_the_tt_as_sitds)
{
	controller c;
	plugged hub(c);
	KT_ASSERT_NOT_NULL(hub.udev);
	behind_tt fs(hub.udev, 9);

	/* IN once a frame: one start-split, four complete-splits from two micro-frames later, all within the frame. */
	static const unsigned in_len[4] = { 192, 188, 1, 0 };
	iso_xfer in(fs.udev, usb_rcvisocpipe(fs.udev, 6), 1, in_len, 4);
	KT_ASSERT_EQ(in.submit(), 0);
	ehci_iso_stream *s = stream_of(fs.udev, in.u->pipe);
	KT_ASSERT_NOT_NULL(s);
	KT_EXPECT_EQ(unsigned(s->highspeed), 0u);
	KT_EXPECT_EQ(s->address, 1u << 31 | 2u << 24 | unsigned(hub.udev->devnum) << 16 | 6u << 8 | 9u);
	KT_EXPECT_EQ(unsigned(s->raw_mask), 0x3c01u);
	KT_EXPECT_EQ(s->splits, 0xf004u); /* micro-frames 7 to 3 are tried first and do not fit */
	KT_EXPECT_EQ(list_count(&s->td_list), 4u);
	ehci_sitd *first = list_first_entry(&s->td_list, ehci_sitd, sitd_list);
	KT_EXPECT_EQ(first->hw_uframe, 0xf004u);
	KT_EXPECT_EQ(first->hw_results, SITD_STS_ACTIVE | 192u << 16);
	KT_EXPECT_EQ(first->hw_backpointer, EHCI_LIST_END);
	KT_EXPECT_EQ(unsigned(in.u->start_frame), first->frame);
	/* The TT is busy in every micro-frame an OUT stream's start-splits could take in any frame. */
	static const unsigned clash_len[1] = { 400 };
	iso_xfer clash(fs.udev, usb_sndisocpipe(fs.udev, 7), 1, clash_len, 1);
	KT_EXPECT_EQ(clash.submit(), -ENOSPC);
	usb_hcd_disable_endpoint(fs.udev, &fs.out);
	ehci_sitd *last = list_last_entry(&s->td_list, ehci_sitd, sitd_list);
	KT_EXPECT_EQ(last->hw_results, SITD_IOC | SITD_STS_ACTIVE);
	KT_ASSERT_TRUE(in.wait());
	KT_EXPECT_EQ(in.d.status, 0);
	KT_EXPECT_EQ(in.d.actual, 381u);
	unsigned pattern = 0;
	for (int i = 0; i < 4; i++) {
		const usb_iso_packet_descriptor &p = in.u->iso_frame_desc[i];
		KT_EXPECT_EQ(p.status, 0);
		KT_EXPECT_EQ(p.actual_length, in_len[i]);
		bool same = true;
		for (unsigned b = 0; b < in_len[i]; b++)
			same &= in.buf[p.offset + b] == u8(pattern + b);
		KT_EXPECT_TRUE(same);
		pattern += in_len[i];
	}

	/* OUT of 400 bytes: three start-splits, the first marked to begin, placed where they fit. */
	static const unsigned out_len[3] = { 400, 188, 189 };
	iso_xfer out(fs.udev, usb_sndisocpipe(fs.udev, 7), 2, out_len, 3);
	KT_ASSERT_EQ(out.submit(), 0);
	ehci_iso_stream *so = stream_of(fs.udev, out.u->pipe);
	KT_ASSERT_NOT_NULL(so);
	KT_EXPECT_EQ(unsigned(so->raw_mask), 0x07u);
	KT_EXPECT_EQ(so->splits, 0xe0u);
	struct {
		u32 tcount;
	} want[3] = { { 3 | SITD_ATTR_BEGIN }, { 1 }, { 2 | SITD_ATTR_BEGIN } };
	int i = 0;
	ehci_sitd *sitd;
	unsigned frame = out.u->start_frame;
	list_for_each_entry(sitd, &so->td_list, sitd_list) {
		KT_EXPECT_EQ(sitd->hw_buf[1] & 0x1f, want[i].tcount);
		KT_EXPECT_EQ(sitd->frame, (frame + 2 * unsigned(i)) % 512);
		KT_EXPECT_EQ(sitd->hw_fullspeed_ep, 2u << 24 | unsigned(hub.udev->devnum) << 16 | 7u << 8 | 9u);
		i++;
	}
	KT_EXPECT_EQ(i, 3);
	KT_ASSERT_TRUE(out.wait());
	KT_EXPECT_EQ(out.d.status, 0);
	KT_EXPECT_EQ(out.d.actual, 777u);
	KT_EXPECT_EQ(fs.d.outs, 3u);
	for (int k = 0; k < 3; k++) {
		KT_EXPECT_EQ(fs.d.out_len[k], out_len[k]);
		KT_EXPECT_EQ(out.u->iso_frame_desc[k].actual_length, out_len[k]);
	}
	/* The device behind the TT goes: its transactions fail, each packet with -EPROTO. */
	sim::ehci_sim_attach_behind_tt(0, unsigned(hub.udev->devnum), 2, nullptr);
	iso_xfer gone(fs.udev, usb_rcvisocpipe(fs.udev, 6), 1, in_len, 2);
	KT_ASSERT_EQ(gone.submit(), 0);
	KT_ASSERT_TRUE(gone.wait());
	KT_EXPECT_EQ(gone.d.status, 0);
	KT_EXPECT_EQ(gone.u->error_count, 2);
	KT_EXPECT_EQ(gone.u->iso_frame_desc[0].status, -EPROTO);
	KT_EXPECT_EQ(gone.u->iso_frame_desc[1].status, -EPROTO);
	KT_EXPECT_EQ(gone.d.actual, 0u);
}

/*
 * A TT's busy micro-frames are those of the splits alone: an interrupt
 * QH's hub address and port, which share its mask word, are not. Behind
 * port 1 the port's low bit would claim the TT in micro-frame 7.
 */
KTEST(ehci_iso, only_the_split_masks_of_an_interrupt_qh_keep_the_tt_busy)
{
	controller c;
	plugged hub(c);
	KT_ASSERT_NOT_NULL(hub.udev);
	behind_tt fs(hub.udev, 9);
	sim::ehci_sim_attach_behind_tt(0, unsigned(hub.udev->devnum), 2, nullptr);
	sim::ehci_sim_attach_behind_tt(0, unsigned(hub.udev->devnum), 1, &fs.d.m);
	fs.udev->ttport = 1;
	/* An interrupt IN every frame that the device NAKs: its QH stays at micro-frame 0, complete-splits in 1 and 2. */
	usb_host_endpoint ep = {};
	behind_tt::endpoint(&ep, 0x81, 8);
	ep.desc.bmAttributes = USB_ENDPOINT_XFER_INT;
	fs.udev->ep_in[1] = &ep;
	fs.d.nak = true;
	{
		xfer intr(fs.udev, usb_rcvintpipe(fs.udev, 1), 8);
		intr.u->interval = 1;
		KT_ASSERT_EQ(intr.submit(), 0);
		auto *qh = static_cast<ehci_qh *>(ep.hcpriv);
		KT_ASSERT_NOT_NULL(qh);
		KT_EXPECT_EQ(qh->hw->hw_info2 & (QH_SMASK | QH_CMASK), 0x0601u);
		/* One start-split and three complete-splits: micro-frame 3 is the only start clear of the QH's. */
		fs.in.desc.wMaxPacketSize.set(188);
		static const unsigned len[1] = { 188 };
		iso_xfer in(fs.udev, usb_rcvisocpipe(fs.udev, 6), 1, len, 1);
		KT_EXPECT_EQ(in.submit(), 0);
		ehci_iso_stream *s = stream_of(fs.udev, in.u->pipe);
		KT_ASSERT_NOT_NULL(s);
		KT_EXPECT_EQ(s->splits, 0xe008u);
		KT_EXPECT_TRUE(in.wait());
		KT_EXPECT_EQ(in.d.actual, 188u);
		fs.d.nak = false;
		KT_EXPECT_TRUE(intr.wait());
		KT_EXPECT_EQ(intr.d.status, 0);
	}
	usb_hcd_disable_endpoint(fs.udev, &ep);
	fs.udev->ep_in[1] = nullptr;
	sim::ehci_sim_attach_behind_tt(0, unsigned(hub.udev->devnum), 1, nullptr);
}

/*
 * A split IN stream's complete-splits start two micro-frames after its
 * start-split and must end in the same frame: up to four transfers (752
 * bytes) that is micro-frame 0; five or six cannot be placed.
 */
KTEST(ehci_iso, a_split_in_stream_whose_complete_splits_leave_the_frame_is_refused)
{
	controller c;
	plugged hub(c);
	KT_ASSERT_NOT_NULL(hub.udev);
	behind_tt fs(hub.udev, 9);
	usb_hcd *hcd = bus_to_hcd(fs.udev->bus);
	unsigned pipe = usb_rcvisocpipe(fs.udev, 6);
	struct {
		u16 maxp;
		int ret;
		u32 raw_mask;
	} cases[] = {
		{ 752, 0, 0xfc01 },
		{ 753, -ENOSPC, 0x1fc01 },
		{ 941, -ENOSPC, 0x3fc01 },
		{ 1023, -ENOSPC, 0x3fc01 },
	};
	static const unsigned len[1] = { 188 };
	for (auto &k : cases) {
		hcd->driver->endpoint_disable(hcd, &fs.in);
		fs.in.desc.wMaxPacketSize.set(k.maxp);
		iso_xfer x(fs.udev, pipe, 1, len, 1);
		KT_EXPECT_EQ(x.submit(), k.ret);
		ehci_iso_stream *s = stream_of(fs.udev, pipe);
		KT_ASSERT_NOT_NULL(s);
		KT_EXPECT_EQ(u32(s->raw_mask), k.raw_mask);
		if (k.ret) {
			KT_EXPECT_TRUE(list_empty(&s->td_list));
			KT_EXPECT_EQ(c.ehci->isoc_count, 0u);
			continue;
		}
		KT_EXPECT_EQ(s->splits, 0xfc01u);
		KT_ASSERT_TRUE(x.wait());
		KT_EXPECT_EQ(x.d.status, 0);
		KT_EXPECT_EQ(x.d.actual, 188u);
	}
}

/* A siTD's length field holds 1023 bytes: a longer packet of an endpoint that declares more is refused whole. */
KTEST(ehci_iso, a_split_packet_longer_than_a_sitd_carries_is_refused)
{
	controller c;
	plugged hub(c);
	KT_ASSERT_NOT_NULL(hub.udev);
	behind_tt fs(hub.udev, 9);
	fs.out.desc.wMaxPacketSize.set(1024);
	unsigned pipe = usb_sndisocpipe(fs.udev, 7);
	static const unsigned too_long[2] = { 1023, 1024 };
	iso_xfer refused(fs.udev, pipe, 1, too_long, 2);
	KT_EXPECT_EQ(refused.submit(), -EMSGSIZE);
	KT_EXPECT_EQ(c.ehci->isoc_count, 0u);
	ehci_iso_stream *s = stream_of(fs.udev, pipe);
	KT_EXPECT_TRUE(!s || list_empty(&s->td_list));
	msleep(20);
	KT_EXPECT_EQ(refused.d.calls, 0);
	KT_EXPECT_EQ(fs.d.outs, 0u);
	/* What the field holds goes out whole. */
	static const unsigned fits[1] = { 1023 };
	iso_xfer x(fs.udev, pipe, 1, fits, 1);
	KT_ASSERT_EQ(x.submit(), 0);
	KT_ASSERT_TRUE(x.wait());
	KT_EXPECT_EQ(x.d.status, 0);
	KT_EXPECT_EQ(x.d.actual, 1023u);
	KT_EXPECT_EQ(x.u->iso_frame_desc[0].actual_length, 1023u);
	KT_EXPECT_EQ(fs.d.outs, 1u);
	KT_EXPECT_EQ(fs.d.out_len[0], 1023u);
}

/*
 * An interrupt QH's figures, from the USB 2.0 bus times worked by hand:
 * high speed 3 x 1024 bytes IN 60.65 us; full speed 64 bytes IN 60.24 us
 * on its bus (2.17 us of high-speed time); low speed 8 bytes OUT 117.20 us
 * (1.08 us); the TT's think time is 666 ns.
 */
KTEST(ehci_periodic, interrupt_qh_bandwidth_figures)
{
	controller c;
	plugged hub(c);
	KT_ASSERT_NOT_NULL(hub.udev);
	behind_tt fs(hub.udev, 9);
	usb_host_endpoint ep = {};
	struct {
		bool behind_tt;
		usb_device_speed speed;
		u8 address;
		u16 maxp;
		int interval, want_interval;
		unsigned usecs, c_usecs, gap_uf, tt_usecs, period;
		u32 info1, mult; /* characteristics without device and endpoint; transactions per micro-frame */
	} cases[] = {
		{ false, USB_SPEED_HIGH, 0x81, 1024 | 2 << 11, 8, 8, 61, 0, 0, 0, 1, 0x2000 | 1024u << 16, 3 },
		{ true, USB_SPEED_FULL, 0x81, 64, 8, 8, 1, 3, 1, 61, 8, 64u << 16, 1 },
		{ true, USB_SPEED_LOW, 0x02, 8, 32, 32, 2, 1, 1, 118, 32, 0x1000 | 8u << 16, 1 },
	};
	for (auto &k : cases) {
		usb_device *udev = k.behind_tt ? fs.udev : hub.udev;
		udev->speed = k.speed;
		ep.desc.bLength = USB_DT_ENDPOINT_SIZE;
		ep.desc.bDescriptorType = USB_DT_ENDPOINT;
		ep.desc.bEndpointAddress = k.address;
		ep.desc.bmAttributes = USB_ENDPOINT_XFER_INT;
		ep.desc.wMaxPacketSize.set(k.maxp);
		ep.desc.bInterval = 1;
		INIT_LIST_HEAD(&ep.urb_list);
		ep.enabled = 1;
		unsigned num = k.address & 0x0f;
		bool in = k.address & USB_DIR_IN;
		usb_host_endpoint *&slot = in ? udev->ep_in[num] : udev->ep_out[num];
		usb_host_endpoint *saved = slot;
		slot = &ep;
		{
			xfer x(udev, in ? usb_rcvintpipe(udev, num) : usb_sndintpipe(udev, num), 8);
			x.u->interval = k.interval;
			KT_ASSERT_EQ(x.submit(), 0);
			auto *qh = static_cast<ehci_qh *>(ep.hcpriv);
			KT_ASSERT_NOT_NULL(qh);
			KT_EXPECT_EQ(unsigned(qh->usecs), k.usecs);
			KT_EXPECT_EQ(unsigned(qh->c_usecs), k.c_usecs);
			KT_EXPECT_EQ(unsigned(qh->gap_uf), k.gap_uf);
			KT_EXPECT_EQ(unsigned(qh->tt_usecs), k.tt_usecs);
			KT_EXPECT_EQ(unsigned(qh->period), k.period);
			KT_EXPECT_EQ(x.u->interval, k.want_interval);
			KT_EXPECT_EQ(qh->hw->hw_info1, k.info1 | num << 8 | unsigned(udev->devnum));
			u32 info2 = qh->hw->hw_info2;
			KT_EXPECT_EQ(info2 >> 30, k.mult);
			u32 hub_part = k.behind_tt ? 2u << 23 | unsigned(hub.udev->devnum) << 16 : 0;
			KT_EXPECT_EQ(info2 & 0x3fff0000u, hub_part);
			/* One start-split; for a split QH two complete-splits after the gap, within the frame. */
			u32 smask = info2 & QH_SMASK;
			KT_EXPECT_EQ(__builtin_popcount(smask), 1);
			unsigned uframe = unsigned(__builtin_ctz(smask));
			u32 want_cmask = k.c_usecs ? ((3u << (uframe + k.gap_uf)) & 0xff) << 8 : 0;
			KT_EXPECT_EQ(info2 & QH_CMASK, want_cmask);
			if (k.c_usecs)
				KT_EXPECT_LT(uframe, 6u);
			KT_EXPECT_TRUE(x.wait());
			KT_EXPECT_EQ(x.d.status, 0);
		}
		usb_hcd_disable_endpoint(udev, &ep);
		KT_EXPECT_NULL(ep.hcpriv);
		slot = saved;
	}
	fs.udev->speed = USB_SPEED_FULL;
}

KTEST(ehci_iso, an_unlinked_urb_runs_to_its_last_frame_and_its_descriptors_are_reused)
{
	controller c;
	plugged dev(c);
	KT_ASSERT_NOT_NULL(dev.udev);
	static unsigned len[32];
	for (unsigned &l : len)
		l = 100;
	unsigned pipe = usb_rcvisocpipe(dev.udev, 5);
	iso_xfer a(dev.udev, pipe, 8, len, 32);
	KT_ASSERT_EQ(a.submit(), 0);
	ehci_iso_stream *s = stream_of(dev.udev, pipe);
	KT_ASSERT_NOT_NULL(s);
	msleep(10);
	/* Isochronous URBs are not hurried: the unlink only marks it, its frames still pass. */
	KT_EXPECT_EQ(usb_unlink_urb(a.u), -EINPROGRESS);
	KT_EXPECT_EQ(a.d.calls, 0);
	KT_EXPECT_FALSE(list_empty(&s->td_list));
	KT_ASSERT_TRUE(a.wait());
	KT_EXPECT_EQ(a.d.status, -ECONNRESET);
	KT_EXPECT_EQ(a.d.actual, 3200u);
	KT_EXPECT_EQ(a.u->iso_frame_desc[31].actual_length, 100u);
	KT_EXPECT_TRUE(list_empty(&s->td_list));
	/* While the stream runs on, a finished URB's descriptors wait on its free list for the next URB. */
	iso_xfer b(dev.udev, pipe, 8, len, 2), d(dev.udev, pipe, 8, len, 2), e(dev.udev, pipe, 8, len, 2);
	KT_ASSERT_EQ(b.submit(), 0);
	ehci_itd *b0 = list_first_entry(&s->td_list, ehci_itd, itd_list);
	ehci_itd *b1 = list_last_entry(&s->td_list, ehci_itd, itd_list);
	KT_ASSERT_EQ(d.submit(), 0);
	KT_ASSERT_TRUE(b.wait());
	KT_EXPECT_EQ(list_count(&s->free_list), 2u);
	KT_ASSERT_EQ(e.submit(), 0);
	KT_EXPECT_TRUE(list_empty(&s->free_list));
	KT_EXPECT_EQ(list_count(&s->td_list), 4u);
	KT_EXPECT_TRUE(list_last_entry(&s->td_list, ehci_itd, itd_list) == b1);
	KT_EXPECT_TRUE(list_entry(s->td_list.prev->prev, ehci_itd, itd_list) == b0);
	KT_ASSERT_TRUE(e.wait());
	KT_EXPECT_EQ(e.d.status, 0);
	KT_EXPECT_EQ(e.d.actual, 200u);
}

KTEST_AT(KT_STAGE_MOUNTS, ehci_iso_usbfs, a_program_reads_an_isochronous_stream_through_its_device_node)
{
	controller c;
	plugged dev(c);
	KT_ASSERT_NOT_NULL(dev.udev);
	dev.d.iso_in_max = 500;
	sys_unlink("/ehci-iso-node");
	KT_ASSERT_EQ(sys_mknod("/ehci-iso-node", S_IFCHR | 0600, new_encode_dev(dev.udev->dev.devt)), 0);
	file *f = filp_open("/ehci-iso-node", O_RDWR, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	static u8 buf[2000];
	/* The request as a program lays it out: the record, then one descriptor a packet. */
	alignas(4) static u8 raw[sizeof(usbdevfs_user_urb) + 4 * sizeof(usbdevfs_iso_desc)];
	memset(raw, 0, sizeof(raw));
	auto &req = *reinterpret_cast<usbdevfs_user_urb *>(raw);
	static const unsigned len[4] = { 1000, 500, 300, 200 };
	req.type = USBDEVFS_URB_TYPE_ISO;
	req.endpoint = 0x85;
	req.flags = USBDEVFS_URB_ISO_ASAP;
	req.buffer = u32(reinterpret_cast<unsigned long>(buf));
	req.buffer_length = sizeof(buf);
	req.number_of_packets = 4;
	for (int i = 0; i < 4; i++)
		req.iso_frame_desc[i].length = len[i];
	auto ioctl = [&](unsigned cmd, const void *arg) {
		return f->f_op->unlocked_ioctl(f, cmd, reinterpret_cast<unsigned long>(arg));
	};
	KT_EXPECT_EQ(ioctl(USBDEVFS_SUBMITURB, &req), 0);
	u32 reaped = 0;
	KT_EXPECT_EQ(ioctl(USBDEVFS_REAPURB, &reaped), 0);
	KT_EXPECT_EQ(reaped, u32(reinterpret_cast<unsigned long>(raw)));
	KT_EXPECT_EQ(req.status, 0);
	KT_EXPECT_EQ(req.error_count, 0);
	KT_EXPECT_EQ(req.actual_length, 1500);
	/* Each packet at its own place in the buffer, with the device's at most 500 bytes. */
	unsigned off = 0, pattern = 0;
	for (int i = 0; i < 4; i++) {
		unsigned want = min(len[i], 500u);
		KT_EXPECT_EQ(req.iso_frame_desc[i].status, 0u);
		KT_EXPECT_EQ(req.iso_frame_desc[i].actual_length, want);
		KT_EXPECT_EQ(buf[off], u8(pattern));
		KT_EXPECT_EQ(buf[off + want - 1], u8(pattern + want - 1));
		off += len[i];
		pattern += want;
	}
	filp_close(f, nullptr);
	sys_unlink("/ehci-iso-node");
}

KTEST(ehci_iso_fault, each_failed_allocation_of_a_submission_leaves_nothing_behind)
{
	controller c;
	plugged dev(c);
	KT_ASSERT_NOT_NULL(dev.udev);
	static unsigned len[16];
	for (unsigned &l : len)
		l = 64;
	unsigned pipe = usb_rcvisocpipe(dev.udev, 5);
	usb_host_endpoint *ep = usb_pipe_endpoint(dev.udev, pipe);
	int failed = 0;
	for (int n = 1; n < 40; n++) {
		iso_xfer x(dev.udev, pipe, 1, len, 16);
		msleep(5);
		int before = allocfault::settled_objects();
		allocfault::allocations = 0;
		allocfault::fail_at = n;
		int rc = x.submit();
		allocfault::fail_at = 0;
		if (rc == 0) {
			KT_EXPECT_TRUE(x.wait());
			KT_EXPECT_EQ(x.d.status, 0);
			usb_hcd_disable_endpoint(dev.udev, ep);
			break;
		}
		failed++;
		KT_EXPECT_EQ(rc, -ENOMEM);
		KT_EXPECT_EQ(x.d.calls, 0);
		KT_EXPECT_EQ(c.ehci->isoc_count, 0u);
		KT_EXPECT_EQ(c.hcd->self.bandwidth_allocated, 0);
		bool empty = true;
		for (unsigned f = 0; f < c.ehci->periodic_size; f++)
			empty &= c.ehci->periodic_table[f] == EHCI_LIST_END && !c.ehci->frame_shadow[f].ptr;
		KT_EXPECT_TRUE(empty);
		usb_hcd_disable_endpoint(dev.udev, ep);
		KT_EXPECT_NULL(ep->hcpriv);
		msleep(5);
		KT_EXPECT_EQ(allocfault::settled_objects(), before);
	}
	/* At least the stream, the plan and the descriptors from the pool. */
	KT_EXPECT_GE(failed, 3);
}
