/*
 * Draws and wires the parts that windows have in common. A window reads its theme into a
 * TFrameTheme and hands it to the Apply functions, which set palettes, pens and brushes; TShape
 * and TLogoBand paint from those plain fields, so a change to them needs an update() to show.
 * BuildMainMenu creates a menu from rows and passes its items to the caller's bind, and
 * RunCommonCommand later recognises the shared commands by the same row names. The check box
 * helpers and TCheckHeader share one rectangle calculation, which keeps the drawn box and the
 * reported one in the same place.
 */
#include "WindowFrame.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionHeader>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QUrl>

#include <algorithm>

#include "QuorvaneSuite.h"
#include "ThemeFile.h"

namespace {

void SetTextColor(QWidget* w, const QColor& color) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, color);
    w->setPalette(pal);
}

void SetPicture(QLabel* target, const QString& path) {
    // An empty path or a file that does not load leaves the label's present picture in place.
    QPixmap pix;
    if (!path.isEmpty() && pix.load(path)) target->setPixmap(pix);
}

// The items whose captions come from the suite's common texts.
const struct {
    const char* name;
    // The key is looked up in the common texts, while the name is matched against the menu row and
    // ends up as the item's object name.
    const char* key;
} kCommonItems[] = {
    {"mmMainFile", "File"},   {"mmFoundAnError", "ErrorReport"}, {"mmExit", "Exit"},
    {"mmSelected", "Selected"}, {"mmMainHelp", "Help"},           {"mmOpenHelp", "OpenHelp"},
    {"mmQuickHelp", "QuickHelp"}, {"mmWebSite", "WebSite"},      {"mmAbout", "About"},
};

}  // namespace

// ---------------------------------------------------------------- shapes

TShape::TShape(QWidget* parent) : QWidget(parent) {}

void TShape::paintEvent(QPaintEvent*) {
    QPainter p(this);
    constexpr Qt::Edges all = Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge;
    if (Sides == all || Pen.style() == Qt::NoPen) {
        p.setBrush(Brush);
        p.setPen(Pen);
        // A one-pixel outline drawn by drawRect reaches one pixel past the rectangle's width and
        // height, so a 256 pixel wide shape passes 255. Without a pen the fill covers just the
        // rectangle and nothing is taken off.
        const int w = Pen.style() == Qt::NoPen ? 0 : 1;
        p.drawRect(rect().adjusted(0, 0, -w, -w));
        return;
    }
    p.fillRect(rect(), Brush);
    p.setPen(Pen);
    // The single edges are drawn as lines on the outermost pixels, over a fill that has already
    // covered the whole widget.
    const QRect r = rect().adjusted(0, 0, -1, -1);
    if (Sides & Qt::TopEdge) p.drawLine(r.topLeft(), r.topRight());
    if (Sides & Qt::BottomEdge) p.drawLine(r.bottomLeft(), r.bottomRight());
    if (Sides & Qt::LeftEdge) p.drawLine(r.topLeft(), r.bottomLeft());
    if (Sides & Qt::RightEdge) p.drawLine(r.topRight(), r.bottomRight());
}

// ---------------------------------------------------------------- check boxes

QRect CheckIndicatorRect(const QRect& rect, const QWidget* widget) {
    QStyleOptionViewItem opt;
    opt.initFrom(widget);
    const QStyle* style = widget->style();
    const int w = style->pixelMetric(QStyle::PM_IndicatorWidth, &opt, widget);
    const int h = style->pixelMetric(QStyle::PM_IndicatorHeight, &opt, widget);
    // Integer halves centre the box: an indicator of 13 by 13 in a cell of 24 by 22 starts 5
    // pixels in and 4 down.
    return QRect(rect.x() + (rect.width() - w) / 2, rect.y() + (rect.height() - h) / 2, w, h);
}

void DrawCheck(QPainter* painter, const QRect& rect, bool checked, const QWidget* widget) {
    QStyleOptionViewItem opt;
    opt.initFrom(widget);
    opt.rect = CheckIndicatorRect(rect, widget);
    // initFrom copies the widget's own state. Focus is taken out and Enabled put in, so that
    // neither a focused nor a disabled list changes the state the box is drawn with.
    opt.state = (opt.state & ~QStyle::State_HasFocus) | QStyle::State_Enabled |
                (checked ? QStyle::State_On : QStyle::State_Off);
    widget->style()->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &opt, painter, widget);
}

