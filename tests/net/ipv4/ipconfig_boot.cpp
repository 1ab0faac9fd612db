/*
 * "ip=" among the firmware's boot flags, for the runs that configure the
 * box during its boot (tests/net/ipv4/ipconfig_boot_test.cpp): the line
 * built into the image replaces the firmware's, so the test build hands
 * the word's value to the configuration itself, before its late
 * start-up run, as the kernel's own line would have.
 */
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/string.h>
#include <asm/bootinfo.h>
#include "net/ipv4/ipconfig_internal.h"

namespace {

int __init ip_from_boot_flags()
{
	static char value[COMMAND_LINE_SIZE];
	for (const char *p = arcs_cmdline; (p = strstr(p, "ip=")); p++) {
		if (p != arcs_cmdline && p[-1] != ' ')
			continue;
		size_t n = strcspn(p + 3, " ");
		memcpy(value, p + 3, n);
		value[n] = 0;
		return ip_auto_config_setup(value) ? 0 : -EINVAL;
	}
	return 0;
}

} // namespace

device_initcall(ip_from_boot_flags, 992);
