/*
 * The frontend node's commands: the property cache and its property
 * lists, the legacy fixed records, delivery-system selection and the
 * start of a tune.
 */
#include "dvb_frontend_internal.h"
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/namei.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include <qarno/uaccess.h>

// Commands enter at dvb_frontend_ioctl, which holds the frontend semaphore while it dispatches
// either a property list or a fixed legacy record. Both forms put their tuning values into the one
// cache, fe->cache, and both kinds of tune end in dtv_set_frontend, which checks the cache,
// derives the retune settings and wakes the thread. The delivery system in the cache selects which
// legacy fields apply, so it has to be settled before a legacy record is copied in. That selection
// runs on the type numbers 1 to 4 given here, with 0 for a system without legacy type.
int dvbv3_type(u32 delivery_system)
{
	switch (delivery_system) {
	case SYS_DVBC_ANNEX_A:
	case SYS_DVBC_ANNEX_C:
		return 2;
	case SYS_DVBC_ANNEX_B:
	case SYS_ATSC:
	case SYS_ATSCMH:
		return 4;
	case SYS_DVBT:
	case SYS_ISDBT:
	case SYS_DTMB:
	case SYS_DVBT2:
		return 3;
	case SYS_DSS:
	case SYS_DVBS:
	case SYS_DVBS2:
	case SYS_ISDBS:
	case SYS_TURBO:
		return 1;
	default:
		return 0;
	}
}

// One system for each legacy type from 1 to 4, the same four that preferred_legacy_system returns.
// set_delivery_system leaves these alone on a legacy call and allows a substitute only for these.
static bool is_legacy_delivery_system(u32 s)
{
	return s == SYS_DVBT || s == SYS_DVBC_ANNEX_A || s == SYS_DVBS || s == SYS_ATSC;
}

static u32 preferred_legacy_system(int type)
{
	// Indexed directly by the result of dvbv3_type, so the order must follow its numbers and slot
	// 0 must stay as filler. There is no range check: the type has to be 0 to 4.
	static const u32 by_type[5] = { SYS_UNDEFINED, SYS_DVBS, SYS_DVBC_ANNEX_A, SYS_DVBT, SYS_ATSC };
	return by_type[type];
}

static bool is_satellite_or_cable_a_c(u32 s)
{
	return s == SYS_DVBS || s == SYS_DVBS2 || s == SYS_TURBO || s == SYS_DVBC_ANNEX_A || s == SYS_DVBC_ANNEX_C;
}

// Used after a full clear and also when ISDB-T stands in for another system. In the second case no
// memset has run, so the zeros are written out here.
static void isdbt_defaults(dtv_property_cache *c)
{
	c->isdbt_partial_reception = 0;
	c->isdbt_sb_mode = 0;
	c->isdbt_sb_subchannel = 0;
	c->isdbt_sb_segment_idx = 0;
	c->isdbt_sb_segment_count = 0;
	c->isdbt_layer_enabled = 0;
	for (dtv_isdbt_layer &l : c->layer) {
		l.fec = 9;
		l.modulation = 6;
		l.segment_count = 0;
		l.interleaving = 0;
	}
}

// The delivery system survives the memset because the defaults below depend on it. Everything else
// is lost, statistics included. Selecting another system later does not rerun these defaults:
// modulation and rolloff stay as the old system left them until the next clear.
int dvb_frontend_clear_cache(dvb_frontend *fe)
{
	dtv_property_cache *c = &fe->cache;
	u32 delsys = c->delivery_system;
	memset(c, 0, sizeof(*c));
	c->delivery_system = delsys;
	c->state = DTV_CLEAR;
	c->transmission_mode = 2;
	c->bandwidth_hz = 0;
	c->guard_interval = 4;
	c->hierarchy = 4;
	c->symbol_rate = 0;
	c->code_rate_HP = 9;
	c->code_rate_LP = 9;
	c->fec_inner = 9;
	c->rolloff = 3;
	c->voltage = SEC_VOLTAGE_OFF;
	c->sectone = 1;
	c->pilot = 2;
	isdbt_defaults(c);
	c->stream_id = 0xffffffff;
	c->lna = 0xffffffff;
	// Has to come after the general defaults, since the satellite systems replace the rolloff of 3
	// with 0.
	switch (c->delivery_system) {
	case SYS_DVBS:
	case SYS_DVBS2:
	case SYS_TURBO:
		c->modulation = 0;
		c->rolloff = 0;
		break;
	case SYS_ATSC:
		c->modulation = 7;
		break;
	default:
		c->modulation = 6;
		break;
	}
	return 0;
}

// The index is the legacy bandwidth code and the entry its width in Hz; both directions of the
// conversion use it. Code 4 gives 5000000, and 5000000 gives 4 again.
static const u32 bandwidth_codes[7] = { 8000000, 7000000, 6000000, 0, 5000000, 10000000, 1712000 };

static u32 bandwidth_code(u32 hz)
{
	for (u32 i = 0; i < 7; i++)
		if (bandwidth_codes[i] == hz)
			return i;
	// A width that is not in the table gets the same code as 0 Hz, so it cannot be recovered from
	// the legacy record.
	return 3;
}

