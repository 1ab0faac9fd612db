/*
 * A DVB-T/T2/C/S/S2 demodulator's description and its fixed signal
 * figures, shared by the test image's frontend model
 * (tests/drivers/media/dvb-core/frontend_model.h) and the receiver module
 * ext_dvb, which is built against the module kit: this file includes
 * nothing else.
 */
#pragma once

#include <qarno/dvb_frontend.h>
#include <qarno/string.h>

namespace fefig {

inline int read_ber(dvb_frontend *, u32 *ber) { return *ber = 12, 0; }
inline int read_signal_strength(dvb_frontend *, u16 *s) { return *s = 0xc000, 0; }
inline int read_snr(dvb_frontend *, u16 *snr) { return *snr = 0x0123, 0; }
inline int read_ucblocks(dvb_frontend *, u32 *ucb) { return *ucb = 7, 0; }

/* The statistics properties: strength in 0.001 dBm, CNR in 0.001 dB, bit and block counts. */
inline int get_property(dvb_frontend *, dtv_property *tvp)
{
	if (tvp->cmd < DTV_STAT_SIGNAL_STRENGTH || tvp->cmd > DTV_STAT_TOTAL_BLOCK_COUNT)
		return 0;
	static const s64 values[8] = { -45000, 28500, 3, 1000000, 0, 1000000, 7, 100000 };
	static const u8 scales[8] = { 1, 1, 3, 4, 3, 4, 3, 4 };
	u32 i = tvp->cmd - DTV_STAT_SIGNAL_STRENGTH;
	tvp->u.st.len = 1;
	tvp->u.st.stat[0].scale = scales[i];
	tvp->u.st.stat[0].svalue = values[i];
	return 0;
}

/*
 * The info (47 MHz to 2.15 GHz in 62.5 kHz steps, 1 to 45 Msymbols/s, FEC
 * 1/2 and automatic, recovery), the delivery systems up to the first 0,
 * and the figures above.
 */
inline void describe(dvb_frontend_ops &o, const char *name, const u8 *delsys)
{
	strlcpy(o.info.name, name, sizeof(o.info.name));
	o.info.frequency_min = 47000000;
	o.info.frequency_max = 2150000000u;
	o.info.frequency_stepsize = 62500;
	o.info.symbol_rate_min = 1000000;
	o.info.symbol_rate_max = 45000000;
	o.info.caps = 0x40000000 | 0x2 | 0x200;
	for (int i = 0; i < MAX_DELSYS && delsys[i]; i++)
		o.delsys[i] = delsys[i];
	o.read_ber = read_ber;
	o.read_signal_strength = read_signal_strength;
	o.read_snr = read_snr;
	o.read_ucblocks = read_ucblocks;
	o.get_property = get_property;
}

} // namespace fefig
