/*
 * The calling task as the network tests need it for a scope: kernel
 * buffers passed where user memory is expected, and capabilities
 * withheld from the test's credentials.
 */
#pragma once

#include "tests/ktest/test_cred.h"
#include <qarno/uaccess.h>

namespace callert {

struct kernel_ds {
	unsigned long old = get_addr_limit();
	kernel_ds() { set_addr_limit(KERNEL_ADDR_LIMIT); }
	~kernel_ds() { set_addr_limit(old); }
	kernel_ds(const kernel_ds &) = delete;
	kernel_ds &operator=(const kernel_ds &) = delete;
};

struct without_caps {
	kernel_cap_t saved = test_cred().cap_effective;
	explicit without_caps(int a, int b = -1)
	{
		test_cred().cap_effective.cap[0] &= ~(1u << a);
		if (b >= 0)
			test_cred().cap_effective.cap[0] &= ~(1u << b);
	}
	~without_caps() { test_cred().cap_effective = saved; }
	without_caps(const without_caps &) = delete;
	without_caps &operator=(const without_caps &) = delete;
};

} // namespace callert
