/*
 * FAT messages and the errors= policy: every report names the device, and
 * on-disk damage continues, stops the system or turns the mount read-only
 * as the mount asked.
 */
#include <qarno/fs.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/stdarg.h>

#include "fat.h"

void fat_msg(super_block *sb, const char *level, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	nested_format vaf = { fmt, &args };
	printk("%sFAT-fs (%s): %pV\n", level, sb->s_id, &vaf);
	va_end(args);
}

void __fat_fs_error(super_block *sb, int report, const char *fmt, ...)
{
	if (report) {
		va_list args;
		va_start(args, fmt);
		nested_format vaf = { fmt, &args };
		printk(KERN_ERR "FAT-fs (%s): error, %pV\n", sb->s_id, &vaf);
		va_end(args);
	}
	fat_options *opts = &FAT_SB(sb)->options;
	if (opts->errors == FAT_ERRORS_PANIC) {
		panic("FAT-fs (%s): fs panic from previous error\n", sb->s_id);
	} else if (opts->errors == FAT_ERRORS_RO && !(sb->s_flags & MS_RDONLY)) {
		sb->s_flags |= MS_RDONLY;
		printk(KERN_ERR "FAT-fs (%s): Filesystem has been set read-only\n", sb->s_id);
	}
}
