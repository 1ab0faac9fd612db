#pragma once

#include <net/sock.h>
#include <qarno/sched.h>

/*
 * The page fragment a sender copies into: the task's own, or the
 * socket's when the socket's allocations may not sleep. The task keeps
 * its fragment in a record of another shape, so it is lent out as a
 * page_frag for the guard's lifetime and written back at its end.
 */
class sender_frag {
	page_frag own_;
	page_frag *frag_;
	bool task_;

public:
	sender_frag(sock *sk, bool task) : own_{}, frag_(&own_), task_(task)
	{
		if (task_) {
			auto &t = current->task_frag;
			own_ = { static_cast<page *>(t.page), (u16)t.offset, (u16)t.size };
		} else {
			frag_ = &sk->frag;
		}
	}
	~sender_frag()
	{
		if (task_) {
			auto &t = current->task_frag;
			t.page = own_.page;
			t.offset = own_.offset;
			t.size = own_.size;
		}
	}
	sender_frag(const sender_frag &) = delete;
	sender_frag &operator=(const sender_frag &) = delete;
	page_frag *get() { return frag_; }
};
