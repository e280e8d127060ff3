/*
 * Handles the two numbers of the form that are split over several boxes: the registration code in
 * four blocks and the plate number behind a fixed prefix. Typed keys, pastes and the context menu
 * of the code blocks are led here by the form's event filter, so that only digits get in by those
 * ways. The show methods cut a stored text by its cp936 bytes and spread it over the boxes;
 * registrationCode and plateNumber join the boxes again.
 */
#include "edit_form.h"

#include "catalogue.h"
#include "cp936.h"
#include "dialogs.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <memory>

#include <QKeyEvent>
#include <QLineEdit>

namespace {

// Lengths of the four code blocks in order. They count digits when typing or pasting and cp936
// bytes when splitting a stored code; for digits the two are the same.
constexpr const std::array<int, 4> &blocks = catalogue::registrationCodeBlocks;

// The form's own text is not cut by a block's typing limit: the limit counts
// UTF-16 units, and a cut could split a surrogate pair.
void putBlockText(QLineEdit *block, const QString &text)
{
    // setText cuts at maxLength, so the limit has to be raised first. It is not lowered again
    // afterwards.
    if (text.size() > block->maxLength())
        block->setMaxLength(int(text.size()));
    block->setText(text);
}

} // namespace

// True lets the key through to the block; on false the event filter swallows it.
bool TEditForm::SBZCDB2KeyPress(const QKeyEvent &event) const
{
    // Arrow keys and bare modifiers carry no text.
    const QString typed = event.text();
    if (typed.isEmpty())
        return true;
    // Keys that move or edit rather than type a character.
    switch (event.key()) {
    // Tab and Delete may carry a control character as their text, which the digit test below would
    // refuse.
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Delete:
        return true;
    default:
        break;
    }
    // Shortcuts such as Ctrl+C also arrive with a control character as text, so they must be
    // recognised before the digit test.
    for (const QKeySequence::StandardKey command : {QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Paste,
                                                     QKeySequence::SelectAll, QKeySequence::Undo, QKeySequence::Redo}) {
        if (event.matches(command))
            return true;
    }
    const char16_t character = typed.at(0).unicode();
    // Compares with the ASCII digits only, so full-width digits are refused. Backspace arrives as
    // the character \b.
    return typed.size() == 1 && ((character >= u'0' && character <= u'9') || character == u'\b');
}

// Called on key release, when the digit just pressed is already in the box. The Tab focus reason
// makes the next block select its text, so further typing replaces it.
void TEditForm::SBZCDB2KeyUp()
{
    if (edit(u"SBZCDB2")->text().size() == blocks[1])
        edit(u"SBZCDB3")->setFocus(Qt::TabFocusReason);
}

void TEditForm::SBZCDB3KeyUp()
{
    if (edit(u"SBZCDB3")->text().size() == blocks[2])
        edit(u"SBZCDB4")->setFocus(Qt::TabFocusReason);
}

// Separators are dropped before counting, so a code copied with spaces or hyphens is still
// recognised by its number of digits.
void TEditForm::pasteIntoCode(QLineEdit *block, const QString &pasted)
{
    QString digits;
    for (const QChar character : pasted) {
        if (character >= u'0' && character <= u'9')
            digits += character;
    }
    // The whole code, or the three typed blocks.
    const int typedLength = catalogue::registrationCodeLength - blocks[0];
    if (digits.size() != catalogue::registrationCodeLength && digits.size() != typedLength) {
        // Any other number of digits is a partial paste and goes in at the cursor of this block
        // alone.
        block->insert(digits);
        return;
    }
    // Drops the first block of a whole code: of 20 digits with a first block of 4, the last 16
    // remain. A paste of just 16 is taken entirely.
    const QString typed = digits.right(typedLength);
    edit(u"SBZCDB2")->setText(typed.mid(0, blocks[1]));
    edit(u"SBZCDB3")->setText(typed.mid(blocks[1], blocks[2]));
    edit(u"SBZCDB4")->setText(typed.mid(blocks[1] + blocks[2], blocks[3]));
    // This focus reason does not select the text, and the cursor goes to the end, so the next key
    // does not wipe out the pasted block.
    edit(u"SBZCDB4")->setFocus(Qt::OtherFocusReason);
    edit(u"SBZCDB4")->end(false);
    const QString first = digits.left(blocks[0]);
    // The length test is needed because, for a paste of three blocks, the leading digits belong to
    // block 2 and say nothing about block 1.
    if (digits.size() == catalogue::registrationCodeLength && first != edit(u"SBZCDB1")->text())
        dialogs().message(this, QStringLiteral("粘贴的注册代码前4位“%1”与所选设备品种的代码“%2”不同。"
                                               "第一段由设备品种决定，没有改变；其余三段已填入。")
                                    .arg(first, edit(u"SBZCDB1")->text()));
}

void TEditForm::showCodeBlockMenu(QLineEdit *block, const QPoint &at)
{
    // The caller owns the menu QLineEdit creates; it is freed on return, after exec has finished.
    const std::unique_ptr<QMenu> menu(block->createStandardContextMenu());
    for (QAction *action : menu->actions()) {
        if (action->objectName() != QLatin1String("edit-paste"))
            continue;
        // Removes QLineEdit's own paste, which would otherwise run as well and insert the text
        // unfiltered.
        action->disconnect();
        connect(action, &QAction::triggered, this,
                [this, block] { pasteIntoCode(block, QGuiApplication::clipboard()->text()); });
    }
    menu->exec(at);
}

// Joins the blocks without padding, so a block left short gives a shorter code.
QString TEditForm::registrationCode() const
{
    return edit(u"SBZCDB1")->text() + edit(u"SBZCDB2")->text() + edit(u"SBZCDB3")->text() + edit(u"SBZCDB4")->text();
}

void TEditForm::showRegistrationCode(const QString &stored)
{
    // Block 4 also takes whatever lies beyond the 20th byte, so a longer
    // stored code is shown whole and saved back as it was.
    std::vector<QString> texts = cp936::split(stored, {blocks[0], blocks[1], blocks[2]});
    texts.push_back(cp936::byteMid(stored, blocks[0] + blocks[1] + blocks[2]));
    // Same order as texts, which holds the three split blocks and the rest, four in all; the loop
    // relies on the counts matching.
    QLineEdit *const edits[] = {edit(u"SBZCDB1"), edit(u"SBZCDB2"), edit(u"SBZCDB3"), edit(u"SBZCDB4")};
    for (size_t i = 0; i < texts.size(); ++i)
        putBlockText(edits[i], texts[i]);
}

QString TEditForm::plateNumber() const
{
    return edit(u"CNCLEDZH1")->text() + edit(u"CNCLEDZH")->text();
}

// False means the stored text lacks the prefix and is shown whole in the number box. plateNumber
// would then put the prefix before it, so loadColumn keeps the stored text aside. An empty text
// counts as shown.
bool TEditForm::showPlateNumber(const QString &stored)
{
    const QString prefix = edit(u"CNCLEDZH1")->text();
    if (!stored.isEmpty() && !stored.startsWith(prefix)) {
        edit(u"CNCLEDZH")->setText(stored);
        return false;
    }
    // The stored text without as many bytes as the plate prefix has (10).
    edit(u"CNCLEDZH")->setText(cp936::byteMid(stored, cp936::byteLength(prefix)));
    return true;
}
