/*
 * Command issue on taskfile controllers and the host state machine that
 * follows the device through a command: taskfile written, first PIO block
 * or CDB, data blocks on DRQ, final status. The machine is driven by the
 * port's interrupt or, for polled commands and for the steps the
 * interrupt never announces (a PIO write's first block, a CDB of a device
 * that raises no interrupt for it), by the port's polling task on the
 * "ata_sff" workqueue.
 *
 * States: issue sets first, data or last; first moves to data or last,
 * data to last; any state may go to error; last and error end in idle with
 * the command completed. A state-machine violation (AC_ERR_HSM) freezes
 * the port so that error handling resets it.
 */
#include <qarno/bootmem.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/libata.h>
#include <qarno/mm.h>
#include <qarno/page-flags.h>
#include <qarno/printk.h>
#include <qarno/scatterlist.h>
#include <qarno/workqueue.h>

#include <asm/cacheflush.h>

#include "libata-sff.h"

workqueue *ata_sff_wq;
EXPORT_SYMBOL(ata_sff_wq);

static bool is_multi_taskfile(const ata_taskfile *tf)
{
	return tf->command == ATA_CMD_READ_MULTI || tf->command == ATA_CMD_WRITE_MULTI ||
	       tf->command == ATA_CMD_READ_MULTI_EXT || tf->command == ATA_CMD_WRITE_MULTI_EXT ||
	       tf->command == ATA_CMD_WRITE_MULTI_FUA_EXT;
}

static void ata_pio_sector(ata_queued_cmd *qc)
{
	ata_port *ap = qc->ap;
	bool do_write = qc->tf.flags & ATA_TFLAG_WRITE;

	if (qc->curbytes == qc->nbytes - qc->sect_size)
		ap->hsm_task_state = HSM_ST_LAST;

	scatterlist *sg = qc->cursg;
	unsigned long ofs = sg->offset + qc->cursg_ofs;
	page *pg = sg_page(sg) + (ofs >> PAGE_SHIFT);
	ofs &= PAGE_SIZE - 1;
	unsigned char *buf = static_cast<unsigned char *>(page_address(pg)) + ofs;

	ap->ops->sff_data_xfer(qc->dev, buf, qc->sect_size, do_write);
	if (!do_write && !PageSlab(pg))
		__flush_dcache_page(pg);

	qc->curbytes += qc->sect_size;
	qc->cursg_ofs += qc->sect_size;
	if (qc->cursg_ofs == qc->cursg->length) {
		qc->cursg = sg_next(qc->cursg);
		qc->cursg_ofs = 0;
	}
}

static void ata_pio_sectors(ata_queued_cmd *qc)
{
	if (is_multi_taskfile(&qc->tf)) {
		WARN_ON_ONCE(qc->dev->multi_count == 0);
		unsigned nsect = (qc->nbytes - qc->curbytes) / qc->sect_size;
		if (nsect > qc->dev->multi_count)
			nsect = qc->dev->multi_count;
		while (nsect--)
			ata_pio_sector(qc);
	} else {
		ata_pio_sector(qc);
	}
	ata_sff_altstatus(qc->ap, nullptr);
}

static void atapi_send_cdb(ata_port *ap, ata_queued_cmd *qc)
{
	WARN_ON_ONCE(qc->dev->cdb_len < 12);
	ap->ops->sff_data_xfer(qc->dev, qc->cdb, qc->dev->cdb_len, 1);
	ata_sff_altstatus(ap, nullptr);
	switch (qc->tf.protocol) {
	case ATAPI_PROT_PIO:
		ap->hsm_task_state = HSM_ST;
		break;
	case ATAPI_PROT_NODATA:
		ap->hsm_task_state = HSM_ST_LAST;
		break;
	case ATAPI_PROT_DMA:
		ap->hsm_task_state = HSM_ST_LAST;
		ap->ops->bmdma_start(qc);
		break;
	}
}

