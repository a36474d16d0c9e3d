#pragma once

#include <string>

namespace btagent {

// The ways the agent is asked to stop and keep what it has: the line "PAUSE" on standard
// input, SIGINT or SIGTERM (the engine starts the agent with a parent-death SIGTERM), and the
// end of standard input (the parent is gone). Polled by the main loop; nothing blocks.
class StopRequests
{
public:
    // Installs the signal handlers and ignores SIGPIPE (a vanished reader of standard output
    // is noticed by the failed write instead).
    StopRequests();

    // Reads what standard input holds without waiting; true once a stop was asked for.
    bool poll();

private:
    void takeLines();

    std::string m_pending;
    bool m_requested = false;
    bool m_inputOpen = true;
};

} // namespace btagent
