/*
 * Writing nodes at nextblock's first free byte inside a reservation, with
 * one retry at a fresh place after a failed flash write; and on top of the
 * two writers, file data in page-sized pieces, new inodes, entries and
 * deletion entries.
 */
#include "compr.h"
#include "nodelist.h"

#include <qarno/bootmem.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

/* The least data a piece of file is worth reserving for. */
constexpr u32 JFFS2_MIN_DATA_LEN = 128;

// Meaningful only while a reservation keeps nextblock set. Both writers ask again on each attempt,
// since the retry's reservation may have chosen another block.
u32 write_ofs(jffs2_fs_info *c) { return jffs2_first_free(c, c->nextblock); }

/*
 * After a failed write: what was written becomes dirty space of no inode;
 * when the driver reports nothing written, nothing is recorded.
 */
void record_failed_write(jffs2_fs_info *c, u32 flash_ofs, size_t len, int ret, size_t retlen)
{
	pr_notice("jffs2: Write of %zd bytes at 0x%08x failed. returned %d, retlen %zd\n", len, flash_ofs, ret,
		  retlen);
	// A short write costs the node's whole padded length, not just retlen bytes. With write
	// buffering, a failed page write makes jffs2_flash_writev report retlen 0, which leads to the
	// other branch.
	if (retlen)
		jffs2_add_physical_node_ref(c, flash_ofs | JFFS2_REF_OBSOLETE, jffs2_pad(u32(len)), nullptr);
	else
		pr_notice("jffs2: Not marking the space at 0x%08x as dirty because the flash driver returned retlen zero\n",
			  flash_ofs);
}

/*
 * The one retry's reservation: by collection's rules in mode 2, else with
 * the inode's sem dropped around it. Its failure outside mode 2 leaves no
 * reservation held, which the result says.
 */
int reserve_for_retry(jffs2_fs_info *c, jffs2_i_info *f, u32 len, u32 sumsize, int alloc_mode)
{
	u32 dummy;
	// Here f->sem stays held, so no other holder of it can raise the inode's version before the
	// retry.
	if (alloc_mode == JFFS2_ALLOC_GC)
		return jffs2_reserve_space_gc(c, len, &dummy, sumsize);
	// Writers reserve space first and take the inode's sem second. Reserving with the sem held
	// would invert that order and could deadlock. The sem is taken again even on failure, because
	// the callers unlock it themselves.
	mutex_unlock(&f->sem);
	jffs2_complete_reservation(c);
	int ret = jffs2_reserve_space(c, len, &dummy, alloc_mode, sumsize);
	mutex_lock(&f->sem);
	// The error is shifted by JFFS2_RESERVATION_LOST so that it can travel through ERR_PTR;
	// finish_write tells it apart and turns it back into the plain error.
	return ret ? ret - JFFS2_RESERVATION_LOST : 0;
}

/*
 * After a failed write: 0 when a place for the one retry is reserved, else
 * the result to return (the write's error once the retry is used up).
 */
int after_failed_write(jffs2_fs_info *c, jffs2_i_info *f, u32 flash_ofs, size_t len, int ret, size_t retlen,
		       bool *retried, bool may_retry, u32 sumsize, int alloc_mode)
{
	record_failed_write(c, flash_ofs, len, ret, retlen);
	// A short write can come with ret 0: for len 100, retlen 60 and ret 0 the caller gets -EIO,
	// not a false success.
	if (*retried || !may_retry)
		return ret ? ret : -EIO;
	*retried = true;
	__jffs2_dbg_acct_sanity_check(c, jffs2_block_of(c, flash_ofs));
	// From here on the write's own error is gone; the result is that of the reservation.
	ret = reserve_for_retry(c, f, u32(len), sumsize, alloc_mode);
	if (!ret)
		__jffs2_dbg_acct_sanity_check(c, jffs2_block_of(c, flash_ofs));
	return ret;
}

