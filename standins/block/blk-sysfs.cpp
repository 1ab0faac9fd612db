/* The queue's sysfs directory, until queue attributes exist: registering only ends the bypass a queue is born in. */
#include <qarno/blkdev.h>

int blk_register_queue(gendisk *disk)
{
	if (disk->queue)
		blk_queue_bypass_end(disk->queue);
	return 0;
}

void blk_unregister_queue(gendisk *) {}
