// The frame the windows share: the logo band with its caption, the main menu with the
// suite's common items and their commands, the theme keys every window reads, the brand
// logo, drawn shapes and the list header with a check box.
#pragma once

#include <QBrush>
#include <QColor>
#include <QHeaderView>
#include <QPen>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <utility>

class QAction;
class QLabel;
class QMenuBar;
class QStyleOptionHeader;
class QTableView;

namespace suite {
class TThemeFile;
}

// A filled, outlined rectangle: the backgrounds and frames the theme colours. Sides
// other than all four draw only those edges of the outline.
class TShape : public QWidget {
    Q_OBJECT
public:
    explicit TShape(QWidget* parent = nullptr);
    QBrush Brush{Qt::white};
    QPen Pen{QColor(0, 0, 0)};
    Qt::Edges Sides = Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A check indicator centred in a rectangle, as the item views draw it.
QRect CheckIndicatorRect(const QRect& rect, const QWidget* widget);
void DrawCheck(QPainter* painter, const QRect& rect, bool checked, const QWidget* widget);

// Takes excess pixels of width from the given columns (column, narrowest width), the
// one with the most to spare first, so that they end up alike; none goes below its
// narrowest width.
void NarrowColumns(QTableView* view, int excess, std::initializer_list<std::pair<int, int>> columns);

// A list's header whose section CheckSection carries a check box that checks or clears
// all rows. A click is a press and a release on that section; neither sorts nor selects.
class TCheckHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit TCheckHeader(QWidget* parent = nullptr);
    bool CheckShown = true;
    bool Checked = false;
    int CheckSection = 1;
    QRect CheckRect() const;  // where the box is drawn, in viewport coordinates

signals:
    void CheckClicked();

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    // A caption wider than its section ends in "…" instead of being clipped.
    void initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    bool OnCheckSection(const QMouseEvent* event) const;
};

// The theme keys every window reads, with their defaults.
struct TFrameTheme {
    explicit TFrameTheme(const suite::TThemeFile& theme);
    QColor Wnd;
    QColor WndFont;  // invalid unless the theme names one (dark themes do)
    bool LogoBackShow;
    QString LogoBackPicture;
    bool CaptionBackShow;
    QString CaptionBackPicture;
    QColor CaptionFont;
    QColor CaptionBack;
    QColor Border;
    QColor BottomFill;
};

// Window background and, where the theme names one, its text colour.
void ApplyWindowColours(QWidget* window, const TFrameTheme& theme);
// The bottom strip: the theme's fill, outlined in the border colour.
void ApplyBottomStrip(TShape* strip, const TFrameTheme& theme);

// Where the parts of a logo band lie, in its own coordinates.
struct TLogoBandLayout {
    QSize size;
    QRect back;     // background picture
    QRect logo;     // brand logo, drawn on top
    QRect caption;  // caption band; its picture lies a pixel inside
    QRect title;
    qreal titleScale;  // of the title's point size
};

// The logo group: the background picture, the brand logo, and the caption band with
// the utility's title.
class TLogoBand : public TShape {
    Q_OBJECT
public:
    TLogoBand(QWidget* parent, const TLogoBandLayout& layout);
    void ApplyTheme(const TFrameTheme& theme);

    QLabel* imgLogoBack;
    QLabel* imgQuorvane;
    TShape* ThemeShapeMainCaption;
    QLabel* ThemeImgMainCaption;
    QLabel* albLogoText;
};

// The brand logo of the suite's edition ("logo_qv_ed1".."logo_qv_ed4"); empty for
// an edition without one.
QString EditionLogo();
// Loads picture resname of the resource library dllname into imgobj, as it is; a
// missing library or picture leaves imgobj as it was.
void LoadPNG2Prog(const QString& dllname, const QString& resname, QLabel* imgobj);

// One row of a main menu: a menu of the bar, or an item of the last menu ("-" a separator).
struct TMenuRow {
    const char* name;
    bool isMenu = false;
};
// Builds a window's main menu from its rows. Items the suite shares take their common
// captions here; the error report is shown only where its program is installed. bind
// connects every item to the window's dispatcher.
QMenuBar* BuildMainMenu(QWidget* window, const QString& barName, std::initializer_list<TMenuRow> rows,
                        const std::function<void(QAction*)>& bind);
// The commands every main menu has the same: error report, web site, About.
// False when name is none of them.
bool RunCommonCommand(QWidget* window, const QString& name);
// The suite's error-report program beside this one; empty when it is not installed.
QString ErrorReportProgram();
