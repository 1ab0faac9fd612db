/*
 * Inodes: allocation and set-up, the hash by (super block, number),
 * lookups that wait for a new inode to be filled, the last put that
 * caches or evicts, the unused lists with their reclaim, and link counts.
 *
 * Lifecycle: allocated (count 1; I_NEW when got through iget_locked and
 * its companions, invisible to lookups until unlock_new_inode) -> in use
 * -> at the last iput cached on its super block's unused list (active
 * super block, not dropped) or evicted -> I_FREEING | I_CLEAR ->
 * destroyed after a grace period. Lookups never return an inode that is
 * freeing or will be freed: they wait for its eviction and look again.
 */
#include <qarno/blkdev.h>
#include <qarno/bug.h>
#include <qarno/backing-dev.h>
#include <qarno/buffer_head.h>
#include <qarno/fs.h>
#include <qarno/fsnotify.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/large_hash.h>
#include <qarno/mm.h>
#include <qarno/pagemap.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/sysctl.h>
#include <qarno/vmscan.h>
#include <qarno/vmstat.h>
#include <qarno/wait.h>
#include <qarno/writeback.h>
#include "internal.h"

// Keeps the in-memory inodes of all super blocks findable, counted and reclaimable. Lookups go
// through find_inode, and the creating calls add get_locked or insert_locked, which hash an inode
// as I_NEW until its creator calls unlock_new_inode. The bits in i_state decide who may touch an
// inode, and removal sets I_FREEING and ends in evict. No lock is taken here, so code that may
// have slept has to look at the hash or lists again. The i_lru link serves the unused list and,
// after that, the private lists of inodes about to be evicted.
constinit hlist_head *inode_hashtable;
constinit unsigned i_hash_shift, i_hash_mask;
constinit unsigned long ihash_entries;
constinit int nr_inodes, nr_inodes_unused;
constinit inodes_stat_t inodes_stat;

static constinit kmem_cache *inode_cachep;
static const address_space_operations empty_aops = {};
static const inode_operations empty_iops = {};
static const file_operations empty_fops = {};

// Reads the boot option that sets the size of the hash table; base 0 accepts decimal, octal and 0x
// numbers. Returning 1 marks the option as handled.
static int __init set_ihash_entries(char *str)
{
	if (!str)
		return 0;
	ihash_entries = simple_strtoul(str, &str, 0);
	return 1;
}
__setup("ihash_entries=", set_ihash_entries, 062);

/* The 32-bit golden-ratio prime. */
static constexpr unsigned long GOLDEN_RATIO_PRIME = 0x9e370001ul;

// Mixing in the super block's address spreads equal inode numbers of different filesystems. The
// mask keeps the result inside the table: with a mask of 0x3fff it is 0 to 16383. Different keys
// can still share a bucket, so lookups compare i_sb as well.
unsigned long inode_hash(const super_block *sb, unsigned long hashval)
{
	unsigned long tmp = (hashval * (unsigned long)sb) ^ (GOLDEN_RATIO_PRIME + hashval) / 64;
	tmp = tmp ^ ((tmp ^ GOLDEN_RATIO_PRIME) >> i_hash_shift);
	return tmp & i_hash_mask;
}

static hlist_head *bucket(const super_block *sb, unsigned long hashval)
{
	return inode_hashtable + inode_hash(sb, hashval);
}

void inode_init_early()
{
	inode_hashtable = static_cast<hlist_head *>(alloc_large_system_hash(
		"Inode-cache", sizeof(hlist_head), ihash_entries, 14, HASH_EARLY, &i_hash_shift, &i_hash_mask, 0, 0));
	for (unsigned i = 0; i <= i_hash_mask; i++)
		inode_hashtable[i].first = nullptr;
}

// The slab constructor runs when a slab is filled, not at each allocation. An inode must therefore
// be freed with its lists empty, and inode_init_always resets the other fields for each new use.
static void init_once(void *obj) { inode_init_once(static_cast<inode *>(obj)); }

