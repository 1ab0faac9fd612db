/*
 * The neighbour timers over seconds of the virtual clock (hosted only):
 * an unresolved address is asked for three times a second apart and
 * fails, reporting what waited; a stale entry that is used is checked by
 * three unicast requests and fails.
 */
#include "tests/net/ipv4/neigh_fixture.h"

#include "sim/timers.h"
#include "tests/kernel/time/tick_fixture.h"

using namespace neight;

namespace {

neighbour *entry(testnic::nic *n, const char *addr)
{
	__be32 key = ip(addr);
	return __neigh_lookup(&arp_tbl, &key, n->dev, true);
}

int send(neighbour *neigh, testnic::nic *n, unsigned len = 100, u8 tag = 0)
{
	return neigh->output(neigh, ip_packet(n->dev, "10.0.0.1", "10.0.0.2", len, tag));
}

} // namespace

KTEST(neighbour_timer, an_unanswered_address_is_asked_for_three_times_and_fails_reporting_its_queue)
{
	testnic::irqs_on on;
	testnic::nic *n = card();
	KT_ASSERT_NOT_NULL(n);
	neighbour *neigh = entry(n, "10.0.0.2");
	KT_ASSERT_NOT_NULL(neigh);
	KT_EXPECT_EQ(neigh->nud_state, NUD_NONE);
	link_failures = 0;
	unsigned long failed0 = arp_tbl.stats.res_failed;
	int sent0 = n->xmits;

	unsigned long t0 = jiffies;
	KT_EXPECT_EQ(send(neigh, n, 100, 1), 0);
	KT_EXPECT_EQ(send(neigh, n, 100, 2), 0);
	KT_EXPECT_EQ(neigh->nud_state, NUD_INCOMPLETE);
	KT_EXPECT_EQ(skb_queue_len(&neigh->arp_queue), 2u);
	KT_ASSERT_EQ(n->xmits, sent0 + 1);
	arp_seen a = arp_of(n->log[sent0]);
	KT_EXPECT_TRUE(a.is_arp);
	KT_EXPECT_MEMEQ(a.eth_dst, BCAST, 6);
	KT_EXPECT_EQ(a.op, ARPOP_REQUEST);
	KT_EXPECT_EQ(a.sip, ip("10.0.0.1"));
	KT_EXPECT_EQ(a.tip, ip("10.0.0.2"));
	KT_EXPECT_MEMEQ(a.tha, ZERO_MAC, 6);

	/* Requests at 0, 1 and 2 s; failure at 3 s with both packets reported. */
	local_irq_disable();
	tickt::spin_until(get_jiffies_64() + 1100 - (jiffies - t0));
	KT_EXPECT_EQ(n->xmits, sent0 + 2);
	tickt::spin_until(get_jiffies_64() + 1000);
	KT_EXPECT_EQ(n->xmits, sent0 + 3);
	KT_EXPECT_EQ(neigh->nud_state, NUD_INCOMPLETE);
	tickt::spin_until(get_jiffies_64() + 1000);
	local_irq_enable();
	KT_EXPECT_EQ(n->xmits, sent0 + 3);
	KT_EXPECT_EQ(neigh->nud_state, NUD_FAILED);
	KT_EXPECT_EQ(link_failures, 2);
	KT_EXPECT_EQ(arp_tbl.stats.res_failed, failed0 + 1);
	KT_EXPECT_EQ(skb_queue_len(&neigh->arp_queue), 0u);
	KT_EXPECT_EQ(neigh->arp_queue_len_bytes, 0u);
	for (int i = sent0; i < sent0 + 3; i++)
		KT_EXPECT_MEMEQ(arp_of(n->log[i]).eth_dst, BCAST, 6);
	neigh_release(neigh);
	testnic::remove(n);
}

KTEST(neighbour_timer, a_used_stale_entry_sends_at_once_then_probes_by_unicast_and_fails)
{
	testnic::irqs_on on;
	testnic::nic *n = card();
	KT_ASSERT_NOT_NULL(n);
	neighbour *neigh = entry(n, "10.0.0.2");
	KT_EXPECT_EQ(neigh_update(neigh, PEER_A, NUD_STALE, NEIGH_UPDATE_F_OVERRIDE), 0);
	int sent0 = n->xmits;
	KT_EXPECT_EQ(send(neigh, n), 0);
	KT_EXPECT_EQ(neigh->nud_state, NUD_DELAY);
	KT_ASSERT_EQ(n->xmits, sent0 + 1);
	KT_EXPECT_MEMEQ(n->log[sent0].bytes, PEER_A, 6);

	/* No confirmation within delay_probe_time (5 s): three unicast requests a second apart, then FAILED. */
	local_irq_disable();
	tickt::spin_until(get_jiffies_64() + 5100);
	KT_EXPECT_EQ(neigh->nud_state, NUD_PROBE);
	tickt::spin_until(get_jiffies_64() + 2000);
	KT_EXPECT_EQ(neigh->nud_state, NUD_PROBE);
	tickt::spin_until(get_jiffies_64() + 1000);
	local_irq_enable();
	KT_EXPECT_EQ(neigh->nud_state, NUD_FAILED);
	KT_ASSERT_EQ(n->xmits, sent0 + 4);
	for (int i = 1; i <= 3; i++) {
		arp_seen a = arp_of(n->log[sent0 + i]);
		KT_EXPECT_TRUE(a.is_arp);
		KT_EXPECT_MEMEQ(a.eth_dst, PEER_A, 6);
		KT_EXPECT_EQ(a.tip, ip("10.0.0.2"));
	}
	neigh_release(neigh);
	testnic::remove(n);
}
