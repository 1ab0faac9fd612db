/* The root-lookup stand-in, recording: the disks of the test's table resolve; listings are counted. */
#include <qarno/blkdev.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include "root_devices.h"

constinit const standin_disk *standin_disks;
constinit int standin_lookups, standin_hidden_lookups;
constinit int standin_partition_lists;

dev_t blk_lookup_devt(const char *name, int partno)
{
	if (++standin_lookups <= standin_hidden_lookups)
		return 0;
	for (const standin_disk *d = standin_disks; d && d->name; d++)
		if (!strcmp(d->name, name) && partno <= d->partitions)
			return d->devt + dev_t(partno);
	return 0;
}

const char *part_uuid(device *) { return nullptr; }
dev_t part_of_same_disk(device *, int) { return 0; }
void printk_all_partitions() { standin_partition_lists++; }

char *__bdevname(dev_t dev, char *buffer)
{
	snprintf(buffer, BDEVNAME_SIZE, "unknown-block(%u,%u)", MAJOR(dev), MINOR(dev));
	return buffer;
}
