/*
 * The boot sequence. kernel_entry leaves the firmware's words here and
 * calls start_kernel on the boot task's stack with interrupts off;
 * start_kernel brings the subsystems up in a fixed order, then rest_init
 * starts process 1 (kernel_init) and process 2 (kthreadd) and the boot
 * task becomes the idle task. Process 1 runs the early group and the
 * eight levels of initialisation calls, finds its console and its root,
 * frees start-up memory and becomes the first user program.
 */
#include <qarno/irqflags.h>
#include <qarno/start_kernel.h>
#include <qarno/async.h>
#include <qarno/binfmts.h>
#include <qarno/blkdev.h>
#include <qarno/namei.h>
#include <qarno/file.h>
#include <qarno/root_dev.h>
#include <qarno/syscalls.h>
#include <qarno/tty.h>
#include <qarno/bootmem.h>
#include <qarno/buffer_head.h>
#include <qarno/completion.h>
#include <qarno/cred.h>
#include <qarno/cpumask.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/gfp.h>
#include <qarno/hardirq.h>
#include <qarno/hrtimer.h>
#include <qarno/interrupt.h>
#include <qarno/irq.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/key.h>
#include <qarno/kmod.h>
#include <qarno/kthread.h>
#include <qarno/ktime.h>
#include <qarno/mm.h>
#include <qarno/module.h>
#include <qarno/moduleparam.h>
#include <qarno/percpu.h>
#include <qarno/pid.h>
#include <qarno/printk.h>
#include <qarno/proc_fs.h>
#include <qarno/idr.h>
#include <qarno/radix-tree.h>
#include <qarno/rcupdate.h>
#include <qarno/reboot.h>
#include <qarno/rmap.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/tick.h>
#include <qarno/timekeeping.h>
#include <qarno/timer.h>
#include <qarno/vmalloc.h>
#include <qarno/writeback.h>
#include <asm/bootinfo.h>
#include <asm/cpu-info.h>
#include <asm/irq.h>
#include <asm/page.h>
#include <asm/switch_to.h>
#include <asm/time.h>
#include <asm/traps.h>
#include "internal.h"

/* Stored by kernel_entry before it clears the zero-initialised data. */
u32 cfe_handle __initdata = 0;
u32 cfe_entry __initdata = 0;
u32 cfe_seal __initdata = 0;
u32 fw_arg0 __initdata = 0;
u32 fw_arg1 __initdata = 0;
u32 fw_arg2 __initdata = 0;
u32 fw_arg3 __initdata = 0;

bool early_boot_irqs_disabled;
system_states system_state;

char boot_command_line[COMMAND_LINE_SIZE] __initdata;
/* Kept for the system's life (/proc/cmdline). */
char *saved_command_line;
/* Cut up by option parsing; what the handlers keep points into it. */
char *static_command_line;
/* Room in static_command_line, with its NUL. */
static size_t static_command_line_size;

bool initcall_debug;
kernel_param_named("initcall_debug", initcall_debug, param_ops_bool, 0644);

static void smp_setup_processor_id() {}
static void thread_info_cache_init() {}

/* Both copies come from boot-time memory and are never freed. */
static void __init setup_command_line(const char *command_line)
{
	size_t saved_len = strlen(boot_command_line) + 1;
	static_command_line_size = strlen(command_line) + 1;
	saved_command_line = static_cast<char *>(__alloc_bootmem(saved_len, SMP_CACHE_BYTES, BOOTMEM_GOAL));
	static_command_line = static_cast<char *>(__alloc_bootmem(static_command_line_size, SMP_CACHE_BYTES, BOOTMEM_GOAL));
	memcpy(saved_command_line, boot_command_line, saved_len);
	memcpy(static_command_line, command_line, static_command_line_size);
}

static unsigned builtin_param_count() { return __stop___param - __start___param; }

