// The wire codec: framing of a TCP stream, tags in both forms, and the server and peer messages,
// byte for byte, including truncated, oversized and hostile input.

#include "opcodes.h"
#include "packet_reader.h"
#include "peer_messages.h"
#include "server_messages.h"
#include "tags.h"

#include <QProcess>
#include <QtTest>

#include <zlib.h>

using namespace ed2k;

namespace {

// Turns grouped hex text into bytes; spaces are stripped first so each vector can be split by
// field, as in "e3 05000000 38", which gives six bytes.
QByteArray hex(const char *text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

// Builds a digest whose bytes count up from `first`, each cast to uint8_t so they wrap past 255;
// digest(0x10) gives 10 11 … 1f, the hash bytes seen in the hello vector.
Md4Digest digest(std::uint8_t first)
{
    Md4Digest d{};
    for (std::size_t i = 0; i < d.size(); ++i)
        d[i] = std::uint8_t(first + i);
    return d;
}

// Compresses at level 6 into a buffer sized by compressBound, the most zlib can ever need for that
// input.
QByteArray zlibCompress(const QByteArray &data)
{
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(data.constData()),
              uLong(data.size()), 6);
    // compress2 overwrote `size` with the length it actually wrote, so the spare tail of the
    // buffer is dropped here.
    out.truncate(qsizetype(size));
    return out;
}

// Marks the frame with the Packed protocol byte and carries the zlib stream of `payload`;
// frameReaderReassemblesAnyCut expects the reader to give it back inflated, as an Emule frame with
// wasPacked set.
QByteArray packedFrame(std::uint8_t opcode, const QByteArray &payload)
{
    return encodeFrame(protocol::Packed, opcode, zlibCompress(payload));
}

// The payload of a single encoded frame (after the 6-byte header).
QByteArray payloadOf(const QByteArray &frame) { return frame.mid(6); }

// Copies the hex bytes into a zeroed digest from its start; the text must hold at most 16 bytes,
// and each constant below is exactly 32 hex digits.
Md4Digest digestOfHex(const char *text)
{
    const QByteArray bytes = hex(text);
    Md4Digest d{};
    std::copy(bytes.begin(), bytes.end(), d.begin());
    return d;
}

// Frames written by hand from the protocol's description, byte by byte, so that a fault shared
// by our encoder and our decoder cannot cancel out. Each is: protocol byte, u32 little-endian
// length of opcode and payload, opcode, payload.
const char *const fileHashHex = "31d6cfe0d16ae931b73c59d7e0c089c0";
// The two part hashes carried by handHashSetAnswer; the Python test passes the same text as
// arguments, so both sides start from identical values.
const char *const firstPartHex = "000102030405060708090a0b0c0d0e0f";
const char *const secondPartHex = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";

// The compressed part of the eMule extension (0xC5 0x40): file hash, u32 start offset (10240),
// u32 size of the whole zlib stream (15), then the stream: header 78 01, one final stored block
// of 4 bytes (01, length 0004, its complement fffb) holding "ed2k", and its Adler-32 03930167.
const QByteArray handCompressedPart = hex("c5 28000000 40 31d6cfe0d16ae931b73c59d7e0c089c0 00280000 0f000000"
                                          "7801 01 0400 fbff 6564326b 03930167");
// The hashset answer (0xE3 0x52): file hash, u16 number of part hashes (2), the part hashes.
const QByteArray handHashSetAnswer = hex("e3 33000000 52 31d6cfe0d16ae931b73c59d7e0c089c0 0200"
                                         "000102030405060708090a0b0c0d0e0f f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
// The file name answer (0xE3 0x59): file hash, u16 length of the name (9), the name in UTF-8.
const QByteArray handFileNameAnswer = hex("e3 1c000000 59 31d6cfe0d16ae931b73c59d7e0c089c0 0900 c3a974c3a92e62696e");

// The one frame in `bytes`, read by our frame reader.
std::optional<Frame> onlyFrame(const QByteArray &bytes)
{
    // A result comes back only when reading succeeds, yields a frame and leaves nothing buffered,
    // so a hand-written frame whose length field disagrees with its real byte count fails instead
    // of matching in part.
    FrameReader reader;
    reader.feed(bytes);
    auto next = reader.next();
    if (!next.ok() || !next.value() || reader.buffered() != 0)
        return std::nullopt;
    return *next.value();
}

} // namespace

// Checks the encoders against fixed bytes and the decoders against truncated or out-of-bound
// input; most tests also encode what they decoded and compare.
class TestEd2kWire : public QObject {
    Q_OBJECT

private slots:
    // The u32 length counts the opcode plus the payload: four payload bytes give 5, and an empty
    // payload still gives 1 for the opcode alone.
    void frameEncodingIsByteExact()
    {
        QCOMPARE(encodeFrame(protocol::Edonkey, 0x38, hex("0200 6869")), hex("e3 05000000 38 0200 6869"));
        QCOMPARE(encodeFrame(protocol::Emule, 0x60, {}), hex("c5 01000000 60"));
    }

