/*
 * The security-association database: per namespace, every state sits on
 * the all-states list (newest first) and in two hash tables, by
 * destination (with the request id) and by address pair; states with an
 * SPI are also in the by-SPI table. The three tables share one mask and
 * double together in deferred work. A state is freed only after it was
 * marked dead and its last reference went, by the garbage work, never in
 * the context that dropped the reference. Larval (acquire) states stand
 * for pending key-manager requests; their lifetime timer turns them into
 * expired states for two seconds and then removes them.
 *
 * The state lock is the software-interrupt mask of this one processor;
 * a state's own lock is the same mask, taken inside it.
 */
#include "xfrm_hash.h"

#include <net/net_namespace.h>
#include <net/xfrm.h>
#include <qarno/bootmem.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/guard.h>
#include <qarno/hrtimer.h>
#include <qarno/jiffies.h>
#include <qarno/ktime.h>
#include <qarno/mm.h>
#include <qarno/module.h>
#include <qarno/mutex.h>
#include <qarno/netlink.h>
#include <qarno/random.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/time.h>

// Carries IPsec security associations from allocation through insertion, lookup and expiry to
// teardown. On output, xfrm_state_find picks a valid state or asks the key managers and leaves a
// larval placeholder; xfrm_state_add or xfrm_state_update later inserts the negotiated state and
// deletes that placeholder. Lookups return a held state, so whoever receives one owes a put.
// Deletion only unlinks a state and drops the tables' reference; the last put queues it for the
// garbage work. The chain-walking helpers with two leading underscores leave the masking of
// software interrupts to their callers, so that a search and the insertion that depends on it stay
// one atomic step.
unsigned xfrm_state_hashmax = 0x100000;

static DEFINE_MUTEX(hash_resize_mutex);
static u32 acqseq; /* [a] */

// Must be a power of two, because xfrm_state_init turns it into a bit mask by subtracting one (8
// chains, mask 7) and each resize doubles it.
static constexpr unsigned XFRM_STATE_FIRST_CHAINS = 8;
// Stands for "no deadline" in the lifetime timer: next starts here, and if no lifetime lowers it
// the timer is not armed again.
static constexpr long LONG_MAX_SECONDS = 0x7fffffffl;

static xfrm_state_tables *tables(net *net) { return xfrm_pernet(net); }

// Any family other than AF_INET6 is compared as IPv4, by the first word only, so the rest of the
// union does not matter there.
static bool xfrm_addr_equal(const xfrm_address_t *a, const xfrm_address_t *b, unsigned short family)
{
	if (family == AF_INET6)
		return memcmp(a, b, sizeof(*a)) == 0;
	return a->a4 == b->a4;
}

static bool xfrm_addr_any(const xfrm_address_t *a, unsigned short family)
{
	if (family == AF_INET6)
		return !(a->a6[0] | a->a6[1] | a->a6[2] | a->a6[3]);
	return a->a4 == 0;
}

/* d is x's destination and s its source, or either source is a wildcard. */
static bool xfrm_state_addr_check(const xfrm_state *x, const xfrm_address_t *d, const xfrm_address_t *s,
				  unsigned short family)
{
	return xfrm_addr_equal(d, &x->id.daddr, family) &&
	       (xfrm_addr_equal(s, &x->props.saddr, family) || xfrm_addr_any(s, family) ||
		xfrm_addr_any(&x->props.saddr, family));
}

// The state's mask selects the bits that count. With mask 0xff and value 0x10, a mark of 0x1210
// gives 0x10 and is accepted, while 0x1211 is not. A state with mask and value both 0 accepts
// every mark.
static bool mark_accepts(const xfrm_state *x, u32 m) { return (m & x->mark.m) == x->mark.v; }

static unsigned xfrm_dst_hash(net *net, const xfrm_address_t *d, const xfrm_address_t *s, u32 reqid,
			      unsigned short family)
{
	return __xfrm_dst_hash(d, s, reqid, family, tables(net)->state_hmask);
}

static unsigned xfrm_src_hash(net *net, const xfrm_address_t *d, const xfrm_address_t *s, unsigned short family)
{
	return __xfrm_src_hash(d, s, family, tables(net)->state_hmask);
}

static unsigned xfrm_spi_hash(net *net, const xfrm_address_t *d, __be32 spi, u8 proto, unsigned short family)
{
	return __xfrm_spi_hash(d, spi, proto, family, tables(net)->state_hmask);
}

/* Each state x of a hash chain, by the link of that chain. */
#define for_each_in_chain(x, head, link)                                                        \
	for (xfrm_state *x = (head)->first ? container_of((head)->first, xfrm_state, link) : nullptr; x; \
	     x = x->link.next ? container_of(x->link.next, xfrm_state, link) : nullptr)

/* ---- Tables ---- */

/* Up to a page from kmalloc, above it whole zeroed pages (hashdist is 0 here: never vmalloc). */
hlist_head *xfrm_hash_alloc(unsigned sz)
{
	if (sz <= PAGE_SIZE)
		return (hlist_head *)kmalloc(sz, GFP_KERNEL | __GFP_ZERO);
	// Smallest power-of-two run of pages that holds sz: with 4096-byte pages, 10000 bytes need
	// order 2, which is 16384 bytes.
	unsigned order = 0;
	while ((PAGE_SIZE << order) < sz)
		order++;
	return (hlist_head *)__get_free_pages(GFP_KERNEL | __GFP_NOWARN | __GFP_ZERO, order);
}

// sz must be the size given to xfrm_hash_alloc, since it alone decides between kfree and
// free_pages and yields the page order again.
void xfrm_hash_free(hlist_head *n, unsigned sz)
{
	if (sz <= PAGE_SIZE) {
		kfree(n);
		return;
	}
	unsigned order = 0;
	while ((PAGE_SIZE << order) < sz)
		order++;
	free_pages((unsigned long)n, order);
}

