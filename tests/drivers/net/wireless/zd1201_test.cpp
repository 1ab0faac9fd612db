/*
 * The ZD1201 driver against the adapter model on the board's USB
 * controllers: the probe's upload and chip set-up, the frame formats both
 * ways with fragments, the chip's messages, hostile transfers, and the
 * wireless-extensions handlers with the RIDs they leave on the chip.
 */
#include <qarno/firmware.h>
#include <qarno/jiffies.h>
#include <qarno/kthread.h>
#include <qarno/sched.h>
#include "drivers/net/wireless/zd1201.h"
#include "tests/drivers/net/wireless/zd1201_fixture.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/slab_poison.h"
#include "tests/net/core/rtnl_socket.h"

using namespace zdt;

namespace {

constexpr u16 RID_PORTTYPE = 0xFC00, RID_DESIREDSSID = 0xFC02, RID_CHANNEL = 0xFC03, RID_MAXDATALEN = 0xFC07,
	      RID_SLEEP = 0xFC0C, RID_KEYID = 0xFC23, RID_KEY0 = 0xFC24, RID_WEPFLAGS = 0xFC28, RID_AUTH = 0xFC2A,
	      RID_HOSTAUTH = 0xFC2E, RID_FRAG = 0xFC82, RID_RTS = 0xFC83, RID_RATE = 0xFC84, RID_PROMISC = 0xFC85,
	      RID_PMEPS = 0xFC0A, RID_PMENABLED = 0xFC09;

} // namespace

KTEST(zd1201, probe_uploads_the_firmware_and_sets_the_chip_up)
{
	u64 mark = ring_mark();
	stick s;
	KT_ASSERT_NOT_NULL(s.dev);
	sim::zd1201_model &z = *s.z;
	/* 2500 bytes in pieces of at most 1024. */
	KT_EXPECT_EQ(z.fw_bytes, 2500u);
	KT_EXPECT_EQ(z.fw_chunks, 3u);
	KT_EXPECT_EQ(z.fw_max_chunk, 1024u);
	KT_EXPECT_TRUE(z.fw_running);
	/* Reset first, then one transmit buffer of 1514 bytes for each the chip asked for (3). */
	KT_ASSERT_GE(z.ncmd, 5u);
	KT_EXPECT_EQ(z.cmd_log[0].cmd, 0x0000);
	KT_EXPECT_EQ(z.cmd_log[1].cmd, 0x0021);
	KT_EXPECT_EQ(z.cmd_log[1].parm0, 0xFDA0);
	KT_EXPECT_EQ(z.cmd_log[2].cmd, 0x0017);
	KT_EXPECT_EQ(z.cmd_log[2].parm2, 6);
	KT_EXPECT_EQ(z.tx_buffers, 3u);
	KT_EXPECT_EQ(z.cmd_log[3].cmd, 0x000A);
	KT_EXPECT_EQ(z.cmd_log[3].parm0, 1514);
	KT_EXPECT_EQ(s.rid16(RID_MAXDATALEN), 2312);
	KT_EXPECT_EQ(s.rid16(RID_RATE), 15);
	KT_EXPECT_EQ(s.rid16(RID_PORTTYPE), 1);
	sim::zd1201_logged_rid ssid = s.last_write(RID_DESIREDSSID);
	KT_EXPECT_EQ(ssid.len, 34);
	KT_EXPECT_EQ(ssid.data[0] | ssid.data[1], 0);
	KT_EXPECT_MEMEQ(s.dev->dev_addr, STA_MAC, 6);
	KT_EXPECT_STREQ(s.dev->name, "wlan0");
	KT_EXPECT_EQ(s.dev->type, ARPHRD_ETHER);
	KT_EXPECT_EQ(s.dev->watchdog_timeo, 2000);
	/* Enabled and disabled again: the chip waits for the interface to come up. */
	KT_EXPECT_EQ(sim::zd1201_model_commands(&z, 0x0001), 1u);
	KT_EXPECT_EQ(sim::zd1201_model_commands(&z, 0x0002), 1u);
	KT_EXPECT_FALSE(z.mac_enabled);
	size_t len;
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &len), "wlan0: ZD1201 USB Wireless interface\n"));

	/* Open joins the network: the empty ESSID takes the first one, whose link comes up. */
	KT_ASSERT_EQ(s.up(), 0);
	s.settle();
	KT_EXPECT_TRUE(z.mac_enabled);
	KT_EXPECT_TRUE(z.associated);
	KT_EXPECT_EQ(s.rid16(RID_AUTH), 3);
	KT_EXPECT_TRUE(netif_carrier_ok(s.dev));
}

