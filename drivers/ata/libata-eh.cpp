/*
 * Error handling's frame: how it is asked for and how in-flight commands
 * are stopped (abort, freeze, fast drain), the entry from the SCSI host's
 * error thread, the loop that repeats a run while new errors arrive, the
 * hand-back of failed commands to the SCSI layer, the host-wide ownership,
 * descriptions and the escalating timeouts of internal commands.
 *
 * Scheduling runs under the host lock in any context; the handler runs in
 * the error thread and owns the link contexts while it holds eh_mutex.
 */
#include <qarno/bug.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/guard.h>
#include <qarno/ioport.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/libata.h>
#include <qarno/pci.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi_cmnd.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_eh.h>
#include <qarno/scsi/scsi_host.h>
#include "libata-eh.h"

namespace {

/* Internal-command timeouts by class, in ms; each list ends with the end marker. */
constexpr unsigned long EH_END = ~0ul;
// A class groups commands that share one timeout list and one escalation index. The zero that ends
// commands doubles as padding, so a class holds at most two commands. Slots after EH_END are never
// read, because ata_internal_cmd_timed_out stops the index on the last real entry.
struct cmd_timeout_class {
	u8 commands[3]; /* 0-terminated */
	unsigned long timeouts[4];
};
constexpr cmd_timeout_class ata_eh_cmd_timeout_table[ATA_EH_CMD_TIMEOUT_TABLE_SIZE] = {
	{{ATA_CMD_ID_ATA, ATA_CMD_ID_ATAPI}, {5000, 10000, 30000, EH_END}},
	{{ATA_CMD_READ_NATIVE_MAX, ATA_CMD_READ_NATIVE_MAX_EXT}, {5000, 10000, EH_END}},
	{{ATA_CMD_SET_MAX, ATA_CMD_SET_MAX_EXT}, {5000, 10000, EH_END}},
	{{ATA_CMD_SET_FEATURES}, {5000, 10000, EH_END}},
	{{ATA_CMD_INIT_DEV_PARAMS}, {5000, 10000, EH_END}},
	{{ATA_CMD_FLUSH, ATA_CMD_FLUSH_EXT}, {15000, 15000, 30000, EH_END}},
};

// Returns the class's row in the table, which is also its index into cmd_timeout_idx, or -1 for a
// command without a class. The test for a nonzero c keeps a cmd of 0 from matching the padding.
int ata_lookup_timeout_table(u8 cmd)
{
	for (unsigned i = 0; i < ATA_EH_CMD_TIMEOUT_TABLE_SIZE; i++)
		for (u8 c : ata_eh_cmd_timeout_table[i].commands)
			if (c && c == cmd)
				return int(i);
	return -1;
}

/* Blocks in flight among the ordinary tags; failed ones are error handling's already. */
unsigned ata_eh_nr_in_flight(ata_port *ap)
{
	unsigned n = 0;
	// The bound stops one short of ATA_MAX_QUEUE, so the last tag is not counted, while
	// ata_do_link_abort and ata_eh_finish walk all of them.
	for (unsigned tag = 0; tag < ATA_MAX_QUEUE - 1; tag++) {
		ata_queued_cmd *qc = ata_qc_from_tag(ap, tag);
		if (qc)
			n++;
	}
	return n;
}

void ata_eh_set_pending(ata_port *ap, bool fastdrain)
{
	// Only the first request since the flag was last cleared gets further. Once PENDING is set,
	// later callers neither arm the fast-drain timer nor change its count.
	if (ap->pflags & ATA_PFLAG_EH_PENDING)
		return;
	ap->pflags |= ATA_PFLAG_EH_PENDING;
	if (!fastdrain)
		return;
	unsigned cnt = ata_eh_nr_in_flight(ap);
	if (!cnt)
		return;
	// The count is the baseline that ata_eh_fastdrain_timerfn compares with when the timer fires.
	ap->fastdrain_cnt = cnt;
	mod_timer(&ap->fastdrain_timer, jiffies + msecs_to_jiffies(ATA_EH_FASTDRAIN_INTERVAL));
}

int ata_do_link_abort(ata_port *ap, ata_link *link)
{
	int nr_aborted = 0;

	WARN_ON(!ap->ops->error_handler);
	// Marking the port first, without fast drain, makes any later ata_eh_set_pending call return
	// at once, so no drain timer is started for commands that are being aborted here anyway.
	ata_eh_set_pending(ap, false);
	for (unsigned tag = 0; tag < ATA_MAX_QUEUE; tag++) {
		ata_queued_cmd *qc = ata_qc_from_tag(ap, tag);
		// A null link matches every command on the port, which is how ata_port_abort uses this
		// function.
		if (qc && (!link || qc->dev->link == link)) {
			qc->flags |= ATA_QCFLAG_FAILED;
			ata_qc_complete(qc);
			nr_aborted++;
		}
	}
	// With nothing to abort, no failed command can bring the error thread in, so it has to be
	// asked for directly.
	if (!nr_aborted)
		ata_port_schedule_eh(ap);
	return nr_aborted;
}

// Only marks the port and quiets the controller through the optional hook. Commands in flight are
// left alone, and ata_port_freeze is the variant that aborts them too.
void __ata_port_freeze(ata_port *ap)
{
	WARN_ON(!ap->ops->error_handler);
	if (ap->ops->freeze)
		ap->ops->freeze(ap);
	ap->pflags |= ATA_PFLAG_FROZEN;
}

void ata_eh_scsidone(scsi_cmnd *) {}

void __ata_eh_qc_complete(ata_queued_cmd *qc)
{
	ata_port *ap = qc->ap;
	// Read before the completion below, since the command block has given up its tag afterwards
	// and must not be used to find the SCSI command.
	scsi_cmnd *scmd = qc->scsicmd;
	{
		guard<irqsave> g;
		// The empty callback replaces the normal one, so completing the block releases it without
		// reporting the command. The SCSI command is instead parked on eh_done_q, which
		// ata_scsi_port_error_handler flushes at its end.
		qc->scsidone = ata_eh_scsidone;
		__ata_qc_complete(qc);
		WARN_ON(ata_tag_valid(qc->tag));
	}
	scsi_eh_finish_cmd(scmd, &ap->eh_done_q);
}

void ata_eh_unload(ata_port *ap)
{
	ata_link *link;
	ata_device *dev;

	/* the next driver finds the link's power and speed settings as they were */
	ata_for_each_link(link, ap, PMP_FIRST) {
		// The mask keeps bits 4 to 11, speed and power management, and zeroes the low four, which
		// control device detection. A saved 0x301 is written back as 0x300.
		sata_scr_write(link, SCR_CONTROL, link->saved_scontrol & 0xff0);
		ata_for_each_dev(dev, link, ALL)
			ata_dev_disable(dev);
	}
	guard<irqsave> g;
	ata_port_freeze(ap);
	// The freeze above aborts commands and thereby sets PENDING again. Left set, it would make the
	// loop in ata_scsi_port_error_handler start another run on a port that is already unloaded.
	ap->pflags &= ~ATA_PFLAG_EH_PENDING;
	ap->pflags |= ATA_PFLAG_UNLOADED;
}

void __ata_ehi_pushv_desc(ata_eh_info *ehi, const char *fmt, va_list args)
{
	// vscnprintf returns the characters really stored, without the terminator, so desc_len stays
	// below ATA_EH_DESC_LEN and the remaining size is at least 1. With a buffer of 80 and desc_len
	// 78, one more character fits, and after that each call adds 0.
	ehi->desc_len += vscnprintf(ehi->desc + ehi->desc_len, ATA_EH_DESC_LEN - ehi->desc_len, fmt, args);
}

} // namespace

