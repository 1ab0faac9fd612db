/*
 * The index of a host-made image with what the index commit needs of a
 * mount: the index head, the commit's buffers and the debugging record.
 */
#pragma once

#include <qarno/slab.h>
#include <qarno/vmalloc.h>
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/index_fixture.h"
#include "tests/fs/ubifs/ubifs_images.h"

namespace ubifst {

/* The image's index with what the index commit needs of a mount. */
struct commit_volume : index_volume {
	ubifs_zbranch first_root = {};

	explicit commit_volume(const ubifs_image &img) : index_volume(img)
	{
		if (!ok())
			return;
		ubifs_image_bytes im(img);
		const ubifs_mst_node *mst = ubifst::image_mst(im);
		c.ihead_lnum = int(mst->ihead_lnum.get());
		c.ihead_offs = int(mst->ihead_offs.get());
		/* New nodes follow every node of the image, as they follow a mount's scan. */
		c.max_sqnum = mst->ch.sqnum.get();
		c.commit_buf = kmalloc(size_t(ubifs_commit_buf_sz(&c)), GFP_KERNEL);
		c.index_leb_buf = vmalloc((unsigned long)c.leb_size);
		c.leb_scan_buf = vmalloc((unsigned long)c.leb_size);
		c.min_idx_node_sz = ubifs_idx_node_sz(&c, 1);
		/* As the mount sets it: the commit recounts the index reserve with it. */
		c.idx_leb_size = c.leb_size - c.max_idx_node_sz;
		first_root = c.root_zbranch;
		/* The index head's LEB is the commit's alone, as the mount takes it. */
		if (ubifs_change_one_lp(&c, c.ihead_lnum, LP_NO_CHANGE, LP_NO_CHANGE, LPROPS_TAKEN, 0, 0))
			c.ubi = nullptr;
		if (!c.commit_buf || !c.index_leb_buf || !c.leb_scan_buf || ubifs_debugging_init(&c))
			c.ubi = nullptr;
	}
	~commit_volume()
	{
		kfree(c.commit_buf);
		vfree(c.index_leb_buf);
		vfree(c.leb_scan_buf);
		ubifs_debugging_exit(&c);
	}
	int commit(ubifs_zbranch *zroot)
	{
		int err = ubifs_tnc_start_commit(&c, zroot);
		return err ? err : ubifs_tnc_end_commit(&c);
	}
	/* The in-memory index dropped: only what the commit wrote is left to read. */
	void forget(const ubifs_zbranch &zroot)
	{
		ubifs_tnc_close(&c);
		c.root_zbranch = zroot;
		c.root_zbranch.child = nullptr;
	}
};

/* A leaf at offs of the main area's first LEB, of a data node's length or an inode's. */
inline int add(ubifs_fs_info *c, const ubifs_key &key, int offs)
{
	return ubifs_tnc_add(c, &key, c->main_first, offs, key_type(key) == UBIFS_DATA_KEY ? 48 : 160);
}

} // namespace ubifst
