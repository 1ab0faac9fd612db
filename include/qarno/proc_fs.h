/* The /proc filesystem's services to its neighbours. */
#pragma once

/* 0 with a unique /proc inode number in *inum, or -ENOMEM. */
int proc_alloc_inum(unsigned *inum);
void proc_free_inum(unsigned inum);