void NarrowColumns(QTableView* view, int excess, std::initializer_list<std::pair<int, int>> columns) {
    // Each round cuts the column with the most to spare down to the level of the runner-up. With
    // spares of 50 and 20 and an excess of 40, the first cut is 30, leaving 20 and 20; after that
    // the two tie and lose a pixel in turn, ending at 15 each. The lower limit of 1 keeps the loop
    // moving during such ties.
    while (excess > 0) {
        int best = -1, spare = 0, next = 0;
        for (const auto& [column, narrowest] : columns) {
            const int s = view->columnWidth(column) - narrowest;
            if (s > spare) {
                next = spare;
                spare = s;
                best = column;
            } else if (s > next) {
                next = s;
            }
        }
        // No column has room left, so the rest of the excess stays; the caller has to compare
        // widths to learn how much was taken.
        if (best < 0) return;
        const int cut = std::min({excess, spare, std::max(1, spare - next)});
        view->setColumnWidth(best, view->columnWidth(best) - cut);
        excess -= cut;
    }
}

TCheckHeader::TCheckHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    // A QHeaderView made by hand does not report section clicks until it is told to, unlike the
    // header a table creates for itself.
    setSectionsClickable(true);
}

QRect TCheckHeader::CheckRect() const {
    // The viewport position follows scrolling and moved sections, so the result holds only until
    // the header next changes.
    return CheckIndicatorRect(QRect(sectionViewportPosition(CheckSection), 0, sectionSize(CheckSection), height()), this);
}

void TCheckHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    // Saved and restored so that pens, fonts or clipping left by the base class do not affect the
    // check box drawn after it.
    painter->save();
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
    if (logicalIndex == CheckSection && CheckShown) DrawCheck(painter, rect, Checked, this);
}

void TCheckHeader::initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const {
    QHeaderView::initStyleOptionForIndex(option, logicalIndex);
    const int margin = style()->pixelMetric(QStyle::PM_HeaderMargin, option, this);
    // The text may use the section less a margin on both sides: 60 pixels with a margin of 4
    // leaves 52. A section too narrow for its margins keeps its text as it is.
    const int room = sectionSize(logicalIndex) - 2 * margin;
    if (room > 0 && option->fontMetrics.horizontalAdvance(option->text) > room)
        option->text = option->fontMetrics.elidedText(option->text, Qt::ElideRight, room);
}

bool TCheckHeader::OnCheckSection(const QMouseEvent* event) const {
    return logicalIndexAt(event->position().toPoint()) == CheckSection;
}

void TCheckHeader::mousePressEvent(QMouseEvent* event) {
    // The base class does not see a press on the check section, so it starts no selection, sorting
    // or resizing from there.
    if (OnCheckSection(event)) return;
    QHeaderView::mousePressEvent(event);
}

void TCheckHeader::mouseReleaseEvent(QMouseEvent* event) {
    if (!OnCheckSection(event)) {
        QHeaderView::mouseReleaseEvent(event);
        return;
    }
    if (CheckShown && event->button() == Qt::LeftButton) {
        // The state changes before the signal goes out, because the receiver reads Checked to
        // learn what to set the rows to.
        Checked = !Checked;
        viewport()->update();
        emit CheckClicked();
    }
}

void TCheckHeader::mouseDoubleClickEvent(QMouseEvent* event) {
    // Only the base class's reaction is held back here. Qt still sends a release after the second
    // press, so a double click toggles the box twice.
    if (OnCheckSection(event)) return;
    QHeaderView::mouseDoubleClickEvent(event);
}

// ---------------------------------------------------------------- theme

