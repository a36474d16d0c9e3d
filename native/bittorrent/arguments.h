#pragma once

#include <optional>
#include <string>

namespace btagent {

// What the engine passes: the torrent, where its files go, and where the resume data lives.
struct Arguments
{
    // A magnet link or the path of a local .torrent file.
    std::string source;
    // An existing folder; the torrent's files are laid out below it.
    std::string staging;
    // The resume file; it may not exist yet.
    std::string resume;
};

// The three arguments, or nothing when there are not exactly three.
std::optional<Arguments> parseArguments(int argc, char **argv);

// The one line printed to standard error when the arguments are wrong.
std::string usageLine(const char *program);

} // namespace btagent
