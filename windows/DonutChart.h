// The drive map: a donut of used and free space. The geometry (shares, angles,
// label places, hit test) is plain functions so that it is tested without a screen;
// TDonutChart only paints what they give.
#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <vector>

namespace donut {

struct TSlice {
    double Value = 0;  // percent
    QString Label;
    QColor From, To;   // gradient
};

// Angles in degrees, clockwise from twelve o'clock.
struct TSliceArc {
    double Start = 0;
    double Span = 0;
    double Mid() const { return Start + Span / 2; }
};

// The free share in percent, rounded to tenths, an exact half to the even tenth;
// -1 when it cannot be computed (total not positive or free unknown).
double FreeShare(qint64 freeBytes, qint64 totalBytes);
// The value as it is written beside its slice ("%g").
QString ValueText(double value);

// One arc per slice, in order, spans proportional to the values and adding up to 360;
// empty when no value is positive. Negative values count as 0.
std::vector<TSliceArc> SliceArcs(const std::vector<TSlice>& slices);

// The point at distance radius from center in the direction of angle (clockwise from twelve).
QPointF PointAt(QPointF center, double radius, double angle);
// Clockwise angle from twelve o'clock of point p seen from center, in [0, 360).
double AngleOf(QPointF center, QPointF p);
// The slice under p, or -1 when p lies in the hole, outside the ring or no slice exists.
int HitTest(const std::vector<TSliceArc>& arcs, QPointF center, double innerRadius, double outerRadius, QPointF p);

// Where the parts of the chart go in a widget of the given size.
struct TLayout {
    QRectF Plot;       // area above the title strip
    QRectF Title;      // the strip at the bottom
    QPointF Center;
    double Outer = 0;  // radius of the ring
    double Inner = 0;  // radius of the hole
};
TLayout Layout(QSizeF size, double pieSize, double titleHeight);
// Anchor of the value text of an arc: just outside the ring, on the arc's middle.
QPointF LabelAnchor(const TLayout& layout, const TSliceArc& arc, double gap);

}  // namespace donut

class TDonutChart : public QWidget {
    Q_OBJECT
public:
    explicit TDonutChart(QWidget* parent = nullptr);

    void AddSlice(const donut::TSlice& slice);
    void ClearSlices();
    const std::vector<donut::TSlice>& Slices() const { return fSlices; }

    void SetTitle(const QString& title);
    QString Title() const { return fTitle; }

    // The settings of the drive map.
    double PieSize = 140;
    int TitleHeight = 22;
    int SliceOpacity = 200;
    QColor TitleColor{83, 83, 83};
    QColor TitleFrom{255, 204, 0}, TitleTo{255, 153, 0};
    QColor BackFrom{255, 255, 255}, BackTo{234, 234, 234};
    QColor ValueColor{255, 0, 0};
    QColor LabelColor{83, 83, 83};
    bool Shadow = true;

    // The slice under a point of the widget, -1 for none.
    int SliceAt(QPointF p) const;

    // Every text the chart draws: the value and label of each slice, then the title.
    struct TTextPlace {
        QRectF Rect;
        QString Text;
        QFont Font;
        QColor Color;
    };
    std::vector<TTextPlace> TextPlaces() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    std::vector<donut::TSlice> fSlices;
    QString fTitle;
};
