#pragma once

// The records of a mailbox read as a short text, for comparing in tests.

#include "mail/agentvxabi.h"

#include <QString>
#include <QStringList>

// "21 H+1 M-2": per mailbox and group, the kind, "+" arrived / "-" gone (or "=" in a full
// read) and the number of items; mailboxes separated by "; ". A full read's group whose
// count differs from its items says so: "(count 3)".
inline QString recordsText(const MailboxRecord* head, bool full)
{
    QStringList boxes;
    for (auto box = reinterpret_cast<const unsigned char*>(head); box;
         box = avx_mailbox_next(box)) {
        const char* name = nullptr;
        const size_t length = avx_mailbox_name(box, &name);
        QString text = QString::fromLatin1(name, qsizetype(length));
        for (auto g = avx_mailbox_first_group(box); g; g = avx_group_next(g)) {
            int items = 0;
            bool gone = false;
            for (auto i = avx_group_first_item(g); i; i = avx_item_next(i)) {
                ++items;
                gone = avx_item_flags(i) & AVX_ITEM_GONE_MASK;
            }
            if (full && avx_group_count(g) != items)
                text += QStringLiteral(" (count %1)").arg(avx_group_count(g));
            text += QStringLiteral(" %1%2%3")
                        .arg(QLatin1Char(avx_group_kind(g)))
                        .arg(QChar(full   ? u'='
                                   : gone ? u'-'
                                          : u'+'))
                        .arg(items);
        }
        boxes << text;
    }
    return boxes.join(QStringLiteral("; "));
}
