/*
 * The journal: every change is written as one group of nodes at the end of
 * a journal head, then the index is pointed at the new nodes. Until the
 * next commit the journal is the only durable record of a change, and
 * replay rebuilds the same index changes from it after a power cut.
 *
 * Locks: an operation holds commit_sem shared from its reservation until
 * its index update is done, and the head's io_mutex until its group is
 * written; the write-reserve buffer is guarded by write_reserve_mutex.
 */
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/mutex.h>
#include <qarno/rwsem.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include "ubifs.h"

namespace {

/* Commits one reservation may run, and from when on it warns about them. */
constexpr int MAX_CMT_TRIES = 128, WARN_CMT_TRIES = 32, MAX_GC_TRIES = 3, MAX_NOSPC_TRIES = 2;

constexpr int WBUF_DATA_SZ = UBIFS_DATA_NODE_SZ + 2 * UBIFS_BLOCK_SIZE; /* a block compressed may grow */

void zero_ino_node_unused(ubifs_ino_node *ino)
{
	memset(ino->padding1, 0, sizeof(ino->padding1));
	memset(ino->padding2, 0, sizeof(ino->padding2));
}

void zero_dent_node_unused(ubifs_dent_node *dent)
{
	dent->padding1 = 0;
	memset(dent->padding2, 0, sizeof(dent->padding2));
}

// ubifs_jnl_write_data depends on this, since neither its kmalloc nor the shared reserve buffer is
// cleared beforehand.
void zero_data_node_unused(ubifs_data_node *data) { memset(data->padding, 0, sizeof(data->padding)); }

void zero_trun_node_unused(ubifs_trun_node *trun) { memset(trun->padding, 0, sizeof(trun->padding)); }

// A head with lnum -1 has no LEB yet. Otherwise the bytes already flushed (offs) and those still
// buffered (used) both count as taken: with a LEB of 131072, offs 129024 and used 1500, a len of
// 548 fits and 549 does not.
bool leb_has_room(const ubifs_fs_info *c, const ubifs_wbuf *wbuf, int len)
{
	return wbuf->lnum != -1 && c->leb_size - wbuf->offs - wbuf->used >= len;
}

// Free and dirty space stay as they are; only the taken mark is cleared, so that the LEB can be
// picked again.
int give_back(ubifs_fs_info *c, int lnum)
{
	return ubifs_change_one_lp(c, lnum, LP_NO_CHANGE, LP_NO_CHANGE, 0, LPROPS_TAKEN, 0);
}

/* Room for len bytes in head jhead, with its io_mutex held on success. Called with commit_sem shared. */
int reserve_space(ubifs_fs_info *c, int jhead, int len)
{
	ubifs_wbuf *wbuf = &c->jheads[jhead].wbuf;
	int squeeze = jhead == BASEHD, gc_tries = 0, lnum, offs, err;
	ubifs_assert(!c->ro_media && !c->ro_mount);
	for (;;) {
		mutex_lock(&wbuf->io_mutex);
		// Tested on every pass and under the mutex, because another task may have switched the
		// file system to read-only while this one waited or collected.
		if (c->ro_error) {
			err = -EROFS;
			goto out_unlock;
		}
		// The common case: the current LEB has room, and the function returns with io_mutex still
		// held for write_head.
		if (leb_has_room(c, wbuf, len))
			return 0;
		lnum = ubifs_find_free_space(c, len, &offs, squeeze);
		if (lnum >= 0)
			break;
		err = lnum;
		if (err != -ENOSPC)
			goto out_unlock;
		/* Garbage collection takes the head locks itself. */
		mutex_unlock(&wbuf->io_mutex);
		lnum = ubifs_garbage_collect(c, 0);
		if (lnum < 0) {
			// An error other than -ENOSPC ends the search at once. The first and second -ENOSPC go
			// round again, since space may have turned up meanwhile, and the third is returned.
			// The mutex is not held here, so a plain return is right.
			if (lnum != -ENOSPC || ++gc_tries >= MAX_GC_TRIES)
				return lnum;
			continue;
		}
		mutex_lock(&wbuf->io_mutex);
		if (leb_has_room(c, wbuf, len)) {
			/* Another task gave the head a LEB meanwhile. */
			err = give_back(c, lnum);
			if (err)
				goto out_unlock;
			return 0;
		}
		// A LEB that comes from garbage collection is filled from its start, unlike one from
		// ubifs_find_free_space, which reports its own offset.
		offs = 0;
		break;
	}
	/* What the head wrote to its LEB is on flash before the log names the next one. */
	err = ubifs_wbuf_sync_nolock(wbuf);
	if (!err)
		err = ubifs_add_bud_to_log(c, jhead, lnum, offs);
	if (err) {
		// The LEB was never put to use, so it goes back. -EAGAIN would make the caller commit and
		// try again, so a failure to give the LEB back replaces it; any other error is the root
		// cause and is kept.
		int err1 = give_back(c, lnum);
		if (err1 && err == -EAGAIN)
			err = err1;
		goto out_unlock;
	}
	// The head moves only after the log names the new LEB. In the other order nodes could reach a
	// LEB that replay does not know of, and they would be lost after a power cut.
	err = ubifs_wbuf_seek_nolock(wbuf, lnum, offs);
	if (err)
		goto out_unlock;
	return 0;
out_unlock:
	mutex_unlock(&wbuf->io_mutex);
	return err;
}

/* On success commit_sem is held shared and the head's io_mutex held. */
int make_reservation(ubifs_fs_info *c, int jhead, int len)
{
	int err, cmt_retries = 0, nospc_retries = 0;
	for (;;) {
		down_read(&c->commit_sem);
		err = reserve_space(c, jhead, len);
		if (!err)
			return 0;
		// The semaphore has to go before ubifs_run_commit, because a commit takes it exclusively
		// and would wait for this very task.
		up_read(&c->commit_sem);
		// The count lasts for the whole call: the first two -ENOSPC results are turned into
		// -EAGAIN and lead to a commit, and the third ends the loop as a real lack of space.
		if (err == -ENOSPC && nospc_retries < MAX_NOSPC_TRIES) {
			nospc_retries++;
			err = -EAGAIN;
		}
		if (err != -EAGAIN)
			break;
		/* The journal is full, or collection found nothing: a commit makes room. */
		if (cmt_retries > MAX_CMT_TRIES) {
			ubifs_err("stuck in space allocation");
			err = -ENOSPC;
			break;
		}
		if (cmt_retries > WARN_CMT_TRIES)
			ubifs_warn("too many space allocation re-tries (%d)", cmt_retries);
		cmt_retries++;
		// A failed commit ends the reservation with its own error, skipping the report below,
		// which is about space.
		err = ubifs_run_commit(c);
		if (err)
			return err;
	}
	ubifs_err("cannot reserve %d bytes in jhead %d, error %d", len, jhead, err);
	if (err == -ENOSPC) {
		// Taken exclusively so that no journal operation changes the space figures while they are
		// printed and checked.
		down_write(&c->commit_sem);
		dump_stack();
		ubifs_dump_budg(c, nullptr);
		ubifs_dump_lprops(c);
		dbg_check_lprops(c);
		up_write(&c->commit_sem);
	}
	return err;
}

void release_head(ubifs_fs_info *c, int jhead) { mutex_unlock(&c->jheads[jhead].wbuf.io_mutex); }

void finish_reservation(ubifs_fs_info *c) { up_read(&c->commit_sem); }

// Needs the io_mutex that make_reservation left held, and leaves it held. The position is read
// before the write, because the write moves the head on; callers add their offsets within the
// group to it to build index entries. With sync set, the buffer is also flushed before the return.
int write_head(ubifs_fs_info *c, int jhead, void *buf, int len, int *lnum, int *offs, int sync)
{
	ubifs_wbuf *wbuf = &c->jheads[jhead].wbuf;
	ubifs_assert(jhead != GCHD);
	*lnum = wbuf->lnum;
	*offs = wbuf->offs + wbuf->used;
	int err = ubifs_wbuf_write_nolock(wbuf, buf, len);
	if (err)
		return err;
	return sync ? ubifs_wbuf_sync_nolock(wbuf) : 0;
}

int get_dent_type(int mode)
{
	switch (mode & S_IFMT) {
	case S_IFREG:
		return UBIFS_ITYPE_REG;
	case S_IFDIR:
		return UBIFS_ITYPE_DIR;
	case S_IFLNK:
		return UBIFS_ITYPE_LNK;
	case S_IFBLK:
		return UBIFS_ITYPE_BLK;
	case S_IFCHR:
		return UBIFS_ITYPE_CHR;
	case S_IFIFO:
		return UBIFS_ITYPE_FIFO;
	case S_IFSOCK:
		return UBIFS_ITYPE_SOCK;
	default:
		ubifs_assert(0);
		return 0;
	}
}

bool is_sync(const ::inode *inode)
{
	return (inode->i_sb->s_flags & MS_SYNCHRONOUS) || (inode->i_flags & S_SYNC);
}

// The directory-only settings count here but not in is_sync, so a dirsync mount flushes changes of
// names without flushing each inode write.
bool is_dirsync(const ::inode *dir)
{
	return (dir->i_sb->s_flags & (MS_SYNCHRONOUS | MS_DIRSYNC)) || (dir->i_flags & (S_SYNC | S_DIRSYNC));
}

void pack_inode(ubifs_fs_info *c, ubifs_ino_node *ino, const ::inode *inode, int last)
{
	const ubifs_inode *ui = ubifs_inode_of(inode);
	int data_len = 0, last_reference = !inode->i_nlink;
	ino->ch.node_type = UBIFS_INO_NODE;
	key_write(ino_key_init(u32(inode->i_ino)), ino->key);
	ino->creat_sqnum.set(ui->creat_sqnum);
	ino->atime_sec.set(u64(s64(inode->i_atime.tv_sec)));
	ino->atime_nsec.set(u32(inode->i_atime.tv_nsec));
	ino->ctime_sec.set(u64(s64(inode->i_ctime.tv_sec)));
	ino->ctime_nsec.set(u32(inode->i_ctime.tv_nsec));
	ino->mtime_sec.set(u64(s64(inode->i_mtime.tv_sec)));
	ino->mtime_nsec.set(u32(inode->i_mtime.tv_nsec));
	ino->uid.set(inode->i_uid);
	ino->gid.set(inode->i_gid);
	ino->mode.set(inode->i_mode);
	ino->flags.set(u32(ui->flags));
	// The size is taken from ui_size and not from i_size, and set_synced later records the same
	// field as the size the journal holds.
	ino->size.set(u64(ui->ui_size));
	ino->nlink.set(inode->i_nlink);
	ino->compr_type.set(ui->compr_type);
	ino->data_len.set(u32(ui->data_len));
	ino->xattr_cnt.set(ui->xattr_cnt);
	ino->xattr_size.set(ui->xattr_size);
	ino->xattr_names.set(ui->xattr_names);
	zero_ino_node_unused(ino);
	/* A deleted inode's node carries no data: replay only needs to know it is gone. */
	if (!last_reference) {
		memcpy(ino->data, ui->data, size_t(ui->data_len));
		data_len = ui->data_len;
	}
	// The length must agree with what the caller reserved and gives to the index, which is why
	// ino_node_len follows the same i_nlink test. Callers pass last as 1 for the final node of a
	// group only.
	ubifs_prep_grp_node(c, ino, UBIFS_INO_NODE_SZ + data_len, last);
}

/* The length pack_inode gives the inode's node. */
int ino_node_len(const ::inode *inode)
{
	return UBIFS_INO_NODE_SZ + (inode->i_nlink ? ubifs_inode_of(inode)->data_len : 0);
}

void mark_inode_clean(ubifs_fs_info *c, ubifs_inode *ui)
{
	// A clean inode holds no dirty-inode budget, so releasing without this test would give back
	// space that was never charged.
	if (ui->dirty)
		ubifs_release_dirty_inode_budget(c, ui);
	ui->dirty = 0;
}

// Call this only once the index update has succeeded: it states that the size in ui_size is the
// one in the journal.
void set_synced(const ::inode *inode)
{
	ubifs_inode *ui = ubifs_inode_of(inode);
	ui->synced_i_size = ui->ui_size;
}

// Fills a directory entry, or an attribute entry if xent is set, at the given address. An inum of
// 0 marks the name as deleted, which is how replay learns of a removal. nlen leaves out the
// closing zero byte but the node length counts it: a 5-byte name gives nlen 5 and a node of
// UBIFS_DENT_NODE_SZ + 6.
ubifs_dent_node *pack_dent(ubifs_fs_info *c, void *at, bool xent, u32 dir_inum, const hashed_name *nm, u64 inum, int type)
{
	auto *dent = static_cast<ubifs_dent_node *>(at);
	dent->ch.node_type = xent ? UBIFS_XENT_NODE : UBIFS_DENT_NODE;
	const char *name = reinterpret_cast<const char *>(nm->name);
	u32 hash = c->key_hash(name, int(nm->len));
	key_write(xent ? xent_key_init_hash(dir_inum, hash) : dent_key_init_hash(dir_inum, hash), dent->key);
	dent->inum.set(inum);
	dent->type = u8(type);
	dent->nlen.set(u16(nm->len));
	memcpy(dent->name, nm->name, nm->len);
	dent->name[nm->len] = 0;
	zero_dent_node_unused(dent);
	ubifs_prep_grp_node(c, dent, UBIFS_DENT_NODE_SZ + int(nm->len) + 1, 0);
	return dent;
}

// Must build the key exactly as pack_dent does: replay indexes the entry by the key stored in the
// node, and both ways have to end at the same place.
ubifs_key dent_key_of(ubifs_fs_info *c, bool xent, u32 dir_inum, const hashed_name *nm)
{
	u32 hash = c->key_hash(reinterpret_cast<const char *>(nm->name), int(nm->len));
	return xent ? xent_key_init_hash(dir_inum, hash) : dent_key_init_hash(dir_inum, hash);
}

// Notes which inodes have nodes in the write-buffer, so that a later fsync of one of them knows to
// flush it. It must run before release_head, while the mutex guards the buffer. Zero means no
// inode; callers skip the call after a synchronous write, as nothing is left in the buffer.
void add_inos(ubifs_fs_info *c, int jhead, u32 a, u32 b = 0, u32 d = 0)
{
	ubifs_wbuf *wbuf = &c->jheads[jhead].wbuf;
	const u32 inums[] = { a, b, d };
	for (u32 inum : inums)
		if (inum)
			ubifs_wbuf_add_ino_nolock(wbuf, inum);
}

/* After a failure past the reservation: read-only, the orphan taken back, the locks released. */
int fail_after_reserve(ubifs_fs_info *c, int jhead, bool head_held, int err, u32 orphan)
{
	if (head_held)
		release_head(c, jhead);
	// Nodes may be on flash without matching index entries, or the other way round. Going
	// read-only keeps later changes and commits from building on that state, and it happens before
	// commit_sem is let go so that no commit slips in between.
	ubifs_ro_mode(c, err);
	if (orphan)
		ubifs_delete_orphan(c, orphan);
	finish_reservation(c);
	return err;
}

/* The inode whose last link goes is an orphan until eviction; a failure gives the reservation up. */
int take_orphan(ubifs_fs_info *c, const ::inode *inode, u32 *orphan)
{
	int err = ubifs_add_orphan(c, u32(inode->i_ino));
	if (err) {
		release_head(c, BASEHD);
		finish_reservation(c);
		return err;
	}
	*orphan = u32(inode->i_ino);
	// Remembers the commit during which the last link went; ubifs_jnl_delete_inode compares it to
	// see whether the journal still holds the deletion.
	ubifs_inode_of(inode)->del_cmtno = c->cmt_no;
	return 0;
}

/*
 * A buffer for a group of len bytes and room for it in the base head, or
 * null with *err set. Zeroed: the alignment gaps between its nodes go to
 * the flash as they are, and must not carry what the memory held before.
 */
u8 *reserve_group(ubifs_fs_info *c, int len, int *err)
{
	u8 *buf = static_cast<u8 *>(kmalloc(size_t(len), GFP_NOFS | __GFP_ZERO));
	if (!buf) {
		*err = -ENOMEM;
		return nullptr;
	}
	*err = make_reservation(c, BASEHD, len);
	if (*err) {
		kfree(buf);
		return nullptr;
	}
	return buf;
}

/* The orphan taken when last is given, the group written and buf freed; on failure nothing is held. */
int write_base_group(ubifs_fs_info *c, u8 *buf, int len, int sync, const ::inode *last, u32 *orphan, int *lnum, int *offs)
{
	*orphan = 0;
	// The orphan is recorded before the group is written. Nothing has reached the head yet, so a
	// failure here just backs out and the file system stays writable, unlike a failure of the
	// write itself.
	int err = last ? take_orphan(c, last, orphan) : 0;
	if (err) {
		kfree(buf);
		return err;
	}
	err = write_head(c, BASEHD, buf, len, lnum, offs, sync);
	kfree(buf);
	// On success both the head's mutex and commit_sem are still held: the caller notes its inodes,
	// releases the head, updates the index and then ends the reservation.
	return err ? fail_after_reserve(c, BASEHD, true, err, *orphan) : 0;
}

} // namespace

