/* The name namespace: the system's names as uname reports them. */
#pragma once

constexpr unsigned NEW_UTS_LEN = 64;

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

/* The names of the current task's name namespace. */
new_utsname *utsname();
