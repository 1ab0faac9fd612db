/*
 * The sequencer's user records: the 28-byte event that is the unit of
 * /dev/snd/seq's read and write streams (and of every event inside the
 * kernel), and the request records. Little-endian, 32-bit words; every
 * layout is asserted.
 */
#pragma once

#include <qarno/types.h>

/* Event types the core treats specially. */
enum : unsigned char {
	SNDRV_SEQ_EVENT_SYSTEM = 0,
	SNDRV_SEQ_EVENT_RESULT = 1,
	SNDRV_SEQ_EVENT_NOTE = 5,
	SNDRV_SEQ_EVENT_NOTEON = 6,
	SNDRV_SEQ_EVENT_NOTEOFF = 7,
	SNDRV_SEQ_EVENT_KEYPRESS = 8,
	SNDRV_SEQ_EVENT_CONTROLLER = 10,
	SNDRV_SEQ_EVENT_PGMCHANGE = 11,
	SNDRV_SEQ_EVENT_CHANPRESS = 12,
	SNDRV_SEQ_EVENT_PITCHBEND = 13,
	SNDRV_SEQ_EVENT_CONTROL14 = 14,
	SNDRV_SEQ_EVENT_NONREGPARAM = 15,
	SNDRV_SEQ_EVENT_REGPARAM = 16,
	SNDRV_SEQ_EVENT_SONGPOS = 20,
	SNDRV_SEQ_EVENT_START = 30,
	SNDRV_SEQ_EVENT_CONTINUE = 31,
	SNDRV_SEQ_EVENT_STOP = 32,
	SNDRV_SEQ_EVENT_SETPOS_TICK = 33,
	SNDRV_SEQ_EVENT_SETPOS_TIME = 34,
	SNDRV_SEQ_EVENT_TEMPO = 35,
	SNDRV_SEQ_EVENT_CLOCK = 36,
	SNDRV_SEQ_EVENT_TICK = 37,
	SNDRV_SEQ_EVENT_QUEUE_SKEW = 38,
	SNDRV_SEQ_EVENT_CLIENT_START = 60,
	SNDRV_SEQ_EVENT_CLIENT_EXIT = 61,
	SNDRV_SEQ_EVENT_CLIENT_CHANGE = 62,
	SNDRV_SEQ_EVENT_PORT_START = 63,
	SNDRV_SEQ_EVENT_PORT_EXIT = 64,
	SNDRV_SEQ_EVENT_PORT_CHANGE = 65,
	SNDRV_SEQ_EVENT_PORT_SUBSCRIBED = 66,
	SNDRV_SEQ_EVENT_PORT_UNSUBSCRIBED = 67,
	SNDRV_SEQ_EVENT_SYSEX = 130,
	SNDRV_SEQ_EVENT_BOUNCE = 131,
	SNDRV_SEQ_EVENT_USR_VAR0 = 135,
	SNDRV_SEQ_EVENT_USR_VAR4 = 139,
	SNDRV_SEQ_EVENT_KERNEL_ERROR = 150,
	SNDRV_SEQ_EVENT_NONE = 255,
};

/* Type ranges. */
inline bool snd_seq_ev_is_channel_type(unsigned type) { return type >= 5 && type <= 19; }
inline bool snd_seq_ev_is_variable_type(unsigned type) { return type >= 130 && type <= 139; }
inline bool snd_seq_ev_is_reserved(unsigned type) { return type >= 150; }

/* Flags byte. */
constexpr unsigned char SNDRV_SEQ_TIME_STAMP_TICK = 0 << 0;
constexpr unsigned char SNDRV_SEQ_TIME_STAMP_REAL = 1 << 0;
constexpr unsigned char SNDRV_SEQ_TIME_STAMP_MASK = 1 << 0;
constexpr unsigned char SNDRV_SEQ_TIME_MODE_ABS = 0 << 1;
constexpr unsigned char SNDRV_SEQ_TIME_MODE_REL = 1 << 1;
constexpr unsigned char SNDRV_SEQ_TIME_MODE_MASK = 1 << 1;
constexpr unsigned char SNDRV_SEQ_EVENT_LENGTH_FIXED = 0 << 2;
constexpr unsigned char SNDRV_SEQ_EVENT_LENGTH_VARIABLE = 1 << 2;
constexpr unsigned char SNDRV_SEQ_EVENT_LENGTH_VARUSR = 2 << 2;
constexpr unsigned char SNDRV_SEQ_EVENT_LENGTH_MASK = 3 << 2;
constexpr unsigned char SNDRV_SEQ_PRIORITY_NORMAL = 0 << 4;
constexpr unsigned char SNDRV_SEQ_PRIORITY_HIGH = 1 << 4;
constexpr unsigned char SNDRV_SEQ_PRIORITY_MASK = 1 << 4;

