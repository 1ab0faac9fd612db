/*
 * A frontend model for the DVB tests: a DVB-T/T2/C/S/S2 demodulator that
 * reports lock after a set number of status polls once it was first tuned,
 * with fixed signal figures and statistics, recording what the core asked
 * of it.
 */
#pragma once

#include <qarno/dvb_frontend.h>
#include <qarno/string.h>
#include "tests/emul/driver_modules/frontend_figures.h"

namespace fet {

struct model {
	dvb_frontend fe;
	int polls_to_lock;
	int polls;
	int inits, sleeps, set_frontends;
	u32 tuned[32];            /* frequencies of the set_frontend calls */
	u32 inversions[32];       /* and their inversions */
	int set_frontend_result;
	u32 forced_status;        /* a status to report instead of the lock model; all ones for none */
};

inline model *of(dvb_frontend *fe) { return reinterpret_cast<model *>(fe); }

inline int m_init(dvb_frontend *fe) { return of(fe)->inits++, 0; }
inline int m_sleep(dvb_frontend *fe) { return of(fe)->sleeps++, 0; }
inline int m_set_frontend(dvb_frontend *fe)
{
	model *m = of(fe);
	if (m->set_frontends < 32)
		m->tuned[m->set_frontends] = fe->cache.frequency, m->inversions[m->set_frontends] = fe->cache.inversion;
	m->set_frontends++;
	return m->set_frontend_result;
}
inline int m_get_frontend(dvb_frontend *) { return 0; }
inline int m_read_status(dvb_frontend *fe, u32 *status)
{
	model *m = of(fe);
	if (m->forced_status != 0xffffffff) {
		*status = m->forced_status;
		return 0;
	}
	m->polls++;
	*status = m->set_frontends && m->polls >= m->polls_to_lock ? 0x1f : (m->set_frontends ? 0x03 : 0);
	return 0;
}
inline int m_algo(dvb_frontend *) { return DVBFE_ALGO_SW; }
inline int m_set_voltage(dvb_frontend *, u32) { return 0; }
inline int m_set_tone(dvb_frontend *, u32) { return 0; }

/* Fills the model; delsys ends at the first 0. */
inline void init(model *m, const u8 *delsys, const char *name = "Qarno DVB-T/C/S model")
{
	memset(m, 0, sizeof(*m));
	m->polls_to_lock = 3;
	m->forced_status = 0xffffffff;
	dvb_frontend_ops &o = m->fe.ops;
	fefig::describe(o, name, delsys);
	o.init = m_init;
	o.sleep = m_sleep;
	o.set_frontend = m_set_frontend;
	o.get_frontend = m_get_frontend;
	o.get_frontend_algo = m_algo;
	o.read_status = m_read_status;
	o.set_voltage = m_set_voltage;
	o.set_tone = m_set_tone;
}

} // namespace fet
