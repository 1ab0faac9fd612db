/*
 * Inodes: the hash buckets, lookups that wait for a new inode to be
 * filled or a dying one to go, the last put that caches or evicts, the
 * unused list's reclaim with its second chance, link counts, iunique,
 * and the statistics.
 */
#include <qarno/backing-dev.h>
#include <qarno/block_device.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include "tests/fs/testfs_fixture.h"
#include <qarno/genhd.h>
#include "tests/kernel/sleep_fixture.h"

using namespace fst;

KTEST(fs_inode, the_bucket_follows_the_hash_of_number_and_super_block)
{
	/* t = (v * sb) ^ ((0x9e370001 + v) / 64); t ^= (t ^ 0x9e370001) >> shift; t & mask. */
	static const struct {
		// The last row traced: value 0 makes the product 0, so t = 0x9e370001 / 64 = 0x278dc00.
		// Then (t ^ 0x9e370001) >> 12 = 0x9c4fd, t becomes 0x27118fd, and its low 12 bits are
		// 0x8fd = 2301.
		unsigned long sb, value;
		unsigned shift;
		unsigned long bucket;
	} cases[] = {
		{ 0x80a01000, 1, 14, 16319 },
		{ 0x80a01000, 2, 14, 2111 },
		{ 0x80a01400, 1, 14, 15295 }, /* the same number on another super block spreads */
		{ 0x80a01000, 0xffffffff, 14, 8256 },
		{ 0x80a01000, 12345, 10, 979 },
		{ 0x81234560, 0, 12, 2301 },
	};
	unsigned shift = i_hash_shift, mask = i_hash_mask;
	for (const auto &t : cases) {
		i_hash_shift = t.shift;
		i_hash_mask = (1u << t.shift) - 1;
		// The super block's address enters the hash as a plain number and is not followed, so
		// made-up addresses will do.
		KT_EXPECT_EQ(inode_hash(reinterpret_cast<const super_block *>(t.sb), t.value), t.bucket);
	}
	// The real size has to be back before the mount below: its inodes are hashed with these
	// globals and would otherwise land in buckets chosen for the last row.
	i_hash_shift = shift;
	i_hash_mask = mask;

	/* A hashed inode heads its bucket. */
	mounted m;
	inode *i = m.new_file(42);
	// The first node of a hash list has its pprev pointing at the bucket's own head pointer, so
	// this one comparison proves both the bucket and the place in it.
	KT_EXPECT_EQ(i->i_hash.pprev, &inode_hashtable[inode_hash(m.sb, 42)].first);
	iput(i);
}

KTEST(fs_inode, the_table_sizes_come_from_the_options)
{
	// Walks the boot option table and calls the handlers directly, as if the option had been on
	// the command line. A result of 1 means the option was taken.
	for (const boot_option *o = __setup_start; o < __setup_end; o++) {
		char value[16];
		if (!strcmp(o->text, "ihash_entries=")) {
			strcpy(value, "0x1000");
			KT_EXPECT_EQ(o->handler(value), 1);
			KT_EXPECT_EQ(ihash_entries, 4096ul);
		} else if (!strcmp(o->text, "dhash_entries=")) {
			strcpy(value, "0x10000");
			KT_EXPECT_EQ(o->handler(value), 1);
			KT_EXPECT_EQ(dhash_entries, 65536ul);
		}
	}
	/* Without them the boot sized the tables from memory: a bucket per 16 KB and per 8 KB. */
	KT_EXPECT_EQ(i_hash_mask + 1, 1u << i_hash_shift);
	// Half the memory per bucket gives twice the buckets: 64 MB, for example, makes 4096 for
	// inodes and 8192 for dentries.
	KT_EXPECT_EQ(d_hash_mask + 1, 2 * (i_hash_mask + 1));
}

namespace {

/* A filesystem's own inode object, handed out again with what its last use left in it. */
inode reused;
// Set while the single object is in use. A second allocation then fails instead of giving two
// users the same inode.
bool reused_out;
inode *alloc_reused(super_block *)
{
	if (reused_out)
		return nullptr;
	reused_out = true;
	return &reused;
}
void destroy_reused(inode *) { reused_out = false; }
const super_operations reused_ops = {
	.alloc_inode = alloc_reused,
	.destroy_inode = destroy_reused,
	.evict_inode = evict_inode,
};
// Tables used for their addresses: finding one of them still in place after new_inode would mean
// that the old pointer was kept.
const inode_operations used_iops = {};
const file_operations used_fops = {};
const address_space_operations used_aops = {};
int pipe_stand_in;
backing_dev_info device_bdi; /* compared only: nothing is written through it */

} // namespace

