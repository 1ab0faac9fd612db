/* The /proc filesystem's services to its neighbours (standins/fs/proc/ until it exists). */
#pragma once

/* 0 with a unique /proc inode number in *inum, or -ENOMEM. */
int proc_alloc_inum(unsigned *inum);
void proc_free_inum(unsigned inum);
/* Start-up, before the first process: the filesystem type and the top-level entries. */
void proc_root_init();
