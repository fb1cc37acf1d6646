// What a console session needs to know beyond its request.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "console/session_record.h"
#include "console/telnet_connection.h"
#include "discovery/interface_source.h"
#include "discovery/scan.h"

namespace velmo {

struct ConsoleSettings {
    // Answers the controller's "Password:" prompt; absent: the prompt gets a bare CR.
    std::optional<std::string> cliPassword;
    // Which controller addresses a session may connect to, for the client that asked.
    AddressPolicy allowed = siteAdmission();
    // Whether a connected controller may have the session, judged before a byte is written to it.
    AddressPolicy connected = clientMachineAdmission;
    // The controllers' ports; the product always uses the standard ones.
    std::uint16_t telnetPort = kTelnetPort;
    std::uint16_t queryPort = kQueryPort;
    // Where a MAC lookup learns the host's interfaces; the product lists them from the system.
    InterfaceSource interfaces = listInterfaces;
    // Opens each session's record once telnet is open; empty: sessions are not recorded.
    RecordOpener openRecord;
    // The records whose sessions run now (those openRecord lists); null: none can be watched.
    std::shared_ptr<RunningRecords> running;
};

}  // namespace velmo
