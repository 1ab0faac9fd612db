/*
 * Stand-in for the SCSI device ioctls: what the CD-ROM driver calls of
 * them (the door lock, and the requests it passes on).
 */
#pragma once

struct scsi_device;

constexpr int SCSI_REMOVAL_ALLOW = 0, SCSI_REMOVAL_PREVENT = 1;

int scsi_set_medium_removal(scsi_device *sdev, char state);
int scsi_ioctl(scsi_device *sdev, int cmd, void *arg);
int scsi_nonblockable_ioctl(scsi_device *sdev, int cmd, void *arg, int ndelay);
