/*
 * Time on the simulated machine.
 *
 * Count runs on the virtual clock at the count rate from its last write;
 * Cause.TI latches when Count passes through Compare and clears when
 * Compare is written. Matches are found lazily: whenever the timer is
 * looked at, the span of Count since the last look is checked.
 *
 * Virtual time moves only when a test advances it or the processor spins:
 * cpu_relax and __delay in kernel busy-waits come here, and the spin stops
 * at each Count/Compare match to take the interrupts then due, so a tick
 * handler runs at its exact time.
 *
 * The chip's peripheral timers (physical 0x10400780-0x104007ff): four
 * 30-bit up-counters at 27 MHz. Control n (0x7c8 + 4n): bit 31 enable
 * (counting restarts from 0), bit 30 one-shot (stop at the limit; clear:
 * wrap to 0 after it), bits 29..0 the limit. The timer expires when its
 * count reaches the limit, setting bit n of the status word (0x7c0; a 1
 * written clears the bit). Count n reads at 0x7d8 + 4n. The block's other
 * words keep what is written.
 */
#include "intc.h"
#include "sim.h"
#include "switch.h"
#include "timers.h"
#include <asm/mipsregs.h>

namespace sim {

namespace {

constexpr u64 NSEC = 1000000000ull;
constexpr u64 COUNT_HZ_RESET = 200000000; /* half the emulated 400 MHz clock */
constexpr u64 RELAX_NS = 1000;
constexpr u64 WRAP = 1ull << 32;

constinit u64 count_hz = COUNT_HZ_RESET;
constinit u64 count_base_ns; /* the time of the last Count write or rate change */
constinit u32 count_base;    /* Count then */
constinit u32 compare;
constinit bool ti;
constinit u64 checked_ns; /* matches up to this time are latched; >= count_base_ns */
constinit u64 checked_index; /* tick_index(checked_ns): Count is read several times a tick */
constinit u64 stall_ns, stall_before_ns;
constinit bool timer_dead;

/*
 * n / d when the quotient fits 32 bits, in one host instruction: the
 * kernel's own 64-bit division, which this code would otherwise call, is
 * a loop, and these conversions run several times a tick.
 */
u32 div32(u64 n, u32 d)
{
	u32 q, r;
	asm("divl %4" : "=a"(q), "=d"(r) : "a"((u32)n), "d"((u32)(n >> 32)), "rm"(d));
	return q;
}

/* Whole ticks of a hz clock in ns (whole seconds apart, so that long spans do not overflow). */
u64 ticks_at(u64 ns, u64 hz)
{
	if (ns < NSEC) /* the common span: the base follows within a second */
		return div32(ns * hz, NSEC);
	u32 secs = div32(ns, NSEC);
	return secs * hz + div32((ns - secs * NSEC) * hz, NSEC);
}

/* n mod d in two host divisions, where the library's 64-bit remainder is a loop. */
u32 mod32(u64 n, u32 d)
{
	if (!(n >> 32))
		return (u32)n % d;
	u32 q, r;
	asm("divl %4" : "=a"(q), "=d"(r) : "a"((u32)(n >> 32)), "d"(0u), "rm"(d));
	asm("divl %4" : "=a"(q), "=d"(r) : "a"((u32)n), "d"(r), "rm"(d));
	return r;
}

u64 ticks_in(u64 ns) { return ticks_at(ns, count_hz); }

/* The least ns with ticks_in(ns) >= ticks. */
u64 ns_for(u64 ticks)
{
	u32 secs = ticks < count_hz ? 0 : div32(ticks, (u32)count_hz);
	u64 rem = ticks - (u64)secs * count_hz;
	return (u64)secs * NSEC + div32(rem * NSEC + count_hz - 1, (u32)count_hz);
}

u64 tick_index(u64 t) { return t == checked_ns ? checked_index : ticks_in(t - count_base_ns); }

/* Latches a match of Count with Compare between the last look and now. */
__attribute__((noinline)) void latch_since(u64 now)
{
	u64 from = checked_index;
	u64 to = ticks_in(now - count_base_ns);
	u64 passed = to - from;
	u32 need = compare - (count_base + (u32)from);
	if (!timer_dead && passed >= (need ? need : WRAP))
		ti = true;
	checked_ns = now;
	checked_index = to;
	/*
	 * The base follows within a second, so that the spans converted stay
	 * short: a whole second is a whole number of count ticks.
	 */
	if (now - count_base_ns >= NSEC) {
		u64 secs = div32(now - count_base_ns, NSEC);
		count_base += (u32)(secs * count_hz);
		count_base_ns += secs * NSEC;
		checked_index -= secs * count_hz;
	}
}

/* Time has mostly not moved since the last look: that test stays inline. */
inline void latch()
{
	u64 now = clock_ns();
	if (now > checked_ns)
		latch_since(now);
}

/* Virtual time from now to the next match. */
u64 ns_to_match()
{
	u64 now = clock_ns();
	u64 idx = tick_index(now);
	u32 need = compare - (count_base + (u32)idx);
	return count_base_ns + ns_for(idx + (need ? need : WRAP)) - now;
}

void rebase(u32 count)
{
	count_base = count;
	count_base_ns = checked_ns = clock_ns();
	checked_index = 0;
}

} // namespace

void cp0_timer_reset()
{
	count_hz = COUNT_HZ_RESET;
	compare = 0;
	ti = false;
	stall_ns = stall_before_ns = 0;
	timer_dead = false;
	rebase(0);
}

u32 cp0_count() { return count_base + (u32)tick_index(clock_ns()); }

void cp0_count_write(u32 value)
{
	latch();
	rebase(value);
}

u32 cp0_compare() { return compare; }

void cp0_compare_write(u32 value)
{
	if (stall_before_ns) {
		clock_advance(stall_before_ns);
		stall_before_ns = 0;
	}
	latch();
	compare = value;
	ti = false;
	if (stall_ns) {
		clock_advance(stall_ns);
		stall_ns = 0;
	}
}

bool cp0_timer_pending()
{
	latch();
	return ti;
}

void cp0_set_count_hz(u64 hz)
{
	latch();
	rebase(cp0_count());
	count_hz = hz;
}

u64 cp0_count_hz() { return count_hz; }
void cp0_stall_after_compare_write(u64 ns) { stall_ns = ns; }
void cp0_stall_before_compare_write(u64 ns) { stall_before_ns = ns; }

void cp0_set_timer_dead(bool dead)
{
	latch();
	timer_dead = dead;
}

constinit device_event *device_events[4];
using idle_hook_t = u64 (*)(u64);
constinit idle_hook_t device_idle_hook = nullptr;

void device_event_add(device_event *ev)
{
	for (device_event *&slot : device_events)
		if (!slot || slot == ev) {
			slot = ev;
			return;
		}
	fatal("timers: too many device events", 0);
}

static void run_device_events()
{
	for (device_event *ev : device_events)
		if (ev && ev->due_ns && ev->due_ns <= clock_ns()) {
			ev->due_ns = 0;
			ev->run();
		}
}

void cpu_spin(u64 ns, bool end_at_interrupt)
{
	u64 end = clock_ns() + ns;
	for (;;) {
		run_device_events();
		if (cpu_take_interrupts() && end_at_interrupt)
			return;
		u64 now = clock_ns();
		if (now >= end)
			return;
		u64 step = end - now;
		if (!timer_dead) {
			latch();
			u64 to_match = ns_to_match();
			if (to_match < step)
				step = to_match;
		}
		for (device_event *ev : device_events)
			if (ev && ev->due_ns && ev->due_ns - now < step)
				step = ev->due_ns > now ? ev->due_ns - now : 0;
		if (device_idle_hook && step)
			step = device_idle_hook(step);
		clock_advance(step);
	}
}

/* The peripheral timers. */
namespace {

constexpr unsigned long UPG_BASE = 0x10400780, UPG_SIZE = 0x80;
constexpr unsigned long TIMER_IS = 0x40, TIMER_CTRL0 = 0x48, TIMER_COUNT0 = 0x58;
constexpr unsigned NTIMERS = 4;
constexpr u32 CTRL_ENABLE = 0x80000000, CTRL_ONESHOT = 0x40000000, CTRL_LIMIT = 0x3fffffff;
constexpr u64 UPG_HZ = 27000000;

struct upg_timer {
	bool running;
	bool oneshot;
	bool latched; /* expired before it was stopped, not yet cleared */
	u32 limit;
	u64 start_ns;
	u64 acked;    /* expiries already cleared from the status word */
	u32 held;     /* the count while stopped */
	/* The clock source reads the count several times a tick: the last conversion. */
	bool known;
	u64 known_ns, known_ticks;
};

constinit u32 upg_words[UPG_SIZE / 4];
constinit upg_timer timers[NTIMERS];

u64 upg_ticks(upg_timer &t)
{
	u64 now = clock_ns();
	if (!t.known || t.known_ns != now) {
		t.known = true;
		t.known_ns = now;
		t.known_ticks = ticks_at(now - t.start_ns, UPG_HZ);
	}
	return t.known_ticks;
}

u64 expiries(upg_timer &t)
{
	u64 n = upg_ticks(t);
	if (n < t.limit)
		return 0;
	return t.oneshot ? 1 : (n - t.limit) / ((u64)t.limit + 1) + 1;
}

u32 timer_count(upg_timer &t)
{
	if (!t.running)
		return t.held;
	u64 n = upg_ticks(t);
	return t.oneshot ? (u32)(n < t.limit ? n : t.limit) : mod32(n, t.limit + 1);
}

u32 timer_status()
{
	u32 st = 0;
	for (unsigned i = 0; i < NTIMERS; i++)
		if (timers[i].latched || (timers[i].running && expiries(timers[i]) > timers[i].acked))
			st |= 1u << i;
	return st;
}

void timer_control(upg_timer &t, u32 value)
{
	if (t.running) {
		t.latched = t.latched || expiries(t) > t.acked;
		t.held = timer_count(t);
		t.running = false;
	}
	if (value & CTRL_ENABLE)
		t = { true, (value & CTRL_ONESHOT) != 0, t.latched, value & CTRL_LIMIT, clock_ns(), 0, 0 };
}

u32 upg_read(unsigned long offset, unsigned size)
{
	if (size != 4 || (offset & 3))
		fatal("upg: access that is not a 32-bit word at", UPG_BASE + offset);
	if (offset == TIMER_IS)
		return timer_status();
	if (offset >= TIMER_COUNT0 && offset < TIMER_COUNT0 + 4 * NTIMERS)
		return timer_count(timers[(offset - TIMER_COUNT0) / 4]);
	return upg_words[offset / 4];
}

void upg_write(unsigned long offset, unsigned size, u32 value)
{
	if (size != 4 || (offset & 3))
		fatal("upg: access that is not a 32-bit word at", UPG_BASE + offset);
	if (offset == TIMER_IS) {
		for (unsigned i = 0; i < NTIMERS; i++)
			if (value & (1u << i)) {
				timers[i].latched = false;
				if (timers[i].running)
					timers[i].acked = expiries(timers[i]);
			}
		return;
	}
	if (offset >= TIMER_COUNT0 && offset < TIMER_COUNT0 + 4 * NTIMERS)
		return; /* read-only */
	if (offset >= TIMER_CTRL0 && offset < TIMER_CTRL0 + 4 * NTIMERS)
		timer_control(timers[(offset - TIMER_CTRL0) / 4], value);
	upg_words[offset / 4] = value;
}

} // namespace

void upg_reset()
{
	for (u32 &w : upg_words)
		w = 0;
	for (upg_timer &t : timers)
		t = {};
}

extern const mmio_device upg_device = { "upg", UPG_BASE, UPG_SIZE, upg_read, upg_write };

} // namespace sim

using namespace sim;

/*
 * A busy-wait with interrupts masked waits for something no interrupt can
 * bring: one that goes on, relax after relax with nothing else moving the
 * clock, for 30 s of virtual time never ends (a reader spinning on a
 * sequence count its own context holds odd, say).
 */
extern "C" void sim_cpu_relax()
{
	constexpr u64 MASKED_SPIN_LIMIT_NS = 30ull * 1000 * 1000 * 1000;
	static constinit u64 spin_start, spin_last;
	u64 start = clock_ns();
	cpu_spin(RELAX_NS, true);
	u32 status = read_c0_status();
	if ((status & (ST0_IE | ST0_EXL | ST0_ERL)) == ST0_IE) {
		spin_last = 0;
		return;
	}
	if (start != spin_last || !spin_last)
		spin_start = start;
	spin_last = clock_ns();
	if (spin_last - spin_start >= MASKED_SPIN_LIMIT_NS)
		report_deadlock(DEADLOCK_MASKED_SPIN);
}

/* One loop of the two-instruction loop takes two processor cycles: one Count tick. */
extern "C" void sim_delay(unsigned long loops) { cpu_spin(ns_for(loops)); }
