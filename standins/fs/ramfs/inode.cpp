/* The root RAM filesystem, until it exists: registering it does nothing. */
#include <qarno/ramfs.h>

int init_rootfs() { return 0; }
