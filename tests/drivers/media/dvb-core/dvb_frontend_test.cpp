/*
 * The frontend core with a model demodulator: the thread only for
 * writers, tuning to lock through the events, the zigzag's candidates,
 * the event ring's overflow, property lists and their errors, delivery
 * system selection and the legacy records.
 */
#include <qarno/dvb_frontend.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include "drivers/media/dvb-core/dvb_frontend_internal.h"
#include "tests/drivers/char/chardev_fixture.h"
#include "tests/drivers/media/dvb-core/frontend_model.h"
#include "tests/drivers/media/dvb-core/receiver_fixture.h"
#include "tests/kernel/sleep_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"

using namespace chardevt;

namespace {

// The list ends at the 0, so DTV_ENUM_DELSYS answers with five entries. SYS_DVBT must stay first:
// the type in FE_GET_INFO and the system found after a DTV_CLEAR are both expected to be DVB-T.
const u8 terrestrial_cable_sat[] = { SYS_DVBT, SYS_DVBT2, SYS_DVBC_ANNEX_A, SYS_DVBS, SYS_DVBS2, 0 };

fet::model m;
// One entry more than the 64 a list may hold, so that the refused count of 65 still describes real
// memory.
dtv_property props[65];

// Registers the shared model m on a receiver of its own for one test. The nodes and the receiver
// are members, so they are built before the registration and destroyed only after the destructor's
// body has unregistered the frontend. As m is shared, two benches must not exist at once.
struct bench {
	nodes n;
	rxt::receiver rx;
	explicit bench(const u8 *delsys = terrestrial_cable_sat)
	{
		fet::init(&m, delsys);
		KT_EXPECT_EQ(dvb_register_frontend(&rx.adap, &m.fe), 0);
	}
	/* Files still open when a test stops early are closed here: unregistration waits for them. */
	file *files[8] = {};
	// Files go first, since unregistration sleeps until they are closed. The result is not checked
	// because a test may have unregistered the frontend itself, which leaves frontend_priv null.
	~bench()
	{
		for (file *&f : files)
			if (f)
				chardevt::close(f);
		dvb_unregister_frontend(&m.fe);
	}
	// Read from the model at each call and not kept, since unregistration clears the pointer.
	// After that neither this nor the open helpers below may be used.
	dvb_frontend_private *fepriv() { return m.fe.frontend_priv; }
	// For opens that are expected to fail and for files the test closes itself with
	// chardevt::close; the destructor knows nothing of them.
	file *open_untracked(unsigned flags) { return n.open(DVB_MAJOR, (unsigned)fepriv()->dvbdev->minor, flags); }
	// Remembers the file in the first free slot for the destructor. An error pointer is returned
	// but takes no slot, and with all eight slots in use the file would come back untracked.
	file *open(unsigned flags)
	{
		file *f = open_untracked(flags);
		for (file *&slot : files)
			if (!slot && !IS_ERR(f)) {
				slot = f;
				break;
			}
		return f;
	}
	// The slot is emptied before the file is closed, otherwise the destructor would close it a
	// second time.
	void close(file *f)
	{
		for (file *&slot : files)
			if (slot == f)
				slot = nullptr;
		chardevt::close(f);
	}
};

// Calls the handler directly. The argument is a pointer for most commands, but the satellite ones
// take a plain number in its place.
long ioctl(file *f, unsigned cmd, const void *arg) { return f->f_op->unlocked_ioctl(f, cmd, (unsigned long)arg); }

long set_props(file *f, u32 n)
{
	// The address of props is narrowed to 32 bits here, so the array has to lie where no higher
	// bits are lost. The count is passed on as given, which lets a test send a wrong one.
	dtv_properties l = { n, (u32)(unsigned long)props };
	return ioctl(f, FE_SET_PROPERTY, &l);
}
long get_props(file *f, u32 n)
{
	dtv_properties l = { n, (u32)(unsigned long)props };
	return ioctl(f, FE_GET_PROPERTY, &l);
}
void prop(int i, u32 cmd, u32 data = 0)
{
	// The whole entry is wiped, not just the data, because an earlier get may have left a buffer
	// or statistics in the same union.
	memset(&props[i], 0, sizeof(props[i]));
	props[i].cmd = cmd;
	props[i].u.data = data;
}

} // namespace

