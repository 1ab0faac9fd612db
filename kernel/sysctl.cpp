/*
 * The sysctl value handlers: strings, integer vectors with their unit
 * conversions and bounds, unsigned long vectors, bit maps, and the special
 * handlers of the base tables (the tables are in sysctl_tables.cpp).
 *
 * A write copies the request (at most 4095 bytes) into a temporary page
 * and parses it there; a read formats straight into the user buffer,
 * stopping quietly when it is full.
 */
#include <qarno/sysctl.h>
#include <qarno/bitmap.h>
#include <qarno/bitops.h>
#include <qarno/capability.h>
#include <qarno/coredump.h>
#include <qarno/cred.h>
#include <qarno/ctype.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/pid.h>
#include <qarno/reboot.h>
#include <asm/page.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

namespace {

constexpr size_t MAX_WRITE = PAGE_SIZE - 1;
/* A number's characters plus one: a parse that reaches this many is too long. */
constexpr size_t TMPBUFLEN = 22;
constexpr char wspace_sep[] = { ' ', '\t', '\n' };

/*
 * The first *lenp bytes of a write, NUL-terminated, in a fresh page: the
 * page, or NULL with *err set. *lenp is cut to the 4095 bytes taken.
 */
char *take_write(const void *buffer, size_t *lenp, int *err)
{
	if (*lenp > MAX_WRITE)
		*lenp = MAX_WRITE;
	size_t len = *lenp;
	char *kbuf = reinterpret_cast<char *>(__get_free_pages(GFP_KERNEL, 0));
	if (!kbuf) {
		*err = -ENOMEM;
		return nullptr;
	}
	if (user_read_block(kbuf, buffer, len)) {
		free_pages((unsigned long)kbuf, 0);
		*err = -EFAULT;
		return nullptr;
	}
	kbuf[len] = 0;
	return kbuf;
}

void drop_write(char *kbuf) { free_pages((unsigned long)kbuf, 0); }

/* The text is NUL-terminated at *size, so the skip cannot run past it. */
size_t proc_skip_spaces(char **buf)
{
	char *tmp = skip_spaces(*buf);
	size_t n = tmp - *buf;
	*buf = tmp;
	return n;
}

void proc_skip_char(char **buf, size_t *size, char v)
{
	while (*size && **buf == v) {
		(*size)--;
		(*buf)++;
	}
}

/*
 * One number at *buf: an optional '-' (only with more than one character
 * left), a digit, then any base. It must end the text or be followed by a
 * character of perm_tr; that character is stored in *tr when given.
 */
int proc_get_long(char **buf, size_t *size, unsigned long *val, bool *neg, const char *perm_tr,
		  unsigned perm_tr_len, char *tr)
{
	char tmp[TMPBUFLEN];
	if (!*size)
		return -EINVAL;
	size_t len = *size;
	if (len > TMPBUFLEN - 1)
		len = TMPBUFLEN - 1;
	memcpy(tmp, *buf, len);
	tmp[len] = 0;
	char *p = tmp;
	*neg = false;
	if (*p == '-' && *size > 1) {
		*neg = true;
		p++;
	}
	if (!isdigit(*p))
		return -EINVAL;
	*val = simple_strtoul(p, &p, 0);
	len = p - tmp;
	/* the copy was cut: the number may go on beyond it */
	if (len == TMPBUFLEN - 1)
		return -EINVAL;
	if (len < *size && perm_tr_len && !memchr(perm_tr, *p, perm_tr_len))
		return -EINVAL;
	if (tr && len < *size)
		*tr = *p;
	*buf += len;
	*size -= len;
	return 0;
}

/* As much of "%s%lu" as fits; -EFAULT for an unwritable buffer. */
int proc_put_long(char **buf, size_t *size, unsigned long val, bool neg)
{
	char tmp[TMPBUFLEN];
	int len = snprintf(tmp, sizeof(tmp), "%s%lu", neg ? "-" : "", val);
	size_t n = (size_t)len > *size ? *size : (size_t)len;
	if (user_write_block(*buf, tmp, n))
		return -EFAULT;
	*size -= n;
	*buf += n;
	return 0;
}

int proc_put_char(char **buf, size_t *size, char c)
{
	if (*size) {
		if (user_write_value(c, *buf))
			return -EFAULT;
		(*size)--;
		(*buf)++;
	}
	return 0;
}

/*
 * A conversion of one element: write stores ±*lvalp into *valp (or leaves
 * it as it was), read sets *negp and *lvalp; nonzero refuses.
 */
template <typename T> using vec_conv = int(bool *negp, unsigned long *lvalp, T *valp, int write, void *data);

/* The magnitude of v, INT_MIN included. */
unsigned long magnitude(int v, bool *negp)
{
	*negp = v < 0;
	return *negp ? 0ul - (unsigned long)v : (unsigned long)v;
}

int signed_value(bool neg, unsigned long lval) { return neg ? (int)(0ul - lval) : (int)lval; }

int do_proc_dointvec_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *)
{
	if (write)
		*valp = signed_value(*negp, *lvalp);
	else
		*lvalp = magnitude(*valp, negp);
	return 0;
}

