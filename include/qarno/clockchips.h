/*
 * Clock-event devices: programmable timers that raise an interrupt after a
 * requested number of their ticks. The driver fills the record and
 * registers it; the clock-event layer then owns it: it converts between
 * nanoseconds and device ticks, switches the device's modes, programs its
 * next event within its limits and announces it to the tick layer on
 * clockevents_chain.
 *
 * Locks: [Q] interrupts off (every list change and notification), [D] the
 * driver before registration, [C] computed by the configuration.
 */
#pragma once

#include <qarno/ktime.h>
#include <qarno/list.h>
#include <qarno/types.h>

enum clock_event_mode : int {
	CLOCK_EVT_MODE_UNUSED = 0,
	CLOCK_EVT_MODE_SHUTDOWN = 1,
	CLOCK_EVT_MODE_PERIODIC = 2,
	CLOCK_EVT_MODE_ONESHOT = 3,
	CLOCK_EVT_MODE_RESUME = 4,
};

/* Reasons on clockevents_chain. */
constexpr unsigned long CLOCK_EVT_NOTIFY_ADD = 0;
constexpr unsigned long CLOCK_EVT_NOTIFY_SUSPEND = 6;
constexpr unsigned long CLOCK_EVT_NOTIFY_RESUME = 7;
constexpr unsigned long CLOCK_EVT_NOTIFY_CPU_DYING = 8;
constexpr unsigned long CLOCK_EVT_NOTIFY_CPU_DEAD = 9;

/* Features. */
constexpr u32 CLOCK_EVT_FEAT_PERIODIC = 0x01;
constexpr u32 CLOCK_EVT_FEAT_ONESHOT = 0x02;
constexpr u32 CLOCK_EVT_FEAT_KTIME = 0x04;
constexpr u32 CLOCK_EVT_FEAT_DUMMY = 0x10;

struct clock_event_device {
	/* Called by the driver's interrupt handler; set by the tick layer or to clockevents_handle_noop. */
	void (*event_handler)(clock_event_device *dev);
	/* [D] Fire after delta device ticks; non-zero: the time has passed or cannot be set. */
	int (*set_next_event)(unsigned long delta, clock_event_device *dev);
	/* [D] Null unless CLOCK_EVT_FEAT_KTIME: fire at the absolute monotonic time. */
	int (*set_next_ktime)(ktime_t expires, clock_event_device *dev);
	ktime_t next_event; /* the time last programmed for; KTIME_MAX when none */
	u64 max_delta_ns;   /* [C] */
	u64 min_delta_ns;   /* [C] */
	u32 mult;           /* [C] ns to ticks: ticks = (ns * mult) >> shift */
	u32 shift;
	clock_event_mode mode;
	u32 features; /* [D] CLOCK_EVT_FEAT_* */
	u32 retries;  /* attempts of forced programming at the minimum delay or longer */
	void *reserved;
	/* [D] Switches the hardware between modes. */
	void (*set_mode)(clock_event_mode mode, clock_event_device *dev);
	/* [D] Optional: system suspend and resume, interrupts off. */
	void (*suspend)(clock_event_device *dev);
	void (*resume)(clock_event_device *dev);
	u32 min_delta_ticks; /* [D] input of clockevents_config */
	u32 max_delta_ticks;
	const char *name;
	int rating;
	int irq;
	const u32 *cpumask; /* processors served, a bit each; processor 0 when null at registration */
	list_head list;     /* [Q] clockevent_devices or clockevents_released */
};
static_assert(sizeof(clock_event_device) == 112 && __builtin_offsetof(clock_event_device, next_event) == 16 &&
	      __builtin_offsetof(clock_event_device, mult) == 40 && __builtin_offsetof(clock_event_device, mode) == 48 &&
	      __builtin_offsetof(clock_event_device, retries) == 56 &&
	      __builtin_offsetof(clock_event_device, set_mode) == 64 &&
	      __builtin_offsetof(clock_event_device, min_delta_ticks) == 76 &&
	      __builtin_offsetof(clock_event_device, name) == 84 && __builtin_offsetof(clock_event_device, list) == 100);

/* Registered devices, newest first; devices the tick layer gave back. [Q] */
extern list_head clockevent_devices;
extern list_head clockevents_released;
struct raw_notifier_head;
struct notifier_block;
extern raw_notifier_head clockevents_chain;

/* Makes the device available to the tick (reason 0 on the chain); its mode must be unused. */
void clockevents_register_device(clock_event_device *dev);
/* Stores the limits, configures for freq Hz and registers. */
void clockevents_config_and_register(clock_event_device *dev, u32 freq, unsigned long min_delta,
				     unsigned long max_delta);
/* One-shot devices: mult, shift and the ns limits for freq Hz. */
void clockevents_config(clock_event_device *dev, u32 freq);
/* Configures again; a one-shot device is reprogrammed for its next event: that result, else 0. */
int clockevents_update_freq(clock_event_device *dev, u32 freq);
/* The nanoseconds of latch device ticks, at least 1000. */
u64 clockevent_delta2ns(unsigned long latch, clock_event_device *dev);
void clockevents_set_mode(clock_event_device *dev, clock_event_mode mode);
/* Shut down, nothing programmed. */
void clockevents_shutdown(clock_event_device *dev);
/* Programs the absolute time expires: 0, -ETIME (passed, without force) or the driver's error. */
int clockevents_program_event(clock_event_device *dev, ktime_t expires, bool force);
/* The tick layer gives old back (to the released list) and takes new (shut down). Interrupts off. */
void clockevents_exchange_device(clock_event_device *old, clock_event_device *nw);
/* Runs the chain; a dead processor's devices (arg: its number) are forgotten. */
void clockevents_notify(unsigned long reason, void *arg);
int clockevents_register_notifier(notifier_block *nb);
void clockevents_handle_noop(clock_event_device *dev);
/* The drivers' suspend operations, oldest registration first; resume newest first. Interrupts off. */
void clockevents_suspend();
void clockevents_resume();
