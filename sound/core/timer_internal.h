/*
 * What the timer core shares with the timer device: the timer list and
 * its mutex, lookups, the event clock and the device's file operations.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/sound/timer.h>

struct file_operations;

extern list_head snd_timer_list;          /* [R] */
extern mutex snd_timer_register_mutex;
extern const file_operations snd_timer_f_ops;

/* The registered timer of an id, or none. [R] held. */
snd_timer *snd_timer_find(const snd_timer_id *tid);
/* [T] held. */
void snd_timer_reschedule(snd_timer *timer, unsigned long ticks_left);
/* An event timestamp: monotonic, or the wall clock (snd_timer.timer_tstamp_monotonic). */
void snd_timer_tstamp(timespec *ts);
