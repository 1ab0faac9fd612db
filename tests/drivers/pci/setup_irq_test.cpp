#include <qarno/ktest.h>

#include "tests/drivers/pci/cfg_model.h"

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
	pci_fixup_irqs();
	KT_EXPECT_EQ(devs[1]->irq, devs[0]->irq);
	KT_EXPECT_EQ(cfgm::fns[PCI_DEVFN(5, 1)].cfg[PCI_INTERRUPT_LINE], (u8)devs[0]->irq);
	KT_EXPECT_EQ(cfgm::fns[PCI_DEVFN(5, 0)].cfg[PCI_INTERRUPT_LINE], (u8)devs[0]->irq);
	KT_EXPECT_EQ(devs[2]->irq, 0u);
	KT_EXPECT_EQ(cfgm::fns[PCI_DEVFN(6, 0)].cfg[PCI_INTERRUPT_LINE], 0);
}
