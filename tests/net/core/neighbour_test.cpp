/*
 * IPv4 neighbours on the tests' card: an answer sends the queue in
 * order; the queue's byte limit pushes out the oldest and keeps a packet
 * larger than the limit alone; the update rules; flushes; a table of
 * the test's own for hash growth, the collections and a protocol without
 * error reports; proxies; the statistics file; what modules may call.
 * The timers over seconds are neighbour_timer_test's.
 */
#include "tests/net/ipv4/neigh_fixture.h"

#include <qarno/delay.h>
#include <qarno/interrupt.h>
#include "tests/fs/proc/proc_fixture.h"
#include "tests/ktest/exported.h"

using namespace neight;

namespace {

// Finds the entry or creates it. Either way the caller gets a reference and must release it.
neighbour *entry(testnic::nic *n, const char *addr)
{
	__be32 key = ip(addr);
	neighbour *neigh = __neigh_lookup(&arp_tbl, &key, n->dev, true);
	return neigh;
}

/* Sends len bytes to the entry through its current output, as IPv4 output does. */
int send(neighbour *neigh, testnic::nic *n, unsigned len = 100, u8 tag = 0)
{
	// The output pointer changes with the entry's state, so the same call queues a packet while
	// the address is unknown and transmits it later.
	return neigh->output(neigh, ip_packet(n->dev, "10.0.0.1", "10.0.0.2", len, tag));
}

} // namespace

KTEST(neighbour, an_answer_sends_the_queue_in_order_with_the_learned_address)
{
	testnic::irqs_on on;
	testnic::nic *n = card();
	KT_ASSERT_NOT_NULL(n);
	neighbour *neigh = entry(n, "10.0.0.2");
	for (u8 tag = 1; tag <= 3; tag++)
		send(neigh, n, 100, tag);
	// Taken after the three sends, so that anything transmitted while resolving, such as an ARP
	// request, is not counted as one of the queued packets.
	int sent0 = n->xmits;
	receive(n, arp_frame(n->dev, ARPOP_REPLY, PEER_A, "10.0.0.2", n->dev->dev_addr, "10.0.0.1", n->dev->dev_addr));
	KT_EXPECT_EQ(neigh->nud_state, NUD_REACHABLE);
	KT_EXPECT_MEMEQ(neigh->ha, PEER_A, 6);
	KT_ASSERT_EQ(n->xmits, sent0 + 3);
	for (int i = 0; i < 3; i++) {
		const testnic::sent &s = n->log[sent0 + i];
		KT_EXPECT_MEMEQ(s.bytes, PEER_A, 6);
		KT_EXPECT_MEMEQ(s.bytes + 6, n->dev->dev_addr, 6);
		KT_EXPECT_EQ(s.bytes[12], 0x08);
		KT_EXPECT_EQ(s.bytes[13], 0x00);
		// The tag lies behind 14 bytes of Ethernet header and 20 of IPv4 header.
		KT_EXPECT_EQ(s.bytes[14 + 20], (u8)(i + 1)); /* the payload's tag */
	}
	/* Connected now: the prebuilt header goes on without resolution. */
	KT_EXPECT_EQ(neigh->output, neigh_resolve_output);
	// The cached copy of the Ethernet header is filled in, and the send below takes it from there.
	KT_EXPECT_EQ(neigh->hh.hh_len, 14);
	KT_EXPECT_EQ(neigh_output(neigh, ip_packet(n->dev, "10.0.0.1", "10.0.0.2", 60, 9)), 0);
	KT_EXPECT_MEMEQ(n->log[sent0 + 3].bytes, PEER_A, 6);
	neigh_release(neigh);
	testnic::remove(n);
}

