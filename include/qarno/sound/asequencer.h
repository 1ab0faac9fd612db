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
	SND_SEQ_EVENT_SYSTEM = 0,
	SND_SEQ_EVENT_RESULT = 1,
	SND_SEQ_EVENT_NOTE = 5,
	SND_SEQ_EVENT_NOTEON = 6,
	SND_SEQ_EVENT_NOTEOFF = 7,
	SND_SEQ_EVENT_KEYPRESS = 8,
	SND_SEQ_EVENT_CONTROLLER = 10,
	SND_SEQ_EVENT_PGMCHANGE = 11,
	SND_SEQ_EVENT_CHANPRESS = 12,
	SND_SEQ_EVENT_PITCHBEND = 13,
	SND_SEQ_EVENT_CONTROL14 = 14,
	SND_SEQ_EVENT_NONREGPARAM = 15,
	SND_SEQ_EVENT_REGPARAM = 16,
	SND_SEQ_EVENT_SONGPOS = 20,
	SND_SEQ_EVENT_START = 30,
	SND_SEQ_EVENT_CONTINUE = 31,
	SND_SEQ_EVENT_STOP = 32,
	SND_SEQ_EVENT_SETPOS_TICK = 33,
	SND_SEQ_EVENT_SETPOS_TIME = 34,
	SND_SEQ_EVENT_TEMPO = 35,
	SND_SEQ_EVENT_CLOCK = 36,
	SND_SEQ_EVENT_TICK = 37,
	SND_SEQ_EVENT_QUEUE_SKEW = 38,
	SND_SEQ_EVENT_CLIENT_START = 60,
	SND_SEQ_EVENT_CLIENT_EXIT = 61,
	SND_SEQ_EVENT_CLIENT_CHANGE = 62,
	SND_SEQ_EVENT_PORT_START = 63,
	SND_SEQ_EVENT_PORT_EXIT = 64,
	SND_SEQ_EVENT_PORT_CHANGE = 65,
	SND_SEQ_EVENT_PORT_SUBSCRIBED = 66,
	SND_SEQ_EVENT_PORT_UNSUBSCRIBED = 67,
	SND_SEQ_EVENT_SYSEX = 130,
	SND_SEQ_EVENT_BOUNCE = 131,
	/* The user-defined values end the variable-length range: 135 to 139 are the last five types
	   that snd_seq_ev_is_variable_type accepts. */
	SND_SEQ_EVENT_USR_VAR0 = 135,
	SND_SEQ_EVENT_USR_VAR4 = 139,
	/* First value of the reserved range: snd_seq_ev_is_reserved is true from here up, so it covers
	   SND_SEQ_EVENT_NONE as well. */
	SND_SEQ_EVENT_KERNEL_ERROR = 150,
	SND_SEQ_EVENT_NONE = 255,
};

/* Type ranges. */
inline bool snd_seq_ev_is_channel_type(unsigned type) { return type >= 5 && type <= 19; }
/* Judges the type number alone, while snd_seq_ev_is_variable looks at the length bits of an
   event's flags. The two can disagree on one event, so one test doesn't stand in for the other. */
inline bool snd_seq_ev_is_variable_type(unsigned type) { return type >= 130 && type <= 139; }
/* Types 140 to 149 are neither variable nor reserved by these tests. */
inline bool snd_seq_ev_is_reserved(unsigned type) { return type >= 150; }

/* Flags byte. */
constexpr unsigned char SND_SEQ_TIME_STAMP_TICK = 0 << 0;
/* A zero constant such as SND_SEQ_TIME_STAMP_TICK can't be tested with a plain AND, which would
   give 0 for every event. The field has to be masked and then compared, as the snd_seq_ev_is_*
   helpers below do. */
constexpr unsigned char SND_SEQ_TIME_STAMP_REAL = 1 << 0;
constexpr unsigned char SND_SEQ_TIME_STAMP_MASK = 1 << 0;
constexpr unsigned char SND_SEQ_TIME_MODE_ABS = 0 << 1;
constexpr unsigned char SND_SEQ_TIME_MODE_REL = 1 << 1;
constexpr unsigned char SND_SEQ_TIME_MODE_MASK = 1 << 1;
constexpr unsigned char SND_SEQ_EVENT_LENGTH_FIXED = 0 << 2;
constexpr unsigned char SND_SEQ_EVENT_LENGTH_VARIABLE = 1 << 2;
constexpr unsigned char SND_SEQ_EVENT_LENGTH_VARUSR = 2 << 2;
/* The length is a two-bit field, not two independent flags: 0 fixed, 4 variable, 8 varusr, and 12
   matches none of the three. For flags 0x15 the mask leaves 4, so the event is variable, while
   bits 0 and 4 separately say real time and high priority. */