/* Queue field and addresses with a meaning. */
constexpr unsigned char SNDRV_SEQ_QUEUE_DIRECT = 253;
constexpr unsigned char SNDRV_SEQ_ADDRESS_SUBSCRIBERS = 254;
constexpr unsigned char SNDRV_SEQ_ADDRESS_BROADCAST = 255;
constexpr unsigned char SNDRV_SEQ_ADDRESS_UNKNOWN = 253;

constexpr int SNDRV_SEQ_CLIENT_SYSTEM = 0;
constexpr int SNDRV_SEQ_PORT_SYSTEM_TIMER = 0;
constexpr int SNDRV_SEQ_PORT_SYSTEM_ANNOUNCE = 1;

constexpr int SNDRV_SEQ_MAX_QUEUES = 8;
constexpr int SNDRV_SEQ_MAX_CLIENTS = 192;

/* Variable-length data: the byte count is bits 0-29 of len. */
constexpr unsigned SNDRV_SEQ_EXT_MASK = 0x3fffffff;
constexpr unsigned SNDRV_SEQ_EXT_CHAINED = 0x40000000; /* ptr is the first data cell (kernel only) */
constexpr unsigned SNDRV_SEQ_EXT_USRPTR = 0x80000000;  /* ptr is a user address */

struct snd_seq_addr {
	unsigned char client;
	unsigned char port;
};
static_assert(sizeof(snd_seq_addr) == 2);

struct snd_seq_connect {
	snd_seq_addr sender;
	snd_seq_addr dest;
};
static_assert(sizeof(snd_seq_connect) == 4);

struct snd_seq_real_time {
	unsigned int tv_sec;
	unsigned int tv_nsec;  /* 0..999999999 */
};
static_assert(sizeof(snd_seq_real_time) == 8);

typedef unsigned int snd_seq_tick_time_t;

union snd_seq_timestamp {
	snd_seq_tick_time_t tick;
	snd_seq_real_time time;
};
static_assert(sizeof(snd_seq_timestamp) == 8);

struct snd_seq_ev_note {
	unsigned char channel;
	unsigned char note;
	unsigned char velocity;
	unsigned char off_velocity;
	unsigned int duration;  /* ticks, or ms for real-time stamps */
};
static_assert(sizeof(snd_seq_ev_note) == 8 && __builtin_offsetof(snd_seq_ev_note, duration) == 4);

struct snd_seq_ev_ctrl {
	unsigned char channel;
	unsigned char unused1, unused2, unused3;
	unsigned int param;
	int value;
};
static_assert(sizeof(snd_seq_ev_ctrl) == 12);

struct snd_seq_ev_raw8 {
	unsigned char d[12];
};

struct snd_seq_ev_raw32 {
	unsigned int d[3];
};

/* The pointer is 32 bits in both builds: the user ABI's. */
struct snd_seq_ev_ext {
	unsigned int len;  /* SNDRV_SEQ_EXT_* */
	void *ptr;
} __attribute__((packed));
static_assert(sizeof(snd_seq_ev_ext) == 8 && sizeof(void *) == 4);

struct snd_seq_result {
	int event;
	int result;
};

struct snd_seq_queue_skew {
	unsigned int value;
	unsigned int base;
};

struct snd_seq_ev_queue_control {
	unsigned char queue;
	unsigned char unused[3];
	union {
		int value;               /* tempo */
		snd_seq_timestamp time;  /* tick or real-time position */
		unsigned int position;
		snd_seq_queue_skew skew;
		unsigned int d32[2];
		unsigned char d8[8];
	} param;
};
static_assert(sizeof(snd_seq_ev_queue_control) == 12 &&
	      __builtin_offsetof(snd_seq_ev_queue_control, param) == 4);

/* Error bounce: the failed destination, the positive error, the failed event. */
struct snd_seq_ev_quote {
	snd_seq_addr origin;
	unsigned short value;
	struct snd_seq_event *event;
} __attribute__((packed));
static_assert(sizeof(snd_seq_ev_quote) == 8);

