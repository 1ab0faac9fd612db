/*
 * Media events, until disks are polled for them: nothing blocks or flushes
 * polling, and clearing asks the driver's events (or its older
 * single-event form), so a driver that reports a media change still has
 * one.
 */
#include <qarno/genhd.h>

void disk_block_events(gendisk *) {}
void disk_unblock_events(gendisk *) {}
void disk_flush_events(gendisk *, unsigned) {}

unsigned disk_clear_events(gendisk *disk, unsigned mask)
{
	if (disk->fops && disk->fops->check_events)
		return disk->fops->check_events(disk, mask) & mask;
	if (!(mask & DISK_EVENT_MEDIA_CHANGE) || !disk->fops || !disk->fops->media_changed)
		return 0;
	return disk->fops->media_changed(disk) ? DISK_EVENT_MEDIA_CHANGE : 0;
}