KTEST(fs_inode, every_use_starts_from_the_set_up_values)
{
	mounted m;
	KT_ASSERT_NOT_NULL(m.sb);
	// Done once, outside new_inode. The second use below gets the object without this step, so
	// new_inode alone must undo what a former use left.
	inode_init_once(&reused);
	inode &r = reused;
	// The fields from here on get values unlike those new_inode must give, so one that it fails to
	// reset shows up in the checks below.
	r.i_flags = S_IMMUTABLE;
	r.i_op = &used_iops;
	r.i_fop = &used_fops;
	r.i_nlink = 5;
	r.i_opflags = IOP_LOOKUP;
	r.i_uid = r.i_gid = 1000;
	r.i_writecount = 3;
	r.i_size = 1 << 20;
	r.i_blocks = 2048;
	r.i_bytes = 512;
	r.i_generation = 9;
	r.i_pipe = reinterpret_cast<pipe_info *>(&pipe_stand_in);
	r.i_rdev = MKDEV(4, 64);
	r.dirtied_when = 1234;
	r.i_dio_count = 2;
	r.i_data.a_ops = &used_aops;
	r.i_data.flags = 0x1ffffff;
	r.i_data.private_data = &r;
	r.i_data.writeback_index = 77;
	r.i_private = &r;
	r.i_mapping = nullptr;
	r.i_dentry.first = reinterpret_cast<hlist_node *>(&r);
	r.i_fsnotify_mask = 0x2;

	/* On a block device the inodes write through the device's own page cache's backing device. */
	block_device *bdev = bdget(MKDEV(BLOCK_EXT_MAJOR, 998));
	KT_ASSERT_NOT_NULL(bdev);
	bdev->bd_inode->i_data.backing_dev_info = &device_bdi;
	// The mount's own operations are kept aside and return before m goes out of scope, so that its
	// other inodes are not destroyed through reused_ops.
	const super_operations *ops = m.sb->s_op;
	m.sb->s_op = &reused_ops;
	m.sb->s_bdev = bdev;
	m.sb->s_blocksize_bits = 10;
	int before = nr_inodes;
	inode *i = new_inode(m.sb);
	// The device matters only while the inode is set up; the backing device chosen then stays in
	// the inode's mapping.
	m.sb->s_bdev = nullptr;
	KT_ASSERT_EQ(i, &reused);
	KT_EXPECT_EQ(nr_inodes, before + 1);
	KT_EXPECT_EQ(i->i_data.backing_dev_info, &device_bdi);
	KT_EXPECT_EQ(i->i_sb, m.sb);
	KT_EXPECT_EQ(i->i_blkbits, 10u);
	KT_EXPECT_EQ(i->i_state, 0ul);
	KT_EXPECT_EQ(i->i_count, 1);
	KT_EXPECT_EQ(i->i_flags, 0u);
	KT_EXPECT_EQ(i->i_nlink, 1u);
	KT_EXPECT_EQ(i->i_opflags, 0);
	KT_EXPECT_EQ(i->i_uid, 0u);
	KT_EXPECT_EQ(i->i_gid, 0u);
	KT_EXPECT_EQ(i->i_writecount, 0);
	KT_EXPECT_EQ(i->i_size, 0ll);
	KT_EXPECT_EQ(i->i_blocks, 0ull);
	KT_EXPECT_EQ(i->i_bytes, 0);
	KT_EXPECT_EQ(i->i_generation, 0u);
	KT_EXPECT_NULL(i->i_pipe);
	KT_EXPECT_EQ(i->i_rdev, 0u);
	KT_EXPECT_EQ(i->dirtied_when, 0ul);
	KT_EXPECT_EQ(i->i_dio_count, 0);
	KT_EXPECT_NULL(i->i_private);
	KT_EXPECT_EQ(i->i_mapping, &i->i_data);
	KT_EXPECT_NULL(i->i_dentry.first);
	KT_EXPECT_EQ(i->i_fsnotify_mask, 0u);
	KT_EXPECT_EQ(i->i_data.host, i);
	KT_EXPECT_EQ(i->i_data.flags, 0x200daul);
	KT_EXPECT_NULL(i->i_data.private_data);
	KT_EXPECT_EQ(i->i_data.writeback_index, 0ul);
	/* The empty tables: every slot null. */
	static const char zeroes[512] = {};
	// The comparisons below read as many bytes as the tables have. If either table outgrows the
	// 512 zeroes, the build stops here.
	static_assert(sizeof(inode_operations) <= sizeof(zeroes) && sizeof(file_operations) <= sizeof(zeroes));
	KT_EXPECT_NE(i->i_op, &used_iops);
	KT_EXPECT_MEMEQ(i->i_op, zeroes, sizeof(inode_operations));
	KT_EXPECT_NE(i->i_fop, &used_fops);
	KT_EXPECT_MEMEQ(i->i_fop, zeroes, sizeof(file_operations));
	KT_EXPECT_NE(i->i_data.a_ops, &used_aops);
	KT_EXPECT_NULL(i->i_data.a_ops->readpage);
	iput(i);
	// The inode was never hashed, so its last put evicted it and reached destroy_reused. Without
	// that the next new_inode would get no object.
	KT_EXPECT_FALSE(reused_out);

	/* Without a device: the default backing device. */
	i = new_inode(m.sb);
	KT_ASSERT_EQ(i, &reused);
	KT_EXPECT_EQ(i->i_data.backing_dev_info, &default_backing_dev_info);
	iput(i);
	m.sb->s_op = ops;
	m.sb->s_blocksize_bits = 12;
	// device_bdi was lent to the block device's inode for this test only and must be taken out
	// before the device is let go.
	bdev->bd_inode->i_data.backing_dev_info = &default_backing_dev_info;
	bdput(bdev);
}

