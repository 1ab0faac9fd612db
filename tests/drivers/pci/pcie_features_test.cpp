#include <qarno/errno.h>
#include <qarno/ktest.h>

#include "drivers/pci/options.h"
#include "drivers/pci/pcie.h"
#include "tests/drivers/pci/cfg_model.h"
#include "tests/ktest/log_text.h"

namespace {

constexpr u8 EXP = cfgm::EXP;
constexpr unsigned int PORT = PCI_DEVFN(7, 0);
constexpr u16 ACS = 0x100;

/*
 * A root port at 40:07.0 supporting 256-byte payloads, its access controls
 * redirecting requests and completions, and the bus 41 behind it.
 */
pci_bus *below_root_port()
{
	if (!cfgm::fns[PORT].present) {
		cfgm::fn &b = cfgm::express(PORT, 0x0001, false, PCI_EXP_TYPE_ROOT_PORT, 0x060400);
		b.cfg[PCI_HEADER_TYPE] = PCI_HEADER_TYPE_BRIDGE;
		b.ro[PCI_BRIDGE_CONTROL] = b.ro[PCI_BRIDGE_CONTROL + 1] = 0;
		cfgm::ext_cap(b, ACS, PCI_EXT_CAP_ID_ACS, 0, 8);
		cfgm::put(b, ACS + PCI_ACS_CTRL, 2, PCI_ACS_RR | PCI_ACS_CR);
	}
	return cfgm::child_bus(PORT);
}

u16 devctl(const cfgm::fn &f) { return (u16)cfgm::get(f, EXP + PCI_EXP_DEVCTL, 2); }
u16 devctl2(const cfgm::fn &f) { return (u16)cfgm::get(f, EXP + PCI_EXP_DEVCTL2, 2); }

} // namespace

KTEST(drivers_pci_pcie_features, payload_policy_over_the_hierarchy)
{
	cfgm::reset();
	pci_bus *bus = below_root_port();
	KT_ASSERT_NOT_NULL(bus);
	struct {
		int policy;
		u8 host, endpoint; /* largest payload codes */
		u16 port_ctl, end_ctl; /* device control afterwards, both from 0x2020 */
		const char *port_line;
	} cases[] = {
		/* The smallest size anyone on the path supports. */
		{ PCIE_BUS_SAFE, 5, 0, 0x2000, 0x2000, "PCI-E Max Payload Size set to  128/ 256 (was  256), Max Read Rq  512\n" },
		{ PCIE_BUS_SAFE, 5, 2, 0x2020, 0x2020, "PCI-E Max Payload Size set to  256/ 256 (was  256), Max Read Rq  512\n" },
		{ PCIE_BUS_SAFE, 0, 2, 0x2000, 0x2000, "PCI-E Max Payload Size set to  128/ 256 (was  256), Max Read Rq  512\n" },
		/* Each its own size held to its bridge's, read requests as large as the payload. */
		{ PCIE_BUS_PERFORMANCE, 0, 2, 0x1020, 0x1020, "PCI-E Max Payload Size set to  256/ 256 (was  256), Max Read Rq  256\n" },
		{ PCIE_BUS_PERFORMANCE, 0, 0, 0x1020, 0x0000, "PCI-E Max Payload Size set to  256/ 256 (was  256), Max Read Rq  256\n" },
		{ PCIE_BUS_PEER2PEER, 5, 2, 0x2000, 0x2000, "PCI-E Max Payload Size set to  128/ 256 (was  256), Max Read Rq  512\n" },
		{ PCIE_BUS_TUNE_OFF, 5, 2, 0x2020, 0x2020, nullptr },
	};
	for (auto &c : cases) {
		cfgm::fn &end = cfgm::express(0, c.endpoint, true);
		KT_ASSERT_NOT_NULL(cfgm::scan(0, bus));
		cfgm::put(cfgm::fns[PORT], EXP + PCI_EXP_DEVCTL, 2, 0x2020);
		cfgm::put(end, EXP + PCI_EXP_DEVCTL, 2, 0x2020);
		pcie_bus_config = c.policy;
		u64 mark = ring_mark();
		pcie_bus_configure_settings(bus, c.host);
		pcie_bus_config = PCIE_BUS_TUNE_OFF;
		KT_EXPECT_EQ(devctl(cfgm::fns[PORT]), c.port_ctl);
		KT_EXPECT_EQ(devctl(end), c.end_ctl);
		if (c.port_line)
			KT_EXPECT_TRUE(ring_logged_since(mark, c.port_line));
		else
			KT_EXPECT_FALSE(ring_logged_since(mark, "PCI-E Max Payload Size"));
	}

	/* A hot-plug port sharing its bus may get a larger tree later: 128 bytes for all. */
	cfgm::fn &a = cfgm::express(0, 2, true);
	cfgm::fn &b = cfgm::express(1, 2, true);
	pci_dev *slot = cfgm::scan(0, bus);
	KT_ASSERT_NOT_NULL(slot);
	KT_ASSERT_NOT_NULL(cfgm::scan(1, bus));
	slot->is_hotplug_bridge = 1;
	cfgm::fn *all[] = { &cfgm::fns[PORT], &a, &b };
	for (cfgm::fn *f : all)
		cfgm::put(*f, EXP + PCI_EXP_DEVCTL, 2, 0x2020);
	pcie_bus_config = PCIE_BUS_SAFE;
	pcie_bus_configure_settings(bus, 5);
	pcie_bus_config = PCIE_BUS_TUNE_OFF;
	slot->is_hotplug_bridge = 0;
	KT_EXPECT_EQ(devctl(cfgm::fns[PORT]), 0x2000);
	KT_EXPECT_EQ(devctl(a), 0x2000);
	KT_EXPECT_EQ(devctl(b), 0x2000);
}

