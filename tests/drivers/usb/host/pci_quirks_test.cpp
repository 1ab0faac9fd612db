/*
 * Firmware-owned USB controllers on the PCI bus, as models: configuration
 * space in cfgm, registers behind BAR 0 in the simulated windows. Each
 * case checks the writes register by register and what was logged. Waits
 * are sleeps of 10 ms, each of which may end a tick late.
 */
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/string.h>

#include "drivers/pci/quirks.h"
#include "drivers/usb/host/pci-quirks.h"
#include "tests/drivers/pci/cfg_model.h"
#include "tests/drivers/pci/regs_model.h"
#include "tests/ktest/log_text.h"

namespace {

constexpr unsigned long MMIO = 0x40000000, PORT = 0x1000;

regs::model hc;

/* A fresh controller of class cls on the model bus: BAR 0 of size bytes, I/O with io. */
cfgm::fn &controller(u16 vendor, u16 device, u32 cls, u32 size, bool io)
{
	cfgm::reset();
	sim::pci_regs_clear();
	regs::attach(hc, io ? PORT : MMIO, size, io);
	cfgm::fn &f = cfgm::make(PCI_DEVFN(1, 0), vendor, device, cls);
	cfgm::bar(f, 0, size, io);
	cfgm::put(f, PCI_BASE_ADDRESS_0, 4, io ? PORT | 1 : MMIO);
	return f;
}

/* Scans the function and runs its final fix-ups; the log from before it. */
u64 hand_off()
{
	u64 mark = ring_mark();
	pci_dev *dev = cfgm::scan(PCI_DEVFN(1, 0));
	if (dev) {
		cfgm::nlog = 0;
		pci_fixup_device(pci_fixup_final_pass, dev);
	}
	return mark;
}

unsigned int cfg_writes_to(unsigned int where, unsigned int size, u32 value)
{
	unsigned int n = 0;
	for (unsigned int i = 0; i < cfgm::nlog; i++)
		n += cfgm::log[i].where == where && cfgm::log[i].size == size && cfgm::log[i].value == value;
	return n;
}

unsigned int count_logged(u64 mark, const char *text)
{
	size_t n;
	const char *log = ring_text_since(mark, &n);
	unsigned int count = 0;
	for (const char *p = log; (p = strnstr(p, text, n - (size_t)(p - log))); p += strlen(text))
		count++;
	return count;
}

} // namespace

KTEST(drivers_usb_pci_quirks, uhci_left_quiet_or_reset)
{
	struct {
		u16 legsup, cmd, intr;
		bool reset_sticks, reset;
	} cases[] = {
		/* Stopped, configured, in global suspend, only resume interrupts: left alone. */
		{ 0x0000, 0x0048, 0x0002, false, false },
		{ 0xdf40, 0x0048, 0x0000, false, false }, /* only read-only and change bits */
		{ 0x0000, 0x0049, 0x0002, false, true },  /* running */
		{ 0x0000, 0x0040, 0x0002, false, true },  /* not suspended */
		{ 0x0000, 0x0008, 0x0002, false, true },  /* not configured */
		{ 0x0000, 0x0048, 0x0003, false, true },  /* another interrupt enabled */
		{ 0x0010, 0x0048, 0x0002, false, true },  /* legacy keyboard emulation on */
		{ 0x2000, 0x0048, 0x0002, true, true },
	};
	for (auto &c : cases) {
		cfgm::fn &f = controller(0x8086, 0x7112, 0x0c0300, 32, true);
		cfgm::put(f, 0xc0, 2, c.legsup);
		f.ro[0xc0] = f.ro[0xc1] = 0;
		hc.at(0) = c.cmd;
		hc.at(4) = c.intr;
		if (c.reset_sticks)
			hc.react = nullptr;
		else
			hc.react = [](regs::model *m, unsigned long off, u32 value, u32) {
				if (off == 0 && (value & 2))
					m->at(0) &= ~2u; /* the reset is over at once */
			};
		u64 mark = hand_off();
		KT_EXPECT_EQ(cfg_writes_to(0xc0, 2, 0x8f00), c.reset ? 1u : 0u);
		if (c.reset) {
			const regs::expected seq[] = { { 0, 2, 2 }, { 4, 2, 0 }, { 0, 2, 0 } };
			KT_EXPECT_TRUE(regs::wrote(hc, seq));
		} else {
			KT_EXPECT_EQ(hc.nlog, 0u);
		}
		KT_EXPECT_EQ(ring_logged_since(mark, "HCRESET not completed yet!\n"), c.reset_sticks);
	}
}