constexpr unsigned char SND_SEQ_EVENT_LENGTH_MASK = 3 << 2;
constexpr unsigned char SND_SEQ_PRIORITY_NORMAL = 0 << 4;
constexpr unsigned char SND_SEQ_PRIORITY_HIGH = 1 << 4;
/* The four masks 0x01, 0x02, 0x0c and 0x10 don't overlap, so each field can be changed without
   touching the others. Bits 5 to 7 have no constant here. */
constexpr unsigned char SND_SEQ_PRIORITY_MASK = 1 << 4;

/* Queue field and addresses with a meaning. */
constexpr unsigned char SND_SEQ_QUEUE_DIRECT = 253;
constexpr unsigned char SND_SEQ_ADDRESS_SUBSCRIBERS = 254;
constexpr unsigned char SND_SEQ_ADDRESS_BROADCAST = 255;
/* The same number as SND_SEQ_QUEUE_DIRECT, but for an address byte instead of the queue byte; the
   field it sits in decides which meaning applies. */
constexpr unsigned char SND_SEQ_ADDRESS_UNKNOWN = 253;

constexpr int SND_SEQ_CLIENT_SYSTEM = 0;
constexpr int SND_SEQ_PORT_SYSTEM_TIMER = 0;
constexpr int SND_SEQ_PORT_SYSTEM_ANNOUNCE = 1;

constexpr int SND_SEQ_MAX_QUEUES = 8;
/* Must stay at or below 253: client numbers counted from 0 then end at 191 and can't collide with
   the special addresses 253 to 255 in the one-byte client field. */
constexpr int SND_SEQ_MAX_CLIENTS = 192;

/* Variable-length data: the byte count is bits 0-29 of len. */
constexpr unsigned SND_SEQ_EXT_MASK = 0x3fffffff;
/* This bit and SND_SEQ_EXT_USRPTR share the word with the byte count, so len has to be masked with
   SND_SEQ_EXT_MASK before it is used as a length. A len of 0x80000014 means 20 bytes at a user
   address; unmasked it would read as more than 2 GB. */
constexpr unsigned SND_SEQ_EXT_CHAINED = 0x40000000; /* ptr is the first data cell (kernel only) */
constexpr unsigned SND_SEQ_EXT_USRPTR = 0x80000000;  /* ptr is a user address */

/* Made of bytes only, so it needs no alignment. That lets snd_seq_remove_events hold one at the
   odd offset 13 without padding. */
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

/* The tick shares its bytes with tv_sec, so the value means nothing without knowing which form was
   stored. In an event, the SND_SEQ_TIME_STAMP_MASK bit of flags tells; a tick fills only the first
   4 of the 8 bytes. */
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
	/* Explicit filler that brings param to offset 4, where its alignment would put it anyway;
	   being named, these bytes can be cleared by assignment. */
	unsigned char unused1, unused2, unused3;
	unsigned int param;
	int value;
};
static_assert(sizeof(snd_seq_ev_ctrl) == 12);

/* Twelve bytes, the full size of an event's data union, so it reaches every byte of any other
   variant. snd_seq_ev_raw32 views the same bytes as three words. */
struct snd_seq_ev_raw8 {
	unsigned char d[12];
};

struct snd_seq_ev_raw32 {
	unsigned int d[3];
};

