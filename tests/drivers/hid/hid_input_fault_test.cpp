/*
 * Connecting a keyboard's input device with each allocation failing in
 * turn, the record that holds the input device's driver data included:
 * "Out of memory during hid input probe" and -1, nothing held. Hosted only.
 */
#include <qarno/hid.h>
#include <qarno/input.h>
#include <qarno/ktest.h>
#include "tests/drivers/hid/hid_fixture.h"
#include "tests/kernel/alloc_fault_steps.h"

KTEST(hid_input_fault, an_input_device_that_cannot_be_made_whole_is_given_up)
{
	kt_expect_warning("kobject_add_internal");
	hid_device *hdev = hidt::parsed(hidt::boot_keyboard, sizeof(hidt::boot_keyboard));
	KT_ASSERT_NOT_NULL(hdev);
	each_allocation_failing(
		300, [&] { return hidinput_connect(hdev, 0); },
		[&](int ret) {
			if (ret) {
				KT_EXPECT_EQ(ret, -1);
				KT_EXPECT_TRUE(list_empty(&hdev->inputs));
			} else {
				hid_input *hi = list_first_entry(&hdev->inputs, hid_input, list);
				KT_EXPECT_EQ(input_get_drvdata(hi->input), (void *)hdev);
				hidinput_disconnect(hdev);
			}
		});
	hidt::destroy(hdev);
}
