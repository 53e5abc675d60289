#include "door/lifecycle/flags.h"

#include "door/lifecycle/reset.h"

// Every call-state flag with its start value: the one list that both defines them and puts them back.
#define DOOR_CALL_FLAGS(FLAG)                                                                                          \
    FLAG(hangup_on_carrier_loss, 0)                                                                                    \
    FLAG(use_users_file, 0)                                                                                            \
    FLAG(carrier_lost, 0)                                                                                              \
    FLAG(keyboard_timeout, 0)                                                                                          \
    FLAG(time_expired, 0)                                                                                              \
    FLAG(sysop_return, 0)                                                                                              \
    FLAG(call_ending, 0)                                                                                               \
    FLAG(cts_low, 0)                                                                                                   \
    FLAG(screen_changed, 0)

#define DEFINE_FLAG(name, start) int16_t name = start;
DOOR_CALL_FLAGS(DEFINE_FLAG)
#undef DEFINE_FLAG

void flags_reset() {
#define RESET_FLAG(name, start) name = start;
    DOOR_CALL_FLAGS(RESET_FLAG)
#undef RESET_FLAG
}
