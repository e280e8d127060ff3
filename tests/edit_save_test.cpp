/*
 * Drives the edit form through its controls and its save button Button1, then compares what the
 * dialogs, the list and the ledger hold. Each test builds its own TestProgram, opens a form for a
 * new or a stored device, enters values and clicks. The ledger is read through a separate
 * DatabaseReader, so the rows compared are those in the file, not those the form keeps. A QPointer
 * watches the form and turns null once processDeferredDeletes has let a closed form go. Saves that
 * must fail are brought about from outside the form, by locking the ledger or by deleting the
 * device.
 */
#include "date_text.h"
#include "edit_support.h"
#include "schema.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>

// Saving a new or a modified device into the ledger.
class EditSaveTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void newDeviceIsStoredColumnByColumn();
    void modificationKeepsTheUneditedColumns();
    void modificationStoresAndLogsOnlyRealChanges();
    void failedSaveKeepsTheFormForARetry();
    void vanishedDeviceIsNotReportedAsSaved();
    void failedRefreshAfterTheStoreLeavesNoFormToStoreAgain_data();
    void failedRefreshAfterTheStoreLeavesNoFormToStoreAgain();
};

namespace {

// For an ID without a row the map is empty, and looking up a column then gives an invalid
// QVariant: null, 0 as a number, empty as text. Comparing the key column therefore tells a missing
// row from one with empty columns.
QVariantMap storedRow(TestProgram &program, qint64 id)
{
    const QList<QVariantMap> rows =
        DatabaseReader(program.folder.ledger()).rows(QStringLiteral("select * from tz where ID = ?"), {id});
    return rows.isEmpty() ? QVariantMap() : rows.constFirst();
}

int deviceCount(TestProgram &program)
{
    return DatabaseReader(program.folder.ledger()).scalar(QStringLiteral("select count(*) from tz")).toInt();
}

} // namespace