KTEST(neighbour, the_queue_drops_its_oldest_and_keeps_a_packet_above_its_limit_alone)
{
	testnic::irqs_on on;
	testnic::nic *n = card();
	KT_ASSERT_NOT_NULL(n);
	neighbour *neigh = entry(n, "10.0.0.2");
	// The queue is limited by the memory a packet is charged for, not by its length, so one packet
	// is built just to learn its charge.
	skbuff *probe = ip_packet(n->dev, "10.0.0.1", "10.0.0.2", 100);
	unsigned size = probe->mem_charge;
	kfree_skb(probe);
	neigh->parms->queue_len_bytes = (int)(3 * size);
	// The table's counters run on from test to test, so only differences are compared.
	unsigned long discards0 = arp_tbl.stats.unres_discards;

	for (u8 tag = 1; tag <= 5; tag++)
		send(neigh, n, 100, tag);
	// The limit holds exactly three of these packets: the fourth pushes out tag 1 and the fifth
	// tag 2, which makes two discards.
	KT_EXPECT_EQ(skb_queue_len(&neigh->arp_queue), 3u);
	KT_EXPECT_EQ(neigh->arp_queue_len_bytes, 3 * size);
	KT_EXPECT_EQ(arp_tbl.stats.unres_discards, discards0 + 2);
	// Queued packets have no Ethernet header yet, so the tag comes directly after the 20-byte IPv4
	// header.
	KT_EXPECT_EQ(((u8 *)skb_peek(&neigh->arp_queue)->data)[20], 3); /* 1 and 2 went */

	/* A packet the whole limit cannot hold empties the queue and waits alone. */
	struct {
		unsigned limit;
		unsigned len;
	} cases[] = { { 3 * size, 8000 }, { 0, 100 } };
	// The first row starts with three packets waiting and the second with the one the first left
	// behind, so the discards grow by 3 and then by 1. With a limit of 0 even a small packet is
	// above it.
	for (auto &c : cases) {
		neigh->parms->queue_len_bytes = (int)c.limit;
		unsigned long d0 = arp_tbl.stats.unres_discards;
		unsigned q0 = skb_queue_len(&neigh->arp_queue);
		KT_EXPECT_EQ(send(neigh, n, c.len, 7), 0);
		KT_ASSERT_EQ(skb_queue_len(&neigh->arp_queue), 1u);
		KT_EXPECT_EQ(neigh->arp_queue_len_bytes, skb_peek(&neigh->arp_queue)->mem_charge);
		KT_EXPECT_EQ(((u8 *)skb_peek(&neigh->arp_queue)->data)[20], 7);
		KT_EXPECT_EQ(arp_tbl.stats.unres_discards, d0 + q0);
	}
	neigh->parms->queue_len_bytes = 65536;
	neigh_release(neigh);
	testnic::remove(n);
}

