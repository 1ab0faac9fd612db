/* The device core, until it exists: there are no devices to shut down. */
#include <qarno/device.h>

void device_shutdown() {}