void inode_init()
{
	inode_cachep = kmem_cache_create("inode_cache", sizeof(inode), 0,
					 SLAB_RECLAIM_ACCOUNT | SLAB_PANIC | SLAB_MEM_SPREAD, init_once);
}

void address_space_init_once(address_space *mapping)
{
	memset(mapping, 0, sizeof(*mapping));
	INIT_RADIX_TREE(&mapping->page_tree, GFP_ATOMIC);
	__mutex_init(&mapping->i_mmap_mutex, "&mapping->i_mmap_mutex", nullptr);
	INIT_LIST_HEAD(&mapping->private_list);
	INIT_LIST_HEAD(&mapping->i_mmap_nonlinear);
}

void inode_init_once(inode *i)
{
	memset(i, 0, sizeof(*i));
	INIT_HLIST_NODE(&i->i_hash);
	INIT_LIST_HEAD(&i->i_devices);
	INIT_LIST_HEAD(&i->i_wb_list);
	INIT_LIST_HEAD(&i->i_lru);
	INIT_LIST_HEAD(&i->i_sb_list);
	address_space_init_once(&i->i_data);
	i->i_fsnotify_marks.first = nullptr;
}

int inode_init_always(super_block *sb, inode *i)
{
	i->i_sb = sb;
	i->i_blkbits = sb->s_blocksize_bits;
	i->i_flags = 0;
	i->i_count = 1;
	// The empty tables let callers test a single operation for null without first testing the
	// table pointer.
	i->i_op = &empty_iops;
	i->i_fop = &empty_fops;
	i->i_nlink = 1;
	i->i_opflags = 0;
	i->i_uid = 0;
	i->i_gid = 0;
	i->i_writecount = 0;
	i->i_size = 0;
	i->i_blocks = 0;
	i->i_bytes = 0;
	i->i_generation = 0;
	i->i_pipe = nullptr;
	i->i_rdev = 0;
	i->dirtied_when = 0;
	__mutex_init(&i->i_mutex, "&inode->i_mutex", nullptr);
	i->i_dio_count = 0;

	address_space *mapping = &i->i_data;
	mapping->a_ops = &empty_aops;
	mapping->host = i;
	mapping->flags = 0;
	mapping_set_gfp_mask(mapping, GFP_HIGHUSER_MOVABLE);
	mapping->private_data = nullptr;
	mapping->backing_dev_info = &default_backing_dev_info;
	mapping->writeback_index = 0;
	/* A filesystem on a block device writes through the device's own page cache's backing device. */
	if (sb->s_bdev)
		mapping->backing_dev_info = sb->s_bdev->bd_inode->i_mapping->backing_dev_info;
	i->i_private = nullptr;
	i->i_mapping = mapping;
	i->i_dentry.first = nullptr;
	i->i_fsnotify_mask = 0;
	__atomic_fetch_add(&nr_inodes, 1, __ATOMIC_RELAXED);
	return 0;
}

inode *alloc_inode(super_block *sb)
{
	inode *i = sb->s_op->alloc_inode ? sb->s_op->alloc_inode(sb)
					 : static_cast<inode *>(kmem_cache_alloc(inode_cachep, GFP_KERNEL));
	if (!i)
		return nullptr;
	inode_init_always(sb, i);
	return i;
}

void free_inode_nonrcu(inode *i) { kmem_cache_free(inode_cachep, i); }

static void i_callback(rcu_callback *head) { kmem_cache_free(inode_cachep, container_of(head, inode, i_rcu)); }


void __destroy_inode(inode *i)
{
	BUG_ON(inode_has_buffers(i));
	__fsnotify_inode_delete(i);
	// An inode without links was counted in s_remove_count when its last link went, and that count
	// ends here with the inode.
	if (!i->i_nlink) {
		WARN_ON(i->i_sb->s_remove_count == 0);
		__atomic_fetch_sub(&i->i_sb->s_remove_count, 1, __ATOMIC_RELAXED);
	}
	__atomic_fetch_sub(&nr_inodes, 1, __ATOMIC_RELAXED);
}

