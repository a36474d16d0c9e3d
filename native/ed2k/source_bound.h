#pragma once

// How many peers one transfer keeps. A server may send "found sources" messages for a file
// again and again, unasked; without a bound every one of them would stay in memory and in the
// state file, which is saved every few seconds and refused at load once it grows too large.

#include <QList>

namespace ed2k {

inline constexpr qsizetype MaxSourcesPerTransfer = 500;

struct SourceStanding {
    bool servedData = false; // it sent us bytes we kept
    bool connected = false;  // a session to it is open now
};

// Which of the sources (in the order they were learnt, oldest first) to forget so that at most
// `limit` remain: the oldest of those that never served data and have no open session. Sources
// that served data or are connected stay, even beyond the limit. Ascending indices.
QList<qsizetype> sourcesToDrop(const QList<SourceStanding> &sources, qsizetype limit);

} // namespace ed2k
