/* What the error handler's files share among themselves and with the port-multiplier code. */
#pragma once

#include <qarno/blkdev.h>
#include <qarno/libata.h>

blk_eh_timer_return ata_scsi_timed_out(scsi_cmnd *cmd);

/* The actions asked of one device: the link's and its own. */
inline unsigned ata_eh_dev_action(const ata_device *dev)
{
	const ata_eh_context *ehc = &dev->link->eh_context;
	return ehc->i.action | ehc->i.dev_action[dev->devno];
}

/* Clears action for the link, or for one device only (per-device actions). */
void ata_eh_clear_action(ata_link *link, ata_device *dev, ata_eh_info *ehi, unsigned action);

/* Every device's class entry becomes unknown, then the method runs. */
int ata_do_reset(ata_link *link, ata_reset_fn_t reset, unsigned *classes, unsigned long deadline);

/* The error ring: record the newest entry, mark all as no longer counting, the newest or none. */
void ata_ering_record(ata_ering *ering, unsigned eflags, unsigned err_mask);
void ata_ering_clear(ata_ering *ering);
ata_ering_entry *ata_ering_top(ata_ering *ering);