KTEST(fs_inode, the_last_put_caches_a_linked_inode_and_evicts_an_unlinked_one)
{
	mounted m;
	int unused = nr_inodes_unused;
	inode *kept = m.new_file(5);
	iput(kept);
	KT_EXPECT_EQ(c.evict, 0);
	// A cached inode starts with the referenced mark, which lets it survive the first reclaim pass
	// that looks at it.
	KT_EXPECT_EQ(kept->i_state, I_REFERENCED);
	KT_EXPECT_TRUE(on_list(&kept->i_lru, &m.sb->s_inode_lru));
	KT_EXPECT_EQ(m.sb->s_nr_inodes_unused, 1);
	KT_EXPECT_EQ(nr_inodes_unused, unused + 1);

	/* Found again: the same inode, still listed until a scan sees it in use. */
	KT_EXPECT_EQ(ilookup(m.sb, 5), kept);
	KT_EXPECT_EQ(kept->i_count, 1);
	KT_EXPECT_EQ(m.sb->s_nr_inodes_unused, 1);
	// The scan meets an inode with a count of 1 and merely takes it off the unused list; it is not
	// evicted.
	prune_icache_sb(m.sb, 10);
	KT_EXPECT_TRUE(list_empty(&kept->i_lru));
	KT_EXPECT_EQ(m.sb->s_nr_inodes_unused, 0);

	/* No links: evicted at once, even on an active instance. */
	int before = nr_inodes;
	inode *gone = m.new_file(6);
	clear_nlink(gone);
	// The super block counts its inodes that have lost their last link but still exist; the
	// eviction below brings this back to 0.
	KT_EXPECT_EQ(m.sb->s_remove_count, 1);
	iput(gone);
	KT_EXPECT_EQ(c.evict, 1);
	KT_EXPECT_EQ(nr_inodes, before);
	KT_EXPECT_EQ(m.sb->s_remove_count, 0);
	KT_EXPECT_NULL(ilookup(m.sb, 6));

	/* Unhashed: the default rule drops it too. */
	inode *anon = new_inode(m.sb);
	// It has a link count of 1, but no lookup could ever find it again, so caching it would be of
	// no use.
	iput(anon);
	KT_EXPECT_EQ(c.evict, 2);
	iput(kept);
}

