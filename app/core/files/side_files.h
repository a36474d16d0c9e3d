#pragma once

#include <QString>
#include <QStringList>

// Engines never write a target directly: they work in files named after it.
namespace SideFile {

inline const QString partial = QStringLiteral(".veltpart");
inline const QString segmentPrefix = QStringLiteral(".veltpart.segment-");
inline const QString segmentPlan = QStringLiteral(".veltsegments.json");
inline const QString state = QStringLiteral(".veltstate");
// A state file being written: renamed over the state file once it is complete.
inline const QString statePending = QStringLiteral(".veltstate.pending");
inline const QString torrentResume = QStringLiteral(".veltresume");
inline const QString torrentMeta = QStringLiteral(".torrentmeta");
// A resume record being written by the BitTorrent worker: renamed over the resume file once
// it is complete and on disk.
inline const QString torrentResumePending = QStringLiteral(".veltresume.pending");
// Which task wrote the side files (see partial_owner.h); removed after every other side file.
inline const QString owner = QStringLiteral(".veltowner");
inline const QString ownerPending = QStringLiteral(".veltowner.pending");
// A fetched .torrent file being written: renamed to the .torrentmeta name once it is whole.
inline const QString torrentMetaPending = QStringLiteral(".torrentmeta.pending");

// The most segment files any engine keeps; the clean-up looks for this many.
inline constexpr int maxSegments = 32;

inline QString segment(int index)
{
    return segmentPrefix + QString::number(index);
}

inline QString pathOf(const QString &targetPath, const QString &suffix)
{
    return targetPath + suffix;
}

// Every side-file suffix in the order the clean-up removes them; the owner record comes last,
// so that an interrupted clean-up leaves the rest still marked as this task's.
QStringList cleanupSuffixes();

// Whether a file name ends in one of these suffixes: such a name would be taken for another
// download's side file.
bool isSideFileName(const QString &fileName);

} // namespace SideFile
