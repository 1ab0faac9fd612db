/*
 * Puts invented functions on a model of configuration space, scans them and compares what the
 * fix-ups leave behind: register bytes, pci_dev fields, resources, global flags and log text. Many
 * cases are tables whose rows are built with cfgm::make() or chip(), scanned and read back, with
 * ring_mark() taken ahead of the step whose messages count. Early and header fix-ups act during
 * the scan; final ones are run by hand through pci_fixup_device() or come with
 * pci_bus_add_device(). The model and the fix-up globals outlive a case, so cases that use the
 * model reset it first.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>

#include "drivers/pci/options.h"
#include "drivers/pci/pcie.h"
#include "drivers/pci/pm.h"
#include "drivers/pci/quirks.h"
#include "drivers/pci/quirks_hooks.h"
#include "tests/drivers/pci/cfg_model.h"
#include "tests/ktest/log_text.h"

// Rows take consecutive devfns from 8, so the nine functions fill slot 1 and then start slot 2 at
// devfn 16. The scan alone must produce the results, since no pass is run by hand.
KTEST(drivers_pci_quirks, early_and_header_fixups)
{
	cfgm::reset();
	struct {
		u16 vendor, device;
		u32 class_code, subsystem;
		u32 class_after;
		bool mmio_always_on, no_d3, broken_intx;
		// Null leaves the log unchecked for that row; it does not demand silence.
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
		// The low half of this dword is the subsystem vendor, the high half the subsystem device.
		// In 0x00121000 the device 0x0012 reads as 1 parallel and 2 serial ports, and the class
		// goes from 0x070002 to 0x078002. Device 0x0002 has no parallel port and keeps its class,
		// as does 0x0299 under vendor 0x1014.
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
	/*
	 * Only a whole class value of 0x000c03 resets through the vendor
	 * capability: a controller of the USB class (0x0c03xx) is not matched.
	 */
	cfgm::fn &usb = cfgm::make(PCI_DEVFN(1, 0), 0x8086, 0x1234, 0x000c03);
	cfgm::cap(usb, 0x50, PCI_CAP_ID_VNDR, 8);
	pci_dev *dev = cfgm::scan(PCI_DEVFN(1, 0));
	KT_ASSERT_NOT_NULL(dev);
	// With 1 as second argument the call just probes: 0 means a reset exists, -ENOTTY that there
	// is none.
	KT_EXPECT_EQ(pci_dev_specific_reset(dev, 1), 0);
	// Drops the writes recorded so far, so that log[0] is the first write of the reset itself.
	cfgm::nlog = 0;
	KT_EXPECT_EQ(__pci_reset_function(dev), 0);
	KT_ASSERT_GE(cfgm::nlog, 1u);
	// The reset is a write of 1 at offset 4 of the capability, 0x50 + 4 = 0x54.
	KT_EXPECT_EQ(cfgm::log[0].where, 0x54);
	KT_EXPECT_EQ(cfgm::log[0].value, 1u);

	/* Without the capability, or of another class, it has no reset of its own. */
	cfgm::make(PCI_DEVFN(2, 0), 0x8086, 0x1234, 0x000c03);
	cfgm::make(PCI_DEVFN(3, 0), 0x8086, 0x1235, 0x020000);
	cfgm::fn &uhci = cfgm::make(PCI_DEVFN(4, 0), 0x8086, 0x1236, 0x0c0300);
	cfgm::cap(uhci, 0x50, PCI_CAP_ID_VNDR, 8);
	const unsigned int others[] = { PCI_DEVFN(2, 0), PCI_DEVFN(3, 0), PCI_DEVFN(4, 0) };
	for (unsigned int devfn : others) {
		pci_dev *other = cfgm::scan(devfn);
		KT_ASSERT_NOT_NULL(other);
		KT_EXPECT_EQ(pci_dev_specific_reset(other, 1), -ENOTTY);
		// No generic way to reset is set up for these three functions, so the general probe must
		// fail along with the specific one.
		KT_EXPECT_EQ(pci_probe_reset_function(other), -ENOTTY);
	}
}

namespace {

// One register value in configuration space. A size of 0 marks an unused entry, which is what a
// table row gets for the entries it leaves out of an array of three.
struct poke {
	u8 where, size;
	u32 value;
};

/* A function on the model bus with registers poked in (and made writable). */
cfgm::fn &chip(unsigned int devfn, u16 vendor, u16 device, u32 cls, u8 rev, const poke (&pokes)[3])
{
	cfgm::fn &f = cfgm::make(devfn, vendor, device, cls);
	f.cfg[PCI_REVISION_ID] = rev;
	for (const poke &p : pokes) {
		if (!p.size)
			continue;
		cfgm::put(f, p.where, p.size, p.value);
		// Clearing the read-only mask lets a fix-up's own write to these bytes take effect, so a
		// poke is useful even when it repeats a value that cfgm::make() already stored.
		memset(f.ro + p.where, 0, p.size);
	}
	return f;
}

} // namespace

