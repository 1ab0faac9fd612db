/*
 * ARP on the tests' cards: which requests are answered and how (the
 * duplicate-address probe, arp_ignore), what is learned from what is
 * heard (arp_accept, the lock time, broadcast replies), the sender
 * address of requests (arp_announce), the multicast mapping, the ioctls
 * and /proc/net/arp.
 */
#include "tests/net/ipv4/neigh_fixture.h"

#include "tests/fs/proc/proc_fixture.h"
#include "tests/ktest/log_text.h"
#include "tests/net/core/caller_scope.h"
#include <qarno/capability.h>

using namespace neight;

namespace {

/* The reply the card sent for the last frame received, if any. */
bool replied(testnic::nic *n, int sent0, arp_seen *a)
{
	if (n->xmits == sent0)
		return false;
	*a = arp_of(n->log[n->xmits - 1]);
	return a->is_arp && a->op == ARPOP_REPLY;
}

neighbour *find(testnic::nic *n, const char *addr)
{
	__be32 key = ip(addr);
	return neigh_lookup(&arp_tbl, &key, n->dev);
}

} // namespace

KTEST(arp, requests_for_local_addresses_are_answered_and_probes_from_no_address_get_target_zero)
{
	testnic::irqs_on on;
	testnic::nic *n = card();
	KT_ASSERT_NOT_NULL(n);
	const u8 *own = n->dev->dev_addr;
	struct {
		const char *sip, *tip;
		bool reply;
		const char *reply_tip;
	} cases[] = {
		{ "10.0.0.5", "10.0.0.1", true, "10.0.0.5" },
		{ "0.0.0.0", "10.0.0.1", true, "0.0.0.0" }, /* duplicate-address probe */
		{ "10.0.0.5", "10.0.0.99", false, nullptr },
		{ "10.0.0.5", "224.0.0.1", false, nullptr },
		{ "10.0.0.5", "127.0.0.1", false, nullptr },
	};
	for (auto &c : cases) {
		int sent0 = n->xmits;
		receive(n, arp_frame(n->dev, ARPOP_REQUEST, PEER_A, c.sip, ZERO_MAC, c.tip, BCAST));
		arp_seen a;
		KT_EXPECT_EQ(replied(n, sent0, &a), c.reply);
		if (!c.reply || !replied(n, sent0, &a))
			continue;
		KT_EXPECT_MEMEQ(a.eth_dst, PEER_A, 6);
		KT_EXPECT_MEMEQ(a.sha, own, 6);
		KT_EXPECT_EQ(a.sip, ip(c.tip));
		KT_EXPECT_MEMEQ(a.tha, PEER_A, 6);
		KT_EXPECT_EQ(a.tip, ip(c.reply_tip));
	}
	/* The asker was learned, unconfirmed; the prober was not. */
	neighbour *asker = find(n, "10.0.0.5");
	KT_ASSERT_NOT_NULL(asker);
	KT_EXPECT_EQ(asker->nud_state, NUD_STALE);
	KT_EXPECT_MEMEQ(asker->ha, PEER_A, 6);
	neigh_release(asker);
	KT_EXPECT_NULL(find(n, "0.0.0.0"));
	testnic::remove(n);
}

