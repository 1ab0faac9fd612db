/*
 * The block layer's plugging, until it exists: the plug is set on the
 * task and taken off again; no request is ever held back.
 */
#include <qarno/blkdev.h>
#include <qarno/sched.h>

void blk_start_plug(blk_plug *plug)
{
	INIT_LIST_HEAD(&plug->list);
	INIT_LIST_HEAD(&plug->cb_list);
	if (!get_current()->plug)
		get_current()->plug = plug;
}

void blk_finish_plug(blk_plug *plug)
{
	if (get_current()->plug == plug)
		get_current()->plug = nullptr;
}