// Empties one old by-destination chain into the new tables. As every linked state is on exactly
// one such chain, walking that table alone also moves all by-source and by-SPI links. The hashes
// are computed afresh with the new mask, and the old heads are left empty.
static void xfrm_hash_transfer(hlist_head *list, hlist_head *ndsttable, hlist_head *nsrctable,
			       hlist_head *nspitable, unsigned nhashmask)
{
	while (list->first) {
		xfrm_state *x = container_of(list->first, xfrm_state, bydst);
		hlist_del(&x->bydst);
		hlist_del(&x->bysrc);
		hlist_add_head(&x->bydst,
			       ndsttable + __xfrm_dst_hash(&x->id.daddr, &x->props.saddr, x->props.reqid,
							   x->props.family, nhashmask));
		hlist_add_head(&x->bysrc,
			       nsrctable + __xfrm_src_hash(&x->id.daddr, &x->props.saddr, x->props.family, nhashmask));
		// byspi is linked only while the SPI is nonzero, so a state without one has no link to
		// move.
		if (x->id.spi) {
			hlist_del(&x->byspi);
			hlist_add_head(&x->byspi, nspitable + __xfrm_spi_hash(&x->id.daddr, x->id.spi, x->id.proto,
									      x->props.family, nhashmask));
		}
	}
}

static void xfrm_hash_resize(work_item *work)
{
	xfrm_state_tables *t = container_of(work, xfrm_state_tables, state_hash_work);
	// Resizes run one at a time. The mask changes only under this mutex once the namespace is set
	// up, so it can be read here before software interrupts are masked.
	guard<mutex_held> m(&hash_resize_mutex);

	unsigned nsize = (t->state_hmask + 1) * 2 * sizeof(hlist_head);
	// Allocated before the mask is taken, because GFP_KERNEL may sleep. If any of the three fails,
	// the ones already obtained are freed and the old tables simply stay in use; a later insertion
	// can schedule another attempt.
	hlist_head *ndst = xfrm_hash_alloc(nsize);
	hlist_head *nsrc = ndst ? xfrm_hash_alloc(nsize) : nullptr;
	hlist_head *nspi = nsrc ? xfrm_hash_alloc(nsize) : nullptr;
	if (!nspi) {
		if (nsrc)
			xfrm_hash_free(nsrc, nsize);
		if (ndst)
			xfrm_hash_free(ndst, nsize);
		return;
	}

	hlist_head *odst, *osrc, *ospi;
	unsigned osize;
	{
		guard<bh_disabled> g;
		// Doubles the chain count: mask 7 means 8 chains, so the new mask is 8 * 2 - 1 = 15.
		unsigned nhashmask = (t->state_hmask + 1) * 2 - 1;
		// i is signed so that the loop can end after chain 0; an unsigned index would wrap and
		// never fall below zero.
		for (int i = t->state_hmask; i >= 0; i--)
			xfrm_hash_transfer(t->state_bydst + i, ndst, nsrc, nspi, nhashmask);
		// Pointers and mask are swapped in the same masked section as the transfer, so no lookup
		// can pair the new mask with an old table. osize has to be taken before the mask changes,
		// or the old tables would be freed with the wrong size.
		odst = t->state_bydst;
		osrc = t->state_bysrc;
		ospi = t->state_byspi;
		osize = (t->state_hmask + 1) * sizeof(hlist_head);
		t->state_bydst = ndst;
		t->state_bysrc = nsrc;
		t->state_byspi = nspi;
		t->state_hmask = nhashmask;
	}
	xfrm_hash_free(odst, osize);
	xfrm_hash_free(osrc, osize);
	xfrm_hash_free(ospi, osize);
}

/* The growth rule, after a state went to the head of a by-destination chain. */
static void xfrm_hash_grow_check(net *net, bool have_hash_collision)
{
	xfrm_state_tables *t = tables(net);
	// Grows only when the new state shares its chain and there are more states than the mask. With
	// 8 chains that is from the eighth state on (8 > 7), counted after the caller's increment.
	// Doubling stops once the chain count reaches xfrm_state_hashmax. Scheduling the work again
	// while it is still pending does nothing.
	if (have_hash_collision && (t->state_hmask + 1) < xfrm_state_hashmax && t->state_num > t->state_hmask)
		schedule_work(&t->state_hash_work);
}

/* ---- Life and death ---- */

static hrtimer_restart xfrm_timer_handler(hrtimer *me);

// Returns a state with one reference, owned by the caller and not yet in any table. GFP_ATOMIC is
// needed because xfrm_state_find and __find_acq_core call this with software interrupts masked.
// Neither timer is started here.
xfrm_state *xfrm_state_alloc(net *net)
{
	auto *x = (xfrm_state *)kmalloc(sizeof(xfrm_state), GFP_ATOMIC | __GFP_ZERO);
	if (!x)
		return nullptr;
	x->xs_net = net;
	x->refcnt = 1;
	x->tunnel_users = 0;
	INIT_LIST_HEAD(&x->km.all);
	INIT_HLIST_NODE(&x->bydst);
	INIT_HLIST_NODE(&x->bysrc);
	INIT_HLIST_NODE(&x->byspi);
	tasklet_hrtimer_init(&x->mtimer, xfrm_timer_handler, CLOCK_REALTIME, HRTIMER_MODE_ABS);
	setup_timer(&x->rtimer, xfrm_replay_timer_handler, (unsigned long)x);
	x->curlft.add_time = get_seconds();
	// All ones stands for no limit, so that xfrm_state_check_expire does not expire a state for
	// which no byte or packet limits were set; zero would expire it on first use.
	x->lft.soft_byte_limit = ~0ull;
	x->lft.soft_packet_limit = ~0ull;
	x->lft.hard_byte_limit = ~0ull;
	x->lft.hard_packet_limit = ~0ull;
	x->replay_maxage = 0;
	x->replay_maxdiff = 0;
	x->inner_mode = nullptr;
	x->inner_mode_iaf = nullptr;
	return x;
}

static void xfrm_state_gc_destroy(xfrm_state *x)
{
	// Both timers must be stopped before anything is freed, because their handlers use the state.
	// The cancels may wait for a running handler, which is one reason this runs from a work item.
	tasklet_hrtimer_cancel(&x->mtimer);
	del_timer_sync(&x->rtimer);
	kfree(x->aalg);
	kfree(x->ealg);
	kfree(x->calg);
	kfree(x->aead);
	kfree(x->encap);
	kfree(x->coaddr);
	kfree(x->replay_esn);
	kfree(x->preplay_esn);
	if (x->inner_mode)
		xfrm_put_mode(x->inner_mode);
	if (x->inner_mode_iaf)
		xfrm_put_mode(x->inner_mode_iaf);
	if (x->outer_mode)
		xfrm_put_mode(x->outer_mode);
	if (x->type) {
		// The destructor belongs to the type's module, so the module reference is given back only
		// after the call.
		if (x->type->destructor)
			x->type->destructor(x);
		module_put(x->type->owner);
	}
	kfree(x);
}