namespace {

/* A function that takes every write of its device control except one changing the read request size. */
int refuse_readrq(pci_bus *bus, unsigned int devfn, int where, int size, u32 val)
{
	u32 cur;
	if (where == EXP + PCI_EXP_DEVCTL && !cfgm::read(bus, devfn, where, 2, &cur) && ((cur ^ val) & PCI_EXP_DEVCTL_READRQ))
		return PCIBIOS_SET_FAILED;
	return cfgm::write(bus, devfn, where, size, val);
}

pci_ops readrq_refused = { cfgm::read, refuse_readrq };

} // namespace

/* Performance policy: a read request size that will not take is halved down to 128 bytes, then given up on. */
KTEST(drivers_pci_pcie_features, read_request_size_that_will_not_take)
{
	cfgm::reset();
	pci_bus *bus = below_root_port();
	KT_ASSERT_NOT_NULL(bus);
	cfgm::fn &end = cfgm::express(0, 2, true);
	KT_ASSERT_NOT_NULL(cfgm::scan(0, bus));
	cfgm::put(cfgm::fns[PORT], EXP + PCI_EXP_DEVCTL, 2, 0x2020);
	cfgm::put(end, EXP + PCI_EXP_DEVCTL, 2, 0x2020);
	pci_ops *saved = pci_bus_set_ops(bus, &readrq_refused);
	pcie_bus_config = PCIE_BUS_PERFORMANCE;
	u64 mark = ring_mark();
	pcie_bus_configure_settings(bus, 5);
	pcie_bus_config = PCIE_BUS_TUNE_OFF;
	pci_bus_set_ops(bus, saved);
	/* 256 and then 128 refused; the port above took its own. */
	KT_EXPECT_EQ(logged_times(mark, "Failed attempting to set the MRRS\n"), 2);
	KT_EXPECT_EQ(logged_times(mark, "MRRS was unable to be configured with a safe value.  If problems are experienced, "
					"try running with pci=pcie_bus_safe.\n"), 1);
	KT_EXPECT_FALSE(ring_logged_since(mark, "Failed attempting to set the MPS"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "PCI-E Max Payload Size set to  256/ 512 (was  256), Max Read Rq  512\n"));
	KT_EXPECT_EQ(devctl(end), 0x2020);
	KT_EXPECT_EQ(devctl(cfgm::fns[PORT]), 0x1020);
}

