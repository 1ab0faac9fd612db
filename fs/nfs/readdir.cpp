/*
 * Directory reading.
 *
 * READDIR (or READDIRPLUS) replies are decoded into a cache of entries
 * kept in the directory's own page cache: page N holds the entries that
 * follow page N-1's last cookie, page 0 starts at cookie 0. A position in
 * the directory is an entry number over the whole listing; the open
 * directory also keeps the server's cookie of the next entry, so a reader
 * continues where it stopped after the cache was dropped (or, when the
 * refilled cache lacks that cookie, reads on from it without the cache).
 * A server whose cookies go back twice to one place is looping: -ELOOP.
 *
 * Every count, length and cookie comes from the server: entries are
 * bounded by the cache page, names by the decoder and copied, and the
 * internal error numbers of the wire never reach getdents.
 */
#include "internal.h"

#include <net/sunrpc/auth.h>
#include <net/sunrpc/xdr.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/jiffies.h>
#include <qarno/libfs.h>
#include <qarno/mm.h>
#include <qarno/mount.h>
#include <qarno/mutex.h>
#include <qarno/pagemap.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>

/* The directory context of an open directory (its file's private data). */
struct nfs_open_dir_context {
	rpc_cred *cred;                /* reference held */
	unsigned long attr_gencount;   /* the directory's when the loop guard was last reset */
	u64 dir_cookie;                /* of the next entry; 0: from the file position */
	u64 dup_cookie;                /* where the position went back */
	signed char duped;             /* 0 none, -1 a jump back seen at dup_cookie, 1 delivered since */
};

struct nfs_cache_array_entry {
	u64 cookie;                    /* the one that leads to this entry */
	u64 ino;
	hashed_name string;            /* name: an own copy */
	unsigned char d_type;
};

struct nfs_cache_array {
	int size;
	int eof_index;                 /* -1 until the listing's end is seen */
	u64 last_cookie;               /* the one after the page's last entry */
	nfs_cache_array_entry array[];
};

// Entries that fit in a page behind the header. nfs_readdir_add_to_array refuses one more with
// -ENOSPC, which closes the page and is no error.
constexpr int MAX_READDIR_ARRAY = (int)((PAGE_SIZE - sizeof(nfs_cache_array)) / sizeof(nfs_cache_array_entry));
constexpr unsigned NFS_READDIR_PAGES = 8;

// Working state of one nfs_readdir call. The search steps page_index, last_cookie and
// current_index together, since the filler starts a missing page from last_cookie.
struct nfs_readdir_descriptor {
	::file *file;
	page *pg;
	unsigned long page_index;
	// Points into the open directory's context, so progress outlives this call.
	u64 *dir_cookie;
	u64 last_cookie;
	loff_t current_index;          /* entry number of the current page's first entry */
	int (*decode)(xdr_stream *xdr, nfs_entry *entry, int plus);
	unsigned long timestamp;
	unsigned long gencount;
	// Slot of pg where delivery starts, set by a successful search.
	unsigned cache_entry_index;
	bool plus;
	// Ends the loop in nfs_readdir: set at the end of the listing, but also when filldir takes no
	// more.
	bool eof;
};

static nfs_cache_array *cache_array(page *pg) { return static_cast<nfs_cache_array *>(page_address(pg)); }

static int nfs_opendir(inode *i, ::file *filp)
{
	nfs_inc_stats(i, NFSIOS_VFSOPEN);
	rpc_cred *cred = rpc_lookup_cred();
	if (IS_ERR(cred))
		return (int)PTR_ERR(cred);
	auto *ctx = static_cast<nfs_open_dir_context *>(kmalloc(sizeof(nfs_open_dir_context), GFP_KERNEL));
	int res = 0;
	if (!ctx) {
		res = -ENOMEM;
	} else {
		ctx->attr_gencount = NFS_I(i)->attr_gencount;
		ctx->dir_cookie = 0;
		ctx->dup_cookie = 0;
		ctx->duped = 0;
		// The context needs a reference of its own, because the one from rpc_lookup_cred is
		// dropped below on success and failure alike.
		ctx->cred = get_rpccred(cred);
		filp->private_data = ctx;
		// The result is ignored: a failed refresh does not fail the open.
		if (filp->f_path.dentry == filp->f_path.mnt->mnt_root)
			__nfs_revalidate_inode(NFS_SERVER(i), i);
	}
	put_rpccred(cred);
	return res;
}

