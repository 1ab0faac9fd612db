/* The hosted program poisons a whole run when it runs with -P. */
#include "sim/sim.h"
#include "slab_poison.h"

bool slabpoison::whole_run()
{
	return sim::opts.poison;
}
