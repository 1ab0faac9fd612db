/*
 * For the emulation tests: a hosted user-memory window over the test's
 * buffer, the user address limit and empty signal queues for the test's
 * length, and the thread's FP context put back afterwards.
 */
#pragma once

#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <asm/traps.h>
#include "sim/usermem.h"
#include "tests/ktest/signals.h"

struct user_window {
	mips_fpu_struct saved_fp;
	unsigned long old_limit;
	user_window(unsigned long base, void *mem, size_t len)
	{
		saved_fp = *current_fpu_context();
		old_limit = get_addr_limit();
		set_addr_limit(USER_ADDR_LIMIT);
		usermem_reset();
		memset(mem, 0, len);
		usermem_map(base, mem, len, ~0ul);
		ktsig::reset();
	}
	~user_window()
	{
		usermem_reset();
		set_addr_limit(old_limit);
		*current_fpu_context() = saved_fp;
	}
	user_window(const user_window &) = delete;
	user_window &operator=(const user_window &) = delete;
};
