/*
 * Draws a ring chart with labels, a title strip and tool tips in a widget, on top of plain
 * geometry functions that need no widget. Angles are degrees clockwise from twelve o'clock, except
 * where they are converted for Qt's arcs. SliceArcs turns values into arcs with the same indexes
 * as the slices, and Layout turns the widget size into rectangles and radii. Painting, text
 * placement and hit testing each compute both afresh, so they agree as long as they use the same
 * inputs.
 */
#include "DonutChart.h"

#include <QHelpEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QToolTip>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <numbers>

namespace donut {

// Returns the free percentage to one decimal, or -1 when the sizes make no sense. Ties go to the
// even tenth: 1 of 16 bytes is 62.5 tenths, which becomes 62 and gives 6.2.
double FreeShare(qint64 freeBytes, qint64 totalBytes) {
    if (totalBytes <= 0 || freeBytes < 0) return -1;
    const double tenths = double(freeBytes) / double(totalBytes) * 1000.0;
    // nearbyint follows the current rounding mode, which is to-nearest-even by default.
    const int old = std::fegetround();
    // The rounding mode is state of the whole thread, so the caller's mode is put back right after
    // the one call that needs it.
    std::fesetround(FE_TONEAREST);
    const double rounded = std::nearbyint(tenths) / 10.0;
    std::fesetround(old);
    return rounded;
}

// %g drops trailing zeros, so 50.0 reads "50" and 33.3 stays "33.3".
QString ValueText(double value) {
    return QString::asprintf("%g", value);
}

// Values are weights and need not add up to 100: 1 and 3 give arcs 0 to 90 and 90 to 360. Negative
// values count as zero. Slices without a share keep an arc of zero span so that indexes still
// match; if no value is positive, the result is empty.
std::vector<TSliceArc> SliceArcs(const std::vector<TSlice>& slices) {
    double sum = 0;
    for (const auto& s : slices) sum += std::max(0.0, s.Value);
    std::vector<TSliceArc> arcs;
    if (!(sum > 0)) return arcs;
    double start = 0;
    for (size_t i = 0; i < slices.size(); ++i) {
        TSliceArc arc;
        arc.Start = start;
        // The last arc closes the circle, so rounding never leaves a gap.
        arc.Span = i + 1 == slices.size() ? 360.0 - start : std::max(0.0, slices[i].Value) / sum * 360.0;
        start += arc.Span;
        arcs.push_back(arc);
    }
    return arcs;
}

// Sine goes to x and minus cosine to y, because screen y grows downwards: angle 0 lies straight
// above the center, 90 to its right.
QPointF PointAt(QPointF center, double radius, double angle) {
    const double rad = angle * std::numbers::pi / 180.0;
    return {center.x() + radius * std::sin(rad), center.y() - radius * std::cos(rad)};
}

// The inverse of PointAt, with results from 0 up to but not including 360. A point straight left
// gives -90 from atan2 and so 270.
double AngleOf(QPointF center, QPointF p) {
    double angle = std::atan2(p.x() - center.x(), center.y() - p.y()) * 180.0 / std::numbers::pi;
    if (angle < 0) angle += 360.0;
    // A tiny negative angle plus 360 can round to exactly 360, which no arc would contain; it is
    // the same direction as 0.
    return angle >= 360.0 ? 0.0 : angle;
}

// Returns the slice index, or -1 in the hole, outside the ring or without arcs. An arc includes
// its start but not its end, so a shared edge belongs to the later slice alone.
int HitTest(const std::vector<TSliceArc>& arcs, QPointF center, double innerRadius, double outerRadius, QPointF p) {
    const double distance = std::hypot(p.x() - center.x(), p.y() - center.y());
    if (distance < innerRadius || distance > outerRadius) return -1;
    const double angle = AngleOf(center, p);
    for (size_t i = 0; i < arcs.size(); ++i)
        if (arcs[i].Span > 0 && angle >= arcs[i].Start && angle < arcs[i].Start + arcs[i].Span) return int(i);
    return -1;
}

TLayout Layout(QSizeF size, double pieSize, double titleHeight) {
    TLayout l;
    const double h = std::max(0.0, size.height() - titleHeight);
    l.Plot = QRectF(0, 0, size.width(), h);
    l.Title = QRectF(0, h, size.width(), std::min(titleHeight, size.height()));
    l.Center = l.Plot.center();
    // The pie keeps its designed size unless the widget is too small for it and its labels.
    const double room = std::min(l.Plot.width() - 90, l.Plot.height() - 40) / 2;
    l.Outer = std::max(0.0, std::min(pieSize / 2, room));
    l.Inner = l.Outer * 0.5;
    return l;
}

QPointF LabelAnchor(const TLayout& layout, const TSliceArc& arc, double gap) {
    return PointAt(layout.Center, layout.Outer + gap, arc.Mid());
}

}  // namespace donut

