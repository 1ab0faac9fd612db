/*
 * Ethernet framing: classification of received frames by destination and
 * type field, frames shorter than the header read only as far as their
 * bytes go, building headers, the header cache, the Ethernet defaults,
 * and the address, MTU and text checks.
 */
#include <net/neighbour.h>
#include <qarno/byteorder.h>
#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/ktest.h>
#include <qarno/net.h>
#include <qarno/netdevice.h>
#include <qarno/skbuff.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include <asm/page.h>

namespace {

// The address given to each test device. Its six bytes all differ, so a swapped or shifted copy
// shows up.
const u8 own[ETH_ALEN] = { 0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc };

// Owns a device that is allocated but never registered, so free_netdev is all it needs at the end.
// dev is null if the allocation failed; each test checks that before using it.
struct ether_dev {
	net_device *dev = alloc_etherdev(0);
	ether_dev()
	{
		if (dev)
			memcpy(dev->dev_addr, own, ETH_ALEN);
	}
	~ether_dev()
	{
		if (dev)
			free_netdev(dev);
	}
};

} // namespace

KTEST(net_ethernet, eth_type_trans_classifies_by_destination_and_type_field)
{
	ether_dev e;
	KT_ASSERT_NOT_NULL(e.dev);
	// A type field of 0x0600 or more is the protocol itself. 0x05dc is 1500, a length, so the
	// payload decides: ff ff means ETH_P_802_3, anything else ETH_P_802_2. With a single payload
	// byte the pair cannot be read, and the result is ETH_P_802_2.
	static const struct {
		u8 dest[6];
		u16 type;
		u8 payload[2];
		unsigned payload_len;
		u16 protocol; /* host order */
		unsigned pkt_type;
	} cases[] = {
		{ { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff }, 0x0800, { 0x45, 0 }, 2, 0x0800, PACKET_BROADCAST },
		{ { 0x01, 0x00, 0x5e, 0x00, 0x00, 0x01 }, 0x0800, { 0x45, 0 }, 2, 0x0800, PACKET_MULTICAST },
		{ { 0x02, 0x00, 0x00, 0x00, 0x00, 0x09 }, 0x86dd, { 0x60, 0 }, 2, 0x86dd, PACKET_OTHERHOST },
		/* The device's own address leaves the type as the driver set it. */
		{ { 0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc }, 0x0600, { 0, 0 }, 2, 0x0600, PACKET_LOOPBACK },
		{ { 0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc }, 0x05dc, { 0xff, 0xff }, 2, ETH_P_802_3, PACKET_LOOPBACK },
		{ { 0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc }, 0x05dc, { 0xaa, 0xaa }, 2, ETH_P_802_2, PACKET_LOOPBACK },
		{ { 0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc }, 0x05dc, { 0xff, 0 }, 1, ETH_P_802_2, PACKET_LOOPBACK },
	};
	for (const auto &c : cases) {
		skbuff *skb = alloc_skb(64, GFP_KERNEL);
		KT_ASSERT_NOT_NULL(skb);
		ethhdr *eth = (ethhdr *)skb_put(skb, ETH_HLEN);
		memcpy(eth->h_dest, c.dest, ETH_ALEN);
		memcpy(eth->h_source, own, ETH_ALEN);
		eth->h_proto = htons(c.type);
		memcpy(skb_put(skb, c.payload_len), c.payload, c.payload_len);
		// A value the call does not set for these frames, so the rows with the device's own
		// address can tell "left alone" from "set again".
		skb->pkt_type = PACKET_LOOPBACK;
		// Saved beforehand because the call moves data past the header: a 16-byte frame ends with
		// data at start + 14 and len 2.
		unsigned char *start = skb->data;

		KT_EXPECT_EQ(ntohs(eth_type_trans(skb, e.dev)), c.protocol);
		KT_EXPECT_EQ((unsigned)skb->pkt_type, c.pkt_type);
		KT_EXPECT_TRUE(skb->dev == e.dev);
		KT_EXPECT_TRUE(skb->mac_header == start);
		KT_EXPECT_TRUE(skb->data == start + ETH_HLEN);
		KT_EXPECT_EQ(skb->len, c.payload_len);
		kfree_skb(skb);
	}
}

