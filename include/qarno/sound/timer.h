/*
 * Sound timers: every timer of the system in one list ordered by (class,
 * card, device, subdevice), instances opened on them, and the ticks a
 * timer's interrupt reports handed to the running instances from the
 * interrupt (fast) or from the timer's tasklet (slow). A slave instance
 * has no timer of its own: it follows the master instance that offers its
 * slave class and slave id. The system timer (global device 0) runs on the
 * kernel's timer wheel. The timer device's user records are here too.
 *
 * Locks: [R] snd_timer_register_mutex (the timer list, the free-slave
 * list, open, close and registration); [T] the timer's lock, interrupts
 * masked (instance lists, counters and flags); [S] the slave lock,
 * interrupts masked (slave links). Order: R before T before S. Callbacks
 * run with [T] released, marked by SND_TIMER_IFLG_CALLBACK.
 */
#pragma once

#include <qarno/interrupt.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/time.h>
#include <qarno/types.h>

struct module;
struct snd_card;
struct snd_info_buffer;

/* Timer classes (signed), slave classes, global devices. */
constexpr int SND_TIMER_CLASS_NONE = -1;
constexpr int SND_TIMER_CLASS_SLAVE = 0;
constexpr int SND_TIMER_CLASS_GLOBAL = 1;
constexpr int SND_TIMER_CLASS_CARD = 2;
constexpr int SND_TIMER_CLASS_PCM = 3;
constexpr int SND_TIMER_CLASS_LAST = SND_TIMER_CLASS_PCM;

constexpr int SND_TIMER_SCLASS_NONE = 0;
constexpr int SND_TIMER_SCLASS_APPLICATION = 1;
constexpr int SND_TIMER_SCLASS_SEQUENCER = 2;
constexpr int SND_TIMER_SCLASS_OSS_SEQUENCER = 3;
constexpr int SND_TIMER_SCLASS_LAST = SND_TIMER_SCLASS_OSS_SEQUENCER;

constexpr int SND_TIMER_GLOBAL_SYSTEM = 0;

/* Events carried to event callbacks and to the timer device's records. */
enum : int {
	SND_TIMER_EVENT_RESOLUTION = 0,
	SND_TIMER_EVENT_TICK = 1,
	SND_TIMER_EVENT_START = 2,
	SND_TIMER_EVENT_STOP = 3,
	SND_TIMER_EVENT_CONTINUE = 4,
	SND_TIMER_EVENT_PAUSE = 5,
	SND_TIMER_EVENT_EARLY = 6,
	SND_TIMER_EVENT_SUSPEND = 7,
	SND_TIMER_EVENT_RESUME = 8,
	SND_TIMER_EVENT_MSTART = 12,
	SND_TIMER_EVENT_MSTOP = 13,
	SND_TIMER_EVENT_MCONTINUE = 14,
	SND_TIMER_EVENT_MPAUSE = 15,
	SND_TIMER_EVENT_MSUSPEND = 17,
	SND_TIMER_EVENT_MRESUME = 18,
};

/* A master's start/stop/continue/pause reach its running slaves as this plus the event. */
constexpr int SND_TIMER_EVENT_SLAVE_OFFSET = 100;

/* snd_timer_hardware.flags */
constexpr unsigned SND_TIMER_HW_AUTO = 0x00000001;
constexpr unsigned SND_TIMER_HW_STOP = 0x00000002;
constexpr unsigned SND_TIMER_HW_SLAVE = 0x00000004;
constexpr unsigned SND_TIMER_HW_FIRST = 0x00000008;
constexpr unsigned SND_TIMER_HW_TASKLET = 0x00000010;

/* snd_timer.flags [T] */
constexpr unsigned SND_TIMER_FLG_CHANGE = 0x00000001;
constexpr unsigned SND_TIMER_FLG_RESCHED = 0x00000002;

/* snd_timer_instance.flags [T] */
constexpr unsigned SND_TIMER_IFLG_SLAVE = 0x00000001;
constexpr unsigned SND_TIMER_IFLG_RUNNING = 0x00000002;
constexpr unsigned SND_TIMER_IFLG_START = 0x00000004;
constexpr unsigned SND_TIMER_IFLG_AUTO = 0x00000008;
constexpr unsigned SND_TIMER_IFLG_FAST = 0x00000010;
constexpr unsigned SND_TIMER_IFLG_CALLBACK = 0x00000020;
constexpr unsigned SND_TIMER_IFLG_EXCLUSIVE = 0x00000040;
constexpr unsigned SND_TIMER_IFLG_EARLY_EVENT = 0x00000080;

/* The identity of a timer; also the timer device's 20-byte user record. */
struct snd_timer_id {
	int dev_class;
	int dev_sclass;
	int card;
	int device;
	int subdevice;
};
static_assert(sizeof(snd_timer_id) == 20 && __builtin_offsetof(snd_timer_id, card) == 8 &&
	      __builtin_offsetof(snd_timer_id, subdevice) == 16);

struct snd_timer;