KTEST(drivers_usb_pci_quirks, ohci_taken_from_firmware)
{
	struct {
		u32 control;
		bool firmware_lets_go;
		u32 after_control;
	} cases[] = {
		/* Firmware owns it and gives it up when asked. */
		{ 0x00000100, true, 0 },
		/* Firmware owns it and never lets go: 500 ms, then a warning. */
		{ 0x00000100, false, 0 },
		/* Left operational with remote wake-up: reset keeping only that bit. */
		{ 0x00000280, true, 0x200 },
	};
	for (auto &c : cases) {
		controller(0x1033, 0x0035, 0x0c0310, 0x1000, false);
		hc.at(0x04) = c.control;
		hc.at(0x34) = 0xa7782edf; /* HcFmInterval as firmware set it */
		hc.react = c.firmware_lets_go ? [](regs::model *m, unsigned long off, u32 value, u32) {
			if (off == 0x08 && (value & 8))
				m->at(0x04) &= ~0x100u;
			if (off == 0x08 && (value & 1)) {
				m->at(0x08) &= ~1u;
				m->at(0x34) = 0x00002edf; /* reset value */
			}
		} : [](regs::model *m, unsigned long off, u32 value, u32) {
			if (off == 0x08 && (value & 1)) {
				m->at(0x08) &= ~1u;
				m->at(0x34) = 0x00002edf;
			}
		};
		u64 mark = hand_off();
		unsigned int i = 0;
		if (c.control & 0x100) {
			KT_EXPECT_EQ(hc.log[i].off, 0x10);
			KT_EXPECT_EQ(hc.log[i++].value, 0x40000000u);
			KT_EXPECT_EQ(hc.log[i].off, 0x08);
			KT_EXPECT_EQ(hc.log[i++].value, 8u);
		}
		KT_EXPECT_EQ(hc.log[i].off, 0x14);
		KT_EXPECT_EQ(hc.log[i++].value, ~0u);
		if (c.control & 0xc0) {
			KT_EXPECT_EQ(hc.log[i].off, 0x04);
			KT_EXPECT_EQ(hc.log[i].value, c.after_control);
			unsigned long reset_at = hc.log[i++].at;
			KT_EXPECT_TRUE(cfgm::waited(hc.log[i].at - reset_at, 50, 1));
		}
		KT_EXPECT_EQ(hc.log[i].off, 0x08);
		KT_EXPECT_EQ(hc.log[i++].value, 1u);
		KT_EXPECT_EQ(hc.log[i].off, 0x34);
		KT_EXPECT_EQ(hc.log[i++].value, 0xa7782edfu);
		KT_EXPECT_EQ(hc.nlog, i);
		bool failed = !c.firmware_lets_go;
		KT_EXPECT_EQ(ring_logged_since(mark, "OHCI: BIOS handoff failed (BIOS bug?) 00000100\n"), failed);
		if (failed)
			KT_EXPECT_TRUE(cfgm::waited(hc.log[2].at - hc.log[1].at, 500, 50));
	}
}

