/*
 * Controllers on PCI functions of the model bus: the glue's probe claims
 * the registers and the interrupt and adds the controller, its failures
 * unwind, and removal gives everything back.
 */
#include <qarno/errno.h>
#include <qarno/ioport.h>
#include <qarno/ktest.h>
#include <qarno/pci.h>
#include <qarno/usb/hcd.h>
#include "tests/drivers/pci/cfg_model.h"
#include "tests/drivers/pci/regs_model.h"
#include "tests/ktest/log_text.h"

namespace {

constexpr unsigned long MMIO = 0x40000000, PORT = 0x1000;
// The two lengths differ, so a controller's rsrc_len tells which BAR it was given.
constexpr u32 REGS = 0x100, PORTS = 0x20;
constexpr unsigned IRQ = 40;

regs::model hc;
// Counted by the callbacks below and shared by the tests, so a test zeroes them before it relies
// on them.
int irqs, shutdowns;

// Counts the call, then claims the interrupt as its own.
irqreturn_t pci_hc_irq(usb_hcd *) { return irqs++, IRQ_HANDLED; }
int pci_hc_start(usb_hcd *) { return 0; }
void pci_hc_stop(usb_hcd *) {}
void pci_hc_shutdown(usb_hcd *) { shutdowns++; }
int pci_hc_status(usb_hcd *, char *) { return 0; }
int pci_hc_control(usb_hcd *, u16, u16, u16, char *, u16) { return 0; }
int pci_hc_frame(usb_hcd *) { return 0; }

// The flags decide whether the glue looks for memory or I/O ports, and which USB generation it
// serves. The result must outlive the controller, as the id only carries its address.
hc_driver test_hc_driver(int flags)
{
	hc_driver d = {};
	d.description = "usbt_pci_hcd";
	d.product_desc = "Test PCI USB Host Controller";
	d.irq = pci_hc_irq;
	d.flags = flags;
	d.start = pci_hc_start;
	d.stop = pci_hc_stop;
	d.shutdown = pci_hc_shutdown;
	d.get_frame_number = pci_hc_frame;
	d.hub_status_data = pci_hc_status;
	d.hub_control = pci_hc_control;
	return d;
}

/* A function with a memory BAR 0 and an I/O BAR 1, interrupt irq. */
pci_dev *function(unsigned irq)
{
	// Configuration space and register mappings of an earlier test are cleared before the new
	// function is built.
	cfgm::reset();
	sim::pci_regs_clear();
	regs::attach(hc, MMIO, REGS, false);
	cfgm::fn &f = cfgm::make(PCI_DEVFN(1, 0), 0x8086, 0x24cd, 0x0c0320);
	cfgm::bar(f, 0, REGS);
	cfgm::put(f, PCI_BASE_ADDRESS_0, 4, MMIO);
	cfgm::bar(f, 1, PORTS, true);
	// Bit 0 of a BAR marks I/O space: 0x1000 is written as 0x1001.
	cfgm::put(f, PCI_BASE_ADDRESS_1, 4, PORT | 1);
	// The scan may find nothing; the null is passed on, and callers assert on it before use.
	pci_dev *dev = cfgm::scan(PCI_DEVFN(1, 0));
	if (dev)
		dev->irq = irq;
	return dev;
}

/* Whether the range is free, as a request of it tells. */
bool mem_free(unsigned long start, u32 len)
{
	// A request fails if any part of the range is claimed. One that succeeds is released at once,
	// so asking leaves no claim behind.
	if (!request_mem_region(start, len, "probe"))
		return false;
	release_mem_region(start, len);
	return true;
}

bool ports_free(unsigned long start, u32 len)
{
	if (!request_region(start, len, "probe"))
		return false;
	release_region(start, len);
	return true;
}

// The probe finds its hc_driver through driver_data, so an id left zeroed has none.
pci_device_id id_of(const hc_driver *drv)
{
	pci_device_id id = {};
	id.driver_data = reinterpret_cast<unsigned long>(drv);
	return id;
}

} // namespace