struct do_proc_dointvec_minmax_conv_param {
	int *min;
	int *max;
};

int do_proc_dointvec_minmax_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *data)
{
	auto *param = static_cast<do_proc_dointvec_minmax_conv_param *>(data);
	if (write) {
		int val = signed_value(*negp, *lvalp);
		if ((param->min && *param->min > val) || (param->max && *param->max < val))
			return -EINVAL;
		*valp = val;
	} else {
		*lvalp = magnitude(*valp, negp);
	}
	return 0;
}

constexpr unsigned long LONG_MAX_UL = 0x7ffffffful;

int do_proc_dointvec_jiffies_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *)
{
	if (write) {
		if (*lvalp > LONG_MAX_UL / HZ)
			return 1;
		*valp = signed_value(*negp, *lvalp * HZ);
	} else {
		*lvalp = magnitude(*valp, negp) / HZ;
	}
	return 0;
}

int do_proc_dointvec_userhz_jiffies_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *)
{
	if (write) {
		if (*lvalp > LONG_MAX_UL / HZ * USER_HZ)
			return 1;
		*valp = (int)clock_t_to_jiffies(*negp ? 0ul - *lvalp : *lvalp);
	} else {
		*lvalp = jiffies_to_clock_t(magnitude(*valp, negp));
	}
	return 0;
}

int do_proc_dointvec_ms_jiffies_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *)
{
	if (write)
		*valp = (int)msecs_to_jiffies(*negp ? 0u - (unsigned)*lvalp : (unsigned)*lvalp);
	else
		*lvalp = jiffies_to_msecs(magnitude(*valp, negp));
	return 0;
}

/*
 * The end of a vector pass: a read's closing newline, a write's trailing
 * blanks, and the length consumed. A write that set nothing fails.
 */
int finish_vec(int write, bool first, int err, size_t left, char **ubuf, char *kbuf, char *page,
	       size_t *lenp, loff_t *ppos)
{
	if (!write && !first && left && !err)
		err = proc_put_char(ubuf, &left, '\n');
	if (write && !err && left)
		left -= proc_skip_spaces(&kbuf);
	if (write) {
		drop_write(page);
		if (first)
			return err ? err : -EINVAL;
	}
	/* bytes past the 4095 taken count as consumed: they are dropped */
	*lenp -= left;
	*ppos += *lenp;
	return err;
}

/*
 * A pass over the table's vector of T: a write parses blank-separated
 * numbers into its elements in turn, a read prints them separated by tabs.
 * A conversion that refuses ends the pass with -EINVAL.
 */
template <typename T>
int do_proc_vec(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos, vec_conv<T> *conv,
		void *data)
{
	if (!table->data || !table->maxlen || !*lenp || (*ppos && !write)) {
		*lenp = 0;
		return 0;
	}
	T *i = static_cast<T *>(table->data);
	int vleft = table->maxlen / sizeof(*i);
	size_t left = *lenp;
	char *page = nullptr, *kbuf = nullptr;
	char *ubuf = static_cast<char *>(buffer);
	int err = 0;
	bool first = true;

	if (write) {
		page = kbuf = take_write(buffer, &left, &err);
		if (!page)
			return err;
	}
	for (; left && vleft--; i++, first = false) {
		unsigned long lval;
		bool neg;
		if (write) {
			left -= proc_skip_spaces(&kbuf);
			if (!left)
				break;
			err = proc_get_long(&kbuf, &left, &lval, &neg, wspace_sep, sizeof(wspace_sep), nullptr);
			if (err)
				break;
			if (conv(&neg, &lval, i, 1, data)) {
				err = -EINVAL;
				break;
			}
		} else {
			if (conv(&neg, &lval, i, 0, data)) {
				err = -EINVAL;
				break;
			}
			if (!first)
				err = proc_put_char(&ubuf, &left, '\t');
			if (err)
				break;
			err = proc_put_long(&ubuf, &left, lval, neg);
			if (err)
				break;
		}
	}
	return finish_vec(write, first, err, left, &ubuf, kbuf, page, lenp, ppos);
}

struct do_proc_doulongvec_minmax_conv_param {
	const unsigned long *min;
	const unsigned long *max;
	unsigned long convmul;
	unsigned long convdiv;
};

