/*
 * Stand-in for what the ioctls ask of error handling: waiting out a
 * recovery (none ever runs, so the host is never found recovering for
 * long) and a reset requested by user space, which is refused.
 */
#include <qarno/delay.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_eh.h>
#include <qarno/scsi/scsi_host.h>

int scsi_block_when_processing_errors(scsi_device *sdev)
{
	while (scsi_host_in_recovery(sdev->host))
		msleep(10);
	return scsi_device_online(sdev);
}

int scsi_reset_provider(scsi_device *, int) { return FAILED; }
