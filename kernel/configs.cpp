/* /proc/config.gz: the configuration the image was built from, compressed at build time. */
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/proc_fs.h>

/* generated/config_data.cpp: "IKCFG_ST", the gzip member, "IKCFG_ED", a NUL. */
extern const u8 kernel_config_data[];
extern const size_t kernel_config_gz_size;

constexpr size_t IKCONFIG_MARKER_LEN = 8;

/* Only the member: the markers are for tools that search an image file. */
static ssize_t ikconfig_read_current(file *, char *buf, size_t len, loff_t *offset)
{
	return simple_read_from_buffer(buf, len, offset, kernel_config_data + IKCONFIG_MARKER_LEN,
				       kernel_config_gz_size);
}

static constinit const file_operations ikconfig_file_ops = {
	.llseek = default_llseek,
	.read = ikconfig_read_current,
};

static int __init ikconfig_init()
{
	proc_dir_entry *entry = proc_create("config.gz", S_IFREG | 0444, nullptr, &ikconfig_file_ops);
	if (!entry)
		return -ENOMEM;
	entry->size = loff_t(kernel_config_gz_size);
	return 0;
}
device_initcall(ikconfig_init, 065);

/* The exit routine of a modular build; built in, nothing calls it. */
[[maybe_unused]] static void ikconfig_cleanup()
{
	remove_proc_entry("config.gz", nullptr);
}
