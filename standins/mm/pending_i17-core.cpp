/* Bodies the device core calls before their owners' work lands. */
#include "../../drivers/base/base.h"

/* devtmpfs: nothing is mounted and no node is made. */
int devtmpfs_init() { return 0; }
/* devtmpfs: no node is made for the device. */
int devtmpfs_create_node(device *) { return 0; }
/* devtmpfs: there is no node to delete. */
int devtmpfs_delete_node(device *) { return 0; }
/* The platform bus: not registered. */
int platform_bus_init() { return 0; }
/* The processor subsystem: not registered. */
void cpu_dev_init() {}