void destroy_inode(inode *i)
{
	BUG_ON(!list_empty(&i->i_lru));
	__destroy_inode(i);
	// A filesystem with its own destroy_inode has to free the inode itself; otherwise the memory
	// goes back after an RCU grace period, as RCU readers may still be looking at it.
	if (i->i_sb->s_op->destroy_inode)
		i->i_sb->s_op->destroy_inode(i);
	else
		call_rcu_sched(&i->i_rcu, i_callback);
}

void inode_sb_list_add(inode *i) { list_add(&i->i_sb_list, &i->i_sb->s_inodes); }

static void inode_sb_list_del(inode *i)
{
	if (!list_empty(&i->i_sb_list))
		list_del_init(&i->i_sb_list);
}

// The inode is on no super block list, so evict_inodes and invalidate_inodes never see it;
// new_inode adds that step. The state is cleared because recycled memory may still hold the bits
// of its last use.
inode *new_inode_pseudo(super_block *sb)
{
	inode *i = alloc_inode(sb);
	if (i) {
		i->i_state = 0;
		INIT_LIST_HEAD(&i->i_sb_list);
	}
	return i;
}

inode *new_inode(super_block *sb)
{
	inode *i = new_inode_pseudo(sb);
	if (i)
		inode_sb_list_add(i);
	return i;
}

unsigned get_next_ino()
{
	static constinit unsigned last_ino;
	return ++last_ino;
}

void __insert_inode_hash(inode *i, unsigned long hashval) { hlist_add_head(&i->i_hash, bucket(i->i_sb, hashval)); }

void __remove_inode_hash(inode *i) { hlist_del_init(&i->i_hash); }

static int inode_wait(void *) { schedule(); return 0; }

static void wait_on_inode(inode *i)
{
	if (i->i_state & I_NEW)
		out_of_line_wait_on_bit(&i->i_state, __I_NEW, inode_wait, TASK_UNINTERRUPTIBLE);
}

/* Eviction wakes bit __I_NEW of a freeing inode when it is gone. */
static void __wait_on_freeing_inode(inode *i)
{
	wait_queue_head *wq = bit_waitqueue(&i->i_state, __I_NEW);
	DEFINE_WAIT_BIT(wait, &i->i_state, __I_NEW);
	prepare_to_wait(wq, &wait.wait, TASK_UNINTERRUPTIBLE);
	// Sleeps once and does not look at the inode again, as it may be freed by the time the task
	// runs. The caller has to search the bucket from its head.
	schedule();
	finish_wait(wq, &wait.wait);
}

// Returns the match with a reference taken, or null. The inode may still be I_NEW, so match can be
// run on one that is not filled yet, and waiting for it is left to the caller. After a sleep the
// position in the chain is stale, hence the restart.
template <typename Match> static inode *find_inode(super_block *sb, hlist_head *head, Match match)
{
repeat:
	for (hlist_node *n = head->first; n; n = n->next) {
		inode *i = hlist_entry(n, inode, i_hash);
		if (i->i_sb != sb || !match(i))
			continue;
		if (i->i_state & (I_FREEING | I_WILL_FREE)) {
			__wait_on_freeing_inode(i);
			goto repeat;
		}
		__iget(i);
		return i;
	}
	return nullptr;
}

static inode *find_inode_fast(super_block *sb, hlist_head *head, unsigned long ino)
{
	return find_inode(sb, head, [ino](inode *i) { return i->i_ino == ino; });
}

static inode *find_inode_test(super_block *sb, hlist_head *head, int (*test)(inode *, void *), void *data)
{
	return find_inode(sb, head, [test, data](inode *i) { return test(i, data) != 0; });
}

/*
 * The cached inode that match accepts, after waiting while it is new, or
 * a new one with I_NEW that set (0 or an error) names: hashed at the
 * head of the bucket and listed on the super block.
 */
