/*
 * Checks PCI slot objects and the speeds a bus takes from the bridge above it, on the modelled
 * root bus 0000:40. Slots are created, looked at through their sysfs files, renumbered and
 * destroyed, with the slot pointers of the functions followed along. Each test that builds devices
 * or slots starts from cfgm::reset() and gives back its slot references at the end, since the root
 * bus is shared.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>

#include <qarno/pci.h>
#include "tests/drivers/pci/cfg_model.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"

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
		// Device numbers 3 to 13, so the last slot's address file shows 0d.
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
	// Drops only the reference taken by the repeated create. The slot lives on under its first
	// name, and its files are read below.
	pci_destroy_slot(slots[0]);

	// Number -1 stands for no particular device, so its address file shows just domain and bus.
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
	// The file follows the bus's field at the time of reading; 0x14 is the code for 2.5 GT/s.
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

/* A number already taken on the bus, however many slots hold it, is one warning; the slot takes it all the same. */
KTEST(drivers_pci_slot, renumbering_onto_a_used_number_warns_once)
{
	kt_expect_warning("drivers/pci/slot.cpp");
	cfgm::reset();
	pci_slot *a = pci_create_slot(cfgm::root(), 3, "ra", nullptr), *b = pci_create_slot(cfgm::root(), 4, "rb", nullptr),
		 *c = pci_create_slot(cfgm::root(), 5, "rc", nullptr);
	KT_ASSERT_FALSE(IS_ERR(a) || IS_ERR(b) || IS_ERR(c));
	// The rows build on each other. c joins b on 4; a then meets both of them there and still
	// warns once; 9 is free; asking for 9 again warns because a itself already holds it.
	const struct {
		pci_slot *slot;
		int number, warnings;
	} cases[] = { { c, 4, 1 }, { a, 4, 1 }, { a, 9, 0 }, { a, 9, 1 } };
	for (auto &k : cases) {
		u64 mark = ring_mark();
		pci_renumber_slot(k.slot, k.number);
		KT_EXPECT_EQ(logged_times(mark, "WARNING: at "), k.warnings);
		KT_EXPECT_EQ(k.slot->number, k.number);
	}
	pci_destroy_slot(a);
	pci_destroy_slot(b);
	pci_destroy_slot(c);
}

