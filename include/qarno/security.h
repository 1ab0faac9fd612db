/*
 * Security hooks. Stand-ins (kernel/standins-core.cpp) until the
 * capability module exists.
 */
#pragma once

struct timespec;
struct timezone;

/* Setting the time: 0 when the caller holds CAP_SYS_TIME, else -EPERM. */
int cap_settime(const timespec *ts, const timezone *tz);