static void xfrm_state_gc_task(work_item *work)
{
	xfrm_state_tables *t = container_of(work, xfrm_state_tables, state_gc_work);
	hlist_head gc_list;
	{
		guard<bh_disabled> g;
		// Takes the whole list in one step, so that the slow destruction runs with software
		// interrupts enabled and states queued meanwhile land on a fresh list.
		gc_list.first = t->state_gc_list.first;
		if (gc_list.first)
			gc_list.first->pprev = &gc_list.first;
		t->state_gc_list.first = nullptr;
	}
	while (gc_list.first) {
		xfrm_state *x = container_of(gc_list.first, xfrm_state, bydst);
		hlist_del(&x->bydst);
		xfrm_state_gc_destroy(x);
	}
	wake_up(&t->km_waitq);
}

void __xfrm_state_destroy(xfrm_state *x)
{
	WARN_ON(x->km.state != XFRM_STATE_DEAD);
	xfrm_state_tables *t = tables(x->xs_net);
	{
		guard<bh_disabled> g;
		// Reuses the bydst link, which is free by now: the state has either been unlinked by
		// __xfrm_state_delete or was never in a table.
		hlist_add_head(&x->bydst, &t->state_gc_list);
	}
	schedule_work(&t->state_gc_work);
}

// Only the first call does the work; later ones find the state dead and return -ESRCH, so the
// tables' reference is dropped exactly once. The caller must keep software interrupts masked,
// since the check and the change of state happen before the inner guard.
int __xfrm_state_delete(xfrm_state *x)
{
	if (x->km.state == XFRM_STATE_DEAD)
		return -ESRCH;
	xfrm_state_tables *t = tables(x->xs_net);
	x->km.state = XFRM_STATE_DEAD;
	{
		guard<bh_disabled> g;
		list_del(&x->km.all);
		hlist_del(&x->bydst);
		hlist_del(&x->bysrc);
		if (x->id.spi)
			hlist_del(&x->byspi);
		t->state_num--;
	}
	/* The tables' reference; the caller still holds one of its own. */
	xfrm_state_put(x);
	return 0;
}

int xfrm_state_delete(xfrm_state *x)
{
	guard<bh_disabled> g;
	return __xfrm_state_delete(x);
}

int xfrm_state_flush(net *net, u8 proto, void *)
{
	xfrm_state_tables *t = tables(net);
	int cnt = 0;
	local_bh_disable();
	for (unsigned i = 0; i <= t->state_hmask; i++) {
	restart:
		for_each_in_chain(x, t->state_bydst + i, bydst) {
			if (xfrm_state_kern(x) || !xfrm_id_proto_match(x->id.proto, proto))
				continue;
			// The reference keeps x in memory while software interrupts are enabled, when its
			// timer or another path could delete it first. In that case xfrm_state_delete fails
			// and the state is not counted here.
			xfrm_state_hold(x);
			local_bh_enable();
			if (xfrm_state_delete(x) == 0)
				cnt++;
			xfrm_state_put(x);
			local_bh_disable();
			// The chain may have changed while unmasked and x has left it, so x's link cannot be
			// followed further. The scan starts again at the head of the same chain; it ends
			// because each round removes a matching state.
			goto restart;
		}
	}
	local_bh_enable();
	wake_up(&t->km_waitq);
	// Success means that this call itself deleted at least one state; kernel-owned states are
	// skipped and do not count.
	return cnt ? 0 : -ESRCH;
}

void xfrm_sad_getinfo(net *net, xfrm_sad_info *si)
{
	xfrm_state_tables *t = tables(net);
	guard<bh_disabled> g;
	si->sadcnt = t->state_num;
	si->sadhcnt = t->state_hmask;
	si->sadhmcnt = xfrm_state_hashmax;
}

/* ---- Lookups ---- */

static xfrm_state *__xfrm_state_lookup(net *net, u32 mark, const xfrm_address_t *daddr, __be32 spi, u8 proto,
				       unsigned short family)
{
	xfrm_state_tables *t = tables(net);
	for_each_in_chain(x, t->state_byspi + xfrm_spi_hash(net, daddr, spi, proto, family), byspi) {
		// Different keys can share a chain, so the full key is compared after hashing. The mark is
		// not part of the hash: states equal in all else but with different marks lie on one
		// chain, and the first that accepts the mark wins.
		if (x->props.family != family || x->id.spi != spi || x->id.proto != proto ||
		    !xfrm_addr_equal(&x->id.daddr, daddr, family))
			continue;
		if (!mark_accepts(x, mark))
			continue;
		xfrm_state_hold(x);
		return x;
	}
	return nullptr;
}

static xfrm_state *__xfrm_state_lookup_byaddr(net *net, u32 mark, const xfrm_address_t *daddr,
					      const xfrm_address_t *saddr, u8 proto, unsigned short family)
{
	xfrm_state_tables *t = tables(net);
	for_each_in_chain(x, t->state_bysrc + xfrm_src_hash(net, daddr, saddr, family), bysrc) {
		// Both addresses must match exactly here; unlike xfrm_state_addr_check, a wildcard source
		// gets no special treatment.
		if (x->props.family != family || x->id.proto != proto ||
		    !xfrm_addr_equal(&x->id.daddr, daddr, family) || !xfrm_addr_equal(&x->props.saddr, saddr, family))
			continue;
		if (!mark_accepts(x, mark))
			continue;
		xfrm_state_hold(x);
		return x;
	}
	return nullptr;
}

// Decides which key identifies a state in xfrm_state_add and xfrm_state_update: the SPI for
// protocols that match, the address pair for the others.
static bool keyed_by_spi(u8 proto) { return xfrm_id_proto_match(proto, XFRM_PROTO_ANY_IPSEC); }

/* The state equal to x, by SPI or by addresses as its protocol decides; held. */
static xfrm_state *__xfrm_state_locate(xfrm_state *x, bool use_spi, unsigned short family)
{
	net *net = x->xs_net;
	u32 mark = x->mark.v & x->mark.m;
	if (use_spi)
		return __xfrm_state_lookup(net, mark, &x->id.daddr, x->id.spi, x->id.proto, family);
	return __xfrm_state_lookup_byaddr(net, mark, &x->id.daddr, &x->props.saddr, x->id.proto, family);
}

xfrm_state *xfrm_state_lookup(net *net, u32 mark, const xfrm_address_t *daddr, __be32 spi, u8 proto,
			      unsigned short family)
{
	guard<bh_disabled> g;
	return __xfrm_state_lookup(net, mark, daddr, spi, proto, family);
}