KTEST(usb_hcd_pci, probe_claims_and_remove_gives_back)
{
	local_irq_enable();
	hc_driver drv = test_hc_driver(HCD_MEMORY | HCD_USB2);
	pci_device_id id = id_of(&drv);
	pci_dev *dev = function(IRQ);
	KT_ASSERT_NOT_NULL(dev);

	irqs = shutdowns = 0;
	KT_ASSERT_EQ(usb_hcd_pci_probe(dev, &id), 0);
	auto *hcd = static_cast<usb_hcd *>(pci_get_drvdata(dev));
	KT_ASSERT_NOT_NULL(hcd);
	KT_EXPECT_EQ(hcd->rsrc_start, u32(MMIO));
	KT_EXPECT_EQ(hcd->rsrc_len, REGS);
	KT_EXPECT_NOT_NULL(hcd->regs);
	KT_EXPECT_EQ(hcd->irq, IRQ);
	KT_EXPECT_STREQ(hcd->self.bus_name, pci_name(dev));
	KT_EXPECT_TRUE(hcd->self.root_hub != nullptr);
	KT_EXPECT_FALSE(mem_free(MMIO, REGS));
	KT_EXPECT_TRUE(pci_is_enabled(dev));
	KT_EXPECT_EQ(dev->is_busmaster, 1u);
	KT_EXPECT_EQ(dev->current_state, PCI_D0);

	// Shutdown calls the driver's own shutdown and disables the function, but the controller stays
	// registered.
	usb_hcd_pci_shutdown(dev);
	KT_EXPECT_EQ(shutdowns, 1);
	KT_EXPECT_FALSE(pci_is_enabled(dev));
	// Enabled again so that the removal below has an enabled function to disable.
	KT_EXPECT_EQ(pci_enable_device(dev), 0);

	/* Removal handles what is pending once, then lets go of all. */
	usb_hcd_pci_remove(dev);
	// Nothing in the test raises an interrupt; the one call counted is made by the removal itself.
	KT_EXPECT_EQ(irqs, 1);
	KT_EXPECT_TRUE(mem_free(MMIO, REGS));
	KT_EXPECT_FALSE(pci_is_enabled(dev));

	/* A driver of I/O ports takes the first I/O range. */
	hc_driver io_drv = test_hc_driver(HCD_USB11);
	id = id_of(&io_drv);
	// The same function is probed a second time, which needs the first removal to have released
	// everything.
	KT_ASSERT_EQ(usb_hcd_pci_probe(dev, &id), 0);
	hcd = static_cast<usb_hcd *>(pci_get_drvdata(dev));
	// The plain address, without the I/O bit of the 0x1001 in the BAR. BAR 0 is memory and is
	// passed over.
	KT_EXPECT_EQ(hcd->rsrc_start, u32(PORT));
	KT_EXPECT_EQ(hcd->rsrc_len, PORTS);
	KT_EXPECT_FALSE(ports_free(PORT, PORTS));
	KT_EXPECT_TRUE(mem_free(MMIO, REGS));
	usb_hcd_pci_remove(dev);
	KT_EXPECT_TRUE(ports_free(PORT, PORTS));
	local_irq_disable();
}

KTEST(usb_hcd_pci, failures_unwind)
{
	local_irq_enable();
	hc_driver drv = test_hc_driver(HCD_MEMORY | HCD_USB2);
	pci_device_id id = id_of(&drv);
	// Interrupt 0 stands for none assigned.
	pci_dev *dev = function(0);
	KT_ASSERT_NOT_NULL(dev);
	char text[96];

	KT_EXPECT_EQ(usb_hcd_pci_probe(dev, nullptr), -EINVAL);
	pci_device_id no_driver = {};
	// A missing id and an id without a driver are refused alike.
	KT_EXPECT_EQ(usb_hcd_pci_probe(dev, &no_driver), -EINVAL);

	/* No interrupt. */
	u64 mark = ring_mark();
	KT_EXPECT_EQ(usb_hcd_pci_probe(dev, &id), -ENODEV);
	snprintf(text, sizeof(text), "Found HC with no IRQ. Check BIOS/PCI %s setup!", pci_name(dev));
	KT_EXPECT_TRUE(ring_logged_since(mark, text));
	// -ENODEV is -19; the failure is reported with the same code the probe returns.
	snprintf(text, sizeof(text), "init %s fail, -19", pci_name(dev));
	KT_EXPECT_TRUE(ring_logged_since(mark, text));
	KT_EXPECT_FALSE(pci_is_enabled(dev));

	/* A USB 3.0 driver needs none, but its registers are taken. */
	hc_driver usb3 = test_hc_driver(HCD_MEMORY | HCD_USB3);
	pci_device_id id3 = id_of(&usb3);
	// Taking the registers first makes the claim fail. The interrupt is still 0, so -EBUSY rather
	// than -ENODEV shows that it was not asked for.
	resource *busy = request_mem_region(MMIO, REGS, "other");
	KT_ASSERT_NOT_NULL(busy);
	mark = ring_mark();
	KT_EXPECT_EQ(usb_hcd_pci_probe(dev, &id3), -EBUSY);
	snprintf(text, sizeof(text), "init %s fail, -16", pci_name(dev));
	KT_EXPECT_TRUE(ring_logged_since(mark, text));
	KT_EXPECT_FALSE(ring_logged_since(mark, "no IRQ"));
	KT_EXPECT_FALSE(pci_is_enabled(dev));
	release_mem_region(MMIO, REGS);

	/* Every I/O range taken. */
	dev->irq = IRQ;
	hc_driver io_drv = test_hc_driver(HCD_USB11);
	pci_device_id io_id = id_of(&io_drv);
	KT_ASSERT_NOT_NULL(request_region(PORT, PORTS, "other"));
	// The interrupt is set by now, so this -EBUSY comes from the port range.
	KT_EXPECT_EQ(usb_hcd_pci_probe(dev, &io_id), -EBUSY);
	release_region(PORT, PORTS);
	// A driver of I/O ports leaves the memory BAR unclaimed.
	KT_EXPECT_TRUE(mem_free(MMIO, REGS));
	local_irq_disable();
}
