/*
 * Exercises the kernel's PCI Express and PCI-X tuning calls and its function reset calls against a
 * config space model held in memory. Apart from the export check, a test builds a function in the
 * model, scans it into a pci_dev, calls the kernel and judges the outcome by return codes, model
 * registers, the write log or elapsed jiffies. flr_hardware plays the device's side of a reset by
 * wiping registers, so that a restore can be observed. Tests that need status bits to follow the
 * clock swap the root bus's ops for timed_ops and swap them back at the end.
 */
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>

#include "drivers/pci/options.h"
#include "drivers/pci/pcie.h"
#include "drivers/pci/pm.h"
#include "tests/drivers/pci/cfg_model.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"

namespace {

// Offsets at which the tests place the capabilities. The blocks must not overlap: AF takes 6
// bytes, 0x60 to 0x65, and PCI-X 8 bytes, 0x70 to 0x77.
constexpr u8 EXP = cfgm::EXP, PM = 0x40, AF = 0x60, PCIX = 0x70;
using cfgm::express;

/* Transactions pending until jiffy pending_until; an FLR or AF reset clears BAR 0, the command and device control. */
unsigned long pending_until;
// Installed as after_write, so the written bytes are already in cfg and the decision is taken from
// them.
void flr_hardware(cfgm::fn *f, unsigned int where, unsigned int)
{
	// Bit 15 of device control starts an Express FLR, bit 0 of the AF control byte an AF one. Only
	// a write that begins exactly at the register counts.
	bool exp_flr = where == EXP + PCI_EXP_DEVCTL && (cfgm::get(*f, EXP + PCI_EXP_DEVCTL, 2) & 0x8000);
	bool af_flr = where == AF + PCI_AF_CTRL && (f->cfg[AF + PCI_AF_CTRL] & 1);
	if (exp_flr || af_flr) {
		cfgm::put(*f, PCI_BASE_ADDRESS_0, 4, 0);
		cfgm::put(*f, PCI_COMMAND, 2, 0);
		// This drops the start bit too, so it reads back as 0, and loses the payload and read
		// request sizes, which the reset code then has to restore.
		cfgm::put(*f, EXP + PCI_EXP_DEVCTL, 2, 0);
		f->cfg[AF + PCI_AF_CTRL] = 0;
	}
}

// Sets both capabilities' status bytes, so it need not know which reset method is in use. A
// pending_until of 0 or in the past means nothing is pending.
void pending_status(cfgm::fn &f)
{
	if (jiffies < pending_until) {
		f.cfg[EXP + PCI_EXP_DEVSTA] |= PCI_EXP_DEVSTA_TRPND;
		f.cfg[AF + PCI_AF_STATUS] |= PCI_AF_STATUS_TP;
	} else {
		f.cfg[EXP + PCI_EXP_DEVSTA] &= ~PCI_EXP_DEVSTA_TRPND;
		f.cfg[AF + PCI_AF_STATUS] &= ~PCI_AF_STATUS_TP;
	}
}

/* The status bits follow the clock: the model is read through this. */
int status_read(pci_bus *bus, unsigned int devfn, int where, int size, u32 *val)
{
	// An absent function has no status to refresh, but the read is still passed on for the model
	// to answer.
	if (cfgm::fn *f = cfgm::at(bus, devfn))
		pending_status(*f);
	return cfgm::read(bus, devfn, where, size, val);
}

pci_ops timed_ops = { status_read, cfgm::write };

int timed_reset(pci_dev *dev, unsigned long *took)
{
	// Jiffies advance with the timer interrupt and the reset sleeps, so interrupts must be on
	// during the call. They go off again before the test body continues.
	local_irq_enable();
	unsigned long start = jiffies;
	int rc = pci_reset_function(dev);
	*took = jiffies - start;
	local_irq_disable();
	return rc;
}

} // namespace

