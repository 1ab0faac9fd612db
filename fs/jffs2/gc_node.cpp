/*
 * Moving one live node out of gc_block: a pristine node is copied byte for
 * byte, anything else is written anew from the in-memory inode. Runs inside
 * a collection pass, with alloc_sem held.
 */
#include "nodelist.h"

#include <qarno/crc32.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/kdev_t.h>
#include <qarno/kernel.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/rbtree.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include <qarno/string.h>

// Finds the owner of a raw node by searching the inode's metadata, then its fragments, then its
// directory entries, and hands it to the matching helper. The helpers reserve collection space and
// write the replacement before the old node is retired, so a failed reservation or write leaves
// the old one in place. An -EBADFD from the byte copy means that the node has to be rebuilt from
// the inode. On that route the inode's sem is held throughout, except while collect_data fetches a
// page.
static constexpr u32 RI_SIZE = sizeof(jffs2_raw_inode), RD_SIZE = sizeof(jffs2_raw_dirent);
// The least payload worth a node of its own: reservations for data ask for the header plus this
// much and use whatever more they are given.
static constexpr u32 MIN_DATA_LEN = 128;
static constexpr u32 PAGE = 4096;

static u32 crc(const void *p, size_t len) { return jffs2_crc(p, len); }

/*
 * Checks the copy of a pristine node, len bytes; false (with its message)
 * when it cannot be copied unchanged. A node claiming more than its
 * reference holds is not copied either (and no CRC reaches past the copy).
 */
static bool pristine_copy_ok(const u8 *node, u32 len, u32 ofs, bool of_inode)
{
	const jffs2_node_header *n = reinterpret_cast<const jffs2_node_header *>(node);
	// The node's type and lengths mean nothing until the header checksum matches, so this test
	// comes first.
	u32 got = jffs2_hdr_crc(n);
	if (got != n->hdr_crc) {
		printk(KERN_WARNING "jffs2: Header CRC failed on REF_PRISTINE node at 0x%08x: Read 0x%08x, calculated 0x%08x\n",
		       ofs, n->hdr_crc, got);
		return false;
	}
	switch (n->nodetype) {
	case JFFS2_NODETYPE_INODE: {
		const jffs2_raw_inode *ri = reinterpret_cast<const jffs2_raw_inode *>(node);
		// The first test keeps the subtraction in the second from wrapping. A reference of RI_SIZE
		// + 100 bytes with csize 120 is refused, so the data checksum stays inside the buffer.
		if (len < RI_SIZE || len - RI_SIZE < ri->csize)
			return false;
		got = crc(ri, RI_SIZE - 8);
		if (got != ri->node_crc) {
			printk(KERN_WARNING "jffs2: Node CRC failed on REF_PRISTINE data node at 0x%08x: Read 0x%08x, calculated 0x%08x\n",
			       ofs, ri->node_crc, got);
			return false;
		}
		if (ri->dsize) {
			got = crc(ri->data, ri->csize);
			if (got != ri->data_crc) {
				printk(KERN_WARNING "jffs2: Data CRC failed on REF_PRISTINE data node at 0x%08x: Read 0x%08x, calculated 0x%08x\n",
				       ofs, ri->data_crc, got);
				return false;
			}
		}
		return true;
	}
	case JFFS2_NODETYPE_DIRENT: {
		const jffs2_raw_dirent *rd = reinterpret_cast<const jffs2_raw_dirent *>(node);
		if (len < RD_SIZE || len - RD_SIZE < rd->nsize)
			return false;
		got = crc(rd, RD_SIZE - 8);
		if (got != rd->node_crc) {
			printk(KERN_WARNING "jffs2: Node CRC failed on REF_PRISTINE dirent node at 0x%08x: Read 0x%08x, calculated 0x%08x\n",
			       ofs, rd->node_crc, got);
			return false;
		}
		// strnlen stops at the first zero: a name with nsize 4 and a zero as its third byte gives
		// 2 and is refused. Names are held as zero-ended strings in memory, so such a name would
		// be cut short there.
		if (strnlen(reinterpret_cast<const char *>(rd->name), rd->nsize) != rd->nsize) {
			printk(KERN_WARNING "jffs2: Name in dirent node at 0x%08x contains zeroes\n", ofs);
			return false;
		}
		if (rd->nsize) {
			got = crc(rd->name, rd->nsize);
			if (got != rd->name_crc) {
				printk(KERN_WARNING "jffs2: Name CRC failed on REF_PRISTINE dirent node at 0x%08x: Read 0x%08x, calculated 0x%08x\n",
				       ofs, rd->name_crc, got);
				return false;
			}
		}
		return true;
	}
	default:
		// A node that belongs to no inode, such as a clean marker, has just its header to check.
		if (!of_inode)
			return true;
		printk(KERN_WARNING "jffs2: Unknown node type for REF_PRISTINE node at 0x%08x: 0x%04x\n", ofs, n->nodetype);
		return false;
	}
}