KTEST(net_ethernet, a_frame_shorter_than_the_header_is_read_only_within_its_bytes)
{
	ether_dev e;
	KT_ASSERT_NOT_NULL(e.dev);
	/* The frame ends where the mapping ends: a read past its tail faults. */
	u8 *area = (u8 *)vmalloc(PAGE_SIZE);
	KT_ASSERT_NOT_NULL(area);
	// The frames are all 0xff. Six bytes make a full broadcast address; three give ff ff ff 00 00
	// 00, where the group bit of the first byte still says multicast. With no bytes the address is
	// all zero, which is neither a group nor the device's own.
	static const struct {
		unsigned len;
		unsigned pkt_type;
	} cases[] = {
		{ 13, PACKET_BROADCAST },
		{ 6, PACKET_BROADCAST },
		{ 3, PACKET_MULTICAST }, /* the missing bytes count as zero: not the broadcast address */
		{ 1, PACKET_MULTICAST },
		{ 0, PACKET_OTHERHOST },
	};
	for (const auto &c : cases) {
		// For 13 bytes the frame starts at PAGE_SIZE - 13; for 0 it points just past the area,
		// where not even one byte may be read.
		u8 *frame = area + PAGE_SIZE - c.len;
		memset(frame, 0xff, c.len);
		static skbuff skb;
		// The buffer is built by hand over the mapping and reused, so the fields set for the
		// previous row must go. It was not allocated and is not passed to kfree_skb.
		memset(&skb, 0, sizeof(skb));
		skb.head = skb.data = frame;
		skb.tail = skb.end = frame + c.len;
		skb.len = c.len;
		u16 proto = eth_type_trans(&skb, e.dev);
		KT_EXPECT_EQ((unsigned)skb.pkt_type, c.pkt_type);
		// Without a complete type field the result is ETH_P_802_2, and nothing is pulled: taking
		// 14 bytes from a len of 13 would go below zero.
		KT_EXPECT_EQ(ntohs(proto), ETH_P_802_2);
		KT_EXPECT_TRUE(skb.data == frame);
		KT_EXPECT_EQ(skb.len, c.len);
		KT_EXPECT_TRUE(skb.mac_header == frame);
	}
	vfree(area);
}

KTEST(net_ethernet, eth_header_builds_the_header_or_leaves_the_destination_to_resolve)
{
	ether_dev e;
	KT_ASSERT_NOT_NULL(e.dev);
	static const u8 peer[ETH_ALEN] = { 0x02, 1, 2, 3, 4, 5 };
	// A negative result is the header length negated, meaning that the destination is still to be
	// filled in. For ETH_P_802_3 and ETH_P_802_2 the last two bytes hold the length argument, 100,
	// in place of the type.
	static const struct {
		const u8 *daddr;
		unsigned flags;
		u16 type;
		int result;
		u8 want[ETH_HLEN];
	} cases[] = {
		{ peer, 0, 0x0800, 14, { 0x02, 1, 2, 3, 4, 5, 0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc, 0x08, 0x00 } },
		{ nullptr, IFF_LOOPBACK, 0x0806, 14, { 0, 0, 0, 0, 0, 0, 0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc, 0x08, 0x06 } },
		{ nullptr, IFF_NOARP, ETH_P_802_3, 14, { 0, 0, 0, 0, 0, 0, 0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc, 0x00, 100 } },
		/* Unresolved: the destination bytes are not written. */
		{ nullptr, 0, ETH_P_802_2, -14, { 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc, 0x00, 100 } },
	};
	for (const auto &c : cases) {
		skbuff *skb = alloc_skb(128, GFP_KERNEL);
		// The header is pushed in front of the data, so room for its 14 bytes has to be reserved
		// first.
		skb_reserve(skb, ETH_HLEN);
		// A filler that shows which bytes were left unwritten; the unresolved row expects it in
		// the destination.
		memset(skb->head, 0xee, ETH_HLEN);
		e.dev->flags = c.flags;
		KT_EXPECT_EQ(eth_header(skb, e.dev, c.type, c.daddr, nullptr, 100), c.result);
		KT_EXPECT_MEMEQ(skb->data, c.want, ETH_HLEN);
		u8 src[ETH_ALEN];
		// eth_header_parse finds the source address through the MAC header, which must point at
		// the new header first.
		skb_reset_mac_header(skb);
		KT_EXPECT_EQ(eth_header_parse(skb, src), ETH_ALEN);
		KT_EXPECT_MEMEQ(src, own, ETH_ALEN);
		kfree_skb(skb);
	}
}

KTEST(net_ethernet, the_header_cache_holds_the_header_at_the_end_of_its_area)
{
	ether_dev e;
	KT_ASSERT_NOT_NULL(e.dev);
	neighbour n = {};
	n.dev = e.dev;
	static const u8 peer[ETH_ALEN] = { 0x02, 1, 2, 3, 4, 5 };
	memcpy(n.ha, peer, ETH_ALEN);
	hh_cache hh = {};
	// In such frames the type field is a length that changes from packet to packet, so there is no
	// fixed header to cache; hh_len stays 0.
	KT_EXPECT_EQ(eth_header_cache(&n, &hh, htons(ETH_P_802_3)), -1);
	KT_EXPECT_EQ(hh.hh_len, 0);
	KT_EXPECT_EQ(eth_header_cache(&n, &hh, htons(0x0800)), 0);
	KT_EXPECT_EQ(hh.hh_len, 14);
	// The 14 header bytes end at byte 16 of the area, so two bytes of padding come first and the
	// destination starts at offset 2.
	static const u8 want[16] = { 0, 0, 0x02, 1, 2, 3, 4, 5, 0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc, 0x08, 0x00 };
	KT_EXPECT_MEMEQ(hh.hh_data, want, 16);
	static const u8 moved[ETH_ALEN] = { 0x02, 9, 9, 9, 9, 9 };
	eth_header_cache_update(&hh, e.dev, moved);
	KT_EXPECT_MEMEQ((u8 *)hh.hh_data + 2, moved, ETH_ALEN);
}

