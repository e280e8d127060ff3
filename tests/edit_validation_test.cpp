/*
 * Checks the rules Button1 applies to a new device before storing it, and the order in which it
 * applies them. Each data row empties some fields of a correctly filled form, shifts two dates,
 * and names the single message, page and focused field expected. The test presses the button twice
 * and reads the ledger in between, so it also shows that a refused save stores nothing and leaves
 * the form as it was. The last test holds values that only just pass.
 */
#include "edit_support.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>

// The checks of the save button: first failure only, its page and its field.
class EditValidationTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void firstFailureNamesPageAndField_data();
    void firstFailureNamesPageAndField();
    void blanksShortBlocksAndNextDaysPass();
};

namespace {

// Empties a field as the user would leave it: no text, no choice.
void empty(TEditForm &form, const QString &name)
{
    QWidget *control = form.control(name);
    if (auto *dropDown = qobject_cast<QComboBox *>(control)) {
        // A list without free text can only be emptied by choosing no item, which is index -1.
        if (dropDown->isEditable())
            dropDown->setEditText(QString());
        else
            dropDown->setCurrentIndex(-1);
    } else {
        // Clearing from code works on read-only and disabled edits too, which the rows for SBZCDB1
        // and JYDWDM depend on.
        qobject_cast<QLineEdit *>(control)->clear();
    }
}

} // namespace

void EditValidationTest::firstFailureNamesPageAndField_data()
{
    QTest::addColumn<QStringList>("emptied");
    QTest::addColumn<int>("acceptanceAfterManufacture"); // days from ZZRQ to JGYSRQ
    QTest::addColumn<int>("nextAfterInspection");        // days from JYRQ to XCJYRQ
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("focus"); // empty: the focus stays where it was

    // Shorthand for the rows about empty fields. Both gaps are 30 days, so neither date rule can
    // fail and the emptied field is the sole cause of the message.
    const auto row = [](const char *name, const QStringList &emptied, const char *message, int page,
                        const char *focus) {
        QTest::newRow(name) << emptied << 30 << 30 << QString::fromUtf8(message) << page << QString::fromLatin1(focus);
    };
    row("SBSYDW", {"SBSYDW"}, "使用单位名称不能为空！", 0, "SBSYDW");
    row("SYDWDM", {"SYDWDM"}, "使用单位代码不能为空！", 0, "SYDWDM");
    row("SMGZS", {"SMGZS"}, "设备类别不能为空！", 0, "SMGZS");
    row("SBBZ", {"SBBZ"}, "设备品种不能为空！", 0, "SBBZ");
    // The user cannot type here, so the focus is expected to stay on the button and not to move to
    // the field; the same goes for the disabled JYDWDM.
    row("SBZCDB1 read-only", {"SBZCDB1"}, "注册代码不能为空！", 0, "");
    row("SBZCDB2", {"SBZCDB2"}, "注册代码不能为空！", 0, "SBZCDB2");
    row("SBZCDB3 between filled blocks", {"SBZCDB3"}, "注册代码不能为空！", 0, "SBZCDB3");
    row("SBZCDB4", {"SBZCDB4"}, "注册代码不能为空！", 0, "SBZCDB4");
    row("GSGLDM", {"GSGLDM"}, "归属管理区不能为空！", 0, "GSGLDM");
    row("CNCLEDZH", {"CNCLEDZH"}, "车辆牌照不能为空！", 1, "CNCLEDZH");
    row("SBMC", {"SBMC"}, "设备名称不能为空！", 1, "SBMC");
    row("QZJXZH", {"QZJXZH"}, "排量功率不能为空！", 1, "QZJXZH");
    row("QZJXTSLJ", {"QZJXTSLJ"}, "核定载重不能为空！", 1, "QZJXTSLJ");
    row("GZJB", {"GZJB"}, "准乘人数不能为空！", 1, "GZJB");
    row("ZXJL", {"ZXJL"}, "车架号不能为空！", 1, "ZXJL");
    row("JYDW", {"JYDW"}, "检验单位不能为空！", 2, "JYDW");
    row("JYDWDM disabled", {"JYDWDM"}, "检验单位代码不能为空！", 2, "");
    row("BGSBH", {"BGSBH"}, "检验报告编号不能为空！", 2, "BGSBH");
    row("JYLB", {"JYLB"}, "检验类别不能为空！", 2, "JYLB");
    row("ZYWT", {"ZYWT"}, "主要问题不能为空！", 2, "ZYWT");
    row("JYJL", {"JYJL"}, "检验结论不能为空！", 2, "JYJL");
    row("only the first of several", {"JYJL", "SBSYDW", "ZXJL"}, "使用单位名称不能为空！", 0, "SBSYDW");
    // The blocks are emptied in the opposite order, so it is the form's own order of checks that
    // puts SBZCDB2 first.
    row("first block before the others", {"SBZCDB4", "SBZCDB2"}, "注册代码不能为空！", 0, "SBZCDB2");
    row("nothing filled", {"SBSYDW", "SYDWDM", "SMGZS", "SBBZ", "SBZCDB1", "SBZCDB2", "SBZCDB3", "SBZCDB4",
                           "GSGLDM", "CNCLEDZH", "SBMC", "QZJXZH", "QZJXTSLJ", "GZJB", "ZXJL", "JYDW", "JYDWDM",
                           "BGSBH", "JYLB", "ZYWT", "JYJL"},
        "使用单位名称不能为空！", 0, "SBSYDW");

    const QString manufacture = QStringLiteral("制造日期应该早于竣工验收日期！");
    const QString inspection = QStringLiteral("下次检验日期必须大于检验日期！");
    // The rule is strict: with 0 days both dates are equal, and that already fails.
    QTest::newRow("manufacture same day") << QStringList() << 0 << 30 << manufacture << 1 << "ZZRQ";
    QTest::newRow("manufacture after acceptance") << QStringList() << -1 << 30 << manufacture << 1 << "ZZRQ";
    // Both date rules are broken here, and only the one on the earlier page may speak.
    QTest::newRow("both dates same day") << QStringList() << 0 << 0 << manufacture << 1 << "ZZRQ";
    QTest::newRow("date rule before a later page") << QStringList{"JYDW"} << -5 << 30 << manufacture << 1 << "ZZRQ";
    QTest::newRow("inspection same day") << QStringList() << 30 << 0 << inspection << 2 << "XCJYRQ";
    QTest::newRow("next inspection before") << QStringList() << 30 << -365 << inspection << 2 << "XCJYRQ";
    // This row and the next fix the place of the inspection date rule. With BGSBH empty the report
    // number is named first, with JYLB empty the dates are, so the rule is checked between these
    // two fields.
    QTest::newRow("date rule after report number") << QStringList{"BGSBH"} << 30 << 0
                                                   << QStringLiteral("检验报告编号不能为空！") << 2 << "BGSBH";
    QTest::newRow("date rule before category of check")
        << QStringList{"JYLB"} << 30 << 0 << inspection << 2 << "XCJYRQ";
}