static void no_legacy_message(const char *func, u32 delsys)
{
	printk(KERN_ERR "%s: doesn't know how to handle a DVBv3 call to delivery system %i\n", func, delsys);
}

/* A legacy tune record into the cache: -EINVAL for a system without legacy type. */
static int dtv_property_cache_sync(dvb_frontend *fe, const dvb_frontend_parameters *p)
{
	dtv_property_cache *c = &fe->cache;
	// These two are stored before the type is known, so they stay changed even when the call ends
	// in -EINVAL.
	c->frequency = p->frequency;
	c->inversion = p->inversion;
	switch (dvbv3_type(c->delivery_system)) {
	case 1:
		c->symbol_rate = p->u.qpsk.symbol_rate;
		c->fec_inner = p->u.qpsk.fec_inner;
		break;
	case 2:
		c->symbol_rate = p->u.qam.symbol_rate;
		c->fec_inner = p->u.qam.fec_inner;
		c->modulation = p->u.qam.modulation;
		break;
	case 3:
		// The code comes from the caller, so it is held to the seven table entries. A larger one
		// leaves the previous bandwidth in place.
		if (p->u.ofdm.bandwidth < 7)
			c->bandwidth_hz = bandwidth_codes[p->u.ofdm.bandwidth];
		c->code_rate_HP = p->u.ofdm.code_rate_HP;
		c->code_rate_LP = p->u.ofdm.code_rate_LP;
		c->modulation = p->u.ofdm.constellation;
		c->transmission_mode = p->u.ofdm.transmission_mode;
		c->guard_interval = p->u.ofdm.guard_interval;
		c->hierarchy = p->u.ofdm.hierarchy_information;
		break;
	case 4:
		c->modulation = p->u.vsb.modulation;
		// The modulation picks the system here: 7 or 8 means SYS_ATSC, anything else
		// SYS_DVBC_ANNEX_B. This can replace the system set_delivery_system has just chosen; only
		// SYS_ATSCMH is kept.
		if (c->delivery_system != SYS_ATSCMH)
			c->delivery_system = (c->modulation == 7 || c->modulation == 8) ? SYS_ATSC : SYS_DVBC_ANNEX_B;
		break;
	default:
		no_legacy_message("dtv_property_cache_sync", c->delivery_system);
		return -EINVAL;
	}
	return 0;
}

int dtv_property_legacy_params_sync(dvb_frontend *fe, dvb_frontend_parameters *p)
{
	const dtv_property_cache *c = &fe->cache;
	p->frequency = c->frequency;
	p->inversion = c->inversion;
	// Only the union member of the current type is written; a reader of the record must know the
	// type to pick the right one.
	switch (dvbv3_type(c->delivery_system)) {
	case 1:
		p->u.qpsk.symbol_rate = c->symbol_rate;
		p->u.qpsk.fec_inner = c->fec_inner;
		break;
	case 2:
		p->u.qam.symbol_rate = c->symbol_rate;
		p->u.qam.fec_inner = c->fec_inner;
		p->u.qam.modulation = c->modulation;
		break;
	case 3:
		p->u.ofdm.bandwidth = bandwidth_code(c->bandwidth_hz);
		p->u.ofdm.code_rate_HP = c->code_rate_HP;
		p->u.ofdm.code_rate_LP = c->code_rate_LP;
		p->u.ofdm.constellation = c->modulation;
		p->u.ofdm.transmission_mode = c->transmission_mode;
		p->u.ofdm.guard_interval = c->guard_interval;
		p->u.ofdm.hierarchy_information = c->hierarchy;
		break;
	case 4:
		p->u.vsb.modulation = c->modulation;
		break;
	default:
		no_legacy_message("dtv_property_legacy_params_sync", c->delivery_system);
		return -EINVAL;
	}
	return 0;
}

// Combines the limits of the demodulator and the tuner into the range both accept: the larger
// minimum and the smaller maximum. A maximum of 0 means not given, so the other one is taken; with
// 0 and 862000000 a plain minimum would yield 0 and lose the real limit.
static void dvb_frontend_get_frequency_limits(dvb_frontend *fe, u32 *freq_min, u32 *freq_max)
{
	*freq_min = max(fe->ops.info.frequency_min, fe->ops.tuner_ops.info.frequency_min);
	if (fe->ops.info.frequency_max == 0)
		*freq_max = fe->ops.tuner_ops.info.frequency_max;
	else if (fe->ops.tuner_ops.info.frequency_max == 0)
		*freq_max = fe->ops.info.frequency_max;
	else
		*freq_max = min(fe->ops.info.frequency_max, fe->ops.tuner_ops.info.frequency_max);
	// Only a warning: the end that is 0 is then not checked by dvb_frontend_check_parameters.
	if (*freq_min == 0 || *freq_max == 0)
		printk(KERN_WARNING "DVB: adapter %i frontend %u frequency limits undefined - fix the driver\n",
		       fe->dvb->num, fe->id);
}

