/* The device-model core's start-up, until it exists: devtmpfs alone; no device, bus or class directories are made. */
#include <qarno/device.h>

void driver_init() { devtmpfs_init(); }