// Readers may share the frontend and leave it idle; the first writer starts the thread, and a
// second writer gets -EBUSY while the first is open.
KTEST(dvb_frontend, a_read_only_open_starts_no_thread_and_one_writer_at_a_time)
{
	bench b;
	file *r1 = b.open(O_RDONLY), *r2 = b.open(O_RDONLY);
	KT_ASSERT_FALSE(IS_ERR(r1));
	KT_ASSERT_FALSE(IS_ERR(r2));
	KT_EXPECT_NULL(b.fepriv()->thread);
	file *w = b.open(O_RDWR);
	KT_ASSERT_FALSE(IS_ERR(w));
	KT_EXPECT_NOT_NULL(b.fepriv()->thread);
	KT_EXPECT_EQ(open_error(b.open_untracked(O_RDWR)), -EBUSY);
	/* Read-only: status and info yes; events and tuning no. */
	u32 status = 1;
	KT_EXPECT_EQ(ioctl(r1, FE_READ_STATUS, &status), 0);
	static dvb_frontend_info info;
	KT_EXPECT_EQ(ioctl(r1, FE_GET_INFO, &info), 0);
	KT_EXPECT_STREQ(info.name, "Qarno DVB-T/C/S model");
	KT_EXPECT_EQ(info.type, 2u); /* DVB-T first: OFDM */
	dvb_frontend_event ev;
	KT_EXPECT_EQ(ioctl(r1, FE_GET_EVENT, &ev), -EPERM);
	prop(0, DTV_TUNE);
	KT_EXPECT_EQ(set_props(r1, 1), -EPERM);
	b.close(r1);
	b.close(r2);
	b.close(w);
}

KTEST(dvb_frontend, a_tune_locks_through_the_thread_and_the_figures_are_read)
{
	bench b;
	file *w = b.open(O_RDWR);
	KT_ASSERT_FALSE(IS_ERR(w));
	prop(0, DTV_DELIVERY_SYSTEM, SYS_DVBT);
	prop(1, DTV_FREQUENCY, 506000000);
	prop(2, DTV_BANDWIDTH_HZ, 8000000);
	prop(3, DTV_TUNE);
	// The entries are worked through in order, so DTV_TUNE comes last, after the values it is to
	// use.
	KT_ASSERT_EQ(set_props(w, 4), 0);
	u32 status = 1;
	KT_EXPECT_EQ(ioctl(w, FE_READ_STATUS, &status), 0);
	KT_EXPECT_EQ(status, 0u); /* the thread has not run since the request */
	dvb_frontend_event ev;
	// The request itself queues this event, with status 0 and the requested parameters. The legacy
	// bandwidth value 0 stands for 8 MHz, matching the 8000000 Hz set above.
	KT_ASSERT_EQ(ioctl(w, FE_GET_EVENT, &ev), 0);
	KT_EXPECT_EQ(ev.status, 0u);
	KT_EXPECT_EQ(ev.parameters.frequency, 506000000u);
	KT_EXPECT_EQ(ev.parameters.u.ofdm.bandwidth, 0u);
	/* Polled, so that a model that never locks fails the test instead of hanging it. */
	w->f_flags |= O_NONBLOCK;
	// The frontend thread gets to run only when this one sleeps with interrupts on. The loop
	// allows it 200 waits of 10 ms, about two seconds of virtual time.
	local_irq_enable();
	u32 last = 0;
	for (int i = 0; i < 200 && !(last & FE_HAS_LOCK); i++) {
		if (ioctl(w, FE_GET_EVENT, &ev) == 0)
			last = ev.status;
		else
			msleep(10);
	}
	local_irq_disable();
	// All five status bits, signal, carrier, Viterbi, sync and lock: 1 + 2 + 4 + 8 + 16 = 0x1f.
	KT_EXPECT_EQ(last, 0x1fu);
	// The first try is made at the requested frequency itself, without any zigzag offset.
	KT_EXPECT_EQ(m.tuned[0], 506000000u);
	KT_EXPECT_EQ(ioctl(w, FE_READ_STATUS, &status), 0);
	KT_EXPECT_EQ(status, 0x1fu);
	u16 strength = 0, snr = 0;
	u32 ber = 0, ucb = 0;
	KT_EXPECT_EQ(ioctl(w, FE_READ_SIGNAL_STRENGTH, &strength), 0);
	KT_EXPECT_EQ(ioctl(w, FE_READ_SNR, &snr), 0);
	KT_EXPECT_EQ(ioctl(w, FE_READ_BER, &ber), 0);
	KT_EXPECT_EQ(ioctl(w, FE_READ_UNCORRECTED_BLOCKS, &ucb), 0);
	KT_EXPECT_EQ(strength, 0xc000);
	KT_EXPECT_EQ(snr, 0x0123);
	KT_EXPECT_EQ(ber, 12u);
	KT_EXPECT_EQ(ucb, 7u);
	prop(0, DTV_STAT_SIGNAL_STRENGTH);
	prop(1, DTV_STAT_TOTAL_BLOCK_COUNT);
	KT_ASSERT_EQ(get_props(w, 2), 0);
	KT_EXPECT_EQ(props[0].u.st.len, 1);
	// A strength is a signed level and is read through svalue, whereas the block counter below is
	// read through uvalue.
	KT_EXPECT_EQ(props[0].u.st.stat[0].svalue, -45000);
	KT_EXPECT_EQ(props[1].u.st.stat[0].uvalue, 100000u);
	b.close(w);
	/* The last writer gone: the thread powers the frontend down at its next wake-up. */
	int sleeps = m.sleeps;
	local_irq_enable();
	for (int i = 0; i < 100 && b.fepriv()->thread; i++)
		msleep(10);
	local_irq_disable();
	KT_EXPECT_NULL(b.fepriv()->thread);
	KT_EXPECT_EQ(m.sleeps, sleeps + 1);
}