// Reads the cache and changes nothing, so a tune can be refused before any thread state is
// touched. A limit of 0 switches off the check at its end of the range.
static int dvb_frontend_check_parameters(dvb_frontend *fe)
{
	dtv_property_cache *c = &fe->cache;
	u32 freq_min, freq_max;
	dvb_frontend_get_frequency_limits(fe, &freq_min, &freq_max);
	if ((freq_min && c->frequency < freq_min) || (freq_max && c->frequency > freq_max)) {
		printk(KERN_WARNING "DVB: adapter %i frontend %i frequency %u out of range (%u..%u)\n", fe->dvb->num,
		       fe->id, c->frequency, freq_min, freq_max);
		return -EINVAL;
	}
	// For other systems the symbol rate is not looked at, so a value left in the cache cannot
	// block their tune.
	if (is_satellite_or_cable_a_c(c->delivery_system)) {
		u32 smin = fe->ops.info.symbol_rate_min, smax = fe->ops.info.symbol_rate_max;
		if ((smin && c->symbol_rate < smin) || (smax && c->symbol_rate > smax)) {
			printk(KERN_WARNING "DVB: adapter %i frontend %i symbol rate %u out of range (%u..%u)\n",
			       fe->dvb->num, fe->id, c->symbol_rate, smin, smax);
			return -EINVAL;
		}
	}
	return 0;
}

static int dtv_set_frontend(dvb_frontend *fe)
{
	dvb_frontend_private *fepriv = fe->frontend_priv;
	dtv_property_cache *c = &fe->cache;
	// Comes first so that a refused tune leaves the thread state and the event queue as they were.
	// The cache already holds the new values by then.
	if (dvb_frontend_check_parameters(fe) < 0)
		return -EINVAL;
	// Taken before the changes below, so the record shows the inversion and bandwidth as
	// requested, not the derived ones. A failure is no obstacle: a system without legacy type
	// still tunes, with only frequency and inversion updated here.
	dtv_property_legacy_params_sync(fe, &fepriv->parameters_out);
	u32 rolloff = 0;
	switch (c->delivery_system) {
	case SYS_ATSC:
	case SYS_DVBC_ANNEX_B:
		c->bandwidth_hz = 6000000;
		break;
	case SYS_DVBC_ANNEX_A:
		rolloff = 115;
		break;
	case SYS_DVBC_ANNEX_C:
		rolloff = 113;
		break;
	default:
		break;
	}
	// The rolloff is in percent: 6900000 symbols at 115 give 7935000 Hz. The product needs 64
	// bits, as it would overflow 32 bits from about 37.3 million symbols.
	if (rolloff)
		c->bandwidth_hz = (u32)((u64)c->symbol_rate * rolloff / 100);
	if (dvb_force_auto_inversion)
		c->inversion = INVERSION_AUTO;
	// Only an LP rate of 0 is replaced, by the same 9 that a clear sets; another value from the
	// caller stands.
	if (c->hierarchy == 0 && c->code_rate_LP == 0)
		c->code_rate_LP = 9;
	dvb_frontend_tune_settings fetunesettings{};
	// The driver's settings count only if its callback returns 0; otherwise the defaults in the
	// else branch apply.
	if (fe->ops.get_tune_settings && fe->ops.get_tune_settings(fe, &fetunesettings) == 0) {
		// Milliseconds to jiffies, multiplying before dividing: 50 ms at HZ 250 gives 12, whereas
		// HZ / 1000 first would give 0.
		fepriv->min_delay = (int)(fetunesettings.min_delay_ms * HZ / 1000);
		fepriv->max_drift = fetunesettings.max_drift;
		fepriv->step_size = fetunesettings.step_size;
	} else {
		fepriv->min_delay = (int)(HZ / 20);
		switch (c->delivery_system) {
		case SYS_DVBS:
		case SYS_DVBS2:
		case SYS_ISDBS:
		case SYS_TURBO:
		case SYS_DVBC_ANNEX_A:
		case SYS_DVBC_ANNEX_C:
			// Step and drift scale with the symbol rate: 27500000 gives a step of 1718 and a drift
			// of 13750.
			fepriv->step_size = (int)(c->symbol_rate / 16000);
			fepriv->max_drift = (int)(c->symbol_rate / 2000);
			break;
		case SYS_DVBT:
		case SYS_DVBT2:
		case SYS_ISDBT:
		case SYS_DTMB:
			// Here they follow the driver's frequency step instead: 62500 gives a step of 125000
			// and a drift limit of 125001, just above one step.
			fepriv->step_size = (int)(fe->ops.info.frequency_stepsize * 2);
			fepriv->max_drift = fepriv->step_size + 1;
			break;
		default:
			fepriv->step_size = 0;
			fepriv->max_drift = 0;
			break;
		}
	}
	// Applied last so that it wins over both the driver's delay and the default. Zero or a
	// negative value leaves them alone.
	if (dvb_override_tune_delay > 0)
		fepriv->min_delay = (int)((unsigned long)dvb_override_tune_delay * HZ / 1000);
	// Set before the wakeup below, so the thread finds the request when it runs. Until the state
	// moves on, FE_READ_STATUS answers 0 without asking the driver.
	fepriv->state = FESTATE_RETUNE;
	fepriv->algo_status |= DVBFE_ALGO_SEARCH_AGAIN;
	mutex_lock(&fepriv->events.mtx);
	// Moving the reader up to the writer empties the queue, so events of the previous tune are not
	// taken for results of this one. The event with status 0 is added only afterwards, or it would
	// be dropped too.
	fepriv->events.eventr = fepriv->events.eventw;
	mutex_unlock(&fepriv->events.mtx);
	dvb_frontend_add_event(fe, 0);
	dvb_frontend_wakeup(fe);
	fepriv->status = 0;
	return 0;
}

