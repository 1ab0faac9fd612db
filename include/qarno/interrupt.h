/*
 * Interrupt handlers and hard-interrupt context. Drivers request handlers
 * on lines (kernel/irq/manage.cpp); the flow handlers (kernel/irq/) walk a
 * line's actions, and a primary handler that returns IRQ_WAKE_THREAD has
 * its threaded part run by the action's thread, "irq/N-name", a real-time
 * FIFO task of priority 50.
 */
#pragma once

#include <qarno/types.h>
#include <qarno/bitops.h>
#include <qarno/hardirq.h>
#include <qarno/hrtimer.h>
#include <qarno/list.h>

/* Handler results. */
enum irqreturn_t : int {
	IRQ_NONE = 0,
	IRQ_HANDLED = 1,
	IRQ_WAKE_THREAD = 2,
};

typedef irqreturn_t (*irq_handler_t)(int irq, void *dev_id);

/* Request flags of irqaction.flags; the low four bits are a trigger type. */
constexpr u32 IRQF_TRIGGER_MASK = 0x0000f;
constexpr u32 IRQF_SHARED = 0x00080;
constexpr u32 IRQF_PROBE_SHARED = 0x00100;
constexpr u32 IRQF_TIMER = 0x00200;     /* never polled */
constexpr u32 IRQF_PERCPU = 0x00400;
constexpr u32 IRQF_NOBALANCING = 0x00800;
constexpr u32 IRQF_IRQPOLL = 0x01000;
constexpr u32 IRQF_ONESHOT = 0x02000;   /* the line stays masked until the thread finished */
constexpr u32 IRQF_NO_SUSPEND = 0x04000;
constexpr u32 IRQF_NO_THREAD = 0x10000;

/* Bits of irqaction.thread_flags (atomic bit operations). */
constexpr unsigned IRQTF_RUNTHREAD = 0;
constexpr unsigned IRQTF_WARNED = 1;
constexpr unsigned IRQTF_FORCED_THREAD = 3;

struct task_struct;
struct proc_dir_entry;

/*
 * One handler on one line: allocated zeroed by the request calls, or the
 * caller's for setup_irq. Linked and unlinked under the descriptor lock.
 */
struct irqaction {
	irq_handler_t handler;     /* primary, in hard-interrupt context */
	void *dev_id;              /* passed to the handlers; identifies the action */
	void *percpu_dev_id;       /* the cookie of a per-processor-cookie line */
	irqaction *next;           /* the line's next action; new ones go last */
	irq_handler_t thread_fn;   /* threaded handler, or null */
	task_struct *thread;       /* its thread */
	u32 irq;                   /* set when installed */
	u32 flags;                 /* IRQF_* */
	unsigned long thread_flags; /* IRQTF_* bits */
	u32 thread_mask;           /* the action's bit in threads_oneshot; 0 unless one-shot */
	const char *name;
	proc_dir_entry *dir;
};
static_assert(sizeof(irqaction) == 48 && __builtin_offsetof(irqaction, thread_mask) == 36);

/* A handler that does nothing (IRQ_NONE), for lines that only have to exist, such as cascades. */
irqreturn_t no_action(int irq, void *dev_id);

/* Results of request_any_context_irq. */
constexpr int IRQC_IS_HARDIRQ = 0;
constexpr int IRQC_IS_NESTED = 1;

/*
 * Requests and frees run in process context: they allocate, create and
 * stop threads, call the chip's bus hooks and sleep. Errors: -EINVAL
 * (bad line or arguments, a line closed to requests), -ENOSYS (line
 * without a chip), -ENODEV (owner module going), -ENOMEM, -EBUSY (the
 * line's handlers do not agree on sharing, trigger, per-processor or
 * one-shot, or all 32 one-shot bits are taken), or a thread-creation or
 * trigger-programming error.
 */
/*
 * handler runs in hard-interrupt context; thread_fn, when given, in the
 * action's thread after handler returned IRQ_WAKE_THREAD. A null handler
 * (thread only) needs IRQF_ONESHOT unless the chip is IRQCHIP_ONESHOT_SAFE.
 * A shared request needs a dev_id, which also names the action to free.
 */