namespace {

constexpr unsigned int EECP = 0x68, CAPLEN = 0x20;

/* An EHCI with its legacy capability at EECP, owned by firmware, running unless halted. */
cfgm::fn &ehci(bool halted)
{
	cfgm::fn &f = controller(0x8086, 0x293a, 0x0c0320, 0x1000, false);
	hc.at(0) = CAPLEN;
	hc.at(0x08) = EECP << 8;
	hc.at((CAPLEN + 0x00)) = 1;                      /* USBCMD: run */
	hc.at((CAPLEN + 0x04)) = halted ? 0x1000 : 0x3f; /* USBSTS */
	hc.at((CAPLEN + 0x40)) = 1;                      /* CONFIGFLAG */
	hc.react = [](regs::model *m, unsigned long off, u32 value, u32 old) {
		u32 &sts = m->at((CAPLEN + 4));
		if (off == CAPLEN + 4) /* write 1 to clear */
			sts = old & ~(value & 0x3f);
		if (off == CAPLEN && !(value & 1))
			sts |= 0x1000;
	};
	cfgm::put(f, EECP, 4, 0x00010001); /* legacy support, firmware semaphore */
	memset(f.ro + EECP + 2, 0, 6);
	return f;
}

/* Firmware lets go of the semaphore when the system's is set. */
void firmware_releases(cfgm::fn *f, unsigned int where, unsigned int)
{
	if (where == EECP + 3 && f->cfg[EECP + 3] & 1)
		f->cfg[EECP + 2] = 0;
}

} // namespace

KTEST(drivers_usb_pci_quirks, ehci_semaphore_and_halt)
{
	struct {
		bool firmware_lets_go, halted;
	} cases[] = { { true, false }, { false, true } };
	for (auto &c : cases) {
		cfgm::fn &f = ehci(c.halted);
		if (c.firmware_lets_go)
			f.after_write = firmware_releases;
		u64 mark = hand_off();
		KT_EXPECT_EQ(cfg_writes_to(EECP + 3, 1, 1), 1u);
		KT_EXPECT_EQ(cfg_writes_to(EECP + 4, 4, 0), 1u); /* every SMI off */
		KT_EXPECT_EQ(hc.at((CAPLEN + 0x40)), 0u); /* CONFIGFLAG: ports to the companions */
		bool failed = !c.firmware_lets_go;
		KT_EXPECT_EQ(cfg_writes_to(EECP + 2, 1, 0), failed ? 1u : 0u);
		KT_EXPECT_EQ(ring_logged_since(mark, "EHCI: BIOS handoff failed (BIOS bug?) 01010001\n"), failed);
		KT_EXPECT_EQ(f.cfg[EECP + 2], 0);
		KT_EXPECT_EQ(f.cfg[EECP + 3], 1);
		if (failed) {
			/* Forced after a second of polling. */
			unsigned long asked = cfgm::log[0].at;
			for (unsigned int i = 0; i < cfgm::nlog; i++) {
				if (cfgm::log[i].where == EECP + 3)
					asked = cfgm::log[i].at;
				if (cfgm::log[i].where == EECP + 2)
					KT_EXPECT_TRUE(cfgm::waited(cfgm::log[i].at - asked, 1000, 100));
			}
		}
		/* A running controller is stopped and waited for; then interrupts off, status cleared. */
		KT_ASSERT_GE(hc.nlog, 3u);
		unsigned int n = hc.nlog;
		if (!c.halted) {
			KT_EXPECT_EQ(hc.log[1].off, CAPLEN);
			KT_EXPECT_EQ(hc.log[1].value, 0u);
			KT_EXPECT_EQ(hc.log[2].off, CAPLEN + 4);
			KT_EXPECT_EQ(hc.log[2].value, 0x3fu);
		}
		KT_EXPECT_EQ(hc.log[n - 2].off, CAPLEN + 8);
		KT_EXPECT_EQ(hc.log[n - 2].value, 0u);
		KT_EXPECT_EQ(hc.log[n - 1].off, CAPLEN + 4);
		KT_EXPECT_EQ(hc.log[n - 1].value, 0x3fu);
		KT_EXPECT_EQ(hc.nlog, c.halted ? 3u : 5u);
	}
}

