/*
 * Taskfile register access for controllers with the classic command and
 * control register blocks: loading and reading the taskfile, device
 * selection, the waits for the device, the interrupt-enable bit of the
 * device control register and PIO through the data register. The base
 * operation table of such controllers lives here too.
 */
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/guard.h>
#include <qarno/io.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/libata.h>
#include <qarno/string.h>

#include "libata-sff.h"

const ata_port_operations ata_sff_port_ops = {
	.qc_prep = ata_noop_qc_prep,
	.qc_issue = ata_sff_qc_issue,
	.qc_fill_rtf = ata_sff_qc_fill_rtf,
	.freeze = ata_sff_freeze,
	.thaw = ata_sff_thaw,
	.prereset = ata_sff_prereset,
	.softreset = ata_sff_softreset,
	.hardreset = sata_sff_hardreset,
	.postreset = ata_sff_postreset,
	.error_handler = ata_sff_error_handler,
	.lost_interrupt = ata_sff_lost_interrupt,
	.sff_dev_select = ata_sff_dev_select,
	.sff_check_status = ata_sff_check_status,
	.sff_tf_load = ata_sff_tf_load,
	.sff_tf_read = ata_sff_tf_read,
	.sff_exec_command = ata_sff_exec_command,
	.sff_data_xfer = ata_sff_data_xfer,
	.sff_drain_fifo = ata_sff_drain_fifo,
	.inherits = &ata_base_port_ops,
};
EXPORT_SYMBOL(ata_sff_port_ops);

u8 ata_sff_check_status(ata_port *ap) { return ioread8(ap->ioaddr.status_addr); }
EXPORT_SYMBOL(ata_sff_check_status);

/* It never acknowledges an interrupt. */
bool ata_sff_altstatus(ata_port *ap, u8 *status)
{
	u8 tmp;
	if (ap->ops->sff_check_altstatus)
		tmp = ap->ops->sff_check_altstatus(ap);
	else if (ap->ioaddr.altstatus_addr)
		tmp = ioread8(ap->ioaddr.altstatus_addr);
	else
		return false;
	if (status)
		*status = tmp;
	return true;
}

void ata_sff_pause(ata_port *ap)
{
	ata_sff_altstatus(ap, nullptr);
	ndelay(400);
}
EXPORT_SYMBOL(ata_sff_pause);

void ata_sff_dma_pause(ata_port *ap)
{
	/* one PIO cycle after the engine stops; a DMA-capable port always has the register */
	ata_sff_altstatus(ap, nullptr);
}
EXPORT_SYMBOL(ata_sff_dma_pause);

u8 ata_sff_busy_wait(ata_port *ap, u8 bits, unsigned max)
{
	u8 status;
	do {
		udelay(10);
		status = ap->ops->sff_check_status(ap);
		max--;
	} while (status != 0xff && (status & bits) && max > 0);
	return status;
}

u8 ata_sff_wait_idle(ata_port *ap) { return ata_sff_busy_wait(ap, ATA_BUSY | ATA_DRQ, 1000); }

void ata_sff_dev_select(ata_port *ap, unsigned device)
{
	iowrite8(device ? ATA_DEVICE_OBS | ATA_DEV1 : ATA_DEVICE_OBS, ap->ioaddr.device_addr);
	ata_sff_pause(ap);
}
EXPORT_SYMBOL(ata_sff_dev_select);

void ata_dev_select(ata_port *ap, unsigned device, bool wait)
{
	if (ap->msg_enable & ATA_MSG_PROBE)
		ata_port_info(ap, "ata_dev_select: ENTER, device %u, wait %u\n", device, wait);
	if (wait)
		ata_sff_wait_idle(ap);
	ap->ops->sff_dev_select(ap, device);
	if (wait)
		ata_sff_wait_idle(ap);
}

bool ata_sff_set_devctl(ata_port *ap, u8 ctl)
{
	if (ap->ops->sff_set_devctl)
		ap->ops->sff_set_devctl(ap, ctl);
	else if (ap->ioaddr.ctl_addr)
		iowrite8(ctl, ap->ioaddr.ctl_addr);
	else
		return false;
	return true;
}