xfrm_state *xfrm_state_lookup_byaddr(net *net, u32 mark, const xfrm_address_t *daddr,
				     const xfrm_address_t *saddr, u8 proto, unsigned short family)
{
	guard<bh_disabled> g;
	return __xfrm_state_lookup_byaddr(net, mark, daddr, saddr, proto, family);
}

// Searches only the chain of the exact address pair and accepts only valid states. It never asks a
// key manager, so a miss creates nothing, in contrast to xfrm_state_find.
xfrm_state *xfrm_stateonly_find(net *net, u32 mark, const xfrm_address_t *daddr, const xfrm_address_t *saddr,
				unsigned short family, u8 mode, u8 proto, u32 reqid)
{
	xfrm_state_tables *t = tables(net);
	guard<bh_disabled> g;
	for_each_in_chain(x, t->state_bydst + xfrm_dst_hash(net, daddr, saddr, reqid, family), bydst) {
		if (x->props.family == family && x->props.reqid == reqid && mark_accepts(x, mark) &&
		    !(x->props.flags & XFRM_STATE_WILDRECV) && xfrm_state_addr_check(x, daddr, saddr, family) &&
		    mode == x->props.mode && proto == x->id.proto && x->km.state == XFRM_STATE_VALID) {
			xfrm_state_hold(x);
			return x;
		}
	}
	return nullptr;
}

static void start_timer_seconds(xfrm_state *x, long secs)
{
	tasklet_hrtimer_start(&x->mtimer, ktime_set(secs, 0), HRTIMER_MODE_REL);
}

/* Links x at the heads of its chains (the state lock held). */
static void __xfrm_state_insert(xfrm_state *x)
{
	net *net = x->xs_net;
	xfrm_state_tables *t = tables(net);
	// No reference is taken: one that the caller holds passes to the tables, and
	// __xfrm_state_delete later puts it. A caller that goes on using x needs another of its own.
	list_add(&x->km.all, &t->state_all);
	unsigned h = xfrm_dst_hash(net, &x->id.daddr, &x->props.saddr, x->props.reqid, x->props.family);
	hlist_add_head(&x->bydst, t->state_bydst + h);
	h = xfrm_src_hash(net, &x->id.daddr, &x->props.saddr, x->props.family);
	hlist_add_head(&x->bysrc, t->state_bysrc + h);
	if (x->id.spi) {
		h = xfrm_spi_hash(net, &x->id.daddr, x->id.spi, x->id.proto, x->props.family);
		hlist_add_head(&x->byspi, t->state_byspi + h);
	}
	// The first timer run comes after one second whatever the lifetimes are; xfrm_timer_handler
	// then works out the real deadlines and arms itself for the nearest.
	start_timer_seconds(x, 1);
	if (x->replay_maxage)
		mod_timer(&x->rtimer, jiffies + x->replay_maxage);
	wake_up(&t->km_waitq);
	t->state_num++;
	// x now heads its chain, so a non-null next means the chain already had a member: that is the
	// collision.
	xfrm_hash_grow_check(net, x->bydst.next != nullptr);
}

/* Siblings of n (same family, request id, mark and addresses) get a new generation. */
static void __xfrm_state_bump_genids(xfrm_state *xnew)
{
	net *net = xnew->xs_net;
	unsigned short family = xnew->props.family;
	u32 reqid = xnew->props.reqid;
	unsigned h = xfrm_dst_hash(net, &xnew->id.daddr, &xnew->props.saddr, reqid, family);
	u32 mark = xnew->mark.v & xnew->mark.m;
	for_each_in_chain(x, tables(net)->state_bydst + h, bydst) {
		if (x->props.family == family && x->props.reqid == reqid && mark_accepts(x, mark) &&
		    xfrm_addr_equal(&x->id.daddr, &xnew->id.daddr, family) &&
		    xfrm_addr_equal(&x->props.saddr, &xnew->props.saddr, family))
			x->genid++;
	}
}

void xfrm_state_insert(xfrm_state *x)
{
	guard<bh_disabled> g;
	// Bumped before x is linked, so that x keeps its own generation and only the siblings already
	// present change.
	__xfrm_state_bump_genids(x);
	__xfrm_state_insert(x);
}

/* A larval state for the pair, found or (with create) made; held. The state lock is held. */
static xfrm_state *__find_acq_core(net *net, const xfrm_mark *m, unsigned short family, u8 mode, u32 reqid,
				   u8 proto, const xfrm_address_t *daddr, const xfrm_address_t *saddr, int create)
{
	xfrm_state_tables *t = tables(net);
	unsigned h = xfrm_dst_hash(net, daddr, saddr, reqid, family);
	u32 mark = m->v & m->m;
	for_each_in_chain(x, t->state_bydst + h, bydst) {
		// Only a larval state still without an SPI matches. Once xfrm_alloc_spi has given it one,
		// this search no longer finds it, though xfrm_find_acq_byseq still can.
		if (x->props.reqid != reqid || x->props.mode != mode || x->props.family != family ||
		    x->km.state != XFRM_STATE_ACQ || x->id.spi != 0 || x->id.proto != proto ||
		    (mark & x->mark.m) != x->mark.v || !xfrm_addr_equal(&x->id.daddr, daddr, family) ||
		    !xfrm_addr_equal(&x->props.saddr, saddr, family))
			continue;
		xfrm_state_hold(x);
		return x;
	}
	if (!create)
		return nullptr;

	xfrm_state *x = xfrm_state_alloc(net);
	if (!x)
		return nullptr;
	switch (family) {
	case AF_INET:
		x->sel.daddr.a4 = daddr->a4;
		x->sel.saddr.a4 = saddr->a4;
		// Full prefix lengths make the temporary selector cover just this one pair of hosts.
		x->sel.prefixlen_d = 32;
		x->sel.prefixlen_s = 32;
		x->props.saddr.a4 = saddr->a4;
		x->id.daddr.a4 = daddr->a4;
		break;
	case AF_INET6:
		x->sel.daddr = *daddr;
		x->sel.saddr = *saddr;
		x->sel.prefixlen_d = 128;
		x->sel.prefixlen_s = 128;
		x->props.saddr = *saddr;
		x->id.daddr = *daddr;
		break;
	}
	x->km.state = XFRM_STATE_ACQ;
	x->id.proto = proto;
	x->props.family = family;
	x->props.mode = mode;
	x->props.reqid = reqid;
	x->mark.v = m->v;
	x->mark.m = m->m;
	x->lft.hard_add_expires_seconds = xfrm_pernet(net)->sysctl_acq_expires;
	// A new state leaves here with two references: the one from allocation goes to the tables and
	// this one to the caller. A found state was held above in the same way.
	xfrm_state_hold(x);
	start_timer_seconds(x, xfrm_pernet(net)->sysctl_acq_expires);
	list_add(&x->km.all, &t->state_all);
	hlist_add_head(&x->bydst, t->state_bydst + h);
	// There is no by-SPI link, because the SPI is still 0; xfrm_alloc_spi adds that link when it
	// assigns one.
	hlist_add_head(&x->bysrc, t->state_bysrc + xfrm_src_hash(net, daddr, saddr, family));
	t->state_num++;
	xfrm_hash_grow_check(net, x->bydst.next != nullptr);
	return x;
}

