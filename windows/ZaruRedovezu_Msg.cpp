/*
 * Shows the closing message of a restore: a picture, a status text, an optional list of what
 * failed, and a link that opens the target folder. The window builds its controls and default
 * openers in the constructor; the caller then fills the texts, the list and Folder before showing
 * it. A click on the link runs through FolderOpener to UrlOpener, and a failed open ends in a
 * message box. The link label reports a click or Space through the same signal and changes only
 * its palette colour under the mouse.
 */
#include "ZaruRedovezu_Msg.h"

#include <QDesktopServices>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "QuorvaneSuite.h"
#include "ThemeFile.h"
#include "WindowFrame.h"

namespace {

constexpr int kClientWidth = 387;
constexpr int kClientHeight = 120;
const QColor kLinkColor(0, 0, 255);
const QColor kLinkHoverColor(0x2e, 0x7b, 0xd6);

// The picture is read from disk at each call. A file that cannot be loaded gives a null pixmap, so
// the label stays empty and nothing fails.
QPixmap Picture(const char* name) {
    return QPixmap(suite::DataFolder() + QStringLiteral("/icons/") + QLatin1String(name));
}

}  // namespace

TLinkLabel::TLinkLabel(QWidget* parent) : QLabel(parent) {
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setTextFormat(Qt::PlainText);
    SetColors(kLinkColor, kLinkHoverColor);
}

void TLinkLabel::SetColors(const QColor& normal, const QColor& hover) {
    fNormal = normal;
    fHover = hover;
    // The theme can change while the mouse rests on the link, so the colour is chosen by where the
    // mouse is now.
    SetColor(underMouse() ? fHover : fNormal);
}

void TLinkLabel::SetColor(const QColor& color) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    setPalette(p);
}

void TLinkLabel::enterEvent(QEnterEvent* event) {
    SetColor(fHover);
    QLabel::enterEvent(event);
}

void TLinkLabel::leaveEvent(QEvent* event) {
    SetColor(fNormal);
    QLabel::leaveEvent(event);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    // The press grabs the mouse, so the release arrives here even when the pointer has left the
    // label. Letting go outside therefore cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
    QLabel::mouseReleaseEvent(event);
}

void TLinkLabel::keyPressEvent(QKeyEvent* event) {
    // Return stays the dialog's: it presses the default button.
    if (event->key() == Qt::Key_Space) {
        emit clicked();
        return;
    }
    QLabel::keyPressEvent(event);
}

