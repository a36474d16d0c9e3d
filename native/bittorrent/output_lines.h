#pragma once

#include "stage.h"

#include <cstdint>
#include <string>

namespace btagent {

// The lines the engine reads on standard output, each written and flushed at once. A write
// that fails (the reader is gone) is remembered, so that the agent can stop.
class OutputLines
{
public:
    // "PROGRESS <bytes done> <total bytes> <rate B/s> <peers>"; total 0 while unknown.
    void progress(std::int64_t done, std::int64_t total, std::int64_t rate, int peers);
    // "STATE <NAME>", only when the stage differs from the last one printed.
    void state(Stage stage);
    // "COMPLETE": every file is downloaded and on disk.
    void complete();
    // "NOTICE <text>": something worth knowing that changes nothing for the engine.
    void notice(const std::string &text);

    bool readerGone() const { return m_readerGone; }

private:
    void writeLine(const char *text);

    bool m_readerGone = false;
    bool m_anyState = false;
    Stage m_lastState = Stage::initializing;
};

} // namespace btagent
