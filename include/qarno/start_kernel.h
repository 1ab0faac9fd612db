/* Start-up: the words the entry code hands over and the boot sequence. */
#pragma once

#include <qarno/types.h>

extern u32 fw_arg0, fw_arg1, fw_arg2, fw_arg3;
extern u32 cfe_handle, cfe_entry, cfe_seal;
extern bool early_boot_irqs_disabled;
/* Booting until just before the first user program runs; then running until shut down. */
enum system_states {
	SYSTEM_BOOTING = 0,
	SYSTEM_RUNNING = 1,
	SYSTEM_HALT = 2,
	SYSTEM_POWER_OFF = 3,
	SYSTEM_RESTART = 4,
};
extern system_states system_state;
extern const char qarno_banner[];
/* /proc/version's format: system name, release, then version. */
extern const char qarno_proc_banner[];

/* Entered from kernel_entry on the boot task's stack; never returns. */
extern "C" __attribute__((noreturn)) void start_kernel();
/* start_kernel's last step: processes 1 and 2, then the boot task idles for ever. */
__attribute__((noreturn)) void rest_init();
/* Asks the block layer for the module of the default I/O scheduler. */
void load_default_modules();