/* The pointer is 32 bits in both builds: the user ABI's. */
struct snd_seq_ev_ext {
	unsigned int len;  /* SND_SEQ_EXT_* */
	void *ptr;
} __attribute__((packed));
/* The pointer check stops a build with 64-bit pointers, where the record would grow to 12 bytes
   and no longer match the user layout. */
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
	/* Keeps param at offset 4, the alignment its int members need. */
	unsigned char unused[3];
	union {
		int value;               /* tempo */
		snd_seq_timestamp time;  /* tick or real-time position */
		unsigned int position;
		snd_seq_queue_skew skew;
		/* d32 and d8 cover all 8 bytes of the union, so they can carry or clear a parameter
		   whichever member was stored. */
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
	/* The struct keyword is needed: snd_seq_event is defined only further down, and this use also
	   declares it. The error goes in the 16-bit value next to it, so it has to fit in 65535. */
	struct snd_seq_event *event;
} __attribute__((packed));
static_assert(sizeof(snd_seq_ev_quote) == 8);

/* A 16-byte header followed by 12 bytes of data. Nothing in the union records which member is
   valid: the reader must go by type and by the length bits of flags, and reading the wrong member
   reinterprets the same bytes. */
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
		/* Distinct from the header's queue byte: that one belongs to the event itself, this one
		   holds a queue number together with its parameter. */
		snd_seq_ev_queue_control queue;
		snd_seq_timestamp time;
		snd_seq_addr addr;
		snd_seq_connect connect;
		snd_seq_result result;
		snd_seq_ev_quote quote;
	} data;
};
/* The offsets add up without padding: 4 header bytes, 8 of time, two 2-byte addresses, then data
   at 16, and 16 + 12 = 28. A data variant larger than 12 bytes would break the size and fail here. */
static_assert(sizeof(snd_seq_event) == 28 && __builtin_offsetof(snd_seq_event, time) == 4 &&
	      __builtin_offsetof(snd_seq_event, source) == 12 && __builtin_offsetof(snd_seq_event, dest) == 14 &&
	      __builtin_offsetof(snd_seq_event, data) == 16);

/* Tests for exactly the variable value, so a varusr event (8) gives false just as a fixed one
   does. */
inline bool snd_seq_ev_is_variable(const snd_seq_event *ev)
{
	return (ev->flags & SND_SEQ_EVENT_LENGTH_MASK) == SND_SEQ_EVENT_LENGTH_VARIABLE;
}
inline bool snd_seq_ev_is_real(const snd_seq_event *ev)
{
	return (ev->flags & SND_SEQ_TIME_STAMP_MASK) == SND_SEQ_TIME_STAMP_REAL;
}
/* Defined as the negation of the real-time test, so exactly one of the two holds for any flags
   byte. */
inline bool snd_seq_ev_is_tick(const snd_seq_event *ev) { return !snd_seq_ev_is_real(ev); }
inline bool snd_seq_ev_is_relative(const snd_seq_event *ev)
{
	return (ev->flags & SND_SEQ_TIME_MODE_MASK) == SND_SEQ_TIME_MODE_REL;
}
inline bool snd_seq_ev_is_prior(const snd_seq_event *ev)
{
	return (ev->flags & SND_SEQ_PRIORITY_MASK) == SND_SEQ_PRIORITY_HIGH;
}
/* Direct is a value of the queue byte, not a flag; 253 lies far above the SND_SEQ_MAX_QUEUES queue
   numbers. */
inline bool snd_seq_ev_is_direct(const snd_seq_event *ev) { return ev->queue == SND_SEQ_QUEUE_DIRECT; }

/* SET_QUEUE_TEMPO / GET_QUEUE_TEMPO (44 bytes). */
struct snd_seq_queue_tempo {
	int queue;
	/* A smaller value is faster: 500000 gives 60000000 / 500000 = 120 quarter notes a minute. */
	unsigned int tempo;      /* microseconds per quarter note */
	int ppq;
	unsigned int skew_value;
	unsigned int skew_base;
	char reserved[24];
};
static_assert(sizeof(snd_seq_queue_tempo) == 44 && __builtin_offsetof(snd_seq_queue_tempo, skew_base) == 16);