/* Moves one DRQ's worth of an ATAPI transfer; 0, or -1 after a violation. */
static int __atapi_pio_bytes(ata_queued_cmd *qc, unsigned bytes)
{
	ata_port *ap = qc->ap;
	ata_eh_info *ehi = &qc->dev->link->eh_info;
	int rw = (qc->tf.flags & ATA_TFLAG_WRITE) ? 1 : 0;

	while (bytes) {
		scatterlist *sg = qc->cursg;
		if (!sg) {
			ata_ehi_push_desc(ehi, "unexpected or too much trailing data buf=%u cur=%u bytes=%u",
					  qc->nbytes, qc->curbytes, bytes);
			return -1;
		}
		unsigned long ofs = sg->offset + qc->cursg_ofs;
		page *pg = sg_page(sg) + (ofs >> PAGE_SHIFT);
		ofs &= PAGE_SIZE - 1;

		unsigned count = sg->length - qc->cursg_ofs;
		if (count > bytes)
			count = bytes;
		if (count > PAGE_SIZE - ofs)
			count = PAGE_SIZE - ofs;

		unsigned char *buf = static_cast<unsigned char *>(page_address(pg)) + ofs;
		unsigned consumed = ap->ops->sff_data_xfer(qc->dev, buf, count, rw);
		bytes -= consumed < bytes ? consumed : bytes;
		qc->curbytes += count;
		qc->cursg_ofs += count;
		if (qc->cursg_ofs == sg->length) {
			qc->cursg = sg_next(qc->cursg);
			qc->cursg_ofs = 0;
		}
	}
	return 0;
}

static void atapi_pio_bytes(ata_queued_cmd *qc)
{
	ata_port *ap = qc->ap;
	ata_eh_info *ehi = &qc->dev->link->eh_info;
	int i_write = (qc->tf.flags & ATA_TFLAG_WRITE) ? 1 : 0;

	ap->ops->sff_tf_read(ap, &qc->result_tf);
	unsigned ireason = qc->result_tf.nsect;
	unsigned bytes = (qc->result_tf.lbah << 8) | qc->result_tf.lbam;

	/* reason bit 1 clear: the device expects data from the host */
	int do_write = (ireason & 0x2) ? 0 : 1;
	if ((ireason & 0x1) || do_write != i_write || bytes == 0) {
		ata_ehi_push_desc(ehi, "ATAPI check failed (ireason=0x%x bytes=%u)", ireason, bytes);
		goto err;
	}
	if (__atapi_pio_bytes(qc, bytes))
		goto err;
	ata_sff_altstatus(ap, nullptr);
	return;
err:
	qc->err_mask |= AC_ERR_HSM;
	ap->hsm_task_state = HSM_ST_ERR;
}

static bool ata_hsm_ok_in_wq(ata_port *ap, ata_queued_cmd *qc)
{
	if (qc->tf.flags & ATA_TFLAG_POLLING)
		return true;
	if (ap->hsm_task_state == HSM_ST_FIRST) {
		if (qc->tf.protocol == ATA_PROT_PIO && (qc->tf.flags & ATA_TFLAG_WRITE))
			return true;
		if (ata_is_atapi(qc->tf.protocol) && !(qc->dev->flags & ATA_DFLAG_CDB_INTR))
			return true;
	}
	return false;
}

static void ata_hsm_qc_complete(ata_queued_cmd *qc, int in_wq)
{
	ata_port *ap = qc->ap;

	if (ap->ops->error_handler) {
		if (in_wq) {
			guard<irqsave> g;
			/* error handling may have taken the command meanwhile */
			qc = ata_qc_from_tag(ap, qc->tag);
			if (qc) {
				if (!(qc->err_mask & AC_ERR_HSM)) {
					ata_sff_irq_on(ap);
					ata_qc_complete(qc);
				} else {
					ata_port_freeze(ap);
				}
			}
		} else {
			if (!(qc->err_mask & AC_ERR_HSM))
				ata_qc_complete(qc);
			else
				ata_port_freeze(ap);
		}
	} else if (in_wq) {
		guard<irqsave> g;
		ata_sff_irq_on(ap);
		ata_qc_complete(qc);
	} else {
		ata_qc_complete(qc);
	}
}

