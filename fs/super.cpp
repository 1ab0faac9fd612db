/*
 * Super blocks: creating, finding and sharing the instances of a
 * filesystem kind, the ready-made mount and teardown routines, walks,
 * remount, anonymous device numbers and the per-instance shrinker.
 *
 * Lifecycle: sget allocates (passive 1, active 1, s_umount held for
 * writing); the fill routine sets the root; the mount routine marks it
 * MS_ACTIVE and mount_fs MS_BORN; each mount holds an active reference.
 * The last active reference calls the kind's kill_sb (shutdown: not
 * active, unhashed), the last passive reference frees the record.
 * Lookups and walks skip instances without a root or not born.
 *
 * Locks: sb_lock, empty on this processor, is the ordering of every
 * super_blocks, fs_supers and s_count change and is never held across
 * a sleep: the walks let go of it (take a passive reference) before
 * they take s_umount. s_umount before sb_lock.
 */
#include <qarno/backing-dev.h>
#include <qarno/blkdev.h>
#include <qarno/block_device.h>
#include <qarno/genhd.h>
#include <qarno/bug.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/fsnotify.h>
#include <qarno/idr.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/wait.h>
#include <qarno/workqueue.h>
#include "internal.h"

// Creates, shares, walks and tears down super blocks. A mount routine gets an instance from sget,
// fills it if it has no root yet, and returns with s_umount still held for writing; mount_fs then
// marks it born and unlocks. Teardown runs from deactivate_super through deactivate_locked_super
// and the kind's kill_sb to put_super. Searches and walks take a passive reference, wait for
// s_umount, and only then test root and MS_BORN, because the instance may have died while they
// waited.
constinit LIST_HEAD(super_blocks);

// Holds the minor numbers in use by instances without a device; unnamed_dev_start is only a hint
// for where to begin searching.
static constinit DEFINE_IDA(unnamed_dev_ida);
/* No number below it is free. */
static constinit int unnamed_dev_start;

// Gives each new record a non-null s_op, so code may test single operations for null without
// testing the table first.
static const super_operations default_op = {};

// The record comes back with s_umount held for writing and one reference of each kind, but on no
// list: until sget links it, destroy_super alone can undo it.
static super_block *alloc_super(int flags)
{
	super_block *s = static_cast<super_block *>(kmalloc(sizeof(super_block), GFP_KERNEL | __GFP_ZERO));
	if (!s)
		return nullptr;
	INIT_LIST_HEAD(&s->s_list);
	// A placeholder: the set routine is expected to replace it, and mount_fs warns if it is still
	// there.
	s->s_bdi = &default_backing_dev_info;
	INIT_HLIST_NODE(&s->s_instances);
	INIT_LIST_HEAD(&s->s_inodes);
	INIT_LIST_HEAD(&s->s_files);
	INIT_LIST_HEAD(&s->s_mounts);
	INIT_LIST_HEAD(&s->s_dentry_lru);
	INIT_LIST_HEAD(&s->s_inode_lru);
	init_rwsem(&s->s_umount);
	/* Nobody else knows the record yet: this never waits. */
	down_write(&s->s_umount);
	s->s_count = 1;
	s->s_active = 1;
	mutex_init(&s->s_vfs_rename_mutex);
	mutex_init(&s->s_dquot.dqio_mutex);
	mutex_init(&s->s_dquot.dqonoff_mutex);
	init_rwsem(&s->s_dquot.dqptr_sem);
	init_waitqueue_head(&s->s_writers.wait);
	init_waitqueue_head(&s->s_writers.wait_unfrozen);
	s->s_flags = flags;
	s->s_maxbytes = MAX_NON_LFS;
	s->s_op = &default_op;
	s->s_time_gran = 1000000000;
	s->cleancache_poolid = -1;
	// Prepared here but registered by sget only once the instance is on its lists, so a record
	// thrown away earlier has nothing to unregister.
	s->s_shrink.shrink = prune_super;
	s->s_shrink.seeks = DEFAULT_SEEKS;
	s->s_shrink.batch = 1024;
	INIT_LIST_HEAD(&s->s_shrink.list);
	return s;
}

