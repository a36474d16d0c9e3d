#include "source_bound.h"

namespace ed2k {

QList<qsizetype> sourcesToDrop(const QList<SourceStanding> &sources, qsizetype limit)
{
    QList<qsizetype> drop;
    qsizetype excess = sources.size() - std::max<qsizetype>(limit, 0);
    for (qsizetype i = 0; i < sources.size() && excess > 0; ++i) {
        if (sources[i].servedData || sources[i].connected)
            continue;
        drop.append(i);
        --excess;
    }
    return drop;
}

} // namespace ed2k
