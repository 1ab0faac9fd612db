/*
 * The memory manager's start-up hooks: the swap cache's device and
 * read-ahead cluster, the reclaim thread and its wake-up, tmpfs with its
 * internal mount (and the undoing of a failed start), /sys/kernel/mm.
 */
#include <qarno/backing-dev.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/mmzone.h>
#include <qarno/mount.h>
#include <qarno/sched.h>
#include <qarno/shmem_fs.h>
#include <qarno/swap.h>
#include <qarno/vmscan.h>
#include "mm/slab.h"
#include "tests/kernel/settle.h"
#include "tests/ktest/log_text.h"

KTEST(mm_start_up_hooks, swap_cluster_follows_the_managed_memory)
{
	KT_EXPECT_EQ(page_cluster, 3);
	for (const address_space &space : swapper_spaces) {
		KT_EXPECT_EQ(space.backing_dev_info, &swap_backing_dev_info);
		KT_EXPECT_TRUE(list_empty(&space.i_mmap_nonlinear));
	}
	static const struct {
		unsigned long pages;
		int cluster;
	} cases[] = { { 15 * 256, 2 }, { 16 * 256 - 1, 2 }, { 16 * 256, 3 }, { 1, 2 } };
	unsigned long saved = totalram_pages;
	for (const auto &c : cases) {
		totalram_pages = c.pages;
		swap_setup();
		KT_EXPECT_EQ(page_cluster, c.cluster);
	}
	totalram_pages = saved;
}

/* kswapd0 sleeps until a zone under its low watermark asks; it takes the request and sleeps again. */
KTEST(mm_start_up_hooks, the_reclaim_thread_wakes_for_a_zone_under_its_low_watermark)
{
	pglist_data *pgdat = NODE_DATA(0);
	zone *normal = &pgdat->node_zones[ZONE_NORMAL];
	task_struct *k = pgdat->kswapd;
	KT_ASSERT_NOT_NULL(k);
	KT_EXPECT_STREQ(k->comm, "kswapd0");
	KT_EXPECT_EQ(k->flags & (PF_KSWAPD | PF_MEMALLOC | PF_KTHREAD), PF_KSWAPD | PF_MEMALLOC | PF_KTHREAD);
	KT_EXPECT_EQ(k->state, TASK_INTERRUPTIBLE);
	KT_EXPECT_EQ(kswapd_run(0), 0); /* already running: nothing new */
	KT_EXPECT_EQ(pgdat->kswapd, k);

	/* Above the low watermark the request is noted, the thread left asleep. */
	wakeup_kswapd(normal, 1, ZONE_NORMAL);
	KT_EXPECT_EQ(k->state, TASK_INTERRUPTIBLE);
	KT_EXPECT_EQ(pgdat->kswapd_max_order, 1);

	unsigned long low = normal->watermark[WMARK_LOW];
	normal->watermark[WMARK_LOW] = normal->managed_pages;
	wakeup_kswapd(normal, 3, ZONE_NORMAL);
	KT_EXPECT_EQ(k->state, TASK_RUNNING);
	KT_EXPECT_EQ(pgdat->kswapd_max_order, 3);
	/* An empty zone never wakes it. */
	wakeup_kswapd(&pgdat->node_zones[ZONE_MOVABLE], 5, ZONE_MOVABLE);
	KT_EXPECT_EQ(pgdat->kswapd_max_order, 3);
	sleept::settle();
	normal->watermark[WMARK_LOW] = low;
	KT_EXPECT_EQ(k->state, TASK_INTERRUPTIBLE);
	KT_EXPECT_EQ(pgdat->kswapd_max_order, 0);
}

KTEST(mm_start_up_hooks, tmpfs_is_registered_and_mounted_inside)
{
	KT_ASSERT_FALSE(IS_ERR(shm_mnt));
	KT_ASSERT_NOT_NULL(shm_mnt);
	KT_EXPECT_EQ(shm_mnt->mnt_sb->s_type, &shmem_fs_type);
	KT_EXPECT_TRUE(shm_mnt->mnt_sb->s_flags & MS_NOUSER);
	KT_EXPECT_TRUE(S_ISDIR(shm_mnt->mnt_root->d_inode->i_mode));
	fs_type *t = get_fs_type("tmpfs");
	KT_EXPECT_EQ(t, &shmem_fs_type);
	if (t)
		put_filesystem(t);
	KT_ASSERT_NOT_NULL(shmem_inode_cachep);
	KT_EXPECT_STREQ(shmem_inode_cachep->name, "shmem_inode_cache");
	KT_EXPECT_EQ(shmem_inode_cachep->object_size, 320);
	KT_EXPECT_EQ(shmem_backing_dev_info.capabilities, 0x183u);
	KT_EXPECT_EQ(shmem_backing_dev_info.max_ratio, 100u);
	KT_EXPECT_NOT_NULL(mm_kobj);
}

/* A second start finds the type registered: it undoes its own steps and leaves the error in shm_mnt. */
KTEST(mm_start_up_hooks, a_failed_tmpfs_start_undoes_its_steps)
{
	u64 mark = ring_mark();
	KT_EXPECT_EQ(shmem_init(), -EBUSY);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Could not register tmpfs\n"));
	KT_EXPECT_EQ(shm_mnt, ERR_PTR<vfsmount>(-EBUSY));
	KT_EXPECT_NULL(shmem_inode_cachep);
}
