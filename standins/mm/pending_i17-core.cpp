/* Bodies the device core calls before their owners' work lands. */
#include <qarno/clk.h>
#include <qarno/errno.h>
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
/* Board clocks: there are none, so every lookup fails with -ENOENT. */
clk *clk_get(device *, const char *) { return ERR_PTR<clk>(-ENOENT); }
/* Board clocks: nothing to put back. */
void clk_put(clk *) {}
/* Board clocks: no clock can be enabled. */
int clk_enable(clk *) { return -EINVAL; }
/* Board clocks: nothing to disable. */
void clk_disable(clk *) {}
