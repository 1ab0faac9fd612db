/*
 * DVB network interfaces through the net node: adding, reading and
 * removing interfaces, and the streams the host's writer made from the
 * MPE and ULE framing becoming Ethernet frames on the interface, byte
 * for byte, with the errors counted where the stream is bad.
 */
#include <qarno/byteorder.h>
#include <qarno/capability.h>
#include <net/net_namespace.h>
#include <qarno/dvb_net.h>
#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/ktest.h>
#include <qarno/netif.h>
#include <qarno/rtnetlink.h>
#include <qarno/workqueue.h>
#include "drivers/media/dvb-core/dvb_net_internal.h"
#include "tests/drivers/char/chardev_fixture.h"
#include "tests/drivers/media/dvb-core/dvb_net_streams.h"
#include "tests/drivers/media/dvb-core/receiver_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/test_cred.h"
#include "tests/net/test_nic.h"

namespace {

/* What the interface delivered: each frame from its Ethernet header on. */
constexpr int FRAMES = 8;
// len is stored even when the frame is longer than bytes can hold; bytes then keeps what was there
// before, so check len before comparing contents.
struct got_frame {
	unsigned len;
	u16 protocol;
	u8 pkt_type;
	u8 bytes[1600];
};
got_frame got[FRAMES];
// Index of the next free entry in got. Each rig's constructor sets it back to 0, and record()
// stops at FRAMES, so it never exceeds 8.
int ngot;

// Handler of the rig's packet tap. By the time it runs, skb->data has moved past the link header,
// so the header's length is the distance from mac_header to data. With a 14-byte Ethernet header
// and 46 bytes of payload, g->len becomes 60.
int record(skbuff *skb, net_device *, packet_type *, net_device *)
{
	if (ngot < FRAMES) {
		got_frame *g = &got[ngot++];
		unsigned hdr = (unsigned)(skb->data - skb->mac_header);
		g->len = hdr + skb->len;
		g->protocol = ntohs(skb->protocol);
		g->pkt_type = skb->pkt_type;
		if (g->len <= sizeof(g->bytes)) {
			memcpy(g->bytes, skb->mac_header, hdr);
			// The payload may lie partly in fragments, which skb_copy_bits gathers and a memcpy
			// from skb->data would miss.
			skb_copy_bits(skb, 0, g->bytes + hdr, (int)skb->len);
		}
	}
	// The handler owns the reference it is given, so the buffer is freed even when got is full and
	// nothing was recorded.
	kfree_skb(skb);
	return NET_RX_SUCCESS;
}

// Members are built in this order and destroyed in reverse after the destructor's body, so the
// receiver's adapter and demux exist before dvb_net_init uses them and outlast dvb_net_release.
struct rig {
	testnic::irqs_on irqs;
	chardevt::nodes n;
	rxt::receiver rx;
	dvb_net net = {};
	file *f = nullptr;
	packet_type tap = { .type = htons(ETH_P_ALL), .func = record };
	bool tapped = false;

	rig()
	{
		memcpy(rx.adap.proposed_mac, DVB_NET_TEST_MAC, 6);
		KT_EXPECT_EQ(dvb_net_init(&rx.adap, &net, &rx.demux.dmx), 0);
		// f can be an error pointer. The destructor allows for that, but ioctl() dereferences f
		// without a check, so test f first.
		f = n.open(DVB_MAJOR, (unsigned)net.dvbdev->minor, O_RDWR);
		ngot = 0;
	}
	~rig()
	{
		// The tap is a member of the rig, so it must leave the network core's lists before the
		// rig's memory goes.
		if (tapped) {
			rtnl_lock();
			__dev_remove_pack(&tap);
			rtnl_unlock();
		}
		if (f && !IS_ERR(f))
			chardevt::close(f);
		dvb_net_release(&net);
	}
	// For commands that pass a record. The other overload serves NET_REMOVE_IF, whose argument is
	// the interface number itself; callers write 0ul because a plain 0 would be ambiguous between
	// a pointer and a number.
	long ioctl(unsigned cmd, void *arg) { return f->f_op->unlocked_ioctl(f, cmd, (unsigned long)arg); }
	long ioctl(unsigned cmd, unsigned long arg) { return f->f_op->unlocked_ioctl(f, cmd, arg); }
	/* An interface of the feed type on the test PID, up, its frames recorded; null on failure. */
	net_device *up(u8 feedtype, bool promisc = false)
	{
		dvb_net_if req = { DVB_NET_TEST_PID, 0, feedtype };
		if (ioctl(NET_ADD_IF, &req) != 0)
			return nullptr;
		// The ioctl writes the slot it chose into if_num, which is also the index into net.device.
		net_device *dev = net.device[req.if_num];
		rtnl_lock();
		int err = dev_open(dev);
		if (!err && promisc)
			err = dev_set_promiscuity(dev, 1);
		rtnl_unlock();
		// The receive mode is applied from a work item, so wait for it here; otherwise a stream
		// could be fed before promiscuous mode is in force.
		flush_work(&dvb_net_priv_of(dev)->set_multicast_list_wq);
		// Set before dev_add_pack, so that the tap is bound to this interface and does not see
		// other devices' frames.
		tap.dev = dev;
		rtnl_lock();
		dev_add_pack(&tap);
		rtnl_unlock();
		tapped = true;
		// A failed open is reported only now, after the tap was added; tapped is already true, so
		// the destructor still removes it.
		return err ? nullptr : dev;
	}
	void feed(const u8 *ts, unsigned len)
	{
		dvb_dmx_swfilter(&rx.demux, ts, len);
		// Frames pass through receive processing before they reach record(), so it is run here and
		// callers can read ngot as soon as feed() returns.
		testnic::run_rx();
	}
};

} // namespace

