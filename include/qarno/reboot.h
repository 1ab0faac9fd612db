/*
 * Restarting the machine. Stand-in (standins/kernel/reboot.cpp) until the
 * reboot code exists.
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/notifier.h>

/* Told before the machine restarts (event SYS_RESTART, no data); kernel/notifier.cpp. */
constexpr unsigned long SYS_RESTART = 1;
extern blocking_notifier_head reboot_notifier_list;

/* The log to the dumpers (emergency), then the machine restarts at once: no notifiers, no shutdown. */
__noreturn void emergency_restart();

/* Told of Ctrl-Alt-Del when it does not restart: process 1's, set by start-up (kernel/sys.cpp). */
struct pid;
extern pid *cad_pid;