// The driver's list ends at the first zero entry or at MAX_DELSYS, so a full table needs no
// terminator and SYS_UNDEFINED is never found.
static bool driver_lists(const dvb_frontend *fe, u32 sys)
{
	for (int i = 0; i < MAX_DELSYS && fe->ops.delsys[i]; i++)
		if (fe->ops.delsys[i] == sys)
			return true;
	return false;
}

static void emulate_isdbt(dtv_property_cache *c)
{
	// A bandwidth the caller has already set is kept; only an unset one becomes 6 MHz.
	if (c->bandwidth_hz == 0)
		c->bandwidth_hz = 6000000;
	isdbt_defaults(c);
}

/* desired 0: a legacy call. */
static int set_delivery_system(dvb_frontend *fe, u32 desired_system)
{
	dtv_property_cache *c = &fe->cache;
	// With nothing selected yet, the driver's first system is the starting point for the choices
	// below.
	if (c->delivery_system == SYS_UNDEFINED)
		c->delivery_system = fe->ops.delsys[0];
	if (desired_system == SYS_UNDEFINED) {
		// A legacy caller can only describe the four legacy systems. A cache on SYS_DVBS2 has type
		// 1 and so moves to SYS_DVBS if the driver lists it.
		if (is_legacy_delivery_system(c->delivery_system))
			return 0;
		int type = dvbv3_type(c->delivery_system);
		if (!type)
			return -EINVAL;
		u32 want = preferred_legacy_system(type);
		// Without a listed match this still returns 0, but with the system undefined; the legacy
		// tune is then refused by dtv_property_cache_sync. The next call starts again from the
		// driver's first system.
		c->delivery_system = driver_lists(fe, want) ? want : SYS_UNDEFINED;
		return 0;
	}
	if (driver_lists(fe, desired_system)) {
		c->delivery_system = desired_system;
		return 0;
	}
	// Only a legacy system may be replaced by a relative. SYS_DVBT2 on a driver that does not list
	// it is an error, not a reason to pick another.
	if (!is_legacy_delivery_system(desired_system))
		return -EINVAL;
	int type = dvbv3_type(desired_system);
	u32 chosen = SYS_UNDEFINED;
	// The loop does not stop at a match, so the last one in the driver's list wins: SYS_DVBT asked
	// of a list with SYS_DVBT2 and then SYS_ISDBT gives SYS_ISDBT.
	for (int i = 0; i < MAX_DELSYS && fe->ops.delsys[i]; i++)
		if (dvbv3_type(fe->ops.delsys[i]) == type && !is_legacy_delivery_system(fe->ops.delsys[i]))
			chosen = fe->ops.delsys[i];
	if (chosen == SYS_UNDEFINED)
		return -EINVAL;
	c->delivery_system = chosen;
	// The caller described another system and set no ISDB-T values, so they are filled with
	// defaults.
	if (type == 3 && chosen == SYS_ISDBT)
		emulate_isdbt(c);
	return 0;
}

static int dvb_frontend_ioctl_legacy(file *f, unsigned cmd, void *parg);

/* The 8-bit cache fields and the u32 ones a property number names, or null. */
static u32 *cache_u32(dtv_property_cache *c, u32 cmd)
{
	// The pointer serves both reading and writing, so a case added here makes the property
	// settable as well as readable.
	switch (cmd) {
	case DTV_FREQUENCY: return &c->frequency;
	case DTV_MODULATION: return &c->modulation;
	case DTV_BANDWIDTH_HZ: return &c->bandwidth_hz;
	case DTV_INVERSION: return &c->inversion;
	case DTV_SYMBOL_RATE: return &c->symbol_rate;
	case DTV_INNER_FEC: return &c->fec_inner;
	case DTV_PILOT: return &c->pilot;
	case DTV_ROLLOFF: return &c->rolloff;
	case DTV_ISDBT_SB_SEGMENT_IDX: return &c->isdbt_sb_segment_idx;
	case DTV_ISDBT_SB_SEGMENT_COUNT: return &c->isdbt_sb_segment_count;
	case DTV_CODE_RATE_HP: return &c->code_rate_HP;
	case DTV_CODE_RATE_LP: return &c->code_rate_LP;
	case DTV_GUARD_INTERVAL: return &c->guard_interval;
	case DTV_TRANSMISSION_MODE: return &c->transmission_mode;
	case DTV_HIERARCHY: return &c->hierarchy;
	case DTV_STREAM_ID:
	case DTV_ISDBS_TS_ID_LEGACY: return &c->stream_id;
	case DTV_INTERLEAVING: return &c->interleaving;
	default: break;
	}
	// Each layer has four consecutive property numbers, so the quotient is the layer and the
	// remainder the field: offset 5 is layer 1, field 1, its modulation. Fields 2 and 3 are bytes
	// and are found by cache_u8.
	if (cmd >= DTV_ISDBT_LAYERA_FEC && cmd <= DTV_ISDBT_LAYERC_TIME_INTERLEAVING) {
		dtv_isdbt_layer *l = &c->layer[(cmd - DTV_ISDBT_LAYERA_FEC) / 4];
		switch ((cmd - DTV_ISDBT_LAYERA_FEC) % 4) {
		case 0: return &l->fec;
		case 1: return &l->modulation;
		default: return nullptr;
		}
	}
	return nullptr;
}

