/*
 * Frontends (tuner and demodulator) of a DVB adapter. A chip driver fills
 * a dvb_frontend with its operations and registers it: the core makes the
 * frontend node, keeps the tuning parameters in a property cache, and
 * runs one thread per frontend opened for writing that tunes (software
 * zigzag, the driver's loop, or its search-and-track), retunes and queues
 * status events. The node's commands are the property lists and the fixed
 * legacy records.
 *
 * Locks: [S] fepriv->sem, held by the thread while it works and by each
 * command; the event ring under its own mutex; frontend_mutex around
 * registration.
 */
#pragma once

#include <qarno/dvbdev.h>
#include <qarno/mutex.h>
#include <qarno/semaphore.h>
#include <qarno/time.h>
#include <qarno/types.h>
#include <qarno/wait.h>

struct task_struct;

/* Status bits. */
constexpr u32 FE_HAS_SIGNAL = 0x01, FE_HAS_CARRIER = 0x02, FE_HAS_VITERBI = 0x04, FE_HAS_SYNC = 0x08,
	      FE_HAS_LOCK = 0x10, FE_TIMEDOUT = 0x20, FE_REINIT = 0x40;
/* Capability bits used by the core. */
constexpr u32 FE_CAN_INVERSION_AUTO = 0x1, FE_CAN_RECOVER = 0x40000000;
constexpr u32 INVERSION_OFF = 0, INVERSION_ON = 1, INVERSION_AUTO = 2;
constexpr u32 SEC_VOLTAGE_13 = 0, SEC_VOLTAGE_18 = 1, SEC_VOLTAGE_OFF = 2;
constexpr u32 FESTATE_IDLE = 1, FESTATE_RETUNE = 2, FESTATE_TUNING_FAST = 4, FESTATE_TUNING_SLOW = 8,
	      FESTATE_TUNED = 16, FESTATE_ZIGZAG_FAST = 32, FESTATE_ZIGZAG_SLOW = 64, FESTATE_DISEQC = 128,
	      FESTATE_ERROR = 256;
constexpr u32 FESTATE_WAITFORLOCK = 4 | 8 | 32 | 64 | 128, FESTATE_SEARCHING_FAST = 4 | 32,
	      FESTATE_SEARCHING_SLOW = 8 | 64, FESTATE_LOSTLOCK = 32 | 64;
constexpr int DVBFE_ALGO_HW = 1, DVBFE_ALGO_SW = 2, DVBFE_ALGO_CUSTOM = 4;
constexpr u32 DVBFE_ALGO_SEARCH_SUCCESS = 1, DVBFE_ALGO_SEARCH_ASLEEP = 2, DVBFE_ALGO_SEARCH_FAILED = 4,
	      DVBFE_ALGO_SEARCH_INVALID = 8, DVBFE_ALGO_SEARCH_AGAIN = 16, DVBFE_ALGO_SEARCH_ERROR = 0x80000000u;
constexpr u32 FE_TUNE_MODE_ONESHOT = 1;

/* Delivery systems. */
enum : u32 {
	SYS_UNDEFINED = 0, SYS_DVBC_ANNEX_A = 1, SYS_DVBC_ANNEX_B = 2, SYS_DVBT = 3, SYS_DSS = 4, SYS_DVBS = 5,
	SYS_DVBS2 = 6, SYS_DVBH = 7, SYS_ISDBT = 8, SYS_ISDBS = 9, SYS_ISDBC = 10, SYS_ATSC = 11, SYS_ATSCMH = 12,
	SYS_DTMB = 13, SYS_CMMB = 14, SYS_DAB = 15, SYS_DVBT2 = 16, SYS_TURBO = 17, SYS_DVBC_ANNEX_C = 18,
};
constexpr int MAX_DELSYS = 8;

struct dvb_frontend_info {
	char name[128];
	u32 type;
	u32 frequency_min, frequency_max, frequency_stepsize, frequency_tolerance;
	u32 symbol_rate_min, symbol_rate_max, symbol_rate_tolerance;
	u32 notifier_delay;
	u32 caps;
};
static_assert(sizeof(dvb_frontend_info) == 168);