template <typename Match, typename Set>
static inode *get_locked(super_block *sb, hlist_head *head, Match match, Set set)
{
	inode *i = find_inode(sb, head, match);
	if (i) {
		wait_on_inode(i);
		return i;
	}
	i = alloc_inode(sb);
	if (!i)
		return nullptr;
	/* The allocation may have slept while another task added it. */
	inode *old = find_inode(sb, head, match);
	if (old) {
		destroy_inode(i);
		wait_on_inode(old);
		return old;
	}
	if (set(i)) {
		destroy_inode(i);
		return nullptr;
	}
	// Assigned and not or-ed in, since recycled memory may still hold I_FREEING | I_CLEAR. The
	// inode is hashed before it is filled so that other tasks find it and wait instead of making a
	// second one.
	i->i_state = I_NEW;
	hlist_add_head(&i->i_hash, head);
	inode_sb_list_add(i);
	return i;
}

inode *iget_locked(super_block *sb, unsigned long ino)
{
	return get_locked(
		sb, bucket(sb, ino), [ino](inode *i) { return i->i_ino == ino; },
		[ino](inode *i) {
			i->i_ino = ino;
			return 0;
		});
}

// set has to give the inode the identity that test looks for, or the next call would make a
// duplicate. It must not sleep, as nothing checks the bucket again before the inode is hashed.
inode *iget5_locked(super_block *sb, unsigned long hashval, int (*test)(inode *, void *),
		    int (*set)(inode *, void *), void *data)
{
	return get_locked(
		sb, bucket(sb, hashval), [test, data](inode *i) { return test(i, data) != 0; },
		[set, data](inode *i) { return set(i, data); });
}

// Does not wait for a new inode, so the result may still be I_NEW. It can sleep all the same, when
// the match is being evicted.
inode *ilookup5_nowait(super_block *sb, unsigned long hashval, int (*test)(inode *, void *), void *data)
{
	return find_inode_test(sb, bucket(sb, hashval), test, data);
}

inode *ilookup5(super_block *sb, unsigned long hashval, int (*test)(inode *, void *), void *data)
{
	inode *i = ilookup5_nowait(sb, hashval, test, data);
	if (i)
		wait_on_inode(i);
	return i;
}

inode *ilookup(super_block *sb, unsigned long ino)
{
	inode *i = find_inode_fast(sb, bucket(sb, ino), ino);
	if (i)
		wait_on_inode(i);
	return i;
}

// Hashes an inode its caller has already numbered, or returns -EBUSY if a live one has the same
// identity. An old inode that is still new is waited for; if it was unhashed meanwhile, its set-up
// was given up and the search starts again. Freeing inodes are passed over.
template <typename Match> static int insert_locked(inode *i, hlist_head *head, Match match)
{
	super_block *sb = i->i_sb;
	for (;;) {
		inode *old = nullptr;
		for (hlist_node *n = head->first; n; n = n->next) {
			inode *o = hlist_entry(n, inode, i_hash);
			if (o->i_sb == sb && match(o) && !(o->i_state & (I_FREEING | I_WILL_FREE))) {
				old = o;
				break;
			}
		}
		if (!old) {
			i->i_state |= I_NEW;
			hlist_add_head(&i->i_hash, head);
			return 0;
		}
		__iget(old);
		wait_on_inode(old);
		// Read before the iput, which may free the old inode.
		bool busy = !inode_unhashed(old);
		iput(old);
		if (busy)
			return -EBUSY;
	}
}

int insert_inode_locked(inode *i)
{
	unsigned long ino = i->i_ino;
	return insert_locked(i, bucket(i->i_sb, ino), [ino](inode *o) { return o->i_ino == ino; });
}

int insert_inode_locked4(inode *i, unsigned long hashval, int (*test)(inode *, void *), void *data)
{
	return insert_locked(i, bucket(i->i_sb, hashval), [test, data](inode *o) { return test(o, data) != 0; });
}

void unlock_new_inode(inode *i)
{
	WARN_ON(!(i->i_state & I_NEW));
	i->i_state &= ~I_NEW;
	wake_up_bit(&i->i_state, __I_NEW);
}