TFrameTheme::TFrameTheme(const suite::TThemeFile& theme)
    : Wnd(theme.Color(QStringLiteral("WndColor"), "240,240,240")),
      LogoBackShow(theme.Bool(QStringLiteral("LogoBackImageShow"), true)),
      LogoBackPicture(theme.Picture(QStringLiteral("LogoBackImagePath"))),
      CaptionBackShow(theme.Bool(QStringLiteral("UtilCaptionBackImageShow"), true)),
      CaptionBackPicture(theme.Picture(QStringLiteral("UtilCaptionBackImagePath"))),
      CaptionFont(theme.Color(QStringLiteral("UtilCaptionFontColor"), "53,65,79")),
      CaptionBack(theme.Color(QStringLiteral("UtilCaptionBackgroundColor"), "243,243,243")),
      Border(theme.Color(QStringLiteral("UtilCaptionBorderColor"), "210,220,227")),
      BottomFill(theme.Color(QStringLiteral("BorderBottomColor"), "243,245,248")) {
    const QString font = theme.Text(QStringLiteral("WndFontColor"), QString());
    // A missing or blank key leaves WndFont invalid, which ApplyWindowColours takes as the sign to
    // keep the desktop's text colour.
    if (!font.trimmed().isEmpty()) WndFont = suite::ReadRBG(font);
}

void ApplyWindowColours(QWidget* window, const TFrameTheme& theme) {
    QPalette pal = window->palette();
    pal.setColor(QPalette::Window, theme.Wnd);
    if (theme.WndFont.isValid()) pal.setColor(QPalette::WindowText, theme.WndFont);
    window->setPalette(pal);
    window->setAutoFillBackground(true);
    // The menu bar draws on the window's colour but writes in the button text colour.
    if (!theme.WndFont.isValid()) return;
    // The bars are found among the window's children, so the menu has to be built before the theme
    // is applied.
    for (QMenuBar* bar : window->findChildren<QMenuBar*>()) {
        QPalette p = bar->palette();
        p.setColor(QPalette::ButtonText, theme.WndFont);
        p.setColor(QPalette::WindowText, theme.WndFont);
        bar->setPalette(p);
    }
}

void ApplyBottomStrip(TShape* strip, const TFrameTheme& theme) {
    strip->Brush = QBrush(theme.BottomFill);
    // Changing just the colour keeps the line style and width that the strip already has.
    strip->Pen.setColor(theme.Border);
    strip->update();
}

// ---------------------------------------------------------------- logo band

TLogoBand::TLogoBand(QWidget* parent, const TLogoBandLayout& layout) : TShape(parent) {
    setObjectName(QStringLiteral("agbLogo"));
    setFixedSize(layout.size);
    auto label = [this](const char* name, const QRect& place) {
        auto* l = new QLabel(this);
        l->setObjectName(QLatin1String(name));
        l->setGeometry(place);
        return l;
    };
    // Siblings created later lie on top, so this order is the stacking order: background, logo,
    // caption band, its picture, and the title above them all.
    imgLogoBack = label("imgLogoBack", layout.back);
    imgLogoBack->setScaledContents(true);
    imgQuorvane = label("imgQuorvane", layout.logo);
    imgQuorvane->setAlignment(Qt::AlignCenter);
    ThemeShapeMainCaption = new TShape(this);
    ThemeShapeMainCaption->setObjectName(QStringLiteral("ThemeShapeMainCaption"));
    ThemeShapeMainCaption->setGeometry(layout.caption);
    // One pixel smaller on each side, so the band's outline stays visible: a caption at 0,70 of
    // 256 by 34 gets a picture at 1,71 of 254 by 32.
    ThemeImgMainCaption = label("ThemeImgMainCaption", layout.caption.adjusted(1, 1, -1, -1));
    ThemeImgMainCaption->setScaledContents(true);
    albLogoText = label("albLogoText", layout.title);
    albLogoText->setAlignment(Qt::AlignCenter);
    QFont f = albLogoText->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * layout.titleScale);
    albLogoText->setFont(f);
}

