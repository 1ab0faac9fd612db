/*
 * The "jffs2" filesystem type: start-up, mount options, filling the super
 * block over a flash partition, sync, unmount and the export operations.
 */
#include <qarno/dcache.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/exportfs.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/libfs.h>
#include <qarno/mtd/mtd.h>
#include <qarno/mtd/super.h>
#include <qarno/parser.h>
#include <qarno/printk.h>
#include <qarno/rcupdate.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/workqueue.h>

#include "nodelist.h"

namespace {

// Ties the filesystem to the kernel: init_jffs2_fs creates the caches and registers the type,
// after which mounts arrive at jffs2_fill_super. That function allocates the per-mount
// jffs2_fs_info, hangs it on sb->s_fs_info, parses the options into it and hands over to
// jffs2_do_fill_super. Unmounting runs through jffs2_kill_sb, which stops the collector thread,
// lets the super block shut down and frees the structure last. The inode cache declared here is
// shared by all mounts.
constinit kmem_cache *jffs2_inode_cachep;

} // namespace

inode *jffs2_alloc_inode(super_block *sb)
{
	(void)sb;
	auto *f = static_cast<jffs2_i_info *>(kmem_cache_alloc(jffs2_inode_cachep, GFP_KERNEL));
	return f ? &f->vfs_inode : nullptr;
}

namespace {

void jffs2_i_callback(rcu_callback *head)
{
	inode *i = container_of(head, inode, i_rcu);
	kmem_cache_free(jffs2_inode_cachep, jffs2_inode_info(i));
}

} // namespace

// Path lookup may still be looking at the inode under RCU, so its memory is given back only after
// a grace period.
void jffs2_destroy_inode(inode *i) { call_rcu_sched(&i->i_rcu, jffs2_i_callback); }

namespace {

// Slab constructor: it runs when an object's memory is first set up, not at each allocation. An
// inode must therefore be freed with sem unlocked, as the next user gets it as it was left.
void jffs2_i_init_once(void *obj)
{
	auto *f = static_cast<jffs2_i_info *>(obj);
	mutex_init(&f->sem);
	inode_init_once(&f->vfs_inode);
}

const char *compr_name(unsigned mode)
{
	switch (mode) {
	case JFFS2_COMPR_MODE_NONE:
		return "none";
	case JFFS2_COMPR_MODE_FORCELZO:
		return "lzo";
	case JFFS2_COMPR_MODE_FORCEZLIB:
		return "zlib";
	default:
		// parse_compr stores just the three modes above, so any other value means that c->compr
		// was damaged.
		WARN_ON(true);
		return "";
	}
}

} // namespace

int jffs2_show_options(seq_file *s, dentry *root)
{
	jffs2_fs_info *c = jffs2_sb_info(root->d_sb);
	if (c->compr_override)
		seq_printf(s, ",compr=%s", compr_name(c->compr));
	// Stored in bytes but shown in KiB, the unit the option is given in: 524288 prints as
	// rp_size=512.
	if (c->rp_size)
		seq_printf(s, ",rp_size=%u", c->rp_size / 1024);
	return 0;
}

/* Cancels a pending delayed flush and flushes the write buffer: 0 or the flush's error. */
int jffs2_sync_fs(super_block *sb, int wait)
{
	(void)wait;
	jffs2_fs_info *c = jffs2_sb_info(sb);
	// Waits for a running flush to finish, so it is done before taking alloc_sem; a handler that
	// wants that lock could otherwise never end.
	cancel_delayed_work_sync(&c->wbuf_flush_work);
	mutex_lock(&c->alloc_sem);
	int ret = jffs2_flush_wbuf_pad(c);
	mutex_unlock(&c->alloc_sem);
	return ret;
}

void jffs2_put_super(super_block *sb)
{
	jffs2_fs_info *c = jffs2_sb_info(sb);
	mutex_lock(&c->alloc_sem);
	// The flush comes before any teardown, while the structures it may need still exist. Its
	// result is dropped, as this callback returns nothing.
	jffs2_flush_wbuf_pad(c);
	mutex_unlock(&c->alloc_sem);

	jffs2_sum_exit(c);
	jffs2_free_ino_caches(c);
	jffs2_free_raw_node_refs(c);
	jffs2_free_blocks(c);
	jffs2_flash_cleanup(c);
	kfree(c->inocache_hash);
	// c itself lives on until jffs2_kill_sb frees it.
	c->inocache_hash = nullptr;
	mtd_sync(c->mtd);
}

