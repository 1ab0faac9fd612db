/*
 * A text parameter set to its own value: the new copy must be made before
 * the old one is freed. Freed objects are poisoned here, so a copy made
 * from the freed text reads the fill (hosted only, for the poisoning).
 */
#include <qarno/ktest.h>
#include <qarno/moduleparam.h>
#include <qarno/string.h>
#include "sim/sim.h"
#include "tests/ktest/slab_poison.h"

KTEST(kernel_params_poison, a_text_set_to_its_own_value_is_copied_before_the_old_copy_goes)
{
	static char *var;
	const kernel_param kp = { "cp", &param_ops_charp, 0644, -1, &var };
	KT_ASSERT_EQ(param_set_charp("same", &kp), 0);
	bool was = slabpoison::enabled;
	slabpoison::enabled = true;
	int ret = param_set_charp(var, &kp);
	slabpoison::enabled = was;
	KT_EXPECT_EQ(ret, 0);
	KT_EXPECT_STREQ(var, "same");
}
