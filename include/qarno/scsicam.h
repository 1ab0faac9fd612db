/*
 * The geometry a PC BIOS would give a SCSI disk: from its MBR partition
 * table when the table fits one, else made up from the capacity.
 */
#pragma once

#include <qarno/types.h>

struct block_device;

/* ip: heads, sectors per track, cylinders. 0, or -1 when sector 0 cannot be read. */
int scsicam_bios_param(block_device *bdev, u64 capacity, int *ip);
/* A kmalloc'd copy of the 66 table bytes of the whole disk's sector 0, or null. */
u8 *scsi_bios_ptable(block_device *bdev);
/* 0 with the geometry of the table's last partition, or -1 when there is none it fits. */
int scsi_partsize(const u8 *buf, unsigned long capacity, unsigned *cyls, unsigned *hds, unsigned *secs);