KTEST(drivers_pci_quirks, configuration_space_fixups)
{
	cfgm::reset();
	struct {
		u16 vendor, device;
		u32 cls;
		// { 0x09, 1, 0x8e } repeats a byte of cls just to make it writable. Starting from all ones
		// shows which bits a fix-up clears, starting from zero which it sets: in the first two
		// rows register 0x80 ends as 0xfeffffff and 0x01000000, both a matter of bit 24.
		poke pokes[3];
		poke after[3];
		// Class expected in the record, so a fix-up that rewrites the class bytes must refresh
		// dev->class_code too. Bits 0 and 2 of the lowest byte are the modes of the two IDE
		// channels: in 0x8e they differ and both are cleared, giving 0x8a, while 0x248a keeps
		// 0x8f, where both are set.
		u32 class_after;
		const char *logged;
	} cases[] = {
		/* JMicron: each variant's AHCI/IDE configuration; the class is read again afterwards. */
		{ 0x197b, 0x2360, 0x010185, { { 0x40, 4, 0xffffffff }, { 0x80, 4, 0xffffffff } },
		  { { 0x40, 4, 0xff32adfd }, { 0x80, 4, 0xfeffffff } }, 0x010185, nullptr },
		{ 0x197b, 0x2366, 0x010185, { { 0x40, 4, 0 }, { 0x80, 4, 0 } },
		  { { 0x40, 4, 0x00c2a1b3 }, { 0x80, 4, 0x01000000 } }, 0x010185, nullptr },
		{ 0x197b, 0x2368, 0x010185, { { 0x40, 4, 0xffffffff }, { 0x80, 4, 0 } },
		  { { 0x40, 4, 0xfff00cfd }, { 0x80, 4, 0 } }, 0x010185, nullptr },
		/* Channels in different modes are both put in legacy mode; the same mode stays. */
		{ 0x8086, 0x248a, 0x01018e, { { 0x09, 1, 0x8e } }, { { 0x09, 1, 0x8a } }, 0x01018a,
		  "IDE mode mismatch; forcing legacy mode\n" },
		{ 0x8086, 0x248a, 0x01018f, { { 0x09, 1, 0x8f } }, { { 0x09, 1, 0x8f } }, 0x01018f, nullptr },
		{ 0x1166, 0x0212, 0x01018f, { { 0x09, 1, 0x8f } }, { { 0x09, 1, 0x8a } }, 0x01018a, nullptr },
		/* SATA in IDE mode is switched to AHCI, the unlock bit put back. */
		{ 0x1022, 0x7800, 0x01018f, { { 0x09, 2, 0x018f }, { 0x40, 1, 0x00 } },
		  { { 0x09, 1, 0x01 }, { 0x0a, 1, 0x06 }, { 0x40, 1, 0x00 } }, 0x010601, "set SATA to AHCI mode\n" },
		{ 0x1022, 0x7800, 0x010601, { { 0x09, 2, 0x0601 } }, { { 0x09, 2, 0x0601 } }, 0x010601, nullptr },
		/* Classes a chip gets wrong. */
		{ 0x104c, 0xb800, 0x000000, {}, {}, 0x000400, "Setting PCI class for 816x PCIe device\n" },
		{ 0x104c, 0xb800, 0x048000, {}, {}, 0x048000, nullptr },
		{ 0x8086, 0x0482, 0x000000, {}, {}, 0x060200, nullptr },
		/* Hidden functions and disabled SMBus controllers brought back. */
		{ 0x8086, 0x2578, 0x060000, { { 0xf4, 1, 0x00 } }, { { 0xf4, 1, 0x02 } }, 0x060000,
		  "Enabling MCH 'Overflow' Device\n" },
		{ 0x1039, 0x0018, 0x060100, { { 0x77, 1, 0x13 } }, { { 0x77, 1, 0x03 } }, 0x060100,
		  "Enabling SiS 96x SMBus\n" },
		{ 0x1106, 0x0597, 0x060000, { { 0xfc, 1, 0x55 } }, { { 0xfc, 1, 0x00 } }, 0x060000, nullptr },
		/* AC97 functions hidden on the board maker's boards (by subsystem vendor) only. */
		{ 0x1106, 0x3227, 0x060100, { { PCI_SUBSYSTEM_VENDOR_ID, 4, 0x80ed1043 }, { 0x50, 1, 0xc5 } },
		  { { 0x50, 1, 0x05 } }, 0x060100, "Enabled onboard AC97/MC97 devices\n" },
		{ 0x1106, 0x3227, 0x060100, { { PCI_SUBSYSTEM_VENDOR_ID, 4, 0x32271106 }, { 0x50, 1, 0xc5 } },
		  { { 0x50, 1, 0xc5 } }, 0x060100, nullptr },
	};
	// Scanning a VIA south bridge such as 0x1106:0x3227 can move these global bounds, which would
	// then affect interrupt line handling in later cases.
	int saved_lo = via_vlink_dev_lo, saved_hi = via_vlink_dev_hi;
	unsigned int devfn = 8;
	for (auto &c : cases) {
		chip(devfn, c.vendor, c.device, c.cls, 0, c.pokes);
		u64 mark = ring_mark();
		pci_dev *dev = cfgm::scan(devfn);
		KT_ASSERT_NOT_NULL(dev);
		// These values are read from the model's registers, not from the record. In the SATA row
		// byte 0x09 becomes 0x01 and byte 0x0a becomes 0x06, which under base class 0x01 makes
		// 0x010601.
		for (const poke &a : c.after)
			if (a.size)
				KT_EXPECT_EQ(cfgm::get(cfgm::fns[devfn], a.where, a.size), a.value);
		KT_EXPECT_EQ(dev->class_code, c.class_after);
		if (c.logged)
			KT_EXPECT_TRUE(ring_logged_since(mark, c.logged));
		// Steps through function 0 of slots 1 to 7 and wraps: 8, 16 and so on to 56, then 56 % 56
		// + 8 = 8. From the eighth row on a slot is reused, so a row's results must be read before
		// the next row is built.
		devfn = devfn % 56 + 8;
	}
	via_vlink_dev_lo = saved_lo;
	via_vlink_dev_hi = saved_hi;
}

