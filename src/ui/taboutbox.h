#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

// The About box: created hidden at start-up, right after the main window, and shown
// again by each use of "&O aplikaci...". It names the program, its version and the
// configuration file in use, and does nothing beyond closing.
class TAboutBox : public QDialog
{
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* parent = nullptr);

    // The configuration file the agent runs with, shown under the maker (hidden until set).
    void showConfigFile(const QString& path);

    QLabel* Image2 = nullptr; // the logo, 75 x 47
    QFrame* Panel1 = nullptr;
    QLabel* Label3 = nullptr;       // "Sarvik Agent", bold navy
    QLabel* Label1 = nullptr;       // the version
    QLabel* Label2 = nullptr;       // the maker
    QLabel* Label4 = nullptr;       // "Nastavení: " and the configuration file
    QLabel* Image1 = nullptr;       // the icon, 32 x 32
    QPushButton* BitBtn1 = nullptr; // "Zrušit"
};
