#pragma once

#include <QDialog>

class QPlainTextEdit;
class QPushButton;
class QWidget;

// The packet information window: one log line shown whole, in a read-only text box.
// It holds its own copy of the text, so the line may leave the log list meanwhile.
// It opens centred over its owner, as large as its text needs and no larger than the
// owner's screen: a short line gets a small window, a long packet wraps at the screen's
// width.
class TFInfo : public QDialog
{
    Q_OBJECT
public:
    TFInfo(QWidget* owner, const QString& text);

    QPlainTextEdit* Memo1 = nullptr;
    QWidget* Panel1 = nullptr;
    QPushButton* BitBtn1 = nullptr; // "Zrušit"; Escape does the same

protected:
    void showEvent(QShowEvent* event) override;

private:
    QSize sizeForText(const QString& text) const;
    bool m_placed = false;
};