// No file is opened, so no thread runs and each call below is one step of the search, made on
// state set by hand.
KTEST(dvb_frontend, the_zigzag_tries_each_side_then_turns_slow)
{
	bench b;
	dvb_frontend_private *p = b.fepriv();
	m.forced_status = 0; /* never locks */
	m.fe.cache.frequency = 1000000;
	m.fe.cache.inversion = INVERSION_OFF;
	p->step_size = 100;
	p->max_drift = 250;
	p->min_delay = 50;
	p->state = FESTATE_RETUNE;
	// The offsets tried are 0, +100, -100, +200 and -200. The next would be 300, beyond the drift
	// limit of 250, so the sixth call tunes nothing and turns the state to slow.
	for (int i = 0; i < 6; i++)
		dvb_frontend_swzigzag(&m.fe);
	KT_ASSERT_EQ(m.set_frontends, 5);
	const u32 want[5] = { 1000000, 1000100, 999900, 1000200, 999800 };
	KT_EXPECT_MEMEQ(m.tuned, want, sizeof(want));
	KT_EXPECT_EQ(p->state, FESTATE_TUNING_SLOW);
	// The offset is applied only for the driver's call; the cache has the requested frequency
	// again afterwards.
	KT_EXPECT_EQ(m.fe.cache.frequency, 1000000u);
	/* With step size 0 only the requested frequency is ever tried, in both inversions. */
	m.set_frontends = 0;
	m.fe.cache.inversion = INVERSION_AUTO;
	// Without this capability the driver cannot find the inversion itself, so the core has to try
	// both values in turn.
	m.fe.ops.info.caps &= ~FE_CAN_INVERSION_AUTO;
	p->step_size = 0;
	p->max_drift = 0;
	p->state = FESTATE_RETUNE;
	for (int i = 0; i < 4; i++)
		dvb_frontend_swzigzag(&m.fe);
	KT_EXPECT_EQ(m.set_frontends, 4);
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(m.tuned[i], 1000000u);
	// Two passes of two tries: the second pass begins with the inversion the first one ended on,
	// hence ON twice in a row.
	const u32 inversions[4] = { INVERSION_OFF, INVERSION_ON, INVERSION_ON, INVERSION_OFF };
	KT_EXPECT_MEMEQ(m.inversions, inversions, sizeof(inversions));
}

// Events are added directly, each with its number as status, so that the ones lost can be told
// from the ones kept. O_NONBLOCK makes the emptied ring answer -EAGAIN where a blocking file would
// sleep.
KTEST(dvb_frontend, nine_events_unread_keep_seven_and_overflow_once)
{
	bench b;
	file *w = b.open(O_RDWR | O_NONBLOCK);
	KT_ASSERT_FALSE(IS_ERR(w));
	for (u32 i = 1; i <= 9; i++)
		dvb_frontend_add_event(&m.fe, i);
	dvb_frontend_event ev;
	// The overflow is reported once, in place of an event, and reading then goes on with the
	// oldest event kept. Of 1 to 9 the first two are gone and 3 to 9 remain.
	KT_EXPECT_EQ(ioctl(w, FE_GET_EVENT, &ev), -EOVERFLOW);
	u32 got[8] = {};
	int n = 0;
	// The bound is one above the seven expected, so a ring that gave too many would show as n = 8
	// without overrunning got.
	while (n < 8 && ioctl(w, FE_GET_EVENT, &ev) == 0)
		got[n++] = ev.status;
	KT_EXPECT_EQ(n, 7);
	const u32 want[7] = { 3, 4, 5, 6, 7, 8, 9 };
	KT_EXPECT_MEMEQ(got, want, sizeof(want));
	KT_EXPECT_EQ(ioctl(w, FE_GET_EVENT, &ev), -EAGAIN);
	b.close(w);
}