KTEST(drivers_pci_quirks, device_record_fixups)
{
	cfgm::reset();
	struct {
		u16 vendor, device;
		u32 cls;
		poke pokes[3];
		bool final;
		int field; /* which record field the case reads */
		unsigned int value;
	} cases[] = {
		{ 0x3388, 0x0020, 0x060400, {}, false, 0, 1 },
		{ 0x8086, 0x1460, 0x060400, { { 0x40, 2, 0x0200 } }, false, 1, 1 },
		{ 0x8086, 0x1460, 0x060400, { { 0x40, 2, 0x0000 } }, false, 1, 0 },
		{ 0x1179, 0x0605, 0x060400, {}, false, 2, 1 },
		{ 0x1014, 0x028c, 0x010400, {}, false, 3, 0xa0 },
		{ 0x1924, 0x0710, 0x020000, {}, false, 4, 1 },
		{ 0x15b3, 0x5a46, 0x060400, {}, true, 5, 1 },
		{ 0x1106, 0x3057, 0x068000, { { 0x42, 1, 0x05 } }, false, 6, 5 },
		{ 0x1106, 0x3057, 0x068000, { { 0x42, 1, 0xf2 } }, false, 6, 0 },
		{ 0x8086, 0x2601, 0x060400, {}, true, 7, 1 },
	};
	unsigned int saved_d3 = pci_pm_d3_delay;
	unsigned int devfn = 8;
	for (auto &c : cases) {
		chip(devfn, c.vendor, c.device, c.cls, 0, c.pokes);
		pci_dev *dev = cfgm::scan(devfn);
		KT_ASSERT_NOT_NULL(dev);
		// Rows with final set depend on a pass that the scan does not cover, so it is run
		// explicitly.
		if (c.final)
			pci_fixup_device(pci_fixup_final_pass, dev);
		// The field numbers in the table index this array, so its order must not change and a new
		// entry belongs at the end. Field 3 is cfg_size, cut to 0xa0 (160) bytes for one device;
		// field 6 is irq, where register byte 0x05 gives 5 and 0xf2 gives 0.
		unsigned int got[] = { dev->is_hotplug_bridge, dev->io_window_1k, dev->transparent,
				       (unsigned int)dev->cfg_size, dev->pcie_mpss, dev->broken_parity_status,
				       dev->irq, dev->no_d1d2 };
		KT_EXPECT_EQ(got[c.field], c.value);
		devfn = devfn % 56 + 8;
	}
	// This is a global and not part of one record, so it is checked once after the rows and then
	// put back for later cases.
	KT_EXPECT_EQ(pci_pm_d3_delay, 120u);
	pci_pm_d3_delay = saved_d3;
}

