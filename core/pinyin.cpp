/*
 * Turns Chinese text into pinyin, either as initials or as spaced syllables. Both public functions
 * hand two callbacks to one walk over the text, which tries the table of place and company words
 * first and asks ICU, through a cache, for the other Han characters. One Readings object serves
 * the whole process: warmUp() begins it on another thread, otherwise the first lookup that needs
 * it builds it.
 */
#include "pinyin.h"

#include <QHash>
#include <QMutex>

#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <cctype>
#include <future>
#include <memory>
#include <mutex>

namespace pinyin {

namespace {

// Characters whose reading in a name differs from their commonest reading,
// by the neighbour that decides it: the syllables, one per character.
struct PhraseReading
{
    const char16_t *phrase;
    const char *syllables;
};
// The first entry that matches wins, so a longer phrase has to stand before a shorter one that
// begins it.
constexpr PhraseReading placeReadings[] = {
    {u"长隆", "chang long"}, {u"长沙", "chang sha"},  {u"长春", "chang chun"}, {u"长安", "chang an"},
    {u"长城", "chang cheng"}, {u"长江", "chang jiang"}, {u"长治", "chang zhi"}, {u"长宁", "chang ning"},
    {u"重庆", "chong qing"}, {u"厦门", "xia men"},    {u"六安", "lu an"},     {u"六合", "lu he"},
    {u"番禺", "pan yu"},     {u"蚌埠", "beng bu"},    {u"乐清", "yue qing"},  {u"丽水", "li shui"},
    {u"莘县", "shen xian"},  {u"大厦", "da sha"},     {u"银行", "yin hang"},  {u"车行", "che hang"},
    {u"商行", "shang hang"}, {u"重型", "zhong xing"}, {u"重工", "zhong gong"}, {u"长兴", "chang xing"},
    {u"黄埔", "huang pu"},
};

class Readings
{
public:
    Readings()
    {
        UErrorCode status = U_ZERO_ERROR;
        // Han-Latin yields tone marks, and Latin-ASCII strips them. Without the second step of()
        // would stop at the marked vowel and cut "cháng" to "ch".
        m_latin.reset(icu::Transliterator::createInstance("Han-Latin; Latin-ASCII", UTRANS_FORWARD, status));
        // Without ICU's data the pointer stays null, and of() answers with empty syllables instead
        // of failing.
        if (U_FAILURE(status))
            m_latin.reset();
    }

    // The syllable of one character in lower-case letters; empty when unknown.
    QByteArray of(QChar han)
    {
        // Held during the transliteration too, since threads share both the cache and the
        // transliterator.
        const QMutexLocker lock(&m_mutex);
        const auto known = m_cache.constFind(han.unicode());
        if (known != m_cache.constEnd())
            return *known;
        QByteArray syllable;
        if (m_latin) {
            icu::UnicodeString text(static_cast<UChar>(han.unicode()));
            m_latin->transliterate(text);
            for (int i = 0; i < text.length(); ++i) {
                // Keeps the first run of letters: what precedes it is skipped, and the next
                // non-letter ends it.
                const UChar c = text.charAt(i);
                if (c < 128 && std::isalpha(int(c)))
                    syllable += char(std::tolower(int(c)));
                else if (!syllable.isEmpty())
                    break;
            }
        }
        m_cache.insert(han.unicode(), syllable);
        return syllable;
    }

private:
    QMutex m_mutex;
    std::unique_ptr<icu::Transliterator> m_latin;
    QHash<char16_t, QByteArray> m_cache;
};

// Building the transliterator takes a good part of a second: it is begun
// beside the program's start-up, so that the first filter need not wait.
std::shared_future<Readings *> &instanceOf(std::launch launch)
{
    static std::mutex guard;
    static std::shared_future<Readings *> instance;
    const std::lock_guard<std::mutex> lock(guard);
    // The launch policy counts for the first call alone; later calls get the same future whatever
    // they ask for.
    if (!instance.valid())
        instance = std::async(launch, [] {
                       static Readings made;
                       return &made;
                   }).share();
    return instance;
}

Readings &readingsOfHan()
{
    return *instanceOf(std::launch::deferred).get();
}

bool isHan(QChar c)
{
    return c.script() == QChar::Script_Han;
}

// Walks a text as it is read: `other` gets each character that is no Han
// character, `syllable` the reading of each Han character.
template <typename Other, typename Syllable>
void read(const QString &text, Other other, Syllable syllable)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!isHan(c)) {
            other(c);
            continue;
        }
        bool byPhrase = false;
        for (const PhraseReading &place : placeReadings) {
            const QStringView phrase(place.phrase);
            if (QStringView(text).sliced(i).startsWith(phrase)) {
                for (const QByteArray &part : QByteArray(place.syllables).split(' '))
                    syllable(part);
                // For "长隆乐园" the phrase gives two syllables, then i moves on by 1 here and by 1 in
                // the loop, to "乐".
                i += phrase.size() - 1;
                byPhrase = true;
                break;
            }
        }
        if (!byPhrase)
            syllable(readingsOfHan().of(c));
    }
}

} // namespace

void warmUp()
{
    // The static in instanceOf() keeps the future, so this returns at once; a dropped async future
    // would wait for the build.
    instanceOf(std::launch::async);
}

QString initials(const QString &text)
{
    QString result;
    result.reserve(text.size());
    read(
        text,
        [&result](QChar c) {
            if (c.unicode() < 128 && c.isLetterOrNumber())
                result += c.toLower();
        },
        [&result](const QByteArray &syllable) {
            if (!syllable.isEmpty())
                result += QLatin1Char(syllable.front());
        });
    return result;
}

QString reading(const QString &text)
{
    QString result;
    result.reserve(text.size() * 3);
    // Keeps syllables apart from preceding text without doubling spaces: "A长隆" becomes "a chang
    // long".
    const auto apart = [&result] {
        if (!result.isEmpty() && !result.endsWith(QLatin1Char(' ')))
            result += QLatin1Char(' ');
    };
    read(
        text, [&result](QChar c) { result += c.unicode() < 128 ? c.toLower() : c; },
        [&](const QByteArray &syllable) {
            apart();
            result += QLatin1String(syllable);
            result += QLatin1Char(' ');
        });
    return result.trimmed();
}

} // namespace pinyin
