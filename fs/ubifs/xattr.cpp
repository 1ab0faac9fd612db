/*
 * Extended attributes. Each attribute is an inode of its own, whose
 * inline data is the value, named by an entry keyed by the host's number
 * and the name's hash. The host keeps the count, the names' length and
 * the bytes they take, so that a listing is sized without a walk and stat
 * can count them; the totals change only under the host's UBIFS mutex,
 * together with the journal write that makes them durable.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/xattr.h>

#include "ubifs.h"

namespace {

// Both limits bound one listing: MAX_XATTR_NAMES counts the bytes of all names with one terminator
// each, as ubifs_listxattr would return them.
constexpr unsigned MAX_XATTRS = 65535, MAX_XATTR_NAMES = 65536;
/* The VFS inode flag that keeps quota away from an inode. */
constexpr unsigned S_NOQUOTA = 0x20;
enum { USER_XATTR, TRUSTED_XATTR, SECURITY_XATTR };

ubifs_fs_info *fs_of(const inode *i) { return static_cast<ubifs_fs_info *>(i->i_sb->s_fs_info); }

/* An attribute inode's operations: none, so that it can never be opened or mapped. */
const address_space_operations empty_aops = {};
const inode_operations empty_iops = {};
const file_operations empty_fops = {};

struct prefix {
	const char *text;
	// Counted without the terminator, so "user." has 5, and a name of exactly this length has
	// nothing after its prefix.
	int len;
	int type;
};
constexpr prefix prefixes[] = {
	{ "trusted.", 8, TRUSTED_XATTR },
	{ "user.", 5, USER_XATTR },
	{ "security.", 9, SECURITY_XATTR },
};

/* The namespace of a name, or an error. */
int check_namespace(const char *name, int len)
{
	// Returns a type of zero or more, and USER_XATTR is 0, so callers must test for below zero and
	// not for nonzero. "user.a" gives 0, "user." alone -EINVAL, "other.a" -EOPNOTSUPP.
	if (len > UBIFS_MAX_NLEN)
		return -ENAMETOOLONG;
	for (const prefix &p : prefixes)
		if (!strncmp(name, p.text, size_t(p.len)))
			return len == p.len ? -EINVAL : p.type;
	return -EOPNOTSUPP;
}

// Names with the same hash under one host share this key, which is why look-ups also pass the name
// itself to ubifs_tnc_lookup_nm.
ubifs_key xent_key(const ubifs_fs_info *c, u32 inum, const hashed_name *nm)
{
	u32 hash = c->key_hash(reinterpret_cast<const char *>(nm->name), int(nm->len));
	ubifs_assert(!(hash & ~UBIFS_S_KEY_HASH_MASK));
	return xent_key_init_hash(inum, hash);
}

// Turns the inode number stored in an entry into a referenced inode, which the caller must iput.
// An inode without the xattr mark is dropped here and refused, so that a damaged entry cannot
// expose an ordinary file as a value.
inode *iget_xattr(ubifs_fs_info *c, u32 inum)
{
	inode *i = ubifs_iget(c->vfs_sb, inum);
	if (IS_ERR(i)) {
		ubifs_err("dead extended attribute entry, error %d", int(PTR_ERR(i)));
		return i;
	}
	if (ubifs_inode_of(i)->xattr)
		return i;
	ubifs_err("corrupt extended attribute entry");
	iput(i);
	return ERR_PTR<inode>(-EINVAL);
}

