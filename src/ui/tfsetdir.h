#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QListWidget;
class QListWidgetItem;
class QPushButton;

// The directory picker of the mail settings: the directories on the path to the open
// directory and its subdirectories, with a list of the mounted file systems ("/" first)
// standing for the drives. A double click opens a directory; OK gives the full path of
// the highlighted one, "Zrušit" gives nothing.
class TFSetDir : public QDialog
{
    Q_OBJECT
public:
    // Starts at the directory browsePath names; when it names none (a file, a path that
    // no longer exists), at its nearest existing parent; an empty or unusable text
    // starts at the working directory.
    TFSetDir(const QString& browsePath, QWidget* parent);

    // The full path of the highlighted directory (the open one when none is highlighted).
    QString BrowsePath() const;
    QString openedDirectory() const { return m_open; }

    static QString startDirectory(const QString& browsePath);

    QListWidget* DirectoryListBox1 = nullptr;
    QComboBox* DriveComboBox1 = nullptr;
    QPushButton* BitBtn2 = nullptr; // OK
    QPushButton* BitBtn1 = nullptr; // Zrušit

private:
    void openDirectory(const QString& path);
    void showDrive(const QString& path);

    QString m_open;
};
