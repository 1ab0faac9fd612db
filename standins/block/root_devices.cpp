/*
 * What root mounting asks of the block layer, until it exists: there is no
 * disk, so no name resolves and no partition is listed.
 */
#include <qarno/blkdev.h>
#include <qarno/kernel.h>
#include <qarno/kdev_t.h>

dev_t blk_lookup_devt(const char *, int) { return 0; }
const char *part_uuid(device *) { return nullptr; }
dev_t part_of_same_disk(device *, int) { return 0; }
void printk_all_partitions() {}

char *__bdevname(dev_t dev, char *buffer)
{
	snprintf(buffer, BDEVNAME_SIZE, "unknown-block(%u,%u)", MAJOR(dev), MINOR(dev));
	return buffer;
}

