/*
 * The MIPS register requests of process tracing: user-area words, the
 * general-register, FP and watch-register blocks, the TLS pointer. The
 * tracee is stopped; a task never traces its own group, so its FPU and
 * DSP state is always in its task record here.
 */
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/ptrace.h>
#include <qarno/sched.h>
#include <qarno/uaccess.h>
#include <asm/cpu-features.h>
#include <asm/cpu-info.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/switch_to.h>
#include <asm/thread_info.h>

namespace {

/* User-area numbers of PEEKUSR and POKEUSR. */
constexpr unsigned long FPR_BASE = 32, PC = 64, CAUSE = 65, BADVADDR = 66, MMHI = 67, MMLO = 68, FPC_CSR = 69,
			FPC_EIR = 70, DSP_BASE = 71, DSP_CONTROL = 77;

/* The general-register block: 38 sign-extended 64-bit slots. */
enum { GR_LO = 32, GR_HI, GR_EPC, GR_BADVADDR, GR_STATUS, GR_CAUSE, GR_SLOTS };
// Tracers see these byte offsets, so a slot inserted or moved in the enum must stop the build: EPC
// is slot 34, at 34 * 8 = 272.
static_assert(GR_SLOTS * 8 == 304 && GR_LO * 8 == 256 && GR_EPC * 8 == 272 && GR_CAUSE * 8 == 296);

/* The FP block: 32 slots, FCSR at 256, FIR at 260. */
constexpr unsigned long FP_BLOCK = 264, FP_FCSR = 256, FP_FIR = 260;

/* The watch-register block (32-bit style). */
struct pt_watch_regs {
	u32 style;
	u32 pad;
	u32 watchlo[8];
	u16 watchhi[8];
	u16 watch_masks[8];
	u32 num_valid;
	// The fields above end at 8 + 32 + 16 + 16 + 4 = 76 bytes; this fills the block to its fixed
	// 112.
	u8 rest[112 - 76];
};
static_assert(sizeof(pt_watch_regs) == 112 && __builtin_offsetof(pt_watch_regs, watchlo) == 8 &&
	      __builtin_offsetof(pt_watch_regs, watchhi) == 40 && __builtin_offsetof(pt_watch_regs, watch_masks) == 56 &&
	      __builtin_offsetof(pt_watch_regs, num_valid) == 72);

// While this is false, peekusr and ptrace_getfpregs report the FP registers as all ones instead of
// reading the record.
bool used_math(const task_struct *t) { return t->flags & PF_USED_MATH; }

u32 fir() { return cpu_has_fpu() ? cpu_data[0].fpu_id : 0; }

/* The even number is the low word of slot n - 32, the odd one the high word of slot n - 33. */
u32 *fpr_word(task_struct *t, unsigned long n)
{
	// Number 35 becomes 3: clearing bit 0 picks slot 2, and the remaining 1 steps to that slot's
	// second 32-bit word.
	n -= FPR_BASE;
	return reinterpret_cast<u32 *>(&t->thread.fpu.fpr[n & ~1ul]) + (n & 1);
}

// The caller must have checked that n is 71 to 77; 71 to 76 then index dspr from 0 to 5.
u32 *dsp_word(task_struct *t, unsigned long n)
{
	if (n == DSP_CONTROL)
		return &t->thread.dsp.dspcontrol;
	return &t->thread.dsp.dspr[n - DSP_BASE];
}

// Finds the word of the saved user frame for a user-area number. Null means the number lies
// elsewhere, which peekusr uses to go on to the FP and DSP ranges. CAUSE and BADVADDR are found
// here too, so a writer has to exclude them itself, as pokeusr does.
u32 *frame_word(ptregs *regs, unsigned long n)
{
	if (n < FPR_BASE)
		return &regs->regs[n];
	switch (n) {
	case PC:
		return &regs->cp0_epc;
	case CAUSE:
		return &regs->cp0_cause;
	case BADVADDR:
		return &regs->cp0_badvaddr;
	case MMHI:
		return &regs->hi;
	case MMLO:
		return &regs->lo;
	default:
		return nullptr;
	}
}

int peekusr(task_struct *child, unsigned long addr, unsigned long data)
{
	u32 tmp;
	if (u32 *w = frame_word(task_user_frame(child), addr)) {
		tmp = *w;
	} else if (addr >= FPR_BASE && addr < FPR_BASE + 32) {
		tmp = used_math(child) ? *fpr_word(child, addr) : 0xffffffffu;
	} else if (addr == FPC_CSR) {
		tmp = child->thread.fpu.fcr31;
	} else if (addr == FPC_EIR) {
		tmp = fir();
	} else if (addr >= DSP_BASE && addr <= DSP_CONTROL) {
		if (!cpu_has_dsp())
			return -EIO;
		tmp = *dsp_word(child, addr);
	} else {
		return -EIO;
	}
	// The word goes to the tracer's memory at data; the return value is only the status of that
	// write.
	return user_write_value(tmp, (u32 *)data);
}

int pokeusr(task_struct *child, unsigned long addr, unsigned long data)
{
	// CAUSE and BADVADDR are missing from this test on purpose of access: they can be read but not
	// written, and like FPC_EIR they end in -EIO. The numbers let through all have a frame word,
	// so the pointer is not null.
	if (addr < FPR_BASE || addr == PC || addr == MMHI || addr == MMLO) {
		*frame_word(task_user_frame(child), addr) = (u32)data;
	} else if (addr >= FPR_BASE && addr < FPR_BASE + 32) {
		if (!used_math(child)) {
			for (fpureg_t &r : child->thread.fpu.fpr)
				r = ~0ull;
			child->thread.fpu.fcr31 = 0;
		}
		*fpr_word(child, addr) = (u32)data;
	} else if (addr == FPC_CSR) {
		child->thread.fpu.fcr31 = (u32)data;
	} else if (addr >= DSP_BASE && addr <= DSP_CONTROL) {
		if (!cpu_has_dsp())
			return -EIO;
		*dsp_word(child, addr) = (u32)data;
	} else {
		return -EIO;
	}
	return 0;
}

// Writes the low word first, then a word of copies of bit 31: 0x80001000 is followed by
// 0xffffffff, 0x00401000 by 0. The callers check the range of the whole block beforehand.
void put_slot(u32 *slot, u32 v)
{
	user_write_value(v, slot);
	user_write_value((s32)v < 0 ? 0xffffffffu : 0u, slot + 1);
}

} // namespace

