/*
 * Kernel and module parameters: named, typed variables set from the command
 * line ("module.name=value", or "name=value" for the kernel's own) or from
 * a module's argument string.
 *
 * Locks: every set and get runs under param_lock (__kernel_param_lock).
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/kobject.h>
#include <qarno/types.h>

struct kernel_param;
struct module;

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

/* A fixed buffer of maxlen bytes (the NUL included), for param_ops_string. */
struct param_string_arg {
	unsigned int maxlen;
	char *string;
};
static_assert(sizeof(param_string_arg) == 8 && __builtin_offsetof(param_string_arg, string) == 4);

/*
 * An array for param_array_ops: up to max elements of elemsize bytes at
 * elem, each of type ops; *num (when num is set) counts the ones set.
 */
struct param_array_arg {
	unsigned int max;
	unsigned int elemsize;
	unsigned int *num;
	const param_ops *ops;
	void *elem;
};
static_assert(sizeof(param_array_arg) == 20 && __builtin_offsetof(param_array_arg, num) == 8 &&
	      __builtin_offsetof(param_array_arg, ops) == 12 && __builtin_offsetof(param_array_arg, elem) == 16);

/*
 * The standard types. Numbers take any base by the prefix (0x, 0, else
 * decimal) and a trailing newline; junk gives -EINVAL, overflow -ERANGE,
 * a value outside a narrow type's range -EINVAL.
 */
extern const param_ops param_ops_byte, param_ops_short, param_ops_ushort, param_ops_int, param_ops_uint,
	param_ops_long, param_ops_ulong, param_ops_charp, param_ops_bool, param_ops_invbool, param_ops_bint,
	param_ops_string, param_array_ops;

int param_set_byte(const char *val, const kernel_param *kp);
int param_get_byte(char *buffer, const kernel_param *kp);
int param_set_short(const char *val, const kernel_param *kp);
int param_get_short(char *buffer, const kernel_param *kp);
int param_set_ushort(const char *val, const kernel_param *kp);
int param_get_ushort(char *buffer, const kernel_param *kp);
int param_set_int(const char *val, const kernel_param *kp);
int param_get_int(char *buffer, const kernel_param *kp);
int param_set_uint(const char *val, const kernel_param *kp);
int param_get_uint(char *buffer, const kernel_param *kp);
int param_set_long(const char *val, const kernel_param *kp);
int param_get_long(char *buffer, const kernel_param *kp);
int param_set_ulong(const char *val, const kernel_param *kp);
int param_get_ulong(char *buffer, const kernel_param *kp);
/*
 * Text of at most 1024 characters. Once the allocator runs, the variable
 * points to a copy (listed in kmalloced_params, freed when replaced or by
 * the type's free); before, into the value text itself, which must stay.
 */
int param_set_charp(const char *val, const kernel_param *kp);
int param_get_charp(char *buffer, const kernel_param *kp);
int param_set_bool(const char *val, const kernel_param *kp);
int param_get_bool(char *buffer, const kernel_param *kp);
int param_set_invbool(const char *val, const kernel_param *kp);
int param_get_invbool(char *buffer, const kernel_param *kp);
int param_set_bint(const char *val, const kernel_param *kp);
/* Copies into the param_string_arg; -ENOSPC when it does not fit. */
int param_set_copystring(const char *val, const kernel_param *kp);
/* The param_string_arg's text, at most a page. */
int param_get_string(char *buffer, const kernel_param *kp);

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

/* Calls the type's free on the argument of every entry that has one. */
void destroy_params(const kernel_param *params, unsigned num);

/* Held around every set and get; array set and get rely on their caller holding it. */
struct mutex;
extern mutex param_lock;
void __kernel_param_lock();
void __kernel_param_unlock();

/*
 * A module's /sys attribute, a file of its directory in /sys/module; a
 * missing show or store answers -EIO.
 */
struct module_kobject;
struct module_attribute {
	::attribute attr;
	ssize_t (*show)(module_attribute *mattr, module_kobject *mk, char *buffer);
	ssize_t (*store)(module_attribute *mattr, module_kobject *mk, const char *buffer, size_t count);
};

/* A parameter's file in /sys/module/MODULE/parameters. */
struct param_attribute {
	module_attribute mattr;
	const kernel_param *param;
};

/*
 * Reading: the type's get and a newline (-EPERM without a get). Writing:
 * the type's set; the written count, or its error (-EPERM without a set).
 * Both under param_lock; buffer is one page.
 */
ssize_t param_attr_show(module_attribute *mattr, module_kobject *mk, char *buffer);
ssize_t param_attr_store(module_attribute *mattr, module_kobject *mk, const char *buffer, size_t count);

/* A built-in module's "version" file: the text and a newline. */
struct module_version_attribute {
	module_attribute mattr;
	const char *module_name;
	const char *version;
};
ssize_t __modver_version_show(module_attribute *mattr, module_kobject *mk, char *buffer);

/* A module's directory in /sys/module: the object, and its "parameters" group once it has one. */
struct module_param_attrs;
struct module_kobject {
	kobject kobj;
	::module *mod;             /* null for a built-in */
	kobject *drivers_dir;      /* made on demand by the driver code */
	module_param_attrs *mp;
};

/* The set of /sys/module; null until the subsystem level ran. */
extern kset *module_kset;
extern bool module_sysfs_initialized;
/* The type of every object of the set, and the "uevent" file each has. */
extern kobj_type module_ktype;
extern module_attribute module_uevent;

/* A loaded module's directory object (kernel/module_sysfs.cpp). */
module_kobject *module_kobj(module *mod);
/*
 * The "parameters" group of a loaded module: one file per parameter of
 * params[0 .. num) with a non-zero perm, the group made when there is one.
 * 0, -ENOMEM or the error of the group; module_param_sysfs_remove undoes it.
 */
int module_param_sysfs_setup(module *mod, const kernel_param *params, unsigned num);
void module_param_sysfs_remove(module *mod);