void __iget(inode *i) { __atomic_fetch_add(&i->i_count, 1, __ATOMIC_RELAXED); }

// Only for a caller that holds a reference already: going from 1 to 2 is silent, going from 0 to 1
// warns.
void ihold(inode *i) { WARN_ON(__atomic_add_fetch(&i->i_count, 1, __ATOMIC_RELAXED) < 2); }

// For a caller without a reference, so the count may be 0 and the inode on the unused list. It
// stays listed, and prune_icache_sb takes it off when it meets it in use.
inode *igrab(inode *i)
{
	if (i->i_state & (I_FREEING | I_WILL_FREE))
		return nullptr;
	__iget(i);
	return i;
}

static void inode_lru_list_add(inode *i)
{
	if (!list_empty(&i->i_lru))
		return;
	list_add(&i->i_lru, &i->i_sb->s_inode_lru);
	i->i_sb->s_nr_inodes_unused++;
	__atomic_fetch_add(&nr_inodes_unused, 1, __ATOMIC_RELAXED);
}

// A dirty inode or one being written is not listed, so it has to be offered again once it is
// clean.
void inode_add_lru(inode *i)
{
	if (!(i->i_state & (I_DIRTY | I_SYNC | I_FREEING | I_WILL_FREE)) && !i->i_count &&
	    (i->i_sb->s_flags & MS_ACTIVE))
		inode_lru_list_add(i);
}

void inode_lru_list_del(inode *i)
{
	if (list_empty(&i->i_lru))
		return;
	list_del_init(&i->i_lru);
	i->i_sb->s_nr_inodes_unused--;
	__atomic_fetch_sub(&nr_inodes_unused, 1, __ATOMIC_RELAXED);
}

// The last step of emptying an inode, which a filesystem's evict_inode has to reach as well, since
// evict checks for exactly these two bits. Pages and private buffers must be gone by then.
void clear_inode(inode *i)
{
	BUG_ON(i->i_data.nrpages);
	BUG_ON(!list_empty(&i->i_data.private_list));
	BUG_ON(!(i->i_state & I_FREEING));
	BUG_ON(i->i_state & I_CLEAR);
	i->i_state = I_FREEING | I_CLEAR;
}

/* Frees an inode that is I_FREEING and on no unused list. */
static void evict(inode *i)
{
	BUG_ON(!(i->i_state & I_FREEING));
	BUG_ON(!list_empty(&i->i_lru));
	if (!list_empty(&i->i_wb_list))
		list_del_init(&i->i_wb_list);
	inode_sb_list_del(i);
	// Writeback under way still uses the inode, so it has to finish before the contents are torn
	// down.
	inode_wait_for_writeback(i);
	const super_operations *op = i->i_sb->s_op;
	if (op->evict_inode) {
		op->evict_inode(i);
	} else {
		if (i->i_data.nrpages)
			truncate_inode_pages(&i->i_data, 0);
		clear_inode(i);
	}
	if (S_ISBLK(i->i_mode) && i->i_bdev)
		bd_forget(i);
	if (S_ISCHR(i->i_mode) && i->i_cdev)
		cd_forget(i);
	// The inode stays hashed until its contents are gone, so a lookup waits instead of making a
	// second inode too early. It is unhashed before the wake-up, or the woken task would find it
	// again.
	remove_inode_hash(i);
	wake_up_bit(&i->i_state, __I_NEW);
	BUG_ON(i->i_state != (I_FREEING | I_CLEAR));
	destroy_inode(i);
}

static void dispose_list(list_head *head)
{
	while (!list_empty(head)) {
		inode *i = list_first_entry(head, inode, i_lru);
		// Unlinked first, because evict insists that i_lru is empty.
		list_del_init(&i->i_lru);
		evict(i);
	}
}

int generic_delete_inode(inode *) { return 1; }

