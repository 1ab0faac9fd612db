/* The self-checks stay on while a fixture lives: every UBIFS test runs under them. */
#pragma once

#include "fs/ubifs/ubifs.h"

namespace ubifst {

struct self_checks {
	u8 saved = ubifs_dbg;
	self_checks() { ubifs_dbg |= UBIFS_DBG_CHK_GEN | UBIFS_DBG_CHK_INDEX | UBIFS_DBG_CHK_ORPH | UBIFS_DBG_CHK_LPROPS | UBIFS_DBG_CHK_FS; }
	~self_checks() { ubifs_dbg = saved; }
	self_checks(const self_checks &) = delete;
};

} // namespace ubifst