/* Requesting error handling. */

void ata_port_schedule_eh(ata_port *ap) { ap->ops->sched_eh(ap); }
EXPORT_SYMBOL_GPL(ata_port_schedule_eh);

void ata_std_sched_eh(ata_port *ap)
{
	WARN_ON(!ap->ops->error_handler);
	// A port still being set up ignores requests; __ata_port_probe clears the flag just before it
	// makes the first one.
	if (ap->pflags & ATA_PFLAG_INITIALIZING)
		return;
	ata_eh_set_pending(ap, true);
	scsi_schedule_eh(ap->scsi_host);
}
EXPORT_SYMBOL_GPL(ata_std_sched_eh);

void ata_std_end_eh(ata_port *ap) { ap->scsi_host->host_eh_scheduled = 0; }
EXPORT_SYMBOL(ata_std_end_eh);

void ata_qc_schedule_eh(ata_queued_cmd *qc)
{
	ata_port *ap = qc->ap;

	WARN_ON(!ap->ops->error_handler);
	// Set before ata_eh_set_pending, so that this command is no longer counted among those in
	// flight and the drain timer waits only for the others.
	qc->flags |= ATA_QCFLAG_FAILED;
	ata_eh_set_pending(ap, true);
	/* straight to the SCSI error path, not waiting for the command's timer */
	guard<irqsave> g;
	blk_abort_request(qc->scsicmd->request);
}

