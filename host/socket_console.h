// A headless node's console lent over a Unix socket (VPC_CONSOLE=socket:PATH): the 80x25 page is kept
// in memory, and one sysop at a time attaches to it with vpc-attach, sees the page and types keys into
// the BIOS keyboard. host/console_protocol.h says what goes over the socket. With nobody attached the
// console is a page in memory and nothing more.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/console_protocol.h"
#include "host/sys.h"
#include "pc/console.h"

namespace pc {
class Machine;
}

namespace host {

class SocketConsole : public pc::Console {
public:
    // Listens at path, made mode 0600. A stale socket there (nobody listening) is replaced; anything
    // else there is left alone and is an error: nullptr with error set.
    static std::unique_ptr<SocketConsole> open(pc::Machine &machine, const std::string &path, std::string &error);
    ~SocketConsole() override;
    SocketConsole(const SocketConsole &) = delete;
    SocketConsole &operator=(const SocketConsole &) = delete;

    // Shows the attached sysop the last page, lets go of them and removes the socket. Idempotent.
    void close();

    bool attached() const { return bool(client_); }

    void suspend() override;
    void resume() override;
    void bell() override;
    void flush() override;
    int child_terminal() override;
    int child_terminal_owner() override;
    void add_pollfds(std::vector<pollfd> &fds) override;
    void host_io() override;
    // When a page that waits for the send interval is due.
    pc::Time next_event() override;
    void advance(pc::Time now) override;

    // A busy program's page is sent at most this often (host time).
    static constexpr uint64_t SEND_INTERVAL_NS = 30'000'000;
    // How long a program run by the door waits for vpc-attach to hand the terminal over.
    static constexpr int HANDOVER_TIMEOUT_MS = 2000;
    // Output for a client that does not read is held up to this much; pages wait meanwhile.
    static constexpr size_t OUTPUT_LIMIT = 64 * 1024;

private:
    SocketConsole(pc::Machine &machine, std::string path);
    bool listen_at(std::string &error);
    void accept_clients();
    // Connections that have not said yet whether they attach or ask.
    void read_waiting();
    void answer_query(Fd fd);
    // What the status line shows now, kept for a query while it shows something else.
    void note_status_line();
    void read_client();
    void handle(const console_protocol::Message &m);
    void send_page(bool throttled, bool force = false);
    void queue(uint8_t type);
    void write_output();
    // Waits for the output to go out and, when wanted, for the client's answer to a suspend.
    void wait_for_client(bool for_answer);
    void drop_client();

    pc::Machine &m_;
    std::string path_;
    Fd listen_;
    dev_t dev_ = 0; // the socket file made, so that only it is removed
    ino_t ino_ = 0;
    Fd client_;
    Fd terminal_; // the client's terminal, passed over the socket in answer to a suspend
    bool awaiting_answer_ = false;
    bool suspended_ = false;
    bool answered_ = false; // the client answered the suspend
    console_protocol::Reader reader_;
    std::vector<uint8_t> out_;
    uint64_t sent_version_ = 0;
    bool sent_once_ = false;
    uint64_t last_send_ns_ = 0;

    struct Waiting {
        Fd fd;
        uint64_t since;
        console_protocol::Reader reader;
    };
    std::vector<Waiting> waiting_;
    console_protocol::Info info_;
    uint64_t noted_version_ = 0;
    uint64_t opened_ns_ = 0;

public:
    // Connections that have not spoken are held this long, and this many at most.
    static constexpr uint64_t HELLO_TIMEOUT_NS = 3'000'000'000;
    static constexpr size_t MAX_WAITING = 8;
};

} // namespace host