KTEST(drivers_pci_quirks, bars_reported_wrong)
{
	cfgm::reset();
	struct {
		u16 vendor, device;
		u8 rev;
		int bar;
		u32 size, addr;
		bool io;
		// Expected range, end inclusive. A start of 0 means the address was dropped and just a
		// size kept: 0x80 bytes at 0x40000080 become 0 to 0xff. At 0x40000100 bit 7 is clear, so
		// the range stays 0x40000100 to 0x4000017f. The last row shrinks instead, from 16 ports to
		// the 8 at 0x1010 to 0x1017.
		u64 start, end;
		const char *logged;
	} cases[] = {
		/* A 128-byte BAR at an address with bit 7 set, on early revisions only, and only BARs 0 and 1. */
		{ 0x10b5, 0x9050, 1, 0, 0x80, 0x40000080, false, 0, 0xff,
		  "Re-allocating PLX PCI 9050 BAR 0 to length 256 to avoid bit 7 bug\n" },
		{ 0x10b5, 0x9050, 1, 1, 0x80, 0x1080, true, 0, 0xff, nullptr },
		{ 0x10b5, 0x9050, 1, 2, 0x80, 0x40000080, false, 0x40000080, 0x400000ff, nullptr },
		{ 0x10b5, 0x9050, 2, 0, 0x80, 0x40000080, false, 0x40000080, 0x400000ff, nullptr },
		{ 0x10b5, 0x9050, 1, 0, 0x80, 0x40000100, false, 0x40000100, 0x4000017f, nullptr },
		{ 0x5333, 0x8880, 0, 0, 0x2000000, 0x42000000, false, 0, 0x3ffffff, nullptr },
		{ 0x5333, 0x8880, 0, 0, 0x4000000, 0x44000000, false, 0x44000000, 0x47ffffff, nullptr },
		{ 0x5544, 0x0001, 0, 1, 0x1000, 0x40001000, false, 0, 0xffffff, nullptr },
		{ 0x102f, 0x0105, 0, 0, 0x8, 0x1008, true, 0, 0xf, nullptr },
		{ 0x102f, 0x0105, 0, 0, 0x8, 0x1010, true, 0x1010, 0x1017, nullptr },
		{ 0x1022, 0x2090, 0, 0, 0x10, 0x1010, true, 0x1010, 0x1017,
		  "CS5536 ISA bridge bug detected (incorrect header); workaround applied.\n" },
	};
	unsigned int devfn = 8;
	for (auto &c : cases) {
		cfgm::fn &f = cfgm::make(devfn, c.vendor, c.device, 0x068000);
		f.cfg[PCI_REVISION_ID] = c.rev;
		cfgm::bar(f, c.bar, c.size, c.io);
		// The address goes in after cfgm::bar() has described the BAR. Bit 0 marks an I/O BAR, so
		// port 0x1080 is stored as 0x1081, and BAR 1 lies at 0x10 + 4 = 0x14.
		cfgm::put(f, PCI_BASE_ADDRESS_0 + 4 * c.bar, 4, c.addr | (c.io ? 1 : 0));
		u64 mark = ring_mark();
		pci_dev *dev = cfgm::scan(devfn);
		KT_ASSERT_NOT_NULL(dev);
		KT_EXPECT_EQ((u64)dev->res[c.bar].start, c.start);
		KT_EXPECT_EQ((u64)dev->res[c.bar].end, c.end);
		if (c.logged)
			KT_EXPECT_TRUE(ring_logged_since(mark, c.logged));
		devfn = devfn % 56 + 8;
	}
}

KTEST(drivers_pci_quirks, south_bridge_ranges)
{
	cfgm::reset();
	unsigned long saved_min_io = PCIBIOS_MIN_IO;
	// Fixes the floor for claimed ports, so the results do not depend on the platform's value. The
	// ICH6 row with 0x0801 needs it: base 0x0800 is below 0x1000, so nothing is claimed even
	// though the enable bit is set.
	PCIBIOS_MIN_IO = 0x1000;
	struct {
		u16 vendor, device;
		u8 rev;
		poke pokes[3];
		// First and last port expected in res[7] and res[8], with { 0, 0 } for a slot left empty.
		// Flag bits are not part of the base: 0x1101 gives 0x1100 to 0x113f, and 0x5403 gives
		// 0x5400 to 0x540f.
		u64 res7[2], res8[2];
	} cases[] = {
		{ 0x8086, 0x7113, 0, { { 0x40, 4, 0x1101 }, { 0x90, 4, 0x1201 } }, { 0x1100, 0x113f }, { 0x1200, 0x120f } },
		/* ICH6: each range only when its enable bit is set and it lies above the legacy ports. */
		{ 0x8086, 0x2640, 0, { { 0x44, 1, 0x80 }, { 0x40, 4, 0x1081 }, { 0x48, 4, 0x1181 } },
		  { 0x1080, 0x10ff }, { 0, 0 } },
		{ 0x8086, 0x2640, 0, { { 0x44, 1, 0x80 }, { 0x40, 4, 0x0801 } }, { 0, 0 }, { 0, 0 } },
		{ 0x8086, 0x24d0, 0, { { 0x44, 1, 0x10 }, { 0x40, 4, 0x2001 }, { 0x5c, 1, 0x10 } },
		  { 0x2000, 0x207f }, { 0, 0 } },
		{ 0x1106, 0x3177, 0, { { 0x88, 2, 0x5001 }, { 0xd0, 2, 0x5403 } }, { 0x5000, 0x507f }, { 0x5400, 0x540f } },
		{ 0x10b9, 0x7101, 0, { { 0xe0, 2, 0x6000 }, { 0xe2, 2, 0x6040 } }, { 0x6000, 0x603f }, { 0x6040, 0x605f } },
		{ 0x1106, 0x3040, 0x10, { { 0x48, 4, 0x7001 } }, { 0x7000, 0x70ff }, { 0, 0 } },
		{ 0x1106, 0x3040, 0x00, { { 0x48, 4, 0x7001 } }, { 0, 0 }, { 0, 0 } },
	};
	unsigned int devfn = 8;
	for (auto &c : cases) {
		// The revision matters as well as the ids: 0x1106:0x3040 with 0x7001 at 0x48 claims 0x7000
		// to 0x70ff at revision 0x10 and nothing at revision 0.
		chip(devfn, c.vendor, c.device, 0x068000, c.rev, c.pokes);
		pci_dev *dev = cfgm::scan(devfn);
		KT_ASSERT_NOT_NULL(dev);
		KT_EXPECT_EQ((u64)dev->res[7].start, c.res7[0]);
		KT_EXPECT_EQ((u64)dev->res[7].end, c.res7[1]);
		KT_EXPECT_EQ((u64)dev->res[8].start, c.res8[0]);
		KT_EXPECT_EQ((u64)dev->res[8].end, c.res8[1]);
		devfn = devfn % 56 + 8;
	}
	PCIBIOS_MIN_IO = saved_min_io;
}

