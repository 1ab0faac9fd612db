/*
 * Stand-ins for the device model that later work provides (see the
 * README's list of what the system does not do yet): processor devices
 * are only recorded.
 */
#include <qarno/cpu.h>
#include "standins.h"

constinit cpu *registered_cpu;
constinit int registered_cpu_num = -1;
constinit int register_cpu_result;

/* No devices and no system-core operations yet: nothing to shut down. */
void device_shutdown() {}
void syscore_shutdown() {}

int register_cpu(cpu *c, int num)
{
	registered_cpu = c;
	registered_cpu_num = num;
	return register_cpu_result;
}