KTEST(fs_inode, reclaim_takes_the_oldest_and_gives_referenced_ones_a_second_pass)
{
	mounted m;
	inode *ino[4];
	for (int n = 0; n < 4; n++) {
		ino[n] = m.new_file(100 + n);
		iput(ino[n]);
	}
	/* Newest first: 103 102 101 100; all referenced once. A count of 0 still looks at one. */
	prune_icache_sb(m.sb, 0);
	// Inode 100, at the old end, lost its mark and moved to the front, leaving 100 103 102 101
	// with nothing evicted.
	KT_EXPECT_EQ(ino[0]->i_state, 0ul);
	KT_EXPECT_EQ(ino[1]->i_state, I_REFERENCED);
	KT_EXPECT_EQ(list_first_entry(&m.sb->s_inode_lru, inode, i_lru), ino[0]);
	KT_EXPECT_EQ(c.evict, 0);

	/* 101 102 103 get their second chance, then 100 (now the oldest without it) goes. */
	prune_icache_sb(m.sb, 3);
	// A count of n looks at n + 1 inodes, so 3 is just enough to pass the three marked ones and
	// reach 100.
	KT_EXPECT_EQ(c.evict, 1);
	KT_EXPECT_NULL(ilookup(m.sb, 100));
	KT_EXPECT_EQ(m.sb->s_nr_inodes_unused, 3);
	// The three left have lost their marks, so this pass evicts them: 1 + 3 = 4. A count beyond
	// the list's length simply ends with the list.
	prune_icache_sb(m.sb, 5);
	KT_EXPECT_EQ(c.evict, 4);
	KT_EXPECT_EQ(m.sb->s_nr_inodes_unused, 0);
	KT_EXPECT_TRUE(list_empty(&m.sb->s_inode_lru));
}

KTEST(fs_inode, unmount_evicts_every_cached_inode)
{
	mounted m;
	int before = nr_inodes;
	for (int n = 0; n < 3; n++)
		iput(m.new_file(200 + n));
	KT_EXPECT_EQ(nr_inodes, before + 3);
	m.unmount();
	/* The root too. */
	KT_EXPECT_EQ(c.evict, 4);
	// The count before was taken after mounting and so included the root, which is now gone as
	// well.
	KT_EXPECT_EQ(nr_inodes, before - 1);
	KT_EXPECT_EQ(c.put_super, 1);
}

KTEST(fs_inode, link_counts_keep_the_count_of_unlinked_inodes)
{
	// Two warnings are announced in advance: dropping a count that is already 0, and inc_nlink
	// raising one from 0.
	kt_expect_warning("fs/inode.cpp");
	kt_expect_warning("inc_nlink");
	mounted m;
	inode *i = m.new_file(7);
	set_nlink(i, 3);
	set_nlink(i, 0);
	KT_EXPECT_EQ(i->i_nlink, 0u);
	KT_EXPECT_EQ(m.sb->s_remove_count, 1);
	set_nlink(i, 1);
	KT_EXPECT_EQ(m.sb->s_remove_count, 0);
	drop_nlink(i);
	KT_EXPECT_EQ(m.sb->s_remove_count, 1);
	/* Below 0 it stays 0 (and warns), so that the inode can still go. */
	drop_nlink(i);
	KT_EXPECT_EQ(i->i_nlink, 0u);
	// Still 1: the second drop must not count the same inode twice, or the single inc_nlink below
	// could not bring it back to 0.
	KT_EXPECT_EQ(m.sb->s_remove_count, 1);
	inc_nlink(i);
	KT_EXPECT_EQ(i->i_nlink, 1u);
	KT_EXPECT_EQ(m.sb->s_remove_count, 0);
	iput(i);
}

KTEST(fs_inode, iunique_skips_numbers_in_use_on_the_super_block)
{
	mounted m;
	KT_EXPECT_EQ(iunique(m.sb, 10), 11ul);
	inode *taken = m.new_file(13);
	KT_EXPECT_EQ(iunique(m.sb, 10), 12ul);
	// The counter carries on from the call before: 13 is next, but it is hashed on this super
	// block, so 14 comes out.
	KT_EXPECT_EQ(iunique(m.sb, 10), 14ul);
	iput(taken);
	unsigned ino = get_next_ino();
	KT_EXPECT_EQ(get_next_ino(), ino + 1);
}

KTEST(fs_inode, insert_inode_locked_refuses_a_live_number)
{
	mounted m;
	inode *live = m.new_file(9);
	inode *twin = new_inode(m.sb);
	twin->i_ino = 9;
	KT_EXPECT_EQ(insert_inode_locked(twin), -EBUSY);
	// The refusal leaves the twin out of the hash and keeps no reference on the live inode, so the
	// twin can be tried again under a free number.
	KT_EXPECT_TRUE(inode_unhashed(twin));
	KT_EXPECT_EQ(live->i_count, 1);
	twin->i_ino = 10;
	KT_EXPECT_EQ(insert_inode_locked(twin), 0);
	KT_EXPECT_EQ(twin->i_state, I_NEW);
	// Must come before the ilookup, which would otherwise wait for the new mark to clear.
	unlock_new_inode(twin);
	KT_EXPECT_EQ(ilookup(m.sb, 10), twin);
	// One put for the reference from new_inode and one for that from ilookup.
	iput(twin);
	iput(twin);
	iput(live);
}

