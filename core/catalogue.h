#pragma once

#include "ledger_rows.h"

#include <QString>
#include <array>
#include <vector>

class TData;

// The codes a device is classified by, as the registration form offers
// them: the categories and varieties of the device catalogue `tzsbmlgl`,
// and the inspection bodies. The import, the due settings, the history and
// the spreadsheet read them here.
namespace catalogue {

using Entry = ledger::CatalogueEntry;

// sbm is hierarchical: the kind "111" (in-plant special motor vehicles),
// its categories of six characters, and a category's varieties of nine that
// begin with the category's six.
bool isCategory(const QString &sbm);
bool isVarietyOf(const QString &sbm, const QString &categorySbm);

// Of the catalogue, in its order: the categories, and one category's varieties.
std::vector<Entry> categories(const std::vector<Entry> &catalogue);
std::vector<Entry> varieties(const std::vector<Entry> &catalogue, const QString &categorySbm);
// The same, read from the ledger now; raise an AppError when it cannot be read.
std::vector<Entry> categories(TData &data);
std::vector<Entry> varieties(TData &data, const QString &categorySbm);

// A registration code (SBZCDB) as the form writes it: the variety's code,
// then blocks of six, six and four digits, 20 in all.
inline constexpr std::array<int, 4> registrationCodeBlocks = {4, 6, 6, 4};
inline constexpr int registrationCodeLength = 20;
static_assert(registrationCodeBlocks[0] + registrationCodeBlocks[1] + registrationCodeBlocks[2]
                  + registrationCodeBlocks[3]
              == registrationCodeLength);

struct InspectionBody
{
    QString name; // JYDW
    QString code; // JYDWDM
};
// In the order the form offers them.
const std::vector<InspectionBody> &inspectionBodies();
// The body's name for its code, its code for its name; empty text for none.
QString inspectionBodyName(const QString &code);
QString inspectionBodyCode(const QString &name);

} // namespace catalogue
