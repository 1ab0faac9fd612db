/*
 * The option text a filesystem keeps for the mount table, for those that
 * show their options as they were given rather than rebuilding them.
 */
#include <qarno/bug.h>
#include <qarno/dcache.h>
#include <qarno/fs.h>
#include <qarno/rcupdate.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/string.h>

void save_mount_options(super_block *sb, const char *options)
{
	/* Once per super block: a new text goes in through replace_mount_options. */
	BUG_ON(sb->s_options);
	sb->s_options = kstrdup(options, GFP_KERNEL);
}

void replace_mount_options(super_block *sb, char *options)
{
	char *old = sb->s_options;
	sb->s_options = options;
	/* A reader of the mount table may be printing the old text: it is freed once none can be. */
	synchronize_sched();
	kfree(old);
}

int generic_show_options(seq_file *m, dentry *root)
{
	const char *options = root->d_sb->s_options;
	if (options && options[0]) {
		seq_putc(m, ',');
		/* The mount table's fields are separated by blanks. */
		seq_escape(m, options, " \t\n\\");
	}
	return 0;
}
