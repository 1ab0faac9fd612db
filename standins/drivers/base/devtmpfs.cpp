/* devtmpfs, until it exists: nothing is mounted and no node is made or deleted. */
#include "../../../drivers/base/base.h"

int devtmpfs_init() { return 0; }
int devtmpfs_create_node(device *) { return 0; }
int devtmpfs_delete_node(device *) { return 0; }
