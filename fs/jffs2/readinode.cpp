/*
 * Reading an inode: every node of its chain is read and checked, data
 * nodes are resolved by version into the fragment tree, entries merged by
 * name, and the newest inode node's header handed back.
 */
#include "nodelist.h"

#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

/* What a read gathers before the fragment tree is built. */
struct jffs2_readinode_info {
	rb_root tn_root;                  /* by data offset */
	jffs2_tmp_dnode_info *mdata_tn;   /* the newest node of size 0 */
	u32 highest_version;
	u32 latest_mctime;                /* dir_time of the newest entry that has one */
	u32 mctime_ver;
	jffs2_full_dirent *fds;
	jffs2_raw_node_ref *latest_ref;
};

jffs2_tmp_dnode_info *tn_next(jffs2_tmp_dnode_info *tn) { return jffs2_tn_of(rb_next(&tn->rb)); }
jffs2_tmp_dnode_info *tn_prev(jffs2_tmp_dnode_info *tn) { return jffs2_tn_of(rb_prev(&tn->rb)); }
u32 tn_end(const jffs2_tmp_dnode_info *tn) { return tn->dnode->offset + tn->dnode->size; }

/* Moves a node's bytes from unchecked to used, and its reference to state. */
void account_checked(jffs2_fs_info *c, jffs2_raw_node_ref *ref, u32 state)
{
	jffs2_erase_block *jeb = jffs2_block_of(c, ref->flash_offset);
	u32 len = __jffs2_ref_totlen(c, jeb, ref);
	jeb->used_size += len;
	jeb->unchecked_size -= len;
	c->used_size += len;
	c->unchecked_size -= len;
	ref->flash_offset = jffs2_ref_offset(ref) | state;
}

/*
 * Whether a node's own length is the length its reference was given: a
 * summary's entry may say less than the node, and a node is only ever
 * copied or checked within its reference.
 */
bool fills_its_ref(jffs2_fs_info *c, jffs2_raw_node_ref *ref, u32 totlen)
{
	jffs2_erase_block *jeb = jffs2_block_of(c, ref->flash_offset);
	return ((u64(totlen) + 3) & ~u64(3)) == __jffs2_ref_totlen(c, jeb, ref);
}

void jffs2_kill_tn(jffs2_fs_info *c, jffs2_tmp_dnode_info *tn)
{
	jffs2_mark_node_obsolete(c, tn->dnode->ref);
	jffs2_free_full_dnode(tn->dnode);
	jffs2_free_tmp_dnode_info(tn);
}

/* A failed read lets go of the metadata node it held apart from the tree; the node stays as it is. */
void free_mdata_tn(jffs2_readinode_info *rii)
{
	if (!rii->mdata_tn)
		return;
	jffs2_free_full_dnode(rii->mdata_tn->dnode);
	jffs2_free_tmp_dnode_info(rii->mdata_tn);
	rii->mdata_tn = nullptr;
}

void free_full_dirent_list(jffs2_full_dirent *fd)
{
	while (fd) {
		jffs2_full_dirent *next = fd->next;
		jffs2_free_full_dirent(fd);
		fd = next;
	}
}

/* The rest of the data CRC of an unchecked node: 0 good, 1 bad (made obsolete), or an error. */
int check_node_data(jffs2_fs_info *c, jffs2_tmp_dnode_info *tn)
{
	jffs2_raw_node_ref *ref = tn->dnode->ref;
	u32 ofs = jffs2_ref_offset(ref) + sizeof(jffs2_raw_inode), len = tn->csize;
	if (jffs2_is_writebuffered(c)) {
		/* The first read took the data up to the end of its write unit. */
		u32 adj = ofs % c->wbuf_pagesize;
		if (adj)
			adj = c->wbuf_pagesize - adj;
		if (adj >= tn->csize)
			goto adj_acc;
		ofs += adj;
		len -= adj;
	}
	{
		u8 *buffer = nullptr;
		bool pointed = false;
		size_t retlen;
		void *virt;
		int err = mtd_point(c->mtd, ofs, len, &retlen, &virt, nullptr);
		if (!err && retlen < len) {
			jffs2_warn("MTD point returned len too short: %zu instead of %u.\n", retlen, len);
			mtd_unpoint(c->mtd, ofs, retlen);
		} else if (err) {
			if (err != -EOPNOTSUPP)
				jffs2_warn("MTD point failed: error code %d.\n", err);
		} else {
			buffer = static_cast<u8 *>(virt);
			pointed = true;
		}
		if (!pointed) {
			buffer = static_cast<u8 *>(kmalloc(len ? len : 1, GFP_KERNEL));
			if (!buffer)
				return -ENOMEM;
			err = jffs2_flash_read(c, ofs, len, &retlen, buffer);
			if (err) {
				jffs2_err("can not read %d bytes from 0x%08x, error code: %d.\n", int(len), ofs, err);
				kfree(buffer);
				return err;
			}
			if (retlen != len) {
				jffs2_err("short read at %#08x: %zd instead of %d.\n", ofs, retlen, int(len));
				kfree(buffer);
				return -EIO;
			}
		}
		u32 crc = crc32_le(tn->partial_crc, buffer, len);
		if (pointed)
			mtd_unpoint(c->mtd, ofs, len);
		else
			kfree(buffer);
		if (crc != tn->data_crc) {
			jffs2_notice("wrong data CRC in data node at 0x%08x: read %#08x, calculated %#08x.\n",
				     jffs2_ref_offset(ref), tn->data_crc, crc);
			jffs2_mark_node_obsolete(c, ref);
			return 1;
		}
	}
adj_acc:
	account_checked(c, ref, JFFS2_REF_PRISTINE);
	return 0;
}

