/* Kernel time values: signed 64-bit nanoseconds, compared as one number. */
#pragma once

#include <qarno/types.h>

typedef s64 ktime_t;

/* The monotonic time. */
ktime_t ktime_get();
