/* A user of qmod_lib's exports: while it is loaded, qmod_lib cannot go. */
#include <qarno/module.h>
#include <qarno/printk.h>

extern "C" int qmod_lib_add(int a, int b);
extern "C" int qmod_lib_twice(int a);

static int __init qmod_user_init()
{
	printk(KERN_INFO "qmod_user: 2 + 3 = %d, twice 21 = %d\n", qmod_lib_add(2, 3), qmod_lib_twice(21));
	return 0;
}

static void qmod_user_exit() { printk(KERN_INFO "qmod_user: bye\n"); }

module_init(qmod_user_init);
module_exit(qmod_user_exit);
MODULE_INFO(intree, "Y");
