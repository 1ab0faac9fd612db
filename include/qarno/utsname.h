/*
 * The name namespace: the system's names as uname reports them, in one
 * record (kernel/sys_uts.cpp) of six NUL-terminated fields.
 */
#pragma once

#include <qarno/rwsem.h>
#include <qarno/types.h>

constexpr unsigned NEW_UTS_LEN = 64;
constexpr int UTS_FIELD = NEW_UTS_LEN + 1;

/* The user layout of the new uname record: six fields of 65 bytes. */
struct new_utsname {
	char sysname[NEW_UTS_LEN + 1];
	char nodename[NEW_UTS_LEN + 1];
	char release[NEW_UTS_LEN + 1];
	char version[NEW_UTS_LEN + 1];
	char machine[NEW_UTS_LEN + 1];
	char domainname[NEW_UTS_LEN + 1];
};
static_assert(sizeof(new_utsname) == 390, "new_utsname layout");

/* The old record: the first five fields. */
struct old_utsname {
	char sysname[UTS_FIELD], nodename[UTS_FIELD], release[UTS_FIELD], version[UTS_FIELD], machine[UTS_FIELD];
};
static_assert(sizeof(old_utsname) == 325);

/* The oldest: five 9-byte fields (sysname, nodename, release, version, machine). */
struct oldold_utsname {
	char field[5][9];
};
static_assert(sizeof(oldold_utsname) == 45);

struct user_ns;

struct uts_namespace {
	int kref;
	new_utsname name;
	::user_ns *user_ns;
	unsigned int proc_inum;
};

extern uts_namespace init_uts_ns;
/* Guards the fields: written under the write side, copied under the read side. */
extern rwsem uts_sem;

/* The names of the current task's name namespace. */
new_utsname *utsname();

/* The personality flag that makes uname report a 2.6 release to old programs. */
constexpr unsigned int UNAME26 = 0x0020000;

/* The items whose /proc/sys files can be waited for. */
constexpr int UTS_PROC_HOSTNAME = 3, UTS_PROC_DOMAINNAME = 4;
/* Tells pollers of the /proc/sys file of item that it changed. */
void uts_proc_notify(int item);
