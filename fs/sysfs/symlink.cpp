/*
 * sysfs links: a counted reference on the target directory's node; the
 * text is the relative path from the link's directory, made each time the
 * link is followed, so it stays right when either side moves.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/kobject.h>
#include <qarno/namei.h>
#include <qarno/printk.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include "sysfs.h"

// Creates, renames, removes and follows links. Creation pins the target's node, tags the link with
// the target's namespace if the parent directory has a namespace type, and inserts it through an
// add/remove context. Following a link builds its path in a fresh page under sysfs_mutex, and
// sysfs_put_link frees that page after the walk. Where the parent has no namespace type or the
// target's ktype supplies no tag, the tag is null.
static const void *sysfs_target_ns(sysfs_dirent *parent_sd, kobject *target)
{
	if (sysfs_ns_type(parent_sd) && target->ktype && target->ktype->ns)
		return target->ktype->ns(target);
	return nullptr;
}

int sysfs_do_create_link_sd(sysfs_dirent *parent_sd, kobject *target, const char *name, bool warn)
{
	BUG_ON(!name || !parent_sd);
	/* The target's pointer is read whole: nothing preempts this on these machines. */
	sysfs_dirent *target_sd = sysfs_get(target->sd);
	if (!target_sd)
		return -ENOENT;
	sysfs_dirent *sd = sysfs_new_dirent(name, S_IFLNK | 0777, SYSFS_KOBJ_LINK);
	if (!sd) {
		// No link carries the target's reference yet, so it is dropped by hand.
		sysfs_put(target_sd);
		return -ENOMEM;
	}
	sd->s_ns = sysfs_target_ns(parent_sd, target);
	// From here the link carries the target's reference, so the error path below puts only sd.
	sd->s_symlink.target_sd = target_sd;
	sysfs_addrm_cxt acxt;
	sysfs_addrm_start(&acxt, parent_sd);
	int error;
	// A directory with a namespace type accepts only targets whose own parent has the same type; a
	// directory without one skips the test.
	if (sysfs_ns_type(parent_sd) && sysfs_ns_type(parent_sd) != sysfs_ns_type(target_sd->s_parent)) {
		WARN(1, "sysfs: symlink across ns_types %s/%s -> %s/%s\n", parent_sd->s_name, sd->s_name,
		     target_sd->s_parent->s_name, target_sd->s_name);
		error = -EINVAL;
	} else {
		error = warn ? sysfs_add_one(&acxt, sd) : __sysfs_add_one(&acxt, sd);
	}
	sysfs_addrm_finish(&acxt);
	if (error)
		sysfs_put(sd);
	return error;
}

int sysfs_create_link_sd(sysfs_dirent *sd, kobject *target, const char *name)
{
	return sysfs_do_create_link_sd(sd, target, name, true);
}

static int sysfs_do_create_link(kobject *kobj, kobject *target, const char *name, bool warn)
{
	// A null kobj stands for the root of the tree, while a kobject that has no node gives -EFAULT.
	sysfs_dirent *parent_sd = kobj ? kobj->sd : &sysfs_root;
	if (!parent_sd)
		return -EFAULT;
	return sysfs_do_create_link_sd(parent_sd, target, name, warn);
}

int sysfs_create_link(kobject *kobj, kobject *target, const char *name)
{
	return sysfs_do_create_link(kobj, target, name, true);
}

int sysfs_create_link_nowarn(kobject *kobj, kobject *target, const char *name)
{
	return sysfs_do_create_link(kobj, target, name, false);
}

void sysfs_delete_link(kobject *kobj, kobject *targ, const char *name)
{
	const void *ns = nullptr;
	// The search needs the tag as well as the name in a tagged directory; elsewhere the tag stays
	// null.
	if (kobj->sd && sysfs_ns_type(kobj->sd) && targ->sd)
		ns = targ->sd->s_ns;
	sysfs_hash_and_remove(kobj->sd, ns, name);
}

void sysfs_remove_link(kobject *kobj, const char *name)
{
	sysfs_hash_and_remove(kobj ? kobj->sd : &sysfs_root, nullptr, name);
}

