#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

// The request that a second copy sends to the running copy over the relay socket, one per
// connection. Every field is little-endian:
//
//   tag     8 bytes  handoffTag ("VTR1") or activationTag ("VTA1"); the whole field must match
//   length  4 bytes  handoff: the UTF-8 byte length of the path plus one, from 2 to 8192;
//                    activation: 0
//   data    length   handoff: the UTF-8 path followed by one zero byte and no other zero byte
//
// A handoff hands one ".veltload" path over; an activation only asks the running copy to bring
// its window to the front. The running copy answers with one byte: 1 accepted, 0 refused.
namespace HandoffBlock {

inline constexpr quint64 handoffTag = 0x56545231;
inline constexpr quint64 activationTag = 0x56544131;
inline constexpr int headerSize = 12;
inline constexpr quint32 minLength = 2;
inline constexpr quint32 maxLength = 8192;
inline constexpr int minPathBytes = 9;
inline constexpr char pathSuffix[] = ".veltload";
inline constexpr char accepted = 1;
inline constexpr char refused = 0;

struct Header
{
    quint64 tag = 0;
    quint32 length = 0;
};

// A handoff request for the path's UTF-8 bytes (sent as they are, also when too long: the
// receiver refuses what breaks the rules).
QByteArray encodeHandoff(const QByteArray &pathUtf8);
QByteArray encodeActivation();

// Reads the first headerSize bytes of `bytes` (which must hold at least that many).
Header parseHeader(const QByteArray &bytes);

// Whether a header names a request that is read further: a handoff with a length from 2 to
// 8192, or an activation with length 0.
bool acceptsHeader(const Header &header);

// The path carried by a handoff's data (exactly `length` bytes), or none when the last byte
// is not zero, another byte is zero, the path is shorter than 9 bytes, it does not end with
// the exact bytes ".veltload", or it is not valid UTF-8.
std::optional<QString> pathOf(const QByteArray &data);

// A whole handoff request checked in one go (header, data length, path); for callers that
// hold the complete bytes.
std::optional<QString> decodeHandoff(const QByteArray &block);

} // namespace HandoffBlock
