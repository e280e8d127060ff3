#pragma once

#include <QString>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace bench {

// What a figure must stay under: nothing, a fixed amount, or a factor of
// another figure measured in the same run.
struct Bound
{
    enum class Kind { None, AtMost, TimesOf };
    Kind kind = Kind::None;
    double value = 0;
    QString reference;
};

Bound noBound();
Bound atMost(double value);
Bound timesOf(double factor, const QString &reference);

struct Figure
{
    QString name;
    QString unit;
    Bound bound;
    std::optional<double> value; // empty: not yet measured
    QString note;
};

// The figures in the order they are printed, one line each:
// name value unit bound ratio.
class Report
{
public:
    // Each figure is printed to `progress` as well when it is added.
    explicit Report(std::FILE *progress = nullptr) : m_progress(progress) {}
    void add(Figure figure);
    std::optional<double> value(const QString &name) const;
    // Prints every figure; returns how many measured targets were missed.
    int print(std::FILE *out) const;

private:
    std::optional<double> boundOf(const Figure &figure) const;
    // Returns whether the figure missed its target.
    bool printLine(std::FILE *out, const Figure &figure) const;

    std::FILE *m_progress;
    std::vector<Figure> m_figures;
};

double median(std::vector<double> values);
// The median wall time of `runs` calls of `work`, in milliseconds; `prepare`
// runs untimed before each call.
double medianMs(int runs, const std::function<void(int run)> &work,
                const std::function<void(int run)> &prepare = {});

// The peak resident memory of this process so far, in megabytes (10^6 bytes).
double peakResidentMb();

} // namespace bench
