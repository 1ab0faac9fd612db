/*
 * Building the report model with each allocation failing in turn: -ENOMEM
 * (not the -EINVAL of a bad descriptor), the model torn
 * down and the parsed bit clear, nothing held. Hosted only.
 */
#include <qarno/errno.h>
#include <qarno/hid.h>
#include <qarno/ktest.h>
#include "tests/drivers/hid/hid_fixture.h"
#include "tests/kernel/alloc_fault_steps.h"

KTEST(hid_parser_fault, a_model_that_cannot_be_built_for_memory_is_refused_with_enomem)
{
	static const u8 *const descs[] = { hidt::boot_keyboard, hidt::boot_mouse };
	static const unsigned lens[] = { sizeof(hidt::boot_keyboard), sizeof(hidt::boot_mouse) };
	for (int d = 0; d < 2; d++) {
		hid_device *hdev = hidt::new_device();
		KT_ASSERT_NOT_NULL(hdev);
		KT_ASSERT_EQ(hid_parse_report(hdev, descs[d], lens[d]), 0);
		each_allocation_failing(
			200, [&] { return hid_open_report(hdev); },
			[&](int ret) {
				if (ret) {
					KT_EXPECT_EQ(ret, -ENOMEM);
					KT_EXPECT_EQ(hdev->status & HID_STAT_PARSED, 0u);
				}
				hid_close_report(hdev);
			});
		hidt::destroy(hdev);
	}
}
