/* Mounts, until they exist: nothing is mounted at start-up, and no mount has writers to stop a read-only remount. */
#include <qarno/fs.h>

void mnt_init() {}
int sb_prepare_remount_readonly(super_block *) { return 0; }
