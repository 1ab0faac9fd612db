/* What the control device's files share. */
#pragma once

#include <qarno/sound/control.h>

/* A control of count elements with every element's access set, copied from control; null when memory is short. */
snd_kcontrol *snd_ctl_new(const snd_kcontrol *control, unsigned access);

/* The user-defined element requests. */
int snd_ctl_elem_add_user(snd_ctl_file *file, snd_ctl_elem_info *uinfo, int replace);
int snd_ctl_elem_remove(snd_ctl_file *file, snd_ctl_elem_id *uid);

int snd_ctl_call_hooks(snd_card *card, snd_ctl_file *ctl, unsigned cmd, unsigned long arg);
void snd_ctl_lock_hooks(bool lock);
