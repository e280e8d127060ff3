/*
 * Opens stored devices for modification and checks what the form shows, what it reports and what a
 * later save writes back. Most cases start from a copy of fixture device 9 with a few columns
 * changed, so that one odd value can be studied alone. Stored texts that the widgets cannot show
 * as they are appear together in a single notice, and they must return to the ledger unchanged
 * unless the user edits that field. If the load itself fails, saving must be refused. The ledger
 * is read through a separate DatabaseReader, not through the form.
 */
#include "date_picker.h"
#include "date_text.h"
#include "edit_support.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

// Opening a stored device for modification.
class EditLoadTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void formShowsTheStoredRecord_data();
    void formShowsTheStoredRecord();
    void unreadableDateIsReportedAndKept();
    void storedTextsNotShownAsTheyAreAreSavedBack_data();
    void storedTextsNotShownAsTheyAreAreSavedBack();
    void failedLoadRefusesToOverwrite();
};

// Also runs between data rows, so a form closed in one row is destroyed before the next row
// starts.
void EditLoadTest::cleanup()
{
    processDeferredDeletes();
}

void EditLoadTest::formShowsTheStoredRecord_data()
{
    QTest::addColumn<qint64>("id");          // a fixture device, or 0 for a changed copy of device 9
    QTest::addColumn<QVariantMap>("changes"); // the copy's changed columns
    QTest::addColumn<QString>("trailer");
    // A code is cut from the left into 4, 6 and 6 characters, and the last block gets whatever
    // remains. The blocks are expected in that order.
    QTest::addColumn<QStringList>("blocks");
    QTest::addColumn<QString>("plate");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("variety");
    QTest::addColumn<QString>("area");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("unitCode");
    QTest::addColumn<QDate>("acceptance"); // JGYSRQ; none: shown without a date
    QTest::addColumn<QDate>("change");     // SBBDRQ; none: shown without a date
    QTest::addColumn<QStringList>("notes"); // stored texts the load reports as not shown as they are

    const QDate designed(2012, 8, 7);
    QTest::newRow("3: trailer, second unit")
        << qint64(3) << QVariantMap() << "是" << QStringList{"5210", "440120", "240020", "0003"} << "00003"
        << "非公路用旅游观光车辆" << "观光车" << "白云区" << "青澄评价站" << "620471393" << QDate(2019, 9, 9)
        << QDate(2023, 1, 9) << QStringList();
    // Block 1 stays empty although the variety is 叉车: loading shows the stored code and does not
    // fill in 5110, as choosing the variety by hand would. An empty flag is shown as 否 without a
    // notice.
    QTest::newRow("6: empty trailer flag and code")
        << qint64(6) << QVariantMap() << "否" << QStringList{"", "", "", ""} << "00006" << "机动工业车辆" << "叉车"
        << "黄埔区" << "蔚屿鉴定所" << "731906258" << QDate(2022, 2, 3) << designed << QStringList();
    // 16 characters fill the first three blocks exactly and leave the fourth empty. The plate does
    // not begin with the fixed part, so it is shown whole and reported.
    QTest::newRow("8: 16-character code, plate without prefix")
        << qint64(8) << QVariantMap() << "是" << QStringList{"5130", "440120", "240050", ""} << "粤A·T0008"
        << "机动工业车辆" << "牵引车辆（原目录）" << "南沙区" << "青澄评价站" << "620471393" << QDate(2023, 5, 5)
        << designed << QStringList{"车辆牌照：“粤A·T0008”"};
    // Codes without a match leave their drop-downs with no choice. The unit code still shows
    // 000000000, because that box is editable and can hold text outside its list.
    QTest::newRow("10: null dates, codes matching nothing")
        << qint64(10) << QVariantMap() << "是" << QStringList{"9999", "", "", ""} << "粤A12345" << "" << "" << ""
        << "" << "000000000" << QDate() << QDate() << QStringList{"车辆牌照：“粤A12345”"};
    // One character short: 4 + 6 + 6 leave only 000 for the last block, and the code is not
    // padded.
    QTest::newRow("19-character code")
        << qint64(0) << QVariantMap{{"SBZCDB", "5110440122024001000"}} << "否"
        << QStringList{"5110", "440122", "024001", "000"} << "00009" << "机动工业车辆" << "叉车" << "增城区"
        << "蔚屿鉴定所" << "731906258" << QDate(2023, 7, 7) << QDate(2024, 1, 2) << QStringList();
    // 22 characters leave six for the last block, which must show them all although only four can
    // be typed there in a new form.
    QTest::newRow("code longer than 20 characters")
        << qint64(0) << QVariantMap{{"SBZCDB", "5110440120240060000912"}} << "否"
        << QStringList{"5110", "440120", "240060", "000912"} << "00009" << "机动工业车辆" << "叉车" << "增城区"
        << "蔚屿鉴定所" << "731906258" << QDate(2023, 7, 7) << QDate(2024, 1, 2)
        << QStringList{"注册代码：“5110440120240060000912”"};
    // Block 1 shows 9110 as stored, not the 5110 of the chosen variety. Nothing is hidden from the
    // user, so there is no notice.
    QTest::newRow("code not opening with its variety")
        << qint64(0) << QVariantMap{{"SBZCDB", "91104401202400600009"}} << "否"
        << QStringList{"9110", "440120", "240060", "0009"} << "00009" << "机动工业车辆" << "叉车" << "增城区"
        << "蔚屿鉴定所" << "731906258" << QDate(2023, 7, 7) << QDate(2024, 1, 2) << QStringList();
    // Near misses: the flag 是 with a trailing blank is not 是 and shows as 否, and 厂内-粤AB· is not
    // the fixed part 厂内-粤A·. Variety 5210 belongs to the other category, so none is chosen. The
    // unit keeps a code that is not its own, because loading does not make the code follow the
    // unit.
    QTest::newRow("variety of another category, other trailer text, empty dates")
        << qint64(0)
        << QVariantMap{{"SBBZ", "5210"}, {"SBXH", "是 "}, {"JGYSRQ", ""}, {"SBBDRQ", ""},
                       {"CNCLEDZH", "厂内-粤AB·12"}, {"JYDW", "青澄评价站"}}
        << "否" << QStringList{"5110", "440120", "240060", "0009"} << "厂内-粤AB·12" << "机动工业车辆" << ""
        << "增城区" << "青澄评价站" << "731906258" << QDate() << QDate()
        << QStringList{"是否拖车：“是 ”", "车辆牌照：“厂内-粤AB·12”"};
}

