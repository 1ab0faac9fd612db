/*
 * Neighbour entries: creation with the forced collection and the hash's
 * growth, the reachability state machine (its timer, probes and
 * updates), the queue of packets that wait for an address, and the
 * output handlers that put the link-layer header on a packet.
 *
 * An entry is born dead with one reference; hashing it clears dead and
 * hands that reference to the table. A pending timer holds one more.
 * Every change runs with software interrupts disabled; the calls made
 * while a queue drains (error reports, outputs) run outside that
 * section, since they may come back to the same entry.
 */
#include <net/neighbour.h>

#include "neighbour_internal.h"

#include <net/dst.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/interrupt.h>
#include <qarno/netif.h>
#include <qarno/printk.h>
#include <qarno/random.h>
#include <qarno/rtnetlink.h>
#include <qarno/slab.h>
#include <asm/page.h>
#include <asm/traps.h>

/* Stops the timer of a timer state; the timer's reference goes with it. */
int neigh_del_timer(neighbour *n)
{
	// The state is tested first because STALE, FAILED and the like have no timer. Callers
	// therefore stop the timer before they store a new nud_state.
	if ((n->nud_state & NUD_IN_TIMER) && del_timer(&n->timer)) {
		neigh_release(n);
		return 1;
	}
	return 0;
}

void neigh_purge_queue(neighbour *n)
{
	__skb_queue_purge(&n->arp_queue);
	n->arp_queue_len_bytes = 0;
}

neigh_hash_table *neigh_hash_alloc(unsigned shift)
{
	// The size is a power of two, so the page order is exact: with 8-byte pointers and 4096-byte
	// pages, shift 9 fills one page from kmalloc, while shift 10 needs 8192 bytes, two pages,
	// order 1.
	size_t size = (size_t)(1u << shift) * sizeof(neighbour *);
	neigh_hash_table *nht = (neigh_hash_table *)kmalloc(sizeof(*nht), GFP_ATOMIC | __GFP_ZERO);
	if (!nht)
		return nullptr;
	neighbour **buckets;
	if (size <= PAGE_SIZE)
		buckets = (neighbour **)kmalloc(size, GFP_ATOMIC | __GFP_ZERO);
	else
		buckets = (neighbour **)__get_free_pages(GFP_ATOMIC | __GFP_ZERO,
							 (unsigned)__builtin_ctz((unsigned)(size / PAGE_SIZE)));
	if (!buckets) {
		kfree(nht);
		return nullptr;
	}
	nht->hash_buckets = buckets;
	nht->hash_shift = shift;
	for (u32 &rnd : nht->hash_rnd) {
		get_random_bytes(&rnd, sizeof(rnd));
		// An odd word is never zero, and multiplying by it loses no bits of a 32-bit value.
		rnd |= 1;
	}
	return nht;
}

void neigh_hash_free_rcu(rcu_callback *head)
{
	neigh_hash_table *nht = container_of(head, neigh_hash_table, rcu);
	// Must choose between kfree and free_pages by the same size test as neigh_hash_alloc.
	size_t size = (size_t)(1u << nht->hash_shift) * sizeof(neighbour *);
	if (size <= PAGE_SIZE)
		kfree(nht->hash_buckets);
	else
		free_pages((unsigned long)nht->hash_buckets, (unsigned)__builtin_ctz((unsigned)(size / PAGE_SIZE)));
	kfree(nht);
}

void neigh_free_rcu(rcu_callback *head) { kfree(container_of(head, neighbour, rcu)); }

// The release comes last because the hook and the message still read the entry.
void neigh_cleanup_and_release(neighbour *n)
{
	if (n->parms->neigh_cleanup)
		n->parms->neigh_cleanup(n);
	__neigh_notify(n, RTM_DELNEIGH, 0);
	neigh_release(n);
}

