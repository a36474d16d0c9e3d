#include "segment_plan.h"

#include "engine/download_errors.h"
#include "files/strict_json.h"

#include <QFile>
#include <QSaveFile>

SegmentPlan::Range SegmentPlan::segment(int index) const
{
    const qint64 half = size / 2;
    return index == 0 ? Range{0, half - 1} : Range{half, size - 1};
}

QByteArray SegmentPlan::toJson() const
{
    const StrictJson::Members members{
        {QStringLiteral("source"), source},
        {QStringLiteral("size"), size},
        {QStringLiteral("etag"), etag ? QVariant(*etag) : QVariant::fromValue(nullptr)},
    };
    return StrictJson::write(QVariant::fromValue(members));
}

SegmentPlan SegmentPlan::fromJson(const QByteArray &json)
{
    const auto object = StrictJson::asObject(StrictJson::read(json));
    if (!object)
        throw FormatError(QStringLiteral("Segment plan is not a JSON object"));
    const auto source = StrictJson::member(*object, QStringLiteral("source"));
    const auto size = StrictJson::member(*object, QStringLiteral("size"));
    const auto etag = StrictJson::member(*object, QStringLiteral("etag"));
    if (!source || source->typeId() != QMetaType::QString)
        throw FormatError(QStringLiteral("Segment plan has no source"));
    if (!size || size->typeId() != QMetaType::LongLong || size->toLongLong() < 0)
        throw FormatError(QStringLiteral("Segment plan size is not an integer"));
    SegmentPlan plan;
    plan.source = source->toString();
    plan.size = size->toLongLong();
    if (etag && etag->typeId() == QMetaType::QString)
        plan.etag = etag->toString();
    return plan;
}

void SegmentPlan::save(const QString &path) const
{
    QSaveFile file(path);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw FileSystemError::fromErrno(QStringLiteral("Cannot write segment plan"), path);
    file.write(toJson());
    if (!file.commit())
        throw FileSystemError::fromErrno(QStringLiteral("Cannot write segment plan"), path);
}

SegmentPlan SegmentPlan::load(const QString &path)
{
    QFile file(path);
    errno = 0;
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError::fromErrno(QStringLiteral("Cannot read segment plan"), path);
    return fromJson(file.readAll());
}
