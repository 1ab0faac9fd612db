/*
 * The emulator's OHCI controller on PCI (class 0c0310), the EHCI
 * controller's companion, driven by the OHCI driver's operations and the
 * framework's PCI glue alone. Test infrastructure for tests/emul/usb.test.
 */
#include <qarno/module.h>
#include <qarno/pci.h>
#include <qarno/usb/ohci.h>

namespace {

hc_driver qohci_hc_driver;

const pci_device_id qohci_ids[] = {
	{ .vendor = PCI_ANY_ID, .device = PCI_ANY_ID, .subvendor = PCI_ANY_ID, .subdevice = PCI_ANY_ID,
	  .class_code = 0x0c0310, .class_mask = 0xffffff,
	  .driver_data = reinterpret_cast<unsigned long>(&qohci_hc_driver) },
	{},
};

pci_driver qohci_driver = {
	.name = "qohci",
	.id_table = qohci_ids,
	.probe = usb_hcd_pci_probe,
	.remove = usb_hcd_pci_remove,
	.shutdown = usb_hcd_pci_shutdown,
};

} // namespace

static int __init qohci_init()
{
	qohci_hc_driver = ohci_brcm_hc_driver;
	return pci_register_driver(&qohci_driver);
}
static void qohci_exit() { pci_unregister_driver(&qohci_driver); }

module_init(qohci_init);
module_exit(qohci_exit);
MODULE_INFO(intree, "Y");
