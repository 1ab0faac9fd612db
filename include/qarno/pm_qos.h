/*
 * Power-management quality of service: limits that power saving must
 * respect. Each class holds any number of requests; its target is the
 * lowest (a latency) or highest (a throughput) of them, or the class
 * default without any. Users hold a request record each, zeroed before
 * first use; user programs hold one per open file of the class's misc
 * device (/dev/cpu_dma_latency, /dev/network_latency,
 * /dev/network_throughput).
 */
#pragma once

#include <qarno/list.h>
#include <qarno/plist.h>
#include <qarno/workqueue.h>

struct notifier_block;
struct blocking_notifier_head;

enum {
	PM_QOS_RESERVED = 0,
	PM_QOS_CPU_DMA_LATENCY,
	PM_QOS_NETWORK_LATENCY,
	PM_QOS_NETWORK_THROUGHPUT,
	PM_QOS_NUM_CLASSES,
};

constexpr int PM_QOS_DEFAULT_VALUE = -1; /* a request at the class default */
constexpr int PM_QOS_CPU_DMA_LAT_DEFAULT_VALUE = 2000000000;   /* microseconds */
constexpr int PM_QOS_NETWORK_LAT_DEFAULT_VALUE = 2000000000;   /* microseconds */
constexpr int PM_QOS_NETWORK_THROUGHPUT_DEFAULT_VALUE = 0;      /* kilobytes per second */

enum pm_qos_type {
	PM_QOS_UNITIALIZED,
	PM_QOS_MAX, /* the target is the highest request */
	PM_QOS_MIN, /* the target is the lowest request */
};

enum pm_qos_req_action {
	PM_QOS_ADD_REQ,
	PM_QOS_UPDATE_REQ,
	PM_QOS_REMOVE_REQ,
};

struct pm_qos_request {
	plist_node node;  /* its value, in the class's list */
	int pm_qos_class; /* 0: not active */
	delayed_work work; /* reverts a timed update */
};

struct pm_qos_constraints {
	plist_head list;   /* the requests, lowest value first */
	int target_value;  /* [Q] the current aggregate */
	int default_value;
	pm_qos_type type;
	blocking_notifier_head *notifiers; /* told each new target */
};

/* Flag sets: the OR of their requests' flags. */
struct pm_qos_flags {
	list_head list;
	int effective_flags;
};
struct pm_qos_flags_request {
	list_head node;
	int flags;
};

int pm_qos_request(int pm_qos_class);
inline bool pm_qos_request_active(const struct pm_qos_request *req) { return req->pm_qos_class != 0; }
void pm_qos_add_request(struct pm_qos_request *req, int pm_qos_class, int value);
void pm_qos_update_request(struct pm_qos_request *req, int new_value);
/* As pm_qos_update_request, then back to the default after timeout_us microseconds. */
void pm_qos_update_request_timeout(struct pm_qos_request *req, int new_value, unsigned long timeout_us);
void pm_qos_remove_request(struct pm_qos_request *req);
int pm_qos_add_notifier(int pm_qos_class, notifier_block *notifier);
int pm_qos_remove_notifier(int pm_qos_class, notifier_block *notifier);

/* 1 when the target changed (the chain was told), else 0. */
int pm_qos_update_target(pm_qos_constraints *c, plist_node *node, pm_qos_req_action action, int value);
int pm_qos_read_value(const pm_qos_constraints *c);
/* Whether the effective flags changed. */
bool pm_qos_update_flags(pm_qos_flags *pqf, pm_qos_flags_request *req, pm_qos_req_action action, int val);
