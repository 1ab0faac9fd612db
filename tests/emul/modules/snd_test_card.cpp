/*
 * The tests' sound card as a driver module: card 0 (or the first free
 * index) with its mixer controls; "extras" adds the virtual masters with
 * their followers and the channel maps.
 */
#include <qarno/module.h>
#include "tests/sound/test_card.h"

static snd_card *card;
static bool extras;
module_param(extras, bool, 0444);

static int __init snd_test_card_init() { return sndtest::test_card_create(-1, THIS_MODULE, &card, extras); }

static void snd_test_card_exit() { snd_card_free(card); }

module_init(snd_test_card_init);
module_exit(snd_test_card_exit);
MODULE_INFO(intree, "Y");