void EditLoadTest::formShowsTheStoredRecord()
{
    QFETCH(qint64, id);
    QFETCH(QVariantMap, changes);
    QFETCH(QString, trailer);
    QFETCH(QStringList, blocks);
    QFETCH(QString, plate);
    QFETCH(QString, category);
    QFETCH(QString, variety);
    QFETCH(QString, area);
    QFETCH(QString, unit);
    QFETCH(QString, unitCode);
    QFETCH(QDate, acceptance);
    QFETCH(QDate, change);
    QFETCH(QStringList, notes);

    TestProgram program;
    if (id == 0)
        id = insertCopy(program, 9, changes);
    QPointer<TEditForm> form = openDevice(program, id);
    // One message names every stored text not shown as it is, in the catalogue's order.
    if (notes.isEmpty()) {
        QVERIFY(program.dialogs.shown.isEmpty());
    } else {
        // A notice, not an error: nothing went wrong.
        const QStringList notices = program.dialogs.texts(QStringLiteral("notice"));
        QCOMPARE(program.dialogs.shown.size(), 1);
        QCOMPARE(notices.size(), 1);
        // Searching for each note from where the last one was found also checks their order: a
        // note standing only before its predecessor gives -1.
        qsizetype at = 0;
        for (const QString &note : notes) {
            at = notices[0].indexOf(note, at);
            QVERIFY2(at >= 0, qPrintable(notices[0]));
        }
    }
    QCOMPARE(form->Tag, 2);
    QCOMPARE(form->ID->text(), QString::number(id));
    QCOMPARE(form->PageControl1->currentIndex(), 0);
    QCOMPARE(form->flag("SBXH1")->isChecked(), trailer == QStringLiteral("是"));
    QCOMPARE(form->flag("SBXH2")->isChecked(), trailer == QStringLiteral("否"));
    QCOMPARE((QStringList{form->edit("SBZCDB1")->text(), form->edit("SBZCDB2")->text(), form->edit("SBZCDB3")->text(),
                          form->edit("SBZCDB4")->text()}),
             blocks);
    QCOMPARE(form->edit("CNCLEDZH")->text(), plate);
    QCOMPARE(form->edit("CNCLEDZH1")->text(), QStringLiteral("厂内-粤A·"));
    QCOMPARE(form->choice("SMGZS")->currentText(), category);
    QCOMPARE(form->choice("SBBZ")->currentText(), variety);
    QCOMPARE(form->choice("GSGLDM")->currentText(), area);
    QCOMPARE(form->choice("JYDW")->currentText(), unit);
    QCOMPARE(form->choice("JYDWDM")->currentText(), unitCode);
    for (const auto &[picker, date] :
         {std::pair{form->date("JGYSRQ"), acceptance}, std::pair{form->date("SBBDRQ"), change}}) {
        // isEmpty() belongs to DatePicker, hence the cast, which is valid only while both fields
        // are of that class. An empty picker is judged by its text, since date() returns a date
        // even then.
        QCOMPARE(static_cast<DatePicker *>(picker)->isEmpty(), !date.isValid());
        if (date.isValid())
            QCOMPARE(picker->date(), date);
        else
            QCOMPARE(picker->text().trimmed(), QString());
    }
    // Without a category no variety is offered.
    if (category.isEmpty())
        QCOMPARE(form->choice("SBBZ")->count(), 0);
    // The fixed texts stay whatever the record holds.
    QCOMPARE(form->edit("ZCDJJG")->text(), QStringLiteral("朔原登记署"));
    QCOMPARE(form->choice("SBLB")->currentText(), QStringLiteral("场(厂)内专用机动车辆"));
}

