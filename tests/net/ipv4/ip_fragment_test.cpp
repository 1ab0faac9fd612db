/*
 * IPv4 reassembly through ip_defrag: fragments in and out of order with
 * the overlap rule, the keys that keep datagrams apart, the refusals
 * (ends that contradict, oversize, ECN mixes), eviction above the high
 * threshold and the time-exceeded answer of an expired queue.
 */
#include <net/icmp.h>
#include <net/inet_frag.h>
#include <net/ip.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/ktest/exported.h"
#include "tests/ktest/icmp_recorder.h"
#include "tests/ktest/log_text.h"
#include "tests/net/ipv4/ip_fixture.h"
#include "tests/net/ipv4/neigh_fixture.h"

namespace {

u16 next_id = 0x4000;

/* A fragment from 10.0.0.2 to 10.0.0.1 on dev: offset and payload length in bytes, payload all fill. */
skbuff *fragment(net_device *dev, u16 id, unsigned offset, unsigned len, bool more, u8 fill, u8 tos = 0)
{
	ipt::header h;
	h.saddr = neight::ip("10.0.0.2");
	h.daddr = neight::ip("10.0.0.1");
	h.tos = tos;
	h.frag_off = (u16)((more ? IP_MF : 0) | (offset / 8));
	skbuff *skb = ipt::packet(h, len, 0, dev);
	ip_hdr(skb)->id = htons(id);
	memset(skb->network_header + 20, fill, len);
	ip_send_check(ip_hdr(skb));
	*IPCB(skb) = {};
	return skb;
}

/* The reassembled payload as a string of fill letters, one per 8 bytes. */
const char *shape(skbuff *skb)
{
	static char text[64];
	static u8 bytes[512];
	unsigned n = skb->len - 20;
	skb_copy_bits(skb, 20, bytes, (int)n);
	unsigned i = 0;
	for (; i * 8 < n && i < sizeof(text) - 1; i++)
		text[i] = (char)bytes[i * 8];
	text[i] = 0;
	return text;
}

u64 stat(ip_mib m) { return init_net.ipv4.mib.ip[u8(m)]; }

} // namespace

KTEST(ip_fragment, pieces_in_any_order_give_the_datagram_with_earlier_bytes_winning)
{
	testnic::irqs_on on;
	testnic::nic *n = neight::card();
	KT_ASSERT_NOT_NULL(n);
	net_device *dev = n->dev;
	struct {
		const char *what;
		struct {
			unsigned offset, len;
			bool more;
			char fill;
		} f[3];
		int count;
		const char *want;
	} cases[] = {
		{ "in order", { { 0, 16, true, 'A' }, { 16, 8, false, 'B' } }, 2, "AAB" },
		{ "last first", { { 16, 8, false, 'B' }, { 0, 16, true, 'A' } }, 2, "AAB" },
		/* The held front wins over the new one's start; the new one wins over a later one's start. */
		{ "overlap behind", { { 0, 16, true, 'A' }, { 8, 16, false, 'B' } }, 2, "AAB" },
		{ "overlap ahead", { { 8, 16, false, 'B' }, { 0, 16, true, 'A' } }, 2, "AAB" },
		{ "covered whole", { { 8, 8, true, 'B' }, { 16, 8, false, 'C' }, { 0, 24, true, 'A' } }, 3, "AAA" },
	};
	for (auto &c : cases) {
		u16 id = next_id++;
		u64 oks = stat(ip_mib::ReasmOKs);
		skbuff *last = nullptr;
		int err = 0;
		for (int i = 0; i < c.count; i++) {
			last = fragment(dev, id, c.f[i].offset, c.f[i].len, c.f[i].more, (u8)c.f[i].fill);
			err = ip_defrag(last, IP_DEFRAG_LOCAL_DELIVER);
			if (i < c.count - 1)
				KT_EXPECT_EQ(err, -EINPROGRESS);
		}
		KT_EXPECT_EQ(err, 0);
		if (err) {
			printk(KERN_INFO "case: %s\n", c.what);
			continue;
		}
		KT_EXPECT_EQ(last->len, 44u);
		KT_EXPECT_EQ(ntohs(ip_hdr(last)->tot_len), 44);
		KT_EXPECT_EQ(ip_hdr(last)->frag_off, 0);
		KT_EXPECT_STREQ(shape(last), c.want);
		KT_EXPECT_EQ(stat(ip_mib::ReasmOKs) - oks, 1u);
		kfree_skb(last);
	}
	testnic::remove(n);
}