int do_proc_doulongvec_minmax_conv(bool *negp, unsigned long *lvalp, unsigned long *valp, int write, void *data)
{
	auto *param = static_cast<do_proc_doulongvec_minmax_conv_param *>(data);
	if (write) {
		/* a refused number leaves its element as it was */
		if (*negp || (param->min && *lvalp < *param->min) || (param->max && *lvalp > *param->max))
			return 0;
		*valp = *lvalp * param->convmul / param->convdiv;
	} else {
		*negp = false;
		*lvalp = *valp * param->convdiv / param->convmul;
	}
	return 0;
}

int do_proc_doulongvec_minmax(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos,
			      unsigned long convmul, unsigned long convdiv)
{
	do_proc_doulongvec_minmax_conv_param param = {
		.min = static_cast<const unsigned long *>(table->extra1),
		.max = static_cast<const unsigned long *>(table->extra2),
		.convmul = convmul,
		.convdiv = convdiv,
	};
	return do_proc_vec(table, write, buffer, lenp, ppos, do_proc_doulongvec_minmax_conv, &param);
}

/* Core dumps to a relative path with suid_dumpable 2 would let a set-id program write where it runs. */
void validate_coredump_safety()
{
	if (suid_dumpable == 2 && core_pattern[0] != '/' && core_pattern[0] != '|')
		printk(KERN_WARNING "Unsafe core_pattern used with suid_dumpable=2. Pipe handler or fully "
				    "qualified core dump path required.\n");
}

} // namespace

int _proc_do_string(void *data, int maxlen, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	if (!data || maxlen <= 0 || !*lenp) {
		*lenp = 0;
		return 0;
	}
	char *str = static_cast<char *>(data);
	const char *ubuf = static_cast<const char *>(buffer);
	if (write) {
		size_t len = 0;
		while (len < *lenp) {
			char c;
			if (user_read_value(c, ubuf + len))
				return -EFAULT;
			if (c == 0 || c == '\n')
				break;
			len++;
		}
		if (len >= (size_t)maxlen)
			len = maxlen - 1;
		if (user_read_block(str, ubuf, len)) {
			str[len] = 0;
			return -EFAULT;
		}
		str[len] = 0;
		/* the whole request is consumed, the rest of it dropped */
		*ppos += *lenp;
		return 0;
	}
	/* strnlen: a value that fills its buffer need not be terminated */
	size_t len = strnlen(str, maxlen);
	if (*ppos < 0 || (unsigned long long)*ppos > len) {
		*lenp = 0;
		return 0;
	}
	str += *ppos;
	len -= *ppos;
	if (len > *lenp)
		len = *lenp;
	char *out = static_cast<char *>(buffer);
	if (len && user_write_block(out, str, len))
		return -EFAULT;
	if (len < *lenp) {
		if (user_write_value('\n', out + len))
			return -EFAULT;
		len++;
	}
	*lenp = len;
	*ppos += len;
	return 0;
}

int proc_dostring(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return _proc_do_string(table->data, table->maxlen, write, buffer, lenp, ppos);
}

int proc_dointvec(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return do_proc_vec(table, write, buffer, lenp, ppos, do_proc_dointvec_conv, nullptr);
}

int proc_dointvec_minmax(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	do_proc_dointvec_minmax_conv_param param = {
		.min = static_cast<int *>(table->extra1),
		.max = static_cast<int *>(table->extra2),
	};
	return do_proc_vec(table, write, buffer, lenp, ppos, do_proc_dointvec_minmax_conv, &param);
}

int proc_dointvec_jiffies(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return do_proc_vec(table, write, buffer, lenp, ppos, do_proc_dointvec_jiffies_conv, nullptr);
}

int proc_dointvec_userhz_jiffies(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return do_proc_vec(table, write, buffer, lenp, ppos, do_proc_dointvec_userhz_jiffies_conv, nullptr);
}

int proc_dointvec_ms_jiffies(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return do_proc_vec(table, write, buffer, lenp, ppos, do_proc_dointvec_ms_jiffies_conv, nullptr);
}

int proc_doulongvec_minmax(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return do_proc_doulongvec_minmax(table, write, buffer, lenp, ppos, 1, 1);
}

int proc_doulongvec_ms_jiffies_minmax(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return do_proc_doulongvec_minmax(table, write, buffer, lenp, ppos, HZ, 1000);
}

