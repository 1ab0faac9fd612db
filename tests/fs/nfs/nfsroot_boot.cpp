/*
 * "root=" and "nfsroot=" among the firmware's boot flags, for the runs
 * that boot their root from the network (tests/emul/nfs_root.test): the
 * line built into the image replaces the firmware's, so the test build
 * hands the words to the root mount itself, before it runs, as the
 * kernel's own line would have.
 */
#include <qarno/init.h>
#include <qarno/string.h>
#include <asm/bootinfo.h>
#include "fs/nfs/internal.h"
#include "init/do_mounts.h"

namespace {

/* The value of the first WORD= of the firmware's flags into value; whether there was one. */
bool __init boot_flag(const char *word, char *value, size_t size)
{
	size_t len = strlen(word);
	for (const char *p = arcs_cmdline; (p = strstr(p, word)); p++) {
		if (p != arcs_cmdline && p[-1] != ' ')
			continue;
		size_t n = strcspn(p + len, " ");
		if (n >= size)
			return false;
		memcpy(value, p + len, n);
		value[n] = 0;
		return true;
	}
	return false;
}

int __init nfsroot_from_boot_flags()
{
	static char value[COMMAND_LINE_SIZE];
	if (boot_flag("root=", value, sizeof(value)))
		strlcpy(saved_root_name, value, ROOT_NAME_SIZE);
	if (boot_flag("nfsroot=", value, sizeof(value)))
		nfs_root_setup(value);
	return 0;
}

} // namespace

device_initcall(nfsroot_from_boot_flags, 993);
