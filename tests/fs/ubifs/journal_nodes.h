/*
 * Journal contents made as the journal writes them: nodes appended to a
 * LEB image with their headers and CRCs, and the log's reference and
 * commit-start nodes, for replay and recovery to read.
 */
#pragma once

#include <qarno/mtd/ubi.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include "fs/ubifs/ubifs.h"

namespace ubifst {

/* One LEB's bytes from start on, written to the volume at once. */
struct bud_image {
	ubifs_fs_info *c;
	int lnum, start, offs;
	u8 *buf;

	bud_image(ubifs_fs_info *c, int lnum, int start = 0) : c(c), lnum(lnum), start(start), offs(start)
	{
		buf = static_cast<u8 *>(vmalloc(ubivt::LEB));
		memset(buf, 0xff, ubivt::LEB);
	}
	~bud_image() { vfree(buf); }
	bud_image(const bud_image &) = delete;
	/* The node with its header made; the offset it went to. */
	int add(void *node, int len, int group = UBIFS_NO_NODE_GROUP)
	{
		if (group == UBIFS_NO_NODE_GROUP)
			ubifs_prepare_node(c, node, len, 0);
		else
			ubifs_prep_grp_node(c, node, len, group == UBIFS_LAST_OF_NODE_GROUP);
		memcpy(buf + offs, node, size_t(len));
		int at = offs;
		offs += ubifs_align(len, 8);
		return at;
	}
	/* data_len bytes of inline data ('i') after the inode. */
	int ino(u32 inum, u64 size, u32 nlink = 1, int group = UBIFS_NO_NODE_GROUP, int data_len = 0)
	{
		static u8 n[UBIFS_INO_NODE_SZ + 64];
		memset(n, 0, sizeof(n));
		auto *ino = reinterpret_cast<ubifs_ino_node *>(n);
		ino->ch.node_type = UBIFS_INO_NODE;
		key_write(ino_key_init(inum), ino->key);
		ino->size.set(size);
		ino->nlink.set(nlink);
		ino->mode.set(0100644);
		ino->data_len.set(u32(data_len));
		memset(n + UBIFS_INO_NODE_SZ, 'i', size_t(data_len));
		return add(ino, UBIFS_INO_NODE_SZ + data_len, group);
	}
	int data(u32 inum, u32 block, u32 size)
	{
		static u8 n[UBIFS_DATA_NODE_SZ + 16];
		memset(n, 0, sizeof(n));
		auto *dn = reinterpret_cast<ubifs_data_node *>(n);
		dn->ch.node_type = UBIFS_DATA_NODE;
		key_write(data_key_init(inum, block), dn->key);
		dn->size.set(size);
		memset(dn->data, 'd', 16);
		return add(dn, UBIFS_DATA_NODE_SZ + 16);
	}
	int dent(u32 dir, const char *name, u32 inum, int group = UBIFS_NO_NODE_GROUP, int nlen = -1)
	{
		return entry(UBIFS_DENT_NODE, dir, name, inum, group, nlen);
	}
	/* An extended-attribute entry of host naming the attribute's inode. */
	int xent(u32 host, const char *name, u32 inum) { return entry(UBIFS_XENT_NODE, host, name, inum); }
	int entry(int type, u32 dir, const char *name, u32 inum, int group = UBIFS_NO_NODE_GROUP, int nlen = -1)
	{
		static u8 n[UBIFS_MAX_DENT_NODE_SZ];
		memset(n, 0, sizeof(n));
		auto *d = reinterpret_cast<ubifs_dent_node *>(n);
		if (nlen < 0)
			nlen = int(strlen(name));
		d->ch.node_type = u8(type);
		u32 hash = c->key_hash(name, nlen);
		key_write(type == UBIFS_DENT_NODE ? dent_key_init_hash(dir, hash) : xent_key_init_hash(dir, hash), d->key);
		d->inum.set(inum);
		d->type = UBIFS_ITYPE_REG;
		d->nlen.set(u16(nlen));
		memcpy(d->name, name, size_t(nlen));
		return add(d, UBIFS_DENT_NODE_SZ + nlen + 1, group);
	}
	int trun(u32 inum, u64 old_size, u64 new_size)
	{
		ubifs_trun_node t = {};
		t.ch.node_type = UBIFS_TRUN_NODE;
		t.inum.set(inum);
		t.old_size.set(old_size);
		t.new_size.set(new_size);
		return add(&t, UBIFS_TRUN_NODE_SZ);
	}
	/* The used part, padded to the I/O unit, written after what the LEB holds before start. */
	int write(ubi_volume_desc *desc)
	{
		int end = ubifs_align(offs, c->min_io_size);
		if (end > offs)
			ubifs_pad(c, buf + offs, end - offs);
		offs = end;
		return ubi_leb_write(desc, lnum, buf + start, start, end - start);
	}
};

/* The log as the log writes it, from offs of log LEB lnum. */
struct log_image {
	ubifs_fs_info *c;
	ubi_volume_desc *desc;
	int lnum, offs = 0;

	log_image(ubifs_fs_info *c, ubi_volume_desc *desc, int lnum, bool unmap = true) : c(c), desc(desc), lnum(lnum)
	{
		if (unmap)
			ubi_leb_unmap(desc, lnum);
	}
	int put(void *node, int len)
	{
		ubifs_prepare_node(c, node, len, 0);
		int err = ubi_leb_write(desc, lnum, node, offs, ubifs_align(len, 8));
		offs += ubifs_align(len, c->min_io_size);
		return err;
	}
	int cs(u64 cmt_no)
	{
		ubifs_cs_node cs = {};
		cs.ch.node_type = UBIFS_CS_NODE;
		cs.cmt_no.set(cmt_no);
		return put(&cs, UBIFS_CS_NODE_SZ);
	}
	int ref(int bud, int bud_offs, int jhead)
	{
		ubifs_ref_node ref = {};
		ref.ch.node_type = UBIFS_REF_NODE;
		ref.lnum.set(u32(bud));
		ref.offs.set(u32(bud_offs));
		ref.jhead.set(u32(jhead));
		return put(&ref, UBIFS_REF_NODE_SZ);
	}
};

} // namespace ubifst
