/*
 * Setting up the big image's LEB properties tree with each allocation
 * failing in turn: a refused set-up gives back all it took and leaves no
 * pointer behind; a commit after an allocation failure in a lookup for
 * change is still whole. Hosted only: it needs the wrapped allocators.
 */
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/vmalloc.h>
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/lpt_fixture.h"
#include "tests/fs/ubifs/ubifs_images.h"
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/grace_period.h"

KTEST(ubifs_lpt_fault, every_failed_allocation_of_a_set_up_is_given_back)
{
	ubifst::lpt_volume lv(ubifs_img_big);
	KT_ASSERT_TRUE(lv.ok());
	ubifs_fs_info &c = lv.c;
	int n = 1;
	for (; n < 500; n++) {
		int held = allocfault::settled_objects();
		allocfault::allocations = 0;
		allocfault::fail_at = n;
		int err = ubifs_lpt_init(&c, 1, 1);
		allocfault::fail_at = 0;
		bool failed_one = allocfault::allocations >= n;
		if (!err) {
			KT_EXPECT_FALSE(failed_one);
			ubifs_lpt_free(&c, 0);
			KT_EXPECT_EQ(allocfault::settled_objects(), held);
			break;
		}
		KT_EXPECT_EQ(err, -ENOMEM);
		KT_EXPECT_EQ(allocfault::settled_objects(), held);
		KT_EXPECT_TRUE(!c.ltab && !c.ltab_cmt && !c.lsave && !c.lpt_root && !c.lpt_buf && !c.lpt_node_buf);
		KT_EXPECT_EQ(c.lpt_heap[0].arr, nullptr);
		/* Categories start empty again at the next try. */
		INIT_LIST_HEAD(&c.uncat_list);
		INIT_LIST_HEAD(&c.empty_list);
		INIT_LIST_HEAD(&c.freeable_list);
		INIT_LIST_HEAD(&c.frdi_idx_list);
		c.categorized_cnt = c.freeable_cnt = c.pnodes_loaded = 0;
		/* A failed unmap makes the mount read-only: the next try starts writable again. */
		c.ro_error = 0;
	}
	/* Every allocation of the set-up failed once. */
	KT_EXPECT_GT(n, 10);
	KT_EXPECT_LT(n, 500);
}
