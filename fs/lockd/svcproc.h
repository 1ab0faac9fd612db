/*
 * The server procedures' bodies, shared by the version-1/3 handlers
 * (svcproc.cpp) and the version-4 ones (svc4proc.cpp): a family says how
 * statuses reach the client and with which operations the *_RES answers
 * go.
 */
#pragma once

#include <qarno/lockd.h>

struct nlmsvc_family {
	__be32 (*map_status)(__be32 status);
	const rpc_call_ops *callback_ops;
};

__be32 nlmsvc_family_retrieve_args(const nlmsvc_family *fam, svc_rqst *rqstp, nlm_args *argp, nlm_host **hostp,
				   nlm_file **filp);
__be32 nlmsvc_family_test(const nlmsvc_family *fam, svc_rqst *rqstp, nlm_args *argp, nlm_res *resp);
__be32 nlmsvc_family_lock(const nlmsvc_family *fam, svc_rqst *rqstp, nlm_args *argp, nlm_res *resp);
__be32 nlmsvc_family_cancel(const nlmsvc_family *fam, svc_rqst *rqstp, nlm_args *argp, nlm_res *resp);
__be32 nlmsvc_family_unlock(const nlmsvc_family *fam, svc_rqst *rqstp, nlm_args *argp, nlm_res *resp);
__be32 nlmsvc_family_granted(const nlmsvc_family *fam, svc_rqst *rqstp, nlm_args *argp, nlm_res *resp);
using nlmsvc_family_handler = __be32 (*)(const nlmsvc_family *, svc_rqst *, nlm_args *, nlm_res *);
__be32 nlmsvc_family_answer_message(const nlmsvc_family *fam, svc_rqst *rqstp, u32 proc, nlm_args *argp,
				    nlmsvc_family_handler func);
__be32 nlmsvc_family_share(const nlmsvc_family *fam, svc_rqst *rqstp, nlm_args *argp, nlm_res *resp);
__be32 nlmsvc_family_unshare(const nlmsvc_family *fam, svc_rqst *rqstp, nlm_args *argp, nlm_res *resp);
__be32 nlmsvc_family_free_all(const nlmsvc_family *fam, svc_rqst *rqstp, nlm_args *argp);

/* The handlers both families share as they are. */
__be32 nlmsvc_proc_null(svc_rqst *rqstp, void *argp, void *resp);
__be32 nlmsvc_proc_granted_res(svc_rqst *rqstp, void *argp, void *resp);
__be32 nlmsvc_proc_sm_notify(svc_rqst *rqstp, void *argp, void *resp);
void nlmsvc_callback_exit(rpc_task *task, void *data);
void nlmsvc_callback_release(void *data);

/* The record of procedures without arguments or results. */
struct nlm_void {
	int dummy;
};

/* Bytes of the per-thread argument and result areas. */
constexpr unsigned NLMSVC_XDRSIZE = sizeof(nlm_args) > sizeof(nlm_res) ? sizeof(nlm_args) : sizeof(nlm_res);
