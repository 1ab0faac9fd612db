/*
 * The SFF-8038i bus-master DMA engine beside the taskfile registers: a
 * per-channel register block (command, status, table address) that walks a
 * table of physical region descriptors. The table is built in qc_prep,
 * published to the engine by the barrier in bmdma_setup, and the engine is
 * started and stopped under the host lock, or the port lock in error
 * handling.
 */
#include <qarno/bug.h>
#include <qarno/dma-mapping.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/guard.h>
#include <qarno/io.h>
#include <qarno/irqflags.h>
#include <qarno/libata.h>
#include <qarno/scatterlist.h>

#include "libata-sff.h"

const ata_port_operations ata_bmdma_port_ops = {
	.qc_prep = ata_bmdma_qc_prep,
	.qc_issue = ata_bmdma_qc_issue,
	.error_handler = ata_bmdma_error_handler,
	.post_internal_cmd = ata_bmdma_post_internal_cmd,
	.port_start = ata_bmdma_port_start,
	.sff_irq_clear = ata_bmdma_irq_clear,
	.bmdma_setup = ata_bmdma_setup,
	.bmdma_start = ata_bmdma_start,
	.bmdma_stop = ata_bmdma_stop,
	.bmdma_status = ata_bmdma_status,
	.inherits = &ata_sff_port_ops,
};
EXPORT_SYMBOL(ata_bmdma_port_ops);

const ata_port_operations ata_bmdma32_port_ops = {
	.port_start = ata_bmdma_port_start32,
	.sff_data_xfer = ata_sff_data_xfer32,
	.inherits = &ata_bmdma_port_ops,
};
EXPORT_SYMBOL(ata_bmdma32_port_ops);

static void *bmdma_reg(ata_port *ap, unsigned ofs) { return static_cast<char *>(ap->ioaddr.bmdma_addr) + ofs; }

/*
 * No entry crosses a 64 KiB boundary; dumb engines cannot take a count of 0
 * (65536). Both builds are little-endian, as the engine reads the table.
 * A list that needs more entries than the table holds fails the command
 * (AC_ERR_SYSTEM, before it is issued) and writes nothing past the table.
 */
static void ata_bmdma_fill_sg(ata_queued_cmd *qc, bool dumb)
{
	constexpr unsigned ENTRIES = ATA_PRD_TBL_SZ / ATA_PRD_SZ;
	ata_bmdma_prd *prd = qc->ap->bmdma_prd;
	unsigned pi = 0;
	scatterlist *sg = qc->sg;

	for (unsigned si = 0; si < qc->n_elem; si++, sg = sg_next(sg)) {
		u32 addr = sg->dma_address;
		u32 sg_len = sg->length;
		while (sg_len) {
			u32 len = 0x10000 - (addr & 0xffff);
			if (len > sg_len)
				len = sg_len;
			if (pi + (dumb && len == 0x10000 ? 2 : 1) > ENTRIES) {
				qc->err_mask |= AC_ERR_SYSTEM;
				return;
			}
			if (dumb && len == 0x10000) {
				prd[pi].addr = addr;
				prd[pi].flags_len = 0x8000;
				pi++;
				prd[pi].addr = addr + 0x8000;
				prd[pi].flags_len = 0x8000;
			} else {
				prd[pi].addr = addr;
				prd[pi].flags_len = len & 0xffff;
			}
			pi++;
			sg_len -= len;
			addr += len;
		}
	}
	if (pi)
		prd[pi - 1].flags_len |= ATA_PRD_EOT;
}

void ata_bmdma_qc_prep(ata_queued_cmd *qc)
{
	if (qc->flags & ATA_QCFLAG_DMAMAP)
		ata_bmdma_fill_sg(qc, false);
}
EXPORT_SYMBOL(ata_bmdma_qc_prep);

void ata_bmdma_dumb_qc_prep(ata_queued_cmd *qc)
{
	if (qc->flags & ATA_QCFLAG_DMAMAP)
		ata_bmdma_fill_sg(qc, true);
}
EXPORT_SYMBOL(ata_bmdma_dumb_qc_prep);

unsigned ata_bmdma_qc_issue(ata_queued_cmd *qc)
{
	ata_port *ap = qc->ap;
	ata_link *link = qc->dev->link;

	if (!ata_is_dma(qc->tf.protocol))
		return ata_sff_qc_issue(qc);

	ata_dev_select(ap, qc->dev->devno, true);
	switch (qc->tf.protocol) {
	case ATA_PROT_DMA:
		WARN_ON_ONCE(qc->tf.flags & ATA_TFLAG_POLLING);
		ap->ops->sff_tf_load(ap, &qc->tf);
		ap->ops->bmdma_setup(qc);
		ap->ops->bmdma_start(qc);
		ap->hsm_task_state = HSM_ST_LAST;
		break;
	case ATAPI_PROT_DMA:
		WARN_ON_ONCE(qc->tf.flags & ATA_TFLAG_POLLING);
		ap->ops->sff_tf_load(ap, &qc->tf);
		ap->ops->bmdma_setup(qc);
		ap->hsm_task_state = HSM_ST_FIRST;
		/* the task sends the CDB and starts the engine */
		if (!(qc->dev->flags & ATA_DFLAG_CDB_INTR))
			ata_sff_queue_pio_task(link, 0);
		break;
	default:
		/* NCQ: every such command is a driver's mistake worth seeing */
		WARN_ON(1);
		return AC_ERR_SYSTEM;
	}
	return 0;
}
EXPORT_SYMBOL(ata_bmdma_qc_issue);

