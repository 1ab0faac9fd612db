/*
 * Kernel objects and sets. A kobject is the reference-counted object
 * behind a sysfs directory and a source of uevents: a name, a parent, an
 * optional set, and a type whose release frees the embedding record at
 * the last put. A kset is a named group of objects, itself an object,
 * whose hooks decide how its members' events reach user space.
 *
 * Lifecycle: initialised (count 1), named, added (in sysfs, in its set,
 * holding references on parent and set), announced ("add"), deleted, and
 * released at the last put, which sends a missing "remove" and does a
 * missing delete. The last put must come from task context.
 *
 * Locks: [a] atomic; [O] the owner, before the object is shared; [S] the
 * set's list lock (a plain spin lock: nothing on this build).
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/gfp.h>
#include <qarno/list.h>
#include <qarno/stdarg.h>
#include <qarno/sysfs.h>
#include <qarno/types.h>

struct kset;
struct kobject;
struct sysfs_dirent;
struct kobj_uevent_env;
struct sock;

/* Namespace types: 0 none, 1 network. */
enum kobj_ns_type { KOBJ_NS_TYPE_NONE = 0, KOBJ_NS_TYPE_NET, KOBJ_NS_TYPES };

struct kobj_ns_type_operations {
	kobj_ns_type type;
	void *(*grab_current_ns)();
	const void *(*netlink_ns)(sock *sk);
	const void *(*initial_ns)();
	void (*drop_ns)(void *ns);
};

/* The type of an object; every word may be null (without release nothing is freed). */
struct kobj_type {
	void (*release)(kobject *kobj); /* frees the record that embeds the object */
	const ::sysfs_ops *sysfs_ops;
	attribute **default_attrs;      /* null-terminated; made as files when the object is added */
	const kobj_ns_type_operations *(*child_ns_type)(kobject *kobj);
	const void *(*ns)(kobject *kobj); /* the object's namespace tag */
};

struct kobject {
	const char *name;   /* [O] kmalloc'd; freed by the last put or replaced by a rename */
	list_head entry;    /* [S] in the set's list */
	kobject *parent;    /* [O] referenced while in sysfs */
	::kset *kset;       /* [O] */
	kobj_type *ktype;   /* [O] */
	sysfs_dirent *sd;   /* set and cleared by sysfs */
	int kref;           /* [a] 1 after initialisation */
	unsigned state_initialized : 1;
	unsigned state_in_sysfs : 1;
	unsigned state_add_uevent_sent : 1;
	unsigned state_remove_uevent_sent : 1;
	unsigned uevent_suppress : 1; /* set by owners: no event is sent for the object */
};

/* A set's event hooks, each may be null. */
struct kset_uevent_ops {
	int (*filter)(kset *kset, kobject *kobj);                         /* 0 suppresses the event */
	const char *(*name)(kset *kset, kobject *kobj);                   /* SUBSYSTEM; null suppresses */
	int (*uevent)(kset *kset, kobject *kobj, kobj_uevent_env *env); /* non-zero cancels */
};

struct kset {
	list_head list; /* [S] the members, through their entry */
	kobject kobj;
	const kset_uevent_ops *uevent_ops;
};

/* The attribute files of plain objects (kobj_sysfs_ops). */
struct kobj_attribute {
	::attribute attr;
	ssize_t (*show)(kobject *kobj, kobj_attribute *attr, char *buf);
	ssize_t (*store)(kobject *kobj, kobj_attribute *attr, const char *buf, size_t count);
};

extern const sysfs_ops kobj_sysfs_ops;

inline const char *kobject_name(const kobject *kobj) { return kobj->name; }
inline kset *to_kset(kobject *kobj) { return kobj ? container_of(kobj, kset, kobj) : nullptr; }

void kobject_init(kobject *kobj, kobj_type *ktype);
/* 0 or a negative error; on failure the caller still owns its reference. */
int kobject_add(kobject *kobj, kobject *parent, const char *fmt, ...) __printf(3, 4);
int kobject_init_and_add(kobject *kobj, kobj_type *ktype, kobject *parent, const char *fmt, ...) __printf(4, 5);
kobject *kobject_create();
/* A new object shown as a directory under parent (null: at the top), or null. */
kobject *kobject_create_and_add(const char *name, kobject *parent);
/* 0 or -ENOMEM; "/" in the name becomes "!". */
int kobject_set_name(kobject *kobj, const char *fmt, ...) __printf(2, 3);
int kobject_set_name_vargs(kobject *kobj, const char *fmt, va_list vargs) __printf(2, 0);
void kobject_del(kobject *kobj);
int kobject_rename(kobject *kobj, const char *new_name);
int kobject_move(kobject *kobj, kobject *new_parent);
/* Null stays null. */
kobject *kobject_get(kobject *kobj);
/* Null is ignored; the last put cleans the object up. */
void kobject_put(kobject *kobj);
/* "/a/b/c" in a new allocation the caller frees, or null. */
char *kobject_get_path(kobject *kobj, gfp_t gfp);

void kset_init(kset *k);
int kset_register(kset *k);
void kset_unregister(kset *k);
kset *kset_create_and_add(const char *name, const kset_uevent_ops *uevent_ops, kobject *parent_kobj);
/* The first member of that name, referenced, or null (also when it is being released). */
kobject *kset_find_obj(kset *k, const char *name);

int kobj_ns_type_register(const kobj_ns_type_operations *ops);
int kobj_ns_type_registered(int type);
const kobj_ns_type_operations *kobj_child_ns_ops(kobject *parent);
const kobj_ns_type_operations *kobj_ns_ops(kobject *kobj);
void *kobj_ns_grab_current(int type);
const void *kobj_ns_netlink(int type, sock *sk);
const void *kobj_ns_initial(int type);
void kobj_ns_drop(int type, void *ns);

/* Uevents: what happened to an object, told to user space by netlink and the helper program. */
enum kobject_action { KOBJ_ADD, KOBJ_REMOVE, KOBJ_CHANGE, KOBJ_MOVE, KOBJ_ONLINE, KOBJ_OFFLINE, KOBJ_MAX };

constexpr int UEVENT_NUM_ENVP = 32;
constexpr int UEVENT_BUFFER_SIZE = 2048;
constexpr int UEVENT_HELPER_PATH_LEN = 256;

/* One event's variables, "KEY=value" back to back in buf, each with its NUL. */
struct kobj_uevent_env {
	char *envp[UEVENT_NUM_ENVP];
	int envp_idx;
	char buf[UEVENT_BUFFER_SIZE];
	int buflen; /* bytes of buf in use, NULs included */
};

/* The helper's path; empty: no helper. */
extern char uevent_helper[UEVENT_HELPER_PATH_LEN];
/* Incremented once per event that reaches the sending stage. */
extern u64 uevent_seqnum;

/* 0 (also when suppressed or filtered) or a negative error; task context, may sleep. */
int kobject_uevent_env(kobject *kobj, kobject_action action, char *envp_ext[]);
int kobject_uevent(kobject *kobj, kobject_action action);
/* 0, or -ENOMEM when the variables are full (with a warning). */
int add_uevent_var(kobj_uevent_env *env, const char *format, ...) __printf(2, 3);
/* An action name as a user writes it; 0 with *type set, or -EINVAL. */
int kobject_action_type(const char *buf, size_t count, kobject_action *type);

/* The /sys/fs directory, the parent of the filesystems' objects. */
extern kobject *fs_kobj;
/* The /sys/kernel directory, the parent of the objects other parts add there. */
extern kobject *kernel_kobj;
