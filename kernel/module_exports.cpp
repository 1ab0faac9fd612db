/*
 * The kernel's exports: what a loadable module may link against. Kept in
 * one place, so that what modules can reach is read at a glance.
 */
#include <qarno/export.h>
#include <qarno/kallsyms.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/moduleparam.h>
#include <qarno/platform_device.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <asm/traps.h>

EXPORT_SYMBOL(printk);
EXPORT_SYMBOL(sprintf);
EXPORT_SYMBOL(snprintf);
EXPORT_SYMBOL(memcpy);
EXPORT_SYMBOL(memset);
EXPORT_SYMBOL(memmove);
EXPORT_SYMBOL(memcmp);
EXPORT_SYMBOL(strcmp);
EXPORT_SYMBOL(strlen);
EXPORT_SYMBOL(strlcpy);
EXPORT_SYMBOL(__kmalloc);
EXPORT_SYMBOL(kfree);
EXPORT_SYMBOL(dump_stack);
EXPORT_SYMBOL(sprint_symbol);

EXPORT_SYMBOL(param_ops_byte);
EXPORT_SYMBOL(param_ops_short);
EXPORT_SYMBOL(param_ops_ushort);
EXPORT_SYMBOL(param_ops_int);
EXPORT_SYMBOL(param_ops_uint);
EXPORT_SYMBOL(param_ops_long);
EXPORT_SYMBOL(param_ops_ulong);
EXPORT_SYMBOL(param_ops_charp);
EXPORT_SYMBOL(param_ops_bool);
EXPORT_SYMBOL(param_ops_invbool);
EXPORT_SYMBOL(param_ops_bint);
EXPORT_SYMBOL(param_ops_string);
EXPORT_SYMBOL(param_array_ops);

EXPORT_SYMBOL(try_module_get);
EXPORT_SYMBOL(module_put);
EXPORT_SYMBOL(__symbol_get);
EXPORT_SYMBOL(__symbol_put);

EXPORT_SYMBOL_GPL(platform_driver_register);
EXPORT_SYMBOL_GPL(platform_driver_unregister);