static int nfs_closedir(inode *, ::file *filp)
{
	auto *ctx = static_cast<nfs_open_dir_context *>(filp->private_data);
	put_rpccred(ctx->cred);
	kfree(ctx);
	return 0;
}

static loff_t nfs_llseek_dir(::file *filp, loff_t offset, int whence)
{
	inode *i = file_inode(filp);
	auto *ctx = static_cast<nfs_open_dir_context *>(filp->private_data);
	mutex_lock(&i->i_mutex);
	loff_t res = -EINVAL;
	switch (whence) {
	case 1:
		/* a sum past the largest position is refused, not wrapped */
		if (__builtin_add_overflow(offset, filp->f_pos, &offset))
			break;
		[[fallthrough]];
	case 0:
		if (offset < 0)
			break;
		// Seeking to the current position keeps the cookie, so merely asking for it (offset 0,
		// whence 1) does not cost the reader its place. After a real move, cookie 0 makes the next
		// search go by entry number.
		if (offset != filp->f_pos) {
			filp->f_pos = offset;
			ctx->dir_cookie = 0;
			ctx->duped = 0;
		}
		res = offset;
	}
	mutex_unlock(&i->i_mutex);
	return res;
}

// Sends nothing to the server; the call is counted and reported as done.
static int nfs_fsync_dir(::file *filp, loff_t, loff_t, int)
{
	inode *i = file_inode(filp);
	mutex_lock(&i->i_mutex);
	nfs_inc_stats(i, NFSIOS_VFSFSYNC);
	mutex_unlock(&i->i_mutex);
	return 0;
}

// Frees the names, not the page. The size of 0 left behind lets it run twice on a page, as when a
// failed fill is cleared and page_freed follows.
static void nfs_readdir_clear_array(page *pg)
{
	nfs_cache_array *array = cache_array(pg);
	for (int k = 0; k < array->size && k < MAX_READDIR_ARRAY; k++)
		kfree(array->array[k].string.name);
	array->size = 0;
}

/* A page the search or delivery is done with: its names freed when no page cache keeps it. */
static void nfs_readdir_release_page(page *pg)
{
	if (!pg->mapping)
		nfs_readdir_clear_array(pg);
	page_cache_release(pg);
}

static int nfs_readdir_add_to_array(nfs_entry *entry, page *pg)
{
	nfs_cache_array *array = cache_array(pg);
	if (array->size >= MAX_READDIR_ARRAY)
		return -ENOSPC;
	nfs_cache_array_entry *e = &array->array[array->size];
	// The copy is made before the slot is touched and size is raised near the end, so a failure
	// leaves only complete entries to free.
	char *name = static_cast<char *>(kmemdup(entry->name, entry->len, GFP_KERNEL));
	if (!name)
		return -ENOMEM;
	// An entry is filed under the cookie before it, while last_cookie takes the one after it.
	// Entries followed by cookies 11, 12 and 13, read from 0, are stored under 0, 11 and 12, and
	// last_cookie is 13.
	e->cookie = entry->prev_cookie;
	e->ino = entry->ino;
	e->d_type = entry->d_type;
	e->string.name = reinterpret_cast<const unsigned char *>(name);
	e->string.len = entry->len;
	e->string.hash = full_name_hash(e->string.name, entry->len);
	array->last_cookie = entry->cookie;
	array->size++;
	if (entry->eof)
		array->eof_index = array->size;
	return 0;
}

// Finds the entry by number when no cookie is known. With f_pos 5 and 3 entries on page 0, diff is
// 5 and the answer -EAGAIN; page 1 then starts at 3, diff is 2 and slot 2 is taken.
static int nfs_readdir_search_for_pos(nfs_cache_array *array, nfs_readdir_descriptor *desc)
{
	loff_t diff = desc->file->f_pos - desc->current_index;
	// Pages are searched forward only, so a position before this page counts as the end.
	if (diff < 0)
		goto out_eof;
	if (diff >= array->size) {
		if (array->eof_index >= 0)
			goto out_eof;
		return -EAGAIN;
	}
	desc->cache_entry_index = (unsigned)diff;
	*desc->dir_cookie = array->array[diff].cookie;
	return 0;
out_eof:
	desc->eof = true;
	return -EBADCOOKIE;
}

