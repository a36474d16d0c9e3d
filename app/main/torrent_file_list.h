#pragma once

#include "file_list_rows.h"

class DownloadController;

// The file-list dialog's source: the files of the controller's task with that id, read afresh
// from its torrent metadata on every call; none while the task or its metadata is unknown.
FileListSource torrentFileListSource(const DownloadController &controller);