/* REMOVE_EVENTS (64 bytes): remove_mode bits. */
constexpr unsigned SND_SEQ_REMOVE_INPUT = 1u << 0;
constexpr unsigned SND_SEQ_REMOVE_OUTPUT = 1u << 1;
constexpr unsigned SND_SEQ_REMOVE_DEST = 1u << 2;
constexpr unsigned SND_SEQ_REMOVE_DEST_CHANNEL = 1u << 3;
constexpr unsigned SND_SEQ_REMOVE_TIME_BEFORE = 1u << 4;
constexpr unsigned SND_SEQ_REMOVE_TIME_AFTER = 1u << 5;
constexpr unsigned SND_SEQ_REMOVE_TIME_TICK = 1u << 6;
constexpr unsigned SND_SEQ_REMOVE_EVENT_TYPE = 1u << 7;
constexpr unsigned SND_SEQ_REMOVE_IGNORE_OFF = 1u << 8;
/* These constants are separate bits of one word, so a request can combine several criteria in
   remove_mode; the other fields of snd_seq_remove_events carry the values to compare with. */
constexpr unsigned SND_SEQ_REMOVE_TAG_MATCH = 1u << 9;

struct snd_seq_remove_events {
	unsigned int remove_mode;
	snd_seq_timestamp time;
	unsigned char queue;
	snd_seq_addr dest;
	unsigned char channel;
	int type;
	/* Three bytes of implicit padding follow, since reserved must start on a word: 24 + 40 = 64. */
	char tag;
	int reserved[10];
};
static_assert(sizeof(snd_seq_remove_events) == 64 && __builtin_offsetof(snd_seq_remove_events, queue) == 12 &&
	      __builtin_offsetof(snd_seq_remove_events, dest) == 13 &&
	      __builtin_offsetof(snd_seq_remove_events, type) == 16 &&
	      __builtin_offsetof(snd_seq_remove_events, tag) == 20);

/* ---- The request records and numbers of /dev/snd/seq ---- */

constexpr int SND_SEQ_VERSION = 0x00010001;

enum : int { SND_SEQ_CLIENT_NONE = 0, SND_SEQ_USER_CLIENT = 1, SND_SEQ_KERNEL_CLIENT = 2 };

/* Client filter bits. */
constexpr unsigned SND_SEQ_FILTER_BROADCAST = 1u << 0;
constexpr unsigned SND_SEQ_FILTER_MULTICAST = 1u << 1;
constexpr unsigned SND_SEQ_FILTER_BOUNCE = 1u << 2;
/* The unsigned literal matters: bit 31 is the top bit of the 32-bit filter word and wouldn't fit
   in a positive int. */
constexpr unsigned SND_SEQ_FILTER_USE_EVENT = 1u << 31;

/* Port-information flags. */
constexpr unsigned SND_SEQ_PORT_FLG_GIVEN_PORT = 1u << 0;
constexpr unsigned SND_SEQ_PORT_FLG_TIMESTAMP = 1u << 1;
constexpr unsigned SND_SEQ_PORT_FLG_TIME_REAL = 1u << 2;

/* Subscription flags. */
constexpr unsigned SND_SEQ_PORT_SUBS_EXCLUSIVE = 1u << 0;
constexpr unsigned SND_SEQ_PORT_SUBS_TIMESTAMP = 1u << 1;
/* The two time flags have the same values as SND_SEQ_PORT_FLG_TIMESTAMP and
   SND_SEQ_PORT_FLG_TIME_REAL, but bit 0 differs: exclusive here, given port there. The sets
   therefore can't be copied into each other whole. */
constexpr unsigned SND_SEQ_PORT_SUBS_TIME_REAL = 1u << 2;

enum : int { SND_SEQ_QUERY_SUBS_READ = 0, SND_SEQ_QUERY_SUBS_WRITE = 1 };

struct snd_seq_system_info {
	int queues;
	int clients;
	int ports;
	int channels;
	int cur_clients;
	int cur_queues;
	char reserved[24];
};
static_assert(sizeof(snd_seq_system_info) == 48 && __builtin_offsetof(snd_seq_system_info, cur_queues) == 20);

struct snd_seq_running_info {
	unsigned char client;
	unsigned char big_endian;
	unsigned char cpu_mode;  /* word size in bytes */
	unsigned char pad;
	unsigned char reserved[12];
};
static_assert(sizeof(snd_seq_running_info) == 16);

