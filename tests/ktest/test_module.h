/*
 * Module records for code that pins an owner: a live module counting its
 * references, which a test can mark as going away.
 */
#pragma once

#include <qarno/module.h>

namespace ktmod {

struct counted {
	module mod;
	module_ref ref;
	/* Live, without references; returns the record. */
	module *live()
	{
		mod = {};
		ref = {};
		mod.refptr = &ref;
		mod.state = MODULE_STATE_LIVE;
		return &mod;
	}
	int refs() { return (int)module_refcount(&mod); }
	void going(bool g) { mod.state = g ? MODULE_STATE_GOING : MODULE_STATE_LIVE; }
};

} // namespace ktmod
