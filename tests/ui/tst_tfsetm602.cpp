/*
 * Drives the mail settings dialog TFSetM602 and its directory picker TFSetDir with simulated keys
 * and clicks, and checks three things: what the dialog shows, what reaches the agent's in-memory
 * MailSettings and what is written to the INI file. Each dialog test builds a DialogEngine from
 * INI text and opens the dialog through SettingsMenu with openMail. It then edits the four
 * MaskEdit fields and either presses OK (BitBtn2) or cancels. The picker tests either open
 * TFSetDir from the dialog's browse buttons or construct it directly on a QTemporaryDir tree. List
 * entries are always matched by the full path held in their Qt::UserRole data, not by their shown
 * text.
 */
#include "dialogtesting.h"
#include "ui/bytelineedit.h"
#include "ui/settingsmenu.h"
#include "ui/tfsetdir.h"
#include "ui/tfsetm602.h"

#include <QDir>
#include <QListWidget>
#include <QPushButton>

using namespace sarvik::test;

namespace {
// "tajne" scrambled by hand: each byte xor 0x1F.
const QByteArray Stored =
    "[Set]\r\nPort=%NOPORT%:9600,N,8,1\r\n[M602]\r\nCestaKeKonfiguraciMail602=/srv/m602/"
    "mail.cfg\r\n"
    "Uzivatel=oper\xe1tor\r\nHeslo=k~uqz\r\nCestaKPracovnimuAdresari=/var/spool/m602\r\n";

// Returns null when activation fails, so each caller's QVERIFY(d) stops the test before any field
// is touched.
TFSetM602* openMail(DialogEngine& e)
{
    SettingsMenu::openMailSettings(*e.agent, nullptr);
    TFSetM602* dialog = openedDialog<TFSetM602>();
    return activate(dialog) ? dialog : nullptr;
}

// The picker that the browse button has just opened (an earlier one may await deletion).
TFSetDir* openPicker(TFSetM602* dialog, QPushButton* browse)
{
    press(browse);
    for (TFSetDir* picker : dialog->findChildren<TFSetDir*>())
        if (picker->isVisible())
            return picker;
    // Null when the press opened no visible picker; every caller checks the result with QVERIFY.
    return nullptr;
}

// Looks entries up by the path stored under Qt::UserRole, so callers pass full paths; a null
// result means no entry carries that path, which tests use to check presence.
QListWidgetItem* entryFor(QListWidget* list, const QString& path)
{
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->data(Qt::UserRole).toString() == path)
            return list->item(i);
    return nullptr;
}

void click(QListWidget* list, QListWidgetItem* item, bool twice = false)
{
    // Scrolling first keeps the item inside the viewport, so the centre of visualItemRect is a
    // point the mouse events can actually hit.
    list->scrollToItem(item);
    const QPoint at = list->visualItemRect(item).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    // With twice set, the single click highlights the item before the double click at the same
    // point opens it.
    if (twice)
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}
} // namespace

