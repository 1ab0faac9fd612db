/* The hosted runner's console text of the running test: the simulated UART's. */
#include <qarno/ktest.h>
#include "sim/sim.h"

const char *ktest_console_text(size_t *len) { return sim::console_capture(len); }
