// dropinfo DROPFILE: reads a drop file exactly as the door's start-up does and prints the caller record
// as one JSON object, for sysops checking what the door reads from their BBS.
//
// Keys are the record's field names, the USERS fields nested under "user". Numbers and flags are JSON
// numbers; texts are JSON strings, the PC character set's upper half written as \u escapes of the
// characters the PC shows for those bytes, so the output is plain ASCII; raw byte fields are strings of
// hex digits. The passwords are left out. A drop file that cannot be read gives the reader's message on
// standard error and exit status 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "door/caller/caller.h"
#include "host/cp437.h"
#include "host/run.h"
#include "host/say.h"
#include "pc/machine.h"

// The library's status line names the program; dropinfo never draws it.
extern const char door_name[] = "dropinfo";

namespace {

std::string output;  // the JSON, printed once the machine is off
std::string message; // what the reader wrote on the local screen

pc_vector saved_video = nullptr;

// Every character written through the video BIOS, kept as it passes on to the BIOS.
void capture_video(pc_regs &r) {
    if (r.ah() == VIDEO_TELETYPE || r.ah() == VIDEO_WRITE_CHAR_ATTR) message += char(r.al());
    saved_video(r);
}

class Json {
public:
    explicit Json(std::string &out) : out_(out) {}

    void open(const char *key = nullptr) {
        comma(key);
        out_ += '{';
        first_ = true;
        ++depth_;
    }
    void close() {
        --depth_;
        out_ += '\n';
        indent();
        out_ += '}';
        first_ = false;
    }
    void number(const char *key, long value) {
        comma(key);
        out_ += std::to_string(value);
    }
    void text(const char *key, const char *value) {
        comma(key);
        quoted(value, std::strlen(value));
    }
    void null(const char *key) {
        comma(key);
        out_ += "null";
    }
    void hex(const char *key, const uint8_t *bytes, size_t n) {
        comma(key);
        out_ += '"';
        hex_digits(bytes, n);
        out_ += '"';
    }
    void hex_list(const char *key, const uint8_t (*slots)[4], size_t n) {
        comma(key);
        out_ += '[';
        for (size_t i = 0; i < n; ++i) {
            if (i) out_ += ", ";
            out_ += '"';
            hex_digits(slots[i], 4);
            out_ += '"';
        }
        out_ += ']';
    }

private:
    void comma(const char *key) {
        if (!first_) out_ += ',';
        first_ = false;
        if (depth_ > 0) {
            out_ += '\n';
            indent();
        }
        if (key) {
            quoted(key, std::strlen(key));
            out_ += ": ";
        }
    }
    void indent() { out_.append(size_t(depth_) * 2, ' '); }
    void hex_digits(const uint8_t *bytes, size_t n) {
        static const char digits[] = "0123456789abcdef";
        for (size_t i = 0; i < n; ++i) {
            out_ += digits[bytes[i] >> 4];
            out_ += digits[bytes[i] & 15];
        }
    }
    void escape(unsigned code) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\u%04x", code);
        out_ += buffer;
    }
    void quoted(const char *s, size_t n) {
        out_ += '"';
        for (size_t i = 0; i < n; ++i) {
            uint8_t c = uint8_t(s[i]);
            switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\b': out_ += "\\b"; break;
            case '\f': out_ += "\\f"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) escape(c); // a control byte stays a control character
                else if (c >= 0x80) escape(unsigned(host::cp437_to_unicode(c)));
                else out_ += char(c);
            }
        }
        out_ += '"';
    }

    std::string &out_;
    bool first_ = true;
    int depth_ = 0;
};

const char *format_name(drop_format_t f) {
    switch (f) {
    case drop_pcboard: return "drop_pcboard";
    case drop_pcboard_old: return "drop_pcboard_old";
    case drop_callinfo: return "drop_callinfo";
    case drop_dorinfo: return "drop_dorinfo";
    case drop_generic: return "drop_generic";
    case drop_doorsys: return "drop_doorsys";
    case drop_door32: return "drop_door32";
    default: return "drop_none";
    }
}

