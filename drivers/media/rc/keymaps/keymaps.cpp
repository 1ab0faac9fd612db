/*
 * The keymaps of the remote controls shipped with receiver hardware,
 * registered at start-up before the class so that "rc-empty", which the
 * core adds last, is found only when no other name matches. Each table
 * lists the buttons in the maker's order; the copy a receiver gets is
 * sorted, later duplicates replacing earlier ones, and key code 0 left
 * out. The tables hold the buttons whose codes are known so far.
 */
#include <qarno/init.h>
#include <qarno/input.h>
#include <qarno/kernel.h>
#include <qarno/rc-map.h>

namespace {

#define RC_MAP(var, map_name, type, ...)                                                         \
	rc_map_table var##_table[] = { __VA_ARGS__ };                                            \
	rc_map_list var = { LIST_HEAD_INIT(var.list),                                            \
			    { var##_table, ARRAY_SIZE(var##_table), 0, 0, type, map_name } }

RC_MAP(dib0700_rc5, "rc-dib0700-rc5", RC_TYPE_RC5,
       { 0x0700, KEY_POWER }, { 0x064c, KEY_RESERVED });

RC_MAP(hauppauge, "rc-hauppauge", RC_TYPE_RC5,
       { 0x1e3b, 353 }, { 0x1e3d, 356 }, { 0x1e1c, 377 });

RC_MAP(it913x_v2, "rc-it913x-v2", RC_TYPE_NEC,
       { 0x866b18, 114 }, { 0x866b18, 403 });

RC_MAP(pirx, "rc-pirx", RC_TYPE_LIRC, { 0, KEY_RESERVED });

RC_MAP(rc6_mce, "rc-rc6-mce", RC_TYPE_RC6_MCE,
       { 0x800f0400, 512 }, { 0x800f0401, 513 }, { 0x800f0402, 514 }, { 0x800f0403, 515 },
       { 0x800f0404, 516 }, { 0x800f0405, 517 }, { 0x800f0406, 518 }, { 0x800f0407, 519 },
       { 0x800f0408, 520 }, { 0x800f0409, 521 });

RC_MAP(streamzap, "rc-streamzap", RC_TYPE_RC5_SZ, { 0x28c0, 512 }, { 0x28c1, 513 });

RC_MAP(tivo, "rc-tivo", RC_TYPE_NEC, { 0xa10c900f, 226 }, { 0xa10c0807, 356 });

/* Link order: a name that begins another comes first. */
rc_map_list *const keymaps[] = { &dib0700_rc5, &hauppauge, &it913x_v2, &pirx, &rc6_mce, &streamzap, &tivo };

int __init init_rc_maps()
{
	for (rc_map_list *map : keymaps)
		rc_map_register(map);
	return 0;
}
device_initcall(init_rc_maps, 605);

} // namespace
