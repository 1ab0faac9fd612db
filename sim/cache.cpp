/* Counted cache operations (see cache.h). */
#include "cache.h"
#include "sim.h"

namespace sim {

namespace {
constinit cache_log_entry log_entries[CACHE_LOG_MAX];
constinit cache_counts counts;
} // namespace

void cache_reset() { counts = {}; }

const cache_counts &cache_stats() { return counts; }

const cache_log_entry *cache_log(unsigned *n)
{
	*n = counts.ops < CACHE_LOG_MAX ? counts.ops : CACHE_LOG_MAX;
	return log_entries;
}

unsigned cache_ops_at(u32 op, u32 addr)
{
	unsigned n, hits = 0;
	const cache_log_entry *e = cache_log(&n);
	for (unsigned i = 0; i < n; i++)
		if (e[i].op == op && e[i].addr == addr)
			hits++;
	return hits;
}

unsigned cache_ops_in(u32 op, u32 lo, u32 hi)
{
	unsigned n, hits = 0;
	const cache_log_entry *e = cache_log(&n);
	for (unsigned i = 0; i < n; i++)
		if (e[i].op == op && e[i].addr >= lo && e[i].addr < hi)
			hits++;
	return hits;
}

} // namespace sim

using namespace sim;

extern "C" void sim_cache_op(unsigned op, unsigned long addr)
{
	if (op >= 32)
		fatal("cache instruction with an operation code that does not exist", op);
	if (counts.ops < CACHE_LOG_MAX)
		log_entries[counts.ops] = { op, (u32)addr };
	counts.ops++;
	counts.by_op[op]++;
}

extern "C" void sim_sync() { counts.syncs++; }

extern "C" void sim_sync_loop(unsigned long n) { counts.syncs += n; }

extern "C" void sim_instruction_hazard() { counts.hazards++; }

/*
 * The hosted build's cache-error vector: the simulated processor raises no
 * cache errors, so the 128 bytes the trap set-up copies are only data.
 */
extern "C" const u32 except_vec2_generic[32] = {};
