/*
 * The name space of an NFS mount as the VFS sees it: lookup, deciding
 * whether a cached dentry may be trusted without asking the server, binding
 * new dentries to inodes, and the directory operations that create, link,
 * remove and rename names through the version's nfs_rpc_ops; for version
 * 4 also the open of a name in one OPEN (atomic open).
 *
 * Dentry verifiers: each directory's change counter moves whenever the
 * directory may have changed on the server; a dentry keeps in d_time the
 * counter's value when its name was last confirmed, and while the two are
 * equal no LOOKUP is needed.
 *
 * What these operations return goes to user programs: the internal error
 * numbers of the codecs are mapped at this boundary (nfs_user_errno).
 */
#include "internal.h"
#include <qarno/attr.h>
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/fs_struct.h>
#include <qarno/gfp.h>
#include <qarno/mm.h>
#include <qarno/namei.h>
#include <qarno/nfs_fscache.h>
#include <qarno/page-flags.h>
#include <qarno/pagemap.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/writeback.h>

namespace {

unsigned long nfs_save_change_attribute(inode *dir) { return NFS_I(dir)->cache_change_attribute; }

bool nfs_verify_change_attribute(inode *dir, unsigned long verf)
{
	return verf == NFS_I(dir)->cache_change_attribute;
}

void nfs_advise_use_readdirplus(inode *dir) { set_bit(NFS_INO_ADVISE_RDPLUS, &NFS_I(dir)->flags); }

/* Version 2 has no exclusive create, so it ignores that intent. */
bool nfs_is_exclusive_create(inode *dir, unsigned flags)
{
	return NFS_PROTO(dir)->version != 2 && (flags & WALK_EXCL);
}

/* A name removed or renamed on the server: the link count the client knew is gone. */
void nfs_drop_nlink(inode *i)
{
	if (i->i_nlink == 1)
		clear_nlink(i);
	NFS_I(i)->cache_validity |= NFS_INO_INVALID_ATTR;
}

/* The server says the name is gone: forget a positive dentry of it. */
void nfs_dentry_handle_enoent(dentry *d)
{
	if (d->d_inode && !d_unhashed(d))
		d_delete(d);
}

int nfs_check_verifier(inode *dir, dentry *d)
{
	if (IS_ROOT(d))
		return 1;
	if (NFS_SERVER(dir)->flags & NFS_MOUNT_LOOKUP_CACHE_NONE)
		return 0;
	if (!nfs_verify_change_attribute(dir, d->d_time))
		return 0;
	if (nfs_revalidate_inode(NFS_SERVER(dir), dir) < 0)
		return 0;
	return nfs_verify_change_attribute(dir, d->d_time);
}

/* Does a negative dentry need a LOOKUP? Not when the caller is about to create the name. */
bool nfs_neg_need_reval(inode *dir, dentry *d, unsigned flags)
{
	if (flags & WALK_CREATE)
		return false;
	if (NFS_SERVER(dir)->flags & NFS_MOUNT_LOOKUP_CACHE_NONEG)
		return true;
	return !nfs_check_verifier(dir, d);
}

/* An open with close-to-open consistency, or a forced walk, fetches the attributes now. */
int nfs_lookup_verify_inode(inode *i, unsigned flags)
{
	nfs_server *server = NFS_SERVER(i);
	bool forced = (flags & WALK_REVAL) ||
		      ((flags & WALK_OPEN) && !(server->flags & NFS_MOUNT_NOCTO) && (S_ISREG(i->i_mode) || S_ISDIR(i->i_mode)));
	return forced ? __nfs_revalidate_inode(server, i) : 0;
}

int nfs_weak_revalidate(dentry *d, unsigned)
{
	inode *i = d->d_inode;
	if (!i)
		return 1;
	if (is_bad_inode(i))
		return 0;
	return nfs_revalidate_inode(NFS_SERVER(i), i) == 0;
}

int nfs_dentry_delete(const dentry *d)
{
	if (d->d_flags & DCACHE_NFSFS_RENAMED)
		return 1;
	if (d->d_inode && NFS_STALE(d->d_inode))
		return 1;
	if (!(d->d_sb->s_flags & MS_ACTIVE))
		return 1; /* being unmounted: keep nothing */
	return 0;
}

void nfs_d_release(dentry *d)
{
	if (!d->d_fsdata)
		return;
	/* an unlink-pending dentry's data is the deferred unlink, freed when it completes */
	if (WARN_ON(d->d_flags & DCACHE_NFSFS_RENAMED))
		return;
	kfree(d->d_fsdata);
}

void nfs_dentry_iput(dentry *d, inode *i)
{
	if (S_ISDIR(i->i_mode))
		NFS_I(i)->cache_validity |= NFS_INO_INVALID_DATA;
	if (d->d_flags & DCACHE_NFSFS_RENAMED) {
		nfs_complete_unlink(d, i);
		nfs_drop_nlink(i);
	}
	iput(i);
}

int do_lookup_revalidate(dentry *d, unsigned flags)
{
	dentry *parent = dget_parent(d);
	inode *dir = parent->d_inode, *i = d->d_inode;
	nfs_fh *fhandle = nullptr;
	nfs_fattr *fattr = nullptr;
	nfs_inc_stats(dir, NFSIOS_DENTRYREVALIDATE);

	if (!i) {
		if (nfs_neg_need_reval(dir, d, flags))
			goto out_bad;
		goto out_valid;
	}
	if (is_bad_inode(i))
		goto out_bad;
	if (NFS_PROTO(dir)->have_delegation(i, FMODE_NFS_READ)) {
		nfs_set_verifier(d, nfs_save_change_attribute(dir));
		goto out_valid;
	}
	if (!nfs_is_exclusive_create(dir, flags) && nfs_check_verifier(dir, d)) {
		if (i->i_flags & S_AUTOMOUNT)
			goto out_valid;
		if (nfs_lookup_verify_inode(i, flags))
			goto out_zap_parent;
		if (i->i_nlink == 0)
			goto out_zap_parent; /* removed through another client */
		goto out_valid;
	}
	if (NFS_STALE(i))
		goto out_bad;
	fhandle = nfs_alloc_fhandle();
	fattr = nfs_alloc_fattr();
	if (!fhandle || !fattr) {
		nfs_free_fattr(fattr);
		nfs_free_fhandle(fhandle);
		dput(parent);
		return -ENOMEM;
	}
	if (NFS_PROTO(dir)->lookup(dir, &d->d_name, fhandle, fattr))
		goto out_bad;
	if (nfs_compare_fh(NFS_FH(i), fhandle))
		goto out_bad;
	if (nfs_refresh_inode(i, fattr))
		goto out_bad;
	nfs_free_fattr(fattr);
	nfs_free_fhandle(fhandle);
	nfs_set_verifier(d, nfs_save_change_attribute(dir));
out_valid:
	nfs_advise_use_readdirplus(dir);
	dput(parent);
	return 1;
out_zap_parent:
	nfs_zap_caches(dir);
out_bad:
	nfs_free_fattr(fattr);
	nfs_free_fhandle(fhandle);
	nfs_mark_for_revalidate(dir);
	if (i && S_ISDIR(i->i_mode)) {
		/* a directory with something mounted below, or a disconnected one, stays */
		nfs_zap_caches(i);
		if (have_submounts(d) || (d->d_flags & DCACHE_DISCONNECTED))
			goto out_valid;
		shrink_dcache_parent(d);
	}
	d_drop(d);
	dput(parent);
	return 0;
}

int nfs_symlink_page(inode *dir, dentry *d, const char *symname, unsigned pathlen)
{
	attr_change attr = {};
	attr.valid = ATTR_MODE;
	attr.mode = S_IFLNK | 0777;
	page *pg = alloc_page(GFP_KERNEL);
	if (!pg)
		return -ENOMEM;
	char *kaddr = static_cast<char *>(page_address(pg));
	memcpy(kaddr, symname, pathlen);
	memset(kaddr + pathlen, 0, PAGE_SIZE - pathlen);
	int error = NFS_PROTO(dir)->symlink(dir, d, pg, pathlen, &attr);
	if (error) {
		d_drop(d);
		__free_page(pg);
		return error;
	}
	/* the new link's target is known: reading it needs no READLINK (it is fetched when this fails) */
	if (!add_to_page_cache_lru(pg, d->d_inode->i_mapping, 0, GFP_KERNEL)) {
		set_page_bit(pg, PG_uptodate);
		unlock_page(pg);
	}
	page_cache_release(pg);
	return 0;
}

int nfs_safe_remove(dentry *d)
{
	inode *dir = d->d_parent->d_inode, *i = d->d_inode;
	if (d->d_flags & DCACHE_NFSFS_RENAMED)
		return 0; /* its silly name goes at the last reference */
	int error;
	if (i) {
		NFS_PROTO(i)->return_delegation(i);
		error = NFS_PROTO(dir)->remove(dir, &d->d_name);
		if (error == 0)
			nfs_drop_nlink(i);
	} else {
		error = NFS_PROTO(dir)->remove(dir, &d->d_name);
	}
	if (error == -ENOENT)
		nfs_dentry_handle_enoent(d);
	return error;
}

int do_rename(inode *old_dir, dentry *old_dentry, inode *new_dir, dentry *new_dentry)
{
	inode *old_inode = old_dentry->d_inode, *new_inode = new_dentry->d_inode;
	dentry *fresh = nullptr, *rehash = nullptr;
	int error = -EBUSY;

	if (new_inode && !S_ISDIR(new_inode->i_mode)) {
		if (!d_unhashed(new_dentry)) {
			d_drop(new_dentry);
			rehash = new_dentry;
		}
		if (new_dentry->d_count > 2) {
			/* a busy target: silly-renamed, and a fresh negative dentry takes its name */
			fresh = d_alloc(new_dentry->d_parent, &new_dentry->d_name);
			if (!fresh)
				goto out;
			if (nfs_sillyrename(new_dir, new_dentry))
				goto out;
			new_dentry = fresh;
			rehash = nullptr;
			new_inode = nullptr;
		}
	}
	NFS_PROTO(old_inode)->return_delegation(old_inode);
	if (new_inode)
		NFS_PROTO(new_inode)->return_delegation(new_inode);
	error = NFS_PROTO(old_dir)->rename(old_dir, &old_dentry->d_name, new_dir, &new_dentry->d_name);
	nfs_mark_for_revalidate(old_inode);
out:
	if (rehash)
		d_rehash(rehash);
	if (!error) {
		if (new_inode)
			nfs_drop_nlink(new_inode);
		d_move(old_dentry, new_dentry);
		nfs_set_verifier(new_dentry, nfs_save_change_attribute(new_dir));
	} else if (error == -ENOENT) {
		nfs_dentry_handle_enoent(old_dentry);
	}
	if (fresh)
		dput(fresh);
	return error;
}

/* The open context's mode for open flags: execution, else reading and writing as the access mode allows. */
unsigned flags_to_mode(unsigned open_flags)
{
	unsigned mode = (open_flags & __FMODE_EXEC) ? FMODE_NFS_EXEC : 0;
	if ((open_flags & O_ACCMODE) != O_WRONLY)
		mode |= FMODE_NFS_READ;
	if ((open_flags & O_ACCMODE) != O_RDONLY)
		mode |= FMODE_NFS_WRITE;
	return mode;
}

/* The file's open once the server has opened it: only the local cache's cookie is left to set. */
int do_open(inode *i, file *filp)
{
	nfs_fscache_set_inode_cookie(i, filp);
	return 0;
}

/* Finishes the VFS's open with the context of an OPEN that succeeded; the context's reference goes. */
int nfs_finish_open(nfs_open_context *ctx, dentry *d, file *filp, unsigned open_flags, int *opened)
{
	if (ctx->dentry != d) {
		dput(ctx->dentry);
		ctx->dentry = dget(d);
	}
	int err = 0;
	/* the server's OPEN checked reading, not execution */
	if (ctx->mode & FMODE_NFS_EXEC)
		err = nfs_may_open(d->d_inode, ctx->cred, (int)open_flags);
	if (!err)
		err = finish_open(filp, d, do_open, opened);
	if (!err)
		nfs_file_set_open_context(filp, ctx);
	put_nfs_open_context(ctx);
	return err;
}

} // namespace

