#pragma once

#include <QTemporaryDir>
#include <QtTest>

// A fresh temporary folder per test, removed afterwards.
class TempFolder
{
public:
    TempFolder() { QVERIFY2(m_dir.isValid(), "cannot create a temporary folder"); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};
