/* The message calls' kernel entries, beneath the user-record ones. */
#pragma once

#include <qarno/types.h>

struct msg_msg;

/* Always ERR_PTR(-ENOSYS). */
msg_msg *copy_msg(msg_msg *src, msg_msg *dst);
long do_msgsnd(int msqid, long mtype, const void *mtext, size_t msgsz, int msgflg);
long do_msgrcv(int msqid, void *buf, long bufsz, long msgtyp, int msgflg,
	       long (*msg_handler)(void *, msg_msg *, size_t));
