#include <qarno/errno.h>
#include <qarno/ktest.h>

#include "drivers/pci/slot.h"
#include "tests/drivers/pci/cfg_model.h"
#include "tests/fs/sysfs/sysfs_fixture.h"

KTEST(drivers_pci_slot, names_addresses_and_speeds)
{
	sysfst::mounted m;
	KT_ASSERT_EQ(m.err, 0);
	cfgm::reset();
	cfgm::make(PCI_DEVFN(3, 0), 0x1234, 0x7000, 0x020000);
	cfgm::make(PCI_DEVFN(3, 1), 0x1234, 0x7001, 0x020000);
	pci_dev *f0 = cfgm::scan(PCI_DEVFN(3, 0)), *f1 = cfgm::scan(PCI_DEVFN(3, 1));
	KT_ASSERT_NOT_NULL(f0);
	KT_ASSERT_NOT_NULL(f1);

	/* Eleven slots asking for one name: 1, 1-1, ... 1-10. */
	pci_slot *slots[11];
	for (int i = 0; i < 11; i++) {
		slots[i] = pci_create_slot(cfgm::root(), 3 + i, "1", nullptr);
		KT_ASSERT_FALSE(IS_ERR(slots[i]));
	}
	KT_EXPECT_STREQ(pci_slot_name(slots[0]), "1");
	KT_EXPECT_STREQ(pci_slot_name(slots[1]), "1-1");
	KT_EXPECT_STREQ(pci_slot_name(slots[10]), "1-10");
	/* The slot's functions point at it. */
	KT_EXPECT_EQ(f0->slot, slots[0]);
	KT_EXPECT_EQ(f1->slot, slots[0]);

	/* The same number again: the same slot. */
	KT_EXPECT_EQ(pci_create_slot(cfgm::root(), 3, "other", nullptr), slots[0]);
	pci_destroy_slot(slots[0]);

	pci_slot *placeholder = pci_create_slot(cfgm::root(), -1, "ph", nullptr);
	KT_ASSERT_FALSE(IS_ERR(placeholder));
	static char text[64];
	struct {
		const char *path, *text;
	} cases[] = {
		{ "/sys/bus/pci/slots/1/address", "0000:40:03\n" },
		{ "/sys/bus/pci/slots/1-10/address", "0000:40:0d\n" },
		{ "/sys/bus/pci/slots/ph/address", "0000:40\n" },
		{ "/sys/bus/pci/slots/1/max_bus_speed", "Unknown\n" },
	};
	for (auto &c : cases) {
		KT_EXPECT_GT(sysfst::read_file(c.path, text, sizeof(text)), 0);
		KT_EXPECT_STREQ(text, c.text);
	}
	cfgm::root()->cur_bus_speed = 0x14;
	KT_EXPECT_GT(sysfst::read_file("/sys/bus/pci/slots/1/cur_bus_speed", text, sizeof(text)), 0);
	KT_EXPECT_STREQ(text, "2.5 GT/s PCIe\n");
	cfgm::root()->cur_bus_speed = 0xff;

	/* The last reference gone, the slot and the functions' pointers to it are gone. */
	pci_destroy_slot(slots[0]);
	KT_EXPECT_NULL(f0->slot);
	KT_EXPECT_EQ(sysfst::read_file("/sys/bus/pci/slots/1/address", text, sizeof(text)), -ENOENT);
	for (int i = 1; i < 11; i++)
		pci_destroy_slot(slots[i]);
	pci_destroy_slot(placeholder);
}