KTEST(drivers_pci_pcie_features, access_control)
{
	cfgm::reset();
	pci_bus *bus = below_root_port();
	KT_ASSERT_NOT_NULL(bus);
	/* Capability bytes in, control bytes out: only what is asked for and offered, once asked. */
	struct {
		bool requested;
		u16 cap, ctrl;
	} cases[] = {
		{ false, 0x007f, 0x0000 },
		{ true, 0x007f, 0x001d },
		{ true, 0x0025, 0x0005 },
	};
	for (auto &c : cases) {
		if (c.requested)
			pci_request_acs();
		cfgm::fn &f = cfgm::express(PCI_DEVFN(4, 0), 0, false, PCI_EXP_TYPE_DOWNSTREAM);
		cfgm::ext_cap(f, ACS, PCI_EXT_CAP_ID_ACS, 0, 8);
		cfgm::put(f, ACS + PCI_ACS_CAP, 2, c.cap);
		f.ro[ACS + PCI_ACS_CAP] = f.ro[ACS + PCI_ACS_CAP + 1] = 0xff;
		KT_ASSERT_NOT_NULL(cfgm::scan(PCI_DEVFN(4, 0)));
		KT_EXPECT_EQ(cfgm::get(f, ACS + PCI_ACS_CTRL, 2), (u32)c.ctrl);
	}
	pci_dev *port = cfgm::scan(PCI_DEVFN(4, 0));
	KT_ASSERT_NOT_NULL(port);
	KT_EXPECT_TRUE(pci_acs_enabled(port, PCI_ACS_SV | PCI_ACS_RR));
	KT_EXPECT_FALSE(pci_acs_enabled(port, PCI_ACS_RR | PCI_ACS_CR));

	/* Ports are judged by their controls; a lone endpoint needs none; a plain function never has them. */
	cfgm::express(0, 0, true);
	pci_dev *end = cfgm::scan(0, bus);
	KT_ASSERT_NOT_NULL(end);
	pci_dev *root_port = bus->self;
	u16 rr_cr = PCI_ACS_RR | PCI_ACS_CR;
	KT_EXPECT_TRUE(pci_acs_enabled(end, PCI_ACS_EC));
	KT_EXPECT_TRUE(pci_acs_path_enabled(end, nullptr, rr_cr));
	KT_EXPECT_TRUE(pci_acs_path_enabled(end, end, PCI_ACS_EC));
	KT_EXPECT_FALSE(pci_acs_path_enabled(end, nullptr, PCI_ACS_EC));
	/* A path asked to end at a function on a root bus never reaches its end. */
	KT_EXPECT_FALSE(pci_acs_path_enabled(end, root_port, rr_cr));

	/* Functions of one device: only redirection and egress control count, and need the capability. */
	cfgm::fn &mf = cfgm::express(PCI_DEVFN(5, 0), 0);
	mf.cfg[PCI_HEADER_TYPE] = 0x80;
	pci_dev *f0 = cfgm::scan(PCI_DEVFN(5, 0));
	KT_ASSERT_NOT_NULL(f0);
	KT_ASSERT_TRUE(f0->multifunction);
	KT_EXPECT_FALSE(pci_acs_enabled(f0, PCI_ACS_SV));
	cfgm::make(PCI_DEVFN(6, 0), 0x1234, 0x4001, 0x020000);
	pci_dev *plain = cfgm::scan(PCI_DEVFN(6, 0));
	KT_ASSERT_NOT_NULL(plain);
	KT_EXPECT_FALSE(pci_acs_enabled(plain, 0));
}