namespace {

/* Re-arms of the state timer are never sooner than this. */
constexpr unsigned long NEIGH_MIN_REARM = HZ / 2;
/* A forced collection at gc_thresh2 runs at most this often. */
constexpr unsigned long FORCED_GC_GAP = 5 * HZ;

void neigh_add_timer(neighbour *n, unsigned long when)
{
	// Held before arming, since the handler ends by dropping this reference. mod_timer returns
	// nonzero when the timer was already pending, which would leave two references for one timer.
	neigh_hold(n);
	if (mod_timer(&n->timer, when)) {
		printk("NEIGH: BUG, double timer add, state is %x\n", n->nud_state);
		dump_stack();
	}
}

/* Unlinks every entry only the table holds (never a permanent one): how many went. */
int neigh_forced_gc(neigh_table *tbl)
{
	int shrunk = 0;
	tbl->stats.forced_gc_runs++;
	{
		guard<bh_disabled> g;
		neigh_hash_table *nht = tbl->nht;
		for (unsigned i = 0; i < (1u << nht->hash_shift); i++) {
			neighbour **np = &nht->hash_buckets[i];
			neighbour *n;
			while ((n = *np) != nullptr) {
				// A count of 1 is the table's own reference. An entry with a pending timer has at
				// least 2 and is passed over.
				if (__atomic_load_n(&n->refcnt, __ATOMIC_RELAXED) == 1 && !(n->nud_state & NUD_PERMANENT)) {
					*np = n->next;
					n->dead = 1;
					// A flag, set to 1 however many entries go; neigh_alloc only tests it against
					// zero.
					shrunk = 1;
					neigh_cleanup_and_release(n);
					continue;
				}
				np = &n->next;
			}
		}
		tbl->last_flush = jiffies;
	}
	return shrunk;
}

neighbour *neigh_alloc(neigh_table *tbl, net_device *dev)
{
	// The place is reserved before the limits are checked, and entries is the count without the
	// new one. With gc_thresh3 at 1024, the 1025th entry sees 1024 and is refused unless the
	// collection unlinks something. Between gc_thresh2 and gc_thresh3 a fruitless collection does
	// not stop the allocation.
	int entries = __atomic_fetch_add(&tbl->entries, 1, __ATOMIC_RELAXED);
	if (entries >= tbl->gc_thresh3 ||
	    (entries >= tbl->gc_thresh2 && time_after(jiffies, tbl->last_flush + FORCED_GC_GAP))) {
		if (!neigh_forced_gc(tbl) && entries >= tbl->gc_thresh3)
			goto out_entries;
	}

	{
		// The device's private area follows the table's own entry size in the same block.
		neighbour *n = (neighbour *)kmalloc((size_t)tbl->entry_size + dev->neigh_priv_len, GFP_ATOMIC | __GFP_ZERO);
		if (!n)
			goto out_entries;
		skb_queue_head_init(&n->arp_queue);
		n->updated = n->used = jiffies;
		n->nud_state = NUD_NONE;
		n->output = neigh_blackhole;
		n->parms = neigh_parms_clone(&tbl->parms);
		setup_timer(&n->timer, neigh_timer_handler, (unsigned long)n);
		tbl->stats.allocs++;
		n->tbl = tbl;
		n->refcnt = 1;
		// Stays 1 until the entry is hashed, because neigh_destroy refuses to free an entry that
		// is not dead.
		n->dead = 1;
		return n;
	}

out_entries:
	__atomic_sub_fetch(&tbl->entries, 1, __ATOMIC_RELAXED);
	return nullptr;
}

/* Every entry moved to the head of its bucket in a table twice the size; the old table unless that failed. [B] */
neigh_hash_table *neigh_hash_grow(neigh_table *tbl, unsigned long new_shift)
{
	tbl->stats.hash_grows++;
	neigh_hash_table *old = tbl->nht;
	neigh_hash_table *nht = neigh_hash_alloc((unsigned)new_shift);
	if (!nht)
		return old;
	for (unsigned i = 0; i < (1u << old->hash_shift); i++) {
		neighbour *next;
		for (neighbour *n = old->hash_buckets[i]; n; n = next) {
			// The top hash_shift bits choose the bucket: a shift of 4 keeps the upper 4 of 32
			// bits, giving 0 to 15. Lookups and __neigh_create must use the same formula.
			u32 hash = tbl->hash(n->primary_key, n->dev, nht->hash_rnd) >> (32 - nht->hash_shift);
			// Read before the next line overwrites it, or the rest of the old chain would be lost.
			next = n->next;
			n->next = nht->hash_buckets[hash];
			rcu_assign_pointer(nht->hash_buckets[hash], n);
		}
	}
	rcu_assign_pointer(tbl->nht, nht);
	// A lookup that fetched the old table may still be walking its buckets, so they are freed only
	// after a grace period.
	call_rcu_bh(&old->rcu, neigh_hash_free_rcu);
	return nht;
}

void neigh_invalidate(neighbour *n);

/* The netevent and the neighbour message of a change. */
void neigh_update_notify(neighbour *n)
{
	call_netevent_notifiers(NETEVENT_NEIGH_UPDATE, n);
	__neigh_notify(n, RTM_NEWNEIGH, 0);
}

/* A copy of the first queued packet (none when empty or short of memory) goes with the solicitation. */
void neigh_probe(neighbour *n)
{
	skbuff *skb = skb_peek(&n->arp_queue);
	if (skb)
		skb = skb_copy(skb, GFP_ATOMIC);
	if (n->ops->solicit)
		n->ops->solicit(n, skb);
	// Counted even without a solicit hook, so the timer still reaches neigh_max_probes and gives
	// up.
	__atomic_add_fetch(&n->probes, 1, __ATOMIC_RELAXED);
	kfree_skb(skb);
}

// An INCOMPLETE entry starts its count at ucast_probes, so only the app and mcast share remains.
// With 3 unicast, 0 app and 3 multicast probes, the count runs from 3 to 6: three solicitations,
// then failure. A PROBE entry counts from 0 to 3.
int neigh_max_probes(const neighbour *n)
{
	const neigh_parms *p = n->parms;
	return n->nud_state & NUD_PROBE ? p->ucast_probes : p->ucast_probes + p->app_probes + p->mcast_probes;
}

/* A FAILED entry's queued packets are reported one by one, then what remains is dropped. [B] on entry and exit */
void neigh_invalidate(neighbour *n)
{
	n->tbl->stats.res_failed++;
	n->updated = jiffies;
	skbuff *skb;
	// The state is read again on each turn because the report runs with software interrupts
	// enabled and may set the entry going again.
	while (n->nud_state == NUD_FAILED && (skb = __skb_dequeue(&n->arp_queue)) != nullptr) {
		n->arp_queue_len_bytes -= skb->mem_charge;
		local_bh_enable();
		/* A protocol without error reports has nobody to tell. */
		if (n->ops->error_report)
			n->ops->error_report(n, skb);
		else
			kfree_skb(skb);
		local_bh_disable();
	}
	neigh_purge_queue(n);
}

// The output pointer follows the state: this goes with a move to a connected state, neigh_suspect
// with leaving one.
void neigh_connect(neighbour *n) { n->output = n->ops->connected_output; }
void neigh_suspect(neighbour *n) { n->output = n->ops->output; }

} // namespace