namespace {

using namespace sleept;

super_block *race_sb;
inode *got[2];
// The argument is the slot in got to fill. The result is 1 if this caller received a new inode and
// has to fill and unlock it, 0 if it was found ready.
long getter(void *arg)
{
	long n = reinterpret_cast<long>(arg);
	got[n] = iget_locked(race_sb, 77);
	return got[n]->i_state & I_NEW ? 1 : 0;
}

} // namespace

KTEST(fs_inode, a_second_iget_of_a_new_inode_waits_until_it_is_filled)
{
	mounted m;
	race_sb = m.sb;
	thread *first = spawn(getter, reinterpret_cast<void *>(0));
	KT_ASSERT_TRUE(first->done);
	KT_EXPECT_EQ(first->result, 1L);
	thread *second = spawn(getter, reinterpret_cast<void *>(1));
	// The second thread has found the same number still marked new and sleeps inside iget_locked,
	// so got[1] is not set yet.
	KT_EXPECT_FALSE(second->done);
	KT_EXPECT_EQ(second->task->state, TASK_UNINTERRUPTIBLE);

	got[0]->i_mode = S_IFREG;
	unlock_new_inode(got[0]);
	settle();
	KT_ASSERT_TRUE(second->done);
	KT_EXPECT_EQ(second->result, 0L);
	KT_EXPECT_EQ(got[1], got[0]);
	KT_EXPECT_EQ(got[0]->i_count, 2);
	iput(got[0]);
	iput(got[0]);
}

namespace {

inode *dying;
bool evict_may_end;
// Holds an eviction half way until the test lets it end. The flag is tested again after each
// wake-up, so a stray one does not finish it early.
void slow_evict(inode *i)
{
	dying = i;
	while (!evict_may_end) {
		get_current()->state = TASK_UNINTERRUPTIBLE;
		schedule();
	}
}

// The last put runs in a thread of its own because it sleeps in slow_evict, which would otherwise
// stop the test itself.
long putter(void *arg)
{
	iput(static_cast<inode *>(arg));
	return 0;
}

} // namespace

KTEST(fs_inode, iget_of_an_inode_being_evicted_waits_and_gets_a_fresh_one)
{
	mounted m;
	race_sb = m.sb;
	inode *old = m.new_file(77);
	// Without links the put evicts; with one it would only cache the inode and the hook would not
	// run.
	clear_nlink(old);
	c.on_evict = slow_evict;
	thread *p = spawn(putter, old);
	KT_ASSERT_EQ(dying, old);
	KT_EXPECT_FALSE(p->done);

	thread *g = spawn(getter, reinterpret_cast<void *>(0));
	KT_EXPECT_FALSE(g->done);
	// Set before the wake-up: the thread would otherwise find it false and go back to sleep.
	evict_may_end = true;
	wake_up_process(p->task);
	settle();
	KT_ASSERT_TRUE(p->done);
	KT_ASSERT_TRUE(g->done);
	// The new mark tells the fresh inode from the old one. Addresses are not compared, since the
	// allocator may hand the same memory out again.
	KT_EXPECT_EQ(g->result, 1L);
	KT_EXPECT_EQ(got[0]->i_state, I_NEW);
	KT_EXPECT_EQ(got[0]->i_count, 1);
	// Unhooked before the last put and the unmount, whose evictions should run without it.
	c.on_evict = nullptr;
	unlock_new_inode(got[0]);
	iput(got[0]);
}

KTEST(fs_inode, the_dirty_estimate_is_inodes_less_unused_ones)
{
	mounted m;
	inode *a = m.new_file(300);
	iput(m.new_file(301));
	KT_EXPECT_GE(nr_inodes_unused, 1);
	// The inode held through a counts towards the estimate, while 301, put at once, is in both
	// totals and cancels out.
	KT_EXPECT_EQ(get_nr_dirty_inodes(), nr_inodes - nr_inodes_unused);
	iput(a);
}