int ptrace_getregs(task_struct *child, u32 *data)
{
	if (!user_range_ok(data, GR_SLOTS * 8))
		return -EIO;
	ptregs *regs = task_user_frame(child);
	for (int i = 0; i < 32; i++)
		put_slot(data + 2 * i, regs->regs[i]);
	put_slot(data + 2 * GR_LO, regs->lo);
	put_slot(data + 2 * GR_HI, regs->hi);
	put_slot(data + 2 * GR_EPC, regs->cp0_epc);
	put_slot(data + 2 * GR_BADVADDR, regs->cp0_badvaddr);
	put_slot(data + 2 * GR_STATUS, regs->cp0_status);
	put_slot(data + 2 * GR_CAUSE, regs->cp0_cause);
	return 0;
}

// Takes only the low word of each slot and ignores the sign extension. BADVADDR, STATUS and CAUSE
// in the tracer's block are not read, so the child's Status, and with it its processor mode,
// cannot be changed this way.
int ptrace_setregs(task_struct *child, const u32 *data)
{
	if (!user_range_ok(data, GR_SLOTS * 8))
		return -EIO;
	ptregs *regs = task_user_frame(child);
	for (int i = 0; i < 32; i++)
		user_read_value(regs->regs[i], data + 2 * i);
	user_read_value(regs->lo, data + 2 * GR_LO);
	user_read_value(regs->hi, data + 2 * GR_HI);
	user_read_value(regs->cp0_epc, data + 2 * GR_EPC);
	return 0;
}

int ptrace_getfpregs(task_struct *child, u32 *data)
{
	if (!user_range_ok(data, FP_BLOCK))
		return -EIO;
	for (int i = 0; i < 32; i++) {
		u64 v = used_math(child) ? child->thread.fpu.fpr[i] : ~0ull;
		user_write_value((u32)v, data + 2 * i);
		user_write_value((u32)(v >> 32), data + 2 * i + 1);
	}
	// data counts 32-bit words, so the byte offsets are divided by 4: FCSR at 256 is word 64, just
	// after the 32 slots.
	user_write_value(child->thread.fpu.fcr31, data + FP_FCSR / 4);
	user_write_value(fir(), data + FP_FIR / 4);
	return 0;
}

int ptrace_setfpregs(task_struct *child, const u32 *data)
{
	if (!user_range_ok(data, FP_BLOCK))
		return -EIO;
	for (int i = 0; i < 32; i++) {
		u32 lo = 0, hi = 0;
		user_read_value(lo, data + 2 * i);
		user_read_value(hi, data + 2 * i + 1);
		// The cast must come before the shift, since a u32 cannot be shifted by 32. FIR, the
		// block's last word, is not read back.
		child->thread.fpu.fpr[i] = (u64)hi << 32 | lo;
	}
	user_read_value(child->thread.fpu.fcr31, data + FP_FCSR / 4);
	return 0;
}

