/*
 * Fan-out groups: packet sockets of one protocol on one interface that
 * share a single receive hook, each frame going to exactly one member,
 * chosen by the flow's hash, in turn, or by processor.
 */
#include <net/ip.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/interrupt.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/netif.h>
#include <qarno/skbuff.h>
#include <qarno/slab.h>
#include "internal.h"

DEFINE_MUTEX(fanout_mutex);

namespace {

LIST_HEAD(fanout_list);

sock *fanout_demux_hash(packet_fanout *f, skbuff *skb, u32 num)
{
	u32 idx = (u32)(((u64)skb_get_rxhash(skb) * num) >> 32);
	return f->members[idx];
}

sock *fanout_demux_lb(packet_fanout *f, u32 num)
{
	int cur = __atomic_load_n(&f->turn, __ATOMIC_RELAXED);
	int next;
	do {
		next = (u32)cur + 1 < num ? cur + 1 : 0;
	} while (!__atomic_compare_exchange_n(&f->turn, &cur, next, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
	/* Members may have left since the turn was taken. */
	return f->members[(u32)cur < num ? (u32)cur : 0];
}

/* The processor's number modulo the members: this system has processor 0 only. */
sock *fanout_demux_cpu(packet_fanout *f, u32) { return f->members[0]; }

} // namespace

int packet_rcv_fanout(skbuff *skb, net_device *dev, packet_type *pt, net_device *orig_dev)
{
	packet_fanout *f = static_cast<packet_fanout *>(pt->af_packet_priv);
	u32 num = __atomic_load_n(&f->member_count, __ATOMIC_ACQUIRE);
	if (!num) {
		kfree_skb(skb);
		return 0;
	}
	sock *sk;
	switch (f->mode) {
	case PACKET_FANOUT_LB:
		sk = fanout_demux_lb(f, num);
		break;
	case PACKET_FANOUT_CPU:
		sk = fanout_demux_cpu(f, num);
		break;
	default:
		if (f->defrag) {
			skb = ip_check_defrag(skb, IP_DEFRAG_AF_PACKET);
			if (!skb)
				return 0;
		}
		sk = fanout_demux_hash(f, skb, num);
		break;
	}
	packet_sock *po = pkt_sk(sk);
	return po->prot_hook.func(skb, dev, &po->prot_hook, orig_dev);
}

/* The sender may be a socket of any family: only a packet socket has a group. */
bool match_fanout_group(packet_type *ptype, sock *sk)
{
	if (sk->family != PF_PACKET)
		return false;
	return ptype->af_packet_priv == static_cast<void *>(pkt_sk(sk)->fanout);
}

void fanout_link_member(packet_sock *po)
{
	packet_fanout *f = po->fanout;
	guard<bh_disabled> g;
	f->members[f->member_count] = &po->sk;
	__atomic_store_n(&f->member_count, f->member_count + 1, __ATOMIC_RELEASE);
}

void fanout_unlink_member(packet_sock *po)
{
	packet_fanout *f = po->fanout;
	guard<bh_disabled> g;
	u32 i;
	for (i = 0; i < f->member_count; i++)
		if (f->members[i] == &po->sk)
			break;
	if (WARN_ON(i >= f->member_count))
		return;
	f->members[i] = f->members[f->member_count - 1];
	__atomic_store_n(&f->member_count, f->member_count - 1, __ATOMIC_RELEASE);
}

/*
 * The tests of running and membership and the link into the group are one
 * step under fanout_mutex, with nothing between them that sleeps: a
 * second join of the socket, a bind or a device event would otherwise
 * find the socket as the tests saw it and link it a second time. A new
 * group's record (fresh) is therefore allocated before the lock; it is
 * taken over when the group is created.
 */
static int fanout_add(packet_sock *po, u16 id, u8 mode, u8 defrag, packet_fanout **fresh)
{
	guard<mutex_held> g(&fanout_mutex);
	if (!po->running)
		return -EINVAL;
	if (po->fanout)
		return -EALREADY;
	packet_fanout *match = nullptr;
	packet_fanout *f;
	list_for_each_entry(f, &fanout_list, list) {
		if (f->id == id) {
			match = f;
			break;
		}
	}
	if (match && match->defrag != defrag)
		return -EINVAL;
	if (!match) {
		if (!*fresh)
			return -ENOMEM;
		match = *fresh;
		*fresh = nullptr;
		match->id = id;
		match->mode = mode;
		match->defrag = defrag;
		match->prot_hook.type = po->prot_hook.type;
		match->prot_hook.dev = po->prot_hook.dev;
		if (match->prot_hook.dev)
			dev_hold(match->prot_hook.dev);
		match->prot_hook.func = packet_rcv_fanout;
		match->prot_hook.id_match = match_fanout_group;
		match->prot_hook.af_packet_priv = match;
		dev_add_pack(&match->prot_hook);
		list_add(&match->list, &fanout_list);
	}
	if (match->dev_gone || match->mode != mode || match->prot_hook.type != po->prot_hook.type ||
	    match->prot_hook.dev != po->prot_hook.dev)
		return -EINVAL;
	if (__atomic_load_n(&match->refcount, __ATOMIC_RELAXED) >= (int)PACKET_FANOUT_MAX)
		return -ENOSPC;
	guard<bh_disabled> q;
	__dev_remove_pack(&po->prot_hook);
	po->fanout = match;
	__atomic_add_fetch(&match->refcount, 1, __ATOMIC_RELAXED);
	fanout_link_member(po);
	return 0;
}

int fanout_join(sock *sk, u16 id, u16 type_flags)
{
	u8 mode = (u8)(type_flags & 0xff);
	u8 defrag = (type_flags & PACKET_FANOUT_FLAG_DEFRAG) ? 1 : 0;
	if (mode > PACKET_FANOUT_CPU)
		return -EINVAL;
	auto *fresh = static_cast<packet_fanout *>(kmalloc(sizeof(packet_fanout), GFP_KERNEL | __GFP_ZERO));
	int err = fanout_add(pkt_sk(sk), id, mode, defrag, &fresh);
	kfree(fresh);
	return err;
}

void fanout_leave(sock *sk)
{
	packet_sock *po = pkt_sk(sk);
	packet_fanout *f = po->fanout;
	if (!f)
		return;
	guard<mutex_held> g(&fanout_mutex);
	po->fanout = nullptr;
	if (__atomic_sub_fetch(&f->refcount, 1, __ATOMIC_RELAXED) == 0) {
		list_del(&f->list);
		if (!f->dev_gone)
			dev_remove_pack(&f->prot_hook);
		if (f->prot_hook.dev)
			dev_put(f->prot_hook.dev);
		kfree(f);
	}
}

void fanout_release_dev(net_device *dev)
{
	guard<mutex_held> g(&fanout_mutex);
	packet_fanout *f;
	list_for_each_entry(f, &fanout_list, list) {
		if (f->dev_gone || f->prot_hook.dev != dev)
			continue;
		/* Its members were bound to dev and cannot rebind: the group only waits for their release. */
		dev_remove_pack(&f->prot_hook);
		f->prot_hook.dev = nullptr;
		f->dev_gone = 1;
		dev_put(dev);
	}
}