KTEST(drivers_pci_pcie_features, buffer_flush_fill_and_ordering)
{
	kt_expect_warning("pci_enable_obff");
	cfgm::reset();
	/* Device capabilities 2 and control 2 in, control 2 and the answer out. */
	struct {
		u32 cap2;
		int type;
		u16 ctl2, want_ctl2;
		int want;
	} cases[] = {
		{ 0, PCI_EXP_OBFF_SIGNAL_L0, 0, 0, -ENOTSUPP },
		{ 0x00080000, PCI_EXP_OBFF_SIGNAL_L0, 0, 0x6000, 0 },
		{ 0x000c0000, PCI_EXP_OBFF_SIGNAL_ALWAYS, 0, 0x6000, 0 },
		{ 0x00040000, PCI_EXP_OBFF_SIGNAL_L0, 0x0100, 0x2100, 0 },
		{ 0x00040000, PCI_EXP_OBFF_SIGNAL_L0, 0x4000, 0x4000, 0 },
		{ 0x00040000, PCI_EXP_OBFF_SIGNAL_ALWAYS, 0x2000, 0x4000, 0 },
		{ 0x00040000, 2, 0x2000, 0x2000, -ENOTSUPP },
	};
	for (auto &c : cases) {
		cfgm::fn &f = cfgm::express(PCI_DEVFN(3, 0), 0);
		cfgm::put(f, EXP + PCI_EXP_DEVCAP2, 4, c.cap2);
		cfgm::put(f, EXP + PCI_EXP_DEVCTL2, 2, c.ctl2);
		pci_dev *dev = cfgm::scan(PCI_DEVFN(3, 0));
		KT_ASSERT_NOT_NULL(dev);
		u64 mark = ring_mark();
		KT_EXPECT_EQ(pci_enable_obff(dev, c.type), c.want);
		KT_EXPECT_EQ(devctl2(f), c.want_ctl2);
		KT_EXPECT_EQ(ring_logged_since(mark, "bad OBFF signal type\n"), c.type == 2);
	}
	pci_dev *dev = cfgm::scan(PCI_DEVFN(3, 0));
	KT_ASSERT_NOT_NULL(dev);
	cfgm::fn &f = cfgm::fns[PCI_DEVFN(3, 0)];
	pci_disable_obff(dev);
	KT_EXPECT_EQ(devctl2(f), 0u);

	/* The bridges above are asked first: one without support refuses for the whole path. */
	pci_bus *bus = below_root_port();
	KT_ASSERT_NOT_NULL(bus);
	cfgm::fn &end = cfgm::express(0, 0, true);
	cfgm::put(end, EXP + PCI_EXP_DEVCAP2, 4, 0x00040000);
	pci_dev *below = cfgm::scan(0, bus);
	KT_ASSERT_NOT_NULL(below);
	KT_EXPECT_EQ(pci_enable_obff(below, PCI_EXP_OBFF_SIGNAL_L0), -ENOTSUPP);
	KT_EXPECT_EQ(devctl2(end), 0u);

	pci_enable_ido(dev, PCI_EXP_IDO_REQUEST | PCI_EXP_IDO_COMPLETION);
	KT_EXPECT_EQ(devctl2(f), 0x0300u);
	pci_disable_ido(dev, PCI_EXP_IDO_REQUEST);
	KT_EXPECT_EQ(devctl2(f), 0x0200u);
}

KTEST(drivers_pci_pcie_features, ari_forwarding_in_the_port_above)
{
	cfgm::reset();
	pci_bus *bus = below_root_port();
	KT_ASSERT_NOT_NULL(bus);
	pci_dev *port = bus->self;
	/* The port's capability 2 and the function's ARI capability in; the port's control 2 out. */
	struct {
		bool port_ari, fn_ari, disabled;
		u16 ctl2;
	} cases[] = {
		{ true, true, false, PCI_EXP_DEVCTL2_ARI },
		{ true, false, false, 0 },
		{ false, true, false, 0 },
		{ true, true, true, 0 },
	};
	for (auto &c : cases) {
		cfgm::put(cfgm::fns[PORT], EXP + PCI_EXP_DEVCAP2, 4, c.port_ari ? PCI_EXP_DEVCAP2_ARI : 0);
		cfgm::put(cfgm::fns[PORT], EXP + PCI_EXP_DEVCTL2, 2, c.port_ari && !c.fn_ari ? PCI_EXP_DEVCTL2_ARI : 0);
		cfgm::fn &f = cfgm::express(0, 0, true);
		if (c.fn_ari)
			cfgm::ext_cap(f, 0x100, PCI_EXT_CAP_ID_ARI, 0, 8);
		pcie_ari_disabled = c.disabled;
		KT_ASSERT_NOT_NULL(cfgm::scan(0, bus));
		pcie_ari_disabled = false;
		KT_EXPECT_EQ(devctl2(cfgm::fns[PORT]), c.ctl2);
		KT_EXPECT_EQ(port->ari_enabled, c.ctl2 ? 1u : 0u);
	}
}

