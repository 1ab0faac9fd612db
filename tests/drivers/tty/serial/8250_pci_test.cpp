#include <qarno/errno.h>
#include <qarno/ktest.h>

#include "drivers/tty/serial/8250_pci.h"
#include "tests/drivers/pci/cfg_model.h"
#include "tests/ktest/exported.h"

namespace {

struct bar_spec {
	u32 size;
	bool io;
};

/* A card at devfn of class cls with the BARs given (size 0: none). */
pci_dev *card(unsigned int devfn, u16 vendor, u16 device, u32 cls, const bar_spec (&bars)[6])
{
	cfgm::fn &f = cfgm::make(devfn, vendor, device, cls);
	for (int i = 0; i < 6; i++)
		if (bars[i].size)
			cfgm::bar(f, i, bars[i].size, bars[i].io);
	return cfgm::scan(devfn);
}

} // namespace

KTEST(drivers_serial_8250_pci, layout_guessed_from_the_bars)
{
	cfgm::reset();
	struct {
		u32 cls;
		bar_spec bars[6];
		int result;
		unsigned int flags, ports;
	} cases[] = {
		/* One 32-byte I/O BAR: four ports in it. */
		{ 0x070002, { { 32, true } }, 0, 0, 4 },
		/* One I/O BAR after a memory BAR. */
		{ 0x070002, { { 0x1000, false }, { 8, true } }, 0, 1, 1 },
		/* A run of 8-byte I/O BARs: one port in each. */
		{ 0x070002, { { 8, true }, { 8, true }, { 8, true } }, 0, FL_BASE_BARS | 0, 3 },
		{ 0x070300, { { 0x100, false }, { 8, true }, { 8, true } }, 0, FL_BASE_BARS | 1, 2 },
		/* Two memory BARs and one I/O BAR: no layout. */
		{ 0x070002, { { 0x1000, false }, { 0x1000, false }, { 8, true } }, -ENODEV, 0, 0 },
		/* A programming interface above 6, or another class. */
		{ 0x070007, { { 32, true } }, -ENODEV, 0, 0 },
		{ 0x078000, { { 32, true } }, -ENODEV, 0, 0 },
	};
	unsigned int devfn = 8;
	for (auto &c : cases) {
		pci_dev *dev = card(devfn, 0x1234, 0x5000, c.cls, c.bars);
		KT_ASSERT_NOT_NULL(dev);
		pciserial_board board = { 0, 1, 115200, 8, 0, 0 };
		KT_EXPECT_EQ(serial_pci_guess_board(dev, &board), c.result);
		if (!c.result) {
			KT_EXPECT_EQ(board.flags, c.flags);
			KT_EXPECT_EQ(board.num_ports, c.ports);
			KT_EXPECT_EQ(board.base_baud, 115200u);
		}
		devfn += 8;
	}
	/* A modem of the exclusion list is never guessed. */
	pci_dev *dev = card(1, 0x4348, 0x7053, 0x070002, { { 32, true } });
	KT_ASSERT_NOT_NULL(dev);
	pciserial_board board = { 0, 1, 115200, 8, 0, 0 };
	KT_EXPECT_EQ(serial_pci_guess_board(dev, &board), -ENODEV);
}

KTEST(drivers_serial_8250_pci, first_matching_quirk)
{
	cfgm::reset();
	const bar_spec none[6] = {};
	struct {
		u16 vendor, device;
		u16 quirk_vendor;
	} cases[] = {
		{ 0x8086, 0x1062, 0x8086 },
		{ 0x8086, 0x1063, 0xffff },
		{ 0x131f, 0x2000, 0x131f },
		{ 0x1b36, 0x0002, 0xffff },
	};
	unsigned int devfn = 2;
	for (auto &c : cases) {
		pci_dev *dev = card(devfn++, c.vendor, c.device, 0x070002, none);
		KT_ASSERT_NOT_NULL(dev);
		const pci_serial_quirk *q = find_quirk(dev);
		KT_EXPECT_EQ(q->vendor & 0xffff, (u32)c.quirk_vendor);
		KT_EXPECT_NOT_NULL((const void *)q->setup);
	}
}

KTEST(drivers_serial_8250_pci, driver_and_its_exports)
{
	/* The driver is "serial" of module 8250_pci; its port routines are there for other card drivers. */
	device_driver *drv = driver_find("serial", &pci_bus_type);
	KT_ASSERT_NOT_NULL(drv);
	KT_EXPECT_STREQ(drv->mod_name, "8250_pci");
	static const offered_symbol calls[] = {
		OFFERED(pciserial_init_ports),
		OFFERED(pciserial_remove_ports),
		OFFERED(pciserial_suspend_ports),
		OFFERED(pciserial_resume_ports),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