static u8 *cache_u8(dtv_property_cache *c, u32 cmd)
{
	switch (cmd) {
	case DTV_ISDBT_PARTIAL_RECEPTION: return &c->isdbt_partial_reception;
	case DTV_ISDBT_SOUND_BROADCASTING: return &c->isdbt_sb_mode;
	case DTV_ISDBT_SB_SUBCHANNEL_ID: return &c->isdbt_sb_subchannel;
	case DTV_ISDBT_LAYER_ENABLED: return &c->isdbt_layer_enabled;
	default: break;
	}
	if (cmd >= DTV_ISDBT_LAYERA_FEC && cmd <= DTV_ISDBT_LAYERC_TIME_INTERLEAVING) {
		dtv_isdbt_layer *l = &c->layer[(cmd - DTV_ISDBT_LAYERA_FEC) / 4];
		switch ((cmd - DTV_ISDBT_LAYERA_FEC) % 4) {
		case 2: return &l->segment_count;
		case 3: return &l->interleaving;
		default: return nullptr;
		}
	}
	// The whole range can be read through this pointer; dtv_property_process_set narrows what may
	// be written.
	if (cmd >= DTV_ATSCMH_FIC_VER && cmd <= DTV_ATSCMH_SCCC_CODE_MODE_D)
		return &c->atscmh[cmd - DTV_ATSCMH_FIC_VER];
	return nullptr;
}

static int dtv_property_process_get(dvb_frontend *fe, const dtv_property_cache *cc, dtv_property *tvp)
{
	// The lookup helpers return writable pointers because the set path shares them; here they are
	// only read through.
	dtv_property_cache *c = const_cast<dtv_property_cache *>(cc);
	if (u32 *v = cache_u32(c, tvp->cmd)) {
		tvp->u.data = *v;
	} else if (u8 *b = cache_u8(c, tvp->cmd)) {
		tvp->u.data = *b;
	} else {
		switch (tvp->cmd) {
		case DTV_ENUM_DELSYS: {
			u32 n = 0;
			while (n < MAX_DELSYS && fe->ops.delsys[n]) {
				tvp->u.buffer.data[n] = fe->ops.delsys[n];
				n++;
			}
			// The list is returned without a terminator, so the length is what bounds it.
			tvp->u.buffer.len = n;
			break;
		}
		case DTV_VOLTAGE: tvp->u.data = c->voltage; break;
		case DTV_TONE: tvp->u.data = c->sectone; break;
		case DTV_DELIVERY_SYSTEM: tvp->u.data = c->delivery_system; break;
		case DTV_API_VERSION: tvp->u.data = DVB_API_VERSION_CODE; break;
		case DTV_LNA: tvp->u.data = c->lna; break;
		default:
			if (tvp->cmd >= DTV_STAT_SIGNAL_STRENGTH && tvp->cmd <= DTV_STAT_TOTAL_BLOCK_COUNT) {
				tvp->u.st = c->stats[tvp->cmd - DTV_STAT_SIGNAL_STRENGTH];
				break;
			}
			return -EINVAL;
		}
	}
	// The driver is asked last and may replace the value filled in from the cache. A property
	// unknown here has already failed with -EINVAL and never reaches it.
	if (fe->ops.get_property) {
		int r = fe->ops.get_property(fe, tvp);
		if (r < 0)
			return r;
	}
	return 0;
}

