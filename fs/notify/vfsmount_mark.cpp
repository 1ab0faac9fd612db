/*
 * The mount half of the marks: the mount's list and combined mask, and
 * the removal of every mark at the mount's last put. Mounts are not
 * pinned and have no children's flags.
 */
#include <qarno/fsnotify_backend.h>
#include "../mount.h"

using namespace fsnotify_internal;

static hlist_head *marks_of(vfsmount *mnt) { return &real_mount(mnt)->mnt_fsnotify_marks; }

void fsnotify_recalc_vfsmount_mask(vfsmount *mnt) { real_mount(mnt)->mnt_fsnotify_mask = obj_list_mask(marks_of(mnt)); }

namespace fsnotify_internal {

int fsnotify_add_vfsmount_mark(fsnotify_mark *mark, fsnotify_group *, vfsmount *mnt, bool allow_dups)
{
	mark->flags |= FSNOTIFY_MARK_FLAG_VFSMOUNT;
	mark->mnt = mnt;
	int ret = add_to_obj_list(marks_of(mnt), mark, allow_dups);
	if (ret)
		mark->mnt = nullptr;
	fsnotify_recalc_vfsmount_mask(mnt);
	return ret;
}

void fsnotify_destroy_vfsmount_mark(fsnotify_mark *mark)
{
	vfsmount *mnt = mark->mnt;
	del_from_obj_list(mark);
	mark->mnt = nullptr;
	if (mnt)
		fsnotify_recalc_vfsmount_mask(mnt);
}

} // namespace fsnotify_internal

fsnotify_mark *fsnotify_find_vfsmount_mark(fsnotify_group *group, vfsmount *mnt)
{
	return find_in_obj_list(marks_of(mnt), group);
}

void fsnotify_clear_marks_by_mount(vfsmount *mnt) { clear_obj_list(marks_of(mnt)); }

void __fsnotify_vfsmount_delete(vfsmount *mnt) { fsnotify_clear_marks_by_mount(mnt); }
