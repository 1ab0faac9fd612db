/*
 * The emulator's EHCI controller on PCI (class 0c0320) driven by the EHCI
 * core's generic operations and the framework's PCI glue alone: the
 * controller table is the core's, every step of probe and removal the
 * glue's. Test infrastructure for tests/emul/usb.test and the USB
 * benchmark, which reads "connect_us": the guest microseconds of the last
 * controller interrupt that found a port newly connected, where a
 * device's enumeration starts.
 */
#include <qarno/ktime.h>
#include <qarno/math64.h>
#include <qarno/module.h>
#include <qarno/pci.h>
#include <qarno/usb/ehci.h>

namespace {

hc_driver qehci_hc_driver;
irqreturn_t (*core_irq)(usb_hcd *hcd);
unsigned long connect_us;

irqreturn_t qehci_irq(usb_hcd *hcd)
{
	ehci_hcd *ehci = hcd_to_ehci(hcd);
	if (ehci_op_read(ehci, EHCI_USBSTS) & STS_PCD) {
		for (unsigned i = 0; i < HCS_N_PORTS(ehci->hcs_params); i++) {
			u32 portsc = ehci_op_read(ehci, portsc_off(i));
			if ((portsc & (PORT_CSC | PORT_CONNECT)) == (PORT_CSC | PORT_CONNECT))
				connect_us = (unsigned long)div_s64(ktime_to_ns(ktime_get()), 1000);
		}
	}
	return core_irq(hcd);
}

const pci_device_id qehci_ids[] = {
	{ .vendor = PCI_ANY_ID, .device = PCI_ANY_ID, .subvendor = PCI_ANY_ID, .subdevice = PCI_ANY_ID,
	  .class_code = 0x0c0320, .class_mask = 0xffffff,
	  .driver_data = reinterpret_cast<unsigned long>(&qehci_hc_driver) },
	{},
};

pci_driver qehci_driver = {
	.name = "qehci",
	.id_table = qehci_ids,
	.probe = usb_hcd_pci_probe,
	.remove = usb_hcd_pci_remove,
	.shutdown = usb_hcd_pci_shutdown,
};

} // namespace

module_param(connect_us, ulong, 0444);

static int __init qehci_init()
{
	ehci_init_driver(&qehci_hc_driver, nullptr);
	core_irq = qehci_hc_driver.irq;
	qehci_hc_driver.irq = qehci_irq;
	return pci_register_driver(&qehci_driver);
}
static void qehci_exit() { pci_unregister_driver(&qehci_driver); }

module_init(qehci_init);
module_exit(qehci_exit);
MODULE_INFO(intree, "Y");
