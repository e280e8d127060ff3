/*
 * Drives the registration form through key presses, mouse clicks and widget calls, and changes its
 * ledger from outside. The openers click a button of the main window and pass the form through
 * activeForm, which waits for it to become active, because key clicks such as those of pressKey go
 * to the focused widget. insertCopy and LockAfterStore reach the same ledger file through a
 * DatabaseReader, apart from the program's own connection.
 */
#include "edit_support.h"

#include "dialog_controls.h"
#include "schema.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

void retype(QWidget *edit, const QString &text)
{
    // Deleting the selection before typing means that an empty `text` still clears the edit.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    typeText(edit, text);
}

void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QWidget *focused = QApplication::focusWidget();
    // QVERIFY records the failure and returns from this helper only; the calling test carries on
    // with its next line.
    QVERIFY(focused);
    QTest::keyClick(focused, key, modifiers);
}

QString focusName()
{
    const QWidget *focused = QApplication::focusWidget();
    return focused ? focused->objectName() : QString();
}

void chooseItem(QComboBox *dropDown, int index)
{
    QVERIFY(index >= 0 && index < dropDown->count());
    // With nothing chosen the index is -1, and Home brings it to the first item. Going from -1 to
    // 3 thus takes Home and three Downs, while going from 5 to 3 takes two Ups.
    if (dropDown->currentIndex() < 0)
        QTest::keyClick(dropDown, Qt::Key_Home);
    while (dropDown->currentIndex() < index)
        QTest::keyClick(dropDown, Qt::Key_Down);
    while (dropDown->currentIndex() > index)
        QTest::keyClick(dropDown, Qt::Key_Up);
}

namespace {

QPointer<TEditForm> activeForm(TestProgram &program)
{
    // QPointer becomes null once the form is deleted, so a caller can hold it across a save or a
    // close. It is null from the start when the window has no form.
    QPointer<TEditForm> form = program.window().editForm();
    if (form) {
        form->activateWindow();
        if (!QTest::qWaitForWindowActive(form))
            qWarning("the registration form did not become active");
    }
    return form;
}

} // namespace

QPointer<TEditForm> openNewForm(TestProgram &program)
{
    QTest::mouseClick(program.window().Button2, Qt::LeftButton);
    return activeForm(program);
}

QPointer<TEditForm> openDevice(TestProgram &program, qint64 id)
{
    program.selectRow(program.rowOf(id));
    QTest::mouseClick(program.window().Button3, Qt::LeftButton);
    return activeForm(program);
}

void fillRequiredFields(TEditForm &form)
{
    typeText(form.edit("SBSYDW"), QStringLiteral("穗港物流有限公司"));
    typeText(form.edit("SYDWDM"), QStringLiteral("91440101MA001"));
    chooseItem(form.choice("SMGZS"), 0);
    chooseItem(form.choice("SBBZ"), 0);
    typeText(form.edit("SBZCDB2"), QStringLiteral("440101"));
    typeText(form.edit("SBZCDB3"), QStringLiteral("202400"));
    typeText(form.edit("SBZCDB4"), QStringLiteral("0001"));
    chooseItem(form.choice("GSGLDM"), 3);
    typeText(form.edit("CNCLEDZH"), QStringLiteral("00099"));
    typeText(form.edit("SBMC"), QStringLiteral("CPCD30"));
    typeText(form.edit("QZJXZH"), QStringLiteral("36kW"));
    typeText(form.edit("QZJXTSLJ"), QStringLiteral("3000kg"));
    typeText(form.edit("GZJB"), QStringLiteral("1"));
    typeText(form.edit("ZXJL"), QStringLiteral("LC0099"));
    // Dates are set on the widgets instead of typed. ZZRQ lies before JGYSRQ and JYRQ before
    // XCJYRQ; keep that order when changing a date.
    form.date("ZZRQ")->setDate(QDate(2020, 1, 5));
    form.date("JGYSRQ")->setDate(QDate(2020, 5, 10));
    chooseItem(form.choice("JYDW"), 0);
    typeText(form.edit("BGSBH"), QStringLiteral("BG-2024-099"));
    form.date("JYRQ")->setDate(QDate(2024, 3, 1));
    form.date("XCJYRQ")->setDate(QDate(2025, 3, 1));
    typeText(form.edit("JYLB"), QStringLiteral("定期检验"));
    typeText(form.edit("ZYWT"), QStringLiteral("无"));
    typeText(form.edit("JYJL"), QStringLiteral("合格"));
}

qint64 insertCopy(TestProgram &program, qint64 sourceId, const QVariantMap &changes)
{
    const QString columns = schema::dataColumnNames().join(QStringLiteral(", "));
    {
        DatabaseReader ledger(program.folder.ledger());
        // One column list serves both halves of the insert, so each value lands in its own column.
        // The copy is then found as the highest ID.
        ledger.exec(QStringLiteral("insert into tz (%1) select %1 from tz where ID = ?").arg(columns), {sourceId});
        const qint64 id = ledger.scalar(QStringLiteral("select max(ID) from tz")).toLongLong();
        // A column name cannot be a bound parameter, so the key goes into the SQL text and must be
        // a real column of tz; the value is bound.
        for (auto change = changes.constBegin(); change != changes.constEnd(); ++change)
            ledger.exec(QStringLiteral("update tz set %1 = ? where ID = ?").arg(change.key()), {change.value(), id});
    }
    program.window().LoadDeviceList();
    // The returned ID is the last one listed, so the list must show the copy and put it at the
    // end.
    return program.window().Query1.ids().back();
}

LockAfterStore::LockAfterStore(TestProgram &program)
    : m_program(program)
{
    const QString ledger = program.folder.ledger();
    // The transaction stays open after the hook returns because m_other keeps its connection.
    // Until the hook runs, storedId() is 0.
    program.seams.beforeShowingStored = [this, ledger](qint64 id) {
        m_storedId = id;
        m_other = std::make_unique<DatabaseReader>(ledger);
        m_other->exec(QStringLiteral("begin exclusive"));
    };
}

LockAfterStore::~LockAfterStore()
{
    // The hook captured `this`, so it must go before the object does. Without a stored row there
    // is no connection and nothing to roll back.
    m_program.seams.beforeShowingStored = nullptr;
    if (m_other)
        m_other->exec(QStringLiteral("rollback"));
}