void nfs_set_verifier(dentry *d, unsigned long verf) { d->d_time = verf; }

int nfs_lookup_revalidate(dentry *d, unsigned flags)
{
	if (flags & WALK_RCU)
		return -ECHILD;
	return do_lookup_revalidate(d, flags);
}

/*
 * An open of a regular file is checked by the file's open, which opens
 * it on the server: the walk need not ask as well.
 */
int nfs4_lookup_revalidate(dentry *d, unsigned flags)
{
	if (flags & WALK_RCU)
		return -ECHILD;
	if (!(flags & WALK_OPEN) || (flags & WALK_DIRECTORY) || d_mountpoint(d))
		return do_lookup_revalidate(d, flags);
	inode *i = d->d_inode;
	if (!i) {
		dentry *parent = dget_parent(d);
		int valid = !nfs_neg_need_reval(parent->d_inode, d, flags);
		dput(parent);
		return valid;
	}
	if (!S_ISREG(i->i_mode) || (flags & WALK_EXCL))
		return do_lookup_revalidate(d, flags);
	return 1;
}

dentry *nfs_lookup(inode *dir, dentry *d, unsigned flags)
{
	nfs_inc_stats(dir, NFSIOS_VFSLOOKUP);
	if (d->d_name.len > NFS_SERVER(dir)->namelen)
		return ERR_PTR<dentry>(-ENAMETOOLONG);
	/* an exclusive create asks the server itself: the name stays negative and unhashed */
	if (nfs_is_exclusive_create(dir, flags)) {
		d_instantiate(d, nullptr);
		return nullptr;
	}
	nfs_fh *fhandle = nfs_alloc_fhandle();
	nfs_fattr *fattr = nfs_alloc_fattr();
	dentry *res;
	if (!fhandle || !fattr) {
		res = ERR_PTR<dentry>(-ENOMEM);
		goto out;
	}
	{
		dentry *parent = d->d_parent;
		inode *i = nullptr;
		nfs_block_sillyrename(parent);
		int error = NFS_PROTO(dir)->lookup(dir, &d->d_name, fhandle, fattr);
		if (error && error != -ENOENT) {
			res = ERR_PTR<dentry>(nfs_user_errno(error));
			goto out_unblock;
		}
		if (!error) {
			i = nfs_fhget(d->d_sb, fhandle, fattr);
			if (IS_ERR(i)) {
				res = ERR_PTR<dentry>(nfs_user_errno((int)PTR_ERR(i)));
				goto out_unblock;
			}
			nfs_advise_use_readdirplus(dir);
		}
		res = d_materialise_unique(d, i);
		if (!IS_ERR(res)) {
			nfs_set_verifier(res ? res : d, nfs_save_change_attribute(dir));
		}
	out_unblock:
		nfs_unblock_sillyrename(parent);
	}
out:
	nfs_free_fattr(fattr);
	nfs_free_fhandle(fhandle);
	return res;
}

