/*
 * A directory picker. The list shows the chain from the root down to the open directory, each
 * entry indented by its level with an open-folder icon, then that directory's subdirectories one
 * level deeper with closed-folder icons. A double click on an entry, or choosing a mount root in
 * the combo, calls openDirectory, which rebuilds the whole list, keeps m_open, and sets the combo
 * to the root of the file system holding it. BrowsePath returns the selected entry, or m_open when
 * nothing is selected. startDirectory turns a typed path into the nearest existing directory.
 */
#include "ui/tfsetdir.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QStorageInfo>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {
// Each item holds its absolute path and its depth in the chain, read back by the delegate and by a
// double click.
constexpr int PathRole = Qt::UserRole;
constexpr int LevelRole = Qt::UserRole + 1;
constexpr int IndentPerLevel = 12; // pixels per level of the tree

// Draws each entry, its folder picture included, indented by its level in the tree.
class IndentedEntries : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        QStyleOptionViewItem shifted = option;
        // Only the copy's left edge moves, so the icon and the text both shift right by the
        // indent.
        shifted.rect.setLeft(option.rect.left() + indent(index));
        QStyledItemDelegate::paint(painter, shifted, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The hint is widened by the same indent, so deep entries get their room: level 2 adds 24
        // pixels.
        return QStyledItemDelegate::sizeHint(option, index) + QSize(indent(index), 0);
    }

private:
    static int indent(const QModelIndex& index)
    {
        return index.data(LevelRole).toInt() * IndentPerLevel;
    }
};

// The mounted file systems, "/" first, then by path. A file mounted on its own (as
// containers mount /etc/hosts) is no drive.
QStringList mountedRoots()
{
    QStringList roots;
    // Volumes that are not ready, or whose root is not a directory, are skipped, and a root
    // mounted twice is listed once.
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes())
        if (volume.isValid() && volume.isReady() && QFileInfo(volume.rootPath()).isDir() &&
            !roots.contains(volume.rootPath()))
            roots << volume.rootPath();
    // "/" comes before anything else, and the rest follow in string order: "/home", "/", "/boot"
    // sort to "/", "/boot", "/home".
    std::sort(roots.begin(), roots.end(), [](const QString& a, const QString& b) {
        if ((a == QLatin1String("/")) != (b == QLatin1String("/")))
            return a == QLatin1String("/");
        return a < b;
    });
    // The root appears even when no volume reported it.
    if (!roots.contains(QDir::rootPath()))
        roots.prepend(QDir::rootPath());
    return roots;
}

QListWidgetItem* addEntry(QListWidget& list, const QString& path, const QString& name, int level,
                          const QIcon& icon)
{
    // The list owns the item, which is appended at its end.
    auto* item = new QListWidgetItem(icon, name, &list);
    item->setData(PathRole, path);
    item->setData(LevelRole, level);
    return item;
}
} // namespace

QString TFSetDir::startDirectory(const QString& browsePath)
{
    // A blank or whitespace-only path gives the current working directory.
    if (browsePath.trimmed().isEmpty())
        return QDir::currentPath();
    // A relative path is resolved against the current directory and cleaned: from /opt,
    // "logs/../data/x.txt" becomes /opt/data/x.txt.
    QString path = QDir::cleanPath(QDir::current().absoluteFilePath(browsePath));
    // Walks up one parent at a time until a directory exists: for a file /opt/data/x.txt it
    // returns /opt/data. When the parent equals the path, the walk has reached the top without
    // finding a directory, so it falls back to the current directory.
    for (;;) {
        const QFileInfo info(path);
        if (info.isDir())
            return info.absoluteFilePath();
        const QString parent = info.path();
        if (parent == path)
            return QDir::currentPath();
        path = parent;
    }
}

TFSetDir::TFSetDir(const QString& browsePath, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("FSetDir"));
    setWindowTitle(QStringLiteral("Výběr adresáře"));

    DirectoryListBox1 = new QListWidget(this);
    DirectoryListBox1->setObjectName(QStringLiteral("DirectoryListBox1"));
    DirectoryListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    DirectoryListBox1->setItemDelegate(new IndentedEntries(DirectoryListBox1));
    DriveComboBox1 = new QComboBox(this);
    DriveComboBox1->setObjectName(QStringLiteral("DriveComboBox1"));
    // The combo is filled only once, here.
    DriveComboBox1->addItems(mountedRoots());

    BitBtn2 = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton),
                              QStringLiteral("OK"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setDefault(true);
    BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                              QStringLiteral("Zrušit"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BitBtn2);
    buttons->addWidget(BitBtn1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(DirectoryListBox1);
    layout->addWidget(DriveComboBox1);
    layout->addLayout(buttons);
    setFixedSize(320, 360);
    // Tab goes down the window as the controls were made; arrows and Enter work the list.
    DirectoryListBox1->setFocus();

    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::reject);
    connect(DirectoryListBox1, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { openDirectory(item->data(PathRole).toString()); });
    // activated fires only on a user's choice, so setting the index in showDrive does not re-enter
    // openDirectory.
    connect(DriveComboBox1, &QComboBox::activated, this,
            [this](int index) { openDirectory(DriveComboBox1->itemText(index)); });

    openDirectory(startDirectory(browsePath));
}

QString TFSetDir::BrowsePath() const
{
    const QListWidgetItem* item = DirectoryListBox1->currentItem();
    // A current item that has been deselected counts as no choice.
    if (!item || !item->isSelected())
        return QDir::toNativeSeparators(m_open);
    return QDir::toNativeSeparators(item->data(PathRole).toString());
}

void TFSetDir::openDirectory(const QString& path)
{
    // A directory removed since it was listed opens at its nearest existing parent.
    m_open = startDirectory(path);
    DirectoryListBox1->clear();

    // cdUp builds the chain upward: /opt/agent/logs gives "/", "/opt", "/opt/agent",
    // "/opt/agent/logs".
    QStringList chain; // from the root down to the open directory
    QDir dir(m_open);
    chain.prepend(dir.absolutePath());
    while (dir.cdUp())
        chain.prepend(dir.absolutePath());

    const QIcon openIcon = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closedIcon = style()->standardIcon(QStyle::SP_DirClosedIcon);
    QListWidgetItem* current = nullptr;
    for (int level = 0; level < chain.size(); ++level) {
        const QString& path = chain.at(level);
        // A root is shown as its whole path in native separators; other entries show only their
        // last name.
        const QString name =
            QDir(path).isRoot() ? QDir::toNativeSeparators(path) : QFileInfo(path).fileName();
        current = addEntry(*DirectoryListBox1, path, name, level, openIcon);
    }
    const QStringList children =
        QDir(m_open).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString& child : children)
        addEntry(*DirectoryListBox1, QDir(m_open).filePath(child), child, int(chain.size()),
                 closedIcon);
    // current is the open directory, and with single selection it becomes selected, so BrowsePath
    // returns it until another entry is picked.
    DirectoryListBox1->setCurrentItem(current);
    showDrive(m_open);
}

void TFSetDir::showDrive(const QString& path)
{
    // The mount point holding the path is matched exactly against the combo's roots. With no
    // match, the combo is left as it was.
    const int index = DriveComboBox1->findText(QStorageInfo(path).rootPath());
    if (index >= 0)
        DriveComboBox1->setCurrentIndex(index);
}