int proc_do_large_bitmap(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	unsigned long *bitmap = table->data ? *static_cast<unsigned long **>(table->data) : nullptr;
	unsigned long bitmap_len = table->maxlen;
	size_t left = *lenp;
	char *ubuf = static_cast<char *>(buffer);
	int err = 0;

	if (!bitmap || !table->maxlen || table->maxlen < 0 || !left || (*ppos && !write)) {
		*lenp = 0;
		return 0;
	}
	if (write) {
		static constexpr char tr_a[] = { '-', ',', '\n' }, tr_b[] = { ',', '\n', 0 };
		char *page = take_write(buffer, &left, &err);
		if (!page)
			return err;
		size_t map_bytes = BITS_TO_LONGS(bitmap_len) * sizeof(unsigned long);
		unsigned long *tmp_bitmap = static_cast<unsigned long *>(kmalloc(map_bytes, GFP_KERNEL | __GFP_ZERO));
		if (!tmp_bitmap) {
			drop_write(page);
			return -ENOMEM;
		}
		char *kbuf = page;
		proc_skip_char(&kbuf, &left, '\n');
		while (!err && left) {
			unsigned long val_a, val_b;
			bool neg;
			/* set only when a character follows the number */
			char c = 0;
			err = proc_get_long(&kbuf, &left, &val_a, &neg, tr_a, sizeof(tr_a), &c);
			if (err)
				break;
			if (val_a >= bitmap_len || neg) {
				err = -EINVAL;
				break;
			}
			val_b = val_a;
			if (left) {
				kbuf++;
				left--;
			}
			if (c == '-') {
				c = 0;
				err = proc_get_long(&kbuf, &left, &val_b, &neg, tr_b, sizeof(tr_b), &c);
				if (err)
					break;
				if (val_b >= bitmap_len || neg || val_a > val_b) {
					err = -EINVAL;
					break;
				}
				if (left) {
					kbuf++;
					left--;
				}
			}
			bitmap_set(tmp_bitmap, val_a, val_b - val_a + 1);
			proc_skip_char(&kbuf, &left, '\n');
		}
		drop_write(page);
		if (!err) {
			if (*ppos)
				bitmap_or(bitmap, bitmap, tmp_bitmap, bitmap_len);
			else
				bitmap_copy(bitmap, tmp_bitmap, bitmap_len);
		}
		kfree(tmp_bitmap);
	} else {
		bool first = true;
		unsigned long bit_b = 0;
		while (left) {
			unsigned long bit_a = find_next_bit(bitmap, bitmap_len, bit_b);
			if (bit_a >= bitmap_len)
				break;
			bit_b = find_next_zero_bit(bitmap, bitmap_len, bit_a + 1) - 1;
			if (!first && (err = proc_put_char(&ubuf, &left, ',')))
				break;
			if ((err = proc_put_long(&ubuf, &left, bit_a, false)))
				break;
			if (bit_a != bit_b) {
				if ((err = proc_put_char(&ubuf, &left, '-')))
					break;
				if ((err = proc_put_long(&ubuf, &left, bit_b, false)))
					break;
			}
			first = false;
			bit_b++;
		}
		if (!err)
			err = proc_put_char(&ubuf, &left, '\n');
	}
	if (err)
		return err;
	*lenp -= left;
	*ppos += *lenp;
	return 0;
}

int proc_taint(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	if (write && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	unsigned long tmptaint = get_taint();
	ctl_table t = *table;
	t.data = &tmptaint;
	int err = proc_doulongvec_minmax(&t, write, buffer, lenp, ppos);
	if (err < 0)
		return err;
	if (write) {
		/* only adds: a taint once set stays */
		for (unsigned i = 0; i < BITS_PER_LONG && tmptaint >> i; i++)
			if ((tmptaint >> i) & 1)
				add_taint(i, LOCKDEP_STILL_OK);
	}
	return err;
}

int proc_do_cad_pid(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int nr = pid_vnr(cad_pid);
	ctl_table t = *table;
	t.data = &nr;
	t.maxlen = sizeof(nr);
	int err = proc_dointvec(&t, write, buffer, lenp, ppos);
	/* an empty write names no process: the number read back could name another by now */
	if (err || !write || !*lenp)
		return err;
	pid *p = find_get_pid(nr);
	if (!p)
		return -ESRCH;
	put_pid(__atomic_exchange_n(&cad_pid, p, __ATOMIC_SEQ_CST));
	return 0;
}

int proc_dointvec_minmax_sysadmin(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	if (write && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	return proc_dointvec_minmax(table, write, buffer, lenp, ppos);
}

int proc_dointvec_minmax_coredump(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int err = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (!err && write)
		validate_coredump_safety();
	return err;
}

int proc_dostring_coredump(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int err = proc_dostring(table, write, buffer, lenp, ppos);
	if (!err && write)
		validate_coredump_safety();
	return err;
}

int sysctl_init()
{
	return register_sysctl_table(sysctl_base_table) ? 0 : -ENOMEM;
}