// Fills a new form, saves it and checks every schema column in the ledger, then opens the device
// again to see the fields filled back. The expected row joins the typed texts, the choices and
// dates set here, and values the form adds by itself, such as GXRQ.
void EditSaveTest::newDeviceIsStoredColumnByColumn()
{
    TestProgram program;
    // The list narrowed as by a search: the save shows all devices again.
    program.window().LoadDeviceList(Statement(QStringLiteral("select * from tz where ID < 3 order by id")));
    QPointer<TEditForm> form = openNewForm(program);

    // Every free-text field gets a text a careless statement would break on;
    // SGLB stays empty.
    QVariantMap typed;
    for (const schema::Column &column : schema::columns()) {
        const QString name = QString::fromLatin1(column.name);
        auto *edit = qobject_cast<QLineEdit *>(form->control(name));
        if (column.role != schema::Role::Text || !edit || !edit->isEnabled() || name == QLatin1String("SGLB"))
            continue;
        // The blanks at both ends would reveal trimming, and the column name inside would reveal
        // two columns swapped. Only %1 is a place marker for arg: the sign in 50% is followed by a
        // semicolon and stays as it is.
        const QString value = QStringLiteral(" %1 老王's \"叉车\" 50%; drop table tz;-- ").arg(name);
        typeText(edit, value);
        typed.insert(name, value);
    }
    chooseItem(form->choice("SMGZS"), 1);
    chooseItem(form->choice("SBBZ"), 1);
    // Only blocks two to four are typed. The first comes from the SBBZ choice, so the stored code
    // is 5220 + 440106 + 202400 + 0099 = 52204401062024000099.
    typeText(form->edit("SBZCDB2"), QStringLiteral("440106"));
    typeText(form->edit("SBZCDB3"), QStringLiteral("202400"));
    typeText(form->edit("SBZCDB4"), QStringLiteral("0099"));
    chooseItem(form->choice("GSGLDM"), 3);
    chooseItem(form->choice("JYDW"), 1);
    // The field takes the plate without its prefix: the ledger gets 厂内-粤A· in front of this text,
    // and the reopened form shows the text alone.
    typeText(form->edit("CNCLEDZH"), QStringLiteral("粤B·1'2"));
    form->date("ZZRQ")->setDate(QDate(2020, 1, 5));
    form->date("JGYSRQ")->setDate(QDate(2020, 5, 10));
    form->date("TYRQ")->setDate(QDate(2020, 6, 1));
    form->date("JYRQ")->setDate(QDate(2024, 3, 1));
    form->date("XCJYRQ")->setDate(QDate(2025, 3, 1));
    form->PageControl1->setCurrentIndex(1);
    QTest::mouseClick(form->flag("SBXH2"), Qt::LeftButton);

    const QString today = dateText::today();
    QVariantMap expected = typed;
    // Inserting a map overwrites keys already present, so a value listed here wins over a typed
    // one. Dates are expected without leading zeros: 5 January 2020 is 2020/1/5.
    expected.insert({{"ZCDJJG", "朔原登记署"},
                     {"GXRQ", today},
                     {"ZCDJRQ", today},
                     {"SBLB", "场(厂)内专用机动车辆"},
                     {"SBXH", "否"},
                     {"JGYSRQ", "2020/5/10"},
                     {"JYDW", "青澄评价站"},
                     {"JYDWDM", "620471393"},
                     {"JYRQ", "2024/3/1"},
                     {"XCJYRQ", "2025/3/1"},
                     {"SBZCDB", "52204401062024000099"},
                     {"TYRQ", "2020/6/1"},
                     {"SMGZS", "5200"},
                     {"SBBZ", "5220"},
                     {"SGLB", ""},
                     {"ZZRQ", "2020/1/5"},
                     {"CNCLEDZH", "厂内-粤A·粤B·1'2"},
                     {"SBBDRQ", "2012/8/7"},
                     {"GSGLDM", "440106"}});

    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QCOMPARE(program.dialogs.shown.size(), 1);
    QCOMPARE(program.dialogs.shown[0].kind, QStringLiteral("message"));
    QCOMPARE(program.dialogs.shown[0].text, QStringLiteral("保存成功！"));
    // A form closed by the save is deleted later, so the pending deletes have to run before the
    // null pointer can prove that it is gone.
    processDeferredDeletes();
    QVERIFY(!form);
    QVERIFY(!program.window().editForm());
    TMainForm &window = program.window();
    // The list was narrowed to ID < 3 before the save. It has to show all 11 devices now, with the
    // new one selected: row 10, counted from 0.
    QCOMPARE(window.ListView1->model()->rowCount(), 11);
    QCOMPARE(window.statusText(), QStringLiteral("设备总数：11个"));
    QCOMPARE(window.selectedRow(), 10);

    const qint64 id = window.Query1.ids().back();
    const QVariantMap row = storedRow(program, id);
    for (const schema::Column &column : schema::columns()) {
        const QString name = QString::fromLatin1(column.name);
        const QVariant value = row.value(name);
        if (column.role == schema::Role::Key)
            QCOMPARE(value.toLongLong(), id);
        else if (column.role == schema::Role::NotEdited)
            QVERIFY2(value.isNull(), qPrintable(name));
        else {
            // Checked apart from the text, since null and empty text look the same after toString:
            // SGLB has to be stored as an empty text, not as null.
            QVERIFY2(!value.isNull(), qPrintable(name));
            QCOMPARE(value.toString(), expected.value(name).toString());
        }
    }

    // Opened again, every text is back in its field exactly as typed.
    QPointer<TEditForm> again = openDevice(program, id);
    for (auto text = typed.constBegin(); text != typed.constEnd(); ++text)
        QCOMPARE(qobject_cast<QLineEdit *>(again->control(text.key()))->text(), text.value().toString());
    QCOMPARE(again->edit("CNCLEDZH")->text(), QStringLiteral("粤B·1'2"));
    QCOMPARE(again->edit("SBZCDB1")->text() + "|" + again->edit("SBZCDB2")->text() + "|"
                 + again->edit("SBZCDB3")->text() + "|" + again->edit("SBZCDB4")->text(),
             QStringLiteral("5220|440106|202400|0099"));
    QVERIFY(again->flag("SBXH2")->isChecked());
    QCOMPARE(again->choice("SBBZ")->currentText(), QStringLiteral("观光列车"));
    QCOMPARE(again->choice("GSGLDM")->currentText(), QStringLiteral("天河区"));
    QCOMPARE(again->date("JGYSRQ")->date(), QDate(2020, 5, 10));
    again->close();
}

