/*
 * The queue's sysfs directory, until the block layer makes it: a disk's
 * registration only ends the bypass its queue was born in (requests then
 * pass through the scheduler and merge), and removal starts it again.
 */
#include <qarno/blkdev.h>
#include <qarno/genhd.h>

int blk_register_queue(gendisk *disk)
{
	if (disk && disk->queue)
		blk_queue_bypass_end(disk->queue);
	return 0;
}

void blk_unregister_queue(gendisk *disk)
{
	if (disk && disk->queue)
		blk_queue_bypass_start(disk->queue);
}