KTEST(arp, arp_ignore_decides_which_requests_are_answered)
{
	testnic::irqs_on on;
	testnic::nic *n = card();
	testnic::nic *other = card("tnic%d", "10.1.0.1");
	KT_ASSERT_NOT_NULL(n);
	KT_ASSERT_NOT_NULL(other);
	in_device *in_dev = __in_dev_get_rtnl(n->dev);
	struct {
		int ignore;
		const char *sip, *tip;
		bool reply;
	} cases[] = {
		{ 0, "10.0.0.5", "10.1.0.1", true },  /* another interface's address */
		{ 1, "10.0.0.5", "10.1.0.1", false }, /* only the receiving interface's */
		{ 1, "10.0.0.5", "10.0.0.1", true },
		{ 2, "10.0.0.5", "10.0.0.1", true },  /* and the asker in its subnet */
		{ 2, "10.5.0.5", "10.0.0.1", false },
		{ 3, "10.0.0.5", "10.1.0.1", true },  /* any interface, link scope */
		{ 4, "10.0.0.5", "10.1.0.1", true },
		{ 7, "10.0.0.5", "10.1.0.1", true },
		{ 8, "10.0.0.5", "10.0.0.1", false }, /* never */
		{ 9, "10.0.0.5", "10.1.0.1", true },
	};
	for (auto &c : cases) {
		in_dev->cnf.data[IPV4_DEVCONF_ARP_IGNORE - 1] = c.ignore;
		int sent0 = n->xmits;
		receive(n, arp_frame(n->dev, ARPOP_REQUEST, PEER_A, c.sip, ZERO_MAC, c.tip, BCAST));
		arp_seen a;
		if (replied(n, sent0, &a) != c.reply)
			printk(KERN_ERR "arp_ignore %d, %s asks for %s\n", c.ignore, c.sip, c.tip);
		KT_EXPECT_EQ(replied(n, sent0, &a), c.reply);
	}
	testnic::remove(other);
	testnic::remove(n);
}

KTEST(arp, what_is_heard_is_learned_by_the_rules_of_arp_accept_and_the_lock_time)
{
	testnic::irqs_on on;
	testnic::nic *n = card();
	KT_ASSERT_NOT_NULL(n);
	const u8 *own = n->dev->dev_addr;
	in_device *in_dev = __in_dev_get_rtnl(n->dev);

	/* Without arp_accept nothing unasked-for makes an entry. */
	receive(n, arp_frame(n->dev, ARPOP_REPLY, PEER_A, "10.0.0.7", own, "10.0.0.1", own));
	receive(n, arp_frame(n->dev, ARPOP_REQUEST, PEER_A, "10.0.0.8", ZERO_MAC, "10.0.0.8", BCAST));
	KT_EXPECT_NULL(find(n, "10.0.0.7"));
	KT_EXPECT_NULL(find(n, "10.0.0.8"));

	/* With it a gratuitous request does, unconfirmed. */
	IN_DEV_CONF_SET(in_dev, IPV4_DEVCONF_ARP_ACCEPT, 1);
	receive(n, arp_frame(n->dev, ARPOP_REQUEST, PEER_A, "10.0.0.8", ZERO_MAC, "10.0.0.8", BCAST));
	neighbour *g = find(n, "10.0.0.8");
	KT_ASSERT_NOT_NULL(g);
	KT_EXPECT_EQ(g->nud_state, NUD_STALE);
	neigh_release(g);
	IN_DEV_CONF_SET(in_dev, IPV4_DEVCONF_ARP_ACCEPT, 0);

	/* An entry asked for: a broadcast reply leaves it unconfirmed, a later one to us confirms it. */
	__be32 key = ip("10.0.0.9");
	neighbour *e = __neigh_lookup(&arp_tbl, &key, n->dev, true);
	receive(n, arp_frame(n->dev, ARPOP_REPLY, PEER_A, "10.0.0.9", BCAST, "10.0.0.1", BCAST));
	KT_EXPECT_EQ(e->nud_state, NUD_STALE);
	KT_EXPECT_MEMEQ(e->ha, PEER_A, 6);
	/* Within the lock time (1 s) another address does not replace the first. */
	receive(n, arp_frame(n->dev, ARPOP_REPLY, PEER_B, "10.0.0.9", own, "10.0.0.1", own));
	KT_EXPECT_MEMEQ(e->ha, PEER_A, 6);
	pass(1100);
	receive(n, arp_frame(n->dev, ARPOP_REPLY, PEER_B, "10.0.0.9", own, "10.0.0.1", own));
	KT_EXPECT_MEMEQ(e->ha, PEER_B, 6);
	KT_EXPECT_EQ(e->nud_state, NUD_REACHABLE);
	neigh_release(e);
	testnic::remove(n);
}

