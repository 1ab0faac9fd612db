/*
 * The emulated board's IDE function (the south bridge's, two channels in
 * compatibility mode with a bus-master DMA engine) driven by the ATA
 * library alone: the port operations are the library's bus-master table
 * and every step of set-up is the library's PCI IDE routine. Test
 * infrastructure for tests/emul/ide.test and the IDE benchmark, whose
 * "pio" parameter keeps the channels to PIO.
 */
#include <qarno/libata.h>
#include <qarno/module.h>
#include <qarno/pci.h>
#include <qarno/scsi/scsi_host.h>

namespace {

scsi_host_template qide_sht = {
	.module = THIS_MODULE,
	.name = "qide",
	.ioctl = ata_scsi_ioctl,
	.queuecommand = ata_scsi_queuecmd,
	.slave_configure = ata_scsi_slave_config,
	.slave_destroy = ata_scsi_slave_destroy,
	.change_queue_depth = ata_scsi_change_queue_depth,
	.bios_param = ata_std_bios_param,
	.unlock_native_capacity = ata_scsi_unlock_native_capacity,
	.proc_name = "qide",
	.can_queue = 1,
	.this_id = -1,
	/* the bus-master table's 256 entries, each piece split at most once at a 64 KiB boundary */
	.sg_tablesize = 128,
	.dma_boundary = 0xffff,
	.cmd_per_lun = 1,
	.use_clustering = ENABLE_CLUSTERING,
	.sdev_attrs = ata_common_sdev_attrs,
};

ata_port_operations qide_ops = {
	/* no cable detection: a parallel cable of 40 wires caps UDMA at mode 2 */
	.cable_detect = ata_cable_40wire,
	.inherits = &ata_bmdma_port_ops,
};

bool pio;

const ata_port_info qide_info = {
	.flags = ATA_FLAG_SLAVE_POSS,
	.pio_mask = 0x1f,   /* PIO 0-4 */
	.mwdma_mask = 0x06, /* MWDMA 1-2 */
	.udma_mask = 0x07,  /* UDMA 0-2 */
	.port_ops = &qide_ops,
};

int qide_probe(pci_dev *pdev, const pci_device_id *)
{
	ata_port_info info = qide_info;
	if (pio)
		info.mwdma_mask = info.udma_mask = 0;
	const ata_port_info *ppi[] = {&info, nullptr};
	return ata_pci_bmdma_init_one(pdev, ppi, &qide_sht, nullptr, 0);
}

const pci_device_id qide_ids[] = {
	{PCI_DEVICE(0x8086, 0x7111)},
	{},
};

pci_driver qide_driver = {
	.name = "qide",
	.id_table = qide_ids,
	.probe = qide_probe,
	.remove = ata_pci_remove_one,
};

} // namespace

module_param(pio, bool, 0444);

static int __init qide_init() { return pci_register_driver(&qide_driver); }
static void qide_exit() { pci_unregister_driver(&qide_driver); }

module_init(qide_init);
module_exit(qide_exit);
MODULE_INFO(intree, "Y");
