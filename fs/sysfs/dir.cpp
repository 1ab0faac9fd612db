/*
 * The sysfs node tree: nodes, their order among siblings, references and
 * active references, adding, removing, renaming and moving, the kobject
 * directories, and the directory operations of the VFS.
 *
 * A node is allocated (count 1, unlinked), linked, removed (flag set,
 * unlinked, on a context's removal list), deactivated (files: no callback
 * runs any more) and released at its last reference.
 */
#include <qarno/bug.h>
#include <qarno/completion.h>
#include <qarno/dcache.h>
#include <qarno/dirent.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/idr.h>
#include <qarno/kobject.h>
#include <qarno/libfs.h>
#include <qarno/mount.h>
#include <qarno/namei.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include "sysfs.h"

// Guards the sibling trees, the names, parents and tags of linked nodes, and the removed flag.
// Callbacks may take it, so it must not be held while waiting for them.
constinit DEFINE_MUTEX(sysfs_mutex);
// Inode numbers in use; a number goes back when its node is released, not when it is unlinked.
static constinit DEFINE_IDA(sysfs_ino_ida);

// The hash serves both as sort key and as directory position, so it must stay within 2 to
// 0x7ffffffe. For "a" (97) without a tag it is (1552 + 6) * 11 = 17138. The tag is mixed in so
// that equal names in different namespaces usually land apart.
unsigned sysfs_name_hash(const void *ns, const char *name)
{
	unsigned hash = 0;
	for (const char *p = name; *p; p++) {
		unsigned c = unsigned(int(static_cast<signed char>(*p)));
		hash = (hash + (c << 4) + (c >> 4)) * 11;
	}
	hash ^= (unsigned(reinterpret_cast<unsigned long>(ns)) * 0x9E370001u) >> 1;
	hash &= 0x7fffffffu;
	/* 0 and 1 are "." and "..", 0x7fffffff the end of a listing. */
	if (hash < 2)
		hash += 2;
	if (hash >= 0x7fffffffu)
		hash = 0x7ffffffeu;
	return hash;
}

static int sysfs_name_compare(unsigned hash, const void *ns, const char *name, const sysfs_dirent *sd)
{
	// Both hashes are below 2^31, so the difference fits an int with its sign. Comparing hashes
	// first leaves strcmp to the rare collision.
	if (hash != sd->s_hash)
		return int(hash - sd->s_hash);
	if (ns != sd->s_ns)
		return int(reinterpret_cast<unsigned long>(ns) - reinterpret_cast<unsigned long>(sd->s_ns));
	return strcmp(name, sd->s_name);
}

static sysfs_dirent *to_sysfs_dirent(rb_node *n) { return n ? container_of(n, sysfs_dirent, s_rb) : nullptr; }

// Needs s_parent, s_hash, s_ns and s_name set and sysfs_mutex held. The descent ends at the empty
// slot where the node belongs; an equal node on the way means a duplicate, and nothing is changed.
static int sysfs_link_sibling(sysfs_dirent *sd)
{
	rb_node **node = &sd->s_parent->s_dir.children.node, *parent = nullptr;
	while (*node) {
		sysfs_dirent *pos = to_sysfs_dirent(*node);
		parent = *node;
		int result = sysfs_name_compare(sd->s_hash, sd->s_ns, sd->s_name, pos);
		if (result < 0)
			node = &pos->s_rb.left;
		else if (result > 0)
			node = &pos->s_rb.right;
		else
			return -EEXIST;
	}
	/* Counted only once linked, so a duplicate leaves the link count alone. */
	if (sysfs_type(sd) == SYSFS_DIR)
		sd->s_parent->s_dir.subdirs++;
	rb_link_node(&sd->s_rb, parent, node);
	rb_insert_color(&sd->s_rb, &sd->s_parent->s_dir.children);
	return 0;
}

static void sysfs_unlink_sibling(sysfs_dirent *sd)
{
	if (sysfs_type(sd) == SYSFS_DIR)
		sd->s_parent->s_dir.subdirs--;
	rb_erase(&sd->s_rb, &sd->s_parent->s_dir.children);
	// Marks the node as being in no tree.
	RB_CLEAR_NODE(&sd->s_rb);
}