KTEST(arp, requests_take_their_sender_address_by_arp_announce)
{
	testnic::irqs_on on;
	testnic::nic *n = card();
	KT_ASSERT_NOT_NULL(n);
	KT_ASSERT_EQ(add_addr(n->dev, "10.2.0.1", 24), 0);
	in_device *in_dev = __in_dev_get_rtnl(n->dev);
	struct {
		int announce;
		const char *saddr, *sender;
	} cases[] = {
		{ 0, "10.2.0.1", "10.2.0.1" }, /* the packet's own, being local */
		{ 1, "10.2.0.1", "10.0.0.1" }, /* not on the target's subnet: chosen */
		{ 1, "10.0.0.1", "10.0.0.1" },
		{ 2, "10.2.0.1", "10.0.0.1" }, /* always chosen */
		{ 0, "10.7.7.7", "10.0.0.1" }, /* not local: chosen */
	};
	u32 i = 0;
	for (auto &c : cases) {
		in_dev->cnf.data[IPV4_DEVCONF_ARP_ANNOUNCE - 1] = c.announce;
		char target[16];
		snprintf(target, sizeof(target), "10.0.0.%u", 100 + i++);
		__be32 key = ip(target);
		neighbour *e = __neigh_lookup(&arp_tbl, &key, n->dev, true);
		int sent0 = n->xmits;
		e->output(e, ip_packet(n->dev, c.saddr, target, 60));
		KT_ASSERT_EQ(n->xmits, sent0 + 1);
		arp_seen a = arp_of(n->log[sent0]);
		KT_EXPECT_EQ(a.op, ARPOP_REQUEST);
		KT_EXPECT_EQ(a.sip, ip(c.sender));
		neigh_release(e);
	}
	testnic::remove(n);
}

KTEST(arp, multicast_groups_map_to_their_ethernet_addresses)
{
	testnic::irqs_on on;
	testnic::nic *n = card();
	KT_ASSERT_NOT_NULL(n);
	struct {
		const char *group;
		u8 mac[6];
	} cases[] = {
		{ "224.1.2.3", { 0x01, 0x00, 0x5e, 0x01, 0x02, 0x03 } },
		{ "239.129.2.3", { 0x01, 0x00, 0x5e, 0x01, 0x02, 0x03 } },
		{ "224.0.0.251", { 0x01, 0x00, 0x5e, 0x00, 0x00, 0xfb } },
	};
	for (auto &c : cases) {
		u8 got[6] = {};
		KT_EXPECT_EQ(arp_mc_map(ip(c.group), got, n->dev, 0), 0);
		KT_EXPECT_MEMEQ(got, c.mac, 6);
		/* An entry for the group needs no resolution. */
		__be32 key = ip(c.group);
		neighbour *e = __neigh_lookup(&arp_tbl, &key, n->dev, true);
		KT_ASSERT_NOT_NULL(e);
		KT_EXPECT_EQ(e->nud_state, NUD_NOARP);
		KT_EXPECT_MEMEQ(e->ha, c.mac, 6);
		neigh_release(e);
	}
	/* A link type without a mapping: its broadcast address when asked for, else refused. */
	unsigned short type = n->dev->type;
	n->dev->type = 0x1234;
	u8 got[6] = {};
	KT_EXPECT_EQ(arp_mc_map(ip("224.1.2.3"), got, n->dev, 0), -EINVAL);
	KT_EXPECT_EQ(arp_mc_map(ip("224.1.2.3"), got, n->dev, 1), 0);
	KT_EXPECT_MEMEQ(got, BCAST, 6);

	/* InfiniBand takes scope and partition key from the broadcast address; GRE its peer, or the group. */
	u8 bcast[MAX_ADDR_LEN];
	memcpy(bcast, n->dev->broadcast, sizeof(bcast));
	memset(n->dev->broadcast, 0, sizeof(bcast));
	n->dev->broadcast[5] = 0x7b;
	n->dev->broadcast[8] = 0x80;
	n->dev->broadcast[9] = 0x01;
	n->dev->type = 32;
	u8 ib[20] = {};
	const u8 ib_want[20] = { 0x00, 0xff, 0xff, 0xff, 0xff, 0x1b, 0x40, 0x1b, 0x80, 0x01,
				 0,    0,    0,    0,    0,    0,    0x0f, 0x81, 0x02, 0x03 };
	KT_EXPECT_EQ(arp_mc_map(ip("239.129.2.3"), ib, n->dev, 0), 0);
	KT_EXPECT_MEMEQ(ib, ib_want, 20);
	n->dev->type = 778;
	u8 gre[4] = {};
	KT_EXPECT_EQ(arp_mc_map(ip("224.1.2.3"), gre, n->dev, 0), 0);
	KT_EXPECT_MEMEQ(gre, "\xe0\x01\x02\x03", 4);
	memcpy(n->dev->broadcast, "\xc0\x00\x02\x01", 4);
	KT_EXPECT_EQ(arp_mc_map(ip("224.1.2.3"), gre, n->dev, 0), 0);
	KT_EXPECT_MEMEQ(gre, "\xc0\x00\x02\x01", 4);
	memcpy(n->dev->broadcast, bcast, sizeof(bcast));
	n->dev->type = type;
	testnic::remove(n);
}