// Edits one field of device 9 and compares the whole row with a copy taken before. Only CCBH and
// the two dates set by the save, GXRQ and ZCDJRQ, may differ.
void EditSaveTest::modificationKeepsTheUneditedColumns()
{
    TestProgram program;
    const QVariantMap before = storedRow(program, 9);
    QPointer<TEditForm> form = openDevice(program, 9);
    QCOMPARE(form->ID->text(), QStringLiteral("9"));
    retype(form->edit("CCBH"), QStringLiteral("F'9009"));
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList{QStringLiteral("保存成功！")});
    QVERIFY(program.dialogs.texts(QStringLiteral("error")).isEmpty());
    processDeferredDeletes();
    QVERIFY(!form);
    QCOMPARE(program.window().ListView1->model()->rowCount(), 10);
    QCOMPARE(program.window().selectedRow(), -1);
    QCOMPARE(deviceCount(program), 10);

    QVariantMap expected = before;
    expected.insert(QStringLiteral("CCBH"), QStringLiteral("F'9009"));
    expected.insert(QStringLiteral("GXRQ"), dateText::today());
    expected.insert(QStringLiteral("ZCDJRQ"), dateText::today());
    const QVariantMap after = storedRow(program, 9);
    // Comparing as text treats null and empty text alike; modificationStoresAndLogsOnlyRealChanges
    // looks at that difference.
    for (const QString &name : schema::allColumnNames())
        QCOMPARE(after.value(name).toString(), expected.value(name).toString());
    // Compared with a literal as well, so that the test cannot pass on a column that was already
    // empty before the save.
    QCOMPARE(after.value(QStringLiteral("ZZZGZSH")).toString(), QStringLiteral("ZGZSH-009"));
}

void EditSaveTest::modificationStoresAndLogsOnlyRealChanges()
{
    TestProgram program;
    const DatabaseReader reader(program.folder.ledger());
    // Device 1 holds no value at all in the columns its row was made without, as an imported device does.
    const QVariantMap before = storedRow(program, 1);
    QStringList unset;
    for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
        if (it.value().isNull())
            unset << it.key();
    }
    QVERIFY(unset.size() > 20);
    // The highest seq before the save marks where its entries begin. For an empty history coalesce
    // gives 0, so that every entry counts as new.
    const qint64 last = reader.scalar(QStringLiteral("select coalesce(max(seq), 0) from history")).toLongLong();
    QPointer<TEditForm> form = openDevice(program, 1);
    retype(form->edit("SBCZRY"), QStringLiteral("老王"));
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList{QStringLiteral("保存成功！")});
    const QVariantMap after = storedRow(program, 1);
    QCOMPARE(after.value(QStringLiteral("SBCZRY")).toString(), QStringLiteral("老王"));
    // A column that was null may stay null or get a real value, such as a date set by the save,
    // but never an empty text.
    for (const QString &column : unset)
        QVERIFY2(after.value(column).isNull() || !after.value(column).toString().isEmpty(), qPrintable(column));
    const QList<QVariantMap> entries =
        reader.rows(QStringLiteral("select col, old_value, new_value from history where seq > ? and tbl = 'tz'"), {last});
    QVERIFY(!entries.isEmpty());
    for (const QVariantMap &entry : entries) {
        // The keys are looked up in upper case, although the select names the columns in lower
        // case.
        const QString column = entry.value(QStringLiteral("COL")).toString();
        QVERIFY2(!entry.value(QStringLiteral("NEW_VALUE")).toString().isEmpty(), qPrintable(column));
        QVERIFY2(entry.value(QStringLiteral("OLD_VALUE")) != entry.value(QStringLiteral("NEW_VALUE")), qPrintable(column));
    }
}

void EditSaveTest::failedSaveKeepsTheFormForARetry()
{
    TestProgram program;
    QPointer<TEditForm> form = openNewForm(program);
    fillRequiredFields(*form);
    // Kept in a variable because a transaction ends with its connection. In SQLite "begin
    // immediate" takes the write lock at once, so the form's save cannot write until the commit
    // below.
    DatabaseReader other(program.folder.ledger());
    other.exec(QStringLiteral("begin immediate"));
    other.exec(QStringLiteral("update tz set CCBH = CCBH where ID = 2"));

    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QCOMPARE(program.dialogs.texts(QStringLiteral("error")).size(), 1);
    QVERIFY(program.dialogs.texts(QStringLiteral("error"))[0].contains(QStringLiteral("没有保存")));
    QVERIFY(program.dialogs.texts(QStringLiteral("message")).isEmpty());
    processDeferredDeletes();
    QVERIFY(form && form->isVisible());
    // Tag is 1 on a form for a new device and 2 on one for a modification, so the retry still has
    // to add a device.
    QCOMPARE(form->Tag, 1);
    QCOMPARE(form->edit("SBSYDW")->text(), QStringLiteral("穗港物流有限公司"));
    QCOMPARE(form->choice("SBBZ")->currentText(), QStringLiteral("叉车"));
    QCOMPARE(program.window().ListView1->model()->rowCount(), 10);
    other.exec(QStringLiteral("commit"));

    // Saving again stores the device once.
    program.dialogs.clear();
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList{QStringLiteral("保存成功！")});
    QCOMPARE(deviceCount(program), 11);
    QCOMPARE(program.window().selectedRow(), 10);
}

