/*
 * ARP against the host's own stack over the MAC model's TAP wire, in
 * the test's private network namespace: the host's arping gets the
 * kernel's answers, the host's neighbour table learns the kernel's
 * address and the kernel the host's; an unanswered address is asked for
 * on the neighbour timers, fails and drops what waited; a changed
 * hardware address is announced to the peers and the host takes it.
 */
#include "tests/net/ipv4/tap_fixture.h"
#include "tests/ktest/irqs_on.h"

using namespace emactest;
using namespace tapt;

namespace {

/* "aa:bb:..." into six bytes. */
void unmac(const char *s, u8 *mac)
{
	for (int i = 0; i < 6; i++, s += 3)
		mac[i] = (u8)(hexval(s[0]) << 4 | hexval(s[1]));
}

/* Sends len bytes of IPv4 from 10.9.0.2 to daddr through its neighbour, as IPv4 output does. */
void send_to(net_device *dev, neighbour *n, const char *daddr)
{
	kt_irqs_on irqs;
	n->output(n, neight::ip_packet(dev, "10.9.0.2", daddr, 100));
}

neighbour *lookup(net_device *dev, const char *addr)
{
	__be32 key = neight::ip(addr);
	return neigh_lookup(&arp_tbl, &key, dev);
}

} // namespace

KTEST(arp_tap, the_host_and_the_kernel_resolve_each_other)
{
	kt_irqs_on irqs;
	net_device *dev = wire_up();
	KT_ASSERT_NOT_NULL(dev);
	const char *mac[] = { "mac", sim::EMAC_TAP_NAME, nullptr };
	KT_ASSERT_EQ(peer(mac), 0);
	u8 host_mac[6];
	unmac(out, host_mac);

	/* The host's arping gets the kernel's address in every answer. */
	const char *arping[] = { "arping", sim::EMAC_TAP_NAME, "10.9.0.2", "2", nullptr };
	KT_EXPECT_EQ(peer(arping), 0);
	KT_EXPECT_NOT_NULL(strstr(out, "Unicast reply from 10.9.0.2 [00:10:18:2A:4C:90]"));
	KT_EXPECT_NOT_NULL(strstr(out, "Received 2 response(s)"));

	/* The kernel took the asker's address from its requests, unconfirmed. */
	neighbour *n = lookup(dev, "10.9.0.1");
	KT_ASSERT_NOT_NULL(n);
	KT_EXPECT_EQ(n->nud_state, NUD_STALE);
	KT_EXPECT_MEMEQ(n->ha, host_mac, 6);
	neigh_release(n);

	/* The host's own stack resolves the kernel for a datagram and keeps the answer. */
	const char *udp[] = { "udp", "10.9.0.2", "9", nullptr };
	KT_EXPECT_EQ(peer(udp), 0);
	pass(100);
	const char *neigh[] = { "neigh", sim::EMAC_TAP_NAME, nullptr };
	KT_EXPECT_EQ(peer(neigh), 0);
	KT_EXPECT_NOT_NULL(strstr(out, "10.9.0.2 lladdr 00:10:18:2a:4c:90 REACHABLE"));

	/* The kernel resolves the host afresh: one request, the host's answer, the waiting packet out. */
	neigh_changeaddr(&arp_tbl, dev);
	KT_EXPECT_NULL(lookup(dev, "10.9.0.1"));
	__be32 key = neight::ip("10.9.0.1");
	n = __neigh_lookup(&arp_tbl, &key, dev, true);
	KT_ASSERT_NOT_NULL(n);
	send_to(dev, n, "10.9.0.1");
	for (int tries = 0; tries < 100 && n->nud_state != NUD_REACHABLE; tries++)
		pass(10);
	KT_EXPECT_EQ(n->nud_state, NUD_REACHABLE);
	KT_EXPECT_MEMEQ(n->ha, host_mac, 6);
	KT_EXPECT_EQ(skb_queue_len(&n->arp_queue), 0u);
	neigh_release(n);
	wire_down(dev);
}