struct dvb_frontend_parameters {
	u32 frequency;
	u32 inversion;
	union {
		struct {
			u32 symbol_rate, fec_inner;
		} qpsk;
		struct {
			u32 symbol_rate, fec_inner, modulation;
		} qam;
		struct {
			u32 bandwidth, code_rate_HP, code_rate_LP, constellation, transmission_mode, guard_interval,
				hierarchy_information;
		} ofdm;
		struct {
			u32 modulation;
		} vsb;
	} u;
};
static_assert(sizeof(dvb_frontend_parameters) == 36);

struct dvb_frontend_event {
	u32 status;
	dvb_frontend_parameters parameters;
};
static_assert(sizeof(dvb_frontend_event) == 40);

struct dvb_frontend_tune_settings {
	int min_delay_ms;
	int step_size;
	int max_drift;
};

struct dvb_diseqc_master_cmd {
	u8 msg[6];
	u8 msg_len;
};
struct dvb_diseqc_slave_reply {
	u8 msg[4];
	u8 msg_len;
	int timeout;
};
static_assert(sizeof(dvb_diseqc_master_cmd) == 7 && sizeof(dvb_diseqc_slave_reply) == 12);

struct __attribute__((packed)) dtv_stats {
	u8 scale;
	union __attribute__((packed)) {
		u64 uvalue;
		s64 svalue;
	};
};
struct __attribute__((packed)) dtv_fe_stats {
	u8 len;
	dtv_stats stat[4];
};
static_assert(sizeof(dtv_fe_stats) == 37);

struct __attribute__((packed)) dtv_property {
	u32 cmd;
	u32 reserved[3];
	union __attribute__((packed)) {
		u32 data;
		dtv_fe_stats st;
		struct __attribute__((packed)) {
			u8 data[32];
			u32 len;
			u32 reserved1[3];
			u32 reserved2;
		} buffer;
	} u;
	int result;
};
static_assert(sizeof(dtv_property) == 72 && __builtin_offsetof(dtv_property, result) == 68);

struct dtv_properties {
	u32 num;
	u32 props;                /* user address of num records */
};
static_assert(sizeof(dtv_properties) == 8);

constexpr int DTV_IOCTL_MAX_MSGS = 64;

enum : u32 {
	DTV_UNDEFINED = 0, DTV_TUNE = 1, DTV_CLEAR = 2, DTV_FREQUENCY = 3, DTV_MODULATION = 4, DTV_BANDWIDTH_HZ = 5,
	DTV_INVERSION = 6, DTV_DISEQC_MASTER = 7, DTV_SYMBOL_RATE = 8, DTV_INNER_FEC = 9, DTV_VOLTAGE = 10,
	DTV_TONE = 11, DTV_PILOT = 12, DTV_ROLLOFF = 13, DTV_DISEQC_SLAVE_REPLY = 14, DTV_FE_CAPABILITY_COUNT = 15,
	DTV_FE_CAPABILITY = 16, DTV_DELIVERY_SYSTEM = 17, DTV_ISDBT_PARTIAL_RECEPTION = 18,
	DTV_ISDBT_SOUND_BROADCASTING = 19, DTV_ISDBT_SB_SUBCHANNEL_ID = 20, DTV_ISDBT_SB_SEGMENT_IDX = 21,
	DTV_ISDBT_SB_SEGMENT_COUNT = 22, DTV_ISDBT_LAYERA_FEC = 23, DTV_ISDBT_LAYERC_TIME_INTERLEAVING = 34,
	DTV_API_VERSION = 35, DTV_CODE_RATE_HP = 36, DTV_CODE_RATE_LP = 37, DTV_GUARD_INTERVAL = 38,
	DTV_TRANSMISSION_MODE = 39, DTV_HIERARCHY = 40, DTV_ISDBT_LAYER_ENABLED = 41, DTV_STREAM_ID = 42,
	DTV_ISDBS_TS_ID_LEGACY = 43, DTV_ENUM_DELSYS = 44, DTV_ATSCMH_FIC_VER = 45, DTV_ATSCMH_PARADE_ID = 46,
	DTV_ATSCMH_RS_FRAME_ENSEMBLE = 52, DTV_ATSCMH_SCCC_CODE_MODE_D = 59, DTV_INTERLEAVING = 60, DTV_LNA = 61,
	DTV_STAT_SIGNAL_STRENGTH = 62, DTV_STAT_TOTAL_BLOCK_COUNT = 69,
};
constexpr u32 DVB_API_VERSION_CODE = 0x050a;