int ata_link_abort(ata_link *link) { return ata_do_link_abort(link->ap, link); }
EXPORT_SYMBOL_GPL(ata_link_abort);

int ata_port_abort(ata_port *ap) { return ata_do_link_abort(ap, nullptr); }
EXPORT_SYMBOL_GPL(ata_port_abort);

int ata_port_freeze(ata_port *ap)
{
	WARN_ON(!ap->ops->error_handler);
	// The controller is frozen before its commands are completed, so it is already quiet when
	// ata_port_abort takes them back.
	__ata_port_freeze(ap);
	return ata_port_abort(ap);
}
EXPORT_SYMBOL_GPL(ata_port_freeze);

void ata_eh_freeze_port(ata_port *ap)
{
	if (!ap->ops->error_handler)
		return;
	guard<irqsave> g;
	__ata_port_freeze(ap);
}
EXPORT_SYMBOL_GPL(ata_eh_freeze_port);

void ata_eh_thaw_port(ata_port *ap)
{
	if (!ap->ops->error_handler)
		return;
	guard<irqsave> g;
	ap->pflags &= ~ATA_PFLAG_FROZEN;
	if (ap->ops->thaw)
		ap->ops->thaw(ap);
}
EXPORT_SYMBOL_GPL(ata_eh_thaw_port);

// Fires while commands are draining before a run. If the count was 3 and is now 2, 2 is stored and
// the timer is set again; if it is still 2 next time, both commands are marked timed out and the
// port is frozen. At zero the timer is simply not rearmed.
void ata_eh_fastdrain_timerfn(unsigned long arg)
{
	ata_port *ap = reinterpret_cast<ata_port *>(arg);
	guard<irqsave> g;

	unsigned cnt = ata_eh_nr_in_flight(ap);
	if (!cnt)
		return;
	if (cnt == ap->fastdrain_cnt) {
		/* no progress: whatever is still out has timed out */
		for (unsigned tag = 0; tag < ATA_MAX_QUEUE - 1; tag++) {
			ata_queued_cmd *qc = ata_qc_from_tag(ap, tag);
			if (qc)
				qc->err_mask |= AC_ERR_TIMEOUT;
		}
		ata_port_freeze(ap);
	} else {
		ap->fastdrain_cnt = cnt;
		mod_timer(&ap->fastdrain_timer, jiffies + msecs_to_jiffies(ATA_EH_FASTDRAIN_INTERVAL));
	}
}