KTEST(zd1201, firmware_failures_leave_the_stick_unbound)
{
	struct {
		const char *mark; /* null: no file */
		bool refuse, no_status;
		const char *lines[4];
	} cases[] = {
		{ nullptr, false, false,
		  { "Failed to load zd1201.fw firmware file!\n", "Make sure the hotplug firmware loader is installed.\n",
		    "Goto http://qarno.example/zd1201 for more info.\n", "zd1201 firmware upload failed: -2\n" } },
		{ "ZD1201FW", true, false, { "zd1201 firmware upload failed: -5\n" } },
		{ "NOTAFIRM", false, false, { "zd1201 firmware upload failed: -5\n" } },
		/* The status read answers nothing; the last piece of the image begins with a byte of bit 7 clear. */
		{ "ZD1201FW", false, true, { "zd1201 firmware upload failed: -5\n" } },
	};
	int old_timeout = loading_timeout;
	loading_timeout = 1;
	for (auto &c : cases) {
		if (c.mark)
			put_firmware("zd1201.fw", c.mark, 100);
		else
			remove_firmware("zd1201.fw");
		u64 mark = ring_mark();
		stick s(false);
		s.z->refuse_firmware = c.refuse;
		s.z->no_status = c.no_status;
		KT_EXPECT_NULL(s.plug(c.mark ? 500 : 2500));
		size_t len;
		const char *text = ring_text_since(mark, &len);
		for (const char *line : c.lines)
			if (line)
				KT_EXPECT_NOT_NULL(strstr(text, line));
		KT_EXPECT_EQ(s.z->commands, 0u);
	}
	loading_timeout = old_timeout;
}

KTEST(zd1201, transmitted_frames_are_never_a_multiple_of_64_bytes)
{
	kt_expect_warning("dev_watchdog");
	stick s;
	KT_ASSERT_NOT_NULL(s.dev);
	u8 f[1514];
	/* MAC disabled: dropped and counted. */
	skbuff *skb = __netdev_alloc_skb(s.dev, 100, GFP_KERNEL);
	memcpy(skb_put(skb, 60), f, 60);
	skb->dev = s.dev;
	KT_EXPECT_EQ(s.dev->netdev_ops->ndo_start_xmit(skb, s.dev), NETDEV_TX_OK);
	KT_EXPECT_EQ(s.dev->stats.tx_dropped, 1ul);

	KT_ASSERT_EQ(s.up(), 0);
	s.settle();
	struct {
		unsigned n, transfer;
	} cases[] = { { 55, 65 }, { 56, 65 }, { 54, 63 }, { 100, 109 }, { 1514, 1523 }, { 119, 129 } };
	unsigned long packets = s.dev->stats.tx_packets;
	for (auto &c : cases) {
		frame(f, AP_BSSID, STA_MAC, c.n, u8(c.n));
		skb = __netdev_alloc_skb(s.dev, c.n, GFP_KERNEL);
		memcpy(skb_put(skb, c.n), f, c.n);
		skb->dev = s.dev;
		KT_EXPECT_EQ(dev_queue_xmit(skb), 0);
		s.settle(5);
		KT_EXPECT_EQ(s.z->last_out_len, c.transfer);
		KT_EXPECT_EQ(s.z->last_from_host_len, c.n);
		KT_EXPECT_MEMEQ(s.z->last_from_host, f, c.n);
	}
	KT_EXPECT_EQ(s.z->bad_from_host, 0u);
	KT_EXPECT_EQ(s.dev->stats.tx_packets, packets + 6);

	/* A chip that takes no frame: after the 2000-tick watchdog the transfer is shot down and the queue runs again. */
	{
		guard<irqsave> g;
		s.z->hold_frames = true;
	}
	u64 mark = ring_mark();
	unsigned long errors = s.dev->stats.tx_errors;
	unsigned long start = jiffies;
	skb = __netdev_alloc_skb(s.dev, 100, GFP_KERNEL);
	memcpy(skb_put(skb, 100), f, 100);
	skb->dev = s.dev;
	KT_EXPECT_EQ(dev_queue_xmit(skb), 0);
	for (int i = 0; i < 4000 && s.dev->stats.tx_errors == errors; i++)
		msleep(1);
	KT_EXPECT_EQ(s.dev->stats.tx_errors, errors + 1);
	KT_EXPECT_GE(long(jiffies - start), 2000);
	size_t len;
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &len), "wlan0: TX timeout, shooting down urb\n"));
	s.settle();
	KT_EXPECT_FALSE(netif_queue_stopped(s.dev));
	{
		guard<irqsave> g;
		s.z->hold_frames = false;
	}
}