// An inode with no links, or one that no lookup can find, is not worth caching.
int generic_drop_inode(inode *i) { return !i->i_nlink || inode_unhashed(i); }

static void iput_final(inode *i)
{
	super_block *sb = i->i_sb;
	WARN_ON(i->i_state & I_NEW);
	int drop = sb->s_op->drop_inode ? sb->s_op->drop_inode(i) : generic_drop_inode(i);
	if (!drop && (sb->s_flags & MS_ACTIVE)) {
		// Earns the inode one more trip through the unused list before prune_icache_sb frees it.
		i->i_state |= I_REFERENCED;
		inode_add_lru(i);
		return;
	}
	if (!drop) {
		/* The super block is going: write it out before it goes. */
		i->i_state |= I_WILL_FREE;
		// The write may sleep. I_WILL_FREE makes find_inode wait and igrab refuse meanwhile, so
		// nobody gains a reference to an inode that is about to go.
		write_inode_now(i, 1);
		WARN_ON(i->i_state & I_NEW);
		i->i_state &= ~I_WILL_FREE;
	}
	i->i_state |= I_FREEING;
	inode_lru_list_del(i);
	evict(i);
}

void iput(inode *i)
{
	if (!i)
		return;
	BUG_ON(i->i_state & I_CLEAR);
	if (__atomic_sub_fetch(&i->i_count, 1, __ATOMIC_RELAXED) == 0)
		iput_final(i);
}

// The walk only marks and gathers the unreferenced inodes, dirty ones included. Evicting them
// inside it could sleep and leave the saved next pointer stale.
void evict_inodes(super_block *sb)
{
	LIST_HEAD(dispose);
	inode *i, *next;
	list_for_each_entry_safe(i, next, &sb->s_inodes, i_sb_list) {
		if (i->i_count || (i->i_state & (I_NEW | I_FREEING | I_WILL_FREE)))
			continue;
		i->i_state |= I_FREEING;
		inode_lru_list_del(i);
		list_add(&i->i_lru, &dispose);
	}
	dispose_list(&dispose);
}

// Returns 1 if an inode had to stay because it is referenced, or dirty while kill_dirty is false.
// The others are evicted even then.
int invalidate_inodes(super_block *sb, bool kill_dirty)
{
	int busy = 0;
	LIST_HEAD(dispose);
	inode *i, *next;
	list_for_each_entry_safe(i, next, &sb->s_inodes, i_sb_list) {
		if (i->i_state & (I_NEW | I_FREEING | I_WILL_FREE))
			continue;
		if (((i->i_state & I_DIRTY) && !kill_dirty) || i->i_count) {
			busy = 1;
			continue;
		}
		i->i_state |= I_FREEING;
		inode_lru_list_del(i);
		list_add(&i->i_lru, &dispose);
	}
	dispose_list(&dispose);
	return busy;
}

// I_REFERENCED is the one state bit that does not stand in the way of freeing.
static bool can_unuse(const inode *i)
{
	return !(i->i_state & ~I_REFERENCED) && !inode_has_buffers(i) && !i->i_count && !i->i_data.nrpages;
}