neighbour *neigh_lookup(neigh_table *tbl, const void *pkey, net_device *dev)
{
	tbl->stats.lookups++;
	guard<bh_disabled> g;
	neigh_hash_table *nht = rcu_dereference(tbl->nht);
	u32 hash = tbl->hash(pkey, dev, nht->hash_rnd) >> (32 - nht->hash_shift);
	for (neighbour *n = rcu_dereference(nht->hash_buckets[hash]); n; n = rcu_dereference(n->next)) {
		if (n->dev == dev && !memcmp(n->primary_key, pkey, (size_t)tbl->key_len)) {
			// A count of zero means the entry is on its way to being freed and must not be
			// revived, so the lookup reports a miss. Otherwise the caller owns the reference taken
			// here.
			if (!atomic_inc_not_zero(&n->refcnt))
				return nullptr;
			tbl->stats.hits++;
			return n;
		}
	}
	return nullptr;
}

// Hashes without a device and does not compare devices, so it suits only tables whose hash gives
// the same value whatever the device. The first entry with the key wins.
neighbour *neigh_lookup_nodev(neigh_table *tbl, net *, const void *pkey)
{
	tbl->stats.lookups++;
	guard<bh_disabled> g;
	neigh_hash_table *nht = rcu_dereference(tbl->nht);
	u32 hash = tbl->hash(pkey, nullptr, nht->hash_rnd) >> (32 - nht->hash_shift);
	for (neighbour *n = rcu_dereference(nht->hash_buckets[hash]); n; n = rcu_dereference(n->next)) {
		if (!memcmp(n->primary_key, pkey, (size_t)tbl->key_len)) {
			if (!atomic_inc_not_zero(&n->refcnt))
				return nullptr;
			tbl->stats.hits++;
			return n;
		}
	}
	return nullptr;
}