class TstTFSetM602 : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void opensWithTheSettingsInForce()
    {
        DialogEngine e(Stored);
        TFSetM602* d = openMail(e);
        QVERIFY(d);
        // The two paths and the user name come back as stored; the single byte \xe1 in the file
        // shows as á in the edit.
        QCOMPARE(d->MaskEdit1->text(), QStringLiteral("/srv/m602/mail.cfg"));
        QCOMPARE(d->MaskEdit2->text(), QStringLiteral("/var/spool/m602"));
        QCOMPARE(d->MaskEdit3->text(), QStringLiteral("operátor"));
        // text() holds the plain password derived from the scrambled Heslo value, while
        // displayText() masks it with one asterisk per character, five here.
        QCOMPARE(d->MaskEdit4->text(), QStringLiteral("tajne"));
        QCOMPARE(d->MaskEdit4->displayText(), QStringLiteral("*****"));
        d->reject();
    }

    // Rows come from addCancelRows, each supplying the escape flag fetched below.
    void cancelAfterEditingEveryField_data() { addCancelRows(); }
    void cancelAfterEditingEveryField()
    {
        QFETCH(bool, escape);
        DialogEngine e(Stored);
        // Memory and file are both captured before opening, so the comparisons below catch any
        // write that cancelling should not make.
        const MailSettings before = e.agent->mailSettings();
        const QByteArray file = e.ini();
        TFSetM602* d = openMail(e);
        QVERIFY(d);
        // Every field is changed first, so a cancel that stored any one of them would show in the
        // comparisons below.
        typeInto(d->MaskEdit1, QStringLiteral("/jinde/mail.cfg"));
        typeInto(d->MaskEdit2, QStringLiteral("/jinde"));
        typeInto(d->MaskEdit3, QStringLiteral("jiný"));
        typeInto(d->MaskEdit4, QStringLiteral("jineheslo"));
        cancelDialog(escape, d->MaskEdit4, d->BitBtn1);

        QVERIFY(!d->isVisible());
        QCOMPARE(e.agent->mailSettings(), before);
        QCOMPARE(e.ini(), file);
    }

    // The four keys are written with the values they had: the file stays as it was, the
    // password in its scrambled form; a key that was missing is added with its value.
    void okWithoutEditsWritesTheValuesTheyHad()
    {
        DialogEngine e(Stored);
        const QByteArray file = e.ini();
        TFSetM602* d = openMail(e);
        QVERIFY(d);
        press(d->BitBtn2);
        QCOMPARE(e.ini(), file);

        // Dropping only the configuration path key shows where a missing key lands: appended after
        // the remaining keys, at the end of the [M602] section, which here is the end of the file.
        QByteArray withoutPath = file;
        withoutPath.replace("CestaKeKonfiguraciMail602=/srv/m602/mail.cfg\r\n", "");
        e.writeIni(withoutPath);
        d = openMail(e);
        QVERIFY(d);
        press(d->BitBtn2);
        QCOMPARE(e.ini(), withoutPath + "CestaKeKonfiguraciMail602=/srv/m602/mail.cfg\r\n");
        // Neither of the two writes may have reported an error to the engine.
        QVERIFY(e.errors.isEmpty());
    }

    // Typed values reach memory as typed (the password plain) and the file in their
    // order, the password scrambled.
    void okWritesTypedValuesInOrder()
    {
        // With no [M602] section at the start, the file shows the order the dialog writes in:
        // configuration path, working directory, user, then password, which differs from the order
        // in Stored.
        DialogEngine e("[Set]\r\nPort=%NOPORT%:9600,N,8,1\r\n");
        TFSetM602* d = openMail(e);
        QVERIFY(d);
        typeInto(d->MaskEdit1, QStringLiteral("/srv/m602/mail.cfg"));
        typeInto(d->MaskEdit2, QStringLiteral("/var/spool/m602"));
        typeInto(d->MaskEdit3, QStringLiteral("operátor"));
        typeInto(d->MaskEdit4, QStringLiteral("tajne"));
        press(d->BitBtn2);

        const MailSettings s = e.agent->mailSettings();
        // Memory keeps the user name as 8-bit bytes, with á as \xe1, and the password unscrambled.
        QCOMPARE(s.Uzivatel, QByteArray("oper\xe1tor"));
        QCOMPARE(s.Heslo, QByteArray("tajne"));
        // The %NOPORT% placeholder in the input comes back as e.noPort() in the written file.
        QCOMPARE(e.ini(), QByteArray("[Set]\r\nPort=") + e.noPort().toLocal8Bit() +
                              ":9600,N,8,1\r\n[M602]\r\n"
                              "CestaKeKonfiguraciMail602=/srv/m602/mail.cfg\r\n"
                              "CestaKPracovnimuAdresari=/var/spool/m602\r\n"
                              "Uzivatel=oper\xe1tor\r\nHeslo=k~uqz\r\n");
    }

    // The confirmed password shows again as as many asterisks, and a second OK writes
    // the same scrambled bytes.
    void reopenedPasswordWritesTheSameBytes()
    {
        DialogEngine e(Stored);
        TFSetM602* d = openMail(e);
        QVERIFY(d);
        // Seven characters replace the stored password, so the reopened edit must show seven
        // asterisks.
        typeInto(d->MaskEdit4, QStringLiteral("heslo12"));
        press(d->BitBtn2);
        const QByteArray first = e.ini();
        QVERIFY(first.contains("\r\nHeslo=wzlsp.-\r\n"));

        d = openMail(e);
        QVERIFY(d);
        QCOMPARE(d->MaskEdit4->displayText(), QStringLiteral("*******"));
        press(d->BitBtn2);
        // Unscrambling on reopen and scrambling on OK round-trip exactly: the second write matches
        // the first byte for byte.
        QCOMPARE(e.ini(), first);
    }

    void twentyFirstPasswordCharacterCannotBeTyped()
    {
        DialogEngine e(Stored);
        TFSetM602* d = openMail(e);
        QVERIFY(d);
        // Twenty-one characters are typed and the edit keeps twenty; the user field likewise keeps
        // 100 of 101, and OK then stores exactly these capped values.
        typeInto(d->MaskEdit4, QStringLiteral("abcdefghijklmnopqrstu"));
        QCOMPARE(d->MaskEdit4->text(), QStringLiteral("abcdefghijklmnopqrst"));
        QCOMPARE(d->MaskEdit4->displayText(), QString(20, u'*'));
        typeInto(d->MaskEdit3, QString(101, u'u'));
        QCOMPARE(d->MaskEdit3->text(), QString(100, u'u'));
        press(d->BitBtn2);
        QCOMPARE(e.agent->mailSettings().Heslo, QByteArray("abcdefghijklmnopqrst"));
        QCOMPARE(e.agent->mailSettings().Uzivatel, QByteArray(100, 'u'));
    }

    // Browse: OK puts the highlighted directory's full path into the edit, "Zrušit"
    // keeps the edit's text; the dialog's OK then stores what the edit shows.
    void pickerOkAndCancel()
    {
        DialogEngine e(Stored);
        // The tree lies inside the engine's own directory, so e.dir.path() is an ancestor of a and
        // appears among the entries from / down to the opened directory.
        QDir root(e.dir.path());
        QVERIFY(root.mkpath(QStringLiteral("a/b")) && root.mkpath(QStringLiteral("a/c")));
        const QString a = root.filePath(QStringLiteral("a"));
        TFSetM602* d = openMail(e);
        QVERIFY(d);
        typeInto(d->MaskEdit2, a);

        TFSetDir* picker = openPicker(d, d->BitBtn4);
        QVERIFY(picker);
        QCOMPARE(picker->windowTitle(), QStringLiteral("Výběr adresáře"));
        QListWidget* list = picker->DirectoryListBox1;
        // The picker opens on the directory typed into MaskEdit2 and highlights it.
        QCOMPARE(list->currentItem()->data(Qt::UserRole).toString(), a);
        QVERIFY(entryFor(list, e.dir.path())); // the path down to it
        QVERIFY(entryFor(list, QStringLiteral("/")));
        // A single click highlights a/c, and the picker's OK (BitBtn2) writes that full path into
        // MaskEdit2 and hides the picker.
        click(list, entryFor(list, a + QStringLiteral("/c")));
        press(picker->BitBtn2);
        QVERIFY(!picker->isVisible());
        QCOMPARE(d->MaskEdit2->text(), a + QStringLiteral("/c"));

        // Reopening starts from the new text; highlighting another entry and pressing BitBtn1,
        // Zrušit, leaves the edit unchanged.
        picker = openPicker(d, d->BitBtn4);
        QVERIFY(picker);
        QCOMPARE(picker->DirectoryListBox1->currentItem()->data(Qt::UserRole).toString(),
                 a + QStringLiteral("/c"));
        click(picker->DirectoryListBox1, entryFor(picker->DirectoryListBox1, e.dir.path()));
        press(picker->BitBtn1);
        QCOMPARE(d->MaskEdit2->text(), a + QStringLiteral("/c"));

        // The configuration path's button browses too: a file's path starts at its
        // directory.
        typeInto(d->MaskEdit1, a + QStringLiteral("/mail.cfg"));
        // BitBtn3 browses for MaskEdit1; given a file path, the picker opens on its directory a,
        // and cancelling keeps the file name in the edit.
        picker = openPicker(d, d->BitBtn3);
        QVERIFY(picker);
        QCOMPARE(picker->openedDirectory(), a);
        press(picker->BitBtn1);
        QCOMPARE(d->MaskEdit1->text(), a + QStringLiteral("/mail.cfg"));

        // The dialog's OK stores the picked path both in memory and, as 8-bit bytes, in the file.
        press(d->BitBtn2);
        QCOMPARE(e.agent->mailSettings().CestaKPracovnimuAdresari,
                 (a + QStringLiteral("/c")).toLocal8Bit());
        QVERIFY(e.ini().contains("CestaKPracovnimuAdresari=" + (a + "/c").toLocal8Bit() + "\r\n"));
    }

    // By keyboard: the list has the focus, Tab goes down the window, arrows move the
    // highlight and Enter is OK with the highlighted directory.
    void pickerByKeyboard()
    {
        QTemporaryDir tree;
        QDir root(tree.path());
        QVERIFY(root.mkpath(QStringLiteral("a")) && root.mkpath(QStringLiteral("b")));
        // Built directly, without the mail dialog, on a tree with the two subdirectories a and b.
        TFSetDir picker(tree.path(), nullptr);
        picker.open();
        QVERIFY(activate(&picker));
        // Five Tab steps from the list visit the drive box, OK and Zrušit, then wrap back to the
        // list.
        QCOMPARE(tabChain(&picker, 5), (QStringList{"DirectoryListBox1", "DriveComboBox1",
                                                    "BitBtn2", "BitBtn1", "DirectoryListBox1"}));
        // Down moves the highlight from the opened directory to a, and Return accepts the picker
        // with a as BrowsePath.
        QTest::keyClick(picker.DirectoryListBox1, Qt::Key_Down);
        QTest::keyClick(picker.DirectoryListBox1, Qt::Key_Return);
        QCOMPARE(picker.result(), int(QDialog::Accepted));
        QCOMPARE(picker.BrowsePath(), root.filePath(QStringLiteral("a")));
    }

    // Where the picker starts: the directory named, else its nearest existing parent,
    // else (nothing named) the working directory.
    void pickerStart_data()
    {
        // Relative paths are resolved against the test's tree; empty and blank ones are passed to
        // the picker unchanged.
        QTest::addColumn<QString>("browsePath"); // relative to the temporary tree
        QTest::addColumn<QString>("start");
        QTest::newRow("directory") << "a/b"
                                   << "a/b";
        QTest::newRow("trailing separator") << "a/b/"
                                            << "a/b";
        QTest::newRow("file names its directory") << "a/mail.cfg"
                                                  << "a";
        QTest::newRow("missing, nearest parent") << "a/gone/deeper"
                                                 << "a";
        // The expected "." stands for the working directory, which the test sets to a so that it
        // differs from the tree root.
        QTest::newRow("empty: working directory") << ""
                                                  << ".";
        QTest::newRow("blank: working directory") << "   "
                                                  << ".";
    }
    void pickerStart()
    {
        QFETCH(QString, browsePath);
        QFETCH(QString, start);
        QTemporaryDir tree;
        QDir root(tree.path());
        QVERIFY(root.mkpath(QStringLiteral("a/b")));
        QFile file(root.filePath(QStringLiteral("a/mail.cfg")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QString cwd = QDir::currentPath();
        // The working directory is changed only for the construction and is restored before any
        // QCOMPARE, so a failing comparison cannot leave it changed.
        QVERIFY(QDir::setCurrent(root.filePath(QStringLiteral("a"))));

        const QString named =
            browsePath.trimmed().isEmpty() ? browsePath : root.filePath(browsePath);
        const QString expected = start == QStringLiteral(".") ? root.filePath(QStringLiteral("a"))
                                                              : root.filePath(start);
        // Both openedDirectory and BrowsePath must equal the start right after construction,
        // before any user choice.
        TFSetDir picker(named, nullptr);
        const QString opened = picker.openedDirectory();
        const QString browse = picker.BrowsePath();
        QDir::setCurrent(cwd);
        QCOMPARE(opened, expected);
        QCOMPARE(browse, expected);
    }

    // A double click opens a directory; the drive list holds the mounted file systems
    // with "/" first, and choosing one shows its directories.
    void pickerOpensDirectoriesAndDrives()
    {
        QTemporaryDir tree;
        QDir root(tree.path());
        QVERIFY(root.mkpath(QStringLiteral("a/b")));
        TFSetDir picker(tree.path(), nullptr);
        picker.show();
        QVERIFY(activate(&picker));
        QListWidget* list = picker.DirectoryListBox1;

        // A double click on a opens it: its subdirectory b appears and a itself becomes the
        // highlighted entry.
        click(list, entryFor(list, root.filePath(QStringLiteral("a"))), true);
        QCOMPARE(picker.openedDirectory(), root.filePath(QStringLiteral("a")));
        QVERIFY(entryFor(list, root.filePath(QStringLiteral("a/b"))));
        QCOMPARE(list->currentItem()->data(Qt::UserRole).toString(),
                 root.filePath(QStringLiteral("a")));

        QComboBox* drives = picker.DriveComboBox1;
        QCOMPARE(drives->itemText(0), QStringLiteral("/"));
        drives->setFocus();
        // Alt+Down pops the drive list up; Home and Return then pick its first entry, which the
        // check above shows is /.
        QTest::keyClick(drives, Qt::Key_Down, Qt::AltModifier);
        QTRY_VERIFY(drives->view()->isVisible());
        QTest::keyClick(drives->view(), Qt::Key_Home);
        QTest::keyClick(drives->view(), Qt::Key_Return);
        // The drive change is awaited with QTRY; afterwards / heads the directory list and becomes
        // BrowsePath.
        QTRY_COMPARE(picker.openedDirectory(), QStringLiteral("/"));
        QCOMPARE(list->item(0)->data(Qt::UserRole).toString(), QStringLiteral("/"));
        QCOMPARE(picker.BrowsePath(), QStringLiteral("/"));
    }
};

// QTEST_MAIN creates the application the widget tests need and runs each private slot above as a
// test.
QTEST_MAIN(TstTFSetM602)
#include "tst_tfsetm602.moc"
