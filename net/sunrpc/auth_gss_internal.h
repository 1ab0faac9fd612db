/*
 * What the three files of the RPCSEC_GSS client share: the auth and the
 * upcall message, and the steps each file offers the others.
 */
#pragma once

#include <net/sunrpc/auth.h>
#include <net/sunrpc/auth_gss.h>
#include <net/sunrpc/rpc_pipe_fs.h>
#include <net/sunrpc/sched.h>
#include <qarno/kernel.h>
#include <qarno/wait.h>

struct rpc_clnt;

struct gss_auth {
	int count;                 /* [a] one per credential and one for the auth */
	::rpc_auth rpc_auth;
	gss_api_mech *mech;        /* a module reference is held */
	u32 service;               /* rpc_gss_svc */
	rpc_clnt *client;
	rpc_pipe *pipe[2];         /* indexed by pipe version */
};

/* Longest upcall text, and longest downcall. */
constexpr unsigned GSS_UPCALL_BUF_LEN = 128;
constexpr unsigned GSS_DOWNCALL_MAXLEN = 1024;

struct gss_upcall_msg {
	int count;                 /* [a] */
	u32 uid;
	rpc_pipe_msg msg;          /* data points into databuf */
	list_head list;            /* [P] on the pipe's in-downcall list */
	gss_auth *auth;
	rpc_pipe *pipe;
	rpc_wait_queue rpc_waitqueue;
	wait_queue_head waitqueue;
	gss_cl_ctx *ctx;           /* [P] what the daemon answered, or null */
	char databuf[GSS_UPCALL_BUF_LEN];
};

inline gss_auth *to_gss_auth(rpc_auth *auth) { return container_of(auth, gss_auth, rpc_auth); }
inline gss_cred *to_gss_cred(rpc_cred *cred) { return container_of(cred, gss_cred, gc_base); }

/* auth_gss.cpp */
extern const rpc_credops gss_credops, gss_nullops;
void gss_put_auth(gss_auth *auth);
gss_cl_ctx *gss_cred_get_ctx(rpc_cred *cred); /* with a reference, or null */
void gss_put_ctx(gss_cl_ctx *ctx);
void gss_cred_set_ctx(rpc_cred *cred, gss_cl_ctx *ctx);

/* auth_gss_upcall.cpp */
extern const rpc_pipe_ops gss_upcall_ops_v0, gss_upcall_ops_v1;
extern wait_queue_head pipe_version_waitqueue;
extern rpc_wait_queue pipe_version_rpc_waitqueue;
int gss_pipe_version();
gss_upcall_msg *gss_setup_upcall(rpc_clnt *clnt, gss_auth *auth, rpc_cred *cred); /* or an error pointer */
void gss_release_msg(gss_upcall_msg *msg);
void gss_handle_downcall_result(gss_cred *cred, gss_upcall_msg *msg);
void warn_gssd();
int gss_pipes_dentries_create(rpc_auth *auth);
void gss_pipes_dentries_destroy(rpc_auth *auth);

/* auth_gss_wrap.cpp */
__be32 *gss_marshal(rpc_task *task, __be32 *p);
__be32 *gss_validate(rpc_task *task, __be32 *p);
int gss_wrap_req(rpc_task *task, kxdreproc_t encode, void *rqstp, __be32 *p, void *obj);
int gss_unwrap_resp(rpc_task *task, kxdrdproc_t decode, void *rqstp, __be32 *p, void *obj);
