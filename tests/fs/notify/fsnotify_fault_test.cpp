/*
 * Dispatch when the shared event record cannot be made: the group that
 * found no memory hears nothing, and the next group makes the record
 * again; a permission event stops there with -ENOMEM. Hosted only (a
 * chosen allocation fails).
 */
#include <qarno/errno.h>
#include <qarno/fsnotify_backend.h>
#include <qarno/ktest.h>
#include <qarno/slab.h>
#include "tests/fs/tree_fixture.h"
#include "tests/kernel/alloc_fault.h"

namespace {

fsnotify_group *heard[4];
int nheard;

bool send_all(fsnotify_group *, inode *, fsnotify_mark *, fsnotify_mark *, u32, void *, int) { return true; }

int note(fsnotify_group *group, fsnotify_mark *, fsnotify_mark *, fsnotify_event *)
{
	if (nheard < 4)
		heard[nheard++] = group;
	return 0;
}

constinit const fsnotify_ops note_ops = { .should_send_event = send_all, .handle_event = note };

void free_mark(fsnotify_mark *m) { kfree(m); }

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_fsnotify_fault, a_record_that_cannot_be_made_is_tried_again_by_the_next_group)
{
	treet::tree t;
	dentry *f = t.make(t.root, "f", S_IFREG | 0644);
	fsnotify_group *groups[2] = { fsnotify_alloc_group(&note_ops), fsnotify_alloc_group(&note_ops) };
	if (groups[0] < groups[1]) {
		fsnotify_group *g = groups[0];
		groups[0] = groups[1];
		groups[1] = g;
	}
	for (fsnotify_group *g : groups) {
		auto *m = static_cast<fsnotify_mark *>(kmalloc(sizeof(fsnotify_mark), GFP_KERNEL));
		KT_ASSERT_NOT_NULL(m);
		fsnotify_init_mark(m, free_mark);
		m->mask = FS_OPEN | FS_OPEN_PERM;
		KT_EXPECT_EQ(fsnotify_add_mark(m, g, f->d_inode, nullptr, false), 0);
		fsnotify_put_mark(m);
	}
	static const struct {
		u32 mask;
		int result, heard;
	} cases[] = { { FS_OPEN, 0, 1 }, { FS_OPEN_PERM, -ENOMEM, 0 } };
	for (const auto &c : cases) {
		nheard = 0;
		allocfault::allocations = 0;
		allocfault::fail_at = 1; /* the first group's record */
		int ret = fsnotify(f->d_inode, c.mask, f->d_inode, FSNOTIFY_EVENT_INODE, nullptr, 0);
		allocfault::fail_at = 0;
		KT_EXPECT_EQ(ret, c.result);
		KT_ASSERT_EQ(nheard, c.heard);
		if (c.heard)
			KT_EXPECT_TRUE(heard[0] == groups[1]);
	}
	for (fsnotify_group *g : groups)
		fsnotify_destroy_group(g);
}