xfrm_state *xfrm_find_acq(net *net, const xfrm_mark *mark, u8 mode, u32 reqid, u8 proto,
			  const xfrm_address_t *daddr, const xfrm_address_t *saddr, int create, unsigned short family)
{
	guard<bh_disabled> g;
	return __find_acq_core(net, mark, family, mode, reqid, proto, daddr, saddr, create);
}

static xfrm_state *__xfrm_find_acq_byseq(net *net, u32 mark, u32 seq)
{
	xfrm_state_tables *t = tables(net);
	// The sequence number is in no hash, so every by-destination chain is scanned; the cost grows
	// with the whole table.
	for (unsigned i = 0; i <= t->state_hmask; i++) {
		for_each_in_chain(x, t->state_bydst + i, bydst) {
			if (x->km.seq == seq && mark_accepts(x, mark) && x->km.state == XFRM_STATE_ACQ) {
				xfrm_state_hold(x);
				return x;
			}
		}
	}
	return nullptr;
}

xfrm_state *xfrm_find_acq_byseq(net *net, u32 mark, u32 seq)
{
	guard<bh_disabled> g;
	return __xfrm_find_acq_byseq(net, mark, seq);
}

u32 xfrm_get_acqseq()
{
	u32 res;
	// Skips 0 when the counter wraps, because xfrm_state_add reads a km.seq of 0 as "no request to
	// match".
	do
		res = __atomic_add_fetch(&acqseq, 1, __ATOMIC_RELAXED);
	while (!res);
	return res;
}

// Adds x unless an equal state exists, and retires the larval state it answers. Search and
// insertion share one masked section, so two equal states cannot both get in. On -EEXIST x is
// untouched and still belongs to the caller.
int xfrm_state_add(xfrm_state *x)
{
	net *net = x->xs_net;
	unsigned short family = x->props.family;
	bool use_spi = keyed_by_spi(x->id.proto);
	xfrm_state *x1 = nullptr, *to_put = nullptr;
	int err = 0;
	{
		guard<bh_disabled> g;
		if ((to_put = __xfrm_state_locate(x, use_spi, family)) != nullptr) {
			err = -EEXIST;
		} else {
			if (use_spi && x->km.seq) {
				x1 = __xfrm_find_acq_byseq(net, x->mark.v & x->mark.m, x->km.seq);
				// A sequence number alone is not trusted: if the larval state is for another
				// protocol or destination, it is only put again, and the search by addresses below
				// gets its turn.
				if (x1 && (x1->id.proto != x->id.proto ||
					   !xfrm_addr_equal(&x1->id.daddr, &x->id.daddr, family))) {
					to_put = x1;
					x1 = nullptr;
				}
			}
			if (use_spi && !x1)
				x1 = __find_acq_core(net, &x->mark, family, x->props.mode, x->props.reqid, x->id.proto,
						     &x->id.daddr, &x->props.saddr, 0);
			__xfrm_state_bump_genids(x);
			__xfrm_state_insert(x);
		}
	}
	// The larval state goes only after x is in the tables, so an output lookup does not find a gap
	// between the two and start another acquire. Both the delete and the put are needed: one drops
	// the tables' reference, the other that of the search.
	if (x1) {
		xfrm_state_delete(x1);
		xfrm_state_put(x1);
	}
	if (to_put)
		xfrm_state_put(to_put);
	return err;
}

// Three outcomes: a kernel-owned state is refused with -EEXIST, a larval one is replaced by x, and
// an established one takes over x's parameters while x itself is discarded. With no match the
// result is -ESRCH.
int xfrm_state_update(xfrm_state *x)
{
	bool use_spi = keyed_by_spi(x->id.proto);
	xfrm_state *x1, *to_put = nullptr;
	int err;
	{
		guard<bh_disabled> g;
		x1 = __xfrm_state_locate(x, use_spi, x->props.family);
		if (!x1)
			return -ESRCH;
		if (xfrm_state_kern(x1)) {
			to_put = x1;
			x1 = nullptr;
			err = -EEXIST;
		} else if (x1->km.state == XFRM_STATE_ACQ) {
			// x takes the larval state's place and one of its references passes to the tables, as
			// in xfrm_state_add; x1 is deleted further down.
			__xfrm_state_insert(x);
			err = 0;
		} else {
			err = 1; /* an established state: merged below */
		}
	}
	if (to_put) {
		xfrm_state_put(to_put);
		return err;
	}
	if (err == 0) {
		xfrm_state_delete(x1);
		xfrm_state_put(x1);
		return 0;
	}

	err = -EINVAL;
	{
		guard<bh_disabled> g;
		// Checked again because the mask was dropped after the search and x1 may have expired or
		// been deleted since. Then -EINVAL is returned and x is left alone.
		if (x1->km.state == XFRM_STATE_VALID) {
			if (x->encap && x1->encap)
				memcpy(x1->encap, x->encap, sizeof(*x1->encap));
			if (x->coaddr && x1->coaddr)
				memcpy(x1->coaddr, x->coaddr, sizeof(*x1->coaddr));
			if (!use_spi && memcmp(&x1->sel, &x->sel, sizeof(x1->sel)))
				memcpy(&x1->sel, &x->sel, sizeof(x1->sel));
			// New limits need a new evaluation: clearing dying allows another soft notice, the
			// timer is restarted to compute fresh deadlines, and a state already in use has its
			// byte and packet counts checked at once.
			memcpy(&x1->lft, &x->lft, sizeof(x1->lft));
			x1->km.dying = 0;
			start_timer_seconds(x1, 1);
			if (x1->curlft.use_time)
				xfrm_state_check_expire(x1);
			err = 0;
			// x was never linked, so it is marked dead by hand and the reference that would have
			// gone to the tables is dropped here.
			x->km.state = XFRM_STATE_DEAD;
			/* The caller holds another reference: this one never destroys. */
			__atomic_sub_fetch(&x->refcnt, 1, __ATOMIC_RELAXED);
		}
	}
	xfrm_state_put(x1);
	return err;
}

