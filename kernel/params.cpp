/*
 * The parameter tokeniser and dispatcher, the standard types, arrays and
 * strings, and the parameter files' operations. A word is name or
 * name=value; double quotes group blanks into a word and are dropped
 * around the value (there is no escape for a double quote).
 */
#include <qarno/irqflags.h>
#include <qarno/moduleparam.h>
#include <qarno/ctype.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <asm/page.h>

// Cuts a line of text into words, finds the kernel_param each one names and passes the value to
// the set operation of its type; the sysfs show and store functions reach the same operations for
// one parameter. A kernel_param ties a name to a param_ops table and an untyped arg pointer, so
// the table must fit the variable behind arg. The parser and the sysfs functions hold param_lock
// around set and get, which keeps a reader from formatting text that a writer is replacing. Words
// and array values are cut in place, so the input must be writable.
constinit mutex param_lock = __MUTEX_INITIALIZER(param_lock);

void __kernel_param_lock() { mutex_lock(&param_lock); }
void __kernel_param_unlock() { mutex_unlock(&param_lock); }

// Lets a dash and an underscore stand for each other in names, so my-opt finds my_opt.
static char dash2underscore(char c) { return c == '-' ? '_' : c; }

// Does not stop at a NUL by itself: if both strings end before n, it reads on past them. The
// caller picks n so that this cannot happen.
bool parameqn(const char *a, const char *b, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (dash2underscore(a[i]) != dash2underscore(b[i]))
			return false;
	return true;
}

// The extra 1 takes a's NUL into the comparison, so "foo" does not match "foobar". A shorter b
// differs at its own NUL, which ends the loop before anything beyond it is read.
bool parameq(const char *a, const char *b) { return parameqn(a, b, strlen(a) + 1); }

/* By the set operation, so that types of other code built on these two also take a bare name. */
static bool param_takes_no_value(const param_ops *ops) { return ops->set == param_set_bool || ops->set == param_set_bint; }

static int parse_one(char *param, char *val, const kernel_param *params, unsigned num, s16 min_level,
		     s16 max_level, int (*unknown)(char *param, char *val))
{
	// The first entry with a matching name decides the result; a later one of the same name is not
	// reached.
	for (unsigned i = 0; i < num; i++) {
		const kernel_param *kp = &params[i];
		if (!parameq(param, kp->name))
			continue;
		// A known parameter of another level counts as success and is left unset, so one command
		// line can be parsed several times with different level ranges without errors.
		if (kp->level < min_level || kp->level > max_level)
			return 0;
		if (!val && !param_takes_no_value(kp->ops))
			return -EINVAL;
		// Taken here and not in the set operations, because those call each other (an array calls
		// its element type) and would otherwise lock twice.
		__kernel_param_lock();
		int err = kp->ops->set(val, kp);
		__kernel_param_unlock();
		return err;
	}
	// Without a handler an unmatched name becomes -ENOENT, which parse_args reports as an unknown
	// parameter.
	if (unknown)
		return unknown(param, val);
	return -ENOENT;
}

/*
 * Cuts the next word out of args: *param is its name, *val its value or
 * NULL. Returns the start of the following word.
 */
static char *next_arg(char *args, char **param, char **val)
{
	// quoted remembers that the whole word opened with a quote; in_quote follows the state at the
	// current character. For foo="a b" c the blank at index 6 is inside quotes, the closing quote
	// is at 8, and the word ends at the blank at 9.
	bool quoted = false, in_quote = false;
	if (*args == '"') {
		args++;
		quoted = in_quote = true;
	}

	size_t i, equals = 0;
	bool has_equals = false;
	for (i = 0; args[i]; i++) {
		if (isspace(args[i]) && !in_quote)
			break;
		// Only the first equals sign separates name from value, so a=b=c gives the name a and the
		// value b=c.
		if (!has_equals && args[i] == '=') {
			has_equals = true;
			equals = i;
		}
		if (args[i] == '"')
			in_quote = !in_quote;
	}

	*param = args;
	if (!has_equals) {
		*val = nullptr;
	} else {
		/* i > equals, so args[i - 1] lies inside the word. */
		args[equals] = '\0';
		*val = args + equals + 1;
		// Only a quote right after the equals sign is stripped, together with one at the very end
		// of the word; quotes in the middle of a value stay in it.
		if (**val == '"') {
			(*val)++;
			if (args[i - 1] == '"')
				args[i - 1] = '\0';
		}
	}
	/* A word that opened with a quote loses its closing one, with or without a value. */
	if (quoted && i > 0 && args[i - 1] == '"')
		args[i - 1] = '\0';

	char *next = args + i;
	// At the end of the text next stays on the NUL, so the caller's loop stops; otherwise the
	// blank is overwritten to end this word.
	if (*next)
		*next++ = '\0';
	return skip_spaces(next);
}

