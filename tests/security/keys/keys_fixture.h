/*
 * The key tests' fixture: the calls made as a program makes them, with
 * strings and buffers in a user window; the caller's identity set for a
 * scope with fresh credentials (no keyrings attached), and the collector
 * and deferred frees run to their end.
 */
#pragma once

#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/key.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/stdarg.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include <qarno/timekeeping.h>
#include <qarno/uaccess.h>
#include "security/keys/internal.h"
#include "tests/kernel/settle.h"
#include "tests/ktest/test_cred.h"
#include "tests/ktest/user_window.h"

namespace keyt {

constexpr unsigned long UB = 0x10000000;
constexpr size_t WINDOW = 32768;
alignas(4096) inline char user_mem[WINDOW];
inline constinit size_t used = 0;

/* A copy of n bytes in user memory: its user address. */
inline char *ucopy(const void *p, size_t n)
{
	used = (used + 3) & ~3u;
	if (used + n > WINDOW)
		used = 0;
	memcpy(user_mem + used, p, n);
	char *u = reinterpret_cast<char *>(UB + used);
	used += n;
	return u;
}
inline char *us(const char *s) { return ucopy(s, strlen(s) + 1); }
/* A zeroed user buffer of n bytes and its kernel view. */
inline char *ubuf(size_t n, char **kview = nullptr)
{
	char *u = ucopy("", 1);
	used = u - reinterpret_cast<char *>(UB);
	memset(user_mem + used, 0, n);
	if (kview)
		*kview = user_mem + used;
	used += n;
	return u;
}

/* Credentials with nothing attached, for a scope; identity fields given. */
inline void fresh_cred(u32 uid, u32 gid, bool sys_admin)
{
	cred *n = prepare_creds();
	key_put(n->session_keyring);
	key_put(n->process_keyring);
	key_put(n->thread_keyring);
	key_put(n->request_key_auth);
	n->session_keyring = n->process_keyring = n->thread_keyring = n->request_key_auth = nullptr;
	n->jit_keyring = 0;
	n->uid = n->euid = n->suid = n->fsuid = uid;
	n->gid = n->egid = n->sgid = n->fsgid = gid;
	if (n->user->uid != uid) {
		free_uid(n->user);
		n->user = alloc_uid(uid);
	}
	if (sys_admin)
		n->cap_effective.cap[0] |= 1u << CAP_SYS_ADMIN;
	else
		n->cap_effective.cap[0] &= ~(1u << CAP_SYS_ADMIN);
	commit_creds(n);
}

/* Deferred frees run, then the collector until it rests. */
inline void run_gc()
{
	unsigned long flags = local_irq_save();
	local_irq_enable();
	for (int i = 0; i < 6; i++) {
		rcu_sched_qs(0);
		preempt_count_add(SOFTIRQ_OFFSET);
		rcu_process_callbacks(nullptr);
		preempt_count_sub(SOFTIRQ_OFFSET);
		sleept::settle();
	}
	local_irq_restore(flags);
}

/* Moves the wall clock by seconds. */
inline void advance(long seconds)
{
	timespec ts = { seconds, 0 };
	timekeeping_inject_offset(&ts);
}

struct scope {
	unsigned long old_limit = get_addr_limit();
	u32 old_uid = test_cred().uid, old_gid = test_cred().gid;
	explicit scope(u32 uid = 0, u32 gid = 0, bool sys_admin = true)
	{
		set_addr_limit(USER_ADDR_LIMIT);
		ktest_map_user(UB, user_mem, sizeof(user_mem));
		fresh_cred(uid, gid, sys_admin);
	}
	~scope()
	{
		fresh_cred(old_uid, old_gid, true);
		run_gc();
		ktest_unmap_user();
		set_addr_limit(old_limit);
	}
};

/* The calls with kernel strings, copied to user memory. */
inline long add_key(const char *type, const char *desc, const char *payload, size_t plen, s32 ring)
{
	/* In this order: a large payload may wrap the window over what came before. */
	char *upayload = payload ? ucopy(payload, plen) : nullptr;
	char *utype = us(type);
	char *udesc = desc ? us(desc) : nullptr;
	return sys_add_key(utype, udesc, upayload, plen, ring);
}
inline long add(const char *desc, const char *payload, s32 ring = KEY_ID_SESSION_KEYRING)
{
	return add_key("user", desc, payload, strlen(payload), ring);
}
inline long keyctl(int op, unsigned long a2 = 0, unsigned long a3 = 0, unsigned long a4 = 0, unsigned long a5 = 0)
{
	return sys_keyctl(op, a2, a3, a4, a5);
}
inline unsigned long ul(const char *p) { return reinterpret_cast<unsigned long>(p); }

/* Describe's text, NUL included in the result; "" on error. */
inline long describe(s32 id, char (&out)[128])
{
	char *k;
	char *u = ubuf(128, &k);
	long r = keyctl(6, (u32)id, ul(u), 128);
	memcpy(out, k, 128);
	if (r < 0)
		out[0] = 0;
	return r;
}
/* Read's bytes into out (NUL-terminated when they fit). */
inline long read(s32 id, char (&out)[128], size_t len = 127)
{
	char *k;
	char *u = ubuf(128, &k);
	long r = keyctl(11, (u32)id, ul(u), len);
	memcpy(out, k, 128);
	return r;
}
inline long search(s32 ring, const char *type, const char *desc, s32 dest = 0)
{
	char *utype = us(type);
	return keyctl(10, (u32)ring, ul(utype), ul(us(desc)), (u32)dest);
}
inline long newring(const char *desc, s32 ring) { return add_key("keyring", desc, nullptr, 0, ring); }
inline key *lookup(s32 serial) { return key_lookup(serial); }
/* The key of a serial without a reference (tests look while holding one elsewhere). */
inline key *peek(s32 serial)
{
	key *k = key_lookup(serial);
	if (!IS_ERR(k))
		key_put(k);
	return k;
}

} // namespace keyt
