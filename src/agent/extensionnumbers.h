#pragma once

#include <QByteArrayView>

class EventLog;
class PacketSender;
class ExtensionTable;
class LinkControl;

// Asks the exchange for its extension numbers and takes the answer into the extension
// table.
class ExtensionNumbers
{
public:
    ExtensionNumbers(EventLog& log, LinkControl& link, PacketSender& sender,
                     ExtensionTable& extensions);

    void load();
    // True when the reply carried the numbers and the table holds them now.
    bool takeReply(QByteArrayView reply);

private:
    EventLog& m_log;
    LinkControl& m_link;
    PacketSender& m_sender;
    ExtensionTable& m_extensions;
};
