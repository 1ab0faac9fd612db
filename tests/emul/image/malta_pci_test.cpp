/* The emulator board's PCI bridge: its configuration cycles and their limits. */
#include <qarno/ktest.h>
#include <qarno/pci.h>

KTEST(malta_pci, configuration_cycles_stop_at_256_and_reach_every_bus)
{
	pci_bus *root = pci_find_bus(0, 0);
	KT_ASSERT_NOT_NULL(root);
	u32 v = 0x5a5a5a5a;
	/* The south bridge's function 0, then offsets that would name its function 1. */
	KT_EXPECT_EQ(root->ops->read(root, PCI_DEVFN(10, 0), 0, 4, &v), 0);
	KT_EXPECT_EQ(v, 0x71108086u);
	KT_EXPECT_EQ(root->ops->read(root, PCI_DEVFN(10, 0), 2, 2, &v), 0);
	KT_EXPECT_EQ(v, 0x7110u);
	v = 0x5a5a5a5a;
	KT_EXPECT_EQ(root->ops->read(root, PCI_DEVFN(10, 0), 0x100, 4, &v), PCIBIOS_BAD_REGISTER_NUMBER);
	KT_EXPECT_EQ(v, 0x5a5a5a5au);
	KT_EXPECT_EQ(root->ops->write(root, PCI_DEVFN(10, 0), 0x13c, 1, 0), PCIBIOS_BAD_REGISTER_NUMBER);
	/* A bus no bridge leads to: nobody answers. */
	pci_bus other = {};
	other.number = 7;
	KT_EXPECT_EQ(root->ops->read(&other, PCI_DEVFN(0, 0), 0, 4, &v), 0);
	KT_EXPECT_EQ(v, 0xffffffffu);
	/*
	 * A byte written inside a dword keeps its neighbours: the south
	 * bridge's USB function, there whatever card the run has.
	 */
	u32 before;
	KT_EXPECT_EQ(root->ops->read(root, PCI_DEVFN(10, 2), PCI_INTERRUPT_LINE, 4, &before), 0);
	KT_EXPECT_NE(before, 0xffffffffu);
	KT_EXPECT_EQ(root->ops->write(root, PCI_DEVFN(10, 2), PCI_INTERRUPT_LINE, 1, 0x2a), 0);
	KT_EXPECT_EQ(root->ops->read(root, PCI_DEVFN(10, 2), PCI_INTERRUPT_LINE, 4, &v), 0);
	KT_EXPECT_EQ(v, (before & 0xffffff00u) | 0x2a);
	root->ops->write(root, PCI_DEVFN(10, 2), PCI_INTERRUPT_LINE, 1, before & 0xff);
}
