/*
 * Checks how class devices follow a device through attribute containers, first by direct calls and
 * then through the transport layer built on them. A container is registered with a match callback,
 * a device is added, and the class device made for it is looked up and inspected in sysfs. The
 * transport tests go through setup, add, configure, remove and destroy in that order, with
 * callbacks that record their calls in file-wide counters. Containers and classes live on the
 * test's stack, so each test unregisters its own before it returns.
 */
#include <qarno/attribute_container.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/drivers/base/fixture.h"
#include "tests/ktest/exported.h"

namespace {

// One show function serves both attributes, since the tests look for the files by name and do not
// read them.
ssize_t show_x(device *, device_attribute *, char *buf) { return sprintf(buf, "x\n"); }
device_attribute attr_a = __ATTR(a, 0444, show_x, nullptr);
device_attribute attr_b = __ATTR(b, 0444, show_x, nullptr);

int match_all(attribute_container *, device *) { return 1; }
int match_none(attribute_container *, device *) { return 0; }

// Also finds a group's directory, since it looks up a name and not a kind of entry. The lookup
// runs under sysfs_mutex so that the directory cannot change meanwhile; a device not in sysfs has
// no sd and counts as having no file.
bool has_file(device *classdev, const char *name)
{
	if (!classdev->kobj.sd)
		return false;
	mutex_lock(&sysfs_mutex);
	bool found = sysfs_find_dirent(classdev->kobj.sd, nullptr, name) != nullptr;
	mutex_unlock(&sysfs_mutex);
	return found;
}

// Keeps a device registered for the length of a scope. Copying is deleted because a second
// destructor would unregister the device again.
struct dev_scope {
	qdev q;
	explicit dev_scope(const char *name)
	{
		qdev_init(&q, nullptr, 0, 0, name);
		device_add(&q.dev);
	}
	~dev_scope() { device_unregister(&q.dev); }
	dev_scope(const dev_scope &) = delete;
};

int setups, configures, removes;
// Starts as a non-null marker, so a null stored by t_configure can be told from no call at all.
device *last_configure_cdev = reinterpret_cast<device *>(1);
// Reads through cdev, so it suits just a class that makes class devices; t_configure merely stores
// the pointer and also works with null.
int t_setup(transport_container *, device *, device *cdev)
{
	setups++;
	/* Set up before it is added: nothing in sysfs yet. */
	KT_EXPECT_NULL(cdev->kobj.sd);
	return 0;
}
int t_configure(transport_container *, device *, device *cdev)
{
	configures++;
	last_configure_cdev = cdev;
	return 0;
}
int t_remove(transport_container *, device *, device *)
{
	removes++;
	return 0;
}

} // namespace

KTEST(attribute_container, class_devices_follow_matching_devices)
{
	// Announced beforehand, because the duplicate "a" further down makes sysfs warn.
	kt_expect_warning("sysfs_add_one");
	device_class cls = { .name = "qcont" };
	KT_ASSERT_EQ(class_register(&cls), 0);
	dev_scope d("qac1");

	attribute_container none = {};
	none.cls = &cls;
	none.match = match_none;
	attribute_container_register(&none);
	attribute_container_add_device(&d.q.dev, nullptr);
	KT_EXPECT_NULL(attribute_container_find_class_device(&none, &d.q.dev));
	KT_EXPECT_EQ(attribute_container_unregister(&none), 0);

	/* The second "a" fails: the files stop there, "b" is never made. */
	device_attribute *attrs[] = { &attr_a, &attr_a, &attr_b, nullptr };
	attribute_container cont = {};
	cont.cls = &cls;
	cont.match = match_all;
	cont.attrs = attrs;
	attribute_container_register(&cont);
	// Taken before the class device exists: as a child it holds a reference on its parent, and the
	// count must be back at this value once it is removed.
	int kref_before = d.q.dev.kobj.kref;
	attribute_container_add_device(&d.q.dev, nullptr);
	device *cdev = attribute_container_find_class_device(&cont, &d.q.dev);
	KT_ASSERT_NOT_NULL(cdev);
	KT_EXPECT_STREQ(dev_name(cdev), "qac1");
	KT_EXPECT_EQ(cdev->cls, &cls);
	KT_EXPECT_EQ(cdev->parent, &d.q.dev);
	KT_EXPECT_EQ(attribute_container_classdev_to_container(cdev), &cont);
	KT_EXPECT_TRUE(has_file(cdev, "a"));
	KT_EXPECT_FALSE(has_file(cdev, "b"));
	// Adding the list again fails at its first entry, as "a" is already there.
	KT_EXPECT_EQ(attribute_container_add_attrs(cdev), -EEXIST);

	// A container that still has a class device refuses to go and stays registered, which lets the
	// removal below find it; with the class device gone the same call returns 0.
	KT_EXPECT_EQ(attribute_container_unregister(&cont), -EBUSY);
	attribute_container_remove_device(&d.q.dev, nullptr);
	KT_EXPECT_NULL(attribute_container_find_class_device(&cont, &d.q.dev));
	KT_EXPECT_EQ(d.q.dev.kobj.kref, kref_before);
	KT_EXPECT_EQ(attribute_container_unregister(&cont), 0);
	class_unregister(&cls);
}

