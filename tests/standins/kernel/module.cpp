/* The module stand-in, recording: references counted, and a module that is going refuses them. */
#include <qarno/module.h>
#include <qarno/printk.h>
#include "module.h"

int module_refs;
module *module_going;

void print_modules() { printk(KERN_DEFAULT "Modules linked in:\n"); }

bool try_module_get(module *m)
{
	if (!m)
		return true;
	if (m == module_going)
		return false;
	module_refs++;
	return true;
}

void module_put(module *m)
{
	if (m)
		module_refs--;
}
