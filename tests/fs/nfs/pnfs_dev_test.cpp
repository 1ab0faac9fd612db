/*
 * The device-ID cache with a test layout driver whose nodes count their
 * frees: chains by the hash of the ID, one node per driver, client and
 * ID, a racing insertion that finds the node already cached, deletion by
 * CB_NOTIFY_DEVICEID while a layout still holds the node, purges, and the
 * time-limited unavailable mark.
 */
#include "fs/nfs/callback.h"
#include "fs/nfs/pnfs.h"
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

int freed;
void free_node(nfs4_deviceid_node *d)
{
	freed++;
	kfree(d);
}

pnfs_layoutdriver_type drv_a = { .pnfs_tblid = {}, .id = 0x80000001, .name = "dev-a", .free_deviceid_node = free_node };
pnfs_layoutdriver_type drv_b = { .pnfs_tblid = {}, .id = 0x80000002, .name = "dev-b", .free_deviceid_node = free_node };

nfs4_deviceid id_of(unsigned char first, unsigned char last = 0)
{
	nfs4_deviceid id = {};
	id.data[0] = first;
	id.data[15] = last;
	return id;
}

nfs4_deviceid_node *make(const pnfs_layoutdriver_type *ld, const nfs_client *clp, const nfs4_deviceid &id)
{
	auto *d = static_cast<nfs4_deviceid_node *>(kmalloc(sizeof(nfs4_deviceid_node), GFP_KERNEL));
	nfs4_init_deviceid_node(d, ld, clp, &id);
	return d;
}

/* Looked up once and put back. */
bool cached(const pnfs_layoutdriver_type *ld, const nfs_client *clp, const nfs4_deviceid &id)
{
	nfs4_deviceid_node *d = nfs4_find_get_deviceid(ld, clp, &id);
	if (d)
		nfs4_put_deviceid_node(d);
	return d != nullptr;
}

} // namespace

KTEST(pnfs_dev, device_ids_hash_by_37_and_the_low_five_bits)
{
	/* x = x * 37 + byte over the 16 bytes: 37^15 mod 32 = 13 */
	const struct {
		nfs4_deviceid id;
		unsigned chain;
	} cases[] = { { id_of(0), 0 }, { id_of(1), 13 }, { id_of(0, 1), 1 }, { id_of(0, 33), 1 }, { id_of(2), 26 } };
	for (auto &c : cases)
		KT_EXPECT_EQ(nfs4_deviceid_hash(&c.id), c.chain);
}

KTEST(pnfs_dev, one_node_per_driver_client_and_id_and_a_racing_insert_gets_the_cached_one)
{
	nfs_client clp1 = {}, clp2 = {};
	clp1.cl_exchange_flags = clp2.cl_exchange_flags = EXCHGID4_FLAG_USE_PNFS_MDS;
	freed = 0;
	const nfs4_deviceid id = id_of(1);
	nfs4_deviceid_node *a1 = make(&drv_a, &clp1, id), *b1 = make(&drv_b, &clp1, id), *a2 = make(&drv_a, &clp2, id);
	KT_EXPECT_FALSE(cached(&drv_a, &clp1, id));
	/* inserted: the cache's reference and the caller's */
	KT_EXPECT_EQ((void *)nfs4_insert_deviceid_node(a1), (void *)a1);
	KT_EXPECT_EQ(a1->ref, 2);
	KT_EXPECT_EQ((void *)nfs4_insert_deviceid_node(b1), (void *)b1);
	KT_EXPECT_EQ((void *)nfs4_insert_deviceid_node(a2), (void *)a2);
	KT_EXPECT_EQ((void *)nfs4_find_get_deviceid(&drv_b, &clp1, &id), (void *)b1);
	nfs4_put_deviceid_node(b1);

	/* a second lookup that lost the race: the cached node, the new one left alone */
	nfs4_deviceid_node *late = make(&drv_a, &clp1, id);
	KT_EXPECT_EQ((void *)nfs4_insert_deviceid_node(late), (void *)a1);
	KT_EXPECT_EQ(a1->ref, 3);
	KT_EXPECT_EQ(late->ref, 1);
	KT_EXPECT_TRUE(nfs4_put_deviceid_node(late));
	KT_EXPECT_FALSE(nfs4_put_deviceid_node(a1));
	KT_EXPECT_EQ(freed, 1);

	/* the callers' references go; the cache keeps each node */
	KT_EXPECT_FALSE(nfs4_put_deviceid_node(a1));
	KT_EXPECT_FALSE(nfs4_put_deviceid_node(b1));
	KT_EXPECT_FALSE(nfs4_put_deviceid_node(a2));
	KT_EXPECT_TRUE(cached(&drv_a, &clp1, id) && cached(&drv_b, &clp1, id) && cached(&drv_a, &clp2, id));

	/* a purge of one client takes only its nodes; a client that is no metadata server keeps them */
	clp2.cl_exchange_flags = EXCHGID4_FLAG_USE_NON_PNFS;
	nfs4_deviceid_purge_client(&clp2);
	KT_EXPECT_TRUE(cached(&drv_a, &clp2, id));
	nfs4_deviceid_mark_client_invalid(&clp1);
	KT_EXPECT_TRUE(test_bit(NFS_DEVICEID_INVALID, &a1->flags) && test_bit(NFS_DEVICEID_INVALID, &b1->flags));
	KT_EXPECT_FALSE(test_bit(NFS_DEVICEID_INVALID, &a2->flags));
	nfs4_deviceid_purge_client(&clp1);
	KT_EXPECT_EQ(freed, 3);
	KT_EXPECT_FALSE(cached(&drv_a, &clp1, id) || cached(&drv_b, &clp1, id));
	KT_EXPECT_TRUE(cached(&drv_a, &clp2, id));
	clp2.cl_exchange_flags = EXCHGID4_FLAG_USE_PNFS_MDS;
	nfs4_deviceid_purge_client(&clp2);
	KT_EXPECT_EQ(freed, 4);
}

