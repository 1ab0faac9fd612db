/*
 * An initialisation that returns result: by default an error, so the load
 * is undone and the error returned; a positive one is warned of and the
 * module stays, for good, as it has no exit routine.
 */
#include <qarno/errno.h>
#include <qarno/module.h>
#include <qarno/printk.h>

static int result = -ENODEV;
module_param(result, int, 0);

static int __init qmod_fail_init()
{
	printk(KERN_INFO "qmod_fail: returning %d\n", result);
	return result;
}

module_init(qmod_fail_init);
MODULE_INFO(intree, "Y");