// What a one-entry list with this command returns when set to 5 and when read.
struct prop_case {
	u32 cmd;
	long set_result;  /* setting 5 */
	long get_result;
};
// Three kinds of property: set and read, such as DTV_FREQUENCY; read only, such as
// DTV_API_VERSION; and refused both ways, such as DTV_DISEQC_MASTER.
const prop_case prop_cases[] = {
	{ DTV_UNDEFINED, -EINVAL, -EINVAL }, { DTV_FREQUENCY, 0, 0 },         { DTV_DISEQC_MASTER, -EINVAL, -EINVAL },
	{ DTV_FE_CAPABILITY, -EINVAL, -EINVAL }, { DTV_API_VERSION, -EINVAL, 0 }, { DTV_ENUM_DELSYS, -EINVAL, 0 },
	{ DTV_ATSCMH_PARADE_ID, 0, 0 },      { DTV_ATSCMH_FIC_VER, -EINVAL, 0 }, { DTV_STAT_SIGNAL_STRENGTH, -EINVAL, 0 },
	{ 70, -EINVAL, -EINVAL },            { DTV_TUNE + 0, -EINVAL + 0, -EINVAL },
};

// Covers the list's length limits, the access each command allows, and values that go into the
// cache and come back without a tune.
KTEST(dvb_frontend, property_lists_and_the_numbers_each_accepts)
{
	bench b;
	file *w = b.open(O_RDWR | O_NONBLOCK);
	KT_ASSERT_FALSE(IS_ERR(w));
	prop(0, DTV_API_VERSION);
	// Both sides of the permitted range, 1 to 64, are refused; the full 64 is accepted below.
	KT_EXPECT_EQ(get_props(w, 0), -EINVAL);
	KT_EXPECT_EQ(get_props(w, 65), -EINVAL);
	for (int i = 0; i < 64; i++)
		prop(i, DTV_API_VERSION);
	KT_ASSERT_EQ(get_props(w, 64), 0);
	// Version 5.10, with the major number in the high byte. The last entry is looked at to show
	// that the whole list was answered.
	KT_EXPECT_EQ(props[63].u.data, 0x050au);
	prop(0, DTV_ENUM_DELSYS);
	KT_ASSERT_EQ(get_props(w, 1), 0);
	KT_EXPECT_EQ(props[0].u.buffer.len, 5u);
	KT_EXPECT_MEMEQ(props[0].u.buffer.data, terrestrial_cable_sat, 5);
	for (const prop_case &c : prop_cases) {
		if (c.cmd == DTV_TUNE)
			continue; /* tuning works; a get of it does not */
		prop(0, c.cmd, 5);
		KT_EXPECT_EQ(set_props(w, 1), c.set_result);
		// Built again because the set left 5 in the entry; the get must start from a clean one.
		prop(0, c.cmd);
		KT_EXPECT_EQ(get_props(w, 1), c.get_result);
	}
	prop(0, DTV_TUNE);
	KT_EXPECT_EQ(get_props(w, 1), -EINVAL);
	prop(0, DTV_FREQUENCY, 474000000);
	prop(1, DTV_MODULATION, 3);
	KT_ASSERT_EQ(set_props(w, 2), 0);
	// Asked for in the opposite order to the set, so each answer has to land in the entry that
	// asked for it.
	prop(0, DTV_MODULATION);
	prop(1, DTV_FREQUENCY);
	KT_ASSERT_EQ(get_props(w, 2), 0);
	KT_EXPECT_EQ(props[0].u.data, 3u);
	KT_EXPECT_EQ(props[1].u.data, 474000000u);
	/* A clear keeps the system and sets the defaults back. */
	prop(0, DTV_CLEAR);
	KT_ASSERT_EQ(set_props(w, 1), 0);
	prop(0, DTV_FREQUENCY);
	prop(1, DTV_STREAM_ID);
	prop(2, DTV_DELIVERY_SYSTEM);
	prop(3, DTV_INNER_FEC);
	KT_ASSERT_EQ(get_props(w, 4), 0);
	KT_EXPECT_EQ(props[0].u.data, 0u);
	// All bits set means that no stream is filtered out; 0 would name a real stream.
	KT_EXPECT_EQ(props[1].u.data, 0xffffffffu);
	KT_EXPECT_EQ(props[2].u.data, (u32)SYS_DVBT);
	// FEC_AUTO in the public enumeration.
	KT_EXPECT_EQ(props[3].u.data, 9u);
	b.close(w);
}