// Stops at the first word that fails. Words before it have already taken effect and are not rolled
// back, and the text up to that point has been cut into pieces.
int parse_args(const char *doing, char *args, const kernel_param *params, unsigned num, s16 min_level,
	       s16 max_level, int (*unknown)(char *param, char *val))
{
	args = skip_spaces(args);
	while (*args) {
		char *param, *val;
		args = next_arg(args, &param, &val);
		// Sampled before each word, because this may run with interrupts still masked and a set
		// operation or handler that turns them on would break its caller; the warning names the
		// option responsible.
		bool irqs_were_off = irqs_disabled();
		int ret = parse_one(param, val, params, num, min_level, max_level, unknown);
		if (irqs_were_off && !irqs_disabled())
			pr_warn("%s: option '%s' enabled irq's!\n", doing, param);

		// Any other nonzero result, a positive one from the unknown handler included, takes the
		// default branch and ends the parse.
		switch (ret) {
		case 0:
			continue;
		case -ENOENT:
			pr_err("%s: Unknown parameter `%s'\n", doing, param);
			return ret;
		case -ENOSPC:
			pr_err("%s: `%s' too large for parameter `%s'\n", doing, val ? val : "", param);
			return ret;
		default:
			pr_err("%s: `%s' invalid for parameter `%s'\n", doing, val ? val : "", param);
			return ret;
		}
	}
	return 0;
}

/* Any base by the prefix (0x, 0, else decimal); junk and overflow come back as the parser's error. */
template <typename T> static int set_unsigned(const char *val, const kernel_param *kp, unsigned long max)
{
	if (!val)
		return -EINVAL;
	unsigned long v;
	int ret = kstrtoul(val, 0, &v);
	if (ret)
		return ret;
	// Checked before the narrowing cast: 300 for an unsigned char is refused here, where the cast
	// alone would have stored 44. The variable keeps its old value on every error.
	if (v > max)
		return -EINVAL;
	*static_cast<T *>(kp->arg) = static_cast<T>(v);
	return 0;
}

template <typename T> static int set_signed(const char *val, const kernel_param *kp, long min, long max)
{
	if (!val)
		return -EINVAL;
	long v;
	int ret = kstrtol(val, 0, &v);
	if (ret)
		return ret;
	// The same guard for signed types: 32768 for a short would wrap to -32768 if it were cast
	// unchecked.
	if (v < min || v > max)
		return -EINVAL;
	*static_cast<T *>(kp->arg) = static_cast<T>(v);
	return 0;
}

/* A type the parser fills whole: its range errors are the parser's. */
template <typename T>
static int set_parsed(const char *val, const kernel_param *kp, int (*parse)(const char *, unsigned int, T *))
{
	if (!val)
		return -EINVAL;
	// The parser writes straight into the variable, so T must be the variable's exact type.
	return parse(val, 0, static_cast<T *>(kp->arg));
}

// The cast is unchecked; the T used here has to agree with the one the matching set operation
// stores.
template <typename T> static const T &var(const kernel_param *kp) { return *static_cast<const T *>(kp->arg); }

int param_set_byte(const char *val, const kernel_param *kp) { return set_unsigned<unsigned char>(val, kp, 255); }
int param_get_byte(char *buffer, const kernel_param *kp) { return sprintf(buffer, "%c", var<unsigned char>(kp)); }

int param_set_short(const char *val, const kernel_param *kp) { return set_signed<short>(val, kp, -32768, 32767); }
int param_get_short(char *buffer, const kernel_param *kp) { return sprintf(buffer, "%hi", var<short>(kp)); }

int param_set_ushort(const char *val, const kernel_param *kp) { return set_unsigned<unsigned short>(val, kp, 65535); }
int param_get_ushort(char *buffer, const kernel_param *kp) { return sprintf(buffer, "%hu", var<unsigned short>(kp)); }

