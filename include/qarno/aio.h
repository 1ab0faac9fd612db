/*
 * Native asynchronous I/O (fs/aio.cpp): contexts with a completion ring
 * in the owner's memory, requests completed from any context, and the
 * synchronous requests of the read and write paths, which share the
 * kiocb record (qarno/fs.h).
 */
#pragma once

#include <qarno/aio_abi.h>
#include <qarno/fs.h>

struct mm_struct;
struct workqueue;

/* Whether the request was released. Callable from interrupt handlers. */
int aio_complete(kiocb *iocb, long res, long res2);
void aio_put_req(kiocb *iocb);
/* Queues a request whose operation answered -EIOCBRETRY to be run again. */
void kick_iocb(kiocb *iocb);

/* A synchronous request on the caller's stack, waited for by the caller. */
void init_sync_kiocb(kiocb *k, file *f);
/* The result of a request whose operation answered -EIOCBQUEUED. */
ssize_t wait_on_sync_kiocb(kiocb *k);
/* Sleeps once unless the request was kicked meanwhile. */
void wait_on_retry_sync_kiocb(kiocb *k);

/* The address space lost its last user: its contexts go. */
void exit_aio(mm_struct *mm);

/* System-wide: the sum of the contexts' sizes and its limit (fs.aio-nr, fs.aio-max-nr). */
extern unsigned long aio_nr, aio_max_nr;
/* Retries of kicked requests, one at a time. */
extern workqueue *aio_wq;
