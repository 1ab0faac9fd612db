/*
 * The one-shot tick stand-in's settings: set standin_tick_oneshot for
 * one-shot mode; tick_program_event's last request, their number, and the
 * answer to unforced ones.
 */
#pragma once

#include <qarno/ktime.h>

extern int standin_tick_oneshot;
extern int standin_tick_program_result;
extern ktime_t standin_tick_program_expires;
extern int standin_tick_program_force;
extern int nr_tick_programs;