using namespace donut;

// Qt then skips erasing the background, so paintEvent must cover the whole widget. The plot and
// title rectangles together do.
TDonutChart::TDonutChart(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TDonutChart::AddSlice(const TSlice& slice) {
    fSlices.push_back(slice);
    update();
}

void TDonutChart::ClearSlices() {
    fSlices.clear();
    update();
}

void TDonutChart::SetTitle(const QString& title) {
    fTitle = title;
    update();
}

int TDonutChart::SliceAt(QPointF p) const {
    const TLayout l = Layout(size(), PieSize, TitleHeight);
    return HitTest(SliceArcs(fSlices), l.Center, l.Inner, l.Outer, p);
}

bool TDonutChart::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const int i = SliceAt(help->pos());
        if (i >= 0)
            QToolTip::showText(help->globalPos(), fSlices[size_t(i)].Label + ": " + ValueText(fSlices[size_t(i)].Value) + "%", this);
        else
            QToolTip::hideText();
        // Reported as handled even off the ring, so QWidget does not go on to show its own tool
        // tip.
        return true;
    }
    return QWidget::event(e);
}

namespace {

// Qt measures arcs counterclockwise from three o'clock, hence 90 - Start and the negated span. The
// outer arc runs forward and the inner one back, with arcTo adding the line between them.
QPainterPath RingSegment(QPointF c, double outer, double inner, const TSliceArc& arc) {
    const QRectF o(c.x() - outer, c.y() - outer, 2 * outer, 2 * outer);
    const QRectF i(c.x() - inner, c.y() - inner, 2 * inner, 2 * inner);
    QPainterPath path;
    path.arcMoveTo(o, 90.0 - arc.Start);
    path.arcTo(o, 90.0 - arc.Start, -arc.Span);
    path.arcTo(i, 90.0 - arc.Start - arc.Span, arc.Span);
    path.closeSubpath();
    return path;
}

}  // namespace

// Layers go from back to front: background, shadow, slices, sheen, title strip, texts. Changing
// the order would hide one under another.
void TDonutChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const TLayout l = Layout(size(), PieSize, TitleHeight);

    QLinearGradient back(l.Plot.topLeft(), l.Plot.bottomLeft());
    back.setColorAt(0, BackFrom);
    back.setColorAt(1, BackTo);
    p.fillRect(l.Plot, back);

    const auto arcs = SliceArcs(fSlices);
    const QPointF c = l.Center;
    if (Shadow && l.Outer > 0) {
        // Shadow of the ring only, so that the hole shows the background.
        const QPointF sc = c + QPointF(3, 4);
        QRadialGradient shade(sc, l.Outer + 4);
        // Gradient stops are fractions of the radius. With an outer radius of 96 the hole edge
        // sits at 48 / 100 = 0.48; the shade is darkest at 0.8 and fades out at the rim.
        shade.setColorAt(double(l.Inner) / (l.Outer + 4), QColor(0, 0, 0, 0));
        shade.setColorAt(0.8, QColor(0, 0, 0, 55));
        shade.setColorAt(1.0, QColor(0, 0, 0, 0));
        QPainterPath ring;
        ring.addEllipse(sc, l.Outer + 4, l.Outer + 4);
        // The path's default odd-even fill turns the second ellipse into a hole. The other rings
        // here rely on the same rule.
        ring.addEllipse(sc, l.Inner - 2, l.Inner - 2);
        p.setPen(Qt::NoPen);
        p.setBrush(shade);
        p.drawPath(ring);
    }
    if (arcs.empty() && l.Outer > 0) {
        // Nothing to share out: an empty ring says so.
        QPainterPath ring;
        ring.addEllipse(c, l.Outer, l.Outer);
        ring.addEllipse(c, l.Inner, l.Inner);
        p.setPen(QPen(QColor(190, 190, 190), 1));
        p.setBrush(QColor(225, 225, 225));
        p.drawPath(ring);
    }
    for (size_t i = 0; i < arcs.size(); ++i) {
        if (arcs[i].Span <= 0) continue;
        const TSlice& s = fSlices[i];
        QColor from = s.From, to = s.To;
        from.setAlpha(SliceOpacity);
        to.setAlpha(SliceOpacity);
        // The focal point lies up and left of the center, so the To color forms an off-center
        // highlight that blends into From at the rim.
        QRadialGradient fill(c, l.Outer, c - QPointF(l.Outer / 3, l.Outer / 3));
        fill.setColorAt(0, to);
        fill.setColorAt(1, from);
        p.setPen(QPen(QColor(255, 255, 255, 200), 1));
        p.setBrush(fill);
        // A slice that takes the full circle is drawn as two ellipses, since RingSegment would
        // outline a seam where its ends meet.
        if (arcs[i].Span >= 360.0) {
            QPainterPath ring;
            ring.addEllipse(c, l.Outer, l.Outer);
            ring.addEllipse(c, l.Inner, l.Inner);
            p.drawPath(ring);
        } else {
            p.drawPath(RingSegment(c, l.Outer, l.Inner, arcs[i]));
        }
    }
    // The 3-D look: a light sheen over the upper half of the ring.
    if (!arcs.empty()) {
        QRadialGradient sheen(c - QPointF(0, l.Outer * 0.6), l.Outer * 1.2);
        sheen.setColorAt(0, QColor(255, 255, 255, 90));
        sheen.setColorAt(1, QColor(255, 255, 255, 0));
        QPainterPath ring;
        ring.addEllipse(c, l.Outer, l.Outer);
        ring.addEllipse(c, l.Inner, l.Inner);
        p.setPen(Qt::NoPen);
        p.setBrush(sheen);
        p.drawPath(ring);
    }

    QLinearGradient title(l.Title.topLeft(), l.Title.bottomLeft());
    title.setColorAt(0, TitleFrom);
    title.setColorAt(1, TitleTo);
    p.fillRect(l.Title, title);
    for (const TTextPlace& t : TextPlaces()) {
        p.setFont(t.Font);
        p.setPen(t.Color);
        p.drawText(t.Rect, Qt::AlignCenter, t.Text);
    }
}