// Adds or removes one name, with the inode it refers to and the directory or attribute host, as a
// single group: entry, inode, host. Replay thus sees the name, the link count and the host change
// together. The index is updated afterwards in the same order, from offsets within the group.
int ubifs_jnl_update(ubifs_fs_info *c, const ::inode *dir, const hashed_name *nm, const ::inode *inode, int deletion, int xent)
{
	ubifs_inode *ui = ubifs_inode_of(inode), *host_ui = ubifs_inode_of(dir);
	/* An attribute's host may be a symbolic link or a device node, whose inode carries data. */
	ubifs_assert(xent || host_ui->data_len == 0);
	int last_reference = deletion && inode->i_nlink == 0;
	int dlen = UBIFS_DENT_NODE_SZ + int(nm->len) + 1;
	int ilen = UBIFS_INO_NODE_SZ + (last_reference ? 0 : ui->data_len);
	int hlen = ino_node_len(dir);
	// An inode that loses its last link does not force a flush by its own sync flag; the
	// directory's setting still does.
	int sync = is_dirsync(dir) || (!last_reference && is_sync(inode));
	// Nodes start at multiples of 8: a 67-byte entry takes 72 bytes, so the inode node begins at
	// 72. The unrounded lengths are the ones given to the index.
	int aligned_dlen = ubifs_align(dlen, 8), aligned_ilen = ubifs_align(ilen, 8);
	int len = aligned_dlen + aligned_ilen + hlen;
	int err;
	u8 *buf = reserve_group(c, len, &err);
	if (!buf)
		return err;
	pack_dent(c, buf, xent, u32(dir->i_ino), nm, deletion ? 0 : inode->i_ino, get_dent_type(inode->i_mode));
	pack_inode(c, reinterpret_cast<ubifs_ino_node *>(buf + aligned_dlen), inode, 0);
	pack_inode(c, reinterpret_cast<ubifs_ino_node *>(buf + aligned_dlen + aligned_ilen), dir, 1);
	u32 orphan;
	int lnum, offs;
	err = write_base_group(c, buf, len, sync, last_reference ? inode : nullptr, &orphan, &lnum, &offs);
	if (err)
		return err;
	if (!sync)
		add_inos(c, BASEHD, u32(inode->i_ino), u32(dir->i_ino));
	release_head(c, BASEHD);

	ubifs_key key = dent_key_of(c, xent, u32(dir->i_ino), nm);
	// A deletion entry is needed by replay alone. No index entry points to it, so its bytes are
	// counted as dirty as soon as it is written.
	if (deletion) {
		err = ubifs_tnc_remove_nm(c, &key, nm->name, int(nm->len));
		if (!err)
			err = ubifs_update_one_lp(c, lnum, LP_NO_CHANGE, dlen, 0, 0);
	} else {
		err = ubifs_tnc_add_nm(c, &key, lnum, offs, dlen, nm->name, int(nm->len));
	}
	/* The inode stays in the index after its last link: eviction or the orphans remove it. */
	if (!err) {
		key = ino_key_init(u32(inode->i_ino));
		err = ubifs_tnc_add(c, &key, lnum, offs + aligned_dlen, ilen);
	}
	if (!err) {
		key = ino_key_init(u32(dir->i_ino));
		err = ubifs_tnc_add(c, &key, lnum, offs + aligned_dlen + aligned_ilen, hlen);
	}
	if (err)
		return fail_after_reserve(c, BASEHD, false, err, orphan);
	finish_reservation(c);
	// Reached on success only. The inodes' current state is now in the journal, so their dirty
	// marks and the budget behind them can go.
	set_synced(inode);
	mark_inode_clean(c, ui);
	mark_inode_clean(c, host_ui);
	return 0;
}

