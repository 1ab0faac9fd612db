/* Virtual time: it moves only when the machine idles or a test advances it. */
#include "sim.h"

namespace sim {

constinit u64 clock_now_ns;

void clock_advance(u64 ns) { clock_now_ns += ns; }

} // namespace sim
