/*
 * The kernel side of the watch registers: the current task's watchpoints
 * (thread.watch, set by process tracing) go into the usable pairs when it
 * is switched in with TIF_LOAD_WATCH, the hit bits come back after a watch
 * exception, and pairs left set by another task are cleared.
 */
#include <qarno/bug.h>
#include <qarno/sched.h>
#include <asm/cpu-info.h>
#include <asm/mipsregs.h>
#include <asm/traps.h>

namespace {

int usable_pairs()
{
	int n = cpu_data[0].watch_reg_use_cnt;
	if (n < 1 || n > NUM_WATCH_REGS)
		BUG();
	return n;
}

} // namespace

void mips_install_watch_registers()
{
	const mips3264_watch_reg_state *w = &get_current()->thread.watch;
	for (int i = usable_pairs() - 1; i >= 0; i--) {
		write_c0_watchlo(i, w->watchlo[i]);
		write_c0_watchhi(i, w->watchhi[i] | MIPS_WATCHHI_G | MIPS_WATCHHI_IRW);
	}
}

void mips_read_watch_registers()
{
	mips3264_watch_reg_state *w = &get_current()->thread.watch;
	int n = usable_pairs();
	for (int i = n - 1; i >= 0; i--)
		w->watchhi[i] = read_c0_watchhi(i) & (MIPS_WATCHHI_MASK | MIPS_WATCHHI_IRW);
	/* One pair: a hit that set no bit can only be that pair's. */
	if (n == 1 && !(w->watchhi[0] & MIPS_WATCHHI_IRW))
		w->watchhi[0] |= w->watchlo[0] & MIPS_WATCHLO_IRW;
}

void mips_clear_watch_registers()
{
	int n = cpu_data[0].watch_reg_count;
	if (n < 1 || n > 8)
		BUG();
	for (int i = n - 1; i >= 0; i--)
		write_c0_watchlo(i, 0);
}
