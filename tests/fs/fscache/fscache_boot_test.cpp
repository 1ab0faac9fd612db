/* The caching layer's start-up message (the boot console: hosted only). */
#include <qarno/ktest.h>
#include "tests/ktest/boot_text.h"

KTEST(fscache_boot, loaded_once_at_start_up)
{
	KT_EXPECT_TRUE(boot_logged("FS-Cache: Loaded\n"));
	KT_EXPECT_FALSE(boot_logged("FS-Cache: Failed to allocate a cookie jar\n"));
}