int param_set_int(const char *val, const kernel_param *kp) { return set_parsed<int>(val, kp, kstrtoint); }
int param_get_int(char *buffer, const kernel_param *kp) { return sprintf(buffer, "%i", var<int>(kp)); }

int param_set_uint(const char *val, const kernel_param *kp) { return set_parsed<unsigned int>(val, kp, kstrtouint); }
int param_get_uint(char *buffer, const kernel_param *kp) { return sprintf(buffer, "%u", var<unsigned int>(kp)); }

int param_set_long(const char *val, const kernel_param *kp) { return set_parsed<long>(val, kp, kstrtol); }
int param_get_long(char *buffer, const kernel_param *kp) { return sprintf(buffer, "%li", var<long>(kp)); }

int param_set_ulong(const char *val, const kernel_param *kp) { return set_parsed<unsigned long>(val, kp, kstrtoul); }
int param_get_ulong(char *buffer, const kernel_param *kp) { return sprintf(buffer, "%lu", var<unsigned long>(kp)); }

/* No value counts as "1". */
int param_set_bool(const char *val, const kernel_param *kp)
{
	// parse_one lets a bare name through for the types listed in param_takes_no_value, and this is
	// where it turns into a value.
	if (!val)
		val = "1";
	return strtobool(val, static_cast<bool *>(kp->arg));
}

int param_get_bool(char *buffer, const kernel_param *kp) { return sprintf(buffer, "%c", var<bool>(kp) ? 'Y' : 'N'); }

int param_set_invbool(const char *val, const kernel_param *kp)
{
	bool v;
	const kernel_param as_bool = { kp->name, &param_ops_bool, kp->perm, kp->level, &v };
	int ret = param_set_bool(val, &as_bool);
	if (ret == 0)
		*static_cast<bool *>(kp->arg) = !v;
	return ret;
}

int param_get_invbool(char *buffer, const kernel_param *kp) { return sprintf(buffer, "%c", var<bool>(kp) ? 'N' : 'Y'); }

int param_set_bint(const char *val, const kernel_param *kp)
{
	// The target is an int while param_set_bool writes a bool, so the value passes through a local
	// and is widened to 0 or 1.
	bool v;
	const kernel_param as_bool = { kp->name, &param_ops_bool, kp->perm, kp->level, &v };
	int ret = param_set_bool(val, &as_bool);
	if (ret == 0)
		*static_cast<int *>(kp->arg) = v;
	return ret;
}

/* The copies of text parameters; anything else a variable points to is not ours to free. */
struct kmalloced_param {
	list_head list;
	// The text lives in the same allocation as its list node, so the address of val identifies the
	// copy.
	char val[];
};
static constinit LIST_HEAD(kmalloced_params);

// Compares addresses, not text. A default literal or a pointer into the command line is not on the
// list, so the loop ends without freeing anything.
static void maybe_kfree_parameter(const char *param)
{
	kmalloced_param *p;
	list_for_each_entry(p, &kmalloced_params, list) {
		if (p->val == param) {
			list_del(&p->list);
			kfree(p);
			// The walk must end here, since its next step would read the link of the entry just
			// freed.
			break;
		}
	}
}

constexpr size_t CHARP_MAX = 1024;

int param_set_charp(const char *val, const kernel_param *kp)
{
	if (!val)
		return -EINVAL;
	size_t len = strlen(val);
	// The limit leaves out the NUL: 1024 characters are accepted, 1025 are not.
	if (len > CHARP_MAX) {
		pr_err("%s: string parameter too long\n", kp->name);
		return -ENOSPC;
	}
	char **var = static_cast<char **>(kp->arg);
	char *old = *var;
	// No allocation is possible this early, so the variable points at the caller's text itself,
	// which must then stay in place for as long as the variable is used.
	if (!slab_is_available()) {
		maybe_kfree_parameter(old);
		*var = const_cast<char *>(val);
		return 0;
	}
	/* Copy before freeing the old copy: the value may be that copy. */
	auto *p = static_cast<kmalloced_param *>(kmalloc(sizeof(kmalloced_param) + len + 1, GFP_KERNEL));
	if (p)
		memcpy(p->val, val, len + 1);
	maybe_kfree_parameter(old);
	// The old copy is gone by now, so the variable becomes null rather than keep a pointer to
	// freed memory.
	if (!p) {
		*var = nullptr;
		return -ENOMEM;
	}
	list_add(&p->list, &kmalloced_params);
	*var = p->val;
	return 0;
}

