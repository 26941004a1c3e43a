#pragma once

#include "core/mailsettings.h"
#include "mail/agentvxabi.h"
#include "mail/agentvxentrypoints.h"
#include "mail/messageregister.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QLibrary>
#include <QString>
#include <cstdint>
#include <optional>

class EventLog;
class ExtensionTable;

// The agent's own two status messages about the link to the exchange.
enum StatusMessageKind : int {
    smComOff = 1, // the exchange became unreachable: ZpravaComOff
    smComOn = 2,  // communication restored: ZpravaComOn
};

// Owner of the mail gateway library "agentvx": loads it, initialises it with the
// [M602] settings, shuts it down, sends messages and reads mailbox changes. When the library cannot
// be loaded, lacks an entry point or refuses initialisation, the wrapper is not ready and calls
// nothing; the agent then runs on without mail. Every text is Windows-1250 bytes.
class TMail602
{
public:
    enum class LibraryState {
        NotLoaded,  // no library file could be loaded
        Incomplete, // loaded, but an entry point is missing
        Ready,      // loaded, complete, initialisation not refused
        Refused,    // initialisation returned non-zero
        ShutDown,   // de-initialised; nothing is called any more
    };

    // Loads the library: libraryFile when given (nothing else is tried then); otherwise
    // "agentvx" in programDir (the program's own folder when empty), then in the private
    // library folder of an installed program, then by bare name through the system's
    // library search. Resolves the seven entry points in order and
    // stops at the first one missing.
    explicit TMail602(EventLog& log, const QString& libraryFile = {},
                      const QString& programDir = {});
    ~TMail602();
    TMail602(const TMail602&) = delete;
    TMail602& operator=(const TMail602&) = delete;

    bool LibraryReady() const { return m_state == LibraryState::Ready; }
    LibraryState state() const { return m_state; }
    bool FullReadPending() const { return m_fullReadPending; }
    const MessageRegister& messageRegister() const { return m_register; }
    // Why the library is not ready, in Czech, for the line after the failed
    // initialisation's "!Err" line: "knihovna odmítla inicializaci (kód 3)".
    QString notReadyReason() const;

    // SetDebugLevel, then InicializaceVXKomunikace with the settings; a non-zero answer
    // leaves the wrapper not ready for the rest of the run. The library keeps these
    // values until the next start.
    void Initialize(const MailSettings& settings);
    // DeInicializaceVXKomunikace when ready; nothing is called afterwards.
    void Shutdown();

    // PosliStavovouZpravu with the five values; nothing when the library is not ready.
    std::optional<int32_t> SendMail(QByteArrayView recipient, uint8_t addressType,
                                    QByteArrayView subject, QByteArrayView text, uint8_t flag);
    // A status message to the recipient of the TRAP settings in force; logged under
    // "Mail" when the library took it. An empty text switches that message off.
    void SendStatusMessage(int kind, const TrapSettings& settings);

    // Asks the library for mailbox changes (a full read first, and after every failed
    // read), updates the extensions' counters and confirms the transfer. True when a write of
    // the counters to the exchange is due: after every read, also a failed one. A list
    // of records that loops or passes the walk's limits counts as a failed read: nothing
    // changes, nothing is confirmed, and the fault is logged once until a read succeeds.
    bool ReadMailboxChanges(ExtensionTable& extensions);

private:
    bool load(const QString& libraryFile, const QString& programDir);
    bool resolveEntryPoints();

    EventLog& m_log;
    QLibrary m_library;
    QString m_loadError;
    QString m_missingEntryPoint;
    int32_t m_initResult = 0;
    LibraryState m_state = LibraryState::NotLoaded;
    bool m_fullReadPending = true;
    bool m_walkFaultLogged = false;
    MessageRegister m_register;

    AgentvxEntryPoints m_api;
};