KTEST(dvb_net, host_written_mpe_and_ule_streams_become_ethernet_frames)
{
	for (int i = 0; i < ndvb_net_cases; i++) {
		const dvb_net_case &c = dvb_net_cases[i];
		printk("case %s\n", c.name);
		// A new rig for each case starts ngot and the interface's statistics at zero, so the
		// expected counts are compared as absolute values.
		rig r;
		KT_ASSERT_FALSE(IS_ERR(r.f));
		net_device *dev = r.up(c.feedtype, c.promisc);
		KT_ASSERT_NOT_NULL(dev);
		r.feed(c.ts, c.ts_len);

		KT_EXPECT_EQ(ngot, c.nframes);
		const u8 *want = c.frames;
		// Both bounds are needed: a mismatch in the count above does not end the test, and neither
		// the wanted frames nor the recorded ones may be read past their end.
		for (int k = 0; k < c.nframes && k < ngot; k++) {
			KT_EXPECT_EQ(got[k].len, c.frame_lens[k]);
			if (got[k].len == c.frame_lens[k])
				KT_EXPECT_MEMEQ(got[k].bytes, want, c.frame_lens[k]);
			// Bytes 12 and 13 of an Ethernet frame hold the type, high byte first: 0x08, 0x00
			// gives 0x0800. record() already converted its value to host order.
			KT_EXPECT_EQ(got[k].protocol, (u16)(want[12] << 8 | want[13]));
			// Steps by the wanted length, not the received one, so one bad frame does not shift
			// the comparison of those after it.
			want += c.frame_lens[k];
		}
		const net_device_stats &st = dev->stats;
		KT_EXPECT_EQ(st.rx_packets, (unsigned long)c.nframes);
		KT_EXPECT_EQ(st.rx_errors, (unsigned long)c.counts[0]);
		KT_EXPECT_EQ(st.rx_length_errors, (unsigned long)c.counts[1]);
		KT_EXPECT_EQ(st.rx_crc_errors, (unsigned long)c.counts[2]);
		KT_EXPECT_EQ(st.rx_frame_errors, (unsigned long)c.counts[3]);
		KT_EXPECT_EQ(st.rx_dropped, (unsigned long)c.counts[4]);
	}
}