/*
 * Opening, and creating, a name in one OPEN of the server. The VFS passes
 * a negative dentry; what cannot be opened (a directory, a link to
 * follow, an O_DIRECTORY open) is only looked up, for the VFS to go on.
 */
int nfs_atomic_open(inode *dir, dentry *d, file *filp, unsigned open_flags, u16 mode, int *opened)
{
	if (open_flags & O_DIRECTORY) {
		if (!d_unhashed(d))
			return -ENOENT; /* a cached negative name is no directory */
		goto no_open;
	}
	if (d->d_name.len > NFS_SERVER(dir)->namelen)
		return -ENAMETOOLONG;
	{
		attr_change attr = {};
		attr.valid = ATTR_OPEN;
		if (open_flags & O_CREAT) {
			attr.valid |= ATTR_MODE;
			attr.mode = (u16)(mode & ~current_umask());
		}
		if (open_flags & O_TRUNC) {
			attr.valid |= ATTR_SIZE;
			attr.size = 0;
		}
		nfs_open_context *ctx = alloc_nfs_open_context(d, flags_to_mode(open_flags));
		if (IS_ERR(ctx))
			return (int)PTR_ERR(ctx);
		dentry *parent = d->d_parent;
		nfs_block_sillyrename(parent);
		inode *i = NFS_PROTO(dir)->open_context(dir, ctx, (int)open_flags, &attr);
		d_drop(d);
		if (IS_ERR(i)) {
			nfs_unblock_sillyrename(parent);
			put_nfs_open_context(ctx);
			int err = nfs_user_errno((int)PTR_ERR(i));
			switch (err) {
			case -ENOENT:
				d_add(d, nullptr);
				return err;
			case -EISDIR:
			case -ENOTDIR:
				goto no_open;
			case -ELOOP:
				if (!(open_flags & O_NOFOLLOW))
					goto no_open;
				return err;
			default:
				return err;
			}
		}
		dentry *alias = d_instantiate_unique(d, i);
		d_rehash(alias ? alias : d);
		nfs_unblock_sillyrename(parent);
		nfs_set_verifier(alias ? alias : d, nfs_save_change_attribute(dir));
		int err = nfs_finish_open(ctx, alias ? alias : d, filp, open_flags, opened);
		if (alias)
			dput(alias);
		return nfs_user_errno(err);
	}
no_open:
	dentry *res = nfs_lookup(dir, d, 0);
	if (IS_ERR(res))
		return (int)PTR_ERR(res);
	return finish_no_open(filp, res);
}

