/*
 * Fan-out groups: each frame reaches exactly one member, in turn or by
 * its flow's hash; the join rules; the member limit; fragments put back
 * together before hashing; and a member's own frames kept from its group.
 */
#include <net/ip.h>
#include <qarno/netif.h>
#include <qarno/slab.h>
#include "tests/kernel/sleep_fixture.h"
#include "tests/net/packet/ring_fixture.h"

using namespace ringt;

namespace {

/* An IPv4 UDP frame to the card of len bytes from port sport, or a fragment of one at offset (8-byte units). */
skbuff *udp_frame(card &c, unsigned len, u16 sport, u16 frag_off = 0, u16 id = 0)
{
	skbuff *skb = testnic::frame(c.n, ETH_P_IP, len);
	auto *ip = reinterpret_cast<iphdr *>(skb->data + ETH_HLEN);
	memset(ip, 0, sizeof(*ip));
	ip->version = 4;
	ip->ihl = 5;
	ip->tot_len = htons((u16)(len - ETH_HLEN));
	ip->id = htons(id);
	ip->frag_off = htons(frag_off);
	ip->ttl = 64;
	ip->protocol = 17;
	ip->saddr = htonl(0x0a000002);
	ip->daddr = htonl(0x0a000001);
	ip_send_check(ip);
	if (!(frag_off & 0x1fff)) {
		u8 *udp = reinterpret_cast<u8 *>(ip + 1);
		udp[0] = (u8)(sport >> 8);
		udp[1] = (u8)sport;
		udp[2] = 0x13;
		udp[3] = 0x88;
	}
	skb->protocol = eth_type_trans(skb, c.n->dev);
	return skb;
}

void receive(card &c, skbuff *skb)
{
	testnic::inject(c.n, skb);
	testnic::run_rx();
}

/* The tag byte (14 of the frame) of the first packet in s's queue, taken off it; -1 when empty. */
int take_tag(psock &s)
{
	skbuff *skb = s.so->sk->receive_queue.next;
	if (s.queued() == 0)
		return -1;
	int tag = skb->data[ETH_HLEN];
	skb_unlink(skb, &s.so->sk->receive_queue);
	kfree_skb(skb);
	return tag;
}

/* Every socket of m bound to the card for proto and joined to group id: 0 or the first error. */
template <int N> int join_all(psock (&m)[N], card &c, u16 proto, u16 id, u16 mode_flags)
{
	for (psock &s : m) {
		int err = s.bind(c.dev(), proto);
		if (!err)
			err = s.fanout(id, mode_flags);
		if (err)
			return err;
	}
	return 0;
}

} // namespace

KTEST(packet_fanout, in_turn_each_frame_goes_to_the_next_member)
{
	testnic::irqs_on on;
	card c;
	psock m[3];
	KT_ASSERT_EQ(join_all(m, c, ETH_P_IP, 7, PACKET_FANOUT_LB), 0);
	packet_fanout *f = m[0].po()->fanout;
	KT_ASSERT_NOT_NULL(f);
	KT_EXPECT_EQ(f->member_count, 3u);
	KT_EXPECT_EQ(m[2].po()->fanout, f);
	for (u8 i = 0; i < 7; i++)
		c.receive(60, ETH_P_IP, i);
	static const int want[3][3] = { { 0, 3, 6 }, { 1, 4, -1 }, { 2, 5, -1 } };
	for (int k = 0; k < 3; k++)
		for (int j = 0; j < 3; j++)
			KT_EXPECT_EQ(take_tag(m[k]), want[k][j]);

	/* The turn at 2 when a member leaves is past the two left: it starts again at the first. */
	c.receive(60, ETH_P_IP, 7);
	KT_EXPECT_EQ(take_tag(m[1]), 7);
	sock_release(m[1].so);
	m[1].so = nullptr;
	for (u8 i = 8; i < 11; i++)
		c.receive(60, ETH_P_IP, i);
	KT_EXPECT_EQ(take_tag(m[0]), 8);
	KT_EXPECT_EQ(take_tag(m[0]), 9);
	KT_EXPECT_EQ(take_tag(m[2]), 10);
}