KTEST(drivers_pci_pcie, payload_and_read_request_sizes)
{
	cfgm::reset();
	// Device capabilities of 0x0001 announce a largest payload of 128 << 1 = 256 bytes.
	express(0, 0x0001);
	pci_dev *dev = cfgm::scan(0);
	KT_ASSERT_NOT_NULL(dev);
	KT_ASSERT_EQ(dev->pcie_cap, EXP);
	// 512 and 4096 exceed the device's payload limit but are valid read requests. 384 is no power
	// of two, and 64 and 8192 lie outside 128 to 4096, so they fail as both.
	struct {
		int bytes, want_mps, want_rq;
	} cases[] = {
		{ 128, 0, 0 }, { 256, 0, 0 }, { 384, -EINVAL, -EINVAL }, { 512, -EINVAL, 0 },
		{ 64, -EINVAL, -EINVAL }, { 8192, -EINVAL, -EINVAL }, { 4096, -EINVAL, 0 },
	};
	for (auto &c : cases) {
		KT_EXPECT_EQ(pcie_set_mps(dev, c.bytes), c.want_mps);
		if (!c.want_mps)
			KT_EXPECT_EQ(pcie_get_mps(dev), c.bytes);
		KT_EXPECT_EQ(pcie_set_readrq(dev, c.bytes), c.want_rq);
		if (!c.want_rq)
			KT_EXPECT_EQ(pcie_get_readrq(dev), c.bytes);
	}
	// Refused values must leave no trace. The last accepted payload was 256, code 1 at bit 5
	// (0x0020), and the last accepted read request 4096, code 5 at bit 12 (0x5000).
	KT_EXPECT_EQ(cfgm::get(cfgm::fns[0], EXP + PCI_EXP_DEVCTL, 2), 0x5020u);

	/* A quirk's lower limit holds against what device capabilities still say. */
	dev->pcie_mpss = 0;
	// With pcie_mpss at 0 the limit is 128 << 0 = 128, although device capabilities still offer
	// 256.
	KT_EXPECT_EQ(pcie_set_mps(dev, 256), -EINVAL);
	KT_EXPECT_EQ(pcie_set_mps(dev, 128), 0);
	KT_EXPECT_EQ(pcie_get_mps(dev), 128);
	dev->pcie_mpss = 1;
	pcie_set_mps(dev, 256);

	/* In performance mode the read request is held to the payload size. */
	pcie_bus_config = PCIE_BUS_PERFORMANCE;
	// The call answers 0 although 1024 is not what gets programmed: the payload is 256, so 256 is
	// read back below.
	KT_EXPECT_EQ(pcie_set_readrq(dev, 1024), 0);
	pcie_bus_config = PCIE_BUS_TUNE_OFF;
	KT_EXPECT_EQ(pcie_get_readrq(dev), 256);

	/* Latency reporting needs its bit in device capabilities 2. */
	KT_EXPECT_EQ(pci_set_ltr(dev, 1500000, 1500000), -ENOTSUPP);
	KT_EXPECT_EQ(pci_enable_ltr(dev), -ENOTSUPP);
}

KTEST(drivers_pci_pcie, pcix_read_byte_count)
{
	cfgm::reset();
	cfgm::fn &f = cfgm::make(1, 0x1234, 0x4001, 0x020000);
	cfgm::cap(f, PCIX, PCI_CAP_ID_PCIX, 8);
	// The limit sits in bits 21 and 22: 0x00400000 >> 21 is 2, and 512 << 2 is 2048.
	cfgm::put(f, PCIX + PCI_X_STATUS, 4, 0x00400000); /* up to 2048 */
	memset(f.ro + PCIX + PCI_X_STATUS, 0xff, 4);
	pci_dev *dev = cfgm::scan(1);
	KT_ASSERT_NOT_NULL(dev);
	KT_EXPECT_EQ(pcix_get_max_mmrbc(dev), 2048);
	KT_EXPECT_EQ(pcix_get_mmrbc(dev), 512);
	// The rows run in order on one device. A refused size leaves the earlier value in place, so
	// after stays 512 until 2048 is accepted.
	struct {
		int bytes, want, after;
	} cases[] = {
		{ 4096, -E2BIG, 512 }, { 1000, -EINVAL, 512 }, { 256, -EINVAL, 512 },
		{ 2048, 0, 2048 }, { 1024, 0, 1024 },
	};
	for (auto &c : cases) {
		KT_EXPECT_EQ(pcix_set_mmrbc(dev, c.bytes), c.want);
		KT_EXPECT_EQ(pcix_get_mmrbc(dev), c.after);
	}
	/* A bus that forbids raising it. */
	dev->bus->bus_flags |= PCI_BUS_FLAGS_NO_MMRBC;
	// The last row left 1024 in force, so 2048 would be a raise and is refused, while 512 is a
	// reduction and goes through.
	KT_EXPECT_EQ(pcix_set_mmrbc(dev, 2048), -EIO);
	KT_EXPECT_EQ(pcix_set_mmrbc(dev, 512), 0);
	dev->bus->bus_flags &= ~PCI_BUS_FLAGS_NO_MMRBC;

	cfgm::make(2, 0x1234, 0x4002, 0x020000);
	pci_dev *plain = cfgm::scan(2);
	KT_ASSERT_NOT_NULL(plain);
	KT_EXPECT_EQ(pcix_get_mmrbc(plain), -EINVAL);
	KT_EXPECT_EQ(pcix_set_mmrbc(plain, 512), -EINVAL);
}