namespace {

const super_operations jffs2_super_operations = {
	.alloc_inode = jffs2_alloc_inode,
	.destroy_inode = jffs2_destroy_inode,
	.dirty_inode = jffs2_dirty_inode,
	.evict_inode = jffs2_evict_inode,
	.put_super = jffs2_put_super,
	.sync_fs = jffs2_sync_fs,
	.statfs = jffs2_statfs,
	.remount_fs = jffs2_remount_fs,
	.show_options = jffs2_show_options,
};

// Turns the inode number from a file handle into an inode; the number alone decides, and
// generation is not compared.
inode *jffs2_nfs_get_inode(super_block *sb, u64 ino, u32 generation)
{
	(void)generation;
	return jffs2_iget(sb, (unsigned long)ino);
}

dentry *jffs2_fh_to_dentry(super_block *sb, const u32 *fh, int len, int type)
{
	return generic_fh_to_dentry(sb, fh, len, type, jffs2_nfs_get_inode);
}

dentry *jffs2_fh_to_parent(super_block *sb, const u32 *fh, int len, int type)
{
	return generic_fh_to_parent(sb, fh, len, type, jffs2_nfs_get_inode);
}

dentry *jffs2_get_parent(dentry *child)
{
	// parent_or_nlink is read as a parent inode number below, which holds for directories only.
	BUG_ON(!S_ISDIR(child->d_inode->i_mode));
	jffs2_i_info *f = jffs2_inode_info(child->d_inode);
	u32 pino = f->inocache->parent_or_nlink;
	printk(KERN_DEBUG "[JFFS2 DBG] (%d) %s: Parent of directory ino #%u is #%u\n", task_pid_nr(current),
	       __func__, f->inocache->ino, pino);
	// d_obtain_alias takes over the inode reference and passes an error pointer from jffs2_iget
	// through, so no check is needed in between.
	return d_obtain_alias(jffs2_iget(child->d_inode->i_sb, pino));
}

const export_operations jffs2_export_ops = {
	.fh_to_dentry = jffs2_fh_to_dentry,
	.fh_to_parent = jffs2_fh_to_parent,
	.get_parent = jffs2_get_parent,
};

enum { Opt_override_compr, Opt_rp_size, Opt_err };

// The null pattern must stay last: it matches anything, which ends the search and yields Opt_err.
constexpr match_pattern tokens[] = {
	{ Opt_override_compr, "compr=%s" },
	{ Opt_rp_size, "rp_size=%u" },
	{ Opt_err, nullptr },
};

int parse_compr(jffs2_fs_info *c, const substring *arg)
{
	char *name = match_strdup(arg);
	if (!name)
		return -ENOMEM;
	int ret = 0;
	if (!strcmp(name, "none"))
		c->compr = JFFS2_COMPR_MODE_NONE;
	else if (!strcmp(name, "lzo"))
		c->compr = JFFS2_COMPR_MODE_FORCELZO;
	else if (!strcmp(name, "zlib"))
		c->compr = JFFS2_COMPR_MODE_FORCEZLIB;
	else {
		pr_err("jffs2: Error: unknown compressor \"%s\"\n", name);
		ret = -EINVAL;
	}
	kfree(name);
	// Set only for a known name, so a rejected option neither changes the mode nor shows up in
	// jffs2_show_options.
	if (!ret)
		c->compr_override = true;
	return ret;
}

/* Compared in KiB as given: a number past 32 or 64 bits is too large, not wrapped into a small one. */
int parse_rp_size(jffs2_fs_info *c, const substring *arg)
{
	char *num = match_strdup(arg);
	if (!num)
		return -ENOMEM;
	unsigned long long kib;
	// Base 0 accepts decimal, 0x-prefixed hexadecimal and 0-prefixed octal. An out-of-range number
	// gives an error other than -EINVAL and so gets the "too large" message below.
	int ret = kstrtoull(num, 0, &kib);
	kfree(num);
	if (ret == -EINVAL)
		return -EINVAL;
	// On a 64 MiB partition the limit is 65536, so rp_size=65536 passes and rp_size=65537 is
	// refused.
	if (ret || kib > c->mtd->size / 1024) {
		pr_warn("jffs2: Too large reserve pool specified, max is %llu KB\n",
			(unsigned long long)(c->mtd->size / 1024));
		return -EINVAL;
	}
	c->rp_size = u32(kib * 1024);
	return 0;
}

} // namespace