KTEST(zd1201, received_frames_and_fragments)
{
	joined s;
	KT_ASSERT_TRUE(s.running);
	catcher c(s.dev);
	u8 f[1600];
	frame(f, STA_MAC, AP_BSSID, 300, 7);
	KT_ASSERT_TRUE(s.send(f, 300));
	s.settle();
	KT_ASSERT_EQ(c.n, 1);
	KT_EXPECT_EQ(c.lens[0], 300u);
	KT_EXPECT_MEMEQ(c.frames[0], f, 300);
	KT_EXPECT_EQ(c.protocol[0], htons(0x88b5));
	KT_EXPECT_EQ(s.dev->stats.rx_packets, 1ul);
	KT_EXPECT_EQ(s.dev->stats.rx_bytes, 286ul);

	/* The model sends in fragments of 100 payload bytes: one frame arrives. */
	s.z->frag_size = 100;
	frame(f, STA_MAC, AP_BSSID, 1400, 9);
	KT_ASSERT_TRUE(s.send(f, 1400));
	s.settle(20);
	KT_ASSERT_EQ(c.n, 2);
	KT_EXPECT_EQ(c.lens[1], 1400u);
	KT_EXPECT_MEMEQ(c.frames[1], f, 1400);
	s.z->frag_size = 0;

	/* Fragments by hand: a head held, the last one delivers, a later one without its head is dropped. */
	u8 x[200], p[40];
	for (unsigned i = 0; i < sizeof(p); i++)
		p[i] = u8(0xc0 + i);
	unsigned n = rx_transfer(x, STA_MAC, AP_BSSID, p, 20, 0x0120, 0x0608, 20);
	s.inject(x, n);
	s.settle();
	KT_EXPECT_EQ(c.n, 2);
	n = rx_transfer(x, STA_MAC, AP_BSSID, p + 20, 20, 0x0121, 0x0208, 20);
	s.inject(x, n);
	n = rx_transfer(x, STA_MAC, AP_BSSID, p, 20, 0x0233, 0x0208, 20);
	s.inject(x, n);
	s.settle();
	KT_ASSERT_EQ(c.n, 3);
	KT_EXPECT_EQ(c.lens[2], 54u);
	KT_EXPECT_MEMEQ(c.frames[2] + 14, p, 40);
	KT_EXPECT_EQ(s.dev->stats.rx_packets, 3ul);
}

KTEST(zd1201, link_and_station_messages)
{
	joined s;
	KT_ASSERT_TRUE(s.running);
	struct {
		u16 status;
		bool carrier;
	} cases[] = { { 2, false }, { 4, true }, { 3, false }, { 1, true } };
	for (auto &c : cases) {
		s.info(0xF200, c.status);
		s.settle();
		KT_EXPECT_EQ(netif_carrier_ok(s.dev), c.carrier);
	}
}

/*
 * Transfers no chip should send: each is bounded by the transfer it came
 * in, the frame buffer it goes to, or the field it fills; nothing is
 * delivered past them and the slab guard stays quiet.
 */
