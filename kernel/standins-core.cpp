/*
 * Stand-ins for the logging, warning and time services that later work
 * provides (see the README's list of what the system does not do yet).
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/ktime.h>
#include <qarno/hardirq.h>
#include <qarno/jiffies.h>
#include <qarno/kallsyms.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/tick.h>
#include <asm/irqflags.h>
#include <asm/mipsregs.h>
#include <asm/processor.h>
#include <asm/switch_to.h>
#include "printk-internal.h"
#include "standins-core.h"

void bug_trap(const char *file, int line)
{
	printk(KERN_EMERG "Kernel bug detected at %s:%d\n", file, line);
	arch_local_irq_disable();
	for (;;)
		wait_instruction();
}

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

/* No clock source yet: each reading is one "usec" (1024 ns) after the last. */
static constinit ktime_t ktime_now;
ktime_t ktime_get() { return ktime_now = ktime_add(ktime_now, ktime_set(0, 1024)); }

/*
 * Installing handlers, until requesting and freeing them exists: setup_irq
 * appends a static action and starts the line up on its first (unless the
 * line is marked not to be); no sharing checks, trigger types, threads or
 * module references. Nothing runs in handler threads, so no handler can
 * be running while process context waits for one.
 */
#include <qarno/clockchips.h>
#include <qarno/clocksource.h>
#include <qarno/interrupt.h>
#include <qarno/irq.h>
#include <qarno/math64.h>
#include "irq/internals.h"

int setup_irq(unsigned irq, irqaction *act)
{
	irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return -EINVAL;
	unsigned long flags = irq_desc_lock(desc);
	act->irq = irq;
	act->next = nullptr;
	irqaction **p = &desc->action;
	bool first = !*p;
	while (*p)
		p = &(*p)->next;
	*p = act;
	if (first && !(desc->status & IRQ_NOAUTOEN))
		irq_startup(desc, true);
	irq_desc_unlock(desc, flags);
	return 0;
}

void synchronize_irq(unsigned) {}

/* No spurious-interrupt detection or resend yet: results are not looked at, nothing is resent. */
constinit bool noirqdebug;
void note_interrupt(unsigned, irq_desc *, irqreturn_t) {}
void check_irq_resend(irq_desc *, unsigned) {}
/* One processor: a poll in progress is never waited for. */
bool irq_wait_for_poll(irq_desc *) { return false; }

/* No entropy pool yet: interrupts feed nothing. */
void add_interrupt_randomness(int, int) {}

/*
 * The stand-in tick's interrupt work: the timer wheel's per-tick hook that
 * calls irq_work_run does not exist yet, so standin_run_timers (or a test)
 * runs it here, in hard-interrupt context.
 */
#include <qarno/interrupt.h>
#include <qarno/irq_work.h>

bool standin_run_irq_work()
{
	unsigned long flags = arch_local_irq_save();
	bool any = irq_work_needs_cpu();
	if (any) {
		irq_enter();
		irq_work_run();
		irq_exit();
	}
	arch_local_irq_restore(flags);
	return any;
}

/* No tick code yet: an idle processor's tick has nothing to catch up on interrupt entry. */
void tick_check_idle(int) {}

/* No handler threads yet: "threadirqs" does not exist, so software interrupts run at irq_exit. */
constinit bool force_irqthreads;

/*
 * The timekeeping core and the tick layer as clock-source selection sees
 * them, until they exist: timekeeping only records the clock it is told
 * to change to; the tick never runs in one-shot mode unless a test says so.
 */
constinit clocksource *standin_timekeeping_clock;
constinit int nr_timekeeping_notifies;
constinit int standin_tick_oneshot;

int timekeeping_notify(clocksource *clock)
{
	standin_timekeeping_clock = clock;
	nr_timekeeping_notifies++;
	return 0;
}

int tick_oneshot_mode_active() { return standin_tick_oneshot; }

/*
 * Services of panic, oops and the time calls, until their subsystems
 * exist (see the README's list of what the system does not do yet).
 */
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