KTEST(dvb_frontend, annex_a_bandwidth_and_out_of_range_tunes)
{
	bench b;
	file *w = b.open(O_RDWR | O_NONBLOCK);
	KT_ASSERT_FALSE(IS_ERR(w));
	prop(0, DTV_DELIVERY_SYSTEM, SYS_DVBC_ANNEX_A);
	prop(1, DTV_FREQUENCY, 346000000);
	prop(2, DTV_SYMBOL_RATE, 6900000);
	prop(3, DTV_TUNE);
	KT_ASSERT_EQ(set_props(w, 4), 0);
	prop(0, DTV_BANDWIDTH_HZ);
	KT_ASSERT_EQ(get_props(w, 1), 0);
	// The bandwidth follows from the symbol rate and annex A's roll-off of 0.15: 6900000 * 1.15 =
	// 7935000.
	KT_EXPECT_EQ(props[0].u.data, 7935000u);
	u64 mark = ring_mark();
	prop(0, DTV_FREQUENCY, 3000000000u);
	prop(1, DTV_TUNE);
	KT_EXPECT_EQ(set_props(w, 2), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "frequency 3000000000 out of range (47000000..2150000000)"));
	// A valid frequency is put back first, so that the second refusal can only come from the
	// symbol rate.
	prop(0, DTV_FREQUENCY, 346000000);
	prop(1, DTV_SYMBOL_RATE, 50000000);
	prop(2, DTV_TUNE);
	KT_EXPECT_EQ(set_props(w, 3), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "symbol rate 50000000 out of range (1000000..45000000)"));
	b.close(w);
}

// The legacy record cannot name a delivery system. With DVB-S2 selected, the tune falls back to
// DVB-S, the satellite system that the old interface knows.
KTEST(dvb_frontend, a_legacy_tune_picks_the_legacy_system_of_the_type)
{
	bench b;
	file *w = b.open(O_RDWR | O_NONBLOCK);
	KT_ASSERT_FALSE(IS_ERR(w));
	prop(0, DTV_DELIVERY_SYSTEM, SYS_DVBS2);
	KT_ASSERT_EQ(set_props(w, 1), 0);
	dvb_frontend_parameters p{};
	p.frequency = 1200000000;
	p.u.qpsk.symbol_rate = 27500000;
	p.u.qpsk.fec_inner = 3;
	KT_ASSERT_EQ(ioctl(w, FE_SET_FRONTEND, &p), 0);
	KT_EXPECT_EQ(m.fe.cache.delivery_system, (u32)SYS_DVBS);
	KT_EXPECT_EQ(m.fe.cache.symbol_rate, 27500000u);
	dvb_frontend_parameters got{};
	KT_EXPECT_EQ(ioctl(w, FE_GET_FRONTEND, &got), 0);
	KT_EXPECT_EQ(got.u.qpsk.symbol_rate, 27500000u);
	// A command number the core does not handle is refused, even for a writer.
	KT_EXPECT_EQ(ioctl(w, 0x20006f99, nullptr), -EOPNOTSUPP);
	b.close(w);
}

KTEST(dvb_frontend, without_dvbs_in_the_list_a_legacy_tune_fails_naming_system_0)
{
	const u8 s2_only[] = { SYS_DVBS2, 0 };
	bench b(s2_only);
	file *w = b.open(O_RDWR | O_NONBLOCK);
	KT_ASSERT_FALSE(IS_ERR(w));
	u64 mark = ring_mark();
	dvb_frontend_parameters p{};
	p.frequency = 1200000;
	// A legacy satellite tune needs SYS_DVBS itself, and a list with only SYS_DVBS2 does not
	// satisfy it.
	KT_EXPECT_EQ(ioctl(w, FE_SET_FRONTEND, &p), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "dtv_property_cache_sync: doesn't know how to handle a DVBv3 call to delivery system 0"));
	b.close(w);
}

KTEST(dvb_frontend, a_legacy_read_of_a_system_without_legacy_type_gives_frequency_and_inversion)
{
	const u8 dab_only[] = { SYS_DAB, 0 };
	bench b(dab_only);
	file *w = b.open(O_RDWR | O_NONBLOCK);
	KT_ASSERT_FALSE(IS_ERR(w));
	prop(0, DTV_FREQUENCY, 227360000);
	KT_ASSERT_EQ(set_props(w, 1), 0);
	u64 mark = ring_mark();
	dvb_frontend_parameters got{};
	// The read still succeeds. Only the system-specific part of the record cannot be filled in,
	// which the log line reports; 15 is the value of SYS_DAB.
	KT_EXPECT_EQ(ioctl(w, FE_GET_FRONTEND, &got), 0);
	KT_EXPECT_EQ(got.frequency, 227360000u);
	KT_EXPECT_TRUE(ring_logged_since(mark, "dtv_property_legacy_params_sync: doesn't know how to handle a DVBv3 call to delivery system 15"));
	b.close(w);
}

