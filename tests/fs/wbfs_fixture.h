/*
 * A filesystem whose inodes and pages are written back for real: its
 * writepage cleans the page (through writeback and its end at once) and
 * records the inode and index; write_inode records the inode and the sync
 * mode. Instances use the default backing device, whose flusher is the
 * forker thread.
 */
#pragma once

#include <qarno/backing-dev.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/pagemap.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <qarno/writeback.h>

namespace wbfs {

struct write {
	unsigned long ino;
	long index; /* -1: the inode record */
	int sync_mode;
	unsigned long when;
};

struct log {
	write w[64];
	int n;
	int skip_ino;    /* writepage of this inode redirties and skips its pages */
	int busy_ino;    /* writepage uses up the budget and the page is dirtied again */
	int redirty_ino; /* write_inode dirties the record again */
	int sync_fs[2];  /* calls by wait */
	int fsync_calls;
};
inline log l;

inline void record(unsigned long ino, long index, int mode)
{
	if (l.n < 64)
		l.w[l.n++] = { ino, index, mode, jiffies };
}

/* Records of ino: pages written (index >= 0) or inode writes. */
inline int count(unsigned long ino, bool pages)
{
	int n = 0;
	for (int k = 0; k < l.n; k++)
		if (l.w[k].ino == ino && (l.w[k].index >= 0) == pages)
			n++;
	return n;
}

inline int writepage(page *pg, writeback_control *wbc)
{
	inode *i = pg->mapping->host;
	if (int(i->i_ino) == l.skip_ino) {
		redirty_page_for_writepage(wbc, pg);
		unlock_page(pg);
		return 0;
	}
	record(i->i_ino, long(pg->index), wbc->sync_mode);
	set_page_writeback(pg);
	unlock_page(pg);
	end_page_writeback(pg);
	if (int(i->i_ino) == l.busy_ino) {
		/* Dirtied again at once, and the slice is used up. */
		__set_page_dirty_nobuffers(pg);
		wbc->pages_to_write = 0;
	}
	return 0;
}

inline int write_inode(inode *i, writeback_control *wbc)
{
	record(i->i_ino, -1, wbc->sync_mode);
	if (int(i->i_ino) == l.redirty_ino)
		__mark_inode_dirty(i, I_DIRTY_SYNC);
	return 0;
}

inline int sync_fs(super_block *, int wait)
{
	l.sync_fs[wait ? 1 : 0]++;
	return 0;
}

inline void evict_inode(inode *i)
{
	truncate_inode_pages(&i->i_data, 0);
	clear_inode(i);
}

inline const super_operations sops = {
	.write_inode = write_inode,
	.evict_inode = evict_inode,
	.sync_fs = sync_fs,
};

inline const address_space_operations aops = {
	.writepage = writepage,
	.set_page_dirty = __set_page_dirty_nobuffers,
};

/* The instances' own backing device, as a filesystem has: the default one is for inodes of no device. */
inline backing_dev_info bdi;

inline int fill(super_block *sb, void *, int)
{
	sb->s_op = &sops;
	sb->s_bdi = &bdi;
	sb->s_blocksize_bits = 12;
	sb->s_blocksize = 4096;
	inode *root = new_inode(sb);
	if (!root)
		return -ENOMEM;
	root->i_ino = 1;
	root->i_mode = S_IFDIR | 0755;
	sb->s_root = d_make_root(root);
	return sb->s_root ? 0 : -ENOMEM;
}

inline dentry *mount(fs_type *t, int flags, const char *, void *data) { return mount_nodev(t, flags, data, fill); }

inline fs_type type = { .name = "wbfs", .mount = mount, .kill_sb = kill_anon_super };

/* A mounted instance, unmounted at the end of the scope. */
struct mounted {
	dentry *root;
	super_block *sb;
	mounted()
	{
		l = {};
		static bool registered;
		if (!registered)
			registered = bdi_setup_and_register(&bdi, "wbfs", BDI_CAP_MAP_COPY) == 0;
		root = mount_fs(&type, 0, "none", nullptr);
		sb = IS_ERR(root) ? nullptr : root->d_sb;
	}
	~mounted()
	{
		dput(root);
		deactivate_super(sb);
	}
	/* A hashed regular inode (the caller's reference). */
	inode *file(unsigned long ino)
	{
		inode *i = new_inode(sb);
		i->i_ino = ino;
		i->i_mode = S_IFREG | 0644;
		i->i_data.a_ops = &aops;
		insert_inode_hash(i);
		return i;
	}
	/* Dirties pages [0, n) of i. */
	static void dirty(inode *i, int n)
	{
		for (int k = 0; k < n; k++) {
			page *pg = find_or_create_page(i->i_mapping, pgoff_t(k), GFP_KERNEL);
			set_page_bit(pg, PG_uptodate); /* as written data is */
			set_page_dirty(pg);
			unlock_page(pg);
			page_cache_release(pg);
		}
	}
};

inline bool on_list(const list_head *entry, const list_head *head)
{
	for (const list_head *p = head->next; p != head; p = p->next)
		if (p == entry)
			return true;
	return false;
}

} // namespace wbfs
