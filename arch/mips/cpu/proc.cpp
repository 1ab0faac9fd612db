/*
 * /proc/cpuinfo: one record, the one processor. The file itself belongs
 * to /proc; these are its sequence operations.
 */
#include <qarno/kernel.h>
#include <qarno/seq_file.h>
#include <asm/board.h>
#include <asm/cpu-info.h>

/* Virtual-coherency exceptions taken (data, instruction); counted by their handlers. */
unsigned int vced_count, vcei_count;

namespace {

// The seq_file layer passes in the pointer c_start returned, so subtracting cpu_data gives the
// processor's index, which also selects its entry in __cpu_name.
int show_cpuinfo(seq_file *m, void *v)
{
	const cpuinfo_mips *c = static_cast<const cpuinfo_mips *>(v);
	unsigned long n = (unsigned long)(c - cpu_data);
	u32 version = c->processor_id;
	u32 fp_vers = c->fpu_id;
	char fmt[64];

	if (n == 0)
		seq_printf(m, "system type\t\t: %s\n", get_system_type());
	seq_printf(m, "processor\t\t: %ld\n", (long)n);
	// The line is formatted twice. Here %% becomes a plain % and the FPU part is pasted in as
	// text, so its %d conversions survive for the next call. Without an FPU the next call's last
	// two arguments have no conversion and are ignored.
	snprintf(fmt, sizeof(fmt), "cpu model\t\t: %%s V%%d.%%d%s\n",
		 (c->options & MIPS_CPU_FPU) ? "  FPU V%d.%d" : "");
	// Each revision is two four-bit fields: a low byte of 0x2a prints as V2.10.
	seq_printf(m, fmt, __cpu_name[n], (version >> 4) & 0x0f, version & 0x0f, (fp_vers >> 4) & 0x0f,
		   fp_vers & 0x0f);
	// The two divisions give a whole part and two truncated decimals: 99840 prints as 199.68, from
	// 99840 / 500 = 199 and 19968 % 100 = 68.
	seq_printf(m, "BogoMIPS\t\t: %u.%02u\n", (unsigned)(c->udelay_val / 500),
		   (unsigned)((c->udelay_val / 5) % 100));
	seq_printf(m, "cpu MHz\t\t\t: %lu.%03lu\n", brcm_adj_cpu_khz / 1000, brcm_adj_cpu_khz % 1000);
	seq_printf(m, "wait instruction\t: %s\n", cpu_wait_chosen != WAIT_NONE ? "yes" : "no");
	seq_printf(m, "microsecond timers\t: %s\n", (c->options & MIPS_CPU_COUNTER) ? "yes" : "no");
	seq_printf(m, "tlb_entries\t\t: %d\n", (int)c->tlbsize);
	seq_printf(m, "extra interrupt vector\t: %s\n", (c->options & MIPS_CPU_DIVEC) ? "yes" : "no");
	// With watch registers the line is left open here, and the block below ends it after the mask
	// list.
	seq_printf(m, "hardware watchpoint\t: %s", c->watch_reg_count > 0 ? "yes, " : "no\n");
	if (c->watch_reg_count > 0) {
		seq_printf(m, "count: %d, address/irw mask: [", c->watch_reg_count);
		/* Only the usable pairs were probed; the rest have no mask to show. */
		int shown = c->watch_reg_count < NUM_WATCH_REGS ? c->watch_reg_count : NUM_WATCH_REGS;
		for (int i = 0; i < shown; i++)
			seq_printf(m, "%s0x%04x", i ? ", " : "", c->watch_reg_masks[i]);
		seq_printf(m, "]\n");
	}
	seq_printf(m, "isa\t\t\t:");
	static const char *const isa_names[] = { " mips1", " mips2", " mips3", " mips4", " mips5" };
	for (unsigned i = 0; i < ARRAY_SIZE(isa_names); i++)
		if (c->isa_level & (1u << i))
			seq_printf(m, "%s", isa_names[i]);
	// These two names are printed without a test, unlike the older levels above.
	seq_printf(m, "%s", " mips32r1");
	seq_printf(m, "%s", " mips32r2");
	seq_printf(m, "\n");

	seq_printf(m, "ASEs implemented\t:");
	static const struct {
		u32 bit;
		const char *name;
	} ases[] = {
		{ MIPS_ASE_MIPS16, " mips16" }, { MIPS_ASE_MDMX, " mdmx" },
		{ MIPS_ASE_MIPS3D, " mips3d" }, { MIPS_ASE_SMARTMIPS, " smartmips" },
		{ MIPS_ASE_DSP, " dsp" },       { MIPS_ASE_DSP2P, " dsp2" },
		{ MIPS_ASE_MIPSMT, " mt" },
	};
	for (const auto &a : ases)
		if (c->ases & a.bit)
			seq_printf(m, "%s", a.name);
	if (c->options & MIPS_CPU_MICROMIPS)
		seq_printf(m, "%s", " micromips");
	if (c->ases & MIPS_ASE_VZ)
		seq_printf(m, "%s", " vz");
	seq_printf(m, "\n");

	seq_printf(m, "shadow register sets\t: %d\n", c->srsets);
	int kscratch = 0;
	// Each step clears the lowest set bit, so the loop runs once per register: 0x0c becomes 0x08,
	// then 0, and counts 2.
	for (u32 mask = c->kscratch_mask; mask; mask &= mask - 1)
		kscratch++;
	seq_printf(m, "kscratch registers\t: %d\n", kscratch);
	seq_printf(m, "core\t\t\t: %d\n", c->core);

	// Formatted twice as well: %%c is kept for the letter passed below, and the count is printed
	// only where its %u was pasted in.
	snprintf(fmt, sizeof(fmt), "VCE%%c exceptions\t\t: %s\n",
		 (c->options & MIPS_CPU_VCE) ? "%u" : "not available");
	seq_printf(m, fmt, 'D', vced_count);
	seq_printf(m, fmt, 'I', vcei_count);
	seq_printf(m, "\n");
	return 0;
}

// Position 0 is the only record; a null return at any other position ends the sequence.
void *c_start(seq_file *, loff_t *pos) { return *pos == 0 ? &cpu_data[0] : nullptr; }

void *c_next(seq_file *m, void *, loff_t *pos)
{
	// The position must move before c_start looks at it, or the same record would be returned
	// again without end.
	++*pos;
	return c_start(m, pos);
}

// c_start takes no lock or reference, so there is nothing to release.
void c_stop(seq_file *, void *) {}

} // namespace

const seq_operations cpuinfo_op = {
	.start = c_start,
	.stop = c_stop,
	.next = c_next,
	.show = show_cpuinfo,
};