/* ---- The output path's search ---- */

xfrm_state *xfrm_state_find(const xfrm_address_t *daddr, const xfrm_address_t *saddr, const void *fl,
			    xfrm_policy_template *tmpl, xfrm_policy *pol, int *err, unsigned short family)
{
	static const xfrm_address_t saddr_wildcard = {};
	net *net = pol->xp_net;
	xfrm_state_tables *t = tables(net);
	u32 mark = pol->mark.v & pol->mark.m;
	unsigned short encap_family = tmpl->encap_family;
	xfrm_state *x = nullptr, *best = nullptr;
	int acquire_in_progress = 0;
	int error = 0;

	guard<bh_disabled> g;
	/* Both chains are checked against the flow's own source: in the wildcard
	 * chain a state for another source must not be taken. */
	auto consider = [&](unsigned h) {
		for_each_in_chain(c, t->state_bydst + h, bydst) {
			if (c->props.family != encap_family || c->props.reqid != tmpl->reqid || !mark_accepts(c, mark) ||
			    (c->props.flags & XFRM_STATE_WILDRECV) || !xfrm_state_addr_check(c, daddr, saddr, encap_family) ||
			    tmpl->mode != c->props.mode || tmpl->id.proto != c->id.proto ||
			    (tmpl->id.spi && tmpl->id.spi != c->id.spi))
				continue;
			switch (c->km.state) {
			case XFRM_STATE_VALID:
				if (c->sel.family && !xfrm_selector_match(&c->sel, fl, c->sel.family))
					break;
				// A state that is not dying beats a dying one; among equals the later add time
				// wins. A state added at 100 and still fresh is preferred to a dying one added at
				// 200. On equal times the first one met stays.
				if (!best || (best->km.dying && !c->km.dying) ||
				    (best->km.dying == c->km.dying && best->curlft.add_time < c->curlft.add_time))
					best = c;
				break;
			case XFRM_STATE_ACQ:
				// Remembered so that no second request is sent for the same traffic; without a
				// usable state the caller gets -EAGAIN.
				acquire_in_progress = 1;
				break;
			case XFRM_STATE_ERROR:
			case XFRM_STATE_EXPIRED:
				// A failed state counts against the flow only if its selector is set and matches.
				// The error matters only if no valid state is found, since best is used first.
				if (c->sel.family && xfrm_selector_match(&c->sel, fl, c->sel.family))
					error = -ESRCH;
				break;
			}
		}
	};
	unsigned h = xfrm_dst_hash(net, daddr, saddr, tmpl->reqid, encap_family);
	consider(h);
	// States with a wildcard source hash to another chain, so they need a second pass; it is
	// skipped when the exact pair gave a result.
	if (!best)
		consider(xfrm_dst_hash(net, daddr, &saddr_wildcard, tmpl->reqid, encap_family));

	x = best;
	if (!x && !error && !acquire_in_progress) {
		xfrm_state *x0;
		// The template names an SPI and a state with it exists, but the search above did not
		// accept that state. Asking for a new one would clash with it, so the answer is -EEXIST.
		if (tmpl->id.spi &&
		    (x0 = __xfrm_state_lookup(net, mark, daddr, tmpl->id.spi, tmpl->id.proto, encap_family)) != nullptr) {
			xfrm_state_put(x0);
			error = -EEXIST;
			goto out;
		}
		x = xfrm_state_alloc(net);
		if (!x) {
			error = -ENOMEM;
			goto out;
		}
		/* The temporary selector from the flow, the identity from the template. */
		if (xfrm_state_family *afinfo = xfrm_state_get_afinfo(family)) {
			// The selector describes the flow and so uses the flow's family, while the identity
			// uses the template's. For IPv6 traffic in an IPv4 tunnel two handlers are needed, and
			// each get is paired with its own put.
			afinfo->init_tempsel(&x->sel, fl);
			if (encap_family != family) {
				xfrm_state_put_afinfo(afinfo);
				afinfo = xfrm_state_get_afinfo(encap_family);
			}
			if (afinfo) {
				afinfo->init_temprop(x, tmpl, daddr, saddr);
				xfrm_state_put_afinfo(afinfo);
			}
		}
		x->mark.v = pol->mark.v;
		x->mark.m = pol->mark.m;
		// The key managers are asked before x is linked, so a refusal has nothing to undo in the
		// tables.
		if (km_query(x, tmpl, pol) == 0) {
			x->km.state = XFRM_STATE_ACQ;
			list_add(&x->km.all, &t->state_all);
			// h still holds the chain of the exact address pair, even if the wildcard chain was
			// searched too, so the next packet of the flow finds this state in the first pass.
			hlist_add_head(&x->bydst, t->state_bydst + h);
			h = xfrm_src_hash(net, daddr, saddr, encap_family);
			hlist_add_head(&x->bysrc, t->state_bysrc + h);
			if (x->id.spi) {
				h = xfrm_spi_hash(net, &x->id.daddr, x->id.spi, x->id.proto, encap_family);
				hlist_add_head(&x->byspi, t->state_byspi + h);
			}
			x->lft.hard_add_expires_seconds = xfrm_pernet(net)->sysctl_acq_expires;
			start_timer_seconds(x, xfrm_pernet(net)->sysctl_acq_expires);
			t->state_num++;
			xfrm_hash_grow_check(net, x->bydst.next != nullptr);
		} else {
			// Marked dead first because __xfrm_state_destroy warns about any other state, and this
			// put drops the only reference.
			x->km.state = XFRM_STATE_DEAD;
			xfrm_state_put(x);
			x = nullptr;
			error = -ESRCH;
		}
	}
out:
	// The caller's own reference, for a found state and a new one alike; the one from allocation
	// belongs to the tables. *err is written only when null is returned.
	if (x)
		xfrm_state_hold(x);
	else
		*err = acquire_in_progress ? -EAGAIN : error;
	return x;
}

/* ---- SPIs, lifetimes, sizes ---- */