struct snd_seq_client_info {
	int client;
	int type;
	char name[64];
	unsigned int filter;
	unsigned char multicast_filter[8];
	/* The 32 bytes hold 256 bits, one for every value of the type byte, so no type can index past
	   the end. SND_SEQ_EVENT_CLOCK (36) is bit 4 of byte 4. */
	unsigned char event_filter[32];  /* type n: bit n % 8 of byte n / 8 */
	int num_ports;
	int event_lost;
	char reserved[64];
};
static_assert(sizeof(snd_seq_client_info) == 188 && __builtin_offsetof(snd_seq_client_info, filter) == 72 &&
	      __builtin_offsetof(snd_seq_client_info, event_filter) == 84 &&
	      __builtin_offsetof(snd_seq_client_info, num_ports) == 116 &&
	      __builtin_offsetof(snd_seq_client_info, event_lost) == 120);

struct snd_seq_port_callback;

struct snd_seq_port_info {
	snd_seq_addr addr;
	/* The name ends at offset 66 and capability needs a word boundary, so 2 bytes of padding
	   follow. Filling the record field by field doesn't set them; zeroing the whole record first
	   does. */
	char name[64];
	unsigned int capability;
	unsigned int type;
	int midi_channels;
	int midi_voices;
	int synth_voices;
	int read_use;
	int write_use;
	snd_seq_port_callback *kernel;  /* kernel clients only; 0 from user clients */
	unsigned int flags;
	unsigned char time_queue;
	char reserved[59];
};
static_assert(sizeof(snd_seq_port_info) == 164 && __builtin_offsetof(snd_seq_port_info, capability) == 68 &&
	      __builtin_offsetof(snd_seq_port_info, read_use) == 88 &&
	      __builtin_offsetof(snd_seq_port_info, kernel) == 96 &&
	      __builtin_offsetof(snd_seq_port_info, flags) == 100 &&
	      __builtin_offsetof(snd_seq_port_info, time_queue) == 104);

struct snd_seq_port_subscribe {
	snd_seq_addr sender;
	snd_seq_addr dest;
	unsigned int voices;
	unsigned int flags;
	unsigned char queue;
	unsigned char pad[3];
	char reserved[64];
};
static_assert(sizeof(snd_seq_port_subscribe) == 80 && __builtin_offsetof(snd_seq_port_subscribe, flags) == 8 &&
	      __builtin_offsetof(snd_seq_port_subscribe, queue) == 12);

struct snd_seq_queue_info {
	int queue;
	int owner;
	/* A one-bit field takes only the byte at offset 8, and the byte-aligned name follows at 9.
	   Were this a plain unsigned, name would move to 12 while flags stayed at 76 and the size at
	   140, so only the assertion on name would notice. */
	unsigned locked : 1;
	char name[64];
	unsigned int flags;
	char reserved[60];
};
static_assert(sizeof(snd_seq_queue_info) == 140 && __builtin_offsetof(snd_seq_queue_info, name) == 9 &&
	      __builtin_offsetof(snd_seq_queue_info, flags) == 76);

struct snd_seq_queue_status {
	int queue;
	int events;
	/* Both positions are present at once here, tick and real time, unlike snd_seq_timestamp, where
	   they share storage. */
	snd_seq_tick_time_t tick;
	snd_seq_real_time time;
	int running;
	int flags;
	char reserved[64];
};
static_assert(sizeof(snd_seq_queue_status) == 92 && __builtin_offsetof(snd_seq_queue_status, running) == 20);


struct snd_seq_queue_timer {
	int queue;
	int type;
	/* The union has one member, 24 bytes long, which brings the record to 8 + 24 + 64 = 96.
	   Another member must not be larger, or the size and the request numbers built from it would
	   change. */
	union {
		struct {
			int dev_class, dev_sclass, card, device, subdevice;  /* the timer id */
			unsigned int resolution;  /* preferred interrupt frequency, Hz */
		} timer;
	} u;
	char reserved[64];
};
static_assert(sizeof(snd_seq_queue_timer) == 96 && __builtin_offsetof(snd_seq_queue_timer, u) == 8);

struct snd_seq_queue_client {
	int queue;
	int client;
	int used;
	char reserved[64];
};
static_assert(sizeof(snd_seq_queue_client) == 76);

struct snd_seq_client_pool {
	int client;
	unsigned int output_pool;
	unsigned int input_pool;
	unsigned int output_room;
	unsigned int output_free;
	unsigned int input_free;
	char reserved[64];
};
static_assert(sizeof(snd_seq_client_pool) == 88 && __builtin_offsetof(snd_seq_client_pool, input_free) == 20);

