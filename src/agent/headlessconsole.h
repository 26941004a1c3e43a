#pragma once

#include <QObject>
#include <QString>

class EventLog;

// Headless front end: every log line goes to standard output as it is written (UTF-8,
// flushed per line so that a pipe sees it at once); warnings, errors that ended a handler
// and the system's reasons for failures go to standard error. When the reader of standard
// output has gone (EPIPE), log lines are no longer written there; the agent runs on.
//
// When a stream is connected to the system journal (JOURNAL_STREAM names its device and
// inode), each line carries the journal's priority prefix instead: "<3>" for errors ("!Err"
// lines, everything on standard error but warnings), "<4>" for warnings, "<6>" for the
// rest; log lines then carry no time of their own, since the journal stamps them.
class HeadlessConsole : public QObject
{
    Q_OBJECT
public:
    explicit HeadlessConsole(EventLog& log, QObject* parent = nullptr);
    ~HeadlessConsole() override;

    static void warn(const QString& title, const QString& text);

    // Whether the stream with this descriptor is the one JOURNAL_STREAM names. Always
    // false where there is no such journal (Windows).
    static bool isJournalStream(int fd);
    // A log line as the journal takes it: the priority prefix, the tag and the text.
    static QString journalLine(const QString& tag, const QString& text);

private:
    void writeLine(const QString& line);

    bool m_outputClosed = false;
};