static int dtv_property_process_set(dvb_frontend *fe, dtv_property *tvp, file *f)
{
	dtv_property_cache *c = &fe->cache;
	// The driver is asked first and can veto: on a negative result the cache keeps its old value.
	if (fe->ops.set_property) {
		int r = fe->ops.set_property(fe, tvp);
		if (r < 0)
			return r;
	}
	u32 cmd = tvp->cmd;
	// Of the ATSC-MH bytes only these two can be set. The others are readable, but a write falls
	// through to -EINVAL.
	bool settable_u8 = cache_u8(c, cmd) &&
			   (cmd < DTV_ATSCMH_FIC_VER || cmd == DTV_ATSCMH_PARADE_ID || cmd == DTV_ATSCMH_RS_FRAME_ENSEMBLE);
	if (u32 *v = cache_u32(c, cmd)) {
		*v = tvp->u.data;
		return 0;
	}
	// Only the low eight bits are kept, so 256 is stored as 0.
	if (settable_u8) {
		*cache_u8(c, cmd) = (u8)tvp->u.data;
		return 0;
	}
	switch (cmd) {
	case DTV_CLEAR:
		return dvb_frontend_clear_cache(fe);
	// Tunes with what the cache holds at this moment, so in a property list it has to follow the
	// values it depends on.
	case DTV_TUNE:
		c->state = DTV_TUNE;
		return dtv_set_frontend(fe);
	case DTV_VOLTAGE:
		// Cached before the hardware is asked, so the value stays even if the legacy command
		// fails. That command takes the number in the pointer argument itself.
		c->voltage = tvp->u.data;
		return dvb_frontend_ioctl_legacy(f, FE_SET_VOLTAGE, (void *)(unsigned long)c->voltage);
	case DTV_TONE:
		c->sectone = tvp->u.data;
		return dvb_frontend_ioctl_legacy(f, FE_SET_TONE, (void *)(unsigned long)c->sectone);
	case DTV_DELIVERY_SYSTEM:
		return set_delivery_system(fe, tvp->u.data);
	case DTV_LNA:
		// The driver callback receives only the frontend and must find the value in the cache, so
		// the store comes first.
		c->lna = tvp->u.data;
		return fe->ops.set_lna ? fe->ops.set_lna(fe) : 0;
	default:
		return -EINVAL;
	}
}

static int dvb_frontend_ioctl_properties(file *f, unsigned cmd, void *parg)
{
	dvb_device *dvbdev = static_cast<dvb_device *>(f->private_data);
	dvb_frontend *fe = static_cast<dvb_frontend *>(dvbdev->priv);
	dvb_frontend_private *fepriv = fe->frontend_priv;
	dtv_properties *tvps = static_cast<dtv_properties *>(parg);
	// The bound keeps the size computation and the allocation small, whatever count the caller
	// passes.
	if (tvps->num == 0 || tvps->num > DTV_IOCTL_MAX_MSGS)
		return -EINVAL;
	size_t size = tvps->num * sizeof(dtv_property);
	dtv_property *tvp = static_cast<dtv_property *>(kmalloc(size, GFP_KERNEL));
	if (!tvp)
		return -ENOMEM;
	void *user = (void *)(unsigned long)tvps->props;
	int err = 0;
	if (user_read_block(tvp, user, size)) {
		kfree(tvp);
		return -EFAULT;
	}
	if (cmd == FE_SET_PROPERTY) {
		// Entries take effect in order and the first error ends the list; those before it stay
		// applied.
		for (u32 i = 0; i < tvps->num; i++) {
			err = dtv_property_process_set(fe, &tvp[i], f);
			if (err < 0)
				break;
			tvp[i].result = err;
		}
	} else {
		// Once a tune has been requested, the driver refreshes the cache with its current
		// parameters. An idle frontend reports the cache as it stands.
		if (fepriv->state != FESTATE_IDLE && fe->ops.get_frontend) {
			err = fe->ops.get_frontend(fe);
			if (err < 0) {
				kfree(tvp);
				return err;
			}
		}
		// A copy, so that the properties of one list are answered from the same state even if a
		// driver callback changes the cache in between.
		dtv_property_cache getp = fe->cache;
		for (u32 i = 0; i < tvps->num && err >= 0; i++) {
			err = dtv_property_process_get(fe, &getp, &tvp[i]);
			if (err >= 0)
				tvp[i].result = err;
		}
		// Written back only when the whole list succeeded: a single unknown property leaves the
		// caller's records untouched.
		if (err >= 0 && user_write_block(user, tvp, size))
			err = -EFAULT;
	}
	kfree(tvp);
	return err < 0 ? err : 0;
}

static int get_event(dvb_frontend *fe, dvb_frontend_event *event, unsigned flags)
{
	dvb_frontend_private *fepriv = fe->frontend_priv;
	dvb_fe_events *events = &fepriv->events;
	// Reported once and ahead of the queued events, which stay in place; the next call goes on
	// with them.
	if (events->overflow) {
		events->overflow = 0;
		return -EOVERFLOW;
	}
	if (events->eventw == events->eventr) {
		if (flags & O_NONBLOCK)
			return -EWOULDBLOCK;
		// Other commands need this semaphore, so holding it while asleep would block them,
		// including the tune this reader may be waiting for.
		up(&fepriv->sem);
		DEFINE_WAIT(wait);
		int ret = 0;
		for (;;) {
			// Joining the wait queue comes before the test. The other way round, an event arriving
			// between test and schedule would wake nobody.
			prepare_to_wait(&events->wait_queue, &wait, TASK_INTERRUPTIBLE);
			if (events->eventw != events->eventr)
				break;
			if (signal_pending(current)) {
				ret = -ERESTARTSYS;
				break;
			}
			schedule();
		}
		finish_wait(&events->wait_queue, &wait);
		/* The command gives the semaphore back whatever we return: hold it again even when cut short. */
		if (ret < 0 || down_interruptible(&fepriv->sem)) {
			down(&fepriv->sem);
			return -ERESTARTSYS;
		}
	}
	mutex_lock(&events->mtx);
	*event = events->events[events->eventr];
	// The queue is a ring, and equal indices mean it is empty.
	events->eventr = (events->eventr + 1) % MAX_EVENT;
	mutex_unlock(&events->mtx);
	return 0;
}

