#include "side_files.h"

QStringList SideFile::cleanupSuffixes()
{
    QStringList suffixes{partial, torrentResume, state, statePending, segmentPlan, torrentMeta, torrentMetaPending};
    for (int index = 0; index < maxSegments; ++index)
        suffixes << segment(index);
    return suffixes;
}