// Counts a running callback on the node, or returns null once sysfs_deactivate has made s_active
// negative. A plain increment would not do: the node could be deactivated between the test and the
// addition, so the swap succeeds only on the value tested.
sysfs_dirent *sysfs_get_active(sysfs_dirent *sd)
{
	if (!sd)
		return nullptr;
	int v = __atomic_load_n(&sd->s_active, __ATOMIC_RELAXED);
	for (;;) {
		if (v < 0)
			return nullptr;
		if (__atomic_compare_exchange_n(&sd->s_active, &v, v + 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
			return sd;
		/* v now holds what the swap met. */
	}
}

void sysfs_put_active(sysfs_dirent *sd)
{
	if (!sd)
		return;
	// With two callbacks running, deactivation turns 2 into the bias plus 2. The first put leaves
	// the bias plus 1, the second leaves the bias itself and wakes the waiter.
	int v = __atomic_sub_fetch(&sd->s_active, 1, __ATOMIC_RELEASE);
	if (v == SD_DEACTIVATED_BIAS)
		complete(sd->u.completion);
}

/* Waits until no callback runs on the removed file; none can start afterwards. */
static void sysfs_deactivate(sysfs_dirent *sd)
{
	completion wait;
	init_completion(&wait);
	BUG_ON(!(sd->s_flags & SYSFS_FLAG_REMOVED));
	// Types without active references, such as directories, have no callbacks to wait for.
	if (!(sysfs_type(sd) & SYSFS_ACTIVE_REF))
		return;
	// Stored before the bias is added, because a put that sees the bias uses this pointer at once.
	sd->u.completion = &wait;
	int v = __atomic_add_fetch(&sd->s_active, SD_DEACTIVATED_BIAS, __ATOMIC_ACQ_REL);
	// Exactly the bias means nobody was active, so no put will ever complete the wait.
	if (v != SD_DEACTIVATED_BIAS)
		wait_for_completion(&wait);
}

static int sysfs_alloc_ino(unsigned *pino)
{
	int ino, rc;
	// The preallocated memory can be used up by another caller before the number is taken; -EAGAIN
	// then means preallocate and try again. Numbers start at 2.
	do {
		if (!ida_pre_get(&sysfs_ino_ida, GFP_KERNEL))
			return -ENOMEM;
		rc = ida_get_new_above(&sysfs_ino_ida, 2, &ino);
	} while (rc == -EAGAIN);
	if (rc == 0)
		*pino = unsigned(ino);
	return rc;
}

// Reached when the count is 0. Freeing a node gives up its hold on the parent, which may in turn
// be the last one: if c was the last holder of b, and b of a, all three go in one call. Looping
// instead of recursing keeps stack use constant on deep trees.
void release_sysfs_dirent(sysfs_dirent *sd)
{
	/* A loop up the chain, since every child holds its parent. */
	while (sd) {
		// Read before the node is freed below.
		sysfs_dirent *parent_sd = sd->s_parent;
		// A link holds a reference on its target for as long as the link node exists.
		if (sysfs_type(sd) == SYSFS_KOBJ_LINK)
			sysfs_put(sd->s_symlink.target_sd);
		if (sysfs_type(sd) & SYSFS_COPY_NAME)
			kfree(const_cast<char *>(sd->s_name));
		kfree(sd->s_iattr);
		ida_simple_remove(&sysfs_ino_ida, sd->s_ino);
		kmem_cache_free(sysfs_dir_cachep, sd);
		sd = parent_sd;
		if (!sd || __atomic_sub_fetch(&sd->s_count, 1, __ATOMIC_ACQ_REL) != 0)
			break;
	}
}

// The caller must already hold a reference or sysfs_mutex with the node linked; a count of 0 means
// the node is being freed, hence the warning. Null passes through, so a failed lookup can be
// wrapped directly.
sysfs_dirent *sysfs_get(sysfs_dirent *sd)
{
	if (sd) {
		WARN_ON(!__atomic_load_n(&sd->s_count, __ATOMIC_RELAXED));
		__atomic_add_fetch(&sd->s_count, 1, __ATOMIC_RELAXED);
	}
	return sd;
}

void sysfs_put(sysfs_dirent *sd)
{
	if (sd && __atomic_sub_fetch(&sd->s_count, 1, __ATOMIC_ACQ_REL) == 0)
		release_sysfs_dirent(sd);
}

// The returned node has count 1, owned by the caller. Types with SYSFS_COPY_NAME get their own
// copy of the name; for the others the caller's string is used directly and must outlive the node.
sysfs_dirent *sysfs_new_dirent(const char *name, u16 mode, u16 type)
{
	char *dup_name = nullptr;
	if (type & SYSFS_COPY_NAME) {
		name = dup_name = kstrdup(name, GFP_KERNEL);
		if (!name)
			return nullptr;
	}
	auto *sd = static_cast<sysfs_dirent *>(kmem_cache_alloc(sysfs_dir_cachep, GFP_KERNEL | __GFP_ZERO));
	if (!sd)
		goto err_out1;
	if (sysfs_alloc_ino(&sd->s_ino))
		goto err_out2;
	sd->s_count = 1;
	sd->s_active = 0;
	sd->s_name = name;
	sd->s_mode = mode;
	sd->s_flags = type;
	RB_CLEAR_NODE(&sd->s_rb);
	// Open buffers of a binary file are listed here by its open.
	if (type == SYSFS_KOBJ_BIN_ATTR)
		INIT_LIST_HEAD(&sd->s_bin_attr.buffers);
	return sd;

err_out2:
	kmem_cache_free(sysfs_dir_cachep, sd);
err_out1:
	// Null when the name was not copied, which kfree accepts.
	kfree(dup_name);
	return nullptr;
}

// Opens a change of the tree: takes sysfs_mutex, which stays held until sysfs_addrm_finish.
// Removals between the two calls only collect on the context.
void sysfs_addrm_start(sysfs_addrm_cxt *acxt, sysfs_dirent *parent_sd)
{
	acxt->parent_sd = parent_sd;
	acxt->removed = nullptr;
	mutex_lock(&sysfs_mutex);
}

/* Namespaced parents need a tag, plain ones refuse it. */
static bool sysfs_ns_ok(sysfs_dirent *parent_sd, const void *ns, const char *name)
{
	if (bool(sysfs_ns_type(parent_sd)) == bool(ns))
		return true;
	WARN(1, "sysfs: ns %s in '%s' for '%s'\n", sysfs_ns_type(parent_sd) ? "required" : "invalid",
	     parent_sd->s_name, name);
	return false;
}

static void sysfs_touch_parent(sysfs_dirent *parent_sd)
{
	// Without stored attributes there are no times to update.
	if (sysfs_inode_attrs *ps_iattr = parent_sd->s_iattr)
		ps_iattr->mtime = ps_iattr->ctime = current_kernel_time();
}

int __sysfs_add_one(sysfs_addrm_cxt *acxt, sysfs_dirent *sd)
{
	if (!sysfs_ns_ok(acxt->parent_sd, sd->s_ns, sd->s_name))
		return -EINVAL;
	sd->s_hash = sysfs_name_hash(sd->s_ns, sd->s_name);
	// The parent reference belongs to the node from here on. If linking fails it is not dropped
	// here, since releasing the node drops it; after a refused tag s_parent is still null and
	// there is nothing to drop.
	sd->s_parent = sysfs_get(acxt->parent_sd);
	int ret = sysfs_link_sibling(sd);
	if (ret)
		return ret;
	sysfs_touch_parent(acxt->parent_sd);
	return 0;
}

// Appends to path, which must start as an empty string. The recursion writes the topmost ancestor
// first: for b inside a it appends the root's name, "/", "a", "/", "b".
void sysfs_pathname(sysfs_dirent *sd, char *path)
{
	if (sd->s_parent) {
		sysfs_pathname(sd->s_parent, path);
		strlcat(path, "/", PATH_MAX);
	}
	strlcat(path, sd->s_name, PATH_MAX);
}

int sysfs_add_one(sysfs_addrm_cxt *acxt, sysfs_dirent *sd)
{
	int ret = __sysfs_add_one(acxt, sd);
	if (ret == -EEXIST) {
		// The path serves only the warning, so without memory the bare name is printed instead.
		char *path = static_cast<char *>(kmalloc(PATH_MAX, GFP_KERNEL | __GFP_ZERO));
		if (path) {
			sysfs_pathname(acxt->parent_sd, path);
			strlcat(path, "/", PATH_MAX);
			strlcat(path, sd->s_name, PATH_MAX);
		}
		WARN(1, "sysfs: cannot create duplicate filename '%s'\n", path ? path : sd->s_name);
		kfree(path);
	}
	return ret;
}

// Runs between sysfs_addrm_start and sysfs_addrm_finish. The node leaves the tree at once, so
// lookups no longer find it, but it is neither waited for nor freed here because the mutex is
// held.
void sysfs_remove_one(sysfs_addrm_cxt *acxt, sysfs_dirent *sd)
{
	BUG_ON(sd->s_flags & SYSFS_FLAG_REMOVED);
	sysfs_unlink_sibling(sd);
	sysfs_touch_parent(acxt->parent_sd);
	sd->s_flags |= SYSFS_FLAG_REMOVED;
	// Pushed at the front, so the finish handles the last removed node first.
	sd->u.removed_list = acxt->removed;
	acxt->removed = sd;
}

void sysfs_addrm_finish(sysfs_addrm_cxt *acxt)
{
	/* Unlocked first: deactivation waits for callbacks that may take the mutex. */
	mutex_unlock(&sysfs_mutex);
	while (sysfs_dirent *sd = acxt->removed) {
		// The next node is read first, because sysfs_put may free this one.
		acxt->removed = sd->u.removed_list;
		sysfs_deactivate(sd);
		if (sysfs_type(sd) == SYSFS_KOBJ_BIN_ATTR)
			unmap_bin_file(sd);
		// Drops the reference the tree has held since creation; open files and dentries may keep
		// the node longer.
		sysfs_put(sd);
	}
}

// The caller holds sysfs_mutex. The result carries no extra reference, so it is good only until
// the mutex is released unless the caller takes one.
sysfs_dirent *sysfs_find_dirent(sysfs_dirent *parent_sd, const void *ns, const char *name)
{
	if (!sysfs_ns_ok(parent_sd, ns, name))
		return nullptr;
	unsigned hash = sysfs_name_hash(ns, name);
	rb_node *node = parent_sd->s_dir.children.node;
	while (node) {
		sysfs_dirent *sd = to_sysfs_dirent(node);
		int result = sysfs_name_compare(hash, ns, name, sd);
		if (result < 0)
			node = node->left;
		else if (result > 0)
			node = node->right;
		else
			return sd;
	}
	return nullptr;
}

sysfs_dirent *sysfs_get_dirent(sysfs_dirent *parent_sd, const void *ns, const char *name)
{
	mutex_lock(&sysfs_mutex);
	// The reference is taken before unlocking; otherwise a removal could free the node in between.
	sysfs_dirent *sd = sysfs_get(sysfs_find_dirent(parent_sd, ns, name));
	mutex_unlock(&sysfs_mutex);
	return sd;
}

static int create_dir(kobject *kobj, sysfs_dirent *parent_sd, int type, const void *ns, const char *name,
		      sysfs_dirent **p_sd)
{
	sysfs_dirent *sd = sysfs_new_dirent(name, S_IFDIR | 0755, SYSFS_DIR);
	if (!sd)
		return -ENOMEM;
	// The namespace type of the future children is kept in the upper flag bits, where
	// sysfs_ns_type finds it.
	sd->s_flags |= u16(type << SYSFS_NS_TYPE_SHIFT);
	sd->s_ns = ns;
	sd->s_dir.kobj = kobj;
	sysfs_addrm_cxt acxt;
	sysfs_addrm_start(&acxt, parent_sd);
	int rc = sysfs_add_one(&acxt, sd);
	sysfs_addrm_finish(&acxt);
	// On success the initial reference passes to the tree, and *p_sd is a plain pointer that lasts
	// until removal. On failure the node was never linked, so the put frees it.
	if (rc == 0)
		*p_sd = sd;
	else
		sysfs_put(sd);
	return rc;
}

int sysfs_create_subdir(kobject *kobj, const char *name, sysfs_dirent **p_sd)
{
	return create_dir(kobj, kobj->sd, KOBJ_NS_TYPE_NONE, nullptr, name, p_sd);
}

/* The namespace type an object declares for its children. */
static int sysfs_read_ns_type(kobject *kobj)
{
	if (!kobj->ktype || !kobj->ktype->child_ns_type)
		return KOBJ_NS_TYPE_NONE;
	const kobj_ns_type_operations *ops = kobj->ktype->child_ns_type(kobj);
	if (!ops)
		return KOBJ_NS_TYPE_NONE;
	int type = ops->type;
	// The type later indexes a mount's tag array and is packed into flag bits, so a value out of
	// range must not get through.
	BUG_ON(type <= KOBJ_NS_TYPE_NONE || type >= KOBJ_NS_TYPES || !kobj_ns_type_registered(type));
	return type;
}

// Null either because the parent is not namespaced or because the object names no tag; in the
// second case sysfs_ns_ok refuses the node.
static const void *sysfs_kobj_ns(kobject *kobj, sysfs_dirent *parent_sd)
{
	if (sysfs_ns_type(parent_sd) && kobj->ktype && kobj->ktype->ns)
		return kobj->ktype->ns(kobj);
	return nullptr;
}

int sysfs_create_dir(kobject *kobj)
{
	BUG_ON(!kobj);
	sysfs_dirent *parent_sd = kobj->parent ? kobj->parent->sd : &sysfs_root;
	// The parent object exists but has no directory, so there is nowhere to put this one.
	if (!parent_sd)
		return -ENOENT;
	const void *ns = sysfs_kobj_ns(kobj, parent_sd);
	int type = sysfs_read_ns_type(kobj);
	sysfs_dirent *sd;
	int error = create_dir(kobj, parent_sd, type, ns, kobj->name, &sd);
	if (!error)
		kobj->sd = sd;
	return error;
}

// The pointer stays usable through the removal because the tree's reference is dropped only in the
// finish.
void sysfs_remove_subdir(sysfs_dirent *sd)
{
	sysfs_addrm_cxt acxt;
	sysfs_addrm_start(&acxt, sd->s_parent);
	sysfs_remove_one(&acxt, sd);
	sysfs_addrm_finish(&acxt);
}

void sysfs_remove_dir(kobject *kobj)
{
	/* No lock: nothing preempts this section on these machines. */
	sysfs_dirent *sd = kobj->sd;
	// Cleared before anything is removed, so the object no longer leads to the dying directory.
	kobj->sd = nullptr;
	if (!sd)
		return;
	sysfs_addrm_cxt acxt;
	sysfs_addrm_start(&acxt, sd);
	/* Child directories belong to their own objects, which remove them. */
	for (rb_node *pos = rb_first(&sd->s_dir.children); pos;) {
		sysfs_dirent *child = to_sysfs_dirent(pos);
		// Advanced before the removal, which takes the child out of the tree and clears its links.
		pos = rb_next(pos);
		if (sysfs_type(child) != SYSFS_DIR)
			sysfs_remove_one(&acxt, child);
	}
	// Waits for the callbacks of all removed files before the directory itself goes.
	sysfs_addrm_finish(&acxt);
	sysfs_remove_subdir(sd);
}

// Serves renames, moves and tag changes alike. Everything that can fail is done before the node is
// unlinked, so an error leaves it in place under its old name.
int sysfs_rename(sysfs_dirent *sd, sysfs_dirent *new_parent_sd, const void *new_ns, const char *new_name)
{
	mutex_lock(&sysfs_mutex);
	int error = 0;
	// Without this test a rename to the current name would find the node itself and fail with
	// -EEXIST.
	if (sd->s_parent == new_parent_sd && sd->s_ns == new_ns && strcmp(sd->s_name, new_name) == 0)
		goto out;
	error = -EEXIST;
	if (sysfs_find_dirent(new_parent_sd, new_ns, new_name))
		goto out;
	// An unchanged name is kept, which matters for sysfs_move_dir: it passes the node's own
	// s_name, and that string must not be freed here.
	if (strcmp(sd->s_name, new_name) != 0) {
		error = -ENOMEM;
		char *name = kstrdup(new_name, GFP_KERNEL);
		if (!name)
			goto out;
		kfree(const_cast<char *>(sd->s_name));
		sd->s_name = name;
	}
	// Unlinked while s_parent and s_hash still have their old values: the erase needs the old
	// parent's tree, and changing the hash of a linked node would break the order.
	sysfs_unlink_sibling(sd);
	sysfs_get(new_parent_sd);
	sysfs_put(sd->s_parent);
	sd->s_ns = new_ns;
	sd->s_hash = sysfs_name_hash(sd->s_ns, sd->s_name);
	sd->s_parent = new_parent_sd;
	// Cannot meet a duplicate, as the target name was looked up under this same hold of the mutex.
	sysfs_link_sibling(sd);
	error = 0;
out:
	mutex_unlock(&sysfs_mutex);
	return error;
}

int sysfs_rename_dir(kobject *kobj, const char *new_name)
{
	sysfs_dirent *parent_sd = kobj->sd->s_parent;
	return sysfs_rename(kobj->sd, parent_sd, sysfs_kobj_ns(kobj, parent_sd), new_name);
}

int sysfs_move_dir(kobject *kobj, kobject *new_parent_kobj)
{
	sysfs_dirent *sd = kobj->sd;
	BUG_ON(!sd->s_parent);
	// No new parent, or one without a directory, moves the node to the root.
	sysfs_dirent *new_parent_sd =
		new_parent_kobj && new_parent_kobj->sd ? new_parent_kobj->sd : &sysfs_root;
	return sysfs_rename(sd, new_parent_sd, sysfs_kobj_ns(kobj, new_parent_sd), sd->s_name);
}

/* The mount's tag for a directory's namespace type. */
static const void *sysfs_mount_ns(super_block *sb, sysfs_dirent *dir_sd)
{
	return sysfs_info(sb)->ns[sysfs_ns_type(dir_sd)];
}

static int sysfs_dentry_delete(const dentry *d)
{
	auto *sd = static_cast<sysfs_dirent *>(d->d_fsdata);
	// Nonzero tells the dcache not to keep an unused dentry, so entries of removed nodes vanish at
	// their last use while live ones stay cached.
	return !(sd && !(sd->s_flags & SYSFS_FLAG_REMOVED));
}

static int sysfs_dentry_revalidate(dentry *d, unsigned flags)
{
	// The mutex below may sleep, which an RCU walk forbids; -ECHILD makes the walk try again with
	// references.
	if (flags & WALK_RCU)
		return -ECHILD;
	auto *sd = static_cast<sysfs_dirent *>(d->d_fsdata);
	mutex_lock(&sysfs_mutex);
	// A cached name is stale once its node has been removed, moved to another directory or
	// renamed. Changes to the tree do not touch the dcache, so this check is what catches them.
	bool valid = !(sd->s_flags & SYSFS_FLAG_REMOVED) && d->d_parent->d_fsdata == sd->s_parent &&
		     strcmp(reinterpret_cast<const char *>(d->d_name.name), sd->s_name) == 0;
	if (valid && sysfs_ns_type(sd->s_parent))
		valid = sd->s_ns == sysfs_mount_ns(d->d_sb, sd->s_parent);
	mutex_unlock(&sysfs_mutex);
	if (valid)
		return 1;
	if (sysfs_type(sd) == SYSFS_DIR) {
		/* Something mounted below keeps it. */
		if (have_submounts(d))
			return 1;
		// Cached children hold references on this dentry, so they go first.
		shrink_dcache_parent(d);
	}
	d_drop(d);
	// Zero makes the walk look the name up afresh, which finds whatever node has it now.
	return 0;
}

// Drops the reference sysfs_lookup stored in d_fsdata.
static void sysfs_dentry_release(dentry *d) { sysfs_put(static_cast<sysfs_dirent *>(d->d_fsdata)); }

constinit const dentry_operations sysfs_dentry_ops = {
	.d_revalidate = sysfs_dentry_revalidate,
	.d_delete = sysfs_dentry_delete,
	.d_release = sysfs_dentry_release,
};

static dentry *sysfs_lookup(inode *dir, dentry *d, unsigned)
{
	auto *parent_sd = static_cast<sysfs_dirent *>(d->d_parent->d_fsdata);
	dentry *ret;
	mutex_lock(&sysfs_mutex);
	const void *ns = sysfs_mount_ns(dir->i_sb, parent_sd);
	sysfs_dirent *sd = sysfs_find_dirent(parent_sd, ns, reinterpret_cast<const char *>(d->d_name.name));
	if (!sd) {
		// An error instead of a negative dentry: the absence is not cached, so a node added later
		// is found by the next lookup.
		ret = ERR_PTR<dentry>(-ENOENT);
		goto out;
	}
	// The dentry owns this reference from here on; it is dropped when the dentry is released, also
	// if no inode can be had below.
	d->d_fsdata = sysfs_get(sd);
	{
		inode *i = sysfs_get_inode(dir->i_sb, sd);
		if (!i) {
			ret = ERR_PTR<dentry>(-ENOMEM);
			goto out;
		}
		// A directory may have only one dentry, so one left under an old name after a rename is
		// reused and moved here.
		ret = d_materialise_unique(d, i);
	}
out:
	mutex_unlock(&sysfs_mutex);
	return ret;
}

constinit const inode_operations sysfs_dir_inode_operations = {
	.lookup = sysfs_lookup,
	.permission = sysfs_permission,
	.setattr = sysfs_setattr,
	.getattr = sysfs_getattr,
	.setxattr = sysfs_setxattr,
};

// Finds where a listing goes on, with sysfs_mutex held: the saved node if it still stands at this
// position, otherwise the nearest one by hash. It consumes the reference on pos; the result
// carries none.
static sysfs_dirent *sysfs_dir_pos(const void *ns, sysfs_dirent *parent_sd, loff_t hash, sysfs_dirent *pos)
{
	if (pos) {
		bool valid = !(pos->s_flags & SYSFS_FLAG_REMOVED) && pos->s_parent == parent_sd &&
			     hash == loff_t(pos->s_hash);
		// Validity was worked out first because this may free the node. A valid one survives, as
		// the tree still holds it and the mutex keeps it linked.
		sysfs_put(pos);
		if (!valid)
			pos = nullptr;
	}
	// Values up to 1 are the dot entries and 0x7fffffff is the end, so neither starts a search.
	if (!pos && hash > 1 && hash < 0x7fffffff) {
		rb_node *node = parent_sd->s_dir.children.node;
		while (node) {
			pos = to_sysfs_dirent(node);
			if (hash < loff_t(pos->s_hash))
				node = node->left;
			else if (hash > loff_t(pos->s_hash))
				node = node->right;
			else
				break;
		}
		/* Landing below the wanted hash means its successor is next. */
		if (pos && loff_t(pos->s_hash) < hash)
			pos = to_sysfs_dirent(rb_next(&pos->s_rb));
	}
	// Entries with another tag share the tree but are hidden from this mount.
	while (pos && pos->s_ns != ns)
		pos = to_sysfs_dirent(rb_next(&pos->s_rb));
	return pos;
}

static sysfs_dirent *sysfs_dir_next_pos(const void *ns, sysfs_dirent *parent_sd, loff_t hash, sysfs_dirent *pos)
{
	// While the saved node is still in place this returns it, and the loop below steps to the next
	// entry with the same tag.
	pos = sysfs_dir_pos(ns, parent_sd, hash, pos);
	if (pos)
		do
			pos = to_sysfs_dirent(rb_next(&pos->s_rb));
		while (pos && pos->s_ns != ns);
	return pos;
}

static int sysfs_readdir(file *f, void *dirent, filldir_t filldir)
{
	dentry *d = f->f_path.dentry;
	auto *parent_sd = static_cast<sysfs_dirent *>(d->d_fsdata);
	auto *pos = static_cast<sysfs_dirent *>(f->private_data);
	// Position 0 is ".", 1 is "..", and from 2 on the position is a node's hash. An entry the
	// caller's buffer refuses leaves the position alone, so the next call offers it again.
	if (f->f_pos == 0) {
		if (filldir(dirent, ".", 1, f->f_pos, parent_sd->s_ino, DT_DIR) == 0)
			f->f_pos++;
		else
			return 0;
	}
	if (f->f_pos == 1) {
		// The root has no parent and reports itself as "..".
		unsigned ino = parent_sd->s_parent ? parent_sd->s_parent->s_ino : parent_sd->s_ino;
		if (filldir(dirent, "..", 2, f->f_pos, ino, DT_DIR) == 0)
			f->f_pos++;
		else
			return 0;
	}
	int err = 0;
	mutex_lock(&sysfs_mutex);
	const void *ns = sysfs_mount_ns(d->d_sb, parent_sd);
	for (pos = sysfs_dir_pos(ns, parent_sd, f->f_pos, pos); pos;
	     pos = sysfs_dir_next_pos(ns, parent_sd, f->f_pos, pos)) {
		f->f_pos = pos->s_hash;
		// Saved with a reference so that the node survives the unlocked emit and the time between
		// calls; sysfs_dir_pos later drops it.
		f->private_data = sysfs_get(pos);
		const char *name = pos->s_name;
		size_t len = strlen(name);
		/* A rename frees a directory's or link's name while the emit may sleep: emit a copy. */
		char buf[NAME_MAX + 1], *long_name = nullptr;
		if (sysfs_type(pos) & SYSFS_COPY_NAME) {
			// Names of up to NAME_MAX bytes fit the stack buffer with their NUL; longer ones need
			// an allocation.
			if (len < sizeof(buf))
				name = static_cast<const char *>(memcpy(buf, name, len + 1));
			else if (!(name = long_name = static_cast<char *>(kmemdup(name, len + 1, GFP_KERNEL)))) {
				err = -ENOMEM; /* the node stays saved: a later call resumes at it */
				break;
			}
		}
		// The file type bits of a mode, shifted down, are the DT_ values: S_IFDIR, 0040000,
		// becomes 4, which is DT_DIR.
		unsigned type = pos->s_mode >> 12;
		unsigned ino = pos->s_ino;
		/* The emit may fault on user memory: the counted node keeps the place. */
		mutex_unlock(&sysfs_mutex);
		int ret = filldir(dirent, name, int(len), f->f_pos, ino, type);
		kfree(long_name);
		mutex_lock(&sysfs_mutex);
		// The entry was not taken; position and saved node still point at it, so the next call
		// begins there.
		if (ret < 0)
			break;
	}
	mutex_unlock(&sysfs_mutex);
	// The listing ran out. The last saved reference was already dropped by sysfs_dir_pos, so the
	// pointer is only cleared, and the end position makes further calls return nothing.
	if (!pos) {
		f->private_data = nullptr;
		if (f->f_pos > 1)
			f->f_pos = 0x7fffffff;
	}
	return err;
}

static loff_t sysfs_dir_llseek(file *f, loff_t offset, int whence)
{
	inode *i = file_inode(f);
	// Keeps two seeks on the same directory from changing the position at once. The saved node is
	// left alone, since sysfs_dir_pos discards it when its hash no longer matches.
	mutex_lock(&i->i_mutex);
	loff_t ret = generic_file_llseek(f, offset, whence);
	mutex_unlock(&i->i_mutex);
	return ret;
}

static int sysfs_dir_release(inode *, file *f)
{
	// A listing abandoned midway still holds its saved node; after a complete one the pointer is
	// null, which sysfs_put accepts.
	sysfs_put(static_cast<sysfs_dirent *>(f->private_data));
	return 0;
}

constinit const file_operations sysfs_dir_operations = {
	.llseek = sysfs_dir_llseek,
	.read = generic_read_dir,
	.readdir = sysfs_readdir,
	.release = sysfs_dir_release,
};
