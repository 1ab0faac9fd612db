/* The cache files' operations, shared by /proc/net/rpc and rpc_pipefs. */
#pragma once

#include <qarno/types.h>

/* Binds a set of cache file handlers, which take the cache_detail as an extra argument, to the
   plain signatures that file_operations wants. The template is instantiated with a function that
   maps an inode to its cache; each wrapper calls it anew and forwards to the shared handler, so
   nothing is remembered between calls. Three builders then assemble the wrappers into the tables
   for the channel, content and flush files. */
struct cache_detail;
struct file;
struct inode;
struct poll_table;

/* The channel handlers take no file position; the wrappers below drop the loff_t that the read and
   write signatures carry. */
ssize_t cache_read(file *filp, char *buf, size_t count, cache_detail *cd);
ssize_t cache_write(file *filp, const char *buf, size_t count, cache_detail *cd);
unsigned cache_poll(file *filp, poll_table *wait, cache_detail *cd);
long cache_ioctl(file *filp, unsigned cmd, unsigned long arg, cache_detail *cd);
int cache_open(inode *ino, file *filp, cache_detail *cd);
int cache_release(inode *ino, file *filp, cache_detail *cd);
int content_open(inode *ino, file *filp, cache_detail *cd);
int content_release(inode *ino, file *filp, cache_detail *cd);
int open_flush(inode *ino, file *filp, cache_detail *cd);
int release_flush(inode *ino, file *filp, cache_detail *cd);
ssize_t read_flush(file *filp, char *buf, size_t count, loff_t *ppos, cache_detail *cd);
ssize_t write_flush(file *filp, const char *buf, size_t count, loff_t *ppos, cache_detail *cd);

#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/seq_file.h>

/* The three files' operations for caches found through cd_of (the inode's entry in /proc or rpc_pipefs). */
template <cache_detail *(*cd_of)(inode *)> struct cache_file_ops {
	/* For handlers that are given just the file. The open and release wrappers have the inode at
	   hand and call cd_of directly. */
	static cache_detail *of(file *f) { return cd_of(file_inode(f)); }
	static ssize_t read(file *f, char *buf, size_t count, loff_t *) { return cache_read(f, buf, count, of(f)); }
	static ssize_t write(file *f, const char *buf, size_t count, loff_t *)
	{
		return cache_write(f, buf, count, of(f));
	}
	static unsigned poll(file *f, poll_table *wait) { return cache_poll(f, wait, of(f)); }
	static long ioctl(file *f, unsigned cmd, unsigned long arg) { return cache_ioctl(f, cmd, arg, of(f)); }
	static int open(inode *i, file *f) { return cache_open(i, f, cd_of(i)); }
	static int release(inode *i, file *f) { return cache_release(i, f, cd_of(i)); }
	static int c_open(inode *i, file *f) { return content_open(i, f, cd_of(i)); }
	static int c_release(inode *i, file *f) { return content_release(i, f, cd_of(i)); }
	static int f_open(inode *i, file *f) { return open_flush(i, f, cd_of(i)); }
	static int f_release(inode *i, file *f) { return release_flush(i, f, cd_of(i)); }
	static ssize_t f_read(file *f, char *buf, size_t count, loff_t *ppos)
	{
		return read_flush(f, buf, count, ppos, of(f));
	}
	static ssize_t f_write(file *f, const char *buf, size_t count, loff_t *ppos)
	{
		return write_flush(f, buf, count, ppos, of(f));
	}

	static constexpr file_operations channel()
	{
		file_operations fops = {};
		/* Seeking is refused, in keeping with read and write ignoring the position. */
		fops.llseek = no_llseek;
		fops.read = read;
		fops.write = write;
		fops.poll = poll;
		fops.unlocked_ioctl = ioctl;
		fops.open = open;
		fops.release = release;
		return fops;
	}
	static constexpr file_operations content()
	{
		/* The seq_file table comes first and its release is then replaced, so that closing goes
		   through content_release, the counterpart of content_open. */
		file_operations fops = seq_file_operations(c_open);
		fops.release = c_release;
		return fops;
	}
	static constexpr file_operations flush()
	{
		file_operations fops = {};
		fops.llseek = no_llseek;
		/* Unlike the channel's, these handlers receive ppos. */
		fops.read = f_read;
		fops.write = f_write;
		fops.open = f_open;
		fops.release = f_release;
		return fops;
	}
};
