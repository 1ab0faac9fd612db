/* The module loader, until it exists: no module is loaded, and every reference is granted. */
#include <qarno/module.h>
#include <qarno/printk.h>

void print_modules() { printk(KERN_DEFAULT "Modules linked in:\n"); }
bool try_module_get(module *) { return true; }
void module_put(module *) {}