// Returns 1 if error handling was scheduled and 0 otherwise, including when the notification was
// passed on as a media change or the port lacks the feature.
int sata_async_notification(ata_port *ap)
{
	u32 sntf;
	ata_link *link;

	if (!(ap->flags & ATA_FLAG_AN))
		return 0;
	int rc = sata_scr_read(&ap->link, SCR_NOTIFICATION, &sntf);
	// Writing the value back acknowledges exactly the bits that were read; a bit set in the
	// meantime stays pending.
	if (rc == 0)
		sata_scr_write(&ap->link, SCR_NOTIFICATION, sntf);

	if (!sata_pmp_attached(ap) || rc) {
		if (!sata_pmp_attached(ap)) {
			ata_device *dev = ap->link.device;
			if (dev->class_ == ATA_DEV_ATAPI && (dev->flags & ATA_DFLAG_AN))
				ata_scsi_media_change_notify(dev);
			return 0;
		}
		// A port multiplier is attached but the register could not be read, so the reporting port
		// is unknown and error handling has to find out.
		ata_port_schedule_eh(ap);
		return 1;
	}

	ata_for_each_link(link, ap, EDGE) {
		// Bit n stands for the multiplier's port n: a value of 0x5 notifies the devices behind
		// ports 0 and 2.
		if (!(sntf & (1u << link->pmp)))
			continue;
		ata_device *dev = link->device;
		if (dev->class_ == ATA_DEV_ATAPI && (dev->flags & ATA_DFLAG_AN))
			ata_scsi_media_change_notify(dev);
	}
	/* the port multiplier's own port reported: let error handling see why */
	if (sntf & (1u << SATA_PMP_CTRL_PORT)) {
		ata_port_schedule_eh(ap);
		return 1;
	}
	return 0;
}
EXPORT_SYMBOL_GPL(sata_async_notification);

/* The SCSI side's entry. */

blk_eh_timer_return ata_scsi_timed_out(scsi_cmnd *cmd)
{
	// The SCSI host's private area holds a pointer to the port, not the port itself, hence the
	// double indirection.
	ata_port *ap = *static_cast<ata_port **>(shost_priv(cmd->device->host));

	if (ap->ops->error_handler)
		return BLK_EH_NOT_HANDLED;

	guard<irqsave> g;
	ata_queued_cmd *qc = ata_qc_from_tag(ap, ap->link.active_tag);
	// The command finished before its timer was dealt with, so there is nothing left to recover.
	if (!qc)
		return BLK_EH_HANDLED;
	WARN_ON(qc->scsicmd != cmd);
	qc->flags |= ATA_QCFLAG_EH_SCHEDULED;
	qc->err_mask |= AC_ERR_TIMEOUT;
	return BLK_EH_NOT_HANDLED;
}

void ata_scsi_error(Scsi_Host *host)
{
	ata_port *ap = *static_cast<ata_port **>(shost_priv(host));
	LIST_HEAD(eh_work_q);

	{
		guard<scsi_host_locked> g(host);
		// Moves the failed commands to a private list in one step under the host's lock, so the
		// rest can walk them without holding it.
		list_splice_init(&host->eh_cmd_q, &eh_work_q);
	}
	ata_scsi_cmd_error_handler(host, ap, &eh_work_q);
	ata_scsi_port_error_handler(host, ap);
	WARN_ON(host->host_failed || !list_empty(&eh_work_q));
}