// Writes one block of file data, of 1 to UBIFS_BLOCK_SIZE bytes, to the data head as a node of its
// own. Compression is done before the reservation, because the space needed depends on the
// compressed length and because no journal lock should be held meanwhile.
int ubifs_jnl_write_data(ubifs_fs_info *c, const ::inode *inode, const ubifs_key *key, const void *buf, int len)
{
	ubifs_inode *ui = ubifs_inode_of(inode);
	ubifs_assert(len > 0 && len <= UBIFS_BLOCK_SIZE);
	if (len <= 0 || len > UBIFS_BLOCK_SIZE)
		return -EINVAL;
	bool reserved = false;
	auto *data = static_cast<ubifs_data_node *>(kmalloc(WBUF_DATA_SZ, GFP_NOFS | __GFP_NOWARN));
	if (!data) {
		/* Write-back is what frees memory: it must not fail for want of it. */
		mutex_lock(&c->write_reserve_mutex);
		data = static_cast<ubifs_data_node *>(c->write_reserve_buf);
		reserved = true;
	}
	data->ch.node_type = UBIFS_DATA_NODE;
	key_write(*key, data->key);
	data->size.set(u32(len));
	zero_data_node_unused(data);
	int compr_type = (ui->flags & UBIFS_COMPR_FL) ? int(ui->compr_type) : int(UBIFS_COMPR_NONE);
	// Goes in as the room behind the header and comes back as the length used.
	int out_len = WBUF_DATA_SZ - UBIFS_DATA_NODE_SZ;
	// The compressor may change compr_type, for instance to none when the data does not shrink, so
	// the type is stored in the node after this call.
	ubifs_compress(buf, len, data->data, &out_len, &compr_type);
	ubifs_assert(out_len <= UBIFS_BLOCK_SIZE);
	int dlen = UBIFS_DATA_NODE_SZ + out_len;
	data->compr_type.set(u16(compr_type));

	int lnum, offs;
	int err = make_reservation(c, DATAHD, dlen);
	if (err)
		goto out_free;
	ubifs_prepare_node(c, data, dlen, 0);
	err = write_head(c, DATAHD, data, dlen, &lnum, &offs, 0);
	if (err) {
		fail_after_reserve(c, DATAHD, true, err, 0);
		goto out_free;
	}
	// The write above never flushes, so the inode is always noted for fsync.
	ubifs_wbuf_add_ino_nolock(&c->jheads[DATAHD].wbuf, key_inum(*key));
	release_head(c, DATAHD);
	err = ubifs_tnc_add(c, key, lnum, offs, dlen);
	if (err) {
		fail_after_reserve(c, DATAHD, false, err, 0);
		goto out_free;
	}
	finish_reservation(c);
out_free:
	// The reserve buffer is shared, so its mutex is held from filling it until the node has been
	// copied to the head, and it is never freed here.
	if (reserved)
		mutex_unlock(&c->write_reserve_mutex);
	else
		kfree(data);
	return err;
}

