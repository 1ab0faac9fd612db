/*
 * The system's name record (kernel/sys_uts.cpp): one namespace, six
 * 65-byte NUL-terminated fields in the layout of the new uname record.
 */
#pragma once

#include <qarno/rwsem.h>
#include <qarno/types.h>

struct user_ns;

constexpr int UTS_FIELD = 65;

struct new_utsname {
	char sysname[UTS_FIELD], nodename[UTS_FIELD], release[UTS_FIELD], version[UTS_FIELD],
		machine[UTS_FIELD], domainname[UTS_FIELD];
};
static_assert(sizeof(new_utsname) == 390);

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

struct uts_namespace {
	int kref;
	new_utsname name;
	::user_ns *user_ns;
	unsigned int proc_inum;
};

extern uts_namespace init_uts_ns;
/* Guards the fields: written under the write side, copied under the read side. */
extern rwsem uts_sem;

/* The personality flag that makes uname report a 2.6 release to old programs. */
constexpr unsigned int UNAME26 = 0x0020000;

/* The items whose /proc/sys files can be waited for. */
constexpr int UTS_PROC_HOSTNAME = 3, UTS_PROC_DOMAINNAME = 4;
/* Tells pollers of the /proc/sys file of item that it changed. */
void uts_proc_notify(int item);
