// Call-state flags and settings: 16-bit words holding 0 or 1, shared by the main flow and the interrupt
// handlers. Handlers write them with single stores; the main flow polls them. The handlers run only
// inside platform calls, which the compiler cannot see through, so a poll after any call sees a fresh value.
#pragma once

#include <cstdint>

extern int16_t hangup_on_carrier_loss; // setting: hang the modem up after a carrier loss
extern int16_t use_users_file;         // setting: read and write back the caller's USERS record
extern int16_t carrier_lost;
extern int16_t keyboard_timeout;
extern int16_t time_expired;
extern int16_t sysop_return;
extern int16_t call_ending;
extern int16_t cts_low;