// Builds the entry unseen, then hashes it in one section with software interrupts disabled. A
// failure comes back as an ERR_PTR, not as null. Without want_ref the result is covered only by
// the table's reference.
neighbour *__neigh_create(neigh_table *tbl, const void *pkey, net_device *dev, bool want_ref)
{
	neighbour *n = neigh_alloc(tbl, dev);
	if (!n)
		return (neighbour *)ERR_PTR(-ENOBUFS);

	memcpy(n->primary_key, pkey, (size_t)tbl->key_len);
	// Set before any hook can fail, because neigh_destroy reads the device and drops its
	// reference.
	n->dev = dev;
	dev_hold(dev);

	int error;
	if (tbl->constructor && (error = tbl->constructor(n)) < 0)
		goto out_release;
	if (dev->netdev_ops && dev->netdev_ops->ndo_neigh_construct &&
	    (error = dev->netdev_ops->ndo_neigh_construct(n)) < 0)
		goto out_release;
	if (n->parms->neigh_setup && (error = n->parms->neigh_setup(n)) < 0)
		goto out_release;

	/* A new entry never counts as confirmed. */
	n->confirmed = jiffies - ((unsigned long)n->parms->base_reachable_time << 1);

	{
		guard<bh_disabled> g;
		neigh_hash_table *nht = tbl->nht;
		// Grows once there are more entries than buckets, this one included: with 8 buckets the
		// ninth entry takes the shift from 3 to 4.
		if (__atomic_load_n(&tbl->entries, __ATOMIC_RELAXED) > (1 << nht->hash_shift))
			nht = neigh_hash_grow(tbl, nht->hash_shift + 1);
		u32 hash = tbl->hash(pkey, dev, nht->hash_rnd) >> (32 - nht->hash_shift);

		// The parameter set may have been retired while the hooks ran.
		if (n->parms->dead) {
			error = -EINVAL;
			goto out_release_locked;
		}
		// Another caller may have hashed the same key in the meantime; its entry is returned and
		// the one built here is dropped.
		for (neighbour *n1 = nht->hash_buckets[hash]; n1; n1 = n1->next) {
			if (dev == n1->dev && !memcmp(n1->primary_key, pkey, (size_t)tbl->key_len)) {
				if (want_ref)
					neigh_hold(n1);
				// The new entry is released outside the section, which is then entered again so
				// that the guard's exit stays balanced.
				local_bh_enable();
				neigh_release(n);
				local_bh_disable();
				return n1;
			}
		}
		// From here the reference from neigh_alloc belongs to the table; want_ref adds a separate
		// one for the caller.
		n->dead = 0;
		if (want_ref)
			neigh_hold(n);
		// The link is set before the entry is published, so a reader that finds it can go on down
		// the chain.
		n->next = nht->hash_buckets[hash];
		rcu_assign_pointer(nht->hash_buckets[hash], n);
		return n;
	// Leaving the block ends the guard, so the release below runs outside the section.
	out_release_locked:;
	}
out_release:
	neigh_release(n);
	return (neighbour *)ERR_PTR(error);
}

