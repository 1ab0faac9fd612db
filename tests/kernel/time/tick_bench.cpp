/*
 * What the running tick costs the hosted kernel, in host CPU seconds for
 * 10 virtual seconds: an idle machine, and two kernel threads handing a
 * completion back and forth, each working 100 us with the ball. The
 * figures are printed, not judged (scripts/bench-tick).
 */
#include <qarno/completion.h>
#include <qarno/delay.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <asm/processor.h>
#include "sim/sim.h"
#include "tests/kernel/sleep_fixture.h"

using namespace sleept;

namespace {

constexpr u64 SPAN_NS = 10ull * 1000 * 1000 * 1000;

void report(const char *what, u64 host0, u64 j0, unsigned long handovers)
{
	u64 host = sim::host_cpu_ns() - host0;
	printk("bench_tick: %s: %llu.%03llu host s for 10 virtual s (%llu ticks, %lu hand-overs)\n", what,
	       host / 1000000000, host / 1000000 % 1000, get_jiffies_64() - j0, handovers);
}

completion ping, pong;
unsigned long handovers;
u64 until_ns;

long player(void *arg)
{
	bool first = arg != nullptr;
	for (;;) {
		if (!first || handovers)
			wait_for_completion(first ? &pong : &ping);
		if (sim::clock_ns() >= until_ns) {
			complete(first ? &ping : &pong);
			return 0;
		}
		udelay(100);
		handovers++;
		complete(first ? &ping : &pong);
	}
}

} // namespace

KTEST(bench_tick, idle_machine)
{
	u64 host0 = sim::host_cpu_ns(), j0 = get_jiffies_64(), end = sim::clock_ns() + SPAN_NS;
	local_irq_enable();
	while (sim::clock_ns() < end)
		wait_instruction();
	local_irq_disable();
	report("idle, the tick on", host0, j0, 0);
}

KTEST(bench_tick, two_threads_ping_pong_on_a_completion)
{
	init_completion(&ping);
	init_completion(&pong);
	handovers = 0;
	u64 host0 = sim::host_cpu_ns(), j0 = get_jiffies_64();
	until_ns = sim::clock_ns() + SPAN_NS;
	local_irq_enable();
	thread *b = spawn(player, nullptr, false), *a = spawn(player, (void *)1, false);
	while (!a->done || !b->done)
		settle();
	local_irq_disable();
	report("two threads ping-pong", host0, j0, handovers);
}