/*
 * Only unchecked nodes are checked, and each once: 0 good, 1 bad and made
 * obsolete, or an error (the node left unchecked, not taken for bad).
 */
int check_tn_node(jffs2_fs_info *c, jffs2_tmp_dnode_info *tn)
{
	if (jffs2_ref_state(tn->dnode->ref) != JFFS2_REF_UNCHECKED)
		return 0;
	int ret = check_node_data(c, tn);
	if (ret < 0)
		jffs2_err("check_node_data() returned error: %d.\n", ret);
	return ret;
}

/* The first record whose offset is not below offset, or the last one before it. */
jffs2_tmp_dnode_info *jffs2_lookup_tn(rb_root *tn_root, u32 offset)
{
	jffs2_tmp_dnode_info *tn = nullptr;
	for (rb_node *next = tn_root->node; next;) {
		tn = jffs2_tn_of(next);
		next = tn->dnode->offset < offset ? next->right : next->left;
	}
	return tn;
}

void tn_insert(rb_root *root, jffs2_tmp_dnode_info *tn)
{
	rb_add(&tn->rb, root, [](rb_node *a, rb_node *b) {
		jffs2_full_dnode *x = jffs2_tn_of(a)->dnode, *y = jffs2_tn_of(b)->dnode;
		return x->offset < y->offset || (x->offset == y->offset && x->size < y->size);
	});
}

/* Notes what lies behind a record in the tree and overlaps it, and what it overlaps ahead. */
void mark_overlaps(jffs2_tmp_dnode_info *tn)
{
	jffs2_tmp_dnode_info *self;
	for (self = tn_prev(tn); self;) {
		if (tn_end(self) > tn->dnode->offset) {
			tn->overlapped = 1;
			break;
		}
		if (!self->overlapped)
			break;
		jffs2_tmp_dnode_info *ptn = tn_prev(self);
		if (!ptn) {
			self->overlapped = 0;
			break;
		}
		self = ptn;
	}
	for (self = tn_next(tn); self && self->dnode->offset < tn_end(tn); self = tn_next(self))
		self->overlapped = 1;
}

/* Newer versions supersede older ones; equal versions are settled by CRC. */
int jffs2_add_tn_to_tree(jffs2_fs_info *c, jffs2_readinode_info *rii, jffs2_tmp_dnode_info *tn)
{
	u32 fn_end = tn_end(tn);
	if (!tn->dnode->size) {
		if (rii->mdata_tn) {
			if (rii->mdata_tn->version >= tn->version) {
				jffs2_kill_tn(c, tn);
				return 0;
			}
			jffs2_kill_tn(c, rii->mdata_tn);
		}
		rii->mdata_tn = tn;
		return 0;
	}

	jffs2_tmp_dnode_info *self = jffs2_lookup_tn(&rii->tn_root, tn->dnode->offset);
	if (self) {
		/* An overlapped record may hide one further back that matters. */
		while (self->overlapped) {
			jffs2_tmp_dnode_info *ptn = tn_prev(self);
			if (!ptn) {
				self->overlapped = 0;
				break;
			}
			self = ptn;
		}
	}
	while (self && self->dnode->offset <= fn_end) {
		if (self->version == tn->version) {
			/* A copy made by collection: keep whichever passes its CRC. */
			int bad = check_tn_node(c, self);
			if (bad < 0)
				return bad;
			if (!bad) {
				jffs2_kill_tn(c, tn);
			} else {
				/* In its place it is overlapped as it was, or the build replays it too early. */
				rb_replace_node(&self->rb, &tn->rb, &rii->tn_root);
				jffs2_kill_tn(c, self);
				mark_overlaps(tn);
			}
			return 0;
		}
		if (self->version < tn->version && self->dnode->offset >= tn->dnode->offset && tn_end(self) <= fn_end) {
			int bad = check_tn_node(c, tn);
			if (bad < 0)
				return bad;
			if (bad) {
				jffs2_kill_tn(c, tn);
				return 0;
			}
			while (self && tn_end(self) <= fn_end) {
				jffs2_tmp_dnode_info *next = tn_next(self);
				if (self->version < tn->version) {
					rb_erase(&self->rb, &rii->tn_root);
					jffs2_kill_tn(c, self);
				}
				self = next;
			}
			continue;
		}
		if (self->version > tn->version && self->dnode->offset <= tn->dnode->offset && tn_end(self) >= fn_end) {
			int bad = check_tn_node(c, self);
			if (bad < 0)
				return bad;
			if (!bad) {
				jffs2_kill_tn(c, tn);
				return 0;
			}
			rb_erase(&self->rb, &rii->tn_root);
			jffs2_kill_tn(c, self);
			break;
		}
		self = tn_next(self);
	}

	tn_insert(&rii->tn_root, tn);
	mark_overlaps(tn);
	return 0;
}

