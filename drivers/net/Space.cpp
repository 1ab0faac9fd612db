/*
 * Start-up probing of old-style Ethernet cards at the base addresses
 * given by "netdev=" and "ether=". This image carries no such driver,
 * so both probe lists hold only their end entry and nothing is created.
 */
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/netdevice.h>

namespace {

struct devprobe2 {
	net_device *(*probe)(int unit);
	int status; /* non-zero: this probe failed once and is not tried again */
};

int __init probe_list2(int unit, devprobe2 *p, int autoprobe)
{
	for (; p->probe; p++) {
		if (autoprobe && p->status)
			continue;
		net_device *dev = p->probe(unit);
		if (!IS_ERR(dev))
			return 0;
		if (autoprobe)
			p->status = PTR_ERR(dev);
	}
	return -ENODEV;
}

constinit devprobe2 m68k_probes[] __initdata = { { nullptr, 0 } };
constinit devprobe2 isa_probes[] __initdata = { { nullptr, 0 } };

void __init ethif_probe2(int unit)
{
	unsigned long base_addr = netdev_boot_base("eth", unit);
	if (base_addr == 1)
		return;
	if (probe_list2(unit, m68k_probes, base_addr == 0))
		probe_list2(unit, isa_probes, base_addr == 0);
}

int __init net_olddevs_init()
{
	for (int num = 0; num < 8; num++)
		ethif_probe2(num);
	return 0;
}

} // namespace

device_initcall(net_olddevs_init, 535);
