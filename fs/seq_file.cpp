/*
 * Sequential files: the owner's iterator turned into a readable and
 * seekable file, one growing buffer per open file.
 */
#include <qarno/bitmap.h>
#include <qarno/bug.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/kernel.h>
#include <qarno/list.h>
#include <qarno/file.h>
#include <qarno/bootmem.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

namespace {

// count equal to size is the overflow mark, so a buffer filled exactly is also taken as too small.
void seq_set_overflow(seq_file *m) { m->count = m->size; }
bool seq_overflow(const seq_file *m) { return m->count == m->size; }

/*
 * Rebuilds the state to stand at offset: the buffer holds the rest of the
 * record containing it, or nothing on a record boundary. -EAGAIN after
 * growing the buffer for a record that did not fit.
 */
int traverse(seq_file *m, loff_t offset)
{
	loff_t pos = 0;
	int error = 0;
	m->version = 0;
	m->index = 0;
	m->count = m->from = 0;
	if (!offset)
		return 0;
	if (!m->buf) {
		m->buf = static_cast<char *>(kmalloc(m->size = PAGE_SIZE, GFP_KERNEL));
		if (!m->buf)
			return -ENOMEM;
	}
	// m->index follows the iterator. For 10-byte records and offset 25, the third makes 20 + 10 >
	// 25: from and count become 5, index stays 2. Offset 20 ends on the boundary after the second:
	// index moves on to 2 and the buffer is empty.
	void *p = m->op->start(m, &m->index);
	while (p) {
		error = PTR_ERR(p);
		if (IS_ERR(p))
			break;
		error = m->op->show(m, p);
		if (error < 0)
			break;
		// A positive answer skips the record: its text takes no room in the file.
		if (error) {
			error = 0;
			m->count = 0;
		}
		if (seq_overflow(m)) {
			m->op->stop(m, p);
			kfree(m->buf);
			m->count = 0;
			m->buf = static_cast<char *>(kmalloc(m->size <<= 1, GFP_KERNEL));
			return m->buf ? -EAGAIN : -ENOMEM;
		}
		if (pos + (loff_t)m->count > offset) {
			m->from = offset - pos;
			m->count -= m->from;
			break;
		}
		pos += m->count;
		m->count = 0;
		if (pos == offset) {
			m->index++;
			break;
		}
		p = m->op->next(m, p, &m->index);
	}
	m->op->stop(m, p);
	return error;
}

} // namespace

// private_data may already hold a block that begins with a seq_file; only that leading part is
// cleared. op is kept by pointer and must outlive the open file.
int seq_open(file *f, const seq_operations *op)
{
	seq_file *p = static_cast<seq_file *>(f->private_data);
	if (!p) {
		p = static_cast<seq_file *>(kmalloc(sizeof(*p), GFP_KERNEL));
		if (!p)
			return -ENOMEM;
		f->private_data = p;
	}
	memset(p, 0, sizeof(*p));
	mutex_init(&p->lock);
	p->op = op;
	f->f_version = 0;
	/* Positional writes would bypass the buffered state. */
	f->f_mode &= ~FMODE_PWRITE;
	return 0;
}

