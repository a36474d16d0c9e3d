// bt_agent SOURCE STAGING RESUME: downloads one torrent into STAGING for the BitTorrent engine.
// Progress and stage on standard output, errors on standard error; "PAUSE" on standard input,
// SIGINT or SIGTERM stop it with the resume data saved in RESUME.
#include "agent.h"
#include "worker_lines_protocol.h"
#include "arguments.h"

#include <cstdio>
#include <exception>

int main(int argc, char **argv)
{
    const auto arguments = btagent::parseArguments(argc, argv);
    if (!arguments) {
        std::fprintf(stderr, "%s\n", btagent::usageLine(argc > 0 ? argv[0] : nullptr).c_str());
        return WorkerLinesProtocol::exitUsage;
    }
    try {
        btagent::Agent agent(arguments.value());
        return agent.run();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "BitTorrent worker error: %s\n", error.what());
        return WorkerLinesProtocol::exitFailed;
    }
}