KTEST(drivers_pci_quirks, decodes_reported)
{
	cfgm::reset();
	struct {
		u16 device;
		// Bit 0 turns on the decodes at 0x84 and 0x88. The ICH7 value 0x00fc0a01 is base 0x0a00
		// with mask 0xfc, logged as 00ff with the low two bits filled in. The ICH6 value 0x0b19 is
		// rounded down to a 16-port range at 0b10.
		poke pokes[3];
		// A row checks one message, which is why the two ICH6 decodes take two rows with the same
		// registers.
		const char *logged;
	} cases[] = {
		{ 0x27b8, { { 0x84, 4, 0x00fc0a01 }, { 0x88, 4, 0x00040b00 } },
		  "ICH7 LPC Generic IO decode 1 PIO at 0a00 (mask 00ff)\n" },
		{ 0x2640, { { 0x84, 4, 0x00000a81 }, { 0x88, 4, 0x00000b19 } },
		  "LPC Generic IO decode 1 PIO at 0a80-0aff\n" },
		{ 0x2640, { { 0x84, 4, 0x00000a81 }, { 0x88, 4, 0x00000b19 } },
		  "LPC Generic IO decode 2 PIO at 0b10-0b1f\n" },
		/* PIIX4: a 16-port decode, one whose mask leaves 2 ports, and a memory decode. */
		{ 0x7113, { { 0x60, 4, 0x006f0345 } }, "PIIX4 devres B PIO at 0340-034f\n" },
		{ 0x7113, { { 0x64, 4, 0x00610345 } }, "PIIX4 devres C PIO at 0344-0345\n" },
		{ 0x7113, { { 0x5c, 4, 0x20000000 }, { 0x6c, 4, 0x12340083 } }, "PIIX4 devres F MMIO at 12340000-1237ffff\n" },
	};
	unsigned int devfn = 8;
	for (auto &c : cases) {
		chip(devfn, 0x8086, c.device, 0x068000, 0, c.pokes);
		u64 mark = ring_mark();
		KT_ASSERT_NOT_NULL(cfgm::scan(devfn));
		// PIIX4 packs base and mask into one dword. In 0x006f0345 the mask is 0xf, so 0x345 rounds
		// down to 0340 and the range ends at 034f; in 0x00610345 the mask is 1, giving 0344 to
		// 0345. For memory, 0x12340083 has mask 3 in units of 64 KiB, hence 12340000 to 1237ffff.
		KT_EXPECT_TRUE(ring_logged_since(mark, c.logged));
		devfn = devfn % 56 + 8;
	}
	/* Decodes that are off say nothing. */
	chip(devfn, 0x8086, 0x27b8, 0x068000, 0, { { 0x84, 4, 0x00fc0a00 } });
	// The register differs from the first ICH7 row in bit 0 alone, so it is the enable bit that
	// decides the silence.
	u64 mark = ring_mark();
	KT_ASSERT_NOT_NULL(cfgm::scan(devfn));
	KT_EXPECT_FALSE(ring_logged_since(mark, "Generic IO decode"));
}

