/*
 * The terminal core, until it exists: there is no console device in sysfs,
 * so nobody polls its attribute.
 */
#include <qarno/console.h>

void console_sysfs_notify() {}
