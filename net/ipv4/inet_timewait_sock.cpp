/*
 * TIME-WAIT socks and their death row. A sock takes the place of a
 * closing connection in both tables (joining its chain before the full
 * sock leaves, so a lockless reader never misses both), and dies from the
 * calendar (short waits, to the slot) or the wheel (long ones, one timer
 * for all, at most 101 a run, the rest left to a work item).
 */
#include <net/inet_connection_sock.h>
#include <net/inet_hashtables.h>
#include <net/inet_timewait_sock.h>
#include <net/ip.h>
#include <net/snmp.h>
#include <net/sock.h>
#include <net/timewait_sock.h>
#include <qarno/bug.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/module.h>
#include <qarno/sched.h>
#include <qarno/slab.h>

namespace {

bool del_dead_node(inet_timewait_sock *tw)
{
	if (hlist_unhashed(&tw->tw_death_node))
		return false;
	hlist_del_init(&tw->tw_death_node);
	return true;
}

/* Off its chain and out of its bind bucket, one reference less for each. */
void __inet_twsk_kill(inet_timewait_sock *tw, inet_hashinfo *hashinfo)
{
	int refcnt = inet_twsk_unhash(tw);
	refcnt += inet_twsk_bind_unhash(tw, hashinfo);
	BUG_ON(refcnt >= __atomic_load_n(&tw->refcount, __ATOMIC_RELAXED));
	__atomic_sub_fetch(&tw->refcount, refcnt, __ATOMIC_RELAXED);
}

/* Kills up to one more than the quota of the cell; true when some are left after that. */
bool inet_twdr_do_twkill_work(inet_timewait_death_row *twdr, int slot)
{
	int killed = 0;
	bool more = false;
	while (hlist_node *n = twdr->cells[slot].first) {
		if (killed > INET_TWDR_TWKILL_QUOTA) {
			more = true;
			break;
		}
		inet_timewait_sock *tw = hlist_entry(n, inet_timewait_sock, tw_death_node);
		hlist_del_init(&tw->tw_death_node);
		__inet_twsk_kill(tw, twdr->hashinfo);
		inet_twsk_put(tw);
		killed++;
	}
	twdr->tw_count -= killed;
	NET_ADD_STATS(&init_net, ext_mib::TW, killed);
	return more;
}

} // namespace

inet_timewait_sock *inet_twsk_alloc(const sock *sk, int state)
{
	auto *tw = static_cast<inet_timewait_sock *>(kmem_cache_alloc(sk->prot->twsk_prot->twsk_slab, GFP_ATOMIC));
	if (!tw)
		return nullptr;
	const inet_sock *inet = inet_sk(sk);
	tw->peer_addr = sk->peer_addr;
	tw->local_addr = sk->local_addr;
	tw->hash = sk->hash;
	tw->peer_port = sk->peer_port;
	tw->local_port = sk->local_port;
	tw->family = sk->family;
	tw->state = TCP_TIME_WAIT;
	tw->reuse = sk->reuse;
	tw->reuse_port = sk->reuse_port;
	tw->bound_ifindex = sk->bound_ifindex;
	INIT_HLIST_NODE(&tw->bind_link);
	tw->prot = sk->prot_creator;
	tw->nulls_link.pprev = nullptr;
	tw->tx_queue = -1;
	tw->refcount = 0;
	tw->tw_timeout = 0;
	tw->tw_substate = (u8)state;
	tw->tw_rcv_wscale = 0;
	tw->tw_sport = inet->inet_sport;
	tw->tw_ipv6only = 0;
	tw->tw_transparent = inet->transparent;
	tw->tw_pad = 0;
	tw->tw_tos = inet->tos;
	tw->tw_ipv6_offset = 0;
	tw->tw_ttd = 0;
	tw->tw_tb = nullptr;
	INIT_HLIST_NODE(&tw->tw_death_node);
	__module_get(tw->prot->owner);
	return tw;
}

