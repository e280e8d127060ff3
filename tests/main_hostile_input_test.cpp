#include "copy_form.h"
#include "device_list_model.h"
#include "edit_support.h"
#include "hostile_corpus.h"
#include "main_support.h"
#include "search_form.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

// Every hostile text, typed into the registration form, must come back
// exactly as typed from the ledger, the form, the search, the copy and the
// export, and in the list as far as it shows it.
class MainHostileInputTest : public QObject
{
    Q_OBJECT

private slots:
    void valueComesBackEverywhere_data();
    void valueComesBackEverywhere();
};

namespace {

const QString platePrefix = QStringLiteral("厂内-粤A·");

void replaceText(QLineEdit *edit, const QString &text)
{
    edit->selectAll();
    edit->del();
    typeText(edit, text);
}

QVariantMap storedRow(const QString &file, qint64 id)
{
    DatabaseReader reader(file);
    const QList<QVariantMap> rows = reader.rows(QStringLiteral("select * from tz where ID = ?"), {id});
    return rows.isEmpty() ? QVariantMap() : rows.first();
}

} // namespace

void MainHostileInputTest::valueComesBackEverywhere_data()
{
    QTest::addColumn<QString>("value");
    for (const HostileValue &value : hostileCorpus())
        QTest::newRow(value.name) << value.text;
}

void MainHostileInputTest::valueComesBackEverywhere()
{
    QFETCH(QString, value);
    TestProgram program;
    TMainForm &w = program.window();
    // Required fields cannot be empty; the empty text goes into optional ones only.
    const bool required = !value.isEmpty();

    QPointer<TEditForm> form = openNewForm(program);
    QVERIFY(form);
    fillRequiredFields(*form);
    QLineEdit *typedInto[] = {form->edit("CCBH"), form->edit("SGLB"), form->edit("SBCQDW")};
    for (QLineEdit *edit : typedInto)
        replaceText(edit, value);
    if (required) {
        replaceText(form->edit("SBSYDW"), value);
        replaceText(form->edit("SYDWDM"), value);
        replaceText(form->edit("CNCLEDZH"), value);
    }
    // What the edits hold is what was typed, nothing dropped or changed.
    QCOMPARE(form->edit("CCBH")->text(), value);
    form->Button1Click();
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList{QStringLiteral("保存成功！")});
    processDeferredDeletes();
    const qint64 id = w.Query1.ids().back();

    const QVariantMap stored = storedRow(program.folder.ledger(), id);
    for (const char *column : {"CCBH", "SGLB", "SBCQDW"})
        QCOMPARE(stored.value(QLatin1String(column)).toString(), value);
    if (required) {
        QCOMPARE(stored.value(QStringLiteral("SBSYDW")).toString(), value);
        QCOMPARE(stored.value(QStringLiteral("CNCLEDZH")).toString(), platePrefix + value);
        // The list holds a long text as its beginning, marked as cut; the
        // form below gets it whole.
        const bool cut = value.size() > schema::listTextPrefix;
        const QString held = cut ? value.left(schema::listTextPrefix) : value;
        const DeviceQuery::Row &listed = w.Query1.row(w.Query1.recordCount() - 1);
        QCOMPARE(listed.text("SBSYDW"), held);
        QCOMPARE(listed.text("SYDWDM"), held);
        QCOMPARE(listed.shown(2), cut ? held + QStringLiteral("…") : value);
    }

    // Loaded for modification, every field shows the stored text again.
    program.dialogs.clear();
    form = openDevice(program, id);
    QVERIFY(form);
    QVERIFY(program.dialogs.texts(QStringLiteral("error")).isEmpty());
    QCOMPARE(form->edit("CCBH")->text(), value);
    QCOMPARE(form->edit("SGLB")->text(), value);
    if (required) {
        QCOMPARE(form->edit("SBSYDW")->text(), value);
        QCOMPARE(form->edit("CNCLEDZH")->text(), value);
    }
    form->Button2Click();
    processDeferredDeletes();

    // Searched by the unit name (an empty one is no condition).
    if (required) {
        w.Button1Click();
        QVERIFY(program.window().searchForm());
        typeText(program.window().searchForm()->SBSYDW, value);
        program.window().searchForm()->Button1Click();
        processDeferredDeletes();
        QCOMPARE(listedIds(w), QList<qint64>{id});
    }

    // Copied under new values typed the same way.
    program.selectRow(program.rowOf(id));
    w.Button8Click();
    QVERIFY(program.window().copyForm());
    const QString code = value.size() <= 20 && required ? value : QStringLiteral("51104401202400999999");
    typeText(program.window().copyForm()->SBZCDB1, code);
    typeText(program.window().copyForm()->CCPZBH1, QStringLiteral("JY-COPY"));
    typeText(program.window().copyForm()->CCBH1, required ? value : QStringLiteral("F-COPY"));
    program.window().copyForm()->Button1Click();
    processDeferredDeletes();
    const qint64 copyId = w.Query1.ids().back();
    QVERIFY(copyId > id);
    const QVariantMap copied = storedRow(program.folder.ledger(), copyId);
    QCOMPARE(copied.value(QStringLiteral("SBZCDB")).toString(), code);
    QCOMPARE(copied.value(QStringLiteral("CCBH")).toString(), required ? value : QStringLiteral("F-COPY"));
    QCOMPARE(copied.value(QStringLiteral("SGLB")).toString(), value);

    // The copy's code, whatever it holds, splits into the blocks without loss
    // of order or invented characters.
    form = openDevice(program, copyId);
    QVERIFY(form);
    const QString blocks = form->edit("SBZCDB1")->text() + form->edit("SBZCDB2")->text() + form->edit("SBZCDB3")->text()
                           + form->edit("SBZCDB4")->text();
    QVERIFY(code.startsWith(blocks));
    form->Button2Click();
    processDeferredDeletes();

    // Exported, both rows carry the text unchanged.
    QTemporaryDir target;
    const QString file = target.filePath(QStringLiteral("export.mdb"));
    w.listModel->setTicked(program.rowOf(id), true);
    w.listModel->setTicked(program.rowOf(copyId), true);
    program.dialogs.clear();
    program.dialogs.saveAnswers = {file};
    w.Button6Click();
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList{QStringLiteral("共有2条数据导出！")});
    const QVariantMap exported = storedRow(file, id);
    for (const char *column : {"CCBH", "SGLB", "SBCQDW"})
        QCOMPARE(exported.value(QLatin1String(column)).toString(), value);
    QCOMPARE(storedRow(file, copyId).value(QStringLiteral("SGLB")).toString(), value);
}

LUTING_TEST_MAIN(MainHostileInputTest)
#include "main_hostile_input_test.moc"
