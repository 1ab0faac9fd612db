/*
 * Page faults of an executed program touching 16 MB of fresh anonymous
 * memory that it mapped through the o32 entry, one word per page stored
 * in user mode (the simulated MMU, the generated handlers and the fault
 * path): printed per second of host time on standard error, never judged.
 */
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/vmstat.h>
#include <asm/page.h>
#include "sim/host.h"
#include "tests/fs/exec_user_context.h"
#include "tests/ktest/bench_rate.h"

using namespace execctx;

namespace {

constexpr u32 NR_MMAP = 4090, SIZE = 16u << 20, PAGES = SIZE >> PAGE_SHIFT;

struct outcome {
	bool mapped;
	u32 written;
	unsigned long faults;
	u64 ns;
};
constinit outcome seen;

void touch(program &p)
{
	u32 base = p.call(NR_MMAP, 0, SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, (u32)-1, 0);
	seen.mapped = !p.failed;
	if (p.failed)
		return;
	unsigned long faults = vm_event_states[PGFAULT];
	u64 start = host::monotonic_ns();
	for (u32 addr = base; addr < base + SIZE; addr += PAGE_SIZE)
		seen.written += user_access(addr, &addr, true);
	seen.ns = host::monotonic_ns() - start;
	seen.faults = vm_event_states[PGFAULT] - faults;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, bench_fault, page_faults_of_a_program_touching_16_mb_of_fresh_anonymous_memory)
{
	seen = {};
	KT_ASSERT_GT(run_as_program("/e/touch", touch), 0);
	KT_ASSERT_TRUE(seen.mapped);
	KT_EXPECT_EQ(seen.written, PAGES);
	KT_EXPECT_EQ(seen.faults, (unsigned long)PAGES);
	bench_print_rate("page faults touching 16 MB of fresh anonymous memory", PAGES, seen.ns);
}
