#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringEncoder>

class EventLog;

// Headless front end: every log line goes to standard output as it is written (UTF-8; the
// lines of one pass of the event loop are flushed together before the loop waits, so that
// a pipe sees each line at once, in one write per pass rather than one per line); warnings, errors
// that ended a handler and the system's reasons for failures go to standard error. When the reader
// of standard output has gone (EPIPE), log lines are no longer written there; the agent runs on.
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

private:
    void writeEntry(const QString& tag, const QString& text);
    // Writes text in UTF-8 at out; returns the end.
    char* appendUtf8(char* out, QStringView text);
    // Hands the lines written so far to the system.
    void flush();
    // A write to standard output failed with this errno.
    void outputFailed(int error);

    EventLog& m_log;
    bool m_journal = false; // standard output is the journal: prefixes instead of times
    bool m_outputClosed = false;
    bool m_flushBeforeWait = false; // lines are flushed when the loop is about to wait
    bool m_unflushed = false;       // lines were written since the last flush
    // The line's bytes, made here for every line without a text of the whole line first;
    // reused, so that a line costs no allocation.
    QByteArray m_line;
    QStringEncoder m_utf8{QStringEncoder::Utf8, QStringConverter::Flag::Stateless};
};
