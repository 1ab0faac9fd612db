/*
 * Helper programs for tests under the real scheduler: "khelper" started
 * and helpers enabled, as start-up's late initialisation leaves them, with
 * the recording execution stand-in failing as a missing file does.
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/kmod.h>
#include "tests/standins/fs/exec.h"
#include "workqueue_fixture.h"

namespace sleept {

inline void helpers_up()
{
	start_workers();
	if (!khelper_wq)
		usermodehelper_init();
	__usermodehelper_set_disable_depth(UMH_ENABLED);
	settle();
	exec_result = -ENOENT;
	exec_exit_code = -1;
}

} // namespace sleept