// Makes the attribute inode, then links it to the host with one journal update. The caller has
// already found that the name is absent; nothing here looks for a duplicate.
int create_xattr(ubifs_fs_info *c, inode *host, const hashed_name *nm, const void *value, int size)
{
	ubifs_inode *host_ui = ubifs_inode_of(host);
	// The sum is the listing's length once this name is in. With 65529 bytes used, "user.a" needs
	// 7 more and just fits at 65536; with 65530 used it is refused.
	if (host_ui->xattr_cnt >= MAX_XATTRS ||
	    host_ui->xattr_names + host_ui->xattr_cnt + nm->len + 1 > MAX_XATTR_NAMES)
		return -ENOSPC;

	// Space is reserved before anything changes: a new inode with its value, a new entry, and the
	// rewritten host with its inline data. A value of 5 bytes is budgeted as 8.
	ubifs_budget_req req = {};
	req.new_ino = 1;
	req.new_dent = 1;
	req.new_ino_d = unsigned(ubifs_align(size, 8));
	req.dirtied_ino = 1;
	req.dirtied_ino_d = unsigned(ubifs_align(host_ui->data_len, 8));
	int err = ubifs_budget_space(c, &req);
	if (err)
		return err;

	inode *i = ubifs_new_inode(c, host, u16(S_IFREG | 0777));
	if (IS_ERR(i)) {
		err = int(PTR_ERR(i));
		goto out_budg;
	}
	{
		ubifs_inode *ui = ubifs_inode_of(i);
		/* ubifs_new_inode gave it a regular file's operations: replaced by the empty ones. */
		i->i_mapping->a_ops = &empty_aops;
		i->i_op = &empty_iops;
		i->i_fop = &empty_fops;
		// Reading or changing a value must not touch the attribute inode's own times, nor be
		// charged to a quota.
		i->i_flags |= S_SYNC | S_NOATIME | S_NOCMTIME | S_NOQUOTA;
		ui->xattr = 1;
		ui->flags |= UBIFS_XATTR_FL;
		// GFP_NOFS keeps memory reclaim from calling back into the filesystem during the
		// allocation.
		ui->data = kmemdup(value, size_t(size), GFP_NOFS);
		if (!ui->data) {
			err = -ENOMEM;
			goto out_free;
		}
		// i_size, ui_size and data_len must stay equal; the change, get and remove paths assert
		// that i_size matches data_len.
		i->i_size = ui->ui_size = size;
		ui->data_len = size;

		// Everything that can fail except the journal write is done by now, so the totals are the
		// only host accounting to undo.
		mutex_lock(&host_ui->ui_mutex);
		host->i_ctime = ubifs_current_time(host);
		host_ui->xattr_cnt += 1;
		host_ui->xattr_size += unsigned(ubifs_dent_size(int(nm->len)) + ubifs_xattr_value_size(size));
		host_ui->xattr_names += nm->len;
		err = ubifs_jnl_update(c, host, nm, i, 0, 1);
		if (err) {
			// The exact reverse of the additions above, made before the mutex is dropped so that
			// no other holder sees totals for an attribute that was not written.
			host_ui->xattr_cnt -= 1;
			host_ui->xattr_size -= unsigned(ubifs_dent_size(int(nm->len)) + ubifs_xattr_value_size(size));
			host_ui->xattr_names -= nm->len;
			mutex_unlock(&host_ui->ui_mutex);
			goto out_free;
		}
		mutex_unlock(&host_ui->ui_mutex);
		ubifs_release_budget(c, &req);
		// Hashed only after the journal write has succeeded, so a look-up by number cannot find an
		// inode whose creation failed.
		insert_inode_hash(i);
		iput(i);
		return 0;
	}
// Falls through to out_budg: a failure after the inode exists must give up both the inode and the
// budget, an earlier one just the budget.
out_free:
	make_bad_inode(i);
	iput(i);
out_budg:
	ubifs_release_budget(c, &req);
	return err;
}

// Replaces the value of an existing attribute. The name stays, so of the host's three totals only
// xattr_size moves. The caller keeps its reference to i and drops it afterwards.
int change_xattr(ubifs_fs_info *c, inode *host, inode *i, const void *value, int size)
{
	ubifs_inode *host_ui = ubifs_inode_of(host), *ui = ubifs_inode_of(i);
	ubifs_assert(ui->data_len == i->i_size);

	ubifs_budget_req req = {};
	// Two inodes are rewritten, the attribute with its new value and the host with its own data. A
	// 10-byte value and a host without inline data reserve 16 bytes of data.
	req.dirtied_ino = 2;
	req.dirtied_ino_d = unsigned(ubifs_align(size, 8) + ubifs_align(host_ui->data_len, 8));
	int err = ubifs_budget_space(c, &req);
	if (err)
		return err;

	// Copied before the old value is freed, so running out of memory leaves the attribute as it
	// was.
	void *data = kmemdup(value, size_t(size), GFP_NOFS);
	if (!data) {
		ubifs_release_budget(c, &req);
		return -ENOMEM;
	}
	// Saved before data_len is overwritten; both the update of the host's total and its undoing
	// need it.
	int old_size = ui->data_len;
	kfree(ui->data);
	ui->data = data;
	i->i_size = ui->ui_size = size;
	ui->data_len = size;

	mutex_lock(&host_ui->ui_mutex);
	host->i_ctime = ubifs_current_time(host);
	host_ui->xattr_size -= unsigned(ubifs_xattr_value_size(old_size));
	host_ui->xattr_size += unsigned(ubifs_xattr_value_size(size));
	/* The host goes after the attribute, so that syncing the host syncs the attribute too. */
	err = ubifs_jnl_change_xattr(c, i, host);
	if (err) {
		host_ui->xattr_size -= unsigned(ubifs_xattr_value_size(size));
		host_ui->xattr_size += unsigned(ubifs_xattr_value_size(old_size));
		mutex_unlock(&host_ui->ui_mutex);
		/* Out of the cache, so that the next look-up reads the old value from the flash. */
		make_bad_inode(i);
		ubifs_release_budget(c, &req);
		return err;
	}
	mutex_unlock(&host_ui->ui_mutex);
	ubifs_release_budget(c, &req);
	return 0;
}