KTEST(drivers_usb_pci_quirks, ehci_capability_list)
{
	/* A list that points at itself: 63 steps, then the walk gives up. */
	cfgm::fn &f = ehci(true);
	cfgm::put(f, EECP, 4, (EECP << 8) | 0x0a);
	u64 mark = hand_off();
	KT_EXPECT_EQ(count_logged(mark, "EHCI: unrecognized capability 0a\n"), 63u);
	KT_EXPECT_TRUE(ring_logged_since(mark, "EHCI: capability loop?\n"));

	/* A reserved ID ends the walk at once, with the same warning. */
	cfgm::fn &g = ehci(true);
	cfgm::put(g, EECP, 4, (0x70 << 8) | 0x00);
	cfgm::put(g, 0x70, 4, 0x00010001);
	mark = hand_off();
	KT_EXPECT_EQ(count_logged(mark, "EHCI: unrecognized capability 00\n"), 1u);
	KT_EXPECT_EQ(cfg_writes_to(0x73, 1, 1), 0u);
	KT_EXPECT_FALSE(ring_logged_since(mark, "capability loop"));
}

namespace {

constexpr unsigned int XCAP = 0x200, XOP = 0x20, XLEN = 0x10000;

/* An xHCI with a legacy capability at XCAP (second in the list), running, not ready until it is. */
void xhci(u16 vendor, u16 device, u32 legacy)
{
	controller(vendor, device, 0x0c0330, XLEN, false);
	hc.at(0) = XOP;
	hc.at(0x10) = (0x180 / 4) << 16;        /* xECP: a protocol capability first */
	hc.at(0x180) = 0x02 | ((XCAP - 0x180) / 4) << 8;
	hc.at(XCAP) = legacy;
	hc.at((XCAP + 4)) = 0xe001e011;        /* SMI enables and events as firmware left them */
	hc.at(XOP) = 0x0000040d;               /* run, interrupts, host-system errors, wrap events */
	hc.at((XOP + 4)) = 0;
}

void xhci_halts(regs::model *m, unsigned long off, u32 value, u32)
{
	if (off == XCAP && (value & (1 << 24)))
		m->at(XCAP) &= ~(1u << 16);
	if (off == XOP && !(value & 1))
		m->at((XOP + 4)) |= 1;
}

} // namespace

KTEST(drivers_usb_pci_quirks, xhci_taken_and_halted)
{
	/* Firmware owns it and lets go. */
	xhci(0x1033, 0x0194, 0x00010001);
	hc.react = xhci_halts;
	u64 mark = hand_off();
	const regs::expected taken[] = {
		{ XCAP, 4, 0x01010001 },
		{ XCAP + 4, 4, (0xe001e011 & 0x000e1fee) | 0xe0000000 },
		{ XOP, 4, 0 },
	};
	KT_EXPECT_TRUE(regs::wrote(hc, taken));
	KT_EXPECT_FALSE(ring_logged_since(mark, "xHCI"));

	/* Firmware never lets go: forced, then quieted as before; and a controller that never halts. */
	xhci(0x1033, 0x0194, 0x00010001);
	hc.at((XOP + 4)) = 0x800; /* not ready, ever */
	mark = hand_off();
	const regs::expected forced[] = {
		{ XCAP, 4, 0x01010001 },
		{ XCAP, 4, 0x00000001 },
		{ XCAP + 4, 4, (0xe001e011 & 0x000e1fee) | 0xe0000000 },
		{ XOP, 4, 0 },
	};
	KT_EXPECT_TRUE(regs::wrote(hc, forced));
	KT_EXPECT_TRUE(ring_logged_since(mark, "xHCI BIOS handoff failed (BIOS bug ?) 00010001\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "xHCI HW not ready after 5 sec (HC bug?) status = 0x800\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "xHCI HW did not halt within 16000 usec status = 0x800\n"));

	/* A capability pointer past the BAR: only the warning, the controller is not touched. */
	xhci(0x1033, 0x0194, 0x00010001);
	hc.at(0x10) = (XLEN / 4) << 16;
	mark = hand_off();
	KT_EXPECT_EQ(hc.nlog, 0u);
	KT_EXPECT_TRUE(ring_logged_since(mark, "xHCI controller failing to respond"));
	KT_EXPECT_FALSE(ring_logged_since(mark, "xHCI HW"));
}

