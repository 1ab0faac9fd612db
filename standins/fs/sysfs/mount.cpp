/* sysfs, until it exists: starting it succeeds and mounts nothing. */
#include <qarno/sysfs.h>

int sysfs_init() { return 0; }