KTEST(drivers_pci_pcie, reset_methods_in_order)
{
	cfgm::reset();
	pci_ops *saved = pci_bus_set_ops(cfgm::root(), &timed_ops);
	// Each row takes away the method the row before it used, so the next in line has to be chosen.
	// The first row offers all three and must pick the Express one.
	struct {
		const char *what;
		u32 devcap;
		bool af, pm, pm_no_soft_reset;
		unsigned int reg; /* the register the reset writes first */
		// A 100 ms wait is expected to take 101 jiffies. The power management reset waits 10 ms on
		// the way into D3hot and again on the way back to D0, 22 in all.
		unsigned long took;
	} cases[] = {
		{ "Express FLR", PCI_EXP_DEVCAP_FLR, true, true, false, EXP + PCI_EXP_DEVCTL, 100 + 1 },
		{ "advanced features", 0, true, true, false, AF + PCI_AF_CTRL, 100 + 1 },
		{ "power management", 0, false, true, false, PM + PCI_PM_CTRL, 2 * (10 + 1) },
		{ "none", 0, false, true, true, 0, 0 },
	};
	// Steps of 8 give each case function 0 of a device of its own.
	unsigned int devfn = 8;
	for (auto &c : cases) {
		cfgm::fn &f = express(devfn, c.devcap);
		cfgm::bar(f, 0, 0x1000);
		if (c.af) {
			cfgm::cap(f, AF, PCI_CAP_ID_AF, 6);
			f.cfg[AF + PCI_AF_CAP] = PCI_AF_CAP_TP | PCI_AF_CAP_FLR;
			f.ro[AF + PCI_AF_CAP] = f.ro[AF + PCI_AF_STATUS] = 0xff;
		}
		if (c.pm) {
			cfgm::cap(f, PM, PCI_CAP_ID_PM, 8);
			cfgm::put(f, PM + PCI_PM_PMC, 2, 3);
			// A function that keeps its state across D3hot cannot be reset by a power cycle, which
			// leaves the last row without a method.
			f.cfg[PM + PCI_PM_CTRL] = c.pm_no_soft_reset ? PCI_PM_CTRL_NO_SOFT_RESET : 0;
			f.ro[PM + 2] = f.ro[PM + 3] = 0xff;
			f.ro[PM + PCI_PM_CTRL] = PCI_PM_CTRL_NO_SOFT_RESET;
		}
		f.after_write = flr_hardware;
		pci_dev *dev = cfgm::scan(devfn);
		KT_ASSERT_NOT_NULL(dev);
		dev->current_state = PCI_D0;
		// Written after the scan, these are the live settings that the reset has to save and put
		// back.
		cfgm::put(f, PCI_BASE_ADDRESS_0, 4, 0x40200000);
		cfgm::put(f, PCI_COMMAND, 2, PCI_COMMAND_MEMORY | PCI_COMMAND_MASTER);
		cfgm::put(f, EXP + PCI_EXP_DEVCTL, 2, 0x2020); /* 256-byte payload, 512-byte read requests */

		KT_EXPECT_EQ(pci_probe_reset_function(dev), c.reg ? 0 : -ENOTTY);
		// Forget the writes made by scanning and probing, so that entry 0 is the reset's own first
		// write.
		cfgm::nlog = 0;
		unsigned long took;
		KT_EXPECT_EQ(timed_reset(dev, &took), c.reg ? 0 : -ENOTTY);
		if (!c.reg) {
			// Without a method the function must not be touched at all, not even its command
			// register.
			KT_EXPECT_EQ(cfgm::nlog, 0u);
			continue;
		}
		KT_EXPECT_TRUE(cfgm::waited(took, c.took));
		/* Command first (interrupts off, no decoding), then the method's register. */
		KT_ASSERT_GE(cfgm::nlog, 2u);
		KT_EXPECT_EQ(cfgm::log[0].where, (unsigned)PCI_COMMAND);
		KT_EXPECT_EQ(cfgm::log[0].value, (u32)PCI_COMMAND_INTX_DISABLE);
		KT_EXPECT_EQ(cfgm::log[1].where, c.reg);
		/* What the reset cleared is put back. */
		KT_EXPECT_EQ(cfgm::get(f, PCI_BASE_ADDRESS_0, 4), 0x40200000u);
		KT_EXPECT_EQ(cfgm::get(f, PCI_COMMAND, 2), (u32)(PCI_COMMAND_MEMORY | PCI_COMMAND_MASTER));
		KT_EXPECT_EQ(cfgm::get(f, EXP + PCI_EXP_DEVCTL, 2), 0x2020u);
		devfn += 8;
	}
	// The root bus is shared with the other tests, so it must not keep the clocked ops.
	pci_bus_set_ops(cfgm::root(), saved);
}