KTEST(ip_fragment, refusals)
{
	testnic::irqs_on on;
	testnic::nic *n = neight::card();
	KT_ASSERT_NOT_NULL(n);
	net_device *dev = n->dev;
	/* A last fragment that ends below bytes already held. */
	u16 id = next_id++;
	KT_EXPECT_EQ(ip_defrag(fragment(dev, id, 16, 16, true, 'A'), 0), -EINPROGRESS);
	KT_EXPECT_EQ(ip_defrag(fragment(dev, id, 0, 8, false, 'B'), 0), -EINVAL);
	/* Two last fragments that end differently. */
	id = next_id++;
	KT_EXPECT_EQ(ip_defrag(fragment(dev, id, 8, 8, false, 'A'), 0), -EINPROGRESS);
	KT_EXPECT_EQ(ip_defrag(fragment(dev, id, 16, 8, false, 'B'), 0), -EINVAL);
	/* Not-ECT with CE is dropped whole; ECT(0) with CE gives CE. */
	id = next_id++;
	u64 fails = stat(ip_mib::ReasmFails);
	KT_EXPECT_EQ(ip_defrag(fragment(dev, id, 0, 8, true, 'A', 0), 0), -EINPROGRESS);
	KT_EXPECT_EQ(ip_defrag(fragment(dev, id, 8, 8, false, 'B', 3), 0), -EINVAL);
	KT_EXPECT_EQ(stat(ip_mib::ReasmFails) - fails, 1u);
	id = next_id++;
	KT_EXPECT_EQ(ip_defrag(fragment(dev, id, 0, 8, true, 'A', 2), 0), -EINPROGRESS);
	skbuff *skb = fragment(dev, id, 8, 8, false, 'B', 3);
	KT_ASSERT_EQ(ip_defrag(skb, 0), 0);
	KT_EXPECT_EQ(ip_hdr(skb)->tos & 3, 3);
	kfree_skb(skb);
	/* The same datagram for two users makes two queues. */
	id = next_id++;
	int queues = ip_frag_nqueues(&init_net);
	KT_EXPECT_EQ(ip_defrag(fragment(dev, id, 0, 8, true, 'A'), IP_DEFRAG_LOCAL_DELIVER), -EINPROGRESS);
	KT_EXPECT_EQ(ip_defrag(fragment(dev, id, 8, 8, false, 'B'), IP_DEFRAG_CALL_RA_CHAIN), -EINPROGRESS);
	KT_EXPECT_EQ(ip_frag_nqueues(&init_net) - queues, 2);
	testnic::remove(n);
}

KTEST(ip_fragment, a_datagram_above_65535_bytes_is_refused)
{
	testnic::irqs_on on;
	testnic::nic *n = neight::card();
	KT_ASSERT_NOT_NULL(n);
	u64 mark = ring_mark();
	u16 id = next_id++;
	u64 fails = stat(ip_mib::ReasmFails);
	KT_EXPECT_EQ(ip_defrag(fragment(n->dev, id, 0, 65480, true, 'A'), 0), -EINPROGRESS);
	KT_EXPECT_EQ(ip_defrag(fragment(n->dev, id, 65480, 40, false, 'B'), 0), -E2BIG);
	KT_EXPECT_EQ(stat(ip_mib::ReasmFails) - fails, 1u);
	KT_EXPECT_TRUE(ring_logged_since(mark, "IPv4: Oversized IP packet from 10.0.0.2\n"));
	testnic::remove(n);
}

KTEST(ip_fragment, memory_above_the_high_threshold_drops_the_oldest_queues)
{
	testnic::irqs_on on;
	testnic::nic *n = neight::card();
	KT_ASSERT_NOT_NULL(n);
	netns_frags &nf = init_net.ipv4.frags;
	int high = nf.high_thresh, low = nf.low_thresh;
	/* Room for a few queues only. */
	nf.high_thresh = nf.mem + 20000;
	nf.low_thresh = nf.mem + 10000;
	u64 fails = stat(ip_mib::ReasmFails);
	int queues = ip_frag_nqueues(&init_net);
	for (int i = 0; i < 40; i++)
		ip_defrag(fragment(n->dev, next_id++, 0, 1000, true, 'A'), 0);
	KT_EXPECT_LE(nf.mem, nf.high_thresh + 3000);
	KT_EXPECT_GT(stat(ip_mib::ReasmFails) - fails, 0u);
	KT_EXPECT_LT(ip_frag_nqueues(&init_net) - queues, 40);
	nf.high_thresh = high;
	nf.low_thresh = low;
	testnic::remove(n);
}

