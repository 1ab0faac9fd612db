/*
 * Stand-ins for the logging, warning and time services that later work
 * provides (see the README's list of what the system does not do yet).
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/ioport.h>
#include <qarno/ktime.h>
#include <qarno/moduleparam.h>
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

/* One task runs at start-up and nothing else sets parameters yet. */
void __kernel_param_lock() {}
void __kernel_param_unlock() {}

/*
 * The I/O-memory tree, until the resource tree exists: calls are recorded
 * in order (for the tests of their callers); nothing is linked or checked.
 */
constinit resource iomem_resource = { .start = 0, .end = 0xffffffff, .name = "PCI mem", .flags = IORESOURCE_MEM };
constinit standin_resource_call resource_calls[RESOURCE_CALL_MAX];
constinit int nr_resource_calls;

static int record_resource_call(bool insert, resource *parent, resource *res)
{
	if (nr_resource_calls < RESOURCE_CALL_MAX)
		resource_calls[nr_resource_calls] = { insert, parent, res };
	nr_resource_calls++;
	return 0;
}

int request_resource(resource *parent, resource *res) { return record_resource_call(false, parent, res); }
int insert_resource(resource *parent, resource *res) { return record_resource_call(true, parent, res); }

/*
 * The generic interrupt layer, until it exists: a descriptor per line with
 * its chip, flow handler and actions; the level and per-CPU flows in
 * their plainest form (no in-progress, pending or spurious bookkeeping, no
 * threads); setup_irq appends the action and starts the line up on its
 * first. generic_handle_irq records the numbers it runs, for the tests of
 * the dispatchers.
 */
#include <qarno/clockchips.h>
#include <qarno/clocksource.h>
#include <qarno/interrupt.h>
#include <qarno/irq.h>
#include <qarno/math64.h>

static constinit irq_desc irq_descs[NR_IRQS];
constinit unsigned handled_irqs[HANDLED_IRQ_MAX];
constinit int nr_handled_irqs;

irq_desc *irq_to_desc(unsigned irq)
{
	if (irq >= NR_IRQS)
		return nullptr;
	irq_descs[irq].irq_data.irq = irq;
	return &irq_descs[irq];
}

void irq_set_chip_and_handler_name(unsigned irq, irq_chip *chip, irq_flow_handler_t handle, const char *name)
{
	irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return;
	desc->irq_data.chip = chip;
	desc->handle_irq = handle;
	desc->name = name;
}

void irq_modify_status(unsigned irq, u32 clr, u32 set)
{
	constexpr u32 CHANGEABLE = 0x3ff0f;
	irq_desc *desc = irq_to_desc(irq);
	if (desc)
		desc->status = (desc->status & ~(clr & CHANGEABLE)) | (set & CHANGEABLE);
}

int generic_handle_irq(unsigned irq)
{
	irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return -EINVAL;
	if (nr_handled_irqs < HANDLED_IRQ_MAX)
		handled_irqs[nr_handled_irqs] = irq;
	nr_handled_irqs++;
	(desc->handle_irq ? desc->handle_irq : handle_bad_irq)(irq, desc);
	return 0;
}

static void run_actions(unsigned irq, irq_desc *desc)
{
	for (irqaction *a = desc->action; a; a = a->next)
		a->handler((int)irq, a->dev_id);
}

void handle_level_irq(unsigned irq, irq_desc *desc)
{
	irq_chip *chip = desc->irq_data.chip;
	if (chip->mask_ack) {
		chip->mask_ack(&desc->irq_data);
	} else {
		chip->mask(&desc->irq_data);
		if (chip->ack)
			chip->ack(&desc->irq_data);
	}
	if (!desc->action)
		return; /* stays masked */
	run_actions(irq, desc);
	if (chip->unmask)
		chip->unmask(&desc->irq_data);
}

void handle_percpu_irq(unsigned irq, irq_desc *desc)
{
	irq_chip *chip = desc->irq_data.chip;
	if (chip->ack)
		chip->ack(&desc->irq_data);
	run_actions(irq, desc);
	if (chip->eoi)
		chip->eoi(&desc->irq_data);
}

void handle_bad_irq(unsigned irq, irq_desc *) { ack_bad_irq(irq); }

int setup_irq(unsigned irq, irqaction *act)
{
	irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return -EINVAL;
	act->irq = irq;
	act->next = nullptr;
	irqaction **p = &desc->action;
	bool first = !*p;
	while (*p)
		p = &(*p)->next;
	*p = act;
	irq_chip *chip = desc->irq_data.chip;
	if (first && chip) {
		if (chip->startup)
			chip->startup(&desc->irq_data);
		else if (chip->enable)
			chip->enable(&desc->irq_data);
		else if (chip->unmask)
			chip->unmask(&desc->irq_data);
	}
	return 0;
}