KTEST(drivers_pci_pcie, flr_waits_for_pending_transactions)
{
	cfgm::reset();
	pci_ops *saved = pci_bus_set_ops(cfgm::root(), &timed_ops);
	/* One that says it has FLR, and an 82599 virtual function, which has it without saying so. */
	cfgm::fn &f = express(16, PCI_EXP_DEVCAP_FLR);
	f.after_write = flr_hardware;
	cfgm::fn &vf = express(24, 0);
	// One 4-byte store sets vendor 0x8086 and device 0x10ed. It has to come before the scan, which
	// reads the IDs.
	cfgm::put(vf, PCI_VENDOR_ID, 4, 0x10ed8086);
	vf.after_write = flr_hardware;
	pci_dev *flr = cfgm::scan(16), *vfdev = cfgm::scan(24);
	KT_ASSERT_NOT_NULL(flr);
	KT_ASSERT_NOT_NULL(vfdev);
	// Status is checked at once and again after waits of 100, 200 and 400 ms. With 150 ms pending,
	// the check at 101 still finds the bit and the one at 302 does not; the reset's own 101 makes
	// 403. With 1000 ms pending, all four checks fail, the message is logged and the reset goes
	// ahead.
	struct {
		pci_dev *dev;
		unsigned long pending_ms, took;
		bool message;
	} cases[] = {
		{ flr, 0, 100 + 1, false },
		{ flr, 150, 101 + 201 + 101, false },
		{ flr, 1000, 101 + 201 + 401 + 101, true },
		{ vfdev, 0, 100 + 1, false },
		{ vfdev, 1000, 101 + 201 + 401 + 101, true },
	};
	for (auto &c : cases) {
		pci_dev *dev = c.dev;
		cfgm::nlog = 0;
		// Adding milliseconds to jiffies takes one jiffy as one millisecond, as the expected times
		// do.
		pending_until = jiffies + c.pending_ms;
		u64 mark = ring_mark();
		unsigned long took;
		/* The message stays off the console, whose output would take time of its own. */
		int saved_level = console_loglevel;
		console_loglevel = 1;
		int rc = timed_reset(dev, &took);
		console_loglevel = saved_level;
		KT_EXPECT_EQ(rc, 0);
		/* A 400 ms sleep lands on a coarser level of the timer wheel and may end a little late. */
		KT_EXPECT_TRUE(cfgm::waited(took, c.took, c.pending_ms > 300 ? 2 : 0));
		KT_EXPECT_EQ(ring_logged_since(mark, "transaction is not cleared; proceeding with reset anyway\n"),
			     c.message);
		// The reset must really be issued, even after the wait gave up. flr_hardware has already
		// cleared the bit in cfg, so only the write log can show it.
		bool started = false;
		for (unsigned int i = 0; i < cfgm::nlog; i++)
			started |= cfgm::log[i].where == EXP + PCI_EXP_DEVCTL && (cfgm::log[i].value & PCI_EXP_DEVCTL_BCR_FLR);
		KT_EXPECT_TRUE(started);
	}
	pci_bus_set_ops(cfgm::root(), saved);
}

KTEST(drivers_pci_pcie, secondary_bus_reset_only_for_a_lone_function)
{
	cfgm::reset();
	// The bridge sits at device 7, function 0 of the root bus, and the function under test is
	// alone behind it, without capabilities that offer another reset.
	pci_bus *bus = cfgm::child_bus(PCI_DEVFN(7, 0));
	KT_ASSERT_NOT_NULL(bus);
	cfgm::make(0, 0x1234, 0x4005, 0x020000, true);
	pci_dev *dev = cfgm::scan(0, bus);
	KT_ASSERT_NOT_NULL(dev);
	cfgm::nlog = 0;
	unsigned long took;
	KT_EXPECT_EQ(timed_reset(dev, &took), 0);
	KT_EXPECT_TRUE(cfgm::waited(took, 2 * (100 + 1)));
	// One write sets the bus reset bit and one clears it, each followed by a 100 ms wait. The bit
	// must not be left set, or the bus would stay in reset.
	KT_EXPECT_EQ(cfgm::writes_to(PCI_BRIDGE_CONTROL, 2), 2u);
	KT_EXPECT_EQ(cfgm::fns[PCI_DEVFN(7, 0)].cfg[PCI_BRIDGE_CONTROL] & PCI_BRIDGE_CTL_BUS_RESET, 0);

	cfgm::make(1, 0x1234, 0x4006, 0x020000, true);
	KT_ASSERT_NOT_NULL(cfgm::scan(1, bus));
	// A bus reset would now hit the neighbour as well, so neither the reset nor the probe may
	// offer it.
	KT_EXPECT_EQ(pci_reset_function(dev), -ENOTTY);
	KT_EXPECT_EQ(pci_probe_reset_function(dev), -ENOTTY);
}

