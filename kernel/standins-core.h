/* What the core stand-ins keep, for the tests of their callers. */
#pragma once

#include <qarno/ioport.h>

constexpr int PREFERRED_CONSOLE_MAX = 8;
struct standin_preferred_console {
	const char *name;
	int idx;
	const char *options;
};
extern standin_preferred_console preferred_consoles[PREFERRED_CONSOLE_MAX];
extern int nr_preferred_consoles;

/* request_resource and insert_resource calls in order; the count goes on past the table. */
constexpr int RESOURCE_CALL_MAX = 32;
struct standin_resource_call {
	bool insert; /* insert_resource, else request_resource */
	resource *parent;
	resource *res;
};
extern standin_resource_call resource_calls[RESOURCE_CALL_MAX];
extern int nr_resource_calls;

/* The consoles register_console was given, newest first. */
struct console;
extern console *console_drivers;