// Finds the entry by cookie and moves f_pos to the number it has now, which can differ from the
// old one after a refill.
static int nfs_readdir_search_for_cookie(nfs_cache_array *array, nfs_readdir_descriptor *desc)
{
	for (int k = 0; k < array->size; k++) {
		if (array->array[k].cookie != *desc->dir_cookie)
			continue;
		inode *dir = file_inode(desc->file);
		nfs_inode *nfsi = NFS_I(dir);
		auto *ctx = static_cast<nfs_open_dir_context *>(desc->file->private_data);
		loff_t new_pos = desc->current_index + k;
		// If the directory may have changed, a cookie found at a lower number is no sign of a
		// loop, so the guard starts afresh.
		if (ctx->attr_gencount != nfsi->attr_gencount ||
		    (nfsi->cache_validity & (NFS_INO_INVALID_ATTR | NFS_INO_INVALID_DATA))) {
			ctx->duped = 0;
			ctx->attr_gencount = nfsi->attr_gencount;
		} else if (new_pos < desc->file->f_pos) {
			// Say cookie 77 turns up at number 4 while the position is 10: duped becomes -1 and
			// the position 4. Delivering an entry makes duped 1; if cookie 77 then turns up behind
			// the position again, the result is -ELOOP.
			if (ctx->duped > 0 && ctx->dup_cookie == *desc->dir_cookie) {
				if (printk_ratelimit()) {
					dentry *d = desc->file->f_path.dentry;
					printk(KERN_NOTICE "NFS: directory %.*s/%.*s contains a readdir loop."
					       "Please contact your server vendor.  The file: %.*s has duplicate cookie %llu\n",
					       (int)d->d_parent->d_name.len, d->d_parent->d_name.name, (int)d->d_name.len,
					       d->d_name.name, (int)array->array[k].string.len, array->array[k].string.name,
					       (unsigned long long)*desc->dir_cookie);
				}
				return -ELOOP;
			}
			ctx->dup_cookie = *desc->dir_cookie;
			ctx->duped = -1;
		}
		desc->file->f_pos = new_pos;
		desc->cache_entry_index = (unsigned)k;
		return 0;
	}
	// No match on the final page. A cookie equal to last_cookie means all was delivered; any other
	// is missing from the cache, and with eof unset nfs_readdir turns to uncached_readdir.
	if (array->eof_index >= 0) {
		if (*desc->dir_cookie == array->last_cookie)
			desc->eof = true;
		return -EBADCOOKIE;
	}
	return -EAGAIN;
}

static int nfs_readdir_search_array(nfs_readdir_descriptor *desc)
{
	nfs_cache_array *array = cache_array(desc->pg);
	int status;
	if (*desc->dir_cookie == 0)
		status = nfs_readdir_search_for_pos(array, desc);
	else
		status = nfs_readdir_search_for_cookie(array, desc);
	// Moves on to the next page. The values come out of the array, so they must be taken before
	// find_cache_page releases it.
	if (status == -EAGAIN) {
		desc->last_cookie = array->last_cookie;
		desc->current_index += array->size;
		desc->page_index++;
	}
	return status;
}

/* Plus mode: the entry's handle and attributes refresh or make its dentry and inode. */
static void nfs_prime_dcache(dentry *parent, nfs_entry *entry)
{
	if (entry->len == 1 && entry->name[0] == '.')
		return;
	if (entry->len == 2 && entry->name[0] == '.' && entry->name[1] == '.')
		return;
	if (!entry->fh || !entry->fattr || entry->fh->size == 0)
		return;
	hashed_name filename;
	filename.name = reinterpret_cast<const unsigned char *>(entry->name);
	filename.len = entry->len;
	filename.hash = full_name_hash(filename.name, filename.len);
	inode *dir = parent->d_inode;
	dentry *d = d_lookup(parent, &filename);
	// With the same handle only the attributes need refreshing. Another handle means the name now
	// stands for a different file: the old dentry is invalidated and replaced, or left alone if
	// that is refused.
	if (d) {
		if (d->d_inode && nfs_compare_fh(entry->fh, NFS_FH(d->d_inode)) == 0) {
			nfs_refresh_inode(d->d_inode, entry->fattr);
			goto out;
		}
		if (d_invalidate(d) != 0)
			goto out;
		dput(d);
	}
	d = d_alloc(parent, &filename);
	if (!d)
		return;
	{
		inode *i = nfs_fhget(dir->i_sb, entry->fh, entry->fattr);
		if (IS_ERR(i))
			goto out;
		// The inode may already have a dentry that must serve instead of d; then that alias gets
		// the verifier.
		dentry *alias = d_materialise_unique(d, i);
		if (IS_ERR(alias))
			goto out;
		if (alias) {
			nfs_set_verifier(alias, NFS_I(dir)->cache_change_attribute);
			dput(alias);
		} else {
			nfs_set_verifier(d, NFS_I(dir)->cache_change_attribute);
		}
	}
out:
	dput(d);
}

