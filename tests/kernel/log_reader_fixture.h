/*
 * What the log-reader tests share: records stored with chosen fields, and
 * a caller without the rights to read the log.
 */
#pragma once

#include <qarno/capability.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include "kernel/printk-internal.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/test_cred.h"

namespace logreadt {

/* A record as printk would store it; a time of 0 is now. */
inline void store(int facility, int level, u8 flags, u64 ts, const char *text, const char *dict = nullptr,
		  size_t dict_len = 0)
{
	guard<irqsave> g;
	log_store(facility, level, flags, ts, dict, (u16)dict_len, text, (u16)strlen(text));
}

/* The caller without the capabilities that reading the log takes; restored with dmesg_restrict. */
struct unprivileged {
	kernel_cap_t caps = test_cred().cap_effective;
	int restrict_was = dmesg_restrict;
	unprivileged()
	{
		test_cred().cap_effective.cap[0] &= ~(1u << CAP_SYS_ADMIN);
		test_cred().cap_effective.cap[1] &= ~(1u << (CAP_SYSLOG - 32));
	}
	~unprivileged()
	{
		test_cred().cap_effective = caps;
		dmesg_restrict = restrict_was;
	}
};


} // namespace logreadt