void EditLoadTest::unreadableDateIsReportedAndKept()
{
    TestProgram program;
    const qint64 id = insertCopy(program, 9, {{"JGYSRQ", "2023年7月"}, {"TYRQ", "明天"}});
    QPointer<TEditForm> form = openDevice(program, id);
    const QStringList notices = program.dialogs.texts(QStringLiteral("notice"));
    QCOMPARE(notices.size(), 1);
    QVERIFY(notices[0].contains(QStringLiteral("竣工验收日期：“2023年7月”")));
    QVERIFY(notices[0].contains(QStringLiteral("投用日期：“明天”")));
    QCOMPARE(form->date("JGYSRQ")->date(), QDate::currentDate());
    QCOMPARE(form->date("TYRQ")->date(), QDate::currentDate());
    // The rest is loaded.
    QCOMPARE(form->date("ZZRQ")->date(), QDate(2023, 1, 9));
    QCOMPARE(form->date("SBBDRQ")->date(), QDate(2024, 1, 2));
    QCOMPARE(form->choice("GSGLDM")->currentText(), QStringLiteral("增城区"));
    QCOMPARE(form->edit("CDDWDM")->text(), QStringLiteral("CD009"));

    // Saved without touching them, the stored texts stay as they were.
    const auto stored = [&](const char *column) {
        return DatabaseReader(program.folder.ledger())
            .scalar(QStringLiteral("select %1 from tz where ID = ?").arg(QLatin1String(column)), {id})
            .toString();
    };
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList{QStringLiteral("保存成功！")});
    QCOMPARE(stored("JGYSRQ"), QStringLiteral("2023年7月"));
    QCOMPARE(stored("TYRQ"), QStringLiteral("明天"));
    processDeferredDeletes();

    // A date the user sets is saved; the untouched one still keeps its text.
    program.dialogs.clear();
    form = openDevice(program, id);
    // The notice comes again because the first save left both texts in place.
    QCOMPARE(program.dialogs.texts(QStringLiteral("notice")).size(), 1);
    form->date("JGYSRQ")->setDate(QDate(2023, 7, 1));
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList{QStringLiteral("保存成功！")});
    // The date is stored without leading zeros, as 2023/7/1.
    QCOMPARE(stored("JGYSRQ"), QStringLiteral("2023/7/1"));
    QCOMPARE(stored("TYRQ"), QStringLiteral("明天"));
}

