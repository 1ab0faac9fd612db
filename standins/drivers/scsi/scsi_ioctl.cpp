/*
 * Stand-in for the SCSI device ioctls: the door lock is sent as ALLOW
 * MEDIUM REMOVAL and remembered on lockable devices; no request is
 * served (-EINVAL), none passes a device in recovery (-ENODEV).
 */
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_device.h>
#include "scsi_ioctl.h"

int scsi_set_medium_removal(scsi_device *sdev, char state)
{
	if (!sdev->removable || !sdev->lockable)
		return 0;
	const u8 cmd[6] = {ALLOW_MEDIUM_REMOVAL, 0, 0, 0, u8(state), 0};
	int ret = scsi_execute_req(sdev, cmd, DMA_NONE, nullptr, 0, nullptr, 10 * HZ, 5, nullptr);
	if (ret) {
		sdev->lockable = 0;
		return -EIO;
	}
	sdev->locked = state == SCSI_REMOVAL_PREVENT;
	return 0;
}

int scsi_ioctl(scsi_device *, int, void *) { return -EINVAL; }

int scsi_nonblockable_ioctl(scsi_device *, int, void *, int) { return -ENODEV; }
