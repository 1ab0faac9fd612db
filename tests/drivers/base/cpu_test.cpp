/*
 * Processor devices as user space sees them: /sys/devices/system/cpu with
 * its mask files and processor 0's topology group.
 */
#include <qarno/cpu.h>
#include <qarno/cpumask.h>
#include <qarno/ktest.h>
#include "fixture.h"
#include "tests/ktest/exported.h"
#include "tests/fs/sysfs/sysfs_fixture.h"

namespace {

/* The text of the file at path, or "" when it cannot be read. */
const char *text_of(const char *path)
{
	// Shared by all calls, so a result lasts until the next one. Reading at most 63 bytes leaves
	// room for the terminator.
	static char buf[64];
	long n = sysfst::read_file(path, buf, sizeof(buf) - 1);
	buf[n < 0 ? 0 : n] = '\0';
	return buf;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, drivers_base_cpu, the_cpu_directory_and_processor_0s_topology_read_as_one_processor)
{
	// The files are read by path through /sys, so nothing below can work unless the mount
	// succeeded.
	sysfst::mounted m;
	KT_ASSERT_EQ(m.err, 0);
	// Lists and masks look alike here: "0" in a list names processor 0, while "1" in
	// thread_siblings is a mask with bit 0 set. An empty list is a bare newline, and kernel_max is
	// the highest index, not a count.
	static const struct {
		const char *path, *text;
	} files[] = {
		{ "/sys/devices/system/cpu/online", "0\n" },
		{ "/sys/devices/system/cpu/possible", "0\n" },
		{ "/sys/devices/system/cpu/present", "0\n" },
		{ "/sys/devices/system/cpu/kernel_max", "0\n" },
		{ "/sys/devices/system/cpu/offline", "\n" },
		{ "/sys/devices/system/cpu/cpu0/topology/physical_package_id", "-1\n" },
		{ "/sys/devices/system/cpu/cpu0/topology/core_id", "0\n" },
		{ "/sys/devices/system/cpu/cpu0/topology/thread_siblings", "1\n" },
		{ "/sys/devices/system/cpu/cpu0/topology/thread_siblings_list", "0\n" },
		{ "/sys/devices/system/cpu/cpu0/topology/core_siblings", "1\n" },
		{ "/sys/devices/system/cpu/cpu0/topology/core_siblings_list", "0\n" },
	};
	for (const auto &f : files)
		KT_EXPECT_STREQ(text_of(f.path), f.text);
	KT_EXPECT_STREQ(sysfs_tree::link("bus/cpu/devices/cpu0"), "/devices/system/cpu/cpu0");
	KT_EXPECT_STREQ(sysfs_tree::link("devices/system/cpu/cpu0/subsystem"), "/bus/cpu");

	/* Taken off line, processor 0 moves from one list to the other. */
	set_cpu_online(0, false);
	KT_EXPECT_STREQ(text_of("/sys/devices/system/cpu/online"), "\n");
	KT_EXPECT_STREQ(text_of("/sys/devices/system/cpu/offline"), "0\n");
	// The online mask is global, so it must be restored before other tests run.
	set_cpu_online(0, true);
	KT_EXPECT_STREQ(text_of("/sys/devices/system/cpu/offline"), "\n");
}

KTEST(drivers_base_cpu, only_processor_0_has_a_device_and_it_is_hot_pluggable)
{
	device *dev = get_cpu_device(0);
	KT_ASSERT_NOT_NULL(dev);
	KT_EXPECT_STREQ(dev_name(dev), "cpu0");
	KT_EXPECT_EQ(dev->bus, &cpu_subsys);
	KT_EXPECT_EQ(cpu_is_hotpluggable(0), 1);
	// A number without a device gives null, and the hotplug query answers 0 instead of failing.
	KT_EXPECT_NULL(get_cpu_device(1));
	KT_EXPECT_EQ(cpu_is_hotpluggable(1), 0);
}

KTEST(drivers_base_cpu, the_processor_lookups_and_their_bus_are_exported)
{
	static const offered_symbol calls[] = { OFFERED(cpu_subsys), OFFERED(get_cpu_device), OFFERED(cpu_is_hotpluggable) };
	// An empty text means that no symbol in the table lacks an export.
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
