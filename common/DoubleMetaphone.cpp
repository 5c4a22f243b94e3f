/*
 * Turns a word into two short sound codes and packs each into a 16-bit key. The word is first
 * brought to one upper-case byte per character, then TEncoder walks over it from left to right. At
 * each position the main loop picks a rule by the letter; the rule appends to the primary and
 * alternate codes and yields the position to go on from. Rules look at neighbouring characters on
 * both sides, so they all work on the same padded word and never change it. PhoneticKeys runs the
 * whole chain, from word to packed keys.
 */
#include "common/DoubleMetaphone.h"

#include <initializer_list>
#include <stdexcept>

namespace common {

namespace {

// The Latin-1 bytes of the two accented letters that have rules, in the upper-case form that
// Normalise produces.
constexpr char kCCedilla = '\xC7';
constexpr char kNTilde = '\xD1';
// Stands for every character that no rule names.
constexpr char kOther = '\x01';

// The word as one upper-case byte per character: ASCII as it is, the
// Latin-1 letters as their Latin-1 byte, anything else kOther. A byte that
// does not start valid UTF-8 is read as Latin-1.
std::string Normalise(std::string_view word)
{
    std::string out;
    out.reserve(word.size());
    size_t i = 0;
    while (i < word.size()) {
        const auto b = static_cast<unsigned char>(word[i]);
        uint32_t cp = b;
        size_t len = 1;
        // Only 0xC0 to 0xF7 can open a multi-byte sequence here. Any other byte keeps its own
        // value as the character, so a stray continuation byte (0x80 to 0xBF) ends up as kOther.
        if (b >= 0xC0 && b < 0xF8) {
            len = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            // The length is checked before the following bytes are read, so a sequence cut off at
            // the end of the word is not read past it.
            bool valid = i + len <= word.size();
            for (size_t k = 1; valid && k < len; ++k)
                valid = (static_cast<unsigned char>(word[i + k]) & 0xC0) == 0x80;
            if (valid) {
                // The shifted mask strips the length bits from the first byte: 0x1F for two bytes,
                // 0x0F for three, 0x07 for four. For a small c cedilla, C3 A7, this gives 3, then
                // 3 * 64 + 0x27 = 0xE7, which is folded to 0xC7 below.
                cp = b & (0x7F >> len);
                for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(word[i + k]) & 0x3F);
            } else {
                len = 1;
            }
        }
        i += len;
        if (cp < 0x80) {
            out += static_cast<char>(cp >= 'a' && cp <= 'z' ? cp - 32 : cp);
        } else if (cp >= 0xC0 && cp <= 0xFF && cp != 0xD7 && cp != 0xF7) {
            // Latin-1 letters, lower case folded onto upper case.
            const uint32_t upper = (cp >= 0xE0 && cp != 0xFF) ? cp - 0x20 : cp;
            // 0xFF is left alone because subtracting 0x20 would turn it into 0xDF, a different
            // letter.
            out += static_cast<char>(upper);
        } else {
            // A placeholder rather than nothing: each character keeps its position, so letters on
            // either side of it do not become neighbours.
            out += kOther;
        }
    }
    return out;
}

// Encodes one word and is then used up, since the codes only grow. Each letter method takes the
// position of its letter and returns the next one to read, at least one further on; the main loop
// relies on that to end.
class TEncoder {
public:
    // The length is taken before the word is moved and padded, and last_ is computed from length_,
    // so length_ has to stay declared ahead of last_. An empty word gives last_ = -1.
    explicit TEncoder(std::string word) : length_(static_cast<int>(word.size())), last_(length_ - 1)
    {
        // Rules look a few characters past the end: blanks stand there.
        word_ = std::move(word) + "     ";
        // Decided once for the whole word: a single W or K anywhere is enough. Several rules for
        // G, J, R, S and Z depend on it.
        slavoGermanic_ = word_.find('W') != std::string::npos || word_.find('K') != std::string::npos ||
                         word_.find("CZ") != std::string::npos || word_.find("WITZ") != std::string::npos;
    }

