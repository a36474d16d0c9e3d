#pragma once

#include "curl_command.h"

#include <chrono>

// How the FTP engine runs curl.
struct FtpSettings
{
    // Where the program is.
    CurlCommand::Location curl;
    // How long a transfer may go without a byte (at least a second) before it ends as a
    // network failure; the partial file stays for a resume. curl judges the rate over its last
    // few seconds, so a transfer that stops after a burst ends up to five seconds later.
    std::chrono::seconds stallTimeout{60};
};