void ata_scsi_cmd_error_handler(Scsi_Host *, ata_port *ap, list_head *eh_work_q)
{
	ata_sff_flush_pio_task(ap);
	if (!ap->ops->error_handler)
		return;

	guard<irqsave> g;
	// Gives the driver a chance to complete commands whose interrupt was missed, before the loop
	// below counts what is still active as timed out.
	if (ap->ops->lost_interrupt)
		ap->ops->lost_interrupt(ap);

	int nr_timedout = 0;
	scsi_cmnd *scmd, *tmp;
	list_for_each_entry_safe(scmd, tmp, eh_work_q, eh_entry) {
		ata_queued_cmd *qc = nullptr;
		for (unsigned tag = 0; tag < ATA_MAX_QUEUE; tag++) {
			ata_queued_cmd *q = __ata_qc_from_tag(ap, tag);
			// Looks at the raw blocks and tests ACTIVE itself, because commands already marked
			// FAILED must be found as well; they keep their own error and are not counted as
			// timeouts.
			if ((q->flags & ATA_QCFLAG_ACTIVE) && q->scsicmd == scmd) {
				qc = q;
				break;
			}
		}
		if (qc) {
			if (!(qc->flags & ATA_QCFLAG_FAILED)) {
				qc->err_mask |= AC_ERR_TIMEOUT;
				qc->flags |= ATA_QCFLAG_FAILED;
				nr_timedout++;
			}
		} else {
			/* completed normally after the timer fired: it succeeded */
			scmd->retries = scmd->allowed;
			scsi_eh_finish_cmd(scmd, &ap->eh_done_q);
		}
	}
	/* the controller's state can no longer be trusted */
	if (nr_timedout)
		__ata_port_freeze(ap);
	// Refills the budget once for each entry from the SCSI error thread. The loop in
	// ata_scsi_port_error_handler spends it, so repeated runs within one entry stay bounded.
	ap->eh_tries = ATA_EH_MAX_TRIES;
}
EXPORT_SYMBOL(ata_scsi_cmd_error_handler);

void ata_scsi_port_error_handler(Scsi_Host *, ata_port *ap)
{
	if (ap->ops->error_handler) {
		ata_eh_acquire(ap);
		for (;;) {
			// The drain timer must be stopped, and a running callback finished, before the link
			// contexts are rebuilt.
			del_timer_sync(&ap->fastdrain_timer);
			unsigned long flags = local_irq_save();
			ata_link *link;
			ata_for_each_link(link, ap, HOST_FIRST) {
				ata_eh_context *ehc = &link->eh_context;
				ata_device *dev;
				memset(ehc, 0, sizeof(*ehc));
				// Copying and clearing eh_info with interrupts off gives the run a fixed snapshot,
				// while new errors gather in eh_info for the next one. Since PENDING is cleared in
				// the same section, a later request sets it again and is noticed after the
				// handler.
				ehc->i = link->eh_info;
				memset(&link->eh_info, 0, sizeof(link->eh_info));
				ata_for_each_dev(dev, link, ENABLED) {
					unsigned devno = dev->devno;
					ehc->saved_xfer_mode[devno] = dev->xfer_mode;
					// The bit is recorded only when NCQ is set and neither PIO nor NCQ_OFF is,
					// that is, when queuing was really in use.
					if ((dev->flags & (ATA_DFLAG_NCQ | ATA_DFLAG_PIO | ATA_DFLAG_NCQ_OFF)) == ATA_DFLAG_NCQ)
						ehc->saved_ncq_enabled |= 1u << devno;
				}
			}
			ap->pflags |= ATA_PFLAG_EH_IN_PROGRESS;
			ap->pflags &= ~ATA_PFLAG_EH_PENDING;
			ap->excl_link = nullptr;
			local_irq_restore(flags);

			if (!(ap->pflags & (ATA_PFLAG_UNLOADING | ATA_PFLAG_SUSPENDED))) {
				ap->ops->error_handler(ap);
			} else {
				if ((ap->pflags & ATA_PFLAG_UNLOADING) && !(ap->pflags & ATA_PFLAG_UNLOADED))
					ata_eh_unload(ap);
				ata_eh_finish(ap);
			}

			flags = local_irq_save();
			// This test and end_eh share one section with interrupts off. If a request could
			// arrive between them, ata_std_end_eh would wipe host_eh_scheduled and the request
			// would be lost.
			if (ap->pflags & ATA_PFLAG_EH_PENDING) {
				// With a budget of 3 the counter goes 3, 2, 1 and the handler runs again twice;
				// the third run brings it to 0 and the loop gives up.
				if (--ap->eh_tries > 0) {
					local_irq_restore(flags);
					continue;
				}
				ata_port_err(ap, "EH pending after %d tries, giving up\n", ATA_EH_MAX_TRIES);
				ap->pflags &= ~ATA_PFLAG_EH_PENDING;
			}
			ata_for_each_link(link, ap, HOST_FIRST)
				memset(&link->eh_info, 0, sizeof(link->eh_info));
			/* errors arriving from here on schedule a new run */
			ap->ops->end_eh(ap);
			local_irq_restore(flags);
			break;
		}
		ata_eh_release(ap);
	} else {
		WARN_ON(!ata_qc_from_tag(ap, ap->link.active_tag));
		if (ap->ops->eng_timeout)
			ap->ops->eng_timeout(ap);
	}

	scsi_eh_flush_done_q(&ap->eh_done_q);

	guard<irqsave> g;
	// While the port is loading, async_port_probe scans for devices itself once the wait ends, so
	// the hotplug task is scheduled only on later runs.
	if (ap->pflags & ATA_PFLAG_LOADING)
		ap->pflags &= ~ATA_PFLAG_LOADING;
	else if (ap->pflags & ATA_PFLAG_SCSI_HOTPLUG)
		schedule_delayed_work(&ap->hotplug_task, 0);
	if (ap->pflags & ATA_PFLAG_RECOVERED)
		ata_port_info(ap, "EH complete\n");
	// EH_IN_PROGRESS has to be cleared before the wake-up, because ata_port_wait_eh tests it again
	// and would go back to sleep.
	ap->pflags &= ~(ATA_PFLAG_SCSI_HOTPLUG | ATA_PFLAG_RECOVERED | ATA_PFLAG_EH_IN_PROGRESS);
	wake_up_all(&ap->eh_wait_q);
}
EXPORT_SYMBOL(ata_scsi_port_error_handler);

