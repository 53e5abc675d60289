// What every drop-file fuzz target shares: the bytes written to a file of the name that chooses the
// format, read on a fresh machine as start-up reads them, and the record checked afterwards. ASan sees
// a reader leave the line list or the image; a field overrunning into its neighbour inside the record
// is not an ASan error, so every text field is checked for its NUL here.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "door/caller/caller.h"
#include "door/lifecycle/flags.h"
#include "door/lifecycle/reset.h"
#include "pc/machine.h"

namespace drop_fuzz {

// A folder of its own per fuzzing process (under TMPDIR when set), gone again when the process ends.
inline char work_dir_name[4096];

inline const std::filesystem::path &work_dir() {
    static std::filesystem::path dir = [] {
        const char *tmp = std::getenv("TMPDIR");
        std::snprintf(work_dir_name, sizeof work_dir_name, "%s/vorasin-fuzz-XXXXXX", tmp && *tmp ? tmp : "/tmp");
        if (!mkdtemp(work_dir_name)) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(work_dir_name, ignored);
        });
        return std::filesystem::path(work_dir_name);
    }();
    return dir;
}

inline void write(const std::string &name, const uint8_t *data, size_t size) {
    std::ofstream(work_dir() / name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), std::streamsize(size));
}

inline std::string contents(const std::string &name) {
    std::ifstream in(work_dir() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

#define DROP_FUZZ_TEXT(field) check_text(#field, field, sizeof field)

inline void check_text(const char *name, const char *field, size_t size) {
    if (!std::memchr(field, '\0', size)) {
        std::fprintf(stderr, "%s overruns its %zu bytes\n", name, size);
        std::abort();
    }
}

inline void check_record() {
    const caller_record &c = caller_info;
    DROP_FUZZ_TEXT(c.full_name);
    DROP_FUZZ_TEXT(c.first_name);
    DROP_FUZZ_TEXT(c.password);
    DROP_FUZZ_TEXT(c.alias);
    DROP_FUZZ_TEXT(c.birth_date);
    DROP_FUZZ_TEXT(c.security_text);
    DROP_FUZZ_TEXT(c.protocol);
    DROP_FUZZ_TEXT(c.language);
    DROP_FUZZ_TEXT(c.uploads_text);
    DROP_FUZZ_TEXT(c.downloads_text);
    DROP_FUZZ_TEXT(c.download_k_today_text);
    DROP_FUZZ_TEXT(c.max_files_text);
    DROP_FUZZ_TEXT(c.files_today_text);
    DROP_FUZZ_TEXT(c.upload_k_total_text);
    DROP_FUZZ_TEXT(c.download_k_total_text);
    DROP_FUZZ_TEXT(c.doors_opened_text);
    DROP_FUZZ_TEXT(c.messages_left_text);
    DROP_FUZZ_TEXT(c.last_call_time);
    DROP_FUZZ_TEXT(c.last_scan_date);
    DROP_FUZZ_TEXT(c.main_dir);
    DROP_FUZZ_TEXT(c.gen_dir);
    DROP_FUZZ_TEXT(c.default_colour);
    DROP_FUZZ_TEXT(c.colour_mode_text);
    DROP_FUZZ_TEXT(c.callinfo_line14);
    DROP_FUZZ_TEXT(c.callinfo_line24);
    DROP_FUZZ_TEXT(c.callinfo_line38);
    DROP_FUZZ_TEXT(c.port_text);
    DROP_FUZZ_TEXT(c.connect_speed);
    DROP_FUZZ_TEXT(c.dte_speed);
    DROP_FUZZ_TEXT(c.node_text);
    DROP_FUZZ_TEXT(c.node_chat_status);
    DROP_FUZZ_TEXT(c.sysop_flag);
    DROP_FUZZ_TEXT(c.bbs_name);
    DROP_FUZZ_TEXT(c.sysop_name);
    DROP_FUZZ_TEXT(c.logon_time);
    DROP_FUZZ_TEXT(c.minutes_left_text);
    DROP_FUZZ_TEXT(c.seconds_left_text);
    DROP_FUZZ_TEXT(c.event_time);
    const users_entry &u = c.user;
    DROP_FUZZ_TEXT(u.name);
    DROP_FUZZ_TEXT(u.city);
    DROP_FUZZ_TEXT(u.password);
    DROP_FUZZ_TEXT(u.business_phone);
    DROP_FUZZ_TEXT(u.home_phone);
    DROP_FUZZ_TEXT(u.last_date);
    DROP_FUZZ_TEXT(u.last_time);
    DROP_FUZZ_TEXT(u.expert);
    DROP_FUZZ_TEXT(u.protocol);
    DROP_FUZZ_TEXT(u.dir_scan_date);
    DROP_FUZZ_TEXT(u.comment1);
    DROP_FUZZ_TEXT(u.comment2);
    DROP_FUZZ_TEXT(u.expiry_date);
    DROP_FUZZ_TEXT(u.delete_flag);
    if (c.port_number < 0 || c.port_number > 9) std::abort();
    if (c.drop_image_length < 0) std::abort();
}

// The heap blocks of one run, given back so that the leak checker sees only real leaks.
inline void release_blocks() {
    pc_release(caller_info.drop_image);
    pc_release(drop_lines);
    pc_release(caller_info.conference_list);
    pc_release(users_raw);
    caller_info.drop_image = nullptr;
    caller_info.conference_list = nullptr;
    drop_lines = nullptr;
    users_raw = nullptr;
}

// The path of a file in the work directory, as the door is given it.
inline std::string dos_path(const std::string &name) { return (work_dir() / name).string(); }

// Reads data as the drop file name, checks the record, and runs the end of the call's write-back.
// Text drop files must come back from it byte for byte; so must every PCBOARD.SYS the reader refused.
inline void read_as(const std::string &name, const uint8_t *data, size_t size) {
    write(name, data, size);
    pc::Machine m;
    door_reset_state();
    std::string path = (work_dir() / name).string();
    int16_t code = drop_read_by_name(path.data());
    if (code != 0 && code != 1) std::abort();
    if (code == 0) check_record();
    bool pcboard =
        code == 0 && (caller_info.drop_format == drop_pcboard || caller_info.drop_format == drop_pcboard_old);
    drop_write_back(0);
    drop_close();
    if (!pcboard && contents(name) != std::string(reinterpret_cast<const char *>(data), size)) std::abort();
    if (pcboard && contents(name).size() != size) std::abort();
    release_blocks();
}

} // namespace drop_fuzz