int param_get_charp(char *buffer, const kernel_param *kp) { return sprintf(buffer, "%s", var<const char *>(kp)); }

// arg is the address of the pointer variable, hence the extra dereference to reach the text.
static void param_free_charp(void *arg) { maybe_kfree_parameter(*static_cast<char **>(arg)); }

int param_set_copystring(const char *val, const kernel_param *kp)
{
	const param_string_arg *str = static_cast<const param_string_arg *>(kp->arg);
	if (!val)
		return -EINVAL;
	// maxlen counts the NUL: a buffer of 8 takes at most 7 characters. The check comes before the
	// copy, so a refused value leaves the old text whole.
	if (strlen(val) + 1 > str->maxlen) {
		pr_err("%s: string doesn't fit in %u chars.\n", kp->name, str->maxlen - 1);
		return -ENOSPC;
	}
	strcpy(str->string, val);
	return 0;
}

int param_get_string(char *buffer, const kernel_param *kp)
{
	const param_string_arg *str = static_cast<const param_string_arg *>(kp->arg);
	strlcpy(buffer, str->string, min((size_t)str->maxlen, PAGE_SIZE));
	return (int)strlen(buffer);
}

// Describes element i as a parameter of its own, so scalar operations need not know about arrays.
// With 4-byte elements, element 3 has its arg 12 bytes into the array.
static const kernel_param array_element(const kernel_param *kp, unsigned i)
{
	const param_array_arg *arr = static_cast<const param_array_arg *>(kp->arg);
	return { kp->name, arr->ops, kp->perm, kp->level, static_cast<char *>(arr->elem) + i * arr->elemsize };
}

/*
 * The pieces are cut out of the value in place (the commas become NULs),
 * so that text elements set at boot may point into the command line.
 */
static int param_array_set(const char *val, const kernel_param *kp)
{
	const param_array_arg *arr = static_cast<const param_array_arg *>(kp->arg);
	unsigned int temp_num;
	// The count goes to the array's own counter if it has one, otherwise to a local that only
	// drives this loop.
	unsigned int *num = arr->num ? arr->num : &temp_num;
	if (!val)
		return -EINVAL;

	char *piece = const_cast<char *>(val);
	*num = 0;
	for (;;) {
		// Tested before each piece, so with a max of 2 the value 1,2,3 stores two elements and
		// then fails, leaving both stored and the count at 2.
		if (*num >= arr->max) {
			pr_err("%s: can only take %i arguments\n", kp->name, (int)arr->max);
			return -EINVAL;
		}
		size_t len = strcspn(piece, ",");
		// Noted before the comma is overwritten, as the loop needs it afterwards to know whether a
		// piece follows. A trailing comma yields one more, empty piece, which the element type may
		// refuse.
		bool more = piece[len] == ',';
		if (more)
			piece[len] = '\0';
		const kernel_param elem = array_element(kp, *num);
		int ret = arr->ops->set(piece, &elem);
		if (ret)
			return ret;
		(*num)++;
		if (!more)
			return 0;
		piece += len + 1;
	}
}

// An array without a counter is treated as full, so all max elements are shown and freed.
static unsigned int array_count(const param_array_arg *arr) { return arr->num ? *arr->num : arr->max; }

/* Each element is formatted apart, since one may fill a page, and what fits the page is kept. */
static int param_array_get(char *buffer, const kernel_param *kp)
{
	const param_array_arg *arr = static_cast<const param_array_arg *>(kp->arg);
	char *text = static_cast<char *>(kmalloc(PAGE_SIZE, GFP_KERNEL));
	if (!text)
		return -ENOMEM;
	size_t off = 0;
	int ret = 0;
	// The bound keeps one byte for the NUL. With a 4096-byte page, a comma written at 4094 moves
	// off to 4095; n is then 0, the loop ends and the NUL goes into the last byte.
	for (unsigned i = 0; i < array_count(arr) && off < PAGE_SIZE - 1; i++) {
		if (i)
			buffer[off++] = ',';
		const kernel_param elem = array_element(kp, i);
		ret = arr->ops->get(text, &elem);
		if (ret < 0)
			break;
		size_t n = min((size_t)ret, PAGE_SIZE - 1 - off);
		memcpy(buffer + off, text, n);
		off += n;
	}
	kfree(text);
	if (ret < 0)
		return ret;
	buffer[off] = '\0';
	return (int)off;
}

