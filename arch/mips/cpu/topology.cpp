/* The one processor's device, registered hot-pluggable on either board. */
#include <qarno/cpu.h>
#include <qarno/init.h>
#include <qarno/printk.h>

static constinit cpu cpu_devices;

int __init topology_init()
{
	cpu_devices.hotpluggable = 1;
	int ret = register_cpu(&cpu_devices, 0);
	if (ret)
		printk(KERN_WARNING "topology_init: register_cpu %d failed (%d)\n", 0, ret);
	return 0;
}
subsys_initcall(topology_init, 000);