void ata_port_wait_eh(ata_port *ap)
{
	DEFINE_WAIT(wait);
retry:
	unsigned long flags = local_irq_save();
	while (ap->pflags & (ATA_PFLAG_EH_PENDING | ATA_PFLAG_EH_IN_PROGRESS)) {
		// The task is queued before interrupts come back on, so a wake-up between the test and
		// schedule() is not missed.
		prepare_to_wait(&ap->eh_wait_q, &wait, TASK_UNINTERRUPTIBLE);
		local_irq_restore(flags);
		schedule();
		flags = local_irq_save();
	}
	finish_wait(&ap->eh_wait_q, &wait);
	local_irq_restore(flags);

	// The port's flags clear before the SCSI error thread has left recovery, so that state is
	// polled every 10 ms and the flags are checked again each time.
	if (scsi_host_in_recovery(ap->scsi_host)) {
		msleep(10);
		goto retry;
	}
}
EXPORT_SYMBOL_GPL(ata_port_wait_eh);

void ata_eh_acquire(ata_port *ap)
{
	// The mutex belongs to the host, so its ports run error handling one at a time.
	mutex_lock(&ap->host->eh_mutex);
	WARN_ON_ONCE(ap->host->eh_owner);
	ap->host->eh_owner = current;
}

void ata_eh_release(ata_port *ap)
{
	WARN_ON_ONCE(ap->host->eh_owner != current);
	// Cleared while the mutex is still held, since the next owner warns if it finds a value here.
	ap->host->eh_owner = nullptr;
	mutex_unlock(&ap->host->eh_mutex);
}

/* The standard handler. */

void ata_do_eh(ata_port *ap, ata_prereset_fn_t prereset, ata_reset_fn_t softreset, ata_reset_fn_t hardreset,
	       ata_postreset_fn_t postreset)
{
	ata_device *dev;

	ata_eh_autopsy(ap);
	ata_eh_report(ap);
	int rc = ata_eh_recover(ap, prereset, softreset, hardreset, postreset, nullptr);
	if (rc)
		ata_for_each_dev(dev, &ap->link, ALL)
			ata_dev_disable(dev);
	// Runs even when recovery failed and the devices were disabled, as this is where the failed
	// commands are given back.
	ata_eh_finish(ap);
}
EXPORT_SYMBOL_GPL(ata_do_eh);