struct snd_seq_query_subs {
	snd_seq_addr root;
	int type;
	int index;
	int num_subs;
	snd_seq_addr addr;
	/* One byte of padding follows, at offset 19, before flags at 20. */
	unsigned char queue;
	unsigned int flags;
	char reserved[64];
};
static_assert(sizeof(snd_seq_query_subs) == 88 && __builtin_offsetof(snd_seq_query_subs, type) == 4 &&
	      __builtin_offsetof(snd_seq_query_subs, addr) == 16 &&
	      __builtin_offsetof(snd_seq_query_subs, queue) == 18 &&
	      __builtin_offsetof(snd_seq_query_subs, flags) == 20);

/* Request numbers: direction in bits 29-31 (2 out, 4 in, 6 both), record size in 16-28. */
constexpr unsigned snd_seq_ioc(unsigned dir, unsigned nr, unsigned size)
{
	/* The fields are ORed together without range checks: size must stay below 8192 to keep out of
	   the direction bits, and nr below 256 to keep out of the 0x53 byte. For dir 2, nr 0 and size
	   4 the parts are 0x40000000, 0x40000 and 0x5300, giving 0x40045300. */
	return (dir << 29) | (size << 16) | (0x53u << 8) | nr;
}
constexpr unsigned SND_SEQ_IOCTL_PVERSION = snd_seq_ioc(2, 0x00, 4);
constexpr unsigned SND_SEQ_IOCTL_CLIENT_ID = snd_seq_ioc(2, 0x01, 4);
/* The record's size is part of the number, so growing or shrinking a record silently gives its
   requests new numbers, which existing user programs wouldn't send. New fields should come out of
   the reserved bytes. */
constexpr unsigned SND_SEQ_IOCTL_SYSTEM_INFO = snd_seq_ioc(6, 0x02, sizeof(snd_seq_system_info));
constexpr unsigned SND_SEQ_IOCTL_RUNNING_MODE = snd_seq_ioc(6, 0x03, sizeof(snd_seq_running_info));
constexpr unsigned SND_SEQ_IOCTL_GET_CLIENT_INFO = snd_seq_ioc(6, 0x10, sizeof(snd_seq_client_info));
constexpr unsigned SND_SEQ_IOCTL_SET_CLIENT_INFO = snd_seq_ioc(4, 0x11, sizeof(snd_seq_client_info));
constexpr unsigned SND_SEQ_IOCTL_CREATE_PORT = snd_seq_ioc(6, 0x20, sizeof(snd_seq_port_info));
constexpr unsigned SND_SEQ_IOCTL_DELETE_PORT = snd_seq_ioc(4, 0x21, sizeof(snd_seq_port_info));
constexpr unsigned SND_SEQ_IOCTL_GET_PORT_INFO = snd_seq_ioc(6, 0x22, sizeof(snd_seq_port_info));
constexpr unsigned SND_SEQ_IOCTL_SET_PORT_INFO = snd_seq_ioc(4, 0x23, sizeof(snd_seq_port_info));
constexpr unsigned SND_SEQ_IOCTL_SUBSCRIBE_PORT = snd_seq_ioc(4, 0x30, sizeof(snd_seq_port_subscribe));
constexpr unsigned SND_SEQ_IOCTL_UNSUBSCRIBE_PORT = snd_seq_ioc(4, 0x31, sizeof(snd_seq_port_subscribe));
constexpr unsigned SND_SEQ_IOCTL_CREATE_QUEUE = snd_seq_ioc(6, 0x32, sizeof(snd_seq_queue_info));
constexpr unsigned SND_SEQ_IOCTL_DELETE_QUEUE = snd_seq_ioc(4, 0x33, sizeof(snd_seq_queue_info));
constexpr unsigned SND_SEQ_IOCTL_GET_QUEUE_INFO = snd_seq_ioc(6, 0x34, sizeof(snd_seq_queue_info));
/* Passes the record both ways, unlike the other SET requests, which are input only. */
constexpr unsigned SND_SEQ_IOCTL_SET_QUEUE_INFO = snd_seq_ioc(6, 0x35, sizeof(snd_seq_queue_info));
constexpr unsigned SND_SEQ_IOCTL_GET_NAMED_QUEUE = snd_seq_ioc(6, 0x36, sizeof(snd_seq_queue_info));
constexpr unsigned SND_SEQ_IOCTL_GET_QUEUE_STATUS = snd_seq_ioc(6, 0x40, sizeof(snd_seq_queue_status));
constexpr unsigned SND_SEQ_IOCTL_GET_QUEUE_TEMPO = snd_seq_ioc(6, 0x41, sizeof(snd_seq_queue_tempo));
constexpr unsigned SND_SEQ_IOCTL_SET_QUEUE_TEMPO = snd_seq_ioc(4, 0x42, sizeof(snd_seq_queue_tempo));
constexpr unsigned SND_SEQ_IOCTL_GET_QUEUE_TIMER = snd_seq_ioc(6, 0x45, sizeof(snd_seq_queue_timer));
constexpr unsigned SND_SEQ_IOCTL_SET_QUEUE_TIMER = snd_seq_ioc(4, 0x46, sizeof(snd_seq_queue_timer));
constexpr unsigned SND_SEQ_IOCTL_GET_QUEUE_CLIENT = snd_seq_ioc(6, 0x49, sizeof(snd_seq_queue_client));
constexpr unsigned SND_SEQ_IOCTL_SET_QUEUE_CLIENT = snd_seq_ioc(4, 0x4a, sizeof(snd_seq_queue_client));
constexpr unsigned SND_SEQ_IOCTL_GET_CLIENT_POOL = snd_seq_ioc(6, 0x4b, sizeof(snd_seq_client_pool));
constexpr unsigned SND_SEQ_IOCTL_SET_CLIENT_POOL = snd_seq_ioc(4, 0x4c, sizeof(snd_seq_client_pool));
constexpr unsigned SND_SEQ_IOCTL_REMOVE_EVENTS = snd_seq_ioc(4, 0x4e, sizeof(snd_seq_remove_events));
constexpr unsigned SND_SEQ_IOCTL_QUERY_SUBS = snd_seq_ioc(6, 0x4f, sizeof(snd_seq_query_subs));
constexpr unsigned SND_SEQ_IOCTL_GET_SUBSCRIPTION = snd_seq_ioc(6, 0x50, sizeof(snd_seq_port_subscribe));
/* Uses the same record as SND_SEQ_IOCTL_GET_CLIENT_INFO, so only the low byte tells the two
   requests apart; the port pair below works the same way. */