/* No reboot code yet: the dump, then the board's restart hook (or a stop without one). */
void emergency_restart()
{
	kmsg_dump(KMSG_DUMP_EMERG);
	if (_machine_restart)
		_machine_restart(nullptr);
	arch_local_irq_disable();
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
	constexpr int CAP_SYS_TIME = 25;
	return has_capability_noaudit(get_current(), CAP_SYS_TIME) ? 0 : -EPERM;
}

/*
 * No timekeeping yet: one wall clock at the epoch, which only
 * do_settimeofday moves (with the core's validity test).
 */
constinit timespec standin_wall_time;

void getnstimeofday(timespec *ts) { *ts = standin_wall_time; }

void do_gettimeofday(timeval *tv)
{
	*tv = { standin_wall_time.tv_sec, standin_wall_time.tv_nsec / NSEC_PER_USEC };
}

int do_settimeofday(const timespec *ts)
{
	if (!timespec_valid(ts) || ts->tv_sec == TIME_T_MAX)
		return -EINVAL;
	standin_wall_time = *ts;
	return 0;
}

unsigned long get_seconds() { return standin_wall_time.tv_sec; }
timespec current_kernel_time() { return standin_wall_time; }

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

/* No timers yet: a sleep is a busy wait. */
#include <qarno/delay.h>

void msleep(unsigned int msecs) { mdelay(msecs); }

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

/*
 * The timer wheel, until it exists: one list of pending timers ordered by
 * expiry (equal expiries in the order they were armed). Nothing ticks yet,
 * so standin_run_timers is what moves jiffies: the idle loop or a test
 * calls it.
 */
#include <qarno/timer.h>

static constinit list_head standin_timers = LIST_HEAD_INIT(standin_timers);

void init_timer_key(timer_list *timer, unsigned flags, const char *, lock_class_key *)
{
	timer->entry.next = nullptr;
	timer->entry.prev = nullptr;
	timer->base = reinterpret_cast<tvec_base *>(static_cast<unsigned long>(flags & 3));
	timer->slack = -1;
}

static void standin_timer_link(timer_list *timer)
{
	list_head *pos;
	list_for_each(pos, &standin_timers) {
		if (time_after(list_entry(pos, timer_list, entry)->expires, timer->expires))
			break;
	}
	list_add_tail(&timer->entry, pos);
}

int mod_timer(timer_list *timer, unsigned long expires)
{
	unsigned long flags = arch_local_irq_save();
	int was_pending = timer_pending(timer);
	if (was_pending)
		list_del(&timer->entry);
	timer->expires = expires;
	standin_timer_link(timer);
	arch_local_irq_restore(flags);
	return was_pending;
}

void add_timer(timer_list *timer)
{
	BUG_ON(timer_pending(timer));
	mod_timer(timer, timer->expires);
}

int del_timer(timer_list *timer)
{
	unsigned long flags = arch_local_irq_save();
	int was_pending = timer_pending(timer);
	if (was_pending) {
		list_del(&timer->entry);
		timer->entry.next = nullptr;
	}
	arch_local_irq_restore(flags);
	return was_pending;
}

void standin_run_due_timers()
{
	unsigned long flags = arch_local_irq_save();
	while (!list_empty(&standin_timers)) {
		timer_list *t = list_first_entry(&standin_timers, timer_list, entry);
		if (time_after(t->expires, jiffies))
			break;
		list_del(&t->entry);
		t->entry.next = nullptr;
		t->function(t->data);
	}
	arch_local_irq_restore(flags);
}

bool standin_run_timers()
{
	/* Queued interrupt work waits for one tick at most: this one, before any time passes. */
	if (standin_run_irq_work())
		return true;
	unsigned long flags = arch_local_irq_save();
	bool any = !list_empty(&standin_timers);
	if (any) {
		unsigned long first = list_first_entry(&standin_timers, timer_list, entry)->expires;
		if (time_after(first, jiffies))
			jiffies_64 = jiffies_64 + (first - jiffies);
		standin_run_due_timers();
	}
	arch_local_irq_restore(flags);
	return any;
}

/* No high-resolution timers yet: the tick finds none queued. */
#include <qarno/hrtimer.h>

void hrtimer_run_queues() {}
void hrtimer_run_pending() {}

/* The security hook of policy changes: no security modules, every change allowed. */
struct task_struct;
int cap_task_setscheduler(task_struct *) { return 0; }
