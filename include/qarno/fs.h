/* The virtual filesystem core: its start-up steps. */
#pragma once

/* Start-up step 12: the dentry and inode hash tables from boot-time memory. */
void vfs_caches_init_early();
