/*
 * Three consoles in the last slots of vc_cons, without maps; the user
 * table and the slots are put back, and the maps freed, at the end.
 * User buffers are kernel memory passed under the kernel address limit.
 */
#pragma once

#include <qarno/console.h>
#include <qarno/console_struct.h>
#include <qarno/consolemap.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

namespace cmapt {

constexpr int FIRST = MAX_NR_CONSOLES - 3;

struct consoles {
	vc_record vc[3] = {};
	vc_record *saved_slot[3];
	u16 saved_user[256];
	unsigned long saved_limit;

	consoles()
	{
		saved_limit = get_addr_limit();
		set_addr_limit(KERNEL_ADDR_LIMIT);
		memcpy(saved_user, translations[USER_MAP], sizeof(saved_user));
		for (int i = 0; i < 3; i++) {
			saved_slot[i] = vc_cons[FIRST + i].d;
			vc[i].num = FIRST + i;
			vc[i].uni_pagedir_loc = &vc[i].uni_pagedir;
			vc_cons[FIRST + i].d = &vc[i];
		}
	}
	~consoles()
	{
		console_lock();
		for (int i = 0; i < 3; i++) {
			if (vc[i].uni_pagedir)
				vc[i].uni_pagedir->readonly = 0;
			con_free_unimap(&vc[i]);
			vc_cons[FIRST + i].d = saved_slot[i];
		}
		memcpy(translations[USER_MAP], saved_user, sizeof(saved_user));
		update_user_maps();
		console_unlock();
		set_addr_limit(saved_limit);
	}
	uni_pagedir *map(int i) const { return vc[i].uni_pagedir; }
	void set_default(int i)
	{
		console_lock();
		con_set_default_unimap(&vc[i]);
		console_unlock();
	}
};

/* An address that fails the user range test under the user limit. */
inline void *bad_user() { return (void *)0xfffff000ul; }

/* Runs a request with the user address limit, so bad_user() fails. */
template <typename F> int as_user(F f)
{
	unsigned long saved = get_addr_limit();
	set_addr_limit(USER_ADDR_LIMIT);
	int r = f();
	set_addr_limit(saved);
	return r;
}

} // namespace cmapt
