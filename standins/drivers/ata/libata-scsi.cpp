/* Ports do not become SCSI hosts yet: registration creates none and scans nothing. */
#include <qarno/blkdev.h>
#include <qarno/errno.h>
#include <qarno/libata.h>

int ata_scsi_add_hosts(ata_host *, scsi_host_template *) { return 0; }
void ata_scsi_scan_host(ata_port *, int) {}
void ata_scsi_hotplug(work_item *) {}
void ata_scsi_dev_rescan(work_item *) {}
void ata_scsi_error(Scsi_Host *) {}
int ata_scsi_user_scan(Scsi_Host *, unsigned, unsigned, unsigned) { return -EINVAL; }
blk_eh_timer_return ata_scsi_timed_out(scsi_cmnd *) { return BLK_EH_NOT_HANDLED; }
