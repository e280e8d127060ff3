/*
 * Collects measured values with their bounds, prints them as table lines and supplies the timing
 * and memory readings. A Report keeps its figures in the order they were added, and a relative
 * bound is found by looking another figure up by name in that same list. The lookup happens at
 * print time, so a progress line shows such a bound if the reference was added earlier, while the
 * final table can use a reference added later.
 */
#include "figures.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

namespace bench {

namespace {

QString formatted(double value)
{
    if (value >= 100)
        return QString::number(value, 'f', 0);
    if (value >= 10)
        return QString::number(value, 'f', 1);
    return QString::number(value, 'f', 3);
}

QString boundText(const Bound &bound)
{
    switch (bound.kind) {
    case Bound::Kind::None:
        return QString();
    case Bound::Kind::AtMost:
        return QStringLiteral("target: at most %1").arg(bound.value);
    case Bound::Kind::TimesOf:
        return QStringLiteral("target: at most %1x %2").arg(bound.value).arg(bound.reference);
    }
    return QString();
}

} // namespace

Bound noBound()
{
    return {};
}

Bound atMost(double value)
{
    return {Bound::Kind::AtMost, value, QString()};
}

Bound timesOf(double factor, const QString &reference)
{
    return {Bound::Kind::TimesOf, factor, reference};
}

void Report::add(Figure figure)
{
    m_figures.push_back(std::move(figure));
    // A long run that stops still shows what it measured.
    if (m_progress)
        printLine(m_progress, m_figures.back());
}

// Empty both for an unknown name and for a figure added without a value. Of two figures with the
// same name, the first one added is found.
std::optional<double> Report::value(const QString &name) const
{
    for (const Figure &figure : m_figures) {
        if (figure.name == name)
            return figure.value;
    }
    return std::nullopt;
}

// With TimesOf, a factor of 2 and a reference measured at 40 give a bound of 80. If the reference
// has no value there is no bound, so the figure prints without a ratio and does not count as
// missed.
std::optional<double> Report::boundOf(const Figure &figure) const
{
    switch (figure.bound.kind) {
    case Bound::Kind::None:
        return std::nullopt;
    case Bound::Kind::AtMost:
        return figure.bound.value;
    case Bound::Kind::TimesOf:
        if (const std::optional<double> reference = value(figure.bound.reference))
            return figure.bound.value * *reference;
        return std::nullopt;
    }
    return std::nullopt;
}

bool Report::printLine(std::FILE *out, const Figure &figure) const
{
    const std::optional<double> bound = boundOf(figure);
    QString value = QStringLiteral("-");
    QString ratio = QStringLiteral("-");
    QStringList notes;
    bool missed = false;
    if (figure.value) {
        value = formatted(*figure.value);
        if (bound) {
            const double share = *figure.value / *bound;
            ratio = QString::number(share, 'f', 2);
            // A value exactly on its bound has a share of 1.0 and still meets the target.
            if (share > 1.0) {
                missed = true;
                notes << QStringLiteral("MISSED");
            }
        }
    } else {
        notes << QStringLiteral("not yet measured");
    }
    if (!figure.note.isEmpty())
        notes << figure.note;
    if (const QString target = boundText(figure.bound); !target.isEmpty())
        notes << target;
    std::fprintf(out, "%-28s %10s %-4s %10s %6s  # %s\n", qPrintable(figure.name), qPrintable(value),
                 qPrintable(figure.unit), bound ? qPrintable(formatted(*bound)) : "-", qPrintable(ratio),
                 qPrintable(notes.join(QStringLiteral("; "))));
    std::fflush(out);
    return missed;
}

int Report::print(std::FILE *out) const
{
    int missed = 0;
    std::fprintf(out, "%-28s %10s %-4s %10s %6s\n", "# name", "value", "unit", "bound", "ratio");
    for (const Figure &figure : m_figures)
        missed += printLine(out, figure) ? 1 : 0;
    return missed;
}

// Takes its own copy because sorting reorders the values. The values 4, 1, 3 give 3; 4, 1, 3, 2
// give 2.5, the mean of the two in the middle.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double medianMs(int runs, const std::function<void(int)> &work, const std::function<void(int)> &prepare)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        if (prepare)
            prepare(run);
        // Started after prepare has returned, so that setup stays out of the time.
        QElapsedTimer timer;
        timer.start();
        work(run);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return median(std::move(times));
}

double peakResidentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // The multiline option lets ^ match at the start of a line inside the text, not just at its
    // very beginning.
    static const QRegularExpression peak(QStringLiteral("^VmHWM:\\s+(\\d+)\\s+kB"),
                                         QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = peak.match(QString::fromLatin1(status.readAll()));
    // The kernel's kB is 1024 bytes, so 204800 kB becomes 209.7152 MB.
    return match.hasMatch() ? match.captured(1).toDouble() * 1024 / 1e6 : 0;
}

} // namespace bench