/* Writes len bytes at nextblock's first free byte, retrying once in a new reservation; its flash offset. */
static int write_pristine_copy(jffs2_fs_info *c, const u8 *node, u32 len, u32 *phys)
{
	for (int attempt = 0;; attempt++) {
		// Read afresh on each attempt, since the new reservation may have moved on to another
		// block. With the block at 0x20000, sectors of 0x10000 and free_size 0x4000, the copy goes
		// to 0x2c000.
		jffs2_erase_block *jeb = c->nextblock;
		*phys = jeb->offset + c->sector_size - jeb->free_size;
		size_t retlen = 0;
		int ret = jffs2_flash_write(c, *phys, len, &retlen, node);
		if (!ret && retlen == len)
			return 0;
		printk(KERN_NOTICE "jffs2: Write of %d bytes at 0x%08x failed. returned %d, retlen %zd\n", int(len),
		       *phys, ret, retlen);
		/* The whole copy is dirt: the chip may have programmed more than the driver says. */
		if (retlen)
			jffs2_add_physical_node_ref(c, *phys | JFFS2_REF_OBSOLETE, len, nullptr);
		else
			printk(KERN_NOTICE "jffs2: Not marking the space at 0x%08x as dirty because the flash driver returned retlen zero\n",
			       *phys);
		// The second failure is final. A short write without an error code still has to be
		// reported, hence -EIO.
		if (attempt)
			return ret ? ret : -EIO;
		u32 dummy;
		// The failed attempt may have used up the space, so the whole length is asked for again.
		// The size granted is not needed, because len is already the minimum.
		ret = jffs2_reserve_space_gc(c, len, &dummy, len);
		if (ret)
			return ret;
	}
}

// Copies raw without interpreting it and links the copy to ic, which is null for a node without an
// inode. -EBADFD tells the caller to fall back to rewriting; other errors end the move.
int jffs2_garbage_collect_pristine(jffs2_fs_info *c, jffs2_inode_cache *ic, jffs2_raw_node_ref *raw)
{
	u32 rawlen = __jffs2_ref_totlen(c, c->gc_block, raw);
	u32 alloclen = rawlen;
	// A long node asks for less than its length, so that the tail of a block is not given up when
	// the node could be split to fit there. A node without an inode cannot be split and asks for
	// everything.
	if (ic && alloclen > RI_SIZE + MIN_DATA_LEN)
		alloclen = RI_SIZE + MIN_DATA_LEN;
	int ret = jffs2_reserve_space_gc(c, alloclen, &alloclen, rawlen);
	if (ret)
		return ret;
	// The granted space cannot hold the node whole. If 500 bytes are granted for a node of 2000,
	// the caller writes it anew in smaller pieces.
	if (alloclen < rawlen)
		return -EBADFD;
	u8 *node = static_cast<u8 *>(kmalloc(rawlen, GFP_KERNEL));
	if (!node)
		return -ENOMEM;
	size_t retlen = 0;
	ret = jffs2_flash_read(c, jffs2_ref_offset(raw), rawlen, &retlen, node);
	if (!ret && retlen != rawlen)
		ret = -EIO;
	if (ret)
		goto out;
	if (!pristine_copy_ok(node, rawlen, jffs2_ref_offset(raw), ic)) {
		ret = -EBADFD;
		goto out;
	}
	u32 phys;
	ret = write_pristine_copy(c, node, rawlen, &phys);
	if (ret)
		goto out;
	{
		// The copy must have its reference before the old node is retired, or the inode would for
		// a moment own neither.
		jffs2_raw_node_ref *copy = jffs2_add_physical_node_ref(c, phys | JFFS2_REF_PRISTINE, rawlen, ic);
		if (IS_ERR(copy)) {
			ret = int(PTR_ERR(copy));
			goto out;
		}
	}
	jffs2_mark_node_obsolete(c, raw);
out:
	kfree(node);
	return ret;
}

/* The file size new nodes record: the end of the last fragment, or the inode's size without fragments. */
static u32 recorded_size(jffs2_i_info *f)
{
	// The tree can be ahead of i_size: jffs2_write_end raises i_size only after its nodes are
	// written, and a collection may run in between. Recording the older, smaller size in a node
	// with a newer version would cut the file short at the next read.
	jffs2_node_frag *last = jffs2_frag_last(&f->fragtree);
	return last ? last->offset + last->size : u32(jffs2_vfs_inode(f)->i_size);
}