KTEST(dvb_frontend, dvbt_on_an_isdbt_only_driver_selects_isdbt_with_its_defaults)
{
	const u8 isdbt_only[] = { SYS_ISDBT, 0 };
	bench b(isdbt_only);
	file *w = b.open(O_RDWR | O_NONBLOCK);
	KT_ASSERT_FALSE(IS_ERR(w));
	// The driver lacks DVB-T, but the request is accepted and turned into the terrestrial system
	// it does have. The read below shows ISDB-T with its 6 MHz default, not DVB-T.
	prop(0, DTV_DELIVERY_SYSTEM, SYS_DVBT);
	KT_ASSERT_EQ(set_props(w, 1), 0);
	prop(0, DTV_DELIVERY_SYSTEM);
	prop(1, DTV_BANDWIDTH_HZ);
	prop(2, DTV_ISDBT_LAYERA_FEC);
	KT_ASSERT_EQ(get_props(w, 3), 0);
	KT_EXPECT_EQ(props[0].u.data, (u32)SYS_ISDBT);
	KT_EXPECT_EQ(props[1].u.data, 6000000u);
	KT_EXPECT_EQ(props[2].u.data, 9u);
	// No such replacement is made for DVB-S2, so the request is refused.
	prop(0, DTV_DELIVERY_SYSTEM, SYS_DVBS2);
	KT_EXPECT_EQ(set_props(w, 1), -EINVAL);
	b.close(w);
}

namespace {

// Gives the unregistration the signature that sleept::spawn takes.
long unregister(void *fe) { return dvb_unregister_frontend(static_cast<dvb_frontend *>(fe)); }

/* Lets virtual time pass, interrupts on, until done() or a second has gone. */
template <typename F> void wait_until(F done)
{
	// Callers enter with interrupts off and get them back off. Running out of time is not
	// reported, so the caller must check its condition again afterwards.
	local_irq_enable();
	for (int i = 0; i < 100 && !done(); i++)
		msleep(10);
	local_irq_disable();
}

} // namespace

// The unregistering thread sleeps for as long as the reader is open. New opens get -ENODEV
// meanwhile, and closing the reader lets the thread finish.
KTEST(dvb_frontend, unregistration_waiting_for_a_reader_hangs_when_a_writer_opens)
{
	bench b;
	file *r = b.open_untracked(O_RDONLY);
	KT_ASSERT_FALSE(IS_ERR(r));
	// Taken before the thread starts, because frontend_priv is no longer there to ask once
	// unregistration is through.
	unsigned minor = (unsigned)b.fepriv()->dvbdev->minor;
	sleept::thread *u = sleept::spawn(unregister, &m.fe);
	KT_ASSERT_FALSE(u->done);
	/* The frontend is going: no open of either kind comes in meanwhile. */
	KT_EXPECT_EQ(open_error(b.n.open(DVB_MAJOR, minor, O_RDWR)), -ENODEV);
	KT_EXPECT_EQ(open_error(b.n.open(DVB_MAJOR, minor, O_RDONLY)), -ENODEV);
	chardevt::close(r);
	wait_until([&] { return u->done; });
	KT_EXPECT_TRUE(u->done);
	KT_EXPECT_NULL(m.fe.frontend_priv);
}

namespace {

/* The power-down on the thread's way out, slow enough for an open to come meanwhile. */
bool powering_down;
// The flag is up for 50 ms and wait_until looks every 10 ms, so a test reliably catches the thread
// inside the power-down.
int slow_sleep(dvb_frontend *fe)
{
	powering_down = true;
	msleep(50);
	powering_down = false;
	return fet::m_sleep(fe);
}

} // namespace

