#pragma once

#include <QString>

#include <optional>

// The plan of a segmented download, kept beside the target so a later run can go on: the URL
// that was probed, the resource's size, and its ETag.
struct SegmentPlan
{
    QString source;
    qint64 size = 0;
    std::optional<QString> etag;

    struct Range
    {
        qint64 start = 0;
        qint64 end = 0; // inclusive
        qint64 length() const { return end - start + 1; }
    };

    // Two halves: [0, size/2 - 1] and [size/2, size - 1].
    Range segment(int index) const;

    // Compact JSON with the keys in the order source, size, etag.
    QByteArray toJson() const;
    // Throws FormatError for text that is not such an object.
    static SegmentPlan fromJson(const QByteArray &json);

    // Written through a temporary file and a rename, so a crash never leaves half a plan.
    void save(const QString &path) const;
    static SegmentPlan load(const QString &path);
};
