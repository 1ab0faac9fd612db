#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/firmware.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/moduleparam.h>
#include <qarno/namei.h>
#include <qarno/string.h>
#include <qarno/utsname.h>
#include <qarno/kmod.h>
#include <qarno/kthread.h>
#include <qarno/sched/core.h>
#include <asm/pgtable.h>
#include "tests/drivers/base/fixture.h"
#include "tests/drivers/char/chardev_fixture.h"
#include "tests/kernel/settle.h"
#include "tests/ktest/irqs_on.h"
#include "tests/ktest/log_text.h"

namespace {

void put_file(chardevt::nodes &t, const char *path, const char *text)
{
	t.create(path);
	file *f = filp_open(path, O_WRONLY, 0);
	if (IS_ERR(f))
		return;
	loff_t pos = 0;
	vfs_write(f, text, strlen(text), &pos);
	chardevt::close(f);
}

/* Sets a built-in parameter as the boot command line would. */
void kernel_param_set(const char *name, const char *val)
{
	for (const kernel_param *kp = __start___param; kp < __stop___param; kp++)
		if (!strcmp(kp->name, name))
			kp->ops->set(val, kp);
}

} // namespace

KTEST(firmware_class, built_in_images_need_no_files)
{
	const firmware *fw = nullptr;
	KT_ASSERT_EQ(request_firmware(&fw, "keyspan/usa19.fw", nullptr), 0);
	KT_EXPECT_EQ(fw->size, 4690u);
	KT_EXPECT_NULL(fw->priv);
	const firmware *again = nullptr;
	KT_ASSERT_EQ(request_firmware(&again, "keyspan/usa19.fw", nullptr), 0);
	KT_EXPECT_EQ(again->data, fw->data);
	release_firmware(fw);
	release_firmware(again);
	struct {
		const char *name;
		size_t size;
	} table[] = { { "keyspan/mpr.fw", 4658 }, { "keyspan/usa49wlc.fw", 7946 }, { "keyspan/usa28x.fw", 7634 } };
	for (auto &c : table) {
		KT_ASSERT_EQ(request_firmware(&fw, c.name, nullptr), 0);
		KT_EXPECT_EQ(fw->size, c.size);
		release_firmware(fw);
	}
	KT_EXPECT_EQ(request_firmware(nullptr, "keyspan/mpr.fw", nullptr), -EINVAL);
	KT_EXPECT_EQ(uncache_firmware("keyspan/mpr.fw"), 0);
}

KTEST(firmware_class, files_under_the_search_path)
{
	chardevt::nodes t;
	t.mkdir("lib");
	t.mkdir("lib/firmware");
	t.mkdir("alt");
	put_file(t, "/lib/firmware/qfw.bin", "from lib");
	put_file(t, "/alt/qfw2.bin", "from alt");
	put_file(t, "/lib/firmware/qfw2.bin", "from lib too");

	const firmware *fw = nullptr;
	KT_ASSERT_EQ(request_firmware(&fw, "qfw.bin", nullptr), 0);
	KT_EXPECT_EQ(fw->size, 8u);
	KT_EXPECT_MEMEQ(fw->data, "from lib", 8);
	KT_EXPECT_NOT_NULL(fw->priv);
	/* A second request shares the buffer. */
	const firmware *again = nullptr;
	KT_ASSERT_EQ(request_firmware(&again, "qfw.bin", nullptr), 0);
	KT_EXPECT_EQ(again->priv, fw->priv);
	release_firmware(again);
	release_firmware(fw);

	/* The path parameter is tried first. */
	KT_ASSERT_EQ(request_firmware(&fw, "qfw2.bin", nullptr), 0);
	KT_EXPECT_MEMEQ(fw->data, "from lib too", 12);
	release_firmware(fw);
	kernel_param_set("firmware_class.path", "/alt");
	KT_ASSERT_EQ(request_firmware(&fw, "qfw2.bin", nullptr), 0);
	KT_EXPECT_MEMEQ(fw->data, "from alt", 8);
	release_firmware(fw);
	/* The parameter holds 255 characters: a long directory is searched whole. */
	static char longdir[160], longfile[176];
	strcpy(longdir, "/alt/");
	memset(longdir + 5, 'd', 150);
	snprintf(longfile, sizeof(longfile), "%s/qfw2.bin", longdir);
	KT_ASSERT_EQ(t.mkdir(longdir), 0);
	put_file(t, longfile, "from far");
	kernel_param_set("firmware_class.path", longdir);
	KT_ASSERT_EQ(request_firmware(&fw, "qfw2.bin", nullptr), 0);
	KT_EXPECT_MEMEQ(fw->data, "from far", 8);
	release_firmware(fw);
	kernel_param_set("firmware_class.path", "");

	/* Cached: later requests are served from the buffer, after the file is gone. */
	KT_ASSERT_EQ(cache_firmware("qfw.bin"), 0);
	KT_EXPECT_EQ(sys_unlink("/lib/firmware/qfw.bin"), 0);
	KT_ASSERT_EQ(request_firmware(&fw, "qfw.bin", nullptr), 0);
	KT_EXPECT_MEMEQ(fw->data, "from lib", 8);
	release_firmware(fw);
	KT_EXPECT_EQ(uncache_firmware("qfw.bin"), 0);
	KT_EXPECT_EQ(uncache_firmware("qfw.bin"), -EINVAL);
	/* The loader's closes complete as on the way back to user space. */
	task_work_run();
	flush_delayed_fput();
}