namespace {

arpreq request(const char *addr, const char *dev, int flags, const u8 *mac = nullptr)
{
	arpreq r = {};
	r.arp_pa.sa_family = 2;
	__be32 a = ip(addr);
	memcpy(r.arp_pa.sa_data + 2, &a, 4);
	r.arp_flags = flags;
	if (mac) {
		r.arp_ha.sa_family = ARPHRD_ETHER;
		memcpy(r.arp_ha.sa_data, mac, 6);
	}
	if (dev)
		strlcpy(r.arp_dev, dev, sizeof(r.arp_dev));
	return r;
}

int ioctl(unsigned cmd, arpreq *r) { return arp_ioctl(&init_net, cmd, r); }

char text[2048];

} // namespace

KTEST(arp, the_ioctls_set_show_and_delete_entries)
{
	testnic::irqs_on on;
	callert::kernel_ds kds;
	testnic::nic *n = card();
	KT_ASSERT_NOT_NULL(n);
	const char *name = n->dev->name;
	const u8 *own = n->dev->dev_addr;

	arpreq r = request("10.0.0.20", name, ATF_PERM, PEER_A);
	KT_ASSERT_EQ(ioctl(SIOCSARP, &r), 0);
	neighbour *e = find(n, "10.0.0.20");
	KT_ASSERT_NOT_NULL(e);
	KT_EXPECT_EQ(e->nud_state, NUD_PERMANENT);
	/* Traffic never changes a permanent entry. */
	receive(n, arp_frame(n->dev, ARPOP_REPLY, PEER_B, "10.0.0.20", own, "10.0.0.1", own));
	KT_EXPECT_MEMEQ(e->ha, PEER_A, 6);
	KT_EXPECT_EQ(e->nud_state, NUD_PERMANENT);

	arpreq g = request("10.0.0.20", name, 0);
	KT_ASSERT_EQ(ioctl(SIOCGARP, &g), 0);
	KT_EXPECT_EQ(g.arp_flags, ATF_PERM | ATF_COM);
	KT_EXPECT_EQ(g.arp_ha.sa_family, ARPHRD_ETHER);
	KT_EXPECT_MEMEQ(g.arp_ha.sa_data, PEER_A, 6);
	KT_EXPECT_STREQ(g.arp_dev, name);

	/* A proxy entry for any device. */
	arpreq p = request("10.0.0.60", nullptr, ATF_PUBL);
	KT_EXPECT_EQ(ioctl(SIOCSARP, &p), 0);
	__be32 pkey = ip("10.0.0.60");
	KT_EXPECT_NOT_NULL(__pneigh_lookup(&arp_tbl, &init_net, &pkey, n->dev));

	/* /proc/net/arp: the entry, then the proxy entry; entries needing no resolution are not listed. */
	__be32 bkey = ip("10.0.0.255");
	neighbour *b = __neigh_lookup(&arp_tbl, &bkey, n->dev, true);
	KT_EXPECT_EQ(b->nud_state, NUD_NOARP);
	{
		proct::mounted proc;
		KT_ASSERT_GT(proct::read_file("/proc/net/arp", text, sizeof(text)), 0l);
	}
	char want[400];
	snprintf(want, sizeof(want),
		 "IP address       HW type     Flags       HW address            Mask     Device\n"
		 "10.0.0.20        0x1         0x6         02:00:00:00:0a:01     *        %s\n"
		 "10.0.0.60        0x0         0xc         00:00:00:00:00:00     *        *\n",
		 name);
	KT_EXPECT_STREQ(text, want);
	neigh_release(b);

	KT_EXPECT_EQ(ioctl(SIOCDARP, &p), 0);
	KT_EXPECT_EQ(ioctl(SIOCDARP, &p), -ENOENT);
	arpreq d = request("10.0.0.20", name, 0);
	KT_EXPECT_EQ(ioctl(SIOCDARP, &d), 0);
	KT_EXPECT_EQ(e->nud_state, NUD_FAILED);
	neigh_release(e);
	/* Only an entry that needs no resolution cannot be invalidated; one still in NONE can. */
	__be32 fkey = ip("10.0.0.23");
	neighbour *f = __neigh_lookup(&arp_tbl, &fkey, n->dev, true);
	KT_ASSERT_NOT_NULL(f);
	KT_EXPECT_EQ(f->nud_state, NUD_NONE);
	d = request("10.0.0.23", name, 0);
	KT_EXPECT_EQ(ioctl(SIOCDARP, &d), 0);
	KT_EXPECT_EQ(f->nud_state, NUD_FAILED);
	neigh_release(f);
	d = request("10.0.0.255", name, 0);
	KT_EXPECT_EQ(ioctl(SIOCDARP, &d), -ENXIO);
	g = request("10.0.0.21", name, 0);
	KT_EXPECT_EQ(ioctl(SIOCGARP, &g), -ENXIO);

	/* The refusals. */
	arpreq bad = request("10.0.0.20", name, 0);
	bad.arp_pa.sa_family = 1;
	KT_EXPECT_EQ(ioctl(SIOCSARP, &bad), -EPFNOSUPPORT);
	bad = request("10.0.0.20", name, ATF_NETMASK);
	KT_EXPECT_EQ(ioctl(SIOCSARP, &bad), -EINVAL);
	bad = request("10.0.0.20", "nosuch0", 0);
	KT_EXPECT_EQ(ioctl(SIOCSARP, &bad), -ENODEV);
	bad = request("10.0.0.20", nullptr, 0);
	KT_EXPECT_EQ(ioctl(SIOCGARP, &bad), -ENODEV);
	KT_EXPECT_EQ(ioctl(0x8950, &bad), -EINVAL);
	{
		callert::without_caps caps(CAP_NET_ADMIN);
		r = request("10.0.0.22", name, ATF_PERM, PEER_A);
		KT_EXPECT_EQ(ioctl(SIOCSARP, &r), -EPERM);
		KT_EXPECT_EQ(ioctl(SIOCDARP, &r), -EPERM);
		/* The right is asked of the namespace's owner: here the caller owns it. */
		user_ns owned = {};
		owned.parent = &init_user_ns;
		owned.owner = test_cred().euid;
		net other = {};
		other.user_ns = &owned;
		bad = request("10.0.0.20", name, 0);
		bad.arp_pa.sa_family = 1;
		KT_EXPECT_EQ(arp_ioctl(&other, SIOCSARP, &bad), -EPFNOSUPPORT);
		KT_EXPECT_EQ(arp_ioctl(&other, SIOCDARP, &bad), -EPFNOSUPPORT);
	}
	testnic::remove(n);
}