unsigned ata_bmdma_port_intr(ata_port *ap, ata_queued_cmd *qc)
{
	ata_eh_info *ehi = &ap->link.eh_info;
	u8 host_stat = 0;
	bool bmdma_stopped = false;

	if (ap->hsm_task_state == HSM_ST_LAST && ata_is_dma(qc->tf.protocol)) {
		host_stat = ap->ops->bmdma_status(ap);
		if (!(host_stat & ATA_DMA_INTR)) {
			ap->stats.idle_irq++;
			return 0;
		}
		ap->ops->bmdma_stop(qc);
		bmdma_stopped = true;
		if (host_stat & ATA_DMA_ERR) {
			qc->err_mask |= AC_ERR_HOST_BUS;
			ap->hsm_task_state = HSM_ST_ERR;
		}
	}

	unsigned handled = __ata_sff_port_intr(ap, qc, bmdma_stopped);
	if (qc->err_mask && ata_is_dma(qc->tf.protocol))
		ata_ehi_push_desc(ehi, "BMDMA stat 0x%x", host_stat);
	return handled;
}
EXPORT_SYMBOL(ata_bmdma_port_intr);

irqreturn_t ata_bmdma_interrupt(int irq, void *dev_instance)
{
	return __ata_sff_interrupt(irq, dev_instance, ata_bmdma_port_intr);
}
EXPORT_SYMBOL(ata_bmdma_interrupt);

void ata_bmdma_error_handler(ata_port *ap)
{
	ata_queued_cmd *qc = ata_sff_failed_qc(ap);
	bool thaw = false;

	{
		guard<irqsave> g;
		if (qc && ata_is_dma(qc->tf.protocol)) {
			u8 host_stat = ap->ops->bmdma_status(ap);
			/* such engines report a host bus error by timing out */
			if (qc->err_mask == AC_ERR_TIMEOUT && (host_stat & ATA_DMA_ERR)) {
				qc->err_mask = AC_ERR_HOST_BUS;
				thaw = true;
			}
			ap->ops->bmdma_stop(qc);
			if (thaw) {
				ap->ops->sff_check_status(ap);
				if (ap->ops->sff_irq_clear)
					ap->ops->sff_irq_clear(ap);
			}
		}
	}
	if (thaw)
		ata_eh_thaw_port(ap);
	ata_sff_error_handler(ap);
}
EXPORT_SYMBOL(ata_bmdma_error_handler);

void ata_bmdma_post_internal_cmd(ata_queued_cmd *qc)
{
	if (ata_is_dma(qc->tf.protocol)) {
		guard<irqsave> g;
		qc->ap->ops->bmdma_stop(qc);
	}
}
EXPORT_SYMBOL(ata_bmdma_post_internal_cmd);

void ata_bmdma_irq_clear(ata_port *ap)
{
	if (!ap->ioaddr.bmdma_addr)
		return;
	iowrite8(ioread8(bmdma_reg(ap, ATA_DMA_STATUS)), bmdma_reg(ap, ATA_DMA_STATUS));
}
EXPORT_SYMBOL(ata_bmdma_irq_clear);

void ata_bmdma_setup(ata_queued_cmd *qc)
{
	ata_port *ap = qc->ap;
	bool rw = qc->tf.flags & ATA_TFLAG_WRITE;

	/* the table must be visible to the engine */
	__sync_synchronize();
	iowrite32(ap->bmdma_prd_dma, bmdma_reg(ap, ATA_DMA_TABLE_OFS));
	u8 dmactl = ioread8(bmdma_reg(ap, ATA_DMA_CMD));
	dmactl &= ~(ATA_DMA_WR | ATA_DMA_START);
	if (!rw)
		dmactl |= ATA_DMA_WR;
	iowrite8(dmactl, bmdma_reg(ap, ATA_DMA_CMD));
	/* the command only once the engine is programmed */
	ap->ops->sff_exec_command(ap, &qc->tf);
}
EXPORT_SYMBOL(ata_bmdma_setup);

void ata_bmdma_start(ata_queued_cmd *qc)
{
	ata_port *ap = qc->ap;
	u8 dmactl = ioread8(bmdma_reg(ap, ATA_DMA_CMD));
	iowrite8(dmactl | ATA_DMA_START, bmdma_reg(ap, ATA_DMA_CMD));
}
EXPORT_SYMBOL(ata_bmdma_start);

void ata_bmdma_stop(ata_queued_cmd *qc)
{
	ata_port *ap = qc->ap;
	iowrite8(ioread8(bmdma_reg(ap, ATA_DMA_CMD)) & ~ATA_DMA_START, bmdma_reg(ap, ATA_DMA_CMD));
	ata_sff_dma_pause(ap);
}
EXPORT_SYMBOL(ata_bmdma_stop);

u8 ata_bmdma_status(ata_port *ap) { return ioread8(bmdma_reg(ap, ATA_DMA_STATUS)); }
EXPORT_SYMBOL(ata_bmdma_status);

int ata_bmdma_port_start(ata_port *ap)
{
	if (ap->mwdma_mask || ap->udma_mask) {
		dma_addr_t dma = 0;
		ap->bmdma_prd = static_cast<ata_bmdma_prd *>(
			dmam_alloc_coherent(ap->host->dev, ATA_PRD_TBL_SZ, &dma, GFP_KERNEL));
		if (!ap->bmdma_prd)
			return -ENOMEM;
		ap->bmdma_prd_dma = dma;
	}
	return 0;
}
EXPORT_SYMBOL(ata_bmdma_port_start);

int ata_bmdma_port_start32(ata_port *ap)
{
	ap->pflags |= ATA_PFLAG_PIO32 | ATA_PFLAG_PIO32CHANGE;
	return ata_bmdma_port_start(ap);
}
EXPORT_SYMBOL(ata_bmdma_port_start32);
