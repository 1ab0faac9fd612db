/*
 * Kernel and module parameters: named, typed variables set from the command
 * line ("module.name=value", or "name=value" for the kernel's own) or from
 * a module's argument string.
 *
 * Locks: every set and get runs under param_lock (__kernel_param_lock).
 */
#pragma once

#include <qarno/compiler.h>

struct kernel_param;

/*
 * A parameter type. set: val is the value text, or NULL for a word without
 * '=' (only bool and bint accept that); returns 0 or a negative error.
 * get: formats into a one-page buffer, returns the characters written.
 * free: may be NULL (nothing to release).
 */
struct param_ops {
	int (*set)(const char *val, const kernel_param *kp);
	int (*get)(char *buffer, const kernel_param *kp);
	void (*free)(void *arg);
};

struct kernel_param {
	const char *name; /* "module.param", or the bare name of a kernel parameter */
	const param_ops *ops;
	u16 perm;  /* mode of the /sys file; 0: no file */
	s16 level; /* initialisation level at which it may be set; -1: the general pass */
	void *arg; /* the variable, or its string or array record */
};
static_assert(sizeof(kernel_param) == 16 && __builtin_offsetof(kernel_param, ops) == 4 &&
		      __builtin_offsetof(kernel_param, perm) == 8 &&
		      __builtin_offsetof(kernel_param, level) == 10 &&
		      __builtin_offsetof(kernel_param, arg) == 12,
	      "the built-in table is walked as an array");

/* The built-in table, in link order. */
extern "C" const kernel_param __start___param[], __stop___param[];

extern const param_ops param_ops_bool, param_ops_bint, param_ops_int;
int param_set_bool(const char *val, const kernel_param *kp);
int param_get_bool(char *buffer, const kernel_param *kp);
int param_set_bint(const char *val, const kernel_param *kp);
int param_set_int(const char *val, const kernel_param *kp);
int param_get_int(char *buffer, const kernel_param *kp);

/*
 * A built-in parameter: name is the full name ("module.param" or the bare
 * kernel name); the variable's type must match the ops.
 */
#define QARNO_PARAM_CAT2_(a, b) a##b
#define QARNO_PARAM_CAT_(a, b) QARNO_PARAM_CAT2_(a, b)
#define kernel_param_named(name, var, ops_, perm_)                                             \
	static constinit const kernel_param QARNO_PARAM_CAT_(__param_, __COUNTER__) __used        \
		__aligned(4) __section("__param") = { name, &(ops_), (perm_), -1, &(var) }

/*
 * Splits args (cut up in place) into words and sets the parameters of
 * params[0 .. num) whose level lies in [min_level, max_level]; a parameter
 * outside the range is accepted and ignored. Every other word goes to
 * unknown (name, value or NULL), or is an error when unknown is NULL.
 * Returns 0 or the first error, which stops the parse and is reported with
 * doing.
 */
int parse_args(const char *doing, char *args, const kernel_param *params, unsigned num, s16 min_level,
	       s16 max_level, int (*unknown)(char *param, char *val));

/* Name equality with '-' and '_' the same; parameq includes the NUL. */
bool parameqn(const char *a, const char *b, size_t n);
bool parameq(const char *a, const char *b);

void __kernel_param_lock();
void __kernel_param_unlock();
