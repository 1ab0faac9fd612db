/*
 * Unix socket files in flight, shared by the transfer code and the
 * collector: every descriptor list attached to or taken from a queued
 * buffer passes its files through unix_inflight and unix_notinflight, so
 * the counts the collector compares stay exact.
 */
#pragma once

struct file;
struct unix_sock;

/* The Unix socket behind an open file, or null (path-only files included). */
unix_sock *unix_get_socket(file *filp);
/* A file of a list being attached to a buffer; files that are not Unix sockets are ignored. */
void unix_inflight(file *fp);
/* A file of a list leaving a buffer (received, or the buffer destroyed). */
void unix_notinflight(file *fp);
/* At the start of every send: collects above the threshold, then waits out a running collection. */
void wait_for_unix_gc();