int ata_sff_hsm_move(ata_port *ap, ata_queued_cmd *qc, u8 status, int in_wq)
{
	ata_link *link = qc->dev->link;
	ata_eh_info *ehi = &link->eh_info;
	int poll_next;

	WARN_ON_ONCE(!(qc->flags & ATA_QCFLAG_ACTIVE));
	/* the steps the task takes and those the interrupt takes never mix */
	WARN_ON_ONCE(in_wq != (int)ata_hsm_ok_in_wq(ap, qc));

fsm_start:
	switch (ap->hsm_task_state) {
	case HSM_ST_FIRST:
		poll_next = (qc->tf.flags & ATA_TFLAG_POLLING) ? 1 : 0;
		if (!(status & ATA_DRQ)) {
			if (status & (ATA_ERR | ATA_DF)) {
				qc->err_mask |= AC_ERR_DEV;
			} else {
				ata_ehi_push_desc(ehi, "ST_FIRST: !(DRQ|ERR|DF)");
				qc->err_mask |= AC_ERR_HSM;
			}
			ap->hsm_task_state = HSM_ST_ERR;
			goto fsm_start;
		}
		if ((status & (ATA_ERR | ATA_DF)) && !(qc->dev->horkage & ATA_HORKAGE_STUCK_ERR)) {
			ata_ehi_push_desc(ehi, "ST_FIRST: DRQ=1 with device error, dev_stat 0x%X", status);
			qc->err_mask |= AC_ERR_HSM;
			ap->hsm_task_state = HSM_ST_ERR;
			goto fsm_start;
		}
		{
			unsigned long flags = 0;
			/* the interrupt handler must not see a half-made transition */
			if (in_wq)
				flags = local_irq_save();
			if (qc->tf.protocol == ATA_PROT_PIO) {
				ap->hsm_task_state = HSM_ST;
				ata_pio_sectors(qc);
			} else {
				atapi_send_cdb(ap, qc);
			}
			if (in_wq)
				local_irq_restore(flags);
		}
		return poll_next;

	case HSM_ST:
		if (qc->tf.protocol == ATAPI_PROT_PIO) {
			if (!(status & ATA_DRQ)) {
				ap->hsm_task_state = HSM_ST_LAST;
				goto fsm_start;
			}
			if (status & (ATA_ERR | ATA_DF)) {
				ata_ehi_push_desc(ehi, "ST-ATAPI: DRQ=1 with device error, dev_stat 0x%X", status);
				qc->err_mask |= AC_ERR_HSM;
				ap->hsm_task_state = HSM_ST_ERR;
				goto fsm_start;
			}
			atapi_pio_bytes(qc);
			if (ap->hsm_task_state == HSM_ST_ERR)
				goto fsm_start;
			return 1;
		}
		if (!(status & ATA_DRQ)) {
			if (status & (ATA_ERR | ATA_DF)) {
				qc->err_mask |= AC_ERR_DEV;
				if (qc->dev->horkage & ATA_HORKAGE_DIAGNOSTIC)
					qc->err_mask |= AC_ERR_NODEV_HINT;
			} else {
				ata_ehi_push_desc(ehi, "ST-ATA: DRQ=0 without device error, dev_stat 0x%X", status);
				qc->err_mask |= AC_ERR_HSM | AC_ERR_NODEV_HINT;
			}
			ap->hsm_task_state = HSM_ST_ERR;
			goto fsm_start;
		}
		if (status & (ATA_ERR | ATA_DF)) {
			qc->err_mask |= AC_ERR_DEV;
			if (!(qc->tf.flags & ATA_TFLAG_WRITE)) {
				/* one block is taken and thrown away */
				ata_pio_sectors(qc);
				status = ata_sff_wait_idle(ap);
			}
			if (status & (ATA_BUSY | ATA_DRQ)) {
				ata_ehi_push_desc(ehi, "ST-ATA: BUSY|DRQ persists on ERR|DF, dev_stat 0x%X", status);
				qc->err_mask |= AC_ERR_HSM;
			}
			/* a controller whose status sticks at 0x7F without a device */
			if (status == 0x7f)
				qc->err_mask |= AC_ERR_NODEV_HINT;
			ap->hsm_task_state = HSM_ST_ERR;
			goto fsm_start;
		}
		ata_pio_sectors(qc);
		if (ap->hsm_task_state == HSM_ST_LAST && !(qc->tf.flags & ATA_TFLAG_WRITE)) {
			status = ata_sff_wait_idle(ap);
			goto fsm_start;
		}
		return 1;

	case HSM_ST_LAST:
		if ((status & (ATA_BUSY | ATA_DRDY | ATA_DF | ATA_DRQ | ATA_ERR)) != ATA_DRDY) {
			if (status & (ATA_BUSY | ATA_DRQ))
				qc->err_mask |= AC_ERR_HSM;
			else if (status & (ATA_ERR | ATA_DF))
				qc->err_mask |= AC_ERR_DEV;
			else
				qc->err_mask |= AC_ERR_OTHER;
			ap->hsm_task_state = HSM_ST_ERR;
			goto fsm_start;
		}
		WARN_ON_ONCE(qc->err_mask & (AC_ERR_DEV | AC_ERR_HSM));
		ap->hsm_task_state = HSM_ST_IDLE;
		ata_hsm_qc_complete(qc, in_wq);
		return 0;

	case HSM_ST_ERR:
		ap->hsm_task_state = HSM_ST_IDLE;
		ata_hsm_qc_complete(qc, in_wq);
		return 0;

	default:
		WARN_ON_ONCE(1);
		return 0;
	}
}
EXPORT_SYMBOL(ata_sff_hsm_move);