/* The attribute fields every rewritten inode node takes from the inode. */
static void fill_attributes(jffs2_raw_inode *ri, jffs2_i_info *f)
{
	inode *i = jffs2_vfs_inode(f);
	ri->mode = i->i_mode;
	ri->uid = u16(i->i_uid);
	ri->gid = u16(i->i_gid);
	ri->file_size = recorded_size(f);
	ri->atime = u32(i->i_atime.tv_sec);
	ri->ctime = u32(i->i_ctime.tv_sec);
	ri->mtime = u32(i->i_mtime.tv_sec);
}

static void new_inode_header(jffs2_raw_inode *ri, jffs2_i_info *f, u32 totlen)
{
	memset(ri, 0, RI_SIZE);
	ri->magic = JFFS2_MAGIC;
	ri->nodetype = JFFS2_NODETYPE_INODE;
	ri->totlen = totlen;
	// Covers the header without its own checksum field, so totlen has to be final when this is
	// called.
	ri->hdr_crc = crc(ri, sizeof(jffs2_node_header) - 4);
	ri->ino = f->inocache->ino;
	// Each rewritten node outranks the existing ones. collect_hole depends on this to tell a fresh
	// header from a reused one.
	ri->version = ++f->highest_version;
}

static void drop_metadata(jffs2_fs_info *c, jffs2_i_info *f)
{
	// Every data node carries the attributes as well, so a separate metadata node is redundant
	// once one has been written. Does nothing when there is none.
	if (!f->metadata)
		return;
	jffs2_mark_node_obsolete(c, f->metadata->ref);
	jffs2_free_full_dnode(f->metadata);
	f->metadata = nullptr;
}

static int collect_metadata(jffs2_fs_info *c, jffs2_i_info *f, jffs2_full_dnode *fn)
{
	inode *i = jffs2_vfs_inode(f);
	u8 dev[4];
	u8 *mdata = nullptr;
	u32 mdatalen = 0;
	bool allocated = false;
	// The payload has to move along with the attributes. A device number is rebuilt from i_rdev,
	// while a symlink's target is read back from the old node; other types have no payload.
	if (S_ISBLK(i->i_mode) || S_ISCHR(i->i_mode)) {
		mdatalen = u32(jffs2_encode_dev(dev, i->i_rdev));
		mdata = dev;
	} else if (S_ISLNK(i->i_mode)) {
		mdatalen = fn->size;
		mdata = static_cast<u8 *>(kmalloc(mdatalen, GFP_KERNEL));
		if (!mdata) {
			printk(KERN_WARNING "jffs2: kmalloc of mdata failed in jffs2_garbage_collect_metadata()\n");
			return -ENOMEM;
		}
		allocated = true;
		int ret = jffs2_read_dnode(c, f, fn, mdata, 0, mdatalen);
		if (ret) {
			printk(KERN_WARNING "jffs2: read of old metadata failed in jffs2_garbage_collect_metadata(): %d\n", ret);
			kfree(mdata);
			return ret;
		}
	}
	u32 alloclen;
	int ret = jffs2_reserve_space_gc(c, RI_SIZE + mdatalen, &alloclen, JFFS2_SUM_INODE_RESERVE);
	if (ret) {
		printk(KERN_WARNING "jffs2: jffs2_reserve_space_gc of %zd bytes for garbage_collect_metadata failed: %d\n",
		       size_t(RI_SIZE + mdatalen), ret);
		goto out;
	}
	{
		jffs2_raw_inode ri;
		new_inode_header(&ri, f, RI_SIZE + mdatalen);
		fill_attributes(&ri, f);
		ri.offset = 0;
		// The payload is stored uncompressed, so both lengths are the same.
		ri.csize = ri.dsize = mdatalen;
		ri.compr = JFFS2_COMPR_NONE;
		ri.node_crc = crc(&ri, RI_SIZE - 8);
		ri.data_crc = crc(mdata, mdatalen);
		jffs2_full_dnode *new_fn = jffs2_write_dnode(c, f, &ri, mdata, mdatalen, JFFS2_ALLOC_GC);
		if (IS_ERR(new_fn)) {
			printk(KERN_WARNING "jffs2: Error writing new dnode: %ld\n", PTR_ERR(new_fn));
			ret = int(PTR_ERR(new_fn));
			goto out;
		}
		// fn is freed here, so f->metadata must be switched over before sem is released.
		jffs2_mark_node_obsolete(c, fn->ref);
		jffs2_free_full_dnode(fn);
		f->metadata = new_fn;
	}
out:
	if (allocated)
		kfree(mdata);
	return ret;
}