// Writes the inode alone. It leaves ui->dirty and the budget behind it untouched, unlike the
// operations that call mark_inode_clean. With no links left it records a deletion instead: the
// node goes out without data, and the index entries are removed.
int ubifs_jnl_write_inode(ubifs_fs_info *c, const ::inode *inode)
{
	const ubifs_inode *ui = ubifs_inode_of(inode);
	int len = UBIFS_INO_NODE_SZ + (inode->i_nlink ? ui->data_len : 0);
	int sync = inode->i_nlink && is_sync(inode);
	int err;
	u8 *buf = reserve_group(c, len, &err);
	if (!buf)
		return err;
	pack_inode(c, reinterpret_cast<ubifs_ino_node *>(buf), inode, 1);
	u32 orphan;
	int lnum, offs;
	err = write_base_group(c, buf, len, sync, nullptr, &orphan, &lnum, &offs);
	if (err)
		return err;
	if (!sync)
		ubifs_wbuf_add_ino_nolock(&c->jheads[BASEHD].wbuf, u32(inode->i_ino));
	release_head(c, BASEHD);
	if (!inode->i_nlink) {
		/* The node is dirt at once, but tells replay that the inode is gone. */
		err = ubifs_tnc_remove_ino(c, u32(inode->i_ino));
		if (!err) {
			// The orphan record goes only after the index has dropped the inode; until then it is
			// what would get the inode removed after a power cut.
			ubifs_delete_orphan(c, u32(inode->i_ino));
			err = ubifs_update_one_lp(c, lnum, LP_NO_CHANGE, len, 0, 0);
		}
	} else {
		ubifs_key key = ino_key_init(u32(inode->i_ino));
		err = ubifs_tnc_add(c, &key, lnum, offs, len);
	}
	if (err)
		return fail_after_reserve(c, BASEHD, false, err, 0);
	finish_reservation(c);
	set_synced(inode);
	return 0;
}

