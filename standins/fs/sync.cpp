/* Syncing, until writeback of inodes exists: nothing is written out or waited for. */
#include <qarno/fs.h>

int generic_write_sync(file *, loff_t, loff_t) { return 0; }
int sync_filesystem(super_block *) { return 0; }

/* Nothing is written back yet: no filesystem keeps dirty data on a device. */
void emergency_sync() {}