static int write_dirent_copy(jffs2_fs_info *c, jffs2_i_info *f, jffs2_full_dirent *fd)
{
	inode *i = jffs2_vfs_inode(f);
	jffs2_raw_dirent rd;
	// The length is taken from the zero-ended name in memory. nsize is a single byte on the flash,
	// so names cannot be longer than 255.
	u32 nsize = u32(strlen(reinterpret_cast<const char *>(fd->name)));
	memset(&rd, 0, RD_SIZE);
	rd.magic = JFFS2_MAGIC;
	rd.nodetype = JFFS2_NODETYPE_DIRENT;
	rd.nsize = u8(nsize);
	rd.totlen = RD_SIZE + nsize;
	rd.hdr_crc = crc(&rd, sizeof(jffs2_node_header) - 4);
	rd.parent_ino = f->inocache->ino;
	// The name stays the same but the version rises, so the copy wins over the original while both
	// are still on the flash.
	rd.version = ++f->highest_version;
	rd.ino = fd->ino;
	/* A directory whose last change was an entry change keeps that time on its entries. */
	rd.dir_time = i->i_mtime.tv_sec == i->i_ctime.tv_sec ? u32(i->i_mtime.tv_sec) : 0;
	rd.type = fd->type;
	rd.node_crc = crc(&rd, RD_SIZE - 8);
	rd.name_crc = crc(fd->name, nsize);

	u32 alloclen;
	int ret = jffs2_reserve_space_gc(c, RD_SIZE + nsize, &alloclen, jffs2_sum_dirent_reserve(nsize));
	if (ret) {
		printk(KERN_WARNING "jffs2: jffs2_reserve_space_gc of %zd bytes for garbage_collect_dirent failed: %d\n",
		       size_t(RD_SIZE + nsize), ret);
		return ret;
	}
	jffs2_full_dirent *new_fd = jffs2_write_dirent(c, f, &rd, fd->name, nsize, JFFS2_ALLOC_GC);
	if (IS_ERR(new_fd)) {
		printk(KERN_WARNING "jffs2: jffs2_write_dirent in garbage_collect_dirent failed: %ld\n", PTR_ERR(new_fd));
		return int(PTR_ERR(new_fd));
	}
	// Both entries now carry the same name. The list keeps the one with the higher version, so fd
	// must not be used after this call.
	jffs2_add_fd_to_list(c, new_fd, &f->dirents);
	return 0;
}

int jffs2_garbage_collect_dirent(jffs2_fs_info *c, jffs2_erase_block *, jffs2_i_info *f, jffs2_full_dirent *fd)
{
	return write_dirent_copy(c, f, fd);
}

/* Whether an obsolete node at raw, read into buf, is an older named entry of the same name. */
static bool older_namesake(jffs2_fs_info *c, jffs2_raw_node_ref *raw, u8 *buf, u32 rawlen, const u8 *name,
			   u32 name_len, u32 name_crc)
{
	size_t retlen = 0;
	int ret = jffs2_flash_read(c, jffs2_ref_offset(raw), rawlen, &retlen, buf);
	if (ret) {
		printk(KERN_WARNING "jffs2: %s(): Read error (%d) reading obsolete node at %08x\n",
		       "jffs2_garbage_collect_deletion_dirent", ret, jffs2_ref_offset(raw));
		return false;
	}
	if (retlen != rawlen) {
		printk(KERN_WARNING "jffs2: %s(): Short read (%zd not %u) reading header from obsolete node at %08x\n",
		       "jffs2_garbage_collect_deletion_dirent", retlen, rawlen, jffs2_ref_offset(raw));
		return false;
	}
	const jffs2_raw_dirent *rd = reinterpret_cast<const jffs2_raw_dirent *>(buf);
	// A matching checksum alone could be a coincidence, so the names are compared too, after the
	// lengths. An entry with ino 0 is itself a deletion and does not need to be hidden.
	return rd->nodetype == JFFS2_NODETYPE_DIRENT && rd->name_crc == name_crc && rd->nsize == name_len &&
	       rd->ino && !memcmp(rd->name, name, name_len);
}