KTEST(drivers_pci_quirks, transfer_problems)
{
	cfgm::reset();
	// The flags accumulate from row to row, so they must start at zero and the order of the rows
	// matters.
	pci_pci_problems = 0;
	struct {
		u16 vendor, device;
		u8 rev;
		// Total after this row, not what the row adds: 0x7190 adds 0x04 to 0x22 for 0x26, and the
		// next three add 0x10, 0x08 and 0x01 to reach 0x3f. Revision 0x12 of 0x7454 adds nothing,
		// while 0x13 adds 0x40 for 0x7f.
		unsigned int problems;
		const char *logged;
	} cases[] = {
		{ 0x10b9, 0x1651, 0, 0x22, "Limiting direct PCI/PCI transfers\n" },
		{ 0x10b9, 0x1647, 0, 0x22, nullptr }, /* a second ALi: nothing more */
		{ 0x8086, 0x122d, 0, 0x22, nullptr }, /* Triton's bit came with ALi's */
		{ 0x8086, 0x7190, 0, 0x26, "Limiting direct PCI/PCI transfers\n" },
		{ 0x1106, 0x0576, 0, 0x36, "Limiting direct PCI/PCI transfers\n" },
		{ 0x1106, 0x0597, 0, 0x3e, "Limiting direct PCI/PCI transfers\n" },
		{ 0x1039, 0x5597, 0, 0x3f, "Disabling direct PCI/PCI transfers\n" },
		{ 0x1022, 0x7454, 0x12, 0x3f, nullptr },
		{ 0x1022, 0x7454, 0x13, 0x7f, "Chipset erratum: Disabling direct PCI/AGP transfers\n" },
	};
	unsigned int devfn = 8;
	for (auto &c : cases) {
		cfgm::fn &f = cfgm::make(devfn, c.vendor, c.device, 0x060000);
		f.cfg[PCI_REVISION_ID] = c.rev;
		pci_dev *dev = cfgm::scan(devfn);
		KT_ASSERT_NOT_NULL(dev);
		// Taken after the scan, so messages from the earlier passes do not count against rows that
		// must stay silent.
		u64 mark = ring_mark();
		pci_fixup_device(pci_fixup_final_pass, dev);
		KT_EXPECT_EQ(pci_pci_problems, c.problems);
		size_t n;
		// Called for the length alone. A null logged is strict in this table: a pass that sets no
		// new flag must log nothing.
		ring_text_since(mark, &n);
		if (c.logged)
			KT_EXPECT_TRUE(ring_logged_since(mark, c.logged));
		else
			KT_EXPECT_EQ(n, 0u);
		devfn = devfn % 56 + 8;
	}
	pci_pci_problems = 0;
}

KTEST(drivers_pci_quirks, final_register_fixups)
{
	cfgm::reset();
	struct {
		u16 vendor, device;
		u32 cls;
		u8 rev;
		poke pokes[3];
		// Values after the final pass. In the first row 0x4c gains bits 1 and 2 (0x10 becomes
		// 0x16) and 0x84 gains bit 23; in the second those two bits are already set, so 0x84 stays
		// as it was too. Other rows with equal values check an unmet condition, such as revision 5
		// of 0x84cb.
		poke after[3];
		const char *logged;
	} cases[] = {
		{ 0x1022, 0x700c, 0x060000, 0, { { 0x4c, 4, 0x00000010 }, { 0x84, 4, 0x00000001 } },
		  { { 0x4c, 4, 0x00000016 }, { 0x84, 4, 0x00800001 } },
		  "BIOS failed to enable PCI standards compliance; fixing this error\n" },
		{ 0x1022, 0x700c, 0x060000, 0, { { 0x4c, 4, 0x00000006 }, { 0x84, 4, 0x00000001 } },
		  { { 0x4c, 4, 0x00000006 }, { 0x84, 4, 0x00000001 } }, nullptr },
		{ 0x1078, 0x0001, 0x060000, 0, { { 0x41, 1, 0x03 } }, { { 0x41, 1, 0x01 } },
		  "Fixup for MediaGX/Geode Slave Disconnect Boundary (0x41=0x01)\n" },
		{ 0x8086, 0x84cb, 0x060000, 4, { { 0x40, 2, 0x0041 } }, { { 0x40, 2, 0x0001 } },
		  "C0 revision 450NX. Disabling PCI restreaming\n" },
		{ 0x8086, 0x84cb, 0x060000, 5, { { 0x40, 2, 0x0041 } }, { { 0x40, 2, 0x0041 } }, nullptr },
		{ 0x1234, 0x0001, 0x060700, 0, { { 0x44, 4, 0x000003e1 } }, { { 0x44, 4, 0 } }, nullptr },
		/* Without its south bridge the VIA north bridge keeps its arbitration. */
		{ 0x1106, 0x3112, 0x060000, 0, { { 0x76, 1, 0x20 } }, { { 0x76, 1, 0x20 } }, nullptr },
	};
	unsigned int devfn = 8;
	for (auto &c : cases) {
		chip(devfn, c.vendor, c.device, c.cls, c.rev, c.pokes);
		pci_dev *dev = cfgm::scan(devfn);
		KT_ASSERT_NOT_NULL(dev);
		u64 mark = ring_mark();
		pci_fixup_device(pci_fixup_final_pass, dev);
		for (const poke &a : c.after)
			if (a.size)
				KT_EXPECT_EQ(cfgm::get(cfgm::fns[devfn], a.where, a.size), a.value);
		if (c.logged)
			KT_EXPECT_TRUE(ring_logged_since(mark, c.logged));
		devfn = devfn % 56 + 8;
	}
}