// Continues from the state the last read or seek left: m->index names the record whose rest is in
// the buffer, or the next one to show when the buffer is empty.
ssize_t seq_read(file *f, char *buf, size_t size, loff_t *ppos)
{
	seq_file *m = static_cast<seq_file *>(f->private_data);
	ssize_t copied = 0;
	int err = 0;
	size_t n;
	loff_t pos;
	void *p;

	mutex_lock(&m->lock);
	m->version = f->f_version;
	// The position is not where the last read ended, so the state is rebuilt; each -EAGAIN means
	// the buffer was doubled and the walk starts over.
	if (*ppos != m->read_pos) {
		while ((err = traverse(m, *ppos)) == -EAGAIN)
			;
		if (err) {
			m->read_pos = 0;
			m->version = 0;
			m->index = 0;
			m->count = 0;
			goto done;
		}
		m->read_pos = *ppos;
	}
	if (!m->buf) {
		m->buf = static_cast<char *>(kmalloc(m->size = PAGE_SIZE, GFP_KERNEL));
		if (!m->buf)
			goto enomem;
	}
	/* What the last read left over goes first. */
	if (m->count) {
		n = min(m->count, size);
		if (user_write_block(buf, m->buf + m->from, n))
			goto efault;
		m->count -= n;
		m->from += n;
		size -= n;
		buf += n;
		copied += n;
		if (!m->count)
			m->index++;
		if (!size)
			goto done;
	}
	m->from = 0;
	/* At least one record, in a buffer large enough for it. */
	pos = m->index;
	p = m->op->start(m, &pos);
	for (;;) {
		err = PTR_ERR(p);
		if (!p || IS_ERR(p))
			break;
		err = m->op->show(m, p);
		if (err < 0)
			break;
		if (err)
			m->count = 0;
		if (!m->count) {
			p = m->op->next(m, p, &pos);
			m->index = pos;
			continue;
		}
		if (m->count < m->size)
			goto fill;
		// The iterator is stopped before the allocation, which may sleep, as it may hold locks.
		// The same record is then shown again.
		m->op->stop(m, p);
		kfree(m->buf);
		m->count = 0;
		m->buf = static_cast<char *>(kmalloc(m->size <<= 1, GFP_KERNEL));
		if (!m->buf)
			goto enomem;
		m->version = 0;
		pos = m->index;
		p = m->op->start(m, &pos);
	}
	m->op->stop(m, p);
	m->count = 0;
	goto done;
fill:
	/* Whole records while the reader wants more. */
	while (m->count < size) {
		size_t offs = m->count;
		loff_t next = pos;
		p = m->op->next(m, p, &next);
		if (!p || IS_ERR(p)) {
			err = PTR_ERR(p);
			break;
		}
		err = m->op->show(m, p);
		// A record that failed or did not fit is cut off again at offs. A skipped one (err > 0)
		// lets the loop go on; the others are left for the next read, as pos has not moved.
		if (seq_overflow(m) || err) {
			m->count = offs;
			if (err <= 0)
				break;
		}
		pos = next;
	}
	m->op->stop(m, p);
	n = min(m->count, size);
	if (user_write_block(buf, m->buf, n))
		goto efault;
	copied += n;
	// The loop ends as soon as count reaches size, so what is left over belongs to the last record
	// alone. Three 10-byte records for a 25-byte read leave count 5, from 25 and index at the
	// third.
	m->count -= n;
	if (m->count)
		m->from = n;
	else
		pos++;
	m->index = pos;
done:
	if (!copied) {
		copied = err;
	} else {
		*ppos += copied;
		m->read_pos += copied;
	}
	f->f_version = m->version;
	mutex_unlock(&m->lock);
	return copied;
enomem:
	err = -ENOMEM;
	goto done;
efault:
	err = -EFAULT;
	goto done;
}

// SEEK_END is answered with -EINVAL, as the length is not known without showing every record. A
// failed walk puts the file back at 0.
loff_t seq_lseek(file *f, loff_t offset, int whence)
{
	seq_file *m = static_cast<seq_file *>(f->private_data);
	loff_t retval = -EINVAL;

	mutex_lock(&m->lock);
	m->version = f->f_version;
	switch (whence) {
	case SEEK_CUR:
		offset += f->f_pos;
		[[fallthrough]];
	case SEEK_SET:
		if (offset < 0)
			break;
		retval = offset;
		if (offset != m->read_pos) {
			while ((retval = traverse(m, offset)) == -EAGAIN)
				;
			if (retval) {
				f->f_pos = 0;
				m->read_pos = 0;
				m->version = 0;
				m->index = 0;
				m->count = 0;
			} else {
				m->read_pos = offset;
				retval = f->f_pos = offset;
			}
		} else {
			f->f_pos = offset;
		}
	}
	f->f_version = m->version;
	mutex_unlock(&m->lock);
	return retval;
}

int seq_release(inode *, file *f)
{
	seq_file *m = static_cast<seq_file *>(f->private_data);
	kfree(m->buf);
	kfree(m);
	return 0;
}

// With a space in esc, a space comes out as \040. An escape is stored only with four bytes free;
// plain text running up to the end leaves count equal to size, which is the overflow mark.
int seq_escape(seq_file *m, const char *s, const char *esc)
{
	char *end = m->buf + m->size;
	char *p = m->buf + m->count;
	char c;
	for (; (c = *s) != '\0' && p < end; s++) {
		if (!strchr(esc, c)) {
			*p++ = c;
			continue;
		}
		if (p + 3 < end) {
			*p++ = '\\';
			*p++ = '0' + ((c & 0300) >> 6);
			*p++ = '0' + ((c & 070) >> 3);
			*p++ = '0' + (c & 07);
			continue;
		}
		seq_set_overflow(m);
		return -1;
	}
	m->count = p - m->buf;
	return 0;
}

// vsnprintf returns the full length even when it cut the text, so 100 characters with 100 bytes
// free count as overflow: the NUL took the last place.
int seq_vprintf(seq_file *m, const char *f, va_list args)
{
	if (m->count < m->size) {
		int len = vsnprintf(m->buf + m->count, m->size - m->count, f, args);
		if (m->count + len < m->size) {
			m->count += len;
			return 0;
		}
	}
	seq_set_overflow(m);
	return -1;
}

int seq_printf(seq_file *m, const char *f, ...)
{
	va_list args;
	va_start(args, f);
	int ret = seq_vprintf(m, f, args);
	va_end(args);
	return ret;
}