void __inet_twsk_hashdance(inet_timewait_sock *tw, sock *sk, inet_hashinfo *hashinfo)
{
	inet_connection_sock *icsk = inet_csk(sk);
	guard<bh_disabled> g;
	/* The port stays taken: the TIME-WAIT sock is an owner of the bucket. */
	tw->tw_tb = icsk->icsk_bind_hash;
	WARN_ON(!icsk->icsk_bind_hash);
	if (tw->tw_tb)
		hlist_add_head(&tw->bind_link, &tw->tw_tb->owners);
	hlist_nulls_add_head(&tw->nulls_link, &inet_ehash_bucket_of(hashinfo, sk->hash)->twchain);
	if (!hlist_nulls_unhashed(&sk->nulls_link)) {
		hlist_nulls_del_init(&sk->nulls_link);
		sock_prot_inuse_add(sock_net(sk), sk->prot, -1);
	}
	/* The bind link, the chain link and the caller's. */
	__atomic_add_fetch(&tw->refcount, 3, __ATOMIC_RELAXED);
}

void inet_twsk_put(inet_timewait_sock *tw)
{
	if (__atomic_sub_fetch(&tw->refcount, 1, __ATOMIC_ACQ_REL) != 0)
		return;
	proto *prot = tw->prot;
	module *owner = prot->owner;
	if (prot->twsk_prot->twsk_destructor)
		prot->twsk_prot->twsk_destructor(tw_to_sk(tw));
	kmem_cache_free(prot->twsk_prot->twsk_slab, tw);
	module_put(owner);
}

int inet_twsk_unhash(inet_timewait_sock *tw)
{
	if (hlist_nulls_unhashed(&tw->nulls_link))
		return 0;
	hlist_nulls_del_init(&tw->nulls_link);
	return 1;
}

int inet_twsk_bind_unhash(inet_timewait_sock *tw, inet_hashinfo *hashinfo)
{
	inet_bind_bucket *tb = tw->tw_tb;
	if (!tb)
		return 0;
	hlist_del_init(&tw->bind_link);
	tw->tw_tb = nullptr;
	inet_bind_bucket_destroy(hashinfo->bind_bucket_cachep, tb);
	return 1;
}

void inet_twsk_schedule(inet_timewait_sock *tw, inet_timewait_death_row *twdr, unsigned long timeo,
			unsigned long timewait_len)
{
	constexpr unsigned long tick = 1ul << INET_TWDR_RECYCLE_TICK;
	unsigned long slot = (timeo + tick - 1) >> INET_TWDR_RECYCLE_TICK;
	hlist_head *list;
	guard<bh_disabled> g;

	/* Rescheduling keeps death row's reference. */
	if (del_dead_node(tw))
		twdr->tw_count--;
	else
		__atomic_add_fetch(&tw->refcount, 1, __ATOMIC_RELAXED);

	if (slot >= (unsigned long)INET_TWDR_RECYCLE_SLOTS) {
		unsigned long cell;
		if (timeo >= timewait_len)
			cell = INET_TWDR_TWKILL_SLOTS - 1;
		else
			cell = min((timeo + twdr->period - 1) / twdr->period, (unsigned long)INET_TWDR_TWKILL_SLOTS - 1);
		tw->tw_ttd = jiffies + timeo;
		list = &twdr->cells[(twdr->slot + cell) & (INET_TWDR_TWKILL_SLOTS - 1)];
	} else {
		unsigned long when = slot << INET_TWDR_RECYCLE_TICK;
		tw->tw_ttd = jiffies + when;
		if (twdr->twcal_hand < 0) {
			twdr->twcal_hand = 0;
			twdr->twcal_jiffie = jiffies;
			twdr->twcal_timer.expires = twdr->twcal_jiffie + when;
			add_timer(&twdr->twcal_timer);
		} else {
			if (time_after(twdr->twcal_timer.expires, jiffies + when))
				mod_timer(&twdr->twcal_timer, jiffies + when);
			slot = (twdr->twcal_hand + slot) & (INET_TWDR_RECYCLE_SLOTS - 1);
		}
		list = &twdr->twcal_row[slot];
	}
	hlist_add_head(&tw->tw_death_node, list);
	if (twdr->tw_count++ == 0)
		mod_timer(&twdr->tw_timer, jiffies + twdr->period);
}

void inet_twsk_deschedule(inet_timewait_sock *tw, inet_timewait_death_row *twdr)
{
	guard<bh_disabled> g;
	if (del_dead_node(tw)) {
		inet_twsk_put(tw);
		if (--twdr->tw_count == 0)
			del_timer(&twdr->tw_timer);
	}
	__inet_twsk_kill(tw, twdr->hashinfo);
}