int nfs_instantiate(dentry *d, nfs_fh *fhandle, nfs_fattr *fattr)
{
	dentry *parent = dget_parent(d);
	inode *dir = parent->d_inode;
	int error = 0;
	d_drop(d);
	if (d->d_inode)
		goto out;
	if (fhandle->size == 0) {
		error = NFS_PROTO(dir)->lookup(dir, &d->d_name, fhandle, fattr);
		if (error)
			goto out_error;
	}
	nfs_set_verifier(d, nfs_save_change_attribute(dir));
	if (!(fattr->valid & NFS_ATTR_FATTR)) {
		nfs_server *server = NFS_SB(d->d_sb);
		error = server->nfs_client->rpc_ops->getattr(server, fhandle, fattr);
		if (error < 0)
			goto out_error;
	}
	{
		inode *i = nfs_fhget(d->d_sb, fhandle, fattr);
		if (IS_ERR(i)) {
			error = (int)PTR_ERR(i);
			goto out_error;
		}
		d_add(d, i);
	}
out:
	dput(parent);
	return 0;
out_error:
	nfs_mark_for_revalidate(dir);
	dput(parent);
	return error;
}

int nfs_create(inode *dir, dentry *d, u16 mode, bool excl)
{
	attr_change attr = {};
	attr.valid = ATTR_MODE;
	attr.mode = mode;
	int open_flags = O_CREAT | (excl ? O_EXCL : 0);
	int error = NFS_PROTO(dir)->create(dir, d, &attr, open_flags);
	if (error)
		d_drop(d);
	return nfs_user_errno(error);
}