// Can work in place, with s above d in one buffer. Each escape stores three bytes more than it
// reads, taken from the gap between them; when that is used up the result is null. Otherwise it is
// the end of the text, with no NUL stored.
char *mangle_path(char *d, const char *s, const char *esc)
{
	char *p = d;
	while (p <= s) {
		char c = *s++;
		if (!c)
			return p;
		if (!strchr(esc, c)) {
			*p++ = c;
		} else if (p + 4 > s) {
			return nullptr;
		} else {
			*p++ = '\\';
			*p++ = '0' + ((c & 0300) >> 6);
			*p++ = '0' + ((c & 070) >> 3);
			*p++ = '0' + (c & 07);
		}
	}
	return nullptr;
}

namespace {

/* The free space, where a path text is built before it moves down escaped. */
size_t seq_get_buf(seq_file *m, char **bufp)
{
	BUG_ON(m->count > m->size);
	*bufp = m->buf + m->count;
	return m->size - m->count;
}

/* num bytes more were written at the buffer's count, or an overflow when negative. */
void seq_commit(seq_file *m, int num)
{
	if (num < 0) {
		m->count = m->size;
	} else {
		BUG_ON(m->count + num > m->size);
		m->count += num;
	}
}

/* An escaped path text built by fn in the free space: its length, or a negative error. */
template <typename Path> int seq_put_path(seq_file *m, const char *esc, Path fn)
{
	char *buf;
	size_t size = seq_get_buf(m, &buf);
	int res = -ENAMETOOLONG;
	if (size) {
		// d_path and its kin build from the end of the space backwards, which leaves the gap
		// mangle_path needs. Null leaves count alone; an error pointer ends up as an overflow in
		// seq_commit.
		char *p = fn(buf, size);
		if (!p)
			return -ENOENT;
		res = PTR_ERR(p);
		if (!IS_ERR(p)) {
			char *end = mangle_path(buf, p, esc);
			res = end ? end - buf : -ENAMETOOLONG;
		}
	}
	seq_commit(m, res);
	return res;
}

} // namespace

int seq_path(seq_file *m, const path *p, const char *esc)
{
	int res = seq_put_path(m, esc, [&](char *buf, size_t size) { return d_path(p, buf, size); });
	return res < 0 ? -1 : res;
}

/* 1 (skip) when p is not below root; a text too long for the buffer is an overflow, retried larger. */
int seq_path_root(seq_file *m, const path *p, const path *root, const char *esc)
{
	int res = seq_put_path(m, esc, [&](char *buf, size_t size) { return __d_path(p, root, buf, size); });
	if (res == -ENOENT)
		return SEQ_SKIP;
	return res < 0 && res != -ENAMETOOLONG ? res : 0;
}

int seq_dentry(seq_file *m, dentry *d, const char *esc)
{
	int res = seq_put_path(m, esc, [&](char *buf, size_t size) { return dentry_path(d, buf, size); });
	return res < 0 ? -1 : res;
}

namespace {

/*
 * The printers store at most buflen - 1 characters, so a text that filled
 * the free space may have been cut: it counts as not fitting.
 */
template <typename Print> int seq_put_text(seq_file *m, Print print)
{
	if (m->count < m->size) {
		size_t room = m->size - m->count;
		size_t len = print(m->buf + m->count, room);
		// With 10 bytes of room at most 9 characters are stored: 8 are accepted, 9 may have been
		// cut.
		if (len + 1 < room) {
			m->count += len;
			return 0;
		}
	}
	seq_set_overflow(m);
	return -1;
}

} // namespace

int seq_bitmap(seq_file *m, const unsigned long *bits, unsigned nr_bits)
{
	return seq_put_text(m, [&](char *b, size_t room) { return bitmap_scnprintf(b, room, bits, nr_bits); });
}

int seq_bitmap_list(seq_file *m, const unsigned long *bits, unsigned nr_bits)
{
	return seq_put_text(m, [&](char *b, size_t room) { return bitmap_scnlistprintf(b, room, bits, nr_bits); });
}

namespace {

// One record only: the token at position 0. single_next moves the position to 1, where this
// returns null.
void *single_start(seq_file *, loff_t *pos) { return *pos ? nullptr : SEQ_START_TOKEN; }

void *single_next(seq_file *, void *, loff_t *pos)
{
	++*pos;
	return nullptr;
}

void single_stop(seq_file *, void *) {}

} // namespace

// op is allocated per file to carry show, so the file must be closed with single_release;
// seq_release alone would leave op behind.
int single_open(file *f, int (*show)(seq_file *, void *), void *data)
{
	seq_operations *op = static_cast<seq_operations *>(kmalloc(sizeof(*op), GFP_KERNEL));
	if (!op)
		return -ENOMEM;
	op->start = single_start;
	op->next = single_next;
	op->stop = single_stop;
	op->show = show;
	int res = seq_open(f, op);
	if (!res)
		static_cast<seq_file *>(f->private_data)->private_data = data;
	else
		kfree(op);
	return res;
}

