/* Super blocks, until filesystems exist: there are none, and none is ever frozen. */
#include <qarno/fs.h>

constinit LIST_HEAD(super_blocks);

void sb_start_write(super_block *) {}
void sb_end_write(super_block *) {}
void sb_start_pagefault(super_block *) {}
void sb_end_pagefault(super_block *) {}

/* As there is no super-block code, a filesystem's own mount and kill operations do all the work. */
dentry *mount_fs(fs_type *type, int flags, const char *name, void *data) { return type->mount(type, flags, name, data); }

void deactivate_super(super_block *sb)
{
	if (!__atomic_sub_fetch(&sb->s_active, 1, __ATOMIC_SEQ_CST))
		sb->s_type->kill_sb(sb);
}