int request_threaded_irq(unsigned irq, irq_handler_t handler, irq_handler_t thread_fn, unsigned long flags,
			 const char *name, void *dev_id);
inline int request_irq(unsigned irq, irq_handler_t handler, unsigned long flags, const char *name, void *dev_id)
{
	return request_threaded_irq(irq, handler, nullptr, flags, name, dev_id);
}
/* As a thread function on a nested line (IRQC_IS_NESTED), else as the primary (IRQC_IS_HARDIRQ); or an error. */
int request_any_context_irq(unsigned irq, irq_handler_t handler, unsigned long flags, const char *name,
			    void *dev_id);
/* Installs a caller-owned action; for the first action the line is started up (unless IRQ_NOAUTOEN). */
int setup_irq(unsigned irq, irqaction *act);
/* Per-processor-cookie lines (irq_set_percpu_devid): handler gets dev_id; enabled by enable_percpu_irq. */
int request_percpu_irq(unsigned irq, irq_handler_t handler, const char *name, void *dev_id);
int setup_percpu_irq(unsigned irq, irqaction *act);
/* 1 when a request with flags could be installed on the line now (free, or shared both ways); else 0. */
int can_request_irq(unsigned irq, unsigned long flags);

/*
 * Removes the first action with dev_id, waits until none of the line's
 * handlers or threads runs, stops its thread and frees it; the last one
 * shuts the line down. An unknown dev_id only warns.
 */
void free_irq(unsigned irq, void *dev_id);
/* Requests a driver makes for a device: freed when the driver detaches. */
struct device;
int devm_request_threaded_irq(device *dev, unsigned irq, irq_handler_t handler, irq_handler_t thread_fn,
			      unsigned long irqflags, const char *devname, void *dev_id);
inline int devm_request_irq(device *dev, unsigned irq, irq_handler_t handler, unsigned long irqflags,
			    const char *devname, void *dev_id)
{
	return devm_request_threaded_irq(dev, irq, handler, nullptr, irqflags, devname, dev_id);
}
/* Frees such a request early; one not made this way warns, and the line is freed all the same. */
void devm_free_irq(device *dev, unsigned irq, void *dev_id);
/* The same for an action installed by setup_irq, which stays the caller's. */
void remove_irq(unsigned irq, irqaction *act);
void free_percpu_irq(unsigned irq, void *dev_id);
void remove_percpu_irq(unsigned irq, irqaction *act);

/*
 * Nested line control through the descriptor's depth: the first disable
 * disables the line, the last enable enables it again (and resends an
 * interrupt that came meanwhile); an enable too many only warns. The
 * nosync form and enable_irq may run in interrupt context when the chip
 * has no bus_lock; disable_irq also waits as synchronize_irq and must not
 * run in the line's own handler.
 */
void disable_irq_nosync(unsigned irq);
void disable_irq(unsigned irq);
void enable_irq(unsigned irq);
/* Returns when no primary handler and no thread of the line runs. Process context. */
void synchronize_irq(unsigned irq);
/* Per-processor-cookie lines on this processor; type & 0xf, when not 0, is programmed first. */
void enable_percpu_irq(unsigned irq, unsigned type);
void disable_percpu_irq(unsigned irq);
/* Nested wake-up arming (on != 0) and disarming; 0, -EINVAL, -ENXIO (chip cannot) or the chip's error. */
int irq_set_irq_wake(unsigned irq, unsigned on);
inline int enable_irq_wake(unsigned irq) { return irq_set_irq_wake(irq, 1); }
inline int disable_irq_wake(unsigned irq) { return irq_set_irq_wake(irq, 0); }

/* The primary handler of thread-only requests: IRQ_WAKE_THREAD. */
irqreturn_t irq_default_primary_handler(int irq, void *dev_id);
/* Installed on nested lines, whose handlers run in the parent's thread: warns, IRQ_NONE. */
irqreturn_t irq_nested_primary_handler(int irq, void *dev_id);