void inet_twdr_hangman(unsigned long data)
{
	auto *twdr = reinterpret_cast<inet_timewait_death_row *>(data);
	if (twdr->tw_count == 0)
		return;
	bool need_timer = false;
	if (inet_twdr_do_twkill_work(twdr, twdr->slot)) {
		twdr->thread_slots |= 1u << twdr->slot;
		schedule_work(&twdr->twkill_work);
		need_timer = true;
	} else {
		if (twdr->tw_count)
			need_timer = true;
		twdr->slot = (twdr->slot + 1) & (INET_TWDR_TWKILL_SLOTS - 1);
	}
	if (need_timer)
		mod_timer(&twdr->tw_timer, jiffies + twdr->period);
}

void inet_twdr_twkill_work(work_item *work)
{
	inet_timewait_death_row *twdr = container_of(work, inet_timewait_death_row, twkill_work);
	static_assert(INET_TWDR_TWKILL_SLOTS - 1 <= sizeof(twdr->thread_slots) * 8);
	while (twdr->thread_slots) {
		local_bh_disable();
		for (int i = 0; i < INET_TWDR_TWKILL_SLOTS; i++) {
			if (!(twdr->thread_slots & (1u << i)))
				continue;
			while (inet_twdr_do_twkill_work(twdr, i)) {
				if (need_resched()) {
					local_bh_enable();
					schedule();
					local_bh_disable();
				}
			}
			twdr->thread_slots &= ~(1u << i);
		}
		local_bh_enable();
	}
}

void inet_twdr_twcal_tick(unsigned long data)
{
	auto *twdr = reinterpret_cast<inet_timewait_death_row *>(data);
	unsigned long now = jiffies;
	int killed = 0;
	bool adv = false;

	if (twdr->twcal_hand < 0)
		return;
	int slot = twdr->twcal_hand;
	unsigned long j = twdr->twcal_jiffie;
	for (int n = 0; n < INET_TWDR_RECYCLE_SLOTS; n++) {
		if (time_before_eq(j, now)) {
			while (hlist_node *node = twdr->twcal_row[slot].first) {
				inet_timewait_sock *tw = hlist_entry(node, inet_timewait_sock, tw_death_node);
				hlist_del_init(&tw->tw_death_node);
				__inet_twsk_kill(tw, twdr->hashinfo);
				inet_twsk_put(tw);
				killed++;
			}
		} else {
			if (!adv) {
				adv = true;
				twdr->twcal_jiffie = j;
				twdr->twcal_hand = slot;
			}
			if (!hlist_empty(&twdr->twcal_row[slot])) {
				mod_timer(&twdr->twcal_timer, j);
				goto out;
			}
		}
		j += 1ul << INET_TWDR_RECYCLE_TICK;
		slot = (slot + 1) & (INET_TWDR_RECYCLE_SLOTS - 1);
	}
	twdr->twcal_hand = -1;
out:
	if ((twdr->tw_count -= killed) == 0)
		del_timer(&twdr->tw_timer);
	NET_ADD_STATS(&init_net, ext_mib::TWKilled, killed);
}

void inet_twsk_purge(inet_hashinfo *hashinfo, inet_timewait_death_row *twdr, int family)
{
	for (unsigned int slot = 0; slot <= hashinfo->ehash_mask; slot++) {
		inet_ehash_bucket *head = &hashinfo->ehash[slot];
		inet_timewait_sock *tw;
		hlist_nulls_node *node;
restart:
		hlist_nulls_for_each_entry(tw, node, &head->twchain, nulls_link) {
			/* The only namespace never goes away, so only a dead one's socks would match. */
			net *ns = sock_net(tw_to_sk(tw));
			if (tw->family != family || __atomic_load_n(&ns->count, __ATOMIC_RELAXED))
				continue;
			if (!refcount_inc_not_zero(&tw->refcount))
				continue;
			if (tw->family != family || __atomic_load_n(&ns->count, __ATOMIC_RELAXED)) {
				inet_twsk_put(tw);
				goto restart;
			}
			inet_twsk_deschedule(tw, twdr);
			inet_twsk_put(tw);
			goto restart;
		}
		if (get_nulls_value(node) != slot)
			goto restart;
	}
}
