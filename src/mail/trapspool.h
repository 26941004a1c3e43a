#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

// One TRAP's mail as the mail library is handed it.
struct TrapMail
{
    QByteArray recipient;
    uint8_t addressType = 0;
    QByteArray subject;
    QByteArray body;
    bool operator==(const TrapMail&) const = default;

    // The form of a spool file: the line "sarvik-trap 1", the address type byte, the
    // recipient and the subject on a line each, then the body to the end of the file.
    // Recipient and subject never hold a line feed (one ends them in a TRAP record);
    // the body may.
    QByteArray encoded() const;
    // None when bytes are not a spool file of this form.
    static std::optional<TrapMail> decoded(QByteArrayView bytes);
};

// TRAP mails the library could not take (it was not ready, or refused them), kept so
// that they are sent later instead of lost: each in a file of its own in one folder,
// written whole or not at all (a temporary file renamed into place), so that it outlives
// the agent. Files are named by a sequence number; the oldest is offered first. A mail
// whose file cannot be written is kept in memory and written at a later retry.
class TrapSpool
{
public:
    static constexpr const char* Suffix = ".trap";

    // Reads what a previous run left in folder. An empty folder name switches the spool
    // off: nothing is kept.
    explicit TrapSpool(const QString& folder);

    bool enabled() const { return !m_folder.isEmpty(); }
    QString folder() const { return m_folder; }
    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    // The kept mails, oldest first.
    QList<TrapMail> pending() const;
    // Files of the folder that are no spool files of this form; they are left alone.
    QStringList unreadableFiles() const { return m_unreadable; }

    // Keeps mail behind the others. True when its file was written; false when it is
    // kept in memory only (the folder cannot be written: a full disk, say).
    bool keep(const TrapMail& mail);

    // Mails kept in memory only: their files could not be written yet.
    qsizetype unwrittenCount() const;
    // Writes the mails kept in memory only, where the folder takes them now.
    void writeUnwritten();

    struct RetryResult
    {
        QList<TrapMail> sent;       // taken by send, oldest first
        QStringList undeletedFiles; // sent, but their files could not be removed
    };
    // Offers the kept mails to send, oldest first, until send answers false (the library
    // did not take it: the later ones wait with it). Mails kept in memory only are
    // written to the folder afterwards, where that works now.
    RetryResult retry(const std::function<bool(const TrapMail&)>& send);

private:
    struct Entry
    {
        quint64 sequence = 0;
        TrapMail mail;
        QString file; // empty: in memory only
    };

    QString fileName(quint64 sequence) const;
    bool write(Entry& entry);

    QString m_folder;
    QList<Entry> m_entries; // oldest first
    quint64 m_nextSequence = 1;
    QStringList m_unreadable;
};
