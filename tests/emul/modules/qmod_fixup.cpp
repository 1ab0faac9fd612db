/*
 * A load from address 0 with an exception-table entry of this module: the
 * fault continues at the fix-up. With crash=1, the same load without an
 * entry: an oops inside this module.
 */
#include <qarno/module.h>
#include <qarno/printk.h>

static bool crash;
module_param(crash, bool, 0);

extern "C" __attribute__((noinline)) int qmod_fixup_probe(const int *p)
{
	int v;
	asm volatile("1:	lw	%0, 0(%1)\n"
		     "2:\n"
		     "	.section .fixup,\"ax\"\n"
		     "3:	li	%0, -14\n"
		     "	j	2b\n"
		     "	.previous\n"
		     "	.section __ex_table,\"a\"\n"
		     "	.word	1b, 3b\n"
		     "	.previous\n"
		     : "=r"(v)
		     : "r"(p));
	return v;
}

extern "C" __attribute__((noinline)) int qmod_fixup_crash(const volatile int *p) { return *p; }

static int __init qmod_fixup_init()
{
	printk(KERN_INFO "qmod_fixup: load from 0 gave %d\n", qmod_fixup_probe(nullptr));
	if (crash)
		printk(KERN_INFO "qmod_fixup: unreachable %d\n", qmod_fixup_crash(nullptr));
	return 0;
}

static void qmod_fixup_exit() {}

module_init(qmod_fixup_init);
module_exit(qmod_fixup_exit);
MODULE_INFO(intree, "Y");
