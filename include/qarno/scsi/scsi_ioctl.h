/*
 * The classic SCSI ioctls that the disk, CD-ROM and generic drivers pass
 * on to the mid layer; the numbers are part of the system-call interface.
 */
#pragma once

#include <qarno/scsi_ioctl.h>

struct scsi_device;

constexpr unsigned SCSI_IOCTL_TEST_UNIT_READY = 2, SCSI_IOCTL_BENCHMARK_COMMAND = 3, SCSI_IOCTL_SYNC = 4,
		   SCSI_IOCTL_START_UNIT = 5, SCSI_IOCTL_STOP_UNIT = 6, SCSI_IOCTL_DOORLOCK = 0x5380,
		   SCSI_IOCTL_DOORUNLOCK = 0x5381, SG_SCSI_RESET = 0x2284;
constexpr int SG_SCSI_RESET_NOTHING = 0, SG_SCSI_RESET_DEVICE = 1, SG_SCSI_RESET_BUS = 2,
	      SG_SCSI_RESET_HOST = 3, SG_SCSI_RESET_TARGET = 4;
constexpr int SCSI_REMOVAL_PREVENT = 1, SCSI_REMOVAL_ALLOW = 0;

int scsi_ioctl(scsi_device *sdev, int cmd, void *arg);
int scsi_nonblockable_ioctl(scsi_device *sdev, int cmd, void *arg, int ndelay);
int scsi_set_medium_removal(scsi_device *sdev, char state);
