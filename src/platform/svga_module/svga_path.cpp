/*
 * Turns SVG path text into QPainterPath calls in a single pass. A scanner cuts the text into
 * command letters, numbers and arc flags, and the parser's loop runs one command per turn,
 * carrying the current point, the subpath start and the last control point from turn to turn.
 * Relative coordinates are made absolute before they reach the path, and elliptical arcs are first
 * split into cubic curves. The first malformed piece ends the parse.
 */
#include "platform/svga_module/svga_path.h"

#include <QtMath>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

// A cursor over the bytes that moves only forward. A failed read may still have skipped
// separators, but it leaves the cursor before the text that did not match.
class PathScanner {
public:
    explicit PathScanner(const QByteArray& data)
        : m_data(data) {}

    void skipSeparators() {
        while (m_at < m_data.size()) {
            const char c = m_data[m_at];
            if (c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
                ++m_at;
            } else {
                break;
            }
        }
    }
    bool atEnd() {
        skipSeparators();
        return m_at >= m_data.size();
    }
    // Neither peek nor take checks the bounds, so atEnd must have returned false just before; that
    // call also leaves the cursor on a character that is not a separator.
    char peek() const { return m_data[m_at]; }
    char take() { return m_data[m_at++]; }
    // One SVG number: sign, digits, fraction, exponent. "1.5.5" is 1.5 then .5, as the grammar says.
    bool number(double& out) {
        skipSeparators();
        const qsizetype start = m_at;
        qsizetype i = m_at;
        const qsizetype n = m_data.size();
        if (i < n && (m_data[i] == '-' || m_data[i] == '+')) {
            ++i;
        }
        bool digits = false;
        while (i < n && m_data[i] >= '0' && m_data[i] <= '9') {
            ++i;
            digits = true;
        }
        if (i < n && m_data[i] == '.') {
            ++i;
            while (i < n && m_data[i] >= '0' && m_data[i] <= '9') {
                ++i;
                digits = true;
            }
        }
        // At least one digit is needed on either side of the point: "5." and ".5" are numbers,
        // while "-" and "." are not.
        if (!digits) {
            return false;
        }
        // The exponent belongs to the number only when a digit follows it. In "3e" the number is 3
        // and the "e" stays behind to be read as a command letter.
        if (i < n && (m_data[i] == 'e' || m_data[i] == 'E')) {
            qsizetype j = i + 1;
            if (j < n && (m_data[j] == '-' || m_data[j] == '+')) {
                ++j;
            }
            if (j < n && m_data[j] >= '0' && m_data[j] <= '9') {
                while (j < n && m_data[j] >= '0' && m_data[j] <= '9') {
                    ++j;
                }
                i = j;
            }
        }
        // strtod needs a terminated text, and the copy also holds it to the characters scanned
        // above: from "0x10" it sees just "0", not a hexadecimal number.
        const std::string text(m_data.constData() + start, size_t(i - start));
        out = std::strtod(text.c_str(), nullptr);
        // A value such as 1e999 overflows to infinity and is refused here, before it can enter the
        // path.
        if (!std::isfinite(out)) {
            return false;
        }
        m_at = i;
        return true;
    }

    // An arc's flag: a single 0 or 1, which may touch the next number.
    bool flag(bool& out) {
        // number() cannot stand in for this: in "0110" the two flags are 0 and 1 and the next
        // number is 10, where number() would take all four digits at once.
        skipSeparators();
        if (m_at < m_data.size() && (m_data[m_at] == '0' || m_data[m_at] == '1')) {
            out = m_data[m_at++] == '1';
            return true;
        }
        return false;
    }

private:
    // Held by reference, so the bytes must outlive the scanner.
    const QByteArray& m_data;
    qsizetype m_at = 0;
};

