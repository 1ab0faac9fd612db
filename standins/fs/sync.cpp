/* Syncing files, until writeback of inodes exists: a synchronous file's write is not waited for. */
#include <qarno/fs.h>

int generic_write_sync(file *, loff_t, loff_t) { return 0; }
