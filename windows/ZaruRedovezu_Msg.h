// TfmMsg: the completion window of a restore. Says what came back whole, lists what did
// not and why, and links to the target folder.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QStringList>

#include <functional>

class QListWidget;
class QPushButton;
class QUrl;
class TShape;
namespace suite {
class TThemeFile;
}

// A hyperlink-style label: underlined, blue, another colour under the mouse; activated
// by a click, or by Space when it has the focus.
class TLinkLabel final : public QLabel {
    Q_OBJECT
public:
    explicit TLinkLabel(QWidget* parent = nullptr);
    // The link's colour, and its colour under the mouse.
    void SetColors(const QColor& normal, const QColor& hover);

signals:
    void clicked();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void SetColor(const QColor& color);
    QColor fNormal, fHover;
};

class TfmMsg final : public QDialog {
    Q_OBJECT
public:
    explicit TfmMsg(QWidget* parent = nullptr);

    // Body, link and bottom strip in the theme's colours.
    void ApplyTheme(const suite::TThemeFile& theme);

    // The files that did not come back whole, one line each; none: the success form.
    void SetNotRestored(const QStringList& lines);

    QLabel* imgOK;
    QLabel* lbRecoveryStatus;
    QListWidget* lbNotRestored;  // hidden when every file came back whole
    TLinkLabel* linkOpenFolder;
    QPushButton* btOK;
    TShape* ShapeBottom;

    QString Folder;  // what the link opens
    // The desktop's file browser; where it cannot open the folder, a message names it.
    std::function<void(const QString&)> FolderOpener;
    std::function<bool(const QUrl&)> UrlOpener;  // the desktop's opener; tests replace it

public slots:
    void btOKClick();
    void linkOpenFolderClick();

protected:
    void showEvent(QShowEvent* event) override;
};