/* Nine bits on the supply voltage, 8 ms each after a 32 ms start. */
static int send_legacy_switch(dvb_frontend *fe, unsigned long swcmd)
{
	// The shift puts a 0 start bit below the eight data bits, which go out lowest first: 0x05
	// becomes 0x0a and is sent as 0,1,0,1,0,0,0,0,0.
	unsigned long cmd = swcmd << 1;
	timeval nexttime, tv[10];
	// Matches the 18 V set before the loop, so the start bit always causes a switch to 13 V.
	bool last = true;
	if (dvb_frontend_debug)
		printk("%s switch command: 0x%04lx\n", "dvb_frontend_ioctl_legacy", cmd);
	do_gettimeofday(&nexttime);
	if (dvb_frontend_debug)
		tv[0] = nexttime;
	fe->ops.set_voltage(fe, SEC_VOLTAGE_18);
	dvb_frontend_sleep_until(&nexttime, 32000);
	for (int i = 0; i < 9; i++) {
		// Times are only recorded here and printed after the last bit, as printing inside the loop
		// would disturb the 8 ms spacing.
		if (dvb_frontend_debug)
			do_gettimeofday(&tv[i + 1]);
		bool bit = cmd & 1;
		if (bit != last) {
			fe->ops.set_voltage(fe, bit ? SEC_VOLTAGE_18 : SEC_VOLTAGE_13);
			last = bit;
		}
		cmd >>= 1;
		if (i != 8)
			dvb_frontend_sleep_until(&nexttime, 8000);
	}
	if (dvb_frontend_debug) {
		printk("%s(%d): switch delay (should be 32k followed by all 8k\n", "dvb_frontend_ioctl_legacy",
		       fe->dvb->num);
		for (int i = 1; i < 10; i++)
			printk("%d: %d\n", i, timeval_usec_diff(tv[i - 1], tv[i]));
	}
	return 0;
}

/* After a satellite command: the thread waits for the next tune. */
static void diseqc_done(dvb_frontend_private *fepriv)
{
	fepriv->state = FESTATE_DISEQC;
	fepriv->status = 0;
}