    // The same stream, cut at every possible size, yields the same frames.
    void frameReaderReassemblesAnyCut()
    {
        // A long run of one byte compresses to far fewer bytes than 70000, so the reader must give
        // back a payload much larger than the frame it read.
        const QByteArray big(70000, 'z');
        const QByteArray stream = encodeFrame(protocol::Edonkey, 0x01, QByteArray("hello")) + encodeFrame(protocol::Emule, 0x60, {})
                                  + packedFrame(0x40, big) + encodeFrame(protocol::Edonkey, 0x46, QByteArray(1000, 'd'));
        // Cuts of 1, 2, 5, 6 and 7 bytes fall inside or just past the six-byte header, and the
        // last size feeds the whole stream in one call.
        for (int piece : {1, 2, 5, 6, 7, 100, 4096, int(stream.size())}) {
            FrameReader reader;
            QList<Frame> frames;
            // The min keeps the final slice inside the stream when its size is not a multiple of
            // `piece`.
            for (qsizetype at = 0; at < stream.size(); at += piece) {
                reader.feed(QByteArrayView(stream).sliced(at, std::min<qsizetype>(piece, stream.size() - at)));
                // After each feed every complete frame is drained; an ok result with no value
                // means the reader needs more bytes.
                while (true) {
                    auto next = reader.next();
                    QVERIFY2(next.ok(), qPrintable(next.error()));
                    if (!next.value())
                        break;
                    frames.append(*next.value());
                }
            }
            QCOMPARE(frames.size(), 4);
            QCOMPARE(frames[0].payload, QByteArray("hello"));
            QCOMPARE(frames[1].protocol, protocol::Emule);
            QCOMPARE(frames[1].opcode, std::uint8_t(0x60));
            QCOMPARE(frames[2].protocol, protocol::Emule);
            QVERIFY(frames[2].wasPacked);
            QCOMPARE(frames[2].opcode, std::uint8_t(0x40));
            QCOMPARE(frames[2].payload, big);
            QCOMPARE(frames[3].payload.size(), 1000);
            // Once all four frames are out, not one byte may remain in the reader.
            QCOMPARE(reader.buffered(), 0);
        }
    }

    // Each row is a stream the reader must refuse and a piece of text its error must contain.
    void frameReaderRejects_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown protocol") << hex("e4 01000000 01") << "unknown protocol byte 0xe4";
        QTest::newRow("zero length") << hex("e3 00000000 01") << "bad frame length 0";
        // The length bytes 01 00 20 00, read little-endian, give 0x00200001, which the reader must
        // refuse as over its bound.
        QTest::newRow("length over the bound") << hex("e3 01002000 01") << "bad frame length";
        QTest::newRow("length of 4 GiB") << hex("c5 ffffffff 01") << "bad frame length";
        QTest::newRow("packed garbage") << hex("d4 05000000 40 01020304") << "corrupt compressed data";
        // chopped(4) removes the last four bytes of the zlib stream, its Adler-32 trailer, so
        // inflation never sees a properly ended stream.
        QTest::newRow("packed stream cut short")
            << encodeFrame(protocol::Packed, 0x40, zlibCompress(QByteArray(5000, 'a')).chopped(4)) << "corrupt compressed data";
        // This compresses to a small frame yet inflates to one byte more than MaxFrameSize; the
        // bound must apply to the inflated size, not only to the length on the wire.
        QTest::newRow("packed bomb beyond the bound")
            << packedFrame(0x40, QByteArray(MaxFrameSize + 1, '\0')) << "larger than";
    }

