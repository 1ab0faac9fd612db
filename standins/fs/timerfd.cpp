/* Timer file descriptors, until they exist: a clock change has none to tell. */
#include <qarno/hrtimer.h>

void timerfd_clock_was_set() {}