void ata_std_error_handler(ata_port *ap)
{
	ata_port_operations *ops = ap->ops;
	ata_reset_fn_t hardreset = ops->hardreset;

	/* a standard COMRESET needs the link's registers */
	if (hardreset == sata_std_hardreset && !sata_scr_valid(&ap->link))
		hardreset = nullptr;
	ata_do_eh(ap, ops->prereset, ops->softreset, hardreset, ops->postreset);
}
EXPORT_SYMBOL_GPL(ata_std_error_handler);

/* Handing back. */

void ata_eh_qc_complete(ata_queued_cmd *qc)
{
	scsi_cmnd *scmd = qc->scsicmd;
	// Using up the retries makes the SCSI layer finish the command with its result instead of
	// issuing it again.
	scmd->retries = scmd->allowed;
	__ata_eh_qc_complete(qc);
}
EXPORT_SYMBOL(ata_eh_qc_complete);

void ata_eh_qc_retry(ata_queued_cmd *qc)
{
	scsi_cmnd *scmd = qc->scsicmd;
	/* a command that failed only because of others keeps its retry */
	if (!qc->err_mask && scmd->retries)
		scmd->retries--;
	__ata_eh_qc_complete(qc);
}
EXPORT_SYMBOL(ata_eh_qc_retry);

void ata_eh_finish(ata_port *ap)
{
	for (unsigned tag = 0; tag < ATA_MAX_QUEUE; tag++) {
		ata_queued_cmd *qc = __ata_qc_from_tag(ap, tag);
		if (!(qc->flags & ATA_QCFLAG_FAILED))
			continue;
		if (qc->err_mask) {
			if (qc->flags & ATA_QCFLAG_RETRY)
				ata_eh_qc_retry(qc);
			else
				ata_eh_qc_complete(qc);
		} else if (qc->flags & ATA_QCFLAG_SENSE_VALID) {
			ata_eh_qc_complete(qc);
		} else {
			// Neither an error nor sense data belongs to this command, so the registers captured
			// for it are cleared before the retry.
			memset(&qc->result_tf, 0, sizeof(qc->result_tf));
			ata_eh_qc_retry(qc);
		}
	}
	WARN_ON(ap->nr_active_links);
	ap->nr_active_links = 0;
}

/* Action bookkeeping. */

void ata_eh_clear_action(ata_link *link, ata_device *dev, ata_eh_info *ehi, unsigned action)
{
	ata_device *tdev;

	if (!dev) {
		ehi->action &= ~action;
		ata_for_each_dev(tdev, link, ALL)
			ehi->dev_action[tdev->devno] &= ~action;
		return;
	}
	WARN_ON(!(action & ATA_EH_PERDEV_MASK));
	/* a link-wide request becomes one per device, then this device's is dropped */
	if (ehi->action & action) {
		// With the action asked link-wide and two devices, clearing it for device 0 first gives it
		// to both, then empties the link's bit and finally device 0's, so device 1 still gets it.
		ata_for_each_dev(tdev, link, ALL)
			ehi->dev_action[tdev->devno] |= ehi->action & action;
		ehi->action &= ~action;
	}
	ehi->dev_action[dev->devno] &= ~action;
}

void ata_eh_about_to_do(ata_link *link, ata_device *dev, unsigned action)
{
	ata_port *ap = link->ap;
	ata_eh_context *ehc = &link->eh_context;
	guard<irqsave> g;

	// Clears the request in eh_info before the action starts, so one arriving while it runs
	// survives for the next run. ata_eh_done later clears the copy in eh_context, which this run
	// works from.
	ata_eh_clear_action(link, dev, &link->eh_info, action);
	if (!(ehc->i.flags & ATA_EHI_QUIET) && link != ap->slave_link)
		ap->pflags |= ATA_PFLAG_RECOVERED;
}

