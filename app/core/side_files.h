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

// Every side-file suffix in the order the clean-up removes them.
QStringList cleanupSuffixes();

} // namespace SideFile
