#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/firmware.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/moduleparam.h>
#include <qarno/namei.h>
#include <qarno/string.h>
#include <qarno/utsname.h>
#include "tests/drivers/char/chardev_fixture.h"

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