KTEST(drivers_usb_pci_quirks, intel_switchable_ports_stay_with_ehci)
{
	struct {
		u16 device;
		bool switchable;
	} cases[] = { { 0x1e31, true }, { 0x8c31, true }, { 0x9c31, true }, { 0x1e30, false } };
	for (auto &c : cases) {
		xhci(0x8086, c.device, 0x00000001);
		hc.react = xhci_halts;
		u64 mark = hand_off();
		KT_EXPECT_EQ(cfg_writes_to(0xd8, 4, 0), c.switchable ? 1u : 0u);
		KT_EXPECT_EQ(cfg_writes_to(0xd0, 4, 0), c.switchable ? 1u : 0u);
		KT_EXPECT_EQ(ring_logged_since(mark, "CONFIG_USB_XHCI_HCD is turned off, defaulting to EHCI.\n"),
			     c.switchable);
		KT_EXPECT_EQ(ring_logged_since(mark, "USB 3.0 devices will work at USB 2.0 speeds.\n"), c.switchable);
	}
}

KTEST(drivers_usb_pci_quirks, controllers_left_alone)
{
	/* Another vendor's own controllers, another USB interface, and a controller without memory decoding. */
	struct {
		u16 vendor;
		u32 cls;
		bool mem_bar;
	} cases[] = { { 0x184e, 0x0c0320, true }, { 0x1033, 0x0c03fe, true }, { 0x1033, 0x0c0380, true },
		      { 0x1033, 0x0c0320, false } };
	for (auto &c : cases) {
		cfgm::fn &f = controller(c.vendor, 0x00e0, c.cls, 0x1000, false);
		if (!c.mem_bar)
			cfgm::put(f, PCI_BASE_ADDRESS_0, 4, 0);
		hc.at(0) = CAPLEN;
		hand_off();
		KT_EXPECT_EQ(hc.nlog, 0u);
	}
}

namespace {

/* The north bridge's indexed registers behind its configuration index (0xe0) and data (0xe4) words. */
struct {
	u32 index, value;
} nb_regs[2];

void nb_indexed(cfgm::fn *f, unsigned int where, unsigned int)
{
	for (auto &r : nb_regs) {
		if (where == 0xe0 && r.index == cfgm::get(*f, 0xe0, 4))
			cfgm::put(*f, 0xe4, 4, r.value);
		if (where == 0xe4 && r.index == cfgm::get(*f, 0xe0, 4))
			r.value = cfgm::get(*f, 0xe4, 4);
	}
}

/* The power-management index and data ports, and the south bridge's window they point at (port 0x2000). */
regs::model pm_ports, ab_window;

/* The window's index at 0, data at 4: register 0x34 holds the PLL bits. */
u32 pll_bits;
void ab_indexed(regs::model *m, unsigned long off, u32 value, u32)
{
	if (off == 0)
		m->at(4) = value == 0x34 ? pll_bits : 0;
	if (off == 4 && m->at(0) == 0x34)
		pll_bits = value;
}

pci_dev *added(unsigned int devfn, u16 vendor, u16 device, u8 rev)
{
	cfgm::fn &f = cfgm::make(devfn, vendor, device, 0x060000);
	f.cfg[PCI_REVISION_ID] = rev;
	pci_dev *dev = cfgm::scan(devfn);
	if (dev && pci_bus_add_device(dev))
		return nullptr;
	return dev;
}

} // namespace