void neigh_destroy(neighbour *n)
{
	n->tbl->stats.destroys++;
	// An entry that is still hashed is left allocated, since freeing it would leave the table
	// pointing at freed memory.
	if (!n->dead) {
		pr_warn("neighbour: Destroying alive neighbour %p\n", n);
		dump_stack();
		return;
	}
	// A pending timer holds a reference, so the count should not have reached zero with one armed.
	if (neigh_del_timer(n))
		pr_warn("neighbour: Impossible event\n");
	{
		guard<bh_disabled> g;
		neigh_purge_queue(n);
	}
	net_device *dev = n->dev;
	if (dev->netdev_ops && dev->netdev_ops->ndo_neigh_destroy)
		dev->netdev_ops->ndo_neigh_destroy(n);
	dev_put(dev);
	neigh_parms_put(n->parms);
	// Counted off here rather than at unlinking, so an unhashed entry that someone still holds
	// counts against the collection thresholds.
	__atomic_sub_fetch(&n->tbl->entries, 1, __ATOMIC_RELAXED);
	call_rcu_bh(&n->rcu, neigh_free_rcu);
}

// Runs on the pending timer's reference, dropped at the end; arming the timer again takes a new
// one. A state that has left the timer states by now only costs the release.
void neigh_timer_handler(unsigned long arg)
{
	neighbour *n = (neighbour *)arg;
	bool notify = false;
	unsigned long now = jiffies, next = now + HZ;

	local_bh_disable();
	u8 state = n->nud_state;
	if (!(state & NUD_IN_TIMER))
		goto out;

	// Take a reachable_time of 30 s, a delay_probe_time of 5 s, a confirmation at 0 and the timer
	// at 31. An entry last used at 28 goes to DELAY, since 31 is within 28 + 5; one last used at
	// 20 goes to STALE, which needs no timer.
	if (state & NUD_REACHABLE) {
		if (time_before_eq(now, n->confirmed + (unsigned long)n->parms->reachable_time)) {
			next = n->confirmed + (unsigned long)n->parms->reachable_time;
		} else if (time_before_eq(now, n->used + (unsigned long)n->parms->delay_probe_time)) {
			n->nud_state = NUD_DELAY;
			n->updated = now;
			neigh_suspect(n);
			next = now + (unsigned long)n->parms->delay_probe_time;
		} else {
			n->nud_state = NUD_STALE;
			n->updated = now;
			neigh_suspect(n);
			notify = true;
		}
	} else if (state & NUD_DELAY) {
		// A confirmation that came during the delay spares the probes.
		if (time_before_eq(now, n->confirmed + (unsigned long)n->parms->delay_probe_time)) {
			n->nud_state = NUD_REACHABLE;
			n->updated = now;
			neigh_connect(n);
			notify = true;
			next = n->confirmed + (unsigned long)n->parms->reachable_time;
		} else {
			n->nud_state = NUD_PROBE;
			n->updated = now;
			__atomic_store_n(&n->probes, 0, __ATOMIC_RELAXED);
			next = now + (unsigned long)n->parms->retrans_time;
		}
	} else {
		/* INCOMPLETE or PROBE */
		next = now + (unsigned long)n->parms->retrans_time;
	}

	// Reads nud_state afresh, since the branches above may have just moved the entry to PROBE.
	if ((n->nud_state & (NUD_INCOMPLETE | NUD_PROBE)) &&
	    __atomic_load_n(&n->probes, __ATOMIC_RELAXED) >= neigh_max_probes(n)) {
		n->nud_state = NUD_FAILED;
		notify = true;
		neigh_invalidate(n);
	}

	if (n->nud_state & NUD_IN_TIMER) {
		// Keeps a tiny or zero retrans_time from firing the timer without pause.
		if (time_before(next, now + NEIGH_MIN_REARM))
			next = now + NEIGH_MIN_REARM;
		// Zero means the timer was idle and needs a reference. If the error reports in
		// neigh_invalidate led to its being armed again, that reference already exists.
		if (!mod_timer(&n->timer, next))
			neigh_hold(n);
	}
	if (n->nud_state & (NUD_INCOMPLETE | NUD_PROBE)) {
		local_bh_enable();
		neigh_probe(n);
		local_bh_disable();
	}
out:
	local_bh_enable();
	if (notify)
		neigh_update_notify(n);
	neigh_release(n);
}