KTEST(zd1201, hostile_transfers_are_bounded)
{
	joined s;
	KT_ASSERT_TRUE(s.running);
	catcher c(s.dev);
	static u8 x[3000], p[2990];
	for (unsigned i = 0; i < sizeof(p); i++)
		p[i] = u8(i);
	struct {
		const char *what;
		unsigned plen;
		u16 seq, fc;
		unsigned body_len;
		unsigned cut; /* 0: whole */
		unsigned long length_errors, over_errors;
	} cases[] = {
		{ "D = 20", 0, 0x0010, 0x0208, 0, 21, 1, 0 },
		{ "D = 32: the body length reaches into the trailer", 0, 0x0010, 0x0208, 2, 0, 1, 0 },
		{ "body length larger than the transfer", 100, 0x0020, 0x0208, 2000, 0, 1, 0 },
		{ "D = 2999, body length past it", 2967, 0x0030, 0x0208, 0xFFFF, 0, 1, 0 },
		{ "a first fragment of body 2400", 2400, 0x0040, 0x0608, 2400, 0, 0, 1 },
	};
	for (auto &k : cases) {
		unsigned long le = s.dev->stats.rx_length_errors, oe = s.dev->stats.rx_over_errors;
		unsigned n = rx_transfer(x, STA_MAC, AP_BSSID, p, k.plen, k.seq, k.fc, k.body_len);
		if (k.cut)
			n = k.cut, x[n - 1] = 1;
		KT_EXPECT_TRUE(s.inject(x, n));
		s.settle();
		KT_EXPECT_EQ(c.n, 0);
		KT_EXPECT_EQ(s.dev->stats.rx_length_errors - le, k.length_errors);
		KT_EXPECT_EQ(s.dev->stats.rx_over_errors - oe, k.over_errors);
	}
	/* A held head that a later fragment would overflow goes, and the frame with it. */
	unsigned n = rx_transfer(x, STA_MAC, AP_BSSID, p, 2000, 0x0050, 0x0608, 2000);
	s.inject(x, n);
	n = rx_transfer(x, STA_MAC, AP_BSSID, p, 600, 0x0051, 0x0208, 600);
	s.inject(x, n);
	s.settle();
	KT_EXPECT_EQ(c.n, 0);
	/* The largest sound frame still arrives. */
	n = rx_transfer(x, STA_MAC, AP_BSSID, p, 1500, 0x0060, 0x0208, 1500);
	s.inject(x, n);
	s.settle();
	KT_EXPECT_EQ(c.n, 1);
	KT_EXPECT_EQ(c.lens[0], 1514u);
}

KTEST(zd1201, address_and_multicast_list)
{
	joined s;
	KT_ASSERT_TRUE(s.running);
	/* A new address reaches the chip, and the running MAC is restarted to take it. */
	unsigned enables = sim::zd1201_model_commands(s.z, 0x0001);
	sockaddr sa = {};
	sa.sa_family = ARPHRD_ETHER;
	static const u8 mac[6] = { 0x02, 0x11, 0x22, 0x33, 0x44, 0x55 };
	memcpy(sa.sa_data, mac, 6);
	rtnl_lock();
	int err = dev_set_mac_address(s.dev, &sa);
	rtnl_unlock();
	KT_EXPECT_EQ(err, 0);
	s.settle();
	KT_EXPECT_MEMEQ(s.dev->dev_addr, mac, 6);
	KT_EXPECT_MEMEQ(s.last_write(0xFC01).data, mac, 6);
	KT_EXPECT_EQ(sim::zd1201_model_commands(s.z, 0x0001), enables + 1);

	/* Up to 16 group addresses go to the chip in list order, 6 bytes each; a 17th leaves the chip's list alone. */
	u8 group[6] = { 0x01, 0x00, 0x5e, 0x00, 0x00, 0x00 };
	unsigned writes = 0;
	for (int i = 1; i <= 17; i++) {
		group[5] = u8(0x40 + i);
		rtnl_lock();
		dev_mc_add(s.dev, group);
		rtnl_unlock();
		s.settle(2);
		int count = netdev_mc_count(s.dev);
		if (count > 16) {
			KT_EXPECT_EQ(s.writes(0xFC80), writes);
			break;
		}
		writes = s.writes(0xFC80);
		guard<irqsave> g;
		const sim::zd1201_rid *r = sim::zd1201_model_rid(s.z, 0xFC80);
		KT_ASSERT_NOT_NULL(r);
		KT_EXPECT_EQ(r->len, 6 * count);
		int k = 0;
		netdev_hw_addr *ha;
		netdev_for_each_mc_addr(ha, s.dev)
		{
			KT_EXPECT_MEMEQ(r->data + 6 * k, ha->addr, 6);
			k++;
		}
	}
	KT_EXPECT_GT(netdev_mc_count(s.dev), 16);
}

