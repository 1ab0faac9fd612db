/* What the files of /proc share: counted calls into an entry's operations and the parts of the root. */
#pragma once

#include <qarno/proc_fs.h>

/* Counts a call into pde's operations: false once its removal began. */
bool pde_users_inc(proc_dir_entry *pde);
/* Ends a counted call, waking a remover waiting for the last one. */
void pde_users_dec(proc_dir_entry *pde);

extern const super_operations proc_sops;
extern const inode_operations proc_root_inode_operations;
extern const file_operations proc_root_operations;
/* The inode cache "proc_inode_cache". */
void proc_init_inodecache();
