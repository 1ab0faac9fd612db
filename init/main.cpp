/*
 * The boot sequence. kernel_entry leaves the firmware's words here and
 * calls start_kernel on the boot task's stack with interrupts off;
 * start_kernel brings the subsystems up in a fixed order.
 */
#include <qarno/start_kernel.h>
#include <qarno/cpumask.h>
#include <qarno/init.h>
#include <qarno/printk.h>
#include <qarno/tick.h>
#include <asm/irqflags.h>
#include "standins.h"

/* Stored by kernel_entry before it clears the zero-initialised data. */
u32 cfe_handle __initdata = 0;
u32 cfe_entry __initdata = 0;
u32 cfe_seal __initdata = 0;
u32 fw_arg0 __initdata = 0;
u32 fw_arg1 __initdata = 0;
u32 fw_arg2 __initdata = 0;
u32 fw_arg3 __initdata = 0;

bool early_boot_irqs_disabled;
int system_state;

static void smp_setup_processor_id() {}

extern "C" void __init start_kernel()
{
	smp_setup_processor_id();

	arch_local_irq_disable();
	early_boot_irqs_disabled = true;

	tick_init();

	set_cpu_online(0, true);
	set_cpu_active(0, true);
	set_cpu_present(0, true);
	set_cpu_possible(0, true);

	pr_notice("%s", qarno_banner);

	start_kernel_rest();
}