int jffs2_fill_super(super_block *sb, void *data, int silent)
{
	auto *c = static_cast<jffs2_fs_info *>(kmalloc(sizeof(jffs2_fs_info), GFP_KERNEL | __GFP_ZERO));
	if (!c)
		return -ENOMEM;
	c->mtd = sb->s_mtd;
	c->sb = sb;
	sb->s_fs_info = c;

	if (jffs2_parse_options(c, static_cast<char *>(data))) {
		// jffs2_kill_sb still runs after a failed fill; the cleared pointer keeps it from using or
		// freeing c again.
		sb->s_fs_info = nullptr;
		kfree(c);
		return -EINVAL;
	}
	// The locks and wait queues must be ready before jffs2_do_fill_super starts working with the
	// filesystem.
	mutex_init(&c->alloc_sem);
	mutex_init(&c->erase_free_sem);
	init_waitqueue_head(&c->erase_wait);
	init_waitqueue_head(&c->inocache_wq);
	sb->s_op = &jffs2_super_operations;
	sb->s_export_op = &jffs2_export_ops;
	// Without access times, reading a file does not cause writes to the flash.
	sb->s_flags |= MS_NOATIME;
	return jffs2_do_fill_super(sb, data, silent);
}

dentry *jffs2_mount(fs_type *type, int flags, const char *dev_name, void *data)
{
	return mount_mtd(type, flags, dev_name, data, jffs2_fill_super);
}

void jffs2_kill_sb(super_block *sb)
{
	// Fetched up front because c is needed after the super block is gone. It is null when filling
	// failed early, which the test below and kfree both accept.
	jffs2_fs_info *c = jffs2_sb_info(sb);
	if (c && !(sb->s_flags & MS_RDONLY))
		jffs2_stop_garbage_collect_thread(c);
	kill_mtd_super(sb);
	// Has to follow kill_mtd_super, whose shutdown calls jffs2_put_super, and that still uses c.
	kfree(c);
}

namespace {

constinit fs_type jffs2_fs_type = {
	.name = "jffs2",
	.mount = jffs2_mount,
	.kill_sb = jffs2_kill_sb,
};

} // namespace

// Options apply from left to right, so in "compr=lzo,compr=zlib" the last one wins. On an error,
// those already handled stay set in c. The string is cut up in place by strsep.
int jffs2_parse_options(jffs2_fs_info *c, char *data)
{
	if (!data)
		return 0;
	char *p;
	while ((p = strsep(&data, ","))) {
		// Stray commas give empty pieces, as in "compr=lzo,,rp_size=512", and these are skipped.
		if (!*p)
			continue;
		substring args[MAX_OPT_ARGS];
		int ret;
		switch (match_token(p, tokens, args)) {
		case Opt_override_compr:
			ret = parse_compr(c, &args[0]);
			break;
		case Opt_rp_size:
			ret = parse_rp_size(c, &args[0]);
			break;
		default:
			pr_err("jffs2: Error: unrecognized mount option '%s' or missing value\n", p);
			return -EINVAL;
		}
		if (ret)
			return ret;
	}
	return 0;
}

int __init init_jffs2_fs()
{
	pr_info("jffs2: version 2.2. (NAND) (SUMMARY)\n");
	jffs2_inode_cachep = kmem_cache_create("jffs2_i", sizeof(jffs2_i_info), 0,
					       SLAB_RECLAIM_ACCOUNT | SLAB_MEM_SPREAD, jffs2_i_init_once);
	if (!jffs2_inode_cachep) {
		pr_err("jffs2: error: Failed to initialise inode cache\n");
		return -ENOMEM;
	}
	int ret = jffs2_compressors_init();
	if (ret) {
		pr_err("jffs2: error: Failed to initialise compressors\n");
		goto out;
	}
	ret = jffs2_create_slab_caches();
	if (ret) {
		pr_err("jffs2: error: Failed to initialise slab caches\n");
		goto out_compressors;
	}
	// Registered last, because a mount can come in as soon as this succeeds and needs all the
	// caches.
	ret = register_filesystem(&jffs2_fs_type);
	if (ret) {
		pr_err("jffs2: error: Failed to register filesystem\n");
		goto out_slab;
	}
	return 0;

// The labels undo the steps in reverse order, each falling through to the ones below it.
out_slab:
	jffs2_destroy_slab_caches();
out_compressors:
	jffs2_compressors_exit();
out:
	kmem_cache_destroy(jffs2_inode_cachep);
	jffs2_inode_cachep = nullptr;
	return ret;
}
device_initcall(init_jffs2_fs, 300);