KTEST(drivers_pci_pcie_features, latency_tolerance_reporting)
{
	cfgm::reset();
	pci_bus *bus = below_root_port();
	KT_ASSERT_NOT_NULL(bus);
	constexpr u16 LTR = 0x100;
	cfgm::fn &f = cfgm::express(0, 0, true);
	cfgm::put(f, EXP + PCI_EXP_DEVCAP2, 4, PCI_EXP_DEVCAP2_LTR);
	cfgm::ext_cap(f, LTR, PCI_EXT_CAP_ID_LTR, 0, 8);
	pci_dev *dev = cfgm::scan(0, bus);
	KT_ASSERT_NOT_NULL(dev);
	/* Latencies in, register words out: value x 32^scale ns, the value in 10 bits. */
	struct {
		int snoop, nosnoop, want;
		u16 snoop_reg, nosnoop_reg;
	} cases[] = {
		{ 1500000, 1000, 0, 0x0c2e, 0x03e8 },
		{ 1023, 1024, 0, 0x03ff, 0x0420 },
		/* The largest latency there is still fits (as 64 x 32^5 ns). */
		{ 0x7fffffff, 0, 0, 0x1440, 0x0000 },
	};
	for (auto &c : cases) {
		KT_EXPECT_EQ(pci_set_ltr(dev, c.snoop, c.nosnoop), c.want);
		KT_EXPECT_EQ(cfgm::get(f, LTR + PCI_LTR_MAX_SNOOP_LAT, 2), (u32)c.snoop_reg);
		KT_EXPECT_EQ(cfgm::get(f, LTR + PCI_LTR_MAX_NOSNOOP_LAT, 2), (u32)c.nosnoop_reg);
	}

	/* Enabling starts at the port above, which must report it too. */
	KT_EXPECT_EQ(pci_enable_ltr(dev), -ENOTSUPP);
	KT_EXPECT_EQ(devctl2(f) & PCI_EXP_DEVCTL2_LTR_EN, 0);
	cfgm::put(cfgm::fns[PORT], EXP + PCI_EXP_DEVCAP2, 4, PCI_EXP_DEVCAP2_LTR);
	KT_EXPECT_EQ(pci_enable_ltr(dev), 0);
	KT_EXPECT_EQ(devctl2(cfgm::fns[PORT]) & PCI_EXP_DEVCTL2_LTR_EN, PCI_EXP_DEVCTL2_LTR_EN);
	KT_EXPECT_EQ(devctl2(f) & PCI_EXP_DEVCTL2_LTR_EN, PCI_EXP_DEVCTL2_LTR_EN);
	KT_EXPECT_EQ(pci_disable_ltr(dev), 0);
	KT_EXPECT_EQ(devctl2(f) & PCI_EXP_DEVCTL2_LTR_EN, 0);
	cfgm::put(cfgm::fns[PORT], EXP + PCI_EXP_DEVCAP2, 4, 0);

	/* Only the first function controls it, whether or not another reports it. */
	cfgm::express(1, 0, true);
	pci_dev *second = cfgm::scan(1, bus);
	KT_ASSERT_NOT_NULL(second);
	KT_EXPECT_EQ(pci_enable_ltr(second), -EINVAL);
}

KTEST(drivers_pci_pcie_features, upstream_bridge_of_a_conventional_function)
{
	kt_expect_warning("pci_find_upstream_pcie_bridge");
	cfgm::reset();
	pci_bus *bus = below_root_port();
	KT_ASSERT_NOT_NULL(bus);
	pci_dev *port = bus->self;
	cfgm::make(PCI_DEVFN(1, 0), 0x1234, 0x0101, 0x020000, true);
	cfgm::express(PCI_DEVFN(2, 0), 0, true);
	pci_dev *legacy = cfgm::scan(PCI_DEVFN(1, 0), bus), *express = cfgm::scan(PCI_DEVFN(2, 0), bus);
	KT_ASSERT_NOT_NULL(legacy);
	KT_ASSERT_NOT_NULL(express);
	KT_EXPECT_NULL(pci_find_upstream_pcie_bridge(express));
	/* A root port is no way from conventional PCI into the fabric: warned about, no answer. */
	u64 mark = ring_mark();
	KT_EXPECT_NULL(pci_find_upstream_pcie_bridge(legacy));
	KT_EXPECT_TRUE(ring_logged_since(mark, "WARNING"));
	/* An Express-to-PCI bridge is the answer. */
	u16 flags = port->pcie_flags_reg;
	port->pcie_flags_reg = (u16)((flags & ~PCI_EXP_FLAGS_TYPE) | PCI_EXP_TYPE_PCI_BRIDGE << 4);
	KT_EXPECT_EQ(pci_find_upstream_pcie_bridge(legacy), port);
	port->pcie_flags_reg = flags;
}