namespace {

bool watch_usable(const void *buf)
{
	return cpu_data[0].watch_reg_use_cnt > 0 && user_range_ok(buf, sizeof(pt_watch_regs));
}

} // namespace

int ptrace_get_watch_regs(task_struct *child, void *addr)
{
	if (!watch_usable(addr))
		return -EIO;
	pt_watch_regs *w = static_cast<pt_watch_regs *>(addr);
	int n = cpu_data[0].watch_reg_use_cnt;
	user_write_value(0u, &w->style);
	user_write_value((u32)n, &w->num_valid);
	// All eight entries are written, those from n on as zero, so the tracer never takes old
	// contents of its buffer for registers.
	for (int i = 0; i < 8; i++) {
		bool on = i < n;
		user_write_value(on ? child->thread.watch.watchlo[i] : 0u, &w->watchlo[i]);
		// Bits 0 to 11 are reported, while ptrace_set_watch_regs accepts only bits 3 to 11.
		user_write_value(on ? child->thread.watch.watchhi[i] & 0xfff : 0, &w->watchhi[i]);
		user_write_value(on ? cpu_data[0].watch_reg_masks[i] : 0, &w->watch_masks[i]);
	}
	return 0;
}

int ptrace_set_watch_regs(task_struct *child, const void *addr)
{
	if (!watch_usable(addr))
		return -EIO;
	const pt_watch_regs *w = static_cast<const pt_watch_regs *>(addr);
	int n = cpu_data[0].watch_reg_use_cnt;
	// The pairs are collected here first, so a failed read or a refused value leaves the child's
	// registers untouched. The arrays hold four pairs, so watch_reg_use_cnt must not exceed 4.
	u32 lo[4];
	u16 hi[4];
	for (int i = 0; i < n; i++) {
		if (user_read_value(lo[i], &w->watchlo[i]) || user_read_value(hi[i], &w->watchhi[i]))
			return -EIO;
		// Bit 31 of an address marks the kernel's half of the address space, which a tracer may
		// not watch. In watchhi only mask bits 3 to 11 may be set: 0x0ff8 passes, 0x1000 does not.
		if ((lo[i] & 0x80000000u) || (hi[i] & ~0xff8u))
			return -EINVAL;
	}
	bool any = false;
	for (int i = 0; i < n; i++) {
		child->thread.watch.watchlo[i] = lo[i];
		child->thread.watch.watchhi[i] = hi[i];
		// The low three bits of watchlo enable the watch by access kind, so 0x00401003 counts as
		// armed and 0x00401000 does not.
		any |= lo[i] & 7;
	}
	// The flag follows the whole set: one armed pair sets it, and writing all pairs unarmed turns
	// watching off again.
	if (any)
		set_bit(TIF_LOAD_WATCH, &task_thread_info(child)->flags);
	else
		clear_bit(TIF_LOAD_WATCH, &task_thread_info(child)->flags);
	return 0;
}

// Only the flag is cleared; the watch values stay in the child's record.
void ptrace_disable(task_struct *child) { clear_bit(TIF_LOAD_WATCH, &task_thread_info(child)->flags); }

long arch_ptrace(task_struct *child, long request, unsigned long addr, unsigned long data)
{
	switch (request) {
	case PTRACE_PEEKUSR:
		return peekusr(child, addr, data);
	case PTRACE_POKEUSR:
		return pokeusr(child, addr, data);
	case PTRACE_GETREGS:
		return ptrace_getregs(child, (u32 *)data);
	case PTRACE_SETREGS:
		return ptrace_setregs(child, (const u32 *)data);
	case PTRACE_GETFPREGS:
		return ptrace_getfpregs(child, (u32 *)data);
	case PTRACE_SETFPREGS:
		return ptrace_setfpregs(child, (const u32 *)data);
	case PTRACE_GET_THREAD_AREA:
		return user_write_value((u32)task_thread_info(child)->tp_value, (u32 *)data);
	// The two watch requests pass their block in addr, whereas the register block requests above
	// use data.
	case 0xd0:
		return ptrace_get_watch_regs(child, (void *)addr);
	case 0xd1:
		return ptrace_set_watch_regs(child, (const void *)addr);
	default:
		// Requests that are not specific to this architecture go to the generic layer.
		return ptrace_request(child, request, addr, data);
	}
}
