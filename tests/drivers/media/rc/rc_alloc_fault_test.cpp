/*
 * Allocating a receiver with each allocation failing in turn, the record
 * that holds its input device's driver data included: none and nothing
 * left, or a receiver whose input device leads back to it. Hosted only.
 */
#include <qarno/errno.h>
#include <qarno/input.h>
#include <qarno/ktest.h>
#include <qarno/rc-core.h>
#include "tests/kernel/alloc_fault_steps.h"

KTEST(rc_alloc_fault, a_receiver_is_allocated_whole_or_not_at_all)
{
	rc_dev *dev = nullptr;
	each_allocation_failing(
		50,
		[&] {
			dev = rc_allocate_device();
			return dev ? 0 : -ENOMEM;
		},
		[&](int) {
			if (!dev)
				return;
			KT_EXPECT_EQ(input_get_drvdata(dev->input_dev), (void *)dev);
			rc_free_device(dev);
		});
}
