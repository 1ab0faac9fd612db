/*
 * A host-made image mounted as far as the journal: superblock, master node
 * and LEB properties read, three journal heads without a LEB, and the log's
 * limits as a mount sets them.
 */
#pragma once

#include <qarno/slab.h>
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/mount_fixture.h"

namespace ubifst {

struct journal : mounting {
	ubifs_jhead heads[3] = {};
	int err = -1;

	explicit journal(const ubifs_image &img, int lebs = VOL_LEBS) : mounting(lebs)
	{
		if (!mounting::ok())
			return;
		load(img);
		mutex_init(&c->log_mutex);
		INIT_LIST_HEAD(&c->old_bud_list);
		INIT_LIST_HEAD(&c->replay_list);
		INIT_LIST_HEAD(&c->replay_buds);
		INIT_LIST_HEAD(&c->unclean_leb_list);
		INIT_LIST_HEAD(&c->orphan_list);
		INIT_LIST_HEAD(&c->new_orphan_list);
		c->ref_node_alsz = ubifs_align(UBIFS_REF_NODE_SZ, c->min_io_size);
		c->max_inode_sz = (long long)UBIFS_MAX_FILE_SIZE;
		err = ubifs_debugging_init(c);
		if (err)
			return;
		c->dbg->bits = UBIFS_DBG_CHK_GEN;
		err = mount_to_master();
		if (!err)
			err = ubifs_lpt_init(c, 1, 1);
		if (err)
			return;
		mutex_init(&c->tnc_mutex);
		c->max_idx_node_sz = ubifs_idx_node_sz(c, c->fanout);
		/* As the mount's constants: the budget's index reserve divides by it. */
		c->idx_leb_size = c->leb_size - c->max_idx_node_sz;
		c->min_idx_lebs = ubifs_calc_min_idx_lebs(c);
		c->min_log_space = c->leb_size;
		long long m = (long long)(3 + 1) * c->leb_size + 1;
		c->bg_commit_bytes = max(((long long)c->max_bud_bytes >> 4) * 13, m);
		if ((long long)c->max_bud_bytes < m + c->leb_size)
			c->max_bud_bytes = (unsigned long long)(m + c->leb_size);
		c->jheads = heads;
		c->jhead_cnt = 3;
		for (int i = 0; i < 3; i++) {
			INIT_LIST_HEAD(&heads[i].buds_list);
			err = ubifs_wbuf_init(c, &heads[i].wbuf);
			if (err)
				return;
			heads[i].wbuf.jhead = i;
			/* As the mount sets it: a flush gives the LEB's properties its free space and padding. */
			heads[i].wbuf.sync_callback = bud_wbuf_callback;
		}
	}
	~journal()
	{
		for (auto &h : heads)
			if (h.wbuf.buf) {
				hrtimer_cancel(&h.wbuf.timer);
				kfree(h.wbuf.buf);
				kfree(h.wbuf.inodes);
			}
		rb_node *n;
		while ((n = rb_first(&c->bud_tree))) {
			rb_erase(n, &c->bud_tree);
			kfree(rb_entry(n, ubifs_bud, rb));
		}
		while (!list_empty(&c->old_bud_list)) {
			ubifs_bud *b = list_first_entry(&c->old_bud_list, ubifs_bud, list);
			list_del(&b->list);
			kfree(b);
		}
		ubifs_tnc_close(c);
		ubifs_free_orphans(c);
		ubifs_destroy_unclean_lebs(c);
		ubifs_destroy_size_tree(c);
		ubifs_debugging_exit(c);
	}
	bool ok() const { return mounting::ok() && err == 0; }
};

} // namespace ubifst