// Works through the element type's own free, so an array of charp releases each copy while an
// array of numbers returns at once.
static void param_array_free(void *arg)
{
	const param_array_arg *arr = static_cast<const param_array_arg *>(arg);
	if (!arr->ops->free)
		return;
	for (unsigned i = 0; i < array_count(arr); i++)
		arr->ops->free(static_cast<char *>(arr->elem) + i * arr->elemsize);
}

// Releases what set operations allocated for these parameters; types without a free operation own
// nothing and are skipped.
void destroy_params(const kernel_param *params, unsigned num)
{
	for (unsigned i = 0; i < num; i++)
		if (params[i].ops->free)
			params[i].ops->free(params[i].arg);
}

ssize_t param_attr_show(module_attribute *mattr, module_kobject *, char *buffer)
{
	const kernel_param *kp = container_of(mattr, param_attribute, mattr)->param;
	if (!kp->ops->get)
		return -EPERM;
	// Without the lock a store could free a charp copy while it is being formatted.
	__kernel_param_lock();
	int count = kp->ops->get(buffer, kp);
	__kernel_param_unlock();
	/* the newline only where it and the NUL still fit the page */
	if (count > 0 && (size_t)count < PAGE_SIZE - 1) {
		// Empty text has a count of 0 and gets no newline. At PAGE_SIZE - 2 the newline and the
		// NUL take the last two bytes.
		buffer[count++] = '\n';
		buffer[count] = '\0';
	}
	return count;
}

ssize_t param_attr_store(module_attribute *mattr, module_kobject *, const char *buffer, size_t count)
{
	const kernel_param *kp = container_of(mattr, param_attribute, mattr)->param;
	if (!kp->ops->set)
		return -EPERM;
	__kernel_param_lock();
	int err = kp->ops->set(buffer, kp);
	__kernel_param_unlock();
	// On success the whole count is reported as consumed, so the writer does not send the rest
	// again as a second value.
	return err ? err : static_cast<ssize_t>(count);
}

ssize_t __modver_version_show(module_attribute *mattr, module_kobject *, char *buffer)
{
	return sprintf(buffer, "%s\n", container_of(mattr, module_version_attribute, mattr)->version);
}

constinit const param_ops param_ops_byte = { .set = param_set_byte, .get = param_get_byte, .free = nullptr };
constinit const param_ops param_ops_short = { .set = param_set_short, .get = param_get_short, .free = nullptr };
constinit const param_ops param_ops_ushort = { .set = param_set_ushort, .get = param_get_ushort, .free = nullptr };
constinit const param_ops param_ops_int = { .set = param_set_int, .get = param_get_int, .free = nullptr };
constinit const param_ops param_ops_uint = { .set = param_set_uint, .get = param_get_uint, .free = nullptr };
constinit const param_ops param_ops_long = { .set = param_set_long, .get = param_get_long, .free = nullptr };
constinit const param_ops param_ops_ulong = { .set = param_set_ulong, .get = param_get_ulong, .free = nullptr };
// The one scalar type with a free operation, because its variable may own an allocated copy.
constinit const param_ops param_ops_charp = { .set = param_set_charp, .get = param_get_charp, .free = param_free_charp };
constinit const param_ops param_ops_bool = { .set = param_set_bool, .get = param_get_bool, .free = nullptr };
constinit const param_ops param_ops_invbool = { .set = param_set_invbool, .get = param_get_invbool, .free = nullptr };
// Reads back through the int getter, so it shows 0 or 1 and not N or Y.
constinit const param_ops param_ops_bint = { .set = param_set_bint, .get = param_get_int, .free = nullptr };
constinit const param_ops param_ops_string = { .set = param_set_copystring, .get = param_get_string, .free = nullptr };
constinit const param_ops param_array_ops = { .set = param_array_set, .get = param_array_get, .free = param_array_free };