/*
 * What a timer's driver gives. start and stop are required; every other
 * operation may be null (null: nothing to do, or the field is used). All
 * are called with [T] held, interrupts masked, except open and close
 * ([R] held, process context).
 */
struct snd_timer_hardware {
	unsigned flags;             /* SND_TIMER_HW_* */
	unsigned long resolution;   /* ns per tick; 0 when c_resolution gives it */
	unsigned long resolution_min; /* reported only; 0 when not given */
	unsigned long resolution_max;
	unsigned long ticks;        /* most ticks one programming may span */
	int (*open)(snd_timer *timer);
	int (*close)(snd_timer *timer);
	unsigned long (*c_resolution)(snd_timer *timer);
	int (*start)(snd_timer *timer);
	int (*stop)(snd_timer *timer);
	int (*set_period)(snd_timer *timer, unsigned long period_num, unsigned long period_den);
	int (*precise_resolution)(snd_timer *timer, unsigned long *num, unsigned long *den);
};

struct snd_timer {
	int tmr_class;              /* [I] */
	snd_card *card;             /* [I] none for global timers */
	struct module *module;      /* [I] pinned while instances are open */
	int tmr_device;             /* [I] */
	int tmr_subdevice;          /* [I] */
	char id[64];                /* [I] */
	char name[80];              /* set by the creator before registration */
	unsigned flags;             /* [T] SND_TIMER_FLG_* */
	int running;                /* [T] running master instances */
	unsigned long sticks;       /* [T] ticks the hardware is programmed for */
	void *private_data;
	void (*private_free)(snd_timer *timer);
	snd_timer_hardware hw;
	list_head device_list;      /* in the timer list [R]; empty when not registered */
	list_head open_list_head;   /* snd_timer_instance.open_list [R] */
	list_head active_list_head; /* snd_timer_instance.active_list [T] */
	list_head ack_list_head;    /* fast acknowledge list [T] */
	list_head sack_list_head;   /* slow acknowledge list, served by the tasklet [T] */
	tasklet task_queue;
};

struct snd_timer_instance {
	snd_timer *timer;           /* [R][S] for a slave: its master's while attached */
	char *owner;                /* [I] a copy of the opener's name */
	unsigned flags;             /* [T] SND_TIMER_IFLG_* */
	void *private_data;
	void (*private_free)(snd_timer_instance *ti);
	/* Tick callback: interrupt or tasklet context, must not sleep. */
	void (*callback)(snd_timer_instance *timeri, unsigned long resolution, unsigned long ticks);
	/* Event callback; may be null. */
	void (*ccallback)(snd_timer_instance *timeri, int event, timespec *tstamp,
			  unsigned long resolution);
	void *callback_data;
	unsigned long ticks;        /* [T] reload value */
	unsigned long cticks;       /* [T] ticks left to expiry */
	unsigned long pticks;       /* [T] ticks since the last callback */
	unsigned long resolution;   /* [T] at the last expiry */
	unsigned long lost;         /* ticks lost; cleared by the timer device */
	int slave_class;            /* [I] */
	unsigned int slave_id;      /* [I] */
	list_head open_list;        /* timer's open list, free-slave list or master's slave list [R] */
	list_head active_list;      /* timer's active list or master's active-slave list [T][S] */
	list_head ack_list;         /* in an acknowledge list [T] */
	list_head slave_list_head;  /* its slaves [R] */
	list_head slave_active_head; /* its running slaves [S] */
	snd_timer_instance *master; /* [S] for a slave */
};

/* Exported to drivers. Results: 0 or a negative error unless noted. */
int snd_timer_new(snd_card *card, const char *id, snd_timer_id *tid, snd_timer **rtimer);
int snd_timer_global_new(const char *id, int device, snd_timer **rtimer);
int snd_timer_global_free(snd_timer *timer);
int snd_timer_global_register(snd_timer *timer);

int snd_timer_open(snd_timer_instance **ti, const char *owner, snd_timer_id *tid, unsigned int slave_id);
int snd_timer_close(snd_timer_instance *timeri);
/* 0 started, 1 delayed to the next reschedule (or a slave), -EINVAL. */
int snd_timer_start(snd_timer_instance *timeri, unsigned int ticks);
int snd_timer_stop(snd_timer_instance *timeri);
int snd_timer_continue(snd_timer_instance *timeri);
int snd_timer_pause(snd_timer_instance *timeri);
unsigned long snd_timer_resolution(snd_timer_instance *timeri);
/* From the timer's interrupt (or tasklet) with the ticks since it was programmed. */
void snd_timer_interrupt(snd_timer *timer, unsigned long ticks_left);
/* From the driver of a slave-type timer: relays master events 12 to 18. */
void snd_timer_notify(snd_timer *timer, int event, timespec *tstamp);

/* Start-up and exit of the timer core (device level). */
int tovra_timer_init();
void tovra_timer_exit();