void ata_sff_queue_work(work_item *work) { queue_work(ata_sff_wq, work); }
EXPORT_SYMBOL(ata_sff_queue_work);

void ata_sff_queue_delayed_work(delayed_work *dwork, unsigned long delay)
{
	queue_delayed_work(ata_sff_wq, dwork, delay);
}
EXPORT_SYMBOL(ata_sff_queue_delayed_work);

void ata_sff_queue_pio_task(ata_link *link, unsigned long delay)
{
	ata_port *ap = link->ap;
	WARN_ON(ap->sff_pio_task_link && ap->sff_pio_task_link != link);
	ap->sff_pio_task_link = link;
	/* refused quietly while a flush is in progress */
	ata_sff_queue_delayed_work(&ap->sff_pio_task, msecs_to_jiffies(delay));
}
EXPORT_SYMBOL(ata_sff_queue_pio_task);

void ata_sff_flush_pio_task(ata_port *ap)
{
	cancel_delayed_work_sync(&ap->sff_pio_task);
	ap->hsm_task_state = HSM_ST_IDLE;
	ap->sff_pio_task_link = nullptr;
	if (ap->msg_enable & ATA_MSG_CTL)
		ata_port_dbg(ap, "%s: EXIT\n", __func__);
}
EXPORT_SYMBOL(ata_sff_flush_pio_task);

static void ata_sff_pio_task(work_item *work)
{
	ata_port *ap = container_of(to_delayed_work(work), ata_port, sff_pio_task);
	ata_link *link = ap->sff_pio_task_link;

	BUG_ON(!link);
	ata_queued_cmd *qc = ata_qc_from_tag(ap, link->active_tag);
	if (!qc) {
		/* error handling took it after a timeout */
		ap->sff_pio_task_link = nullptr;
		return;
	}

	for (;;) {
		WARN_ON_ONCE(ap->hsm_task_state == HSM_ST_IDLE);
		u8 status = ata_sff_busy_wait(ap, ATA_BUSY, 5);
		if (status & ATA_BUSY) {
			ata_msleep(ap, 2);
			status = ata_sff_busy_wait(ap, ATA_BUSY, 10);
			if (status & ATA_BUSY) {
				ata_sff_queue_pio_task(link, 16);
				return;
			}
		}
		/* a completion may issue the next command and queue the task again */
		ap->sff_pio_task_link = nullptr;
		if (!ata_sff_hsm_move(ap, qc, status, 1))
			return;
	}
}

void ata_sff_port_init(ata_port *ap)
{
	INIT_DELAYED_WORK(&ap->sff_pio_task, ata_sff_pio_task);
	ap->ctl = ATA_DEVCTL_OBS;
	ap->last_ctl = 0xff;
}
EXPORT_SYMBOL(ata_sff_port_init);

int ata_sff_init()
{
	ata_sff_wq = alloc_workqueue("ata_sff", WQ_MEM_RECLAIM, WQ_MAX_ACTIVE);
	return ata_sff_wq ? 0 : -ENOMEM;
}

void ata_sff_exit() { destroy_workqueue(ata_sff_wq); }

unsigned ata_sff_qc_issue(ata_queued_cmd *qc)
{
	ata_port *ap = qc->ap;
	ata_link *link = qc->dev->link;

	if (ap->flags & ATA_FLAG_PIO_POLLING)
		qc->tf.flags |= ATA_TFLAG_POLLING;
	ata_dev_select(ap, qc->dev->devno, true);

	bool polling = qc->tf.flags & ATA_TFLAG_POLLING;
	switch (qc->tf.protocol) {
	case ATA_PROT_NODATA:
	case ATA_PROT_PIO:
	case ATAPI_PROT_NODATA:
	case ATAPI_PROT_PIO:
		if (polling)
			qc->tf.ctl |= ATA_NIEN;
		ap->ops->sff_tf_load(ap, &qc->tf);
		ap->ops->sff_exec_command(ap, &qc->tf);
		break;
	default:
		WARN_ON_ONCE(1);
		return AC_ERR_SYSTEM;
	}

	switch (qc->tf.protocol) {
	case ATA_PROT_NODATA:
		ap->hsm_task_state = HSM_ST_LAST;
		if (polling)
			ata_sff_queue_pio_task(link, 0);
		break;
	case ATA_PROT_PIO:
		if (qc->tf.flags & ATA_TFLAG_WRITE) {
			/* the first block is always sent by the task */
			ap->hsm_task_state = HSM_ST_FIRST;
			ata_sff_queue_pio_task(link, 0);
		} else {
			ap->hsm_task_state = HSM_ST;
			if (polling)
				ata_sff_queue_pio_task(link, 0);
		}
		break;
	default:
		ap->hsm_task_state = HSM_ST_FIRST;
		if (!(qc->dev->flags & ATA_DFLAG_CDB_INTR) || polling)
			ata_sff_queue_pio_task(link, 0);
		break;
	}
	return 0;
}
EXPORT_SYMBOL(ata_sff_qc_issue);

