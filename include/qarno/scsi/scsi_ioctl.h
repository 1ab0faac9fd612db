/*
 * The mid layer's ioctls for upper drivers: the reset request that works
 * during recovery, the classic SCSI set, and the door lock.
 */
#pragma once

struct scsi_device;

int scsi_ioctl(scsi_device *sdev, int cmd, void *arg);
/* -ENODEV: not a command of this function. */
int scsi_nonblockable_ioctl(scsi_device *sdev, int cmd, void *arg, int ndelay);
/* state: SCSI_REMOVAL_PREVENT or SCSI_REMOVAL_ALLOW. */
int scsi_set_medium_removal(scsi_device *sdev, char state);
constexpr char SCSI_REMOVAL_ALLOW = 0, SCSI_REMOVAL_PREVENT = 1;
