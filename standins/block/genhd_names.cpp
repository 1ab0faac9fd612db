/*
 * Device names, until the disks code exists: a partition's name is its
 * disk's with the number, after a "p" when the disk's ends in a digit.
 */
#include <qarno/blkdev.h>
#include <qarno/ctype.h>
#include <qarno/genhd.h>
#include <qarno/kernel.h>
#include <qarno/string.h>

char *bdevname(block_device *bdev, char *buffer)
{
	const char *name = disk_name_of(bdev->bd_disk);
	int partno = bdev->bd_part ? bdev->bd_part->partno : 0;
	size_t len = strlen(name);
	if (!partno)
		snprintf(buffer, BDEVNAME_SIZE, "%s", name);
	else if (len && isdigit(name[len - 1]))
		snprintf(buffer, BDEVNAME_SIZE, "%sp%d", name, partno);
	else
		snprintf(buffer, BDEVNAME_SIZE, "%s%d", name, partno);
	return buffer;
}
