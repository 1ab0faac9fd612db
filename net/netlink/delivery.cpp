/*
 * Netlink delivery: a message to one socket (a kernel socket's input runs
 * at once in the sender's context), to every subscriber of a group, or
 * to both, with overruns marked on receivers that cannot take it.
 */
#include "internal.h"
#include <net/netlink.h>
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/filter.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/signal.h>

// A socket that set NETLINK_RECV_NO_ENOBUFS only has its drop counted. For others the test-and-set
// raises ENOBUFS once per spell of congestion, while drops grows on each call.
void netlink_overrun(sock *sk)
{
	nl_sock *nlk = nlk_sk(sk);
	if (!(nlk->flags & NETLINK_RECV_NO_ENOBUFS) && !test_and_set_bit(NETLINK_CONGESTED, &nlk->state)) {
		sk->err = ENOBUFS;
		sk->error_report(sk);
	}
	__atomic_add_fetch(&sk->drops, 1, __ATOMIC_RELAXED);
}

// The congested mark goes only when the receive queue is fully drained, so a socket that overran
// refuses messages until its reader catches up. Without the mark, senders sleeping in
// netlink_attachskb are woken even if data remains, and they test for room again.
void netlink_rcv_wake(sock *sk)
{
	nl_sock *nlk = nlk_sk(sk);
	if (skb_queue_empty(&sk->receive_queue))
		clear_bit(NETLINK_CONGESTED, &nlk->state);
	if (!test_bit(NETLINK_CONGESTED, &nlk->state))
		wake_up_interruptible(&nlk->wait);
}

/* A mostly empty buffer is shrunk to its data so it does not eat the receiver's budget. */
skbuff *netlink_trim(skbuff *skb, gfp_t allocation)
{
	// The previous owner is released before mem_charge is changed below.
	skb_orphan(skb);
	int delta = (int)(skb->end - skb->tail);
	// With mem_charge 4096, a spare tail of 1000 bytes is left alone (2000 < 4096), while one of
	// 3000 is trimmed.
	if (skb_is_nonlinear(skb) || delta * 2 < (int)skb->mem_charge)
		return skb;
	// Reallocating the head needs an skb no one else holds, so a shared one is swapped for a
	// clone. If cloning fails the untrimmed skb is still good to send.
	if (skb_shared(skb)) {
		skbuff *nskb = skb_clone(skb, allocation);
		if (!nskb)
			return skb;
		consume_skb(skb);
		skb = nskb;
	}
	unsigned int old_end = skb_end_offset(skb);
	// The charge falls by what the buffer really shrank, which may differ from delta.
	if (!pskb_expand_head(skb, 0, -delta, allocation) && skb_end_offset(skb) < old_end)
		skb->mem_charge -= old_end - skb_end_offset(skb);
	return skb;
}

namespace {

bool netlink_full(sock *sk)
{
	// The comparison is strict, so a socket at or below its limit takes one more message of
	// whatever size and may end above it.
	return __atomic_load_n(&sk->rmem_alloc, __ATOMIC_RELAXED) > sk->rcvbuf ||
	       test_bit(NETLINK_CONGESTED, &nlk_sk(sk)->state);
}

int netlink_unicast_kernel(sock *sk, skbuff *skb, sock *ssk)
{
	nl_sock *nlk = nlk_sk(sk);
	int ret = -ECONNREFUSED;
	if (nlk->netlink_rcv) {
		// The length is read before the handler runs and the skb is consumed, as it is the success
		// result.
		ret = (int)skb->len;
		skb_set_owner_r(skb, sk);
		NETLINK_CB(skb)->sk = ssk;
		nlk->netlink_rcv(skb);
		consume_skb(skb);
	} else {
		kfree_skb(skb);
	}
	sock_put(sk);
	return ret;
}

sock *netlink_getsockbyportid(sock *ssk, u32 portid)
{
	sock *sk = netlink_lookup(sock_net(ssk), ssk->protocol, portid);
	if (!sk)
		return reinterpret_cast<sock *>(ERR_PTR(-ECONNREFUSED));
	/* A connected socket takes only its peer's messages. */
	nl_sock *nlk = nlk_sk(sk);
	if (sk->state == NETLINK_CONNECTED && nlk->dst_portid != nlk_sk(ssk)->portid) {
		sock_put(sk);
		return reinterpret_cast<sock *>(ERR_PTR(-ECONNREFUSED));
	}
	return sk;
}

} // namespace