/* Hot-plug and slot-aware drivers are modules. */
KTEST(drivers_pci_slot, the_slot_calls_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(pci_create_slot), OFFERED(pci_destroy_slot), OFFERED(pci_renumber_slot), OFFERED(pci_slot_name),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

KTEST(drivers_pci_slot, a_function_found_after_its_slot_points_at_it)
{
	cfgm::reset();
	// The slot comes first here, so the scan of the function has to make the link. The function in
	// device 6 has no slot and must stay without one.
	pci_slot *slot = pci_create_slot(cfgm::root(), 5, "5", nullptr);
	KT_ASSERT_FALSE(IS_ERR(slot));
	cfgm::make(PCI_DEVFN(5, 0), 0x1234, 0x7005, 0x020000);
	cfgm::make(PCI_DEVFN(6, 0), 0x1234, 0x7006, 0x020000);
	pci_dev *in = cfgm::scan(PCI_DEVFN(5, 0)), *out = cfgm::scan(PCI_DEVFN(6, 0));
	KT_ASSERT_NOT_NULL(in);
	KT_ASSERT_NOT_NULL(out);
	KT_EXPECT_EQ(in->slot, slot);
	KT_EXPECT_NULL(out->slot);
	pci_destroy_slot(slot);
	KT_EXPECT_NULL(in->slot);
}

/* The bus behind a bridge takes its speeds from the bridge's AGP, PCI-X or Express capability. */
KTEST(drivers_pci_slot, bridges_give_their_buses_speeds)
{
	constexpr u8 AGP = 0x40, PCIX = 0x60;
	// The maximum is the best rate offered, the current one what is in use. PCI-X 0x0002 | 2 << 6
	// has the 133 MHz bit and current code 2, giving 0x04 and 0x03. AGP status 0x...207 offers 1x,
	// 2x and 4x and command 0x...102 picks 2x, giving 0x0f and 0x0e. In Express registers the low
	// four bits count: 2 is 0x15, 1 is 0x14. A reserved current code gives 0xff, unknown.
	struct {
		const char *what;
		u32 agp_status, agp_command; /* with an AGP capability when agp_status is not 0 */
		u32 pcix_sstatus;            /* with a PCI-X capability when not 0 */
		u32 lnkcap, lnksta;          /* an Express bridge when lnkcap is not 0 */
		unsigned char max, cur;
	} cases[] = {
		{ "none", 0, 0, 0, 0, 0, 0xff, 0xff },
		{ "AGP 4x, running 2x", 0x1f000207, 0x00000102, 0, 0, 0, 0x0f, 0x0e },
		{ "AGP 3.0 8x, running 4x", 0x1f00020a, 0x00000101, 0, 0, 0, 0x10, 0x0f },
		{ "AGP 3.0 with the third rate bit", 0x1f00020c, 0x00000104, 0, 0, 0, 0x0c, 0x0c },
		{ "PCI-X 133, running 100", 0, 0, 0x0002 | 2 << 6, 0, 0, 0x04, 0x03 },
		{ "PCI-X 2.0 133 with ECC", 0, 0, 0x2002 | 7 << 6, 0, 0, 0x07, 0x07 },
		{ "PCI-X 266", 0, 0, 0x4002 | 9 << 6, 0, 0, 0x0b, 0x09 },
		{ "PCI-X 533", 0, 0, 0x8002 | 15 << 6, 0, 0, 0x13, 0x13 },
		{ "PCI-X 66, a reserved current code", 0, 0, 0x0000 | 4 << 6, 0, 0, 0x02, 0xff },
		{ "AGP overridden by PCI-X", 0x1f000207, 0x00000102, 0x0002 | 1 << 6, 0, 0, 0x04, 0x02 },
		{ "Express 5 GT/s, trained at 2.5", 0, 0, 0, 0x00000012, 0x0011, 0x15, 0x14 },
		{ "Express 8 GT/s, a reserved current code", 0, 0, 0, 0x00000013, 0x0014, 0x16, 0xff },
		{ "PCI-X ends the look before Express", 0, 0, 0x4002 | 9 << 6, 0x00000012, 0x0011, 0x0b, 0x09 },
	};
	// A fresh bus number for each case, from 0x50 up.
	int busnr = 0x50;
	for (auto &c : cases) {
		cfgm::reset();
		cfgm::fn &b = c.lnkcap ? cfgm::express(8, 0, false, PCI_EXP_TYPE_DOWNSTREAM, 0x060400)
				       : cfgm::make(8, 0x1234, 0x3000, 0x060400);
		b.cfg[PCI_HEADER_TYPE] = PCI_HEADER_TYPE_BRIDGE;
		if (c.lnkcap) {
			cfgm::put(b, cfgm::EXP + PCI_EXP_LNKCAP, 4, c.lnkcap);
			cfgm::put(b, cfgm::EXP + PCI_EXP_LNKSTA, 2, c.lnksta);
		}
		if (c.agp_status) {
			cfgm::cap(b, AGP, PCI_CAP_ID_AGP, 12);
			cfgm::put(b, AGP + PCI_AGP_STATUS, 4, c.agp_status);
			cfgm::put(b, AGP + PCI_AGP_COMMAND, 4, c.agp_command);
		}
		if (c.pcix_sstatus) {
			cfgm::cap(b, PCIX, PCI_CAP_ID_PCIX, 16);
			cfgm::put(b, PCIX + PCI_X_BRIDGE_SSTATUS, 2, c.pcix_sstatus);
		}
		// The header type and capabilities must be in place before this scan; the bus added
		// afterwards takes its speeds from them.
		pci_dev *bridge = cfgm::scan(8);
		KT_ASSERT_NOT_NULL(bridge);
		pci_bus *bus = pci_add_new_bus(cfgm::root(), bridge, busnr++);
		KT_ASSERT_NOT_NULL(bus);
		KT_EXPECT_EQ(bus->max_bus_speed, c.max);
		KT_EXPECT_EQ(bus->cur_bus_speed, c.cur);
		// A failed expectation does not stop the test, so the case is named here before leaving.
		if (ktest_current.failed) {
			printk(KERN_ERR "  in case %s\n", c.what);
			return;
		}
		/* A retrained link: the current speed follows its status. */
		pcie_update_link_speed(bus, 0x0012);
		// The low four bits of 0x0012 are 2, hence 5 GT/s; the rest is link width. This holds for
		// every case, as the update uses only the status it is handed.
		KT_EXPECT_EQ(bus->cur_bus_speed, 0x15);
		// Takes the added bus away too, so the next case can put its own bridge at devfn 8.
		pci_stop_and_remove_bus_device(bridge);
	}
}
