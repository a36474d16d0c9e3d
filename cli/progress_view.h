#pragma once

#include "store/download_task.h"

#include <QList>
#include <QString>

#include <cstdio>

// Shows one line per task. On a terminal the block is redrawn in place; otherwise each
// refresh prints plain lines for the tasks that are running or changed state since the last.
class ProgressView
{
public:
    ProgressView(std::FILE *out, bool terminal);

    void render(const QList<TaskPtr> &tasks);
    // The last picture: every task's final line, printed once.
    void finish(const QList<TaskPtr> &tasks);

    // Something else is about to write below the picture (a question): the picture drawn so
    // far stays where it is, and the next one starts below whatever comes in between, instead
    // of moving the cursor up into it.
    void leaveInPlace() { m_linesShown = 0; }

    static QString lineFor(const DownloadTask &task, int width);

private:
    int terminalWidth() const;
    void redraw(const QStringList &lines);

    std::FILE *m_out;
    bool m_terminal;
    int m_linesShown = 0;
    QHash<QString, DownloadStatus> m_lastStatus;
};
