/*
 * "ubi.mtd=" for programs on the emulated board: the image's own command
 * line replaces the firmware's, so the firmware's "ubi.mtd=VALUE" words
 * are handed to the parameter's setter here, before UBI's start-up
 * attaches what they name; those already on the image's line ("ubiroot"
 * puts its own there) are left to it.
 */
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/string.h>
#include <asm/bootinfo.h>
#include "drivers/mtd/ubi/ubi.h"

namespace {

/* Whether "ubi.mtd=val" stands on the kernel's line as a word of its own. */
bool __init on_kernel_line(const char *val)
{
	char word[UBI_MTD_PARAM_LEN_MAX + 8];
	snprintf(word, sizeof(word), "ubi.mtd=%s", val);
	size_t len = strlen(word);
	for (const char *p = saved_command_line; (p = strstr(p, word)); p++)
		if ((p == saved_command_line || p[-1] == ' ') && (p[len] == ' ' || !p[len]))
			return true;
	return false;
}

int __init ubi_test_mtd_params()
{
	static const char key[] = "ubi.mtd=";
	for (const char *p = arcs_cmdline; (p = strstr(p, key)); p++) {
		if (p != arcs_cmdline && p[-1] != ' ')
			continue;
		char val[UBI_MTD_PARAM_LEN_MAX];
		size_t n = strcspn(p + sizeof(key) - 1, " ");
		strlcpy(val, p + sizeof(key) - 1, min(n + 1, sizeof(val)));
		if (!on_kernel_line(val))
			ubi_mtd_param_parse(val, nullptr);
	}
	return 0;
}

} // namespace

device_initcall(ubi_test_mtd_params, 990);