KTEST(arp_tap, an_unanswered_neighbour_fails_on_its_timers_and_drops_what_waited)
{
	kt_irqs_on irqs;
	net_device *dev = wire_up();
	KT_ASSERT_NOT_NULL(dev);
	/* The window is the capture's bound only: the test ends it once it has what it waits for. */
	const char *capture[] = { "capture", sim::EMAC_TAP_NAME, "8", "60", "0806", nullptr };
	long pid = sim::emac_tap_peer_start(capture);
	KT_ASSERT_GT(pid, 0);
	KT_ASSERT_GE(sim::emac_tap_peer_line(line, sizeof(line)), 0);
	KT_EXPECT_STREQ(line, "ready");

	neight::link_failures = 0;
	unsigned long failed0 = arp_tbl.stats.res_failed;
	__be32 key = neight::ip("10.9.0.77");
	neighbour *n = __neigh_lookup(&arp_tbl, &key, dev, true);
	KT_ASSERT_NOT_NULL(n);
	unsigned long t0 = jiffies;
	send_to(dev, n, "10.9.0.77");
	send_to(dev, n, "10.9.0.77");
	KT_EXPECT_EQ(n->nud_state, NUD_INCOMPLETE);
	while (n->nud_state == NUD_INCOMPLETE && jiffies - t0 < 6000)
		pass(20);
	unsigned long took = jiffies - t0;
	KT_EXPECT_EQ(n->nud_state, NUD_FAILED);
	KT_EXPECT_GE(took, 3000ul);
	KT_EXPECT_LT(took, 3500ul);
	KT_EXPECT_EQ(neight::link_failures, 2);
	KT_EXPECT_EQ(arp_tbl.stats.res_failed, failed0 + 1);
	KT_EXPECT_EQ(skb_queue_len(&n->arp_queue), 0u);

	/*
	 * The host heard three broadcast requests for the address, from the kernel's.
	 * They are on the wire already: on a loaded host the kernel's three seconds
	 * can outlast any fixed window of the host's clock.
	 */
	int requests = 0;
	while (requests < 3 && sim::emac_tap_peer_line(line, sizeof(line)) >= 0) {
		u8 f[64];
		if (unhex(line, f, sizeof(f)) < 42)
			continue;
		__be32 sip, tip;
		memcpy(&sip, f + 28, 4);
		memcpy(&tip, f + 38, 4);
		if (tip != key)
			continue;
		requests++;
		KT_EXPECT_MEMEQ(f, neight::BCAST, 6);
		KT_EXPECT_MEMEQ(f + 6, OWN_MAC, 6);
		KT_EXPECT_EQ(f[21], ARPOP_REQUEST);
		KT_EXPECT_MEMEQ(f + 22, OWN_MAC, 6);
		KT_EXPECT_EQ(sip, neight::ip("10.9.0.2"));
	}
	sim::emac_tap_peer_stop(pid);
	KT_EXPECT_EQ(requests, 3);
	neigh_release(n);
	wire_down(dev);
}

KTEST(arp_tap, a_changed_hardware_address_is_announced_and_the_host_takes_it)
{
	net_device *dev = wire_up();
	KT_ASSERT_NOT_NULL(dev);
	const char *udp[] = { "udp", "10.9.0.2", "9", nullptr };
	KT_EXPECT_EQ(peer(udp), 0);
	pass(100);

	IN_DEV_CONF_SET(__in_dev_get_rtnl(dev), IPV4_DEVCONF_ARP_NOTIFY, 1);
	const char *capture[] = { "capture", sim::EMAC_TAP_NAME, "4", "2", "0806", nullptr };
	long pid = sim::emac_tap_peer_start(capture);
	KT_ASSERT_GT(pid, 0);
	KT_ASSERT_GE(sim::emac_tap_peer_line(line, sizeof(line)), 0);
	/* The MAC takes a new address only while down; the peers hear of it once the link is back. */
	static constexpr u8 NEW_MAC[6] = { 0x00, 0x10, 0x18, 0x2a, 0x4c, 0x91 };
	sockaddr sa = {};
	sa.sa_family = ARPHRD_ETHER;
	memcpy(sa.sa_data, NEW_MAC, 6);
	down(dev);
	local_irq_enable();
	rtnl_lock();
	int err = dev_set_mac_address(dev, &sa);
	rtnl_unlock();
	local_irq_disable();
	KT_ASSERT_EQ(err, 0);
	KT_ASSERT_EQ(up(dev), 0);
	for (int tries = 0; tries < 100 && !netif_carrier_ok(dev); tries++)
		pass(10);
	pass(20);
	local_irq_enable();
	netdev_notify_peers(dev);
	local_irq_disable();
	while (!sim::emac_tap_peer_exited(pid))
		pass(20);
	int announced = 0;
	while (sim::emac_tap_peer_line(line, sizeof(line)) >= 0) {
		u8 f[64];
		if (unhex(line, f, sizeof(f)) < 42 || memcmp(f + 22, NEW_MAC, 6))
			continue;
		announced++;
		__be32 sip, tip;
		memcpy(&sip, f + 28, 4);
		memcpy(&tip, f + 38, 4);
		KT_EXPECT_MEMEQ(f, neight::BCAST, 6);
		KT_EXPECT_EQ(f[21], ARPOP_REQUEST);
		KT_EXPECT_EQ(sip, neight::ip("10.9.0.2"));
		KT_EXPECT_EQ(tip, sip);
	}
	sim::emac_tap_peer_wait(pid);
	KT_EXPECT_GE(announced, 1);

	const char *neigh[] = { "neigh", sim::EMAC_TAP_NAME, nullptr };
	KT_EXPECT_EQ(peer(neigh), 0);
	KT_EXPECT_NOT_NULL(strstr(out, "10.9.0.2 lladdr 00:10:18:2a:4c:91"));
	wire_down(dev);
}
