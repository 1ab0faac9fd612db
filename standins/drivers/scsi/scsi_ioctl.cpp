/*
 * Stand-in for the SCSI device ioctls: no request is known, so every one
 * is refused as an unknown request.
 */
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/scsi/scsi_ioctl.h>

int scsi_ioctl(scsi_device *sdev, int, void *) { return sdev ? -EINVAL : -ENXIO; }
EXPORT_SYMBOL(scsi_ioctl);