// A deletion entry exists to hide older entries of the same name that are still physically on the
// flash. If one is found in another block, the deletion is written again; otherwise it has done
// its work and is dropped. Without the rewrite, the old name could come back at the next mount.
static int collect_deletion_dirent(jffs2_fs_info *c, jffs2_erase_block *jeb, jffs2_i_info *f, jffs2_full_dirent *fd)
{
	u32 name_len = u32(strlen(reinterpret_cast<const char *>(fd->name)));
	u32 name_crc = crc(fd->name, name_len);
	u32 rawlen = __jffs2_ref_totlen(c, jeb, fd->ref);
	u8 *buf = static_cast<u8 *>(kmalloc(rawlen, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	bool found = false;
	// Held over the whole walk so that finishing erases do not free references from the list
	// meanwhile.
	mutex_lock(&c->erase_free_sem);
	// The list is a ring through the inode cache: its last reference points back at f->inocache,
	// which ends the loop.
	for (jffs2_raw_node_ref *raw = f->inocache->nodes; raw != reinterpret_cast<jffs2_raw_node_ref *>(f->inocache);
	     raw = raw->next_in_inode) {
		_cond_resched();
		// A live node cannot be a hidden namesake. Entries with equal names have equal lengths, so
		// comparing lengths saves most of the flash reads.
		if (!jffs2_ref_obsolete(raw) || __jffs2_ref_totlen(c, nullptr, raw) != rawlen)
			continue;
		/* A namesake in the same block goes with it at the erase. */
		if (jffs2_block_of(c, raw->flash_offset) == jffs2_block_of(c, fd->ref->flash_offset))
			continue;
		if (older_namesake(c, raw, buf, rawlen, fd->name, name_len, name_crc)) {
			found = true;
			break;
		}
	}
	mutex_unlock(&c->erase_free_sem);
	kfree(buf);
	if (found)
		return write_dirent_copy(c, f, fd);

	// Walks the links themselves and not the entries, so that removing the first entry needs no
	// special case.
	jffs2_full_dirent **prev = &f->dirents;
	while (*prev && *prev != fd)
		prev = &(*prev)->next;
	if (*prev)
		*prev = fd->next;
	else
		printk(KERN_WARNING "jffs2: Deletion dirent \"%s\" not found in list for ino #%u\n", reinterpret_cast<const char *>(fd->name),
		       f->inocache->ino);
	// The caller must leave its loop over the entries after this, because fd and its next pointer
	// are gone.
	jffs2_mark_node_obsolete(c, fd->ref);
	jffs2_free_full_dirent(fd);
	return 0;
}

static constexpr const char HOLE_FN[] = "jffs2_garbage_collect_hole";

/* The header of a partly overwritten hole node, kept for its version (*reused) unless it is damaged. */
static int reuse_hole_header(jffs2_fs_info *c, jffs2_i_info *f, jffs2_full_dnode *fn, u32 start, u32 end,
			     jffs2_raw_inode *ri, bool *reused)
{
	*reused = false;
	size_t readlen = 0;
	int ret = jffs2_flash_read(c, jffs2_ref_offset(fn->ref), RI_SIZE, &readlen, reinterpret_cast<u8 *>(ri));
	// Without a readable header there is no version to keep, so the caller gets 0 with *reused
	// false and writes a fresh hole.
	if (ret || readlen != RI_SIZE) {
		printk(KERN_WARNING "jffs2: Node read failed in jffs2_garbage_collect_hole. Ret %d, retlen %zd. Data will be lost by writing new hole node\n",
		       ret, readlen);
		return 0;
	}
	// Type and length are tested before the checksum. A mismatch in either means the reference
	// points at something other than a hole node, and the move is given up with -EIO.
	if (ri->nodetype != JFFS2_NODETYPE_INODE) {
		printk(KERN_WARNING "jffs2: %s(): Node at 0x%08x had node type 0x%04x instead of JFFS2_NODETYPE_INODE(0x%04x)\n",
		       HOLE_FN, jffs2_ref_offset(fn->ref), ri->nodetype, JFFS2_NODETYPE_INODE);
		return -EIO;
	}
	if (ri->totlen != RI_SIZE) {
		printk(KERN_WARNING "jffs2: %s(): Node at 0x%08x had totlen 0x%x instead of expected 0x%zx\n", HOLE_FN,
		       jffs2_ref_offset(fn->ref), ri->totlen, size_t(RI_SIZE));
		return -EIO;
	}
	u32 got = crc(ri, RI_SIZE - 8);
	if (got != ri->node_crc) {
		printk(KERN_WARNING "jffs2: %s: Node at 0x%08x had CRC 0x%08x which doesn't match calculated CRC 0x%08x\n",
		       HOLE_FN, jffs2_ref_offset(fn->ref), ri->node_crc, got);
	} else if (ri->compr != JFFS2_COMPR_ZERO) {
		printk(KERN_WARNING "jffs2: %s(): Node 0x%08x wasn't a hole node!\n", HOLE_FN, jffs2_ref_offset(fn->ref));
	} else {
		*reused = true;
		return 0;
	}
	printk(KERN_WARNING "jffs2: Data in the range 0x%08x to 0x%08x of inode #%u will be lost\n", start, end,
	       f->inocache->ino);
	return 0;
}

/* Moves every fragment of fn onto new_fn, which keeps fn's version. */
static void move_hole_frags(jffs2_fs_info *c, jffs2_i_info *f, jffs2_full_dnode *fn, jffs2_full_dnode *new_fn)
{
	// Newer data covers parts of this node, so it may not be copied byte for byte later as a
	// pristine one; the state bits are rewritten to say so.
	new_fn->ref->flash_offset = jffs2_ref_offset(new_fn->ref) | JFFS2_REF_NORMAL;
	for (jffs2_node_frag *frag = jffs2_lookup_node_frag(&f->fragtree, fn->offset);
	     frag && frag->offset < fn->offset + fn->size; frag = jffs2_frag_next(frag)) {
		// Fragments of newer nodes lie between those of fn and stay as they are.
		if (frag->node != fn)
			continue;
		frag->node = new_fn;
		new_fn->frag_count++;
		fn->frag_count--;
	}
	// Freeing fn while a fragment still pointed at it would leave a dangling pointer, so the
	// counts must come out exactly.
	if (fn->frag_count) {
		printk(KERN_WARNING "jffs2: %s(): Old node still has frags!\n", HOLE_FN);
		BUG();
	}
	if (!new_fn->frag_count) {
		printk(KERN_WARNING "jffs2: %s(): New node has no frags!\n", HOLE_FN);
		BUG();
	}
	jffs2_mark_node_obsolete(c, fn->ref);
	jffs2_free_full_dnode(fn);
}

static int collect_hole(jffs2_fs_info *c, jffs2_i_info *f, jffs2_full_dnode *fn, u32 start, u32 end)
{
	jffs2_raw_inode ri;
	bool reused = false;
	// More than one fragment means newer nodes have overwritten the middle. Take a version 3 hole
	// over 0 to 12288 and version 5 data over 4096 to 8192: a new hole with version 6 over the
	// whole range would hide the data at the next mount. The old header is reused so that version
	// 3 stays.
	if (fn->frag_count > 1) {
		int ret = reuse_hole_header(c, f, fn, start, end, &ri, &reused);
		if (ret)
			return ret;
	}
	if (!reused) {
		new_inode_header(&ri, f, RI_SIZE);
		ri.offset = start;
		ri.dsize = end - start;
		ri.csize = 0;
		ri.compr = JFFS2_COMPR_ZERO;
	}
	// Attributes are refreshed in a reused header too, so the node checksum is computed anew; the
	// first 8 bytes do not change and neither does their checksum.
	fill_attributes(&ri, f);
	ri.data_crc = 0;
	ri.node_crc = crc(&ri, RI_SIZE - 8);

	u32 alloclen;
	int ret = jffs2_reserve_space_gc(c, RI_SIZE, &alloclen, JFFS2_SUM_INODE_RESERVE);
	if (ret) {
		printk(KERN_WARNING "jffs2: jffs2_reserve_space_gc of %zd bytes for garbage_collect_hole failed: %d\n",
		       size_t(RI_SIZE), ret);
		return ret;
	}
	jffs2_full_dnode *new_fn = jffs2_write_dnode(c, f, &ri, nullptr, 0, JFFS2_ALLOC_GC);
	if (IS_ERR(new_fn)) {
		printk(KERN_WARNING "jffs2: Error writing new hole node: %ld\n", PTR_ERR(new_fn));
		return int(PTR_ERR(new_fn));
	}
	// Tells the two cases apart. A node with the highest version goes into the tree like any new
	// write, while one that kept an older version must not displace newer fragments and only takes
	// over those of fn.
	if (ri.version == f->highest_version) {
		ret = jffs2_add_full_dnode_to_inode(c, f, new_fn);
		drop_metadata(c, f);
		return ret;
	}
	move_hole_frags(c, f, fn, new_fn);
	return 0;
}

/* Whether a neighbour's node is worth rewriting with ours: it lies in gc_block or in a dirty block. */
static bool worth_merging(jffs2_fs_info *c, const jffs2_node_frag *frag)
{
	// Fragments without a node or a reference have nothing on the flash to be collected.
	if (!frag->node || !frag->node->ref)
		return false;
	// The low bits of flash_offset hold the node's state; the division drops them along with the
	// offset inside the block.
	jffs2_erase_block *jeb = &c->blocks[frag->node->ref->flash_offset / c->sector_size];
	return jeb == c->gc_block || jffs2_is_dirty(jffs2_dirty_plus_wasted(jeb));
}

/* Widens start..end over neighbours within the page that are cheap to rewrite now. */
static void widen_to_page(jffs2_fs_info *c, jffs2_i_info *f, u32 *start, u32 *end)
{
	// Take a page from 0x1000 to 0x2000 with fragments starting at 0x1000, 0x1400, 0x1800 and
	// 0x1c00, the third being collected. The one at 0x1400 is always taken in, as it does not
	// reach the page's edge. Those at 0x1000 and 0x1c00 touch an edge and join only if
	// worth_merging agrees.
	u32 min = *start & ~(PAGE - 1), max = min + PAGE;
	jffs2_node_frag *frag = jffs2_lookup_node_frag(&f->fragtree, *start);
	BUG_ON(!frag || frag->offset != *start);
	for (jffs2_node_frag *p = jffs2_frag_prev(frag); p && p->offset >= min; p = jffs2_frag_prev(p)) {
		if (p->offset > min) {
			*start = p->offset;
			continue;
		}
		// This fragment holds the page's first byte. Rewriting it would turn good space in a clean
		// block into dirt, so it joins only when that costs little.
		if (worth_merging(c, p))
			*start = min;
		break;
	}
	// Starts from the last fragment in the range; end itself is the first byte after it, hence the
	// minus one.
	frag = jffs2_lookup_node_frag(&f->fragtree, *end - 1);
	for (jffs2_node_frag *n = jffs2_frag_next(frag); n && n->offset + n->size <= max; n = jffs2_frag_next(n)) {
		if (n->offset + n->size < max) {
			*end = n->offset + n->size;
			continue;
		}
		if (worth_merging(c, n))
			*end = max;
		break;
	}
}

// Writes one node from the start of offset..end and returns how many bytes of the file it covers,
// or a negative error. The caller moves on by that amount and calls again.
static int write_data_piece(jffs2_fs_info *c, jffs2_i_info *f, const u8 *page, u32 offset, u32 end)
{
	u32 alloclen;
	int ret = jffs2_reserve_space_gc(c, RI_SIZE + MIN_DATA_LEN, &alloclen, JFFS2_SUM_INODE_RESERVE);
	if (ret) {
		printk(KERN_WARNING "jffs2: jffs2_reserve_space_gc of %zd bytes for garbage_collect_dnode failed: %d\n",
		       size_t(RI_SIZE + MIN_DATA_LEN), ret);
		return ret;
	}
	u32 datalen = end - offset;
	// The room left after the header limits the compressed size. With room for 1000 bytes and 4096
	// still to write, cdatalen goes in as 1000, and datalen comes back as the part of the input
	// that was really taken.
	u32 cdatalen = min(alloclen - RI_SIZE, datalen);
	const u8 *in = page + (offset & (PAGE - 1));
	u8 *comprbuf = nullptr;
	u16 comprtype = jffs2_compress(c, f, const_cast<u8 *>(in), &comprbuf, &datalen, &cdatalen);

	jffs2_raw_inode ri;
	new_inode_header(&ri, f, RI_SIZE + cdatalen);
	fill_attributes(&ri, f);
	ri.offset = offset;
	ri.csize = cdatalen;
	ri.dsize = datalen;
	ri.compr = u8(comprtype & 0xff);
	// The compressor packs two values into its result: the low byte is the method used, the high
	// byte goes to user_compr.
	ri.user_compr = u8((comprtype >> 8) & 0xff);
	ri.node_crc = crc(&ri, RI_SIZE - 8);
	ri.data_crc = crc(comprbuf, cdatalen);
	jffs2_full_dnode *new_fn = jffs2_write_dnode(c, f, &ri, comprbuf, cdatalen, JFFS2_ALLOC_GC);
	// Passes the input along too, since comprbuf may be the page itself when nothing was
	// compressed.
	jffs2_free_comprbuf(comprbuf, const_cast<u8 *>(in));
	if (IS_ERR(new_fn)) {
		printk(KERN_WARNING "jffs2: Error writing new dnode: %ld\n", PTR_ERR(new_fn));
		return int(PTR_ERR(new_fn));
	}
	ret = jffs2_add_full_dnode_to_inode(c, f, new_fn);
	drop_metadata(c, f);
	return ret ? ret : int(datalen);
}

static int collect_data(jffs2_fs_info *c, jffs2_i_info *f, u32 start, u32 end)
{
	u32 orig_start = start, orig_end = end;
	// Merging writes more than the collection strictly needs, so it is done only while enough
	// blocks are free or on their way to being erased.
	if (c->nr_free_blocks + c->nr_erasing_blocks > c->gc_merge_blocks) {
		widen_to_page(c, f, &start, &end);
		BUG_ON(end < orig_end || start > orig_start);
	}
	// The page lock ranks before sem, and a reader may hold the page while waiting for sem.
	// Keeping sem here could therefore deadlock.
	mutex_unlock(&f->sem);
	unsigned long pg;
	u8 *page = jffs2_gc_fetch_page(c, f, start, &pg);
	mutex_lock(&f->sem);
	if (IS_ERR(page)) {
		printk(KERN_WARNING "jffs2: read_cache_page() returned error: %ld\n", PTR_ERR(page));
		return int(PTR_ERR(page));
	}
	int ret = 0;
	// Runs to the old end and not the widened one: once the node being collected is fully
	// replaced, the rest is optional. With orig_end 2048, end 4096 and a first piece of 2500
	// bytes, the loop stops after that piece.
	for (u32 offset = start; offset < orig_end;) {
		int done = write_data_piece(c, f, page, offset, end);
		if (done < 0) {
			ret = done;
			break;
		}
		offset += u32(done);
	}
	jffs2_gc_release_page(c, page, &pg);
	return ret;
}

// Finds the node that owns raw and the range from its first to its last fragment, then picks the
// way to move it. *found tells the caller whether raw was a data node at all, whatever the result.
static int collect_frags_of(jffs2_fs_info *c, jffs2_i_info *f, jffs2_raw_node_ref *raw, bool *found)
{
	jffs2_full_dnode *fn = nullptr;
	u32 start = 0, end = 0, nrfrags = 0;
	for (jffs2_node_frag *frag = jffs2_frag_first(&f->fragtree); frag; frag = jffs2_frag_next(frag)) {
		if (!frag->node || frag->node->ref != raw)
			continue;
		fn = frag->node;
		end = frag->offset + frag->size;
		if (!nrfrags++)
			start = frag->offset;
		// Every fragment of the node has been seen, so the rest of the tree need not be walked.
		if (nrfrags == fn->frag_count)
			break;
	}
	*found = fn;
	if (!fn)
		return 0;
	if (jffs2_ref_state(raw) == JFFS2_REF_PRISTINE) {
		int ret = jffs2_garbage_collect_pristine(c, f->inocache, raw);
		// The node's contents did not change, so the fragments stay and only the reference is
		// replaced; the copy's reference was just put at the head of the inode's list.
		if (!ret)
			fn->ref = f->inocache->nodes;
		if (ret != -EBADFD)
			return ret;
	}
	// Data nodes do not cross a page boundary, so a range that does must be a hole. With start
	// 4000 and end 5000 the pages are 0 and 1; with end 4096 the minus one keeps both on page 0.
	if (start / PAGE < (end - 1) / PAGE)
		return collect_hole(c, f, fn, start, end);
	return collect_data(c, f, start, end);
}

int jffs2_garbage_collect_live(jffs2_fs_info *c, jffs2_erase_block *jeb, jffs2_raw_node_ref *raw, jffs2_i_info *f)
{
	mutex_lock(&f->sem);
	int ret = 0;
	// Waiting for sem gives others time to replace the node or move the collection on, in which
	// case there is nothing left to do and 0 is returned.
	if (c->gc_block != jeb || jffs2_ref_obsolete(raw))
		goto out;
	if (f->metadata && f->metadata->ref == raw) {
		ret = collect_metadata(c, f, f->metadata);
		goto out;
	}
	{
		bool found;
		// Also covers the pristine case; the directory entries are searched only when no fragment
		// uses raw.
		ret = collect_frags_of(c, f, raw, &found);
		if (found)
			goto out;
	}
	for (jffs2_full_dirent *fd = f->dirents; fd; fd = fd->next) {
		if (fd->ref != raw)
			continue;
		// An entry with ino 0 records a deletion and may be dropped altogether. Either call can
		// free fd, so the loop is left at once.
		ret = fd->ino ? jffs2_garbage_collect_dirent(c, jeb, f, fd) : collect_deletion_dirent(c, jeb, f, fd);
		goto out;
	}
	printk(KERN_WARNING "jffs2: Raw node at 0x%08x wasn't in node lists for ino #%u\n", jffs2_ref_offset(raw),
	       f->inocache->ino);
	// A live node that no list knows means the memory state is inconsistent, and erasing the block
	// would lose data, so this stops hard. An obsolete one is harmless and ends with 0.
	if (!jffs2_ref_obsolete(raw)) {
		mutex_unlock(&f->sem);
		BUG();
	}
	printk(KERN_WARNING "jffs2: But it's obsolete so we don't mind too much\n");
out:
	mutex_unlock(&f->sem);
	return ret;
}
