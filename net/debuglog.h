// SPDX-License-Identifier: GPL-3.0-or-later
// The opt-in diagnostic log: with GLIDEWISP_DEBUG=1 in the environment, one line on standard
// error for every datagram that arrives, naming its sender and what became of it, so that "the
// phone is ignored" can be told apart from "nothing arrives". Off otherwise: nothing is written.
// The log never shows a datagram's contents (touch positions can spell out what was typed on an
// on-screen keyboard), only its sender, size and fate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace glidewisp {

// Whether the log is on; the environment is read once, on the first call.
bool DebugLogEnabled();

// "glidewisp: datagram from ADDRESS:PORT (N bytes): FATE". Thread-safe (one write per line).
void DebugLogDatagram(const std::string& sender, std::uint16_t port, std::size_t size,
                      std::string_view fate);

}  // namespace glidewisp