std::string data_bits_text(int16_t c) { return c > 0 && c < 256 ? std::string(1, char(c)) : std::string(); }

void write_user(Json &j, const users_entry &u) {
    j.open("user");
    j.text("name", u.name);
    j.text("city", u.city);
    j.text("business_phone", u.business_phone);
    j.text("home_phone", u.home_phone);
    j.text("last_date", u.last_date);
    j.text("last_time", u.last_time);
    j.text("expert", u.expert);
    j.text("protocol", u.protocol);
    j.number("packed_flags", u.packed_flags);
    j.text("dir_scan_date", u.dir_scan_date);
    j.number("security", u.security);
    j.number("times_on", u.times_on);
    j.number("page_length", u.page_length);
    j.number("uploads", u.uploads);
    j.number("downloads", u.downloads);
    j.hex("daily_download_bytes", u.daily_download_bytes, 8);
    j.text("comment1", u.comment1);
    j.text("comment2", u.comment2);
    j.number("elapsed_time", u.elapsed_time);
    j.text("expiry_date", u.expiry_date);
    j.number("expired_security", u.expired_security);
    j.number("last_conference", u.last_conference);
    j.hex("conf_registered", u.conf_registered, 5);
    j.hex("conf_expired", u.conf_expired, 5);
    j.hex("conf_selected", u.conf_selected, 5);
    j.hex("total_download_bytes", u.total_download_bytes, 8);
    j.hex("total_upload_bytes", u.total_upload_bytes, 8);
    j.text("delete_flag", u.delete_flag);
    j.hex("last_message_read", u.last_message_read, 4);
    j.hex_list("message_slots", u.message_slots, 39);
    j.close();
}

void write_record(std::string &out) {
    const caller_record &c = caller_info;
    Json j(out);
    j.open();
    j.text("full_name", c.full_name);
    j.text("first_name", c.first_name);
    j.text("alias", c.alias);
    j.text("birth_date", c.birth_date);
    j.number("user_number", c.user_number);
    j.text("security_text", c.security_text);
    j.number("expert_mode", c.expert_mode);
    j.number("page_length", c.page_length);
    j.text("protocol", c.protocol);
    j.number("conference", c.conference);
    if (c.conference_list) j.text("conference_list", c.conference_list);
    else j.null("conference_list");
    j.hex("conferences_joined", c.conferences_joined, 5);
    j.hex("conferences_scanned", c.conferences_scanned, 5);
    j.number("conference_add_time", c.conference_add_time);
    j.text("language", c.language);
    j.hex("memorized_message", c.memorized_message, 4);
    j.number("download_k_limit", c.download_k_limit);
    j.text("uploads_text", c.uploads_text);
    j.text("downloads_text", c.downloads_text);
    j.text("download_k_today_text", c.download_k_today_text);
    j.text("max_files_text", c.max_files_text);
    j.text("files_today_text", c.files_today_text);
    j.text("upload_k_total_text", c.upload_k_total_text);
    j.text("download_k_total_text", c.download_k_total_text);
    j.text("doors_opened_text", c.doors_opened_text);
    j.text("messages_left_text", c.messages_left_text);
    j.text("last_call_time", c.last_call_time);
    j.text("last_scan_date", c.last_scan_date);
    j.text("main_dir", c.main_dir);
    j.text("gen_dir", c.gen_dir);
    j.text("default_colour", c.default_colour);
    j.number("record_locking", c.record_locking);
    j.number("ansi_in_ng", c.ansi_in_ng);
    j.text("colour_mode_text", c.colour_mode_text);
    j.text("callinfo_line14", c.callinfo_line14);
    j.text("callinfo_line24", c.callinfo_line24);
    j.text("callinfo_line38", c.callinfo_line38);
    j.number("callinfo_line33_flag", c.callinfo_line33_flag);
    write_user(j, c.user);
    j.number("port_number", c.port_number);
    j.text("port_text", c.port_text);
    j.text("connect_speed", c.connect_speed);
    j.text("dte_speed", c.dte_speed);
    j.text("data_bits", data_bits_text(c.data_bits).c_str());
    j.number("error_corrected", c.error_corrected);
    j.number("ansi_on", c.ansi_on);
    j.number("local_mode", c.local_mode);
    j.text("node_text", c.node_text);
    j.text("node_chat_status", c.node_chat_status);
    j.text("sysop_flag", c.sysop_flag);
    j.text("bbs_name", c.bbs_name);
    j.text("sysop_name", c.sysop_name);
    j.number("display_on", c.display_on);
    j.number("printer_on", c.printer_on);
    j.number("page_bell", c.page_bell);
    j.number("caller_alarm", c.caller_alarm);
    j.text("logon_time", c.logon_time);
    j.number("logon_minute", c.logon_minute);
    j.number("time_used_today", c.time_used_today);
    j.number("time_limit", c.time_limit);
    j.number("minutes_left_at_start", c.minutes_left_at_start);
    j.text("minutes_left_text", c.minutes_left_text);
    j.text("seconds_left_text", c.seconds_left_text);
    j.number("credit_minutes", c.credit_minutes);
    j.text("event_time", c.event_time);
    j.number("event_active", c.event_active);
    j.number("event_slides", c.event_slides);
    j.text("drop_format", format_name(c.drop_format));
    j.number("drop_image_length", c.drop_image_length);
    j.close();
    out += '\n';
}