KTEST(neighbour, updates_follow_the_override_rules)
{
	testnic::irqs_on on;
	testnic::nic *n = card();
	KT_ASSERT_NOT_NULL(n);
	// Each row brings the entry to first_state with PEER_A, then offers PEER_B with new_state and
	// flags. The other fields are the answer, the state and the address expected afterwards.
	struct {
		u8 first_state;
		u8 new_state;
		u32 flags;
		int result;
		u8 state_after;
		const u8 *ha_after;
	} cases[] = {
		/* Another address without override leaves a reachable entry alone. */
		{ NUD_REACHABLE, NUD_REACHABLE, 0, 0, NUD_REACHABLE, PEER_A },
		/* Weak override demotes it, keeping the known address. */
		{ NUD_REACHABLE, NUD_REACHABLE, NEIGH_UPDATE_F_WEAK_OVERRIDE, 0, NUD_STALE, PEER_A },
		{ NUD_REACHABLE, NUD_REACHABLE, NEIGH_UPDATE_F_OVERRIDE, 0, NUD_REACHABLE, PEER_B },
		/* A permanent entry changes only by an administrative update. */
		{ NUD_PERMANENT, NUD_REACHABLE, NEIGH_UPDATE_F_OVERRIDE, -EPERM, NUD_PERMANENT, PEER_A },
		{ NUD_PERMANENT, NUD_STALE, NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN, 0, NUD_STALE, PEER_B },
	};
	for (auto &c : cases) {
		neighbour *neigh = entry(n, "10.0.0.9");
		KT_ASSERT_NOT_NULL(neigh);
		KT_EXPECT_EQ(neigh_update(neigh, PEER_A, c.first_state, NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN), 0);
		// A result of 0 does not mean the address was taken: the first row ignores PEER_B and
		// still reports success.
		KT_EXPECT_EQ(neigh_update(neigh, PEER_B, c.new_state, c.flags), c.result);
		KT_EXPECT_EQ(neigh->nud_state, c.state_after);
		KT_EXPECT_MEMEQ(neigh->ha, c.ha_after, 6);
		// The rows share one address, so the entry is failed before the next row. The
		// administrative flag is needed because a row may leave it permanent.
		neigh_update(neigh, nullptr, NUD_FAILED, NEIGH_UPDATE_F_ADMIN);
		neigh_release(neigh);
	}
	/* Weak override is no refusal: the router flag follows the sender. */
	neighbour *r = entry(n, "10.0.0.11");
	// Starts as reachable at PEER_A without the router flag, so the flag seen later can only come
	// from the second update.
	neigh_update(r, PEER_A, NUD_REACHABLE, NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN);
	KT_EXPECT_EQ(neigh_update(r, PEER_B, NUD_REACHABLE,
				  NEIGH_UPDATE_F_WEAK_OVERRIDE | NEIGH_UPDATE_F_OVERRIDE_ISROUTER | NEIGH_UPDATE_F_ISROUTER),
		     0);
	KT_EXPECT_EQ(r->nud_state, NUD_STALE);
	KT_EXPECT_EQ(r->flags & NTF_ROUTER, NTF_ROUTER);
	/* A refused update leaves it alone. */
	KT_EXPECT_EQ(neigh_update(r, PEER_B, NUD_REACHABLE, NEIGH_UPDATE_F_OVERRIDE_ISROUTER), 0);
	// Without NEIGH_UPDATE_F_ISROUTER this update would have cleared the flag, had it been
	// accepted. It offers a different address with no kind of override, so it changes nothing
	// although it returns 0.
	KT_EXPECT_EQ(r->flags & NTF_ROUTER, NTF_ROUTER);
	neigh_update(r, nullptr, NUD_FAILED, NEIGH_UPDATE_F_ADMIN);
	neigh_release(r);
	/* No address for an entry that has none is refused. */
	neighbour *fresh = entry(n, "10.0.0.10");
	KT_EXPECT_EQ(neigh_update(fresh, nullptr, NUD_REACHABLE, NEIGH_UPDATE_F_OVERRIDE), -EINVAL);
	neigh_release(fresh);
	testnic::remove(n);
}

KTEST(neighbour, a_flushed_entry_still_held_is_dead_and_discards)
{
	testnic::irqs_on on;
	testnic::nic *n = card();
	KT_ASSERT_NOT_NULL(n);
	// Both references are kept across the flush: it takes the entries out of the table, but their
	// memory stays until the releases at the end.
	neighbour *valid = entry(n, "10.0.0.2");
	neigh_update(valid, PEER_A, NUD_REACHABLE, NEIGH_UPDATE_F_OVERRIDE);
	neighbour *fresh = entry(n, "10.0.0.3");
	neigh_ifdown(&arp_tbl, n->dev);
	KT_EXPECT_EQ(valid->dead, 1);
	// The state left behind depends on whether an address was known: a valid entry becomes
	// NUD_NOARP and one that never had an address NUD_NONE.
	KT_EXPECT_EQ(valid->nud_state, NUD_NOARP);
	KT_EXPECT_EQ(fresh->nud_state, NUD_NONE);
	// The flush also replaced the output function, so a sender still holding the entry gets an
	// error and its packet is discarded.
	KT_EXPECT_EQ(send(valid, n), -ENETDOWN);
	__be32 key = ip("10.0.0.2");
	KT_EXPECT_NULL(neigh_lookup(&arp_tbl, &key, n->dev));
	neigh_release(valid);
	neigh_release(fresh);
	testnic::remove(n);
}