// Removes an unlinked inode at eviction. If no commit has run since its last link went, the
// journal still holds its node with a zero link count, and cleaning the index is enough. Otherwise
// ubifs_jnl_write_inode writes a new deletion node.
int ubifs_jnl_delete_inode(ubifs_fs_info *c, const ::inode *inode)
{
	const ubifs_inode *ui = ubifs_inode_of(inode);
	ubifs_assert(inode->i_nlink == 0);
	if (ui->del_cmtno != c->cmt_no)
		return ubifs_jnl_write_inode(c, inode);
	down_read(&c->commit_sem);
	/* A commit since the last link went has dropped the journal's record of it. */
	if (ui->del_cmtno != c->cmt_no) {
		up_read(&c->commit_sem);
		return ubifs_jnl_write_inode(c, inode);
	}
	int err = ubifs_tnc_remove_ino(c, u32(inode->i_ino));
	if (err)
		ubifs_ro_mode(c, err);
	else
		ubifs_delete_orphan(c, u32(inode->i_ino));
	up_read(&c->commit_sem);
	return err;
}

// Puts the whole rename in one group, so that replay cannot end with both names or with neither:
// the new entry, a deletion entry for the old name, the overwritten inode if there is one, the old
// directory, and the new directory if it differs. The caller decides on sync.
int ubifs_jnl_rename(ubifs_fs_info *c, const ::inode *old_dir, const dentry *old_dentry, const ::inode *new_dir,
		     const dentry *new_dentry, int sync)
{
	const ::inode *old_inode = old_dentry->d_inode, *new_inode = new_dentry->d_inode;
	ubifs_inode *old_dir_ui = ubifs_inode_of(old_dir), *new_dir_ui = ubifs_inode_of(new_dir);
	ubifs_assert(old_dir_ui->data_len == 0 && new_dir_ui->data_len == 0);
	int last_reference = new_inode && new_inode->i_nlink == 0;
	// Within one directory there is just one parent inode to write, and packing it twice would
	// waste space.
	int move = old_dir != new_dir;
	const hashed_name *old_nm = &old_dentry->d_name, *new_nm = &new_dentry->d_name;
	int dlen1 = UBIFS_DENT_NODE_SZ + int(new_nm->len) + 1;
	int dlen2 = UBIFS_DENT_NODE_SZ + int(old_nm->len) + 1;
	int ilen = 0;
	if (new_inode)
		ilen = UBIFS_INO_NODE_SZ + (last_reference ? 0 : ubifs_inode_of(new_inode)->data_len);
	int a1 = ubifs_align(dlen1, 8), a2 = ubifs_align(dlen2, 8), ai = ubifs_align(ilen, 8);
	int len = a1 + a2 + ai + UBIFS_INO_NODE_SZ + (move ? UBIFS_INO_NODE_SZ : 0);
	int err;
	u8 *buf = reserve_group(c, len, &err);
	if (!buf)
		return err;
	u8 *p = buf;
	pack_dent(c, p, false, u32(new_dir->i_ino), new_nm, old_inode->i_ino, get_dent_type(old_inode->i_mode));
	p += a1;
	pack_dent(c, p, false, u32(old_dir->i_ino), old_nm, 0, 0);
	p += a2;
	if (new_inode) {
		pack_inode(c, reinterpret_cast<ubifs_ino_node *>(p), new_inode, 0);
		p += ai;
	}
	if (!move) {
		pack_inode(c, reinterpret_cast<ubifs_ino_node *>(p), old_dir, 1);
	} else {
		pack_inode(c, reinterpret_cast<ubifs_ino_node *>(p), old_dir, 0);
		pack_inode(c, reinterpret_cast<ubifs_ino_node *>(p + UBIFS_INO_NODE_SZ), new_dir, 1);
	}
	u32 orphan;
	int lnum, offs;
	// Only an overwritten inode with no links left becomes an orphan; the moved inode keeps its
	// link and is not written at all.
	err = write_base_group(c, buf, len, sync, last_reference ? new_inode : nullptr, &orphan, &lnum, &offs);
	if (err)
		return err;
	if (!sync)
		add_inos(c, BASEHD, u32(new_dir->i_ino), u32(old_dir->i_ino), new_inode ? u32(new_inode->i_ino) : 0);
	release_head(c, BASEHD);

	ubifs_key key = dent_key_of(c, false, u32(new_dir->i_ino), new_nm);
	// The new name enters the index before the old one leaves it, and the deletion entry between
	// them is charged as dirty space.
	err = ubifs_tnc_add_nm(c, &key, lnum, offs, dlen1, new_nm->name, int(new_nm->len));
	if (!err)
		err = ubifs_update_one_lp(c, lnum, LP_NO_CHANGE, dlen2, 0, 0);
	if (!err) {
		key = dent_key_of(c, false, u32(old_dir->i_ino), old_nm);
		err = ubifs_tnc_remove_nm(c, &key, old_nm->name, int(old_nm->len));
	}
	// Follows the group's layout past the two entries: without an overwritten inode the old
	// directory is found right here, and with one it is found ai bytes further on.
	int at = offs + a1 + a2;
	if (!err && new_inode) {
		key = ino_key_init(u32(new_inode->i_ino));
		err = ubifs_tnc_add(c, &key, lnum, at, ilen);
		at += ai;
	}
	if (!err) {
		key = ino_key_init(u32(old_dir->i_ino));
		err = ubifs_tnc_add(c, &key, lnum, at, UBIFS_INO_NODE_SZ);
	}
	if (!err && move) {
		key = ino_key_init(u32(new_dir->i_ino));
		err = ubifs_tnc_add(c, &key, lnum, at + UBIFS_INO_NODE_SZ, UBIFS_INO_NODE_SZ);
	}
	if (err)
		return fail_after_reserve(c, BASEHD, false, err, orphan);
	finish_reservation(c);
	if (new_inode) {
		mark_inode_clean(c, ubifs_inode_of(new_inode));
		set_synced(new_inode);
	}
	mark_inode_clean(c, old_dir_ui);
	if (move)
		mark_inode_clean(c, new_dir_ui);
	return 0;
}

