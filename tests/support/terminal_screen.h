#pragma once

#include <QByteArray>
#include <QStringList>

// What a terminal shows after a stream of output: enough of a terminal for line-based
// pictures (carriage return, line feed, "erase line" and "cursor up"), so that a test can see
// what a redraw left on the screen, not just what was written once.
class TerminalScreen
{
public:
    void feed(const QByteArray &bytes)
    {
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                i = control(bytes, i + 2);
            } else if (c == '\r') {
                m_column = 0;
            } else if (c == '\n') {
                ++m_row;
                m_column = 0;
            } else {
                put(QChar::fromLatin1(c));
            }
        }
    }

    QStringList lines() const { return m_lines; }

private:
    // A control sequence from `at` (after "ESC ["); returns the index of its final letter.
    qsizetype control(const QByteArray &bytes, qsizetype at)
    {
        qsizetype end = at;
        while (end < bytes.size() && !QChar::fromLatin1(bytes[end]).isLetter())
            ++end;
        if (end >= bytes.size())
            return end;
        const QByteArray parameter = bytes.mid(at, end - at);
        if (bytes[end] == 'A')
            m_row = std::max(0, m_row - (parameter.isEmpty() ? 1 : parameter.toInt()));
        else if (bytes[end] == 'K' && m_row < m_lines.size())
            m_lines[m_row].clear();
        return end;
    }

    void put(QChar c)
    {
        while (m_lines.size() <= m_row)
            m_lines.append(QString());
        QString &line = m_lines[m_row];
        if (line.size() <= m_column)
            line = line.leftJustified(m_column + 1);
        line[m_column] = c;
        ++m_column;
    }

    QStringList m_lines;
    int m_row = 0;
    int m_column = 0;
};
