#include "door/lifecycle/flags.h"

int16_t hangup_on_carrier_loss = 0;
int16_t use_users_file = 0;
int16_t carrier_lost = 0;
int16_t keyboard_timeout = 0;
int16_t time_expired = 0;
int16_t sysop_return = 0;
int16_t call_ending = 0;
int16_t cts_low = 0;
int16_t screen_changed = 0;
