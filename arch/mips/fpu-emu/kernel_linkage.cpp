/* The emulator's FP context: its start at a thread's first FP use, and its copies in signal contexts. */
#include <qarno/printk.h>
#include <qarno/uaccess.h>
#include <asm/traps.h>

void fpu_emulator_init_fpu()
{
	static bool first = true;
	if (first) {
		first = false;
		printk("Ordavex/MIPS FPU Emulator v1.5\n");
	}
	mips_fpu_struct *ctx = current_fpu_context();
	ctx->fcr31 = 0;
	/* A signalling NaN as a double and, in each half, as a single. */
	for (u64 &r : ctx->fpr)
		r = 0x7ff800007ff80000ull;
}

int fpu_emulator_save_context(u64 *fpregs, u32 *fcsr)
{
	const mips_fpu_struct *ctx = current_fpu_context();
	int err = 0;
	for (int i = 0; i < 32; i++)
		err |= user_write_value(ctx->fpr[i], &fpregs[i]);
	err |= user_write_value(ctx->fcr31, fcsr);
	return err;
}

int fpu_emulator_restore_context(const u64 *fpregs, const u32 *fcsr)
{
	mips_fpu_struct *ctx = current_fpu_context();
	int err = 0;
	for (int i = 0; i < 32; i++)
		err |= user_read_value(ctx->fpr[i], &fpregs[i]);
	err |= user_read_value(ctx->fcr31, fcsr);
	return err;
}
