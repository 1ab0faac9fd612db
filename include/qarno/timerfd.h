/*
 * timerfd: one high-resolution timer behind a descriptor, read as the
 * count of expirations since the last read. An absolute real-time timer
 * can ask to be told (-ECANCELED, once) when the wall clock is set.
 */
#pragma once

#include <qarno/posix-timers.h>

constexpr unsigned TFD_TIMER_ABSTIME = 0x1, TFD_TIMER_CANCEL_ON_SET = 0x2;
constexpr unsigned TFD_CLOEXEC = 0x80000, TFD_NONBLOCK = 0x80;

long sys_timerfd_create(int clockid, int flags);
long sys_timerfd_settime(int ufd, int flags, const itimerspec *utmr, itimerspec *otmr);
long sys_timerfd_gettime(int ufd, itimerspec *otmr);