/* A piece of data that starts a page and ends the file, or fills one, is collected by copying. */
u32 dnode_ref_state(const jffs2_raw_inode *ri)
{
	// With 4096-byte pages, 100 bytes at offset 8192 in a file of 8292 are pristine: they start a
	// page and end the file. The same 100 bytes at offset 8292 are normal, as they start inside a
	// page.
	if (ri->dsize >= PAGE_SIZE || ((ri->offset & (PAGE_SIZE - 1)) == 0 && ri->offset + ri->dsize == ri->file_size))
		return JFFS2_REF_PRISTINE;
	return JFFS2_REF_NORMAL;
}

// The caller holds dir_f->sem, which protects the increment of highest_version.
void fill_dirent(jffs2_raw_dirent *rd, jffs2_i_info *dir_f, u32 ino, u32 time, u32 namelen, u8 type,
		 const u8 *name)
{
	memset(rd, 0, sizeof(*rd));
	rd->magic = JFFS2_MAGIC;
	rd->nodetype = JFFS2_NODETYPE_DIRENT;
	rd->totlen = sizeof(*rd) + namelen;
	// Covers the header up to its own last four bytes, so magic, nodetype and totlen must be set
	// before it.
	rd->hdr_crc = jffs2_crc(rd, JFFS2_HEADER_SIZE - 4);
	rd->parent_ino = dir_f->inocache->ino;
	rd->version = ++dir_f->highest_version;
	rd->ino = ino;
	rd->dir_time = time;
	rd->nsize = u8(namelen);
	rd->type = type;
	// Leaves out the struct's last 8 bytes but covers the version: whoever changes that later must
	// compute this CRC again, as the retry in jffs2_write_dirent does.
	rd->node_crc = jffs2_crc(rd, sizeof(*rd) - 8);
	rd->name_crc = jffs2_crc(name, namelen);
}

/* Completes the reservation unless the writer's result says none is held; the plain error. */
int finish_write(jffs2_fs_info *c, const void *result)
{
	// Completing a reservation that the failed retry has already given up would release it twice.
	if (!jffs2_reservation_lost(result))
		jffs2_complete_reservation(c);
	return jffs2_write_error(result);
}

/* The entry for an existing inode, or a deletion entry (ino 0). */
int write_named_entry(jffs2_fs_info *c, jffs2_i_info *dir_f, u32 ino, u8 type, const u8 *name, u32 namelen,
		      u32 time, int prio)
{
	// On success this returns with the reservation still held, and the caller must complete it;
	// after any failure none is held.
	jffs2_raw_dirent *rd = jffs2_alloc_raw_dirent();
	if (!rd)
		return -ENOMEM;
	u32 alloclen;
	int ret = jffs2_reserve_space(c, sizeof(*rd) + namelen, &alloclen, prio, jffs2_sum_dirent_reserve(namelen));
	if (ret) {
		jffs2_free_raw_dirent(rd);
		return ret;
	}
	mutex_lock(&dir_f->sem);
	fill_dirent(rd, dir_f, ino, time, namelen, type, name);
	jffs2_full_dirent *fd = jffs2_write_dirent(c, dir_f, rd, name, namelen, prio);
	jffs2_free_raw_dirent(rd);
	if (IS_ERR(fd)) {
		// dir_f->sem is held here even when the reservation was lost, so it has to be unlocked on
		// this path too.
		ret = finish_write(c, fd);
		mutex_unlock(&dir_f->sem);
		return ret;
	}
	jffs2_add_fd_to_list(c, fd, &dir_f->dirents);
	mutex_unlock(&dir_f->sem);
	return 0;
}

} // namespace