    TDoubleMetaphone Encode();

private:
    // Includes the five padding blanks; length_ and last_ do not count them.
    std::string word_;
    int length_;
    int last_;
    bool slavoGermanic_ = false;
    std::string primary_;
    std::string alternate_;

    // Outside the padded word the answer is a zero character, which matches no letter in the
    // rules, so callers may look before the start or past the end.
    char At(int pos) const
    {
        if (pos < 0 || pos >= static_cast<int>(word_.size())) return '\0';
        return word_[static_cast<size_t>(pos)];
    }
    // Bounded by the real length, not the padded one. Y counts as a vowel.
    bool IsVowel(int pos) const
    {
        if (pos < 0 || pos >= length_) return false;
        switch (word_[static_cast<size_t>(pos)]) {
        case 'A': case 'E': case 'I': case 'O': case 'U': case 'Y': return true;
        default: return false;
        }
    }
    // Whether one of the texts (all of `length` characters) stands at `start`.
    bool StringAt(int start, int length, std::initializer_list<const char*> texts) const
    {
        // A start before the word fails as a whole, even if the later characters would match. The
        // test also keeps substr from throwing; near the end substr returns a shorter piece, which
        // equals none of the texts.
        if (start < 0 || start >= static_cast<int>(word_.size())) return false;
        const std::string_view here = std::string_view(word_).substr(static_cast<size_t>(start),
                                                                    static_cast<size_t>(length));
        for (const char* t : texts)
            if (here == t) return true;
        return false;
    }
    void Add(const char* both) { Add(both, both); }
    // Either text may be empty, and then just the other code grows. The two codes can therefore
    // differ in length as well as in content.
    void Add(const char* main, const char* alternate)
    {
        primary_ += main;
        alternate_ += alternate;
    }
    // The blank belongs to the prefix: "VAN DYKE" qualifies and "VANCE" does not.
    bool Germanic() const { return StringAt(0, 4, {"VAN ", "VON "}) || StringAt(0, 3, {"SCH"}); }