void set_video_vector(pc_vector handler) {
    pc_regs r;
    r.set_ah(DOS_SET_VECTOR);
    r.set_al(INT_VIDEO);
    r.vec = handler;
    pc_int(INT_DOS, r);
}

// The drop file as start-up reads it, on the virtual PC. Only the drop file: the USERS record is read
// by a door that asks for it, with its own path. main has checked that it is the one argument.
int program(int, char **argv) {
    // Hooked the DOS way, so that the host knows the reader's message is taken care of here.
    pc_regs r;
    r.set_ah(DOS_GET_VECTOR);
    r.set_al(INT_VIDEO);
    pc_int(INT_DOS, r);
    saved_video = r.vec;
    set_video_vector(capture_video);
    // Only read: a file the account may not write is read all the same, and nothing is held for writing.
    drop_only_read = 1;
    int16_t code = drop_read_by_name(argv[1]);
    set_video_vector(saved_video);
    if (code == 0) {
        message.clear();
        caller_info.local_mode = std::strchr(caller_info.connect_speed, 'L') ? 1 : 0;
        write_record(output);
    }
    drop_close();
    pc_release(caller_info.drop_image);
    pc_release(drop_lines);
    pc_release(caller_info.conference_list);
    return code;
}

// The message without the bell and line end in front of it, as UTF-8 for the terminal.
std::string printable(const std::string &text) {
    std::string out;
    for (char ch : text) {
        uint8_t c = uint8_t(ch);
        if (c == '\n' && !out.empty()) out += '\n';
        else if (c >= 0x20 && c < 0x7F) out += ch;
        else if (c >= 0x80) out += host::cp437_to_utf8(c);
    }
    return out;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        host::say("usage: dropinfo DROPFILE");
        return 2;
    }
    // A tool for the shell: the machine's screen is not drawn on the terminal unless asked for.
    setenv("VPC_CONSOLE", "none", 0);
    // It only reads the file: a DOOR32.SYS's handle is not this program's to open as a line.
    int code = host::run_program(argc, argv, program, host::RunOptions{});
    if (!output.empty()) std::fwrite(output.data(), 1, output.size(), stdout);
    if (!message.empty()) std::fprintf(stderr, "%s\n", printable(message).c_str());
    if (drop_warning[0]) std::fprintf(stderr, "dropinfo: warning: %s\n", printable(drop_warning).c_str());
    return code;
}
