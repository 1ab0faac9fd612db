/* Processor devices of the device model. */
#pragma once

struct cpu {
	int hotpluggable; /* 1: the processor may be taken off line */
};

/* Registers processor num's device; 0 or a negative error. */
int register_cpu(cpu *c, int num);