// Returns 0 with skb charged to sk and both still held. Returns 1 after a wait, with skb kept but
// the reference on sk dropped, so the caller must look the socket up again. A negative result
// means both were released.
int netlink_attachskb(sock *sk, skbuff *skb, long *timeo, sock *ssk)
{
	nl_sock *nlk = nlk_sk(sk);
	if (netlink_full(sk)) {
		if (!*timeo) {
			// A user sender learns of the full queue from -EAGAIN; for a kernel sender the loss is
			// marked on the receiver instead.
			if (!ssk || netlink_is_kernel(ssk))
				netlink_overrun(sk);
			sock_put(sk);
			kfree_skb(skb);
			return -EAGAIN;
		}
		DEFINE_WAIT(wait);
		prepare_to_wait(&nlk->wait, &wait, TASK_INTERRUPTIBLE);
		// Fullness is tested again after joining the wait queue, so a wake-up that came in between
		// is not slept through.
		if (netlink_full(sk) && !sock_flag(sk, SKF_DEAD))
			*timeo = schedule_timeout(*timeo);
		finish_wait(&nlk->wait, &wait);
		sock_put(sk);
		if (signal_pending(current)) {
			kfree_skb(skb);
			// With no time limit the call can simply be restarted; with a finite one a restart
			// would begin the full timeout again, so -EINTR is returned.
			return *timeo == MAX_SCHEDULE_TIMEOUT ? -ERESTARTSYS : -EINTR;
		}
		return 1;
	}
	skb_set_owner_r(skb, sk);
	return 0;
}

int netlink_sendskb(sock *sk, skbuff *skb)
{
	// Once queued, the skb may be read and freed by the receiver, so its length is taken first.
	int len = (int)skb->len;
	skb_queue_tail(&sk->receive_queue, skb);
	sk->data_ready(sk, len);
	sock_put(sk);
	return len;
}

// Undoes a successful netlink_attachskb when the message will not be sent. The skb goes first,
// while the socket it is charged to is still held.
void netlink_detachskb(sock *sk, skbuff *skb)
{
	kfree_skb(skb);
	sock_put(sk);
}

int netlink_unicast(sock *ssk, skbuff *skb, u32 portid, int nonblock)
{
	skb = netlink_trim(skb, GFP_KERNEL);
	long timeo = sock_sndtimeo(ssk, nonblock);
	// Each pass looks the receiver up afresh, as it may have closed while the sender slept. timeo
	// carries the time left from one pass to the next.
	for (;;) {
		sock *sk = netlink_getsockbyportid(ssk, portid);
		if (IS_ERR(sk)) {
			kfree_skb(skb);
			return (int)PTR_ERR(sk);
		}
		if (netlink_is_kernel(sk))
			return netlink_unicast_kernel(sk, skb, ssk);
		// A message refused by the receiver's filter counts as sent: the sender gets its full
		// length back.
		if (sk_filter(sk, skb)) {
			int len = (int)skb->len;
			kfree_skb(skb);
			sock_put(sk);
			return len;
		}
		int err = netlink_attachskb(sk, skb, &timeo, ssk);
		if (err == 1)
			continue;
		if (err)
			return err;
		return netlink_sendskb(sk, skb);
	}
}

namespace {

// State carried from one subscriber to the next. skb2 is the copy ready for the next receiver, and
// failure, once set, stays set for the rest of the walk.
struct netlink_broadcast_data {
	sock *exclude_sk;
	::net *net;
	u32 portid;
	u32 group;
	int failure;
	int delivery_failure;
	int congested;
	int delivered;
	gfp_t allocation;
	skbuff *skb, *skb2;
	int (*tx_filter)(sock *dsk, skbuff *skb, void *data);
	void *tx_data;
};

bool subscribed(nl_sock *nlk, u32 group)
{
	// Groups count from 1: group 33 is bit 32, which is word 1, bit 0. Group 0 wraps to the
	// largest u32 and fails the range test.
	u32 bit = group - 1;
	return nlk->groups && bit < nlk->ngroups && ((nlk->groups[bit / 32] >> (bit % 32)) & 1);
}

void do_one_broadcast(sock *sk, netlink_broadcast_data *p)
{
	nl_sock *nlk = nlk_sk(sk);
	if (p->exclude_sk == sk)
		return;
	if (nlk->portid == p->portid || !subscribed(nlk, p->group))
		return;
	if (sock_net(sk) != p->net)
		return;
	// After one failed copy no more are tried; the remaining subscribers are only marked as
	// overrun.
	if (p->failure) {
		netlink_overrun(sk);
		return;
	}
	sock_hold(sk);
	if (!p->skb2) {
		if (p->skb->refcount == 1) {
			/* A receiver that already read the source must not stay charged for it. */
			p->skb2 = skb_get(p->skb);
			skb_orphan(p->skb2);
		} else {
			p->skb2 = skb_clone(p->skb, p->allocation);
		}
	}
	if (!p->skb2) {
		netlink_overrun(sk);
		p->failure = 1;
		if (nlk->flags & NETLINK_BROADCAST_SEND_ERROR)
			p->delivery_failure = 1;
	} else if (p->tx_filter && p->tx_filter(sk, p->skb2, p->tx_data)) {
		// Clearing skb2 after a refusal makes the next subscriber get a new copy.
		kfree_skb(p->skb2);
		p->skb2 = nullptr;
	} else if (sk_filter(sk, p->skb2)) {
		kfree_skb(p->skb2);
		p->skb2 = nullptr;
	} else if (netlink_full(sk)) {
		// skb2 stays set because it was not queued. The next subscriber reuses it, or
		// netlink_broadcast_filtered frees it after the walk.
		netlink_overrun(sk);
		if (nlk->flags & NETLINK_BROADCAST_SEND_ERROR)
			p->delivery_failure = 1;
	} else {
		skb_set_owner_r(p->skb2, sk);
		int len = (int)p->skb2->len;
		skb_queue_tail(&sk->receive_queue, p->skb2);
		sk->data_ready(sk, len);
		// Congestion is noted at over half the budget: with rcvbuf 200000, from 100001 bytes
		// charged.
		p->congested |= __atomic_load_n(&sk->rmem_alloc, __ATOMIC_RELAXED) > (sk->rcvbuf >> 1);
		p->delivered = 1;
		p->skb2 = nullptr;
	}
	sock_put(sk);
}

} // namespace

