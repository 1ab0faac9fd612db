/*
 * Describing a /dev/uinput device with each allocation failing in turn,
 * the record that holds the input device's driver data included: the
 * description fails, or the input device leads back to the file's record
 * (its events reach the program through it). Hosted only.
 */
#include <qarno/errno.h>
#include <qarno/input.h>
#include <qarno/ktest.h>
#include <qarno/uinput.h>
#include "tests/drivers/input/evdev_fixture.h"
#include "tests/kernel/alloc_fault_steps.h"

KTEST(input_uinput_fault, a_description_that_cannot_be_made_whole_fails)
{
	/* The axis table that cannot be allocated is warned about. */
	kt_expect_warning("input_alloc_absinfo");
	chardevt::nodes t;
	static uinput_user_dev desc;
	memset(&desc, 0, sizeof(desc));
	strlcpy(desc.name, "itest pad", sizeof(desc.name));
	desc.id = { .bustype = BUS_VIRTUAL, .vendor = 0x1234, .product = 0x5678, .version = 1 };
	/* A first open makes the node, which stays: the runs below find it made. */
	file *f = t.open(10, UINPUT_MINOR, O_RDWR | O_NONBLOCK);
	KT_ASSERT_FALSE(IS_ERR(f));
	chardevt::close(f);
	each_allocation_failing(
		100,
		[&] {
			/* The file itself is opened with nothing failing: only the description's allocations are tried. */
			int at = allocfault::fail_at;
			allocfault::fail_at = 0;
			f = t.open(10, UINPUT_MINOR, O_RDWR | O_NONBLOCK);
			allocfault::fail_at = at;
			if (IS_ERR(f))
				return (int)PTR_ERR(f);
			loff_t pos = 0;
			return (int)vfs_write(f, reinterpret_cast<const char *>(&desc), sizeof(desc), &pos);
		},
		[&](int ret) {
			if (IS_ERR(f))
				return;
			/* The file's record begins with its input device. */
			input_dev *dev = *static_cast<input_dev **>(f->private_data);
			if (ret == (int)sizeof(desc))
				KT_EXPECT_EQ(input_get_drvdata(dev), f->private_data);
			chardevt::close(f);
		});
}