hashed_name name_of(const char *name)
{
	hashed_name nm = {};
	nm.name = reinterpret_cast<const unsigned char *>(name);
	nm.len = u32(strlen(name));
	return nm;
}

/* The attribute inode of host named nm: 0 and *out, -ENODATA if it has none of that name, or an error. */
int find_xattr(ubifs_fs_info *c, const inode *host, const hashed_name *nm, inode **out)
{
	auto *xent = static_cast<ubifs_dent_node *>(kmalloc(UBIFS_MAX_DENT_NODE_SZ, GFP_NOFS));
	if (!xent)
		return -ENOMEM;
	// On success the caller owns the reference in *out; on any error *out is left unset and must
	// not be used.
	ubifs_key key = xent_key(c, u32(host->i_ino), nm);
	int err = ubifs_tnc_lookup_nm(c, &key, xent, nm->name, int(nm->len));
	if (!err) {
		inode *i = iget_xattr(c, u32(xent->inum.get()));
		if (IS_ERR(i))
			err = int(PTR_ERR(i));
		else
			*out = i;
	} else if (err == -ENOENT) {
		err = -ENODATA;
	}
	kfree(xent);
	return err;
}

} // namespace

int ubifs_setxattr(dentry *d, const char *name, const void *value, size_t size, int flags)
{
	inode *host = d->d_inode;
	ubifs_fs_info *c = fs_of(host);
	hashed_name nm = name_of(name);

	// Setting and removing both require the host's i_mutex, so the answer of the look-up below
	// still holds when the attribute is created or changed.
	ubifs_assert(mutex_is_locked(&host->i_mutex));
	// A value lives inline in its inode, so it can be no larger than the inode's data area.
	if (size > size_t(UBIFS_MAX_INO_DATA))
		return -ERANGE;
	int type = check_namespace(name, int(nm.len));
	if (type < 0)
		return type;

	auto *xent = static_cast<ubifs_dent_node *>(kmalloc(UBIFS_MAX_DENT_NODE_SZ, GFP_NOFS));
	if (!xent)
		return -ENOMEM;
	ubifs_key key = xent_key(c, u32(host->i_ino), &nm);
	int err = ubifs_tnc_lookup_nm(c, &key, xent, nm.name, int(nm.len));
	if (err) {
		// A missing name is an error only under XATTR_REPLACE; otherwise it leads to creation. Any
		// other look-up error is returned unchanged.
		if (err == -ENOENT)
			err = (flags & XATTR_REPLACE) ? -ENODATA : create_xattr(c, host, &nm, value, int(size));
	} else if (flags & XATTR_CREATE) {
		err = -EEXIST;
	} else {
		inode *i = iget_xattr(c, u32(xent->inum.get()));
		if (IS_ERR(i)) {
			err = int(PTR_ERR(i));
		} else {
			err = change_xattr(c, host, i, value, int(size));
			iput(i);
		}
	}
	kfree(xent);
	return err;
}

ssize_t ubifs_getxattr(dentry *d, const char *name, void *buf, size_t size)
{
	inode *host = d->d_inode;
	ubifs_fs_info *c = fs_of(host);
	hashed_name nm = name_of(name);

	int type = check_namespace(name, int(nm.len));
	if (type < 0)
		return type;
	inode *i;
	int err = find_xattr(c, host, &nm, &i);
	if (err)
		return err;
	ubifs_inode *ui = ubifs_inode_of(i);
	ubifs_assert(i->i_size == ui->data_len);
	ubifs_assert(ubifs_inode_of(host)->xattr_size > unsigned(ui->data_len));
	ssize_t ret = ui->data_len;
	// Without a buffer only the value's length is returned, which lets a caller size its buffer
	// first.
	if (buf) {
		if (size_t(ui->data_len) > size) {
			ubifs_err("buffer size %zd, xattr len %d", int(size), ui->data_len);
			ret = -ERANGE;
		} else {
			memcpy(buf, ui->data, size_t(ui->data_len));
		}
	}
	iput(i);
	return ret;
}

