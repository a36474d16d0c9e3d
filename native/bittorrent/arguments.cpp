#include "arguments.h"

namespace btagent {

std::optional<Arguments> parseArguments(int argc, char **argv)
{
    if (argc != 4)
        return std::nullopt;
    return Arguments{argv[1], argv[2], argv[3]};
}

std::string usageLine(const char *program)
{
    return std::string("usage: ") + (program && *program ? program : "bt_agent") +
           " SOURCE STAGING RESUME  (SOURCE: a magnet link or a .torrent file)";
}

} // namespace btagent