void EditValidationTest::firstFailureNamesPageAndField()
{
    QFETCH(QStringList, emptied);
    QFETCH(int, acceptanceAfterManufacture);
    QFETCH(int, nextAfterInspection);
    QFETCH(QString, message);
    QFETCH(int, page);
    QFETCH(QString, focus);

    TestProgram program;
    QPointer<TEditForm> form = openNewForm(program);
    fillRequiredFields(*form);
    for (const QString &name : emptied)
        empty(*form, name);
    // Both dates are set relative to their partner, whatever fillRequiredFields chose: -1 puts the
    // acceptance one day before the manufacture.
    form->date("JGYSRQ")->setDate(form->date("ZZRQ")->date().addDays(acceptanceAfterManufacture));
    form->date("XCJYRQ")->setDate(form->date("JYRQ")->date().addDays(nextAfterInspection));
    // Start from another page, so the page change shows.
    form->PageControl1->setCurrentIndex(page == 1 ? 2 : 1);

    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QCOMPARE(program.dialogs.shown.size(), 1);
    QCOMPARE(program.dialogs.shown[0].kind, QStringLiteral("message"));
    QCOMPARE(program.dialogs.shown[0].caption, QStringLiteral("鹭汀"));
    QCOMPARE(program.dialogs.shown[0].text, message);
    QCOMPARE(form->PageControl1->currentIndex(), page);
    // An empty focus value stands for Button1, which has the focus from the click and keeps it
    // when the check moves it nowhere.
    QCOMPARE(focusName(), focus.isEmpty() ? QStringLiteral("Button1") : focus);

    // Nothing written, the form open in its mode with its input.
    QVERIFY(form && form->isVisible());
    QCOMPARE(form->Tag, 1);
    QCOMPARE(form->edit("SBMC")->text(),
             emptied.contains(QStringLiteral("SBMC")) ? QString() : QStringLiteral("CPCD30"));
    QCOMPARE(DatabaseReader(program.folder.ledger()).scalar(QStringLiteral("select count(*) from tz")).toInt(), 10);
    QCOMPARE(program.window().ListView1->model()->rowCount(), 10);

    // The next press checks everything again from the start.
    program.dialogs.clear();
    // The input is unchanged, so the same message has to come again: a refused press may not mark
    // a field as already checked.
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList{message});
    form->close();
}

// The counterpart of the refused rows: three blanks count as a filled field, two digits as a
// filled block, and a gap of 1 day is enough where 0 days fail.
void EditValidationTest::blanksShortBlocksAndNextDaysPass()
{
    TestProgram program;
    QPointer<TEditForm> form = openNewForm(program);
    fillRequiredFields(*form);
    retype(form->edit("SBSYDW"), QStringLiteral("   "));
    retype(form->edit("SBZCDB2"), QStringLiteral("12"));
    form->date("JGYSRQ")->setDate(form->date("ZZRQ")->date().addDays(1));
    form->date("XCJYRQ")->setDate(form->date("JYRQ")->date().addDays(1));
    // Neither picker without a rule stops the save.
    form->date("TYRQ")->setDate(QDate(1990, 1, 1));
    form->date("SBBDRQ")->setDate(QDate(2099, 1, 1));
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList{QStringLiteral("保存成功！")});
    // The highest ID belongs to the device just saved.
    const QVariantMap stored =
        DatabaseReader(program.folder.ledger()).rows(QStringLiteral("select * from tz order by ID desc limit 1"))[0];
    QCOMPARE(stored.value(QStringLiteral("SBSYDW")).toString(), QStringLiteral("   "));
    // The blocks are joined as they are, without padding: 5110, then 12, then 2024000001 from the
    // last two, 16 digits in all.
    QCOMPARE(stored.value(QStringLiteral("SBZCDB")).toString(), QStringLiteral("5110122024000001"));
}

void EditValidationTest::cleanup()
{
    // A test that failed half-way leaves no form behind for the next one: its
    // program's window took it along.
    processDeferredDeletes();
}

LUTING_TEST_MAIN(EditValidationTest)
#include "edit_validation_test.moc"