KTEST(arp, a_packet_without_a_route_is_dropped_quietly)
{
	testnic::irqs_on on;
	testnic::nic *n = card();
	KT_ASSERT_NOT_NULL(n);
	skbuff *skb = ip_packet(n->dev, "10.0.0.1", "10.0.0.7", 40);
	KT_ASSERT_NOT_NULL(skb);
	skb->dst_ref = 0;
	u8 haddr[6] = {};
	u64 mark = ring_mark();
	KT_EXPECT_EQ(arp_find(haddr, skb), 1);
	KT_EXPECT_FALSE(ring_logged_since(mark, "arp"));
	testnic::remove(n);
}

KTEST(arp, requests_for_addresses_behind_another_card_are_answered_by_the_proxy_rules)
{
	testnic::irqs_on on;
	callert::kernel_ds kds;
	testnic::nic *n = card();
	testnic::nic *other = card("tnic%d", "10.1.0.1");
	KT_ASSERT_NOT_NULL(n);
	KT_ASSERT_NOT_NULL(other);
	const u8 *own = n->dev->dev_addr;
	in_device *in_dev = __in_dev_get_rtnl(n->dev);
	in_device *out_dev = __in_dev_get_rtnl(other->dev);
	IN_DEV_CONF_SET(in_dev, IPV4_DEVCONF_FORWARDING, 1);
	/* A proxy entry for one address behind the other card. */
	arpreq p = request("10.1.0.8", n->dev->name, ATF_PUBL);
	KT_ASSERT_EQ(ioctl(SIOCSARP, &p), 0);
	struct {
		int forwarding, proxy_arp, pvlan, imi, omi;
		const char *tip;
		bool reply;
	} cases[] = {
		{ 1, 1, 0, 0, 0, "10.1.0.7", true },
		{ 0, 1, 0, 0, 0, "10.1.0.7", false },
		{ 1, 0, 0, 0, 0, "10.1.0.7", false },
		{ 1, 0, 0, 0, 0, "10.1.0.8", true },   /* the proxy entry */
		{ 1, 1, 0, -1, 0, "10.1.0.7", false }, /* the medium test */
		{ 1, 1, 0, 1, 1, "10.1.0.7", false },
		{ 1, 1, 0, 1, 2, "10.1.0.7", true },
		{ 1, 1, 0, 1, -1, "10.1.0.7", false },
		{ 1, 1, 0, 0, 0, "10.0.0.7", false },  /* on the asker's own card */
		{ 1, 0, 1, 0, 0, "10.0.0.7", true },
	};
	for (auto &c : cases) {
		IN_DEV_CONF_SET(in_dev, IPV4_DEVCONF_FORWARDING, c.forwarding);
		IN_DEV_CONF_SET(in_dev, IPV4_DEVCONF_PROXY_ARP, c.proxy_arp);
		IN_DEV_CONF_SET(in_dev, IPV4_DEVCONF_PROXY_ARP_PVLAN, c.pvlan);
		IN_DEV_CONF_SET(in_dev, IPV4_DEVCONF_MEDIUM_ID, c.imi);
		IN_DEV_CONF_SET(out_dev, IPV4_DEVCONF_MEDIUM_ID, c.omi);
		rt_cache_flush(&init_net);
		int sent0 = n->xmits;
		/* Addressed to this card: answered at once. */
		receive(n, arp_frame(n->dev, ARPOP_REQUEST, PEER_A, "10.0.0.5", ZERO_MAC, c.tip, own));
		arp_seen a;
		bool got = replied(n, sent0, &a);
		if (got != c.reply)
			printk(KERN_ERR "proxy case: %s, proxy_arp %d, pvlan %d, media %d/%d\n", c.tip, c.proxy_arp,
			       c.pvlan, c.imi, c.omi);
		KT_EXPECT_EQ(got, c.reply);
		if (!got || !c.reply)
			continue;
		KT_EXPECT_MEMEQ(a.eth_dst, PEER_A, 6);
		KT_EXPECT_MEMEQ(a.sha, own, 6);
		KT_EXPECT_EQ(a.sip, ip(c.tip));
		KT_EXPECT_EQ(a.tip, ip("10.0.0.5"));
	}

	/* A broadcast request waits up to the proxy delay, then is answered. */
	IN_DEV_CONF_SET(in_dev, IPV4_DEVCONF_FORWARDING, 1);
	IN_DEV_CONF_SET(in_dev, IPV4_DEVCONF_PROXY_ARP, 1);
	IN_DEV_CONF_SET(in_dev, IPV4_DEVCONF_PROXY_ARP_PVLAN, 0);
	IN_DEV_CONF_SET(in_dev, IPV4_DEVCONF_MEDIUM_ID, 0);
	IN_DEV_CONF_SET(out_dev, IPV4_DEVCONF_MEDIUM_ID, 0);
	rt_cache_flush(&init_net);
	int sent0 = n->xmits;
	receive(n, arp_frame(n->dev, ARPOP_REQUEST, PEER_A, "10.0.0.5", ZERO_MAC, "10.1.0.9", BCAST));
	KT_EXPECT_EQ(n->xmits, sent0);
	pass(900);
	arp_seen a;
	KT_ASSERT_TRUE(replied(n, sent0, &a));
	KT_EXPECT_EQ(a.sip, ip("10.1.0.9"));
	KT_EXPECT_MEMEQ(a.tha, PEER_A, 6);

	IN_DEV_CONF_SET(in_dev, IPV4_DEVCONF_PROXY_ARP, 0);
	IN_DEV_CONF_SET(in_dev, IPV4_DEVCONF_FORWARDING, 0);
	KT_EXPECT_EQ(ioctl(SIOCDARP, &p), 0);
	testnic::remove(other);
	testnic::remove(n);
}

