/*
 * The board's restart, halt and power-off routines, installed once during
 * start-up (plat_mem_setup) and called by the reboot code; none returns.
 * NULL: the reboot code simply returns.
 */
#pragma once

extern void (*_machine_restart)(char *command);
extern void (*_machine_halt)();
extern void (*pm_power_off)();
