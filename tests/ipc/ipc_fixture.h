/*
 * The IPC tests' fixture: ipc(2) made through the o32 entry with its
 * buffers in a user window, and every queue, array and segment removed after
 * each test so tests do not see each other's objects.
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/ipc.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include "ipc/util.h"
#include "tests/ktest/o32_call.h"
#include "tests/ktest/test_cred.h"
#include "tests/ktest/user_window.h"

namespace ipct {

constexpr u32 NR_IPC = 4117;
constexpr u32 UB = 0x10000000;
constexpr size_t WINDOW = 32768;
/* The call's stack: arguments 5 and 6 at SP + 16 and SP + 20. */
constexpr u32 SP = UB + WINDOW - 64;
/* An address outside the window: faults. */
constexpr u32 BAD = 0x20000000;

alignas(4096) inline char user_mem[WINDOW];

template <typename T> T &at(u32 uaddr) { return *reinterpret_cast<T *>(user_mem + (uaddr - UB)); }

/* ipc(2) as a program calls it: the handler's result, errors negative. */
inline long ipc(u32 call, u32 first, u32 second = 0, u32 third = 0, u32 ptr = 0, u32 fifth = 0)
{
	at<u32>(SP + 16) = ptr;
	at<u32>(SP + 20) = fifth;
	sim::syscall_result r = o32_call(NR_IPC, call, first, second, third, SP);
	long v = (long)r.after.r.gpr[2];
	return r.after.r.gpr[7] ? -v : v;
}

/* The calls by name, as the C library makes them (the new record layouts). */
inline long msgget(s32 key, int flg) { return ipc(MSGGET, (u32)key, (u32)flg); }
inline long msgsnd(int id, u32 msgp, u32 size, int flg) { return ipc(MSGSND, (u32)id, size, (u32)flg, msgp); }
inline long msgrcv(int id, u32 msgp, u32 size, s32 type, int flg)
{
	return ipc(MSGRCV | (1u << 16), (u32)id, size, (u32)flg, msgp, (u32)type);
}
inline long msgctl(int id, int cmd, u32 buf) { return ipc(MSGCTL, (u32)id, (u32)cmd, 0, buf); }
inline long semget(s32 key, int n, int flg) { return ipc(SEMGET, (u32)key, (u32)n, (u32)flg); }
inline long semop(int id, u32 sops, u32 n) { return ipc(SEMOP, (u32)id, n, 0, sops); }
/* semctl's fourth argument goes through a word at ARG. */
constexpr u32 ARG = UB + 0x7e00;
inline long semctl(int id, int num, int cmd, u32 arg = 0)
{
	at<u32>(ARG) = arg;
	return ipc(SEMCTL, (u32)id, (u32)num, (u32)cmd, ARG);
}

/* Puts a message {type, text} at uaddr. */
inline void put_msg(u32 uaddr, s32 type, const char *text, size_t len)
{
	at<s32>(uaddr) = type;
	memcpy(&at<char>(uaddr + 4), text, len);
}

/* Removes every object of a table, as its owner would. */
inline void remove_all(ipc_ids *ids, long (*rmid)(int id))
{
	for (int slot = 0; ids->in_use && slot < IPCMNI; slot++) {
		ipc_object_perm *p = ipc_lock(ids, slot);
		if (!IS_ERR(p))
			rmid(p->id);
	}
}

struct fixture {
	struct {
		u32 euid, egid, fsuid, fsgid;
		kernel_cap_t cap_effective;
	} saved = { test_cred().euid, test_cred().egid, test_cred().fsuid, test_cred().fsgid,
		    test_cred().cap_effective };
	fixture()
	{
		memset(user_mem, 0, sizeof(user_mem));
		ktest_map_user(UB, user_mem, sizeof(user_mem));
	}
	~fixture()
	{
		cred &c = test_cred();
		c.euid = saved.euid;
		c.egid = saved.egid;
		c.fsuid = saved.fsuid;
		c.fsgid = saved.fsgid;
		c.cap_effective = saved.cap_effective;
		remove_all(msg_ids(&init_ipc_ns), [](int id) { return sys_msgctl(id, IPC_RMID, nullptr); });
		remove_all(sem_ids(&init_ipc_ns), [](int id) { return sys_semctl(id, 0, IPC_RMID, 0); });
		remove_all(&init_ipc_ns.ids[IPC_SHM_IDS], [](int id) { return sys_shmctl(id, IPC_RMID, nullptr); });
		ktest_unmap_user();
	}
	/* Acts as an unprivileged user from now on (until the test ends). */
	static void become(u32 uid, u32 gid)
	{
		test_cred().euid = uid;
		test_cred().egid = gid;
		test_cred().fsuid = uid;
		test_cred().fsgid = gid;
		test_cred().cap_effective = {};
	}
};

} // namespace ipct