namespace {

// Multiplies the key by the table's random word, so the bucket an entry falls into differs between
// runs and no test may depend on it.
u32 test_hash(const void *pkey, const net_device *, const u32 *rnd)
{
	u32 k;
	memcpy(&k, pkey, 4);
	return k * rnd[0];
}

// There is no solicit and no error_report, so when resolution fails the table code has no protocol
// to hand the waiting packets to and must drop them itself.
const neigh_ops test_ops = {
	.family = 99,
	.solicit = nullptr,
	.error_report = nullptr,
	.output = neigh_direct_output,
	.connected_output = neigh_direct_output,
};

// Runs for every entry created in the test table. An entry needs its ops from here, and 0 lets the
// creation go on.
int test_constructor(neighbour *n)
{
	n->ops = &test_ops;
	return 0;
}

// Returns the table by value, so it cannot set parms.tbl to its final place. Callers assign the
// result, point parms.tbl at the table they assigned, and only then call neigh_table_init.
neigh_table make_test_table()
{
	neigh_table t = {};
	t.family = 99;
	t.key_len = 4;
	t.hash = test_hash;
	t.constructor = test_constructor;
	t.id = "test_cache";
	t.parms.tbl = nullptr;
	t.parms.base_reachable_time = 30 * HZ;
	t.parms.retrans_time = HZ;
	t.parms.gc_staletime = 60 * HZ;
	t.parms.delay_probe_time = 5 * HZ;
	t.parms.queue_len_bytes = 65536;
	t.parms.ucast_probes = 3;
	t.parms.mcast_probes = 3;
	t.parms.locktime = HZ;
	// High enough that neither collection interferes by default; tests of the collections lower
	// these values.
	t.gc_thresh1 = 128;
	t.gc_thresh2 = 512;
	t.gc_thresh3 = 1024;
	return t;
}

neigh_table test_tbl;

neighbour *create(net_device *dev, u32 i)
{
	__be32 key = htonl(0x0a000000 + i);
	return neigh_create(&test_tbl, &key, dev);
}

} // namespace

KTEST(neighbour, the_hash_doubles_past_one_entry_a_bucket_and_a_full_table_collects_or_refuses)
{
	testnic::irqs_on on;
	testnic::nic *n = card();
	KT_ASSERT_NOT_NULL(n);
	test_tbl = make_test_table();
	test_tbl.parms.tbl = &test_tbl;
	neigh_table_init(&test_tbl);
	// The table starts with 1 << 3 = 8 buckets.
	KT_EXPECT_EQ(test_tbl.nht->hash_shift, 3u);

	// Holding every entry keeps a collection from removing any while the growth is being counted.
	static neighbour *held[40];
	// Growth comes with the entry that exceeds one a bucket: 8 entries fit 8 buckets, the 9th
	// doubles them to 16, the 17th to 32 and the 33rd to 64.
	struct {
		u32 upto;
		unsigned shift;
		unsigned long grows;
	} steps[] = { { 8, 3, 0 }, { 9, 4, 1 }, { 16, 4, 1 }, { 17, 5, 2 }, { 33, 6, 3 } };
	u32 made = 0;
	for (auto &s : steps) {
		for (; made < s.upto; made++) {
			held[made] = create(n->dev, made);
			KT_ASSERT_FALSE(IS_ERR(held[made]));
		}
		KT_EXPECT_EQ(test_tbl.nht->hash_shift, s.shift);
		KT_EXPECT_EQ(test_tbl.stats.hash_grows, s.grows);
	}
	/* Every entry is still found after the moves. */
	for (u32 i = 0; i < made; i++) {
		__be32 key = htonl(0x0a000000 + i);
		neighbour *f = neigh_lookup(&test_tbl, &key, n->dev);
		KT_EXPECT_EQ(f, held[i]);
		if (f)
			neigh_release(f);
	}

	/* At gc_thresh3 a table whose entries are all held refuses; an unheld one is collected to make room. */
	test_tbl.gc_thresh2 = 30;
	// Set to the 33 entries already present, so the next creation is at the limit.
	test_tbl.gc_thresh3 = 33;
	neighbour *over = create(n->dev, 100);
	// The forced collection ran first but found nothing it could take, since the test holds a
	// reference to each entry.
	KT_EXPECT_EQ(PTR_ERR(over), -ENOBUFS);
	unsigned long forced = test_tbl.stats.forced_gc_runs;
	KT_EXPECT_GE(forced, 1ul);
	// Now one entry is unheld, and the next creation succeeds by collecting it. The failed lookup
	// below shows that it was this one that went.
	neigh_release(held[0]);
	over = create(n->dev, 101);
	KT_ASSERT_FALSE(IS_ERR(over));
	KT_EXPECT_EQ(test_tbl.stats.forced_gc_runs, forced + 1);
	__be32 key0 = htonl(0x0a000000);
	KT_EXPECT_NULL(neigh_lookup(&test_tbl, &key0, n->dev));
	neigh_release(over);
	// Starts at 1 because the reference to held[0] has already been given back.
	for (u32 i = 1; i < made; i++)
		neigh_release(held[i]);

	neigh_table_clear(&test_tbl);
	testnic::remove(n);
}