KTEST(attribute_container, transport_life_cycle)
{
	attribute *stat_attrs[] = { &attr_b.attr, nullptr };
	// The group has a name, so its attribute lands in a directory "statistics" beside "a".
	attribute_group stats = { "statistics", nullptr, stat_attrs };
	transport_class tc = { { .name = "qtransport" }, t_setup, t_configure, t_remove };
	KT_ASSERT_EQ(transport_class_register(&tc), 0);
	device_attribute *attrs[] = { &attr_a, nullptr };
	transport_container tcont = {};
	tcont.ac.cls = &tc.cls;
	tcont.ac.match = match_all;
	tcont.ac.attrs = attrs;
	tcont.statistics = &stats;
	attribute_container_register(&tcont.ac);
	dev_scope d("qtr1");
	int kref_before = d.q.dev.kobj.kref;

	// The counters are shared by the tests in this file, so they are cleared before the first
	// callback can run.
	setups = configures = removes = 0;
	// Creates the class device and runs t_setup; its sysfs entries come with transport_add_device.
	transport_setup_device(&d.q.dev);
	KT_EXPECT_EQ(setups, 1);
	device *cdev = attribute_container_find_class_device(&tcont.ac, &d.q.dev);
	KT_ASSERT_NOT_NULL(cdev);
	KT_EXPECT_EQ(transport_add_device(&d.q.dev), 0);
	KT_EXPECT_TRUE(has_file(cdev, "a"));
	KT_EXPECT_TRUE(has_file(cdev, "statistics"));
	transport_configure_device(&d.q.dev);
	KT_EXPECT_EQ(configures, 1);
	KT_EXPECT_EQ(last_configure_cdev, cdev);
	transport_remove_device(&d.q.dev);
	KT_EXPECT_EQ(removes, 1);
	// Removal takes the class device out of sysfs but leaves it in the container, so cdev may
	// still be read here. After transport_destroy_device the pointer must not be followed.
	KT_EXPECT_NULL(cdev->kobj.sd);
	KT_EXPECT_EQ(attribute_container_find_class_device(&tcont.ac, &d.q.dev), cdev);
	transport_destroy_device(&d.q.dev);
	KT_EXPECT_NULL(attribute_container_find_class_device(&tcont.ac, &d.q.dev));
	KT_EXPECT_EQ(d.q.dev.kobj.kref, kref_before);
	KT_EXPECT_EQ(attribute_container_unregister(&tcont.ac), 0);
	transport_class_unregister(&tc);
}

KTEST(attribute_container, an_anonymous_class_only_runs_its_callbacks)
{
	// setup is left null on purpose: registration fills in the dummy function, which is checked
	// below.
	anon_transport_class atc = {};
	atc.tclass.cls.name = "qanon";
	atc.tclass.configure = t_configure;
	atc.container.match = match_all;
	KT_ASSERT_EQ(anon_transport_class_register(&atc), 0);
	KT_EXPECT_EQ(atc.tclass.setup, anon_transport_dummy_function);
	dev_scope d("qan1");
	configures = 0;
	// Set back to the marker, since an earlier test may have left another value. The null expected
	// later then proves that t_configure ran and was handed no class device.
	last_configure_cdev = reinterpret_cast<device *>(1);
	transport_setup_device(&d.q.dev);
	KT_EXPECT_NULL(attribute_container_find_class_device(&atc.container, &d.q.dev));
	transport_add_device(&d.q.dev);
	transport_configure_device(&d.q.dev);
	KT_EXPECT_EQ(configures, 1);
	KT_EXPECT_NULL(last_configure_cdev);
	transport_remove_device(&d.q.dev);
	transport_destroy_device(&d.q.dev);
	anon_transport_class_unregister(&atc);
}

/* The transport code of a host driver in a module builds on these. */
KTEST(attribute_container, the_container_and_transport_calls_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(attribute_container_register),
		OFFERED(attribute_container_unregister),
		OFFERED(attribute_container_add_device),
		OFFERED(attribute_container_remove_device),
		OFFERED(attribute_container_device_trigger),
		OFFERED(attribute_container_trigger),
		OFFERED(attribute_container_add_attrs),
		OFFERED(attribute_container_remove_attrs),
		OFFERED(attribute_container_add_class_device),
		OFFERED(attribute_container_add_class_device_adapter),
		OFFERED(attribute_container_class_device_del),
		OFFERED(attribute_container_find_class_device),
		OFFERED(attribute_container_classdev_to_container),
		OFFERED(transport_class_register),
		OFFERED(transport_class_unregister),
		OFFERED(anon_transport_class_register),
		OFFERED(anon_transport_class_unregister),
		OFFERED(transport_setup_device),
		OFFERED(transport_add_device),
		OFFERED(transport_configure_device),
		OFFERED(transport_remove_device),
		OFFERED(transport_destroy_device),
	};
	// not_exported gives back the names it could not find, so a failure shows which ones are
	// absent.
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
