/*
 * A display back-end for the lifecycle tests: draws nothing, like the
 * dummy, but gives new consoles the size the test asks for and names
 * itself "test device".
 */
#pragma once

#include <qarno/console.h>
#include <qarno/console_struct.h>

namespace sizedt {

inline unsigned cols = 40, rows = 10;

inline const char *startup() { return "test device"; }
inline void init(vc_record *vc, int init)
{
	vc->can_do_color = 1;
	if (init) {
		vc->cols = cols;
		vc->rows = rows;
	}
}

/* The dummy's operations with this startup and init. */
inline consw make()
{
	consw c = dummy_con;
	c.con_startup = startup;
	c.con_init = init;
	return c;
}

} // namespace sizedt
