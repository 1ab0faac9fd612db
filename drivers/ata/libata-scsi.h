/* What the SCSI translation's files share among themselves. */
#pragma once

#include <qarno/libata.h>

/* Fills the block's taskfile (and CDB); 0: issue it, 1: finished, the SCSI result is set. */
using ata_xlat_func_t = unsigned (*)(ata_queued_cmd *qc);

/* The shared 4096-byte answer buffer; its users mask interrupts for as long as they hold it. */
constexpr unsigned ATA_SCSI_RBUF_SIZE = 4096;
extern u8 ata_scsi_rbuf[ATA_SCSI_RBUF_SIZE];

void atapi_qc_complete(ata_queued_cmd *qc);
void atapi_fixup_inquiry(scsi_cmnd *cmd);
/* ILLEGAL REQUEST in fixed format with the given ASC (ASCQ 0). */
void ata_scsi_set_invalid(scsi_cmnd *cmd, u8 asc);
unsigned ata_id_logical_sector_size(const u16 *id);
bool ata_id_wcache_enabled(const u16 *id);
bool ata_id_has_flush(const u16 *id);
ata_device *ata_scsi_find_dev_any(ata_port *ap, const scsi_device *sdev);
void ata_scsi_sdev_config(scsi_device *sdev);