extern "C" void __init start_kernel()
{
	smp_setup_processor_id();

	local_irq_disable();
	early_boot_irqs_disabled = true;

	tick_init();

	set_cpu_online(0, true);
	set_cpu_active(0, true);
	set_cpu_present(0, true);
	set_cpu_possible(0, true);

	pr_notice("%s", qarno_banner);

	char *command_line;
	setup_arch(&command_line);
	setup_command_line(command_line);
	setup_per_cpu_areas();
	build_all_zonelists(nullptr, nullptr);
	page_alloc_init();

	pr_notice("Kernel command line: %s\n", boot_command_line);
	parse_early_param();
	parse_args("Booting kernel", static_command_line, __start___param, builtin_param_count(), -1, -1,
		   unknown_bootoption);

	setup_log_buf(0);
	pidhash_init();
	vfs_caches_init_early();
	sort_main_extable();
	trap_init();

	/* Boot memory ends here: from now on pages and objects come from their allocators. */
	mem_init();
	kmem_cache_init();
	percpu_init_late();
	vmalloc_init();
	/* From here on schedule has a run queue with the boot task on it. */
	sched_init();

	if (!irqs_disabled()) {
		printk(KERN_WARNING "start_kernel(): bug: interrupts were enabled *very* early, fixing it\n");
		local_irq_disable();
	}
	idr_init_cache();
	radix_tree_init();
	early_irq_init();
	init_IRQ();
	init_timers();
	hrtimers_init();
	softirq_init();
	timekeeping_init();
	time_init();
	if (!irqs_disabled())
		printk(KERN_CRIT "start_kernel(): bug: interrupts were enabled early\n");
	early_boot_irqs_disabled = false;
	local_irq_enable();

	kmem_cache_init_late();
	console_init();

	if (panic_later)
		panic(panic_later, panic_param);
	if (initrd_start && !initrd_below_start_ok && virt_to_pfn((void *)initrd_start) < min_low_pfn) {
		printk(KERN_CRIT "initrd overwritten (0x%08lx < 0x%08lx) - disabling it.\n",
		       virt_to_pfn((void *)initrd_start), min_low_pfn);
		initrd_start = 0;
	}
	setup_per_cpu_pageset();
	sched_clock_init();
	calibrate_delay();

	/* The task caches and limits, ahead of the first task made. */
	pidmap_init();
	anon_vma_init();
	thread_info_cache_init();
	cred_init();
	fork_init(totalram_pages);
	proc_caches_init();
	buffer_init();
	key_init();
	vfs_caches_init(totalram_pages);
	signals_init();
	page_writeback_init();
	proc_root_init();

	cpu_data[0].udelay_val = loops_per_jiffy;
	check_bugs32();

	rest_init();
}

static DECLARE_COMPLETION(kthreadd_done);

static int kernel_init(void *);

/* Resident: it ends as the idle loop, after start-up memory is gone. */
__attribute__((noreturn)) void rest_init()
{
	kernel_thread(kernel_init, nullptr, CLONE_FS | CLONE_SIGHAND);
	int pid = kernel_thread(kthreadd, nullptr, CLONE_FS | CLONE_FILES);
	rcu_read_lock();
	kthreadd_task = find_task_by_pid_ns(pid, &init_pid_ns);
	rcu_read_unlock();
	complete(&kthreadd_done);

	init_idle_bootup_task(get_current());
	schedule_preempt_disabled();
	cpu_idle();
}

/* The table from the link script: level i runs from entry i up to entry i + 1. */
static initcall_t *const initcall_levels[] __initconst = {
	__initcall0_start, __initcall1_start, __initcall2_start, __initcall3_start, __initcall4_start,
	__initcall5_start, __initcall6_start, __initcall7_start, __initcall_end,
};

/* Names of the parameter pass of each level. */
static const char *const initcall_level_names[] __initconst = {
	"early", "core", "postcore", "arch", "subsys", "fs", "device", "late",
};

static_assert(ARRAY_SIZE(initcall_levels) == 9 && ARRAY_SIZE(initcall_level_names) == 8);

void __init do_initcall_level(int level)
{
	strlcpy(static_command_line, saved_command_line, static_command_line_size);
	parse_args(initcall_level_names[level], static_command_line, __start___param, builtin_param_count(),
		   level, level, repair_env_string);
	for (initcall_t *fn = initcall_levels[level]; fn < initcall_levels[level + 1]; fn++)
		do_one_initcall(*fn);
}

void __init do_pre_smp_initcalls()
{
	for (initcall_t *fn = __initcall_start; fn < __initcall0_start; fn++)
		do_one_initcall(*fn);
}