KTEST(neighbour, a_table_without_error_reports_drops_what_waited_when_resolution_fails)
{
	testnic::irqs_on on;
	testnic::nic *n = card();
	KT_ASSERT_NOT_NULL(n);
	test_tbl = make_test_table();
	test_tbl.parms.tbl = &test_tbl;
	neigh_table_init(&test_tbl);
	neighbour *neigh = create(n->dev, 7);
	KT_ASSERT_FALSE(IS_ERR(neigh));
	// An answer of 1 means the packet must not be sent now. The first call also starts the
	// resolution, and both packets wait in the queue.
	for (u8 tag = 1; tag <= 2; tag++)
		KT_EXPECT_EQ(__neigh_event_send(neigh, ip_packet(n->dev, "10.0.0.1", "10.0.0.7", 100, tag)), 1);
	KT_EXPECT_EQ(neigh->nud_state, NUD_INCOMPLETE);
	KT_EXPECT_EQ(skb_queue_len(&neigh->arp_queue), 2u);
	KT_EXPECT_EQ(neigh_update(neigh, nullptr, NUD_FAILED, NEIGH_UPDATE_F_ADMIN), 0);
	KT_EXPECT_EQ(neigh->nud_state, NUD_FAILED);
	KT_EXPECT_EQ(skb_queue_len(&neigh->arp_queue), 0u);
	KT_EXPECT_EQ(neigh->arp_queue_len_bytes, 0u);
	// Counts failed resolutions, not packets, so two dropped packets add just one.
	KT_EXPECT_EQ(test_tbl.stats.res_failed, 1ul);
	neigh_release(neigh);
	neigh_table_clear(&test_tbl);
	testnic::remove(n);
}

KTEST(neighbour, the_periodic_pass_removes_only_unheld_stale_entries_and_only_above_gc_thresh1)
{
	testnic::irqs_on on;
	testnic::nic *n = card();
	KT_ASSERT_NOT_NULL(n);
	test_tbl = make_test_table();
	test_tbl.parms.tbl = &test_tbl;
	test_tbl.parms.base_reachable_time = HZ / 5; /* a pass every 100 ms */
	// Multiplied before it is divided, as 3 / 10 alone would be zero in integers. The result is
	// 300 ms.
	test_tbl.parms.gc_staletime = HZ * 3 / 10;
	test_tbl.gc_thresh1 = 3;
	neigh_table_init(&test_tbl);

	neighbour *a = create(n->dev, 1), *b = create(n->dev, 2);
	neigh_update(a, PEER_A, NUD_STALE, NEIGH_UPDATE_F_OVERRIDE);
	neigh_update(b, PEER_B, NUD_STALE, NEIGH_UPDATE_F_OVERRIDE);
	neigh_release(a); /* b stays held */
	// Several passes, and twice the time after which an unused entry is stale, so only the
	// threshold can be what keeps the unheld one.
	pass(600);
	/* Two entries, below gc_thresh1: nothing goes. */
	KT_EXPECT_EQ(test_tbl.entries, 2);
	// The third entry brings the count up to gc_thresh1, and from then on the passes remove
	// entries.
	neighbour *c = create(n->dev, 3);
	neigh_update(c, PEER_B, NUD_FAILED, NEIGH_UPDATE_F_ADMIN);
	neigh_release(c);
	unsigned long runs = test_tbl.stats.periodic_gc_runs;
	pass(300);
	// Shows that a pass really ran, without which the entry count below would prove little.
	KT_EXPECT_GT(test_tbl.stats.periodic_gc_runs, runs);
	/* The unheld stale and failed entries went; the held one stayed. */
	KT_EXPECT_EQ(test_tbl.entries, 1);
	__be32 kb = htonl(0x0a000002);
	neighbour *f = neigh_lookup(&test_tbl, &kb, n->dev);
	KT_EXPECT_EQ(f, b);
	if (f)
		neigh_release(f);
	neigh_release(b);
	neigh_table_clear(&test_tbl);
	testnic::remove(n);
}

