// A dbus-daemon of the test's own (session-bus.conf: nothing is started on
// demand), running while the object lives. Its address is read from the
// daemon itself (--print-address) once it listens; the daemon is ended and
// waited for when the object goes.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

#include "tessival/core/expected.hpp"

namespace tessival::shell::testing {

class PrivateSessionBus {
public:
    static core::Expected<std::unique_ptr<PrivateSessionBus>> start();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    [[nodiscard]] const std::string& address() const { return address_; }

private:
    PrivateSessionBus(GSubprocess* daemon, std::string address) : daemon_(daemon), address_(std::move(address)) {}

    GSubprocess* daemon_;
    std::string address_;
};

}  // namespace tessival::shell::testing
