/* Running one boot option's handler as the command-line parser would. */
#pragma once

#include <qarno/init.h>
#include <qarno/string.h>

/* The handler's result for name (as registered, "reserve=") given value; -1 for no such option. */
inline int run_option(const char *name, const char *value)
{
	static char buf[128];
	strlcpy(buf, value, sizeof(buf));
	for (const boot_option *o = __setup_start; o < __setup_end; o++)
		if (!strcmp(o->text, name))
			return o->handler(buf);
	return -1;
}