// Decodes one reply until it is used up, the page is full or the listing ends. A result of 0 with
// eof_index still -1 makes the caller fetch another reply.
static int nfs_readdir_page_filler(nfs_readdir_descriptor *desc, nfs_entry *entry, page **xdr_pages, page *pg,
				   unsigned buflen)
{
	// Gives the decoder room to join an item that straddles two reply pages.
	page *scratch = alloc_page(GFP_KERNEL);
	if (!scratch)
		return -ENOMEM;
	xdr_stream stream;
	xdr_buf buf = {};
	xdr_init_decode_pages(&stream, &buf, xdr_pages, buflen);
	xdr_set_scratch_buffer(&stream, page_address(scratch), PAGE_SIZE);
	nfs_cache_array *array = cache_array(pg);
	unsigned count = 0;
	int status;
	do {
		status = desc->decode(&stream, entry, desc->plus);
		if (status != 0) {
			if (status == -EAGAIN)
				status = 0;
			break;
		}
		count++;
		if (entry->fattr) {
			entry->fattr->time_start = desc->timestamp;
			entry->fattr->gencount = desc->gencount;
		}
		if (desc->plus)
			nfs_prime_dcache(desc->file->f_path.dentry, entry);
		status = nfs_readdir_add_to_array(entry, pg);
		if (status != 0)
			break;
	} while (!entry->eof);
	// A reply without any entry ends the listing; otherwise the caller's loop would ask for the
	// same cookie again.
	if (count == 0 || (status == -EBADCOOKIE && entry->eof)) {
		array->eof_index = array->size;
		status = 0;
	}
	put_page(scratch);
	return status;
}

static int nfs_readdir_xdr_filler(page **pages, nfs_readdir_descriptor *desc, nfs_entry *entry, ::file *filp,
				  inode *i)
{
	auto *ctx = static_cast<nfs_open_dir_context *>(filp->private_data);
	int error;
	for (;;) {
		// Taken before each request, so attributes in the reply count as no newer than the moment
		// it was sent.
		desc->timestamp = jiffies;
		desc->gencount = nfs_inc_attr_generation_counter();
		error = NFS_PROTO(i)->readdir(filp->f_path.dentry, ctx->cred, entry->cookie, pages,
					      NFS_SERVER(i)->dtsize, desc->plus);
		// The capability is cleared for the whole server, so later calls begin with plain READDIR.
		// With plus now false this branch cannot be taken twice.
		if (error == -ENOTSUPP && desc->plus) {
			NFS_SERVER(i)->caps &= ~NFS_CAP_READDIRPLUS;
			clear_bit(NFS_INO_ADVISE_RDPLUS, &NFS_I(i)->flags);
			desc->plus = false;
			continue;
		}
		break;
	}
	return error;
}

// Fills one page from desc->last_cookie with as many replies as it takes; entry lives across the
// loop and carries the cookie from one reply to the next.
static int nfs_readdir_xdr_to_array(nfs_readdir_descriptor *desc, page *pg, inode *i)
{
	nfs_entry entry = {};
	entry.prev_cookie = 0;
	entry.cookie = desc->last_cookie;
	entry.eof = 0;
	entry.fh = nfs_alloc_fhandle();
	entry.fattr = nfs_alloc_fattr();
	entry.server = NFS_SERVER(i);
	int status = -ENOMEM;
	page *pages[NFS_READDIR_PAGES] = {};
	nfs_cache_array *array = cache_array(pg);
	// Must precede the first failure exit: callers clear the array on error and rely on its size.
	memset(array, 0, sizeof(*array));
	array->eof_index = -1;
	if (!entry.fh || !entry.fattr)
		goto out;
	for (unsigned k = 0; k < NFS_READDIR_PAGES; k++) {
		pages[k] = alloc_page(GFP_KERNEL);
		if (!pages[k])
			goto out_pages;
	}
	do {
		int got = nfs_readdir_xdr_filler(pages, desc, &entry, desc->file, i);
		if (got < 0) {
			status = got;
			break;
		}
		/* never past the pages the reply was received into */
		unsigned buflen = (unsigned)got;
		if (buflen > NFS_READDIR_PAGES * PAGE_SIZE)
			buflen = NFS_READDIR_PAGES * PAGE_SIZE;
		status = nfs_readdir_page_filler(desc, &entry, pages, pg, buflen);
		// A full page is a success. The entry that did not fit is read again for the next page,
		// which starts at last_cookie.
		if (status < 0) {
			if (status == -ENOSPC)
				status = 0;
			break;
		}
	} while (array->eof_index < 0);
out_pages:
	for (unsigned k = 0; k < NFS_READDIR_PAGES; k++)
		if (pages[k])
			put_page(pages[k]);
out:
	nfs_free_fattr(entry.fattr);
	nfs_free_fhandle(entry.fh);
	return status;
}

