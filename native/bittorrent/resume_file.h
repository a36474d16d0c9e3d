#pragma once

#include "source.h"

#include <libtorrent/add_torrent_params.hpp>

#include <string>

namespace btagent {

// The parameters to add the torrent with: the resume file's when it holds resume data of the
// same torrent as the source, the source's otherwise (no file, unreadable, not resume data,
// another torrent). Either way the files go under staging and nothing stored decides where.
// notice says why a resume file was not used ("" when it was used or there was none).
lt::add_torrent_params startParams(const Source &source, const std::string &resumePath, const std::string &staging,
                                   std::string &notice);

// Writes libtorrent's bencoded resume data to path atomically: a temporary file in the same
// folder, flushed to disk, then renamed over path. False with a message in error on failure.
bool writeResumeFile(const std::string &path, const lt::add_torrent_params &params, std::string &error);

} // namespace btagent