// Returns 0 when the caller may send the packet now, and 1 when the packet was queued or freed and
// must not be touched again.
int __neigh_event_send(neighbour *n, skbuff *skb)
{
	bool immediate_probe = false;
	local_bh_disable();

	// These states have an address that is still good enough to use, even while it is being
	// checked.
	if (n->nud_state & (NUD_CONNECTED | NUD_DELAY | NUD_PROBE)) {
		local_bh_enable();
		return 0;
	}

	if (!(n->nud_state & (NUD_STALE | NUD_INCOMPLETE))) {
		if (n->parms->mcast_probes + n->parms->app_probes) {
			unsigned long next, now = jiffies;
			// Starts past the unicast share, as no address is known yet to send a unicast probe
			// to.
			__atomic_store_n(&n->probes, n->parms->ucast_probes, __ATOMIC_RELAXED);
			n->nud_state = NUD_INCOMPLETE;
			n->updated = now;
			next = now + (unsigned long)max(n->parms->retrans_time, (int)NEIGH_MIN_REARM);
			neigh_add_timer(n, next);
			immediate_probe = true;
		} else {
			n->nud_state = NUD_FAILED;
			n->updated = jiffies;
			local_bh_enable();
			kfree_skb(skb);
			return 1;
		}
	} else if (n->nud_state & NUD_STALE) {
		// The first use of a stale entry: the packet still goes out to the old address, and the
		// timer decides after delay_probe_time whether probes are needed.
		n->nud_state = NUD_DELAY;
		n->updated = jiffies;
		neigh_add_timer(n, jiffies + (unsigned long)n->parms->delay_probe_time);
	}

	int rc = 0;
	if (n->nud_state == NUD_INCOMPLETE) {
		if (skb) {
			// A negative setting counts as 0. With a limit of 5000 and two queued packets of 2000,
			// a third of 2000 would make 6000, so the oldest goes and 4000 stay queued.
			unsigned limit = (unsigned)max(n->parms->queue_len_bytes, 0);
			/* The oldest make room; the newest always waits, even alone above the limit. */
			while (n->arp_queue_len_bytes + skb->mem_charge > limit) {
				skbuff *old = __skb_dequeue(&n->arp_queue);
				if (!old)
					break;
				n->arp_queue_len_bytes -= old->mem_charge;
				kfree_skb(old);
				n->tbl->stats.unres_discards++;
			}
			// The route has to stay with the packet, because neigh_update reads it when the queue
			// drains.
			skb_dst_keep(skb);
			__skb_queue_tail(&n->arp_queue, skb);
			n->arp_queue_len_bytes += skb->mem_charge;
		}
		rc = 1;
	}
	local_bh_enable();
	if (immediate_probe)
		neigh_probe(n);
	return rc;
}

