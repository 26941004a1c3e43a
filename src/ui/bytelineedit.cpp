/*
 * Shows a Windows-1250 value as text and gives back the stored bytes unchanged unless the shown
 * text was edited.
 */
#include "ui/bytelineedit.h"

#include "core/windows1250.h"

ByteLineEdit::ByteLineEdit(const QByteArray& value, int limit, QWidget* parent)
    : QLineEdit(parent), m_original(value), m_shown(fromWindows1250(value))
{
    setMaxLength(std::max(limit, int(m_shown.size())));
    setText(m_shown);
}

QByteArray ByteLineEdit::bytes() const
{
    if (!isModified() && text() == m_shown)
        return m_original;
    return toWindows1250(text());
}
