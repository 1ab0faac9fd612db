/* Virtual time: it moves only when the machine idles or a test advances it. */
#include "sim.h"

namespace sim {

static constinit u64 now_ns;

u64 clock_ns() { return now_ns; }
void clock_advance(u64 ns) { now_ns += ns; }

} // namespace sim