// A writer that opens during the power-down has to wait for the old thread. A signal ends that
// open with -EINTR, and the next open starts a new thread.
KTEST(dvb_frontend, an_opener_with_a_signal_pending_leaves_later_opens_refused)
{
	bench b;
	m.fe.ops.sleep = slow_sleep;
	powering_down = false;
	file *w = b.open_untracked(O_RDWR);
	KT_ASSERT_FALSE(IS_ERR(w));
	chardevt::close(w);
	/* The last writer gone, the thread leaves its loop and powers down. */
	wait_until([] { return powering_down; });
	KT_ASSERT_TRUE(powering_down);
	thread_info *ti = current_thread_info();
	// The flag is set by hand on the running thread, so an interruptible wait inside open gives
	// up. It must be cleared again before the next open, which would otherwise be cut short too.
	set_bit(TIF_SIGPENDING, &ti->flags);
	KT_EXPECT_EQ(open_error(b.open_untracked(O_RDWR)), -EINTR);
	clear_bit(TIF_SIGPENDING, &ti->flags);
	// Checked with no wait in between: the old thread is already gone when the failed open
	// returns.
	KT_EXPECT_NULL(b.fepriv()->thread);
	w = b.open(O_RDWR);
	KT_ASSERT_FALSE(IS_ERR(w));
	KT_EXPECT_NOT_NULL(b.fepriv()->thread);
	b.close(w);
}

namespace {

// Thread body for a blocking read: with no event queued it sleeps inside the ioctl, and the
// ioctl's result becomes the thread's.
long read_event(void *f)
{
	dvb_frontend_event ev;
	return ioctl(static_cast<file *>(f), FE_GET_EVENT, &ev);
}

} // namespace

KTEST(dvb_frontend, an_event_wait_cut_by_a_signal_takes_the_semaphore_back_before_returning)
{
	bench b;
	file *w = b.open(O_RDWR);
	KT_ASSERT_FALSE(IS_ERR(w));
	sleept::thread *r = sleept::spawn(read_event, w);
	KT_ASSERT_FALSE(r->done);
	/* The reader waits without the semaphore; the thread or a command holds it when the signal comes. */
	down(&b.fepriv()->sem);
	sleept::signal(r);
	sleept::settle();
	// A nonzero result means the semaphore is still held. A reader that returned without taking it
	// back would release it once too often on its way out, and this attempt would then succeed.
	KT_EXPECT_NE(down_trylock(&b.fepriv()->sem), 0);
	up(&b.fepriv()->sem);
	wait_until([&] { return r->done; });
	KT_EXPECT_EQ(r->result, (long)-ERESTARTSYS);
	b.close(w);
}

namespace {
/* A tuner behind the demodulator's bus gate: it answers only while the gate is open. */
int gate, tuner_inits, tuner_sleeps;
int gate_ctrl(dvb_frontend *, int enable) { return gate = enable, 0; }
// A call with the gate shut fails and is not counted, so a count of 1 proves that the gate was
// open at that moment.
int tuner_init(dvb_frontend *) { return gate ? (tuner_inits++, 0) : -EIO; }
int tuner_sleep(dvb_frontend *) { return gate ? (tuner_sleeps++, 0) : -EIO; }
} // namespace

KTEST(dvb_frontend, suspend_and_resume_reach_the_tuner_through_its_bus_gate)
{
	bench b;
	m.fe.ops.i2c_gate_ctrl = gate_ctrl;
	m.fe.ops.tuner_ops.init = tuner_init;
	m.fe.ops.tuner_ops.sleep = tuner_sleep;
	// The gate starts shut, so the core has to open it before each tuner call.
	gate = tuner_inits = tuner_sleeps = 0;
	KT_EXPECT_EQ(dvb_frontend_suspend(&m.fe), 0);
	KT_EXPECT_EQ(tuner_sleeps, 1);
	KT_EXPECT_EQ(m.sleeps, 1);
	/* The tuner's result is the last one when the demodulator has no init. */
	m.fe.ops.init = nullptr;
	KT_EXPECT_EQ(dvb_frontend_resume(&m.fe), 0);
	KT_EXPECT_EQ(tuner_inits, 1);
	// The gate is shut again after the tuner call.
	KT_EXPECT_EQ(gate, 0);
	// Resume asks for a fresh search, since the tuning did not outlast the power-down.
	KT_EXPECT_EQ(b.fepriv()->state, FESTATE_RETUNE);
}