/* No software interrupts yet: nothing is pending at irq_exit. */
void irq_enter() { preempt_count_add(HARDIRQ_OFFSET); }
void irq_exit() { preempt_count_sub(HARDIRQ_OFFSET); }

/* No software interrupts yet: a bottom-half section only counts, and nothing waits at its end. */
#include <qarno/interrupt.h>

void local_bh_disable() { preempt_count_add(SOFTIRQ_DISABLE_OFFSET); }
void local_bh_enable() { preempt_count_sub(SOFTIRQ_DISABLE_OFFSET); }

/* Actions are installed and vectors marked, but nothing runs them yet. */
static constinit softirq_action standin_softirq_vec[NR_SOFTIRQS];
static constinit u32 standin_softirq_pending;

void open_softirq(int nr, void (*action)(softirq_action *)) { standin_softirq_vec[nr].action = action; }
void raise_softirq_irqoff(unsigned int nr) { standin_softirq_pending |= 1u << nr; }

void raise_softirq(unsigned int nr)
{
	unsigned long flags = arch_local_irq_save();
	raise_softirq_irqoff(nr);
	arch_local_irq_restore(flags);
}

/*
 * Interrupt work, until it exists: the pending items on one list, newest
 * first, run by the stand-in tick (standin_run_timers) in hard-interrupt
 * context. An item claimed twice before the run runs once.
 */
#include <qarno/irq_work.h>

static constinit irq_work *standin_irq_work_list;

void irq_work_queue(irq_work *work)
{
	unsigned long flags = arch_local_irq_save();
	if (!(work->flags & IRQ_WORK_PENDING)) {
		work->flags |= IRQ_WORK_FLAGS;
		work->llnode = standin_irq_work_list;
		standin_irq_work_list = work;
	}
	arch_local_irq_restore(flags);
}

void irq_work_run()
{
	BUG_ON(!in_irq() || !arch_irqs_disabled());
	irq_work *work = standin_irq_work_list;
	standin_irq_work_list = nullptr;
	while (work) {
		irq_work *next = work->llnode;
		work->flags &= ~IRQ_WORK_PENDING;
		work->func(work);
		/* Queued again by its own function: stays busy for the next run. */
		if (!(work->flags & IRQ_WORK_PENDING))
			work->flags &= ~IRQ_WORK_BUSY;
		work = next;
	}
}

bool standin_run_irq_work()
{
	unsigned long flags = arch_local_irq_save();
	bool any = standin_irq_work_list;
	if (any) {
		irq_enter();
		irq_work_run();
		irq_exit();
	}
	arch_local_irq_restore(flags);
	return any;
}

/* One legacy domain at a time; its lines are mapped at once. */
constinit irq_domain legacy_domain;
constinit int nr_legacy_domains;
constinit bool legacy_domain_fails;

irq_domain *irq_domain_add_legacy(device_node *node, unsigned size, unsigned first_irq, unsigned long first_hwirq,
				  const irq_domain_ops *ops, void *host_data)
{
	if (legacy_domain_fails)
		return nullptr;
	legacy_domain = { ops, host_data, node, first_irq, first_hwirq, size };
	nr_legacy_domains++;
	for (unsigned i = 0; i < size; i++) {
		if (first_irq + i == 0)
			continue;
		if (ops->map)
			ops->map(&legacy_domain, first_irq + i, first_hwirq + i);
		irq_modify_status(first_irq + i, IRQ_NOREQUEST, 0);
	}
	return &legacy_domain;
}

int irq_domain_xlate_onecell(irq_domain *, device_node *, const u32 *intspec, unsigned intsize,
			     unsigned long *out_hwirq, unsigned *out_type)
{
	if (intsize < 1)
		return -EINVAL;
	*out_hwirq = intspec[0];
	*out_type = 0;
	return 0;
}

/*
 * Clock sources and clock-event devices, until timekeeping and the tick
 * exist: registration records the record; the conversions are the
 * generic layer's own arithmetic, so the drivers' limits come out right.
 */
constinit clock_event_device *registered_clockevent;
constinit int nr_clockevent_registrations;
constinit clocksource *registered_clocksource;
constinit u32 registered_clocksource_scale, registered_clocksource_freq;

void clockevents_register_device(clock_event_device *dev)
{
	static constexpr u32 cpu0 = 1;
	BUG_ON(dev->mode != CLOCK_EVT_MODE_UNUSED);
	if (!dev->cpumask)
		dev->cpumask = &cpu0;
	registered_clockevent = dev;
	nr_clockevent_registrations++;
}

