/*
 * An out-of-memory notifier for a test's scope: it counts the killer's
 * calls and reports as freed the pages it is told, so that with the
 * default of one page nothing is killed. As a stand-in victim it also
 * makes the allocating task the victim, as a kill of it would: its
 * allocation may then use the reserves and fails after that instead of
 * retrying; the mark goes at the end of the scope.
 */
#pragma once

#include <qarno/bitops.h>
#include <qarno/notifier.h>
#include <qarno/oom.h>
#include <asm/bitops.h>
#include <asm/thread_info.h>

struct oom_counter {
	notifier_block nb = {};
	unsigned calls = 0;
	unsigned long frees;
	bool victim;

	static int counted(notifier_block *nb, unsigned long, void *parm)
	{
		oom_counter *c = container_of(nb, oom_counter, nb);
		c->calls++;
		if (c->victim)
			set_bit(TIF_MEMDIE, &current_thread_info()->flags);
		*static_cast<unsigned long *>(parm) += c->frees;
		return NOTIFY_OK;
	}
	explicit oom_counter(unsigned long freed = 1, bool makes_victim = false) : frees(freed), victim(makes_victim)
	{
		nb.notifier_call = counted;
		register_oom_notifier(&nb);
	}
	~oom_counter()
	{
		unregister_oom_notifier(&nb);
		if (victim)
			clear_bit(TIF_MEMDIE, &current_thread_info()->flags);
	}
	oom_counter(const oom_counter &) = delete;
	oom_counter &operator=(const oom_counter &) = delete;
};

/* The allocating task made the victim on the killer's call, without a kill. */
struct oom_self_victim : oom_counter {
	oom_self_victim() : oom_counter(1, true) {}
};