// The elliptical arc from `from` to `to` as cubic curves (the endpoint-to-centre conversion of SVG).
void arcTo(QPainterPath& path, QPointF from, double rx, double ry, double degrees, bool large, bool sweep,
           QPointF to) {
    if (from == to) {
        return;
    }
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    if (rx == 0 || ry == 0) {
        path.lineTo(to);
        return;
    }
    const double phi = qDegreesToRadians(degrees);
    const double cosPhi = std::cos(phi);
    const double sinPhi = std::sin(phi);
    const double dx = (from.x() - to.x()) / 2;
    const double dy = (from.y() - to.y()) / 2;
    // Half the chord, turned into the ellipse's own axes; the centre is found in this frame and
    // turned back afterwards.
    const double x1 = cosPhi * dx + sinPhi * dy;
    const double y1 = -sinPhi * dx + cosPhi * dy;
    const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    // Radii too small to span the two points are enlarged until they just do. From (0,0) to (10,0)
    // with both radii 1, x1 is -5 and lambda is 25, so the radii become 5 and the arc is a half
    // circle.
    if (lambda > 1) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
    }
    const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // After such scaling num is about zero and rounding can push it below, which would make the
    // root NaN; den is zero when the chord has no length.
    double coef = den == 0 ? 0 : std::sqrt(std::max(0.0, num / den));
    // Two ellipses with these radii pass through both points. The sign picks the centre that fits
    // the pair of flags.
    if (large == sweep) {
        coef = -coef;
    }
    const double cx1 = coef * rx * y1 / ry;
    const double cy1 = -coef * ry * x1 / rx;
    const double cx = cosPhi * cx1 - sinPhi * cy1 + (from.x() + to.x()) / 2;
    const double cy = sinPhi * cx1 + cosPhi * cy1 + (from.y() + to.y()) / 2;

    const auto angle = [](double ux, double uy, double vx, double vy) {
        return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    };
    const double theta1 = angle(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
    double delta = angle((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
    // atan2 gives the turn between -pi and pi; a full turn is added or taken away when its
    // direction disagrees with the sweep flag.
    if (!sweep && delta > 0) {
        delta -= 2 * M_PI;
    } else if (sweep && delta < 0) {
        delta += 2 * M_PI;
    }
    // At most a quarter turn per curve keeps the approximation close.
    const int segments = std::max(1, int(std::ceil(std::fabs(delta) / (M_PI / 2) - 1e-9)));
    const double step = delta / segments;
    // The length of a control arm as a fraction of the radius. A half circle is split into two
    // quarter turns, for which k is about 0.5523.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    double t = theta1;
    for (int i = 0; i < segments; ++i) {
        const double c1 = std::cos(t);
        const double s1 = std::sin(t);
        const double c2 = std::cos(t + step);
        const double s2 = std::sin(t + step);
        const auto map = [&](double ex, double ey) {
            return QPointF(cx + rx * ex * cosPhi - ry * ey * sinPhi,
                           cy + rx * ex * sinPhi + ry * ey * cosPhi);
        };
        // The last curve ends on the given point itself, so rounding in the angles leaves no gap
        // before the next command.
        const QPointF end = i == segments - 1 ? to : map(c2, s2);
        path.cubicTo(map(c1 - k * s1, s1 + k * c1), map(c2 + k * s2, s2 - k * c2), end);
        t += step;
    }
}

} // namespace

// Draws into `path` as it reads, so after a false return the path may hold the commands that came
// before the bad one and should not be used.
bool parseSvgPath(const QByteArray& data, int maxCommands, QPainterPath& path, QString& error) {
    PathScanner scan(data);
    QPointF current;
    QPointF subpathStart;
    QPointF lastControl; // the previous curve's second control point, for S and T
    char previous = 0;
    char command = 0;
    int commands = 0;
    const auto fail = [&](const QString& reason) {
        error = reason;
        return false;
    };
    while (!scan.atEnd()) {
        const char c = scan.peek();
        // A letter starts a new command; anything else repeats the current one with fresh numbers.
        // Nothing can be repeated before the first command or after Z, which takes no numbers.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            command = scan.take();
        } else if (command == 0 || command == 'Z' || command == 'z') {
            return fail(QStringLiteral("path data is malformed"));
        }
        // After a moveto, further pairs are linetos.
        if (++commands > maxCommands) {
            return fail(QStringLiteral("path has more than %1 commands").arg(maxCommands));
        }
        const bool relative = command >= 'a' && command <= 'z';
        const char upper = relative ? char(command - 'a' + 'A') : command;
        // For absolute commands the base is the origin, so the same sums serve both forms.
        const QPointF base = relative ? current : QPointF();
        double v[7];
        const auto numbers = [&](int count) {
            for (int i = 0; i < count; ++i) {
                if (!scan.number(v[i])) {
                    return false;
                }
            }
            return true;
        };
        switch (upper) {
        case 'Z':
            path.closeSubpath();
            // The pen returns to the start of the subpath, which is where a following relative
            // command measures from.
            current = subpathStart;
            break;
        case 'M':
            if (!numbers(2)) {
                return fail(QStringLiteral("path data is malformed"));
            }
            current = base + QPointF(v[0], v[1]);
            subpathStart = current;
            path.moveTo(current);
            command = relative ? 'l' : 'L';
            break;
        case 'L':
            if (!numbers(2)) {
                return fail(QStringLiteral("path data is malformed"));
            }
            current = base + QPointF(v[0], v[1]);
            path.lineTo(current);
            break;
        case 'H':
            if (!numbers(1)) {
                return fail(QStringLiteral("path data is malformed"));
            }
            current.setX(relative ? current.x() + v[0] : v[0]);
            path.lineTo(current);
            break;
        case 'V':
            if (!numbers(1)) {
                return fail(QStringLiteral("path data is malformed"));
            }
            current.setY(relative ? current.y() + v[0] : v[0]);
            path.lineTo(current);
            break;
        case 'C': {
            if (!numbers(6)) {
                return fail(QStringLiteral("path data is malformed"));
            }
            const QPointF c1 = base + QPointF(v[0], v[1]);
            lastControl = base + QPointF(v[2], v[3]);
            current = base + QPointF(v[4], v[5]);
            path.cubicTo(c1, lastControl, current);
            break;
        }
        case 'S': {
            if (!numbers(4)) {
                return fail(QStringLiteral("path data is malformed"));
            }
            // `previous` is kept in upper case, so a relative curve counts as well. With the
            // current point at (10,0) and the last control at (8,3), the reflected control is
            // (12,-3); after other commands it is the current point.
            const bool follows = previous == 'C' || previous == 'S';
            const QPointF c1 = follows ? 2 * current - lastControl : current;
            lastControl = base + QPointF(v[0], v[1]);
            current = base + QPointF(v[2], v[3]);
            path.cubicTo(c1, lastControl, current);
            break;
        }
        case 'Q': {
            if (!numbers(4)) {
                return fail(QStringLiteral("path data is malformed"));
            }
            lastControl = base + QPointF(v[0], v[1]);
            current = base + QPointF(v[2], v[3]);
            path.quadTo(lastControl, current);
            break;
        }
        case 'T': {
            if (!numbers(2)) {
                return fail(QStringLiteral("path data is malformed"));
            }
            const bool follows = previous == 'Q' || previous == 'T';
            // The reflected point is stored as the new last control, so a run of T commands keeps
            // reflecting from one to the next.
            lastControl = follows ? 2 * current - lastControl : current;
            current = base + QPointF(v[0], v[1]);
            path.quadTo(lastControl, current);
            break;
        }
        case 'A': {
            bool large = false;
            bool sweep = false;
            if (!numbers(3) || !scan.flag(large) || !scan.flag(sweep) || !scan.number(v[5]) ||
                !scan.number(v[6])) {
                return fail(QStringLiteral("path data is malformed"));
            }
            const QPointF to = base + QPointF(v[5], v[6]);
            arcTo(path, current, v[0], v[1], v[2], large, sweep, to);
            current = to;
            break;
        }
        default:
            return fail(QStringLiteral("path command %1 is unknown").arg(QLatin1Char(command)));
        }
        previous = upper;
    }
    return true;
}