ssize_t ubifs_listxattr(dentry *d, char *buffer, size_t size)
{
	inode *host = d->d_inode;
	ubifs_fs_info *c = fs_of(host);
	ubifs_inode *host_ui = ubifs_inode_of(host);
	// The count adds one terminator per name: "user.a" and "user.bc" make 13 + 2 = 15 bytes.
	size_t len = host_ui->xattr_names + host_ui->xattr_cnt, written = 0;

	if (!buffer)
		return ssize_t(len);
	if (len > size)
		return -ERANGE;

	// Hash 0 is the lowest key of this host, so the walk starts ahead of all its entries.
	ubifs_key key = xent_key_init_hash(u32(host->i_ino), 0);
	ubifs_dent_node *pxent = nullptr;
	const u8 *nm = nullptr;
	int nlen = 0, err;
	for (;;) {
		ubifs_dent_node *xent = ubifs_tnc_next_ent(c, &key, nm, nlen);
		if (IS_ERR(xent)) {
			err = int(PTR_ERR(xent));
			break;
		}
		nlen = xent->nlen.get();
		nm = xent->name;
		int type = check_namespace(reinterpret_cast<const char *>(nm), nlen);
		if (type < 0) {
			kfree(xent);
			kfree(pxent);
			return type;
		}
		// Trusted names are left out for callers without CAP_SYS_ADMIN but are still counted in
		// len, so the result may be shorter than the size reported without a buffer.
		if (type != TRUSTED_XATTR || capable(CAP_SYS_ADMIN)) {
			/* The entries on the flash may outnumber the host's totals: never write past the buffer. */
			if (written + size_t(nlen) + 1 > size) {
				ubifs_err("inode %lu has more extended attribute names than its %u bytes", host->i_ino,
					  host_ui->xattr_names);
				kfree(xent);
				kfree(pxent);
				return -ERANGE;
			}
			memcpy(buffer + written, nm, size_t(nlen) + 1);
			written += size_t(nlen) + 1;
		}
		// The previous entry is freed only now, since nm pointed into it while the next one was
		// sought. The current entry is kept for the same reason.
		kfree(pxent);
		pxent = xent;
		key = key_read(xent->key);
	}
	kfree(pxent);
	// -ENOENT is the normal end of the walk, and also what a host without attributes gives at
	// once.
	if (err != -ENOENT) {
		ubifs_err("cannot find next direntry, error %d", err);
		return err;
	}
	ubifs_assert(written <= size);
	return ssize_t(written);
}

int ubifs_removexattr(dentry *d, const char *name)
{
	inode *host = d->d_inode;
	ubifs_fs_info *c = fs_of(host);
	ubifs_inode *host_ui = ubifs_inode_of(host);
	hashed_name nm = name_of(name);

	ubifs_assert(mutex_is_locked(&host->i_mutex));
	int err = check_namespace(name, int(nm.len));
	if (err < 0)
		return err;
	inode *i;
	err = find_xattr(c, host, &nm, &i);
	if (err)
		return err;
	ubifs_inode *ui = ubifs_inode_of(i);

	ubifs_assert(i->i_nlink == 1);
	// With no links left, the last iput discards the inode. Each failure below therefore sets the
	// count back to 1 before its iput, or an attribute that is still on the flash would be
	// dropped.
	clear_nlink(i);
	ubifs_assert(ui->data_len == i->i_size);
	ubifs_budget_req req = {};
	req.mod_dent = 1;
	req.dirtied_ino = 2;
	req.dirtied_ino_d = unsigned(ubifs_align(host_ui->data_len, 8));
	err = ubifs_budget_space(c, &req);
	if (err) {
		set_nlink(i, 1);
		iput(i);
		return err;
	}
	// Computed once, so that a failed journal write adds back exactly what was subtracted.
	int sz = ubifs_dent_size(int(nm.len)) + ubifs_xattr_value_size(ui->data_len);
	mutex_lock(&host_ui->ui_mutex);
	host->i_ctime = ubifs_current_time(host);
	host_ui->xattr_cnt -= 1;
	host_ui->xattr_size -= unsigned(sz);
	host_ui->xattr_names -= nm.len;
	err = ubifs_jnl_delete_xattr(c, host, i, &nm);
	if (err) {
		host_ui->xattr_cnt += 1;
		host_ui->xattr_size += unsigned(sz);
		host_ui->xattr_names += nm.len;
		mutex_unlock(&host_ui->ui_mutex);
		ubifs_release_budget(c, &req);
		// The cached inode is marked bad after a failed delete, so a later look-up does not reuse
		// it.
		make_bad_inode(i);
		set_nlink(i, 1);
		iput(i);
		return err;
	}
	mutex_unlock(&host_ui->ui_mutex);
	ubifs_release_budget(c, &req);
	iput(i);
	return 0;
}
