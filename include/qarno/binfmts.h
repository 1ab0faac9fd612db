/* Program execution. */
#pragma once

struct cred;
struct file;

/* Why an exec may not raise privileges (binprm::unsafe). */
constexpr unsigned LSM_UNSAFE_SHARE = 0x1, LSM_UNSAFE_PTRACE = 0x2, LSM_UNSAFE_PTRACE_CAP = 0x4,
		   LSM_UNSAFE_NO_NEW_PRIVS = 0x8;

/* Personality bits a privilege-raising exec clears: read-implies-exec, no randomisation, compat layout, page zero. */
constexpr unsigned PER_CLEAR_ON_SETID = 0x740000;

/* One exec in progress. */
struct binprm {
	::file *file;                 /* the program being started */
	::cred *cred;                 /* the new credentials, committed once the exec cannot fail */
	unsigned int cap_effective:1; /* the file capabilities' effective flag was honoured */
	unsigned int unsafe;          /* LSM_UNSAFE_* */
	unsigned int per_clear;       /* personality bits to clear */
	const char *filename;         /* as the caller passed it */
};

/* 0 when the calling thread is to leave for user space as the program, else a negative error. */
int do_execve(const char *filename, const char *const *argv, const char *const *envp);
