/* The SCSI host's error strategy and timeout hook belong to ATA error handling, not built yet. */
#include <qarno/blkdev.h>
#include <qarno/libata.h>

void ata_scsi_error(Scsi_Host *) {}
blk_eh_timer_return ata_scsi_timed_out(scsi_cmnd *) { return BLK_EH_NOT_HANDLED; }