void TLogoBand::ApplyTheme(const TFrameTheme& theme) {
    imgLogoBack->setVisible(theme.LogoBackShow);
    SetPicture(imgLogoBack, theme.LogoBackPicture);
    // With the picture hidden, the caption band's own fill, set below, is what shows behind the
    // title.
    ThemeImgMainCaption->setVisible(theme.CaptionBackShow);
    SetPicture(ThemeImgMainCaption, theme.CaptionBackPicture);
    SetTextColor(albLogoText, theme.CaptionFont);
    ThemeShapeMainCaption->Brush = QBrush(theme.CaptionBack);
    ThemeShapeMainCaption->Pen.setColor(theme.Border);
    Pen.setColor(theme.Border);
    ThemeShapeMainCaption->update();
    update();
}

QString EditionLogo() {
    const int edition = suite::GetQVVerInfo(1);
    // An edition outside 1 to 4 gives an empty name, on which LoadPNG2Prog returns without
    // touching the label.
    return edition >= 1 && edition <= 4 ? QStringLiteral("logo_qv_ed%1").arg(edition) : QString();
}

void LoadPNG2Prog(const QString& dllname, const QString& resname, QLabel* imgobj) {
    // The library is loaded last in this test, so a null label or an empty name costs no loading,
    // and it has to be loaded before the resource path below can be found.
    if (!imgobj || resname.isEmpty() || !suite::LoadResourceLibrary(dllname)) return;
    const QPixmap picture(QStringLiteral(":/") + dllname + QLatin1Char('/') + resname);
    if (!picture.isNull()) imgobj->setPixmap(picture);
}

// ---------------------------------------------------------------- menus

QMenuBar* BuildMainMenu(QWidget* window, const QString& barName, std::initializer_list<TMenuRow> rows,
                        const std::function<void(QAction*)>& bind) {
    auto* bar = new QMenuBar(window);
    bar->setObjectName(barName);
    auto common = [](const char* name) {
        for (const auto& item : kCommonItems)
            if (qstrcmp(item.name, name) == 0) return suite::LngCommon(QLatin1String(item.key));
        // A name outside the table gets an empty caption, which the window has to fill in itself,
        // as for its own commands.
        return QString();
    };
    // Stays null until the first menu row, so the rows must begin with a menu: items and
    // separators are added to the last one.
    QMenu* menu = nullptr;
    for (const TMenuRow& row : rows) {
        if (row.isMenu) {
            menu = bar->addMenu(common(row.name));
            menu->setObjectName(QLatin1String(row.name));
        } else if (qstrcmp(row.name, "-") == 0) {
            menu->addSeparator();
        } else {
            QAction* a = menu->addAction(common(row.name));
            a->setObjectName(QLatin1String(row.name));
            // Without the suite's error-report program the item would do nothing.
            if (qstrcmp(row.name, "mmFoundAnError") == 0) a->setVisible(!ErrorReportProgram().isEmpty());
            if (qstrcmp(row.name, "mmOpenHelp") == 0) {
                a->setShortcut(QKeySequence(Qt::Key_F1));
                a->setShortcutContext(Qt::WindowShortcut);
            }
            // Called after the name is set, so bind can already read it. Separators and the menus
            // themselves are not passed.
            bind(a);
        }
    }
    return bar;
}

QString ErrorReportProgram() {
    const QString path = suite::ProgramFolder() + QStringLiteral("qvfeedback");
    // Looked up anew on each call: once when the menu is built and again when the command runs, as
    // the file may have gone in between.
    return QFileInfo::exists(path) ? path : QString();
}

bool RunCommonCommand(QWidget* window, const QString& name) {
    if (name == QLatin1String("mmFoundAnError")) {
        const QString program = ErrorReportProgram();
        if (!program.isEmpty()) QDesktopServices::openUrl(QUrl::fromLocalFile(program));
        // True means that the name was recognised, not that something was opened; a missing
        // program or web address also ends here quietly.
        return true;
    }
    if (name == QLatin1String("mmWebSite")) {
        const QString address = suite::GetProgParam(QStringLiteral("webindex"));
        if (!address.isEmpty()) QDesktopServices::openUrl(QUrl(address));
        return true;
    }
    if (name == QLatin1String("mmAbout")) {
        suite::CreateTheForm(window->windowTitle(), QCoreApplication::applicationFilePath(), QString(), window);
        return true;
    }
    return false;
}
