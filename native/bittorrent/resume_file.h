#pragma once

#include "source.h"

#include <libtorrent/add_torrent_params.hpp>

#include <string>

namespace btagent {

// The parameters to add the torrent with: the resume file's when it holds resume data of the
// same torrent as the source, the source's otherwise (no file, unreadable, not resume data,
// another torrent). Either way the files go under staging and nothing stored decides where.
// notice says why a resume file was not used ("" when it was used or there was none).
// The pieces the record counts are trusted only when the run that wrote it stopped cleanly and
// every file is as it was then (size, modification and change time); otherwise libtorrent
// checks the data again. A record marked clean is marked unclean at once, so that a run that
// dies from here on leaves a record that is not trusted.
lt::add_torrent_params startParams(const Source &source, const std::string &resumePath, const std::string &staging,
                                   std::string &notice);

// Writes libtorrent's bencoded resume data to path atomically, with the files' stamps and
// whether the run stopped cleanly: first the torrent's files are flushed to disk, then the
// record goes to path + ".pending", is flushed and renamed over path. False with a message in
// error on failure.
bool writeResumeFile(const std::string &path, const lt::add_torrent_params &params, bool cleanStop,
                     std::string &error);

// The suffix of the record being written, one fixed name that the engine's clean-up knows.
inline constexpr const char *pendingSuffix = ".pending";

// Removes the randomly named temporaries (path + "." + 6 letters or digits) that earlier
// builds left when they were killed while saving.
void removeStaleTemporaries(const std::string &path);

} // namespace btagent
