#include "edit_form.h"

#include "data_module.h"

#include <QComboBox>
#include <QLineEdit>

// Each drop-down runs parallel to its code list: entry i of the list is the
// code of item i.

void TEditForm::loadAreas()
{
    Data->OpenLookupQuery(Statement(QStringLiteral("select bmmc,xzqh from bumen order by xzqh")));
    DataQuery &rows = Data->Query1;
    for (rows.first(); !rows.atEnd(); rows.next()) {
        GSGLDM->addItem(rows.text(QStringLiteral("bmmc")));
        RegionCodes.append(rows.text(QStringLiteral("xzqh")));
    }
    GSGLDM->setCurrentIndex(-1);
}

void TEditForm::loadCategories()
{
    Data->OpenLookupQuery(Statement(QStringLiteral("select dm,mc,sbm from tzsbmlgl where length(sbm)=6 and "
                                                   "substr(sbm,1,3)='111' order by sbm")));
    DataQuery &rows = Data->Query1;
    for (rows.first(); !rows.atEnd(); rows.next()) {
        SMGZS->addItem(rows.text(QStringLiteral("mc")));
        CategorySbmCodes.append(rows.text(QStringLiteral("sbm")));
        CategoryCodes.append(rows.text(QStringLiteral("dm")));
    }
    SMGZS->setCurrentIndex(-1);
}

void TEditForm::SMGZSChange()
{
    // Both emptied before the lookup, so a failed lookup leaves no variety
    // offered without its code.
    VarietyCodes.clear();
    SBBZ->clear();
    const int index = SMGZS->currentIndex();
    if (index < 0 || index >= CategorySbmCodes.size())
        return;
    const QString categorySbm = CategorySbmCodes.at(index);
    Data->OpenLookupQuery(Statement(QStringLiteral("select dm,mc,sbm from tzsbmlgl where length(sbm)=9 and "
                                                   "substr(sbm,1,6)=? order by sbm"),
                                    {bind::text(categorySbm)}));
    DataQuery &rows = Data->Query1;
    for (rows.first(); !rows.atEnd(); rows.next()) {
        SBBZ->addItem(rows.text(QStringLiteral("mc")));
        VarietyCodes.append(rows.text(QStringLiteral("dm")));
    }
    SBBZ->setCurrentIndex(-1);
}

void TEditForm::SBBZChange()
{
    const int index = SBBZ->currentIndex();
    if (index >= 0 && index < VarietyCodes.size())
        SBZCDB1->setText(VarietyCodes.at(index));
}

void TEditForm::JYDWChange()
{
    JYDWDM->setCurrentIndex(JYDW->currentIndex());
}