KTEST(arp, arp_filter_answers_only_where_the_answer_would_leave_by_the_asking_card)
{
	testnic::irqs_on on;
	testnic::nic *n = card();
	testnic::nic *other = card("tnic%d", "10.1.0.1");
	KT_ASSERT_NOT_NULL(n);
	KT_ASSERT_NOT_NULL(other);
	in_device *in_dev = __in_dev_get_rtnl(n->dev);
	IN_DEV_CONF_SET(in_dev, IPV4_DEVCONF_ARPFILTER, 1);
	struct {
		const char *sip;
		bool reply;
		unsigned long counted;
	} cases[] = {
		{ "10.0.0.5", true, 0 },
		{ "10.1.0.5", false, 1 }, /* the way back is the other card */
		{ "10.9.9.9", false, 0 }, /* no way back at all */
	};
	for (auto &c : cases) {
		unsigned long filtered = init_net.ipv4.mib.ext[u8(ext_mib::ArpFilter)];
		int sent0 = n->xmits;
		receive(n, arp_frame(n->dev, ARPOP_REQUEST, PEER_A, c.sip, ZERO_MAC, "10.0.0.1", BCAST));
		arp_seen a;
		KT_EXPECT_EQ(replied(n, sent0, &a), c.reply);
		KT_EXPECT_EQ(init_net.ipv4.mib.ext[u8(ext_mib::ArpFilter)], filtered + c.counted);
	}
	IN_DEV_CONF_SET(in_dev, IPV4_DEVCONF_ARPFILTER, 0);
	testnic::remove(other);
	testnic::remove(n);
}