// Fills a page for read_cache_page and unlocks it on both paths.
static int nfs_readdir_filler(void *data, page *pg)
{
	auto *desc = static_cast<nfs_readdir_descriptor *>(data);
	inode *i = file_inode(desc->file);
	int ret = nfs_readdir_xdr_to_array(desc, pg, i);
	if (ret < 0) {
		nfs_readdir_clear_array(pg);
		unlock_page(pg);
		return ret;
	}
	set_page_bit(pg, PG_uptodate);
	// Later pages continue from cookies of an earlier fill and may no longer follow this one, so
	// they are dropped.
	if (invalidate_inode_pages2_range(i->i_mapping, pg->index + 1, (pgoff_t)-1) < 0)
		nfs_zap_mapping(i, i->i_mapping);
	unlock_page(pg);
	return 0;
}

static int find_cache_page(nfs_readdir_descriptor *desc)
{
	for (;;) {
		page *pg = read_cache_page(file_inode(desc->file)->i_mapping, desc->page_index, nfs_readdir_filler, desc);
		if (IS_ERR(pg)) {
			int err = (int)PTR_ERR(pg);
			// This -EAGAIN comes from the fill and retries the same page; one from the search goes
			// back to readdir_search_pagecache with page_index already moved on.
			if (err == -EAGAIN)
				continue;
			desc->pg = nullptr;
			return err;
		}
		desc->pg = pg;
		int res = nfs_readdir_search_array(desc);
		// Only a hit leaves desc->pg set and its reference held, for nfs_do_filldir to read.
		if (res != 0) {
			nfs_readdir_release_page(pg);
			desc->pg = nullptr;
		}
		return res;
	}
}

static int readdir_search_pagecache(nfs_readdir_descriptor *desc)
{
	if (desc->page_index == 0) {
		desc->current_index = 0;
		desc->last_cookie = 0;
	}
	int res;
	do {
		res = find_cache_page(desc);
	} while (res == -EAGAIN);
	return res;
}

// Position and cookie advance only after filldir has accepted an entry, so one that did not fit is
// offered first next time.
static int nfs_do_filldir(nfs_readdir_descriptor *desc, void *dirent, filldir_t filldir)
{
	::file *filp = desc->file;
	auto *ctx = static_cast<nfs_open_dir_context *>(filp->private_data);
	nfs_cache_array *array = cache_array(desc->pg);
	for (int k = (int)desc->cache_entry_index; k < array->size; k++) {
		nfs_cache_array_entry *ent = &array->array[k];
		if (filldir(dirent, reinterpret_cast<const char *>(ent->string.name), (int)ent->string.len, filp->f_pos,
			    nfs_compat_user_ino64(ent->ino), ent->d_type) < 0) {
			desc->eof = true;
			break;
		}
		filp->f_pos++;
		// After the page's last entry the cookie is last_cookie, the one the next page begins
		// with.
		if (k < array->size - 1)
			*desc->dir_cookie = array->array[k + 1].cookie;
		else
			*desc->dir_cookie = array->last_cookie;
		if (ctx->duped != 0)
			ctx->duped = 1;
	}
	if (array->eof_index >= 0)
		desc->eof = true;
	return 0;
}

// Reads on from a cookie the cache lacks, into a private page. With page_index 0 the next round
// searches the cache from its start again. No mapping owns the page, so its names are freed here.
static int uncached_readdir(nfs_readdir_descriptor *desc, void *dirent, filldir_t filldir)
{
	auto *ctx = static_cast<nfs_open_dir_context *>(desc->file->private_data);
	page *pg = alloc_page(GFP_KERNEL);
	if (!pg)
		return -ENOMEM;
	desc->page_index = 0;
	desc->last_cookie = *desc->dir_cookie;
	desc->pg = pg;
	ctx->duped = 0;
	int status = nfs_readdir_xdr_to_array(desc, pg, file_inode(desc->file));
	if (status >= 0)
		status = nfs_do_filldir(desc, dirent, filldir);
	nfs_readdir_clear_array(pg);
	put_page(pg);
	desc->pg = nullptr;
	return status;
}