/*
 * A failed build lets go of the record in hand and the rest of the version
 * tree; their nodes stay as they are on the flash, unchecked ones to be
 * checked another time.
 */
void free_ver_records(jffs2_tmp_dnode_info *self, rb_root *ver_root)
{
	jffs2_free_full_dnode(self->dnode);
	jffs2_free_tmp_dnode_info(self);
	jffs2_free_tmp_dnode_info_list(ver_root);
}

void ver_insert(rb_root *ver_root, jffs2_tmp_dnode_info *tn)
{
	rb_add(&tn->rb, ver_root,
	       [](rb_node *a, rb_node *b) { return jffs2_tn_of(a)->version < jffs2_tn_of(b)->version; });
}

/*
 * From the highest offset down, each group of overlapping records is
 * replayed from its lowest version up into the fragment tree.
 */
int jffs2_build_inode_fragtree(jffs2_fs_info *c, jffs2_i_info *f, jffs2_readinode_info *rii)
{
	rb_root ver_root = RB_ROOT;
	u32 high_ver = 0;
	if (rii->mdata_tn) {
		high_ver = rii->mdata_tn->version;
		rii->latest_ref = rii->mdata_tn->dnode->ref;
	}
	jffs2_tmp_dnode_info *pen = jffs2_tn_of(rb_last(&rii->tn_root)), *last;
	while ((last = pen)) {
		pen = tn_prev(last);
		rb_erase(&last->rb, &rii->tn_root);
		ver_insert(&ver_root, last);
		if (last->overlapped) {
			if (pen)
				continue;
			last->overlapped = 0;
		}
		jffs2_tmp_dnode_info *self = jffs2_tn_of(rb_first(&ver_root));
		while (self) {
			jffs2_tmp_dnode_info *vers_next = tn_next(self);
			rb_erase(&self->rb, &ver_root);
			int ret = check_tn_node(c, self);
			if (ret < 0) {
				free_ver_records(self, &ver_root);
				return ret;
			}
			if (ret) {
				jffs2_kill_tn(c, self);
				self = vers_next;
				continue;
			}
			if (self->version > high_ver) {
				high_ver = self->version;
				rii->latest_ref = self->dnode->ref;
			}
			ret = jffs2_add_full_dnode_to_inode(c, f, self->dnode);
			if (ret) {
				jffs2_err("Add node to tree failed %d\n", ret);
				free_ver_records(self, &ver_root);
				return ret;
			}
			jffs2_free_tmp_dnode_info(self);
			self = vers_next;
		}
	}
	return 0;
}

