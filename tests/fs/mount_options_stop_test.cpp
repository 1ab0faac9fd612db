/*
 * A super block's saved option text is set once: a second save is a
 * kernel bug (a changed text goes in through replace_mount_options).
 * Hosted only: the bug stops the simulated machine.
 */
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "tests/arch/cpu/die_fixture.h"

namespace {

super_block sb;

void save_twice(void *)
{
	save_mount_options(&sb, "mode=700");
	save_mount_options(&sb, "mode=755");
}

} // namespace

KTEST(fs_mount_options, the_text_is_saved_once_and_a_second_save_is_a_kernel_bug)
{
	kt_expect_taint(TAINT_DIE);
	memset(&sb, 0, sizeof(sb));
	ends_in_kernel_bug(save_twice, nullptr, "/fs/mount_options.cpp");
	/* The first save kept its own copy of the text. */
	KT_ASSERT_NOT_NULL(sb.s_options);
	KT_EXPECT_STREQ(sb.s_options, "mode=700");
	kfree(sb.s_options);
}
