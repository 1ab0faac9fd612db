/* Segmentation with each allocation failing in turn: -ENOMEM, and every segment made so far freed. */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/netif.h>
#include <qarno/string.h>
#include "tests/kernel/alloc_fault.h"
#include "tests/net/core/skb_fixture.h"

KTEST(skb_segment_fault, a_failed_allocation_frees_the_segments_built)
{
	constexpr int HDRS = 54, MSS = 100;
	for (int from_list = 0; from_list <= 1; from_list++) {
		/* Payload in the linear part, or in fragment-list members of one segment each (cloned). */
		skbuff *skb = alloc_skb(64 + HDRS + (from_list ? 0 : 4 * MSS), GFP_KERNEL);
		skb_reserve(skb, 64);
		memset(skb_put(skb, HDRS), 0xa5, HDRS);
		if (!from_list) {
			skb_put(skb, 4 * MSS);
		} else {
			skbuff **link = &skb_shinfo(skb)->frag_list;
			for (int m = 0; m < 4; m++) {
				skbuff *ms = skbt::build(0, MSS, nullptr, 0, m * MSS);
				*link = ms;
				link = &ms->next;
				skb->len += MSS;
				skb->data_len += MSS;
			}
		}
		skb_reset_mac_header(skb);
		skb->network_header = skb->data + 14;
		skb->transport_header = skb->data + 34;
		skb->mac_len = 14;
		SKB_GSO_CB(skb)->mac_offset = (int)skb_headroom(skb);
		skb_pull(skb, HDRS);
		skb_shinfo(skb)->gso_size = MSS;

		int n = 1;
		for (; n < 100; n++) {
			int held = allocfault::live_objects;
			allocfault::allocations = 0;
			allocfault::fail_at = n;
			skbuff *segs = skb_segment(skb, NETIF_F_SG);
			allocfault::fail_at = 0;
			bool failed_one = allocfault::allocations >= n;
			/* Segmenting leaves the headers pushed back in front. */
			KT_EXPECT_EQ(skb->data, skb->mac_header);
			KT_EXPECT_EQ(skb->len, (unsigned)(HDRS + 4 * MSS));
			skb_pull(skb, HDRS);
			if (!failed_one) {
				KT_ASSERT_FALSE(IS_ERR(segs));
				while (segs) {
					skbuff *next = segs->next;
					kfree_skb(segs);
					segs = next;
				}
				break;
			}
			KT_EXPECT_EQ(PTR_ERR(segs), -ENOMEM);
			KT_EXPECT_EQ(allocfault::live_objects, held);
		}
		KT_EXPECT_GT(n, 4);
		kfree_skb(skb);
	}
}
