/* Allocation failures on the transmit path: the frame is dropped, counted, and not retried. */
#include <qarno/ktest.h>
#include <qarno/netif.h>
#include "sim/sim.h" /* hosted only: the allocator wrappers fail the allocation */
#include "tests/kernel/alloc_fault.h"
#include "tests/net/test_nic.h"

namespace {

constexpr u16 ETH_P_IPV6 = 0x86dd;

/* A clone, so that writing the frame needs a private head: the allocation that fails. */
skbuff *shared_frame(testnic::nic *n, skbuff **other)
{
	skbuff *skb = testnic::frame(n, ETH_P_IPV6, 60);
	*other = skb_clone(skb, GFP_KERNEL);
	return skb;
}

void with_vlan_tag(skbuff *skb) { skb->vlan_tci = 0x1000 | 5; }

void with_partial_checksum(skbuff *skb)
{
	skb->ip_summed = CHECKSUM_PARTIAL;
	skb->csum_start = u16(skb_headroom(skb) + 14);
	skb->csum_offset = 6;
}

} // namespace

KTEST(net_xmit_fault, out_of_memory_while_tagging_or_checksumming_counts_a_transmit_drop)
{
	testnic::irqs_on irqs;
	testnic::nic *n = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(n);
	netdev_queue *txq = netdev_get_tx_queue(n->dev, 0);
	void (*const preparations[])(skbuff *) = {with_vlan_tag, with_partial_checksum};
	for (auto prepare : preparations) {
		skbuff *other;
		skbuff *skb = shared_frame(n, &other);
		KT_ASSERT_NOT_NULL(other);
		prepare(skb);
		unsigned long dropped = n->dev->stats.tx_dropped;
		local_bh_disable();
		txq->xmit_lock_owner = 0;
		allocfault::allocations = 0;
		allocfault::fail_at = 1;
		allocfault::fail_run = 100;
		int rc = dev_hard_start_xmit(skb, n->dev, txq);
		allocfault::fail_at = 0;
		txq->xmit_lock_owner = -1;
		local_bh_enable();
		KT_EXPECT_EQ(rc, NETDEV_TX_OK);
		KT_EXPECT_EQ(n->xmits, 0);
		KT_EXPECT_EQ(n->dev->stats.tx_dropped, dropped + 1);
		/* The other holder still has its frame as it was. */
		KT_EXPECT_EQ(other->refcount, 1);
		KT_EXPECT_EQ(other->len, 60u);
		kfree_skb(other);
	}
	testnic::remove(n);
}