int sysfs_rename_link(kobject *kobj, kobject *targ, const char *old, const char *new_name)
{
	sysfs_dirent *parent_sd = kobj ? kobj->sd : &sysfs_root;
	const void *old_ns = targ->sd ? targ->sd->s_ns : nullptr;
	sysfs_dirent *sd = sysfs_get_dirent(parent_sd, old_ns, old);
	if (!sd)
		return -ENOENT;
	int result = -EINVAL;
	// The type is tested first because s_symlink shares a union with the data of other node types.
	// The tag is worked out afresh, so a target that has changed namespace takes its link along.
	if (sysfs_type(sd) == SYSFS_KOBJ_LINK && sd->s_symlink.target_sd->s_dir.kobj == targ)
		result = sysfs_rename(sd, parent_sd, sysfs_target_ns(parent_sd, targ), new_name);
	sysfs_put(sd);
	return result;
}

/* k "../" and then the names below the common ancestor; the caller holds sysfs_mutex. */
static int sysfs_get_target_path(sysfs_dirent *parent_sd, sysfs_dirent *target_sd, char *path)
{
	char *s = path;
	sysfs_dirent *base = parent_sd, *sd;
	// Climbs from the link's directory until it meets an ancestor of the target, adding one "../"
	// per step. For a link in /a/b to /a/c/d, b is not above d but a is, so one "../" is written
	// and base ends at a.
	while (base->s_parent) {
		sysfs_dirent *t = target_sd->s_parent;
		while (t->s_parent && base != t)
			t = t->s_parent;
		if (base == t)
			break;
		// One byte stays spare for the terminator, which is never written because the page comes
		// zeroed.
		if (size_t(s - path) + 3 > PATH_MAX - 1)
			return -ENAMETOOLONG;
		memcpy(s, "../", 3);
		s += 3;
		base = base->s_parent;
	}
	size_t len = 0;
	for (sd = target_sd; sd->s_parent && sd != base; sd = sd->s_parent)
		len += strlen(sd->s_name) + 1;
	// Without any name len is 0, and the decrement below would wrap around.
	if (len < 2)
		return -EINVAL;
	// Each name was counted with a slash, but the last one has none: "c/d" counts as 4 and needs
	// 3.
	len--;
	if (size_t(s - path) + len > PATH_MAX - 1)
		return -ENAMETOOLONG;
	// The walk goes from the target upwards, so the text is filled from its end: with len 3, "d"
	// lands at offset 2, "/" at 1 and "c" at 0, giving "../c/d" in all.
	for (sd = target_sd; sd->s_parent && sd != base; sd = sd->s_parent) {
		size_t slen = strlen(sd->s_name);
		len -= slen;
		memcpy(s + len, sd->s_name, slen);
		if (len)
			s[--len] = '/';
	}
	return 0;
}

static void *sysfs_follow_link(dentry *d, walk_state *nd)
{
	char *page = reinterpret_cast<char *>(get_zeroed_page(GFP_KERNEL));
	int error = page ? 0 : -ENOMEM;
	if (page) {
		auto *sd = static_cast<sysfs_dirent *>(d->d_fsdata);
		// Keeps names and parents steady while the path is measured and then copied; a rename
		// between the two passes would make the lengths disagree.
		mutex_lock(&sysfs_mutex);
		error = sysfs_get_target_path(sd->s_parent, sd->s_symlink.target_sd, page);
		mutex_unlock(&sysfs_mutex);
	}
	if (error) {
		if (page)
			free_page(reinterpret_cast<unsigned long>(page));
		// The error travels in place of the text, which is why sysfs_put_link tests for an error
		// pointer before freeing.
		nd_set_link(nd, ERR_PTR<char>(error));
	} else {
		nd_set_link(nd, page);
	}
	return nullptr;
}

static void sysfs_put_link(dentry *, walk_state *nd, void *)
{
	char *page = nd_get_link(nd);
	if (!IS_ERR(page))
		free_page(reinterpret_cast<unsigned long>(page));
}

constinit const inode_operations sysfs_symlink_inode_operations = {
	.follow_link = sysfs_follow_link,
	.permission = sysfs_permission,
	.readlink = generic_readlink,
	.put_link = sysfs_put_link,
	.setattr = sysfs_setattr,
	.getattr = sysfs_getattr,
	.setxattr = sysfs_setxattr,
};
