/*
 * Resets and error handling of taskfile ports: presence of the two devices
 * by register echo, the software reset through SRST, the SATA hard reset
 * where the link has status and control registers, the waits after a
 * reset, classification by signature, and the error handler that drains a
 * stuck data FIFO before handing over to the generic recovery.
 */
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/guard.h>
#include <qarno/io.h>
#include <qarno/irqflags.h>
#include <qarno/dma-mapping.h>
#include <qarno/libata.h>

#include "libata-sff.h"

static bool ata_devchk(ata_port *ap, unsigned device)
{
	ata_ioports *io = &ap->ioaddr;

	ap->ops->sff_dev_select(ap, device);
	iowrite8(0x55, io->nsect_addr);
	iowrite8(0xaa, io->lbal_addr);
	iowrite8(0xaa, io->nsect_addr);
	iowrite8(0x55, io->lbal_addr);
	iowrite8(0x55, io->nsect_addr);
	iowrite8(0xaa, io->lbal_addr);
	u8 nsect = ioread8(io->nsect_addr);
	u8 lbal = ioread8(io->lbal_addr);
	return nsect == 0x55 && lbal == 0xaa;
}

unsigned ata_sff_dev_classify(ata_device *dev, int present, u8 *r_err)
{
	ata_port *ap = dev->link->ap;
	ata_taskfile tf = {};

	ap->ops->sff_dev_select(ap, dev->devno);
	ap->ops->sff_tf_read(ap, &tf);
	u8 err = tf.feature;
	if (r_err)
		*r_err = err;

	if (err == 0)
		dev->horkage |= ATA_HORKAGE_DIAGNOSTIC;
	else if (err == 1)
		;
	else if (dev->devno == 0 && err == 0x81)
		;
	else
		return ATA_DEV_NONE;

	unsigned cls = ata_dev_classify(&tf);
	if (cls == ATA_DEV_UNKNOWN) {
		/* a device that answered but failed its diagnostic may still be a disk */
		if (present && (dev->horkage & ATA_HORKAGE_DIAGNOSTIC))
			cls = ATA_DEV_ATA;
		else
			cls = ATA_DEV_NONE;
	} else if (cls == ATA_DEV_ATA && ap->ops->sff_check_status(ap) == 0) {
		cls = ATA_DEV_NONE;
	}
	return cls;
}
EXPORT_SYMBOL(ata_sff_dev_classify);

int ata_sff_wait_after_reset(ata_link *link, unsigned devmask, unsigned long deadline)
{
	ata_port *ap = link->ap;
	ata_ioports *io = &ap->ioaddr;
	bool dev0 = devmask & 1, dev1 = devmask & 2;
	int ret = 0;

	ata_msleep(ap, 150);
	int rc = ata_sff_wait_ready(link, deadline);
	if (rc)
		return rc;

	if (dev1) {
		ap->ops->sff_dev_select(ap, 1);
		/* the slave may take a while to show its signature after a reset */
		for (int i = 0; i < 2; i++) {
			u8 nsect = ioread8(io->nsect_addr);
			u8 lbal = ioread8(io->lbal_addr);
			if (nsect == 1 && lbal == 1)
				break;
			ata_msleep(ap, 50);
		}
		rc = ata_sff_wait_ready(link, deadline);
		if (rc) {
			if (rc != -ENODEV)
				return rc;
			ret = rc;
		}
	}

	ap->ops->sff_dev_select(ap, 0);
	if (dev1)
		ap->ops->sff_dev_select(ap, 1);
	if (dev0)
		ap->ops->sff_dev_select(ap, 0);
	return ret;
}
EXPORT_SYMBOL(ata_sff_wait_after_reset);

static int ata_bus_softreset(ata_port *ap, unsigned devmask, unsigned long deadline)
{
	ata_ioports *io = &ap->ioaddr;

	if (io->ctl_addr) {
		iowrite8(ap->ctl, io->ctl_addr);
		udelay(20);
		iowrite8(ap->ctl | ATA_SRST, io->ctl_addr);
		udelay(20);
		iowrite8(ap->ctl, io->ctl_addr);
		ap->last_ctl = ap->ctl;
	}
	return ata_sff_wait_after_reset(&ap->link, devmask, deadline);
}