int neigh_update(neighbour *n, const u8 *lladdr, u8 new_state, u32 flags)
{
	int err = 0;
	bool notify = false;
	net_device *dev = n->dev;

	local_bh_disable();
	u8 old = n->nud_state;
	bool update_isrouter = false;

	// Only an administrative update may change a NOARP or PERMANENT entry.
	if (!(flags & NEIGH_UPDATE_F_ADMIN) && (old & (NUD_NOARP | NUD_PERMANENT))) {
		err = -EPERM;
		goto out;
	}

	// A new state without a usable address ends here: the timer stops, and packets that waited on
	// an unfinished resolution are reported when it becomes FAILED.
	if (!(new_state & NUD_VALID)) {
		neigh_del_timer(n);
		if (old & NUD_CONNECTED)
			neigh_suspect(n);
		n->nud_state = new_state;
		notify = old & NUD_VALID;
		if ((old & (NUD_INCOMPLETE | NUD_PROBE)) && (new_state & NUD_FAILED)) {
			neigh_invalidate(n);
			notify = true;
		}
		goto out;
	}

	/* The address to use. */
	if (!dev->addr_len) {
		lladdr = n->ha;
	} else if (lladdr) {
		// An unchanged address is replaced by the pointer n->ha itself, so the later tests of
		// lladdr against n->ha compare pointers and mean "the address changes".
		if ((old & NUD_VALID) && !memcmp(lladdr, n->ha, dev->addr_len))
			lladdr = n->ha;
	} else {
		// No address was given, which is acceptable only when the entry already has a valid one to
		// keep.
		err = -EINVAL;
		if (!(old & NUD_VALID))
			goto out;
		lladdr = n->ha;
	}

	if (new_state & NUD_CONNECTED)
		n->confirmed = jiffies;
	n->updated = jiffies;

	err = 0;
	update_isrouter = flags & NEIGH_UPDATE_F_OVERRIDE_ISROUTER;
	if (old & NUD_VALID) {
		if (lladdr != n->ha && !(flags & NEIGH_UPDATE_F_OVERRIDE)) {
			// A weak override does not replace a connected entry's address; it only casts doubt on
			// it by making the entry STALE.
			if ((flags & NEIGH_UPDATE_F_WEAK_OVERRIDE) && (old & NUD_CONNECTED)) {
				lladdr = n->ha;
				new_state = NUD_STALE;
			} else {
				update_isrouter = false;
				goto out;
			}
		} else if (lladdr == n->ha && new_state == NUD_STALE &&
			   ((flags & NEIGH_UPDATE_F_WEAK_OVERRIDE) || (old & NUD_CONNECTED))) {
			// A mere hint that the known address is stale does not downgrade the entry.
			new_state = old;
		}
	}

	if (new_state != old) {
		// Must come before nud_state changes, since neigh_del_timer looks at the old state to know
		// whether a timer exists.
		neigh_del_timer(n);
		if (new_state & NUD_IN_TIMER)
			neigh_add_timer(n, jiffies + ((new_state & NUD_REACHABLE) ? (unsigned long)n->parms->reachable_time : 0));
		n->nud_state = new_state;
	}

	if (lladdr != n->ha) {
		{
			// Readers such as neigh_header_xmit copy the address without a lock and retry when
			// this count moves.
			guard<seqcount_write> g(&n->ha_lock);
			memcpy(&n->ha, lladdr, dev->addr_len);
		}
		// A header already cached holds the old address and has to be rewritten as well.
		if (n->hh.hh_len && dev->header_ops && dev->header_ops->cache_update) {
			guard<seqcount_write> g(&n->hh.hh_lock);
			dev->header_ops->cache_update(&n->hh, dev, n->ha);
		}
		if (!(new_state & NUD_CONNECTED))
			n->confirmed = jiffies - ((unsigned long)n->parms->base_reachable_time << 1);
		notify = true;
	}
	if (new_state == old)
		goto out;
	if (new_state & NUD_CONNECTED)
		neigh_connect(n);
	else
		neigh_suspect(n);
	if (!(old & NUD_VALID)) {
		skbuff *skb;
		/* What waited goes out while the entry stays valid. */
		while ((n->nud_state & NUD_VALID) && (skb = __skb_dequeue(&n->arp_queue)) != nullptr) {
			n->arp_queue_len_bytes -= skb->mem_charge;
			dst_cache_entry *dst = skb_dst(skb);
			neighbour *n1 = n, *n2 = nullptr;
			local_bh_enable();
			// The route may by now lead to another neighbour; the packet then goes out through
			// that one, whose reference is dropped after the output.
			if (dst && dst->ops && dst->ops->neigh_lookup) {
				n2 = dst->ops->neigh_lookup(dst, skb, nullptr);
				if (n2 && !IS_ERR(n2))
					n1 = n2;
				else
					n2 = nullptr;
			}
			n1->output(n1, skb);
			if (n2)
				neigh_release(n2);
			local_bh_disable();
		}
		// Drops what is left if the entry became invalid during the drain.
		neigh_purge_queue(n);
	}
out:
	if (update_isrouter) {
		n->flags = (flags & NEIGH_UPDATE_F_ISROUTER) ? (u8)(n->flags | NTF_ROUTER) : (u8)(n->flags & ~NTF_ROUTER);
	}
	local_bh_enable();
	if (notify)
		neigh_update_notify(n);
	return err;
}

// A sender's entry is updated to STALE only: its request shows its address, but not that our
// packets reach it.
neighbour *neigh_event_ns(neigh_table *tbl, u8 *lladdr, void *saddr, net_device *dev)
{
	neighbour *n = __neigh_lookup(tbl, saddr, dev, lladdr || !dev->addr_len);
	if (n)
		neigh_update(n, lladdr, NUD_STALE, NEIGH_UPDATE_F_OVERRIDE);
	return n;
}