TfmMsg::TfmMsg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("fmMsg"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    UrlOpener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    FolderOpener = [this](const QString& folder) {
        // UrlOpener is looked up when the link is used, so replacing that member later also
        // changes what this default does.
        if (UrlOpener(QUrl::fromLocalFile(folder))) return;
        auto* box = new QMessageBox(QMessageBox::Information, windowTitle(),
                                    suite::ReplaceFirst(suite::Lng(QStringLiteral("OpenFolderFailed")), folder),
                                    QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("OpenFolderBox"));
        box->setTextInteractionFlags(Qt::TextSelectableByMouse);  // the path can be copied
        box->setAttribute(Qt::WA_DeleteOnClose);
        // open() returns at once, so the box has to live on the heap and delete itself when
        // closed.
        box->open();
    };

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(12, 12, 12, 8);
    body->setSpacing(12);
    imgOK = new QLabel(this);
    imgOK->setObjectName(QStringLiteral("imgOK"));
    imgOK->setFixedSize(48, 48);
    imgOK->setPixmap(Picture("RestoreOK.png"));
    body->addWidget(imgOK, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    lbRecoveryStatus = new QLabel(this);
    lbRecoveryStatus->setObjectName(QStringLiteral("lbRecoveryStatus"));
    lbRecoveryStatus->setTextFormat(Qt::PlainText);
    lbRecoveryStatus->setWordWrap(true);
    texts->addWidget(lbRecoveryStatus);
    lbNotRestored = new QListWidget(this);
    lbNotRestored->setObjectName(QStringLiteral("lbNotRestored"));
    lbNotRestored->setSelectionMode(QAbstractItemView::NoSelection);
    lbNotRestored->setFocusPolicy(Qt::NoFocus);
    lbNotRestored->setWordWrap(true);
    lbNotRestored->hide();
    texts->addWidget(lbNotRestored, 1);
    linkOpenFolder = new TLinkLabel(this);
    linkOpenFolder->setObjectName(QStringLiteral("linkOpenFolder"));
    texts->addWidget(linkOpenFolder, 0, Qt::AlignLeft);
    texts->addStretch(1);
    body->addLayout(texts, 1);
    root->addLayout(body, 1);

    ShapeBottom = new TShape(this);
    ShapeBottom->setObjectName(QStringLiteral("ShapeBottom"));
    ShapeBottom->Sides = Qt::TopEdge;
    auto* bottom = new QHBoxLayout(ShapeBottom);
    bottom->setContentsMargins(8, 7, 8, 6);
    bottom->addStretch(1);
    btOK = new QPushButton(QStringLiteral("OK"), ShapeBottom);
    btOK->setObjectName(QStringLiteral("btOK"));
    btOK->setDefault(true);
    btOK->setMinimumWidth(90);
    bottom->addWidget(btOK);
    root->addWidget(ShapeBottom);
    // The list, the link and the bottom strip must exist by now, because ApplyTheme writes to all
    // three.
    ApplyTheme(suite::TThemeFile(suite::GetProgParam(QStringLiteral("theme"))));

    connect(btOK, &QPushButton::clicked, this, &TfmMsg::btOKClick);
    connect(linkOpenFolder, &TLinkLabel::clicked, this, &TfmMsg::linkOpenFolderClick);
    setFixedSize(kClientWidth, kClientHeight);
}

void TfmMsg::ApplyTheme(const suite::TThemeFile& theme) {
    const TFrameTheme frame(theme);
    ApplyWindowColours(this, frame);
    ApplyBottomStrip(ShapeBottom, frame);
    if (frame.WndFont.isValid()) {
        // The list of what did not come back reads as part of the body.
        QPalette pal = lbNotRestored->palette();
        pal.setColor(QPalette::Base, frame.Wnd);
        pal.setColor(QPalette::Text, frame.WndFont);
        lbNotRestored->setPalette(pal);
    }
    const QString link = theme.Text(QStringLiteral("LinkFontColor"), QString());
    if (!link.trimmed().isEmpty()) {
        const QColor normal = suite::ReadRBG(link);
        // Without a valid body font colour in the theme, the link keeps its normal colour under
        // the mouse.
        linkOpenFolder->SetColors(normal, frame.WndFont.isValid() ? frame.WndFont : normal);
    }
}

void TfmMsg::SetNotRestored(const QStringList& lines) {
    lbNotRestored->clear();
    lbNotRestored->addItems(lines);
    lbNotRestored->setVisible(!lines.isEmpty());
    imgOK->setPixmap(Picture(lines.isEmpty() ? "RestoreOK.png" : "RestoreWarning.png"));
    // Room for a few lines of the list; longer lists scroll.
    const int rows = int(std::min<qsizetype>(lines.size(), 6));
    // Three lines give 507 by 220 (120 + 40 + 3 * 20). From six lines on the height stays 280. An
    // empty list returns the window to 387 by 120, so the method can be called again.
    setFixedSize(kClientWidth + (lines.isEmpty() ? 0 : 120), kClientHeight + (lines.isEmpty() ? 0 : 40 + rows * 20));
}

void TfmMsg::btOKClick() { accept(); }

void TfmMsg::linkOpenFolderClick() {
    if (FolderOpener && !Folder.isEmpty()) FolderOpener(Folder);
}

void TfmMsg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // With the focus on OK, Space closes the window; on the link it would open the folder.
    btOK->setFocus();
    // Both centres are points, so their difference is the top left corner. On a free area of 1920
    // by 1040 at the origin, a window of 387 by 120 goes to (959 - 193, 519 - 59) = (766, 460).
    if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
}