namespace {

/* Every function address a configuration cycle was sent to on the bus below the port. */
unsigned int highest_devfn;
int recording_read(pci_bus *bus, unsigned int devfn, int where, int size, u32 *val)
{
	if (devfn > highest_devfn)
		highest_devfn = devfn;
	return cfgm::read(bus, devfn, where, size, val);
}
pci_ops recording_ops = { recording_read, cfgm::write };

/* An Express function below the port whose ARI capability names next as the function after it. */
void ari_function(unsigned int devfn, u8 next)
{
	cfgm::fn &f = cfgm::express(devfn, 0, true);
	cfgm::ext_cap(f, 0x100, PCI_EXT_CAP_ID_ARI, 0, 8);
	cfgm::put(f, 0x104, 2, (u32)next << 8);
}

void remove_all(pci_bus *bus)
{
	pci_dev *dev, *tmp;
	list_for_each_entry_safe(dev, tmp, &bus->devices, bus_list)
		pci_stop_and_remove_bus_device(dev);
}

} // namespace

/* Behind a port forwarding ARI the functions are those the chain of ARI capabilities names, each above the last. */
KTEST(drivers_pci_pcie_features, functions_found_through_ari_numbers)
{
	cfgm::reset();
	pci_bus *bus = below_root_port();
	KT_ASSERT_NOT_NULL(bus);
	pci_dev *port = bus->self;
	remove_all(bus);
	cfgm::put(cfgm::fns[PORT], EXP + PCI_EXP_DEVCAP2, 4, PCI_EXP_DEVCAP2_ARI);
	ari_function(0, 5);
	ari_function(5, 9);
	ari_function(9, 3);
	ari_function(3, 0);
	KT_EXPECT_EQ(pci_scan_slot(bus, 0), 3);
	KT_EXPECT_EQ(port->ari_enabled, 1u);
	const struct {
		unsigned int devfn;
		bool found;
	} walk[] = { { 0, true }, { 5, true }, { 9, true }, { 3, false } };
	for (const auto &w : walk) {
		pci_dev *d = pci_get_slot(bus, w.devfn);
		KT_EXPECT_EQ(d != nullptr, w.found);
		pci_dev_put(d);
	}
	remove_all(bus);

	/* A number past the bus's 256 functions ends the walk (a downstream port scanned in full). */
	u16 flags = port->pcie_flags_reg;
	unsigned int pflags = pci_flags;
	port->pcie_flags_reg = (u16)((flags & ~PCI_EXP_FLAGS_TYPE) | PCI_EXP_TYPE_DOWNSTREAM << 4);
	pci_flags |= PCI_SCAN_ALL_PCIE_DEVS;
	ari_function(PCI_DEVFN(7, 0), 0xd0);
	pci_ops *old = pci_bus_set_ops(bus, &recording_ops);
	highest_devfn = 0;
	KT_EXPECT_EQ(pci_scan_slot(bus, PCI_DEVFN(7, 0)), 1);
	KT_EXPECT_EQ(highest_devfn, (unsigned int)PCI_DEVFN(7, 0));
	pci_bus_set_ops(bus, old);
	pci_flags = pflags;
	port->pcie_flags_reg = flags;
	port->ari_enabled = 0;
	cfgm::put(cfgm::fns[PORT], EXP + PCI_EXP_DEVCAP2, 4, 0);
	cfgm::put(cfgm::fns[PORT], EXP + PCI_EXP_DEVCTL2, 2, 0);
	remove_all(bus);
}