    int C(int current);
    int D(int current);
    int G(int current);
    int J(int current);
    int L(int current);
    int S(int current);
    int T(int current);
    int W(int current);
    int Z(int current);
};

TDoubleMetaphone TEncoder::Encode()
{
    int current = 0;
    // Two empty codes, which pack to -1.
    if (length_ < 1) return {};
    if (StringAt(0, 2, {"GN", "KN", "PN", "WR", "PS"})) ++current;
    // An initial X sounds as S ("Xavier").
    if (At(0) == 'X') {
        Add("S");
        ++current;
    }
    // Goes on while either code is short, since an alternate can lag behind the primary or run
    // ahead of it. Whatever follows the fourth character of both could not change the result.
    while ((primary_.size() < 4 || alternate_.size() < 4) && current < length_) {
        const char c = At(current);
        switch (c) {
        // A vowel is coded only as the first character, and every vowel alike as A.
        case 'A': case 'E': case 'I': case 'O': case 'U': case 'Y':
            if (current == 0) Add("A");
            ++current;
            break;
        case 'B':
            Add("P");
            // A doubled letter is one sound, so both are consumed together; the other consonants
            // below do the same.
            current += At(current + 1) == 'B' ? 2 : 1;
            break;
        case kCCedilla:
            Add("S");
            ++current;
            break;
        case 'C': current = C(current); break;
        case 'D': current = D(current); break;
        case 'F':
            current += At(current + 1) == 'F' ? 2 : 1;
            Add("F");
            break;
        case 'G': current = G(current); break;
        case 'H':
            // Kept only first or between vowels, before a vowel.
            if ((current == 0 || IsVowel(current - 1)) && IsVowel(current + 1)) {
                Add("H");
                // The vowel is skipped too, because a vowel after the first position adds nothing.
                current += 2;
            } else {
                ++current;
            }
            break;
        case 'J': current = J(current); break;
        case 'K':
            current += At(current + 1) == 'K' ? 2 : 1;
            Add("K");
            break;
        case 'L': current = L(current); break;
        case 'M':
            // Steps over the silent B of "DUMB" (TM) and "PLUMBER" (PLMR), which would otherwise
            // add a P.
            if ((StringAt(current - 1, 3, {"UMB"}) && (current + 1 == last_ || StringAt(current + 2, 2, {"ER"}))) ||
                At(current + 1) == 'M')
                current += 2;
            else
                ++current;
            Add("M");
            break;
        case 'N':
            current += At(current + 1) == 'N' ? 2 : 1;
            Add("N");
            break;
        case kNTilde:
            ++current;
            Add("N");
            break;
        case 'P':
            if (At(current + 1) == 'H') {
                Add("F");
                current += 2;
                break;
            }
            // "campbell", "raspberry"
            current += StringAt(current + 1, 1, {"P", "B"}) ? 2 : 1;
            Add("P");
            break;
        case 'Q':
            current += At(current + 1) == 'Q' ? 2 : 1;
            Add("K");
            break;
        // A final R after IE is left out of the primary code only: "XAVIER" gives SF and SFR.
        case 'R':
            // French "rogier", but not "hochmeier".
            if (current == last_ && !slavoGermanic_ && StringAt(current - 2, 2, {"IE"}) &&
                !StringAt(current - 4, 2, {"ME", "MA"}))
                Add("", "R");
            else
                Add("R");
            current += At(current + 1) == 'R' ? 2 : 1;
            break;
        case 'S': current = S(current); break;
        case 'T': current = T(current); break;
        case 'V':
            current += At(current + 1) == 'V' ? 2 : 1;
            Add("F");
            break;
        case 'W': current = W(current); break;
        case 'X':
            // French "breaux"
            if (!(current == last_ && (StringAt(current - 3, 3, {"IAU", "EAU"}) || StringAt(current - 2, 2, {"AU", "OU"}))))
                Add("KS");
            // A C after the X is taken to be part of the KS sound: "EXCEL" gives AKSL.
            current += StringAt(current + 1, 1, {"C", "X"}) ? 2 : 1;
            break;
        case 'Z': current = Z(current); break;
        // Blanks, digits and kOther add nothing, but they still stand between their neighbours
        // when rules look around.
        default: ++current; break;
        }
    }
    // One step can add two characters, and the longer code keeps growing while the shorter one
    // catches up. "SCHENKER" collects XNKR and SKNKR; the second is cut to SKNK.
    if (primary_.size() > 4) primary_.resize(4);
    if (alternate_.size() > 4) alternate_.resize(4);
    return {primary_, alternate_};
}

// The tests run from special to general and the first match decides, so the order is part of the
// rules: whole names and CH come before the double C, the soft C after that, and a plain K is what
// remains.
int TEncoder::C(int current)
{
    // Germanic "bacher", "macher".
    if (current > 1 && !IsVowel(current - 2) && StringAt(current - 1, 3, {"ACH"}) && At(current + 2) != 'I' &&
        (At(current + 2) != 'E' || StringAt(current - 2, 6, {"BACHER", "MACHER"}))) {
        Add("K");
        return current + 2;
    }
    if (current == 0 && StringAt(current, 6, {"CAESAR"})) {
        Add("S");
        return current + 2;
    }
    // Italian "chianti"
    if (StringAt(current, 4, {"CHIA"})) {
        Add("K");
        return current + 2;
    }
    if (StringAt(current, 2, {"CH"})) {
        // "michael"
        if (current > 0 && StringAt(current, 4, {"CHAE"})) {
            // "MICHAEL" gives MKL and MXL.
            Add("K", "X");
            return current + 2;
        }
        // Greek roots: "chemistry", "chorus"
        if (current == 0 &&
            (StringAt(current + 1, 5, {"HARAC", "HARIS"}) || StringAt(current + 1, 3, {"HOR", "HYM", "HIA", "HEM"})) &&
            !StringAt(0, 5, {"CHORE"})) {
            Add("K");
            return current + 2;
        }
        // Germanic, Greek or otherwise a "kh" sound.
        if (Germanic() || StringAt(current - 2, 6, {"ORCHES", "ARCHIT", "ORCHID"}) ||
            StringAt(current + 2, 1, {"T", "S"}) ||
            ((StringAt(current - 1, 1, {"A", "O", "U", "E"}) || current == 0) &&
             StringAt(current + 2, 1, {"L", "R", "N", "M", "B", "H", "F", "V", "W", " "}))) {
            // The blank in the last list matches the padding, so a CH that ends the word after A,
            // O, U or E is hard: "KOCH" gives KK.
            Add("K");
        } else if (current > 0) {
            if (StringAt(0, 2, {"MC"}))
                Add("K");
            else
                Add("X", "K");
        } else {
            // An initial CH without a match above has one reading, while inside a word K is kept
            // as alternate: "CHURCH" gives XRX and XRK.
            Add("X");
        }
        return current + 2;
    }
    // "czerny"
    if (StringAt(current, 2, {"CZ"}) && !StringAt(current - 2, 4, {"WICZ"})) {
        Add("S", "X");
        return current + 2;
    }
    // "focaccia"
    if (StringAt(current + 1, 3, {"CIA"})) {
        Add("X");
        return current + 3;
    }
    // A double C, but not "McClellan".
    if (StringAt(current, 2, {"CC"}) && !(current == 1 && At(0) == 'M')) {
        // "bellocchio", but not "bacchus"
        if (StringAt(current + 2, 1, {"I", "E", "H"}) && !StringAt(current + 2, 2, {"HU"})) {
            // "accident", "accede", "succeed"
            if ((current == 1 && At(current - 1) == 'A') || StringAt(current - 1, 5, {"UCCEE", "UCCES"}))
                Add("KS");
            else
                Add("X");
            // Consumes both Cs and the letter after them. "ACCIDENT" collects A, KS and T, which
            // fills the code: AKST.
            return current + 3;
        }
        Add("K");
        return current + 2;
    }
    if (StringAt(current, 2, {"CK", "CG", "CQ"})) {
        Add("K");
        return current + 2;
    }
    if (StringAt(current, 2, {"CI", "CE", "CY"})) {
        if (StringAt(current, 3, {"CIO", "CIE", "CIA"}))
            Add("S", "X");
        else
            Add("S");
        // The vowel after the soft C is consumed with it, as it would add nothing.
        return current + 2;
    }
    Add("K");
    // "mac caffrey", "mac gregor"
    if (StringAt(current + 1, 2, {" C", " Q", " G"})) return current + 3;
    if (StringAt(current + 1, 1, {"C", "K", "Q"}) && !StringAt(current + 1, 2, {"CE", "CI"})) return current + 2;
    return current + 1;
}

// DG is one soft sound before I, E or Y ("EDGE" gives AJ) and two hard ones otherwise ("EDGAR"
// gives ATKR).
int TEncoder::D(int current)
{
    if (StringAt(current, 2, {"DG"})) {
        // "edge"
        if (StringAt(current + 2, 1, {"I", "E", "Y"})) {
            Add("J");
            return current + 3;
        }
        // "edgar"
        Add("TK");
        return current + 2;
    }
    Add("T");
    return current + (StringAt(current, 2, {"DT", "DD"}) ? 2 : 1);
}

int TEncoder::G(int current)
{
    // GH is settled completely in this block, so the rules further down never see it. After a
    // consonant it is hard: "BURGH" gives PRK.
    if (At(current + 1) == 'H') {
        if (current > 0 && !IsVowel(current - 1)) {
            Add("K");
            return current + 2;
        }
        // "ghislane", "ghiradelli"
        if (current == 0) {
            Add(At(current + 2) == 'I' ? "J" : "K");
            return current + 2;
        }
        // Parker's rule: "hugh", "bough", "broughton"
        if ((current > 1 && StringAt(current - 2, 1, {"B", "H", "D"})) ||
            (current > 2 && StringAt(current - 3, 1, {"B", "H", "D"})) ||
            (current > 3 && StringAt(current - 4, 1, {"B", "H"})))
            return current + 2;
        // "laugh", "McLaughlin", "cough", "rough"
        if (current > 2 && At(current - 1) == 'U' && StringAt(current - 3, 1, {"C", "G", "L", "R", "T"}))
            Add("F");
        else if (current > 0 && At(current - 1) != 'I')
            Add("K");
        return current + 2;
    }
    // Which reading comes first depends on the position: "AGNES" gives AKNS and ANS, "BOLOGNA"
    // gives PLN and PLKN. Slavo-Germanic words get KN in both codes.
    if (At(current + 1) == 'N') {
        if (current == 1 && IsVowel(0) && !slavoGermanic_)
            Add("KN", "N");
        else if (!StringAt(current + 2, 2, {"EY"}) && At(current + 1) != 'Y' && !slavoGermanic_)
            Add("N", "KN");  // not "cagney"
        else
            Add("KN");
        return current + 2;
    }
    // "tagliaro"
    if (StringAt(current + 1, 2, {"LI"}) && !slavoGermanic_) {
        // "TAGLIARO" gives TKLR and TLR.
        Add("KL", "L");
        return current + 2;
    }
    // -ges-, -gep-, -gel-, -gie- at the beginning
    if (current == 0 && (At(current + 1) == 'Y' || StringAt(current + 1, 2, {"ES", "EP", "EB", "EL", "EY", "IB", "IL",
                                                                             "IN", "IE", "EI", "ER"}))) {
        // Hard first, soft as alternate: "GERALD" gives KRLT and JRLT.
        Add("K", "J");
        return current + 2;
    }
    // -ger-, -gy-
    if ((StringAt(current + 1, 2, {"ER"}) || At(current + 1) == 'Y') && !StringAt(0, 6, {"DANGER", "RANGER", "MANGER"}) &&
        !StringAt(current - 1, 1, {"E", "I"}) && !StringAt(current - 1, 3, {"RGY", "OGY"})) {
        // "BURGER" gives PRKR and PRJR. The excluded "DANGER" falls to the next rule, where the
        // soft sound comes first: TNJR and TNKR.
        Add("K", "J");
        return current + 2;
    }
    // Italian "biaggi"
    if (StringAt(current + 1, 1, {"E", "I", "Y"}) || StringAt(current - 1, 4, {"AGGI", "OGGI"})) {
        // The blank in "IER " ties that test to the end of a word, where the padding or a real
        // blank stands.
        if (Germanic() || StringAt(current + 1, 2, {"ET"}))
            Add("K");
        else if (StringAt(current + 1, 4, {"IER "}))
            Add("J");  // a French ending is always soft
        else
            Add("J", "K");
        return current + 2;
    }
    Add("K");
    return current + (At(current + 1) == 'G' ? 2 : 1);
}

int TEncoder::J(int current)
{
    // Spanish "jose", "san jacinto"
    if (StringAt(current, 4, {"JOSE"}) || StringAt(0, 4, {"SAN "})) {
        // "JOSE" as a complete word, or any J in a name that begins with "SAN ", is H in both
        // codes. "JOSEPH" keeps both readings: JSF and HSF.
        if ((current == 0 && At(current + 4) == ' ') || StringAt(0, 4, {"SAN "}))
            Add("H");
        else
            Add("J", "H");
        return current + 1;
    }
    // The alternate A matches the A that an initial Y gets in Encode, so "JANKELOWICZ" (JNKL,
    // ANKL) and "YANKELOVICH" (ANKL) share a code.
    if (current == 0) {
        Add("J", "A");  // "Yankelovich" and "Jankelowicz"
    } else if (IsVowel(current - 1) && !slavoGermanic_ && (At(current + 1) == 'A' || At(current + 1) == 'O')) {
        Add("J", "H");  // Spanish "bajador"
    } else if (current == last_) {
        Add("J", "");
    } else if (!StringAt(current + 1, 1, {"L", "T", "K", "S", "N", "M", "B", "Z"}) &&
               !StringAt(current - 1, 1, {"S", "K", "L"})) {
        Add("J");
    }
    return current + (At(current + 1) == 'J' ? 2 : 1);
}

int TEncoder::L(int current)
{
    if (At(current + 1) == 'L') {
        // Spanish "cabrillo", "gallegos"
        if ((current == length_ - 3 && StringAt(current - 1, 4, {"ILLO", "ILLA", "ALLE"})) ||
            ((StringAt(last_ - 1, 2, {"AS", "OS"}) || StringAt(last_, 1, {"A", "O"})) &&
             StringAt(current - 1, 4, {"ALLE"}))) {
            // The alternate code treats the Spanish LL as silent: "CABRILLO" gives KPRL and KPR.
            Add("L", "");
            return current + 2;
        }
        Add("L");
        return current + 2;
    }
    Add("L");
    return current + 1;
}

int TEncoder::S(int current)
{
    // "island", "isle", "carlisle", "carlysle"
    if (StringAt(current - 1, 3, {"ISL", "YSL"})) return current + 1;
    // "sugar-"
    if (current == 0 && StringAt(current, 5, {"SUGAR"})) {
        Add("X", "S");
        return current + 1;
    }
    if (StringAt(current, 2, {"SH"})) {
        // Germanic
        Add(StringAt(current + 1, 4, {"HEIM", "HOEK", "HOLM", "HOLZ"}) ? "S" : "X");
        return current + 2;
    }
    // Italian and Armenian
    if (StringAt(current, 3, {"SIO", "SIA"}) || StringAt(current, 4, {"SIAN"})) {
        if (!slavoGermanic_)
            Add("S", "X");
        else
            Add("S");
        return current + 3;
    }
    // "smith" meets "schmidt", "snider" meets "schneider"; the Slavic -sz-
    if ((current == 0 && StringAt(current + 1, 1, {"M", "N", "L", "W"})) || StringAt(current + 1, 1, {"Z"})) {
        // "SMITH" gives SM0 and XMT, "SCHMIDT" gives XMT and SMT: the alternate of one is the
        // primary of the other.
        Add("S", "X");
        return current + (StringAt(current + 1, 1, {"Z"}) ? 2 : 1);
    }
    if (StringAt(current, 2, {"SC"})) {
        // Schlesinger's rule
        if (At(current + 2) == 'H') {
            // Dutch "school", "schooner"
            if (StringAt(current + 3, 2, {"OO", "ER", "EN", "UY", "ED", "EM"})) {
                // "schermerhorn", "schenker"
                if (StringAt(current + 3, 2, {"ER", "EN"}))
                    Add("X", "SK");
                else
                    Add("SK");
                return current + 3;
            }
            // Position 3 is the letter right after SCH, because this test applies only with SCH at
            // the start of the word.
            if (current == 0 && !IsVowel(3) && At(3) != 'W')
                Add("X", "S");
            else
                Add("X");
            return current + 3;
        }
        if (StringAt(current + 2, 1, {"I", "E", "Y"})) {
            Add("S");
            return current + 3;
        }
        Add("SK");
        return current + 3;
    }
    // French "resnais", "artois"
    if (current == last_ && StringAt(current - 2, 2, {"AI", "OI"}))
        Add("", "S");
    else
        Add("S");
    return current + (StringAt(current + 1, 1, {"S", "Z"}) ? 2 : 1);
}

int TEncoder::T(int current)
{
    if (StringAt(current, 4, {"TION"})) {
        Add("X");
        return current + 3;
    }
    // All of TCH is consumed here; otherwise the CH would be coded a second time.
    if (StringAt(current, 3, {"TIA", "TCH"})) {
        Add("X");
        return current + 3;
    }
    // For TTH the returned position is the H, which the main loop then drops because a T stands
    // before it.
    if (StringAt(current, 2, {"TH"}) || StringAt(current, 3, {"TTH"})) {
        // "thomas", "thames" or Germanic
        if (StringAt(current + 2, 2, {"OM", "AM"}) || Germanic())
            Add("T");
        else
            Add("0", "T");
        return current + 2;
    }
    Add("T");
    return current + (StringAt(current + 1, 1, {"T", "D"}) ? 2 : 1);
}

int TEncoder::W(int current)
{
    if (StringAt(current, 2, {"WR"})) {
        Add("R");
        return current + 2;
    }
    // Does not return, so the tests below still run. "WASSERMAN" gives ASRM and FSRM, and
    // "VASSERMAN" gives FSRM.
    if (current == 0 && (IsVowel(current + 1) || StringAt(current, 2, {"WH"}))) {
        // "Wasserman" meets "Vasserman"; "Uomo" meets "Womo"
        if (IsVowel(current + 1))
            Add("A", "F");
        else
            Add("A");
    }
    // "Arnow" meets "Arnoff"
    if ((current == last_ && IsVowel(current - 1)) || StringAt(current - 1, 5, {"EWSKI", "EWSKY", "OWSKI", "OWSKY"}) ||
        StringAt(0, 3, {"SCH"})) {
        // A final W is silent in the primary code: "ARNOW" gives ARN and ARNF, "ARNOFF" gives
        // ARNF.
        Add("", "F");
        return current + 1;
    }
    // Polish "filipowicz"
    if (StringAt(current, 4, {"WICZ", "WITZ"})) {
        // "FILIPOWICZ" already has FLP, so just the first character of each pair survives the cut:
        // FLPT and FLPF.
        Add("TS", "FX");
        return current + 4;
    }
    return current + 1;
}

int TEncoder::Z(int current)
{
    // Chinese pinyin "zhao"
    if (At(current + 1) == 'H') {
        Add("J");
        return current + 2;
    }
    // The second code gets TS for a double Z ("PIZZA" gives PS and PTS). In Slavo-Germanic words a
    // later Z gets it too, unless a T before it has already been coded.
    if (StringAt(current + 1, 2, {"ZO", "ZI", "ZA"}) || (slavoGermanic_ && current > 0 && At(current - 1) != 'T'))
        Add("S", "TS");
    else
        Add("S");
    return current + (At(current + 1) == 'Z' ? 2 : 1);
}

}  // namespace