void ata_sff_tf_load(ata_port *ap, const ata_taskfile *tf)
{
	ata_ioports *io = &ap->ioaddr;
	bool is_addr = tf->flags & ATA_TFLAG_ISADDR;

	if (tf->ctl != ap->last_ctl) {
		if (io->ctl_addr)
			iowrite8(tf->ctl, io->ctl_addr);
		ap->last_ctl = tf->ctl;
		ata_sff_wait_idle(ap);
	}
	if (is_addr && (tf->flags & ATA_TFLAG_LBA48)) {
		/* without a control register the high-order bytes cannot be read back */
		WARN_ON_ONCE(!io->ctl_addr);
		iowrite8(tf->hob_feature, io->feature_addr);
		iowrite8(tf->hob_nsect, io->nsect_addr);
		iowrite8(tf->hob_lbal, io->lbal_addr);
		iowrite8(tf->hob_lbam, io->lbam_addr);
		iowrite8(tf->hob_lbah, io->lbah_addr);
	}
	if (is_addr) {
		iowrite8(tf->feature, io->feature_addr);
		iowrite8(tf->nsect, io->nsect_addr);
		iowrite8(tf->lbal, io->lbal_addr);
		iowrite8(tf->lbam, io->lbam_addr);
		iowrite8(tf->lbah, io->lbah_addr);
	}
	if (tf->flags & ATA_TFLAG_DEVICE)
		iowrite8(tf->device, io->device_addr);
	ata_sff_wait_idle(ap);
}
EXPORT_SYMBOL(ata_sff_tf_load);

void ata_sff_tf_read(ata_port *ap, ata_taskfile *tf)
{
	ata_ioports *io = &ap->ioaddr;

	tf->command = ata_sff_check_status(ap);
	tf->feature = ioread8(io->error_addr);
	tf->nsect = ioread8(io->nsect_addr);
	tf->lbal = ioread8(io->lbal_addr);
	tf->lbam = ioread8(io->lbam_addr);
	tf->lbah = ioread8(io->lbah_addr);
	tf->device = ioread8(io->device_addr);

	if (tf->flags & ATA_TFLAG_LBA48) {
		if (io->ctl_addr) {
			iowrite8(tf->ctl | ATA_HOB, io->ctl_addr);
			tf->hob_feature = ioread8(io->error_addr);
			tf->hob_nsect = ioread8(io->nsect_addr);
			tf->hob_lbal = ioread8(io->lbal_addr);
			tf->hob_lbam = ioread8(io->lbam_addr);
			tf->hob_lbah = ioread8(io->lbah_addr);
			iowrite8(tf->ctl, io->ctl_addr);
			ap->last_ctl = tf->ctl;
		} else {
			WARN_ON_ONCE(1);
		}
	}
}
EXPORT_SYMBOL(ata_sff_tf_read);

void ata_sff_exec_command(ata_port *ap, const ata_taskfile *tf)
{
	iowrite8(tf->command, ap->ioaddr.command_addr);
	ata_sff_pause(ap);
}
EXPORT_SYMBOL(ata_sff_exec_command);

bool ata_sff_qc_fill_rtf(ata_queued_cmd *qc)
{
	qc->ap->ops->sff_tf_read(qc->ap, &qc->result_tf);
	return true;
}
EXPORT_SYMBOL(ata_sff_qc_fill_rtf);

unsigned ata_sff_data_xfer(ata_device *dev, unsigned char *buf, unsigned buflen, int rw)
{
	void *data_addr = dev->link->ap->ioaddr.data_addr;
	unsigned words = buflen >> 1;

	if (rw == 0)
		ioread16_rep(data_addr, buf, words);
	else
		iowrite16_rep(data_addr, buf, words);

	if (buflen & 1) {
		unsigned char pad[2] = {};
		buf += buflen - 1;
		if (rw == 0) {
			ioread16_rep(data_addr, pad, 1);
			*buf = pad[0];
		} else {
			pad[0] = *buf;
			iowrite16_rep(data_addr, pad, 1);
		}
		words++;
	}
	return words << 1;
}
EXPORT_SYMBOL(ata_sff_data_xfer);

unsigned ata_sff_data_xfer32(ata_device *dev, unsigned char *buf, unsigned buflen, int rw)
{
	ata_port *ap = dev->link->ap;
	void *data_addr = ap->ioaddr.data_addr;
	unsigned words = buflen >> 2;
	unsigned slop = buflen & 3;

	if (!(ap->pflags & ATA_PFLAG_PIO32))
		return ata_sff_data_xfer(dev, buf, buflen, rw);

	if (rw == 0)
		ioread32_rep(data_addr, buf, words);
	else
		iowrite32_rep(data_addr, buf, words);

	if (slop) {
		unsigned char pad[4] = {};
		buf += buflen - slop;
		/* the tail is one zero-padded word, 16 bits wide when that holds it */
		if (rw == 0) {
			if (slop < 3)
				ioread16_rep(data_addr, pad, 1);
			else
				ioread32_rep(data_addr, pad, 1);
			memcpy(buf, pad, slop);
		} else {
			memcpy(pad, buf, slop);
			if (slop < 3)
				iowrite16_rep(data_addr, pad, 1);
			else
				iowrite32_rep(data_addr, pad, 1);
		}
	}
	return (buflen + 1) & ~1u;
}
EXPORT_SYMBOL(ata_sff_data_xfer32);