KTEST(pnfs_dev, cb_notify_deviceid_deletes_the_node_and_a_layout_holding_it_frees_it_last)
{
	nfs_client clp = {};
	clp.cl_exchange_flags = EXCHGID4_FLAG_USE_PNFS_MDS;
	INIT_LIST_HEAD(&clp.cl_superblocks);
	nfs_server plain = {}, srv = {};
	srv.pnfs_curr_ld = &drv_a;
	list_add_tail(&plain.client_link, &clp.cl_superblocks);
	list_add_tail(&srv.client_link, &clp.cl_superblocks);
	freed = 0;
	const nfs4_deviceid id = id_of(7, 9), other = id_of(7, 10);
	nfs4_deviceid_node *held = nfs4_insert_deviceid_node(make(&drv_a, &clp, id)); /* a layout's reference */
	nfs4_deviceid_node *kept = nfs4_insert_deviceid_node(make(&drv_a, &clp, other));
	nfs4_put_deviceid_node(kept);

	/* items of a layout type no mount uses are passed over; the mount of type 0x80000001 is found */
	cb_process_state cps = {};
	cps.clp = &clp;
	cb_devicenotifyargs args = {};
	args.ndevs = 2;
	args.devs = static_cast<cb_devicenotifyitem *>(kmalloc(2 * sizeof(cb_devicenotifyitem), GFP_KERNEL | __GFP_ZERO));
	args.devs[0] = { 2, 0x80000002, other, 1 };
	args.devs[1] = { 2, 0x80000001, id, 1 };
	KT_EXPECT_EQ(nfs4_callback_devicenotify(&args, nullptr, &cps), 0u);
	KT_EXPECT_NULL(args.devs);
	KT_EXPECT_FALSE(cached(&drv_a, &clp, id));
	KT_EXPECT_TRUE(cached(&drv_a, &clp, other));
	/* the layout still uses it; its last put frees it */
	KT_EXPECT_EQ(freed, 0);
	KT_EXPECT_EQ(memcmp(&held->deviceid, &id, sizeof(id)), 0);
	KT_EXPECT_TRUE(nfs4_put_deviceid_node(held));
	KT_EXPECT_EQ(freed, 1);
	/* a second notice finds nothing */
	nfs4_delete_deviceid(&drv_a, &clp, &id);
	KT_EXPECT_EQ(freed, 1);
	nfs4_delete_deviceid(&drv_a, &clp, &other);
	KT_EXPECT_EQ(freed, 2);
}

KTEST(pnfs_dev, an_unavailable_device_stays_so_for_120_seconds)
{
	nfs_client clp = {};
	nfs4_deviceid_node d;
	const nfs4_deviceid id = id_of(3);
	nfs4_init_deviceid_node(&d, &drv_a, &clp, &id);
	KT_EXPECT_FALSE(nfs4_test_deviceid_unavailable(&d));
	nfs4_mark_deviceid_unavailable(&d);
	KT_EXPECT_TRUE(nfs4_test_deviceid_unavailable(&d));
	/* marked exactly 120 s ago: still; a jiffy more: cleared */
	d.timestamp_unavailable = jiffies - 120 * HZ;
	KT_EXPECT_TRUE(nfs4_test_deviceid_unavailable(&d));
	d.timestamp_unavailable = jiffies - 120 * HZ - 1;
	KT_EXPECT_FALSE(nfs4_test_deviceid_unavailable(&d));
	KT_EXPECT_FALSE(test_bit(NFS_DEVICEID_UNAVAILABLE, &d.flags));
	/* a mark "in the future" (jiffies wrapped past it) is no mark */
	nfs4_mark_deviceid_unavailable(&d);
	d.timestamp_unavailable = jiffies + 1;
	KT_EXPECT_FALSE(nfs4_test_deviceid_unavailable(&d));
}
