#include "main_form.h"

#include "data_module.h"
#include "dialogs.h"
#include "history_form.h"
#include "recycle_bin_form.h"
#include "restore_form.h"

#include <QMenu>
#include <QToolBar>
#include <QPushButton>

void TMainForm::addMoreButton()
{
    MoreMenu = new QMenu(this);
    MoreMenu->setObjectName(QStringLiteral("MoreMenu"));
    // A push button like its neighbours on the bar, its menu opening on a click.
    MoreButton = new QPushButton(QStringLiteral("更多"), ToolBar1);
    MoreButton->setObjectName(QStringLiteral("MoreButton"));
    MoreButton->setFixedSize(72, 31);
    MoreButton->setMenu(MoreMenu);
    ToolBar1->addWidget(MoreButton);
}

void TMainForm::addSafetyNetCommands()
{
    MoreMenu->addAction(QStringLiteral("修改记录"), this, &TMainForm::HistoryClick)->setObjectName(QStringLiteral("HistoryAction"));
    MoreMenu->addAction(QStringLiteral("回收站"), this, &TMainForm::RecycleBinClick)->setObjectName(QStringLiteral("RecycleBinAction"));
    MoreMenu->addAction(QStringLiteral("从备份恢复"), this, &TMainForm::RestoreClick)->setObjectName(QStringLiteral("RestoreAction"));
    ListMenu->addAction(QStringLiteral("修改记录"), this, &TMainForm::DeviceHistoryClick)
        ->setObjectName(QStringLiteral("DeviceHistoryAction"));
}

void TMainForm::HistoryClick()
{
    runAction(this, [] { dialogs().showModal(new THistoryForm(*Data)); });
}

void TMainForm::DeviceHistoryClick()
{
    runAction(this, [this] {
        qint64 id = 0;
        if (!selectedId(id))
            return;
        dialogs().showModal(new THistoryForm(*Data, id));
    });
}

void TMainForm::RecycleBinClick()
{
    runAction(this, [] { dialogs().showModal(new TRecycleBinForm(*Data)); });
}

void TMainForm::RestoreClick()
{
    runAction(this, [] { dialogs().showModal(new TRestoreForm(*Data)); });
}
