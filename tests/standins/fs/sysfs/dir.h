/*
 * What the recording sysfs stand-in keeps: the directories made (object,
 * parent, name), refusing a second name under one parent with -EEXIST as
 * sysfs does, and a text log of the calls, one line each ("mkdir a",
 * "rmdir a", "file a/x", "rename a b", "move a p"; p is "/" for the top;
 * group.cpp adds "link a/x -> t", "unlink a/x" and "group a/g", with "/"
 * for a link at the top).
 * sysfs_fail_file names an attribute or link whose creation fails with -ENOSPC.
 */
#pragma once

constexpr int SYSFS_LOG_LEN = 1024;
extern char sysfs_log[SYSFS_LOG_LEN];
extern const char *sysfs_fail_file;
/* Appends fmt with a and b to the log. */
void sysfs_log_call(const char *fmt, const char *a, const char *b = "");
/* Empties the log. */
void sysfs_log_clear();