int xfrm_alloc_spi(xfrm_state *x, u32 low, u32 high)
{
	net *net = x->xs_net;
	u32 mark = x->mark.v & x->mark.m;
	guard<bh_disabled> g;
	if (x->km.state == XFRM_STATE_DEAD)
		return -ENOENT;
	if (x->id.spi)
		return 0;

	__be32 spi = 0;
	/* 0 means "no SPI": never a candidate. */
	auto is_free = [&](u32 candidate) {
		if (!candidate)
			return false;
		xfrm_state *x0 = __xfrm_state_lookup(net, mark, &x->id.daddr, htonl(candidate), x->id.proto,
						     x->props.family);
		if (x0)
			xfrm_state_put(x0);
		return x0 == nullptr;
	};
	if (low == high) {
		if (is_free(low))
			spi = htonl(low);
	} else if (low < high) {
		/* A range of all 2^32 values has size 0 here: nothing is drawn. */
		u32 n = high - low + 1;
		// Draws at random, at most as many times as the range has values: 0x100 to 0x1ff gives n =
		// 0x100 and up to 256 draws. Values can repeat, so -ENOENT does not prove that the range
		// is full.
		for (u32 i = 0; i < n; i++) {
			u32 val = low + prandom_u32() % n;
			if (is_free(val)) {
				spi = htonl(val);
				break;
			}
		}
	}
	if (!spi)
		return -ENOENT;
	x->id.spi = spi;
	unsigned h = xfrm_spi_hash(net, &x->id.daddr, spi, x->id.proto, x->props.family);
	hlist_add_head(&x->byspi, tables(net)->state_byspi + h);
	return 0;
}

int xfrm_state_check_expire(xfrm_state *x)
{
	// Stamps the first use, from which the timer counts the use-based lifetimes.
	if (!x->curlft.use_time)
		x->curlft.use_time = get_seconds();
	if (x->curlft.bytes >= x->lft.hard_byte_limit || x->curlft.packets >= x->lft.hard_packet_limit) {
		x->km.state = XFRM_STATE_EXPIRED;
		// Fires the timer at once instead of deleting here: the handler sees the expired state,
		// removes it and sends the hard notice.
		tasklet_hrtimer_start(&x->mtimer, ktime_set(0, 0), HRTIMER_MODE_REL);
		return -EINVAL;
	}
	// dying makes the soft notice a single event, shared with the timer; the state stays usable
	// and 0 is returned.
	if (!x->km.dying &&
	    (x->curlft.bytes >= x->lft.soft_byte_limit || x->curlft.packets >= x->lft.soft_packet_limit)) {
		x->km.dying = 1;
		km_state_expired(x, 0, 0);
	}
	return 0;
}

int xfrm_state_mtu(xfrm_state *x, int mtu)
{
	guard<bh_disabled> g;
	if (x->km.state == XFRM_STATE_VALID && x->type && x->type->get_mtu)
		return x->type->get_mtu(x, mtu);
	// Without a valid state or a size method of the type, only the fixed header length is
	// subtracted.
	return mtu - x->props.header_len;
}

void xfrm_state_delete_tunnel(xfrm_state *x)
{
	xfrm_state *t = x->tunnel;
	if (!t)
		return;
	// The count is read before this user's share is removed: at 2 the tunnel state is deleted from
	// the tables. The put below then returns x's own reference, and clearing the pointer makes a
	// repeated call harmless.
	if (__atomic_load_n(&t->tunnel_users, __ATOMIC_RELAXED) == 2)
		xfrm_state_delete(t);
	__atomic_sub_fetch(&t->tunnel_users, 1, __ATOMIC_RELAXED);
	xfrm_state_put(t);
	x->tunnel = nullptr;
}

/*
 * The lifetime timer. Times are wall-clock seconds and the soft add
 * expiry is remembered (XFRM_SOFT_EXPIRE, saved_tmo) so that a clock set
 * forward past it does not skip the soft notice and kill the state at
 * once: the add time is moved back instead.
 */
static hrtimer_restart xfrm_timer_handler(hrtimer *me)
{
	tasklet_hrtimer *thr = container_of(me, tasklet_hrtimer, timer);
	xfrm_state *x = container_of(thr, xfrm_state, mtimer);
	long now = (long)get_seconds();
	long next = LONG_MAX_SECONDS;
	int warn = 0;
	int err = 0;

	guard<bh_disabled> g;
	if (x->km.state == XFRM_STATE_DEAD)
		return HRTIMER_NORESTART;
	// Reached after a hard byte or packet limit, or at the end of the two seconds a larval state
	// is kept as expired.
	if (x->km.state == XFRM_STATE_EXPIRED)
		goto expired;
	if (x->lft.hard_add_expires_seconds) {
		long tmo = (long)(x->lft.hard_add_expires_seconds + x->curlft.add_time) - now;
		if (tmo <= 0) {
			if (x->xflags & XFRM_SOFT_EXPIRE) {
				// Example: soft 80, hard 100, added at 1000. At 1001 the soft expiry is 79 away
				// and saved. If the clock jumps to 2000, the add time becomes 2000 - 79 - 1 = 1920
				// and tmo 100 - 79 = 21. The soft test below then gives 80 + 1920 - 2000 = 0, so
				// the notice goes out now and the hard expiry follows 21 seconds later.
				x->curlft.add_time = now - x->saved_tmo - 1;
				tmo = (long)x->lft.hard_add_expires_seconds - x->saved_tmo;
			} else {
				goto expired;
			}
		}
		if (tmo < next)
			next = tmo;
	}
	if (x->lft.hard_use_expires_seconds) {
		// An unused state has use_time 0 and is counted from now, so its full use lifetime always
		// remains and it cannot expire this way before first use.
		long tmo = (long)(x->lft.hard_use_expires_seconds + (x->curlft.use_time ?: now)) - now;
		if (tmo <= 0)
			goto expired;
		if (tmo < next)
			next = tmo;
	}
	// The soft notice has already been sent, so only the hard deadlines still matter.
	if (x->km.dying)
		goto resched;
	if (x->lft.soft_add_expires_seconds) {
		long tmo = (long)(x->lft.soft_add_expires_seconds + x->curlft.add_time) - now;
		if (tmo <= 0) {
			warn = 1;
			// Once the notice is due the flag goes, so the next hard expiry is taken as real and
			// not as a clock jump.
			x->xflags &= ~XFRM_SOFT_EXPIRE;
		} else if (tmo < next) {
			next = tmo;
			x->xflags |= XFRM_SOFT_EXPIRE;
			x->saved_tmo = tmo;
		}
	}
	if (x->lft.soft_use_expires_seconds) {
		long tmo = (long)(x->lft.soft_use_expires_seconds + (x->curlft.use_time ?: now)) - now;
		if (tmo <= 0)
			warn = 1;
		else if (tmo < next)
			next = tmo;
	}
	x->km.dying = warn;
	if (warn)
		km_state_expired(x, 0, 0);
resched:
	if (next != LONG_MAX_SECONDS)
		start_timer_seconds(x, next);
	return HRTIMER_NORESTART;

expired:
	if (x->km.state == XFRM_STATE_ACQ && x->id.spi == 0) {
		// The next run finds the state expired rather than larval and deletes it. No notice goes
		// out then, as that needs an SPI.
		x->km.state = XFRM_STATE_EXPIRED;
		wake_up(&tables(x->xs_net)->km_waitq);
		start_timer_seconds(x, 2);
		return HRTIMER_NORESTART;
	}
	err = __xfrm_state_delete(x);
	// x is still readable although the delete may have dropped its last reference: freeing is left
	// to the garbage work, which first cancels this timer. err is nonzero if someone else had
	// already deleted the state, so the notice is not sent twice.
	if (!err && x->id.spi)
		km_state_expired(x, 1, 0);
	return HRTIMER_NORESTART;
}