KTEST(drivers_usb_pci_quirks, amd_chipset_and_pll)
{
	cfgm::reset();
	sim::pci_regs_clear();
	/* No south bridge that needs it: nothing kept. */
	pci_dev *old_sb = added(PCI_DEVFN(2, 0), 0x1002, 0x4385, 0x20);
	KT_ASSERT_NOT_NULL(old_sb);
	KT_EXPECT_EQ(usb_amd_find_chipset_info(), 0);
	KT_EXPECT_EQ(amd_chipset.probe_count, 0);
	pci_stop_and_remove_bus_device(old_sb);

	pci_dev *sb = added(PCI_DEVFN(2, 0), 0x1002, 0x4385, 0x40);
	cfgm::fn &nbf = cfgm::make(PCI_DEVFN(0, 0), 0x1022, 0x9601, 0x060000);
	memset(nbf.ro + 0xe0, 0, 8);
	nbf.after_write = nb_indexed;
	pci_dev *nb = cfgm::scan(PCI_DEVFN(0, 0));
	KT_ASSERT_NOT_NULL(sb);
	KT_ASSERT_NOT_NULL(nb);
	KT_ASSERT_EQ(pci_bus_add_device(nb), 0);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(usb_amd_find_chipset_info(), 1);
	KT_EXPECT_TRUE(ring_logged_since(mark, "QUIRK: Enable AMD PLL fix\n"));
	KT_EXPECT_EQ(amd_chipset.sb_type, 1);
	KT_EXPECT_EQ(amd_chipset.nb_type, 1);
	KT_EXPECT_EQ((void *)amd_chipset.nb_dev, (void *)nb);
	KT_EXPECT_EQ(usb_amd_find_chipset_info(), 1);
	KT_EXPECT_EQ(amd_chipset.probe_count, 2);

	regs::attach(pm_ports, 0xcd6, 2, true);
	pm_ports.react = [](regs::model *m, unsigned long off, u32 value, u32 old) {
		if (off == 0) /* index: the data port shows the window's address bytes, 0xe0 low, 0xe1 high */
			m->at(0) = (old & 0xffff00ff) | (value & 0xff) | (value == 0xe1 ? 0x20u << 8 : 0u);
	};
	regs::attach(ab_window, 0x2000, 8, true);
	ab_window.react = ab_indexed;
	pll_bits = 0x0000000f;
	nb_regs[0] = { 0x10040, 0xffffffff };
	nb_regs[1] = { 0x10002, 0xffffffff };

	/* The first user switches the PLL off, a second changes nothing; the last one back switches it on. */
	usb_amd_quirk_pll_disable();
	KT_EXPECT_EQ(pll_bits, 0x00000217u);
	KT_EXPECT_EQ(nb_regs[0].value, 0xffffeff6u);
	KT_EXPECT_EQ(nb_regs[1].value, 0xfffffeffu);
	usb_amd_quirk_pll_disable();
	usb_amd_quirk_pll_enable();
	KT_EXPECT_EQ(pll_bits, 0x00000217u);
	usb_amd_quirk_pll_enable();
	KT_EXPECT_EQ(pll_bits, 0x0000000fu);
	KT_EXPECT_EQ(nb_regs[0].value, 0xfffffdefu);
	KT_EXPECT_EQ(nb_regs[1].value, 0xffffffffu);

	usb_amd_dev_put();
	KT_EXPECT_EQ((void *)amd_chipset.nb_dev, (void *)nb);
	usb_amd_dev_put();
	KT_EXPECT_NULL(amd_chipset.nb_dev);
	KT_EXPECT_EQ(amd_chipset.sb_type, 0);
	pci_stop_and_remove_bus_device(sb);
	pci_stop_and_remove_bus_device(nb);
}
