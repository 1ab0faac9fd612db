/*
 * PCI IDE host set-up: the two channels' command and control blocks in
 * BARs 0-3, the bus-master block in BAR 4 (8 bytes a channel), native or
 * legacy (14 and 15) interrupt routing, and the one-call probe routines a
 * PCI IDE host driver uses. Each set-up step runs in a managed-resource
 * group so that a failure gives back what the step took.
 */
#include <qarno/device.h>
#include <qarno/dma-mapping.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/interrupt.h>
#include <qarno/io.h>
#include <qarno/libata.h>
#include <qarno/pci.h>
#include <qarno/pci_ids.h>

#include <asm/io.h>

#include "libata-sff.h"

// Sets up a two-channel PCI IDE host in steps: allocate the host, map each channel's command and
// control BARs, map the bus-master block if wanted, then request interrupts and register.
// ata_pci_init_one runs the whole chain for both one-call probes; a driver can also call a prepare
// function and then the activate function itself. A channel without usable BARs becomes a dummy
// port that later steps pass over. Trouble with bus mastering costs only DMA, while other failures
// undo the step through its resource group.
constexpr u8 IDE_PRIMARY_NATIVE = 0x01, IDE_SECONDARY_NATIVE = 0x04;
constexpr unsigned ATA_PRIMARY_IRQ = 14, ATA_SECONDARY_IRQ = 15;

int ata_pci_bmdma_clear_simplex(pci_dev *pdev)
{
	unsigned long bmdma = pci_resource_start(pdev, 4);
	if (bmdma == 0)
		return -ENOENT;
	// Writes back only bits 5 and 6, then reads again: if ATA_DMA_SIMPLEX is still set, the
	// controller does not let it be cleared.
	u8 simplex = inb(bmdma + 2);
	outb(simplex & 0x60, bmdma + 2);
	simplex = inb(bmdma + 2);
	if (simplex & ATA_DMA_SIMPLEX)
		return -EOPNOTSUPP;
	return 0;
}
EXPORT_SYMBOL(ata_pci_bmdma_clear_simplex);

static int set_dma_masks(device *dev, u64 mask, const char **reason)
{
	// Tested before anything is written, so a device that cannot use the mask keeps its old one.
	if (!dev->dma_mask || !dma_supported(dev, mask)) {
		*reason = "failed to set dma mask";
		return -EIO;
	}
	*dev->dma_mask = mask;
	if (!dma_supported(dev, mask)) {
		*reason = "failed to set consistent dma mask";
		return -EIO;
	}
	dev->coherent_dma_mask = mask;
	return 0;
}

/* A step's resource group: kept on success, given back on failure. */
static int close_group(device *dev, int rc)
{
	// The null id picks the group opened last, so opens and closes must nest like brackets.
	// Removing a group keeps its resources and leaves them to a group around it: what prepare_host
	// took is still given back when ata_pci_init_one fails later.
	if (rc == 0)
		devres_remove_group(dev, nullptr);
	else
		devres_release_group(dev, nullptr);
	return rc;
}

static void ata_bmdma_nodma(ata_host *host, const char *reason)
{
	dev_err(host->dev, "BMDMA: %s, falling back to PIO\n", reason);
	for (unsigned i = 0; i < 2; i++) {
		host->ports[i]->mwdma_mask = 0;
		host->ports[i]->udma_mask = 0;
	}
}

void ata_pci_bmdma_init(ata_host *host)
{
	pci_dev *pdev = to_pci_dev(host->dev);
	const char *reason = nullptr;

	if (pci_resource_start(pdev, 4) == 0) {
		ata_bmdma_nodma(host, "BAR4 is zero");
		return;
	}
	/* the region is mapped all the same: some controllers need it to clear interrupts */
	if (set_dma_masks(&pdev->dev, 0xffffffffull, &reason))
		ata_bmdma_nodma(host, reason);

	if (pcim_iomap_regions(pdev, 1 << 4, dev_driver_string(host->dev))) {
		ata_bmdma_nodma(host, "failed to request/iomap BAR4");
		return;
	}
	host->iomap = pcim_iomap_table(pdev);

	for (unsigned i = 0; i < 2; i++) {
		ata_port *ap = host->ports[i];
		if (ata_is_dummy_port(ap))
			continue;
		void *bmdma = static_cast<char *>(host->iomap[4]) + 8 * i;
		ap->ioaddr.bmdma_addr = bmdma;
		// The status byte is at offset 2 of a channel's block, so at 10 in BAR 4 for channel 1.
		// One channel reporting simplex marks the whole host.
		if (!(ap->flags & ATA_FLAG_IGN_SIMPLEX) && (ioread8(static_cast<char *>(bmdma) + 2) & ATA_DMA_SIMPLEX))
			host->flags |= ATA_HOST_SIMPLEX;
		ata_port_desc(ap, "bmdma 0x%llx", (unsigned long long)pci_resource_start(pdev, 4) + 8 * i);
	}
}
EXPORT_SYMBOL(ata_pci_bmdma_init);