unsigned __ata_sff_port_intr(ata_port *ap, ata_queued_cmd *qc, bool hsmv_on_idle)
{
	u8 status;

	switch (ap->hsm_task_state) {
	case HSM_ST_FIRST:
		if (!(qc->dev->flags & ATA_DFLAG_CDB_INTR))
			goto idle_irq;
		break;
	case HSM_ST_IDLE:
		goto idle_irq;
	default:
		break;
	}

	/* the alternate status first, so another port's interrupt is left pending */
	if (!ata_sff_altstatus(ap, &status) || !(status & ATA_BUSY))
		status = ap->ops->sff_check_status(ap);
	if (status & ATA_BUSY) {
		if (!hsmv_on_idle)
			goto idle_irq;
		qc->err_mask |= AC_ERR_HSM;
		ap->hsm_task_state = HSM_ST_ERR;
	}
	if (ap->ops->sff_irq_clear)
		ap->ops->sff_irq_clear(ap);
	ata_sff_hsm_move(ap, qc, status, 0);
	return 1;

idle_irq:
	ap->stats.idle_irq++;
	return 0;
}

unsigned ata_sff_port_intr(ata_port *ap, ata_queued_cmd *qc) { return __ata_sff_port_intr(ap, qc, false); }
EXPORT_SYMBOL(ata_sff_port_intr);

irqreturn_t __ata_sff_interrupt(int, void *dev_instance, unsigned (*port_intr)(ata_port *, ata_queued_cmd *))
{
	ata_host *host = static_cast<ata_host *>(dev_instance);
	bool retried = false;
	unsigned handled, idle, polling;
	guard<irqsave> g;

retry:
	handled = idle = polling = 0;
	for (unsigned i = 0; i < host->n_ports; i++) {
		ata_port *ap = host->ports[i];
		ata_queued_cmd *qc = ata_qc_from_tag(ap, ap->link.active_tag);
		if (qc) {
			if (!(qc->tf.flags & ATA_TFLAG_POLLING))
				handled |= port_intr(ap, qc);
			else
				polling |= 1u << i;
		} else {
			idle |= 1u << i;
		}
	}

	if (!handled && !retried) {
		bool retry = false;
		for (unsigned i = 0; i < host->n_ports; i++) {
			ata_port *ap = host->ports[i];
			if (polling & (1u << i))
				continue;
			if (!ap->ops->sff_irq_check || !ap->ops->sff_irq_check(ap))
				continue;
			if (idle & (1u << i)) {
				ap->ops->sff_check_status(ap);
				if (ap->ops->sff_irq_clear)
					ap->ops->sff_irq_clear(ap);
			} else if (!(ap->ops->sff_check_status(ap) & ATA_BUSY)) {
				retry = true;
			}
		}
		if (retry) {
			retried = true;
			goto retry;
		}
	}
	return handled ? IRQ_HANDLED : IRQ_NONE;
}

irqreturn_t ata_sff_interrupt(int irq, void *dev_instance)
{
	return __ata_sff_interrupt(irq, dev_instance, ata_sff_port_intr);
}
EXPORT_SYMBOL(ata_sff_interrupt);

void ata_sff_lost_interrupt(ata_port *ap)
{
	ata_queued_cmd *qc = ata_qc_from_tag(ap, ap->link.active_tag);
	if (!qc || (qc->tf.flags & ATA_TFLAG_POLLING))
		return;
	u8 status = 0;
	ata_sff_altstatus(ap, &status);
	if (status & ATA_BUSY)
		return;
	ata_port_warn(ap, "lost interrupt (Status 0x%x)\n", status);
	ata_sff_port_intr(ap, qc);
}
EXPORT_SYMBOL(ata_sff_lost_interrupt);