/* The node's commands. */
constexpr unsigned FE_GET_INFO = 0x40a86f3d, FE_DISEQC_RESET_OVERLOAD = 0x20006f3e,
		   FE_DISEQC_SEND_MASTER_CMD = 0x80076f3f, FE_DISEQC_RECV_SLAVE_REPLY = 0x400c6f40,
		   FE_DISEQC_SEND_BURST = 0x20006f41, FE_SET_TONE = 0x20006f42, FE_SET_VOLTAGE = 0x20006f43,
		   FE_ENABLE_HIGH_LNB_VOLTAGE = 0x20006f44, FE_READ_STATUS = 0x40046f45, FE_READ_BER = 0x40046f46,
		   FE_READ_SIGNAL_STRENGTH = 0x40026f47, FE_READ_SNR = 0x40026f48,
		   FE_READ_UNCORRECTED_BLOCKS = 0x40046f49, FE_SET_FRONTEND = 0x80246f4c, FE_GET_FRONTEND = 0x40246f4d,
		   FE_GET_EVENT = 0x40286f4e, FE_DISHNETWORK_SEND_LEGACY_CMD = 0x20006f50,
		   FE_SET_FRONTEND_TUNE_MODE = 0x20006f51, FE_SET_PROPERTY = 0x80086f52, FE_GET_PROPERTY = 0x40086f53;
static_assert(FE_GET_INFO == dvb_ior('o', 61, sizeof(dvb_frontend_info)) &&
	      FE_GET_EVENT == dvb_ior('o', 78, sizeof(dvb_frontend_event)) &&
	      FE_SET_PROPERTY == dvb_iow('o', 82, sizeof(dtv_properties)));

struct dtv_isdbt_layer {
	u8 segment_count;
	u32 fec;
	u32 modulation;
	u8 interleaving;
};

struct dtv_property_cache {
	u32 state;
	u32 frequency;
	u32 modulation;
	u32 voltage;
	u32 sectone;
	u32 inversion;
	u32 fec_inner;
	u32 transmission_mode;
	u32 bandwidth_hz;
	u32 guard_interval;
	u32 hierarchy;
	u32 symbol_rate;
	u32 code_rate_HP;
	u32 code_rate_LP;
	u32 pilot;
	u32 rolloff;
	u32 delivery_system;
	u32 interleaving;
	u8 isdbt_partial_reception;
	u8 isdbt_sb_mode;
	u8 isdbt_sb_subchannel;
	u32 isdbt_sb_segment_idx;
	u32 isdbt_sb_segment_count;
	u8 isdbt_layer_enabled;
	dtv_isdbt_layer layer[3];
	u32 stream_id;
	u8 atscmh[15];            /* FIC version ... SCCC code mode D, in property order */
	u32 lna;
	dtv_fe_stats stats[8];    /* strength, CNR, pre-FEC errors and total, post-FEC errors and total, blocks */
};

struct dvb_frontend;

struct dvb_tuner_info {
	char name[128];
	u32 frequency_min, frequency_max, frequency_step;
	u32 bandwidth_min, bandwidth_max, bandwidth_step;
};

struct dvb_tuner_ops {
	dvb_tuner_info info;
	int (*release)(dvb_frontend *fe);
	int (*init)(dvb_frontend *fe);
	int (*sleep)(dvb_frontend *fe);
	void *between_drivers[14];
};

struct analog_demod_ops {
	const char *name;
	void *slots1[5];
	void (*release)(dvb_frontend *fe);
	void *slots2[2];
};