TDoubleMetaphone DoubleMetaphone(std::string_view word) { return TEncoder(Normalise(word)).Encode(); }

// Always fills four places, so a short code sits in the top bits. "SM0" has the places 12, 8 and
// 1: 0xC810, read as -14320.
int16_t PackPhoneticCode(std::string_view code)
{
    // The order fixes the value of every key, so keys that were stored earlier would no longer
    // match if it changed. Fourteen characters leave the place 15 unused, so no real code can
    // become 0xFFFF, the -1 of an empty one.
    static constexpr std::string_view kAlphabet = "0AFHJKLMNPRSTX";
    if (code.empty()) return -1;
    if (code.size() > 4) throw std::invalid_argument("a phonetic code has at most four characters");
    uint32_t packed = 0;
    for (size_t i = 0; i < 4; ++i) {
        uint32_t place = 0;
        if (i < code.size()) {
            const size_t at = kAlphabet.find(code[i]);
            if (at == std::string_view::npos)
                throw std::invalid_argument("'" + std::string(1, code[i]) + "' is not a phonetic code character");
            place = static_cast<uint32_t>(at + 1);
        }
        packed = (packed << 4) | place;
    }
    return static_cast<int16_t>(static_cast<uint16_t>(packed));
}

// Neither exception of PackPhoneticCode can arise here: Encode cuts its codes to four characters,
// and its rules add only characters from the alphabet. A word without any coded sound, such as
// "123", gives -1 twice.
TPhoneticKeys PhoneticKeys(std::string_view word)
{
    const TDoubleMetaphone codes = DoubleMetaphone(word);
    return {PackPhoneticCode(codes.Primary), PackPhoneticCode(codes.Alternate)};
}

}  // namespace common
