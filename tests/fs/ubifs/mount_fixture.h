/*
 * A UBI volume of VOL_LEBS LEBs loaded with a host-made image (or left
 * empty), and a mount record with what the mount sets before it reads the
 * superblock and the master node; crafted changes of the nodes on it.
 */
#pragma once

#include <qarno/crc32.h>
#include <qarno/mtd/ubi.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/lpt_fixture.h"
#include "tests/fs/ubifs/ubifs_images.h"
#include "tests/fs/ubifs/volume_fixture.h"

namespace ubifst {

constexpr int VOL_LEBS = 40;

struct mounting {
	volume v;
	ubifs_fs_info *c = &v.c;

	explicit mounting(int lebs = VOL_LEBS) : v(8, 256, ubivt::LEB, UBI_READWRITE, lebs)
	{
		if (!v.ok())
			return;
		ubi_get_volume_info(v.desc, &c->vi);
		c->leb_cnt = c->vi.size;
		c->mst_node_alsz = ubifs_align(UBIFS_MST_NODE_SZ, c->min_io_size);
		lpt_prepare(c);
		c->highest_inum = UBIFS_FIRST_INO;
		c->log_head_lnum = c->log_tail_lnum = UBIFS_LOG_LNUM;
		c->leb_scan_buf = vmalloc((unsigned long)c->leb_size);
		ubifs_init_node_ranges(c, 0, 0);
	}
	~mounting()
	{
		ubifs_lpt_free(c, 0);
		vfree(c->leb_scan_buf);
		kfree(c->mst_node);
		kfree(c->rcvrd_mst_copy);
	}
	mounting(const mounting &) = delete;
	bool ok() const { return v.ok() && c->leb_scan_buf; }

	/* Every LEB the image uses, up to its last byte that is not 0xFF; whole: every LEB of it, entirely. */
	void load(const ubifs_image &img, bool whole = false)
	{
		ubifs_image_bytes im(img);
		for (int lnum = 0; lnum < int(img.size / img.leb_size); lnum++) {
			const u8 *leb = im.leb(lnum);
			int used = int(img.leb_size);
			while (!whole && used > 0 && leb[used - 1] == 0xff)
				used--;
			if (used)
				ubi_leb_write(v.desc, lnum, leb, 0, ubifs_align(used, 8));
		}
	}
	/* The superblock read as the mount reads it, then the constants it gives. */
	int read_sb()
	{
		int err = ubifs_read_superblock(c);
		if (err)
			return err;
		ubifs_init_node_ranges(c, c->fanout, c->key_len);
		/* As the mount sets it before the master node (whose index root the old-index check reads). */
		c->max_idx_node_sz = ubifs_idx_node_sz(c, c->fanout);
		return ubifs_calc_lpt_geom(c);
	}
	int mount_to_master()
	{
		int err = read_sb();
		return err ? err : ubifs_read_master(c);
	}

	/* LEB lnum's bytes. */
	const u8 *leb(int lnum) { return v.leb(lnum); }
	/* A node at offs of LEB lnum changed by edit and its CRC made good again, the LEB replaced. */
	template <typename Node, typename Edit> void patch(int lnum, int offs, Edit edit)
	{
		static u8 bytes[ubivt::LEB];
		memcpy(bytes, v.leb(lnum), sizeof(bytes));
		int used = int(sizeof(bytes));
		while (used > 0 && bytes[used - 1] == 0xff)
			used--;
		Node *node = reinterpret_cast<Node *>(bytes + offs);
		edit(node);
		int len = int(node->ch.len.get());
		node->ch.crc.set(crc32_le(UBIFS_CRC32_INIT, bytes + offs + 8, size_t(len - 8)));
		ubi_leb_change(v.desc, lnum, bytes, ubifs_align(max(used, offs + len), 8));
	}
	template <typename Edit> void patch_sb(Edit edit) { patch<ubifs_sb_node>(UBIFS_SB_LNUM, 0, edit); }
	/* The same change in the last master node of both LEBs at offs. */
	template <typename Edit> void patch_mst(int offs, Edit edit)
	{
		patch<ubifs_mst_node>(UBIFS_MST_LNUM, offs, edit);
		patch<ubifs_mst_node>(UBIFS_MST_LNUM + 1, offs, edit);
	}
};

} // namespace ubifst