KTEST(drivers_pci_quirks, fixups_that_look_at_other_functions)
{
	cfgm::reset();
	/* PIIX3 behind a Natoma gets passive release; the VIA north bridge's workaround needs its south bridge. */
	cfgm::fn &piix3 = chip(PCI_DEVFN(7, 0), 0x8086, 0x7000, 0x060100, 0, { { 0x82, 1, 0x00 } });
	cfgm::fn &south = chip(PCI_DEVFN(7, 1), 0x1106, 0x0686, 0x060100, 0x41, {});
	// Bit 7 of the header type marks a multi-function device; both functions of slot 7 carry it.
	south.cfg[PCI_HEADER_TYPE] = 0x80;
	piix3.cfg[PCI_HEADER_TYPE] = 0x80;
	cfgm::fn &north = chip(PCI_DEVFN(0, 0), 0x1106, 0x3112, 0x060000, 0, { { 0x76, 1, 0x20 } });
	pci_dev *devs[3];
	// The north bridge comes last because its final fix-up, run when it is added to the bus, looks
	// for the south bridge. Without one, 0x76 keeps 0x20, as the last row of final_register_fixups
	// shows; here it becomes 0x10.
	unsigned int devfns[] = { PCI_DEVFN(7, 0), PCI_DEVFN(7, 1), PCI_DEVFN(0, 0) };
	for (int i = 0; i < 3; i++) {
		devs[i] = cfgm::scan(devfns[i]);
		KT_ASSERT_NOT_NULL(devs[i]);
		KT_ASSERT_EQ(pci_bus_add_device(devs[i]), 0);
	}
	KT_EXPECT_EQ(north.cfg[0x76], 0x10);
	cfgm::make(PCI_DEVFN(1, 0), 0x8086, 0x1237, 0x060000);
	pci_dev *natoma = cfgm::scan(PCI_DEVFN(1, 0));
	KT_ASSERT_NOT_NULL(natoma);
	u64 mark = ring_mark();
	// The pass runs on the Natoma, yet the register that changes belongs to the PIIX3, which must
	// already be on the bus to be found: bit 1 of its byte 0x82 gets set.
	pci_fixup_device(pci_fixup_final_pass, natoma);
	KT_EXPECT_EQ(piix3.cfg[0x82], 0x02);
	KT_EXPECT_TRUE(ring_logged_since(mark, "PIIX3: Enabling Passive Release\n"));
	// Final fix-ups of bridges add bits to this global, so it is cleared for later cases. The
	// added functions are removed for the same reason, so that later searches of the bus do not
	// meet them.
	pci_pci_problems = 0;
	for (pci_dev *dev : devs)
		pci_stop_and_remove_bus_device(dev);
}

KTEST(drivers_pci_quirks, msi_turned_off)
{
	cfgm::reset();
	cfgm::fn &f = cfgm::make(8, 0x8086, 0x0329, 0x060400);
	cfgm::cap(f, 0x50, PCI_CAP_ID_MSI, 14);
	cfgm::cap(f, 0x70, PCI_CAP_ID_MSIX, 12);
	// The control word lies 2 bytes into a capability. Both start enabled, MSI by bit 0 and MSI-X
	// by bit 15.
	cfgm::put(f, 0x52, 2, 0x0081);
	cfgm::put(f, 0x72, 2, 0xc003);
	u64 mark = ring_mark();
	pci_dev *dev = cfgm::scan(8);
	KT_ASSERT_NOT_NULL(dev);
	// Just the enable bits may go: 0x0081 becomes 0x0080, keeping the 64-bit address flag, and
	// 0xc003 becomes 0x4003, keeping the function mask bit and the table size.
	KT_EXPECT_EQ(cfgm::get(f, 0x52, 2), 0x0080u);
	KT_EXPECT_EQ(cfgm::get(f, 0x72, 2), 0x4003u);
	KT_EXPECT_EQ(dev->no_msi, 1u);
	KT_EXPECT_TRUE(ring_logged_since(mark, "PXH quirk detected; SHPC device MSI disabled\n"));
}