KTEST(neighbour, every_parameter_set_draws_its_reachable_time_again_after_300_s)
{
	testnic::irqs_on on;
	testnic::nic *n = card();
	KT_ASSERT_NOT_NULL(n);
	test_tbl = make_test_table();
	test_tbl.parms.tbl = &test_tbl;
	test_tbl.parms.base_reachable_time = HZ / 5; /* a pass every 100 ms */
	// The table has no entries, and with a threshold of 0 it does not count as being below it.
	test_tbl.gc_thresh1 = 0;
	neigh_table_init(&test_tbl);
	neigh_parms *dev_parms = neigh_parms_alloc(n->dev, &test_tbl);
	KT_ASSERT_NOT_NULL(dev_parms);
	// Ten times the table's own base, so the two ranges checked below do not overlap and a draw
	// from the wrong base is caught.
	dev_parms->base_reachable_time = 2 * HZ;

	// Zero lies outside both ranges, so a set that is passed over by the new draw is noticed.
	test_tbl.parms.reachable_time = 0;
	dev_parms->reachable_time = 0;
	// Pretends that the last draw was one tick more than 300 seconds ago, which spares the test
	// the wait.
	test_tbl.last_rand = jiffies - 300 * HZ - 1;
	pass(300);
	/* Each from its own base: in [base/2, base/2 + base). */
	KT_EXPECT_GE(test_tbl.parms.reachable_time, HZ / 10);
	KT_EXPECT_LT(test_tbl.parms.reachable_time, HZ / 10 + HZ / 5);
	KT_EXPECT_GE(dev_parms->reachable_time, HZ);
	KT_EXPECT_LT(dev_parms->reachable_time, 3 * HZ);
	neigh_parms_release(&test_tbl, dev_parms);
	neigh_table_clear(&test_tbl);
	testnic::remove(n);
}

KTEST(neighbour, proxy_entries_match_any_device_and_delayed_answers_wait_below_proxy_delay)
{
	testnic::irqs_on on;
	testnic::nic *n = card();
	KT_ASSERT_NOT_NULL(n);
	__be32 key = ip("10.0.0.50");
	rtnl_lock();
	// A null device makes the entry answer for every device, and the lookup with the card below
	// finds the same entry.
	pneigh_entry *any = pneigh_lookup(&arp_tbl, &init_net, &key, nullptr, true);
	rtnl_unlock();
	KT_ASSERT_NOT_NULL(any);
	KT_EXPECT_EQ(__pneigh_lookup(&arp_tbl, &init_net, &key, n->dev), any);
	/* Deleting takes the device it was made with. */
	KT_EXPECT_EQ(pneigh_delete(&arp_tbl, &init_net, &key, n->dev), -ENOENT);
	KT_EXPECT_EQ(pneigh_delete(&arp_tbl, &init_net, &key, nullptr), 0);
	KT_EXPECT_NULL(__pneigh_lookup(&arp_tbl, &init_net, &key, n->dev));

	/* Of proxy_qlen + 2 requests the last waits no room; each waits less than proxy_delay. */
	neigh_parms *p = __in_dev_get_rtnl(n->dev)->arp_parms;
	unsigned long now = jiffies;
	for (int i = 0; i < p->proxy_qlen + 2; i++) {
		skbuff *skb = arp_frame(n->dev, ARPOP_REQUEST, PEER_A, "10.0.0.7", ZERO_MAC, "10.0.0.50", BCAST);
		skb_reset_network_header(skb);
		pneigh_enqueue(&arp_tbl, p, skb);
	}
	// The length is tested before a request is added, and one is refused only when the queue is
	// already above proxy_qlen. That lets one more than the limit in.
	KT_EXPECT_EQ(skb_queue_len(&arp_tbl.proxy_queue), (u32)p->proxy_qlen + 1);
	skbuff *skb;
	skb_queue_walk(&arp_tbl.proxy_queue, skb)
	{
		// Each request is due after a random part of proxy_delay. The added 1 allows for a tick
		// between reading now and queueing.
		KT_EXPECT_LT(NEIGH_CB(skb)->sched_next - now, (unsigned long)p->proxy_delay + 1);
		KT_EXPECT_TRUE(NEIGH_CB(skb)->flags & LOCALLY_ENQUEUED);
	}
	// Long enough for every delayed request to come due, after which the timer must have emptied
	// the queue.
	pass(1000);
	KT_EXPECT_EQ(skb_queue_len(&arp_tbl.proxy_queue), 0u);
	testnic::remove(n);
}

