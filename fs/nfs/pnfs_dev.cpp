/*
 * The device-ID cache: nodes that layout drivers embed in their own
 * device records, shared by every layout of one client and driver that
 * names the device. Lookups walk the chains without a lock; a node leaves
 * its chain before the cache drops its reference, one grace period later,
 * so a walker never steps onto a freed node.
 */
#include "pnfs.h"

#include <qarno/bitops.h>
#include <qarno/export.h>
#include <qarno/jiffies.h>
#include <qarno/string.h>

namespace {

// The chain depends on the device ID alone, so one chain can hold nodes of several clients and
// drivers, and a walk has to compare those fields itself.
hlist_head nfs4_deviceid_cache[NFS4_DEVICE_ID_HASH_SIZE];

nfs4_deviceid_node *node_of(hlist_node *n) { return container_of(n, nfs4_deviceid_node, node); }

// Returns the node without a reference: the caller has to take one, or unlink the node, before it
// can go away. A node whose count is already zero is passed over.
nfs4_deviceid_node *_lookup_deviceid(const pnfs_layoutdriver_type *ld, const nfs_client *clp,
				     const nfs4_deviceid *id, unsigned hash)
{
	for (hlist_node *n = rcu_dereference(nfs4_deviceid_cache[hash].first); n; n = rcu_dereference(n->next)) {
		nfs4_deviceid_node *d = node_of(n);
		if (d->ld == ld && d->nfs_client == clp && !memcmp(&d->deviceid, id, sizeof(*id)) &&
		    __atomic_load_n(&d->ref, __ATOMIC_RELAXED) != 0)
			return d;
	}
	return nullptr;
}

void get_node(nfs4_deviceid_node *d) { __atomic_add_fetch(&d->ref, 1, __ATOMIC_RELAXED); }

void _deviceid_purge_client(const nfs_client *clp, unsigned hash)
{
	hlist_head tmp = {};
	hlist_node *n = nfs4_deviceid_cache[hash].first;
	while (n) {
		hlist_node *next = n->next;
		nfs4_deviceid_node *d = node_of(n);
		if (d->nfs_client == clp && __atomic_load_n(&d->ref, __ATOMIC_RELAXED) != 0) {
			hlist_del_init(&d->node);
			hlist_add_head(&d->tmpnode, &tmp);
		}
		n = next;
	}
	if (hlist_empty(&tmp))
		return;
	// One grace period serves all the nodes gathered from this chain, and an empty gathering costs
	// no wait. The cache's references go only after it, since the last put frees the node.
	synchronize_sched();
	while (tmp.first) {
		nfs4_deviceid_node *d = container_of(tmp.first, nfs4_deviceid_node, tmpnode);
		hlist_del_init(&d->tmpnode);
		nfs4_put_deviceid_node(d);
	}
}

} // namespace

unsigned nfs4_deviceid_hash(const nfs4_deviceid *id)
{
	// The sum wraps in 32 bits. An ID of zero bytes but for a final 1 and 2 gives 1 * 37 + 2 = 39,
	// and 39 & 31 = 7 is its chain.
	u32 x = 0;
	for (unsigned char c : id->data)
		x = x * 37 + c;
	return x & (NFS4_DEVICE_ID_HASH_SIZE - 1);
}

void nfs4_init_deviceid_node(nfs4_deviceid_node *d, const pnfs_layoutdriver_type *ld, const nfs_client *clp,
			     const nfs4_deviceid *id)
{
	INIT_HLIST_NODE(&d->node);
	INIT_HLIST_NODE(&d->tmpnode);
	d->ld = ld;
	d->nfs_client = clp;
	d->flags = 0;
	d->timestamp_unavailable = 0;
	d->deviceid = *id;
	// The creator's reference, which becomes the cache's once nfs4_insert_deviceid_node links the
	// node.
	d->ref = 1;
}
EXPORT_SYMBOL(nfs4_init_deviceid_node);