    // Both parts run on a fresh reader, so the error comes from the first frame alone.
    void frameReaderRejects()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QString, error);
        FrameReader reader;
        reader.feed(stream);
        auto next = reader.next();
        QVERIFY(!next.ok());
        QVERIFY2(next.error().contains(error), qPrintable(next.error()));
        // The error sticks: a broken stream cannot resynchronise.
        reader.feed(encodeFrame(protocol::Edonkey, 1, "x"));
        // A valid frame fed after the failure still gives an error.
        QVERIFY(!reader.next().ok());
    }

    // The header promises five bytes after the length, but only three arrive at first (opcode 38
    // and 0200); the reader answers ok with no frame until the last two bytes come.
    void frameReaderWaitsForTheWholeFrame()
    {
        FrameReader reader;
        reader.feed(hex("e3 05000000 38 0200"));
        auto next = reader.next();
        QVERIFY(next.ok());
        QVERIFY(!next.value().has_value());
        reader.feed(hex("6869"));
        next = reader.next();
        QVERIFY(next.ok() && next.value().has_value());
        QCOMPARE(next.value()->payload, hex("0200 6869"));
    }

    // Old form: type byte, u16 name length, then the name, where a one-byte name becomes the
    // numeric id, as in 03 0100 11 for id 0x11. Short form: type with 0x80 set, then one id byte;
    // 0x83 stands for type 3.
    void tagsDecode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("id");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<quint64>("integer");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("old u32") << hex("03 0100 11 3c000000") << 3 << 0x11 << QByteArray() << quint64(0x3c) << QByteArray();
        QTest::newRow("old string") << hex("02 0100 01 0300 616263") << 2 << 1 << QByteArray() << quint64(0) << QByteArray("abc");
        // A two-byte name cannot be an id, so it is kept as the name "ab" with id 0.
        QTest::newRow("old long name") << hex("03 0200 6162 07000000") << 3 << 0 << QByteArray("ab") << quint64(7) << QByteArray();
        QTest::newRow("short u32") << hex("83 fa 01020304") << 3 << 0xfa << QByteArray() << quint64(0x04030201) << QByteArray();
        QTest::newRow("short u16") << hex("88 0f 3612") << 8 << 0x0f << QByteArray() << quint64(0x1236) << QByteArray();
        QTest::newRow("short u8") << hex("89 20 05") << 9 << 0x20 << QByteArray() << quint64(5) << QByteArray();
        QTest::newRow("short u64") << hex("8b 20 0100000001000000") << 11 << 0x20 << QByteArray() << quint64(0x100000001)
                                   << QByteArray();
        // Short types 0x91 to 0xa0 are strings of type 2 whose length is the byte minus 0x90: 0x91
        // gives 1 and 0xa0 gives 16.
        QTest::newRow("short string 1") << hex("91 01 41") << 2 << 1 << QByteArray() << quint64(0) << QByteArray("A");
        QTest::newRow("short string 16") << hex("a0 01 30313233343536373839616263646566") << 2 << 1 << QByteArray()
                                         << quint64(0) << QByteArray("0123456789abcdef");
        QTest::newRow("hash") << hex("81 01 000102030405060708090a0b0c0d0e0f") << 1 << 1 << QByteArray() << quint64(0)
                              << hex("000102030405060708090a0b0c0d0e0f");
        // A blob has a u32 length before its bytes, here 3.
        QTest::newRow("blob") << hex("87 02 03000000 aabbcc") << 7 << 2 << QByteArray() << quint64(0) << hex("aabbcc");
        // A bsob has a one-byte length, here 2.
        QTest::newRow("bsob") << hex("8a 02 02 aabb") << 10 << 2 << QByteArray() << quint64(0) << hex("aabb");
        // A bool array has a u16 count of bits and then its bytes: 9 bits need (9+7)/8 = 2 bytes,
        // ff 01.
        QTest::newRow("bool array") << hex("86 02 0900 ff01") << 6 << 2 << QByteArray() << quint64(0) << hex("ff01");
        // A float keeps its raw bits in `integer`: 0000803f read little-endian is 0x3f800000.
        QTest::newRow("float") << hex("84 02 0000803f") << 4 << 2 << QByteArray() << quint64(0x3f800000) << QByteArray();
    }

    // The tag must use up every byte (atEnd); writing it back in the old form must read again with
    // the same type, id, integer and bytes. The name is not compared after the reread.
    void tagsDecode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, type);
        QFETCH(int, id);
        QFETCH(QByteArray, name);
        QFETCH(quint64, integer);
        QFETCH(QByteArray, value);
        ByteReader in(bytes);
        const auto tag = readTag(in);
        QVERIFY(tag.has_value());
        QVERIFY(in.atEnd());
        QCOMPARE(int(tag->type), type);
        QCOMPARE(int(tag->id), id);
        QCOMPARE(tag->name, name);
        QCOMPARE(tag->integer, integer);
        QCOMPARE(tag->bytes, value);

        // Written back in the old form, it reads the same.
        ByteWriter out;
        writeTag(out, *tag);
        ByteReader again(out.data());
        const auto reread = readTag(again);
        QVERIFY(reread.has_value());
        QVERIFY(again.atEnd());
        QCOMPARE(reread->type, tag->type);
        QCOMPARE(reread->id, tag->id);
        QCOMPARE(reread->integer, tag->integer);
        QCOMPARE(reread->bytes, tag->bytes);
    }

    // Each row must make readTag return nothing.
    void badTags_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("unknown type") << hex("8c 01 00000000");
        QTest::newRow("unknown old type") << hex("0c 0100 01 00");
        // A zero-length name gives neither an id nor a name.
        QTest::newRow("name length 0") << hex("03 0000 01000000");
        QTest::newRow("name length huge") << hex("03 ffff 41");
        QTest::newRow("truncated u32") << hex("83 01 0102");
        QTest::newRow("string longer than data") << hex("82 01 0500 6162");
        // 0x95 promises a five-byte string, but only two bytes follow.
        QTest::newRow("short string cut") << hex("95 01 6162");
        QTest::newRow("hash cut") << hex("81 01 0001");
        // The length ffffff7f is 0x7fffffff, above the bound, with one byte of data behind it.
        QTest::newRow("blob over the bound") << hex("87 01 ffffff7f 00");
        QTest::newRow("blob cut") << hex("87 01 04000000 0102");
        // A count of 0x10 bits needs two bytes, and only one is there.
        QTest::newRow("bool array cut") << hex("86 01 1000 01");
    }

    void badTags()
    {
        QFETCH(QByteArray, bytes);
        ByteReader in(bytes);
        QVERIFY(!readTag(in).has_value());
    }

    // The first list holds MaxTagCount+1 well-formed tags, so only the count can reject it. The
    // second states 0xffffffff tags with nothing after the count, and it must fail too.
    void tagListCountIsBounded()
    {
        ByteWriter out;
        out.u32(MaxTagCount + 1);
        for (std::uint32_t i = 0; i <= MaxTagCount; ++i)
            writeTag(out, Tag::uint32(1, i));
        ByteReader in(out.data());
        QVERIFY(!readTagList(in).has_value());

        const QByteArray hugeCount = hex("ffffffff");
        ByteReader huge(hugeCount);
        QVERIFY(!readTagList(huge).has_value());
    }

    // The length 0x2b is 43: opcode 1, hash 16, u32 id 4, u16 port 2, u32 tag count 4, and two
    // old-form tags of 8 bytes each.
    void loginRequestIsByteExact()
    {
        LoginRequest login;
        login.userHash = digest(0);
        login.tags = {Tag::string(tag_name::Name, QStringLiteral("ab")), Tag::uint32(tag_name::Version, EdonkeyVersion)};
        QCOMPARE(encodeLoginRequest(login),
                 hex("e3 2b000000 01 000102030405060708090a0b0c0d0e0f 00000000 0000 02000000"
                     " 02 0100 01 0200 6162  03 0100 11 3c000000"));
        const auto back = decodeLoginRequest(payloadOf(encodeLoginRequest(login)));
        QVERIFY(back.has_value());
        QCOMPARE(back->userHash, login.userHash);
        QCOMPARE(back->tags.size(), 2);
    }

    // Sizes up to 0xFFFFFFFF fit a u32, making the length 0x15 (1+16+4). 0x100000000 writes a zero
    // u32 and then a u64, making 0x1d (1+16+4+8).
    void getSourcesForms_data()
    {
        QTest::addColumn<quint64>("size");
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("32-bit") << quint64(12000000)
                                << hex("e3 15000000 19 000102030405060708090a0b0c0d0e0f 001bb700");
        QTest::newRow("largest 32-bit") << quint64(0xFFFFFFFF)
                                        << hex("e3 15000000 19 000102030405060708090a0b0c0d0e0f ffffffff");
        QTest::newRow("64-bit") << quint64(0x100000000)
                                << hex("e3 1d000000 19 000102030405060708090a0b0c0d0e0f 00000000 0000000001000000");
    }

    void getSourcesForms()
    {
        QFETCH(quint64, size);
        QFETCH(QByteArray, frame);
        QCOMPARE(encodeGetSources(digest(0), size), frame);
        const auto back = decodeGetSources(payloadOf(frame));
        QVERIFY(back.has_value());
        QCOMPARE(back->size, size);
        QCOMPARE(back->hash, digest(0));
    }

    // Payload: hash, u8 count, then six bytes per source, a u32 address in wire order and a u16
    // port; 3612 read little-endian is 0x1236, which is 4662.
    void foundSourcesDecode_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<bool>("valid");
        const QByteArray hash = hex("000102030405060708090a0b0c0d0e0f");
        QTest::newRow("two") << hash + hex("02 7f000001 3612 0a000002 0100")
                             << QStringList{"127.0.0.1:4662", "10.0.0.2:1"} << true;
        QTest::newRow("none") << hash + hex("00") << QStringList() << true;
        // The count says three sources, but the bytes hold one.
        QTest::newRow("count beyond data") << hash + hex("03 7f000001 3612") << QStringList() << false;
        QTest::newRow("no count") << hash << QStringList() << false;
    }

    void foundSourcesDecode()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QStringList, sources);
        QFETCH(bool, valid);
        const auto found = decodeFoundSources(payload);
        QCOMPARE(found.has_value(), valid);
        if (!valid)
            return;
        QStringList texts;
        for (const WireEndpoint &source : found->sources)
            texts.append(source.addressText() + u':' + QString::number(source.port));
        QCOMPARE(texts, sources);
        // Encoding the decoded sources must give back the payload byte for byte.
        QCOMPARE(encodeFoundSources(*found), encodeFrame(protocol::Edonkey, server_op::FoundSources, payload));
    }

    void lowIdIsTheTopByteZero()
    {
        QVERIFY((WireEndpoint{0x00FFFFFF, 1}.isLowId()));
        QVERIFY(!(WireEndpoint{wireIpFromText(QStringLiteral("127.0.0.1")), 1}.isLowId()));
        QCOMPARE(wireIpFromText(QStringLiteral("1.2.3.4")), std::uint32_t(0x04030201));
        QCOMPARE(wireIpFromText(QStringLiteral("example.org")), std::uint32_t(0));
    }

    // An id change takes four bytes and ignores four more after them. A server message is a u16
    // length and its text, so a length of 4 over three bytes fails. A server list is a u8 count
    // and six-byte entries. Status needs two u32 values.
    void serverSmallMessages()
    {
        QCOMPARE(decodeIdChange(hex("01020000")), std::optional<std::uint32_t>(0x201));
        QCOMPARE(decodeIdChange(hex("0102000003000000")), std::optional<std::uint32_t>(0x201));
        QVERIFY(!decodeIdChange(hex("0102")));
        QCOMPARE(decodeServerMessage(hex("0300 616263")), std::optional<QString>(QStringLiteral("abc")));
        QVERIFY(!decodeServerMessage(hex("0400 616263")));
        const auto list = decodeServerList(hex("02 01020304 3612 05060708 0100"));
        QVERIFY(list.has_value());
        QCOMPARE(list->size(), 2);
        QCOMPARE(list->at(1).addressText(), QStringLiteral("5.6.7.8"));
        QVERIFY(!decodeServerList(hex("02 01020304 3612")));
        QVERIFY(decodeServerStatus(hex("01000000 02000000")).has_value());
        QVERIFY(!decodeServerStatus(hex("01000000")).has_value());
    }

    // The length 0x2a is 42: opcode 1, hash-size byte 1, hash 16, id 4, port 2, tag count 4, one
    // tag of 8, then a trailing u32 and u16, here zero.
    void helloIsByteExact()
    {
        Hello hello;
        hello.userHash = digest(0x10);
        hello.tags = {Tag::uint32(tag_name::Version, EdonkeyVersion)};
        const QByteArray frame = encodeHello(hello);
        QCOMPARE(frame, hex("e3 2a000000 01 10 101112131415161718191a1b1c1d1e1f 00000000 0000 01000000"
                            " 03 0100 11 3c000000 00000000 0000"));
        const auto back = decodeHello(payloadOf(frame));
        QVERIFY(back.has_value());
        QCOMPARE(back->userHash, hello.userHash);
        // The answer lacks the hash-size byte.
        const auto answer = decodeHelloAnswer(payloadOf(encodeHelloAnswer(hello)));
        QVERIFY(answer.has_value());
        QCOMPARE(answer->tags.size(), 1);
        // The hello and its answer differ by one byte at the start, and neither decoder may take
        // the other's payload.
        QVERIFY(!decodeHelloAnswer(payloadOf(frame).chopped(1)));
        QVERIFY(!decodeHello(payloadOf(encodeHelloAnswer(hello))));
    }

    // Three u32 begins come first, then three ends: 184320 is 0x2d000 (00d00200), 368640 is
    // 0x5a000 (00a00500), and the unused third range is zeros. Lengths are 0x29 = 1+16+24 for the
    // 32-bit form and 0x41 = 1+16+48 for the 64-bit form, sent on c5 a3.
    void requestPartsForms_data()
    {
        QTest::addColumn<bool>("large");
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("32-bit") << false
                                << hex("e3 29000000 47 000102030405060708090a0b0c0d0e0f"
                                       " 00000000 00d00200 00000000  00d00200 00a00500 00000000");
        QTest::newRow("64-bit") << true
                                << hex("c5 41000000 a3 000102030405060708090a0b0c0d0e0f"
                                       " 0000000000000000 00d0020000000000 0000000000000000"
                                       " 00d0020000000000 00a0050000000000 0000000000000000");
    }

    void requestPartsForms()
    {
        QFETCH(bool, large);
        QFETCH(QByteArray, frame);
        PartRequest request;
        request.hash = digest(0);
        // 184320 is the block size the transfer tests divide by when counting the ranges served.
        request.ranges[0] = {0, 184320};
        request.ranges[1] = {184320, 368640};
        QCOMPARE(encodeRequestParts(request, large), frame);
        const auto back = decodeRequestParts(payloadOf(frame), large);
        QVERIFY(back.has_value());
        QCOMPARE(back->ranges, request.ranges);
        // Dropping one byte of the last end offset must make the decoding fail.
        QVERIFY(!decodeRequestParts(payloadOf(frame).chopped(1), large));
    }

    // Payload: hash, begin, end, then data whose length must equal end minus begin; 0x0a to 0x0d
    // is three bytes, "abc".
    void sendingPartChecksItsLength_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("large");
        QTest::addColumn<bool>("valid");
        const QByteArray hash = hex("000102030405060708090a0b0c0d0e0f");
        QTest::newRow("exact") << hash + hex("0a000000 0d000000 616263") << false << true;
        // The 64-bit form moves the same range up by 2^32, to 0x10000000a through 0x10000000d.
        QTest::newRow("64-bit exact") << hash + hex("0a00000001000000 0d00000001000000 616263") << true << true;
        QTest::newRow("more data than the range") << hash + hex("0a000000 0c000000 616263") << false << false;
        QTest::newRow("less data than the range") << hash + hex("0a000000 0e000000 616263") << false << false;
        QTest::newRow("end before begin") << hash + hex("0d000000 0a000000") << false << false;
        QTest::newRow("header cut") << hash + hex("0a000000") << false << false;
    }

    void sendingPartChecksItsLength()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, large);
        QFETCH(bool, valid);
        const auto block = decodeSendingPart(payload, large);
        QCOMPARE(block.has_value(), valid);
        if (valid) {
            QCOMPARE(block->data, QByteArrayView("abc"));
            QCOMPARE(block->end - block->begin, 3u);
            QCOMPARE(payloadOf(encodeSendingPart(block->hash, block->begin, block->data, large)), payload);
        }
    }

    // A compressed part carries its begin offset, the size of the whole zlib stream it belongs to,
    // and one piece of that stream; a piece of four bytes fits a stream of 10.
    void compressedPartBounds()
    {
        const Md4Digest hash = digest(0);
        // The decoded piece points into the payload: keep it alive.
        const QByteArray payload = payloadOf(encodeCompressedPart(hash, 100, 10, "abcd", false));
        const auto block = decodeCompressedPart(payload, false);
        QVERIFY(block.has_value());
        QCOMPARE(block->begin, 100u);
        QCOMPARE(block->packedSize, 10u);
        QCOMPARE(block->data, QByteArrayView("abcd"));
        // A piece larger than the whole stream it belongs to, or an empty piece, is refused.
        QVERIFY(!decodeCompressedPart(payloadOf(encodeCompressedPart(hash, 100, 3, "abcd", false)), false));
        QVERIFY(!decodeCompressedPart(payloadOf(encodeCompressedPart(hash, 100, 3, "", false)), false));
        // The 64-bit form must carry a begin offset past 32 bits without losing it.
        const QByteArray largePayload = payloadOf(encodeCompressedPart(hash, 0x100000000, 10, "ab", true));
        const auto large = decodeCompressedPart(largePayload, true);
        QVERIFY(large.has_value());
        QCOMPARE(large->begin, 0x100000000u);
    }

    // Part flags are packed low bit first after a u16 count of 9: parts 0, 2 and 3 give 1+4+8 =
    // 0x0d, and part 8 gives 0x01 in the second byte.
    void fileStatusAndHashSet()
    {
        FileStatus status{digest(0), {true, false, true, true, false, false, false, false, true}};
        const QByteArray frame = encodeFileStatus(status);
        QCOMPARE(payloadOf(frame).mid(16), hex("0900 0d 01"));
        const auto back = decodeFileStatus(payloadOf(frame));
        QVERIFY(back.has_value());
        QCOMPARE(back->parts, status.parts);
        QVERIFY(!decodeFileStatus(payloadOf(frame).chopped(1)));
        // A count of 0xffff with no bit bytes after it is refused; the hash set below is checked
        // the same way.
        QVERIFY(!decodeFileStatus(QByteArray(16, 0) + hex("ffff")));

        HashSet set{digest(0), {digest(1), digest(2)}};
        const auto hashes = decodeHashSetAnswer(payloadOf(encodeHashSetAnswer(set)));
        QVERIFY(hashes.has_value());
        QCOMPARE(hashes->parts, set.parts);
        QVERIFY(!decodeHashSetAnswer(payloadOf(encodeHashSetAnswer(set)).chopped(1)));
        QVERIFY(!decodeHashSetAnswer(QByteArray(16, 0) + hex("ffff")));
    }

    // A name length of 5 over a single byte fails. A queue rank is a u32. A queue ranking is a u16
    // with ten more bytes after it, and one lone byte is refused.
    void fileNameAndRanks()
    {
        const auto name = decodeFileNameAnswer(payloadOf(encodeFileNameAnswer({digest(0), QStringLiteral("été.bin")})));
        QVERIFY(name.has_value());
        QCOMPARE(name->name, QStringLiteral("été.bin"));
        QVERIFY(!decodeFileNameAnswer(QByteArray(16, 0) + hex("0500 41")));
        QCOMPARE(decodeQueueRank(hex("05000000")), std::optional<std::uint32_t>(5));
        QCOMPARE(decodeQueueRanking(hex("0700 00000000000000000000")), std::optional<std::uint16_t>(7));
        QVERIFY(!decodeQueueRanking(hex("07")));
    }

    // The hand frame must decode to the described fields, inflate to "ed2k", and encode back to
    // exactly the same bytes.
    void handWrittenCompressedPart()
    {
        const std::optional<Frame> frame = onlyFrame(handCompressedPart);
        QVERIFY(frame);
        QCOMPARE(frame->protocol, protocol::Emule);
        QCOMPARE(frame->opcode, emule_op::CompressedPart);
        const auto block = decodeCompressedPart(frame->payload, false);
        QVERIFY(block.has_value());
        QVERIFY(block->hash == digestOfHex(fileHashHex));
        QCOMPARE(block->begin, 10240u);
        QCOMPARE(block->packedSize, 15u);
        // The bound of 4 is the exact inflated size, so a stream that inflated to any more would
        // fail here.
        const Result<QByteArray> inflated = inflateBounded(block->data, 4);
        QVERIFY2(inflated.ok(), qPrintable(inflated.error()));
        QCOMPARE(inflated.value(), QByteArray("ed2k"));
        QCOMPARE(encodeCompressedPart(digestOfHex(fileHashHex), 10240, 15, block->data, false), handCompressedPart);
    }

    // Decodes the hand-written hashset answer and then encodes it back, which must give the very
    // same bytes.
    void handWrittenHashSetAnswer()
    {
        const std::optional<Frame> frame = onlyFrame(handHashSetAnswer);
        QVERIFY(frame);
        QCOMPARE(frame->protocol, protocol::Edonkey);
        QCOMPARE(frame->opcode, peer_op::HashSetAnswer);
        const auto set = decodeHashSetAnswer(frame->payload);
        QVERIFY(set.has_value());
        QVERIFY(set->hash == digestOfHex(fileHashHex));
        QCOMPARE(set->parts, (QList<Md4Digest>{digestOfHex(firstPartHex), digestOfHex(secondPartHex)}));
        QCOMPARE(encodeHashSetAnswer(*set), handHashSetAnswer);
    }

    // The name is UTF-8 on the wire, so "été.bin" takes the nine bytes the u16 length states.
    void handWrittenFileNameAnswer()
    {
        const std::optional<Frame> frame = onlyFrame(handFileNameAnswer);
        QVERIFY(frame);
        QCOMPARE(frame->protocol, protocol::Edonkey);
        QCOMPARE(frame->opcode, peer_op::RequestFileNameAnswer);
        const auto answer = decodeFileNameAnswer(frame->payload);
        QVERIFY(answer.has_value());
        QVERIFY(answer->hash == digestOfHex(fileHashHex));
        QCOMPARE(answer->name, QStringLiteral("été.bin"));
        QCOMPARE(encodeFileNameAnswer(*answer), handFileNameAnswer);
    }

    // Our Python test peer builds these answers with its own code: it must send the same bytes.
    void pythonPeerSendsTheSameBytes_data()
    {
        // Each row gives a subcommand for the script with its fields, and the hand-written frame
        // the script must print.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("hashset answer")
            << QStringList{QStringLiteral("hashset-answer"), QString::fromLatin1(fileHashHex),
                           QString::fromLatin1(firstPartHex), QString::fromLatin1(secondPartHex)}
            << handHashSetAnswer;
        QTest::newRow("file name answer")
            << QStringList{QStringLiteral("file-name-answer"), QString::fromLatin1(fileHashHex), QStringLiteral("été.bin")}
            << handFileNameAnswer;
    }

    // Runs the script with /usr/bin/python3 and requires a normal exit with code 0 within 30 s,
    // showing stderr on failure; its stdout, as trimmed hex, must decode to the hand frame.
    void pythonPeerSendsTheSameBytes()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, frame);
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral(VELTRIDGE_ED2K_WIRE_SCRIPT)} + arguments);
        QVERIFY(python.waitForFinished(30000));
        QVERIFY2(python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0,
                 python.readAllStandardError().constData());
        QCOMPARE(QByteArray::fromHex(python.readAllStandardOutput().trimmed()), frame);
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestEd2kWire)
#include "tst_ed2k_wire.moc"