KTEST(ip_fragment, an_expired_queue_answers_only_when_its_first_fragment_came)
{
	testnic::irqs_on on;
	testnic::nic *n = neight::card();
	KT_ASSERT_NOT_NULL(n);
	netns_frags &nf = init_net.ipv4.frags;
	int timeout = nf.timeout;
	nf.timeout = HZ;
	u64 timeouts = stat(ip_mib::ReasmTimeout);
	icmp_seen = {};
	KT_EXPECT_EQ(ip_defrag(fragment(n->dev, next_id++, 0, 8, true, 'A'), 0), -EINPROGRESS);
	neight::pass(1500);
	KT_EXPECT_EQ(stat(ip_mib::ReasmTimeout) - timeouts, 1u);
	KT_EXPECT_EQ(icmp_seen.sent, 1);
	KT_EXPECT_EQ(icmp_seen.type, ICMP_TIME_EXCEEDED);
	KT_EXPECT_EQ(icmp_seen.code, ICMP_EXC_FRAGTIME);
	icmp_seen = {};
	KT_EXPECT_EQ(ip_defrag(fragment(n->dev, next_id++, 8, 8, false, 'B'), 0), -EINPROGRESS);
	neight::pass(1500);
	KT_EXPECT_EQ(stat(ip_mib::ReasmTimeout) - timeouts, 2u);
	KT_EXPECT_EQ(icmp_seen.sent, 0);
	nf.timeout = timeout;
	testnic::remove(n);
}

/* With the default distance of 64: the fragments of the same source between two of a queue's own. */
KTEST(ip_fragment, a_queue_passed_by_too_many_fragments_of_its_source_starts_over)
{
	testnic::irqs_on on;
	testnic::nic *n = neight::card();
	KT_ASSERT_NOT_NULL(n);
	net_device *dev = n->dev;
	static const struct {
		int others;
		int result;
		u64 fails;
	} cases[] = {{63, 0, 0}, {64, -EINPROGRESS, 1}};
	u16 id = 0;
	for (const auto &c : cases) {
		id = next_id++;
		KT_EXPECT_EQ(ip_defrag(fragment(dev, id, 0, 8, true, 'A'), 0), -EINPROGRESS);
		for (int i = 0; i < c.others; i++)
			ip_defrag(fragment(dev, next_id++, 0, 8, true, 'X'), 0);
		u64 fails = stat(ip_mib::ReasmFails);
		skbuff *skb = fragment(dev, id, 8, 8, false, 'B');
		int err = ip_defrag(skb, 0);
		KT_EXPECT_EQ(err, c.result);
		KT_EXPECT_EQ(stat(ip_mib::ReasmFails) - fails, c.fails);
		if (!err) {
			KT_EXPECT_STREQ(shape(skb), "AB");
			kfree_skb(skb);
		}
	}
	/* The queue started over holds the newer piece only. */
	skbuff *skb = fragment(dev, id, 0, 8, true, 'C');
	KT_ASSERT_EQ(ip_defrag(skb, 0), 0);
	KT_EXPECT_STREQ(shape(skb), "CB");
	kfree_skb(skb);
	testnic::remove(n);
}

/* 64 buckets of at most 128 queues passed: a new datagram past that is dropped with the warning. */
KTEST(ip_fragment, a_full_hash_bucket_drops_new_datagrams)
{
	testnic::irqs_on on;
	testnic::nic *n = neight::card();
	KT_ASSERT_NOT_NULL(n);
	netns_frags &nf = init_net.ipv4.frags;
	int high = nf.high_thresh, low = nf.low_thresh;
	nf.high_thresh = nf.low_thresh = 1 << 30;
	net_ratelimit_state.printed = 0;
	u64 mark = ring_mark();
	int err = 0, tries = 0;
	u64 fails = 0;
	/* One more than every bucket can hold makes one of them overflow. */
	for (; tries < 64 * 129 + 1 && err != -ENOMEM; tries++) {
		fails = stat(ip_mib::ReasmFails);
		err = ip_defrag(fragment(n->dev, (u16)(0x8000 + tries), 0, 8, true, 'A'), 0);
	}
	KT_EXPECT_EQ(err, -ENOMEM);
	KT_EXPECT_GT(tries, 128);
	KT_EXPECT_EQ(stat(ip_mib::ReasmFails) - fails, 1u);
	KT_EXPECT_EQ(logged_times(mark, "IPv4: inet_frag_find: Fragment hash bucket list length grew over limit 128. "
					"Dropping fragment.\n"),
		     1);
	/* Thresholds of 0: the next fragment's eviction takes every queue. */
	nf.high_thresh = nf.low_thresh = 0;
	ip_defrag(fragment(n->dev, 0x7fff, 0, 8, true, 'A'), 0);
	KT_EXPECT_LE(ip_frag_nqueues(&init_net), 1);
	nf.high_thresh = high;
	nf.low_thresh = low;
	testnic::remove(n);
}

/* Another family's reassembly runs on the same queue manager. */
KTEST(ip_fragment, the_queue_manager_is_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(inet_frags_init),   OFFERED(inet_frags_fini),	 OFFERED(inet_frags_init_net),
		OFFERED(inet_frags_exit_net), OFFERED(inet_frag_find),	 OFFERED(inet_frag_kill),
		OFFERED(inet_frag_destroy), OFFERED(inet_frag_evictor), OFFERED(inet_frag_maybe_warn_overflow),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