u64 clockevent_delta2ns(unsigned long latch, clock_event_device *dev)
{
	if (WARN_ON(!dev->mult))
		dev->mult = 1;
	u64 ns = div_u64((u64)latch << dev->shift, dev->mult);
	if (ns < 1000)
		ns = 1000;
	if (ns > (u64)0x7fffffffffffffffll)
		ns = 0x7fffffffffffffffll;
	return ns;
}

void clocks_calc_mult_shift(u32 *mult, u32 *shift, u32 from, u32 to, u32 maxsec)
{
	u32 sftacc = 32;
	for (u64 tmp = ((u64)maxsec * from) >> 32; tmp; tmp >>= 1)
		sftacc--;
	u64 m = 0;
	u32 sft;
	for (sft = 32; sft > 0; sft--) {
		m = div_u64(((u64)to << sft) + from / 2, from);
		if ((m >> sftacc) == 0)
			break;
	}
	*mult = (u32)m;
	*shift = sft;
}

int __clocksource_register_scale(clocksource *cs, u32 scale, u32 freq)
{
	registered_clocksource = cs;
	registered_clocksource_scale = scale;
	registered_clocksource_freq = freq;
	return 0;
}

/*
 * Services of panic, oops and the time calls, until their subsystems
 * exist (see the README's list of what the system does not do yet).
 */
#include <qarno/cred.h>
#include <qarno/kmsg_dump.h>
#include <qarno/module.h>
#include <qarno/notifier.h>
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

/*
 * Atomic notifier chains, until the notifier chains exist: priority order
 * and the stop bit as they will be; no grace period on removal (nothing
 * runs a chain concurrently on this processor without kernel preemption).
 */
int atomic_notifier_chain_register(atomic_notifier_head *nh, notifier_block *nb)
{
	unsigned long flags = arch_local_irq_save();
	notifier_block **nl = &nh->head;
	while (*nl && (*nl)->priority >= nb->priority)
		nl = &(*nl)->next;
	nb->next = *nl;
	*nl = nb;
	arch_local_irq_restore(flags);
	return 0;
}

int atomic_notifier_chain_unregister(atomic_notifier_head *nh, notifier_block *nb)
{
	unsigned long flags = arch_local_irq_save();
	int ret = -ENOENT;
	for (notifier_block **nl = &nh->head; *nl; nl = &(*nl)->next)
		if (*nl == nb) {
			*nl = nb->next;
			ret = 0;
			break;
		}
	arch_local_irq_restore(flags);
	return ret;
}

int atomic_notifier_call_chain(atomic_notifier_head *nh, unsigned long val, void *v)
{
	int ret = NOTIFY_DONE;
	for (notifier_block *nb = nh->head, *next; nb; nb = next) {
		next = nb->next;
		ret = nb->notifier_call(nb, val, v);
		if (ret & NOTIFY_STOP_MASK)
			break;
	}
	return ret;
}

/* Raw chains: the caller provides the locking. */
int raw_notifier_chain_register(raw_notifier_head *nh, notifier_block *nb)
{
	notifier_block **nl = &nh->head;
	while (*nl && (*nl)->priority >= nb->priority)
		nl = &(*nl)->next;
	nb->next = *nl;
	*nl = nb;
	return 0;
}

int raw_notifier_call_chain(raw_notifier_head *nh, unsigned long val, void *v)
{
	int ret = NOTIFY_DONE;
	for (notifier_block *nb = nh->head, *next; nb; nb = next) {
		next = nb->next;
		ret = nb->notifier_call(nb, val, v);
		if (ret & NOTIFY_STOP_MASK)
			break;
	}
	return ret;
}

/*
 * The die chain has no blocks: each offer is recorded (standins-core.h)
 * and answered with standin_die_answer, NOTIFY_DONE unless a test sets it.
 */
constinit standin_die_offer die_offers[DIE_OFFER_MAX];
constinit int nr_die_offers;
constinit int standin_die_answer = NOTIFY_DONE;

int notify_die(int val, const char *str, ptregs *regs, long err, int trap, int sig)
{
	if (nr_die_offers < DIE_OFFER_MAX)
		die_offers[nr_die_offers] = { val, str, regs, err, trap, sig };
	nr_die_offers++;
	return standin_die_answer;
}

/* No module loader yet: the list is always empty. */
void print_modules()
{
	printk(KERN_DEFAULT "Modules linked in:\n");
}

/* No reboot code yet: nothing registers on the chain but tests. */
constinit raw_notifier_head reboot_notifier_list;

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

/* The security hook of policy changes: no security modules, every change allowed. */
struct task_struct;
int cap_task_setscheduler(task_struct *) { return 0; }