KTEST(packet_fanout, by_hash_a_flow_stays_on_one_member_and_flows_spread)
{
	testnic::irqs_on on;
	card c;
	psock m[2];
	KT_ASSERT_EQ(join_all(m, c, ETH_P_IP, 8, PACKET_FANOUT_HASH), 0);
	int seen[2] = {};
	for (u16 flow = 0; flow < 16; flow++) {
		int q0 = m[0].queued(), q1 = m[1].queued();
		for (int i = 0; i < 3; i++)
			receive(c, udp_frame(c, 60, (u16)(1000 + flow)));
		int got0 = m[0].queued() - q0, got1 = m[1].queued() - q1;
		KT_EXPECT_TRUE((got0 == 3 && got1 == 0) || (got0 == 0 && got1 == 3));
		seen[got0 ? 0 : 1]++;
	}
	KT_EXPECT_GT(seen[0], 0);
	KT_EXPECT_GT(seen[1], 0);
}

KTEST(packet_fanout, join_rules)
{
	testnic::irqs_on on;
	card c, other;
	psock first, elsewhere, other_mode, with_defrag, no_proto(SOCK_RAW, 0), bad_mode;
	KT_ASSERT_EQ(first.bind(c.dev(), ETH_P_IP), 0);
	KT_ASSERT_EQ(first.fanout(9, PACKET_FANOUT_HASH), 0);
	KT_EXPECT_EQ(first.fanout(9, PACKET_FANOUT_HASH), -EALREADY);
	KT_ASSERT_EQ(elsewhere.bind(other.dev(), ETH_P_IP), 0);
	KT_EXPECT_EQ(elsewhere.fanout(9, PACKET_FANOUT_HASH), -EINVAL);
	KT_ASSERT_EQ(other_mode.bind(c.dev(), ETH_P_IP), 0);
	KT_EXPECT_EQ(other_mode.fanout(9, PACKET_FANOUT_LB), -EINVAL);
	KT_ASSERT_EQ(with_defrag.bind(c.dev(), ETH_P_IP), 0);
	KT_EXPECT_EQ(with_defrag.fanout(9, PACKET_FANOUT_HASH | PACKET_FANOUT_FLAG_DEFRAG), -EINVAL);
	KT_EXPECT_EQ(no_proto.fanout(9, PACKET_FANOUT_HASH), -EINVAL);
	KT_ASSERT_EQ(bad_mode.bind(c.dev(), ETH_P_IP), 0);
	KT_EXPECT_EQ(bad_mode.fanout(9, 3), -EINVAL);
	/* Failed joins leave the sockets on their own hooks. */
	c.receive(60, ETH_P_IP, 5);
	KT_EXPECT_EQ(take_tag(other_mode), 5);
	KT_EXPECT_EQ(take_tag(first), 5);
	KT_EXPECT_NULL(other_mode.po()->fanout);
	KT_EXPECT_EQ(first.po()->fanout->refcount, 1);
}

