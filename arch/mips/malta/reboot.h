/* The emulated board's ways down, installed by plat_mem_setup. */
#pragma once

#include <qarno/compiler.h>

__noreturn void malta_machine_restart(char *command);
__noreturn void malta_machine_halt();
__noreturn void malta_machine_power_off();