int nfs_mknod(inode *dir, dentry *d, u16 mode, dev_t rdev)
{
	attr_change attr = {};
	attr.valid = ATTR_MODE;
	attr.mode = mode;
	int error = NFS_PROTO(dir)->mknod(dir, d, &attr, rdev);
	if (error)
		d_drop(d);
	return nfs_user_errno(error);
}

int nfs_mkdir(inode *dir, dentry *d, u16 mode)
{
	attr_change attr = {};
	attr.valid = ATTR_MODE;
	attr.mode = (u16)(mode | S_IFDIR);
	int error = NFS_PROTO(dir)->mkdir(dir, d, &attr);
	if (error)
		d_drop(d);
	return nfs_user_errno(error);
}

int nfs_rmdir(inode *dir, dentry *d)
{
	int error = NFS_PROTO(dir)->rmdir(dir, &d->d_name);
	if (d->d_inode) {
		if (error == 0)
			clear_nlink(d->d_inode);
		else if (error == -ENOENT)
			nfs_dentry_handle_enoent(d);
	}
	return nfs_user_errno(error);
}

int nfs_unlink(inode *dir, dentry *d)
{
	if (d->d_count > 1) {
		/* still in use: it keeps living under a silly name until its last reference */
		write_inode_now(d->d_inode, 0);
		return nfs_user_errno(nfs_sillyrename(dir, d));
	}
	bool need_rehash = false;
	if (!d_unhashed(d)) {
		__d_drop(d);
		need_rehash = true;
	}
	int error = nfs_safe_remove(d);
	if (!error || error == -ENOENT)
		nfs_set_verifier(d, nfs_save_change_attribute(dir));
	else if (need_rehash)
		d_rehash(d);
	return nfs_user_errno(error);
}

