/* Truncation, until it exists: the size changes and nothing else does. */
#include <qarno/dcache.h>
#include <qarno/file.h>
#include <qarno/fs.h>

int do_truncate(dentry *d, loff_t length, unsigned, file *)
{
	i_size_write(d->d_inode, length);
	return 0;
}