// An update that matches no row is no SQL error, so the save has to notice by itself that device 2
// is gone. The form must stay open with its input.
void EditSaveTest::vanishedDeviceIsNotReportedAsSaved()
{
    TestProgram program;
    QPointer<TEditForm> form = openDevice(program, 2);
    retype(form->edit("CCBH"), QStringLiteral("F2002"));
    DatabaseReader(program.folder.ledger()).exec(QStringLiteral("delete from tz where ID = 2"));

    QTest::mouseClick(form->Button1, Qt::LeftButton);
    const QStringList errors = program.dialogs.texts(QStringLiteral("error"));
    QCOMPARE(errors.size(), 1);
    QVERIFY(errors[0].contains(QStringLiteral("已不在台账中")));
    QVERIFY(program.dialogs.texts(QStringLiteral("message")).isEmpty());
    processDeferredDeletes();
    QVERIFY(form && form->isVisible());
    QCOMPARE(form->Tag, 2);
    QCOMPARE(form->edit("CCBH")->text(), QStringLiteral("F2002"));
    QCOMPARE(deviceCount(program), 9);
    form->close();
}

void EditSaveTest::cleanup()
{
    // A test that failed half-way leaves no form behind for the next one: its
    // program's window took it along.
    processDeferredDeletes();
}

void EditSaveTest::failedRefreshAfterTheStoreLeavesNoFormToStoreAgain_data()
{
    QTest::addColumn<qint64>("modified"); // 0 for a new device
    // Written as qint64 because QTest wants the exact type the column was declared with.
    QTest::newRow("new device") << qint64(0);
    QTest::newRow("modification") << qint64(4);
}

// Lets the store succeed and the reloading of the list after it fail. The user has to learn that
// the device is stored, and the form has to go, since a second press for a new device would add it
// again.
void EditSaveTest::failedRefreshAfterTheStoreLeavesNoFormToStoreAgain()
{
    QFETCH(qint64, modified);
    TestProgram program;
    QPointer<TEditForm> form = modified ? openDevice(program, modified) : openNewForm(program);
    if (!modified)
        fillRequiredFields(*form);
    else
        retype(form->edit("SYDWDZ"), QStringLiteral("广州市海珠区湖路3号"));
    qint64 stored = 0;
    {
        // The lock object lives for this block alone: it is made before the click, gives the
        // stored ID after it, and is gone before the ledger is read below.
        LockAfterStore lock(program);
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        stored = lock.storedId();
    }
    QCOMPARE(stored, modified ? modified : qint64(11));
    const QStringList errors = program.dialogs.texts(QStringLiteral("error"));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors[0].contains(QStringLiteral("序号为 %1 的设备已存入台账").arg(stored)), qPrintable(errors[0]));
    QVERIFY(errors[0].contains(QStringLiteral("locked")) || errors[0].contains(QStringLiteral("锁")));
    QVERIFY(program.dialogs.texts(QStringLiteral("message")).isEmpty());
    // No form is left whose save would store the device a second time.
    processDeferredDeletes();
    QVERIFY(!form);
    QVERIFY(!program.window().editForm());
    DatabaseReader ledger(program.folder.ledger());
    // A new device makes 11 rows of the fixture's 10; a modification adds none.
    QCOMPARE(ledger.scalar(QStringLiteral("select count(*) from tz")).toInt(), 11 - (modified ? 1 : 0));
    if (modified)
        QCOMPARE(ledger.scalar(QStringLiteral("select SYDWDZ from tz where ID = ?"), {modified}).toString(),
                 QStringLiteral("广州市海珠区湖路3号"));
}

LUTING_TEST_MAIN(EditSaveTest)
#include "edit_save_test.moc"