namespace {

/* The wireless events of link messages for dev since the last call, as (command, address) pairs. */
int station_events(rtnlt::socket &s, net_device *dev, u16 *cmds, u8 (*addrs)[6], int max)
{
	int n = 0;
	while (const nlmsg_header *nlh = s.next()) {
		auto *ifi = static_cast<const ifinfomsg *>(nlmsg_data(nlh));
		if (nlh->nlmsg_type != RTM_NEWLINK || ifi->ifi_index != dev->ifindex)
			continue;
		rtnlt::attrs<IFLA_WIRELESS> a(nlh, sizeof(ifinfomsg));
		if (!a[IFLA_WIRELESS] || nla_len(a[IFLA_WIRELESS]) != 20 || n == max)
			continue;
		auto *ev = static_cast<const u8 *>(nla_data(a[IFLA_WIRELESS]));
		u16 cmd = u16(ev[2] | ev[3] << 8);
		if (cmd != IWEVREGISTERED && cmd != IWEVEXPIRED)
			continue;
		KT_EXPECT_EQ(ev[0], 20);
		KT_EXPECT_EQ(ev[4] | ev[5] << 8, 1);
		cmds[n] = cmd;
		memcpy(addrs[n], ev + 6, 6);
		n++;
	}
	return n;
}

} // namespace

/* Association and authentication messages become wireless events naming the station. */
KTEST(zd1201, station_messages_become_events)
{
	joined s;
	KT_ASSERT_TRUE(s.running);
	rtnlt::socket nl(rtnlt::group_bit(RTNLGRP_LINK));
	while (nl.next()) {
	}
	static const u8 sta[6] = { 0x02, 0x77, 0x66, 0x55, 0x44, 0x33 };
	s.info(0xF201, 1, sta);
	s.info(0xF201, 2, sta);
	s.info(0xF201, 3, sta);
	u8 auth[16] = { 2, 0, 0, 0, 6, 0, 0x02, 0xF2 };
	memcpy(auth + 8, sta, 6);
	s.inject(auth, sizeof(auth));
	/* Too short to hold the address: nothing. */
	s.inject(auth, 12);
	s.settle();
	flush_scheduled_work();
	u16 cmds[8];
	u8 addrs[8][6];
	int n = station_events(nl, s.dev, cmds, addrs, 8);
	KT_ASSERT_EQ(n, 4);
	const u16 want[4] = { IWEVREGISTERED, IWEVREGISTERED, IWEVEXPIRED, IWEVEXPIRED };
	for (int i = 0; i < 4; i++) {
		KT_EXPECT_EQ(cmds[i], want[i]);
		KT_EXPECT_MEMEQ(addrs[i], sta, 6);
	}
}

namespace {

/* The transmit request as the interface's unregistration finds it. */
struct unplug_watch {
	notifier_block nb;
	net_device *dev;
	int unregisters;
	int urb_kref;
} uw;

int watch_unregister(notifier_block *, unsigned long what, void *data)
{
	if (what == NETDEV_UNREGISTER && data == uw.dev) {
		uw.unregisters++;
		uw.urb_kref = zd1201::priv(uw.dev)->tx_urb->kref;
	}
	return NOTIFY_DONE;
}

} // namespace

/* Unplugged after a frame went out: the transmit request outlives the interface's registration. */
KTEST(zd1201, unplugging_keeps_the_transmit_request_until_the_interface_is_gone)
{
	bool was = slabpoison::enabled;
	slabpoison::enabled = true; /* a freed request reads as its fill */
	{
		stick s;
		KT_ASSERT_NOT_NULL(s.dev);
		KT_ASSERT_EQ(s.up(), 0);
		s.settle();
		{
			guard<irqsave> g;
			s.z->hold_frames = true;
		}
		u8 f[100];
		frame(f, AP_BSSID, STA_MAC, sizeof(f), 1);
		skbuff *skb = __netdev_alloc_skb(s.dev, sizeof(f), GFP_KERNEL);
		memcpy(skb_put(skb, sizeof(f)), f, sizeof(f));
		skb->dev = s.dev;
		KT_EXPECT_EQ(dev_queue_xmit(skb), 0);
		s.settle();
		KT_EXPECT_TRUE(netif_queue_stopped(s.dev));
		/* Killing the request (as the unplugging does) lets nothing more in. */
		usb_kill_urb(zd1201::priv(s.dev)->tx_urb);
		KT_EXPECT_TRUE(netif_queue_stopped(s.dev));
		uw = {};
		uw.dev = s.dev;
		uw.nb.notifier_call = watch_unregister;
		KT_ASSERT_EQ(register_netdevice_notifier(&uw.nb), 0);
		s.unplug();
		unregister_netdevice_notifier(&uw.nb);
		KT_EXPECT_EQ(uw.unregisters, 1);
		KT_EXPECT_TRUE(uw.urb_kref == 1 || uw.urb_kref == 2);
	}
	slabpoison::enabled = was;
}