static bool nfs_use_readdirplus(inode *dir, ::file *filp)
{
	if (!(NFS_SERVER(dir)->caps & NFS_CAP_READDIRPLUS))
		return false;
	// The hint is used up by the test, so it buys plus mode for one call.
	if (test_and_clear_bit(NFS_INO_ADVISE_RDPLUS, &NFS_I(dir)->flags))
		return true;
	return filp->f_pos == 0;
}

static int nfs_readdir(::file *filp, void *dirent, filldir_t filldir)
{
	dentry *d = filp->f_path.dentry;
	inode *i = d->d_inode;
	auto *dir_ctx = static_cast<nfs_open_dir_context *>(filp->private_data);
	nfs_inc_stats(i, NFSIOS_VFSGETDENTS);
	nfs_readdir_descriptor my_desc = {};
	nfs_readdir_descriptor *desc = &my_desc;
	desc->file = filp;
	desc->dir_cookie = &dir_ctx->dir_cookie;
	desc->decode = NFS_PROTO(i)->decode_dirent;
	desc->plus = nfs_use_readdirplus(i, filp);
	nfs_block_sillyrename(d);
	int res = nfs_revalidate_mapping(i, filp->f_mapping);
	if (res < 0)
		goto out;
	do {
		res = readdir_search_pagecache(desc);
		// Without a cookie, or with eof set, this is a plain end and returns 0. The continue goes
		// to the loop's test, so another round follows only while eof is unset.
		if (res == -EBADCOOKIE) {
			res = 0;
			if (*desc->dir_cookie && !desc->eof) {
				res = uncached_readdir(desc, dirent, filldir);
				if (res == 0)
					continue;
			}
			break;
		}
		// Starts over from page 0 with plain READDIR; dir_cookie is untouched and keeps the
		// reader's place.
		if (res == -ETOOSMALL && desc->plus) {
			clear_bit(NFS_INO_ADVISE_RDPLUS, &NFS_I(i)->flags);
			nfs_zap_caches(i);
			desc->page_index = 0;
			desc->plus = false;
			desc->eof = false;
			continue;
		}
		if (res < 0)
			break;
		res = nfs_do_filldir(desc, dirent, filldir);
		nfs_readdir_release_page(desc->pg);
		desc->pg = nullptr;
		if (res < 0)
			break;
	} while (!desc->eof);
out:
	nfs_unblock_sillyrename(d);
	return nfs_user_errno(res);
}

const file_operations nfs_dir_operations = {
	.owner = nullptr,
	.llseek = nfs_llseek_dir,
	.read = generic_read_dir,
	.write = nullptr,
	.aio_read = nullptr,
	.aio_write = nullptr,
	.readdir = nfs_readdir,
	.poll = nullptr,
	.unlocked_ioctl = nullptr,
	.compat_ioctl = nullptr,
	.mmap = nullptr,
	.open = nfs_opendir,
	.flush = nullptr,
	.release = nfs_closedir,
	.fsync = nfs_fsync_dir,
	.aio_fsync = nullptr,
	.fasync = nullptr,
	.lock = nullptr,
	.sendpage = nullptr,
	.get_unmapped_area = nullptr,
	.check_flags = nullptr,
	.flock = nullptr,
	.splice_write = nullptr,
	.splice_read = nullptr,
	.setlease = nullptr,
	.fallocate = nullptr,
	.show_fdinfo = nullptr,
};

// There is no readpage because read_cache_page is handed nfs_readdir_filler. Without page_freed
// the names a page points to would leak with it.
const address_space_operations nfs_dir_aops = {
	.writepage = nullptr,
	.readpage = nullptr,
	.writepages = nullptr,
	.set_page_dirty = nullptr,
	.readpages = nullptr,
	.write_begin = nullptr,
	.write_end = nullptr,
	.bmap = nullptr,
	.invalidatepage = nullptr,
	.releasepage = nullptr,
	.page_freed = nfs_readdir_clear_array,
	.direct_IO = nullptr,
	.get_xip_mem = nullptr,
	.migratepage = nullptr,
	.launder_page = nullptr,
	.is_partially_uptodate = nullptr,
	.error_remove_page = nullptr,
	.swap_activate = nullptr,
	.swap_deactivate = nullptr,
};
