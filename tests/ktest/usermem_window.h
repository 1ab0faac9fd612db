/*
 * The hosted user-memory model mapped over a buffer for a test's scope,
 * with user addresses allowed; unmapped and the old limit back at its end.
 */
#pragma once

#include <qarno/uaccess.h>
#include "sim/usermem.h"

struct usermem_window {
	unsigned long old_limit = get_addr_limit();
	usermem_window(unsigned long base, void *backing, size_t len, unsigned long fault = ~0ul)
	{
		set_addr_limit(USER_ADDR_LIMIT);
		usermem_reset();
		usermem_map(base, backing, len, fault);
	}
	~usermem_window()
	{
		usermem_reset();
		set_addr_limit(old_limit);
	}
	usermem_window(const usermem_window &) = delete;
	usermem_window &operator=(const usermem_window &) = delete;
};
