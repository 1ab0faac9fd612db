/*
 * Restarting the machine. Stand-in (kernel/standins-core.cpp) until the
 * reboot code exists.
 */
#pragma once

#include <qarno/compiler.h>

/* The log to the dumpers (emergency), then the machine restarts at once: no notifiers, no shutdown. */
__noreturn void emergency_restart();
