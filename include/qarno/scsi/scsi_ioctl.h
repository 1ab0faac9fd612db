/*
 * The ioctls every SCSI upper driver passes on to the mid layer.
 */
#pragma once

struct scsi_device;

/* The request's result, -ENXIO without a device, -EINVAL for one it does not know. */
int scsi_ioctl(scsi_device *sdev, int cmd, void *arg);