/*
 * A bridge is a hot-plug bridge when its slot capabilities, read as the
 * capability accessors read them, say hot-plug capable: a version-2
 * capability or a root port has the register whatever its slot bit says,
 * a version-1 downstream port only with the slot bit.
 */
KTEST(drivers_pci_pcie, a_hotplug_bridge_is_told_by_its_slot_capabilities_as_read)
{
	cfgm::reset();
	constexpr unsigned int DEVFN = PCI_DEVFN(6, 0);
	const struct {
		u8 version, type;
		bool slot;
		unsigned int hotplug;
	} cases[] = {
		{ 2, PCI_EXP_TYPE_ROOT_PORT, false, 1 },
		{ 1, PCI_EXP_TYPE_ROOT_PORT, false, 1 },
		{ 2, PCI_EXP_TYPE_UPSTREAM, false, 1 },
		{ 1, PCI_EXP_TYPE_DOWNSTREAM, false, 0 },
		{ 1, PCI_EXP_TYPE_DOWNSTREAM, true, 1 },
		{ 1, PCI_EXP_TYPE_UPSTREAM, false, 0 },
	};
	for (auto &c : cases) {
		cfgm::fn &b = express(DEVFN, 0, false, c.type, 0x060400);
		b.cfg[PCI_HEADER_TYPE] = PCI_HEADER_TYPE_BRIDGE;
		// A bridge header has its control register where an ordinary header has read-only bytes,
		// so they are made writable.
		b.ro[PCI_BRIDGE_CONTROL] = b.ro[PCI_BRIDGE_CONTROL + 1] = 0;
		// Version in bits 0 to 3, port type from bit 4, slot bit 0x100: a version-1 downstream
		// port (type 6) with a slot gives 0x161.
		cfgm::put(b, EXP + PCI_EXP_FLAGS, 2, c.version | c.type << 4 | (c.slot ? PCI_EXP_FLAGS_SLOT : 0));
		// The hot-plug bit is set in every case, so a result of 0 can only come from the register
		// being treated as absent.
		cfgm::put(b, EXP + PCI_EXP_SLTCAP, 4, PCI_EXP_SLTCAP_HPC);
		pci_dev *dev = cfgm::scan(DEVFN);
		KT_ASSERT_NOT_NULL(dev);
		KT_EXPECT_EQ(dev->is_hotplug_bridge, c.hotplug);
	}
	if (pci_dev *left = pci_get_slot(cfgm::root(), DEVFN)) {
		// pci_get_slot took a reference. It is given back first, and the bus's own hold keeps the
		// device valid until the removal.
		pci_dev_put(left);
		pci_stop_and_remove_bus_device(left);
	}
}

/* A driver module tunes its function's Express and PCI-X controls and resets it. */
KTEST(drivers_pci_pcie, the_feature_and_reset_calls_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(pcie_get_mps), OFFERED(pcie_set_mps), OFFERED(pcie_get_readrq), OFFERED(pcie_set_readrq),
		OFFERED(pcie_bus_configure_settings), OFFERED(pci_request_acs), OFFERED(pci_acs_enabled),
		OFFERED(pci_acs_path_enabled), OFFERED(pci_enable_obff), OFFERED(pci_disable_obff),
		OFFERED(pci_enable_ido), OFFERED(pci_disable_ido), OFFERED(pci_set_ltr), OFFERED(pci_enable_ltr),
		OFFERED(pci_disable_ltr), OFFERED(pcix_get_max_mmrbc), OFFERED(pcix_get_mmrbc),
		OFFERED(pcix_set_mmrbc), OFFERED(pci_reset_function), OFFERED(__pci_reset_function),
		OFFERED(__pci_reset_function_locked), OFFERED(pci_probe_reset_function),
	};
	// The size is taken from the table, so a new row is checked without any other change.
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
