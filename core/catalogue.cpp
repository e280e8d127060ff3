/*
 * Sorts catalogue entries into categories and varieties by the length and prefix of their codes
 * alone, and maps inspection bodies between name and code. The overloads taking a TData read the
 * catalogue on each call and pass it to the filters over a vector, so a caller that needs several
 * lists can read once and filter repeatedly.
 */
#include "catalogue.h"

namespace catalogue {

namespace {

const QLatin1String kindSbm("111");
constexpr int categoryLength = 6;
constexpr int varietyLength = 9;

} // namespace

bool isCategory(const QString &sbm)
{
    return sbm.size() == categoryLength && sbm.startsWith(kindSbm);
}

bool isVarietyOf(const QString &sbm, const QString &categorySbm)
{
    // "111002003" belongs to "111002". Testing the category as well matters because an empty text
    // is a prefix of every code and would otherwise claim all nine-character ones.
    return sbm.size() == varietyLength && isCategory(categorySbm) && sbm.startsWith(categorySbm);
}

std::vector<Entry> categories(const std::vector<Entry> &catalogue)
{
    std::vector<Entry> found;
    for (const Entry &entry : catalogue) {
        if (isCategory(entry.sbm))
            found.push_back(entry);
    }
    return found;
}

std::vector<Entry> varieties(const std::vector<Entry> &catalogue, const QString &categorySbm)
{
    std::vector<Entry> found;
    for (const Entry &entry : catalogue) {
        if (isVarietyOf(entry.sbm, categorySbm))
            found.push_back(entry);
    }
    return found;
}

std::vector<Entry> categories(TData &data)
{
    return categories(ledger::readCatalogue(data));
}

std::vector<Entry> varieties(TData &data, const QString &categorySbm)
{
    return varieties(ledger::readCatalogue(data), categorySbm);
}

const std::vector<InspectionBody> &inspectionBodies()
{
    static const std::vector<InspectionBody> bodies = {
        {QStringLiteral("蔚屿鉴定所"), QStringLiteral("731906258")},
        {QStringLiteral("青澄评价站"), QStringLiteral("620471393")},
    };
    return bodies;
}

QString inspectionBodyName(const QString &code)
{
    for (const InspectionBody &body : inspectionBodies()) {
        if (body.code == code)
            return body.name;
    }
    return {};
}

QString inspectionBodyCode(const QString &name)
{
    for (const InspectionBody &body : inspectionBodies()) {
        if (body.name == name)
            return body.code;
    }
    return {};
}

} // namespace catalogue
