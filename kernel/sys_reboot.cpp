/*
 * Taking the machine down: restart, halt and power-off after the reboot
 * notifiers and the device and core shutdown, the emergency restart, the
 * keyboard's Ctrl-Alt-Del, the orderly power-off through a helper
 * program, and the privileged reboot call.
 */
#include <qarno/cred.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/kmod.h>
#include <qarno/kmsg_dump.h>
#include <qarno/mutex.h>
#include <qarno/pid.h>
#include <qarno/printk.h>
#include <qarno/reboot.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/start_kernel.h>
#include <qarno/syscalls.h>
#include <qarno/syscore_ops.h>
#include <qarno/uaccess.h>
#include <qarno/workqueue.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/reboot.h>
#include <asm/switch_to.h>

constinit int C_A_D = 1;
constinit char poweroff_cmd[256] = "/sbin/poweroff";
void (*pm_power_off_prepare)();
static constinit DEFINE_MUTEX(reboot_mutex);

int register_reboot_notifier(notifier_block *nb) { return blocking_notifier_chain_register(&reboot_notifier_list, nb); }
int unregister_reboot_notifier(notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&reboot_notifier_list, nb);
}

/* What every way down shares: the notifiers, the state, no more helpers, the devices shut down. */
static void shutdown_prepare(unsigned long event, char *command, system_states state)
{
	blocking_notifier_call_chain(&reboot_notifier_list, event, command);
	system_state = state;
	__usermodehelper_disable(UMH_DISABLED);
	device_shutdown();
}

void kernel_restart_prepare(char *command) { shutdown_prepare(SYS_RESTART, command, SYSTEM_RESTART); }

void kernel_restart(char *command)
{
	kernel_restart_prepare(command);
	syscore_shutdown();
	if (command)
		printk(KERN_EMERG "Restarting system with command '%s'.\n", command);
	else
		printk(KERN_EMERG "Restarting system.\n");
	kmsg_dump(KMSG_DUMP_RESTART);
	machine_restart(command);
}

void kernel_halt()
{
	shutdown_prepare(SYS_HALT, nullptr, SYSTEM_HALT);
	syscore_shutdown();
	printk(KERN_EMERG "System halted.\n");
	kmsg_dump(KMSG_DUMP_HALT);
	machine_halt();
}

void kernel_power_off()
{
	shutdown_prepare(SYS_POWER_OFF, nullptr, SYSTEM_POWER_OFF);
	if (pm_power_off_prepare)
		pm_power_off_prepare();
	syscore_shutdown();
	printk(KERN_EMERG "Power down.\n");
	kmsg_dump(KMSG_DUMP_POWEROFF);
	machine_power_off();
}

void emergency_restart()
{
	kmsg_dump(KMSG_DUMP_EMERG);
	machine_restart(nullptr);
	/* No restart routine: stop here. */
	local_irq_disable();
	for (;;)
		wait_instruction();
}

static void restart_work_fn(work_item *) { kernel_restart(nullptr); }
static constinit DECLARE_WORK(restart_work, restart_work_fn);

void ctrl_alt_del()
{
	if (C_A_D)
		schedule_work(&restart_work);
	else
		kill_pid(cad_pid, SIGINT, 1);
}

static constinit bool poweroff_force;

static void poweroff_work_fn(work_item *)
{
	static char *const envp[] = { const_cast<char *>("HOME=/"),
				      const_cast<char *>("PATH=/sbin:/bin:/usr/sbin:/usr/bin"), nullptr };
	int ret = -ENOMEM;
	char **argv = argv_split(GFP_KERNEL, poweroff_cmd, nullptr);
	if (!argv) {
		printk(KERN_WARNING "%s failed to allocate memory for \"%s\"\n", "__orderly_poweroff", poweroff_cmd);
	} else {
		ret = call_usermodehelper(argv[0], argv, const_cast<char **>(envp), UMH_WAIT_EXEC);
		argv_free(argv);
	}
	if (ret && poweroff_force) {
		printk(KERN_WARNING "Failed to start orderly shutdown: forcing the issue\n");
		emergency_sync();
		kernel_power_off();
	}
}
static constinit DECLARE_WORK(poweroff_work, poweroff_work_fn);

int orderly_poweroff(bool force)
{
	if (force)
		poweroff_force = true;
	schedule_work(&poweroff_work);
	return 0;
}

/* The entry passes three words: a restart command's string comes in the fourth argument register. */
long sys_reboot(int magic1, int magic2, unsigned int cmd)
{
	/* The pid namespace's user namespace: the initial one, the only one. */
	if (!capable(CAP_SYS_BOOT))
		return -EPERM;
	u32 m2 = (u32)magic2;
	if ((u32)magic1 != REBOOT_MAGIC1 ||
	    (m2 != REBOOT_MAGIC2 && m2 != REBOOT_MAGIC2A && m2 != REBOOT_MAGIC2B && m2 != REBOOT_MAGIC2C))
		return -EINVAL;
	/* Without a board power-off routine, powering off halts. */
	if (cmd == REBOOT_CMD_POWER_OFF && !pm_power_off)
		cmd = REBOOT_CMD_HALT;
	mutex_lock(&reboot_mutex);
	long ret = 0;
	switch (cmd) {
	case REBOOT_CMD_RESTART:
		kernel_restart(nullptr);
		break;
	case REBOOT_CMD_CAD_ON:
		C_A_D = 1;
		break;
	case REBOOT_CMD_CAD_OFF:
		C_A_D = 0;
		break;
	case REBOOT_CMD_HALT:
		kernel_halt();
		do_exit(0);
	case REBOOT_CMD_POWER_OFF:
		kernel_power_off();
		do_exit(0);
	case REBOOT_CMD_RESTART2: {
		char buffer[256];
		const char *arg = reinterpret_cast<const char *>(task_user_frame(get_current())->regs[7]);
		if (user_string_copy(buffer, arg, sizeof(buffer) - 1) < 0) {
			ret = -EFAULT;
			break;
		}
		buffer[sizeof(buffer) - 1] = 0;
		kernel_restart(buffer);
		break;
	}
	default:
		ret = -EINVAL;
		break;
	}
	mutex_unlock(&reboot_mutex);
	return ret;
}
