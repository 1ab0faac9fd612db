/*
 * The parameter tokeniser and dispatcher, the boolean types and int. A
 * word is name or name=value; double quotes group blanks into a word and
 * are dropped around the value (there is no escape for a double quote).
 */
#include <qarno/moduleparam.h>
#include <qarno/ctype.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <asm/irqflags.h>

static char dash2underscore(char c) { return c == '-' ? '_' : c; }

bool parameqn(const char *a, const char *b, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (dash2underscore(a[i]) != dash2underscore(b[i]))
			return false;
	return true;
}

bool parameq(const char *a, const char *b) { return parameqn(a, b, strlen(a) + 1); }

static bool param_takes_no_value(const param_ops *ops) { return ops == &param_ops_bool || ops == &param_ops_bint; }

static int parse_one(char *param, char *val, const kernel_param *params, unsigned num, s16 min_level,
		     s16 max_level, int (*unknown)(char *param, char *val))
{
	for (unsigned i = 0; i < num; i++) {
		const kernel_param *kp = &params[i];
		if (!parameq(param, kp->name))
			continue;
		if (kp->level < min_level || kp->level > max_level)
			return 0;
		if (!val && !param_takes_no_value(kp->ops))
			return -EINVAL;
		__kernel_param_lock();
		int err = kp->ops->set(val, kp);
		__kernel_param_unlock();
		return err;
	}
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
	if (*next)
		*next++ = '\0';
	return skip_spaces(next);
}

int parse_args(const char *doing, char *args, const kernel_param *params, unsigned num, s16 min_level,
	       s16 max_level, int (*unknown)(char *param, char *val))
{
	args = skip_spaces(args);
	while (*args) {
		char *param, *val;
		args = next_arg(args, &param, &val);
		bool irqs_were_off = arch_irqs_disabled();
		int ret = parse_one(param, val, params, num, min_level, max_level, unknown);
		if (irqs_were_off && !arch_irqs_disabled())
			pr_warn("%s: option '%s' enabled irq's!\n", doing, param);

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

/* No value counts as "1". */
int param_set_bool(const char *val, const kernel_param *kp)
{
	if (!val)
		val = "1";
	return strtobool(val, static_cast<bool *>(kp->arg));
}

int param_get_bool(char *buffer, const kernel_param *kp)
{
	return sprintf(buffer, "%c", *static_cast<const bool *>(kp->arg) ? 'Y' : 'N');
}

int param_set_bint(const char *val, const kernel_param *kp)
{
	bool v;
	const kernel_param as_bool = { kp->name, &param_ops_bool, kp->perm, kp->level, &v };
	int ret = param_set_bool(val, &as_bool);
	if (ret == 0)
		*static_cast<int *>(kp->arg) = v;
	return ret;
}

/* Any base by the prefix (0x, 0, else decimal); junk and overflow come back as the parser's error. */
int param_set_int(const char *val, const kernel_param *kp)
{
	if (!val)
		return -EINVAL;
	return kstrtoint(val, 0, static_cast<int *>(kp->arg));
}

int param_get_int(char *buffer, const kernel_param *kp) { return sprintf(buffer, "%i", *static_cast<const int *>(kp->arg)); }

constinit const param_ops param_ops_bool = { .set = param_set_bool, .get = param_get_bool, .free = nullptr };
constinit const param_ops param_ops_int = { .set = param_set_int, .get = param_get_int, .free = nullptr };
constinit const param_ops param_ops_bint = { .set = param_set_bint, .get = param_get_int, .free = nullptr };