int netlink_broadcast_filtered(sock *ssk, skbuff *skb, u32 portid, u32 group, gfp_t allocation,
			       int (*filter)(sock *dsk, skbuff *skb, void *data), void *filter_data)
{
	skb = netlink_trim(skb, allocation);
	netlink_broadcast_data info = {
		.exclude_sk = ssk,
		.net = sock_net(ssk),
		.portid = portid,
		.group = group,
		.failure = 0,
		.delivery_failure = 0,
		.congested = 0,
		.delivered = 0,
		.allocation = allocation,
		.skb = skb,
		.skb2 = nullptr,
		.tx_filter = filter,
		.tx_data = filter_data,
	};
	netlink_lock_table();
	for (hlist_node *n = nl_table[ssk->protocol].mc_list.first; n; n = n->next)
		do_one_broadcast(hlist_entry(n, sock, bind_link), &info);
	consume_skb(skb);
	netlink_unlock_table();
	if (info.skb2)
		kfree_skb(info.skb2);
	// A failure on a socket that asked for NETLINK_BROADCAST_SEND_ERROR outweighs deliveries to
	// others. With neither failure nor delivery the result is -ESRCH.
	if (info.delivery_failure)
		return -ENOBUFS;
	if (info.delivered) {
		// Giving up the CPU lets crowded receivers drain, and is done only where the caller's
		// allocation flags allow sleeping.
		if (info.congested && (allocation & __GFP_WAIT))
			yield();
		return 0;
	}
	return -ESRCH;
}

int netlink_broadcast(sock *ssk, skbuff *skb, u32 portid, u32 group, gfp_t allocation)
{
	return netlink_broadcast_filtered(ssk, skb, portid, group, allocation, nullptr, nullptr);
}

// Takes code as a negative errno and stores it positive. The result counts subscribers passed over
// because they declined ENOBUFS reports.
int netlink_set_err(sock *ssk, u32 portid, u32 group, int code)
{
	int skipped = 0;
	netlink_lock_table();
	for (hlist_node *n = nl_table[ssk->protocol].mc_list.first; n; n = n->next) {
		sock *sk = hlist_entry(n, sock, bind_link);
		nl_sock *nlk = nlk_sk(sk);
		if (sk == ssk || sock_net(sk) != sock_net(ssk) || nlk->portid == portid || !subscribed(nlk, group))
			continue;
		if (code == -ENOBUFS && (nlk->flags & NETLINK_RECV_NO_ENOBUFS)) {
			skipped++;
			continue;
		}
		sk->err = -code;
		sk->error_report(sk);
	}
	netlink_unlock_table();
	return skipped;
}

int nlmsg_notify(sock *sk, skbuff *skb, u32 portid, unsigned int group, int report, gfp_t flags)
{
	int err = 0;
	if (group) {
		int exclude_portid = 0;
		if (report) {
			// Broadcast and unicast each use up one reference, so a second is taken. Excluding the
			// requester's portid from the broadcast keeps it from getting the message twice.
			skb_get(skb);
			exclude_portid = (int)portid;
		}
		NETLINK_CB(skb)->dst_group = group;
		err = netlink_broadcast(sk, skb, (u32)exclude_portid, group, flags);
	}
	if (report) {
		int err2 = netlink_unicast(sk, skb, portid, 1);
		if (err2 > 0)
			err2 = 0;
		// No listeners in the group is no error once the requester has its own copy, so -ESRCH
		// gives way to the unicast result; other broadcast errors are kept.
		if (!err || err == -ESRCH)
			err = err2;
	}
	return err;
}