struct dvb_frontend_ops {
	dvb_frontend_info info;
	u8 delsys[MAX_DELSYS];
	void (*release)(dvb_frontend *fe);
	void (*release_sec)(dvb_frontend *fe);
	int (*init)(dvb_frontend *fe);
	int (*sleep)(dvb_frontend *fe);
	int (*write)(dvb_frontend *fe, const u8 *buf, int len);
	int (*tune)(dvb_frontend *fe, bool re_tune, unsigned mode_flags, unsigned *delay, u32 *status);
	int (*get_frontend_algo)(dvb_frontend *fe);
	int (*set_frontend)(dvb_frontend *fe);
	int (*get_tune_settings)(dvb_frontend *fe, dvb_frontend_tune_settings *settings);
	int (*get_frontend)(dvb_frontend *fe);
	int (*read_status)(dvb_frontend *fe, u32 *status);
	int (*read_ber)(dvb_frontend *fe, u32 *ber);
	int (*read_signal_strength)(dvb_frontend *fe, u16 *strength);
	int (*read_snr)(dvb_frontend *fe, u16 *snr);
	int (*read_ucblocks)(dvb_frontend *fe, u32 *ucblocks);
	int (*diseqc_reset_overload)(dvb_frontend *fe);
	int (*diseqc_send_master_cmd)(dvb_frontend *fe, dvb_diseqc_master_cmd *cmd);
	int (*diseqc_recv_slave_reply)(dvb_frontend *fe, dvb_diseqc_slave_reply *reply);
	int (*diseqc_send_burst)(dvb_frontend *fe, u32 minicmd);
	int (*set_tone)(dvb_frontend *fe, u32 tone);
	int (*set_voltage)(dvb_frontend *fe, u32 voltage);
	int (*enable_high_lnb_voltage)(dvb_frontend *fe, long arg);
	int (*dishnetwork_send_legacy_command)(dvb_frontend *fe, unsigned long cmd);
	int (*i2c_gate_ctrl)(dvb_frontend *fe, int enable);
	int (*ts_bus_ctrl)(dvb_frontend *fe, int acquire);
	int (*set_lna)(dvb_frontend *fe);
	u32 (*search)(dvb_frontend *fe);
	dvb_tuner_ops tuner_ops;
	analog_demod_ops analog_ops;
	int (*set_property)(dvb_frontend *fe, dtv_property *tvp);
	int (*get_property)(dvb_frontend *fe, dtv_property *tvp);
};

constexpr int MAX_EVENT = 8;

struct dvb_fe_events {
	dvb_frontend_event events[MAX_EVENT];
	int eventw;
	int eventr;
	int overflow;
	wait_queue_head wait_queue;
	mutex mtx;
};

struct dvb_frontend_private {
	dvb_device *dvbdev;
	dvb_frontend_parameters parameters_out;
	dvb_fe_events events;
	semaphore sem;
	wait_queue_head wait_queue;
	task_struct *thread;      /* while the thread works; cleared when it leaves its loop */
	task_struct *thread_task; /* until stopped: a thread that left its loop waits for kthread_stop */
	unsigned long release_jiffies;
	unsigned exit;            /* 0 running, 1 stopping, 2 device removed: set by unregistration alone, and kept */
	unsigned wakeup;
	u32 status;
	unsigned long tune_mode_flags;
	unsigned delay;
	unsigned reinitialise;
	int tone;
	int voltage;
	u32 state;
	unsigned reserved;
	int lnb_drift;
	int inversion;
	int auto_step;
	int auto_sub_step;
	int started_auto_step;
	int min_delay;
	int max_drift;
	int step_size;
	int quality;
	int check_wrapped;
	u32 algo_status;
};

struct dvb_frontend {
	dvb_frontend_ops ops;
	dvb_adapter *dvb;
	void *demodulator_priv;
	void *tuner_priv;
	dvb_frontend_private *frontend_priv;
	void *sec_priv;
	void *analog_demod_priv;
	dtv_property_cache cache;  /* the tuning parameters */
	int (*callback)(void *adapter_priv, int component, int cmd, int arg);
	int id;
};

int dvb_register_frontend(dvb_adapter *dvb, dvb_frontend *fe);
int dvb_unregister_frontend(dvb_frontend *fe);
void dvb_frontend_detach(dvb_frontend *fe);
int dvb_frontend_suspend(dvb_frontend *fe);
int dvb_frontend_resume(dvb_frontend *fe);
void dvb_frontend_reinitialise(dvb_frontend *fe);
void dvb_frontend_sleep_until(timeval *waketime, u32 add_usec);
s32 timeval_usec_diff(timeval lasttime, timeval curtime);

/* One iteration of the software zigzag, as the thread runs it (the caller holds the semaphore). */
void dvb_frontend_swzigzag(dvb_frontend *fe);
/* The legacy type (1 QPSK, 2 QAM, 3 OFDM, 4 ATSC, 0 none) of a delivery system. */
int dvbv3_type(u32 delivery_system);

extern int dvb_frontend_debug, dvb_shutdown_timeout, dvb_force_auto_inversion, dvb_override_tune_delay,
	dvb_powerdown_on_sleep, dvb_mfe_wait_time;