// Runs with the semaphore already held, both from dvb_frontend_ioctl and from the property path
// for voltage and tone, so it must not take it again.
static int dvb_frontend_ioctl_legacy(file *f, unsigned cmd, void *parg)
{
	dvb_device *dvbdev = static_cast<dvb_device *>(f->private_data);
	dvb_frontend *fe = static_cast<dvb_frontend *>(dvbdev->priv);
	dvb_frontend_private *fepriv = fe->frontend_priv;
	dtv_property_cache *c = &fe->cache;
	unsigned long arg = (unsigned long)parg;
	// Stands as the answer when the driver lacks the callback or the command is unknown.
	int err = -EOPNOTSUPP;
	switch (cmd) {
	case FE_GET_INFO: {
		dvb_frontend_info *info = static_cast<dvb_frontend_info *>(parg);
		*info = fe->ops.info;
		// The record is a copy, so the combined limits and the added capability do not alter the
		// driver's own data.
		dvb_frontend_get_frequency_limits(fe, &info->frequency_min, &info->frequency_max);
		switch (dvbv3_type(c->delivery_system)) {
		// The numbers reported to the caller are one lower than those of dvbv3_type.
		case 1: info->type = 0; break;
		case 2: info->type = 1; break;
		case 3: info->type = 2; break;
		case 4: info->type = 3; break;
		default:
			no_legacy_message("dvb_frontend_ioctl_legacy", c->delivery_system);
			info->type = 2;
			break;
		}
		info->caps |= FE_CAN_INVERSION_AUTO;
		err = 0;
		break;
	}
	case FE_READ_STATUS: {
		u32 *status = static_cast<u32 *>(parg);
		if (fepriv->state == FESTATE_RETUNE || fepriv->state == FESTATE_ERROR) {
			*status = 0;
			err = 0;
			break;
		}
		if (fe->ops.read_status)
			err = fe->ops.read_status(fe, status);
		break;
	}
	case FE_READ_BER:
		// A driver without the callback gives -EOPNOTSUPP; one that has it gives -EAGAIN as long
		// as no thread runs.
		if (fe->ops.read_ber)
			err = fepriv->thread ? fe->ops.read_ber(fe, static_cast<u32 *>(parg)) : -EAGAIN;
		break;
	case FE_READ_SIGNAL_STRENGTH:
		if (fe->ops.read_signal_strength)
			err = fepriv->thread ? fe->ops.read_signal_strength(fe, static_cast<u16 *>(parg)) : -EAGAIN;
		break;
	case FE_READ_SNR:
		if (fe->ops.read_snr)
			err = fepriv->thread ? fe->ops.read_snr(fe, static_cast<u16 *>(parg)) : -EAGAIN;
		break;
	case FE_READ_UNCORRECTED_BLOCKS:
		if (fe->ops.read_ucblocks)
			err = fepriv->thread ? fe->ops.read_ucblocks(fe, static_cast<u32 *>(parg)) : -EAGAIN;
		break;
	case FE_DISEQC_RESET_OVERLOAD:
		if (fe->ops.diseqc_reset_overload) {
			err = fe->ops.diseqc_reset_overload(fe);
			// The state changes even if the driver reported an error, as with the other satellite
			// commands below.
			diseqc_done(fepriv);
		}
		break;
	case FE_DISEQC_SEND_MASTER_CMD:
		if (fe->ops.diseqc_send_master_cmd) {
			dvb_diseqc_master_cmd *mc = static_cast<dvb_diseqc_master_cmd *>(parg);
			/* The length comes from the caller: a driver would read past the record's six bytes. */
			if (mc->msg_len > sizeof(mc->msg)) {
				err = -EINVAL;
				break;
			}
			err = fe->ops.diseqc_send_master_cmd(fe, mc);
			diseqc_done(fepriv);
		}
		break;
	case FE_DISEQC_SEND_BURST:
		if (fe->ops.diseqc_send_burst) {
			err = fe->ops.diseqc_send_burst(fe, (u32)arg);
			diseqc_done(fepriv);
		}
		break;
	case FE_SET_TONE:
		if (fe->ops.set_tone) {
			err = fe->ops.set_tone(fe, (u32)arg);
			fepriv->tone = (int)arg;
			diseqc_done(fepriv);
		}
		break;
	case FE_SET_VOLTAGE:
		if (fe->ops.set_voltage) {
			err = fe->ops.set_voltage(fe, (u32)arg);
			fepriv->voltage = (int)arg;
			diseqc_done(fepriv);
		}
		break;
	case FE_DISEQC_RECV_SLAVE_REPLY:
		if (fe->ops.diseqc_recv_slave_reply)
			err = fe->ops.diseqc_recv_slave_reply(fe, static_cast<dvb_diseqc_slave_reply *>(parg));
		break;
	case FE_ENABLE_HIGH_LNB_VOLTAGE:
		if (fe->ops.enable_high_lnb_voltage)
			err = fe->ops.enable_high_lnb_voltage(fe, (long)arg);
		break;
	case FE_DISHNETWORK_SEND_LEGACY_CMD:
		if (fe->ops.dishnetwork_send_legacy_command) {
			err = fe->ops.dishnetwork_send_legacy_command(fe, arg);
			diseqc_done(fepriv);
		} else if (fe->ops.set_voltage) {
			// Without a driver routine the command is keyed on the supply voltage. Only the low
			// eight bits are passed, as the sender has room for a start bit and eight more.
			err = send_legacy_switch(fe, arg & 0xff);
			diseqc_done(fepriv);
		}
		break;
	case FE_SET_FRONTEND:
		// The order matters: the system decides how the record is read, and the tune works from
		// the cache that the record fills.
		err = set_delivery_system(fe, SYS_UNDEFINED);
		if (err)
			break;
		err = dtv_property_cache_sync(fe, static_cast<dvb_frontend_parameters *>(parg));
		if (err)
			break;
		err = dtv_set_frontend(fe);
		break;
	case FE_GET_EVENT:
		err = get_event(fe, static_cast<dvb_frontend_event *>(parg), f->f_flags);
		break;
	case FE_GET_FRONTEND:
		if (fe->ops.get_frontend) {
			err = fe->ops.get_frontend(fe);
			/* A system without legacy type fills frequency and inversion only, and says so. */
			if (err >= 0) {
				dtv_property_legacy_params_sync(fe, static_cast<dvb_frontend_parameters *>(parg));
				err = 0;
			}
		} else {
			err = 0;
		}
		break;
	case FE_SET_FRONTEND_TUNE_MODE:
		fepriv->tune_mode_flags = arg;
		err = 0;
		break;
	default:
		break;
	}
	return err;
}

int dvb_frontend_ioctl(file *f, unsigned cmd, void *parg)
{
	dvb_device *dvbdev = static_cast<dvb_device *>(f->private_data);
	dvb_frontend *fe = static_cast<dvb_frontend *>(dvbdev->priv);
	dvb_frontend_private *fepriv = fe->frontend_priv;
	if (down_interruptible(&fepriv->sem))
		return -ERESTARTSYS;
	int err;
	// Tested only once the semaphore is held, so a removal that happened while this call waited is
	// noticed.
	if (fepriv->exit != 0) {
		err = -ENODEV;
	} else if ((f->f_flags & O_ACCMODE) == O_RDONLY &&
		   (dvb_ioc_dir(cmd) != DVB_IOC_READ || cmd == FE_GET_EVENT || cmd == FE_DISEQC_RECV_SLAVE_REPLY)) {
		err = -EPERM;
	} else if (cmd == FE_SET_PROPERTY || cmd == FE_GET_PROPERTY) {
		err = dvb_frontend_ioctl_properties(f, cmd, parg);
	} else {
		// Clears a DTV_CLEAR or DTV_TUNE left by an earlier property list, marking that the last
		// command was a legacy one.
		fe->cache.state = 0;
		err = dvb_frontend_ioctl_legacy(f, cmd, parg);
	}
	// Each branch ends here with the semaphore held; get_event, which releases it to wait, takes
	// it again before returning.
	up(&fepriv->sem);
	return err;
}
