/*
 * /proc/timer_list: the high-resolution timer bases with every queued
 * timer, the tick emulation record and the tick device, for debugging;
 * the same text can go to the kernel log instead.
 *
 * Each timer is found and copied with interrupts off and printed from the
 * copy with them on, so timers may come and go between lines.
 */
#include <qarno/clockchips.h>
#include <qarno/errno.h>
#include <qarno/hrtimer.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kallsyms.h>
#include <qarno/printk.h>
#include <qarno/proc_fs.h>
#include <qarno/seq_file.h>
#include <qarno/tick.h>
#include <qarno/timekeeping.h>

namespace {

/* To the file, or to the kernel log when there is none. */
__printf(2, 3) void SEQ_printf(seq_file *m, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	if (m)
		seq_vprintf(m, fmt, args);
	else
		vprintk(fmt, args);
	va_end(args);
}

// A timer embedded in allocated memory has no symbol, so its address is printed through %pK
// instead.
void print_name_offset(seq_file *m, const void *sym)
{
	char symname[KSYM_NAME_LEN];
	if (lookup_symbol_name((unsigned long)sym, symname) < 0)
		SEQ_printf(m, "<%pK>", sym);
	else
		SEQ_printf(m, "%s", symname);
}

unsigned long long ns(ktime_t kt) { return (unsigned long long)ktime_to_ns(kt); }

// taddr serves as an address to look up and is not dereferenced, because the timer may be gone by
// now; the fields come from the copy in timer.
void print_timer(seq_file *m, const hrtimer *taddr, const hrtimer *timer, int idx, u64 now)
{
	SEQ_printf(m, " #%d: ", idx);
	print_name_offset(m, taddr);
	SEQ_printf(m, ", ");
	print_name_offset(m, (const void *)timer->function);
	SEQ_printf(m, ", S:%02lx", timer->state);
	SEQ_printf(m, "\n");
	// The differences are formed unsigned and then read as signed, so an overdue timer shows as
	// negative: expiry 900 at time 1000 prints -100.
	SEQ_printf(m, " # expires at %Lu-%Lu nsecs [in %Ld to %Ld nsecs]\n", ns(hrtimer_get_softexpires(timer)),
		   ns(hrtimer_get_expires(timer)), (long long)(ktime_to_ns(hrtimer_get_softexpires(timer)) - now),
		   (long long)(ktime_to_ns(hrtimer_get_expires(timer)) - now));
}

/* The n-th walk steps n times from the first timer: what was freed meanwhile is never followed. */
void print_active_timers(seq_file *m, hrtimer_clock_base *base, u64 now)
{
	// With three timers queued, the walks take 0, 1 and 2 steps, and the fourth runs off the end
	// and returns. A timer queued or removed ahead of the current position between walks can make
	// another appear twice or be passed over.
	for (int next = 0;; next++) {
		hrtimer tmp;
		const hrtimer *timer;
		{
			// The guard covers the walk and the copy, so the queue cannot change under them from
			// an interrupt; the early return restores interrupts as well.
			guard<irqsave> g;
			timerqueue_node *curr = timerqueue_getnext(&base->active);
			for (int i = 0; curr && i < next; i++)
				curr = timerqueue_iterate_next(curr);
			if (!curr)
				return;
			// The queue links the node embedded in each hrtimer, so the timer is found by stepping
			// back from it.
			timer = container_of(curr, hrtimer, node);
			tmp = *timer;
		}
		print_timer(m, timer, &tmp, next, now);
	}
}

void print_base(seq_file *m, hrtimer_clock_base *base, u64 now)
{
	SEQ_printf(m, "  .base:       %pK\n", (void *)base);
	SEQ_printf(m, "  .index:      %d\n", base->index);
	SEQ_printf(m, "  .resolution: %Lu nsecs\n", ns(base->resolution));
	SEQ_printf(m, "  .get_time:   ");
	print_name_offset(m, (const void *)base->get_time);
	SEQ_printf(m, "\n");
	SEQ_printf(m, "  .offset:     %Lu nsecs\n", ns(base->offset));
	SEQ_printf(m, "active timers:\n");
	print_active_timers(m, base, now);
}

// Names are padded to 15 characters to line up the colons. The unsigned casts in print_cpu keep a
// negative int from being sign-extended to 64 bits: -1 would print as 4294967295.
void print_field(seq_file *m, const char *name, unsigned long long value)
{
	SEQ_printf(m, "  .%-15s: %Lu\n", name, value);
}

void print_field_ns(seq_file *m, const char *name, ktime_t value)
{
	SEQ_printf(m, "  .%-15s: %Lu nsecs\n", name, ns(value));
}

// The fields are read one after another with no guard here, so neighbouring lines may show the
// state before and after an interrupt.
void print_cpu(seq_file *m, u64 now)
{
	hrtimer_cpu_base *cpu_base = &hrtimer_bases;
	SEQ_printf(m, "cpu: %d\n", 0);
	for (int i = 0; i < HRTIMER_MAX_CLOCK_BASES; i++) {
		SEQ_printf(m, " clock %d:\n", i);
		print_base(m, &cpu_base->clock_base[i], now);
	}
	print_field_ns(m, "expires_next", cpu_base->expires_next);
	print_field(m, "hres_active", (unsigned)cpu_base->hres_active);
	print_field(m, "nr_events", cpu_base->nr_events);
	print_field(m, "nr_retries", cpu_base->nr_retries);
	print_field(m, "nr_hangs", cpu_base->nr_hangs);
	print_field_ns(m, "max_hang_time", cpu_base->max_hang_time);

	const tick_sched *ts = &tick_cpu_sched;
	print_field(m, "nohz_mode", (unsigned)ts->nohz_mode);
	print_field_ns(m, "last_tick", ts->last_tick);
	print_field(m, "tick_stopped", (unsigned)ts->tick_stopped);
	print_field(m, "idle_jiffies", ts->idle_jiffies);
	print_field(m, "idle_calls", ts->idle_calls);
	print_field(m, "idle_sleeps", ts->idle_sleeps);
	print_field_ns(m, "idle_entrytime", ts->idle_entrytime);
	print_field_ns(m, "idle_waketime", ts->idle_waketime);
	print_field_ns(m, "idle_exittime", ts->idle_exittime);
	print_field_ns(m, "idle_sleeptime", ts->idle_sleeptime);
	print_field_ns(m, "iowait_sleeptime", ts->iowait_sleeptime);
	print_field(m, "last_jiffies", ts->last_jiffies);
	print_field(m, "next_jiffies", ts->next_jiffies);
	print_field_ns(m, "idle_expires", ts->idle_expires);
	SEQ_printf(m, "jiffies: %Lu\n", (unsigned long long)jiffies);
	SEQ_printf(m, "\n");
}

void print_tickdevice(seq_file *m, const tick_device *td)
{
	const clock_event_device *dev = td->evtdev;
	SEQ_printf(m, "Tick Device: mode:     %d\n", td->mode);
	SEQ_printf(m, "Per CPU device: %d\n", 0);
	SEQ_printf(m, "Clock Event Device: ");
	// The lines below read dev, so the section ends here when the tick has no device.
	if (!dev) {
		SEQ_printf(m, "<NULL>\n");
		return;
	}
	SEQ_printf(m, "%s\n", dev->name);
	SEQ_printf(m, " max_delta_ns:   %llu\n", (unsigned long long)dev->max_delta_ns);
	SEQ_printf(m, " min_delta_ns:   %llu\n", (unsigned long long)dev->min_delta_ns);
	SEQ_printf(m, " mult:           %u\n", dev->mult);
	SEQ_printf(m, " shift:          %u\n", dev->shift);
	SEQ_printf(m, " mode:           %d\n", (int)dev->mode);
	SEQ_printf(m, " next_event:     %Ld nsecs\n", (long long)ktime_to_ns(dev->next_event));
	SEQ_printf(m, " set_next_event: ");
	print_name_offset(m, (const void *)dev->set_next_event);
	SEQ_printf(m, "\n");
	SEQ_printf(m, " set_mode:       ");
	print_name_offset(m, (const void *)dev->set_mode);
	SEQ_printf(m, "\n");
	SEQ_printf(m, " event_handler:  ");
	print_name_offset(m, (const void *)dev->event_handler);
	SEQ_printf(m, "\n");
	SEQ_printf(m, " retries:        %lu\n", (unsigned long)dev->retries);
}

// now is sampled once and handed down, so the relative times in one dump share a reference even
// though printing takes time. For the file, the seq_file core calls this again with a larger
// buffer if the text did not fit, so it must stay repeatable and free of side effects.
int timer_list_show(seq_file *m, void *)
{
	u64 now = (u64)ktime_to_ns(ktime_get());
	SEQ_printf(m, "Timer List Version: v0.7\n");
	SEQ_printf(m, "HRTIMER_MAX_CLOCK_BASES: %d\n", HRTIMER_MAX_CLOCK_BASES);
	SEQ_printf(m, "now at %Ld nsecs\n", (long long)now);
	SEQ_printf(m, "\n");
	print_cpu(m, now);
	SEQ_printf(m, "\n");
	print_tickdevice(m, &tick_cpu_device);
	SEQ_printf(m, "\n");
	return 0;
}

// single_open produces the whole text in one call of timer_list_show, so no iterator has to hold a
// position in a changing queue.
int timer_list_open(inode *, file *filp) { return single_open(filp, timer_list_show, nullptr); }

constexpr file_operations timer_list_fops = single_file_operations(timer_list_open);

int init_timer_list_procfs()
{
	// proc_create returns null on failure, which is reported as -ENOMEM; the entry is readable by
	// everyone and writable by nobody.
	return proc_create("timer_list", 0444, nullptr, &timer_list_fops) ? 0 : -ENOMEM;
}

} // namespace

device_initcall(init_timer_list_procfs, 040);

// The null seq_file makes SEQ_printf write to the kernel log; timer_list_show ignores its second
// argument.
void sysrq_timer_list_show() { timer_list_show(nullptr, nullptr); }
