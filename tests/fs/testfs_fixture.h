/*
 * A filesystem for the object-layer tests: one anonymous instance per
 * mount, a root directory, and inodes and dentries the tests make by
 * hand. Its operations count their calls; a test may make the fill fail
 * or eviction sleep.
 */
#pragma once

#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/pagemap.h>
#include <qarno/string.h>
#include "fs/internal.h"

namespace fst {

struct calls {
	int fill, kill, put_super, evict, drop;
	int fill_error;          /* the fill's answer when not 0 */
	bool keep_unlinked;      /* drop_inode keeps even unlinked inodes */
	void (*on_evict)(inode *i);
};
inline calls c;

inline void evict_inode(inode *i)
{
	c.evict++;
	if (c.on_evict)
		c.on_evict(i);
	truncate_inode_pages(&i->i_data, 0);
	clear_inode(i);
}

inline void put_super(super_block *) { c.put_super++; }

inline const super_operations ops = {
	.evict_inode = evict_inode,
	.put_super = put_super,
};

inline int fill(super_block *sb, void *, int)
{
	c.fill++;
	sb->s_op = &ops;
	sb->s_blocksize_bits = 12;
	sb->s_blocksize = 4096;
	if (c.fill_error)
		return c.fill_error;
	inode *root = new_inode(sb);
	if (!root)
		return -ENOMEM;
	root->i_ino = 1;
	root->i_mode = S_IFDIR | 0755;
	sb->s_root = d_make_root(root);
	return sb->s_root ? 0 : -ENOMEM;
}

inline dentry *mount(fs_type *t, int flags, const char *, void *data) { return mount_nodev(t, flags, data, fill); }

inline void kill(super_block *sb)
{
	c.kill++;
	kill_anon_super(sb);
}

inline fs_type type = { .name = "testfs", .mount = mount, .kill_sb = kill };

/* A mounted instance: its root with the mount's reference; unmounted at the end of the scope. */
struct mounted {
	dentry *root;
	super_block *sb;
	mounted()
	{
		c = {};
		root = mount_fs(&type, 0, "none", nullptr);
		sb = IS_ERR(root) ? nullptr : root->d_sb;
	}
	~mounted()
	{
		if (sb)
			unmount();
	}
	void unmount()
	{
		dput(root);
		deactivate_super(sb);
		sb = nullptr;
	}
	/* A new inode of the instance, hashed by number, with the mode given. */
	inode *new_file(unsigned long ino, u16 mode = S_IFREG | 0644)
	{
		inode *i = new_inode(sb);
		i->i_ino = ino;
		i->i_mode = mode;
		insert_inode_hash(i);
		return i;
	}
	/* A positive, hashed child of parent (the caller holds its reference). */
	dentry *child(dentry *parent, const char *name, unsigned long ino, u16 mode = S_IFREG | 0644)
	{
		dentry *d = d_alloc_name(parent, name);
		d_add(d, new_file(ino, mode));
		return d;
	}
};

inline hashed_name qname(const char *s)
{
	hashed_name q;
	q.name = reinterpret_cast<const unsigned char *>(s);
	q.len = strlen(s);
	q.hash = full_name_hash(q.name, q.len);
	return q;
}

/* Whether sb is on the list of all super blocks. */
inline bool listed(const super_block *sb)
{
	super_block *s;
	list_for_each_entry(s, &super_blocks, s_list)
		if (s == sb)
			return true;
	return false;
}

inline bool on_list(const list_head *entry, const list_head *head)
{
	for (const list_head *p = head->next; p != head; p = p->next)
		if (p == entry)
			return true;
	return false;
}

} // namespace fst