// Needs a reservation and f->sem held. The new node is recorded against the inode's cache, but
// putting it into the fragment tree or f->metadata is the caller's job. An error may carry the
// lost-reservation mark, except in the GC and NORETRY modes.
jffs2_full_dnode *jffs2_write_dnode(jffs2_fs_info *c, jffs2_i_info *f, jffs2_raw_inode *ri, const u8 *data,
				    u32 datalen, int alloc_mode)
{
	size_t len = sizeof(*ri) + datalen;
	if (ri->totlen != len)
		pr_warn("jffs2: %s(): ri->totlen (0x%08x) != sizeof(*ri) (0x%08zx) + datalen (0x%08x)\n",
			"jffs2_write_dnode", ri->totlen, sizeof(*ri), datalen);
	jffs2_full_dnode *fn = jffs2_alloc_full_dnode();
	if (!fn)
		return ERR_PTR<jffs2_full_dnode>(-ENOMEM);
	kvec vecs[2] = { { ri, sizeof(*ri) }, { const_cast<u8 *>(data), datalen } };
	// An inode without data, as jffs2_do_create writes it, goes out as the bare header.
	unsigned long cnt = !datalen || !data ? 1 : 2;
	bool retried = false;
	u32 flash_ofs;
	for (;;) {
		flash_ofs = write_ofs(c);
		// If this node held version 7 and another writer took 8 while the sem was dropped, the
		// retry goes out as 9; with 7 it would count as older than the other's node.
		if (alloc_mode != JFFS2_ALLOC_GC && ri->version < f->highest_version) {
			/* Another writer of this inode went ahead while the retry waited. */
			BUG_ON(!retried);
			ri->version = ++f->highest_version;
			ri->node_crc = jffs2_crc(ri, sizeof(*ri) - 8);
		}
		size_t retlen = 0;
		// Inode 0 keeps the collector's writes from arming the delayed flush and from being listed
		// as buffered data of the inode.
		int ret = jffs2_flash_writev(c, vecs, cnt, flash_ofs, &retlen,
					     alloc_mode == JFFS2_ALLOC_GC ? 0 : f->inocache->ino);
		if (!ret && retlen == len)
			break;
		// In NORETRY mode the write's error comes back with the reservation still held, and the
		// caller arranges its own second attempt.
		ret = after_failed_write(c, f, flash_ofs, len, ret, retlen, &retried,
					 alloc_mode != JFFS2_ALLOC_NORETRY, JFFS2_SUM_INODE_RESERVE, alloc_mode);
		if (ret) {
			jffs2_free_full_dnode(fn);
			return ERR_PTR<jffs2_full_dnode>(ret);
		}
	}
	// The state shares a word with the flash offset. It is added only after the write succeeded,
	// so a failed attempt leaves no reference under this inode.
	fn->ref = jffs2_add_physical_node_ref(c, flash_ofs | dnode_ref_state(ri), jffs2_pad(u32(len)), f->inocache);
	if (IS_ERR(fn->ref)) {
		int err = int(PTR_ERR(fn->ref));
		jffs2_free_full_dnode(fn);
		return ERR_PTR<jffs2_full_dnode>(err);
	}
	fn->offset = ri->offset;
	fn->size = ri->dsize;
	fn->frag_count = 0;
	if (retried)
		__jffs2_dbg_acct_sanity_check(c, nullptr);
	return fn;
}