int read_direntry(jffs2_fs_info *c, jffs2_raw_node_ref *ref, jffs2_raw_dirent *rd, size_t read,
		  jffs2_readinode_info *rii)
{
	u32 crc = jffs2_crc(rd, sizeof(*rd) - 8);
	if (crc != rd->node_crc) {
		jffs2_notice("header CRC failed on dirent node at %#08x: read %#08x, calculated %#08x\n",
			     jffs2_ref_offset(ref), rd->node_crc, crc);
		jffs2_mark_node_obsolete(c, ref);
		return 0;
	}
	if (jffs2_ref_state(ref) == JFFS2_REF_UNCHECKED) {
		/* From a summary: the header's lengths are first seen here. */
		if (jffs2_pad(rd->nsize + sizeof(*rd)) != jffs2_pad(rd->totlen) ||
		    !fills_its_ref(c, ref, rd->totlen)) {
			jffs2_err("illegal nsize in node at %#08x: nsize %#02x, totlen %#04x\n", jffs2_ref_offset(ref),
				  rd->nsize, rd->totlen);
			jffs2_mark_node_obsolete(c, ref);
			return 0;
		}
		account_checked(c, ref, rd->ino ? JFFS2_REF_PRISTINE : JFFS2_REF_NORMAL);
	}
	jffs2_full_dirent *fd = jffs2_alloc_full_dirent(rd->nsize + 1);
	if (!fd)
		return -ENOMEM;
	fd->ref = ref;
	fd->version = rd->version;
	fd->ino = rd->ino;
	fd->type = rd->type;
	fd->next = nullptr;
	if (fd->version > rii->highest_version)
		rii->highest_version = fd->version;
	if (fd->version > rii->mctime_ver && rd->dir_time) {
		rii->mctime_ver = fd->version;
		rii->latest_mctime = rd->dir_time;
	}
	u32 have = min_t<u32>(rd->nsize, u32(read - sizeof(*rd)));
	memcpy(fd->name, rd->name, have);
	if (have < rd->nsize) {
		size_t retlen;
		int err = jffs2_flash_read(c, jffs2_ref_offset(ref) + sizeof(*rd) + have, rd->nsize - have, &retlen,
					   fd->name + have);
		/* Only a failed read is reported: a short one ends the inode's reading quietly. */
		if (err)
			jffs2_err("read remainder of name: error %d\n", err);
		if (err || retlen != rd->nsize - have) {
			jffs2_free_full_dirent(fd);
			return -EIO;
		}
	}
	fd->name_hash = full_name_hash(fd->name, rd->nsize);
	fd->name[rd->nsize] = 0;
	jffs2_add_fd_to_list(c, fd, &rii->fds);
	return 0;
}

/*
 * What an inode node claims before anything is built from it: data stored
 * as is expands to exactly what is stored, and the range ends within 2^32.
 */
bool dnode_header_sound(const jffs2_raw_inode *rd)
{
	u32 size = rd->compr == JFFS2_COMPR_ZERO && !rd->dsize ? rd->csize : rd->dsize;
	if (u64(rd->offset) + size > 0xffffffffull)
		return false;
	return rd->compr != JFFS2_COMPR_NONE || rd->csize == rd->dsize;
}

int read_dnode(jffs2_fs_info *c, jffs2_raw_node_ref *ref, jffs2_raw_inode *rd, int rdlen, jffs2_readinode_info *rii)
{
	u32 crc = jffs2_crc(rd, sizeof(*rd) - 8);
	if (crc != rd->node_crc) {
		jffs2_notice("node CRC failed on dnode at %#08x: read %#08x, calculated %#08x\n", jffs2_ref_offset(ref),
			     rd->node_crc, crc);
		jffs2_mark_node_obsolete(c, ref);
		return 0;
	}
	jffs2_tmp_dnode_info *tn = jffs2_alloc_tmp_dnode_info();
	if (!tn) {
		jffs2_err("failed to allocate tn (%zu bytes).\n", sizeof(*tn));
		return -ENOMEM;
	}
	memset(tn, 0, sizeof(*tn));
	u32 csize = rd->csize;
	bool unchecked = jffs2_ref_state(ref) == JFFS2_REF_UNCHECKED;
	if ((unchecked && (rd->offset > rd->file_size || jffs2_pad(csize + sizeof(*rd)) != jffs2_pad(rd->totlen) ||
			   !fills_its_ref(c, ref, rd->totlen))) ||
	    !dnode_header_sound(rd)) {
		jffs2_warn("inode node header CRC is corrupted at %#08x\n", jffs2_ref_offset(ref));
		jffs2_mark_node_obsolete(c, ref);
		goto free_out;
	}
	if (unchecked && jffs2_is_writebuffered(c) && csize) {
		/* The first read took the rest of the write unit: check what it holds now. */
		u32 len = min_t<u32>(u32(rdlen) - sizeof(*rd), csize);
		tn->partial_crc = jffs2_crc(rd->data, len);
		if (len >= csize && tn->partial_crc != rd->data_crc) {
			jffs2_notice("wrong data CRC in data node at 0x%08x: read %#08x, calculated %#08x.\n",
				     jffs2_ref_offset(ref), rd->data_crc, tn->partial_crc);
			jffs2_mark_node_obsolete(c, ref);
			goto free_out;
		}
	} else if (unchecked && !csize) {
		account_checked(c, ref, JFFS2_REF_NORMAL);
	}

	tn->dnode = jffs2_alloc_full_dnode();
	if (!tn->dnode) {
		jffs2_err("alloc fn failed\n");
		jffs2_free_tmp_dnode_info(tn);
		return -ENOMEM;
	}
	tn->version = rd->version;
	tn->dnode->offset = rd->offset;
	tn->data_crc = rd->data_crc;
	tn->csize = u16(csize);
	tn->dnode->ref = ref;
	tn->dnode->frag_count = 0;
	/* A hole may carry its length in csize. */
	tn->dnode->size = rd->compr == JFFS2_COMPR_ZERO && !rd->dsize && csize ? csize : rd->dsize;
	if (tn->version > rii->highest_version)
		rii->highest_version = tn->version;
	{
		int ret = jffs2_add_tn_to_tree(c, rii, tn);
		if (ret < 0) {
			jffs2_free_full_dnode(tn->dnode);
			jffs2_free_tmp_dnode_info(tn);
		}
		return ret;
	}

free_out:
	jffs2_free_tmp_dnode_info(tn);
	return 0;
}

