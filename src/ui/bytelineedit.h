#pragma once

#include <QByteArray>
#include <QLineEdit>

// A one-line edit over a Windows-1250 value of the configuration file. Typing stops at
// the edit's limit, but a longer stored value is shown whole; a value the user left as
// it was comes back byte for byte (even a byte no character stands for, or a text longer
// than the limit), so confirming a dialog without edits writes what was there.
class ByteLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    ByteLineEdit(const QByteArray& value, int limit, QWidget* parent);

    QByteArray bytes() const;

private:
    QByteArray m_original;
    QString m_shown;
};