KTEST(drivers_pci_quirks, phase_tables)
{
	// Number of fix-ups in each pass, indexed by the pass value, so adding or removing a fix-up
	// means changing its entry here.
	const size_t sizes[] = { 25, 119, 87, 2, 6, 1, 30 };
	for (int pass = pci_fixup_early_pass; pass <= pci_fixup_resume_early_pass; pass++)
		KT_EXPECT_EQ(pci_fixup_count((pci_fixup_pass)pass), sizes[pass]);
	// One past the last pass must count as empty.
	KT_EXPECT_EQ(pci_fixup_count((pci_fixup_pass)7), 0u);
}

KTEST(drivers_pci_quirks, dma_source_is_function_0)
{
	cfgm::reset();
	cfgm::make(PCI_DEVFN(2, 0), 0x1180, 0xe822, 0x088000);
	cfgm::make(PCI_DEVFN(2, 2), 0x1180, 0xe822, 0x088000);
	cfgm::make(PCI_DEVFN(3, 2), 0x1180, 0xe230, 0x088000);
	cfgm::make(PCI_DEVFN(4, 2), 0x1180, 0xe823, 0x088000);
	// A function 0 left in slot 3 would be found as the source for function 2 and spoil the null
	// result expected below. The lookup's reference is dropped first; the bus still holds the
	// device until it is removed.
	if (pci_dev *stale = pci_get_slot(cfgm::root(), PCI_DEVFN(3, 0))) { /* left by an earlier case */
		pci_dev_put(stale);
		pci_stop_and_remove_bus_device(stale);
	}
	pci_dev *f0 = cfgm::scan(PCI_DEVFN(2, 0)), *f2 = cfgm::scan(PCI_DEVFN(2, 2));
	pci_dev *alone = cfgm::scan(PCI_DEVFN(3, 2)), *other = cfgm::scan(PCI_DEVFN(4, 2));
	KT_ASSERT_NOT_NULL(f0);
	KT_ASSERT_NOT_NULL(f2);
	KT_ASSERT_NOT_NULL(alone);
	KT_ASSERT_NOT_NULL(other);
	struct {
		pci_dev *dev, *source;
	} cases[] = { { f2, f0 }, { f0, f0 }, { alone, nullptr }, { other, other } };
	// Function 2 of a matched device is answered with function 0, and with null when its slot has
	// none. Device 0xe823 is not matched and gets itself, though its slot has no function 0
	// either.
	for (auto &c : cases) {
		pci_dev *src = pci_get_dma_source(c.dev);
		KT_EXPECT_EQ((void *)src, (void *)c.source);
		// A returned device carries a reference for the caller to drop. The row for alone passes
		// null here, which pci_dev_put() has to accept.
		pci_dev_put(src);
	}
}

KTEST(drivers_pci_quirks, read_completion_coalescing_off_when_tuning)
{
	cfgm::reset();
	int saved = pcie_bus_config;
	struct {
		int config;
		u16 before, after;
	} cases[] = {
		{ PCIE_BUS_TUNE_OFF, 0x0400, 0x0400 },
		{ PCIE_BUS_SAFE, 0x0c01, 0x0801 },
		{ PCIE_BUS_PERFORMANCE, 0x0c01, 0x0801 },
		{ PCIE_BUS_SAFE, 0x0801, 0x0801 },
	};
	// Taken once, ahead of the loop, because the message is counted over all the rows together.
	u64 mark = ring_mark();
	unsigned int devfn = 8;
	for (auto &c : cases) {
		// Must be set before the scan, which is when the fix-up reads it. With tuning on, bit 10
		// is cleared (0x0c01 becomes 0x0801); with PCIE_BUS_TUNE_OFF 0x0400 stays.
		pcie_bus_config = c.config;
		chip(devfn, 0x8086, 0x25d8, 0x060000, 0, { { 0x48, 2, c.before } });
		KT_ASSERT_NOT_NULL(cfgm::scan(devfn));
		KT_EXPECT_EQ(cfgm::get(cfgm::fns[devfn], 0x48, 2), (u32)c.after);
		devfn += 8;
	}
	pcie_bus_config = saved;
	/* Said once per boot, however many bridges. */
	const char *said = "Read completion coalescing disabled due to hardware errata relating to 256B MPS.\n";
	size_t n;
	const char *log = ring_text_since(mark, &n);
	const char *first = strnstr(log, said, n);
	// As the message comes once per boot, this holds only if nothing has triggered it before this
	// case.
	KT_ASSERT_NOT_NULL(first);
	// Searches again from one byte past the first match, with the length shortened to fit, so a
	// second copy would be found.
	KT_EXPECT_NULL(strnstr(first + 1, said, n - (size_t)(first + 1 - log)));
}
