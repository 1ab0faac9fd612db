/*
 * A task's filesystem context: its root, its working directory and its
 * file-creation mask, shared by the tasks created with CLONE_FS.
 *
 * Locks: the record's and the task's spin locks are empty on this
 * processor without kernel preemption (nothing yields between a read and
 * its use); [s] seq moves before and after every change of root or pwd,
 * odd while one is under way, so a lock-free reader retries when it
 * changed.
 */
#pragma once

#include <qarno/path.h>
#include <qarno/seqlock.h>

struct task_struct;

struct fs_struct {
	int users;      /* tasks sharing the record */
	seqcount seq;
	int umask;
	int in_exec;    /* an exec of a sharing task is under way */
	path root, pwd; /* [s] one reference per half; empty at boot until the root is mounted */
};

/* The boot task's context. */
extern fs_struct init_fs;

/* Start-up: the "fs_cache" cache. */
void fs_cache_init();

/* Install a new root or working directory (a reference is taken on p). */
void set_fs_root(fs_struct *fs, const path *p);
void set_fs_pwd(fs_struct *fs, const path *p);
/* Copies of the current ones, with references. */
void get_fs_root(fs_struct *fs, path *root);
void get_fs_pwd(fs_struct *fs, path *pwd);
/* Moves every task whose root or pwd is old_root to new_root. */
void chroot_fs_refs(const path *old_root, const path *new_root);
/* A copy for a new task with users 1, or null. */
fs_struct *copy_fs_struct(fs_struct *old);
void free_fs_struct(fs_struct *fs);
/* Detaches and releases tsk's context; nothing when it has none. */
void exit_fs(task_struct *tsk);
/* Shares or copies the current context for a new task: 0 or -ENOMEM. */
int copy_fs(unsigned long clone_flags, task_struct *tsk);
/* A private copy for the current task: 0 or -ENOMEM. */
int unshare_fs_struct();
int current_umask();
