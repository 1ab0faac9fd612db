/*
 * The sysctl tests' fixture: a user window for the handlers' buffers and
 * the reads and writes that /proc/sys would make through it.
 */
#pragma once

#include <qarno/cred.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <qarno/sysctl.h>
#include <qarno/uaccess.h>
#include "tests/ktest/user_window.h"
#include "tests/ktest/test_cred.h"

namespace sysctlt {

constexpr unsigned long USER_BASE = 0x10000000;
constexpr unsigned long UNMAPPED = 0x10100000;
constexpr size_t WINDOW = 8192;
alignas(4096) inline char user_mem[WINDOW];

inline void *ubuf() { return reinterpret_cast<void *>(USER_BASE); }

/* A user window for the handlers' buffers, the user address limit, and the capabilities restored after. */
struct sysctl_user {
	unsigned long old_limit = get_addr_limit();
	kernel_cap_t old_caps = test_cred().cap_effective;
	sysctl_user()
	{
		set_addr_limit(USER_ADDR_LIMIT);
		ktest_map_user(USER_BASE, user_mem, sizeof(user_mem));
	}
	~sysctl_user()
	{
		ktest_unmap_user();
		set_addr_limit(old_limit);
		test_cred().cap_effective = old_caps;
	}
	static void drop_sys_admin() { test_cred().cap_effective.cap[0] &= ~(1u << 21); }
};

/* A write of text at pos: the handler's result; *len the bytes it consumed. */
inline int write_at(ctl_table *t, const char *text, loff_t pos = 0, size_t *len = nullptr, loff_t *pos_out = nullptr)
{
	size_t n = strlen(text);
	memcpy(user_mem, text, n);
	size_t l = n;
	int err = t->proc_handler(t, 1, ubuf(), &l, &pos);
	if (len)
		*len = l;
	if (pos_out)
		*pos_out = pos;
	return err;
}

/* A read of at most room bytes at *pos into a string: the handler's result. */
inline int read_at(ctl_table *t, char *out, size_t room, loff_t *pos)
{
	memset(user_mem, 0xee, room + 1);
	size_t l = room;
	int err = t->proc_handler(t, 0, ubuf(), &l, pos);
	if (err) {
		out[0] = 0;
		return err;
	}
	memcpy(out, user_mem, l);
	out[l] = 0;
	/* nothing beyond what was reported */
	KT_EXPECT_EQ((unsigned char)user_mem[l], 0xeeu);
	return 0;
}

/* The whole value as text, read from position 0. */
inline const char *read_all(ctl_table *t)
{
	static char out[512];
	loff_t pos = 0;
	if (read_at(t, out, 500, &pos))
		return "(error)";
	return out;
}

inline ctl_table *find_in(ctl_table *table, const char *path)
{
	const char *slash = strchr(path, '/');
	size_t n = slash ? (size_t)(slash - path) : strlen(path);
	for (ctl_table *e = table; e->procname; e++) {
		if (strlen(e->procname) != n || memcmp(e->procname, path, n))
			continue;
		if (!slash)
			return e;
		return e->child ? find_in(e->child, slash + 1) : nullptr;
	}
	return nullptr;
}

/* The entry at a path below /proc/sys, e.g. "kernel/printk". */
inline ctl_table *entry(const char *path) { return find_in(sysctl_base_table, path); }

inline int ints[3];
inline ctl_table int_table = { "ints", ints, sizeof(ints), 0644, nullptr, proc_dointvec, nullptr, nullptr, nullptr };

} // namespace sysctlt
