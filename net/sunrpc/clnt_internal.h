/*
 * Bounds of the call and reply headers, shared by the call state machine
 * and the flavours that write and read them. A reply's lengths come from
 * the server: every word is checked against what arrived before it is read.
 */
#pragma once

#include <net/sunrpc/xprt.h>

/* Whole words of the reply's head from p to the end of what arrived; 0 when p lies outside it. */
inline size_t rpc_reply_words_left(const rpc_rqst *req, const __be32 *p)
{
	const xdr_buf *buf = &req->rq_rcv_buf;
	size_t have = buf->head.iov_len < buf->len ? buf->head.iov_len : buf->len;
	const u8 *base = static_cast<const u8 *>(buf->head.iov_base), *at = reinterpret_cast<const u8 *>(p);
	if (!base || at < base || at > base + have)
		return 0;
	return (size_t)(base + have - at) / 4;
}

/* Whole words of the call buffer's head from p to its end; 0 when p lies outside it. */
inline size_t rpc_call_words_left(const rpc_rqst *req, const __be32 *p)
{
	const kvec *head = &req->rq_snd_buf.head;
	const u8 *base = static_cast<const u8 *>(head->iov_base), *at = reinterpret_cast<const u8 *>(p);
	if (!base || at < base || at > base + head->iov_len)
		return 0;
	return (size_t)(base + head->iov_len - at) / 4;
}

/* The call state machine's steps, in call order (clnt.cpp). */
void call_start(rpc_task *task);
void call_reserve(rpc_task *task);
void call_reserveresult(rpc_task *task);
void call_refresh(rpc_task *task);
void call_refreshresult(rpc_task *task);
void call_allocate(rpc_task *task);
void call_bind(rpc_task *task);
void call_bind_status(rpc_task *task);
void call_connect(rpc_task *task);
void call_connect_status(rpc_task *task);
void call_transmit(rpc_task *task);
void call_transmit_status(rpc_task *task);
void call_status(rpc_task *task);
void call_timeout(rpc_task *task);
void call_decode(rpc_task *task);

/* A status from below the client as a caller may see it: no internal number but a restart. */
int rpc_caller_status(int status);
