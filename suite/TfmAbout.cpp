/*
 * Builds the About dialog once, in its constructor, as a single column of labels above an OK
 * button. Texts, edition and web address are read from the suite library at that moment, so later
 * setting changes do not reach an open window. The widgets are children of the dialog, which
 * deletes them; the member pointers only give access. Logo, extra text and link are hidden when
 * they have no content.
 */
#include "TfmAbout.h"

#include "QuorvaneSuite.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace suite {

TfmAbout::TfmAbout(const QString& caption, const QString& programPath, const QString& text, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("TfmAbout"));
    setWindowTitle(LngCommon(QStringLiteral("About")) + QStringLiteral(" \u2013 ") + caption);

    auto* layout = new QVBoxLayout(this);
    // The dialog follows the size its layout asks for and cannot be resized by the user; hidden
    // labels take no room in it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->setContentsMargins(20, 20, 20, 14);
    layout->setSpacing(8);

    imgQuorvane = new QLabel(this);
    imgQuorvane->setObjectName(QStringLiteral("imgQuorvane"));
    const int edition = GetQVVerInfo(1);
    // The library must be registered before the pixmap is opened, as the ":/qvbrand/" path exists
    // only from then on. Edition 3 looks for ":/qvbrand/logo_qv_ed3"; a missing picture leaves the
    // label without a pixmap, and it is hidden below.
    if (LoadBrandResources() && edition >= 1 && edition <= 4) {
        const QPixmap logo(QStringLiteral(":/qvbrand/logo_qv_ed%1").arg(edition));
        if (!logo.isNull())
            imgQuorvane->setPixmap(logo);
    }
    imgQuorvane->setVisible(!imgQuorvane->pixmap().isNull());
    layout->addWidget(imgQuorvane, 0, Qt::AlignLeft);

    lbCaption = new QLabel(caption, this);
    lbCaption->setObjectName(QStringLiteral("lbCaption"));
    QFont big = lbCaption->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.25);
    lbCaption->setFont(big);
    layout->addWidget(lbCaption);

    lbVersion = new QLabel(LngCommon(QStringLiteral("Version")) + QLatin1Char(' ') + QStringLiteral(ZR_VERSION)
                               + QStringLiteral(" \u00b7 ") + LngCommon(QStringLiteral("Edition")) + QLatin1Char(' ')
                               + GetCapInfo(edition, 2),
                           this);
    lbVersion->setObjectName(QStringLiteral("lbVersion"));
    layout->addWidget(lbVersion);

    lbProgram = new QLabel(LngCommon(QStringLiteral("ProgramFile")) + QLatin1Char(' ') + programPath, this);
    lbProgram->setObjectName(QStringLiteral("lbProgram"));
    lbProgram->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Plain text keeps a path containing "<" or "&" from being read as markup.
    lbProgram->setTextFormat(Qt::PlainText);
    layout->addWidget(lbProgram);

    lbText = new QLabel(text, this);
    lbText->setObjectName(QStringLiteral("lbText"));
    lbText->setWordWrap(true);
    lbText->setVisible(!text.isEmpty());
    layout->addWidget(lbText);

    const QString web = GetProgParam(QStringLiteral("webindex"));
    linkWebSite = new QLabel(this);
    linkWebSite->setObjectName(QStringLiteral("linkWebSite"));
    linkWebSite->setTextFormat(Qt::RichText);
    // Both values are escaped because the label parses HTML. Passing them in one arg() call fills
    // both markers together, so a "%2F" inside the address is not mistaken for the second marker.
    linkWebSite->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(web.toHtmlEscaped(), LngCommon(QStringLiteral("WebSite")).toHtmlEscaped()));
    linkWebSite->setOpenExternalLinks(true);
    linkWebSite->setVisible(!web.isEmpty());
    layout->addWidget(linkWebSite);

    auto* copyright = new QLabel(LngCommon(QStringLiteral("Copyright")), this);
    copyright->setObjectName(QStringLiteral("lbCopyright"));
    layout->addWidget(copyright);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addSpacing(4);
    layout->addWidget(line);

    auto* buttons = new QDialogButtonBox(this);
    // The accept role makes the button box emit accepted(), which is connected to accept() and
    // ends exec().
    btOK = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    btOK->setObjectName(QStringLiteral("btOK"));
    btOK->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);

    setMinimumWidth(380);
}

}  // namespace suite
