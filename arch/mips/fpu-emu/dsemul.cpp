/*
 * The delay slot of an emulated FP branch, when it holds an ordinary
 * instruction: run on the user stack, followed by a break that brings the
 * task back here to continue where the branch went.
 */
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/uaccess.h>
#include <asm/cacheflush.h>
#include <asm/mipsregs.h>
#include <asm/ptrace.h>
#include <asm/traps.h>

namespace {

constexpr u32 BREAK_MATH = 0x0202000d; /* break 514 */
constexpr u32 DS_COOKIE = 0x0000bd36;

} // namespace

int mips_dsemul(ptregs *regs, u32 insn, unsigned long cpc)
{
	if (!insn) {
		regs->cp0_epc = cpc;
		regs->cp0_cause &= ~CAUSEF_BD;
		return 0;
	}
	/* The instruction and its break share one 8-byte unit. */
	unsigned long at = (regs->regs[29] - 16) & ~7ul;
	u32 *frame = (u32 *)at;
	if (!user_range_ok(frame, 16))
		return SIGBUS;
	if (user_write_value(insn, &frame[0]) || user_write_value(BREAK_MATH, &frame[1]) ||
	    user_write_value(DS_COOKIE, &frame[2]) || user_write_value((u32)cpc, &frame[3]))
		return SIGBUS;
	regs->cp0_epc = at;
	flush_cache_sigtramp(at + 4);
	return SIGILL;
}

int do_dsemulret(ptregs *regs)
{
	const u32 *frame = (const u32 *)(regs->cp0_epc - 4);
	if (!user_range_ok(frame, 16))
		return 0;
	u32 brk, cookie, cpc;
	if (user_read_value(brk, &frame[1]) || user_read_value(cookie, &frame[2]) || brk != BREAK_MATH ||
	    cookie != DS_COOKIE)
		return 0;
	if (user_read_value(cpc, &frame[3])) {
		force_sig(SIGBUS, get_current());
		return 0;
	}
	regs->cp0_epc = cpc;
	return 1;
}