void __init do_initcalls()
{
	for (int level = 0; level < (int)ARRAY_SIZE(initcall_levels) - 1; level++)
		do_initcall_level(level);
}

/* Process 1's start-up part: everything the initialisation calls need, then the calls. */
static void __init kernel_init_freeable()
{
	wait_for_completion(&kthreadd_done);
	gfp_allowed_mask = __GFP_BITS_MASK;
	cad_pid = get_task_pid(get_current(), PIDTYPE_PID);

	do_pre_smp_initcalls();
	sched_init_smp();

	usermodehelper_init();
	shmem_init();
	driver_init();
	init_irq_proc();
	__usermodehelper_set_disable_depth(UMH_ENABLED);
	do_initcalls();

	if (sys_open("/dev/console", O_RDWR, 0) < 0)
		printk(KERN_WARNING "Warning: unable to open an initial console.\n");
	(void)sys_dup(0);
	(void)sys_dup(0);

	if (!ramdisk_execute_command)
		ramdisk_execute_command = const_cast<char *>("/init");
	/* No "/init" in the RAM filesystem: the real root is mounted over it. */
	if (sys_access(ramdisk_execute_command, 0) != 0) {
		ramdisk_execute_command = nullptr;
		prepare_namespace();
	}
	load_default_modules();
}

void __init load_default_modules() { load_default_elevator_module(); }

/* argv_init and envp_init outlive start-up memory, and so do the paths (boot-time memory or literals). */
static int run_init_process(const char *init_filename)
{
	argv_init[0] = init_filename;
	return do_execve(init_filename, argv_init, envp_init);
}

int run_first_program()
{
	if (ramdisk_execute_command) {
		if (!run_init_process(ramdisk_execute_command))
			return 0;
		printk(KERN_WARNING "Failed to execute %s\n", ramdisk_execute_command);
	}
	if (execute_command) {
		if (!run_init_process(execute_command))
			return 0;
		printk(KERN_WARNING "Failed to execute %s.  Attempting defaults...\n", execute_command);
	}
	if (!run_init_process("/sbin/init") || !run_init_process("/etc/init") || !run_init_process("/bin/init") ||
	    !run_init_process("/bin/sh"))
		return 0;

	panic("No init found.  Try passing init= option to kernel. "
	      "See Qarno Documentation/init.txt for guidance.");
}

/* Process 1: returns only after the first program was executed, into it. */
static int kernel_init(void *)
{
	kernel_init_freeable();
	async_synchronize_full();
	free_initmem();
	system_state = SYSTEM_RUNNING;
	flush_delayed_fput();
	return run_first_program();
}

static int do_one_initcall_debug(initcall_t fn)
{
	printk(KERN_DEBUG "calling  %pF @ %i\n", (void *)fn, task_pid_nr(get_current()));
	ktime_t calltime = ktime_get();
	int ret = fn();
	ktime_t rettime = ktime_get();
	/* A shift instead of a division by 1000: the "usecs" are 1024 ns. */
	long long duration = (unsigned long long)ktime_to_ns(ktime_sub(rettime, calltime)) >> 10;
	printk(KERN_DEBUG "initcall %pF returned %d after %lld usecs\n", (void *)fn, ret, duration);
	return ret;
}

int do_one_initcall(initcall_t fn)
{
	u32 count = preempt_count();
	int ret = initcall_debug ? do_one_initcall_debug(fn) : fn();

	char msgbuf[64];
	msgbuf[0] = '\0';
	if (ret && ret != -ENODEV && initcall_debug)
		snprintf(msgbuf, sizeof(msgbuf), "error code %d ", ret);
	u32 now = preempt_count();
	if (now != count) {
		strlcat(msgbuf, "preemption imbalance ", sizeof(msgbuf));
		if (now > count)
			preempt_count_sub(now - count);
		else
			preempt_count_add(count - now);
	}
	if (irqs_disabled()) {
		strlcat(msgbuf, "disabled interrupts ", sizeof(msgbuf));
		local_irq_enable();
	}
	if (msgbuf[0])
		printk("initcall %pF returned with %s\n", (void *)fn, msgbuf);
	return ret;
}