// Frees memory only and touches no list, which lets sget use it on a record that it never linked.
static void destroy_super(super_block *s)
{
	kfree(s->s_subtype);
	kfree(s->s_options);
	kfree(s);
}

/* Drops a passive reference; the last one frees the record. */
static void put_super(super_block *sb)
{
	if (--sb->s_count)
		return;
	// A dead instance stays on super_blocks until this point; that is what lets a walk holding a
	// passive reference step on from it.
	list_del_init(&sb->s_list);
	WARN_ON(!list_empty(&sb->s_mounts));
	destroy_super(sb);
}

// The caller holds s_umount for writing and gives up one active reference; on return both are
// gone, whichever branch was taken.
void deactivate_locked_super(super_block *s)
{
	// Read now because put_super may free the record, while the kind is still needed for kill_sb
	// and put_filesystem.
	fs_type *fs = s->s_type;
	if (__atomic_sub_fetch(&s->s_active, 1, __ATOMIC_RELAXED)) {
		up_write(&s->s_umount);
		return;
	}
	/* kill_sb releases s_umount. */
	fs->kill_sb(s);
	// The shrinker is embedded in the record and prune_super finds the record through it, so it
	// must be off the list before put_super can free the memory.
	unregister_shrinker(&s->s_shrink);
	put_filesystem(fs);
	put_super(s);
}

