/*
 * Stand-in for the mid layer's ioctls: no command of the classic set is
 * served (-EINVAL, as for a host without an ioctl of its own), the reset
 * request is not recognised (-ENODEV: not handled here), and the door
 * lock sends ALLOW MEDIUM REMOVAL to a removable, lockable unit.
 */
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_eh.h>
#include <qarno/scsi/scsi_ioctl.h>

int scsi_ioctl(scsi_device *sdev, int, void *) { return sdev ? -EINVAL : -ENXIO; }

int scsi_nonblockable_ioctl(scsi_device *, int, void *, int) { return -ENODEV; }

int scsi_set_medium_removal(scsi_device *sdev, char state)
{
	if (!sdev->removable || !sdev->lockable)
		return 0;
	unsigned char cmd[6] = {ALLOW_MEDIUM_REMOVAL, 0, 0, 0, u8(state), 0};
	scsi_sense_hdr sshdr;
	int ret = scsi_execute_req(sdev, cmd, DMA_NONE, nullptr, 0, &sshdr, 10 * HZ, 5, nullptr);
	if (ret == 0)
		sdev->locked = state == SCSI_REMOVAL_PREVENT;
	return ret;
}
