#include <qarno/errno.h>
#include <qarno/ktest.h>

#include "drivers/pci/pcie.h"
#include "drivers/pci/quirks.h"
#include "tests/drivers/pci/cfg_model.h"
#include "tests/ktest/log_text.h"

KTEST(drivers_pci_quirks, early_and_header_fixups)
{
	cfgm::reset();
	struct {
		u16 vendor, device;
		u32 class_code, subsystem;
		u32 class_after;
		bool mmio_always_on, no_d3, broken_intx;
		const char *logged;
	} cases[] = {
		{ 0x1234, 0x0001, 0x060000, 0, 0x060000, true, false, false, nullptr },
		{ 0x1106, 0x0571, 0x01018a, 0, 0x01018a, false, true, false, nullptr },
		{ 0x1234, 0x0571, 0x01018a, 0, 0x01018a, false, false, false, nullptr },
		{ 0x1814, 0x0601, 0x028000, 0, 0x028000, false, false, true, nullptr },
		{ 0x1000, 0x0001, 0x000000, 0, 0x000100, false, false, false,
		  "NCR 53c810 rev 1 detected; setting PCI class\n" },
		{ 0x9710, 0x9835, 0x070002, 0x00121000, 0x078002, false, false, false,
		  "Netmos 9835 (1 parallel, 2 serial); changing class SERIAL to OTHER (use parport_serial)\n" },
		{ 0x9710, 0x9835, 0x070002, 0x02991014, 0x070002, false, false, false, nullptr },
		{ 0x9710, 0x9835, 0x070002, 0x00021000, 0x070002, false, false, false, nullptr },
		{ 0x1234, 0x5678, 0x020000, 0, 0x020000, false, false, false, nullptr },
	};
	unsigned int devfn = 8;
	for (auto &c : cases) {
		cfgm::fn &f = cfgm::make(devfn, c.vendor, c.device, c.class_code);
		cfgm::put(f, PCI_SUBSYSTEM_VENDOR_ID, 4, c.subsystem);
		u64 mark = ring_mark();
		pci_dev *dev = cfgm::scan(devfn);
		KT_ASSERT_NOT_NULL(dev);
		KT_EXPECT_EQ(dev->class_code, c.class_after);
		KT_EXPECT_EQ(dev->mmio_always_on, c.mmio_always_on ? 1u : 0u);
		KT_EXPECT_EQ((dev->dev_flags & PCI_DEV_FLAGS_NO_D3) != 0, c.no_d3);
		KT_EXPECT_EQ(dev->broken_intx_masking, c.broken_intx ? 1u : 0u);
		if (c.logged)
			KT_EXPECT_TRUE(ring_logged_since(mark, c.logged));
		devfn++;
	}
}

KTEST(drivers_pci_quirks, device_specific_reset)
{
	cfgm::reset();
	/* An Intel USB controller resets through its vendor capability. */
	cfgm::fn &usb = cfgm::make(PCI_DEVFN(1, 0), 0x8086, 0x1234, 0x0c0320 & 0xffff00);
	cfgm::cap(usb, 0x50, PCI_CAP_ID_VNDR, 8);
	pci_dev *dev = cfgm::scan(PCI_DEVFN(1, 0));
	KT_ASSERT_NOT_NULL(dev);
	KT_EXPECT_EQ(pci_dev_specific_reset(dev, 1), 0);
	cfgm::nlog = 0;
	KT_EXPECT_EQ(__pci_reset_function(dev), 0);
	KT_ASSERT_GE(cfgm::nlog, 1u);
	KT_EXPECT_EQ(cfgm::log[0].where, 0x54);
	KT_EXPECT_EQ(cfgm::log[0].value, 1u);

	/* Without the capability, or of another class, it has no reset of its own. */
	cfgm::make(PCI_DEVFN(2, 0), 0x8086, 0x1234, 0x0c0300);
	cfgm::make(PCI_DEVFN(3, 0), 0x8086, 0x1235, 0x020000);
	const unsigned int others[] = { PCI_DEVFN(2, 0), PCI_DEVFN(3, 0) };
	for (unsigned int devfn : others) {
		pci_dev *other = cfgm::scan(devfn);
		KT_ASSERT_NOT_NULL(other);
		KT_EXPECT_EQ(pci_dev_specific_reset(other, 1), -ENOTTY);
		KT_EXPECT_EQ(pci_probe_reset_function(other), -ENOTTY);
	}
}
