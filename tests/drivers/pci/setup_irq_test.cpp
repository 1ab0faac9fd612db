#include <qarno/ktest.h>

#include "tests/drivers/pci/cfg_model.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"

/* The routing of every function: a pin above 4 is INTA, no pin is no interrupt and a line of 0. */
KTEST(drivers_pci_setup_irq, pins_routed_from_the_register)
{
	cfgm::reset();
	struct {
		unsigned int devfn;
		u8 pin;
	} cases[] = {
		{ PCI_DEVFN(5, 0), 1 },
		{ PCI_DEVFN(5, 1), 7 },
		{ PCI_DEVFN(6, 0), 0 },
	};
	pci_dev *devs[3];
	for (int i = 0; i < 3; i++) {
		cfgm::fn &f = cfgm::make(cases[i].devfn, 0x1234, 0x6000, 0x020000);
		f.cfg[PCI_INTERRUPT_PIN] = cases[i].pin;
		devs[i] = cfgm::scan(cases[i].devfn);
		KT_ASSERT_NOT_NULL(devs[i]);
		f.cfg[PCI_INTERRUPT_LINE] = 0x55;
		devs[i]->irq = 0x55;
	}
	u64 mark = ring_mark();
	pci_fixup_irqs(pci_common_swizzle, pcibios_map_irq);
	/* The routing is silent: the log has nothing of it. */
	KT_EXPECT_FALSE(ring_logged_since(mark, "fixup irq"));
	KT_EXPECT_EQ(devs[1]->irq, devs[0]->irq);
	KT_EXPECT_EQ(cfgm::fns[PCI_DEVFN(5, 1)].cfg[PCI_INTERRUPT_LINE], (u8)devs[0]->irq);
	KT_EXPECT_EQ(cfgm::fns[PCI_DEVFN(5, 0)].cfg[PCI_INTERRUPT_LINE], (u8)devs[0]->irq);
	KT_EXPECT_EQ(devs[2]->irq, 0u);
	KT_EXPECT_EQ(cfgm::fns[PCI_DEVFN(6, 0)].cfg[PCI_INTERRUPT_LINE], 0);
}

/* The report names the bridge above and the likely cause; the answer says what to turn off. */
KTEST(drivers_pci_setup_irq, lost_interrupt_report)
{
	kt_expect_warning("drivers/pci/setup-irq.cpp");
	cfgm::reset();
	pci_bus *bus = cfgm::child_bus(PCI_DEVFN(7, 0));
	KT_ASSERT_NOT_NULL(bus);
	cfgm::make(0, 0x1234, 0x6001, 0x020000, true);
	pci_dev *dev = cfgm::scan(0, bus);
	KT_ASSERT_NOT_NULL(dev);
	struct {
		bool msi, msix;
		pci_lost_interrupt_reason want;
		const char *reason;
	} cases[] = {
		{ false, false, PCI_LOST_IRQ_NO_INFORMATION, "pci 0000:41:00.0: unknown cause (not MSI or ACPI)\n" },
		{ true, false, PCI_LOST_IRQ_DISABLE_MSI, "pci 0000:41:00.0: MSI routing failure\n" },
		{ true, true, PCI_LOST_IRQ_DISABLE_MSIX, "pci 0000:41:00.0: MSIX routing failure\n" },
	};
	for (auto &c : cases) {
		dev->msi_enabled = c.msi;
		dev->msix_enabled = c.msix;
		u64 mark = ring_mark();
		KT_EXPECT_EQ(pci_lost_interrupt(dev), c.want);
		KT_EXPECT_TRUE(ring_logged_since(mark, "pci 0000:41:00.0: Potentially misrouted IRQ (Bridge 0000:40:07.0 1234:3000)\n"));
		KT_EXPECT_TRUE(ring_logged_since(mark, c.reason));
		KT_EXPECT_TRUE(ring_logged_since(mark, "pci 0000:41:00.0: Please report to the Qarno kernel developers\n"));
	}
	dev->msi_enabled = dev->msix_enabled = 0;
	/* Only drivers call it, and they are modules. */
	static const offered_symbol calls[] = { OFFERED(pci_lost_interrupt) };
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