// Same contract as jffs2_write_dnode: reservation and directory sem held, and the result not yet
// in the directory's list. This one has no NORETRY case.
jffs2_full_dirent *jffs2_write_dirent(jffs2_fs_info *c, jffs2_i_info *f, jffs2_raw_dirent *rd, const u8 *name,
				      u32 namelen, int alloc_mode)
{
	// The in-memory name is a C string, so an embedded zero would cut it short.
	if (memchr(name, 0, namelen)) {
		pr_crit("jffs2: Error in jffs2_write_dirent() -- name contains zero bytes!\n");
		pr_crit("jffs2: Directory inode #%u, name at *0x%p \"%s\"->ino #%u, name_crc 0x%08x\n", rd->parent_ino,
			name, name, rd->ino, rd->name_crc);
		WARN_ON(1);
		return ERR_PTR<jffs2_full_dirent>(-EIO);
	}
	size_t len = sizeof(*rd) + namelen;
	// The extra byte is for the terminator, which stays in memory; the flash gets namelen bytes.
	jffs2_full_dirent *fd = jffs2_alloc_full_dirent(int(namelen + 1));
	if (!fd)
		return ERR_PTR<jffs2_full_dirent>(-ENOMEM);
	fd->version = rd->version;
	fd->ino = rd->ino;
	fd->type = rd->type;
	fd->next = nullptr;
	fd->name_hash = full_name_hash(name, namelen);
	memcpy(fd->name, name, namelen);
	fd->name[namelen] = 0;

	kvec vecs[2] = { { rd, sizeof(*rd) }, { const_cast<u8 *>(name), namelen } };
	bool retried = false;
	u32 flash_ofs;
	for (;;) {
		flash_ofs = write_ofs(c);
		if (alloc_mode != JFFS2_ALLOC_GC && rd->version < f->highest_version) {
			BUG_ON(!retried);
			rd->version = ++f->highest_version;
			// The in-memory entry was filled before the loop and must follow the version that
			// reaches the flash.
			fd->version = rd->version;
			rd->node_crc = jffs2_crc(rd, sizeof(*rd) - 8);
		}
		size_t retlen = 0;
		int ret = jffs2_flash_writev(c, vecs, 2, flash_ofs, &retlen,
					     alloc_mode == JFFS2_ALLOC_GC ? 0 : rd->parent_ino);
		if (!ret && retlen == len)
			break;
		ret = after_failed_write(c, f, flash_ofs, len, ret, retlen, &retried, true,
					 jffs2_sum_dirent_reserve(namelen), alloc_mode);
		if (ret) {
			jffs2_free_full_dirent(fd);
			return ERR_PTR<jffs2_full_dirent>(ret);
		}
	}
	// A deletion entry is not marked pristine, so it is not one of the nodes collected by plain
	// copying.
	u32 state = rd->ino ? JFFS2_REF_PRISTINE : JFFS2_REF_NORMAL;
	fd->ref = jffs2_add_physical_node_ref(c, flash_ofs | state, jffs2_pad(u32(len)), f->inocache);
	if (IS_ERR(fd->ref)) {
		int err = int(PTR_ERR(fd->ref));
		jffs2_free_full_dirent(fd);
		return ERR_PTR<jffs2_full_dirent>(err);
	}
	if (retried)
		__jffs2_dbg_acct_sanity_check(c, nullptr);
	return fd;
}

