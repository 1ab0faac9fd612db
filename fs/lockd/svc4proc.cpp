/*
 * The lock manager's procedures for NLM version 4: the bodies of
 * svcproc.cpp with every status passed to the client as it is.
 */
#include "svcproc.h"

namespace {

__be32 nlm4svc_same_status(__be32 status) { return status; }

const rpc_call_ops nlm4svc_callback_ops = {
	.rpc_call_prepare = nullptr,
	.rpc_call_done = nlmsvc_callback_exit,
	.rpc_count_stats = nullptr,
	.rpc_release = nlmsvc_callback_release,
};

const nlmsvc_family nlm4svc_family = { .map_status = nlm4svc_same_status, .callback_ops = &nlm4svc_callback_ops };

inline nlm_args *args_of(void *argp) { return static_cast<nlm_args *>(argp); }
inline nlm_res *res_of(void *resp) { return static_cast<nlm_res *>(resp); }

} // namespace

__be32 nlm4svc_retrieve_args(svc_rqst *rqstp, nlm_args *argp, nlm_host **hostp, nlm_file **filp)
{
	return nlmsvc_family_retrieve_args(&nlm4svc_family, rqstp, argp, hostp, filp);
}

__be32 nlm4svc_proc_test(svc_rqst *rqstp, void *argp, void *resp)
{
	return nlmsvc_family_test(&nlm4svc_family, rqstp, args_of(argp), res_of(resp));
}

__be32 nlm4svc_proc_lock(svc_rqst *rqstp, void *argp, void *resp)
{
	return nlmsvc_family_lock(&nlm4svc_family, rqstp, args_of(argp), res_of(resp));
}

__be32 nlm4svc_proc_cancel(svc_rqst *rqstp, void *argp, void *resp)
{
	return nlmsvc_family_cancel(&nlm4svc_family, rqstp, args_of(argp), res_of(resp));
}

__be32 nlm4svc_proc_unlock(svc_rqst *rqstp, void *argp, void *resp)
{
	return nlmsvc_family_unlock(&nlm4svc_family, rqstp, args_of(argp), res_of(resp));
}

__be32 nlm4svc_proc_granted(svc_rqst *rqstp, void *argp, void *resp)
{
	return nlmsvc_family_granted(&nlm4svc_family, rqstp, args_of(argp), res_of(resp));
}

__be32 nlm4svc_proc_test_msg(svc_rqst *rqstp, void *argp, void *)
{
	return nlmsvc_family_answer_message(&nlm4svc_family, rqstp, NLMPROC_TEST_RES, args_of(argp),
					    nlmsvc_family_test);
}

__be32 nlm4svc_proc_lock_msg(svc_rqst *rqstp, void *argp, void *)
{
	return nlmsvc_family_answer_message(&nlm4svc_family, rqstp, NLMPROC_LOCK_RES, args_of(argp),
					    nlmsvc_family_lock);
}

__be32 nlm4svc_proc_cancel_msg(svc_rqst *rqstp, void *argp, void *)
{
	return nlmsvc_family_answer_message(&nlm4svc_family, rqstp, NLMPROC_CANCEL_RES, args_of(argp),
					    nlmsvc_family_cancel);
}

__be32 nlm4svc_proc_unlock_msg(svc_rqst *rqstp, void *argp, void *)
{
	return nlmsvc_family_answer_message(&nlm4svc_family, rqstp, NLMPROC_UNLOCK_RES, args_of(argp),
					    nlmsvc_family_unlock);
}

__be32 nlm4svc_proc_granted_msg(svc_rqst *rqstp, void *argp, void *)
{
	return nlmsvc_family_answer_message(&nlm4svc_family, rqstp, NLMPROC_GRANTED_RES, args_of(argp),
					    nlmsvc_family_granted);
}

__be32 nlm4svc_proc_share(svc_rqst *rqstp, void *argp, void *resp)
{
	return nlmsvc_family_share(&nlm4svc_family, rqstp, args_of(argp), res_of(resp));
}

