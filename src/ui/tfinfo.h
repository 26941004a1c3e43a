#pragma once

#include <QDialog>

class QPlainTextEdit;
class QPushButton;
class QWidget;

// The packet information window: one log line shown whole, in a read-only text box.
// It holds its own copy of the text, so the line may leave the log list meanwhile.
class TFInfo : public QDialog
{
    Q_OBJECT
public:
    TFInfo(QWidget* owner, const QString& text);

    QPlainTextEdit* Memo1 = nullptr;
    QWidget* Panel1 = nullptr;
    QPushButton* BitBtn1 = nullptr; // "Zrušit"; Escape does the same
};
