/*
 * The clock discipline (kernel/time/ntp.cpp): the adjtimex modes, status
 * bits and clock states, and the discipline's state, all guarded by
 * disabling interrupts. Lengths are in the NTP scale, ns << 32.
 */
#pragma once

#include <qarno/time.h>
#include <qarno/workqueue.h>

/* The modes word of a timex record. */
constexpr unsigned ADJ_OFFSET = 0x0001;
constexpr unsigned ADJ_FREQUENCY = 0x0002;
constexpr unsigned ADJ_MAXERROR = 0x0004;
constexpr unsigned ADJ_ESTERROR = 0x0008;
constexpr unsigned ADJ_STATUS = 0x0010;
constexpr unsigned ADJ_TIMECONST = 0x0020;
constexpr unsigned ADJ_TAI = 0x0080;
constexpr unsigned ADJ_SETOFFSET = 0x0100;
constexpr unsigned ADJ_MICRO = 0x1000;
constexpr unsigned ADJ_NANO = 0x2000;
constexpr unsigned ADJ_TICK = 0x4000;
/* The old adjtime call: with it, 0x0001 is the single-shot offset and 0x2000 a read-only query. */
constexpr unsigned ADJ_ADJTIME = 0x8000;
constexpr unsigned ADJ_OFFSET_SINGLESHOT = 0x8001;
constexpr unsigned ADJ_OFFSET_READONLY = 0x2000;
constexpr unsigned ADJ_OFFSET_SS_READ = 0xa001;

/* time_status. */
constexpr int STA_PLL = 0x0001;
constexpr int STA_PPSFREQ = 0x0002;
constexpr int STA_PPSTIME = 0x0004;
constexpr int STA_FLL = 0x0008;
constexpr int STA_INS = 0x0010;
constexpr int STA_DEL = 0x0020;
constexpr int STA_UNSYNC = 0x0040;
constexpr int STA_FREQHOLD = 0x0080;
constexpr int STA_PPSSIGNAL = 0x0100;
constexpr int STA_PPSJITTER = 0x0200;
constexpr int STA_PPSWANDER = 0x0400;
constexpr int STA_PPSERROR = 0x0800;
constexpr int STA_CLOCKERR = 0x1000;
constexpr int STA_NANO = 0x2000;
constexpr int STA_MODE = 0x4000;
constexpr int STA_CLK = 0x8000;
constexpr int STA_RONLY = 0xff00; /* user space cannot change these */

/* Clock states: the leap-second machine, and TIME_ERROR, only ever reported. */
constexpr int TIME_OK = 0;
constexpr int TIME_INS = 1;
constexpr int TIME_DEL = 2;
constexpr int TIME_OOP = 3;
constexpr int TIME_WAIT = 4;
constexpr int TIME_ERROR = 5;

constexpr int NTP_SCALE_SHIFT = 32;
constexpr long NTP_PHASE_LIMIT = 16000000; /* us: the error at which the clock is unsynchronised */
constexpr long MAXPHASE = 500000000;       /* ns */
constexpr s64 MAXFREQ_SCALED = 500000ll << NTP_SCALE_SHIFT;
constexpr s64 PPM_SCALE = 65536000; /* 2^-16 ppm to the NTP scale */
constexpr long MAXTC = 10;

extern unsigned long tick_usec; /* us per USER_HZ tick */
extern unsigned long tick_nsec; /* ns per jiffy, from the second's length */
extern u64 tick_length;         /* the next tick */
extern u64 tick_length_base;    /* the tick without phase or adjtime slewing */
extern int time_state;
extern int time_status;
extern s64 time_offset;         /* phase still to slew, per interval */
extern long time_constant;
extern long time_maxerror;      /* us */
extern long time_esterror;      /* us */
extern s64 time_freq;
extern long time_reftime;       /* wall seconds of the last offset update */
extern long time_adjust;        /* us of adjtime still to slew */
extern long time_tai;           /* TAI - UTC, s */
extern s64 ntp_tick_adj;        /* boot-time lengthening of the second */

/* The copy of the time to the battery-backed clock, queued by every adjtimex. */
extern delayed_work sync_cmos_work;
void sync_cmos_clock(work_item *work);
/* Recomputes the tick from tick_usec, ntp_tick_adj and time_freq; lock held. */
void ntp_update_frequency();