namespace {

/* The data node cut to len bytes, compressed again with its own compressor. */
int recomp_data_node(ubifs_data_node *dn, int *new_len)
{
	/* The stored size comes from the medium: beyond a block, or other than what the data gives, the node is corrupt. */
	u32 size = dn->size.get();
	if (size > UBIFS_BLOCK_SIZE)
		return -EINVAL;
	// Twice the stored size leaves the decompressor room to spare; the comparison below then
	// catches data that unpacks to more or less than the node claims.
	int out_len = int(size) * 2;
	u8 *buf = static_cast<u8 *>(kmalloc(size_t(out_len), GFP_NOFS));
	if (!buf)
		return -ENOMEM;
	int len = int(dn->ch.len.get()) - UBIFS_DATA_NODE_SZ;
	int compr_type = dn->compr_type.get();
	int err = ubifs_decompress(dn->data, len, buf, &out_len, compr_type);
	if (!err && out_len != int(size))
		err = -EINVAL;
	if (!err) {
		int room = out_len;
		// Compresses the first *new_len bytes back into the node itself. From here *new_len
		// changes its meaning, from bytes of data to the length of the whole node.
		ubifs_compress(buf, *new_len, dn->data, &room, &compr_type);
		ubifs_assert(room <= UBIFS_BLOCK_SIZE);
		dn->compr_type.set(u16(compr_type));
		dn->size.set(u32(*new_len));
		*new_len = UBIFS_DATA_NODE_SZ + room;
	}
	kfree(buf);
	return err;
}

} // namespace