void ata_eh_done(ata_link *link, ata_device *dev, unsigned action)
{
	ata_eh_clear_action(link, dev, &link->eh_context.i, action);
}

/* Descriptions. */

void __ata_ehi_push_desc(ata_eh_info *ehi, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	__ata_ehi_pushv_desc(ehi, fmt, args);
	va_end(args);
}
EXPORT_SYMBOL_GPL(__ata_ehi_push_desc);

void ata_ehi_push_desc(ata_eh_info *ehi, const char *fmt, ...)
{
	va_list args;
	if (ehi->desc_len)
		__ata_ehi_push_desc(ehi, ", ");
	va_start(args, fmt);
	__ata_ehi_pushv_desc(ehi, fmt, args);
	va_end(args);
}
EXPORT_SYMBOL_GPL(ata_ehi_push_desc);

void ata_ehi_clear_desc(ata_eh_info *ehi)
{
	ehi->desc[0] = '\0';
	ehi->desc_len = 0;
}
EXPORT_SYMBOL_GPL(ata_ehi_clear_desc);

void ata_port_desc(ata_port *ap, const char *fmt, ...)
{
	va_list args;

	// Until registration the host link's error description doubles as the port's boot-time text;
	// ata_host_register prints it and empties it.
	WARN_ON(!(ap->pflags & ATA_PFLAG_INITIALIZING));
	if (ap->link.eh_info.desc_len)
		__ata_ehi_push_desc(&ap->link.eh_info, " ");
	va_start(args, fmt);
	__ata_ehi_pushv_desc(&ap->link.eh_info, fmt, args);
	va_end(args);
}
EXPORT_SYMBOL_GPL(ata_port_desc);

void ata_port_pbar_desc(ata_port *ap, int bar, long long offset, const char *name)
{
	pci_dev *pdev = to_pci_dev(ap->host->dev);
	unsigned long long start = pci_resource_start(pdev, bar);
	unsigned long long len = pci_resource_len(pdev, bar);
	const char *type = "";

	if (pci_resource_flags(pdev, bar) & IORESOURCE_MEM)
		type = "m";
	else if (pci_resource_flags(pdev, bar) & IORESOURCE_IO)
		type = "i";
	// For a region at 0xfebf0000 of 2048 bytes, a negative offset yields "name m2048@0xfebf0000",
	// and an offset of 0x100 yields "name 0xfebf0100".
	if (offset < 0)
		ata_port_desc(ap, "%s %s%llu@0x%llx", name, type, len, start);
	else
		ata_port_desc(ap, "%s 0x%llx", name, start + (unsigned long long)offset);
}
EXPORT_SYMBOL_GPL(ata_port_pbar_desc);

/* Internal-command timeouts. */

unsigned long ata_internal_cmd_timeout(ata_device *dev, u8 cmd)
{
	int ent = ata_lookup_timeout_table(cmd);
	if (ent < 0)
		return ATA_INTERNAL_CMD_TIMEOUT_DEFAULT;
	// The index lives in the link's error context, which is zeroed at the start of each run, so
	// escalation begins again from the first timeout.
	int idx = dev->link->eh_context.cmd_timeout_idx[dev->devno][ent];
	return ata_eh_cmd_timeout_table[ent].timeouts[idx];
}

void ata_internal_cmd_timed_out(ata_device *dev, u8 cmd)
{
	int ent = ata_lookup_timeout_table(cmd);
	if (ent < 0)
		return;
	// A reference, so the step below is kept for the next command of the class. For a flush the
	// timeouts go 15000, 15000, 30000, and further expiries stay at 30000 because the next entry
	// is EH_END.
	int &idx = dev->link->eh_context.cmd_timeout_idx[dev->devno][ent];
	if (ata_eh_cmd_timeout_table[ent].timeouts[idx + 1] != EH_END)
		idx++;
}