KTEST(dvb_net, the_node_adds_reads_and_removes_interfaces)
{
	rig r;
	KT_ASSERT_FALSE(IS_ERR(r.f));
	// Taken before the add, so the search below finds only messages logged from here on.
	u64 mark = ring_mark();
	dvb_net_if req = { 0x123, 0, DVB_NET_FEEDTYPE_ULE };
	KT_ASSERT_EQ(r.ioctl(NET_ADD_IF, &req), 0);
	KT_EXPECT_EQ(req.if_num, 0);
	net_device *dev = r.net.device[0];
	char name[IFNAMSIZ];
	snprintf(name, sizeof(name), "dvb%d_0", r.rx.num);
	KT_EXPECT_STREQ(dev->name, name);
	KT_EXPECT_MEMEQ(dev->dev_addr, DVB_NET_TEST_MAC, 6);
	KT_EXPECT_EQ(dev->mtu, 4096u);
	KT_EXPECT_TRUE(dev->flags & IFF_NOARP);
	KT_EXPECT_EQ(dev->base_addr, 0x123ul);
	char line[64];
	snprintf(line, sizeof(line), "dvb_net: created network interface %s", name);
	KT_EXPECT_TRUE(ring_logged_since(mark, line));

	// The old record has no feed type; the read below shows that such an interface gets MPE.
	__dvb_net_if_old old = { 0x456, 0 };
	KT_ASSERT_EQ(r.ioctl(__NET_ADD_IF_OLD, &old), 0);
	KT_EXPECT_EQ(old.if_num, 1);
	// Asks for slot 1. The 0 and 9 are wrong on purpose, so the checks pass only if the ioctl
	// fills in both fields.
	dvb_net_if get = { 0, 1, 9 };
	KT_ASSERT_EQ(r.ioctl(NET_GET_IF, &get), 0);
	KT_EXPECT_EQ(get.pid, 0x456);
	KT_EXPECT_EQ(get.feedtype, DVB_NET_FEEDTYPE_MPE);
	__dvb_net_if_old get_old = { 0, 0 };
	KT_ASSERT_EQ(r.ioctl(__NET_GET_IF_OLD, &get_old), 0);
	KT_EXPECT_EQ(get_old.pid, 0x123);

	struct {
		unsigned cmd;
		dvb_net_if rec;
		long result;
	} refusals[] = {
		{ NET_ADD_IF, { 1, 0, 2 }, -EINVAL }, /* no such feed type */
		{ NET_GET_IF, { 0, 2, 0 }, -EINVAL }, /* a free slot */
		{ NET_GET_IF, { 0, 10, 0 }, -EINVAL },
		{ 0xC0066F37, { 0, 0, 0 }, -ENOTTY },
	};
	for (auto &c : refusals)
		KT_EXPECT_EQ(r.ioctl(c.cmd, &c.rec), c.result);
	KT_EXPECT_EQ(r.ioctl(NET_REMOVE_IF, 10ul), -EINVAL);
	// Slot 5 is within range but empty, unlike 10, which is past the last slot.
	KT_EXPECT_EQ(r.ioctl(NET_REMOVE_IF, 5ul), -EINVAL);

	/* Up, it stays; down, it goes. */
	rtnl_lock();
	KT_ASSERT_EQ(dev_open(dev), 0);
	rtnl_unlock();
	KT_EXPECT_EQ(r.ioctl(NET_REMOVE_IF, 0ul), -EBUSY);
	rtnl_lock();
	dev_close(dev);
	rtnl_unlock();
	mark = ring_mark();
	KT_EXPECT_EQ(r.ioctl(NET_REMOVE_IF, 0ul), 0);
	snprintf(line, sizeof(line), "dvb_net: removed network interface %s", name);
	KT_EXPECT_TRUE(ring_logged_since(mark, line));
	KT_EXPECT_NULL(__dev_get_by_name(&init_net, name));
	// req.if_num is still 0, the slot just emptied.
	KT_EXPECT_EQ(r.ioctl(NET_GET_IF, &req), -EINVAL);

	/* Ten slots. */
	for (int i = 0; i < 9; i++) {
		// Slot 1 still holds the interface added with the old command, so nine more bring the
		// total to ten.
		dvb_net_if more = { (u16)i, 0, 0 };
		KT_EXPECT_EQ(r.ioctl(NET_ADD_IF, &more), 0);
	}
	dvb_net_if eleventh = { 1, 0, 0 };
	KT_EXPECT_EQ(r.ioctl(NET_ADD_IF, &eleventh), -EINVAL);

	/* Without the administration capability, nothing changes. */
	kernel_cap_t saved = test_cred().cap_effective;
	test_cred().cap_effective.cap[0] &= ~(1u << CAP_SYS_ADMIN);
	// Interface 1 exists and is down, so nothing but the missing capability stands in the way of
	// its removal.
	KT_EXPECT_EQ(r.ioctl(NET_REMOVE_IF, 1ul), -EPERM);
	// With the capability this same request got -EINVAL for want of a slot, so the capability is
	// checked first.
	KT_EXPECT_EQ(r.ioctl(NET_ADD_IF, &eleventh), -EPERM);
	// The credentials outlive this test, so the saved set is put back for whatever runs next.
	test_cred().cap_effective = saved;

	/* A receiver module makes and removes its adapter's dvb_net. */
	static const offered_symbol calls[] = { OFFERED(dvb_net_init), OFFERED(dvb_net_release) };
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

KTEST(dvb_net, the_node_takes_one_opener_and_no_reader)
{
	rig r;
	KT_ASSERT_FALSE(IS_ERR(r.f));
	KT_EXPECT_EQ(chardevt::open_error(r.n.open(DVB_MAJOR, (unsigned)r.net.dvbdev->minor, O_RDWR)), -EBUSY);
	chardevt::close(r.f);
	// Nobody holds the node now, so this refusal is due to the read-only mode alone.
	KT_EXPECT_EQ(chardevt::open_error(r.n.open(DVB_MAJOR, (unsigned)r.net.dvbdev->minor, O_RDONLY)), -EBUSY);
	// Stored in r.f because the old file is closed; the rig's destructor will close this one
	// instead.
	r.f = r.n.open(DVB_MAJOR, (unsigned)r.net.dvbdev->minor, O_WRONLY);
	KT_ASSERT_FALSE(IS_ERR(r.f));
	dvb_net_if req = { 1, 0, 0 };
	KT_EXPECT_EQ(r.ioctl(NET_ADD_IF, &req), 0);
}

KTEST(dvb_net, a_multicast_list_of_twelve_keeps_the_first_ten)
{
	rig r;
	net_device *dev = r.up(DVB_NET_FEEDTYPE_MPE);
	KT_ASSERT_NOT_NULL(dev);
	rtnl_lock();
	for (int i = 0; i < 12; i++) {
		u8 mc[6] = { 0x01, 0x00, 0x5e, 0x00, 0x00, (u8)(i + 1) };
		KT_EXPECT_EQ(dev_mc_add(dev, mc), 0);
	}
	rtnl_unlock();
	dvb_net_priv *priv = dvb_net_priv_of(dev);
	// The work item fills multi_macs and the filters, so they are read only once it has finished.
	flush_work(&priv->set_multicast_list_wq);
	KT_EXPECT_EQ(priv->rx_mode, RX_MODE_MULTI);
	KT_EXPECT_EQ(priv->multi_num, 10);
	// The last address byte is i + 1, so a 10 in entry 9 means the tenth address added; the
	// eleventh and twelfth were left out.
	KT_EXPECT_EQ(priv->multi_macs[9][5], 10);
	KT_EXPECT_NOT_NULL(priv->multi_secfilter[9]);
}

KTEST(dvb_net, releasing_the_node_takes_down_and_removes_an_interface_that_is_up)
{
	net_device *dev;
	char name[IFNAMSIZ];
	{
		rig r;
		dev = r.up(DVB_NET_FEEDTYPE_ULE);
		KT_ASSERT_NOT_NULL(dev);
		// dev is gone once the rig ends, so the name is copied now for the lookup afterwards.
		strlcpy(name, dev->name, sizeof(name));
		rtnl_lock();
		__dev_remove_pack(&r.tap);
		rtnl_unlock();
		// Keeps the destructor from unlinking the tap a second time.
		r.tapped = false;
		/* The rig's end closes the node and releases the dvb_net with the interface still up. */
	}
	KT_EXPECT_NULL(__dev_get_by_name(&init_net, name));
}

namespace {

// Replacements for the demux's allocators that refuse every feed. Their -EBUSY is the value
// dev_open is expected to return.
int no_section_feed(dmx_demux *, dmx_section_feed **, dmx_section_cb) { return -EBUSY; }
int no_ts_feed(dmx_demux *, dmx_ts_feed **, dmx_ts_cb) { return -EBUSY; }

} // namespace

KTEST(dvb_net, an_interface_whose_feed_cannot_be_had_stays_down)
{
	struct {
		u8 feedtype;
		const char *message;
	} const cases[] = {
		{ DVB_NET_FEEDTYPE_MPE, "could not allocate section feed" },
		{ DVB_NET_FEEDTYPE_ULE, "could not allocate ts feed" },
	};
	for (const auto &c : cases) {
		rig r;
		// Adding the interface allocates no feed, so the add below still succeeds; the refusal
		// shows up at dev_open.
		r.rx.demux.dmx.allocate_section_feed = no_section_feed;
		r.rx.demux.dmx.allocate_ts_feed = no_ts_feed;
		dvb_net_if req = { DVB_NET_TEST_PID, 0, c.feedtype };
		KT_ASSERT_EQ(r.ioctl(NET_ADD_IF, &req), 0);
		net_device *dev = r.net.device[req.if_num];
		char line[64];
		snprintf(line, sizeof(line), "%s: %s", dev->name, c.message);
		u64 mark = ring_mark();
		rtnl_lock();
		KT_EXPECT_EQ(dev_open(dev), -EBUSY);
		rtnl_unlock();
		KT_EXPECT_TRUE(ring_logged_since(mark, line));
		KT_EXPECT_FALSE(netif_running(dev));
		/* Not left counted as up: it can be removed. */
		KT_EXPECT_EQ(r.ioctl(NET_REMOVE_IF, (unsigned long)req.if_num), 0);
	}
}