struct snd_seq_event {
	unsigned char type;
	unsigned char flags;
	signed char tag;
	unsigned char queue;
	snd_seq_timestamp time;
	snd_seq_addr source;
	snd_seq_addr dest;
	union {
		snd_seq_ev_note note;
		snd_seq_ev_ctrl control;
		snd_seq_ev_raw8 raw8;
		snd_seq_ev_raw32 raw32;
		snd_seq_ev_ext ext;
		snd_seq_ev_queue_control queue;
		snd_seq_timestamp time;
		snd_seq_addr addr;
		snd_seq_connect connect;
		snd_seq_result result;
		snd_seq_ev_quote quote;
	} data;
};
static_assert(sizeof(snd_seq_event) == 28 && __builtin_offsetof(snd_seq_event, time) == 4 &&
	      __builtin_offsetof(snd_seq_event, source) == 12 && __builtin_offsetof(snd_seq_event, dest) == 14 &&
	      __builtin_offsetof(snd_seq_event, data) == 16);

inline bool snd_seq_ev_is_variable(const snd_seq_event *ev)
{
	return (ev->flags & SNDRV_SEQ_EVENT_LENGTH_MASK) == SNDRV_SEQ_EVENT_LENGTH_VARIABLE;
}
inline bool snd_seq_ev_is_real(const snd_seq_event *ev)
{
	return (ev->flags & SNDRV_SEQ_TIME_STAMP_MASK) == SNDRV_SEQ_TIME_STAMP_REAL;
}
inline bool snd_seq_ev_is_tick(const snd_seq_event *ev) { return !snd_seq_ev_is_real(ev); }
inline bool snd_seq_ev_is_relative(const snd_seq_event *ev)
{
	return (ev->flags & SNDRV_SEQ_TIME_MODE_MASK) == SNDRV_SEQ_TIME_MODE_REL;
}
inline bool snd_seq_ev_is_prior(const snd_seq_event *ev)
{
	return (ev->flags & SNDRV_SEQ_PRIORITY_MASK) == SNDRV_SEQ_PRIORITY_HIGH;
}
inline bool snd_seq_ev_is_direct(const snd_seq_event *ev) { return ev->queue == SNDRV_SEQ_QUEUE_DIRECT; }

/* SET_QUEUE_TEMPO / GET_QUEUE_TEMPO (44 bytes). */
struct snd_seq_queue_tempo {
	int queue;
	unsigned int tempo;      /* microseconds per quarter note */
	int ppq;
	unsigned int skew_value;
	unsigned int skew_base;
	char reserved[24];
};
static_assert(sizeof(snd_seq_queue_tempo) == 44 && __builtin_offsetof(snd_seq_queue_tempo, skew_base) == 16);

/* REMOVE_EVENTS (64 bytes): remove_mode bits. */
constexpr unsigned SNDRV_SEQ_REMOVE_INPUT = 1u << 0;
constexpr unsigned SNDRV_SEQ_REMOVE_OUTPUT = 1u << 1;
constexpr unsigned SNDRV_SEQ_REMOVE_DEST = 1u << 2;
constexpr unsigned SNDRV_SEQ_REMOVE_DEST_CHANNEL = 1u << 3;
constexpr unsigned SNDRV_SEQ_REMOVE_TIME_BEFORE = 1u << 4;
constexpr unsigned SNDRV_SEQ_REMOVE_TIME_AFTER = 1u << 5;
constexpr unsigned SNDRV_SEQ_REMOVE_TIME_TICK = 1u << 6;
constexpr unsigned SNDRV_SEQ_REMOVE_EVENT_TYPE = 1u << 7;
constexpr unsigned SNDRV_SEQ_REMOVE_IGNORE_OFF = 1u << 8;
constexpr unsigned SNDRV_SEQ_REMOVE_TAG_MATCH = 1u << 9;

struct snd_seq_remove_events {
	unsigned int remove_mode;
	snd_seq_timestamp time;
	unsigned char queue;
	snd_seq_addr dest;
	unsigned char channel;
	int type;
	char tag;
	int reserved[10];
};
static_assert(sizeof(snd_seq_remove_events) == 64 && __builtin_offsetof(snd_seq_remove_events, queue) == 12 &&
	      __builtin_offsetof(snd_seq_remove_events, dest) == 13 &&
	      __builtin_offsetof(snd_seq_remove_events, type) == 16 &&
	      __builtin_offsetof(snd_seq_remove_events, tag) == 20);