__be32 nlm4svc_proc_unshare(svc_rqst *rqstp, void *argp, void *resp)
{
	return nlmsvc_family_unshare(&nlm4svc_family, rqstp, args_of(argp), res_of(resp));
}

__be32 nlm4svc_proc_nm_lock(svc_rqst *rqstp, void *argp, void *resp)
{
	args_of(argp)->monitor = 0; /* no status-monitor registration */
	return nlm4svc_proc_lock(rqstp, argp, resp);
}

__be32 nlm4svc_proc_free_all(svc_rqst *rqstp, void *argp, void *)
{
	return nlmsvc_family_free_all(&nlm4svc_family, rqstp, args_of(argp));
}

/* NULL, GRANTED_RES and SM_NOTIFY do not depend on the version. */
__be32 nlm4svc_proc_null(svc_rqst *rqstp, void *argp, void *resp) { return nlmsvc_proc_null(rqstp, argp, resp); }
__be32 nlm4svc_proc_granted_res(svc_rqst *rqstp, void *argp, void *resp)
{
	return nlmsvc_proc_granted_res(rqstp, argp, resp);
}
__be32 nlm4svc_proc_sm_notify(svc_rqst *rqstp, void *argp, void *resp)
{
	return nlmsvc_proc_sm_notify(rqstp, argp, resp);
}

namespace {

#define PROC(name, xargt, xrest, argt, rest, respsize)                                                       \
	{                                                                                                     \
		.pc_func = nlm4svc_proc_##name, .pc_decode = nlm4svc_decode_##xargt,                           \
		.pc_encode = nlm4svc_encode_##xrest, .pc_release = nullptr, .pc_argsize = sizeof(argt),        \
		.pc_ressize = sizeof(rest), .pc_count = 0, .pc_cachetype = 0, .pc_xdrressize = (respsize),    \
	}

svc_procedure_record nlmsvc_procedures4[] = {
	PROC(null, void, void, nlm_void, nlm_void, 1),
	PROC(test, testargs, testres, nlm_args, nlm_res, 273),
	PROC(lock, lockargs, res, nlm_args, nlm_res, 10),
	PROC(cancel, cancargs, res, nlm_args, nlm_res, 10),
	PROC(unlock, unlockargs, res, nlm_args, nlm_res, 10),
	PROC(granted, testargs, res, nlm_args, nlm_res, 10),
	PROC(test_msg, testargs, void, nlm_args, nlm_void, 1),
	PROC(lock_msg, lockargs, void, nlm_args, nlm_void, 1),
	PROC(cancel_msg, cancargs, void, nlm_args, nlm_void, 1),
	PROC(unlock_msg, unlockargs, void, nlm_args, nlm_void, 1),
	PROC(granted_msg, testargs, void, nlm_args, nlm_void, 1),
	PROC(null, void, void, nlm_void, nlm_void, 1),
	PROC(null, void, void, nlm_void, nlm_void, 1),
	PROC(null, void, void, nlm_void, nlm_void, 1),
	PROC(null, void, void, nlm_void, nlm_void, 1),
	PROC(granted_res, res, void, nlm_res, nlm_void, 1),
	PROC(sm_notify, reboot, void, nlm_reboot, nlm_void, 1),
	PROC(null, void, void, nlm_void, nlm_void, 1),
	PROC(null, void, void, nlm_void, nlm_void, 1),
	PROC(null, void, void, nlm_void, nlm_void, 1),
	PROC(share, shareargs, shareres, nlm_args, nlm_res, 11),
	PROC(unshare, shareargs, shareres, nlm_args, nlm_res, 11),
	PROC(nm_lock, lockargs, res, nlm_args, nlm_res, 10),
	PROC(free_all, notify, void, nlm_args, nlm_void, 1),
};
#undef PROC
static_assert(sizeof(nlmsvc_procedures4) / sizeof(nlmsvc_procedures4[0]) == 24);

} // namespace

svc_version_record nlmsvc_version4 = {
	.vs_vers = 4, .vs_nproc = 24, .vs_proc = nlmsvc_procedures4, .vs_xdrsize = NLMSVC_XDRSIZE,
	.vs_hidden = 0, .vs_dispatch = nullptr,
};
