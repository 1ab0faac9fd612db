/*
 * Program execution: the exec parameter block that carries a program
 * being started from step to step, and the list of executable formats
 * that know how to load one (fs/exec.cpp).
 *
 * Locks: the format list is changed only at start-up and by modules, with
 * interrupts masked; a block belongs to the one exec that made it, which
 * holds its thread group's cred_guard_mutex from prepare to install.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/types.h>

struct cred;
struct file;
struct mm_struct;
struct module;
struct vm_area_struct;
struct coredump_params;

constexpr int BINPRM_BUF_SIZE = 128;
constexpr unsigned long MAX_ARG_STRLEN = 32 * 4096; /* one string, its NUL counted */
constexpr int MAX_ARG_STRINGS = 0x7fffffff;
constexpr int BINPRM_MAX_RECURSION = 5;

/* unsafe bits: why set-user-ID must not take effect. */
constexpr unsigned LSM_UNSAFE_SHARE = 1, LSM_UNSAFE_PTRACE = 2, LSM_UNSAFE_PTRACE_CAP = 4,
		   LSM_UNSAFE_NO_NEW_PRIVS = 8;
/* interp_flags. */
constexpr unsigned BINPRM_FLAGS_ENFORCE_NONDUMP = 1, BINPRM_FLAGS_EXECFD = 2;
/* The personality bits a set-user-ID or set-group-ID program loses. */
constexpr unsigned PER_CLEAR_ON_SETID = 0x740000;

/* The exec parameter block, zeroed on allocation, freed by free_bprm. */
struct binprm {
	char buf[BINPRM_BUF_SIZE];  /* the first bytes of file */
	vm_area_struct *vma;        /* the stack area of the new program */
	unsigned long vma_pages;    /* its pages charged to the caller (acct_arg_size) */
	mm_struct *mm;              /* the new address space; NULL once it is installed */
	unsigned long p;            /* user address below which the next string goes */
	unsigned cred_prepared : 1; /* prepare_binprm ran the capability computation */
	unsigned cap_effective : 1; /* the file capabilities' effective flag was honoured */
	unsigned recursion_depth;   /* formats active above this search */
	::file *file;               /* the program; writers denied while it is held */
	::cred *cred;               /* the new credentials, until install_exec_creds */
	unsigned unsafe;            /* LSM_UNSAFE_* */
	unsigned per_clear;         /* personality bits to clear */
	int argc, envc;
	const char *filename;       /* as the caller gave it */
	const char *interp;         /* the file being loaded: filename, or a copy of its own */
	unsigned interp_flags;      /* BINPRM_FLAGS_* */
	unsigned interp_data;       /* the descriptor for BINPRM_FLAGS_EXECFD */
	unsigned long loader, exec; /* user addresses in the string area; exec: the copied filename */
	char tcomm[16];             /* the last component of filename */
};

/*
 * An executable format; static records on the list formats. load_binary:
 * >= 0 started, -ENOEXEC not this format, else the exec's error (may not
 * be NULL). load_shlib (uselib) and core_dump (non-zero: dump written) may
 * be NULL.
 */
struct binfmt {
	list_head lh;
	::module *module; /* NULL inside the image; pinned while an operation runs */
	int (*load_binary)(binprm *bprm);
	int (*load_shlib)(::file *f);
	int (*core_dump)(coredump_params *cprm);
	unsigned long min_coredump; /* the smallest RLIMIT_CORE at which a file dump is tried */
};

/* Adds fmt at the head of the list when insert, else at its tail. */
void __register_binfmt(binfmt *fmt, int insert);
inline void register_binfmt(binfmt *fmt) { __register_binfmt(fmt, 0); }
inline void insert_binfmt(binfmt *fmt) { __register_binfmt(fmt, 1); }
void unregister_binfmt(binfmt *fmt);

/* 0 when the calling thread is to leave for user space as the program, else a negative error. */
int do_execve(const char *filename, const char *const *argv, const char *const *envp);
/* Maps a library file through the first format that takes it: 0 or a negative error. */
long sys_uselib(const char *library);
/* C linkage: the board's execve entry is assembly (asm/syscall.h). */
extern "C" long sys_execve(const char *filename, const char *const *argv, const char *const *envp);

/* The steps a format calls, in this order. */
int prepare_binprm(binprm *bprm);
int search_binary_handler(binprm *bprm);
int remove_arg_zero(binprm *bprm);
int copy_strings_kernel(int argc, const char *const *argv, binprm *bprm);
int bprm_change_interp(const char *interp, binprm *bprm);
int flush_old_exec(binprm *bprm);
void setup_new_exec(binprm *bprm);
void would_dump(binprm *bprm, ::file *f);
/* executable_stack: */
constexpr int EXSTACK_DEFAULT = 0, EXSTACK_DISABLE_X = 1, EXSTACK_ENABLE_X = 2;
int setup_arg_pages(binprm *bprm, unsigned long stack_top, int executable_stack);
void install_exec_creds(binprm *bprm);
void set_binfmt(binfmt *fmt);

/* Opens name for execution, writers denied: the file or an error pointer. */
::file *open_exec(const char *name);
/* Reads count bytes at offset into a kernel buffer: the count read or an error. */
int kernel_read(::file *f, loff_t offset, char *addr, unsigned long count);

/* The address space's executable file (a counted reference; f may be NULL), the old one dropped. */
void set_mm_exe_file(mm_struct *mm, ::file *f);

/* Dump modes (mm->flags bits 0-1). */
constexpr int SUID_DUMP_DISABLE = 0, SUID_DUMP_USER = 1, SUID_DUMP_ROOT = 2;
void set_dumpable(mm_struct *mm, int value);
int __get_dumpable(unsigned long mm_flags);
int get_dumpable(mm_struct *mm);

struct task_struct;
void set_task_comm(task_struct *tsk, const char *name);