int ata_pci_sff_init_host(ata_host *host)
{
	device *gdev = host->dev;
	pci_dev *pdev = to_pci_dev(gdev);
	unsigned mask = 0;

	for (unsigned i = 0; i < 2; i++) {
		ata_port *ap = host->ports[i];
		int base = i * 2;
		if (ata_is_dummy_port(ap))
			continue;
		// Both BARs of the channel must be present; otherwise only this channel is given up and
		// the other still gets its chance.
		if (pci_resource_start(pdev, base) == 0 || pci_resource_len(pdev, base) == 0 ||
		    pci_resource_start(pdev, base + 1) == 0 || pci_resource_len(pdev, base + 1) == 0) {
			ap->ops = &ata_dummy_port_ops;
			continue;
		}
		// Channel 0 asks for BARs 0 and 1 (mask 0x3), channel 1 for BARs 2 and 3 (0xc).
		int rc = pcim_iomap_regions(pdev, 0x3 << base, dev_driver_string(gdev));
		if (rc) {
			dev_warn(gdev, "failed to request/iomap BARs for port %d (errno=%d)\n", i, rc);
			// Busy regions mean that something else uses the device, so it is pinned to stay
			// enabled when the managed resources are released.
			if (rc == -EBUSY)
				pcim_pin_device(pdev);
			ap->ops = &ata_dummy_port_ops;
			continue;
		}
		host->iomap = pcim_iomap_table(pdev);
		void *const *iomap = host->iomap;
		ap->ioaddr.cmd_addr = iomap[base];
		ap->ioaddr.altstatus_addr = ap->ioaddr.ctl_addr =
			static_cast<char *>(iomap[base + 1]) + ATA_PCI_CTL_OFS;
		ata_sff_std_ports(&ap->ioaddr);
		ata_port_desc(ap, "cmd 0x%llx ctl 0x%llx", (unsigned long long)pci_resource_start(pdev, base),
			      (unsigned long long)pci_resource_start(pdev, base + 1));
		mask |= 1u << i;
	}
	if (!mask) {
		dev_err(gdev, "no available native port\n");
		return -ENODEV;
	}
	return 0;
}
EXPORT_SYMBOL(ata_pci_sff_init_host);

static int prepare_host(pci_dev *pdev, const ata_port_info *const *ppi, ata_host **r_host, bool bmdma)
{
	if (!devres_open_group(&pdev->dev, nullptr, GFP_KERNEL))
		return -ENOMEM;

	int rc;
	ata_host *host = ata_host_alloc_pinfo(&pdev->dev, ppi, 2);
	if (!host) {
		dev_err(&pdev->dev, "failed to allocate ATA host\n");
		rc = -ENOMEM;
		goto err_out;
	}
	rc = ata_pci_sff_init_host(host);
	if (rc)
		goto err_out;
	// Bus-master set-up returns nothing, as the host still works in PIO without it. *r_host is
	// written only on success.
	if (bmdma)
		ata_pci_bmdma_init(host);
	*r_host = host;
err_out:
	return close_group(&pdev->dev, rc);
}

int ata_pci_sff_prepare_host(pci_dev *pdev, const ata_port_info *const *ppi, ata_host **r_host)
{
	return prepare_host(pdev, ppi, r_host, false);
}
EXPORT_SYMBOL(ata_pci_sff_prepare_host);

int ata_pci_bmdma_prepare_host(pci_dev *pdev, const ata_port_info *const *ppi, ata_host **r_host)
{
	return prepare_host(pdev, ppi, r_host, true);
}
EXPORT_SYMBOL(ata_pci_bmdma_prepare_host);