void xfrm_replay_timer_handler(unsigned long data)
{
	auto *x = (xfrm_state *)data;
	guard<bh_disabled> g;
	if (x->km.state != XFRM_STATE_VALID)
		return;
	sock *nlsk = xfrm_pernet(x->xs_net)->nlsk;
	// With nobody listening the event is not built; the flag records that a timeout passed without
	// a notice.
	if (nlsk && netlink_has_listeners(nlsk, XFRM_GROUP_COUNTER_EVENTS))
		x->repl->notify(x, XFRM_REPLAY_TIMEOUT);
	else
		x->xflags |= XFRM_TIME_DEFER;
}

/* ---- Walks ---- */

static xfrm_state *walker_state(list_head *e) { return container_of(container_of(e, xfrm_state_walker, all), xfrm_state, km); }

void xfrm_state_walk_init(xfrm_state_walker *walk, u8 proto)
{
	INIT_LIST_HEAD(&walk->all);
	// The walker reuses the dying field to carry the protocol filter; xfrm_state_walk reads it
	// back from there.
	walk->dying = proto;
	walk->state = XFRM_STATE_DEAD;
	walk->seq = 0;
}

int xfrm_state_walk(net *net, xfrm_state_walker *walk, int (*func)(xfrm_state *, int, void *), void *data)
{
	xfrm_state_tables *t = tables(net);
	int err = 0;
	// A nonzero count with the walker off the list means that an earlier call reached the end, so
	// repeated calls stop here instead of starting over.
	if (walk->seq != 0 && list_empty(&walk->all))
		return 0;

	guard<bh_disabled> g;
	// An unlinked walker starts at the newest state, a linked one continues after its bookmark.
	// The next entry must be read before the walker is unlinked. States added during a pause go to
	// the front of the list and are not visited.
	list_head *pos = list_empty(&walk->all) ? t->state_all.next : walk->all.next;
	list_del_init(&walk->all);
	for (; pos != &t->state_all; pos = pos->next) {
		xfrm_state_walker *w = container_of(pos, xfrm_state_walker, all);
		// Dead states are off this list, so an entry marked dead is another walk's bookmark. It is
		// not embedded in a state and must not be converted to one.
		if (w->state == XFRM_STATE_DEAD)
			continue;
		xfrm_state *state = walker_state(pos);
		if (!xfrm_id_proto_match(state->id.proto, walk->dying))
			continue;
		err = func(state, walk->seq, data);
		if (err) {
			// The walker is parked just before the refused state, which the next call offers
			// again. If func fails on the third match, seq stays 2 and that state comes back with
			// 2.
			list_add_tail(&walk->all, pos);
			return err;
		}
		walk->seq++;
	}
	if (walk->seq == 0)
		return -ENOENT;
	return 0;
}

// Needed when a walk is given up midway: the walker is then still linked into the list of all
// states and must leave it before its memory goes away.
void xfrm_state_walk_done(xfrm_state_walker *walk)
{
	if (list_empty(&walk->all))
		return;
	guard<bh_disabled> g;
	list_del_init(&walk->all);
}

/* ---- Namespaces ---- */

int xfrm_state_init(net *net)
{
	xfrm_state_tables *t = tables(net);
	INIT_LIST_HEAD(&t->state_all);
	unsigned sz = XFRM_STATE_FIRST_CHAINS * sizeof(hlist_head);
	t->state_bydst = xfrm_hash_alloc(sz);
	t->state_bysrc = t->state_bydst ? xfrm_hash_alloc(sz) : nullptr;
	t->state_byspi = t->state_bysrc ? xfrm_hash_alloc(sz) : nullptr;
	if (!t->state_byspi) {
		if (t->state_bysrc)
			xfrm_hash_free(t->state_bysrc, sz);
		if (t->state_bydst)
			xfrm_hash_free(t->state_bydst, sz);
		return -ENOMEM;
	}
	t->state_hmask = XFRM_STATE_FIRST_CHAINS - 1;
	t->state_num = 0;
	INIT_WORK(&t->state_hash_work, xfrm_hash_resize);
	t->state_gc_list.first = nullptr;
	INIT_WORK(&t->state_gc_work, xfrm_state_gc_task);
	__init_waitqueue_head(&t->km_waitq, "&net->xfrm.km_waitq", nullptr);
	return 0;
}

void xfrm_state_fini(net *net)
{
	xfrm_state_tables *t = tables(net);
	// The order matters: a pending resize finishes first, so that it does not run after the tables
	// are freed. Then the states are deleted, and flushing the garbage work waits until those that
	// lost their last reference are destroyed.
	flush_work(&t->state_hash_work);
	xfrm_state_flush(net, XFRM_PROTO_ANY_IPSEC, nullptr);
	flush_work(&t->state_gc_work);
	// Warns if states are left, for instance kernel-owned ones, which the flush skips. The tables
	// are freed regardless.
	WARN_ON(!list_empty(&t->state_all));
	unsigned sz = (t->state_hmask + 1) * sizeof(hlist_head);
	WARN_ON(!hlist_empty(t->state_byspi));
	xfrm_hash_free(t->state_byspi, sz);
	WARN_ON(!hlist_empty(t->state_bysrc));
	xfrm_hash_free(t->state_bysrc, sz);
	WARN_ON(!hlist_empty(t->state_bydst));
	xfrm_hash_free(t->state_bydst, sz);
}
