#include "edit_form.h"

#include "catalogue.h"
#include "data_module.h"
#include "form_builder.h"
#include "ledger.h"

#include <QComboBox>
#include <QLineEdit>
#include <utility>
#include <vector>

namespace {

using CodeColumn = std::pair<QStringList *, const char *>;

// Runs a lookup and, for each row in order, appends its name to the
// drop-down and its codes to their lists, so entry i of every list belongs
// to item i. The drop-down is left without a choice.
void fillParallel(TData &data, const Statement &lookup, QComboBox *dropDown, const char *nameColumn,
                  const std::vector<CodeColumn> &codes)
{
    data.OpenLookupQuery(lookup);
    DataQuery &rows = data.Query1;
    for (rows.first(); !rows.atEnd(); rows.next()) {
        dropDown->addItem(rows.text(QLatin1String(nameColumn)));
        for (const CodeColumn &code : codes)
            code.first->append(rows.text(QLatin1String(code.second)));
    }
    dropDown->setCurrentIndex(-1);
    formBuilder::fitItems(dropDown);
}

// The names of the entries, in order, in the drop-down, their codes in
// `codes` (and their sbm in `sbms`), left without a choice.
void fillCatalogue(const std::vector<catalogue::Entry> &entries, QComboBox *dropDown, QStringList &codes,
                   QStringList *sbms = nullptr)
{
    for (const catalogue::Entry &entry : entries) {
        dropDown->addItem(entry.name);
        codes << entry.code;
        if (sbms)
            *sbms << entry.sbm;
    }
    dropDown->setCurrentIndex(-1);
    formBuilder::fitItems(dropDown);
}

} // namespace

void TEditForm::loadAreas()
{
    fillParallel(m_data, ledger::areaLookup(), choice(u"GSGLDM"), "bmmc", {{&RegionCodes, "xzqh"}});
}

void TEditForm::loadCategories()
{
    fillCatalogue(catalogue::categories(m_data), choice(u"SMGZS"), CategoryCodes, &CategorySbmCodes);
    keepWindowFitting();
}

void TEditForm::SMGZSChange()
{
    // Both emptied before the lookup, so a failed lookup leaves no variety
    // offered without its code.
    VarietyCodes.clear();
    choice(u"SBBZ")->clear();
    m_varietiesOfCategory = -1;
    const int index = choice(u"SMGZS")->currentIndex();
    if (index < 0 || index >= CategorySbmCodes.size())
        return;
    fillCatalogue(catalogue::varieties(m_data, CategorySbmCodes.at(index)), choice(u"SBBZ"), VarietyCodes);
    m_varietiesOfCategory = index;
    keepWindowFitting();
}

void TEditForm::SBBZChange()
{
    const int index = choice(u"SBBZ")->currentIndex();
    if (index >= 0 && index < VarietyCodes.size())
        edit(u"SBZCDB1")->setText(VarietyCodes.at(index));
}

void TEditForm::JYDWChange()
{
    choice(u"JYDWDM")->setCurrentIndex(choice(u"JYDW")->currentIndex());
}
