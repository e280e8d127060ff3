/*
 * Checks the cp936 functions that measure and cut text by its bytes in code page 936 instead of by
 * QString units. byteLength is tested on its own, since a cut depends on how many bytes a
 * character counts for. byteMid and split then run over data tables, where a row holds the stored
 * text and what must come out of it. The split test also holds its blocks against byteMid, so both
 * ways of cutting must agree on the first 20 bytes.
 */
#include "cp936.h"
#include "core_support.h"

// Byte positions in code page 936: the plate split and the registration code split.
class EditCp936Test : public QObject
{
    Q_OBJECT

private slots:
    void countsBytesOfTheCodePage();
    // Qt Test calls a slot ending in _data first, then the slot of the same name without the
    // ending once for each row.
    void plateSplitDropsTheFirstTenBytes_data();
    void plateSplitDropsTheFirstTenBytes();
    void codeSplitTakesFixedBytePositions_data();
    void codeSplitTakesFixedBytePositions();
};

namespace {
// Two UTF-16 units but one byte, the reverse of 粤 with one unit and two bytes, so counting units
// can't pass for counting bytes.
const QString smile = QString::fromUcs4(U"\U0001F600");     // outside the code page, a surrogate pair
const QString extensionB = QString::fromUcs4(U"\U00020000"); // a CJK character outside the code page
} // namespace

void EditCp936Test::countsBytesOfTheCodePage()
{
    // 厂, 内, 粤 and · count two bytes each, the hyphen and the A one: 2+2+1+2+1+2 = 10, the length
    // the plate split cuts off.
    QCOMPARE(cp936::byteLength(QStringLiteral("厂内-粤A·")), 10);
    QCOMPARE(cp936::byteLength(QStringLiteral("51104401202400100001")), 20);
    // One byte although it is not ASCII, so not being ASCII does not yet mean two bytes.
    QCOMPARE(cp936::byteLength(QStringLiteral("€")), 1);
    QCOMPARE(cp936::byteLength(QStringLiteral("é　")), 4);
    // Outside the code page: one byte each, as its "?".
    QCOMPARE(cp936::byteLength(smile + extensionB), 2);
    // Half a surrogate pair counts one byte and must not swallow the A after it: 1 + 1.
    QCOMPARE(cp936::byteLength(QString(QChar(0xD800)) + QStringLiteral("A")), 2);
    QCOMPARE(cp936::byteLength(QString()), 0);
}

void EditCp936Test::plateSplitDropsTheFirstTenBytes_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("number");
    QTest::newRow("prefix and number") << QStringLiteral("厂内-粤A·12345") << QStringLiteral("12345");
    QTest::newRow("prefix only") << QStringLiteral("厂内-粤A·") << QString();
    // 2 + 1 + 2 + 5 bytes are exactly ten: the cut goes by position alone and takes the number
    // with it.
    QTest::newRow("ten bytes without prefix") << QStringLiteral("粤A·T0008") << QString();
    QTest::newRow("shorter than ten bytes") << QStringLiteral("粤A12345") << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("other prefix") << QStringLiteral("ABCDEFGHIJ粤B·9") << QStringLiteral("粤B·9");
    // The 10th byte opens "·": the whole character goes with the cut.
    QTest::newRow("tenth byte inside a character") << QStringLiteral("厂内-粤AB·12") << QStringLiteral("12");
    QTest::newRow("character right after the cut") << QStringLiteral("1234567890粤A") << QStringLiteral("粤A");
    // The pair is byte 10, so both its units go; a cut between them would leave half a pair before
    // the Z.
    QTest::newRow("surrogate pair at the cut") << QStringLiteral("123456789") + smile + QStringLiteral("Z")
                                               << QStringLiteral("Z");
    QTest::newRow("surrogate pair after the cut") << QStringLiteral("厂内-粤A·") + smile + extensionB + QStringLiteral("1")
                                                  << smile + extensionB + QStringLiteral("1");
    // What is kept comes back as it was stored, not as the "?" it is counted as.
    QTest::newRow("lone surrogate") << QStringLiteral("厂内-粤A·") + QChar(0xDC00) + QStringLiteral("7")
                                    << QString(QChar(0xDC00)) + QStringLiteral("7");
}

void EditCp936Test::plateSplitDropsTheFirstTenBytes()
{
    QFETCH(QString, stored);
    QFETCH(QString, number);
    QCOMPARE(cp936::byteMid(stored, 10), number);
}

void EditCp936Test::codeSplitTakesFixedBytePositions_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("blocks");
    QTest::newRow("20 digits") << QStringLiteral("51104401202400100001")
                               << QStringList{"5110", "440120", "240010", "0001"};
    // Block 2 was typed as 44012, so each later digit moves up one place: block 2 borrows the 2 of
    // 202400 and block 4 is left with three digits.
    QTest::newRow("19: block 2 typed short") << QStringLiteral("5110440122024001000")
                                             << QStringList{"5110", "440122", "024001", "000"};
    QTest::newRow("16 characters") << QStringLiteral("5130440120240050") << QStringList{"5130", "440120", "240050", ""};
    QTest::newRow("4 characters") << QStringLiteral("9999") << QStringList{"9999", "", "", ""};
    QTest::newRow("empty") << QString() << QStringList{"", "", "", ""};
    QTest::newRow("beyond 20 not shown") << QStringLiteral("511044012024001000019999")
                                         << QStringList{"5110", "440120", "240010", "0001"};
    // A double-byte character goes to the block its first byte falls in.
    QTest::newRow("Chinese across a boundary") << QStringLiteral("ABC粤12345678901234")
                                               << QStringList{"ABC粤", "12345", "678901", "234"};
    // One byte for each character outside the page: 1 + 3 fill block 1 and 1 + 5 fill block 2.
    QTest::newRow("outside the code page") << smile + QStringLiteral("123") + extensionB + QStringLiteral("12345")
                                           << QStringList{smile + "123", extensionB + "12345", "", ""};
}

void EditCp936Test::codeSplitTakesFixedBytePositions()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, blocks);
    // One piece is expected for each width, also when the text ends early; the missing ones are
    // empty strings.
    const std::vector<QString> pieces = cp936::split(stored, {4, 6, 6, 4});
    // QCOMPARE leaves the function on a mismatch, so from here on blocks can stand for the pieces.
    QCOMPARE(QStringList(pieces.begin(), pieces.end()), blocks);
    // Nothing of the first 20 bytes is lost or shown twice.
    QCOMPARE(blocks.join(QString()), cp936::byteMid(stored, 0, 20));
}

// The moc include below is needed because the Q_OBJECT class is declared in a .cpp file.
LUTING_CORE_TEST_MAIN(EditCp936Test)
#include "edit_cp936_test.moc"