int nfs_symlink(inode *dir, dentry *d, const char *symname)
{
	size_t pathlen = strlen(symname);
	if (pathlen > PAGE_SIZE)
		return -ENAMETOOLONG;
	return nfs_user_errno(nfs_symlink_page(dir, d, symname, (unsigned)pathlen));
}

int nfs_link(dentry *old_dentry, inode *dir, dentry *d)
{
	inode *i = old_dentry->d_inode;
	NFS_PROTO(i)->return_delegation(i);
	d_drop(d);
	int error = NFS_PROTO(dir)->link(i, dir, &d->d_name);
	if (error == 0) {
		ihold(i);
		d_add(d, i);
	}
	return nfs_user_errno(error);
}

int nfs_rename(inode *old_dir, dentry *old_dentry, inode *new_dir, dentry *new_dentry)
{
	return nfs_user_errno(do_rename(old_dir, old_dentry, new_dir, new_dentry));
}

const dentry_operations nfs_dentry_operations = {
	.d_revalidate = nfs_lookup_revalidate,
	.d_weak_revalidate = nfs_weak_revalidate,
	.d_hash = nullptr,
	.d_compare = nullptr,
	.d_delete = nfs_dentry_delete,
	.d_release = nfs_d_release,
	.d_prune = nullptr,
	.d_iput = nfs_dentry_iput,
	.d_dname = nullptr,
	.d_automount = nfs_d_automount,
	.d_manage = nullptr,
};

const dentry_operations nfs4_dentry_operations = {
	.d_revalidate = nfs4_lookup_revalidate,
	.d_weak_revalidate = nullptr,
	.d_hash = nullptr,
	.d_compare = nullptr,
	.d_delete = nfs_dentry_delete,
	.d_release = nfs_d_release,
	.d_prune = nullptr,
	.d_iput = nfs_dentry_iput,
	.d_dname = nullptr,
	.d_automount = nfs_d_automount,
	.d_manage = nullptr,
};

namespace {

/* Versions 2 and 3 have the same directory operations; the tables are two so the versions may part. */
constexpr inode_operations nfs_dir_ops = {
	.lookup = nfs_lookup,
	.follow_link = nullptr,
	.permission = nfs_permission,
	.get_acl = nullptr,
	.readlink = nullptr,
	.put_link = nullptr,
	.create = nfs_create,
	.link = nfs_link,
	.unlink = nfs_unlink,
	.symlink = nfs_symlink,
	.mkdir = nfs_mkdir,
	.rmdir = nfs_rmdir,
	.mknod = nfs_mknod,
	.rename = nfs_rename,
	.setattr = nfs_setattr,
	.getattr = nfs_getattr,
	.setxattr = nullptr,
	.getxattr = nullptr,
	.listxattr = nullptr,
	.removexattr = nullptr,
	.fiemap = nullptr,
	.update_time = nullptr,
	.atomic_open = nullptr,
};

/* Files other than directories: permission and attributes only. */
constexpr inode_operations nfs_file_ops = {
	.lookup = nullptr,
	.follow_link = nullptr,
	.permission = nfs_permission,
	.get_acl = nullptr,
	.readlink = nullptr,
	.put_link = nullptr,
	.create = nullptr,
	.link = nullptr,
	.unlink = nullptr,
	.symlink = nullptr,
	.mkdir = nullptr,
	.rmdir = nullptr,
	.mknod = nullptr,
	.rename = nullptr,
	.setattr = nfs_setattr,
	.getattr = nfs_getattr,
	.setxattr = nullptr,
	.getxattr = nullptr,
	.listxattr = nullptr,
	.removexattr = nullptr,
	.fiemap = nullptr,
	.update_time = nullptr,
	.atomic_open = nullptr,
};

} // namespace

const inode_operations nfs_dir_inode_operations = nfs_dir_ops;
const inode_operations nfs3_dir_inode_operations = nfs_dir_ops;
const inode_operations nfs_file_inode_operations = nfs_file_ops;
const inode_operations nfs3_file_inode_operations = nfs_file_ops;