nfs4_deviceid_node *nfs4_find_get_deviceid(const pnfs_layoutdriver_type *ld, const nfs_client *clp,
					   const nfs4_deviceid *id)
{
	rcu_read_lock();
	nfs4_deviceid_node *d = _lookup_deviceid(ld, clp, id, nfs4_deviceid_hash(id));
	if (d)
		get_node(d);
	rcu_read_unlock();
	return d;
}
EXPORT_SYMBOL(nfs4_find_get_deviceid);

// On a duplicate, the node already cached is returned with a new reference, and new_node stays
// unlinked with its count unchanged, still the caller's to dispose of. Otherwise a fresh node's
// count goes from 1 to 2: one for the cache, one for the caller.
nfs4_deviceid_node *nfs4_insert_deviceid_node(nfs4_deviceid_node *new_node)
{
	unsigned hash = nfs4_deviceid_hash(&new_node->deviceid);
	nfs4_deviceid_node *d = _lookup_deviceid(new_node->ld, new_node->nfs_client, &new_node->deviceid, hash);
	if (d) {
		get_node(d);
		return d;
	}
	hlist_add_head(&new_node->node, &nfs4_deviceid_cache[hash]);
	get_node(new_node);
	return new_node;
}
EXPORT_SYMBOL(nfs4_insert_deviceid_node);

bool nfs4_put_deviceid_node(nfs4_deviceid_node *d)
{
	if (__atomic_sub_fetch(&d->ref, 1, __ATOMIC_ACQ_REL) != 0)
		return false;
	d->ld->free_deviceid_node(d);
	return true;
}
EXPORT_SYMBOL(nfs4_put_deviceid_node);

void nfs4_delete_deviceid(const pnfs_layoutdriver_type *ld, const nfs_client *clp, const nfs4_deviceid *id)
{
	nfs4_deviceid_node *d = _lookup_deviceid(ld, clp, id, nfs4_deviceid_hash(id));
	if (!d)
		return;
	hlist_del_init(&d->node);
	synchronize_sched();
	nfs4_put_deviceid_node(d);
}
EXPORT_SYMBOL(nfs4_delete_deviceid);

void nfs4_mark_deviceid_unavailable(nfs4_deviceid_node *node)
{
	node->timestamp_unavailable = jiffies;
	set_bit(NFS_DEVICEID_UNAVAILABLE, &node->flags);
}
EXPORT_SYMBOL(nfs4_mark_deviceid_unavailable);

bool nfs4_test_deviceid_unavailable(nfs4_deviceid_node *node)
{
	if (!test_bit(NFS_DEVICEID_UNAVAILABLE, &node->flags))
		return false;
	// With a mark 30 s old, mark - start is 90 s, within the 120 s, so the device stays
	// unavailable. With one 130 s old the difference wraps to a huge number, and the bit is
	// cleared.
	unsigned long now = jiffies, start = now - PNFS_DEVICE_RETRY_TIMEOUT;
	/* start <= mark <= now, in wrapping jiffies */
	if (node->timestamp_unavailable - start <= now - start)
		return true;
	clear_bit(NFS_DEVICEID_UNAVAILABLE, &node->flags);
	return false;
}
EXPORT_SYMBOL(nfs4_test_deviceid_unavailable);

void nfs4_deviceid_purge_client(const nfs_client *clp)
{
	if (!(clp->cl_exchange_flags & EXCHGID4_FLAG_USE_PNFS_MDS))
		return;
	for (unsigned h = 0; h < NFS4_DEVICE_ID_HASH_SIZE; h++)
		_deviceid_purge_client(clp, h);
}

// The nodes stay in their chains, and the lookup does not test this bit: whoever gets such a node
// has to look at its flags.
void nfs4_deviceid_mark_client_invalid(nfs_client *clp)
{
	for (hlist_head &chain : nfs4_deviceid_cache)
		for (hlist_node *n = chain.first; n; n = n->next)
			if (node_of(n)->nfs_client == clp)
				set_bit(NFS_DEVICEID_INVALID, &node_of(n)->flags);
}