/* Enter and leave hard-interrupt context; irq_exit runs pending software interrupts at the outermost level. */
void irq_enter();
void irq_exit();

/*
 * Bottom-half sections: software interrupts are held off between the two
 * calls, which nest; local_bh_enable runs what became pending meanwhile
 * (not in hard-interrupt context, interrupts enabled). The plain forms
 * only drop the count (outside hard-interrupt context, interrupts masked).
 */
void local_bh_disable();
void local_bh_enable();
void local_bh_enable_ip(unsigned long ip);
void _local_bh_enable();
void __local_bh_enable(u32 cnt);
/* Software interrupts held off for the guard's lifetime (guard<bh_disabled> g;). */
struct bh_disabled {
	using object = void;
	using state = int;
	static state lock(void *)
	{
		local_bh_disable();
		return 0;
	}
	static void unlock(void *, state) { local_bh_enable(); }
};

/*
 * Software interrupts: ten vectors, run on the way out of a hard interrupt
 * or by ksoftirqd, in vector order.
 */
enum {
	HI_SOFTIRQ = 0,
	TIMER_SOFTIRQ = 1,
	NET_TX_SOFTIRQ = 2,
	NET_RX_SOFTIRQ = 3,
	BLOCK_SOFTIRQ = 4,
	BLOCK_IOPOLL_SOFTIRQ = 5,
	TASKLET_SOFTIRQ = 6,
	SCHED_SOFTIRQ = 7,
	HRTIMER_SOFTIRQ = 8,
	RCU_SOFTIRQ = 9,
	NR_SOFTIRQS = 10,
};

struct softirq_action {
	void (*action)(softirq_action *h);
};

/* The vectors' names, in vector order ("HI" ... "RCU"). */
extern const char *const softirq_to_name[NR_SOFTIRQS];

/* Installs the action of vector nr. */
void open_softirq(int nr, void (*action)(softirq_action *));
/*
 * Marks vector nr pending. Outside interrupt context the _irqoff form also
 * wakes ksoftirqd (inside, the end of that context runs the vector); it
 * expects interrupts masked, raise_softirq masks them itself. The __ form
 * only sets the bit.
 */
void raise_softirq(unsigned int nr);
void raise_softirq_irqoff(unsigned int nr);
inline void __raise_softirq_irqoff(unsigned int nr) { or_softirq_pending(1u << nr); }

/* Runs what is pending, unless in interrupt context. */
void do_softirq();
/* Runs what is pending: at most 10 passes within 2 jiffies, the rest to ksoftirqd. Interrupts masked. */
void __do_softirq();
/* How often vector nr's action ran. */
unsigned int kstat_softirqs_cpu(unsigned int nr, int cpu);

/* The processor's software-interrupt thread; null until it exists. */
struct task_struct;
extern task_struct *ksoftirqd;
/*
 * Set by the early option "threadirqs": requests that allow it run their
 * handler in a thread, and software interrupts go to ksoftirqd at once.
 */
extern bool force_irqthreads;

/*
 * A software-interrupt request for a processor; on this one processor it
 * is queued on softirq_work_list[nr], which nothing consumes.
 */
struct call_single_data {
	list_head list;
	void (*func)(void *info);
	void *info;
	u16 flags;
	u16 priv;
};
extern list_head softirq_work_list[NR_SOFTIRQS];
void send_remote_softirq(call_single_data *cp, int cpu, int softirq);
/* The same with interrupts already masked. */
void __send_remote_softirq(call_single_data *cp, int cpu, int this_cpu, int softirq);

/*
 * Tasklets: a deferred function run once per scheduling by vector
 * TASKLET_SOFTIRQ (or HI_SOFTIRQ for the _hi forms), never inside itself.
 * Scheduling an already scheduled tasklet does nothing; a disabled one
 * stays queued and runs after it is enabled and its vector runs again.
 *
 * Locks: [a] atomic; [Q] list links under masked interrupts.
 */
