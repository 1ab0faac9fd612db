/*
 * Stand-ins for the logging, warning and time services that later work
 * provides (see the README's list of what the system does not do yet).
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/ktime.h>
#include <qarno/hardirq.h>
#include <qarno/jiffies.h>
#include <qarno/kallsyms.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/tick.h>
#include <asm/mipsregs.h>
#include <asm/processor.h>
#include <asm/switch_to.h>
#include "printk-internal.h"
#include "standins-core.h"

void tick_init() {}

/* No symbol table yet: every address is one without a symbol. */
int sprint_symbol(char *buffer, unsigned long address)
{
	return sprintf(buffer, "0x%lx", address);
}

int sprint_symbol_no_offset(char *buffer, unsigned long address)
{
	return sprintf(buffer, "0x%lx", address);
}

int sprint_backtrace(char *buffer, unsigned long address)
{
	return sprintf(buffer, "0x%lx", address);
}

/* No symbol table yet: no function is known, so the unwinder stops where it needs one. */
int kallsyms_lookup_size_offset(unsigned long, unsigned long *, unsigned long *) { return 0; }

/* The scheduler does not mark its functions yet: a sleeper's wait channel is schedule's caller. */

#include <qarno/clockchips.h>
#include <qarno/clocksource.h>
#include <qarno/interrupt.h>
#include <qarno/irq.h>
#include <qarno/math64.h>
#include "irq/internals.h"

/* No spurious-interrupt detection or resend yet: results are not looked at, nothing is resent. */
constinit bool noirqdebug;
void note_interrupt(unsigned, irq_desc *, irqreturn_t) {}
void check_irq_resend(irq_desc *, unsigned) {}
/* One processor: a poll in progress is never waited for. */
bool irq_wait_for_poll(irq_desc *) { return false; }

/* No entropy pool yet: interrupts feed nothing. */
void add_interrupt_randomness(int, int) {}

/*
 * The stand-in tick's interrupt work: nothing ticks yet, so the per-tick
 * hook that calls irq_work_run (update_process_times) is never reached;
 * standin_run_timers (or a test) runs the work here, in hard-interrupt
 * context.
 */
#include <qarno/interrupt.h>
#include <qarno/irq_work.h>

bool standin_run_irq_work()
{
	guard<irqsave> g;
	bool any = irq_work_needs_cpu();
	if (any) {
		irq_enter();
		irq_work_run();
		irq_exit();
	}
	return any;
}

/* No tick code yet: an idle processor's tick has nothing to catch up on interrupt entry. */
void tick_check_idle(int) {}

/*
 * The tick layer, until it exists: the tick never runs in one-shot mode
 * unless a test says so, so high-resolution mode is never entered; the
 * tick device has no clock-event device; a clock-source change is not
 * looked at; programming the device only records the request and answers
 * what a test set (0, or -ETIME for a time already past; forced: 0).
 */
constinit int standin_tick_oneshot;

int tick_oneshot_mode_active() { return standin_tick_oneshot; }
int tick_check_oneshot_change(int) { return 0; }
int tick_init_highres() { return -EINVAL; }
void tick_setup_sched_timer() {}
void tick_clock_notify() {}
constinit int standin_tick_program_result;
constinit ktime_t standin_tick_program_expires = KTIME_MAX;
constinit int standin_tick_program_force;
constinit int nr_tick_programs;

int tick_program_event(ktime_t expires, int force)
{
	nr_tick_programs++;
	standin_tick_program_expires = expires;
	standin_tick_program_force = force;
	return force ? 0 : standin_tick_program_result;
}

tick_device *tick_get_device(int)
{
	static constinit tick_device device;
	return &device;
}

/*
 * The clock discipline, until it exists: nothing is set up or cleared,
 * every tick is the nominal 1,000,000 ns and no leap second comes.
 */
void ntp_init() {}
void ntp_clear() {}
u64 ntp_tick_length() { return 1000000ull << 32; }
int second_overflow(unsigned long) { return 0; }

/*
 * Services of panic, oops and the time calls, until their subsystems
 * exist (see the README's list of what the system does not do yet).
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/kmsg_dump.h>
#include <qarno/module.h>
#include <qarno/random.h>
#include <qarno/reboot.h>
#include <qarno/security.h>
#include <qarno/time.h>
#include <qarno/vt_kern.h>
#include <asm/reboot.h>

/* No log dumpers yet: the calls are counted, the last reason kept. */
constinit int kmsg_dump_calls;
constinit kmsg_dump_reason kmsg_dump_last;
void kmsg_dump(kmsg_dump_reason reason)
{
	kmsg_dump_calls++;
	kmsg_dump_last = reason;
}

