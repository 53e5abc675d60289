// SIGHUP from the BBS means the caller hung up: every line loses its carrier and the door ends the call
// itself. The handler only writes a byte to a pipe; the machine sees the pipe among its host descriptors.
#pragma once

#include <string>

#include "pc/devices.h"

namespace host {

class HangupSignal : public pc::TimedDevice {
public:
    ~HangupSignal() override;
    bool install(std::string &error);

    pc::Time next_event() override { return pc::NEVER; }
    void advance(pc::Time) override {}
    void add_pollfds(std::vector<pollfd> &fds) override;
    void host_io() override;

private:
    bool installed_ = false;
};

} // namespace host