int ata_sff_softreset(ata_link *link, unsigned *classes, unsigned long deadline)
{
	ata_port *ap = link->ap;
	bool slave_possible = ap->flags & ATA_FLAG_SLAVE_POSS;
	unsigned devmask = 0;

	if (ata_devchk(ap, 0))
		devmask |= 1;
	if (slave_possible && ata_devchk(ap, 1))
		devmask |= 2;

	ap->ops->sff_dev_select(ap, 0);
	int rc = ata_bus_softreset(ap, devmask, deadline);
	/* nothing attached is no error unless the link says a device is there */
	if (rc && (rc != -ENODEV || sata_scr_valid(link))) {
		ata_link_err(link, "SRST failed (errno=%d)\n", rc);
		return rc;
	}

	u8 err = 0;
	classes[0] = ata_sff_dev_classify(&link->device[0], devmask & 1, &err);
	if (slave_possible && err != 0x81)
		classes[1] = ata_sff_dev_classify(&link->device[1], devmask & 2, &err);
	return 0;
}
EXPORT_SYMBOL(ata_sff_softreset);

int sata_sff_hardreset(ata_link *link, unsigned *classes, unsigned long deadline)
{
	ata_eh_context *ehc = &link->eh_context;
	const unsigned long *timing =
		(ehc->i.flags & ATA_EHI_HOTPLUGGED) ? sata_deb_timing_hotplug : sata_deb_timing_normal;
	bool online = false;

	int rc = sata_link_hardreset(link, timing, deadline, &online, ata_sff_check_ready);
	if (online)
		*classes = ata_sff_dev_classify(link->device, 1, nullptr);
	return rc;
}
EXPORT_SYMBOL(sata_sff_hardreset);

int ata_sff_prereset(ata_link *link, unsigned long deadline)
{
	ata_eh_context *ehc = &link->eh_context;

	int rc = ata_std_prereset(link, deadline);
	if (rc)
		return rc;
	if (ehc->i.action & ATA_EH_HARDRESET)
		return 0;
	if (ata_link_offline(link))
		return 0;
	rc = ata_sff_wait_ready(link, deadline);
	if (rc && rc != -ENODEV) {
		ata_link_warn(link, "device not ready (errno=%d), forcing hardreset\n", rc);
		ehc->i.action |= ATA_EH_HARDRESET;
	}
	return 0;
}
EXPORT_SYMBOL(ata_sff_prereset);

void ata_sff_postreset(ata_link *link, unsigned *classes)
{
	ata_port *ap = link->ap;

	ata_std_postreset(link, classes);
	if (classes[0] != ATA_DEV_NONE)
		ap->ops->sff_dev_select(ap, 1);
	if (classes[1] != ATA_DEV_NONE)
		ap->ops->sff_dev_select(ap, 0);
	if (classes[0] == ATA_DEV_NONE && classes[1] == ATA_DEV_NONE)
		return;
	if (ata_sff_set_devctl(ap, ap->ctl))
		ap->last_ctl = ap->ctl;
}
EXPORT_SYMBOL(ata_sff_postreset);

void ata_sff_drain_fifo(ata_queued_cmd *qc)
{
	if (!qc || qc->dma_dir == DMA_TO_DEVICE)
		return;
	ata_port *ap = qc->ap;
	int count = 0;
	for (; count < 65536 && (ap->ops->sff_check_status(ap) & ATA_DRQ); count += 2)
		ioread16(ap->ioaddr.data_addr);
	if (count)
		ata_port_dbg(ap, "drained %d bytes to clear DRQ\n", count);
}
EXPORT_SYMBOL(ata_sff_drain_fifo);

ata_queued_cmd *ata_sff_failed_qc(ata_port *ap)
{
	ata_queued_cmd *qc = __ata_qc_from_tag(ap, ap->link.active_tag);
	if (qc && !(qc->flags & ATA_QCFLAG_FAILED))
		qc = nullptr;
	return qc;
}

void ata_sff_error_handler(ata_port *ap)
{
	ata_reset_fn_t softreset = ap->ops->softreset;
	ata_reset_fn_t hardreset = ap->ops->hardreset;
	ata_queued_cmd *qc = ata_sff_failed_qc(ap);

	{
		/* before any reset: some devices lock up when the data port is touched after one */
		guard<irqsave> g;
		if (ap->ops->sff_drain_fifo)
			ap->ops->sff_drain_fifo(qc);
	}

	if (softreset == ata_sff_softreset && !ap->ioaddr.ctl_addr)
		softreset = nullptr;
	if ((hardreset == sata_std_hardreset || hardreset == sata_sff_hardreset) && !sata_scr_valid(&ap->link))
		hardreset = nullptr;

	ata_do_eh(ap, ap->ops->prereset, softreset, hardreset, ap->ops->postreset);
}
EXPORT_SYMBOL(ata_sff_error_handler);