int read_unknown(jffs2_fs_info *c, jffs2_raw_node_ref *ref, jffs2_node_header *un)
{
	u16 nodetype = un->nodetype | JFFS2_NODE_ACCURATE;
	if (jffs2_ref_state(ref) == JFFS2_REF_UNCHECKED) {
		jffs2_err("REF_UNCHECKED but unknown node at %#08x\n", jffs2_ref_offset(ref));
		jffs2_err("Node is {%04x,%04x,%08x,%08x}. Please report this error.\n", un->magic, un->nodetype,
			  un->totlen, un->hdr_crc);
		jffs2_mark_node_obsolete(c, ref);
		return 0;
	}
	switch (nodetype & JFFS2_COMPAT_MASK) {
	case JFFS2_FEATURE_INCOMPAT:
		jffs2_err("unknown INCOMPAT nodetype %#04X at %#08x\n", nodetype, jffs2_ref_offset(ref));
		/* The scan never lets such a node into a chain. */
		BUG();
		break;
	case JFFS2_FEATURE_ROCOMPAT:
		jffs2_err("unknown ROCOMPAT nodetype %#04X at %#08x\n", nodetype, jffs2_ref_offset(ref));
		BUG_ON(!jffs2_is_readonly(c));
		break;
	case JFFS2_FEATURE_RWCOMPAT_COPY:
		jffs2_notice("unknown RWCOMPAT_COPY nodetype %#04X at %#08x\n", nodetype, jffs2_ref_offset(ref));
		break;
	case JFFS2_FEATURE_RWCOMPAT_DELETE:
		jffs2_notice("unknown RWCOMPAT_DELETE nodetype %#04X at %#08x\n", nodetype, jffs2_ref_offset(ref));
		jffs2_mark_node_obsolete(c, ref);
		break;
	}
	return 0;
}

int read_more(jffs2_fs_info *c, jffs2_raw_node_ref *ref, int right_size, int *rdlen, u8 *buf)
{
	int to_read = right_size - *rdlen;
	if (jffs2_is_writebuffered(c)) {
		int rem = to_read % int(c->wbuf_pagesize);
		if (rem)
			to_read += int(c->wbuf_pagesize) - rem;
	}
	u32 offs = jffs2_ref_offset(ref) + u32(*rdlen);
	size_t retlen;
	int err = jffs2_flash_read(c, offs, size_t(to_read), &retlen, buf + *rdlen);
	if (err) {
		jffs2_err("can not read %d bytes from 0x%08x, error code: %d.\n", to_read, offs, err);
		return err;
	}
	if (retlen < size_t(to_read)) {
		jffs2_err("short read at %#08x: %zu instead of %d.\n", offs, retlen, to_read);
		return -EIO;
	}
	*rdlen += to_read;
	return 0;
}

jffs2_raw_node_ref *jffs2_first_valid_node(jffs2_raw_node_ref *ref)
{
	for (; ref && ref->next_in_inode; ref = ref->next_in_inode)
		if (!jffs2_ref_obsolete(ref))
			return ref;
	return nullptr;
}