void EditLoadTest::storedTextsNotShownAsTheyAreAreSavedBack_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("change"); // "" for none, "plate:<text>" to retype the plate, or a flag to click
    QTest::addColumn<QString>("saved");

    QTest::newRow("other province's plate") << "CNCLEDZH" << "粤B·12345" << "" << "粤B·12345";
    QTest::newRow("Latin plate") << "CNCLEDZH" << "ABCDEFGHIJKLMN" << "" << "ABCDEFGHIJKLMN";
    // Once the plate is edited, the fixed part is put in front of the typed text: 12345 is saved
    // as 厂内-粤A·12345. The untouched plates above are saved without it.
    QTest::newRow("plate retyped") << "CNCLEDZH" << "粤B·12345" << "plate:12345" << "厂内-粤A·12345";
    QTest::newRow("long code") << "SBZCDB" << "5110440120240060000912345" << "" << "5110440120240060000912345";
    QTest::newRow("flag with a blank") << "SBXH" << "是 " << "" << "是 ";
    // The form shows 否 for an empty flag, but showing it is not choosing it, so the column stays
    // empty.
    QTest::newRow("empty flag") << "SBXH" << "" << "" << "";
    // 否 is already checked when it is clicked. Such a click toggles nothing, yet it counts as the
    // user's choice and replaces the stored text.
    QTest::newRow("flag chosen as shown") << "SBXH" << "是 " << "SBXH2" << "否";
    QTest::newRow("flag chosen anew") << "SBXH" << "Y" << "SBXH1" << "是";
}

void EditLoadTest::storedTextsNotShownAsTheyAreAreSavedBack()
{
    QFETCH(QString, column);
    QFETCH(QString, stored);
    QFETCH(QString, change);
    QFETCH(QString, saved);

    TestProgram program;
    const qint64 id = insertCopy(program, 9, {{column, stored}});
    QPointer<TEditForm> form = openDevice(program, id);
    if (change.startsWith(QStringLiteral("plate:"))) {
        // Cuts off the six characters of "plate:" and retypes the rest.
        retype(form->edit("CNCLEDZH"), change.mid(6));
    } else if (!change.isEmpty()) {
        // The flags are on the second page, which must be in front before the mouse can reach
        // them.
        form->PageControl1->setCurrentIndex(1);
        QTest::mouseClick(form->findChild<QRadioButton *>(change), Qt::LeftButton);
    }
    // Removes the notice from loading, so that only dialogs raised by the save are looked at.
    program.dialogs.clear();
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList{QStringLiteral("保存成功！")});
    QCOMPARE(DatabaseReader(program.folder.ledger())
                 .scalar(QStringLiteral("select %1 from tz where ID = ?").arg(column), {id})
                 .toString(),
             saved);
}

void EditLoadTest::failedLoadRefusesToOverwrite()
{
    TestProgram program;
    // Opened for modification with no device located: the load fails.
    QPointer<TEditForm> form = new TEditForm(program.window(), *program.data);
    // Tag is set before the form is shown, because the load runs on showing and needs to know the
    // mode.
    form->Tag = 2;
    dialogs().showModal(form);
    QCOMPARE(program.dialogs.texts(QStringLiteral("error")).size(), 1);
    QVERIFY(form->isVisible());

    // With the required fields filled and the ID of an existing device typed in, the failed load
    // is the remaining ground for refusing, and a save that went through would hit device 1.
    fillRequiredFields(*form);
    typeText(form->ID, QStringLiteral("1"));
    program.dialogs.clear();
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    const QStringList errors = program.dialogs.texts(QStringLiteral("error"));
    QCOMPARE(errors.size(), 1);
    QVERIFY(errors[0].contains(QStringLiteral("没有完整读入")));
    QVERIFY(program.dialogs.texts(QStringLiteral("message")).isEmpty());
    // The address of device 1 must still be the fixture's, which proves that the refusal came
    // before anything was written to it.
    QCOMPARE(DatabaseReader(program.folder.ledger()).scalar(QStringLiteral("select SYDWDZ from tz where ID = 1")),
             QVariant(QStringLiteral("广州市天河区一路1号")));
}

LUTING_TEST_MAIN(EditLoadTest)
#include "edit_load_test.moc"
