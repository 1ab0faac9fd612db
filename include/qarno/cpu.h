/* Processor devices of the device model: /sys/devices/system/cpu. */
#pragma once

#include <qarno/device.h>

struct cpu {
	int node_id;
	int hotpluggable; /* 1: the processor may be taken off line */
	device dev;
};

extern bus_type cpu_subsys;

/* Registers processor num's device "cpu<num>"; 0 or a negative error. */
int register_cpu(cpu *c, int num);
/* The registered device of processor num, or null. */
device *get_cpu_device(unsigned num);
/* 1 when processor num's device exists and may be taken off line. */
int cpu_is_hotpluggable(unsigned num);
/* The architecture's registration of its processors, at the subsys level. */
int topology_init();
/* Processor 0's "topology" group, at the device level. */
int topology_sysfs_init();