/* No module loader yet: the list is always empty. */
void print_modules()
{
	printk(KERN_DEFAULT "Modules linked in:\n");
}

/* No module unloading yet: every reference is granted. */
bool try_module_get(module *) { return true; }
void module_put(module *) {}

/* No reboot code yet: the dump, then the board's restart hook (or a stop without one). */
void emergency_restart()
{
	kmsg_dump(KMSG_DUMP_EMERG);
	if (_machine_restart)
		_machine_restart(nullptr);
	local_irq_disable();
	for (;;)
		wait_instruction();
}

/* No entropy pool yet: the bytes come from a generator state of their own. */
void get_random_bytes(void *buf, int nbytes)
{
	static constinit rnd_state pool = { 0x2545f491u, 0x9e3779b9u, 0x6a09e667u };
	prandom_bytes_state(&pool, buf, nbytes);
}

/* No virtual terminals yet: nothing is blanked. */
void unblank_screen() {}

/* No capability module yet: the boot credentials' capability decides. */
int cap_settime(const timespec *, const timezone *)
{
	return has_capability_noaudit(get_current(), CAP_SYS_TIME) ? 0 : -EPERM;
}

/*
 * No clock discipline yet: every call reports an unsynchronised clock and
 * the time; a read-only query (modes 0) gets state 5, an adjustment -EINVAL.
 */
int do_adjtimex(timex *txc)
{
	constexpr int STA_UNSYNC = 0x0040, TIME_ERROR = 5;
	txc->status = STA_UNSYNC;
	do_gettimeofday(&txc->time);
	return txc->modes ? -EINVAL : TIME_ERROR;
}

/* No module loader yet: kernel text is the image's text and its start-up text. */
extern "C" char _text[], _etext[], _sinittext[], _einittext[];

int __kernel_text_address(unsigned long addr)
{
	return (addr >= (unsigned long)_text && addr < (unsigned long)_etext) ||
	       (addr >= (unsigned long)_sinittext && addr < (unsigned long)_einittext);
}

/*
 * The kernel image's exception table, sorted once at start-up for the
 * fault path's binary search. This is the whole routine; it moves with
 * the exception-table code of the module loader.
 */
#include <qarno/uaccess.h>

void sort_main_extable() { sort_extable(__start___ex_table, __stop___ex_table); }

/*
 * Exception tables: only the kernel's own, until modules exist. Start-up
 * does not sort it yet, so the first search does, as start-up will.
 */
#include <qarno/module.h>
#include <qarno/uaccess.h>

const extable_entry *search_exception_tables(unsigned long addr)
{
	static constinit bool sorted;
	if (!sorted) {
		sort_extable(__start___ex_table, __stop___ex_table);
		sorted = true;
	}
	long n = __stop___ex_table - __start___ex_table;
	return search_extable(__start___ex_table, __start___ex_table + n - 1, addr);
}

/* No random device yet: words from the stand-in entropy bytes, unless a test fixed the value. */
constinit bool standin_random_int_fixed;
constinit unsigned int standin_random_int_value;

unsigned int get_random_int()
{
	if (standin_random_int_fixed)
		return standin_random_int_value;
	unsigned int v;
	get_random_bytes(&v, sizeof(v));
	return v;
}

/* No CPU-time timers yet: the tick's check finds nothing to expire. */
struct task_struct;
void run_posix_cpu_timers(task_struct *) {}

/* The security hook of policy changes: no security modules, every change allowed. */
struct task_struct;
int cap_task_setscheduler(task_struct *) { return 0; }

/*
 * CPU-time clocks, until they exist: the group's CPU times are what a test
 * sets, and arming a CPU timer only converts the values and records them.
 */
#include <qarno/sched.h>
constinit task_cputime standin_group_cputime;
constinit int nr_cpu_timer_sets;
constinit standin_cpu_timer_set last_cpu_timer_set;

void thread_group_cputimer(task_struct *, task_cputime *times) { *times = standin_group_cputime; }

void set_process_cpu_timer(task_struct *, unsigned int clock_idx, unsigned long *newval, unsigned long *oldval)
{
	unsigned long now = standin_group_cputime.utime;
	if (clock_idx == CPUCLOCK_PROF)
		now += standin_group_cputime.stime;
	nr_cpu_timer_sets++;
	last_cpu_timer_set = { clock_idx, *newval, oldval ? *oldval : 0 };
	if (oldval && *oldval)
		*oldval = *oldval <= now ? 1 : *oldval - now;
	if (*newval)
		*newval += now;
}