constexpr unsigned SND_SEQ_IOCTL_QUERY_NEXT_CLIENT = snd_seq_ioc(6, 0x51, sizeof(snd_seq_client_info));
constexpr unsigned SND_SEQ_IOCTL_QUERY_NEXT_PORT = snd_seq_ioc(6, 0x52, sizeof(snd_seq_port_info));
/* Compares with literal numbers, so it catches a change in snd_seq_ioc itself as well as in a
   record's size. For example 0xc0bc5310 is direction 6, size 0xbc = 188 and number 0x10. */
static_assert(SND_SEQ_IOCTL_PVERSION == 0x40045300 && SND_SEQ_IOCTL_SYSTEM_INFO == 0xc0305302 &&
	      SND_SEQ_IOCTL_GET_CLIENT_INFO == 0xc0bc5310 && SND_SEQ_IOCTL_CREATE_PORT == 0xc0a45320 &&
	      SND_SEQ_IOCTL_SUBSCRIBE_PORT == 0x80505330 && SND_SEQ_IOCTL_CREATE_QUEUE == 0xc08c5332 &&
	      SND_SEQ_IOCTL_GET_QUEUE_STATUS == 0xc05c5340 && SND_SEQ_IOCTL_SET_QUEUE_TEMPO == 0x802c5342 &&
	      SND_SEQ_IOCTL_GET_QUEUE_TIMER == 0xc0605345 && SND_SEQ_IOCTL_SET_QUEUE_CLIENT == 0x804c534a &&
	      SND_SEQ_IOCTL_GET_CLIENT_POOL == 0xc058534b && SND_SEQ_IOCTL_REMOVE_EVENTS == 0x8040534e &&
	      SND_SEQ_IOCTL_QUERY_SUBS == 0xc058534f && SND_SEQ_IOCTL_QUERY_NEXT_PORT == 0xc0a45352);