int jffs2_write_inode_range(jffs2_fs_info *c, jffs2_i_info *f, jffs2_raw_inode *ri, unsigned char *buf,
			    u32 offset, u32 writelen, u32 *retlen)
{
	int ret = 0;
	u32 writtenlen = 0;
	while (writelen) {
		bool retried = false;
		u32 datalen;
	retry:
		u32 alloclen;
		// Asks for room for at least 128 data bytes; alloclen says how much was granted and bounds
		// the compressed size below.
		ret = jffs2_reserve_space(c, sizeof(*ri) + JFFS2_MIN_DATA_LEN, &alloclen, JFFS2_ALLOC_NORMAL,
					  JFFS2_SUM_INODE_RESERVE);
		if (ret)
			break;
		mutex_lock(&f->sem);
		// A piece stops at its page's end. With 4096-byte pages, 10000 bytes at offset 5000 make
		// pieces of 3192, 4096 and 2712, provided each is taken whole.
		datalen = min_t<u32>(writelen, u32(PAGE_SIZE - (offset & (PAGE_SIZE - 1))));
		u32 cdatalen = min_t<u32>(alloclen - sizeof(*ri), datalen);
		u8 *comprbuf = nullptr;
		// Both lengths are passed by address: afterwards datalen is the file data covered and
		// cdatalen the bytes to store. The fields below and the loop's advance must use these
		// values.
		u16 comprtype = jffs2_compress(c, f, buf, &comprbuf, &datalen, &cdatalen);

		ri->magic = JFFS2_MAGIC;
		ri->nodetype = JFFS2_NODETYPE_INODE;
		ri->totlen = sizeof(*ri) + cdatalen;
		ri->hdr_crc = jffs2_crc(ri, JFFS2_HEADER_SIZE - 4);
		ri->ino = f->inocache->ino;
		ri->version = ++f->highest_version;
		// Writing inside the file leaves the size alone; only a piece reaching past the end raises
		// it.
		ri->file_size = max(ri->file_size, offset + datalen);
		ri->offset = offset;
		ri->csize = cdatalen;
		ri->dsize = datalen;
		ri->compr = u8(comprtype);
		ri->user_compr = u8(comprtype >> 8);
		ri->node_crc = jffs2_crc(ri, sizeof(*ri) - 8);
		ri->data_crc = jffs2_crc(comprbuf, cdatalen);

		// The retry is done here rather than in the writer, because a new reservation may grant a
		// different length and the piece must then be compressed anew.
		jffs2_full_dnode *fn = jffs2_write_dnode(c, f, ri, comprbuf, cdatalen, JFFS2_ALLOC_NORETRY);
		jffs2_free_comprbuf(comprbuf, buf);
		if (IS_ERR(fn)) {
			ret = int(PTR_ERR(fn));
			mutex_unlock(&f->sem);
			jffs2_complete_reservation(c);
			if (!retried) {
				/* The piece once more, at a new place. */
				retried = true;
				// Jumps past the reset of retried, so each piece gets one second attempt.
				goto retry;
			}
			break;
		}
		ret = jffs2_add_full_dnode_to_inode(c, f, fn);
		// The data node carries the inode's fields too, so the separate data-less node, such as
		// the one jffs2_do_create leaves, is superseded.
		if (f->metadata) {
			jffs2_mark_node_obsolete(c, f->metadata->ref);
			jffs2_free_full_dnode(f->metadata);
			f->metadata = nullptr;
		}
		// The node is on the flash but not in the inode, so its space is given up before the
		// memory is freed.
		if (ret) {
			jffs2_mark_node_obsolete(c, fn->ref);
			jffs2_free_full_dnode(fn);
			mutex_unlock(&f->sem);
			jffs2_complete_reservation(c);
			break;
		}
		mutex_unlock(&f->sem);
		jffs2_complete_reservation(c);
		// Without this exit writelen would not shrink and the loop would not end.
		if (!datalen) {
			pr_warn("jffs2: Eep. We didn't actually write any data in jffs2_write_inode_range()\n");
			ret = -EIO;
			break;
		}
		writtenlen += datalen;
		offset += datalen;
		writelen -= datalen;
		buf += datalen;
	}
	*retlen = writtenlen;
	// A later failure does not hide earlier progress: if the first piece of 3192 bytes went out
	// and the second failed, the error is returned with *retlen at 3192.
	return ret;
}

// Works in memory only; jffs2_do_create writes the node.
int jffs2_do_new_inode(jffs2_fs_info *c, jffs2_i_info *f, u32 mode, jffs2_raw_inode *ri)
{
	jffs2_inode_cache *ic = jffs2_alloc_inode_cache();
	if (!ic)
		return -ENOMEM;
	memset(ic, 0, sizeof(*ic));
	f->inocache = ic;
	ic->parent_or_nlink = 1;
	// An empty node list points back at the cache itself. Walkers such as unlink_from_inode stop
	// there, so null would not mean the same.
	ic->nodes = jffs2_ic_as_ref(ic);
	ic->state = JFFS2_INO_PRESENT;
	jffs2_add_ino_cache(c, ic);

	// The memset cleared the number, so it can be read only after jffs2_add_ino_cache.
	ri->ino = ic->ino;
	ri->magic = JFFS2_MAGIC;
	ri->nodetype = JFFS2_NODETYPE_INODE;
	ri->totlen = jffs2_pad(sizeof(*ri));
	ri->hdr_crc = jffs2_crc(ri, JFFS2_HEADER_SIZE - 4);
	ri->mode = mode;
	f->highest_version = 1;
	ri->version = f->highest_version;
	return 0;
}

