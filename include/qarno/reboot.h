/*
 * Restarting, halting and powering off the machine (kernel/sys_reboot.cpp),
 * and the reboot call's commands.
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/notifier.h>
#include <qarno/types.h>

/* Told before the machine goes down, with the event and the restart command (or none); kernel/notifier.cpp. */
constexpr unsigned long SYS_RESTART = 1, SYS_HALT = 2, SYS_POWER_OFF = 3;
extern blocking_notifier_head reboot_notifier_list;
int register_reboot_notifier(notifier_block *nb);
int unregister_reboot_notifier(notifier_block *nb);

/* The reboot call's guard words and commands. */
constexpr u32 REBOOT_MAGIC1 = 0xfee1dead;
constexpr u32 REBOOT_MAGIC2 = 672274793, REBOOT_MAGIC2A = 85072278, REBOOT_MAGIC2B = 369367448,
	      REBOOT_MAGIC2C = 537993216;
constexpr u32 REBOOT_CMD_RESTART = 0x01234567, REBOOT_CMD_HALT = 0xCDEF0123, REBOOT_CMD_CAD_ON = 0x89ABCDEF,
	      REBOOT_CMD_CAD_OFF = 0x00000000, REBOOT_CMD_POWER_OFF = 0x4321FEDC, REBOOT_CMD_RESTART2 = 0xA1B2C3D4;

/* 1: Ctrl-Alt-Del restarts at once; 0: it signals cad_pid. */
extern int C_A_D;

/* The restart's first steps: the notifiers, the restart state, no more helpers, the devices shut down. */
void kernel_restart_prepare(char *command);
/* Notifiers, device and core shutdown, then the board's routine (which may return when there is none). */
void kernel_restart(char *command);
void kernel_halt();
void kernel_power_off();
/* The board's step before the core shutdown of a power-off, when it has one. */
extern void (*pm_power_off_prepare)();

/* The log to the dumpers (emergency), then the machine restarts at once: no notifiers, no shutdown. */
__noreturn void emergency_restart();

/* The keyboard's Ctrl-Alt-Del: a restart from a worker, or SIGINT to cad_pid. */
void ctrl_alt_del();

/* Runs poweroff_cmd as a helper program; force: power off anyway when it cannot start. 0. */
int orderly_poweroff(bool force);
extern char poweroff_cmd[256];

/* Told of Ctrl-Alt-Del when it does not restart: process 1's, set by start-up (kernel/sys.cpp). */
struct pid;
extern pid *cad_pid;
