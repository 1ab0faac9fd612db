/*
 * What the frontend thread and the frontend commands share.
 */
#pragma once

#include <qarno/dvb_frontend.h>

void dvb_frontend_add_event(dvb_frontend *fe, u32 status);
void dvb_frontend_wakeup(dvb_frontend *fe);
int dvb_frontend_clear_cache(dvb_frontend *fe);
/* The cache into the 36-byte legacy record; -EINVAL for a system without legacy type. */
int dtv_property_legacy_params_sync(dvb_frontend *fe, dvb_frontend_parameters *p);
int dvb_frontend_ioctl(file *f, unsigned cmd, void *parg);
bool dvb_frontend_is_exiting(dvb_frontend *fe);
