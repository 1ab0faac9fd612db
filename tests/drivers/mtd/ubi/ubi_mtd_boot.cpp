/*
 * "ubi.mtd=" for programs on the emulated board: the image's own command
 * line replaces the firmware's, so the firmware's "ubi.mtd=VALUE" words
 * are handed to the parameter's setter here, before UBI's start-up
 * attaches what they name.
 */
#include <qarno/init.h>
#include <qarno/string.h>
#include <asm/bootinfo.h>
#include "drivers/mtd/ubi/ubi.h"

namespace {

int __init ubi_test_mtd_params()
{
	static const char key[] = "ubi.mtd=";
	for (const char *p = arcs_cmdline; (p = strstr(p, key)); p++) {
		if (p != arcs_cmdline && p[-1] != ' ')
			continue;
		char val[UBI_MTD_PARAM_LEN_MAX];
		size_t n = strcspn(p + sizeof(key) - 1, " ");
		strlcpy(val, p + sizeof(key) - 1, min(n + 1, sizeof(val)));
		ubi_mtd_param_parse(val, nullptr);
	}
	return 0;
}

} // namespace

device_initcall(ubi_test_mtd_params, 990);