namespace {

/* A request made by a kernel thread, which waits in it while the test answers as user space would. */
struct pending_request {
	const char *name;
	const firmware *fw;
	int result = 1; /* 1 while waiting */
	bool done = false;
	static int run(void *arg)
	{
		pending_request *r = static_cast<pending_request *>(arg);
		r->result = request_firmware(&r->fw, r->name, nullptr);
		r->done = true;
		return 0;
	}
	explicit pending_request(const char *n) : name(n), fw(nullptr)
	{
		task_struct *t = kthread_create(run, this, "test_fw_request");
		if (IS_ERR(t)) {
			result = (int)PTR_ERR(t);
			done = true;
			return;
		}
		wake_up_process(t);
		sleept::settle();
	}
	~pending_request() { release_firmware(fw); }
	pending_request(const pending_request &) = delete;
};

/* The attribute and kobject of a sysfs directory's file, false when either is missing. */
bool attr_of(const char *dir, const char *name, kobject **k, attribute **attr)
{
	char p[128];
	snprintf(p, sizeof(p), "%s/%s", dir, name);
	sysfs_dirent *sd = sysfs_tree::node(p), *d = sysfs_tree::node(dir);
	if (!sd || !d)
		return false;
	*k = static_cast<kobject *>(d->s_dir.kobj);
	*attr = sd->s_attr.attr;
	return true;
}

/* The file written or read as through its file; -999 when it is not there. */
ssize_t attr_store(const char *dir, const char *name, const char *text)
{
	kobject *k;
	attribute *a;
	return attr_of(dir, name, &k, &a) ? k->ktype->sysfs_ops->store(k, a, text, strlen(text)) : -999;
}

ssize_t attr_show(const char *dir, const char *name, char *buf)
{
	kobject *k;
	attribute *a;
	ssize_t n = attr_of(dir, name, &k, &a) ? k->ktype->sysfs_ops->show(k, a, buf) : -999;
	if (n >= 0)
		buf[n] = '\0';
	return n;
}

/* The request device's files, as the fallback's user-space program reaches them. */
struct request_files {
	char dir[96];
	explicit request_files(const char *dev_name)
	{
		snprintf(dir, sizeof(dir), "devices/virtual/firmware/%s", dev_name);
	}
	sysfs_dirent *node(const char *file)
	{
		char p[128];
		snprintf(p, sizeof(p), "%s/%s", dir, file);
		return sysfs_tree::node(p);
	}
	kobject *kobj()
	{
		sysfs_dirent *d = sysfs_tree::node(dir);
		return d ? static_cast<kobject *>(d->s_dir.kobj) : nullptr;
	}
	ssize_t loading(const char *text) { return attr_store(dir, "loading", text); }
	ssize_t data(const void *bytes, size_t n, loff_t offset)
	{
		sysfs_dirent *sd = node("data");
		if (!sd)
			return -999;
		bin_attr *a = sd->s_bin_attr.bin_attr;
		return a->write(nullptr, kobj(), a, static_cast<char *>(const_cast<void *>(bytes)), offset, n);
	}
	ssize_t read(void *bytes, size_t n, loff_t offset)
	{
		sysfs_dirent *sd = node("data");
		if (!sd)
			return -999;
		bin_attr *a = sd->s_bin_attr.bin_attr;
		return a->read(nullptr, kobj(), a, static_cast<char *>(bytes), offset, n);
	}
};

/* Whether the kernel's page table lets writes through at p. */
bool mapped_writable(const void *p)
{
	unsigned long a = (unsigned long)p;
	pte_t pte = *pte_offset(pgd_offset_k(a), a);
	return pte & (pte_bits().write | pte_bits().dirty);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, firmware_class, user_space_answers_through_the_request_device)
{
	uevents::listen(true);
	{
		pending_request r("qfw/from-user.bin");
		KT_ASSERT_EQ(r.result, 1);
		/* The name's "/" is a "!" in the device's. */
		request_files f("qfw!from-user.bin");
		KT_ASSERT_TRUE(sysfs_tree::exists("class/firmware/qfw!from-user.bin"));
		KT_EXPECT_STREQ(uevent_text(), "add@/devices/virtual/firmware/qfw!from-user.bin|ACTION=add|"
					       "DEVPATH=/devices/virtual/firmware/qfw!from-user.bin|SUBSYSTEM=firmware|"
					       "FIRMWARE=qfw/from-user.bin|TIMEOUT=60|ASYNC=0");
		static u8 image[10000];
		for (size_t i = 0; i < sizeof(image); i++)
			image[i] = u8(i * 7);
		KT_EXPECT_EQ(f.loading("1\n"), 2l);
		KT_EXPECT_EQ(f.data(image, 6000, 0), 6000l);
		KT_EXPECT_EQ(f.data(image + 6000, 4000, 6000), 4000l);
		KT_EXPECT_EQ(f.loading("0\n"), 2l);
		sleept::settle();
		KT_ASSERT_TRUE(r.done);
		KT_ASSERT_EQ(r.result, 0);
		KT_EXPECT_EQ(r.fw->size, 10000u);
		KT_EXPECT_MEMEQ(r.fw->data, image, sizeof(image));
		KT_EXPECT_FALSE(mapped_writable(r.fw->data));
		KT_EXPECT_FALSE(mapped_writable(r.fw->data + 8192));
		/* The request device is gone with its request. */
		KT_EXPECT_FALSE(sysfs_tree::exists("devices/virtual/firmware/qfw!from-user.bin"));
	}
	{
		pending_request r("qfw/refused.bin");
		request_files f("qfw!refused.bin");
		u64 mark = ring_mark();
		KT_EXPECT_EQ(f.loading("2"), 1l);
		sleept::settle();
		KT_EXPECT_TRUE(ring_logged_since(mark, "firmware qfw!refused.bin: firmware_loading_store: unexpected value (2)\n"));
		KT_EXPECT_EQ(r.result, -ENOENT);
	}
	{
		/* An end the page array cannot count fails the load, as memory running out does. */
		pending_request r("qfw/far.bin");
		request_files f("qfw!far.bin");
		KT_EXPECT_EQ(f.loading("1"), 1l);
		KT_EXPECT_EQ(f.data("x", 1, loff_t(1) << 32), ssize_t(-ENOMEM));
		sleept::settle();
		KT_EXPECT_EQ(r.result, -ENOENT);
	}
	uevents::listen(false);
}

KTEST_AT(KT_STAGE_MOUNTS, firmware_class, no_fallback_while_user_programs_may_not_run)
{
	kt_expect_warning("_request_firmware");
	__usermodehelper_set_disable_depth(UMH_DISABLED);
	u64 mark = ring_mark();
	const firmware *fw = nullptr;
	KT_EXPECT_EQ(request_firmware(&fw, "qfw/never.bin", nullptr), -EAGAIN);
	KT_EXPECT_NULL(fw);
	KT_EXPECT_TRUE(ring_logged_since(mark, "firmware: qfw/never.bin will not be loaded\n"));
	KT_EXPECT_FALSE(sysfs_tree::exists("devices/virtual/firmware/qfw!never.bin"));
	usermodehelper_enable();
	/* Allowed again: the fallback is offered, and a give-up fails it. */
	{
		pending_request r("qfw/never.bin");
		request_files f("qfw!never.bin");
		KT_EXPECT_EQ(f.loading("-1"), 2l);
		sleept::settle();
		KT_EXPECT_EQ(r.result, -ENOENT);
	}

	/*
	 * An asynchronous request that runs out of time waiting for them
	 * fails the request that joined its buffer meanwhile, which would
	 * otherwise wait for a load nobody makes.
	 */
	__usermodehelper_set_disable_depth(UMH_DISABLED);
	loading_timeout = 1;
	static int async_result; /* 1 while pending, then 0 with an image, -ENOENT without */
	async_result = 1;
	auto cont = [](const firmware *fw, void *result) {
		*static_cast<int *>(result) = fw ? 0 : -ENOENT;
		release_firmware(fw);
	};
	KT_ASSERT_EQ(request_firmware_nowait(nullptr, true, "qfw/late.bin", nullptr, GFP_KERNEL, &async_result, cont), 0);
	sleept::settle();
	KT_EXPECT_EQ(async_result, 1);
	{
		pending_request joined("qfw/late.bin");
		KT_EXPECT_EQ(joined.result, 1);
		{
			kt_irqs_on irqs;
			msleep(1500);
		}
		sleept::settle();
		KT_EXPECT_EQ(async_result, -ENOENT);
		KT_EXPECT_TRUE(joined.done);
		KT_EXPECT_EQ(joined.result, -ENOENT);
	}
	loading_timeout = 60;
	usermodehelper_enable();
}

KTEST_AT(KT_STAGE_MOUNTS, firmware_class, requests_of_one_name_share_one_load)
{
	uevents::listen(true);
	static u8 image[10000];
	for (size_t i = 0; i < sizeof(image); i++)
		image[i] = u8(i * 5);
	{
		pending_request a("qfw/shared.bin"), b("qfw/shared.bin");
		KT_ASSERT_EQ(a.result, 1);
		KT_ASSERT_EQ(b.result, 1);
		request_files f("qfw!shared.bin");
		KT_EXPECT_EQ(f.loading("1"), 1l);
		KT_EXPECT_EQ(f.data(image, sizeof(image), 0), 10000l);
		u8 back[16];
		KT_EXPECT_EQ(f.read(back, sizeof(back), 9990), 10l);
		KT_EXPECT_MEMEQ(back, image + 9990, 10);
		/* Loading again from the start drops what came before. */
		KT_EXPECT_EQ(f.loading("1"), 1l);
		KT_EXPECT_EQ(f.read(back, sizeof(back), 0), 0l);
		KT_EXPECT_EQ(f.data("again", 5, 0), 5l);
		KT_EXPECT_EQ(f.loading("0"), 1l);
		sleept::settle();
		KT_ASSERT_TRUE(a.done && b.done);
		KT_ASSERT_EQ(a.result | b.result, 0);
		KT_EXPECT_EQ(a.fw->size, 5u);
		KT_EXPECT_EQ(b.fw->size, 5u);
		KT_EXPECT_MEMEQ(a.fw->data, "again", 5);
		KT_EXPECT_MEMEQ(b.fw->data, "again", 5);
		/* Closed: the data file is gone with its device. */
		KT_EXPECT_EQ(f.read(back, sizeof(back), 0), -999l);
	}
	{
		/* A give-up fails every waiter. */
		pending_request a("qfw/dropped.bin"), b("qfw/dropped.bin");
		request_files f("qfw!dropped.bin");
		KT_EXPECT_EQ(f.loading("-1"), 2l);
		sleept::settle();
		KT_EXPECT_EQ(a.result, -ENOENT);
		KT_EXPECT_EQ(b.result, -ENOENT);
	}
	{
		/* An image completed empty fails the request that joined it too. */
		pending_request a("qfw/empty.bin"), b("qfw/empty.bin");
		request_files f("qfw!empty.bin");
		KT_EXPECT_EQ(f.loading("1"), 1l);
		KT_EXPECT_EQ(f.loading("0"), 1l);
		sleept::settle();
		KT_EXPECT_EQ(a.result, -ENOENT);
		KT_EXPECT_EQ(b.result, -ENOENT);
		KT_EXPECT_NULL(b.fw);
	}
	{
		/* The number leads the text; what follows it is not looked at. */
		pending_request r("qfw/worded.bin");
		request_files f("qfw!worded.bin");
		KT_EXPECT_EQ(f.loading("1 begin"), 7l);
		KT_EXPECT_EQ(f.data("abc", 3, 0), 3l);
		KT_EXPECT_EQ(f.loading("0 done"), 6l);
		sleept::settle();
		KT_ASSERT_TRUE(r.done);
		KT_ASSERT_EQ(r.result, 0);
		KT_EXPECT_EQ(r.fw->size, 3u);
	}
	uevents::listen(false);

	char text[16];
	KT_EXPECT_EQ(attr_store("class/firmware", "timeout", "-5"), 2l);
	KT_EXPECT_EQ(attr_show("class/firmware", "timeout", text), 2l);
	KT_EXPECT_STREQ(text, "0\n");
	KT_EXPECT_EQ(attr_store("class/firmware", "timeout", "60\n"), 3l);
	KT_EXPECT_EQ(attr_show("class/firmware", "timeout", text), 3l);
	KT_EXPECT_STREQ(text, "60\n");
	KT_EXPECT_EQ(attr_store("class/firmware", "timeout", "30 s"), 4l);
	KT_EXPECT_EQ(attr_show("class/firmware", "timeout", text), 3l);
	KT_EXPECT_STREQ(text, "30\n");
}