KTEST(arp, published_entries_by_netmask_and_hardware_address_and_entries_found_by_route)
{
	testnic::irqs_on on;
	callert::kernel_ds kds;
	testnic::nic *n = card();
	KT_ASSERT_NOT_NULL(n);
	const char *name = n->dev->name;
	in_device *in_dev = __in_dev_get_rtnl(n->dev);
	auto with_mask = [](arpreq r, const char *mask) {
		r.arp_flags |= ATF_NETMASK;
		__be32 m = ip(mask);
		memcpy(r.arp_netmask.sa_data + 2, &m, 4);
		return r;
	};

	/* Netmask 0 publishes the whole device: proxy_arp; only 0 and all ones are netmasks here. */
	arpreq r = with_mask(request("10.0.0.0", name, ATF_PUBL), "0.0.0.0");
	KT_EXPECT_EQ(ioctl(SIOCSARP, &r), 0);
	KT_EXPECT_EQ(IN_DEV_CONF_GET(in_dev, IPV4_DEVCONF_PROXY_ARP), 1);
	KT_EXPECT_EQ(ioctl(SIOCDARP, &r), 0);
	KT_EXPECT_EQ(IN_DEV_CONF_GET(in_dev, IPV4_DEVCONF_PROXY_ARP), 0);
	r = with_mask(request("10.0.0.0", name, ATF_PUBL), "255.255.0.0");
	KT_EXPECT_EQ(ioctl(SIOCSARP, &r), -EINVAL);
	KT_EXPECT_EQ(ioctl(SIOCDARP, &r), -EINVAL);

	/* Without a device name, a complete published entry takes the device with that hardware address. */
	const u8 nobody[6] = { 0x02, 0x55, 0, 0, 0, 1 };
	r = request("10.0.0.61", nullptr, ATF_PUBL | ATF_COM, nobody);
	KT_EXPECT_EQ(ioctl(SIOCSARP, &r), -ENODEV);
	r = request("10.0.0.61", nullptr, ATF_PUBL | ATF_COM, n->dev->dev_addr);
	KT_EXPECT_EQ(ioctl(SIOCSARP, &r), 0);
	__be32 pkey = ip("10.0.0.61");
	pneigh_entry *pe = __pneigh_lookup(&arp_tbl, &init_net, &pkey, n->dev);
	KT_ASSERT_NOT_NULL(pe);
	KT_EXPECT_EQ(pe->dev, n->dev);
	r = request("10.0.0.61", name, ATF_PUBL);
	KT_EXPECT_EQ(ioctl(SIOCDARP, &r), 0);

	/* An entry without a device name goes on the device of the route to it; no route is the route's error. */
	r = request("10.0.0.62", nullptr, ATF_PERM, PEER_B);
	KT_ASSERT_EQ(ioctl(SIOCSARP, &r), 0);
	neighbour *e = find(n, "10.0.0.62");
	KT_ASSERT_NOT_NULL(e);
	KT_EXPECT_EQ(e->nud_state, NUD_PERMANENT);
	KT_EXPECT_MEMEQ(e->ha, PEER_B, 6);
	neigh_release(e);
	r = request("10.0.0.62", nullptr, 0);
	KT_EXPECT_EQ(ioctl(SIOCDARP, &r), 0);
	r = request("192.0.2.9", nullptr, ATF_PERM, PEER_B);
	KT_EXPECT_EQ(ioctl(SIOCSARP, &r), -ENETUNREACH);
	/* A complete entry's hardware family must be the device's. */
	r = request("10.0.0.63", name, ATF_COM, PEER_B);
	r.arp_ha.sa_family = 0x1234;
	KT_EXPECT_EQ(ioctl(SIOCSARP, &r), -EINVAL);
	testnic::remove(n);
}