enum { TASKLET_STATE_SCHED = 0 }; /* queued and not yet run */

struct tasklet {
	tasklet *next;      /* [Q] */
	unsigned long state;       /* [a] bit TASKLET_STATE_SCHED */
	int count;                 /* [a] disable count; runs only at 0 */
	void (*func)(unsigned long data);
	unsigned long data;
};
static_assert(sizeof(tasklet) == 20 && __builtin_offsetof(tasklet, count) == 8 &&
	      __builtin_offsetof(tasklet, func) == 12);

#define DECLARE_TASKLET(name, fn, dat) tasklet name = { nullptr, 0, 0, (fn), (dat) }
#define DECLARE_TASKLET_DISABLED(name, fn, dat) tasklet name = { nullptr, 0, 1, (fn), (dat) }

void tasklet_init(tasklet *t, void (*func)(unsigned long), unsigned long data);
/* Append t to its list and mark the vector; interrupts masked inside. Callers own the SCHED bit. */
void __tasklet_schedule(tasklet *t);
void __tasklet_hi_schedule(tasklet *t);
/* Puts t first on the high-priority list; interrupts must be masked. Wakes nobody. */
void __tasklet_hi_schedule_first(tasklet *t);

inline void tasklet_schedule(tasklet *t)
{
	if (!test_and_set_bit(TASKLET_STATE_SCHED, &t->state))
		__tasklet_schedule(t);
}

inline void tasklet_hi_schedule(tasklet *t)
{
	if (!test_and_set_bit(TASKLET_STATE_SCHED, &t->state))
		__tasklet_hi_schedule(t);
}

inline void tasklet_hi_schedule_first(tasklet *t)
{
	if (!test_and_set_bit(TASKLET_STATE_SCHED, &t->state))
		__tasklet_hi_schedule_first(t);
}

/* One processor: nothing can be running it meanwhile, so both forms only count. */
void tasklet_disable_nosync(tasklet *t);
inline void tasklet_disable(tasklet *t) { tasklet_disable_nosync(t); }
void tasklet_enable(tasklet *t);
inline void tasklet_hi_enable(tasklet *t) { tasklet_enable(t); }

/* Waits (yielding) until t is neither queued nor running; leaves it unqueued. Process context. */
void tasklet_kill(tasklet *t);

/*
 * A high-resolution timer whose callback runs as a high-priority tasklet,
 * in software-interrupt context: the timer's expiry schedules the
 * tasklet, which calls function and restarts the timer (at its soft
 * expiry, with its slack) when that returns HRTIMER_RESTART.
 */
struct tasklet_hrtimer {
	hrtimer timer;
	::tasklet tasklet;
	hrtimer_restart (*function)(hrtimer *timer);
};
void tasklet_hrtimer_init(tasklet_hrtimer *ttimer, hrtimer_restart (*function)(hrtimer *), int which_clock,
			  hrtimer_mode mode);
inline void tasklet_hrtimer_start(tasklet_hrtimer *ttimer, ktime_t time, hrtimer_mode mode)
{
	hrtimer_start(&ttimer->timer, time, mode);
}
inline void tasklet_hrtimer_cancel(tasklet_hrtimer *ttimer)
{
	hrtimer_cancel(&ttimer->timer);
	tasklet_kill(&ttimer->tasklet);
}

/* Start-up: the tasklet lists and their two vectors. */
void softirq_init();
/* Early initcall: registers ksoftirqd with the per-processor thread service. */
int spawn_ksoftirqd();

/*
 * Interrupt-line probing: probe_irq_on starts a probe on the unclaimed
 * lines and returns a mask to hand to probe_irq_off, which returns the one
 * line that fired (0: none, minus the first when more than one), or to
 * probe_irq_mask, which returns the lines below 16 that fired, ANDed with
 * val. Both end the probe; the calls sleep.
 */
unsigned long probe_irq_on();
int probe_irq_off(unsigned long val);
unsigned probe_irq_mask(unsigned long val);