int ubifs_jnl_truncate(ubifs_fs_info *c, const ::inode *inode, loff_t old_size, loff_t new_size)
{
	ubifs_inode *ui = ubifs_inode_of(inode);
	u32 inum = u32(inode->i_ino);
	ubifs_assert(!ui->data_len && S_ISREG(inode->i_mode) && old_size >= 0 && new_size >= 0);
	int sync = is_sync(inode);
	int sz = UBIFS_INO_NODE_SZ + UBIFS_TRUN_NODE_SZ + WBUF_DATA_SZ;
	u8 *buf = static_cast<u8 *>(kmalloc(size_t(sz), GFP_NOFS | __GFP_ZERO));
	if (!buf)
		return -ENOMEM;
	auto *ino = reinterpret_cast<ubifs_ino_node *>(buf);
	auto *trun = reinterpret_cast<ubifs_trun_node *>(buf + UBIFS_INO_NODE_SZ);
	auto *dn = reinterpret_cast<ubifs_data_node *>(buf + UBIFS_INO_NODE_SZ + UBIFS_TRUN_NODE_SZ);
	trun->ch.node_type = UBIFS_TRUN_NODE;
	trun->inum.set(inum);
	trun->old_size.set(u64(old_size));
	trun->new_size.set(u64(new_size));
	zero_trun_node_unused(trun);

	// Holds the bytes kept in the last block at first, and the length of the rewritten data node
	// later; 0 means that no data node is needed. With 4096-byte blocks a new_size of 5000 gives
	// 904, in block 1, and 8192 gives 0.
	int dlen = new_size & (UBIFS_BLOCK_SIZE - 1), err;
	ubifs_key key;
	if (dlen) {
		key = data_key_init(inum, u32(new_size >> UBIFS_BLOCK_SHIFT));
		// The node is read straight into its place behind the truncation node, so it can be cut
		// there and written without another copy.
		err = ubifs_tnc_lookup(c, &key, dn);
		if (err == -ENOENT) {
			dlen = 0; /* a hole */
		} else if (err) {
			kfree(buf);
			return err;
		} else if (int(dn->size.get()) <= dlen) {
			dlen = 0; /* the stored data ends before the new end */
		} else {
			// Uncompressed data is cut by shortening the node alone; compressed data has to be
			// unpacked and packed again.
			if (dn->compr_type.get() == UBIFS_COMPR_NONE) {
				dn->size.set(u32(dlen));
				dlen += UBIFS_DATA_NODE_SZ;
			} else {
				err = recomp_data_node(dn, &dlen);
				if (err) {
					kfree(buf);
					return err;
				}
			}
			zero_data_node_unused(dn);
		}
	}
	int len = UBIFS_INO_NODE_SZ + UBIFS_TRUN_NODE_SZ + (dlen ? dlen : 0);
	err = make_reservation(c, BASEHD, len);
	if (err) {
		kfree(buf);
		return err;
	}
	pack_inode(c, ino, inode, 0);
	// The truncation node closes the group unless a shortened data node follows it.
	ubifs_prep_grp_node(c, trun, UBIFS_TRUN_NODE_SZ, dlen ? 0 : 1);
	if (dlen)
		ubifs_prep_grp_node(c, dn, dlen, 1);
	u32 orphan;
	int lnum, offs;
	err = write_base_group(c, buf, len, sync, nullptr, &orphan, &lnum, &offs);
	if (err)
		return err;
	if (!sync)
		ubifs_wbuf_add_ino_nolock(&c->jheads[BASEHD].wbuf, inum);
	release_head(c, BASEHD);

	if (dlen) {
		key = data_key_init(inum, u32(new_size >> UBIFS_BLOCK_SHIFT));
		err = ubifs_tnc_add(c, &key, lnum, offs + UBIFS_INO_NODE_SZ + UBIFS_TRUN_NODE_SZ, dlen);
	}
	if (!err) {
		key = ino_key_init(inum);
		err = ubifs_tnc_add(c, &key, lnum, offs, UBIFS_INO_NODE_SZ);
	}
	// The truncation node serves replay, which repeats the removal of blocks from its two sizes.
	// It has no index entry, so it is dirt from the start.
	if (!err)
		err = ubifs_update_one_lp(c, lnum, LP_NO_CHANGE, UBIFS_TRUN_NODE_SZ, 0, 0);
	if (!err) {
		// The range runs from the first block wholly past the new end to the last block of the old
		// size. With 4096-byte blocks, 12288 cut to 5000 gives first 2 and last 2, as block 1 was
		// rewritten above. With 8192 to 8192, first is 2 and last is 1, and nothing is removed.
		u32 first = u32(new_size >> UBIFS_BLOCK_SHIFT) + ((new_size & (UBIFS_BLOCK_SIZE - 1)) ? 1 : 0);
		s64 last = (old_size >> UBIFS_BLOCK_SHIFT) - ((old_size & (UBIFS_BLOCK_SIZE - 1)) ? 0 : 1);
		if (last >= s64(first)) {
			ubifs_key from = data_key_init(inum, first), to = data_key_init(inum, u32(last));
			err = ubifs_tnc_remove_range(c, &from, &to);
		}
	}
	if (err)
		return fail_after_reserve(c, BASEHD, false, err, 0);
	finish_reservation(c);
	set_synced(inode);
	mark_inode_clean(c, ui);
	return 0;
}