int jffs2_get_inode_nodes(jffs2_fs_info *c, jffs2_i_info *f, jffs2_readinode_info *rii)
{
	u8 *buf = static_cast<u8 *>(kmalloc(sizeof(jffs2_raw_inode) + c->wbuf_pagesize, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	int err = 0;
	jffs2_raw_node_ref *valid_ref = jffs2_first_valid_node(f->inocache->nodes);
	if (!valid_ref && f->inocache->ino != JFFS2_INO_ROOT)
		jffs2_warn("Eep. No valid nodes for ino #%u.\n", f->inocache->ino);
	while (valid_ref) {
		/* Processing may make this one obsolete and erasure free it: take the next first. */
		jffs2_raw_node_ref *ref = valid_ref;
		valid_ref = jffs2_first_valid_node(ref->next_in_inode);
		_cond_resched();

		int len = sizeof(jffs2_raw_dirent);
		if (jffs2_is_writebuffered(c)) {
			u32 end = jffs2_ref_offset(ref) + u32(len);
			end += c->wbuf_pagesize - end % c->wbuf_pagesize;
			len = int(end - jffs2_ref_offset(ref));
		}
		size_t retlen;
		err = jffs2_flash_read(c, jffs2_ref_offset(ref), size_t(len), &retlen, buf);
		if (err) {
			jffs2_err("can not read %d bytes from 0x%08x, error code: %d.\n", len, jffs2_ref_offset(ref), err);
			goto free_out;
		}
		if (retlen < size_t(len)) {
			jffs2_err("short read at %#08x: %zu instead of %d.\n", jffs2_ref_offset(ref), retlen, len);
			err = -EIO;
			goto free_out;
		}
		auto *node = reinterpret_cast<jffs2_node_header *>(buf);
		if (node->hdr_crc != jffs2_crc(node, 8)) {
			jffs2_notice("Node header CRC failed at %#08x. {%04x,%04x,%08x,%08x}\n", jffs2_ref_offset(ref),
				     node->magic, node->nodetype, node->totlen, node->hdr_crc);
			jffs2_mark_node_obsolete(c, ref);
			continue;
		}
		if (node->magic != JFFS2_MAGIC) {
			jffs2_notice("Wrong magic bitmask 0x%04x in node header at %#08x.\n", node->magic,
				     jffs2_ref_offset(ref));
			jffs2_mark_node_obsolete(c, ref);
			continue;
		}
		switch (node->nodetype) {
		case JFFS2_NODETYPE_DIRENT:
			err = read_direntry(c, ref, reinterpret_cast<jffs2_raw_dirent *>(buf), retlen, rii);
			break;
		case JFFS2_NODETYPE_INODE:
			if (len < int(sizeof(jffs2_raw_inode)))
				err = read_more(c, ref, sizeof(jffs2_raw_inode), &len, buf);
			if (!err)
				err = read_dnode(c, ref, reinterpret_cast<jffs2_raw_inode *>(buf), len, rii);
			break;
		default:
			err = read_unknown(c, ref, node);
		}
		if (err)
			goto free_out;
	}
	kfree(buf);
	f->highest_version = rii->highest_version;
	return 0;

free_out:
	jffs2_free_tmp_dnode_info_list(&rii->tn_root);
	free_mdata_tn(rii);
	free_full_dirent_list(rii->fds);
	rii->fds = nullptr;
	kfree(buf);
	return err;
}

void set_state_if_reading(jffs2_fs_info *c, jffs2_inode_cache *ic, u16 state)
{
	if (ic->state == JFFS2_INO_READING)
		jffs2_set_inocache_state(c, ic, state);
}

/* For the paths that clear: clearing takes sem itself. */
int release_and_clear(jffs2_fs_info *c, jffs2_i_info *f, int err)
{
	mutex_unlock(&f->sem);
	jffs2_do_clear_inode(c, f);
	return err;
}

/* A symlink's, character or block device's one node becomes its metadata. */
int take_special_node(jffs2_fs_info *c, jffs2_i_info *f, u32 mode)
{
	jffs2_node_frag *first = jffs2_frag_first(&f->fragtree);
	u32 ino = f->inocache->ino;
	if (f->metadata) {
		jffs2_err("Argh. Special inode #%u with mode 0%o had metadata node\n", ino, mode);
		return release_and_clear(c, f, -EIO);
	}
	if (!first) {
		jffs2_err("Argh. Special inode #%u with mode 0%o has no fragments\n", ino, mode);
		return release_and_clear(c, f, -EIO);
	}
	if (jffs2_frag_next(first)) {
		jffs2_err("Argh. Special inode #%u with mode 0x%x had more than one node\n", ino, mode);
		return release_and_clear(c, f, -EIO);
	}
	f->metadata = first->node;
	jffs2_free_node_frag(first);
	f->fragtree = RB_ROOT;
	return 0;
}

int read_symlink_target(jffs2_fs_info *c, jffs2_i_info *f, const jffs2_raw_inode *latest, u32 latest_ofs)
{
	u32 csize = latest->csize;
	if (csize > JFFS2_MAX_NAME_LEN)
		return release_and_clear(c, f, -ENAMETOOLONG);
	f->target = static_cast<u8 *>(kmalloc(csize + 1, GFP_KERNEL));
	if (!f->target) {
		jffs2_err("can't allocate %u bytes of memory for the symlink target path cache\n", csize);
		return release_and_clear(c, f, -ENOMEM);
	}
	size_t retlen;
	int ret = jffs2_flash_read(c, latest_ofs + sizeof(*latest), csize, &retlen, f->target);
	if (ret || retlen != csize) {
		kfree(f->target);
		f->target = nullptr;
		return release_and_clear(c, f, ret ? ret : -EIO);
	}
	f->target[csize] = 0;
	return 0;
}

} // namespace

void jffs2_free_tmp_dnode_info_list(rb_root *list)
{
	rb_node *self = list->node;
	while (self) {
		if (self->left) {
			self = self->left;
			continue;
		}
		if (self->right) {
			self = self->right;
			continue;
		}
		jffs2_tmp_dnode_info *tn = jffs2_tn_of(self);
		jffs2_free_full_dnode(tn->dnode);
		rb_node *parent = rb_parent(self);
		if (parent) {
			if (parent->left == self)
				parent->left = nullptr;
			else
				parent->right = nullptr;
		}
		jffs2_free_tmp_dnode_info(tn);
		self = parent;
	}
	list->node = nullptr;
}

int jffs2_do_read_inode_internal(jffs2_fs_info *c, jffs2_i_info *f, jffs2_raw_inode *latest_node)
{
	jffs2_readinode_info rii = {};
	int ret = jffs2_get_inode_nodes(c, f, &rii);
	if (ret) {
		set_state_if_reading(c, f->inocache, JFFS2_INO_CHECKED_ABSENT);
		return ret;
	}
	ret = jffs2_build_inode_fragtree(c, f, &rii);
	if (ret) {
		jffs2_err("Failed to build final fragtree for inode #%u: error %d\n", f->inocache->ino, ret);
		set_state_if_reading(c, f->inocache, JFFS2_INO_CHECKED_ABSENT);
		jffs2_free_tmp_dnode_info_list(&rii.tn_root);
		free_mdata_tn(&rii);
		free_full_dirent_list(rii.fds);
		return ret;
	}
	if (rii.mdata_tn) {
		if (rii.mdata_tn->dnode->ref == rii.latest_ref) {
			f->metadata = rii.mdata_tn->dnode;
			jffs2_free_tmp_dnode_info(rii.mdata_tn);
		} else {
			jffs2_kill_tn(c, rii.mdata_tn);
		}
	}
	f->dirents = rii.fds;

	if (!rii.latest_ref) {
		if (f->inocache->ino != JFFS2_INO_ROOT) {
			jffs2_warn("no data nodes found for ino #%u\n", f->inocache->ino);
			if (!rii.fds) {
				set_state_if_reading(c, f->inocache, JFFS2_INO_CHECKED_ABSENT);
				return -EIO;
			}
			jffs2_notice("but it has children so we fake some modes for it\n");
		}
		latest_node->mode = S_IFDIR | 0755;
		latest_node->version = 0;
		latest_node->atime = latest_node->ctime = latest_node->mtime = 0;
		latest_node->file_size = 0;
		latest_node->gid = latest_node->uid = 0;
		set_state_if_reading(c, f->inocache, JFFS2_INO_PRESENT);
		return 0;
	}

	size_t retlen;
	u32 latest_ofs = jffs2_ref_offset(rii.latest_ref);
	ret = jffs2_flash_read(c, latest_ofs, sizeof(*latest_node), &retlen, reinterpret_cast<u8 *>(latest_node));
	if (ret || retlen != sizeof(*latest_node)) {
		jffs2_err("failed to read from flash: error %d, %zd of %zd bytes read\n", ret, retlen,
			  sizeof(*latest_node));
		return release_and_clear(c, f, ret ? ret : -EIO);
	}
	if (jffs2_crc(latest_node, sizeof(*latest_node) - 8) != latest_node->node_crc) {
		jffs2_err("CRC failed for read_inode of inode %u at physical location 0x%x\n", f->inocache->ino,
			  latest_ofs);
		return release_and_clear(c, f, -EIO);
	}

	switch (latest_node->mode & S_IFMT) {
	case S_IFDIR:
		/* The newest entry is newer than the inode's own times. */
		if (rii.mctime_ver > latest_node->version)
			latest_node->ctime = latest_node->mtime = rii.latest_mctime;
		break;
	case S_IFREG: {
		u32 new_size = jffs2_truncate_fragtree(c, &f->fragtree, latest_node->file_size);
		if (new_size != latest_node->file_size) {
			jffs2_warn("Truncating ino #%u to %d bytes failed because it only had %d bytes to start with!\n",
				   f->inocache->ino, int(latest_node->file_size), int(new_size));
			latest_node->file_size = new_size;
		}
		break;
	}
	case S_IFLNK:
		/* Older writers left the size 0. */
		if (!latest_node->file_size)
			latest_node->file_size = latest_node->dsize;
		if (f->inocache->state != JFFS2_INO_CHECKING) {
			ret = read_symlink_target(c, f, latest_node, latest_ofs);
			if (ret)
				return ret;
		}
		[[fallthrough]];
	case S_IFBLK:
	case S_IFCHR:
		ret = take_special_node(c, f, latest_node->mode);
		if (ret)
			return ret;
		break;
	}
	set_state_if_reading(c, f->inocache, JFFS2_INO_PRESENT);
	return 0;
}

int jffs2_do_read_inode(jffs2_fs_info *c, jffs2_i_info *f, u32 ino, jffs2_raw_inode *latest_node)
{
	for (;;) {
		f->inocache = jffs2_get_ino_cache(c, ino);
		if (!f->inocache)
			break;
		u16 state = f->inocache->state;
		if (state == JFFS2_INO_UNCHECKED || state == JFFS2_INO_CHECKED_ABSENT) {
			f->inocache->state = JFFS2_INO_READING;
			break;
		}
		if (state == JFFS2_INO_CHECKING || state == JFFS2_INO_GC) {
			/* Whoever holds it puts it back and wakes us. */
			sleep_on(&c->inocache_wq);
			continue;
		}
		/* Reading or present: read again before it was cleared. */
		jffs2_err("Eep. Trying to read_inode #%u when it's already in state %d!\n", ino, state);
		f->inocache = nullptr;
		break;
	}
	if (!f->inocache && ino == JFFS2_INO_ROOT) {
		/* No root on the medium: an empty one. */
		f->inocache = jffs2_alloc_inode_cache();
		if (!f->inocache) {
			jffs2_err("cannot allocate inocache for root inode\n");
			return -ENOMEM;
		}
		memset(f->inocache, 0, sizeof(*f->inocache));
		f->inocache->ino = f->inocache->parent_or_nlink = JFFS2_INO_ROOT;
		f->inocache->nodes = jffs2_ic_as_ref(f->inocache);
		f->inocache->state = JFFS2_INO_READING;
		jffs2_add_ino_cache(c, f->inocache);
	}
	if (!f->inocache) {
		jffs2_err("requestied to read an nonexistent ino %u\n", ino);
		return -ENOENT;
	}
	return jffs2_do_read_inode_internal(c, f, latest_node);
}

int jffs2_do_crccheck_inode(jffs2_fs_info *c, jffs2_inode_cache *ic)
{
	auto *f = static_cast<jffs2_i_info *>(kmalloc(sizeof(jffs2_i_info), GFP_KERNEL | __GFP_ZERO));
	if (!f)
		return -ENOMEM;
	mutex_init(&f->sem);
	mutex_lock(&f->sem);
	f->inocache = ic;
	jffs2_raw_inode n;
	int ret = jffs2_do_read_inode_internal(c, f, &n);
	/* A failed build may have left part of a tree: it goes too. */
	if (mutex_is_locked(&f->sem)) {
		mutex_unlock(&f->sem);
		jffs2_do_clear_inode(c, f);
	}
	kfree(f);
	return ret;
}

void jffs2_do_clear_inode(jffs2_fs_info *c, jffs2_i_info *f)
{
	mutex_lock(&f->sem);
	jffs2_inode_cache *ic = f->inocache;
	bool deleted = ic && !ic->parent_or_nlink;
	if (ic && ic->state != JFFS2_INO_CHECKING)
		jffs2_set_inocache_state(c, ic, JFFS2_INO_CLEARING);
	if (f->metadata) {
		if (deleted)
			jffs2_mark_node_obsolete(c, f->metadata->ref);
		jffs2_free_full_dnode(f->metadata);
		f->metadata = nullptr;
	}
	jffs2_kill_fragtree(&f->fragtree, deleted ? c : nullptr);
	kfree(f->target);
	f->target = nullptr;
	free_full_dirent_list(f->dirents);
	f->dirents = nullptr;
	if (ic && ic->state != JFFS2_INO_CHECKING) {
		jffs2_set_inocache_state(c, ic, JFFS2_INO_CHECKED_ABSENT);
		if (ic->nodes == jffs2_ic_as_ref(ic))
			jffs2_del_ino_cache(c, ic);
	}
	mutex_unlock(&f->sem);
}