KTEST(neighbour, the_statistics_file_has_its_header_and_counters)
{
	static char text[1024];
	testnic::irqs_on on;
	proct::mounted proc;
	long len = proct::read_file("/proc/net/stat/arp_cache", text, sizeof(text));
	KT_ASSERT_GT(len, 0);
	const char header[] = "entries  allocs destroys hash_grows  lookups hits  res_failed  rcv_probes_mcast "
			      "rcv_probes_ucast  periodic_gc_runs forced_gc_runs unresolved_discards\n";
	// Leaves out the terminating zero of the header, so the file only has to begin with it.
	KT_EXPECT_EQ(strncmp(text, header, sizeof(header) - 1), 0);
	char want[200];
	// Refers to the live counters, which are printed after the file was read. Nothing may touch
	// ARP's table in between, or the two would differ.
	const neigh_statistics &st = arp_tbl.stats;
	snprintf(want, sizeof(want), "%08x  %08lx %08lx %08lx  %08lx %08lx  %08lx  %08lx %08lx  %08lx %08lx %08lx\n",
		 arp_tbl.entries, st.allocs, st.destroys, st.hash_grows, st.lookups, st.hits, st.res_failed,
		 st.rcv_probes_mcast, st.rcv_probes_ucast, st.periodic_gc_runs, st.forced_gc_runs, st.unres_discards);
	// Compares all the rest of the file, so there must be exactly one row of counters after the
	// header.
	KT_EXPECT_STREQ(text + sizeof(header) - 1, want);
}

KTEST(neighbour, what_protocols_and_drivers_call_is_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(neigh_lookup), OFFERED(neigh_lookup_nodev), OFFERED(__neigh_create), OFFERED(neigh_destroy),
		OFFERED(neigh_update), OFFERED(neigh_event_ns), OFFERED(__neigh_event_send), OFFERED(neigh_resolve_output),
		OFFERED(neigh_connected_output), OFFERED(neigh_direct_output), OFFERED(neigh_compat_output),
		OFFERED(neigh_hh_output), OFFERED(neigh_seq_start), OFFERED(neigh_seq_next), OFFERED(neigh_seq_stop),
		OFFERED(neigh_sysctl_register), OFFERED(neigh_sysctl_unregister), OFFERED(neigh_table_init),
		OFFERED(neigh_table_clear), OFFERED(neigh_changeaddr), OFFERED(neigh_ifdown), OFFERED(neigh_for_each),
		OFFERED(__neigh_for_each_release), OFFERED(neigh_parms_alloc), OFFERED(neigh_parms_release),
		OFFERED(neigh_rand_reach_time), OFFERED(pneigh_lookup), OFFERED(__pneigh_lookup), OFFERED(pneigh_delete),
		OFFERED(pneigh_enqueue),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
