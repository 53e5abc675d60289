// The USERS record on arbitrary bytes: the first two bytes are the caller's record number and the
// layout, the rest is the USERS file. Every member is then copied back and the record written.
#include "fuzz/drop_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    drop_fuzz::write("USERS", data + 2, size - 2);
    pc::Machine m;
    door_reset_state();
    use_users_file = 1;
    caller_info.user_number = int16_t(int8_t(data[0]));
    caller_info.drop_format = (data[1] & 1) ? drop_pcboard_old : drop_doorsys;
    if (users_read(drop_fuzz::dos_path("USERS").c_str(), USERS_RECORD_SIZE) == 1) {
        drop_fuzz::check_record();
        for (int16_t member = -1; member <= users_member_end; ++member) users_set_field(member);
    }
    users_write_back();
    std::string after = drop_fuzz::contents("USERS");
    if (after.size() != size - 2) std::abort();
    drop_fuzz::release_blocks();
    return 0;
}