// Writes the inode first and its entry second, each under its own reservation. An interruption
// between them leaves an inode without a name, not a name without an inode.
int jffs2_do_create(jffs2_fs_info *c, jffs2_i_info *dir_f, jffs2_i_info *f, jffs2_raw_inode *ri,
		    const hashed_name *name)
{
	u32 alloclen;
	int ret = jffs2_reserve_space(c, sizeof(*ri), &alloclen, JFFS2_ALLOC_NORMAL, JFFS2_SUM_INODE_RESERVE);
	if (ret)
		return ret;
	mutex_lock(&f->sem);
	ri->data_crc = 0;
	ri->node_crc = jffs2_crc(ri, sizeof(*ri) - 8);
	jffs2_full_dnode *fn = jffs2_write_dnode(c, f, ri, nullptr, 0, JFFS2_ALLOC_NORMAL);
	if (IS_ERR(fn)) {
		mutex_unlock(&f->sem);
		return finish_write(c, fn);
	}
	f->metadata = fn;
	mutex_unlock(&f->sem);
	// Must come before the next reservation, as must the unlock of f->sem.
	jffs2_complete_reservation(c);

	ret = jffs2_reserve_space(c, sizeof(jffs2_raw_dirent) + name->len, &alloclen, JFFS2_ALLOC_NORMAL,
				  jffs2_sum_dirent_reserve(name->len));
	// The inode's node stays written and in f->metadata; only the name is missing.
	if (ret)
		return ret;
	jffs2_raw_dirent *rd = jffs2_alloc_raw_dirent();
	if (!rd) {
		jffs2_complete_reservation(c);
		return -ENOMEM;
	}
	mutex_lock(&dir_f->sem);
	fill_dirent(rd, dir_f, ri->ino, ri->ctime, name->len, JFFS2_DT_REG, name->name);
	jffs2_full_dirent *fd = jffs2_write_dirent(c, dir_f, rd, name->name, name->len, JFFS2_ALLOC_NORMAL);
	jffs2_free_raw_dirent(rd);
	if (IS_ERR(fd)) {
		ret = finish_write(c, fd);
		mutex_unlock(&dir_f->sem);
		return ret;
	}
	jffs2_add_fd_to_list(c, fd, &dir_f->dirents);
	jffs2_complete_reservation(c);
	mutex_unlock(&dir_f->sem);
	return 0;
}

int jffs2_do_unlink(jffs2_fs_info *c, jffs2_i_info *dir_f, const char *name, int namelen, jffs2_i_info *dead_f,
		    u32 time)
{
	// Inode number 0 makes this a deletion entry. The reservation it leaves held spans the
	// clean-up of dead_f below.
	int ret = write_named_entry(c, dir_f, 0, 0, reinterpret_cast<const u8 *>(name), u32(namelen), time,
				    JFFS2_ALLOC_DELETION);
	if (ret)
		return ret;
	if (dead_f && dead_f->inocache) {
		// The directory's sem was released inside write_named_entry, so the two sems are not held
		// together.
		mutex_lock(&dead_f->sem);
		if (S_ISDIR(jffs2_vfs_inode(dead_f)->i_mode)) {
			/* Only deletion entries should be left; whatever is there goes. */
			while (dead_f->dirents) {
				jffs2_full_dirent *fd = dead_f->dirents;
				dead_f->dirents = fd->next;
				if (fd->ino)
					pr_warn("jffs2: Deleting inode #%u with active dentry \"%s\"->ino #%u\n",
						dead_f->inocache->ino, fd->name, fd->ino);
				if (fd->ref)
					jffs2_mark_node_obsolete(c, fd->ref);
				jffs2_free_full_dirent(fd);
			}
			// A directory drops to 0 at once, while other inodes lose one link; a file with two
			// names goes from 2 to 1 and lives on. Recovery of the write buffer reads 0 as
			// unlinked.
			dead_f->inocache->parent_or_nlink = 0;
		} else {
			dead_f->inocache->parent_or_nlink--;
		}
		mutex_unlock(&dead_f->sem);
	}
	jffs2_complete_reservation(c);
	return 0;
}

int jffs2_do_link(jffs2_fs_info *c, jffs2_i_info *dir_f, u32 ino, u8 type, const char *name, int namelen,
		  u32 time)
{
	int ret = write_named_entry(c, dir_f, ino, type, reinterpret_cast<const u8 *>(name), u32(namelen), time,
				    JFFS2_ALLOC_NORMAL);
	// Only success leaves a reservation to complete; write_named_entry has dealt with it on
	// failure.
	if (!ret)
		jffs2_complete_reservation(c);
	return ret;
}