unsigned ata_sff_data_xfer_noirq(ata_device *dev, unsigned char *buf, unsigned buflen, int rw)
{
	guard<irqsave> g;
	return ata_sff_data_xfer32(dev, buf, buflen, rw);
}
EXPORT_SYMBOL(ata_sff_data_xfer_noirq);

void ata_sff_irq_on(ata_port *ap)
{
	if (ap->ops->sff_irq_on) {
		ap->ops->sff_irq_on(ap);
		return;
	}
	ap->ctl &= ~ATA_NIEN;
	ap->last_ctl = ap->ctl;
	ata_sff_set_devctl(ap, ap->ctl);
	ata_sff_wait_idle(ap);
	if (ap->ops->sff_irq_clear)
		ap->ops->sff_irq_clear(ap);
}
EXPORT_SYMBOL(ata_sff_irq_on);

void ata_sff_freeze(ata_port *ap)
{
	ap->ctl |= ATA_NIEN;
	ap->last_ctl = ap->ctl;
	ata_sff_set_devctl(ap, ap->ctl);
	/* some controllers raise or keep an interrupt across the nIEN change */
	ap->ops->sff_check_status(ap);
	if (ap->ops->sff_irq_clear)
		ap->ops->sff_irq_clear(ap);
}
EXPORT_SYMBOL(ata_sff_freeze);

void ata_sff_thaw(ata_port *ap)
{
	ap->ops->sff_check_status(ap);
	if (ap->ops->sff_irq_clear)
		ap->ops->sff_irq_clear(ap);
	ata_sff_irq_on(ap);
}
EXPORT_SYMBOL(ata_sff_thaw);

int ata_sff_check_ready(ata_link *link)
{
	u8 status = link->ap->ops->sff_check_status(link->ap);
	if (!(status & ATA_BUSY))
		return 1;
	if (status == 0xff)
		return -ENODEV;
	return 0;
}
EXPORT_SYMBOL(ata_sff_check_ready);

int ata_sff_wait_ready(ata_link *link, unsigned long deadline)
{
	return ata_wait_ready(link, deadline, ata_sff_check_ready);
}
EXPORT_SYMBOL(ata_sff_wait_ready);

int ata_sff_busy_sleep(ata_port *ap, unsigned long tmout_pat, unsigned long tmout)
{
	u8 status = ata_sff_busy_wait(ap, ATA_BUSY, 300);
	unsigned long timer_start = jiffies;
	unsigned long timeout = timer_start + msecs_to_jiffies(tmout_pat);

	while (status != 0xff && (status & ATA_BUSY) && time_before(jiffies, timeout)) {
		ata_msleep(ap, 50);
		status = ata_sff_busy_wait(ap, ATA_BUSY, 3);
	}
	if (status != 0xff && (status & ATA_BUSY))
		ata_port_warn(ap, "port is slow to respond, please be patient (Status 0x%x)\n", status);

	timeout = timer_start + msecs_to_jiffies(tmout);
	while (status != 0xff && (status & ATA_BUSY) && time_before(jiffies, timeout)) {
		ata_msleep(ap, 50);
		status = ap->ops->sff_check_status(ap);
	}
	if (status == 0xff)
		return -ENODEV;
	if (status & ATA_BUSY) {
		ata_port_err(ap, "port failed to respond (%lu secs, Status 0x%x)\n",
			     (tmout + 999) / 1000, status);
		return -EBUSY;
	}
	return 0;
}
EXPORT_SYMBOL(ata_sff_busy_sleep);

void ata_sff_std_ports(ata_ioports *ioaddr)
{
	char *base = static_cast<char *>(ioaddr->cmd_addr);
	ioaddr->data_addr = base;
	ioaddr->error_addr = base + 1;
	ioaddr->feature_addr = base + 1;
	ioaddr->nsect_addr = base + 2;
	ioaddr->lbal_addr = base + 3;
	ioaddr->lbam_addr = base + 4;
	ioaddr->lbah_addr = base + 5;
	ioaddr->device_addr = base + 6;
	ioaddr->status_addr = base + 7;
	ioaddr->command_addr = base + 7;
}
EXPORT_SYMBOL(ata_sff_std_ports);