// Removes one attribute in a single group: a deletion entry for its name, its inode with no links,
// and the host with its updated counts. No orphan is needed, because the attribute's inode leaves
// the index in this same operation and does not wait for eviction.
int ubifs_jnl_delete_xattr(ubifs_fs_info *c, const ::inode *host, const ::inode *inode, const hashed_name *nm)
{
	ubifs_inode *host_ui = ubifs_inode_of(host);
	ubifs_assert(inode->i_nlink == 0);
	int xlen = UBIFS_DENT_NODE_SZ + int(nm->len) + 1, aligned_xlen = ubifs_align(xlen, 8);
	int hlen = ino_node_len(host);
	int len = aligned_xlen + UBIFS_INO_NODE_SZ + ubifs_align(hlen, 8);
	int sync = is_dirsync(host);
	int err;
	u8 *buf = reserve_group(c, len, &err);
	if (!buf)
		return err;
	pack_dent(c, buf, true, u32(host->i_ino), nm, 0, get_dent_type(inode->i_mode));
	pack_inode(c, reinterpret_cast<ubifs_ino_node *>(buf + aligned_xlen), inode, 0);
	pack_inode(c, reinterpret_cast<ubifs_ino_node *>(buf + aligned_xlen + UBIFS_INO_NODE_SZ), host, 1);
	int lnum, offs;
	err = write_head(c, BASEHD, buf, len, &lnum, &offs, sync);
	if (!err && !sync)
		ubifs_wbuf_add_ino_nolock(&c->jheads[BASEHD].wbuf, u32(host->i_ino));
	release_head(c, BASEHD);
	kfree(buf);
	// The head was already released above, on both paths, hence false for head_held.
	if (err)
		return fail_after_reserve(c, BASEHD, false, err, 0);

	ubifs_key key = dent_key_of(c, true, u32(host->i_ino), nm);
	err = ubifs_tnc_remove_nm(c, &key, nm->name, int(nm->len));
	if (!err)
		err = ubifs_update_one_lp(c, lnum, LP_NO_CHANGE, xlen, 0, 0);
	if (!err) {
		ubifs_key from = ino_key_init(u32(inode->i_ino)), to = ino_key_init(u32(inode->i_ino));
		// Raising the second key word to its maximum makes the range cover the inode's node and
		// everything else indexed under its number.
		to.w[1] = 0xFFFFFFFF;
		err = ubifs_tnc_remove_range(c, &from, &to);
	}
	// The attribute's inode node only tells replay of the removal, so like the entry it counts as
	// dirty at once.
	if (!err)
		err = ubifs_update_one_lp(c, lnum, LP_NO_CHANGE, UBIFS_INO_NODE_SZ, 0, 0);
	if (!err) {
		key = ino_key_init(u32(host->i_ino));
		err = ubifs_tnc_add(c, &key, lnum, offs + aligned_xlen + UBIFS_INO_NODE_SZ, hlen);
	}
	if (err)
		return fail_after_reserve(c, BASEHD, false, err, 0);
	finish_reservation(c);
	set_synced(host);
	mark_inode_clean(c, host_ui);
	return 0;
}

// Rewrites an attribute's value, which is the data of its inode, together with the host, so that
// the host's attribute sizes match the value after replay. The name does not change, so no entry
// is written.
int ubifs_jnl_change_xattr(ubifs_fs_info *c, const ::inode *inode, const ::inode *host)
{
	ubifs_inode *host_ui = ubifs_inode_of(host), *ui = ubifs_inode_of(inode);
	ubifs_assert(host->i_nlink > 0 && inode->i_nlink > 0);
	/* A host whose last link went while open is packed without its data. */
	int len1 = ino_node_len(host), len2 = UBIFS_INO_NODE_SZ + ui->data_len;
	int aligned_len1 = ubifs_align(len1, 8);
	int len = aligned_len1 + ubifs_align(len2, 8);
	int sync = is_dirsync(host);
	int err;
	u8 *buf = reserve_group(c, len, &err);
	if (!buf)
		return err;
	pack_inode(c, reinterpret_cast<ubifs_ino_node *>(buf), host, 0);
	pack_inode(c, reinterpret_cast<ubifs_ino_node *>(buf + aligned_len1), inode, 1);
	u32 orphan;
	int lnum, offs;
	err = write_base_group(c, buf, len, sync, nullptr, &orphan, &lnum, &offs);
	if (err)
		return err;
	if (!sync)
		add_inos(c, BASEHD, u32(host->i_ino), u32(inode->i_ino));
	release_head(c, BASEHD);
	ubifs_key key = ino_key_init(u32(host->i_ino));
	err = ubifs_tnc_add(c, &key, lnum, offs, len1);
	if (!err) {
		key = ino_key_init(u32(inode->i_ino));
		err = ubifs_tnc_add(c, &key, lnum, offs + aligned_len1, len2);
	}
	if (err)
		return fail_after_reserve(c, BASEHD, false, err, 0);
	finish_reservation(c);
	// Only the host is marked as written here; the attribute inode's own dirty state is left
	// alone.
	set_synced(host);
	mark_inode_clean(c, host_ui);
	return 0;
}