// A failed exchange reloads old, so the loop ends as soon as the count is seen at 0. A count that
// reached 0 is never raised again, which makes death of an instance final.
static bool atomic_inc_not_zero(int *v)
{
	int old = __atomic_load_n(v, __ATOMIC_RELAXED);
	while (old && !__atomic_compare_exchange_n(v, &old, old + 1, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
		;
	return old != 0;
}

void deactivate_super(super_block *s)
{
	// The lock is needed only for what may be the last reference. A count of 3 drops to 2 without
	// it; at 1 the loop is skipped and s_umount is taken before the count can reach 0.
	int old = __atomic_load_n(&s->s_active, __ATOMIC_RELAXED);
	while (old > 1)
		if (__atomic_compare_exchange_n(&s->s_active, &old, old - 1, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
			return;
	down_write(&s->s_umount);
	deactivate_locked_super(s);
}

/* An active reference unless the instance is dying; then waits for it to be gone and says so. */
static bool grab_super(super_block *s)
{
	if (atomic_inc_not_zero(&s->s_active))
		return true;
	// The passive reference keeps the record in memory during the wait. The dying task holds
	// s_umount until generic_shutdown_super has unhashed the instance, so getting the lock once
	// means a new search will not find it.
	s->s_count++;
	down_write(&s->s_umount);
	up_write(&s->s_umount);
	put_super(s);
	return false;
}

// Returns an instance with an active reference and s_umount held for writing, either a match or a
// new one without a root, which callers tell apart by s_root. A null test always creates. Failures
// are error pointers, never null.
super_block *sget(fs_type *type, int (*test)(super_block *, void *), int (*set)(super_block *, void *), int flags,
		  void *data)
{
	super_block *s = nullptr;
retry:
	if (test) {
		for (hlist_node *n = type->fs_supers.first; n; n = n->next) {
			super_block *old = hlist_entry(n, super_block, s_instances);
			if (!test(old, data))
				continue;
			// The wait inside grab_super may have changed the list, so n can't be followed any
			// further.
			if (!grab_super(old))
				goto retry;
			// On a second pass the spare record may turn out unneeded; it was never linked, so it
			// is unlocked and freed directly.
			if (s) {
				up_write(&s->s_umount);
				destroy_super(s);
				s = nullptr;
			}
			down_write(&old->s_umount);
			// The creator keeps s_umount until mount_fs sets MS_BORN. Holding the lock and still
			// not seeing the flag means that the creation failed, so the reference is dropped,
			// perhaps finishing the teardown, and the search starts again.
			if (!(old->s_flags & MS_BORN)) {
				deactivate_locked_super(old);
				goto retry;
			}
			return old;
		}
	}
	if (!s) {
		/* The allocation may sleep while another task creates a match: look again. */
		s = alloc_super(flags);
		if (!s)
			return ERR_PTR<super_block>(-ENOMEM);
		goto retry;
	}
	// Runs between the last search and the linking, so set must not sleep: another task could
	// otherwise add a match in the gap and leave two instances for one key.
	int err = set(s, data);
	if (err) {
		up_write(&s->s_umount);
		destroy_super(s);
		return ERR_PTR<super_block>(err);
	}
	s->s_type = type;
	strlcpy(s->s_id, type->name, sizeof(s->s_id));
	list_add_tail(&s->s_list, &super_blocks);
	hlist_add_head(&s->s_instances, &type->fs_supers);
	// Keeps the filesystem kind while the instance lives; deactivate_locked_super gives it back
	// after kill_sb.
	get_filesystem(type);
	register_shrinker(&s->s_shrink);
	return s;
}

// Picks the lowest free number from the hint upwards. It allocates with GFP_ATOMIC because it runs
// as part of sget's set step.
int get_anon_bdev(dev_t *p)
{
	int dev;
	for (;;) {
		if (!ida_pre_get(&unnamed_dev_ida, GFP_ATOMIC))
			return -ENOMEM;
		int error = ida_get_new_above(&unnamed_dev_ida, unnamed_dev_start, &dev);
		if (!error)
			break;
		// -EAGAIN means that the preloaded memory was used up, so the loop preloads again; other
		// errors end the call.
		if (error != -EAGAIN)
			return -EAGAIN;
	}
	unnamed_dev_start = dev + 1;
	// One past the largest minor number: it would not fit in a dev_t's minor part. The number goes
	// back, the hint is pulled down to it, and the caller gets -EMFILE.
	if (dev == int(MINORMASK + 1)) {
		ida_remove(&unnamed_dev_ida, dev);
		if (unnamed_dev_start > dev)
			unnamed_dev_start = dev;
		return -EMFILE;
	}
	*p = MKDEV(0, dev);
	return 0;
}

void free_anon_bdev(dev_t dev)
{
	int slot = MINOR(dev);
	ida_remove(&unnamed_dev_ida, slot);
	// Keeps the hint at or below the lowest free number. With the hint at 6, freeing 2 lowers it
	// to 2, and the next request gets 2 again.
	if (slot < unnamed_dev_start)
		unnamed_dev_start = slot;
}

int set_anon_super(super_block *s, void *)
{
	int error = get_anon_bdev(&s->s_dev);
	if (!error)
		s->s_bdi = &noop_backing_dev_info;
	return error;
}

int ns_test_super(super_block *sb, void *data) { return sb->s_fs_info == data; }

int ns_set_super(super_block *sb, void *data)
{
	// Stored before the instance is linked, so that ns_test_super can match it in later searches
	// for the same data.
	sb->s_fs_info = data;
	return set_anon_super(sb, nullptr);
}

// Accepts whatever instance the kind already has, which is how mount_single ends up with one
// shared by all its mounts.
static int compare_single(super_block *, void *) { return 1; }

// Called with s_umount held for writing and releases it. Without a root there was no successful
// fill, so only the unhashing and the unlocking remain to be done.
void generic_shutdown_super(super_block *sb)
{
	const super_operations *sop = sb->s_op;
	if (sb->s_root) {
		// Dentries go first because they hold inodes, which could otherwise not be evicted. The
		// filesystem's put_super comes after the eviction, as writing back and evicting inodes may
		// still need its private data.
		shrink_dcache_for_umount(sb);
		sync_filesystem(sb);
		sb->s_flags &= ~MS_ACTIVE;
		fsnotify_unmount_inodes(&sb->s_inodes);
		evict_inodes(sb);
		if (sop->put_super)
			sop->put_super(sb);
		if (!list_empty(&sb->s_inodes))
			printk(KERN_ERR "VFS: Busy inodes after unmount of %s. Self-destruct in 5 seconds.  Have a nice day...\n",
			       sb->s_id);
	}
	// Done before the unlock: those waiting for s_umount, such as grab_super, must find the
	// instance gone from its kind's list when they get the lock.
	hlist_del_init(&sb->s_instances);
	up_write(&sb->s_umount);
}

void kill_anon_super(super_block *sb)
{
	// The number is returned only after the shutdown, so no new instance can receive it while this
	// one is still in use.
	dev_t dev = sb->s_dev;
	generic_shutdown_super(sb);
	free_anon_bdev(dev);
}

void kill_litter_super(super_block *sb)
{
	// Drops the references that keep an in-memory tree's dentries pinned; it has to precede the
	// dcache shrinking inside kill_anon_super.
	if (sb->s_root)
		d_genocide(sb->s_root);
	kill_anon_super(sb);
}

/* Fills a new instance; a failure takes it down again. */
static dentry *fill_new(super_block *s, int flags, void *data, fill_super_t fill_super)
{
	// The last argument asks the fill routine to keep quiet about errors.
	int error = fill_super(s, data, (flags & MS_SILENT) ? 1 : 0);
	if (error) {
		deactivate_locked_super(s);
		return ERR_PTR<dentry>(error);
	}
	s->s_flags |= MS_ACTIVE;
	// The caller gets its own reference to the root, with s_umount still locked for mount_fs to
	// release.
	return dget(s->s_root);
}

dentry *mount_nodev(fs_type *type, int flags, void *data, fill_super_t fill_super)
{
	super_block *s = sget(type, nullptr, set_anon_super, flags, nullptr);
	if (IS_ERR(s))
		return reinterpret_cast<dentry *>(s);
	return fill_new(s, flags, data, fill_super);
}

dentry *mount_single(fs_type *type, int flags, void *data, fill_super_t fill_super)
{
	super_block *s = sget(type, compare_single, set_anon_super, flags, nullptr);
	if (IS_ERR(s))
		return reinterpret_cast<dentry *>(s);
	// A missing root marks an instance that sget has just created; one that was found is remounted
	// with the new options instead.
	if (!s->s_root)
		return fill_new(s, flags, data, fill_super);
	/* A mount with options the instance refuses must not succeed. */
	int error = do_remount_sb(s, flags, data, 0);
	if (error) {
		deactivate_locked_super(s);
		return ERR_PTR<dentry>(error);
	}
	return dget(s->s_root);
}

dentry *mount_ns(fs_type *type, int flags, void *ns, fill_super_t fill_super)
{
	// One instance per ns pointer: a second mount with the same pointer shares the first one's
	// root.
	super_block *s = sget(type, ns_test_super, ns_set_super, flags, ns);
	if (IS_ERR(s))
		return reinterpret_cast<dentry *>(s);
	if (!s->s_root)
		return fill_new(s, flags, ns, fill_super);
	return dget(s->s_root);
}

static int set_bdev_super(super_block *s, void *data)
{
	s->s_bdev = static_cast<block_device *>(data);
	s->s_dev = s->s_bdev->bd_dev;
	s->s_bdi = blk_get_backing_dev_info(s->s_bdev);
	return 0;
}

static int test_bdev_super(super_block *s, void *data) { return s->s_bdev == data; }

/* An instance for the device, found or new, under the device's freeze mutex: a frozen device gets none. */
static super_block *bdev_super(fs_type *type, int flags, block_device *bdev)
{
	mutex_lock(&bdev->bd_fsfreeze_mutex);
	super_block *s = bdev->bd_fsfreeze_count > 0
				 ? ERR_PTR<super_block>(-EBUSY)
				 : sget(type, test_bdev_super, set_bdev_super, flags | int(MS_NOSEC), bdev);
	mutex_unlock(&bdev->bd_fsfreeze_mutex);
	return s;
}

dentry *mount_bdev(fs_type *type, int flags, const char *dev_name, void *data, fill_super_t fill_super)
{
	unsigned mode = FMODE_READ | FMODE_EXCL;
	if (!(flags & MS_RDONLY))
		mode |= FMODE_WRITE;
	// The kind serves as the exclusive holder, so a second mount of the same kind can open the
	// device again while a different holder is refused.
	block_device *bdev = blkdev_get_by_path(dev_name, mode, type);
	if (IS_ERR(bdev))
		return reinterpret_cast<dentry *>(bdev);
	super_block *s = bdev_super(type, flags, bdev);
	if (IS_ERR(s)) {
		blkdev_put(bdev, mode);
		return reinterpret_cast<dentry *>(s);
	}
	if (s->s_root) {
		// The exclusive or leaves MS_RDONLY set only when request and instance differ: a read-only
		// mount of a writable instance, or the reverse, gives -EBUSY.
		if ((flags ^ s->s_flags) & MS_RDONLY) {
			deactivate_locked_super(s);
			blkdev_put(bdev, mode);
			return ERR_PTR<dentry>(-EBUSY);
		}
		/* The instance keeps its own open; closing the extra one may sync, which s_umount would block. */
		up_write(&s->s_umount);
		blkdev_put(bdev, mode);
		down_write(&s->s_umount);
		return dget(s->s_root);
	}
	char b[BDEVNAME_SIZE];
	// Recorded before fill_super, because a failure there leads to kill_sb, and kill_block_super
	// closes the device with this mode. That is also why the error branch below has no blkdev_put.
	s->s_mode = mode;
	strlcpy(s->s_id, bdevname(bdev, b), sizeof(s->s_id));
	sb_set_blocksize(s, block_size(bdev));
	int error = fill_super(s, data, (flags & MS_SILENT) ? 1 : 0);
	if (error) {
		deactivate_locked_super(s);
		return ERR_PTR<dentry>(error);
	}
	s->s_flags |= MS_ACTIVE;
	bdev->bd_super = s;
	return dget(s->s_root);
}

void kill_block_super(super_block *sb)
{
	// Both fields are read up front, since they are needed after the shutdown has released
	// s_umount.
	block_device *bdev = sb->s_bdev;
	unsigned mode = sb->s_mode;
	bdev->bd_super = nullptr;
	generic_shutdown_super(sb);
	// The shutdown may have dirtied the device's cached blocks, so they are written after it and
	// before the device is closed.
	sync_blockdev(bdev);
	WARN_ON_ONCE(!(mode & FMODE_EXCL));
	blkdev_put(bdev, mode | FMODE_EXCL);
}

dentry *mount_fs(fs_type *type, int flags, const char *name, void *data)
{
	dentry *root = type->mount(type, flags, name, data);
	if (IS_ERR(root))
		return root;
	super_block *sb = root->d_sb;
	BUG_ON(!sb);
	WARN_ON(!sb->s_bdi);
	WARN_ON(sb->s_bdi == &default_backing_dev_info);
	// Set while s_umount is still held, so a task that was waiting for the lock in sget or in a
	// walk sees a finished instance.
	sb->s_flags |= MS_BORN;
	WARN(sb->s_maxbytes < 0, "%s set sb->s_maxbytes to negative value (%lld)\n", type->name, sb->s_maxbytes);
	up_write(&sb->s_umount);
	return root;
}

void drop_super(super_block *sb)
{
	// Unlock first: put_super may free the record together with its lock.
	up_read(&sb->s_umount);
	put_super(sb);
}

// Never waits, which suits reclaim: a busy s_umount simply counts as failure. On 1 the caller owns
// a read lock and a passive reference and returns them with drop_super.
int grab_super_passive(super_block *sb)
{
	if (hlist_unhashed(&sb->s_instances))
		return 0;
	sb->s_count++;
	if (down_read_trylock(&sb->s_umount)) {
		if (sb->s_root && (sb->s_flags & MS_BORN))
			return 1;
		up_read(&sb->s_umount);
	}
	put_super(sb);
	return 0;
}

/* The first live instance that match accepts, with s_umount held for reading and a passive reference. */
template <typename Match> static super_block *get_super_by(Match match)
{
rescan:
	super_block *sb;
	list_for_each_entry(sb, &super_blocks, s_list) {
		if (hlist_unhashed(&sb->s_instances) || !match(sb))
			continue;
		sb->s_count++;
		down_read(&sb->s_umount);
		// Tested again under the lock, because the instance could have been shut down during the
		// wait. The search then restarts from the head instead of trusting its old place.
		if (sb->s_root && (sb->s_flags & MS_BORN))
			return sb;
		up_read(&sb->s_umount);
		put_super(sb);
		goto rescan;
	}
	return nullptr;
}

super_block *get_super(block_device *bdev)
{
	// Instances without a device have a null s_bdev, so a null argument would match one of them.
	if (!bdev)
		return nullptr;
	return get_super_by([bdev](super_block *sb) { return sb->s_bdev == bdev; });
}

super_block *get_super_thawed(block_device *bdev)
{
	for (;;) {
		super_block *s = get_super(bdev);
		if (!s || s->s_writers.frozen == SB_UNFROZEN)
			return s;
		// Waiting with s_umount held could block the thaw; the passive reference alone keeps the
		// record and its wait queue in memory.
		up_read(&s->s_umount);
		DEFINE_WAIT(w);
		for (;;) {
			// Queued before frozen is tested, so a wakeup arriving between the test and schedule
			// is not lost.
			prepare_to_wait(&s->s_writers.wait_unfrozen, &w, TASK_UNINTERRUPTIBLE);
			if (s->s_writers.frozen == SB_UNFROZEN)
				break;
			schedule();
		}
		finish_wait(&s->s_writers.wait_unfrozen, &w);
		// The instance may have been unmounted or frozen again meanwhile, so the outer loop looks
		// the device up afresh.
		put_super(s);
	}
}

// Unlike get_super, this returns an active reference and no lock; the caller ends it with
// deactivate_super.
super_block *get_active_super(block_device *bdev)
{
	if (!bdev)
		return nullptr;
restart:
	super_block *sb;
	list_for_each_entry(sb, &super_blocks, s_list) {
		if (hlist_unhashed(&sb->s_instances) || sb->s_bdev != bdev)
			continue;
		if (grab_super(sb))
			return sb;
		goto restart;
	}
	return nullptr;
}

super_block *user_get_super(dev_t dev)
{
	return get_super_by([dev](super_block *sb) { return sb->s_dev == dev; });
}

/*
 * Calls f on every live instance of list, each under a passive reference
 * and s_umount held for reading (for writing with write); the current
 * record's reference keeps the walk's place in the list.
 */
template <typename Next>
static void walk_supers(super_block *first, super_block *end, Next next, bool write, void (*f)(super_block *, void *),
			void *arg)
{
	super_block *prev = nullptr;
	for (super_block *sb = first; sb != end; sb = next(sb)) {
		if (hlist_unhashed(&sb->s_instances))
			continue;
		sb->s_count++;
		if (write)
			down_write(&sb->s_umount);
		else
			down_read(&sb->s_umount);
		if (sb->s_root && (sb->s_flags & MS_BORN))
			f(sb, arg);
		if (write)
			up_write(&sb->s_umount);
		else
			up_read(&sb->s_umount);
		// The previous record is released only now, when sb has a reference of its own, so the
		// walk holds at least one record from the first visit on.
		if (prev)
			put_super(prev);
		prev = sb;
	}
	if (prev)
		put_super(prev);
}

static super_block *list_next_super(super_block *sb) { return list_entry(sb->s_list.next, super_block, s_list); }

static void iterate_all(bool write, void (*f)(super_block *, void *), void *arg)
{
	// The end marker is the list head viewed as a record; it is only compared with, never read
	// through.
	walk_supers(list_entry(super_blocks.next, super_block, s_list), list_entry(&super_blocks, super_block, s_list),
		    list_next_super, write, f, arg);
}

void iterate_supers(void (*f)(super_block *, void *), void *arg) { iterate_all(false, f, arg); }

void iterate_supers_type(fs_type *type, void (*f)(super_block *, void *), void *arg)
{
	hlist_node *first = type->fs_supers.first;
	walk_supers(first ? hlist_entry(first, super_block, s_instances) : nullptr, nullptr,
		    [](super_block *sb) {
			    hlist_node *n = sb->s_instances.next;
			    return n ? hlist_entry(n, super_block, s_instances) : nullptr;
		    },
		    false, f, arg);
}

// Expects s_umount held for writing and leaves it held. force, as used by the emergency path, goes
// read-only in spite of open writers and of a refusal by the filesystem.
int do_remount_sb(super_block *sb, int flags, void *data, int force)
{
	if (sb->s_writers.frozen != SB_UNFROZEN)
		return -EBUSY;
	if (!(flags & MS_RDONLY) && bdev_read_only(sb->s_bdev))
		return -EACCES;
	shrink_dcache_sb(sb);
	sync_filesystem(sb);

	// Only a change from writable to read-only needs the handling of open files; remounting an
	// already read-only instance skips it.
	bool remount_ro = (flags & MS_RDONLY) && !(sb->s_flags & MS_RDONLY);
	if (remount_ro) {
		if (force) {
			mark_files_ro(sb);
		} else {
			int retval = sb_prepare_remount_readonly(sb);
			if (retval)
				return retval;
		}
	}
	if (sb->s_op->remount_fs) {
		// Gets the address of flags, so the filesystem may adjust what is stored below.
		int retval = sb->s_op->remount_fs(sb, &flags, static_cast<char *>(data));
		if (retval) {
			if (!force) {
				sb->s_readonly_remount = 0;
				return retval;
			}
			WARN(1, "forced remount of a %s fs returned %i\n", sb->s_type->name, retval);
		}
	}
	// Only bits inside MS_RMT_MASK are taken from flags; the others keep their state.
	sb->s_flags = (sb->s_flags & ~MS_RMT_MASK) | (flags & MS_RMT_MASK);
	sb->s_readonly_remount = 0;
	if (remount_ro && sb->s_bdev)
		invalidate_bdev(sb->s_bdev);
	return 0;
}

static void do_emergency_remount(work_item *work)
{
	iterate_all(
		true,
		[](super_block *sb, void *) {
			if (sb->s_bdev && !(sb->s_flags & MS_RDONLY))
				do_remount_sb(sb, MS_RDONLY, nullptr, 1);
		},
		nullptr);
	// The work item was allocated by emergency_remount for this one run and belongs to this
	// function.
	kfree(work);
	printk("Emergency Remount complete\n");
}

void emergency_remount()
{
	// Allocated without sleeping, and the remounts, which do sleep, are left to the work queue. If
	// memory is short the request is dropped.
	work_item *work = static_cast<work_item *>(kmalloc(sizeof(*work), GFP_ATOMIC));
	if (work) {
		INIT_WORK(work, do_emergency_remount);
		schedule_work(work);
	}
}

// Serves two requests: with nr_to_scan 0 it only reports how much could be freed, otherwise it
// prunes first. -1 means that nothing can be done now.
int prune_super(shrinker *shrink, shrink_control *sc)
{
	super_block *sb = container_of(shrink, super_block, s_shrink);
	// Without __GFP_FS the allocating task may hold filesystem locks that pruning would need, so
	// going on could deadlock.
	if (sc->nr_to_scan && !(sc->gfp_mask & __GFP_FS))
		return -1;
	if (!grab_super_passive(sb))
		return -1;
	int fs_objects = sb->s_op->cached_object_count ? sb->s_op->cached_object_count(sb) : 0;
	// The extra 1 keeps the divisions below from dividing by zero when the caches are empty.
	int total_objects = sb->s_nr_dentry_unused + sb->s_nr_inodes_unused + fs_objects + 1;
	if (sc->nr_to_scan) {
		// Each cache is pruned by its share of the total. With 600 dentries, 300 inodes and 99
		// other objects the total is 1000, so a scan of 128 takes 76, 38 and 12.
		int dentries = sc->nr_to_scan * sb->s_nr_dentry_unused / total_objects;
		int inodes = sc->nr_to_scan * sb->s_nr_inodes_unused / total_objects;
		if (fs_objects)
			fs_objects = sc->nr_to_scan * fs_objects / total_objects;
		/* A share that came to 0 prunes nothing. */
		if (dentries)
			prune_dcache_sb(sb, dentries);
		if (inodes)
			prune_icache_sb(sb, inodes);
		if (fs_objects && sb->s_op->cached_object_prune) {
			sb->s_op->cached_object_prune(sb, fs_objects);
			fs_objects = sb->s_op->cached_object_count(sb);
		}
		total_objects = sb->s_nr_dentry_unused + sb->s_nr_inodes_unused + fs_objects;
	}
	// Dividing first keeps the product small but rounds down: 1250 objects at a pressure of 100
	// report 1200, and fewer than 100 report 0.
	total_objects = (total_objects / 100) * sysctl_vfs_cache_pressure;
	drop_super(sb);
	return total_objects;
}
