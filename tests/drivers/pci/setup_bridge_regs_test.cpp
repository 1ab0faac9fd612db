/* The register writes that program a PCI-to-PCI bridge's windows, in their order. */
#include <qarno/ktest.h>

#include "tests/drivers/pci/cfg_model.h"

KTEST(drivers_pci_setup_bridge, the_prefetchable_upper_limit_is_written_again_last)
{
	cfgm::reset();
	pci_bus *bus = cfgm::child_bus(PCI_DEVFN(7, 0));
	KT_ASSERT_NOT_NULL(bus);
	cfgm::nlog = 0;
	pci_setup_bridge(bus);
	/* I/O (upper half off first), memory, prefetchable with both upper halves after its base, bridge control. */
	const struct {
		unsigned int where, size;
	} want[] = {
		{ PCI_IO_BASE_UPPER16, 4 }, { PCI_IO_BASE, 4 },	      { PCI_IO_BASE_UPPER16, 4 },
		{ PCI_MEMORY_BASE, 4 },	    { PCI_PREF_LIMIT_UPPER32, 4 }, { PCI_PREF_MEMORY_BASE, 4 },
		{ PCI_PREF_BASE_UPPER32, 4 }, { PCI_PREF_LIMIT_UPPER32, 4 }, { PCI_BRIDGE_CONTROL, 2 },
	};
	KT_ASSERT_EQ(cfgm::nlog, sizeof(want) / sizeof(want[0]));
	for (unsigned int i = 0; i < cfgm::nlog; i++) {
		KT_EXPECT_EQ(cfgm::log[i].where, want[i].where);
		KT_EXPECT_EQ(cfgm::log[i].size, want[i].size);
	}
	/* Nothing behind it: every window base above its limit. */
	KT_EXPECT_EQ(cfgm::log[1].value, 0x00f0u);
	KT_EXPECT_EQ(cfgm::log[3].value, 0x0000fff0u);
	KT_EXPECT_EQ(cfgm::log[5].value, 0x0000fff0u);
	KT_EXPECT_EQ(cfgm::log[6].value, 0u);
	KT_EXPECT_EQ(cfgm::log[7].value, 0u);
}
