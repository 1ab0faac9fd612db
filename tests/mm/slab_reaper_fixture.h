/* The slab reaper held off for a test that needs the system idle. */
#pragma once

#include <qarno/timer.h>
#include <qarno/workqueue.h>
#include "mm/slab.h"

struct slab_reaper_paused {
	slab_reaper_paused() { cancel_delayed_work_sync(&slab_reap_work); }
	~slab_reaper_paused()
	{
		if (slab_reap_work.work.func)
			schedule_delayed_work(&slab_reap_work, round_jiffies_relative(REAPTIMEOUT_CPUC));
	}
	slab_reaper_paused(const slab_reaper_paused &) = delete;
	slab_reaper_paused &operator=(const slab_reaper_paused &) = delete;
};