int ata_pci_sff_activate_host(ata_host *host, irq_handler_t irq_handler, scsi_host_template *sht)
{
	device *dev = host->dev;
	pci_dev *pdev = to_pci_dev(dev);
	const char *drv_name = dev_driver_string(host->dev);
	bool legacy_mode = false;

	int rc = ata_host_start(host);
	if (rc)
		return rc;

	if ((pdev->class_code >> 8) == PCI_CLASS_STORAGE_IDE) {
		u8 progif = pdev->class_code & 0xff;
		// Native mode needs both bits: a progif of 0x81, with only the primary channel native,
		// sends both channels to 14 and 15.
		if ((progif & (IDE_PRIMARY_NATIVE | IDE_SECONDARY_NATIVE)) !=
		    (IDE_PRIMARY_NATIVE | IDE_SECONDARY_NATIVE))
			legacy_mode = true;
	}

	if (!devres_open_group(dev, nullptr, GFP_KERNEL))
		return -ENOMEM;

	// In native mode with no pdev->irq neither branch runs, and the host is registered without a
	// handler.
	if (!legacy_mode && pdev->irq) {
		rc = devm_request_irq(dev, pdev->irq, irq_handler, IRQF_SHARED, drv_name, host);
		if (rc)
			goto out;
		for (unsigned i = 0; i < 2; i++)
			if (!ata_is_dummy_port(host->ports[i]))
				ata_port_desc(host->ports[i], "irq %d", pdev->irq);
	} else if (legacy_mode) {
		const unsigned irqs[2] = {ATA_PRIMARY_IRQ, ATA_SECONDARY_IRQ};
		for (unsigned i = 0; i < 2; i++) {
			if (ata_is_dummy_port(host->ports[i]))
				continue;
			rc = devm_request_irq(dev, irqs[i], irq_handler, IRQF_SHARED, drv_name, host);
			if (rc)
				goto out;
			ata_port_desc(host->ports[i], "irq %d", irqs[i]);
		}
	}

	// Comes last, so that the handlers are in place for interrupts that registering the host
	// brings.
	rc = ata_host_register(host, sht);
out:
	return close_group(dev, rc);
}
EXPORT_SYMBOL(ata_pci_sff_activate_host);

static const ata_port_info *ata_sff_find_valid_pi(const ata_port_info *const *ppi)
{
	// A null entry ends the list early, and an entry with the dummy operations does not count as a
	// port to drive.
	for (int i = 0; i < 2 && ppi[i]; i++)
		if (ppi[i]->port_ops != &ata_dummy_port_ops)
			return ppi[i];
	return nullptr;
}

static int ata_pci_init_one(pci_dev *pdev, const ata_port_info *const *ppi, scsi_host_template *sht,
			    void *host_priv, int hflags, bool bmdma)
{
	device *dev = &pdev->dev;
	ata_host *host = nullptr;

	if (!ata_sff_find_valid_pi(ppi)) {
		dev_err(dev, "no valid port_info specified\n");
		return -EINVAL;
	}
	if (!devres_open_group(dev, nullptr, GFP_KERNEL))
		return -ENOMEM;

	// Must precede the mapping of BARs; being the managed call, it also has the device disabled
	// when the group is released.
	int rc = pcim_enable_device(pdev);
	if (rc)
		goto out;
	rc = bmdma ? ata_pci_bmdma_prepare_host(pdev, ppi, &host) : ata_pci_sff_prepare_host(pdev, ppi, &host);
	if (rc)
		goto out;
	// Set before activation, which starts the ports. The flags are OR-ed in so that
	// ATA_HOST_SIMPLEX, possibly set while preparing, survives.
	host->private_data = host_priv;
	host->flags |= hflags;

	if (bmdma) {
		// Has to be on before the first DMA command, which registering the host can bring.
		pci_set_master(pdev);
		rc = ata_pci_sff_activate_host(host, ata_bmdma_interrupt, sht);
	} else {
		rc = ata_pci_sff_activate_host(host, ata_sff_interrupt, sht);
	}
out:
	return close_group(dev, rc);
}

int ata_pci_sff_init_one(pci_dev *pdev, const ata_port_info *const *ppi, scsi_host_template *sht,
			 void *host_priv, int hflag)
{
	return ata_pci_init_one(pdev, ppi, sht, host_priv, hflag, false);
}
EXPORT_SYMBOL(ata_pci_sff_init_one);

int ata_pci_bmdma_init_one(pci_dev *pdev, const ata_port_info *const *ppi, scsi_host_template *sht,
			   void *host_priv, int hflags)
{
	return ata_pci_init_one(pdev, ppi, sht, host_priv, hflags, true);
}
EXPORT_SYMBOL(ata_pci_bmdma_init_one);