KTEST(packet_fanout, the_257th_member_is_refused_and_the_group_goes_with_its_last_member)
{
	testnic::irqs_on on;
	card c;
	static socket *members[PACKET_FANOUT_MAX];
	sockaddr_ll a = {};
	a.sll_family = AF_PACKET;
	a.sll_protocol = htons(ETH_P_IP);
	a.sll_ifindex = c.dev()->ifindex;
	int value = 11 | PACKET_FANOUT_LB << 16;
	for (socket *&so : members) {
		KT_ASSERT_EQ(sock_create_kern(PF_PACKET, SOCK_RAW, htons(ETH_P_IP), &so), 0);
		KT_ASSERT_EQ(kernel_bind(so, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
		KT_ASSERT_EQ(kernel_setsockopt(so, SOL_PACKET, PACKET_FANOUT, reinterpret_cast<char *>(&value), 4), 0);
	}
	psock last;
	KT_ASSERT_EQ(last.bind(c.dev(), ETH_P_IP), 0);
	KT_EXPECT_EQ(last.fanout(11, PACKET_FANOUT_LB), -ENOSPC);
	packet_fanout *f = pkt_sk(members[0]->sk)->fanout;
	KT_EXPECT_EQ(f->member_count, (u32)PACKET_FANOUT_MAX);
	for (socket *so : members)
		sock_release(so);
	/* A new group of the same id starts afresh. */
	KT_EXPECT_EQ(last.fanout(11, PACKET_FANOUT_HASH), 0);
	KT_EXPECT_EQ(last.po()->fanout->refcount, 1);
	KT_EXPECT_EQ(last.po()->fanout->member_count, 1u);
}

KTEST(packet_fanout, with_defragmentation_two_fragments_reach_one_member_as_one_datagram)
{
	testnic::irqs_on on;
	card c;
	psock m[2];
	KT_ASSERT_EQ(join_all(m, c, ETH_P_IP, 12, PACKET_FANOUT_HASH | PACKET_FANOUT_FLAG_DEFRAG), 0);
	/* 16 bytes of UDP in two fragments of 8: more-fragments at offset 0, then the last at offset 1. */
	receive(c, udp_frame(c, ETH_HLEN + 20 + 8, 2000, 0x2000, 77));
	KT_EXPECT_EQ(m[0].queued() + m[1].queued(), 0);
	receive(c, udp_frame(c, ETH_HLEN + 20 + 8, 2000, 1, 77));
	KT_ASSERT_EQ(m[0].queued() + m[1].queued(), 1);
	psock &got = m[0].queued() ? m[0] : m[1];
	skbuff *skb = got.so->sk->receive_queue.next;
	KT_EXPECT_EQ(skb->len, (unsigned)(ETH_HLEN + 20 + 16));
	auto *ip = reinterpret_cast<iphdr *>(skb->data + ETH_HLEN);
	KT_EXPECT_EQ(ip->frag_off, 0);
	KT_EXPECT_EQ(ntohs(ip->tot_len), 36);
}

KTEST(packet_fanout, frames_a_member_sends_are_not_handed_back_to_its_group)
{
	testnic::irqs_on on;
	card c;
	psock m[2];
	KT_ASSERT_EQ(join_all(m, c, ETH_P_ALL, 13, PACKET_FANOUT_LB), 0);
	psock outsider;
	skbuff *own = testnic::frame(c.n, ETH_P_IP, 60, 1), *foreign = testnic::frame(c.n, ETH_P_IP, 60, 2);
	own->sk = m[1].so->sk;
	foreign->sk = outsider.so->sk;
	{
		guard<bh_disabled> g;
		dev_queue_xmit(own);
		dev_queue_xmit(foreign);
	}
	testnic::run_tx();
	KT_EXPECT_EQ(c.n->xmits, 2);
	KT_EXPECT_EQ(take_tag(m[0]), 2);
	KT_EXPECT_EQ(m[0].queued() + m[1].queued(), 0);
}

/* Whether a handler on the core's lists names dev. */
static bool hooked_on(const net_device *dev)
{
	packet_type *pt;
	list_for_each_entry(pt, &ptype_all, list)
		if (pt->dev == dev)
			return true;
	for (list_head &bucket : ptype_base)
		list_for_each_entry(pt, &bucket, list)
			if (pt->dev == dev)
				return true;
	return false;
}

/*
 * The group's hook took its first member's device without a reference
 * and kept it on the core's lists after the device was gone: a pointer
 * to freed memory that the receive path compared and /proc/net/ptype read.
 */
KTEST(packet_fanout, the_group_lets_go_of_a_device_that_goes)
{
	testnic::irqs_on on;
	card gone, c;
	psock m[2];
	KT_ASSERT_EQ(join_all(m, gone, ETH_P_IP, 21, PACKET_FANOUT_LB), 0);
	packet_fanout *f = m[0].po()->fanout;
	KT_ASSERT_EQ(f->prot_hook.dev, gone.dev());
	net_device *old = gone.dev();
	testnic::remove(gone.n);
	gone.n = nullptr;
	KT_EXPECT_FALSE(hooked_on(old));
	KT_EXPECT_NULL(f->prot_hook.dev);
	KT_EXPECT_EQ(m[0].po()->fanout, f);
	KT_EXPECT_EQ(f->refcount, 2);
	/* No socket joins a group whose device went; a new group of another id does. */
	psock late, fresh;
	KT_ASSERT_EQ(late.bind(nullptr, ETH_P_IP), 0);
	KT_EXPECT_EQ(late.fanout(21, PACKET_FANOUT_LB), -EINVAL);
	KT_ASSERT_EQ(fresh.bind(c.dev(), ETH_P_IP), 0);
	KT_EXPECT_EQ(fresh.fanout(22, PACKET_FANOUT_LB), 0);
	c.receive(60, ETH_P_IP, 9);
	KT_EXPECT_EQ(take_tag(fresh), 9);
	KT_EXPECT_EQ(take_tag(late), 9);
}

namespace {

psock *joiner;
long join_group_31(void *) { return joiner->fanout(31, PACKET_FANOUT_LB); }

} // namespace

/*
 * Two tasks joining one socket both passed the tests of running and
 * membership before the group's lock: the socket stood twice in the
 * member array with a reference too many, and the group kept handing
 * frames to it after its release.
 */
KTEST(packet_fanout, two_tasks_joining_one_socket_put_it_in_the_group_once)
{
	testnic::irqs_on on;
	card c;
	psock s, other;
	KT_ASSERT_EQ(s.bind(c.dev(), ETH_P_IP), 0);
	KT_ASSERT_EQ(other.bind(c.dev(), ETH_P_IP), 0);
	KT_ASSERT_EQ(other.fanout(31, PACKET_FANOUT_LB), 0);
	joiner = &s;
	sleept::thread *t[2];
	{
		guard<mutex_held> g(&fanout_mutex);
		for (auto &ti : t) {
			ti = sleept::spawn(join_group_31);
			KT_ASSERT_NOT_NULL(ti);
			KT_EXPECT_FALSE(ti->done);
		}
	}
	sleept::settle();
	KT_ASSERT_TRUE(t[0]->done && t[1]->done);
	KT_EXPECT_EQ(t[0]->result, 0l);
	KT_EXPECT_EQ(t[1]->result, (long)-EALREADY);
	packet_fanout *f = other.po()->fanout;
	KT_EXPECT_EQ(s.po()->fanout, f);
	KT_EXPECT_EQ(f->refcount, 2);
	KT_ASSERT_EQ(f->member_count, 2u);
	sock_release(s.so);
	s.so = nullptr;
	KT_ASSERT_EQ(f->member_count, 1u);
	KT_EXPECT_EQ(f->members[0], other.so->sk);
	/* What comes now goes to the member that is left. */
	for (u8 i = 0; i < 3; i++)
		c.receive(60, ETH_P_IP, i);
	for (u8 i = 0; i < 3; i++)
		KT_EXPECT_EQ(take_tag(other), i);
}

namespace {

psock *rebinding;
net_device *rebind_to;
long rebind(void *) { return rebinding->bind(rebind_to, ETH_P_ARP); }

} // namespace

/*
 * A bind tested for a group before it waited for the socket lock: a join
 * while it waited made a member that the bind then moved to another
 * protocol, its group's frames no longer its own.
 */
KTEST(packet_fanout, a_bind_that_waited_while_the_socket_joined_is_refused)
{
	testnic::irqs_on on;
	card c;
	psock s;
	KT_ASSERT_EQ(s.bind(c.dev(), ETH_P_IP), 0);
	rebinding = &s;
	rebind_to = c.dev();
	lock_sock(s.so->sk);
	sleept::thread *t = sleept::spawn(rebind);
	KT_ASSERT_NOT_NULL(t);
	KT_EXPECT_FALSE(t->done);
	KT_EXPECT_EQ(s.fanout(32, PACKET_FANOUT_LB), 0);
	release_sock(s.so->sk);
	sleept::settle();
	KT_ASSERT_TRUE(t->done);
	KT_EXPECT_EQ(t->result, (long)-EINVAL);
	KT_EXPECT_EQ(s.po()->bound_proto, htons(ETH_P_IP));
	c.receive(60, ETH_P_IP, 7);
	KT_EXPECT_EQ(take_tag(s), 7);
}

/*
 * The test for a member's own frame read any sending socket as a packet
 * socket: one of another family whose bytes there happened to name the
 * group lost its frames to the group.
 */
KTEST(packet_fanout, a_frame_of_a_socket_of_another_family_is_not_taken_for_a_members_own)
{
	testnic::irqs_on on;
	card c;
	psock m[2];
	KT_ASSERT_EQ(join_all(m, c, ETH_P_ALL, 14, PACKET_FANOUT_LB), 0);
	packet_fanout *f = m[0].po()->fanout;
	/* An IPv4 socket whose bytes where a packet socket keeps its group name this one. */
	auto *look_alike = static_cast<packet_sock *>(kmalloc(sizeof(packet_sock), GFP_KERNEL | __GFP_ZERO));
	KT_ASSERT_NOT_NULL(look_alike);
	look_alike->sk.family = PF_INET;
	look_alike->fanout = f;
	skbuff *skb = testnic::frame(c.n, ETH_P_IP, 60, 3);
	skb->sk = &look_alike->sk;
	{
		guard<bh_disabled> g;
		dev_queue_xmit(skb);
	}
	testnic::run_tx();
	KT_EXPECT_EQ(c.n->xmits, 1);
	KT_EXPECT_EQ(take_tag(m[0]), 3);
	kfree(look_alike);
}
