/*
 * The DSP extension (revision 1) of the simulated 34K: accumulators 1-3 and
 * DSPControl. rddsp and wrdsp move only the fields their mask selects
 * (bit 0 pos, 1 scount, 2 c, 3 ouflag, 4 ccond, 5 EFI); the other bits of
 * DSPControl do not exist and read 0. Every access needs Status.MX: the
 * processor raises the DSP-disabled exception without it, which the
 * kernel never expects, so here the machine stops.
 */
#include "sim.h"
#include <asm/mipsregs.h>

namespace sim {

namespace {

constexpr u32 DSP_FIELD[6] = {
	0x0000003f, /* pos */
	0x00001f80, /* scount */
	0x00002000, /* c */
	0x00ff0000, /* ouflag */
	0x0f000000, /* ccond (4 bits in revision 1) */
	0x00004000, /* EFI */
};

constinit u32 acc[4][2]; /* [ac][hi]; ac 0 is Hi/Lo, not modelled here */
constinit u32 dspcontrol;

u32 field_bits(unsigned mask)
{
	u32 bits = 0;
	for (unsigned i = 0; i < 6; i++)
		if (mask & (1u << i))
			bits |= DSP_FIELD[i];
	return bits;
}

void check_usable(const char *what, unsigned value)
{
	if (!(sim_cp0_read(CP0_STATUS, 0) & ST0_MX))
		fatal(what, value);
}

void check_acc(unsigned ac)
{
	if (ac < 1 || ac > 3)
		fatal("DSP accumulator that is not modelled", ac);
}

} // namespace

void dsp_reset()
{
	for (auto &a : acc)
		a[0] = a[1] = 0;
	dspcontrol = 0;
}

} // namespace sim

using namespace sim;

extern "C" u32 sim_dsp_read_acc(unsigned ac, unsigned hi)
{
	check_acc(ac);
	check_usable("DSP accumulator read with Status.MX clear: ac", ac);
	return acc[ac][hi ? 1 : 0];
}

extern "C" void sim_dsp_write_acc(unsigned ac, unsigned hi, u32 value)
{
	check_acc(ac);
	check_usable("DSP accumulator write with Status.MX clear: ac", ac);
	acc[ac][hi ? 1 : 0] = value;
}

extern "C" u32 sim_dsp_rddsp(unsigned mask)
{
	check_usable("rddsp with Status.MX clear: mask", mask);
	return dspcontrol & field_bits(mask);
}

extern "C" void sim_dsp_wrdsp(u32 value, unsigned mask)
{
	check_usable("wrdsp with Status.MX clear: mask", mask);
	u32 bits = field_bits(mask);
	dspcontrol = (dspcontrol & ~bits) | (value & bits);
}