int single_release(inode *i, file *f)
{
	// Read first, since seq_release frees the seq_file holding it.
	const seq_operations *op = static_cast<seq_file *>(f->private_data)->op;
	int res = seq_release(i, f);
	kfree(op);
	return res;
}

// The zeroed block of psize bytes belongs to the file from here on and is freed by
// seq_release_private.
void *__seq_open_private(file *f, const seq_operations *ops, int psize)
{
	void *priv = kmalloc(psize, GFP_KERNEL | __GFP_ZERO);
	if (!priv)
		return nullptr;
	if (seq_open(f, ops)) {
		kfree(priv);
		return nullptr;
	}
	static_cast<seq_file *>(f->private_data)->private_data = priv;
	return priv;
}

int seq_open_private(file *f, const seq_operations *ops, int psize)
{
	return __seq_open_private(f, ops, psize) ? 0 : -ENOMEM;
}

int seq_release_private(inode *i, file *f)
{
	seq_file *m = static_cast<seq_file *>(f->private_data);
	kfree(m->private_data);
	m->private_data = nullptr;
	return seq_release(i, f);
}

// No mark is needed on failure: count is then already equal to size. Storing into the last free
// byte sets it too.
int seq_putc(seq_file *m, char c)
{
	if (m->count < m->size) {
		m->buf[m->count++] = c;
		return 0;
	}
	return -1;
}

int seq_puts(seq_file *m, const char *s) { return seq_write(m, s, strlen(s)); }

// The comparison is strict: data filling the buffer exactly would read as an overflow anyway.
int seq_write(seq_file *m, const void *data, size_t len)
{
	if (m->count + len < m->size) {
		memcpy(m->buf + m->count, data, len);
		m->count += len;
		return 0;
	}
	seq_set_overflow(m);
	return -1;
}

// The first test leaves room for a delimiter and one digit without reaching size; for longer
// numbers a 0 from num_to_str means they did not fit. A zero delimiter is left out.
int seq_put_decimal_ull(seq_file *m, char delimiter, unsigned long long num)
{
	if (m->count + 2 >= m->size)
		goto overflow;
	if (delimiter)
		m->buf[m->count++] = delimiter;
	if (num < 10) {
		m->buf[m->count++] = num + '0';
		return 0;
	}
	{
		int len = num_to_str(m->buf + m->count, m->size - m->count, num);
		if (!len)
			goto overflow;
		m->count += len;
	}
	return 0;
overflow:
	seq_set_overflow(m);
	return -1;
}

// The delimiter goes out first and '-' then takes its place: a space and -5 give " -5". Negating
// the unsigned copy also holds for the lowest value, which has no positive counterpart in long
// long.
int seq_put_decimal_ll(seq_file *m, char delimiter, long long num)
{
	unsigned long long u = num;
	if (num < 0) {
		if (m->count + 3 >= m->size) {
			seq_set_overflow(m);
			return -1;
		}
		if (delimiter)
			m->buf[m->count++] = delimiter;
		u = -u;
		delimiter = '-';
	}
	return seq_put_decimal_ull(m, delimiter, u);
}

list_head *seq_list_start(list_head *head, loff_t pos)
{
	list_head *lh;
	list_for_each(lh, head)
		if (pos-- == 0)
			return lh;
	return nullptr;
}

// Position 0 is the head itself, so entries start at 1; seq_list_next leads from the head to the
// first entry. The show function has to tell the head from an entry.
list_head *seq_list_start_head(list_head *head, loff_t pos)
{
	if (!pos)
		return head;
	return seq_list_start(head, pos - 1);
}

list_head *seq_list_next(void *v, list_head *head, loff_t *ppos)
{
	list_head *lh = static_cast<list_head *>(v)->next;
	++*ppos;
	return lh == head ? nullptr : lh;
}

hlist_node *seq_hlist_start(hlist_head *head, loff_t pos)
{
	for (hlist_node *node = head->first; node; node = node->next)
		if (pos-- == 0)
			return node;
	return nullptr;
}

// An hlist head is not a node, so the token stands for it at position 0 and must not be
// dereferenced.
hlist_node *seq_hlist_start_head(hlist_head *head, loff_t pos)
{
	if (!pos)
		return static_cast<hlist_node *>(SEQ_START_TOKEN);
	return seq_hlist_start(head, pos - 1);
}

hlist_node *seq_hlist_next(void *v, hlist_head *head, loff_t *ppos)
{
	++*ppos;
	if (v == SEQ_START_TOKEN)
		return head->first;
	return static_cast<hlist_node *>(v)->next;
}