/* The timer device's user records (little-endian, 32-bit words). */
struct snd_timer_ginfo {
	snd_timer_id tid;
	unsigned int flags;
	int card;
	unsigned char id[64];
	unsigned char name[80];
	unsigned long reserved0;
	unsigned long resolution;
	unsigned long resolution_min;
	unsigned long resolution_max;
	unsigned int clients;
	unsigned char reserved[32];
};
static_assert(sizeof(snd_timer_ginfo) == 224 && __builtin_offsetof(snd_timer_ginfo, name) == 92 &&
	      __builtin_offsetof(snd_timer_ginfo, resolution) == 176 &&
	      __builtin_offsetof(snd_timer_ginfo, clients) == 188);

struct snd_timer_gparams {
	snd_timer_id tid;
	unsigned long period_num;
	unsigned long period_den;
	unsigned char reserved[32];
};
static_assert(sizeof(snd_timer_gparams) == 60 && __builtin_offsetof(snd_timer_gparams, period_den) == 24);

struct snd_timer_gstatus {
	snd_timer_id tid;
	unsigned long resolution;
	unsigned long resolution_num;
	unsigned long resolution_den;
	unsigned char reserved[32];
};
static_assert(sizeof(snd_timer_gstatus) == 64 && __builtin_offsetof(snd_timer_gstatus, resolution_den) == 28);

struct snd_timer_select {
	snd_timer_id id;
	unsigned char reserved[32];
};
static_assert(sizeof(snd_timer_select) == 52);

constexpr unsigned SND_TIMER_FLG_SLAVE = 1u << 0; /* snd_timer_info and ginfo flags */

struct snd_timer_info {
	unsigned int flags;
	int card;
	unsigned char id[64];
	unsigned char name[80];
	unsigned long reserved0;
	unsigned long resolution;
	unsigned char reserved[64];
};
static_assert(sizeof(snd_timer_info) == 224 && __builtin_offsetof(snd_timer_info, name) == 72 &&
	      __builtin_offsetof(snd_timer_info, resolution) == 156);

constexpr unsigned SND_TIMER_PSFLG_AUTO = 1u << 0;
constexpr unsigned SND_TIMER_PSFLG_EXCLUSIVE = 1u << 1;
constexpr unsigned SND_TIMER_PSFLG_EARLY_EVENT = 1u << 2;

struct snd_timer_params {
	unsigned int flags;
	unsigned int ticks;
	unsigned int queue_size;
	unsigned int reserved0;
	unsigned int filter;
	unsigned char reserved[60];
};
static_assert(sizeof(snd_timer_params) == 80 && __builtin_offsetof(snd_timer_params, filter) == 16);

struct snd_timer_status {
	timespec tstamp;
	unsigned int resolution;
	unsigned int lost;
	unsigned int overrun;
	unsigned int queue;
	unsigned char reserved[64];
};
static_assert(sizeof(snd_timer_status) == 88 && __builtin_offsetof(snd_timer_status, queue) == 20);

struct snd_timer_read {
	unsigned int resolution;
	unsigned int ticks;
};
static_assert(sizeof(snd_timer_read) == 8);

struct snd_timer_tread {
	int event;
	timespec tstamp;
	unsigned int val;
};
static_assert(sizeof(snd_timer_tread) == 16 && __builtin_offsetof(snd_timer_tread, val) == 12);

constexpr int SND_TIMER_VERSION = 0x00020006;

/* Requests of the timer device ('T'). */
constexpr unsigned SND_TIMER_IOCTL_PVERSION = 0x40045400;
constexpr unsigned SND_TIMER_IOCTL_NEXT_DEVICE = 0xc0145401;
constexpr unsigned SND_TIMER_IOCTL_TREAD = 0x80045402;
constexpr unsigned SND_TIMER_IOCTL_GINFO = 0xc0e05403;
constexpr unsigned SND_TIMER_IOCTL_GPARAMS = 0x803c5404;
constexpr unsigned SND_TIMER_IOCTL_GSTATUS = 0xc0405405;
constexpr unsigned SND_TIMER_IOCTL_SELECT = 0x80345410;
constexpr unsigned SND_TIMER_IOCTL_INFO = 0x40e05411;
constexpr unsigned SND_TIMER_IOCTL_PARAMS = 0x80505412;
constexpr unsigned SND_TIMER_IOCTL_STATUS = 0x40585414;
constexpr unsigned SND_TIMER_IOCTL_START = 0x200054a0;
constexpr unsigned SND_TIMER_IOCTL_STOP = 0x200054a1;
constexpr unsigned SND_TIMER_IOCTL_CONTINUE = 0x200054a2;
constexpr unsigned SND_TIMER_IOCTL_PAUSE = 0x200054a3;
constexpr unsigned SND_TIMER_IOCTL_START_OLD = 0x20005420;
constexpr unsigned SND_TIMER_IOCTL_STOP_OLD = 0x20005421;
constexpr unsigned SND_TIMER_IOCTL_CONTINUE_OLD = 0x20005422;
constexpr unsigned SND_TIMER_IOCTL_PAUSE_OLD = 0x20005423;
