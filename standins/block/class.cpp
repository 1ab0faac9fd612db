/* The block class and the partition type, until the block layer exists: records that nothing registers or uses. */
#include <qarno/blkdev.h>
#include <qarno/device.h>

constinit device_class block_class = { .name = "block" };
constinit const device_type part_type = { .name = "partition" };