KTEST(net_ethernet, ether_setup_gives_the_ethernet_defaults)
{
	ether_dev e;
	KT_ASSERT_NOT_NULL(e.dev);
	net_device *dev = e.dev;
	// Still the name pattern: the number is filled in at registration, which these tests do not
	// do.
	KT_EXPECT_STREQ(dev->name, "eth%d");
	KT_EXPECT_TRUE(dev->header_ops == &eth_header_ops);
	KT_EXPECT_EQ(dev->type, 1);
	KT_EXPECT_EQ(dev->hard_header_len, 14);
	KT_EXPECT_EQ(dev->mtu, 1500u);
	KT_EXPECT_EQ(dev->addr_len, 6);
	KT_EXPECT_EQ(dev->tx_queue_len, 1000ul);
	KT_EXPECT_EQ(dev->flags, 0x1002u);
	KT_EXPECT_EQ(dev->priv_flags, 0x400u | 0x10000u);
	static const u8 bcast[ETH_ALEN] = { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };
	KT_EXPECT_MEMEQ(dev->broadcast, bcast, ETH_ALEN);
}

KTEST(net_ethernet, address_and_mtu_checks)
{
	ether_dev e;
	KT_ASSERT_NOT_NULL(e.dev);
	static const struct {
		u8 addr[6];
		bool running, live;
		int result;
	} addrs[] = {
		{ { 0x02, 1, 2, 3, 4, 5 }, false, false, 0 },
		{ { 0x01, 2, 3, 4, 5, 6 }, false, false, -EADDRNOTAVAIL },
		{ { 0, 0, 0, 0, 0, 0 }, false, false, -EADDRNOTAVAIL },
		{ { 0x02, 1, 2, 3, 4, 5 }, true, false, -EBUSY },
		{ { 0x02, 1, 2, 3, 4, 6 }, true, true, 0 },
	};
	for (const auto &c : addrs) {
		// Each row starts from own, so that a refused address can be seen to have changed nothing.
		memcpy(e.dev->dev_addr, own, ETH_ALEN);
		e.dev->state = c.running ? 1ul << __LINK_STATE_START : 0;
		e.dev->priv_flags = c.live ? IFF_LIVE_ADDR_CHANGE : 0;
		sockaddr sa = {};
		memcpy(sa.sa_data, c.addr, ETH_ALEN);
		KT_EXPECT_EQ(eth_mac_addr(e.dev, &sa), c.result);
		KT_EXPECT_MEMEQ(e.dev->dev_addr, c.result ? own : c.addr, ETH_ALEN);
		// Written directly, so that eth_validate_addr also judges addresses that eth_mac_addr
		// refused. The -EBUSY row holds a valid address and therefore expects 0 here.
		memcpy(e.dev->dev_addr, c.addr, ETH_ALEN);
		KT_EXPECT_EQ(eth_validate_addr(e.dev), c.result == -EADDRNOTAVAIL ? -EADDRNOTAVAIL : 0);
	}
	// The last row leaves the running bit set.
	e.dev->state = 0;

	static const struct {
		int mtu, result;
	} mtus[] = { { 67, -EINVAL }, { 68, 0 }, { 1500, 0 }, { 1501, -EINVAL } };
	for (const auto &c : mtus) {
		// Differs from every mtu tried, so a refusal must leave 576 and a success must replace it.
		e.dev->mtu = 576;
		KT_EXPECT_EQ(eth_change_mtu(e.dev, c.mtu), c.result);
		KT_EXPECT_EQ(e.dev->mtu, c.result ? 576u : (unsigned)c.mtu);
	}
}

KTEST(net_ethernet, sysfs_format_mac_writes_lower_case_pairs_and_a_newline)
{
	static char buf[PAGE_SIZE];
	// Six pairs and five colons make 17 characters, and the newline makes 18; the NUL is not
	// counted.
	KT_EXPECT_EQ(sysfs_format_mac(buf, own, ETH_ALEN), 18);
	KT_EXPECT_STREQ(buf, "00:11:22:aa:bb:cc\n");
	KT_EXPECT_EQ(sysfs_format_mac(buf, own, 0), 1);
	KT_EXPECT_STREQ(buf, "\n");
	/* A long address stops at a page. */
	static u8 longaddr[2000];
	memset(longaddr, 0xab, sizeof(longaddr));
	// 2000 bytes would need 6000 characters; the count stops at PAGE_SIZE - 1, which leaves room
	// for the NUL.
	KT_EXPECT_EQ(sysfs_format_mac(buf, longaddr, sizeof(longaddr)), (ssize_t)PAGE_SIZE - 1);
}