void prune_icache_sb(super_block *sb, int nr_to_scan)
{
	LIST_HEAD(freeable);
	unsigned long reap = 0;
	for (int nr_scanned = nr_to_scan; nr_scanned >= 0; nr_scanned--) {
		if (list_empty(&sb->s_inode_lru))
			break;
		// Inodes are added at the head, so the tail holds the one that has waited longest.
		inode *i = list_last_entry(&sb->s_inode_lru, inode, i_lru);
		/* In use again, or busy: it leaves the list; a later put lists it anew. */
		if (i->i_count || (i->i_state & ~I_REFERENCED)) {
			inode_lru_list_del(i);
			continue;
		}
		if (i->i_state & I_REFERENCED) {
			// A second chance: the bit is cleared and the inode goes to the head, to be freed if
			// it comes back to the tail unused.
			i->i_state &= ~I_REFERENCED;
			list_move(&i->i_lru, &sb->s_inode_lru);
			continue;
		}
		if (inode_has_buffers(i) || i->i_data.nrpages) {
			__iget(i);
			if (remove_inode_buffers(i))
				reap += invalidate_mapping_pages(&i->i_data, 0, ~0ul);
			iput(i);
			if (i != list_first_entry(&sb->s_inode_lru, inode, i_lru) || !can_unuse(i))
				continue;
		}
		WARN_ON(i->i_state & I_NEW);
		i->i_state |= I_FREEING;
		// The link moves straight to the private list, so the two unused counts are lowered by
		// hand here instead of by inode_lru_list_del.
		list_move(&i->i_lru, &freeable);
		sb->s_nr_inodes_unused--;
		__atomic_fetch_sub(&nr_inodes_unused, 1, __ATOMIC_RELAXED);
	}
	count_vm_events(current_is_kswapd() ? KSWAPD_INODESTEAL : PGINODESTEAL, reap);
	// Tells the reclaim that called in how many pages were freed on the way.
	if (get_current()->reclaim_state)
		get_current()->reclaim_state->reclaimed_slab += reap;
	dispose_list(&freeable);
}

static bool test_inode_iunique(super_block *sb, unsigned long ino)
{
	for (hlist_node *n = bucket(sb, ino)->first; n; n = n->next) {
		inode *i = hlist_entry(n, inode, i_hash);
		if (i->i_ino == ino && i->i_sb == sb)
			return false;
	}
	return true;
}

// The counter is shared by all super blocks and skips the reserved numbers: with max_reserved 2
// the first call tries 3 and the next one 4, and after a wrap to 0 it jumps to 3 again. A number
// counts as taken only once its inode is hashed.
unsigned long iunique(super_block *sb, unsigned long max_reserved)
{
	static constinit unsigned long counter;
	unsigned long res;
	do {
		if (counter <= max_reserved)
			counter = max_reserved + 1;
		res = counter++;
	} while (!test_inode_iunique(sb, res));
	return res;
}

void set_nlink(inode *i, unsigned nlink)
{
	if (!nlink) {
		clear_nlink(i);
		return;
	}
	// s_remove_count holds the inodes without links that are still in memory, so a count that
	// rises from 0 takes this one out.
	if (i->i_nlink == 0)
		__atomic_fetch_sub(&i->i_sb->s_remove_count, 1, __ATOMIC_RELAXED);
	i->i_nlink = nlink;
}

void inc_nlink(inode *i)
{
	if (WARN_ON(i->i_nlink == 0))
		__atomic_fetch_sub(&i->i_sb->s_remove_count, 1, __ATOMIC_RELAXED);
	i->i_nlink++;
}

void drop_nlink(inode *i)
{
	/* Below 0 would wrap to four thousand million links and the inode would never go. */
	if (WARN_ON(i->i_nlink == 0))
		return;
	if (!--i->i_nlink)
		__atomic_fetch_add(&i->i_sb->s_remove_count, 1, __ATOMIC_RELAXED);
}

void clear_nlink(inode *i)
{
	// The test makes a second call harmless, which would otherwise count the inode twice.
	if (i->i_nlink) {
		i->i_nlink = 0;
		__atomic_fetch_add(&i->i_sb->s_remove_count, 1, __ATOMIC_RELAXED);
	}
}

static int clamped(int n) { return n > 0 ? n : 0; }

// An estimate that takes each inode off the unused lists as dirty: with 100 inodes and 30 unused
// it gives 70, however many are really clean.
int get_nr_dirty_inodes()
{
	int n = clamped(nr_inodes) - clamped(nr_inodes_unused);
	return n > 0 ? n : 0;
}

int proc_nr_inodes(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	// The counters are copied at each call, so the snapshot is only as fresh as the last access; a
	// negative value shows as 0.
	inodes_stat.nr_inodes = clamped(nr_inodes);
	inodes_stat.nr_unused = clamped(nr_inodes_unused);
	return proc_dointvec(table, write, buffer, lenp, ppos);
}
