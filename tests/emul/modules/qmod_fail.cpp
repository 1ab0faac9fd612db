/* An initialisation that fails: the load is undone and its error returned. */
#include <qarno/errno.h>
#include <qarno/module.h>
#include <qarno/printk.h>

static int __init qmod_fail_init()
{
	printk(KERN_INFO "qmod_fail: refusing to load\n");
	return -ENODEV;
}

module_init(qmod_fail_init);
MODULE_INFO(intree, "Y");
