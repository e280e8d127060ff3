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
// by the neighbour that decides it.
struct PhraseReading
{
    const char16_t *phrase;
    const char *initials;
};
constexpr PhraseReading placeReadings[] = {
    {u"长隆", "cl"}, {u"长沙", "cs"}, {u"长春", "cc"}, {u"长安", "ca"}, {u"长城", "cc"}, {u"长江", "cj"},
    {u"长治", "cz"}, {u"长宁", "cn"}, {u"重庆", "cq"}, {u"厦门", "xm"}, {u"六安", "la"}, {u"六合", "lh"},
    {u"番禺", "py"}, {u"蚌埠", "bb"}, {u"乐清", "yq"}, {u"丽水", "ls"}, {u"莘县", "sx"}, {u"大厦", "ds"},
    {u"银行", "yh"}, {u"车行", "ch"}, {u"商行", "sh"}, {u"重型", "zx"}, {u"重工", "zg"}, {u"长兴", "cx"},
};

class Initials
{
public:
    Initials()
    {
        UErrorCode status = U_ZERO_ERROR;
        m_latin.reset(icu::Transliterator::createInstance("Han-Latin; Latin-ASCII", UTRANS_FORWARD, status));
        if (U_FAILURE(status))
            m_latin.reset();
    }

    char of(QChar han)
    {
        const QMutexLocker lock(&m_mutex);
        const auto known = m_cache.constFind(han.unicode());
        if (known != m_cache.constEnd())
            return *known;
        char letter = 0;
        if (m_latin) {
            icu::UnicodeString text(static_cast<UChar>(han.unicode()));
            m_latin->transliterate(text);
            for (int i = 0; i < text.length(); ++i) {
                const UChar c = text.charAt(i);
                if (c < 128 && std::isalpha(int(c))) {
                    letter = char(std::tolower(int(c)));
                    break;
                }
            }
        }
        m_cache.insert(han.unicode(), letter);
        return letter;
    }

private:
    QMutex m_mutex;
    std::unique_ptr<icu::Transliterator> m_latin;
    QHash<char16_t, char> m_cache;
};

// Building the transliterator takes a good part of a second: it is begun
// beside the program's start-up, so that the first filter need not wait.
std::shared_future<Initials *> &instanceOf(std::launch launch)
{
    static std::mutex guard;
    static std::shared_future<Initials *> instance;
    const std::lock_guard<std::mutex> lock(guard);
    if (!instance.valid())
        instance = std::async(launch, [] {
                       static Initials made;
                       return &made;
                   }).share();
    return instance;
}

Initials &initialsOfHan()
{
    return *instanceOf(std::launch::deferred).get();
}

bool isHan(QChar c)
{
    return c.script() == QChar::Script_Han;
}

} // namespace

void warmUp()
{
    instanceOf(std::launch::async);
}

QString initials(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.unicode() < 128) {
            if (c.isLetterOrNumber())
                result += c.toLower();
            continue;
        }
        if (!isHan(c))
            continue;
        bool read = false;
        for (const PhraseReading &place : placeReadings) {
            const QStringView phrase(place.phrase);
            if (QStringView(text).sliced(i).startsWith(phrase)) {
                result += QLatin1String(place.initials);
                i += phrase.size() - 1;
                read = true;
                break;
            }
        }
        if (read)
            continue;
        if (const char letter = initialsOfHan().of(c))
            result += QLatin1Char(letter);
    }
    return result;
}

} // namespace pinyin