// Gives two entries, value above label, per slice with a visible arc, then the title. paintEvent
// draws the texts exactly in these rectangles.
std::vector<TDonutChart::TTextPlace> TDonutChart::TextPlaces() const {
    std::vector<TTextPlace> places;
    const TLayout l = Layout(size(), PieSize, TitleHeight);
    const auto arcs = SliceArcs(fSlices);
    QFont valueFont = font();
    valueFont.setBold(true);
    QFont labelFont = font();
    // A font sized in pixels reports a point size of -1; the lower limit of 6 covers that as well
    // as very small fonts.
    labelFont.setPointSizeF(std::max(6.0, font().pointSizeF() - 1));
    const QFontMetricsF vm(valueFont), lm(labelFont);
    for (size_t i = 0; i < arcs.size(); ++i) {
        if (arcs[i].Span <= 0) continue;
        const QString value = ValueText(fSlices[i].Value) + "%";
        const QString label = fSlices[i].Label;
        const double w = std::max(vm.horizontalAdvance(value), lm.horizontalAdvance(label));
        const double h = vm.height() + lm.height();
        const QPointF a = LabelAnchor(l, arcs[i], 8);
        // Texts hang away from the ring on the side their slice lies.
        const double mid = std::fmod(arcs[i].Mid(), 360.0);
        double x = mid < 180 ? a.x() : a.x() - w;
        // Near the top and bottom the text is centered on its anchor. The top needs two tests
        // because angles wrap: 350 is 10 away from 360, though far from 0.
        if (std::abs(mid - 0) < 15 || std::abs(mid - 180) < 15 || std::abs(mid - 360) < 15) x = a.x() - w / 2;
        double y = a.y() - h / 2;
        // std::clamp requires the lower bound not to exceed the upper. For text wider than the
        // plot the inner max makes both 2, so it starts at the left margin.
        x = std::clamp(x, 2.0, std::max(2.0, l.Plot.width() - w - 2));
        y = std::clamp(y, 2.0, std::max(2.0, l.Plot.height() - h - 2));
        places.push_back({QRectF(x, y, w, vm.height()), value, valueFont, ValueColor});
        places.push_back({QRectF(x, y + vm.height(), w, lm.height()), label, labelFont, LabelColor});
    }
    QFont titleFont = font();
    titleFont.setBold(true);
    const QRectF text = l.Title.adjusted(6, 0, -6, 0);
    places.push_back({text, QFontMetrics(titleFont).elidedText(fTitle, Qt::ElideMiddle, int(text.width())), titleFont,
                      TitleColor});
    return places;
}
