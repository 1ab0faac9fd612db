/*
 * The inode half of the marks: the inode's list and combined mask, the
 * reference a mark with a mask holds on its inode, and the removal of
 * every mark when the inode goes or its filesystem is unmounted.
 */
#include <qarno/bug.h>
#include <qarno/fs.h>
#include <qarno/fsnotify_backend.h>

using namespace fsnotify_internal;

void fsnotify_recalc_inode_mask(inode *i)
{
	i->i_fsnotify_mask = obj_list_mask(&i->i_fsnotify_marks);
	__fsnotify_update_child_dentry_flags(i);
}

namespace fsnotify_internal {

int fsnotify_add_inode_mark(fsnotify_mark *mark, fsnotify_group *, inode *i, bool allow_dups)
{
	mark->flags |= FSNOTIFY_MARK_FLAG_INODE;
	mark->inode = i;
	int ret = add_to_obj_list(&i->i_fsnotify_marks, mark, allow_dups);
	if (ret)
		mark->inode = nullptr;
	i->i_fsnotify_mask = obj_list_mask(&i->i_fsnotify_marks);
	return ret;
}

/* The children's flags are left: the next event from a child clears them. */
void fsnotify_destroy_inode_mark(fsnotify_mark *mark)
{
	inode *i = mark->inode;
	del_from_obj_list(mark);
	mark->inode = nullptr;
	if (i)
		i->i_fsnotify_mask = obj_list_mask(&i->i_fsnotify_marks);
}

void fsnotify_set_inode_mark_mask_locked(fsnotify_mark *mark, u32 mask)
{
	if (!mask || !mark->inode || (mark->flags & FSNOTIFY_MARK_FLAG_OBJECT_PINNED))
		return;
	mark->flags |= FSNOTIFY_MARK_FLAG_OBJECT_PINNED;
	BUG_ON(!igrab(mark->inode));
}

} // namespace fsnotify_internal

fsnotify_mark *fsnotify_find_inode_mark(fsnotify_group *group, inode *i)
{
	return find_in_obj_list(&i->i_fsnotify_marks, group);
}

void fsnotify_clear_marks_by_inode(inode *i) { clear_obj_list(&i->i_fsnotify_marks); }

void __fsnotify_inode_delete(inode *i) { fsnotify_clear_marks_by_inode(i); }

static bool going(const inode *i) { return i->i_state & (I_FREEING | I_WILL_FREE); }

void fsnotify_unmount_inodes(list_head *list)
{
	inode *i, *next_i, *need_iput = nullptr;
	list_for_each_entry_safe(i, next_i, list, i_sb_list) {
		if ((i->i_state & I_NEW) || going(i))
			continue;
		/* Nobody holds it: it can have no marks. */
		if (!__atomic_load_n(&i->i_count, __ATOMIC_RELAXED))
			continue;
		inode *held = need_iput;
		need_iput = nullptr;
		if (i != held)
			__iget(i);
		else
			held = nullptr;
		/* Dropping this one must not take the next one with it. */
		if (&next_i->i_sb_list != list && __atomic_load_n(&next_i->i_count, __ATOMIC_RELAXED) &&
		    !going(next_i)) {
			__iget(next_i);
			need_iput = next_i;
		}
		if (held)
			iput(held);
		fsnotify(i, FS_UNMOUNT, i, FSNOTIFY_EVENT_INODE, nullptr, 0);
		__fsnotify_inode_delete(i);
		iput(i);
	}
}