KTEST(dvb_frontend, the_driver_calls_are_exported_for_modules)
{
	// The list is kept by hand, so a driver call is checked only if it is named here.
	static const offered_symbol calls[] = {
		OFFERED(dvb_register_frontend), OFFERED(dvb_unregister_frontend), OFFERED(dvb_frontend_detach),
		OFFERED(dvb_frontend_suspend),	OFFERED(dvb_frontend_resume),	  OFFERED(dvb_frontend_reinitialise),
		OFFERED(dvb_frontend_sleep_until), OFFERED(timeval_usec_diff),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

namespace {
/* What the satellite commands handed the driver. */
u32 volts[16];
int nvolts;
int master_cmds;
// Stores the first 16 voltages but counts all of them, so a surplus shows in nvolts without
// writing past the array.
int record_voltage(dvb_frontend *, u32 v)
{
	if (nvolts < 16)
		volts[nvolts] = v;
	nvolts++;
	return 0;
}
int count_master_cmd(dvb_frontend *, dvb_diseqc_master_cmd *) { return master_cmds++, 0; }
int refuse_burst(dvb_frontend *, u32) { return -EIO; }

} // namespace

KTEST(dvb_frontend, satellite_commands_leave_the_thread_waiting_and_the_switch_command_goes_out_on_the_voltage)
{
	bench b;
	m.fe.ops.set_voltage = record_voltage;
	m.fe.ops.diseqc_send_master_cmd = count_master_cmd;
	m.fe.ops.diseqc_send_burst = refuse_burst;
	nvolts = master_cmds = 0;
	file *w = b.open(O_RDWR | O_NONBLOCK);
	KT_ASSERT_FALSE(IS_ERR(w));
	file *r = b.open(O_RDONLY);
	KT_ASSERT_FALSE(IS_ERR(r));
	dvb_diseqc_slave_reply reply{};
	// The access check comes before the look for a driver function: the reader gets -EPERM, the
	// writer -EOPNOTSUPP.
	KT_EXPECT_EQ(ioctl(r, FE_DISEQC_RECV_SLAVE_REPLY, &reply), -EPERM);
	KT_EXPECT_EQ(ioctl(w, FE_DISEQC_RECV_SLAVE_REPLY, &reply), -EOPNOTSUPP);
	KT_EXPECT_EQ(ioctl(w, FE_DISEQC_RESET_OVERLOAD, nullptr), -EOPNOTSUPP);

	// The arguments are plain values, not pointers.
	struct {
		unsigned cmd;
		unsigned long arg;
		long result;
	} const sent[] = {
		{ FE_SET_TONE, 0, 0 },
		{ FE_SET_VOLTAGE, SEC_VOLTAGE_13, 0 },
		{ FE_DISEQC_SEND_BURST, 1, -EIO }, /* a failing driver still leaves the command sent */
	};
	for (const auto &c : sent) {
		// Set anew for every command, so each one has to bring about the change of state and the
		// cleared status itself.
		b.fepriv()->state = FESTATE_TUNED;
		b.fepriv()->status = 0x1f;
		KT_EXPECT_EQ(ioctl(w, c.cmd, (const void *)c.arg), c.result);
		KT_EXPECT_EQ(b.fepriv()->state, FESTATE_DISEQC);
		KT_EXPECT_EQ(b.fepriv()->status, 0u);
	}
	KT_EXPECT_EQ(b.fepriv()->tone, 0);
	KT_EXPECT_EQ(b.fepriv()->voltage, (int)SEC_VOLTAGE_13);

	/* Six message bytes at most: a longer length never reaches the driver. */
	dvb_diseqc_master_cmd mc = { { 0xe0, 0x10, 0x38, 0xf0 }, 4 };
	KT_EXPECT_EQ(ioctl(w, FE_DISEQC_SEND_MASTER_CMD, &mc), 0);
	mc.msg_len = 6;
	KT_EXPECT_EQ(ioctl(w, FE_DISEQC_SEND_MASTER_CMD, &mc), 0);
	// Put back to tuned so that the refused message can be seen to leave the state alone.
	b.fepriv()->state = FESTATE_TUNED;
	mc.msg_len = 7;
	KT_EXPECT_EQ(ioctl(w, FE_DISEQC_SEND_MASTER_CMD, &mc), -EINVAL);
	KT_EXPECT_EQ(master_cmds, 2);
	KT_EXPECT_EQ(b.fepriv()->state, FESTATE_TUNED);

	/* 0xa5 behind a 0 start bit, least significant first: 0 1 0 1 0 0 1 0 1 from a high start. */
	nvolts = 0;
	// The switch command times its pulses by sleeping, which needs interrupts on.
	local_irq_enable();
	long res = ioctl(w, FE_DISHNETWORK_SEND_LEGACY_CMD, (const void *)0xa5ul);
	local_irq_disable();
	KT_EXPECT_EQ(res, 0);
	// The line is first set high, then changed only where a bit differs from the one before. The
	// nine bits hold one equal pair (0 0), so there are eight changes, and with the first setting
	// nine calls.
	const u32 want[] = { 1, 0, 1, 0, 1, 0, 1, 0, 1 };
	KT_ASSERT_EQ(nvolts, 9);
	KT_EXPECT_MEMEQ(volts, want, sizeof(want));
	KT_EXPECT_EQ(b.fepriv()->state, FESTATE_DISEQC);
	b.close(r);
	b.close(w);
}
