/* User-mode helper programs and module requests (kernel/kmod.cpp). */
#pragma once

#include <qarno/compiler.h>
#include <qarno/cred.h>
#include <qarno/workqueue.h>

struct completion;

/* Wait modes; UMH_KILLABLE is added to UMH_WAIT_EXEC or UMH_WAIT_PROC. */
constexpr int UMH_NO_WAIT = 0;   /* queued, nothing waited for */
constexpr int UMH_WAIT_EXEC = 1; /* until the program has started or failed to */
constexpr int UMH_WAIT_PROC = 2; /* until the program has exited */
constexpr int UMH_KILLABLE = 4;  /* the wait ends on a fatal signal */

/* Disable states. */
constexpr int UMH_ENABLED = 0;
constexpr int UMH_FREEZING = 1;
constexpr int UMH_DISABLED = 2;

struct subprocess_info {
	work_item work;
	completion *complete; /* the waiting caller's; exchanged atomically by both sides */
	const char *path;
	char **argv;
	char **envp;
	int wait;
	int retval; /* 0, a negative error or (UMH_WAIT_PROC) the raw wait status */
	int wait_status; /* the program's, as the wait reported it */
	int (*init)(subprocess_info *info, cred *new_cred);
	void (*cleanup)(subprocess_info *info);
	void *data;
};

constexpr int KMOD_PATH_LEN = 256;
constexpr int MODULE_NAME_BUF = 60;
extern char modprobe_path[KMOD_PATH_LEN];
extern int usermodehelper_disabled;
extern kernel_cap_t usermodehelper_bset, usermodehelper_inheritable;
extern workqueue *khelper_wq;

/* Creates "khelper"; start-up, before the initialisation levels. */
void usermodehelper_init();

/* The "usermodehelper" directory below kernel: "bset" and "inheritable", the masks' files. */
struct ctl_table;
extern ctl_table usermodehelper_table[];

/* 0 (queued, or empty path), the request's result, or -EINVAL, -EBUSY, -ENOMEM, -ERESTARTSYS. */
int call_usermodehelper_fns(const char *path, char **argv, char **envp, int wait,
			    int (*init)(subprocess_info *info, cred *new_cred),
			    void (*cleanup)(subprocess_info *info), void *data);
inline int call_usermodehelper(const char *path, char **argv, char **envp, int wait)
{
	return call_usermodehelper_fns(path, argv, envp, wait, nullptr, nullptr, nullptr);
}

/* Runs modprobe_path for the formatted name; wait true: until it exits. */
int __request_module(bool wait, const char *fmt, ...) __printf(2, 3);
#define request_module(...) __request_module(true, __VA_ARGS__)
#define request_module_nowait(...) __request_module(false, __VA_ARGS__)
void free_modprobe_argv(subprocess_info *info);

void __usermodehelper_set_disable_depth(int depth);
/* Stops new helpers at depth and waits for the running ones; 0, -EINVAL or -EAGAIN. */
int __usermodehelper_disable(int depth);
inline void usermodehelper_enable() { __usermodehelper_set_disable_depth(UMH_ENABLED); }
int usermodehelper_read_trylock();
long usermodehelper_read_lock_wait(long timeout);
void usermodehelper_read_unlock();