/* Output handlers */

int neigh_blackhole(neighbour *, skbuff *skb)
{
	// neigh_alloc installs this handler, so packets are dropped until the entry gets its real
	// output function.
	kfree_skb(skb);
	return -ENETDOWN;
}

namespace {

/* Builds the device's cached header for this entry, once. [B] */
void neigh_hh_init(neighbour *n, dst_cache_entry *dst)
{
	net_device *dev = n->dev;
	__be16 prot = dst->ops->protocol;
	guard<seqcount_write> g(&n->hh.hh_lock);
	// Tested again here because neigh_resolve_output checked the length outside the section.
	if (!n->hh.hh_len)
		dev->header_ops->cache(n, &n->hh, prot);
}

/* The header from the entry's address, re-read while the address moves; transmits or frees. */
int neigh_header_xmit(neighbour *n, skbuff *skb)
{
	net_device *dev = n->dev;
	int err;
	unsigned seq;
	do {
		// Each try pushes a link-layer header, so a retry first strips back to the network header.
		skb_pull(skb, (unsigned)skb_network_offset(skb));
		seq = read_seqcount_begin(&n->ha_lock);
		err = dev_hard_header(skb, dev, ntohs(skb->protocol), n->ha, nullptr, skb->len);
	} while (read_seqcount_retry(&n->ha_lock, seq));
	if (err >= 0)
		return dev_queue_xmit(skb);
	kfree_skb(skb);
	return -EINVAL;
}

} // namespace

int neigh_resolve_output(neighbour *n, skbuff *skb)
{
	dst_cache_entry *dst = skb_dst(skb);
	if (!dst) {
		printk(KERN_DEBUG "neigh_resolve_output: dst=%p neigh=%p\n", dst, n);
		kfree_skb(skb);
		return -EINVAL;
	}
	// Nonzero means the packet has been queued or freed, which the sender sees as success.
	if (neigh_event_send(n, skb))
		return 0;
	net_device *dev = n->dev;
	if (dev->header_ops && dev->header_ops->cache && !n->hh.hh_len) {
		guard<bh_disabled> g;
		neigh_hh_init(n, dst);
	}
	return neigh_header_xmit(n, skb);
}

// Does not look at the state, so it fits only while the entry is connected.
int neigh_connected_output(neighbour *n, skbuff *skb) { return neigh_header_xmit(n, skb); }

int neigh_compat_output(neighbour *, skbuff *skb)
{
	net_device *dev = skb->dev;
	skb_pull(skb, (unsigned)skb_network_offset(skb));
	// Without a destination address the header may be incomplete; a nonzero result from rebuild
	// means the packet needs no sending here.
	if (dev_hard_header(skb, dev, ntohs(skb->protocol), nullptr, nullptr, skb->len) < 0 && dev->header_ops &&
	    dev->header_ops->rebuild && dev->header_ops->rebuild(skb))
		return 0;
	return dev_queue_xmit(skb);
}

int neigh_direct_output(neighbour *, skbuff *skb) { return dev_queue_xmit(skb); }

int neigh_hh_output(const hh_cache *hh, skbuff *skb)
{
	unsigned seq;
	unsigned hh_len;
	do {
		seq = read_seqcount_begin(&hh->hh_lock);
		hh_len = hh->hh_len;
		if (hh_len <= HH_DATA_MOD) {
			/* The header ends the first 16-byte block. */
			memcpy(skb->data - HH_DATA_MOD, hh->hh_data, HH_DATA_MOD);
		} else {
			// Headers sit at the end of their aligned area. A 14-byte one is copied as 16 bytes,
			// overwriting 2 bytes of headroom before it; an 18-byte one is copied as 32. That much
			// headroom must exist.
			unsigned hh_alen = HH_DATA_ALIGN(hh_len);
			memcpy(skb->data - hh_alen, hh->hh_data, hh_alen);
		}
	} while (read_seqcount_retry(&hh->hh_lock, seq));
	// Done after the loop, so a retry copies to the same place.
	skb_push(skb, hh_len);
	return dev_queue_xmit(skb);
}
