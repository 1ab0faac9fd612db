/*
 * Sequential text files (fs/seq_file.cpp): an owner's iterator prints
 * records into a per-open buffer that grows by doubling; seq_read hands
 * the text out in as many reads as the reader uses, and a read or seek
 * elsewhere rebuilds the state by walking again from the first record.
 * A record is never split by the buffer: one that does not fit is
 * dropped and produced again into a buffer twice as large.
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/fs.h>
#include <qarno/mutex.h>
#include <qarno/stdarg.h>
#include <qarno/types.h>

struct dentry;
struct file;
struct inode;
struct list_head;
struct path;
struct hlist_head;
struct hlist_node;

struct seq_file {
	char *buf;        /* null until first needed */
	size_t size;      /* bytes of buf */
	size_t from;      /* first byte not yet handed to the reader */
	size_t count;     /* bytes produced and not handed out; == size after an overflow */
	loff_t index;     /* iterator position of the next record */
	loff_t read_pos;  /* the file position the buffered state stands at */
	u64 version;      /* the file's f_version while an operation runs */
	::mutex lock;     /* one read or seek at a time */
	const struct seq_operations *op;
	int poll_event;   /* the owner's, for its poll */
	void *private_data;
};

/*
 * start/next yield the record at *pos or null at the end (or an error
 * pointer); stop ends every walk start began, with the last element;
 * show prints one record: 0, SEQ_SKIP to drop what it printed, or an error.
 */
struct seq_operations {
	void *(*start)(seq_file *m, loff_t *pos);
	void (*stop)(seq_file *m, void *v);
	void *(*next)(seq_file *m, void *v, loff_t *pos);
	int (*show)(seq_file *m, void *v);
};

constexpr int SEQ_SKIP = 1;
/* An element standing for a header line before the first entry. */
#define SEQ_START_TOKEN ((void *)1)

int seq_open(file *f, const seq_operations *op);
int seq_release(inode *i, file *f);
ssize_t seq_read(file *f, char *buf, size_t size, loff_t *ppos);
loff_t seq_lseek(file *f, loff_t offset, int whence);
/* The file operations of a sequential file that open sets up: read and seek by record, release. */
constexpr file_operations seq_file_operations(int (*open)(inode *i, file *f))
{
	file_operations fops = {};
	fops.open = open;
	fops.read = seq_read;
	fops.llseek = seq_lseek;
	fops.release = seq_release;
	return fops;
}

int single_open(file *f, int (*show)(seq_file *m, void *v), void *data);
int single_release(inode *i, file *f);
/* The file operations of a single-record file that open sets up with single_open. */
constexpr file_operations single_file_operations(int (*open)(inode *i, file *f))
{
	file_operations fops = seq_file_operations(open);
	fops.release = single_release;
	return fops;
}
void *__seq_open_private(file *f, const seq_operations *op, int psize);
int seq_open_private(file *f, const seq_operations *op, int psize);
int seq_release_private(inode *i, file *f);

/* Output: 0 when the whole text was appended, -1 (and count = size) when it did not fit. */
int seq_printf(seq_file *m, const char *fmt, ...) __printf(2, 3);
int seq_vprintf(seq_file *m, const char *fmt, va_list args) __printf(2, 0);
int seq_puts(seq_file *m, const char *s);
int seq_putc(seq_file *m, char c);
int seq_write(seq_file *m, const void *data, size_t len);
/* Each character of esc written as a backslash and three octal digits. */
int seq_escape(seq_file *m, const char *s, const char *esc);
int seq_put_decimal_ull(seq_file *m, char delimiter, unsigned long long num);
int seq_put_decimal_ll(seq_file *m, char delimiter, long long num);
int seq_bitmap(seq_file *m, const unsigned long *bits, unsigned nr_bits);
int seq_bitmap_list(seq_file *m, const unsigned long *bits, unsigned nr_bits);
/*
 * Path texts, escaped: from the reader's root (its length, or -1);
 * relative to root (0, SEQ_SKIP when p is not below it, or an error);
 * within the dentry's filesystem (its length, or -1).
 */
int seq_path(seq_file *m, const path *p, const char *esc);
int seq_path_root(seq_file *m, const path *p, const path *root, const char *esc);
int seq_dentry(seq_file *m, dentry *d, const char *esc);
/* Copies s down to d (d <= s, same buffer) escaping esc: the end of the output, or null. */
char *mangle_path(char *d, const char *s, const char *esc);

/* Ready iterators over lists and hash lists. */
list_head *seq_list_start(list_head *head, loff_t pos);
list_head *seq_list_start_head(list_head *head, loff_t pos);
list_head *seq_list_next(void *v, list_head *head, loff_t *ppos);
hlist_node *seq_hlist_start(hlist_head *head, loff_t pos);
hlist_node *seq_hlist_start_head(hlist_head *head, loff_t pos);
hlist_node *seq_hlist_next(void *v, hlist_head *head, loff_t *ppos);
/* The same walks; the caller holds the RCU read side. */
inline hlist_node *seq_hlist_start_rcu(hlist_head *head, loff_t pos) { return seq_hlist_start(head, pos); }
inline hlist_node *seq_hlist_start_head_rcu(hlist_head *head, loff_t pos) { return seq_hlist_start_head(head, pos); }
inline hlist_node *seq_hlist_next_rcu(void *v, hlist_head *head, loff_t *ppos) { return seq_hlist_next(v, head, ppos); }
