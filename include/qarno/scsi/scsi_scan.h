/*
 * Scanning a host for targets and logical units, and the LUN numbers of
 * REPORT LUNS: the first four bytes of the 8-byte structure, two
 * big-endian halves, low half first.
 */
#pragma once

#include <qarno/types.h>

struct device;
struct Scsi_Host;
struct scsi_device;
struct scsi_target;

struct scsi_lun {
	u8 scsi_lun[8];
};
static_assert(sizeof(scsi_lun) == 8);

/* Every channel, id or LUN of a selected scan. */
constexpr unsigned SCAN_WILD_CARD = ~0u;

unsigned scsilun_to_int(const scsi_lun *scsilun);
void int_to_scsilun(unsigned lun, scsi_lun *scsilun);

int scsi_scan_host_selected(Scsi_Host *shost, unsigned channel, unsigned id, unsigned lun, int rescan);
void scsi_scan_target(device *parent, unsigned channel, unsigned id, unsigned lun, int rescan);
void scsi_target_reap(scsi_target *starget);
scsi_device *scsi_get_host_dev(Scsi_Host *shost);
void scsi_free_host_dev(scsi_device *sdev);
