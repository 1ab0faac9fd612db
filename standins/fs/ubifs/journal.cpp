/*
 * The UBIFS journal, its background thread and the index shrinker, until
 * they exist: inodes are not written or deleted (-EROFS), the thread only
 * waits to be stopped, and nothing is shrunk.
 */
#include <qarno/errno.h>
#include <qarno/kthread.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include "../../../fs/ubifs/ubifs.h"

int ubifs_jnl_write_inode(ubifs_fs_info *, const inode *) { return -EROFS; }
int ubifs_jnl_delete_inode(ubifs_fs_info *, const inode *) { return -EROFS; }

int ubifs_bg_thread(void *)
{
	while (!kthread_should_stop()) {
		get_current()->state = TASK_INTERRUPTIBLE;
		if (!kthread_should_stop())
			schedule();
		get_current()->state = TASK_RUNNING;
	}
	return 0;
}

int ubifs_shrinker_register() { return 0; }
void ubifs_shrinker_unregister() {}
